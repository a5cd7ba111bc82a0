// XML Schema regular expressions: parse to a tree, emit a state program, run
// it over the value with one set of live states per character.
#include "Html/Rnc/RncRegex.h"

#include <string>

namespace rnc {

namespace {

// A larger program comes only from silly counts such as a{100000}.
constexpr std::size_t kMaxProgram = 1 << 16;

// A parsed piece of the expression. kAtom uses cls, an index into the regex's classes; kConcat and
// kAlt use children; kRepeat uses min, max and its single child.
struct Node {
    enum Kind { kAtom, kConcat, kAlt, kRepeat } kind;
    int cls = -1;
    int min = 0;
    int max = 0;  // -1: unbounded
    std::vector<Node> children;
};

// One code point of UTF-8, U+FFFD for a bad sequence.
std::uint32_t NextCodePoint(std::string_view text, std::size_t& at) {
    // The caller must make sure that at is inside the text. At least one byte is consumed per
    // call, so loops over a value always move on.
    const unsigned char c = static_cast<unsigned char>(text[at++]);
    if (c < 0x80) return c;
    int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    if (more < 0) return 0xFFFD;
    // The shift leaves the payload bits of the lead byte: five, four or three for sequences of
    // two, three or four bytes. For C3 A9 this gives 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
    std::uint32_t cp = c & (0x3F >> more);
    for (; more > 0; --more) {
        // The offending byte is not consumed, so it starts the next character.
        if (at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (static_cast<unsigned char>(text[at++]) & 0x3F);
    }
    return cp;
}

bool InRanges(std::uint32_t c, std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> ranges) {
    for (const auto& [low, high] : ranges)
        if (c >= low && c <= high) return true;
    return false;
}

// The gaps at 0xD7 and 0xF7 leave out the multiplication and division signs.
bool IsNameStart(std::uint32_t c) {
    return InRanges(c, {{':', ':'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}, {0xC0, 0xD6}, {0xD8, 0xF6}, {0xF8, 0x2FF},
                        {0x370, 0x37D}, {0x37F, 0x1FFF}, {0x200C, 0x200D}, {0x2070, 0x218F}, {0x2C00, 0x2FEF},
                        {0x3001, 0xD7FF}, {0xF900, 0xFDCF}, {0xFDF0, 0xFFFD}, {0x10000, 0xEFFFF}});
}

bool IsNameChar(std::uint32_t c) {
    return IsNameStart(c) || InRanges(c, {{'-', '.'}, {'0', '9'}, {0xB7, 0xB7}, {0x300, 0x36F}, {0x203F, 0x2040}});
}

// Every character but punctuation, separators and controls.
bool IsWordChar(std::uint32_t c) {
    // The ASCII signs listed here are symbols in Unicode, not punctuation, so they count as word
    // characters. The underscore is punctuation and does not.
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         c == '$' || c == '+' || c == '<' || c == '=' || c == '>' || c == '^' || c == '`' ||
                         c == '|' || c == '~';
    return !InRanges(c, {{0x80, 0xA0}, {0xA1, 0xA1}, {0xA7, 0xA7}, {0xAB, 0xAB}, {0xAD, 0xAD}, {0xB6, 0xB7},
                         {0xBB, 0xBB}, {0xBF, 0xBF}, {0x2000, 0x206F}, {0x3000, 0x3003}, {0xD800, 0xF8FF},
                         {0xFEFF, 0xFEFF}});
}

bool BuiltinHas(int letter, std::uint32_t c) {
    switch (letter) {
        case 's': return c == ' ' || c == '\t' || c == '\n' || c == '\r';
        case 'd': return c >= '0' && c <= '9';
        case 'w': return IsWordChar(c);
        case 'i': return IsNameStart(c);
        case 'c': return IsNameChar(c);
        case '.': return c != '\n' && c != '\r';
        // A capital letter is the complement of its small one: 'D' maps to 'd' and the answer is
        // inverted.
        case 'S': case 'D': case 'W': case 'I': case 'C': return !BuiltinHas(letter - 'A' + 'a', c);
    }
    return false;
}

}  // namespace

// Recursive descent over the expression, then code generation. Parse() builds the Node tree and
// stores character classes in the regex as it meets them; Emit() then appends instructions that
// refer to those classes by index. The text is only viewed, so it must outlive the parser.
class CRegexParser {
public:
    CRegexParser(CXsdRegex& regex, std::string_view text) : m_regex(regex), m_text(text) {}

