/*
 * Turns a parsed script tree into marks on page elements that say which actions each event handler
 * can trigger. A walk flattens the tree into a node list over one shared text, searches that text
 * for the action patterns, and keeps the hits as bit masks on the nodes. From these it credits
 * actions to function names in the caller's record, then pairs event handlers with the window or
 * with elements found by id. Functions must be recorded before handlers or event attributes are
 * looked up, because a handler given by name gets its actions from the record. Positions in the
 * two static tables serve as array indexes and mask bits throughout, and each thread keeps one
 * spare set of walk buffers.
 */
#include "Check/ScriptEvents.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>

#include <libxml/tree.h>

#include "Check/Validator.h"
#include "Crawl/Web.h"
#include "Foundation/DebugLog.h"
#include "Foundation/TextConvert.h"

namespace {

// The event table as a vector, so that an event has a fixed position. That position is the index
// into every EventSlots array; the order is the map's key order and does not change while the
// program runs.
const std::vector<std::pair<WideString, NarrowString>>& EventEntries() {
    static const std::vector<std::pair<WideString, NarrowString>> entries = [] {
        const std::map<WideString, NarrowString>& table = GetScriptEventTable();
        return std::vector<std::pair<WideString, NarrowString>>(table.begin(), table.end());
    }();
    return entries;
}

// Must equal the number of entries in GetScriptEventTable: loops up to this count index both the
// slots and the entries.
constexpr std::size_t kEventCount = 19;
// Must equal the number of entries in GetScriptActionTable. A pattern's position is also its bit
// in a 32-bit mask, so the table cannot grow past 32 patterns without a wider mask type.
constexpr std::size_t kActionCount = 24;
using EventSlots = std::array<int, kEventCount>;

// For one anchor: each event's handler element and the first string after
// the anchor, as node indexes (-1 for none).
struct AnchorSlots {
    // Filled with 0, which is a real node index, so the slots mean nothing until ResolveSiblings
    // has set each of them to a handler or -1.
    EventSlots m_handlers{};
    int m_stringAfter = -1;
};

// The script tree's element names the analysis reads.
enum NodeKind : std::uint8_t {
    kOther,
    kExpr,
    kBlock,
    kFunction,
    kDeclaration,
    kIdentifier,
    kAssign,
    kString,
};

// Maps an element name to its kind once, during the walk, so later passes compare small integers
// instead of strings. Names without the "qvx-" prefix, or with nothing after it, become kOther;
// such elements stay in the node list and still count as siblings.
NodeKind KindOf(xmlNodePtr node) {
    const std::string_view name(reinterpret_cast<const char*>(node->name));
    if (name.size() < 5 || name.substr(0, 4) != "qvx-") return kOther;
    const std::string_view rest = name.substr(4);
    if (rest == "expr") return kExpr;
    if (rest == "id") return kIdentifier;
    if (rest == "block") return kBlock;
    if (rest == "function") return kFunction;
    if (rest == "op-assign") return kAssign;
    if (rest == "lit-string") return kString;
    if (rest == "var" || rest == "let" || rest == "const") return kDeclaration;
    return kOther;
}

// Accepts null, so callers can pass a missing root or the end of a parent chain directly.
bool IsNamed(xmlNodePtr node, const char* name) {
    return node && node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// An attribute without a namespace, as XPath's "@name" finds it.
xmlAttrPtr FindAttribute(xmlNodePtr node, const char* name) {
    for (xmlAttrPtr attribute = node->properties; attribute; attribute = attribute->next)
        if (!attribute->ns && std::strcmp(reinterpret_cast<const char*>(attribute->name), name) == 0) return attribute;
    return nullptr;
}

// A missing attribute and an empty one both give an empty string. libxml2 allocates the returned
// value, so it is copied and then released with xmlFree, which accepts null.
NarrowString AttributeText(xmlAttrPtr attribute) {
    if (!attribute) return {};
    xmlChar* value = xmlNodeListGetString(attribute->doc, attribute->children, 1);
    NarrowString text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

// Spells out a mask as action names in table order. Two patterns with the same action give the
// name twice: bits 5 and 19, "location.assign" and "window.location.assign", yield
// "window.navigate window.navigate".
NarrowString ActionsOf(std::uint32_t mask) {
    NarrowString list;
    const auto& actions = GetScriptActionTable();
    for (std::size_t k = 0; k < actions.size(); ++k)
        if (mask & (1u << k)) AppendActionName(list, actions[k].second);
    return list;
}

// One element below the script element, in document order.
struct ScriptNode {
    xmlNodePtr m_node;
    // Index of the parent in the node list, or -1 for a direct child of the script element. Links
    // are indexes and not pointers because the list reallocates while it grows.
    int m_parent;
    // The nearest enclosing function with a name.
    int m_function;
    int m_firstChild = -1;
    int m_next = -1;
    // Byte range of the element's string value in the walk's text, end excluded. A child's range
    // lies inside its parent's.
    std::uint32_t m_start;
    std::uint32_t m_end = 0;
    NodeKind m_kind;
    // Patterns in the element's own string value (expressions and blocks).
    std::uint32_t m_mask = 0;
    // Patterns in the expressions below it.
    std::uint32_t m_below = 0;
};

// The walk's containers, kept from one script to the next on the thread: a
// page's scripts are analysed one after another, and freeing and growing
// the large ones for each cost more than the analysis itself.
struct CWalkBuffers {
    std::vector<ScriptNode> m_nodes;
    std::string m_text;
    std::array<std::vector<std::uint32_t>, kActionCount> m_occurrences;
    std::vector<std::uint8_t> m_afterDeclaration;
    std::vector<std::uint8_t> m_candidate;
    std::vector<std::uint32_t> m_blocksAfter;
    std::vector<std::uint32_t> m_following;
    std::vector<int> m_children;

    // Clears only what the walk appends to. The other vectors are reset by the methods that use
    // them, through assign or clear, just before use.
    void Clear() {
        m_nodes.clear();
        m_text.clear();
        for (auto& found : m_occurrences) found.clear();
    }
    // A very large script's buffers are not kept.
    bool IsWorthKeeping() const { return m_nodes.capacity() <= (1u << 18); }
};
// One spare set per thread, so taking it and giving it back need no lock.
thread_local std::unique_ptr<CWalkBuffers> t_spareBuffers;

// Moving the pointer out leaves the spare empty, so a second walk alive on the same thread gets
// buffers of its own instead of sharing these.
std::unique_ptr<CWalkBuffers> TakeBuffers() {
    std::unique_ptr<CWalkBuffers> buffers = std::move(t_spareBuffers);
    if (!buffers) return std::make_unique<CWalkBuffers>();
    buffers->Clear();
    return buffers;
}

// One walk of a script element: every element below it in document order,
// with its string value as a range of one text buffer, so nested
// expressions share their text and each pattern is searched once.
class CScriptWalk {
public:
    // The order is fixed: the patterns can be searched only once the text is complete, and the
    // masks need both the occurrences and the final node ranges. Afterwards neither text nor nodes
    // change, so views from TextOf stay valid for the life of the walk.
    explicit CScriptWalk(xmlNodePtr script) : m_script(script) {
        Visit(script, -1, -1);
        FindPatterns();
        ComputeMasks();
    }
    // Hands the buffers to the thread for the next walk. The reference members refer into them, so
    // nothing may use the walk's nodes or text after this.
    ~CScriptWalk() {
        if (m_buffers->IsWorthKeeping()) t_spareBuffers = std::move(m_buffers);
    }
    // A copy's reference members would still refer to the first walk's buffers.
    CScriptWalk(const CScriptWalk&) = delete;
    CScriptWalk& operator=(const CScriptWalk&) = delete;

    // For each pattern, the name its actions are credited to.
    void RecordFunctionActions(ScriptEventRecord& record) const;
    std::vector<ScriptHandlerMark> FindHandlers(const ScriptEventRecord& record);

private:
    using Node = ScriptNode;

    void Visit(xmlNodePtr parent, int parentIndex, int function);
    void FindPatterns();
    void ComputeMasks();
    std::uint32_t MaskOf(std::uint32_t start, std::uint32_t end) const;
    std::string_view TextOf(int index) const {
        const Node& node = m_nodes[static_cast<std::size_t>(index)];
        return std::string_view(m_text).substr(node.m_start, node.m_end - node.m_start);
    }
    void ResolveSiblings(int firstChild, std::unordered_map<int, AnchorSlots>& anchors) const;
    xmlNodePtr FindById(std::string_view id);

    xmlNodePtr m_script;
    // Must be declared before the references below, which are bound to its contents in declaration
    // order.
    std::unique_ptr<CWalkBuffers> m_buffers = TakeBuffers();
    std::vector<Node>& m_nodes = m_buffers->m_nodes;
    std::string& m_text = m_buffers->m_text;
    std::array<std::vector<std::uint32_t>, kActionCount>& m_occurrences = m_buffers->m_occurrences;
    int m_firstTop = -1;
    std::vector<std::size_t> m_foundPatterns;
    std::unordered_map<NarrowString, xmlNodePtr> m_ids;
    bool m_idsIndexed = false;
};

// Depth-first walk that appends text as it meets it and gives each element the next index. Parents
// therefore come before their descendants and siblings have rising indexes, which the later passes
// depend on. Comments and other node types add neither text nor nodes.
void CScriptWalk::Visit(xmlNodePtr parent, int parentIndex, int function) {
    int previous = -1;
    for (xmlNodePtr child = parent->children; child; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
            if (child->content) m_text += reinterpret_cast<const char*>(child->content);
            continue;
        }
        if (child->type != XML_ELEMENT_NODE) continue;
        const int index = static_cast<int>(m_nodes.size());
        const NodeKind kind = KindOf(child);
        // The end is not known yet and is filled in after the children are visited. For an
        // expression whose text is "a.focus()" with an identifier "a" at its front, the expression
        // gets the range 0 to 9 and the identifier 0 to 1.
        m_nodes.push_back(Node{child, parentIndex, function, -1, -1, static_cast<std::uint32_t>(m_text.size()), 0, kind,
                               0, 0});
        if (previous >= 0) m_nodes[static_cast<std::size_t>(previous)].m_next = index;
        else if (parentIndex >= 0) m_nodes[static_cast<std::size_t>(parentIndex)].m_firstChild = index;
        else m_firstTop = index;
        previous = index;
        // Only what lies inside a named function is credited to it; the function element itself
        // keeps the enclosing one. A function without a name attribute passes the enclosing
        // function on, so its expressions count for the nearest named one outside.
        const int inner = kind == kFunction && FindAttribute(child, "name") ? index : function;
        Visit(child, index, inner);
        // Looked up again by index, since the recursive call may have reallocated the list.
        m_nodes[static_cast<std::size_t>(index)].m_end = static_cast<std::uint32_t>(m_text.size());
    }
}

// Records where each pattern starts in the whole text. Scanning from left to right leaves each
// list of occurrences sorted, which the binary search in MaskOf requires. A match may run across
// element boundaries; MaskOf decides which ranges contain it whole.
void CScriptWalk::FindPatterns() {
    const auto& actions = GetScriptActionTable();
    // The patterns by their first byte: one pass over the text.
    static const std::array<std::vector<std::size_t>, 256> byFirst = [] {
        std::array<std::vector<std::size_t>, 256> table;
        const auto& entries = GetScriptActionTable();
        for (std::size_t k = 0; k < entries.size(); ++k)
            table[static_cast<unsigned char>(entries[k].first[0])].push_back(k);
        return table;
    }();
    const std::string_view text(m_text);
    for (std::size_t at = 0; at < text.size(); ++at) {
        for (const std::size_t k : byFirst[static_cast<unsigned char>(text[at])]) {
            const NarrowString& pattern = actions[k].first;
            // Near the end of the text compare sees a shortened piece, which cannot equal the full
            // pattern, so no separate length check is needed.
            if (text.compare(at, pattern.size(), pattern) == 0)
                m_occurrences[k].push_back(static_cast<std::uint32_t>(at));
        }
    }
    for (std::size_t k = 0; k < kActionCount; ++k)
        if (!m_occurrences[k].empty()) m_foundPatterns.push_back(k);
}

// Sets bit k when pattern k lies wholly between start and end. In "a.focus()" the pattern
// ".focus(" starts at 1 and ends at 8: the range 0 to 9 gets bit 1, while the range 0 to 1 of the
// identifier does not.
std::uint32_t CScriptWalk::MaskOf(std::uint32_t start, std::uint32_t end) const {
    const auto& actions = GetScriptActionTable();
    std::uint32_t mask = 0;
    for (const std::size_t k : m_foundPatterns) {
        const std::vector<std::uint32_t>& found = m_occurrences[k];
        // The first occurrence at or after start is enough to test: all occurrences of a pattern
        // have the same length, so if this one ends too late, the later ones do too.
        const auto first = std::lower_bound(found.begin(), found.end(), start);
        if (first != found.end() && *first + actions[k].first.size() <= end) mask |= 1u << k;
    }
    return mask;
}

// Without a hit every mask keeps its initial 0, and both loops can be skipped.
void CScriptWalk::ComputeMasks() {
    if (m_foundPatterns.empty()) return;
    for (Node& node : m_nodes)
        if (node.m_kind == kExpr || node.m_kind == kBlock) node.m_mask = MaskOf(node.m_start, node.m_end);
    // Going backwards reaches all descendants before their parent, so a node's m_below is complete
    // when it is passed up. A node's own mask goes to its parent only, and only for expressions; a
    // block passes on what its expressions hold, not its own text match.
    for (std::size_t i = m_nodes.size(); i-- > 0;) {
        const Node& node = m_nodes[i];
        if (node.m_parent < 0) continue;
        m_nodes[static_cast<std::size_t>(node.m_parent)].m_below |=
            node.m_below | (node.m_kind == kExpr ? node.m_mask : 0);
    }
}

// Finds at most one name for each pattern and appends the pattern's action to that name's entry in
// the record. If two functions in one script both contain ".focus(", the one that starts first is
// credited. Entries add up when further scripts are recorded into the same record.
void CScriptWalk::RecordFunctionActions(ScriptEventRecord& record) const {
    if (m_foundPatterns.empty()) return;
    // a: the earliest nearest named function of the expressions holding the
    // pattern (an ancestor comes before its descendants).
    std::array<int, kActionCount> function;
    function.fill(INT_MAX);
    // b: the first identifier after a declaration with a block among its
    // later siblings that holds the pattern (an arrow function's name).
    std::array<int, kActionCount> declared;
    declared.fill(-1);

    for (const Node& node : m_nodes) {
        if (node.m_kind != kExpr || node.m_function < 0 || !node.m_mask) continue;
        for (const std::size_t k : m_foundPatterns)
            if (node.m_mask & (1u << k)) function[k] = std::min(function[k], node.m_function);
    }

    // One slot for each possible parent, shifted by one so that parent -1, the top level, uses
    // slot 0.
    const std::size_t slots = m_nodes.size() + 1;
    // Per parent: whether the last declaration-or-identifier seen was a declaration.
    std::vector<std::uint8_t>& afterDeclaration = m_buffers->m_afterDeclaration;
    afterDeclaration.assign(slots, 0);
    std::vector<std::uint8_t>& candidate = m_buffers->m_candidate;
    candidate.assign(m_nodes.size(), 0);
    for (std::size_t i = 0; i < m_nodes.size(); ++i) {
        const Node& node = m_nodes[i];
        std::uint8_t& state = afterDeclaration[static_cast<std::size_t>(node.m_parent + 1)];
        if (node.m_kind == kDeclaration) {
            state = 1;
        } else if (node.m_kind == kIdentifier) {
            // An identifier is a candidate only if no other identifier stands between it and the
            // declaration before it. Siblings declaration, identifier, identifier make the first
            // identifier a candidate and not the second.
            candidate[i] = state;
            state = 0;
        }
    }
    std::vector<std::uint32_t>& blocksAfter = m_buffers->m_blocksAfter;
    blocksAfter.assign(slots, 0);
    std::vector<std::uint32_t>& following = m_buffers->m_following;
    following.assign(m_nodes.size(), 0);
    // From the back, the slot of a parent holds the union of the masks of those child blocks
    // already passed, which are the later siblings. With siblings declaration, "go" and a block
    // holding ".focus(", the block adds bit 1 first and "go" then reads it into following.
    for (std::size_t i = m_nodes.size(); i-- > 0;) {
        const Node& node = m_nodes[i];
        std::uint32_t& suffix = blocksAfter[static_cast<std::size_t>(node.m_parent + 1)];
        if (candidate[i]) following[i] = suffix;
        if (node.m_kind == kBlock) suffix |= node.m_mask;
    }
    // Patterns still without a declared name. The forward loop takes the first candidate that
    // covers a pattern and then clears its bit, so later candidates cannot replace it, and the
    // loop stops once all are settled.
    std::uint32_t open = 0;
    for (const std::size_t k : m_foundPatterns) open |= 1u << k;
    for (std::size_t i = 0; i < m_nodes.size() && open; ++i) {
        const std::uint32_t hits = following[i] & open;
        if (!hits) continue;
        for (std::size_t k = 0; k < kActionCount; ++k)
            if (hits & (1u << k)) declared[k] = static_cast<int>(i);
        open &= ~hits;
    }

    const auto& actions = GetScriptActionTable();
    for (std::size_t k = 0; k < kActionCount; ++k) {
        NarrowString name;
        if (function[k] != INT_MAX) name = AttributeText(FindAttribute(m_nodes[static_cast<std::size_t>(function[k])].m_node, "name"));
        // A declared name replaces the named function found for the same pattern.
        if (declared[k] >= 0) name = TextOf(declared[k]);
        // An empty name must not get into the record: AnalyseEventAttribute would find it in front
        // of any "(" and credit its actions to every call.
        if (!name.empty()) AppendActionName(record.m_functionActions[name], actions[k].second);
    }
}

// One pass from the last sibling to the first gives, for each anchor among
// them, the handler each event takes: the element after the first "=" after
// the first handler property, or the element after the event's string after
// the first addEventListener, whichever comes first; and the first string
// after the anchor. Sibling indexes grow in document order.
void CScriptWalk::ResolveSiblings(int firstChild, std::unordered_map<int, AnchorSlots>& anchors) const {
    static const std::unordered_map<NarrowString, std::size_t> properties = [] {
        std::unordered_map<NarrowString, std::size_t> map;
        const auto& entries = EventEntries();
        for (std::size_t e = 0; e < entries.size(); ++e) map.emplace(WideToUtf8(entries[e].first), e);
        return map;
    }();
    // The keys are views into the strings of EventEntries, whose static vector is never changed,
    // so they stay valid.
    static const std::unordered_map<std::string_view, std::size_t> events = [] {
        std::unordered_map<std::string_view, std::size_t> map;
        const auto& entries = EventEntries();
        for (std::size_t e = 0; e < entries.size(); ++e) map.emplace(entries[e].second, e);
        return map;
    }();
    // Sibling links lead only forwards, so the indexes are collected first to allow the pass from
    // the back.
    std::vector<int>& children = m_buffers->m_children;
    children.clear();
    for (int child = firstChild; child >= 0; child = m_nodes[static_cast<std::size_t>(child)].m_next)
        children.push_back(child);
    const std::size_t count = children.size();
    EventSlots byProperty;
    byProperty.fill(-1);
    EventSlots byString;
    byString.fill(-1);
    EventSlots byListener;
    byListener.fill(-1);
    // Positions in `children`.
    std::size_t nextAssign = count;
    int nextString = -1;
    // Gives the node index of the next sibling, or -1 when the position is the last one.
    const auto elementAfter = [&](std::size_t at) { return at + 1 < count ? children[at + 1] : -1; };
    // At each position the variables describe only the siblings to the right. For window,
    // "addEventListener", the string "load" and init, the string stores init under "load", the
    // listener name copies that to byListener, and window reads it from there.
    for (std::size_t at = count; at-- > 0;) {
        const int index = children[at];
        const Node& node = m_nodes[static_cast<std::size_t>(index)];
        // The anchor is served before its own node updates the state, so it sees only what follows
        // it.
        if (const auto anchor = anchors.find(index); anchor != anchors.end()) {
            for (std::size_t e = 0; e < kEventCount; ++e) {
                const int a = byProperty[e];
                const int b = byListener[e];
                // Because -1 means none, a plain minimum would let a missing handler win over a
                // found one.
                anchor->second.m_handlers[e] = a < 0 ? b : b < 0 ? a : std::min(a, b);
            }
            anchor->second.m_stringAfter = nextString;
        }
        if (node.m_kind == kIdentifier) {
            const std::string_view text = TextOf(index);
            if (text == "addEventListener") {
                // Takes over all events at once: byString now holds, for each event, the element
                // after the first matching string to the right. Strings further left no longer
                // affect this copy. A listener call further left overwrites it, so an anchor sees
                // the nearest call.
                byListener = byString;
            } else if (text.size() > 2 && text.substr(0, 2) == "on") {
                if (const auto property = properties.find(NarrowString(text)); property != properties.end())
                    byProperty[property->second] = nextAssign < count ? elementAfter(nextAssign) : -1;
            }
        } else if (node.m_kind == kAssign) {
            nextAssign = at;
        } else if (node.m_kind == kString) {
            nextString = index;
            // The literal's text must equal the event name exactly, including case, as in
            // "DOMContentLoaded".
            if (const auto event = events.find(TextOf(index)); event != events.end())
                byString[event->second] = elementAfter(at);
        }
    }
}

// Finds a page element by its id. The index over the whole document is built on the first call and
// kept for this walk, so a script that needs no lookup does not pay for it. Returns null for an
// unknown id or a script without a document.
xmlNodePtr CScriptWalk::FindById(std::string_view id) {
    if (!m_idsIndexed) {
        m_idsIndexed = true;
        // The id's text is looked up, never made part of a query.
        xmlNodePtr node = m_script->doc ? xmlDocGetRootElement(m_script->doc) : nullptr;
        while (node) {
            if (node->type == XML_ELEMENT_NODE) {
                // The first in document order keeps the id.
                if (const xmlAttrPtr attribute = FindAttribute(node, "id")) m_ids.emplace(AttributeText(attribute), node);
                // Script trees carry no ids, and are most of a large script's page.
                if (node->children && !IsNamed(node, "qvx-script")) {
                    node = node->children;
                    continue;
                }
            }
            while (node && !node->next) node = node->parent;
            // Together with the climb above, this moves on to the next element without recursion;
            // when the climb runs out of parents, node is null and the loop ends.
            if (node) node = node->next;
        }
    }
    const auto found = m_ids.find(NarrowString(id));
    return found == m_ids.end() ? nullptr : found->second;
}

// Pairs anchors, the identifiers "window" and "getElementById", with the handlers assigned among
// their later siblings, and returns one mark for each handler found. It changes nothing in the
// document. The record must already hold this script's functions, or handlers given by name get an
// empty action list.
std::vector<ScriptHandlerMark> CScriptWalk::FindHandlers(const ScriptEventRecord& record) {
    std::vector<ScriptHandlerMark> marks;
    std::vector<int> anchorList;
    for (std::size_t i = 0; i < m_nodes.size(); ++i) {
        if (m_nodes[i].m_kind != kIdentifier) continue;
        const std::string_view text = TextOf(static_cast<int>(i));
        if (text == "window" || text == "getElementById") anchorList.push_back(static_cast<int>(i));
    }
    if (anchorList.empty()) return marks;

    // One pass over the children of each parent of anchors.
    std::unordered_map<int, std::unordered_map<int, AnchorSlots>> byParent;
    for (const int anchor : anchorList) byParent[m_nodes[static_cast<std::size_t>(anchor)].m_parent][anchor] = {};
    std::unordered_map<int, AnchorSlots> resolved;
    for (auto& [parent, anchors] : byParent) {
        ResolveSiblings(parent >= 0 ? m_nodes[static_cast<std::size_t>(parent)].m_firstChild : m_firstTop, anchors);
        // A node has one parent, so the groups share no anchor and merge moves every entry across.
        resolved.merge(anchors);
    }

    // The window is represented by the first "qvx-window" child of a root named "doc". Without it
    // the target stays null and window anchors give no marks.
    xmlNodePtr window = nullptr;
    if (m_script->doc) {
        const xmlNodePtr root = xmlDocGetRootElement(m_script->doc);
        if (IsNamed(root, "doc"))
            for (xmlNodePtr child = root->children; child && !window; child = child->next)
                if (IsNamed(child, "qvx-window")) window = child;
    }
    const auto& entries = EventEntries();
    for (const int anchor : anchorList) {
        const AnchorSlots& slots = resolved[anchor];
        xmlNodePtr target = nullptr;
        if (TextOf(anchor) == "window") {
            target = window;
        } else if (slots.m_stringAfter >= 0) {
            // The first string after the anchor is taken as the id. The lookup waits until some
            // handler is known, which avoids building the id index for calls that only read an
            // element.
            const std::string_view id = TextOf(slots.m_stringAfter);
            bool handled = false;
            for (const int handler : slots.m_handlers) handled = handled || handler >= 0;
            if (handled && !id.empty()) target = FindById(id);
        }
        if (!target) continue;
        for (std::size_t e = 0; e < kEventCount; ++e) {
            const int handler = slots.m_handlers[e];
            if (handler < 0) continue;
            ScriptAction action{entries[e].second, {}};
            const Node& node = m_nodes[static_cast<std::size_t>(handler)];
            // A named handler takes the actions recorded for that name, while an inline function
            // or block takes those of the expressions below it. Any other kind, or an unknown
            // name, still gives a mark, with an empty action list.
            if (node.m_kind == kIdentifier) {
                const auto found = record.m_functionActions.find(NarrowString(TextOf(handler)));
                if (found != record.m_functionActions.end()) AppendActionName(action.m_actions, found->second);
            } else if (node.m_kind == kFunction || node.m_kind == kBlock) {
                AppendActionName(action.m_actions, ActionsOf(node.m_below));
            }
            marks.push_back(ScriptHandlerMark{CXmlNode(target), std::move(action)});
        }
    }
    return marks;
}

// The node itself counts if it is the script element; null means that no script encloses it.
xmlNodePtr ScriptElementAround(xmlNodePtr node) {
    while (node && !IsNamed(node, "qvx-script")) node = node->parent;
    return node;
}

}  // namespace

// Attribute names and the events they stand for. Keys are lower case and looked up exactly, so
// "onClick" is not found. A new entry needs a matching kEventCount.
const std::map<WideString, NarrowString>& GetScriptEventTable() {
    static const std::map<WideString, NarrowString> table = {
        {L"onblur", "blur"},
        {L"onchange", "change"},
        {L"onclick", "click"},
        {L"oncontextmenu", "contextmenu"},
        {L"ondblclick", "dblclick"},
        {L"ondomcontentloaded", "DOMContentLoaded"},
        {L"onfocus", "focus"},
        {L"onkeydown", "keydown"},
        {L"onkeypress", "keypress"},
        {L"onkeyup", "keyup"},
        {L"onload", "load"},
        {L"onmousedown", "mousedown"},
        {L"onmouseenter", "mouseenter"},
        {L"onmouseleave", "mouseleave"},
        {L"onmousemove", "mousemove"},
        {L"onmouseout", "mouseout"},
        {L"onmouseover", "mouseover"},
        {L"onmouseup", "mouseup"},
        {L"onmousewheel", "mousewheel"},
    };
    return table;
}

// Text patterns and the actions they stand for, sorted by pattern. The position here is the bit
// number in every mask, and FindPatterns reads the first byte of each pattern, so none may be
// empty. Patterns may overlap: "window.location.reload" also contains "location.reload", and both
// count.
const std::vector<std::pair<NarrowString, NarrowString>>& GetScriptActionTable() {
    static const std::vector<std::pair<NarrowString, NarrowString>> table = [] {
        const std::map<NarrowString, NarrowString> byPattern = {
            {".blur(", "element.blur"},
            {".focus(", "element.focus"},
            {".src=", "image.change"},
            {".submit(", "form.submit"},
            {".tabindex=", "tabindex.change"},
            {"location.assign", "window.navigate"},
            {"location.href=", "window.navigate"},
            {"location.reload", "window.reload"},
            {"location.replace", "window.navigate"},
            // Browser API names, vendor prefixes included.
            {"screen.lockOrientation(", "screen.orientation.lock"},
            {"screen.mozLockOrientation(", "screen.orientation.lock"},
            {"screen.msLockOrientation(", "screen.orientation.lock"},
            {"screen.orientation.lock(", "screen.orientation.lock"},
            {"setTimeout(", "window.setTimeout"},
            {"showModal(", "dialog.showmodal"},
            {"style.backgroundImage=", "image.change"},
            {"style.visibility=", "element.visibility"},
            {"void(0)", "undefined"},
            {"window.close(", "window.close"},
            {"window.location.assign", "window.navigate"},
            {"window.location.reload", "window.reload"},
            {"window.location.replace", "window.navigate"},
            {"window.location=", "window.navigate"},
            {"window.open(", "window.open"},
        };
        return std::vector<std::pair<NarrowString, NarrowString>>(byPattern.begin(), byPattern.end());
    }();
    return table;
}

// Joins names with single spaces and does not look for duplicates, so a name can occur more than
// once in a list.
void AppendActionName(NarrowString& list, const NarrowString& name) {
    if (!list.empty()) list += ' ';
    list += name;
}

void RecordFunctionActions(ScriptEventRecord& record, const CXmlNode& script) {
    if (script.IsNull()) return;
    CScriptWalk(script.GetNode()).RecordFunctionActions(record);
}

// Makes a walk of its own and only reads the record, so RecordFunctionActions has to have run for
// the scripts whose functions the handlers name.
std::vector<ScriptHandlerMark> FindScriptHandlers(const ScriptEventRecord& record, const CXmlNode& script) {
    if (script.IsNull()) return {};
    return CScriptWalk(script.GetNode()).FindHandlers(record);
}

// Works on the script element around the validator's current node and does nothing if there is
// none. One walk serves both steps, recording first and pairing second, so that handlers can name
// functions of the same script.
void AnalyseScriptEvents(ScriptEventRecord* record, CValidator* validator) {
    if (!record || !validator) return;
    const CPerfTimerScope timing(g_theWeb.GetTimer(kTimerApplyJs));
    const xmlNodePtr script = ScriptElementAround(validator->GetCurrentNode().GetNode());
    if (!script) return;
    CScriptWalk walk(script);
    walk.RecordFunctionActions(*record);
    // The full list of marks exists before the first attribute is set, so setting attributes
    // cannot disturb the search.
    for (const ScriptHandlerMark& mark : walk.FindHandlers(*record)) MarkAction(validator, mark.m_element, mark.m_action);
}

// Handles an inline event attribute, whose value is plain text and not a tree, so the patterns are
// searched in the text directly. A name outside the event table or a value of nothing but
// whitespace leaves the element unmarked.
void AnalyseEventAttribute(ScriptEventRecord* record, CValidator* validator, const CXmlNode& element,
                           const WideString& name, const WideString& value) {
    if (name.empty()) return;
    const std::map<WideString, NarrowString>& events = GetScriptEventTable();
    const auto event = events.find(name);
    if (event == events.end()) return;
    const CPerfTimerScope timing(g_theWeb.GetTimer(kTimerApplyJs));
    NarrowString compact = WideToUtf8(value);
    // The patterns contain no spaces, so the value must lose its own to match: "location.href =
    // url" becomes "location.href=url", which contains "location.href=".
    std::erase_if(compact, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; });
    if (compact.empty()) return;

