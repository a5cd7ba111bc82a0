// Test helpers for selectors: a small reader that builds selectors from text
// through the same builders the style-sheet parser calls, and element
// wrappers for a whole DOM with the ancestor filter the cascade would hold.
#pragma once

#include <cctype>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CssCascade/CssEngine.h"
#include "CssParse/CssTables.h"
#include "CssSelect/CssSelector.h"
#include "Foundation/TextConvert.h"

namespace cssselecttest {

using Complex = CCssEngine::CssComplexSelector;
using Compound = CCssEngine::CssCompoundSelector;
using Element = CCssEngine::CssElement;
using Context = CCssEngine::CssApplyContext;

// Reads selector text in the subset the tests use: type, universal, class,
// id, attribute (all operators, quoted or bare values, "i" and "s"),
// pseudo-classes and pseudo-elements with An+B, language and selector-list
// arguments, and the five combinators. A backslash takes the next byte as
// it is. Selectors the grammar refuses give an empty list.
class SelectorReader {
public:
    // Keeps a view, not a copy, so the text must outlive the reader.
    explicit SelectorReader(std::string_view text) : m_text(text) {}

    // Reads selectors separated by commas and stops at the first character that fits none, without
    // judging it. ReadPseudo relies on this: a nested list ends at the ")", which is left for the
    // caller to check.
    std::vector<std::unique_ptr<Complex>> ReadList() {
        std::vector<std::unique_ptr<Complex>> list;
        for (;;) {
            SkipSpace();
            auto complex = ReadComplex();
            // One refused selector drops the whole list, including those already read. A trailing
            // comma does the same, because an empty selector follows it.
            if (!complex)
                return {};
            list.push_back(std::move(complex));
            SkipSpace();
            if (At(','))
                ++m_at;
            else
                break;
        }
        return list;
    }

