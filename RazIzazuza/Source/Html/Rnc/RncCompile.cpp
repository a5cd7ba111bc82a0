// From the parsed tree to store patterns: references resolved (definitions
// combined, loops found), element contents compiled one by one, then the
// restrictions on paths and content types checked on the patterns.
#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "Html/Rnc/RncAst.h"
#include "Html/Rnc/RncInternal.h"
#include "Html/Rnc/RncLexer.h"

namespace rnc {

namespace {

// Compiles in two stages. Compile turns the start's tree into patterns but only queues each
// element it meets; Run then works the queue off until no element lacks its content. The
// restrictions are checked afterwards, on the finished patterns, because they follow element
// contents. The first error ends the run with 0.
class CCompiler {
public:
    CCompiler() : m_store(Store()) {}

    std::int32_t Run(Ast* start) {
        // Tells Reference which loop message to use; while the queue is worked off, m_elementName
        // names the place instead.
        m_inStart = true;
        const std::int32_t p = Compile(start);
        m_inStart = false;
        if (m_failed) return 0;
        // Compiling a content may queue further elements. Taking them from a list rather than by
        // recursion lets an element contain itself and keeps the call depth independent of how
        // elements nest.
        while (!m_pending.empty()) {
            const auto [element, ast] = m_pending.back();
            m_pending.pop_back();
            m_elementName = ast->name.empty() ? "*" : ast->name;
            m_store.SetElementContent(element, Compile(ast->kids[0]));
            if (m_failed) return 0;
            m_elements.emplace_back(element, m_elementName);
        }
        // Waits until the queue is empty, since Reachable goes through the contents of the
        // elements.
        if (!CheckStart(p)) return 0;
        // Only elements the start can reach: notAllowed may have cut others off.
        std::map<std::int32_t, std::string> names(m_elements.begin(), m_elements.end());
        for (const std::int32_t element : Reachable(p))
            if (!CheckElement(element, names[element])) return 0;
        return p;
    }

private:
    // ---- Compiling -------------------------------------------------------------------

    std::int32_t Fold(Ast* node, std::int32_t (CPatternStore::*combine)(std::int32_t, std::int32_t)) {
        // Joins from the left: kids A, B and C give combine(combine(A, B), C), and a single kid
        // stands for itself. The node must have at least one.
        std::int32_t result = Compile(node->kids[0]);
        for (std::size_t i = 1; i < node->kids.size(); ++i) result = (m_store.*combine)(result, Compile(node->kids[i]));
        return result;
    }

    // Compiles a definition at first use and hands out the stored result later. An absent scope or
    // an undefined name gives 0, the same id as notAllowed.
    std::int32_t Reference(Scope* scope, const std::string& name) {
        if (!scope) return 0;
        const auto found = scope->defines.find(name);
        if (found == scope->defines.end()) return 0;
        Define& define = found->second;
        if (define.state == 2) return define.compiled;
        // The definition was reached again while being compiled, with no element in between. "a =
        // a | text" ends here, but "a = element x { a? }" does not: the content of x waits in the
        // queue, and by then the state is 2.
        if (define.state == 1) {
            if (m_inStart) LoadError(kRndErLoopSt);
            else LoadError(kRndErLoopel, m_elementName.c_str());
            m_failed = true;
            return 0;
        }
        define.state = 1;
        std::int32_t result = Compile(define.bodies[0]);
        for (std::size_t i = 1; i < define.bodies.size(); ++i) {
            const std::int32_t next = Compile(define.bodies[i]);
            // Several bodies of one name are joined by the combining operator; with anything but
            // "&" they become a choice.
            result = define.combine == '&' ? m_store.Interleave(result, next) : m_store.Choice(result, next);
        }
        define.state = 2;
        define.compiled = result;
        return result;
    }

