// The streaming validator: each step replaces the current pattern by its
// derivative (start-tag open, attribute, start-tag close, text, end tag),
// with `after` patterns standing for the rest of the parent. Derivatives are
// memoised on pattern ids, so pages that repeat a structure cost lookups.
// A failed step reports and recovers as the callers expect.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <unordered_map>

#include "Html/Rnc/RncAst.h"
#include "Html/Rnc/RncDatatypes.h"
#include "Html/Rnc/RncInternal.h"
#include "Html/Rnc/RncKit.h"

// Runs a schema check as a chain of integer pattern ids: each step function takes the id in
// *current, computes the id of what may still follow, and writes it back, with 0 meaning that
// nothing fits. Static state behind Kit() holds the pattern store, the memo tables and the page
// counters, and a short-lived CDerivatives object does the recursive work on it. A schema is
// loaded first; then a page is begun, and each element goes through open, its attributes, close,
// its content and end. Errors go out through the hooks below, while the expected-pattern functions
// turn an id back into names for messages.
RnvErrorHook rnl_verror_handler = nullptr;
RnvErrorHook rnv_verror_handler = nullptr;
RnvPrintHook rn_vprint_message = nullptr;
// Called by Guarded when memory runs out, just before the exception travels on to the caller.
RnvMemoryHook rn_memory_failure = nullptr;
// A borrowed view of KitState::expected: it holds until the next rnx_expected or rnx_clear, and
// the caller must not free it.
std::int32_t* rnx_exp = nullptr;
int rnx_n_exp = 0;

namespace rnc {

namespace {

// The product wraps modulo 2^64 and is shifted afterwards, because * binds tighter than >>.
struct Hash64 {
    std::size_t operator()(std::uint64_t k) const { return static_cast<std::size_t>(k * 0x9E3779B97F4A7C15ull >> 13); }
};
using Memo = std::unordered_map<std::uint64_t, std::int32_t, Hash64>;

// The memo tables store pattern ids, so they are good only while the store keeps those patterns:
// whoever shrinks the store must call ClearDerivatives as well.
struct KitState {
    CPatternStore store;
    // How far the store reached when the schema was loaded; rnv_begin_page cuts back to here, so
    // the schema's own patterns survive.
    CPatternStore::Mark schemaMark;
    // The pattern count when the page began; Finish measures the page's growth from it.
    std::int32_t pageStart = 0;
    bool limitReported = false;
    std::int64_t budget = kRnvPatternBudget;
    IRnvStepObserver* observer = nullptr;

    // Qualified names: (ns, local) string ids -> a small id.
    Memo qnames;
    // Indexed by the small id, so it must grow in step with qnames.
    std::vector<std::pair<std::int32_t, std::int32_t>> qnameParts;

    Memo open;         // (p, qname)
    Memo leaves;       // (p, qname) -> index into leafLists
    std::vector<std::vector<std::int32_t>> leafLists;
    // (p, qname) -> the attribute patterns that took the value -> result
    std::unordered_map<std::uint64_t, std::map<std::vector<std::int32_t>, std::int32_t>, Hash64> attribute;
    // Keyed on one pattern id. The recovering variants need tables of their own, since the same
    // pattern gives another result there.
    Memo close, closeRecover, end, endRecover, mixedText, takesData;
    // Visit marks of the attribute search, one per pattern.
    std::vector<std::uint32_t> visited;
    // Raised for each search, so old marks in visited stop counting without being wiped.
    std::uint32_t visit = 0;

    // Backs the public rnx_exp pointer.
    std::vector<std::int32_t> expected;
};

// Built on the first call, so callers need no separate set-up step.
KitState& Kit() {
    static KitState kit;
    return kit;
}

// The first id fills the high half and the second the low half: Pair(1, 2) is 0x0000000100000002.
// The casts through uint32 keep a negative second id from spreading its sign into the high half.
std::uint64_t Pair(std::int32_t a, std::int32_t b) { return (std::uint64_t(std::uint32_t(a)) << 32) | std::uint32_t(b); }

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// An empty string counts as whitespace, which the text step and ValueMatches rely on.
bool IsWhitespace(std::string_view s) {
    for (const char c : s)
        if (!IsXmlSpace(c)) return false;
    return true;
}

// The qualified name's id; the name splits at its last ":".
std::int32_t QName(const char* name) {
    // Taking the last colon keeps colons inside the namespace: "urn:x:p" gives "urn:x" and "p". A
    // name without a colon gets the empty namespace, and a null name is read as an empty one.
    KitState& kit = Kit();
    const std::string_view text = name ? name : "";
    const std::size_t colon = text.rfind(':');
    const std::int32_t ns = kit.store.Intern(colon == std::string_view::npos ? "" : text.substr(0, colon));
    const std::int32_t local = kit.store.Intern(colon == std::string_view::npos ? text : text.substr(colon + 1));
    // The proposed id is the next free index of qnameParts. If the pair is known, emplace leaves
    // the old entry alone and its id is returned.
    const auto [it, added] = kit.qnames.emplace(Pair(ns, local), static_cast<std::int32_t>(kit.qnameParts.size()));
    if (added) kit.qnameParts.emplace_back(ns, local);
    return it->second;
}

// Computes the derivatives for one step. Results that depend on ids alone go to the shared memo
// tables; results that depend on a text or on the accepted attributes go to m_local and end with
// the object.
class CDerivatives {
public:
    CDerivatives() : m_kit(Kit()), m_s(m_kit.store) {}

