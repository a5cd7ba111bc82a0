// The kit's pattern store: interned, normalised patterns and name classes,
// with the strings they name. Ids are indexes; 0 is notAllowed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace rnc {

enum PatternKind : std::uint8_t {
    kPatNotAllowed,
    kPatEmpty,
    kPatText,
    kPatChoice,      // a, b
    kPatInterleave,  // a, b
    kPatGroup,       // a, b
    kPatOneOrMore,   // a
    kPatList,        // a
    kPatData,        // a = datatype, b = except (0: none)
    kPatValue,       // a = datatype, b = string
    kPatAttribute,   // a = name class, b = content
    kPatElement,     // a = name class, b = element slot
    kPatAfter,       // a, b
};

enum NameClassKind : std::uint8_t {
    kNcAnyName,    // a = except (-1: none)
    kNcNsName,     // ns, a = except (-1: none)
    kNcName,       // ns, local
    kNcChoice,     // a, b
};

struct Pattern {
    PatternKind kind;
    bool nullable;
    std::int32_t a;
    std::int32_t b;
};

struct NameClass {
    NameClassKind kind;
    std::int32_t ns;
    std::int32_t local;
    std::int32_t a;
    std::int32_t b;
};

// A datatype with its parameters, checked by one library.
struct Datatype {
    std::int32_t library;  // index into the registered libraries
    std::string type;
    std::vector<std::string> parameters;  // name, value, name, value...
    std::int32_t compiled = -1;           // the library's own compiled form
};

class CPatternStore {
public:
    CPatternStore();

    std::int32_t NotAllowed() const { return 0; }
    std::int32_t Empty() const { return 1; }
    std::int32_t Text() const { return 2; }
    std::int32_t Choice(std::int32_t a, std::int32_t b);
    std::int32_t Group(std::int32_t a, std::int32_t b);
    std::int32_t Interleave(std::int32_t a, std::int32_t b);
    std::int32_t After(std::int32_t a, std::int32_t b);
    std::int32_t OneOrMore(std::int32_t p);
    std::int32_t List(std::int32_t p);
    std::int32_t Data(std::int32_t datatype, std::int32_t except);
    std::int32_t Value(std::int32_t datatype, std::int32_t string);
    std::int32_t Attribute(std::int32_t nameClass, std::int32_t content);
    // A new element; its content is set once compiled.
    std::int32_t Element(std::int32_t nameClass);
    void SetElementContent(std::int32_t element, std::int32_t content) { m_slots[At(element).b] = content; }
    std::int32_t ElementContent(std::int32_t element) const { return m_slots[At(element).b]; }

    const Pattern& At(std::int32_t p) const { return m_patterns[static_cast<std::size_t>(p)]; }
    bool Nullable(std::int32_t p) const { return At(p).nullable; }
    std::int32_t Count() const { return static_cast<std::int32_t>(m_patterns.size()); }

    std::int32_t AnyName(std::int32_t except);
    std::int32_t NsName(std::int32_t ns, std::int32_t except);
    std::int32_t Name(std::int32_t ns, std::int32_t local);
    std::int32_t NameChoice(std::int32_t a, std::int32_t b);
    const NameClass& NameAt(std::int32_t nc) const { return m_names[static_cast<std::size_t>(nc)]; }
    bool Contains(std::int32_t nc, std::int32_t ns, std::int32_t local) const;

    std::int32_t Intern(std::string_view text);
    const std::string& String(std::int32_t id) const { return m_strings[static_cast<std::size_t>(id)]; }

    std::int32_t AddDatatype(Datatype datatype);
    Datatype& DatatypeAt(std::int32_t id) { return m_datatypes[static_cast<std::size_t>(id)]; }

    // The first id not part of any loaded schema.
    struct Mark {
        std::int32_t patterns = 0;
        std::int32_t strings = 0;
    };
    Mark GetMark() const { return {Count(), static_cast<std::int32_t>(m_strings.size())}; }
    // Forgets every pattern and string made after the mark.
    void Truncate(const Mark& mark);
    // Everything forgotten (a new schema generation).
    void Clear();

private:
    std::int32_t Make(PatternKind kind, std::int32_t a, std::int32_t b, bool nullable);
    std::int32_t MakeName(NameClass nc);
    // Flattened, sorted, deduplicated members of a choice.
    void ChoiceMembers(std::int32_t p, std::vector<std::int32_t>& out) const;

    struct KeyHash {
        std::size_t operator()(std::uint64_t k) const { return static_cast<std::size_t>(k * 0x9E3779B97F4A7C15ull >> 17); }
    };
    // Ids stay below 2^30, so kind, a and b pack into one word.
    static std::uint64_t Key(PatternKind kind, std::int32_t a, std::int32_t b) {
        return (std::uint64_t(kind) << 60) | (std::uint64_t(std::uint32_t(a)) << 30) | std::uint32_t(b);
    }

    std::vector<Pattern> m_patterns;
    std::unordered_map<std::uint64_t, std::int32_t, KeyHash> m_index;
    std::vector<std::int32_t> m_slots;
    std::vector<NameClass> m_names;
    std::unordered_map<std::string, std::int32_t> m_nameIndex;
    std::vector<std::string> m_strings;
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };
    std::unordered_map<std::string, std::int32_t, StringHash, std::equal_to<>> m_stringIndex;
    std::vector<Datatype> m_datatypes;
};

}  // namespace rnc