    bool Parse(Node& root, int& error) {
        root = Alternatives();
        // Without an error, Alternatives() stops at the end or at a ')' that no group opened, as
        // in "a)b".
        if (m_error == 0 && m_at < m_text.size()) m_error = m_text[m_at] == ')' ? kRxErNopla : kRxErBadch;
        error = m_error;
        return m_error == 0;
    }

    // Appends the code for one node so that it falls through to whatever is emitted next. Targets
    // are kept as indexes and filled in once known, because the vector may move while it grows.
    bool Emit(const Node& node) {
        std::vector<CXsdRegex::Instruction>& program = m_regex.m_program;
        // Checked on entry to each node, so counted repeats stop soon after the limit is passed
        // rather than being expanded in full.
        if (program.size() > kMaxProgram) return false;
        switch (node.kind) {
            case Node::kAtom: program.push_back({CXsdRegex::Instruction::kChar, node.cls, 0}); return true;
            case Node::kConcat:
                for (const Node& child : node.children)
                    if (!Emit(child)) return false;
                return true;
            // Each branch but the last is preceded by a split and followed by a jump to the common
            // end. For a|b: 0 split 1 or 3, 1 char a, 2 jump 4, 3 char b, with 4 the next
            // instruction.
            case Node::kAlt: {
                std::vector<std::size_t> jumps;
                for (std::size_t i = 0; i < node.children.size(); ++i) {
                    std::size_t split = 0;
                    const bool last = i + 1 == node.children.size();
                    if (!last) {
                        split = program.size();
                        program.push_back({CXsdRegex::Instruction::kSplit, int(split + 1), 0});
                    }
                    if (!Emit(node.children[i])) return false;
                    if (!last) {
                        jumps.push_back(program.size());
                        program.push_back({CXsdRegex::Instruction::kJump, 0, 0});
                        program[split].y = static_cast<int>(program.size());
                    }
                }
                for (const std::size_t jump : jumps) program[jump].x = static_cast<int>(program.size());
                return true;
            }
            case Node::kRepeat: {
                const Node& body = node.children[0];
                // The required copies are written out one after another; the program has no
                // counters.
                for (int i = 0; i < node.min; ++i)
                    if (!Emit(body)) return false;
                if (node.max < 0) {
                    // The unbounded part is a loop whose split either enters the body or leaves.
                    // a+ becomes 0 char a, 1 split 2 or 4, 2 char a, 3 jump 1.
                    const std::size_t split = program.size();
                    program.push_back({CXsdRegex::Instruction::kSplit, int(split + 1), 0});
                    if (!Emit(body)) return false;
                    program.push_back({CXsdRegex::Instruction::kJump, int(split), 0});
                    program[split].y = static_cast<int>(program.size());
                    return true;
                }
                // Each optional copy has its own split, and they all leave to the same end, since
                // skipping one copy means skipping the rest. a{2,4} becomes 0 and 1 char a, 2
                // split 3 or 6, 3 char a, 4 split 5 or 6, 5 char a.
                std::vector<std::size_t> splits;
                for (int i = node.min; i < node.max; ++i) {
                    splits.push_back(program.size());
                    program.push_back({CXsdRegex::Instruction::kSplit, int(program.size() + 1), 0});
                    if (!Emit(body)) return false;
                }
                for (const std::size_t split : splits) program[split].y = static_cast<int>(program.size());
                return true;
            }
        }
        return true;
    }

private:
    bool AtEnd() const { return m_at >= m_text.size(); }
    // The zero returned at the end equals none of the syntax characters, so callers can compare
    // without testing AtEnd() first.
    char Peek() const { return AtEnd() ? '\0' : m_text[m_at]; }
    void Fail(int code) {
        // The first error is kept, because later ones may only follow from it.
        if (m_error == 0) m_error = code;
    }