    // Finds the elements that may start now and returns a choice of After(content, rest) patterns,
    // or 0. It does not descend into the content of an element, so a schema whose elements contain
    // themselves still ends the recursion.
    std::int32_t Open(std::int32_t p, std::int32_t q) {
        const std::uint64_t key = Pair(p, q);
        const auto found = m_kit.open.find(key);
        if (found != m_kit.open.end()) return found->second;
        // A copy, so that it stays usable whatever the store does with its storage while the
        // recursive calls add patterns.
        const Pattern pat = m_s.At(p);
        std::int32_t r = 0;
        switch (pat.kind) {
            case kPatChoice: r = m_s.Choice(Open(pat.a, q), Open(pat.b, q)); break;
            // Inside is the element's content and nothing is left of the element itself; the
            // enclosing cases then attach what follows it through ApplyAfter.
            case kPatElement: {
                const auto [ns, local] = m_kit.qnameParts[static_cast<std::size_t>(q)];
                r = m_s.Contains(pat.a, ns, local) ? m_s.After(m_s.ElementContent(p), m_s.Empty()) : 0;
                break;
            }
            case kPatInterleave:
                // The element may come from either side. Once it ends, the remainder of that side
                // is still interleaved with the whole other side.
                r = m_s.Choice(ApplyAfter(Open(pat.a, q), kInterleaveRight, pat.b),
                               ApplyAfter(Open(pat.b, q), kInterleaveLeft, pat.a));
                break;
            // After one round, either p again or nothing may follow.
            case kPatOneOrMore: r = ApplyAfter(Open(pat.a, q), kGroupRight, m_s.Choice(p, m_s.Empty())); break;
            case kPatGroup: {
                r = ApplyAfter(Open(pat.a, q), kGroupRight, pat.b);
                // The second part can start only if the first may be empty: for an optional a
                // followed by b, opening b succeeds through this line.
                if (m_s.Nullable(pat.a)) r = m_s.Choice(r, Open(pat.b, q));
                break;
            }
            // Nesting is kept as After within After. If the content x of After(x, y) opens into
            // After(c, r), the result is After(c, After(r, y)): ending the child returns to r, and
            // ending the parent returns to y.
            case kPatAfter: r = ApplyAfter(Open(pat.a, q), kAfterRight, pat.b); break;
            default: r = 0;
        }
        // A result of 0 is stored too, so a repeated failure is also just a lookup.
        m_kit.open.emplace(key, r);
        return r;
    }

    // The attribute patterns of p (where an attribute may come now) whose
    // names hold q.
    const std::vector<std::int32_t>& Leaves(std::int32_t p, std::int32_t q) {
        const std::uint64_t key = Pair(p, q);
        const auto found = m_kit.leaves.find(key);
        if (found != m_kit.leaves.end()) return m_kit.leafLists[static_cast<std::size_t>(found->second)];
        std::vector<std::int32_t> list;
        std::vector<std::int32_t> stack{p};
        // Ids index this vector, so it must cover the whole store. The extra 1024 entries spare a
        // resize for every few new patterns.
        if (m_kit.visited.size() < static_cast<std::size_t>(m_s.Count())) m_kit.visited.resize(m_s.Count() + 1024, 0);
        const std::uint32_t mark = ++m_kit.visit;
        const auto [ns, local] = m_kit.qnameParts[static_cast<std::size_t>(q)];
        while (!stack.empty()) {
            const std::int32_t at = stack.back();
            stack.pop_back();
            // Patterns share parts, so the same id can be reached by several paths; it is walked
            // and listed once.
            if (m_kit.visited[static_cast<std::size_t>(at)] == mark) continue;
            m_kit.visited[static_cast<std::size_t>(at)] = mark;
            const Pattern& pat = m_s.At(at);
            switch (pat.kind) {
                case kPatChoice: case kPatGroup: case kPatInterleave:
                    stack.push_back(pat.b);
                    // The right side is pushed first so that the left one is popped and listed
                    // first.
                    stack.push_back(pat.a);
                    break;
                // For After, just the inside counts: the right side belongs to the parent, whose
                // start tag is already closed.
                case kPatOneOrMore: case kPatAfter: stack.push_back(pat.a); break;
                case kPatAttribute:
                    if (m_s.Contains(pat.a, ns, local)) list.push_back(at);
                    break;
                default: break;
            }
        }
        m_kit.leafLists.push_back(std::move(list));
        // An index is stored rather than an address, because leafLists may move its elements as it
        // grows. The first list gets index 0.
        m_kit.leaves.emplace(key, static_cast<std::int32_t>(m_kit.leafLists.size()) - 1);
        return m_kit.leafLists.back();
    }

