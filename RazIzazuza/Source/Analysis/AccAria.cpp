// ARIA role decisions and the per-page accessibility tree.
#include "Analysis/AccAria.h"

#include <array>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <libxml/xpath.h>

#include "Analysis/AccAriaTables.h"
#include "Analysis/AccDom.h"
#include "Crawl/Web.h"
#include "Foundation/DebugLog.h"
#include "Foundation/StringPool.h"

using namespace accdom;

namespace {

// Decides the ARIA role of an element and builds a page tree that records roles, text alternatives
// and ownership problems. Names and roles are looked up in hash tables keyed by Djb2 and built on
// first call from the constant arrays in acctables; the role tests are static and keep no other
// state. For the tree, CollectIds and CollectLabels fill lookup maps, and BuildTree hands its
// elements one by one to AddNode. AddNode looks for an owner among the nodes already entered and
// may write its findings into that owner, so ancestors have to be added before their descendants.
// Raw node pointers serve as map keys, so the DOM has to stay unchanged meanwhile.
struct Djb2 {
    std::size_t operator()(std::string_view text) const noexcept {
        std::size_t hash = 5381;
        for (const char c : text) hash = hash * 33 + static_cast<unsigned char>(c);
        return hash;
    }
};

using NameTable = std::unordered_map<std::string_view, std::int32_t, Djb2>;

// The keys are views into the entries, not copies, so the array behind them must outlive the
// table. When a name occurs twice, emplace keeps the first id.
NameTable MakeTable(std::span<const acctables::RoleName> entries) {
    NameTable table;
    table.max_load_factor(1.0f);
    for (const auto& entry : entries) table.emplace(entry.name, entry.id);
    return table;
}

const NameTable& RoleTable() {
    static const NameTable table = MakeTable(acctables::kRoleNames);
    return table;
}

const NameTable& ImplicitTable() {
    static const NameTable table = MakeTable(acctables::kImplicitRoles);
    return table;
}

const std::unordered_set<std::string_view, Djb2>& AriaAttributes() {
    static const std::unordered_set<std::string_view, Djb2> names(acctables::kAriaAttributes.begin(),
                                                                  acctables::kAriaAttributes.end());
    return names;
}

// One above the highest id in use, kAccRoleSvgText (118). RoleNames uses table ids as indexes
// without a range test, so a role with id 119 or more needs a larger limit.
constexpr std::size_t kRoleIdLimit = 119;

// Reverse lookup from id to name. An id without an entry, such as 30 or 118, stays null here and
// GetRoleName turns it into an empty string. The stored pointers are read as C strings, which
// works because the table names are whole string literals.
const std::array<const char*, kRoleIdLimit>& RoleNames() {
    static const std::array<const char*, kRoleIdLimit> names = [] {
        std::array<const char*, kRoleIdLimit> result{};
        // Shared ids keep their first name ("image", "none").
        for (const auto& entry : acctables::kRoleNames)
            if (!result[static_cast<std::size_t>(entry.id)])
                result[static_cast<std::size_t>(entry.id)] = entry.name.data();
        return result;
    }();
    return names;
}

// Linear search over a short table. Null means that the role has no rule of this kind, which is
// how HasRequiredOwnedRoles and HasRequiredContextRoles get their answers.
const acctables::RoleRelation* FindRelation(std::span<const acctables::RoleRelation> table, std::int32_t role) {
    for (const auto& entry : table)
        if (entry.role == role) return &entry;
    return nullptr;
}

// Reads just the first count ids. The pass role is not among them, so a caller that accepts it has
// to compare it separately, as IsAllowedOwnedRole does.
bool RelationHolds(const acctables::RoleRelation& relation, std::int32_t role) {
    for (std::int32_t i = 0; i < relation.count; ++i)
        if (relation.related[i] == role) return true;
    return false;
}

// The global ARIA attributes of the owner search and the interactive test.
bool IsGlobalAria(const xmlAttr* attr) {
    static const std::unordered_set<std::string_view, Djb2> kGlobal = {
        "aria-atomic",     "aria-busy",     "aria-controls",   "aria-current",      "aria-describedby",
        "aria-details",    "aria-disabled", "aria-dropeffect", "aria-errormessage", "aria-flowto",
        "aria-grabbed",    "aria-haspopup", "aria-invalid",    "aria-keyshortcuts", "aria-label",
        "aria-labelledby", "aria-live",     "aria-owns",       "aria-relevant",     "aria-roledescription"};
    // A namespaced attribute is not an ARIA attribute, even if its local name starts with "aria-".
    if (attr->ns) return false;
    const std::string_view name(reinterpret_cast<const char*>(attr->name));
    if (name.size() < 5 || name.compare(0, 5, "aria-") != 0) return false;
    if (name == "aria-hidden") {
        const UtfString value = ValueOf(attr);
        return value != UtfString(reinterpret_cast<const unsigned char*>("true"));
    }
    return kGlobal.count(name) != 0;
}

bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

std::size_t CAccAria::TextHash::operator()(const UtfString& text) const noexcept { return CPoolTextHash()(text); }

CAccAria::AccNode::~AccNode() = default;

CAccAria::CAccAria() {
    m_idMap.max_load_factor(1.0f);
    m_labelMap.max_load_factor(1.0f);
    m_radioGroups.max_load_factor(1.0f);
    m_disabledLabels.max_load_factor(1.0f);
    m_nodeMap.max_load_factor(1.0f);
    m_facts.max_load_factor(1.0f);
}

CAccAria::~CAccAria() = default;

// --- Roles and attributes ---

std::int32_t CAccAria::GetRoleId(std::string_view name) {
    const auto found = RoleTable().find(name);
    return found == RoleTable().end() ? kAccRoleNone : found->second;
}

std::int32_t CAccAria::GetRoleId(const char* name) { return name ? GetRoleId(std::string_view(name)) : kAccRoleNone; }

// Abstract names count as known here: "widget" is in the table with id 14, although ParseRoleText
// would skip it.
bool CAccAria::IsKnownRole(const char* name) { return GetRoleId(name) != kAccRoleNone; }

const char* CAccAria::GetRoleName(std::int32_t id) {
    // The negative test comes first because the cast would turn a negative id into a huge index.
    if (id < 0 || static_cast<std::size_t>(id) >= kRoleIdLimit) return "";
    const char* name = RoleNames()[static_cast<std::size_t>(id)];
    return name ? name : "";
}

// The token found is a view into value, so it is copied out. With a result of 0 or 1 the caller's
// token keeps its old text.
std::int32_t CAccAria::ParseRoleAttribute(const UtfString& value, UtfString& token) {
    std::string_view found;
    const std::int32_t id =
        ParseRoleText(std::string_view(reinterpret_cast<const char*>(value.data()), value.size()), found);
    if (id > kAccRoleNone) token.assign(reinterpret_cast<const unsigned char*>(found.data()), found.size());
    return id;
}

// Tries the tokens from left to right, so later ones act as fallbacks. For "foo widget button",
// "foo" is unknown, "widget" (14) is abstract, and "button" gives 18. The token returned points
// into text and lives no longer than it does.
std::int32_t CAccAria::ParseRoleText(std::string_view text, std::string_view& token) {
    bool anyToken = false;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && IsAsciiSpace(text[at])) ++at;
        std::size_t end = at;
        while (end < text.size() && !IsAsciiSpace(text[end])) ++end;
        // Reached when only white space was left, as in "button " after a rejected token or in a
        // blank value; a blank value thus yields kAccRoleNoToken.
        if (end == at) break;
        anyToken = true;
        const std::string_view candidate = text.substr(at, end - at);
        const std::int32_t id = GetRoleId(candidate);
        // Ids 3 to 16 cover the abstract roles of the table, which authors may not use; they are
        // passed over like unknown words.
        if (id != kAccRoleNone && (id < 3 || id > 16)) {
            token = candidate;
            return id;
        }
        at = end;
    }
    return anyToken ? kAccRoleNone : kAccRoleNoToken;
}