    Node Alternatives() {
        Node alt{Node::kAlt, -1, 0, 0, {}};
        alt.children.push_back(Branch());
        while (m_error == 0 && Peek() == '|') {
            ++m_at;
            alt.children.push_back(Branch());
        }
        // A lone branch is returned without the kAlt wrapper.
        return alt.children.size() == 1 ? std::move(alt.children[0]) : alt;
    }

    // An empty branch is allowed and gives a kConcat without children, which emits nothing and
    // matches the empty string. So "a|" accepts "a" or an empty value.
    Node Branch() {
        Node concat{Node::kConcat, -1, 0, 0, {}};
        while (m_error == 0 && !AtEnd() && Peek() != '|' && Peek() != ')') concat.children.push_back(Piece());
        return concat;
    }

    int Number() {
        if (AtEnd() || Peek() < '0' || Peek() > '9') {
            Fail(kRxErNodgt);
            return 0;
        }
        long value = 0;
        while (!AtEnd() && Peek() >= '0' && Peek() <= '9') {
            // The cap of 1048576 keeps value from overflowing however many digits follow, while
            // the loop still consumes them all.
            value = std::min<long>(value * 10 + (Peek() - '0'), 1L << 20);
            ++m_at;
        }
        return static_cast<int>(value);
    }

    // Takes one quantifier at most. In "a**" the second star is left for the next Atom(), which
    // refuses it.
    Node Piece() {
        Node atom = Atom();
        if (m_error) return atom;
        int min = -1, max = -1;
        switch (Peek()) {
            case '?': min = 0, max = 1; ++m_at; break;
            case '*': min = 0, max = -1; ++m_at; break;
            case '+': min = 1, max = -1; ++m_at; break;
            case '{':
                ++m_at;
                // {2} gives 2 and 2, {2,} gives 2 and -1 for no upper bound, and {2,4} gives 2 and
                // 4. A missing lower bound, as in {,4}, fails in Number().
                min = Number();
                max = min;
                if (Peek() == ',') {
                    ++m_at;
                    max = Peek() == '}' ? -1 : Number();
                }
                if (m_error) return atom;
                if (Peek() != '}') {
                    Fail(kRxErNorcu);
                    return atom;
                }
                ++m_at;
                if (max >= 0 && max < min) Fail(kRxErDnuob);
                break;
            default: return atom;
        }
        Node repeat{Node::kRepeat, -1, 0, 0, {}};
        repeat.min = min;
        repeat.max = max;
        repeat.children.push_back(std::move(atom));
        return repeat;
    }

    // A subtracted class is stored before the class that refers to it, so subtract always points
    // to a lower index and the recursion in ClassHas() ends.
    int NewClass(CXsdRegex::CharClass cls) {
        m_regex.m_classes.push_back(std::move(cls));
        return static_cast<int>(m_regex.m_classes.size()) - 1;
    }

    // After a backslash: a single-character escape (its code point) or a
    // class escape (letter stored in `builtin`).
    bool Escape(std::uint32_t& c, int& builtin) {
        // Callers must test builtin before using c, which is left untouched for a class escape.
        // When false is returned, the error has already been recorded.
        builtin = 0;
        if (AtEnd()) {
            Fail(kRxErUnfin);
            return false;
        }
        const char e = m_text[m_at++];
        switch (e) {
            case 'n': c = '\n'; return true;
            case 'r': c = '\r'; return true;
            case 't': c = '\t'; return true;
            case '\\': case '|': case '.': case '-': case '^': case '?': case '*': case '+': case '{': case '}':
            case '(': case ')': case '[': case ']': c = static_cast<unsigned char>(e); return true;
            case 's': case 'S': case 'd': case 'D': case 'w': case 'W': case 'i': case 'I': case 'c': case 'C':
                builtin = e;
                return true;
            case 'p': case 'P': Fail(kRxErBadcl); return false;
            default: Fail(kRxErBadch); return false;
        }
    }