    // The derivative for an attribute that the patterns `taken` (sorted) accept.
    std::int32_t Attribute(std::int32_t p, std::int32_t q, const std::vector<std::int32_t>& taken) {
        // The key is the set of patterns that accepted the value, not the value itself, so
        // different values accepted by the same patterns share one result.
        auto& memo = m_kit.attribute[Pair(p, q)];
        const auto found = memo.find(taken);
        if (found != memo.end()) return found->second;
        m_taken = &taken;
        // m_local is keyed on the pattern id alone, so results for another set of attributes or
        // another text must go first.
        m_local.clear();
        const std::int32_t r = Att(p);
        memo.emplace(taken, r);
        return r;
    }

    // Removes the attributes that were not given. In the strict form an outstanding attribute
    // becomes 0, so only alternatives without it can remain; with recover it becomes empty, as
    // though it had been supplied. Elements and text patterns stay as they are.
    std::int32_t Close(std::int32_t p, bool recover) {
        Memo& memo = recover ? m_kit.closeRecover : m_kit.close;
        const auto found = memo.find(std::uint32_t(p));
        if (found != memo.end()) return found->second;
        const Pattern pat = m_s.At(p);
        std::int32_t r = p;
        switch (pat.kind) {
            // The right side is the rest of the parent, which has been through its own close
            // already.
            case kPatAfter: r = m_s.After(Close(pat.a, recover), pat.b); break;
            case kPatChoice: r = m_s.Choice(Close(pat.a, recover), Close(pat.b, recover)); break;
            case kPatGroup: r = m_s.Group(Close(pat.a, recover), Close(pat.b, recover)); break;
            case kPatInterleave: r = m_s.Interleave(Close(pat.a, recover), Close(pat.b, recover)); break;
            case kPatOneOrMore: r = m_s.OneOrMore(Close(pat.a, recover)); break;
            case kPatAttribute: r = recover ? m_s.Empty() : 0; break;
            default: break;
        }
        memo.emplace(std::uint32_t(p), r);
        return r;
    }

    // Leaves the current element: After(x, y) becomes y if x may end here. With recover, y is
    // taken even when x still requires something, so checking goes on in the parent. A choice
    // keeps the alternatives that can end.
    std::int32_t End(std::int32_t p, bool recover) {
        Memo& memo = recover ? m_kit.endRecover : m_kit.end;
        const auto found = memo.find(std::uint32_t(p));
        if (found != memo.end()) return found->second;
        const Pattern pat = m_s.At(p);
        std::int32_t r = 0;
        if (pat.kind == kPatChoice) r = m_s.Choice(End(pat.a, recover), End(pat.b, recover));
        else if (pat.kind == kPatAfter)
            // An element without text holds the empty string, which data may take.
            r = (recover || m_s.Nullable(pat.a) || (TakesData(pat.a) && m_s.Nullable(Text(pat.a, "")))) ? pat.b : 0;
        memo.emplace(std::uint32_t(p), r);
        return r;
    }

    // Text among elements: only `text` takes it, so the text itself does not matter.
    std::int32_t MixedText(std::int32_t p) {
        const auto found = m_kit.mixedText.find(std::uint32_t(p));
        if (found != m_kit.mixedText.end()) return found->second;
        const std::int32_t r = TextStep(p, nullptr);
        // For a nonzero p, TextStep has already stored the same result and emplace changes
        // nothing; this entry counts for p 0, which TextStep does not store.
        m_kit.mixedText.emplace(std::uint32_t(p), r);
        return r;
    }

