// The pattern store: every pattern is made once; choices are kept flat,
// sorted and free of duplicates so that equal patterns get equal ids and the
// derivatives memoised on ids are found again.
#include "Html/Rnc/RncPatterns.h"

#include <algorithm>

namespace rnc {

CPatternStore::CPatternStore() { Clear(); }

// The three fixed patterns must go in first and in this order, because NotAllowed(), Empty() and
// Text() return 0, 1 and 2 outright. They are not entered in m_index, as no caller asks Make() for
// these kinds. Pattern, name, string and datatype ids handed out earlier mean nothing after this
// call.
void CPatternStore::Clear() {
    m_patterns.clear();
    m_index.clear();
    m_slots.clear();
    m_names.clear();
    m_nameIndex.clear();
    m_strings.clear();
    m_stringIndex.clear();
    m_datatypes.clear();
    m_patterns.push_back({kPatNotAllowed, false, 0, 0});
    m_patterns.push_back({kPatEmpty, true, 0, 0});
    m_patterns.push_back({kPatText, true, 0, 0});
    Intern("");
}

// Ids are indexes, so cutting the two vectors back to the marked sizes drops exactly what was
// appended since. It returns at once if neither has grown.
void CPatternStore::Truncate(const Mark& mark) {
    if (Count() <= mark.patterns && static_cast<std::int32_t>(m_strings.size()) <= mark.strings) return;
    m_patterns.resize(static_cast<std::size_t>(mark.patterns));
    // Entries for dropped ids must go too, or Make() would return an id past the end of
    // m_patterns, or one since given to another pattern.
    std::erase_if(m_index, [&](const auto& entry) { return entry.second >= mark.patterns; });
    // The lookup entries are erased by text, so this has to run while m_strings still holds the
    // strings.
    for (std::size_t i = static_cast<std::size_t>(mark.strings); i < m_strings.size(); ++i)
        m_stringIndex.erase(m_strings[i]);
    m_strings.resize(static_cast<std::size_t>(mark.strings));
    std::unordered_map<std::uint64_t, std::int32_t, KeyHash>(m_index).swap(m_index);
}

// The one place where the pattern functions below add to the store. nullable is not part of the
// key, since callers derive it from the kind and operands; on a hit the stored flag stands.
std::int32_t CPatternStore::Make(PatternKind kind, std::int32_t a, std::int32_t b, bool nullable) {
    const std::uint64_t key = Key(kind, a, b);
    const auto found = m_index.find(key);
    if (found != m_index.end()) return found->second;
    const std::int32_t id = Count();
    // This may reallocate m_patterns, so a reference obtained from At() must not be kept across a
    // call that can make a pattern.
    m_patterns.push_back({kind, nullable, a, b});
    m_index.emplace(key, id);
    return id;
}

// A choice is a chain linked through b, with a single member in each a, so walking b and adding
// the last link yields them all. A pattern that is not a choice yields itself.
void CPatternStore::ChoiceMembers(std::int32_t p, std::vector<std::int32_t>& out) const {
    while (At(p).kind == kPatChoice) {
        out.push_back(At(p).a);
        p = At(p).b;
    }
    out.push_back(p);
}

// notAllowed adds nothing to a choice and is dropped here, so it never becomes a member.
std::int32_t CPatternStore::Choice(std::int32_t a, std::int32_t b) {
    if (a == 0 || a == b) return b;
    if (b == 0) return a;
    // Two single patterns need no list.
    if (At(a).kind != kPatChoice && At(b).kind != kPatChoice) {
        // Ordering by id gives Choice(7, 4) and Choice(4, 7) the same key.
        if (a > b) std::swap(a, b);
        return Make(kPatChoice, a, b, Nullable(a) || Nullable(b));
    }
    std::vector<std::int32_t> members;
    ChoiceMembers(a, members);
    ChoiceMembers(b, members);
    std::sort(members.begin(), members.end());
    members.erase(std::unique(members.begin(), members.end()), members.end());
    // The chain is built from the largest id backwards, so each tail is itself an interned choice
    // that others can share. Joining 5 with the choice of 3 and 9 sorts to 3, 5, 9 and makes (5,
    // 9), then (3, (5, 9)).
    std::int32_t result = members.back();
    for (std::size_t i = members.size() - 1; i-- > 0;)
        result = Make(kPatChoice, members[i], result, Nullable(members[i]) || Nullable(result));
    return result;
}

// notAllowed on either side makes the whole group impossible, while empty leaves the other side
// unchanged. A group is nullable only if both sides are.
std::int32_t CPatternStore::Group(std::int32_t a, std::int32_t b) {
    if (a == 0 || b == 0) return 0;
    if (a == Empty()) return b;
    if (b == Empty()) return a;
    return Make(kPatGroup, a, b, Nullable(a) && Nullable(b));
}

std::int32_t CPatternStore::Interleave(std::int32_t a, std::int32_t b) {
    if (a == 0 || b == 0) return 0;
    if (a == Empty()) return b;
    if (b == Empty()) return a;
    return Make(kPatInterleave, a, b, Nullable(a) && Nullable(b));
}

// Unlike in Group(), an empty operand is kept, so After(Empty(), b) stays distinct from b. The
// result is never nullable, whatever its operands are.
std::int32_t CPatternStore::After(std::int32_t a, std::int32_t b) {
    if (a == 0 || b == 0) return 0;
    return Make(kPatAfter, a, b, false);
}

// Repeating empty, notAllowed or an existing repetition changes nothing, so p itself comes back
// and repetitions do not nest directly.
std::int32_t CPatternStore::OneOrMore(std::int32_t p) {
    if (p == 0 || p == Empty()) return p;
    if (At(p).kind == kPatOneOrMore) return p;
    return Make(kPatOneOrMore, p, 0, Nullable(p));
}

std::int32_t CPatternStore::List(std::int32_t p) {
    if (p == 0) return 0;
    return Make(kPatList, p, 0, false);
}

std::int32_t CPatternStore::Data(std::int32_t datatype, std::int32_t except) {
    return Make(kPatData, datatype, except, false);
}

std::int32_t CPatternStore::Value(std::int32_t datatype, std::int32_t string) {
    return Make(kPatValue, datatype, string, false);
}

std::int32_t CPatternStore::Attribute(std::int32_t nameClass, std::int32_t content) {
    if (content == 0) return 0;
    return Make(kPatAttribute, nameClass, content, false);
}

// Each call takes a fresh slot, and the slot number is part of the key, so two elements with the
// same name class still get different ids. As the content sits in the slot, it can be set later
// without changing the id, even to a pattern that refers back to this element.
std::int32_t CPatternStore::Element(std::int32_t nameClass) {
    const std::int32_t slot = static_cast<std::int32_t>(m_slots.size());
    m_slots.push_back(0);
    return Make(kPatElement, nameClass, slot, false);
}

// All five fields go into the key, each closed by a comma so that 1, 23 and 12, 3 cannot run
// together. NsName(3, -1) gives "1,3,-1,-1,-1,".
std::int32_t CPatternStore::MakeName(NameClass nc) {
    std::string key;
    key.reserve(24);
    for (const std::int32_t part : {std::int32_t(nc.kind), nc.ns, nc.local, nc.a, nc.b}) {
        key += std::to_string(part);
        key += ',';
    }
    const auto found = m_nameIndex.find(key);
    if (found != m_nameIndex.end()) return found->second;
    const std::int32_t id = static_cast<std::int32_t>(m_names.size());
    m_names.push_back(nc);
    m_nameIndex.emplace(std::move(key), id);
    return id;
}

std::int32_t CPatternStore::AnyName(std::int32_t except) { return MakeName({kNcAnyName, -1, -1, except, -1}); }
std::int32_t CPatternStore::NsName(std::int32_t ns, std::int32_t except) {
    return MakeName({kNcNsName, ns, -1, except, -1});
}
std::int32_t CPatternStore::Name(std::int32_t ns, std::int32_t local) { return MakeName({kNcName, ns, local, -1, -1}); }
std::int32_t CPatternStore::NameChoice(std::int32_t a, std::int32_t b) {
    if (a == b) return a;
    return MakeName({kNcChoice, -1, -1, a, b});
}

// An except class is tested by the same function and inverted, so AnyName except Name(2, 5)
// refuses only that pair. The recursion ends because a name class can refer only to ones made
// before it.
bool CPatternStore::Contains(std::int32_t nc, std::int32_t ns, std::int32_t local) const {
    const NameClass& n = NameAt(nc);
    switch (n.kind) {
        case kNcAnyName: return n.a < 0 || !Contains(n.a, ns, local);
        case kNcNsName: return n.ns == ns && (n.a < 0 || !Contains(n.a, ns, local));
        case kNcName: return n.ns == ns && n.local == local;
        case kNcChoice: return Contains(n.a, ns, local) || Contains(n.b, ns, local);
    }
    return false;
}

std::int32_t CPatternStore::Intern(std::string_view text) {
    // The index hashes and compares string views directly, so a hit builds no std::string.
    const auto found = m_stringIndex.find(text);
    if (found != m_stringIndex.end()) return found->second;
    const std::int32_t id = static_cast<std::int32_t>(m_strings.size());
    m_strings.emplace_back(text);
    m_stringIndex.emplace(m_strings.back(), id);
    return id;
}

// Datatypes are not looked up first: adding an equal one twice gives two ids, and Value() or
// Data() patterns built on them differ as well.
std::int32_t CPatternStore::AddDatatype(Datatype datatype) {
    m_datatypes.push_back(std::move(datatype));
    return static_cast<std::int32_t>(m_datatypes.size()) - 1;
}

}  // namespace rnc