    bool AtEnd() const { return m_at >= m_text.size(); }

private:
    bool At(char c) const { return m_at < m_text.size() && m_text[m_at] == c; }
    // Gives a null character past the end, which no identifier test accepts, so callers need no
    // bounds check of their own.
    char Peek(std::size_t ahead = 0) const { return m_at + ahead < m_text.size() ? m_text[m_at + ahead] : '\0'; }
    void SkipSpace() {
        // The cast is needed because std::isspace is undefined for negative values, which bytes of
        // 0x80 and above can be when char is signed.
        while (m_at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_at])))
            ++m_at;
    }
    // Bytes from 0x80 up count as name characters, so UTF-8 names are read whole. They are not
    // validated here, which lets tests pass in malformed bytes.
    static bool IsIdentChar(char c) {
        const auto u = static_cast<unsigned char>(c);
        return std::isalnum(u) || c == '-' || c == '_' || u >= 0x80;
    }
    // Takes the byte after a backslash literally, so it\'s reads as it's. The result is empty when
    // no name starts here; callers decide whether that matters.
    std::string ReadIdent() {
        std::string out;
        while (m_at < m_text.size()) {
            if (m_text[m_at] == '\\' && m_at + 1 < m_text.size()) {
                out += m_text[m_at + 1];
                m_at += 2;
            } else if (IsIdentChar(m_text[m_at])) {
                out += m_text[m_at++];
            } else {
                break;
            }
        }
        return out;
    }
    // Expects to stand on the opening quote and accepts the same character as the end, so the
    // other kind of quote may appear inside. An unclosed string returns false.
    bool ReadString(std::string& out) {
        const char quote = Peek();
        ++m_at;
        while (m_at < m_text.size() && m_text[m_at] != quote) {
            if (m_text[m_at] == '\\' && m_at + 1 < m_text.size())
                ++m_at;
            out += m_text[m_at++];
        }
        if (!At(quote))
            return false;
        ++m_at;
        return true;
    }

    // Reads compounds and the combinators between them. It returns null when a compound is empty
    // or malformed, except after a final combinator.
    std::unique_ptr<Complex> ReadComplex() {
        auto complex = std::make_unique<Complex>();
        // The first compound must exist before anything is read: ReadCompound fills the last one
        // in the list, and AddCombinator does nothing on an empty list.
        Complex::AddCompound(*complex);
        if (!ReadCompound(*complex))
            return nullptr;
        for (;;) {
            // Remembers where the white space began, both to tell a descendant combinator from no
            // combinator and to step back when there is none.
            const std::size_t before = m_at;
            SkipSpace();
            int code = 0;
            if (At('>')) {
                code = 2;
            } else if (At('+')) {
                code = 3;
            } else if (At('~')) {
                code = 4;
            } else if (At('|') && Peek(1) == '|') {
                code = 5;
                // Skips the first bar; the shared step below skips the second.
                ++m_at;
            } else if (m_at > before && !AtEnd() && !At(',') && !At(')')) {
                // White space is a combinator only when another compound can follow. In "a b" it
                // is one, in "a , b" or before a closing parenthesis it is not.
                code = 1;
            }
            if (code == 0) {
                m_at = before;
                break;
            }
            // White space has been skipped already, so a descendant combinator has no character
            // left to step over. Doing so would eat the first letter of the next compound.
            if (code != 1)
                ++m_at;
            SkipSpace();
            // Stores the code on the compound just read and opens the next one, which the
            // following ReadCompound call fills.
            Complex::AddCombinator(*complex, code);
            if (AtEnd() || At(',') || At(')'))
                break;  // a selector ending in a combinator: its last compound stays empty
            if (!ReadCompound(*complex))
                return nullptr;
        }
        Complex::Finish(*complex);
        return complex;
    }

    // Reads an optional type or universal selector first, then the other simple selectors in
    // whatever order they come. A type after a class is thus not possible.
    bool ReadCompound(Complex& complex) {
        // The reference stays valid while this compound is read, because nested lists fill
        // selectors of their own and add nothing to this one.
        CssSimpleSelectorList& list = complex.m_compounds.back().m_selectors;
        const std::size_t start = m_at;
        if (At('*')) {
            ++m_at;
            CCssEngine::CssElementSelector type("*");
            Compound::AddElementSelector(list, type);
        } else if (IsIdentChar(Peek()) || At('\\')) {
            CCssEngine::CssElementSelector type(ReadIdent());
            Compound::AddElementSelector(list, type);
        }
        for (;;) {
            if (At('.')) {
                ++m_at;
                CCssEngine::CssClassSelector selector;
                selector.m_name = CssHashedName(ReadIdent());
                Compound::AddClassSelector(list, selector);
            } else if (At('#')) {
                ++m_at;
                CCssEngine::CssIdSelector selector;
                selector.m_name = CssHashedName(ReadIdent());
                Compound::AddIdSelector(list, selector);
            } else if (At('[')) {
                if (!ReadAttribute(list))
                    return false;
            } else if (At(':')) {
                if (!ReadPseudo(complex, list))
                    return false;
            } else {
                break;
            }
        }
        // Nothing consumed means an empty compound, which refuses texts such as "> a".
        return m_at > start;
    }

    bool ReadAttribute(CssSimpleSelectorList& list) {
        ++m_at;
        SkipSpace();
        CCssEngine::CssAttrSelector selector;
        selector.m_name = CssHashedName(ReadIdent());
        SkipSpace();
        // The order matters: the position plus 2 becomes the operator code, so "=" gives 2 and
        // "*=" gives 7.
        static const char* const kOperators[] = {"=", "~=", "|=", "^=", "$=", "*="};
        std::uint32_t op = kCssAttrPresent;
        for (std::uint32_t i = 0; i < 6; ++i) {
            const std::string_view text = kOperators[i];
            if (m_text.substr(m_at, text.size()) == text) {
                op = i + 2;
                m_at += text.size();
                break;
            }
        }
        // Without an operator there is no value and no case flag, so [href] goes straight to the
        // closing bracket.
        if (op != kCssAttrPresent) {
            SkipSpace();
            std::string value;
            if (At('\'') || At('"')) {
                if (!ReadString(value))
                    return false;
            } else {
                value = ReadIdent();
            }
            selector.m_value = CssHashedName(value);
            SkipSpace();
            // The flag is added as a bit to the operator code, so both travel in one value. A bare
            // value must be followed by a space first: in [lang|=en i] the name stops at "en",
            // while "eni" would be one value.
            if (At('i') || At('I')) {
                op |= kCssAttrCaseInsensitive;
                ++m_at;
            } else if (At('s') || At('S')) {
                op |= kCssAttrCaseSensitive;
                ++m_at;
            }
            SkipSpace();
        }
        if (!At(']'))
            return false;
        ++m_at;
        selector.m_flags = op;
        Compound::AddAttrSelector(list, selector);
        return true;
    }

    // Rebuilds the spelling used in the table, with colons and an opening parenthesis for
    // functions, so nth-child with an argument is looked up as ":nth-child(". A pseudo-element
    // also matches an entry with a single colon. Unknown names give 72 for elements and 3 for
    // classes, which ReadPseudo treats as invalid.
    static int PseudoId(const std::string& name, bool element, bool functional) {
        const std::string wanted = (element ? "::" : ":") + name + (functional ? "(" : "");
        const std::string single = ":" + name + (functional ? "(" : "");
        for (int id = 4; id <= 87; ++id) {
            const std::string known = CssPseudoClassName(id);
            if (known == wanted || (element && known == single))
                return id;
        }
        // Names with a second spelling the table does not list first.
        if (wanted == ":host(")
            return 63;
        if (wanted == "::before")
            return 79;
        if (wanted == "::after")
            return 80;
        if (wanted == "::first-line")
            return 73;
        if (wanted == "::first-letter")
            return 74;
        return element ? 72 : 3;
    }

    // An+B as the parser stores it; false when malformed.
    static bool ReadAnPlusB(std::string text, int& a, int& b) {
        // White space is dropped everywhere and letters are lowered, so "2N + 1" is handled as
        // "2n+1".
        std::string compact;
        for (const char c : text)
            if (!std::isspace(static_cast<unsigned char>(c)))
                compact += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (compact == "odd") {
            a = 2, b = 1;
            return true;
        }
        if (compact == "even") {
            a = 2, b = 0;
            return true;
        }
        // Without an "n" the text is a plain position: "3" gives a = 0 and b = 3.
        const std::size_t n = compact.find('n');
        // std::stoi throws when there are no digits or the number does not fit an int; the handler
        // turns both into a malformed result.
        try {
            if (n == std::string::npos) {
                std::size_t used = 0;
                b = std::stoi(compact, &used);
                a = 0;
                // std::stoi stops quietly at the first character it cannot use, so "3x" is refused
                // by comparing lengths.
                return used == compact.size();
            }
            const std::string head = compact.substr(0, n);
            // A missing number means 1 with the sign kept, so "-n+3" gives a = -1 and b = 3.
            a = head.empty() || head == "+" ? 1 : head == "-" ? -1 : std::stoi(head);
            const std::string tail = compact.substr(n + 1);
            if (tail.empty()) {
                b = 0;
                return true;
            }
            std::size_t used = 0;
            b = std::stoi(tail, &used);
            // The second number needs its sign: "2n+1" passes and "2n1" does not.
            return used == tail.size() && (tail[0] == '+' || tail[0] == '-');
        } catch (...) {
            return false;
        }
    }

    // Returns false for a broken shape, such as a missing name or parenthesis, which refuses the
    // whole text. A well-formed pseudo with a bad name or argument is kept and marks the selector
    // invalid instead.
    bool ReadPseudo(Complex& complex, CssSimpleSelectorList& list) {
        ++m_at;
        const bool element = At(':');
        if (element)
            ++m_at;
        const std::string name = ReadIdent();
        if (name.empty())
            return false;
        const bool functional = At('(');
        CCssEngine::CssPseudoSelector selector;
        selector.m_id = static_cast<std::int8_t>(PseudoId(name, element, functional));
        // The mark goes on the selector being read, so an unknown name inside a nested list marks
        // the nested selector here, not the outer one.
        if (selector.m_id == 3 || selector.m_id == 72)
            complex.m_specificity = kCssSpecificityInvalid;
        if (functional) {
            ++m_at;
            const int id = selector.m_id;
            if (id == 4 || id == 5 || id == 6 || id == 7 || id == 63 || id == 64) {
                // The list is created before its content is known, so :is() has an empty list
                // rather than none.
                selector.m_nested = std::make_shared<CssNestedSelectorList>();
                SkipSpace();
                if (!At(')')) {
                    auto nested = ReadList();
                    if (nested.empty())
                        return false;
                    for (auto& one : nested) {
                        if (id == 5)
                            for (const auto& compound : one->m_compounds)
                                for (const auto& simple : compound.m_selectors)
                                    if (simple->GetTypeFlags() == kCssSimplePseudo &&
                                        static_cast<const CCssEngine::CssPseudoSelector&>(*simple).m_id >= 71)
                                        complex.m_specificity = kCssSpecificityInvalid;
                        // Moved only after the scan above, which still needs the nested selector.
                        selector.m_nested->push_back(std::move(one));
                    }
                }
                SkipSpace();
            } else {
                // Other arguments are taken raw up to the next ")", so they cannot contain one. An
                // id handled by neither branch below has its argument read and dropped.
                std::string argument;
                while (!AtEnd() && !At(')'))
                    argument += m_text[m_at++];
                if (id == 9) {
                    std::string range;
                    // The extra comma flushes the last range, so no code is needed after the loop.
                    // "en, 'DE'" yields "en" and "de"; empty pieces are skipped.
                    for (const char c : argument + ",") {
                        if (c == ',') {
                            if (!range.empty())
                                selector.m_arguments.emplace_back(range);
                            range.clear();
                        } else if (!std::isspace(static_cast<unsigned char>(c)) && c != '\'' && c != '"') {
                            range += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                        }
                    }
                } else if (id == 48 || id == 49 || id == 53 || id == 54 || id == 58 || id == 59) {
                    int a = 0, b = 0;
                    if (!ReadAnPlusB(argument, a, b))
                        complex.m_specificity = kCssSpecificityInvalid;
                    selector.m_a = a;
                    selector.m_b = b;
                }
            }
            if (!At(')'))
                return false;
            ++m_at;
        }
        Compound::AddPseudoSelector(list, selector);
        return true;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

// The parser's working selector for one complex selector, not yet copied.
inline std::unique_ptr<Complex> Parse(std::string_view text) {
    SelectorReader reader(text);
    auto list = reader.ReadList();
    // Demands one selector and no text left over, so "a, b" and "a)" both give null.
    if (list.size() != 1 || !reader.AtEnd())
        return nullptr;
    return std::move(list[0]);
}

// The selector as the rule store keeps it: a copy with its cached values.
inline std::unique_ptr<Complex> Build(std::string_view text, bool zeroSpecificity = false) {
    auto working = Parse(text);
    if (!working)
        return nullptr;
    // The working selector dies on return, so the result must be a copy that stands on its own.
    auto copy = std::make_unique<Complex>(*working);
    // Has to run before a test looks at the specificity, XPath text, hashes or bits; Parse alone
    // does not make this call.
    copy->UpdateCachedValues(zeroSpecificity);
    return copy;
}

inline std::string XPathOf(const Complex& complex) {
    const UtfString text = WideToUtf(complex.m_xpath);
    return std::string(text.begin(), text.end());
}

// Whether libxml2 compiles the text, the placeholder filled as matching
// fills it.
inline bool CompilesAsXPath(std::string text, const char* elementName = "td") {
    // The placeholder is 8 characters long. The search restarts from the beginning each time, so
    // elementName must not contain the placeholder or the loop would not end.
    for (std::size_t at = text.find("{{type}}"); at != std::string::npos; at = text.find("{{type}}"))
        text.replace(at, 8, elementName);
    // Compiling checks the expression without needing a document. The compiled form belongs to the
    // caller and is freed below.
    xmlXPathCompExprPtr compiled = xmlXPathCompile(reinterpret_cast<const xmlChar*>(text.c_str()));
    if (!compiled)
        return false;
    xmlXPathFreeCompExpr(compiled);
    return true;
}

// Wrappers for every element of the document, as the cascade walks it.
class WrappedDom {
public:
    explicit WrappedDom(CXmlDoc& document) { Wrap(CXmlElement(document), nullptr, nullptr, 0); }
    explicit WrappedDom(const CXmlNode& root) { Wrap(root, nullptr, nullptr, 0); }

    // Elements are stored in document order, so with duplicate ids the first one in the document
    // is returned. Gives null when there is none.
    Element* ById(const std::string& id) const {
        for (const auto& element : m_elements) {
            UtfString value;
            if (element->GetAttribute(L"id", value) && std::string(value.begin(), value.end()) == id)
                return element.get();
        }
        return nullptr;
    }
    std::vector<Element*> ByName(const std::string& name) const {
        std::vector<Element*> found;
        for (const auto& element : m_elements)
            if (element->m_localName.View() == name)
                found.push_back(element.get());
        return found;
    }
    // Finds the element by address and uses its position in the parallel list. An element that is
    // not part of this DOM gets a shared empty list.
    const std::vector<Element*>& ChildrenOf(const Element* element) const {
        for (std::size_t i = 0; i < m_elements.size(); ++i)
            if (m_elements[i].get() == element)
                return *m_children[i];
        static const std::vector<Element*> none;
        return none;
    }
    std::vector<Element*> All() const {
        std::vector<Element*> all;
        for (const auto& element : m_elements)
            all.push_back(element.get());
        return all;
    }

private:
    // Walks the tree depth first, adding a parent before its children. The two lists must grow
    // together, because ChildrenOf pairs them by position.
    Element* Wrap(const CXmlNode& node, Element* parent, std::vector<Element*>* siblings, int index) {
        m_elements.push_back(std::make_unique<Element>(node, parent, siblings, index));
        m_children.push_back(std::make_unique<std::vector<Element*>>());
        // These pointers are taken before the recursion, which can move the outer vectors. They
        // stay valid because the vectors hold owning pointers and the objects themselves do not
        // move.
        Element* element = m_elements.back().get();
        std::vector<Element*>* children = m_children.back().get();
        int position = 0;
        for (CXmlNode child = node.GetFirstChild(); !child.IsNull(); child = child.GetNextSibling())
            if (child.GetNodeType() == 1)
                children->push_back(Wrap(child, element, children, position++));
        return element;
    }

    std::vector<std::unique_ptr<Element>> m_elements;
    std::vector<std::unique_ptr<std::vector<Element*>>> m_children;
};

// The filter the cascade holds while it matches `element`: every ancestor
// counted up.
inline void FillAncestorFilter(Context& context, Element& element) {
    // Counting adds to what is there, so a reused context must be cleared first. The element
    // itself is not counted, just as a selector's ancestor hashes leave out its last compound.
    context.m_filter.fill(0);
    for (Element* ancestor = element.m_parent; ancestor; ancestor = ancestor->m_parent)
        context.CountUp(*ancestor);
}

}  // namespace cssselecttest