    // The text as one value; without data in reach it is text like any other.
    std::int32_t Text(std::int32_t p, std::string_view text) {
        if (!TakesData(p)) return MixedText(p);
        // Earlier results in m_local may belong to another text.
        m_local.clear();
        return TextStep(p, &text);
    }

    // Tells whether a whole value fits a content pattern: take the text derivative, then ask
    // whether the remainder may be empty. The early returns avoid that work for simple contents.
    bool ValueMatches(std::int32_t p, std::string_view text) {
        // Most attribute contents are one text, data or value pattern.
        const Pattern& pat = m_s.At(p);
        if (pat.kind == kPatText) return true;
        // Handles data without an exception pattern; with one, pat.b is nonzero and TextStep does
        // the check.
        if (pat.kind == kPatData && pat.b == 0) return DatatypeAllows(m_s.DatatypeAt(pat.a), text);
        if (pat.kind == kPatValue) return DatatypeEqual(m_s.DatatypeAt(pat.a), m_s.String(pat.b), text);
        if (m_s.Nullable(p) && IsWhitespace(text)) return true;
        if (!TakesData(p)) return m_s.Nullable(MixedText(p));
        // TextStep calls this method for exception patterns, in the middle of its own recursion.
        // Swapping gives this value an empty memo and afterwards restores the outer one.
        Memo saved;
        saved.swap(m_local);
        const bool matches = m_s.Nullable(TextStep(p, &text));
        saved.swap(m_local);
        return matches;
    }

    // A data, value or list pattern is in reach: the text itself matters.
    bool TakesData(std::int32_t p) {
        const auto found = m_kit.takesData.find(std::uint32_t(p));
        if (found != m_kit.takesData.end()) return found->second != 0;
        const Pattern pat = m_s.At(p);
        bool takes = false;
        switch (pat.kind) {
            case kPatData: case kPatValue: case kPatList: takes = true; break;
            // Attributes and elements fall to the default: text inside them is not text of the
            // current content.
            case kPatChoice: case kPatGroup: case kPatInterleave: takes = TakesData(pat.a) || TakesData(pat.b); break;
            case kPatOneOrMore: case kPatAfter: takes = TakesData(pat.a); break;
            default: break;
        }
        m_kit.takesData.emplace(std::uint32_t(p), takes ? 1 : 0);
        return takes;
    }

    // Some pattern in reach takes characters of some kind.
    bool TakesText(std::int32_t p) {
        // Unlike TakesData this counts plain text as well; the text step uses it to choose between
        // its two error codes.
        const Pattern& pat = m_s.At(p);
        switch (pat.kind) {
            case kPatText: case kPatData: case kPatValue: case kPatList: return true;
            case kPatChoice: case kPatGroup: case kPatInterleave: return TakesText(pat.a) || TakesText(pat.b);
            case kPatOneOrMore: case kPatAfter: return TakesText(pat.a);
            default: return false;
        }
    }

private:
    // Ways to join the argument to the rest after an element. The two interleave forms differ in
    // which side the argument goes on, so the original order of operands is kept.
    enum AfterOp { kInterleaveRight, kInterleaveLeft, kGroupRight, kAfterRight };

    // Rewrites what follows an opened element while leaving its content alone. Open yields an
    // After, a choice of them or 0, so choices are mapped branch by branch and other kinds give 0.
    std::int32_t ApplyAfter(std::int32_t p, AfterOp op, std::int32_t arg) {
        const Pattern pat = m_s.At(p);
        if (pat.kind == kPatChoice) return m_s.Choice(ApplyAfter(pat.a, op, arg), ApplyAfter(pat.b, op, arg));
        if (pat.kind != kPatAfter) return 0;
        std::int32_t rest = 0;
        switch (op) {
            case kInterleaveRight: rest = m_s.Interleave(pat.b, arg); break;
            case kInterleaveLeft: rest = m_s.Interleave(arg, pat.b); break;
            case kGroupRight: rest = m_s.Group(pat.b, arg); break;
            case kAfterRight: rest = m_s.After(pat.b, arg); break;
        }
        return m_s.After(pat.a, rest);
    }

