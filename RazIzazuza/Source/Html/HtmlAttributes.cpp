// The attribute normaliser of the HTML validators.
#include <algorithm>
#include <set>

#include "Foundation/AsciiCase.h"
#include "Foundation/TextConvert.h"
#include "Html/HtmlStrings.h"
#include "Html/HtmlValidator.h"

namespace {

// Attributes whose values HTML treats case-insensitively.
const std::set<WideString>& GetCaseInsensitiveAttributes() {
    // Built once on the first call and then shared. Lookups are exact, so attribute names must
    // arrive in lower case to match.
    static const std::set<WideString> names = {
        L"accept", L"accept-charset", L"align", L"alink", L"axis", L"bgcolor", L"charset", L"checked", L"clear",
        L"codetype", L"color", L"compact", L"declare", L"defer", L"dir", L"direction", L"disabled", L"enctype",
        L"face", L"frame", L"hreflang", L"http-equiv", L"lang", L"language", L"link", L"media", L"method",
        L"multiple", L"nohref", L"noresize", L"noshade", L"nowrap", L"readonly", L"rel", L"rev", L"rules", L"scope",
        L"scrolling", L"selected", L"shape", L"target", L"text", L"valign", L"valuetype", L"vlink", L"autocomplete",
        L"contenteditable", L"spellcheck", L"role"};
    return names;
}

// The type attribute is lowered only on these elements. On a list, for example, "a" and "A" select
// different numbering, so its value must keep its case.
bool HasCaseInsensitiveType(const WideString& element) {
    static const wchar_t* const kElements[] = {L"button", L"input", L"command", L"menu",   L"embed",
                                               L"object", L"script", L"source", L"style"};
    return std::any_of(std::begin(kElements), std::end(kElements), [&](const wchar_t* e) { return element == e; });
}

}  // namespace

void CHtmlValidator::NormalizeAttributeValue(const WideString& element, const WideString& attribute, UtfString& value) {
    // The name attribute is lowered only on meta, where it holds a keyword; elsewhere it is an
    // author's identifier whose case matters.
    if (GetCaseInsensitiveAttributes().count(attribute) || (attribute == L"type" && HasCaseInsensitiveType(element)) ||
        (attribute == L"name" && element == L"meta")) {
        LowerAsciiInPlace(value);
    }
    if (attribute == L"class") {
        TokenList list;
        SplitTokens(list, value.data(), value.size(), false);
        // A lone class is stored bare, so "  nav " becomes "nav" and can be matched by plain
        // equality.
        if (list.tokens.size() == 1) {
            value = list.tokens.front();
        } else {
            // The form the selector translation matches: " a  b ".
            value.clear();
            // Each token gets a space on both sides, so a search for " a " finds the whole class
            // and not part of "ab". With no tokens the value ends up empty.
            for (const UtfString& token : list.tokens) {
                value += ' ';
                value += token;
                value += ' ';
            }
        }
    }
}

// Wide-string front for the same rules: the value goes to UTF bytes, is normalised there and
// converted back in place.
void CHtmlValidator::NormalizeAttribute(const WideString& element, const WideString& attribute, WideString& value) {
    UtfString bytes = WideToUtf(value);
    NormalizeAttributeValue(element, attribute, bytes);
    value = UtfToWide(bytes);
}