    std::int32_t Compile(Ast* node) {
        // After an error all remaining calls return at once, so no second message follows from the
        // same fault.
        if (m_failed) return 0;
        switch (node->kind) {
            case Ast::kEmpty: return m_store.Empty();
            case Ast::kText: return m_store.Text();
            case Ast::kNotAllowed: return 0;
            case Ast::kChoice: return Fold(node, &CPatternStore::Choice);
            case Ast::kGroup: return Fold(node, &CPatternStore::Group);
            case Ast::kInterleave: return Fold(node, &CPatternStore::Interleave);
            case Ast::kMixed: return m_store.Interleave(Compile(node->kids[0]), m_store.Text());
            case Ast::kOneOrMore: return m_store.OneOrMore(Compile(node->kids[0]));
            // There is no pattern of its own for "zero or more": p* becomes p+ or empty, just as
            // p? becomes p or empty.
            case Ast::kZeroOrMore: return m_store.Choice(m_store.OneOrMore(Compile(node->kids[0])), m_store.Empty());
            case Ast::kOptional: return m_store.Choice(Compile(node->kids[0]), m_store.Empty());
            case Ast::kList: return m_store.List(Compile(node->kids[0]));
            case Ast::kData:
                // The kid, if there is one, is the exception; 0 stands for none, and CheckPaths
                // tests for that.
                return m_store.Data(node->datatype, node->kids.empty() ? 0 : Compile(node->kids[0]));
            case Ast::kValue: return m_store.Value(node->datatype, m_store.Intern(node->name));
            case Ast::kAttribute: {
                const std::int32_t content = Compile(node->kids[0]);
                // Kept by name class so that CheckPaths can name the attribute in a message; the
                // pattern itself holds only the class.
                m_attributeNames[node->nameClass] = node->name;
                return m_store.Attribute(node->nameClass, content);
            }
            case Ast::kElement: {
                // One pattern per tree node: meeting the node again returns the same id and
                // doesn't queue its content twice.
                const auto found = m_elementOf.find(node);
                if (found != m_elementOf.end()) return found->second;
                const std::int32_t element = m_store.Element(node->nameClass);
                m_elementOf.emplace(node, element);
                m_pending.emplace_back(element, node);
                return element;
            }
            case Ast::kRef: return Reference(node->scope, node->name);
            // A parent reference looks its name up one scope further out than the grammar it
            // stands in.
            case Ast::kParentRef: return Reference(node->scope ? node->scope->parent : nullptr, node->name);
            case Ast::kGrammar: return Reference(node->scope, "");
        }
        return 0;
    }

    // ---- Restrictions ------------------------------------------------------------------

    bool IsOpenNameClass(std::int32_t nc) const {
        const NameClass& n = m_store.NameAt(nc);
        // A choice is open as soon as one side is; apart from that, anything but a single name is
        // open.
        if (n.kind == kNcChoice) return IsOpenNameClass(n.a) || IsOpenNameClass(n.b);
        return n.kind != kNcName;
    }

    // One name of each kind the class holds or excludes; a name outside every
    // class uses the id -2, which no string has.
    void Representatives(std::int32_t nc, std::vector<std::pair<std::int32_t, std::int32_t>>& out) const {
        const NameClass& n = m_store.NameAt(nc);
        switch (n.kind) {
            case kNcName: out.emplace_back(n.ns, n.local); break;
            case kNcNsName: out.emplace_back(n.ns, -2); break;
            case kNcAnyName: out.emplace_back(-2, -2); break;
            case kNcChoice: Representatives(n.a, out); Representatives(n.b, out); return;
        }
        // For the two open kinds, a is the class of excluded names, negative if there is none.
        // Excluded names matter because another class may hold exactly those.
        if (n.kind != kNcName && n.a >= 0) Representatives(n.a, out);
    }

    // Testing representatives replaces comparing infinite sets. With x as any name except foo and
    // y as foo, the candidates are (-2, -2), which y lacks, and foo, which x lacks: no overlap.
    bool NameClassesOverlap(std::int32_t x, std::int32_t y) const {
        std::vector<std::pair<std::int32_t, std::int32_t>> names;
        Representatives(x, names);
        Representatives(y, names);
        for (const auto& [ns, local] : names)
            if (m_store.Contains(x, ns, local) && m_store.Contains(y, ns, local)) return true;
        return false;
    }

    // The attribute (or element) name classes of the patterns that occur in
    // a pattern, through choice, group, interleave and oneOrMore; single
    // names apart and sorted by their strings' ids.
    struct Occurring {
        // Packed by NameKey, sorted and without duplicates; Overlap's binary search depends on
        // this order.
        std::vector<std::uint64_t> names;
        std::vector<std::int32_t> open;
        // Set only when elements are collected, because text matters to the interleave rule and
        // not to attributes.
        bool text = false;
    };

    static std::uint64_t NameKey(const NameClass& n) {
        // Namespace in the upper half, local name in the lower: ids 2 and 5 give
        // 0x0000000200000005. The casts through 32 unsigned bits keep a negative id from spilling
        // into the other half.
        return (std::uint64_t(std::uint32_t(n.ns)) << 32) | std::uint32_t(n.local);
    }