    // Removes one accepted attribute from p, leaving the other patterns in place for the
    // attributes still to come.
    std::int32_t Att(std::int32_t p) {
        const auto found = m_local.find(std::uint32_t(p));
        if (found != m_local.end()) return found->second;
        const Pattern pat = m_s.At(p);
        std::int32_t r = 0;
        switch (pat.kind) {
            case kPatAfter: r = m_s.After(Att(pat.a), pat.b); break;
            case kPatChoice: r = m_s.Choice(Att(pat.a), Att(pat.b)); break;
            // Attributes come in any order, so the right side is tried without asking whether the
            // left may be empty. With attributes a and b in a group and b taken, the second branch
            // gives Group(a, Empty), which still waits for a.
            case kPatGroup: r = m_s.Choice(m_s.Group(Att(pat.a), pat.b), m_s.Group(pat.a, Att(pat.b))); break;
            case kPatInterleave:
                r = m_s.Choice(m_s.Interleave(Att(pat.a), pat.b), m_s.Interleave(pat.a, Att(pat.b)));
                break;
            case kPatOneOrMore: r = m_s.Group(Att(pat.a), m_s.Choice(p, m_s.Empty())); break;
            case kPatAttribute:
                // The search needs m_taken sorted by id; rnv_attribute sorts it before calling.
                if (std::binary_search(m_taken->begin(), m_taken->end(), p)) r = m_s.Empty();
                break;
            default: break;
        }
        m_local.emplace(std::uint32_t(p), r);
        return r;
    }

    // One text step; `text` null for text among elements.
    std::int32_t TextStep(std::int32_t p, const std::string_view* text) {
        // With a text, results are valid for that text alone and live in m_local; without one they
        // depend on the pattern only and go to the shared table.
        if (text) {
            const auto found = m_local.find(std::uint32_t(p));
            if (found != m_local.end()) return found->second;
        } else if (p != 0) {
            const auto found = m_kit.mixedText.find(std::uint32_t(p));
            if (found != m_kit.mixedText.end()) return found->second;
        }
        const Pattern pat = m_s.At(p);
        std::int32_t r = 0;
        switch (pat.kind) {
            case kPatChoice: r = m_s.Choice(TextStep(pat.a, text), TextStep(pat.b, text)); break;
            case kPatInterleave:
                r = m_s.Choice(m_s.Interleave(TextStep(pat.a, text), pat.b), m_s.Interleave(pat.a, TextStep(pat.b, text)));
                break;
            case kPatGroup:
                r = m_s.Group(TextStep(pat.a, text), pat.b);
                // Order matters in a group, so text may reach the right side only when the left
                // can be empty.
                if (m_s.Nullable(pat.a)) r = m_s.Choice(r, TextStep(pat.b, text));
                break;
            case kPatAfter: r = m_s.After(TextStep(pat.a, text), pat.b); break;
            case kPatOneOrMore: r = m_s.Group(TextStep(pat.a, text), m_s.Choice(p, m_s.Empty())); break;
            // Text stays in place because further text may follow, whereas a value, data or list
            // pattern takes the text whole and becomes empty.
            case kPatText: r = p; break;
            case kPatValue:
                if (text && DatatypeEqual(m_s.DatatypeAt(pat.a), m_s.String(pat.b), *text)) r = m_s.Empty();
                break;
            case kPatData:
                // The text must satisfy the type and must not match the exception pattern, if
                // there is one.
                if (text && DatatypeAllows(m_s.DatatypeAt(pat.a), *text) && !(pat.b && ValueMatches(pat.b, *text)))
                    r = m_s.Empty();
                break;
            case kPatList:
                if (text) r = List(pat.a, *text);
                break;
            default: break;
        }
        if (text) m_local.emplace(std::uint32_t(p), r);
        else if (p != 0) m_kit.mixedText.emplace(std::uint32_t(p), r);
        return r;
    }

    // Splits the text at whitespace and steps the pattern once for each word. For a group of two
    // data patterns, "1 2" uses one on each word and leaves nothing, so the list matches. A text
    // without words matches only if the pattern may be empty.
    std::int32_t List(std::int32_t p, std::string_view text) {
        // The caller's memo belongs to the whole text, so it is set aside while single words are
        // matched.
        Memo saved;
        saved.swap(m_local);
        std::size_t at = 0;
        while (p != 0) {
            while (at < text.size() && IsXmlSpace(text[at])) ++at;
            if (at >= text.size()) break;
            std::size_t end = at;
            while (end < text.size() && !IsXmlSpace(text[end])) ++end;
            const std::string_view word = text.substr(at, end - at);
            // Each word is a new text, and results from the previous word must not be reused.
            m_local.clear();
            p = TextStep(p, &word);
            at = end;
        }
        saved.swap(m_local);
        return m_s.Nullable(p) ? m_s.Empty() : 0;
    }

