// The ARIA tables (see AccAriaTables.h).
#include "Analysis/AccAriaTables.h"

namespace acctables {
namespace {

// Holds the constant data behind the role decisions: names and ids of roles, ARIA attribute names,
// implicit roles by element key, and the parent and child rules between roles. CAccAria turns the
// name tables into hash tables on first use and scans the relation tables and the
// name-from-content list in order. The same numeric ids run through all the tables, so changing
// one here means changing it in the relations, in the enum of AccAria.h and in the range tests of
// ParseRoleText and AddNode.
constexpr RoleName kRoleNameData[] = {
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
    // The first name of a shared id is the one the reverse lookup gives.
    {"image", 69}, {"img", 69}, {"insertion", 70}, {"label", 71}, {"legend", 72}, {"list", 73},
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
// Matched by exact name, with no test for the prefix alone, so a misspelt "aria-labeledby" is not
// recognised. This list is wider than the global attributes in IsGlobalAria: "aria-checked" is
// here but does not make an element global.
constexpr std::string_view kAriaAttributeData[] = {
    "aria-activedescendant", "aria-atomic", "aria-autocomplete", "aria-braillelabel",
    "aria-brailleroledescription", "aria-busy", "aria-checked", "aria-colcount", "aria-colindex",
    "aria-colindextext", "aria-colspan", "aria-controls", "aria-current", "aria-describedby", "aria-description",
    "aria-details", "aria-disabled", "aria-dropeffect", "aria-errormessage", "aria-expanded", "aria-flowto",
    "aria-grabbed", "aria-haspopup", "aria-hidden", "aria-invalid", "aria-keyshortcuts", "aria-label",
    "aria-labelledby", "aria-level", "aria-live", "aria-modal", "aria-multiline", "aria-multiselectable",
    "aria-orientation", "aria-owns", "aria-placeholder", "aria-posinset", "aria-pressed", "aria-readonly",
    "aria-relevant", "aria-required", "aria-roledescription", "aria-rowcount", "aria-rowindex",
    "aria-rowindextext", "aria-rowspan", "aria-selected", "aria-setsize", "aria-sort", "aria-valuemax",
    "aria-valuemin", "aria-valuenow", "aria-valuetext",
};

// Keys: the element name; "svg-" before SVG names; "input-" and the type as
// written; "-href" for links with an address; "img-null-alt".
constexpr RoleName kImplicitRoleData[] = {
    {"a", 66}, {"area", 66}, {"b", 66}, {"bdi", 66}, {"bdo", 66}, {"body", 66}, {"data", 66}, {"div", 66},
    {"hgroup", 66}, {"i", 66}, {"pre", 66}, {"q", 66}, {"samp", 66}, {"small", 66}, {"span", 66}, {"u", 66},
    {"a-href", 21}, {"area-href", 21}, {"svg-a-href", 21},
    {"address", 97}, {"footer", 97},
    {"article", 50},
    {"aside", 96},
    {"blockquote", 54},
    {"button", 18}, {"summary", 18}, {"input-button", 18}, {"input-image", 18}, {"input-reset", 18},
    {"input-submit", 18},
    {"caption", 55},
    {"code", 57},
    {"datalist", 40}, {"select", 40},
    {"dd", 59},
    {"del", 60}, {"s", 60},
    {"details", 67}, {"fieldset", 67}, {"optgroup", 67},
    {"dfn", 89}, {"dt", 89},
    {"dialog", 113},
    {"dl", 73}, {"ol", 73}, {"ul", 73},
    {"em", 63},
    {"figure", 65},
    {"form", 98},
    {"h1", 68}, {"h2", 68}, {"h3", 68}, {"h4", 68}, {"h5", 68}, {"h6", 68},
    {"header", 95},
    {"hr", 84},
    {"html", 62},
    {"img", 69},
    {"img-null-alt", 80},
    {"ins", 70},
    {"li", 74},
    {"main", 99},
    {"mark", 75},
    {"math", 76},
    {"menu", 41},
    {"meter", 77},
    {"nav", 100},
    {"option", 25},
    {"output", 108},
    {"p", 79},
    {"progress", 26},
    {"section", 101},
    {"strong", 85},
    {"sub", 86},
    {"sup", 87},
    {"table", 88},
    {"tbody", 82}, {"tfoot", 82}, {"thead", 82},
    {"td", 56},
    {"textarea", 36}, {"input-email", 36}, {"input-tel", 36}, {"input-text", 36}, {"input-url", 36},
    {"th", 58},
    {"time", 90},
    {"tr", 81},
    {"input-checkbox", 19},
    {"input-number", 32},
    {"input-radio", 27},
    {"input-range", 31},
    {"input-search", 29},
    {"svg-text", 118},
};

// Each row gives an owner, the child roles that satisfy it, their count and a pass role, with 0
// for none. {40, {25}, 1, 67} says that a listbox needs an option and may also hold groups. The
// count has to match the ids listed, since ids beyond it are not read. IsOwnedRole searches the
// children of all rows, so a role added to one row is treated as an owned role under every owner.
constexpr RoleRelation kRequiredOwnedRoleData[] = {
    {64, {50}, 1, 0},
    {39, {81, 82}, 2, 0},
    {73, {74}, 1, 0},
    {40, {25}, 1, 67},
    {41, {22, 24, 23}, 3, 67},
    {42, {22, 24, 23}, 3, 67},
    {43, {27}, 1, 0},
    {81, {56, 58, 20, 83}, 4, 0},
    {82, {81}, 1, 0},
    {88, {81, 82}, 2, 0},
    {44, {34}, 1, 0},
    {45, {37}, 1, 67},
    {46, {81, 82}, 2, 0},
};

// Children that are accepted but not required. Caption (55) and separator (84) occur in no row of
// the required table, so they raise no error and also do not clear missingOwnedRoles: a table with
// just a caption still lacks its rows. The 2 in the radiogroup row is kAccRoleAny.
constexpr RoleRelation kAllowedOwnedRoleData[] = {
    {65, {55}, 1, 0}, {39, {55}, 1, 0}, {41, {84}, 1, 0}, {88, {55}, 1, 0}, {46, {55}, 1, 0}, {43, {2}, 1, 0},
};

// The reverse direction: each row gives a child and the owners it may have. Where 67 is both a
// listed context and the pass role, a group is a valid direct owner, and the search in mode 0
// still looks through it to the menu, listbox or tree beyond. A cell (56) has no pass role, so its
// nearest owner has to be a row (81).
constexpr RoleRelation kRequiredContextRoleData[] = {
    {55, {65, 39, 88, 46}, 4, 0},
    {56, {81}, 1, 0},
    {58, {81}, 1, 0},
    {20, {81}, 1, 0},
    {74, {61, 73}, 2, 0},
    {22, {67, 41, 42}, 3, 67},
    {23, {67, 41, 42}, 3, 67},
    {24, {67, 41, 42}, 3, 67},
    {25, {67, 40}, 2, 67},
    {81, {39, 82, 88, 46}, 4, 0},
    {82, {39, 88, 46}, 3, 0},
    {83, {81}, 1, 0},
    {34, {44}, 1, 0},
    {37, {67, 45}, 2, 67},
};

// Roles that may take their name from their content. 118 has no entry among the role names, so a
// role attribute cannot produce it; it comes from the implicit key "svg-text".
constexpr std::int32_t kNameFromContentRoleData[] = {11, 18, 19, 20, 21, 22, 23, 24, 25, 27,
                                                     33, 34, 37, 56, 58, 68, 81, 83, 92, 118};

}  // namespace

// The spans take their length from the arrays, so a new row needs no separate count. The arrays
// have static storage, which lets the hash tables keep views of the names as keys.
const std::span<const RoleName> kRoleNames(kRoleNameData);
const std::span<const std::string_view> kAriaAttributes(kAriaAttributeData);
// A key that is not listed means no implicit role: "input-date" is absent, so such an input gets
// kAccRoleNone. New keys must fit the 48-byte buffer of GetImplicitRole, or they can never match.
const std::span<const RoleName> kImplicitRoles(kImplicitRoleData);
const std::span<const RoleRelation> kRequiredOwnedRoles(kRequiredOwnedRoleData);
const std::span<const RoleRelation> kAllowedOwnedRoles(kAllowedOwnedRoleData);
const std::span<const RoleRelation> kRequiredContextRoles(kRequiredContextRoleData);
const std::span<const std::int32_t> kNameFromContentRoles(kNameFromContentRoleData);

}  // namespace acctables
