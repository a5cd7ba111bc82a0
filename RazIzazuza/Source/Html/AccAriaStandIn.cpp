// STAND-IN for the ARIA role table; see the header.
#include "Html/AccAriaStandIn.h"

#include <map>
#include <set>
#include <string_view>

#include <libxml/tree.h>

#include "Html/HtmlStrings.h"

namespace {

// Answers questions about ARIA markup: the id of a role name, the role an attribute value selects,
// whether a name is an aria-* attribute, and whether an element is presentational or hidden. Role
// questions end in one name-to-id table, read through GetRoleId; ParseRoleAttribute applies it
// token by token, and IsPresentationalOrHidden uses that result before it walks up the libxml2
// tree. The ids carry meaning for the callers: 1 stands for no such role, 3 to 16 are skipped as
// abstract, and 80 is shared by none and presentation.
const std::map<std::string_view, std::int32_t>& Roles() {
    // The keys are views of string literals, so they stay valid for the whole run. Ids need not be
    // unique: img and image are both 69, so an id cannot always be turned back into one name.
    static const std::map<std::string_view, std::int32_t> roles = {
        {"command", 4}, {"composite", 5}, {"input", 6}, {"landmark", 7}, {"range", 8}, {"roletype", 9},
        {"section", 10}, {"sectionhead", 11}, {"select", 12}, {"structure", 13}, {"widget", 14}, {"window", 15},
        {"button", 18}, {"checkbox", 19}, {"gridcell", 20}, {"link", 21}, {"menuitem", 22},
        {"menuitemcheckbox", 23}, {"menuitemradio", 24}, {"option", 25}, {"progressbar", 26}, {"radio", 27},
        {"scrollbar", 28}, {"searchbox", 29}, {"slider", 31}, {"spinbutton", 32}, {"switch", 33}, {"tab", 34},
        {"tabpanel", 35}, {"textbox", 36}, {"treeitem", 37},
        {"combobox", 38}, {"grid", 39}, {"listbox", 40}, {"menu", 41}, {"menubar", 42}, {"radiogroup", 43},
        {"tablist", 44}, {"tree", 45}, {"treegrid", 46},
        {"application", 49}, {"article", 50}, {"associationlist", 51}, {"associationlistitemkey", 52},
        {"associationlistitemvalue", 53}, {"blockquote", 54}, {"caption", 55}, {"cell", 56}, {"code", 57},
        {"columnheader", 58}, {"definition", 59}, {"deletion", 60}, {"directory", 61}, {"document", 62},
        {"emphasis", 63}, {"feed", 64}, {"figure", 65}, {"generic", 66}, {"group", 67}, {"heading", 68},
        {"img", 69}, {"image", 69}, {"insertion", 70}, {"label", 71}, {"legend", 72}, {"list", 73},
        {"listitem", 74}, {"mark", 75}, {"math", 76}, {"meter", 77}, {"note", 78}, {"paragraph", 79},
        {"none", 80}, {"presentation", 80}, {"row", 81}, {"rowgroup", 82}, {"rowheader", 83}, {"separator", 84},
        {"strong", 85}, {"subscript", 86}, {"superscript", 87}, {"table", 88}, {"term", 89}, {"time", 90},
        {"toolbar", 91}, {"tooltip", 92},
        {"banner", 95}, {"complementary", 96}, {"contentinfo", 97}, {"form", 98}, {"main", 99},
        {"navigation", 100}, {"region", 101}, {"search", 102},
        {"alert", 105}, {"log", 106}, {"marquee", 107}, {"status", 108}, {"timer", 109},
        {"alertdialog", 112}, {"dialog", 113},
        {"graphics-document", 115}, {"graphics-object", 116}, {"graphics-symbol", 117},
    };
    return roles;
}

}  // namespace

std::int32_t CAccAria::GetRoleId(const char* name) {
    // No table entry may use id 1, or that role would be taken for an unknown one. The match is
    // exact, so "Button" gives 1 while "button" gives 18.
    if (!name) return 1;
    const auto found = Roles().find(name);
    return found == Roles().end() ? 1 : found->second;
}