bool CAccAria::IsAriaAttribute(const char* name) { return name && AriaAttributes().count(name) != 0; }

// Builds a text key from the element name and the attributes that change its role, then looks it
// up. An input with type "checkbox" becomes "input-checkbox" and gives 19; one without a type
// becomes "input-text" and gives 36. An unlisted key gives kAccRoleNone. conflict reports an empty
// alt that was overruled.
std::int32_t CAccAria::GetImplicitRole(const CXmlElement& element, bool& conflict) {
    conflict = false;
    const xmlNode* node = element.GetElement();
    if (!node) return kAccRoleNone;
    // Every key of the table is short: a longer one cannot be found.
    char buffer[48];
    std::size_t length = 0;
    const auto append = [&](std::string_view part) {
        if (length + part.size() > sizeof buffer) return false;
        part.copy(buffer + length, part.size());
        length += part.size();
        return true;
    };
    const auto key = [&] { return std::string_view(buffer, length); };
    if (NamespaceCode(node) == 2) append("svg-");
    if (!append(NameOf(node))) return kAccRoleNone;
    if (key() == "input") {
        const xmlAttr* type = FindAttr(node, "type");
        // The result needs no test: the key is just "input" here, so one more byte fits.
        append("-");
        if (type) {
            const char* raw = RawValue(type);
            // Holds the text when RawValue gives null. It has to stay alive until append has
            // copied the bytes.
            const UtfString text = raw ? UtfString() : ValueOf(type);
            if (!append(raw ? std::string_view(raw)
                            : std::string_view(reinterpret_cast<const char*>(text.data()), text.size())))
                return kAccRoleNone;
        } else {
            append("text");
        }
    } else if (key() == "a" || key() == "area" || key() == "link") {
        if (HasAttr(node, "href")) append("-href");
    } else if (key() == "img") {
        const xmlAttr* alt = FindAttr(node, "alt");
        // An empty alt marks an image as decorative, key "img-null-alt" and role 80. If the image
        // is interactive or has a global ARIA attribute, it keeps the key "img" and role 69, and
        // the conflict is reported. A missing alt leaves the key alone too.
        if (alt && ValueOf(alt).empty()) {
            if (IsInteractiveOrGlobal(node))
                conflict = true;
            else
                append("-null-alt");
        }
    } else if (key() == "svg-a") {
        if (HasAttr(node, "href") || HasAttr(node, "xlink-href")) append("-href");
    }
    const auto found = ImplicitTable().find(key());
    return found == ImplicitTable().end() ? kAccRoleNone : found->second;
}