    Node Atom() {
        Node atom{Node::kAtom, -1, 0, 0, {}};
        const char c = Peek();
        if (c == '(') {
            ++m_at;
            // A group leaves no node of its own: its content is returned as the atom, so a
            // following quantifier applies to all of it.
            Node inner = Alternatives();
            if (m_error == 0 && Peek() != ')') Fail(kRxErNorpa);
            // After an error this may step beyond the end. Nothing reads on from there, since
            // AtEnd() compares with >= and the parsing loops stop once m_error is set.
            ++m_at;
            return inner;
        }
        if (c == '[') {
            ++m_at;
            atom.cls = ClassExpression();
            if (m_error == 0 && Peek() != ']') Fail(kRxErNorsq);
            ++m_at;
            return atom;
        }
        CXsdRegex::CharClass cls;
        if (c == '.') {
            ++m_at;
            cls.builtins.push_back('.');
        } else if (c == '\\') {
            ++m_at;
            std::uint32_t code = 0;
            int builtin = 0;
            if (!Escape(code, builtin)) return atom;
            if (builtin) cls.builtins.push_back(builtin);
            else cls.ranges.emplace_back(code, code);
        } else if (c == '?' || c == '*' || c == '+' || c == '{' || c == '}' || c == ']') {
            // Reached by a quantifier with nothing to repeat, as in "*a", or by a bare '}' or ']'.
            Fail(kRxErBadch);
            return atom;
        } else {
            // '^' and '$' come through here as ordinary characters; there are no anchors, because
            // Matches() requires the whole value to fit.
            const std::uint32_t code = NextCodePoint(m_text, m_at);
            cls.ranges.emplace_back(code, code);
        }
        atom.cls = NewClass(std::move(cls));
        return atom;
    }

    // Inside "[": the group, an optional "-[...]" subtraction; "]" left for the caller.
    int ClassExpression() {
        // A '^' negates only in first place; further on it is read as a literal.
        CXsdRegex::CharClass cls;
        if (Peek() == '^') {
            cls.negated = true;
            ++m_at;
        }
        bool first = true;
        while (m_error == 0) {
            if (AtEnd()) {
                Fail(kRxErNorsq);
                break;
            }
            const char c = Peek();
            // A ']' in first place, also after '^', is taken as a literal, so "[]a]" holds ']' and
            // 'a'.
            if (c == ']' && !first) break;
            // In "[a-z-[aeiou]]" this skips "-[", reads the vowels as a class of their own and
            // steps over the inner ']'. The outer ']' must follow directly, so a subtraction can
            // only come last.
            if (c == '-' && m_at + 1 < m_text.size() && m_text[m_at + 1] == '[') {
                m_at += 2;
                const int subtract = ClassExpression();
                if (m_error == 0 && Peek() != ']') Fail(kRxErNorsq);
                ++m_at;
                cls.subtract = subtract;
                if (m_error == 0 && Peek() != ']') Fail(kRxErNorsq);
                break;
            }
            if (c == '[') {
                Fail(kRxErNotrc);
                break;
            }
            std::uint32_t low = 0;
            int builtin = 0;
            if (c == '\\') {
                ++m_at;
                if (!Escape(low, builtin)) break;
            } else {
                low = NextCodePoint(m_text, m_at);
            }
            first = false;
            // A class escape cannot open a range, so in "[\d-z]" the '-' is read next as a
            // literal.
            if (builtin) {
                cls.builtins.push_back(builtin);
                continue;
            }
            std::uint32_t high = low;
            // A '-' before ']' is a literal and one before '[' starts a subtraction; both are left
            // for the next turn of the loop.
            if (Peek() == '-' && m_at + 1 < m_text.size() && m_text[m_at + 1] != ']' && m_text[m_at + 1] != '[') {
                ++m_at;
                if (Peek() == '\\') {
                    ++m_at;
                    if (!Escape(high, builtin)) break;
                    if (builtin) {
                        Fail(kRxErNotrc);
                        break;
                    }
                } else {
                    high = NextCodePoint(m_text, m_at);
                }
                // A reversed range such as "[z-a]" is an error, not an empty set.
                if (high < low) Fail(kRxErDnuob);
            }
            cls.ranges.emplace_back(low, high);
        }
        return NewClass(std::move(cls));
    }

