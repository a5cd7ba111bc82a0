// STAND-IN for the HTML5 datatype library; see the header.
#include "Html/Html5DatatypeStandIn.h"

#include <set>
#include <string_view>

#include "Foundation/TextConvert.h"
#include "Html/Html5Validator.h"

namespace {

// Gives preset answers for datatype checks and records what was asked. One process-wide state
// holds the verdict, its message and the calls; CheckDatatype and CheckAutocomplete both go
// through Answer, which uses that state. A verdict must be set before the check it is meant for,
// and it stays until it is set again or Reset restores 1. The custom element name test does not
// use this state.
struct DatatypeState {
    int verdict = 1;
    std::string message;
    std::vector<Html5DatatypeCall> calls;
};

DatatypeState& State() {
    static DatatypeState state;
    return state;
}

int Answer(CHtml5Validator& validator, Html5DatatypeCall call) {
    DatatypeState& state = State();
    state.calls.push_back(std::move(call));
    // The message reaches the report only for verdict 0.
    if (state.verdict == 0) validator.EditPendingReport().detail = MakeUtf(state.message);
    return state.verdict;
}

// Upper-case ASCII letters are not accepted.
bool IsNameChar(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'-' || c == L'.' || c == L'_' || c > 0x7F;
}

}  // namespace

void CHtml5DatatypeRecorder::Reset() { State() = DatatypeState(); }

void CHtml5DatatypeRecorder::SetVerdict(int verdict, const char* message) {
    State().verdict = verdict;
    State().message = message ? message : "";
}

const std::vector<Html5DatatypeCall>& CHtml5DatatypeRecorder::Calls() { return State().calls; }

int CHtml5Validator::CheckDatatype(const char* name, const char*, const char* value, std::int32_t length) {
    ResetReport();
    // The value is copied by length, so it needs no terminator; for null the length is not used.
    return Answer(*this, {name ? name : "", value ? std::string(value, static_cast<std::size_t>(length)) : "", 0});
}

int CHtml5Validator::CheckAutocomplete(const char* value, int control) {
    return Answer(*this, {"autocomplete", value ? value : "", control});
}

bool CHtml5Validator::IsValidCustomElementName(const char* value, std::size_t length, bool) {
    static const std::set<std::wstring_view> reserved = {L"annotation-xml",   L"color-profile",  L"font-face",
                                                         L"font-face-format", L"font-face-name", L"font-face-src",
                                                         L"font-face-uri",    L"missing-glyph"};
    const WideString name = UtfBytesToWide(reinterpret_cast<const unsigned char*>(value), value ? length : 0);
    if (name.empty() || !(name[0] >= L'a' && name[0] <= L'z')) return false;
    bool hyphen = false;
    // The first character was already checked as a to z. "my-tag" passes, "button" fails for want
    // of a hyphen, and "font-face" fails as reserved.
    for (std::size_t i = 1; i < name.size(); ++i) {
        if (!IsNameChar(name[i])) return false;
        if (name[i] == L'-') hyphen = true;
    }
    return hyphen && reserved.count(name) == 0;
}
