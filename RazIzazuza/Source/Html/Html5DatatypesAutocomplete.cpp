// Autofill tokens: the grammar of section, address type, contact type and one
// field name, and whether the field name suits the control.
#include "Html/Html5Datatypes.h"

#include <string>

#include "Html/Html5Schema.h"
#include "Html/HtmlStrings.h"

using namespace html5datatypes;

namespace {

// Passing -1 turns off the test of a field name against the control, and with it the counting of
// field names.
constexpr int kAnyControl = -1;
constexpr int kHiddenControl = 6;

bool IsTextLike(int kind) { return kind >= 6 && kind <= 10; }

// Categories 10 and 11 have fixed sets of kinds. Any other category suits the kinds 6 to 10 and
// the kind with its own number, so category 12 suits 6 to 10 and 12.
bool SuitsControl(int category, int kind) {
    if (category == 10) return IsTextLike(kind);
    if (category == 11) return kind == 6 || kind == 10 || kind == 14;
    return IsTextLike(kind) || kind == category;
}

}  // namespace

// The pending report's detail doubles as the failure flag: it is cleared first, an entry in it
// stops the loop, and an empty one at the end means valid. Text left from an earlier check would
// otherwise stop the loop at once.
int CHtml5Validator::CheckAutocomplete(const char* value, int control) {
    PendingReport& report = EditPendingReport();
    report.detail.clear();
    report.detailId.clear();
    const auto fail = [&](const std::string& message, const char* id) {
        SetDetail(*this, message);
        report.detailId = MakeUtf(id);
    };
    const std::string text = value ? value : "";
    TokenList list;
    SplitTokens(list, text.data(), text.size(), false);
    if (list.tokens.empty()) {
        fail("Autocomplete cannot be empty.", "autocomplete-empty");
        return 0;
    }
    std::string previous;
    int previousCategory = 0;
    int fieldNames = 0;
    for (const UtfString& entry : list.tokens) {
        if (!report.detail.empty()) break;
        const std::string token = UtfAsString(entry);
        // A section token carries a free name after its prefix, so each one is looked up under the
        // bare prefix: section-a and section-b find the same entry.
        const auto found = g_autocompleteTokens.find(token.starts_with("section-") ? "section-" : token);
        if (found == g_autocompleteTokens.end()) {
            fail("'" + token + "' is not an autocomplete token.", "autocomplete-not-token");
            continue;
        }
        const int category = found->second;
        const auto afterError = [&] {
            fail("`" + token + "` is not allowed after `" + previous + "`.", "autocomplete-token-not-allowed-after");
        };
        if (category == 3) {
            // Categories 3, 4 and 5 may each be left out but must come in rising order. After a 4,
            // another 4 or a 3 fails, while a 5 passes.
            if (previousCategory != 0) afterError();
        } else if (category == 4) {
            if (previousCategory != 0 && previousCategory != 3) afterError();
        } else if (category == 5) {
            if (previousCategory != 0 && previousCategory != 3 && previousCategory != 4) afterError();
        } else if (category == 1 || category == 2) {
            if (control == kHiddenControl)
                fail("`" + token + "` is not allowed with input type=hidden.",
                     "autocomplete-token-not-allowed-for-type");
            else if (list.tokens.size() >= 2)
                fail("`" + token + "` is not allowed with other autocomplete tokens.", "autocomplete-token-single");
        } else if (category >= 10 && category <= 18) {
            // After a category 5 token the field name must be one of the contact tokens. This
            // holds for kAnyControl too, and such a name is neither counted nor matched to the
            // control.
            if (previousCategory == 5) {
                if (g_contactTokens.count(token) == 0) afterError();
            } else if (control != kAnyControl) {
                // webauthn is left out of the count, so it can stand beside one other field name.
                // A second counted name brings fieldNames to 2 and fails.
                if (token != "webauthn") ++fieldNames;
                if (!SuitsControl(category, control))
                    fail("`" + token + "` is not allowed for this input type.",
                         "autocomplete-token-not-allowed-for-type");
                else if (fieldNames >= 2)
                    afterError();
            }
        }
        previous = token;
        previousCategory = category;
    }
    // A list must not end on a category 3, 4 or 5 token. This also runs after the loop stopped on
    // a failure, and its message then replaces the earlier one.
    if (previousCategory >= 3 && previousCategory <= 5)
        fail("Expected field name after `" + previous + "`.", "autocomplete-token-missing-type");
    return report.detail.empty() ? 1 : 0;
}