    // Collects bottom-up and remembers the result per pattern, separately for attributes and
    // elements, so shared patterns are walked once.
    const Occurring& OccurringIn(std::int32_t p, bool elements) {
        auto& memo = m_occurring[elements ? 1 : 0];
        const auto found = memo.find(p);
        if (found != memo.end()) return found->second;
        Occurring result;
        const Pattern& pattern = m_store.At(p);
        const PatternKind own = elements ? kPatElement : kPatAttribute;
        switch (pattern.kind) {
            case kPatChoice: case kPatGroup: case kPatInterleave: {
                const Occurring& a = OccurringIn(pattern.a, elements);
                const Occurring& b = OccurringIn(m_store.At(p).b, elements);
                // Both inputs are sorted, and the union comes out sorted and free of duplicates,
                // as the next level up needs it.
                std::set_union(a.names.begin(), a.names.end(), b.names.begin(), b.names.end(),
                               std::back_inserter(result.names));
                result.open = a.open;
                result.open.insert(result.open.end(), b.open.begin(), b.open.end());
                std::sort(result.open.begin(), result.open.end());
                result.open.erase(std::unique(result.open.begin(), result.open.end()), result.open.end());
                result.text = a.text || b.text;
                break;
            }
            case kPatOneOrMore: result = OccurringIn(pattern.a, elements); break;
            case kPatText: result.text = elements; break;
            // Attributes, elements, lists and data are not entered: what lies inside them belongs
            // to another level.
            default:
                if (pattern.kind == own) {
                    if (IsOpenNameClass(pattern.a)) result.open.push_back(pattern.a);
                    else result.names.push_back(NameKey(m_store.NameAt(pattern.a)));
                }
                break;
        }
        return memo.emplace(p, std::move(result)).first->second;
    }

    // Compares single names with single names, then open classes with the other side's names and
    // open classes, then the reverse. Open against open needs one pass because that test is
    // symmetric.
    bool Overlap(const Occurring& a, const Occurring& b) const {
        // Walks the shorter list and searches the longer one.
        const Occurring& small = a.names.size() <= b.names.size() ? a : b;
        const Occurring& large = &small == &a ? b : a;
        for (const std::uint64_t key : small.names)
            if (std::binary_search(large.names.begin(), large.names.end(), key)) return true;
        auto containsName = [&](std::int32_t open, std::uint64_t key) {
            return m_store.Contains(open, std::int32_t(key >> 32), std::int32_t(key & 0xffffffffu));
        };
        for (const std::int32_t open : a.open) {
            for (const std::uint64_t key : b.names)
                if (containsName(open, key)) return true;
            for (const std::int32_t other : b.open)
                if (NameClassesOverlap(open, other)) return true;
        }
        for (const std::int32_t open : b.open)
            for (const std::uint64_t key : a.names)
                if (containsName(open, key)) return true;
        return false;
    }

    // No name two attributes of one group or interleave share; no element
    // name or text on both sides of an interleave.
    bool CheckOverlaps(std::int32_t p, const std::string& element) {
        // One visit per pattern is enough even if several elements share it, since the outcome
        // doesn't depend on the element; the name serves the message only. A failure ends the
        // whole check, so a pattern seen before has raised no error.
        if (!m_overlapChecked.insert(p).second) return true;
        const Pattern pattern = m_store.At(p);
        switch (pattern.kind) {
            case kPatGroup: case kPatInterleave:
                if (Overlap(OccurringIn(pattern.a, false), OccurringIn(pattern.b, false)))
                    return Fail(kRndErDupAttr, element);
                // A group may repeat an element name or text on both sides because order tells
                // them apart; an interleave has no order to do so.
                if (pattern.kind == kPatInterleave) {
                    const Occurring& a = OccurringIn(pattern.a, true);
                    const Occurring& b = OccurringIn(pattern.b, true);
                    if (a.text && b.text) return Fail(kRndErIlvText, element);
                    if (Overlap(a, b)) return Fail(kRndErIlvElem, element);
                }
                [[fallthrough]];
            case kPatChoice:
                return CheckOverlaps(pattern.a, element) && CheckOverlaps(pattern.b, element);
            case kPatOneOrMore: return CheckOverlaps(pattern.a, element);
            default: return true;
        }
    }