// An explicit role wins over the implicit one if it names a usable role. A button with role "none"
// first gives 80, but as it is interactive, the conflict is set and the implicit role 18 is
// returned.
std::int32_t CAccAria::GetElementRole(const CXmlElement& element, bool& conflict) {
    conflict = false;
    const xmlNode* node = element.GetElement();
    if (!node) return kAccRoleNone;
    const xmlAttr* roleAttr = FindAttr(node, "role");
    if (roleAttr) {
        const char* raw = RawValue(roleAttr);
        // text may point into this copy, so it must live until parsing is done.
        const UtfString value = raw ? UtfString() : ValueOf(roleAttr);
        const std::string_view text =
            raw ? std::string_view(raw) : std::string_view(reinterpret_cast<const char*>(value.data()), value.size());
        if (!text.empty()) {
            std::string_view token;
            std::int32_t id = ParseRoleText(text, token);
            if (id == kAccRolePresentation && IsInteractiveOrGlobal(node)) {
                conflict = true;
                id = kAccRoleNone;
            }
            // Both kAccRoleNoToken and kAccRoleNone fall through to the implicit role.
            if (id > kAccRoleNone) return id;
        }
    }
    bool implicitConflict = false;
    const std::int32_t implicit = GetImplicitRole(element, implicitConflict);
    conflict = conflict || implicitConflict;
    return implicit;
}

// True for a presentational role, for an element that is hidden itself or through an ancestor, and
// for a role conflict. With checkRedundant, a role equal to the implicit one counts too; an
// element without a role attribute gets the same role from both calls and so matches whenever it
// has an implicit role.
bool CAccAria::IsPresentationalOrHidden(const CXmlElement& element, bool checkRedundant) {
    bool conflict = false;
    const std::int32_t role = GetElementRole(element, conflict);
    if (role == kAccRolePresentation) return true;
    if (checkRedundant && role != kAccRoleNone) {
        bool implicitConflict = false;
        if (GetImplicitRole(element, implicitConflict) == role) return true;
        conflict = conflict || implicitConflict;
    }
    return IsHiddenOrInHidden(element.GetElement()) || conflict;
}