bool CAccAria::IsKnownRole(const char* name) { return GetRoleId(name) != 1; }

std::int32_t CAccAria::ParseRoleAttribute(const UtfString& value, UtfString& token) {
    TokenList list;
    SplitTokens(list, value.data(), value.size(), false);
    for (const UtfString& candidate : list.tokens) {
        // The temporary string lives until the end of this statement, which keeps the c_str()
        // pointer valid during the lookup.
        const std::int32_t id = GetRoleId(UtfAsString(candidate).c_str());
        // Unknown and abstract tokens are passed over, not treated as an end: "foo widget button"
        // skips 1 and 14, then returns 18 with token "button".
        if (id == 1 || (id >= 3 && id <= 16)) continue;
        token = candidate;
        return id;
    }
    return list.tokens.empty() ? 0 : 1;
}

bool CAccAria::IsAriaAttribute(const char* name) {
    static const std::set<std::string_view> names = {
        "aria-activedescendant", "aria-atomic", "aria-autocomplete", "aria-braillelabel",
        "aria-brailleroledescription", "aria-busy", "aria-checked", "aria-colcount", "aria-colindex",
        "aria-colindextext", "aria-colspan", "aria-controls", "aria-current", "aria-describedby", "aria-description",
        "aria-details", "aria-disabled", "aria-dropeffect", "aria-errormessage", "aria-expanded", "aria-flowto",
        "aria-grabbed", "aria-haspopup", "aria-hidden", "aria-invalid", "aria-keyshortcuts", "aria-label",
        "aria-labelledby", "aria-level", "aria-live", "aria-modal", "aria-multiline", "aria-multiselectable",
        "aria-orientation", "aria-owns", "aria-placeholder", "aria-posinset", "aria-pressed", "aria-readonly",
        "aria-relevant", "aria-required", "aria-roledescription", "aria-rowcount", "aria-rowindex",
        "aria-rowindextext", "aria-rowspan", "aria-selected", "aria-setsize", "aria-sort", "aria-valuemax",
        "aria-valuemin", "aria-valuenow", "aria-valuetext"};
    // The null test must come first, because a string_view cannot be built from a null pointer.
    // Matching is by exact lower-case name.
    return name && names.count(name) != 0;
}

namespace {

// An absent attribute gives a string holding one NUL character, so it stays distinct from an
// attribute that is present but empty. xmlGetProp returns an allocated copy, which is freed once
// the text has been taken.
std::string Property(const xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value) return std::string(1, '\0');
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

// Tests presence and not content, so a bare or empty hidden attribute counts.
bool Has(const xmlNode* node, const char* name) {
    return xmlHasProp(node, reinterpret_cast<const xmlChar*>(name)) != nullptr;
}

}  // namespace

bool CAccAria::IsPresentationalOrHidden(const _xmlNode* element, bool) {
    if (!element || element->type != XML_ELEMENT_NODE) return false;
    // The role is read from the element alone, never from its ancestors. The first usable token
    // decides: "none button" gives 80 and returns true, while "button none" gives 18 and goes on
    // to the hidden tests.
    if (Has(element, "role")) {
        UtfString token;
        const std::string role = Property(element, "role");
        const std::int32_t id = ParseRoleAttribute(MakeUtf(role), token);
        if (id == 80) return true;
    }
    // Starts at the element itself and ends at the document node, which is not an element.
    for (const xmlNode* node = element; node && node->type == XML_ELEMENT_NODE; node = node->parent) {
        if (Has(node, "qvx-css-hidden") || Has(node, "hidden")) return true;
        if (Has(node, "aria-hidden") && Property(node, "aria-hidden") == "true") return true;
        if (Has(node, "style")) {
            std::string style;
            // Spaces and tabs are dropped and letters lowered so that one search covers the
            // spellings: "Display: None" becomes "display:none". The cast to unsigned char is
            // needed because tolower is undefined for negative values.
            for (const char c : Property(node, "style"))
                if (c != ' ' && c != '\t') style += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (style.find("display:none") != std::string::npos) return true;
        }
    }
    return false;
}