    // Walks the patterns with its own stack. The seen set ends the walk in schemas whose elements
    // contain themselves.
    std::vector<std::int32_t> Reachable(std::int32_t start) {
        std::vector<std::int32_t> elements, stack{start};
        std::set<std::int32_t> seen;
        while (!stack.empty()) {
            const std::int32_t p = stack.back();
            stack.pop_back();
            if (!seen.insert(p).second) continue;
            const Pattern& pattern = m_store.At(p);
            switch (pattern.kind) {
                case kPatChoice: case kPatGroup: case kPatInterleave: case kPatAfter:
                    stack.push_back(pattern.a);
                    stack.push_back(pattern.b);
                    break;
                case kPatOneOrMore: case kPatList: stack.push_back(pattern.a); break;
                // Here b is the attribute's content or the data's exception, while a is no pattern
                // but a name class or datatype.
                case kPatAttribute: case kPatData: stack.push_back(pattern.b); break;
                case kPatElement:
                    elements.push_back(p);
                    stack.push_back(m_store.ElementContent(p));
                    break;
                default: break;
            }
        }
        return elements;
    }

    // Bits that pile up on the way down from an element's content. CheckPaths stores them in the
    // low eight bits of its key, so a new flag must stay below 256.
    enum Context : unsigned {
        kInAttribute = 1,
        kInList = 2,
        kInExcept = 4,
        kInMoreGroup = 8,  // oneOrMore, then group or interleave
        kInMore = 16,
    };

    // Returns false so that a check can report and give up in one statement.
    bool Fail(int code, const std::string& a, const std::string& b = "") {
        LoadError(code, a.c_str(), b.c_str());
        return false;
    }

    // Accepts an element, notAllowed, or a choice made of these; "start = text" is refused.
    bool CheckStart(std::int32_t p) {
        const Pattern& pattern = m_store.At(p);
        switch (pattern.kind) {
            case kPatNotAllowed: case kPatElement: return true;
            case kPatChoice: return CheckStart(pattern.a) && CheckStart(pattern.b);
            default: LoadError(kRndErBadStart); return false;
        }
    }

    // Walks down one element's content, with the context saying what encloses the current pattern,
    // and refuses combinations the schema language forbids.
    bool CheckPaths(std::int32_t p, unsigned context, const std::string& element) {
        // The key joins pattern and context: pattern 5 under oneOrMore is 5 * 256 + 16 = 1296. The
        // same pattern in a different context is checked anew.
        if (!m_checked.insert((std::uint64_t(std::uint32_t(p)) << 8) | context).second) return true;
        const Pattern& pattern = m_store.At(p);
        switch (pattern.kind) {
            case kPatAttribute: {
                const std::string& name = m_attributeNames[pattern.a];
                if (context & (kInAttribute | kInList)) {
                    if (context & kInList) return Fail(kRndErBadList, element);
                    return Fail(kRndErBadAttr, name, element);
                }
                if (context & kInExcept) return Fail(kRndErBadExpt, element);
                // Refuses (attribute a, attribute b)+: oneOrMore sets kInMore, the group below it
                // adds kInMoreGroup, and the attribute finds it set. A repeated attribute without
                // a group passes.
                if (context & kInMoreGroup) return Fail(kRndErBadMore, element);
                // An attribute of an open name class stands for many: it must repeat.
                if (!(context & kInMore) && IsOpenNameClass(pattern.a)) return Fail(kRndErOpenAttr, element);
                return CheckPaths(pattern.b, context | kInAttribute, element);
            }
            case kPatElement:
                if (context & kInList) return Fail(kRndErBadList, element);
                if (context & kInExcept) return Fail(kRndErBadExpt, element);
                if (context & kInAttribute) return Fail(kRndErBadAttr, "*", element);
                // The walk stops at a nested element. Run checks its content separately with an
                // empty context, so a surrounding oneOrMore has no effect inside it.
                return true;
            case kPatList:
                if (context & kInList) return Fail(kRndErBadList, element);
                if (context & kInExcept) return Fail(kRndErBadExpt, element);
                return CheckPaths(pattern.a, context | kInList, element);
            case kPatText:
                if (context & kInList) return Fail(kRndErBadList, element);
                if (context & kInExcept) return Fail(kRndErBadExpt, element);
                return true;
            case kPatEmpty:
                if (context & kInExcept) return Fail(kRndErBadExpt, element);
                return true;
            case kPatInterleave:
                if (context & kInList) return Fail(kRndErBadList, element);
                [[fallthrough]];
            case kPatGroup:
                if (context & kInExcept) return Fail(kRndErBadExpt, element);
                {
                    // The order counts: a group inside a oneOrMore sets the flag, a oneOrMore
                    // inside a group does not.
                    const unsigned inner = (context & kInMore) ? context | kInMoreGroup : context;
                    return CheckPaths(pattern.a, inner, element) && CheckPaths(pattern.b, inner, element);
                }
            case kPatOneOrMore:
                if (context & kInExcept) return Fail(kRndErBadExpt, element);
                return CheckPaths(pattern.a, context | kInMore, element);
            case kPatChoice:
                return CheckPaths(pattern.a, context, element) && CheckPaths(pattern.b, context, element);
            case kPatData:
                // The exception starts without the repetition bits but keeps those for attribute
                // and list. Below it only data, values, notAllowed and choices of them pass.
                return pattern.b == 0 || CheckPaths(pattern.b, (context & ~kInMore & ~kInMoreGroup) | kInExcept, element);
            default: return true;
        }
    }