// Compares lower-cased ASCII letters and digits only, so spacing and punctuation do not matter:
// "Sign-in" becomes "signin" and is found in "Sign in now", reduced to "signinnow".
bool CAccAria::IsLabelInName(const UtfString& visibleLabel, const UtfString& name) {
    if (visibleLabel.empty()) return true;
    const auto reduce = [](const UtfString& text) {
        std::string out;
        for (const unsigned char c : text) {
            if (c >= 'A' && c <= 'Z')
                out += static_cast<char>(c - 'A' + 'a');
            else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
                out += static_cast<char>(c);
        }
        return out;
    };
    const std::string label = reduce(visibleLabel);
    // Fewer than two characters left is too little to compare, so the label passes. This also
    // covers labels written wholly in non-ASCII letters, which reduce to nothing.
    if (label.size() < 2) return true;
    return reduce(name).find(label) != std::string::npos;
}

// True if some role requires this one as a child, whichever role that is. AddNode uses it to tell
// list items, rows, options and the like from ordinary content.
bool CAccAria::IsOwnedRole(std::int32_t role) {
    for (const auto& entry : acctables::kRequiredOwnedRoles)
        if (RelationHolds(entry, role)) return true;
    return false;
}

// Accepts the required children, the pass role and the extra roles of the second table. For a
// listbox (40), option (25) is required and group (67) passes; a radiogroup (43) lists kAccRoleAny
// and so accepts every child.
bool CAccAria::IsAllowedOwnedRole(std::int32_t owner, std::int32_t child) {
    if (const auto* required = FindRelation(acctables::kRequiredOwnedRoles, owner))
        if (child == required->pass || RelationHolds(*required, child)) return true;
    if (const auto* allowed = FindRelation(acctables::kAllowedOwnedRoles, owner))
        if (RelationHolds(*allowed, child) || RelationHolds(*allowed, kAccRoleAny)) return true;
    return false;
}

bool CAccAria::IsNameFromContentRole(std::int32_t role) {
    for (const std::int32_t id : acctables::kNameFromContentRoles)
        if (id == role) return true;
    return false;
}

bool CAccAria::HasRequiredOwnedRoles(std::int32_t role) {
    return FindRelation(acctables::kRequiredOwnedRoles, role) != nullptr;
}

bool CAccAria::HasRequiredContextRoles(std::int32_t role) {
    return FindRelation(acctables::kRequiredContextRoles, role) != nullptr;
}

bool CAccAria::IsRequiredContextRole(std::int32_t role, std::int32_t context) {
    const auto* relation = FindRelation(acctables::kRequiredContextRoles, role);
    return relation && RelationHolds(*relation, context);
}

// --- Native forms of the per-element tests ---

bool CAccAria::HasGlobalAriaAttribute(const xmlNode* element) {
    if (!IsElement(element)) return false;
    for (const xmlAttr* attr = element->properties; attr; attr = attr->next)
        if (IsGlobalAria(attr)) return true;
    return false;
}

// A disabled form control or a hidden input is not interactive by itself, but goes on to the
// tabindex and ARIA tests and can still qualify there. A tabindex of "-1" does not count, "0"
// does.
bool CAccAria::IsInteractiveOrGlobal(const xmlNode* element) {
    if (!IsElement(element)) return false;
    const std::string_view name = NameOf(element);
    if ((name == "a" || name == "area") && HasAttr(element, "href")) return true;
    if (name == "button" || name == "select" || name == "textarea" || name == "input") {
        if (!HasAttr(element, "disabled") && !(name == "input" && AttrIs(element, "type", "hidden"))) return true;
    }
    if (const xmlAttr* tabindex = FindAttr(element, "tabindex")) {
        // XPath's number(): NaN for anything but a plain decimal, which never compares.
        const UtfString text = ValueOf(tabindex);
        if (xmlXPathCastStringToNumber(text.c_str()) >= 0) return true;
    }
    return HasGlobalAriaAttribute(element);
}