    KitState& m_kit;
    CPatternStore& m_s;
    // Keyed on the pattern id alone, so it may hold results for just one text or one set of
    // attributes at a time.
    Memo m_local;
    // Borrowed from the caller of Attribute and read only while Att runs.
    const std::vector<std::int32_t>* m_taken = nullptr;
};

// True only when an observer is set and its OnStep returns true; the step then ends with Finish
// setting *current to 0.
bool Observe(const char* kind, const char* name, const char* value, std::int32_t length, int mixed) {
    KitState& kit = Kit();
    return kit.observer && kit.observer->OnStep(kind, name, value, length, mixed);
}

// After a step: a forced failure, and the page's pattern budget.
void Finish(bool force, std::int32_t* current) {
    KitState& kit = Kit();
    if (force) *current = 0;
    // The limit is reported once until rnv_begin_page or rnv_clear resets the flag, and checking
    // continues after it. With a budget of 100, the report comes at 101 new patterns.
    if (!kit.limitReported && kit.store.Count() - kit.pageStart > kit.budget) {
        kit.limitReported = true;
        ValidationError(kRnvErLimit);
    }
}

// Splits as QName does, but into plain strings for error arguments, without adding anything to the
// store.
void SplitName(const char* name, std::string& ns, std::string& local) {
    const std::string_view text = name ? name : "";
    const std::size_t colon = text.rfind(':');
    ns = colon == std::string_view::npos ? "" : std::string(text.substr(0, colon));
    local = std::string(colon == std::string_view::npos ? text : text.substr(colon + 1));
}

template <typename Work>
int Guarded(Work work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        if (rn_memory_failure) rn_memory_failure();
        // The hook does not swallow the failure: callers still have to handle the exception.
        throw;
    }
}

// The attribute and element patterns p requires; false when it requires none.
bool Required(std::int32_t p, std::vector<std::int32_t>& out) {
    const CPatternStore& s = Kit().store;
    const Pattern& pat = s.At(p);
    switch (pat.kind) {
        case kPatAttribute: case kPatElement: out.push_back(p); return true;
        case kPatGroup: case kPatInterleave: {
            // Both sides are evaluated before they are combined; a direct || would skip the right
            // side and lose its patterns.
            const bool a = Required(pat.a, out);
            const bool b = Required(pat.b, out);
            return a || b;
        }
        case kPatOneOrMore: case kPatAfter: return Required(pat.a, out);
        case kPatChoice: {
            std::vector<std::int32_t> all;
            // Follows the right-hand links of nested choices: a | (b | c) is visited as a, b and
            // c, the last one being the link that is not itself a choice.
            for (std::int32_t at = p;; at = s.At(at).b) {
                const std::int32_t member = s.At(at).kind == kPatChoice ? s.At(at).a : at;
                std::vector<std::int32_t> one;
                // One alternative that requires nothing makes the whole choice optional, so what
                // the others gathered is dropped.
                if (!Required(member, one)) return false;
                all.insert(all.end(), one.begin(), one.end());
                if (s.At(at).kind != kPatChoice) break;
            }
            out.insert(out.end(), all.begin(), all.end());
            return !all.empty();
        }
        default: return false;
    }
}

}  // namespace

CPatternStore& Store() { return Kit().store; }

void LoadError(int code, ...) {
    if (!rnl_verror_handler) return;
    va_list arguments;
    va_start(arguments, code);
    rnl_verror_handler(code, arguments);
    va_end(arguments);
}

// The code decides which arguments follow: for example, kRnvErElem carries namespace and local
// name, and kRnvErAval adds the value. These strings belong to the calling step, so a hook that
// needs them later must copy them.
void ValidationError(int code, ...) {
    if (!rnv_verror_handler) return;
    va_list arguments;
    va_start(arguments, code);
    rnv_verror_handler(code, arguments);
    va_end(arguments);
}

// Needed before the store is cut back, since freed ids can be given to other patterns and old
// entries would then answer for the wrong ones. The visited marks may stay, because the next
// search uses a new number.
void ClearDerivatives() {
    KitState& kit = Kit();
    kit.qnames.clear();
    kit.qnameParts.clear();
    kit.open.clear();
    kit.leaves.clear();
    kit.leafLists.clear();
    kit.attribute.clear();
    kit.close.clear();
    kit.closeRecover.clear();
    kit.end.clear();
    kit.endRecover.clear();
    kit.mixedText.clear();
    kit.takesData.clear();
}

}  // namespace rnc

using rnc::Kit;

void rnl_init() {}
void rnv_init() {}
void rnx_init() {}

