// STAND-IN for the HTML5 schema validator; see the header.
#include "Html/Html5SchemaStandIn.h"

#include <cstring>
#include <set>
#include <string_view>

#include "Foundation/Error.h"
#include "Foundation/StandInJournal.h"
#include "Html/Html5Validator.h"

namespace {

// The one state behind the schema steps, LoadSchema, ReleaseSchema and the recorder's static
// methods: the steps and the schema calls write it, the recorder sets it up and reads it back. The
// default values are production mode, so assigning a fresh object is a complete reset.
struct RecorderState {
    bool recording = false;
    std::vector<Html5SchemaStep> steps;
    // Step numbers start at 0, so -1 matches no step.
    int notAllowedAt = -1;
    int throwAt = -1;
    // Any positive value counts as a loaded schema; zero or less makes LoadSchema act as a failed
    // load.
    std::int32_t loadResult = 1;
    int loads = 0;
    int releases = 0;
    std::int32_t loadedKind = 0;
};

// A local static is built on first use, so it is ready even if a static initialiser elsewhere
// calls in early.
RecorderState& State() {
    static RecorderState state;
    return state;
}

// The previous pattern is updated before the recording test, because callers rely on that in both
// modes. The step is stored before any fault is applied, so a step that throws still appears in
// Steps(). If both faults name the same step, the throw wins.
void Step(std::int32_t* current, std::int32_t* previous, const char* kind, const char* name, const char* value,
          std::int32_t length, int mixed) {
    *previous = *current;
    RecorderState& state = State();
    if (!state.recording) return;
    Html5SchemaStep step;
    step.kind = kind;
    step.name = name ? name : "";
    // The length decides how many bytes are copied, so the text needs no terminator, but the
    // length must not be negative.
    step.value = value ? std::string(value, static_cast<std::size_t>(length)) : "";
    step.length = length;
    step.mixed = mixed;
    step.reportEmpty = !g_currentHtml5Validator || g_currentHtml5Validator->IsReportEmpty();
    // Taken before the push, so the first step has number 0.
    const int number = static_cast<int>(state.steps.size());
    state.steps.push_back(std::move(step));
    // Thrown as a pointer: a handler must catch CError* and takes over the object.
    if (number == state.throwAt) throw new CError(kErrInternal, __FILE__, __LINE__);
    // Only the current pattern changes, so the caller can still find the last good one in
    // previous.
    if (number == state.notAllowedAt) *current = kRnvNotAllowed;
}

// Compares whole words and is case-sensitive. A null word is in no set.
bool InSet(const std::set<std::string_view>& set, const char* word) { return word && set.count(word) != 0; }

}  // namespace

void rnv_start_tag_open(std::int32_t* current, std::int32_t* previous, const char* name) {
    Step(current, previous, "open", name, nullptr, 0, 0);
}

void rnv_attribute(std::int32_t* current, std::int32_t* previous, const char* name, const char* value) {
    Step(current, previous, "attribute", name, value, value ? static_cast<std::int32_t>(std::strlen(value)) : 0, 0);
}

void rnv_start_tag_close(std::int32_t* current, std::int32_t* previous, const char* name) {
    Step(current, previous, "close", name, nullptr, 0, 0);
}

void rnv_text(std::int32_t* current, std::int32_t* previous, const char* text, std::int32_t length, int mixed) {
    Step(current, previous, "text", nullptr, text, length, mixed);
}

void rnv_end_tag(std::int32_t* current, std::int32_t* previous, const char* name) {
    Step(current, previous, "end", name, nullptr, 0, 0);
}

void CHtml5Validator::Init() {
    StandInCall("CHtml5Validator::Init");
    ResetSchemaNotice();
}

void CHtml5Validator::Term() {
    StandInCall("CHtml5Validator::Term");
    ReleaseSchema();
}