// Walks up from the element itself until the parent is no longer an element, so null gives false
// at once. The style test is a plain substring search.
bool CAccAria::IsHiddenOrInHidden(const xmlNode* element) {
    for (const xmlNode* node = element; IsElement(node); node = node->parent) {
        if (HasAttr(node, "qvx-css-hidden") || HasAttr(node, "hidden") || AttrIs(node, "aria-hidden", "true"))
            return true;
        if (const xmlAttr* style = FindAttr(node, "style"))
            if (ValueOf(style).find(reinterpret_cast<const unsigned char*>("display:none")) != UtfString::npos)
                return true;
    }
    return false;
}

// Looks at this element alone, not at its ancestors. An area is exempt from the CSS marker but not
// from the two attributes.
bool CAccAria::IsHiddenForName(const xmlNode* element) {
    if (!IsElement(element)) return false;
    return (HasAttr(element, "qvx-css-hidden") && !IsNamed(element, "area")) || HasAttr(element, "hidden") ||
           AttrIs(element, "aria-hidden", "true");
}

// Asks what can be seen, so off-screen text counts as hidden, while aria-hidden is ignored because
// it does not affect display.
bool CAccAria::IsHiddenForVisibleLabel(const xmlNode* element) {
    if (!IsElement(element)) return false;
    return HasAttr(element, "qvx-css-hidden") || HasAttr(element, "hidden") || HasAttr(element, "qvx-css-offscreen");
}

// --- The tree ---

void CAccAria::CollectIds(const CXmlDoc& document) {
    const xmlDoc* doc = document.GetDoc();
    if (!doc) return;
    // Document order without recursion: down, then along, then back up.
    for (xmlNode* node = doc->children; node;) {
        if (IsElement(node)) {
            if (const xmlAttr* id = FindAttr(node, "id")) {
                UtfString text = ValueOf(id);
                // emplace keeps the first element in document order when an id is repeated. Empty
                // ids are left out.
                if (!text.empty()) m_idMap.emplace(std::move(text), node);
            }
            if (node->children) {
                node = node->children;
                continue;
            }
        }
        // Climbs until an ancestor has a next sibling. Arriving at the document node ends the
        // walk.
        while (node && !node->next) {
            node = node->parent;
            if (node == reinterpret_cast<const xmlNode*>(doc)) node = nullptr;
        }
        if (node) node = node->next;
    }
}

void CAccAria::CollectLabels(const CXmlNodeList& labels) {
    const long count = labels.GetCount();
    for (long i = 0; i < count; ++i) {
        xmlNodePtr label = labels.GetItem(i).GetNode();
        UtfString text = AttrText(label, "for");
        // Several labels may point to one control, so they are appended in list order. Labels
        // without a for value are not recorded.
        if (!text.empty()) m_labelMap[std::move(text)].push_back(label);
    }
}

void CAccAria::BuildTree(const CXmlNodeList& elements) {
    const CPerfTimerScope timing(g_theWeb.GetTimer(kTimerAccName));
    const long count = elements.GetCount();
    for (long i = 0; i < count; ++i) AddNode(CXmlElement(elements.GetItem(i)));
}

// The tree keeps ownership of the node; null means that the element was not added.
const CAccAria::AccNode* CAccAria::GetNode(xmlNodePtr element) const {
    const auto found = m_nodeMap.find(element);
    return found == m_nodeMap.end() ? nullptr : found->second.get();
}

