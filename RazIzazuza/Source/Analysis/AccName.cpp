// The text-alternative computation of CAccAria: accessible name, description
// and visible label, and the header text of table cells.
#include <algorithm>
#include <string_view>
#include <unordered_map>

#include <libxml/xpath.h>

#include "Analysis/AccAria.h"
#include "Analysis/AccDom.h"
#include "Foundation/DebugLog.h"

using namespace accdom;

namespace {

const unsigned char* Bytes(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

// Flags which say that the walk is already inside a label or a referenced element. They let an
// embedded control contribute its value, and they keep GetNativeTextAlternative from looking up
// labels again, so a control nested in its own label does not lead back to that label.
constexpr int kInherited = CAccAria::kAccInLabel | CAccAria::kAccInForLabel | CAccAria::kAccReferenced;

bool IsWidgetRole(std::int32_t role) { return role >= 17 && role <= 47; }

// The first attribute of the element, in its own order, among the names.
UtfString FirstAttrOf(const xmlNode* node, std::initializer_list<const char*> names) {
    // The order of the attributes on the element decides, not the order of the names: with
    // value="3" written before aria-valuetext="three" the result is "3". A present but empty
    // attribute also ends the search. The node must be an element, since its properties are read
    // untested.
    for (const xmlAttr* attr = node->properties; attr; attr = attr->next) {
        if (attr->ns) continue;
        for (const char* name : names)
            if (std::strcmp(reinterpret_cast<const char*>(attr->name), name) == 0) return ValueOf(attr);
    }
    return UtfString();
}

// The first selected option of a list (document order), or nothing.
const xmlNode* FirstSelectedOption(const xmlNode* root) {
    // Walks the subtree in document order without recursion: down to the children, else to the
    // next sibling, else up until an ancestor has one. The root itself is not tested.
    for (const xmlNode* node = root->children; node && node != root;) {
        if (IsElement(node)) {
            const xmlAttr* role = FindAttr(node, "role");
            if (AttrIs(node, "aria-selected", "true") && AttrIs(node, "role", "option")) return node;
            // A native option marked "selected" counts if it has no role or the role "option"; a
            // different role rules it out.
            if (IsNamed(node, "option") && HasAttr(node, "selected") && (!role || AttrIs(node, "role", "option")))
                return node;
            if (node->children) {
                node = node->children;
                continue;
            }
        }
        while (node != root && !node->next) node = node->parent;
        if (node != root) node = node->next;
    }
    return nullptr;
}

// A node in the chain being computed leaves it on every way out.
class CActiveScope {
public:
    CActiveScope(std::vector<xmlNodePtr>& chain, xmlNodePtr node) : m_chain(chain) { m_chain.push_back(node); }
    ~CActiveScope() { m_chain.pop_back(); }
    // Not copyable, because a copy would pop the shared chain a second time.
    CActiveScope(const CActiveScope&) = delete;
    CActiveScope& operator=(const CActiveScope&) = delete;

private:
    std::vector<xmlNodePtr>& m_chain;
};

}  // namespace

// Maps a code point for NormalizeText: the listed white space, no-break space included, becomes a
// plain space, and 0 tells the caller to drop the character.
std::uint32_t NormalizeAccChar(std::uint32_t c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
        c == 0x202F || c == 0x205F || c == 0x3000)
        return 0x20;
    if (c == 0x200B || c == 0xFEFF) return 0;
    return c;
}

// Puts a space between two non-empty parts. Empty text changes nothing, so Compute can keep
// testing text.empty() to see whether an earlier source has delivered.
void AppendSpaced(UtfString& accumulated, const UtfString& text) {
    if (text.empty()) return;
    if (!accumulated.empty()) accumulated += ' ';
    accumulated += text;
}