    CXsdRegex& m_regex;
    std::string_view m_text;
    std::size_t m_at = 0;
    // 0 means no error so far.
    int m_error = 0;
};

// Returns null with error set if the expression is malformed or its program grows too large; the
// latter is reported as kRxErUnfin.
std::unique_ptr<CXsdRegex> CXsdRegex::Compile(std::string_view expression, int& error) {
    auto regex = std::make_unique<CXsdRegex>();
    CRegexParser parser(*regex, expression);
    Node root;
    error = 0;
    if (!parser.Parse(root, error)) return nullptr;
    if (!parser.Emit(root)) {
        error = kRxErUnfin;
        return nullptr;
    }
    // This must come last: splits and jumps that leave the end of the expression were given this
    // very index as their target.
    regex->m_program.push_back({Instruction::kMatch, 0, 0});
    return regex;
}

// Negation applies to the ranges and builtins together, and the subtraction is taken from the
// negated result. For "[^a-z-[0-9]]", '!' is in, 'b' falls to the negation and '5' to the
// subtraction.
bool CXsdRegex::ClassHas(int cls, std::uint32_t c) const {
    const CharClass& k = m_classes[static_cast<std::size_t>(cls)];
    bool in = false;
    for (const auto& [low, high] : k.ranges)
        if (c >= low && c <= high) {
            in = true;
            break;
        }
    if (!in)
        for (const int letter : k.builtins)
            if (BuiltinHas(letter, c)) {
                in = true;
                break;
            }
    if (k.negated) in = !in;
    return in && !(k.subtract >= 0 && ClassHas(k.subtract, c));
}

// All alternatives advance together, so there is no backtracking, and the work per character is
// bounded by the size of the program.
bool CXsdRegex::Matches(std::string_view value) const {
    const std::size_t n = m_program.size();
    std::vector<int> current, next, stack;
    // A state counts as seen if its entry equals the current generation, which saves clearing the
    // vector for each character. Generations start at 1 so that the initial zeros mean unseen.
    std::vector<std::uint32_t> seen(n, 0);
    std::uint32_t generation = 1;
    current.reserve(n);
    next.reserve(n);
    // Follows jumps and splits from start without consuming input and lists only the kChar and
    // kMatch states it reaches. The seen test keeps states unique and also ends the loops that a
    // body able to match nothing creates, as in (a*)*.
    auto add = [&](std::vector<int>& list, int start) {
        stack.push_back(start);
        while (!stack.empty()) {
            const int pc = stack.back();
            stack.pop_back();
            if (seen[static_cast<std::size_t>(pc)] == generation) continue;
            seen[static_cast<std::size_t>(pc)] = generation;
            const Instruction& in = m_program[static_cast<std::size_t>(pc)];
            if (in.op == Instruction::kJump) {
                stack.push_back(in.x);
            } else if (in.op == Instruction::kSplit) {
                stack.push_back(in.y);
                stack.push_back(in.x);
            } else {
                list.push_back(pc);
            }
        }
    };
    add(current, 0);
    std::size_t at = 0;
    while (at < value.size()) {
        if (current.empty()) return false;
        const std::uint32_t c = NextCodePoint(value, at);
        // A new generation must begin before next is filled, or states seen for the previous
        // character would be skipped.
        ++generation;
        next.clear();
        for (const int pc : current) {
            const Instruction& in = m_program[static_cast<std::size_t>(pc)];
            // A kMatch state does not carry over to the next character, so a match that ends early
            // is dropped: "ab" against "abc" has no live state after 'c'. pc + 1 exists because
            // the program ends in kMatch.
            if (in.op == Instruction::kChar && ClassHas(in.x, c)) add(next, pc + 1);
        }
        current.swap(next);
    }
    // For an empty value these are the states reachable from the start, so a* accepts it and a+
    // does not.
    for (const int pc : current)
        if (m_program[static_cast<std::size_t>(pc)].op == Instruction::kMatch) return true;
    return false;
}

}  // namespace rnc