// Drops the schema as well, so start ids returned by rnl_fn must not be used afterwards.
void rnl_clear() {
    rnc::ClearDerivatives();
    Kit().store.Clear();
    // The mark is taken again from the cleared store; the old one would refer to patterns that are
    // gone.
    Kit().schemaMark = Kit().store.GetMark();
    Kit().pageStart = Kit().store.Count();
    rnc::ClearCompiledTypes();
}

void rnv_clear() { Kit().limitReported = false; }

void rnx_clear() {
    Kit().expected.clear();
    rnx_exp = nullptr;
    rnx_n_exp = 0;
}

void drv_add_dtl(const char* uri, DrvEqualFn equal, DrvAllowsFn allows) { rnc::RegisterLibrary(uri, equal, allows); }

// Returns the id of the start pattern, or 0 when parsing yields no schema. The syntax tree lives
// in the arena and goes away on return, so later steps work from the store alone.
std::int32_t rnl_fn(const char* path) {
    return rnc::Guarded([&]() -> int {
        rnc::AstArena arena;
        rnc::Ast* start = rnc::ParseSchema(path ? path : "", arena);
        const std::int32_t p = start ? rnc::CompileSchema(start, arena) : 0;
        // Taken after compiling, so that the schema's patterns lie below the mark and survive a
        // later truncation.
        Kit().schemaMark = Kit().store.GetMark();
        Kit().pageStart = Kit().store.Count();
        return p;
    });
}

void rnv_begin_page() {
    rnc::KitState& kit = Kit();
    // Derivatives are kept from page to page until they outgrow the budget: with 200 schema
    // patterns and a budget of 1000, the cut comes once the count exceeds 1200. Ids derived on
    // earlier pages must not be carried across this call.
    if (kit.store.Count() - kit.schemaMark.patterns > kit.budget) {
        rnc::ClearDerivatives();
        kit.store.Truncate(kit.schemaMark);
    }
    kit.pageStart = kit.store.Count();
    kit.limitReported = false;
}

std::int64_t rnv_pattern_count() { return Kit().store.Count(); }

// Zero or a negative number restores the default budget.
void rnv_set_pattern_budget(std::int64_t budget) { Kit().budget = budget > 0 ? budget : kRnvPatternBudget; }

// The pointer is kept as given and not deleted here, so the observer must outlive its use; null
// turns observation off.
void rnv_set_observer(IRnvStepObserver* observer) { Kit().observer = observer; }

int rnv_start_tag_open(std::int32_t* current, std::int32_t* previous, const char* name) {
    return rnc::Guarded([&] {
        const bool force = rnc::Observe("open", name, nullptr, 0, 0);
        *previous = *current;
        rnc::CDerivatives d;
        const std::int32_t r = d.Open(*current, rnc::QName(name));
        // An error is reported only when there was a pattern to fail against; once *current is 0,
        // later elements stay quiet. *previous still holds the pattern from before the step.
        if (r == 0 && *current != 0) {
            std::string ns, local;
            rnc::SplitName(name, ns, local);
            rnc::ValidationError(kRnvErElem, ns.c_str(), local.c_str());
        }
        *current = r;
        rnc::Finish(force, current);
        return r != 0 ? 1 : 0;
    });
}

int rnv_attribute(std::int32_t* current, std::int32_t* previous, const char* name, const char* value) {
    return rnc::Guarded([&] {
        const bool force = rnc::Observe("attribute", name, value, value ? static_cast<std::int32_t>(std::strlen(value)) : 0, 0);
        *previous = *current;
        const std::string_view text = value ? value : "";
        rnc::CDerivatives d;
        const std::int32_t q = rnc::QName(name);
        // Nothing below adds leaf lists, so the memoised list stays put.
        const std::vector<std::int32_t>& leaves = d.Leaves(*current, q);
        // One buffer for every attribute of the thread: most pages have many.
        static thread_local std::vector<std::int32_t> taken;
        taken.clear();
        for (const std::int32_t leaf : leaves)
            if (d.ValueMatches(rnc::Store().At(leaf).b, text)) taken.push_back(leaf);
        // Both the memo key and the binary search in Att need one fixed order.
        std::sort(taken.begin(), taken.end());
        const std::int32_t r = taken.empty() ? 0 : d.Attribute(*current, q, taken);
        if (r == 0 && *current != 0) {
            std::string ns, local;
            rnc::SplitName(name, ns, local);
            // No leaf means the name is not allowed here; leaves without a match mean that the
            // value is wrong. In both cases *current is left alone, so the element goes on as if
            // the attribute had not been there.
            if (leaves.empty()) rnc::ValidationError(kRnvErAkey, ns.c_str(), local.c_str());
            else rnc::ValidationError(kRnvErAval, ns.c_str(), local.c_str(), value ? value : "");
        } else {
            *current = r;
        }
        rnc::Finish(force, current);
        return r != 0 ? 1 : 0;
    });
}