// Collapses runs of white space, trims both ends and drops characters mapped to 0. A space is
// written only after a non-space, so leading ones vanish and at most one is left to remove at the
// end.
UtfString CAccAria::NormalizeText(const UtfString& text) {
    UtfString out;
    out.reserve(text.size());
    const std::size_t size = text.size();
    for (std::size_t at = 0; at < size;) {
        const unsigned char lead = text[at];
        std::uint32_t c = lead;
        std::size_t length = 1;
        // Lead bytes outside this range cannot start a valid multi-byte sequence and stay single.
        // Example: C2 A0 gives (0x02 << 6) | 0x20 = 0xA0, a no-break space of length 2, which
        // becomes one plain space.
        if (lead >= 0xC2 && lead <= 0xF4) {
            const std::size_t want = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            std::uint32_t value = lead & (want == 2 ? 0x1F : want == 3 ? 0x0F : 0x07);
            std::size_t i = 1;
            for (; i < want && at + i < size && (text[at + i] & 0xC0) == 0x80; ++i)
                value = (value << 6) | (text[at + i] & 0x3F);
            // A broken sequence passes through byte by byte.
            if (i == want) {
                c = value;
                length = want;
            }
        }
        const std::uint32_t mapped = NormalizeAccChar(c);
        if (mapped == 0x20) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else if (mapped != 0) {
            // The original bytes are copied rather than encoded again, so a kept character leaves
            // exactly as it came in.
            out.append(text, at, length);
        }
        at += length;
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Starts a computation with a full node budget and an empty chain. usedFlags is both read and
// written: a caller that passes the same variable for the name and then for the description keeps
// one title from serving as both.
UtfString CAccAria::ComputeTextAlternative(const CXmlNode& node, int flags, unsigned char& usedFlags, int depth) {
    m_visited = 0;
    m_active.clear();
    if (node.IsNull()) return UtfString();
    return Compute(node.GetNode(), flags, usedFlags, depth);
}

// Gathers role, namespace code and attribute bits on the first request for an element and returns
// the stored entry afterwards. An attribute changed after that is not noticed while the entry
// exists.
const CAccAria::ElementFacts& CAccAria::FactsOf(xmlNodePtr element) {
    const auto [at, added] = m_facts.try_emplace(element);
    if (added) {
        at->second.role = GetElementRole(CXmlElement(CXmlNode(element)), at->second.conflict);
        at->second.ns = NamespaceCode(element);
        // The bits let Compute rule out most attribute lookups with a mask test. The keys are
        // views of string literals, so they stay valid for the life of the static map.
        static const std::unordered_map<std::string_view, unsigned> kRead = {
            {"hidden", kHasHidden},
            {"aria-hidden", kHasAriaHidden},
            {"qvx-css-hidden", kHasCssHidden},
            {"qvx-css-offscreen", kHasOffscreen},
            {"aria-labelledby", kHasLabelledby},
            {"aria-describedby", kHasDescribedby},
            {"aria-label", kHasAriaLabel},
            {"title", kHasTitle},
            {"aria-owns", kHasOwns},
            {"qvx-css-before-content-string", kHasBefore},
            {"qvx-css-after-content-string", kHasAfter},
        };
        for (const xmlAttr* attr = element->properties; attr; attr = attr->next) {
            if (attr->ns) continue;
            const auto bit = kRead.find(reinterpret_cast<const char*>(attr->name));
            if (bit != kRead.end()) at->second.attributes |= bit->second;
        }
    }
    return at->second;
}

// Tries the text sources in order of precedence: references, embedded control value, aria-label,
// native or SVG markup, content, the node's own text, title. Each later step runs only while text
// is still empty. It calls itself through the helpers, with depth and the visit count bounding the
// recursion.
UtfString CAccAria::Compute(xmlNodePtr node, int flags, unsigned char& used, int depth) {
    if (depth > 10) return UtfString();
    // Repeated visits to one node count too, since references can reach the same subtree many
    // times. Past the budget a call yields nothing, but the text collected by its callers is kept.
    if (++m_visited > kVisitBudget) {
        if (!m_cutLogged) {
            m_cutLogged = true;
            g_theLog.Log(kLogInfo, "CAccAria: name computation cut at %d nodes\n", static_cast<int>(kVisitBudget));
        }
        return UtfString();
    }
    const CActiveScope active(m_active, node);
    const bool isElement = IsElement(node);
    const ElementFacts* facts = isElement ? &FactsOf(node) : nullptr;
    const std::int32_t role = facts ? facts->role : kAccRoleNone;
    const int ns = facts ? facts->ns : 1;
    const unsigned has = facts ? facts->attributes : 0;
    const bool svg = isElement && ns == 2;
    // The attribute bits come first, so the costlier hidden tests run just for elements that carry
    // such an attribute themselves. For a visible label, off-screen placement counts, aria-hidden
    // alone does not, and kAccSkipHiddenTest has no effect.
    if (isElement && !svg) {
        if (flags & kAccVisibleLabel) {
            if ((has & (kHasCssHidden | kHasHidden | kHasOffscreen)) && IsHiddenForVisibleLabel(node))
                return UtfString();
        } else if (!(flags & kAccSkipHiddenTest) && (has & (kHasCssHidden | kHasHidden | kHasAriaHidden)) &&
                   IsHiddenForName(node)) {
            return UtfString();
        }
    }

    UtfString text;
    // References are not followed from a referenced element or from what lies below it, because
    // the flag is passed down. If A is labelled by B and B by C, A gets the text of B itself, and
    // an element that names itself does not loop.
    if (!(flags & kAccReferenced)) {
        bool found = false;
        if ((flags & kAccName) && (has & kHasLabelledby)) {
            AppendSpaced(text,
                         GetReferencedText(node, "aria-labelledby", flags & ~kAccSkipHiddenTest, depth + 1, found));
        } else if ((flags & kAccDescription) && (has & kHasDescribedby)) {
            // A description is built from the names of the elements it points to, so the mode
            // switches from description to name for the targets.
            const int described = (flags & ~(kAccSkipHiddenTest | kAccName | kAccDescription)) | kAccName;
            AppendSpaced(text, GetReferencedText(node, "aria-describedby", described, depth + 1, found));
        }
        // One resolved id settles the matter, even when its text is empty. If no id resolves, the
        // sources below still get their turn.
        if (found) return text;
    }
    if (text.empty() && (flags & kInherited) && IsWidgetRole(role))
        AppendSpaced(text, GetEmbeddedControlValue(node, role));
    if (text.empty() && (flags & kAccName) && (has & kHasAriaLabel)) {
        // Normalized before the test, so a label of white space alone does not block the later
        // sources.
        const UtfString label = NormalizeText(AttrText(node, "aria-label"));
        if (!label.empty()) AppendSpaced(text, label);
    }
    // The exemption from the hidden test covers this node alone. A hidden element that is
    // referenced gives its text, while its descendants are tested again.
    const int below = flags & ~kAccSkipHiddenTest;
    if (text.empty()) {
        if (svg)
            AppendSpaced(text, GetSvgTextAlternative(node, below, used));
        else if (role != kAccRolePresentation)
            AppendSpaced(text, GetNativeTextAlternative(node, below, used, depth));
    }
    // Content counts for a referenced element, inside a wrapping label, or for a role that takes
    // its name from content.
    if (text.empty() && (flags & (kAccName | kAccVisibleLabel | kAccReferenced)) &&
        ((flags & kAccReferenced) || IsNameFromContentRole(role) || (flags & kAccInLabel)))
        AppendSpaced(text, GetTextFromContent(node, ns, below, depth));
    // Added without normalizing: a text node holding one space must survive here, as it separates
    // the words of its neighbours until GetTextFromContent normalizes the joined text.
    if (text.empty() && node->type == XML_TEXT_NODE && node->content) AppendSpaced(text, UtfString(node->content));
    // Below the starting node, an element whose role takes no name from content still passes on
    // the text of its children. At depth 0 this step is skipped, so such an element gets no name
    // this way.
    if (text.empty() && !svg && depth >= 1 && !(flags & kAccReferenced) && node->children)
        AppendSpaced(text, GetTextFromContent(node, 1, below, depth));
    // Title is the last resort, and the used flag keeps it from being taken twice.
    if (text.empty() && (flags & (kAccName | kAccDescription)) && (has & kHasTitle) && role != kAccRolePresentation &&
        !(used & kAccUsedTitle)) {
        if (const xmlAttr* title = FindAttr(node, "title")) {
            AppendSpaced(text, ValueOf(title));
            used |= kAccUsedTitle;
        }
    }
    return text;
}

// Resolves a list of ids separated by white space through m_idMap and joins the texts of the
// targets. found reports that at least one id resolved, not that there was text; unknown ids are
// skipped.
UtfString CAccAria::GetReferencedText(xmlNodePtr node, const char* attributeName, int flags, int depth, bool& found) {
    found = false;
    UtfString result;
    const xmlAttr* attr = FindAttr(node, attributeName);
    if (!attr || depth > 9) return result;
    const bool owns = std::strcmp(attributeName, "aria-owns") == 0;
    const bool disabled = AttrIs(node, "aria-disabled", "true");
    const UtfString value = ValueOf(attr);
    const std::size_t size = value.size();
    const auto space = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
    for (std::size_t at = 0; at < size;) {
        while (at < size && space(value[at])) ++at;
        std::size_t end = at;
        while (end < size && !space(value[end])) ++end;
        if (end == at) break;
        const auto target = m_idMap.find(value.substr(at, end - at));
        at = end;
        if (target == m_idMap.end()) continue;
        // Only aria-owns needs the check against the chain: it is followed inside referenced
        // elements too, so two elements owning each other would otherwise repeat until the depth
        // limit.
        xmlNodePtr referenced = target->second;
        // An owned element already being computed up the chain would only repeat it.
        if (owns && std::find(m_active.begin(), m_active.end(), referenced) != m_active.end()) continue;
        if (disabled) m_disabledLabels.insert(referenced);
        if (!result.empty()) result += ' ';
        // Each target gets its own used flags, so a title taken there does not block the title of
        // the referring element.
        unsigned char fresh = 0;
        result += Compute(referenced, flags | kAccReferenced | kAccSkipHiddenTest, fresh, depth);
        found = true;
    }
    return result;
}

// Gives the current value of a control met inside a label or a referenced element. An empty result
// lets Compute go on to the control's other sources.
UtfString CAccAria::GetEmbeddedControlValue(xmlNodePtr node, std::int32_t role) {
    if (!IsElement(node)) return UtfString();
    switch (role) {
        case 31:
        case 32:
            return FirstAttrOf(node, {"aria-valuetext", "aria-valuenow", "value"});
        case kAccRoleButton:
            return StringValue(node);
        case kAccRoleTextbox:
            return node->children ? StringValue(node) : AttrText(node, "value");
        case 38:
        case 40: {
            // For an input the value attribute wins, even when empty; otherwise the first selected
            // option below the node supplies the text.
            if (IsNamed(node, "input"))
                if (const xmlAttr* value = FindAttr(node, "value")) return ValueOf(value);
            const xmlNode* option = FirstSelectedOption(node);
            return option ? StringValue(option) : UtfString();
        }
        case 41:
            // One space is enough to make the text non-empty, which stops Compute from trying
            // further sources for this control.
            return UtfString(Bytes(" "));
        default:
            return UtfString();
    }
}

// Collects the wrapping labels and those m_labelMap holds for the id, without duplicates. The
// climb finds the innermost label first, so the list is reversed into document order.
std::vector<xmlNodePtr> CAccAria::LabelsOf(xmlNodePtr control, const UtfString& id) const {
    std::vector<xmlNodePtr> labels;
    for (xmlNodePtr up = control->parent; IsElement(up); up = up->parent)
        if (IsNamed(up, "label")) labels.push_back(up);
    std::reverse(labels.begin(), labels.end());
    // The id is looked up, never pasted into a query.
    if (!id.empty()) {
        const auto found = m_labelMap.find(id);
        if (found != m_labelMap.end() && !found->second.empty()) {
            const bool hadAncestors = !labels.empty();
            for (xmlNodePtr label : found->second)
                if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
            // Sorting is needed only where both kinds are merged. xmlXPathCmpNodes returns 1 when
            // its first node comes earlier in the document, which makes this a valid "less than".
            if (hadAncestors)
                std::stable_sort(labels.begin(), labels.end(),
                                 [](xmlNodePtr a, xmlNodePtr b) { return xmlXPathCmpNodes(a, b) == 1; });
        }
    }
    return labels;
}

// Takes the text that the element's own markup provides, then adds the text of its labels if it is
// labelable, and for text-like inputs falls back to title and placeholder. The result is
// normalized once at the end.
UtfString CAccAria::GetNativeTextAlternative(xmlNodePtr node, int flags, unsigned char& used, int depth) {
    if (!IsElement(node) || depth > 10) return UtfString();
    const std::string_view name = NameOf(node);
    bool labelable = name == "button" || name == "input" || name == "meter" || name == "output" || name == "progress" ||
                     name == "select" || name == "textarea";
    const bool forName = (flags & kAccName) != 0;
    bool textLike = false;
    UtfString text;
    if (name == "area" || name == "img") {
        if (forName) text = AttrText(node, "alt");
    } else if (name == "fieldset") {
        if (forName) text = StringValue(FirstChildNamed(node, "legend"));
    } else if (name == "figure") {
        if (forName) text = StringValue(FirstChildNamed(node, "figcaption"));
    } else if (name == "iframe") {
        if (forName) {
            text = AttrText(node, "title");
            used |= kAccUsedTitle;
        }
    } else if (name == "table") {
        if (forName) text = StringValue(FirstChildNamed(node, "caption"));
    } else if (name == "input") {
        const xmlAttr* typeAttr = FindAttr(node, "type");
        const UtfString type = typeAttr ? ValueOf(typeAttr) : UtfString(Bytes("text"));
        if (type == Bytes("hidden")) {
            labelable = false;
        } else if (type == Bytes("button")) {
            text = AttrText(node, "value");
        } else if (type == Bytes("submit") || type == Bytes("reset")) {
            // Without a value attribute the type word itself is the text: a bare reset input
            // yields "reset". An empty value attribute stays empty.
            const xmlAttr* value = FindAttr(node, "value");
            text = value ? ValueOf(value) : type;
        } else if (type == Bytes("image")) {
            if (forName) text = AttrText(node, "alt");
        } else {
            textLike = true;
        }
    }
    // Skipped inside a label or reference; otherwise label and control would call each other until
    // the depth limit.
    if (labelable && !(flags & kInherited)) {
        const bool disabled = HasAttr(node, "disabled");
        for (xmlNodePtr label : LabelsOf(node, AttrText(node, "id"))) {
            if (disabled) m_disabledLabels.insert(label);
            unsigned char fresh = 0;
            // kAccInForLabel and kAccInLabel both allow embedded values, but only kAccInLabel
            // makes Compute read content whatever the role.
            const int inLabel = HasAttr(label, "for") ? kAccInForLabel : kAccInLabel;
            text += Compute(label, flags | kAccSkipHiddenTest | inLabel, fresh, depth + 1);
        }
    }
    // Reached when neither markup nor labels gave text. An empty title is marked as used as well,
    // and the placeholder is then tried.
    if (forName && text.empty() && textLike) {
        if (!(used & kAccUsedTitle)) {
            if (const xmlAttr* title = FindAttr(node, "title")) {
                text = ValueOf(title);
                used |= kAccUsedTitle;
            }
        }
        if (text.empty()) text = AttrText(node, "placeholder");
    }
    return NormalizeText(text);
}

// The mode picks the source: a referenced text-bearing element gives its whole text, a name comes
// from the title child or else "xlink-title", a description from the desc child. The title child
// sets the same used flag as a title attribute.
UtfString CAccAria::GetSvgTextAlternative(xmlNodePtr node, int flags, unsigned char& used) {
    UtfString text;
    if (flags & kAccReferenced) {
        const std::string_view name = NameOf(node);
        if (name == "title" || name == "desc" || name == "text" || name == "tspan" || name == "textPath")
            text = StringValue(node);
    } else if (flags & kAccName) {
        text = StringValue(FirstChildNamed(node, "title"));
        if (!text.empty())
            used |= kAccUsedTitle;
        else
            text = AttrText(node, "xlink-title");
    } else if (flags & kAccDescription) {
        text = StringValue(FirstChildNamed(node, "desc"));
    }
    return NormalizeText(text);
}

// Joins the CSS "before" text, the children, the owned elements and the CSS "after" text in that
// order. Parts are added without a separator, so "foo" followed by an element holding "bar" reads
// "foobar".
UtfString CAccAria::GetTextFromContent(xmlNodePtr node, int namespaceKind, int flags, int depth) {
    UtfString text;
    UtfString after;
    const unsigned has = IsElement(node) ? FactsOf(node).attributes : 0;
    if (has & kHasBefore) text = AttrText(node, "qvx-css-before-content-string");
    if (has & kHasAfter) after = AttrText(node, "qvx-css-after-content-string");
    const std::string_view name = NameOf(node);
    // In namespace 2 the children are visited only for these containers and text elements;
    // generated and owned text is added regardless.
    const bool visit = namespaceKind != 2 || name == "a" || name == "g" || name == "svg" || name == "text" ||
                       name == "tspan" || name == "textPath";
    if (visit) {
        for (xmlNodePtr child = node->children; child; child = child->next) {
            unsigned char fresh = 0;
            text += Compute(child, flags, fresh, depth + 1);
        }
    }
    bool ignored = false;
    if (has & kHasOwns) text += GetReferencedText(node, "aria-owns", flags, depth + 1, ignored);
    text += after;
    return NormalizeText(text);
}

// --- Cell headers ---

const CAccAria::RowCells& CAccAria::CellsOf(xmlNodePtr row) {
    // The record sits behind a pointer, so its address holds when m_rows grows. GetCellHeaders
    // relies on this: it keeps the record of one row while requesting another.
    std::unique_ptr<RowCells>& slot = m_rows[row];
    if (slot) return *slot;
    slot = std::make_unique<RowCells>();
    std::size_t position = 0;
    for (xmlNodePtr child = row ? row->children : nullptr; child; child = child->next) {
        if (!IsElement(child)) continue;
        // Positions count every element child of the row, while cells holds just the th and td
        // elements.
        slot->positions.emplace(child, position);
        const bool th = IsNamed(child, "th");
        if (th || IsNamed(child, "td")) slot->cells.push_back(child);
        if (th && !slot->firstTh) {
            slot->firstTh = child;
            slot->firstThPosition = position;
        }
        ++position;
    }
    return *slot;
}

// Finds the first tr below the table in document order and remembers the answer, including null
// for a table without rows.
xmlNodePtr CAccAria::FirstRowOf(xmlNodePtr table) {
    const auto cached = m_firstRows.find(table);
    if (cached != m_firstRows.end()) return cached->second;
    xmlNodePtr row = nullptr;
    for (xmlNodePtr node = table->children; node && node != table;) {
        if (IsNamed(node, "tr")) {
            row = node;
            break;
        }
        if (IsElement(node) && node->children) {
            node = node->children;
            continue;
        }
        while (node != table && !node->next) node = node->parent;
        if (node != table) node = node->next;
    }
    m_firstRows.emplace(table, row);
    return row;
}

// Joins the column header from the table's first row, the elements named by "headers" and the
// row's first th, in that order. A node other than a td gives empty text.
UtfString CAccAria::GetCellHeaders(const CXmlNode& cell) {
    xmlNodePtr node = cell.GetNode();
    if (!IsNamed(node, "td")) return UtfString();
    // Reset here because GetReferencedText is called directly, without passing through
    // ComputeTextAlternative.
    m_visited = 0;
    m_active.clear();
    UtfString text;
    const RowCells& row = CellsOf(node->parent);
    const auto at = row.positions.find(node);
    const std::size_t position = at == row.positions.end() ? 0 : at->second;
    xmlNodePtr table = node->parent;
    while (IsElement(table) && !IsNamed(table, "table")) table = table->parent;
    if (IsNamed(table, "table")) {
        if (xmlNodePtr first = FirstRowOf(table)) {
            const RowCells& top = CellsOf(first);
            if (position < top.cells.size() && IsNamed(top.cells[position], "th"))
                AppendSpaced(text, StringValue(top.cells[position]));
        }
    }
    bool ignored = false;
    const UtfString headers = GetReferencedText(node, "headers", kAccName, 0, ignored);
    if (!headers.empty()) AppendSpaced(text, headers);
    // The row header must stand before the cell: with th at 0 and the cell at 2 it is used, with
    // th at 3 it is not.
    if (row.firstTh && row.firstThPosition < position) AppendSpaced(text, StringValue(row.firstTh));
    const bool hadText = !text.empty();
    text = NormalizeText(text);
    // One space tells the caller that headers exist but are blank; empty text means that none
    // supplied any.
    if (hadText && text.empty()) text = UtfString(Bytes(" "));
    return text;
}
