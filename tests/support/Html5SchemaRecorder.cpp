// The schema kit's step observer for tests; see the header.
#include "Html5SchemaRecorder.h"

#include "Foundation/Error.h"
#include "Html/Html5Validator.h"
#include "Html/Rnc/RncKit.h"

namespace {

// Stores every step it is given and can interfere with a chosen one. A single static instance
// stands behind all of CHtml5SchemaRecorder, so steps and faults are shared by the whole process,
// without a lock.
class CRecorder : public IRnvStepObserver {
public:
    bool OnStep(const char* kind, const char* name, const char* value, std::int32_t length, int mixed) override {
        Html5SchemaStep step;
        step.kind = kind;
        step.name = name ? name : "";
        // The value is bounded by length, not by a zero; for a null value the text is empty but
        // length is still kept as passed.
        step.value = value ? std::string(value, static_cast<std::size_t>(length)) : "";
        step.length = length;
        step.mixed = mixed;
        step.reportEmpty = !g_currentHtml5Validator || g_currentHtml5Validator->IsReportEmpty();
        // Taken before the push, so the first step is number 0 and the default of -1 matches none.
        const int number = static_cast<int>(steps.size());
        steps.push_back(std::move(step));
        // The step is stored already, so the failing step is the last one in the list. A pointer
        // is thrown, so a handler must catch CError*.
        if (number == throwAt) throw new CError(kErrInternal, __FILE__, __LINE__);
        return number == notAllowedAt;
    }

    std::vector<Html5SchemaStep> steps;
    int notAllowedAt = -1;
    int throwAt = -1;
    bool recording = false;
};

CRecorder& Recorder() {
    static CRecorder recorder;
    return recorder;
}

}  // namespace

// Clears both faults too, so SetNotAllowedAt and SetThrowAt must be called after it.
void CHtml5SchemaRecorder::Start() {
    CRecorder& recorder = Recorder();
    recorder.steps.clear();
    recorder.notAllowedAt = -1;
    recorder.throwAt = -1;
    recorder.recording = true;
    rnv_set_observer(&recorder);
}

// Empties the list, so Steps() or Describe() must be read before this call.
void CHtml5SchemaRecorder::Stop() {
    rnv_set_observer(nullptr);
    Recorder().recording = false;
    Recorder().steps.clear();
}

bool CHtml5SchemaRecorder::IsRecording() { return Recorder().recording; }

const std::vector<Html5SchemaStep>& CHtml5SchemaRecorder::Steps() { return Recorder().steps; }

std::vector<std::string> CHtml5SchemaRecorder::Describe() {
    std::vector<std::string> lines;
    for (const Html5SchemaStep& step : Recorder().steps) {
        if (step.kind == "text") {
            lines.push_back("text " + step.value + " " + std::to_string(step.length) + " " + std::to_string(step.mixed));
        } else if (step.kind == "attribute") {
            lines.push_back("attribute " + step.name + "=" + step.value);
        } else {
            lines.push_back(step.kind + " " + step.name);
        }
    }
    return lines;
}

void CHtml5SchemaRecorder::SetNotAllowedAt(int step) { Recorder().notAllowedAt = step; }
void CHtml5SchemaRecorder::SetThrowAt(int step) { Recorder().throwAt = step; }