int rnv_start_tag_close(std::int32_t* current, std::int32_t* previous, const char* name) {
    return rnc::Guarded([&] {
        const bool force = rnc::Observe("close", name, nullptr, 0, 0);
        *previous = *current;
        rnc::CDerivatives d;
        // The strict result decides the return value. If it fails, the recovering pass supplies
        // the missing attributes, so the content can still be checked.
        std::int32_t r = d.Close(*current, false);
        const bool ok = r != 0;
        if (!ok && *current != 0) {
            std::string ns, local;
            rnc::SplitName(name, ns, local);
            rnc::ValidationError(kRnvErAmis, ns.c_str(), local.c_str());
            r = d.Close(*current, true);
        }
        *current = r;
        rnc::Finish(force, current);
        return ok ? 1 : 0;
    });
}

int rnv_text(std::int32_t* current, std::int32_t* previous, const char* text, std::int32_t length, int mixed) {
    return rnc::Guarded([&] {
        const bool force = rnc::Observe("text", nullptr, text, length, mixed);
        *previous = *current;
        const std::string_view value(text ? text : "", text && length > 0 ? static_cast<std::size_t>(length) : 0);
        rnc::CDerivatives d;
        bool ok = true;
        const bool blank = rnc::IsWhitespace(value);
        // Whitespace between elements is ignored and counts as success, as does any text when
        // *current is already 0.
        if (!(mixed && blank) && *current != 0) {
            std::int32_t r = mixed ? d.MixedText(*current) : d.Text(*current, value);
            // Blank text may be either data or mere layout, so both the pattern after the text and
            // the unchanged one are kept.
            if (!mixed && blank) r = rnc::Store().Choice(*current, r);
            ok = r != 0;
            if (ok) *current = r;
            else rnc::ValidationError(d.TakesText(*current) ? kRnvErText : kRnvErNotx);
        }
        rnc::Finish(force, current);
        return ok ? 1 : 0;
    });
}

int rnv_end_tag(std::int32_t* current, std::int32_t* previous, const char* name) {
    return rnc::Guarded([&] {
        const bool force = rnc::Observe("end", name, nullptr, 0, 0);
        *previous = *current;
        rnc::CDerivatives d;
        // As with the start tag's close, the return value comes from the strict pass; recovery
        // then drops the unfinished content and resumes in the parent.
        std::int32_t r = d.End(*current, false);
        const bool ok = r != 0;
        if (!ok && *current != 0) {
            std::string ns, local;
            rnc::SplitName(name, ns, local);
            rnc::ValidationError(kRnvErUfin, ns.c_str(), local.c_str());
            r = d.End(*current, true);
        }
        *current = r;
        rnc::Finish(force, current);
        return ok ? 1 : 0;
    });
}

// Publishes the required patterns through rnx_exp and rnx_n_exp, without duplicates and in the
// order found. When required is 0, or p is 0 or outside the store, the list is empty.
void rnx_expected(std::int32_t p, int required) {
    std::vector<std::int32_t>& expected = Kit().expected;
    expected.clear();
    if (required && p > 0 && p < Kit().store.Count()) {
        std::vector<std::int32_t> all;
        rnc::Required(p, all);
        for (const std::int32_t item : all)
            if (std::find(expected.begin(), expected.end(), item) == expected.end()) expected.push_back(item);
    }
    rnx_exp = expected.data();
    rnx_n_exp = static_cast<int>(expected.size());
}

// Gives text such as "element urn:x^p" for an attribute or element with one fixed name, and null
// for other patterns, wider name classes or failed allocation. The caller owns the result and
// releases it with rnx_free.
char* rnx_p2str(std::int32_t p) {
    const rnc::CPatternStore& s = Kit().store;
    if (p <= 0 || p >= s.Count()) return nullptr;
    const rnc::Pattern& pat = s.At(p);
    if (pat.kind != rnc::kPatAttribute && pat.kind != rnc::kPatElement) return nullptr;
    const rnc::NameClass& nc = s.NameAt(pat.a);
    if (nc.kind != rnc::kNcName) return nullptr;
    const std::string text = std::string(pat.kind == rnc::kPatAttribute ? "attribute " : "element ") +
                             s.String(nc.ns) + "^" + s.String(nc.local);
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (!out) return nullptr;
    // The extra byte copies the terminating null.
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

void rnx_free(char* text) { std::free(text); }