    ScriptAction action{event->second, {}};
    for (const auto& [pattern, actionName] : GetScriptActionTable())
        if (compact.find(pattern) != NarrowString::npos) AppendActionName(action.m_actions, actionName);
    // Adds the actions of recorded functions that the value calls. With "go" recorded as
    // "element.focus", the value "return go()" is compacted to "returngo()", where "go" is
    // followed by "(", and the element gets "element.focus".
    if (record) {
        const std::string_view text(compact);
        for (const auto& [function, actions] : record->m_functionActions) {
            // The name followed by "(": a call of the function.
            for (std::size_t at = text.find(function); at != std::string_view::npos; at = text.find(function, at + 1)) {
                if (at + function.size() < text.size() && text[at + function.size()] == '(') {
                    AppendActionName(action.m_actions, actions);
                    // Further calls of the same function would only repeat its actions.
                    break;
                }
            }
        }
    }
    // A value whose only action is "void(0)" gets no mark. Together with other actions "undefined"
    // stays in the list, and a value without any known action is still marked, with an empty list.
    if (action.m_actions == "undefined") return;
    MarkAction(validator, element, action);
}

// Writes the result as an attribute named after the event: a click that moves the focus becomes
// "qvx-act-click" with the value "element.focus".
void MarkAction(CValidator* validator, const CXmlNode& element, const ScriptAction& action) {
    if (!validator) return;
    validator->SetElementAttributeStr(element, L"qvx-act-" + Utf8ToWide(action.m_event), action.m_actions);
}