// Each call is counted, even a failing one, but the kind is kept only for a positive result. With
// a load result of 0, one load is counted and a later ReleaseSchema counts no release.
std::int32_t CHtml5Validator::LoadSchema(int kind) {
    RecorderState& state = State();
    ++state.loads;
    state.loadedKind = state.loadResult > 0 ? kind : 0;
    return state.loadResult;
}

// Clearing the kind makes a second call harmless to the count, so Term after an explicit release
// adds nothing.
void CHtml5Validator::ReleaseSchema() {
    RecorderState& state = State();
    if (state.loadedKind != 0) ++state.releases;
    state.loadedKind = 0;
}

namespace Html5TokenTables {

// The set is built on the first call and holds views of string literals, so no text is copied.
bool IsARelToken(const char* word) {
    static const std::set<std::string_view> tokens = {"alternate", "author",  "bookmark",   "external", "help",
                                                      "license",   "next",    "nofollow",   "noreferrer",
                                                      "noopener",  "prev",    "search",     "tag",      "nomap"};
    return InSet(tokens, word);
}

bool IsLinkRelToken(const char* word) {
    static const std::set<std::string_view> tokens = {
        "alternate", "author",   "dns-prefetch", "help",     "icon",      "license",       "mask-icon",
        "modulepreload", "next", "pingback",     "preconnect", "prefetch", "preload",     "prerender",
        "prev",      "search",   "serviceworker", "shortcut", "stylesheet"};
    return InSet(tokens, word);
}

bool IsSandboxToken(const char* word) {
    static const std::set<std::string_view> tokens = {"allow-downloads",
                                                      "allow-forms",
                                                      "allow-modals",
                                                      "allow-orientation-lock",
                                                      "allow-pointer-lock",
                                                      "allow-popups",
                                                      "allow-popups-to-escape-sandbox",
                                                      "allow-presentation",
                                                      "allow-same-origin",
                                                      "allow-scripts",
                                                      "allow-top-navigation",
                                                      "allow-top-navigation-by-user-activation"};
    return InSet(tokens, word);
}

// The autocomplete tokens come with the autocomplete checker.
bool IsAutocompleteToken(const char*) { return false; }

}  // namespace Html5TokenTables

// Resets everything, including the counters and the chosen faults, so SetNotAllowedAt, SetThrowAt
// and SetLoadResult must be called after it.
void CHtml5SchemaRecorder::Start() {
    RecorderState& state = State();
    state = RecorderState();
    state.recording = true;
}

// Also discards the recorded steps and counts, so read them first.
void CHtml5SchemaRecorder::Stop() { State() = RecorderState(); }

bool CHtml5SchemaRecorder::IsRecording() { return State().recording; }

// Refers to the live list, which later steps extend and which Start and Stop empty.
const std::vector<Html5SchemaStep>& CHtml5SchemaRecorder::Steps() { return State().steps; }

std::vector<std::string> CHtml5SchemaRecorder::Describe() {
    std::vector<std::string> lines;
    for (const Html5SchemaStep& step : State().steps) {
        if (step.kind == "text") {
            lines.push_back("text " + step.value + " " + std::to_string(step.length) + " " + std::to_string(step.mixed));
        } else if (step.kind == "attribute") {
            lines.push_back("attribute " + step.name + "=" + step.value);
        } else {
            // The open, close and end steps carry just a name, so they share this form.
            lines.push_back(step.kind + " " + step.name);
        }
    }
    return lines;
}

void CHtml5SchemaRecorder::SetNotAllowedAt(int step) { State().notAllowedAt = step; }
void CHtml5SchemaRecorder::SetThrowAt(int step) { State().throwAt = step; }
void CHtml5SchemaRecorder::SetLoadResult(std::int32_t pattern) { State().loadResult = pattern; }
int CHtml5SchemaRecorder::GetLoadCount() { return State().loads; }
int CHtml5SchemaRecorder::GetReleaseCount() { return State().releases; }