// Fills in the node's own data first, then checks it against its owners. The owner search starts
// at the parent and sees only nodes already in m_nodeMap.
void CAccAria::AddNode(const CXmlElement& element) {
    xmlNodePtr raw = element.GetElement();
    if (!raw) return;
    auto node = std::make_unique<AccNode>(element);
    const ElementFacts& facts = FactsOf(raw);
    const std::int32_t role = facts.role;
    node->role = role;
    node->roleConflict = facts.conflict;
    // Roles 17 to 47 form the widget range of the ids, for example button (18) and treegrid (46).
    node->isWidget = role >= 17 && role <= 47;
    node->nameFromContent = IsNameFromContentRole(role);

    // Passed on through all three computations without a reset, so their order matters: a title
    // used for the name is already marked when the description is computed.
    unsigned char used = 0;
    node->name = NormalizeText(ComputeTextAlternative(element, kAccName, used, 0));
    node->description = NormalizeText(ComputeTextAlternative(element, kAccDescription, used, 0));
    node->visibleLabel = NormalizeText(ComputeTextAlternative(element, kAccVisibleLabel, used, 0));

    bool checks = true;
    if (role == kAccRoleRadio) {
        if (IsNamed(raw, "input")) {
            if (const xmlAttr* name = FindAttr(raw, "name")) {
                // Groups are keyed by name across the whole page, not per form. Elements that are
                // radios only through their role attribute, and inputs without a name attribute,
                // join no group.
                RadioGroup& group = m_radioGroups[ValueOf(name)];
                group.inputs.insert(raw);
                if (HasAttr(raw, "checked")) ++group.checkedCount;
            }
        }
    } else if (role == kAccRoleCell) {
        node->cellHeaders = GetCellHeaders(element);
    } else if (role == kAccRoleGeneric || role == kAccRolePresentation) {
        // Generic and presentational elements are transparent to ownership, so they neither need
        // an owner nor count as children of one.
        checks = false;
    }

    if (checks) {
        if (HasRequiredContextRoles(role)) {
            const AccNode* owner = FindOwnerNode(*node, 1);
            node->missingContextRole = !(owner && IsRequiredContextRole(role, owner->role));
        }
        // Assumed missing until a descendant proves otherwise; a child added later clears the flag
        // in its owner below.
        if (HasRequiredOwnedRoles(role)) node->missingOwnedRoles = true;
        // Mode 0 looks through the pass role. For an option in a group in a listbox, mode 1 above
        // stops at the group, a valid context, while this search goes on to the listbox, whose
        // requirement the option then meets.
        AccNode* owner = FindOwnerNode(*node, 0);
        if (owner) {
            node->ownerRole = owner->role;
            const bool ownerRequires = HasRequiredOwnedRoles(owner->role);
            // A role that no owner requires can only be wrong, not fulfil a requirement. A group
            // in a listbox is therefore accepted but leaves missingOwnedRoles set.
            if (!IsOwnedRole(role)) {
                if (ownerRequires && !IsAllowedOwnedRole(owner->role, role)) owner->invalidOwnedRoles.insert(role);
            } else if (ownerRequires) {
                if (IsAllowedOwnedRole(owner->role, role))
                    owner->missingOwnedRoles = false;
                else if (HasRequiredContextRoles(role))
                    owner->invalidOwnedRoles.insert(role);
            } else if (owner->role == kAccRoleGroup) {
                // A group has no child rules, so the role is recorded against the next owner
                // beyond it.
                if (AccNode* second = FindOwnerNode(*node, 2)) second->invalidOwnedRoles.insert(role);
            }
        }
    }
    // Must happen before the descendants are added, or they would not find this node as their
    // owner.
    m_nodeMap.emplace(raw, std::move(node));
}

// Finds the nearest ancestor that counts as an owner. Mode 0 looks through the pass role of the
// node's own context rule, mode 1 through none, and mode 2 through groups. Ancestors not in the
// tree are skipped, as are presentational ones. A node whose role is kAccRoleNone is not skipped
// and ends the search.
CAccAria::AccNode* CAccAria::FindOwnerNode(const AccNode& node, int mode) const {
    std::int32_t pass = 0;
    if (mode == 0) {
        if (const auto* relation = FindRelation(acctables::kRequiredContextRoles, node.role)) pass = relation->pass;
    } else if (mode == 2) {
        pass = kAccRoleGroup;
    }
    for (xmlNodePtr up = node.GetElement() ? node.GetElement()->parent : nullptr; up; up = up->parent) {
        const auto found = m_nodeMap.find(up);
        if (found == m_nodeMap.end()) continue;
        const std::int32_t role = found->second->role;
        if (role == kAccRolePresentation) continue;
        // A generic element with a global ARIA attribute is no longer transparent and becomes the
        // owner.
        if (role == kAccRoleGeneric && !HasGlobalAriaAttribute(up)) continue;
        if (role == pass) continue;
        return found->second.get();
    }
    return nullptr;
}