    // 0 empty, 1 complex, 2 simple, -1 none (error).
    int ContentType(std::int32_t p) {
        const auto found = m_types.find(p);
        if (found != m_types.end()) return found->second;
        const Pattern& pattern = m_store.At(p);
        int type = 0;
        // Empty goes with anything and complex with complex, but simple content goes with neither
        // complex nor other simple content.
        auto groupable = [](int a, int b) { return a == 0 || b == 0 || (a == 1 && b == 1); };
        switch (pattern.kind) {
            // An attribute counts as empty whatever its value holds, so it can stand beside data
            // in one element.
            case kPatEmpty: case kPatAttribute: case kPatNotAllowed: type = 0; break;
            case kPatText: case kPatElement: type = 1; break;
            case kPatData: case kPatValue: case kPatList: type = 2; break;
            case kPatChoice: {
                const int a = ContentType(pattern.a), b = ContentType(pattern.b);
                // The sides of a choice are alternatives and need not go together; the higher type
                // wins, so data or text gives 2.
                type = (a < 0 || b < 0) ? -1 : std::max(a, b);
                break;
            }
            case kPatGroup: case kPatInterleave: {
                const int a = ContentType(pattern.a), b = ContentType(pattern.b);
                // Text beside an element gives 1. Data beside an element pairs 2 with 1 and gives
                // -1, which CheckElement reports.
                type = (a < 0 || b < 0 || !groupable(a, b)) ? -1 : std::max(a, b);
                break;
            }
            case kPatOneOrMore: {
                const int a = ContentType(pattern.a);
                // Repetition sets the content beside itself, so data+ is refused here. Inside a
                // list it is allowed: a list is typed 2 without a look at its content.
                type = (a < 0 || !groupable(a, a)) ? -1 : a;
                break;
            }
            default: type = 0;
        }
        m_types.emplace(p, type);
        return type;
    }

    // The content starts with context 0, because nothing outside an element restricts what is
    // inside. The name is for messages only.
    bool CheckElement(std::int32_t element, const std::string& name) {
        const std::int32_t content = m_store.ElementContent(element);
        if (!CheckPaths(content, 0, name)) return false;
        if (ContentType(content) < 0) return Fail(kRndErCtype, name);
        return CheckOverlaps(content, name);
    }

    // A reference to the store that Store() hands out, so the patterns outlast this object and the
    // id returned by Run stays usable.
    CPatternStore& m_store;
    bool m_inStart = false;
    bool m_failed = false;
    std::string m_elementName;
    std::map<const Ast*, std::int32_t> m_elementOf;
    // Elements created but still without content; empty once Run's loop has finished without an
    // error.
    std::vector<std::pair<std::int32_t, Ast*>> m_pending;
    std::vector<std::pair<std::int32_t, std::string>> m_elements;
    std::map<std::int32_t, std::string> m_attributeNames;
    // Pairs of pattern and context that CheckPaths has entered, shared by all elements of the run.
    std::set<std::uint64_t> m_checked;
    std::map<std::int32_t, int> m_types;
    // Node-based: references handed out stay valid while entries are added.
    std::unordered_map<std::int32_t, Occurring> m_occurring[2];
    std::unordered_set<std::int32_t> m_overlapChecked;
};

}  // namespace

// The start must not be null, since Compile reads it at once; ParseSchema returns null after an
// error, and the caller has to stop there.
std::int32_t CompileSchema(Ast* start, AstArena& arena) {
    CCompiler compiler;
    return compiler.Run(start);
}

}  // namespace rnc
