/*
 * Turns gumbo's tree-builder errors into identifiers and messages with a byte offset. Collect
 * walks the library's error list, passes over other error types and hands each remaining record to
 * a mapper made for that page. The mapper works out the complaint from two things: the token found
 * in the page text at the error's offset, and the stack of open elements saved in the record.
 * Collect then drops repeats by comparing with the last error kept, so the library's order
 * matters.
 */
#include "Html/Html5TreeErrors.h"

#include <algorithm>
#include <cstdint>

#include "Foundation/AsciiCase.h"

namespace {

// The library's error record. Its header is not installed, so the layout of
// the 0.10 series is restated here; only the tree builder's errors are read.
struct LibraryParserError {
    int inputType;
    GumboTag inputTag;
    int insertionMode;
    GumboVector tagStack;  // GumboTag values stored in the pointers
};

// Records are read by casting the library's pointers to this type, so field order and sizes must
// match the library's. The parser member of the union may be read only for the two types below;
// Collect checks the type before it calls Map.
struct LibraryError {
    int type;
    GumboSourcePosition position;
    const char* originalText;
    union {
        std::uint64_t codepoint;
        LibraryParserError parser;
    } v;
};

constexpr int kParserError = 40;
constexpr int kUnacknowledgedSelfClosing = 41;

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

enum class Token { StartTag, EndTag, Doctype, Comment, Text, Eof };

// Judges the token from its first characters alone. "<p" is a start tag, "</" an end tag whatever
// follows, and "<!" a comment unless the next seven letters spell doctype in any case, hence the 2
// + 7 = 9 characters needed. "<3" and a lone "<" are text.
Token KindAt(std::string_view page, std::size_t offset) {
    if (offset >= page.size()) return Token::Eof;
    const std::string_view rest = page.substr(offset);
    if (rest.size() >= 2 && rest[0] == '<') {
        const char c = rest[1];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return Token::StartTag;
        if (c == '/') return Token::EndTag;
        if (c == '!') {
            if (rest.size() >= 9) {
                std::string word;
                for (char k : rest.substr(2, 7)) word += LowerAsciiChar(k);
                if (word == "doctype") return Token::Doctype;
            }
            return Token::Comment;
        }
    }
    return Token::Text;
}

// Expects the offset of a '<'. For "</DIV >" it skips "</", lowers the letters and stops at the
// space, giving "div"; for "</>" the name is empty.
std::string TagNameAt(std::string_view page, std::size_t offset) {
    std::size_t i = offset + 1;
    if (i < page.size() && page[i] == '/') ++i;
    std::string name;
    for (; i < page.size() && !IsSpace(page[i]) && page[i] != '/' && page[i] != '>'; ++i) name += LowerAsciiChar(page[i]);
    return name;
}

// The tag number is stored in the pointer value itself, so the pointer must never be followed. The
// index must be below the stack's length.
GumboTag StackTag(const GumboVector& stack, unsigned index) {
    return static_cast<GumboTag>(reinterpret_cast<std::uintptr_t>(stack.data[index]));
}

bool OnStack(const GumboVector& stack, GumboTag tag) {
    for (unsigned i = 0; i < stack.length; ++i) {
        if (StackTag(stack, i) == tag) return true;
    }
    return false;
}

bool IsTableContext(GumboTag tag) {
    return tag == GUMBO_TAG_TABLE || tag == GUMBO_TAG_TBODY || tag == GUMBO_TAG_THEAD || tag == GUMBO_TAG_TFOOT ||
           tag == GUMBO_TAG_TR;
}

bool IsHeading(GumboTag tag) {
    return tag == GUMBO_TAG_H1 || tag == GUMBO_TAG_H2 || tag == GUMBO_TAG_H3 || tag == GUMBO_TAG_H4 ||
           tag == GUMBO_TAG_H5 || tag == GUMBO_TAG_H6;
}

// Searches from the innermost element outwards, and the first match decides. With svg,
// foreignObject, div open, foreignObject is met before svg and the answer is false. The loop
// counts down without passing zero, so an empty stack simply gives false.
bool IsInForeignContent(const GumboVector& stack) {
    for (unsigned i = stack.length; i-- > 0;) {
        const GumboTag tag = StackTag(stack, i);
        if (tag == GUMBO_TAG_SVG || tag == GUMBO_TAG_MATH) return true;
        if (tag == GUMBO_TAG_FOREIGNOBJECT || tag == GUMBO_TAG_DESC || tag == GUMBO_TAG_BODY) return false;
    }
    return false;
}

std::string Quoted(const std::string& name) {
    return "`" + name + "`";
}

class CMapper {
public:
    CMapper(const GumboOutput& output, std::string_view page)
        : m_page(page), m_hasDoctype(output.document->v.document.has_doctype) {}

    Html5TreeErrors::TreeError Map(const LibraryError& error);

private:
    std::string_view m_page;
    bool m_hasDoctype;
    // Limits the complaint about a missing or quirky doctype to one for the page, so a mapper must
    // serve one page only and see its errors in order.
    bool m_doctypeReported = false;
};

Html5TreeErrors::TreeError CMapper::Map(const LibraryError& error) {
    // Clamped to the page's size, so a position past the end is read as end of file instead of
    // running out of the text.
    const std::size_t offset = std::min<std::size_t>(error.position.offset, m_page.size());
    const GumboVector& stack = error.v.parser.tagStack;
    // An empty stack gives GUMBO_TAG_LAST, which matches none of the context tests below.
    const GumboTag current = stack.length ? StackTag(stack, stack.length - 1) : GUMBO_TAG_LAST;
    const Token kind = KindAt(m_page, offset);
    const std::string name = (kind == Token::StartTag || kind == Token::EndTag) ? TagNameAt(m_page, offset) : "";
    const GumboTag tag = name.empty() ? GUMBO_TAG_UNKNOWN : gumbo_tag_enum(name.c_str());
    auto make = [&](std::string id, std::string message) {
        return Html5TreeErrors::TreeError{std::move(id), std::move(message), offset};
    };

    // Handled before the doctype logic, so a self-closing complaint cannot use up the single
    // doctype report.
    if (error.type == kUnacknowledgedSelfClosing) {
        return make("errSelfClosingNonVoid-" + name,
                    "Self-closing syntax (\"/>\") used on the non-void element " + Quoted(name) + "; the slash is ignored.");
    }
    // The first complaint before anything is open, on a page without a
    // doctype, is the missing doctype itself.
    if (stack.length == 0 && kind != Token::Doctype && !m_hasDoctype && !m_doctypeReported) {
        m_doctypeReported = true;
        switch (kind) {
            case Token::StartTag: return make("errStartTagWithoutDoctype", "Start tag seen without seeing a doctype first.");
            case Token::EndTag: return make("errEndTagSeenWithoutDoctype", "End tag seen without seeing a doctype first.");
            case Token::Eof: return make("errEofWithoutDoctype", "End of file seen without seeing a doctype first.");
            default: return make("errNonSpaceWithoutDoctype", "Text seen without seeing a doctype first.");
        }
    }
    switch (kind) {
        case Token::Doctype:
            // Only a doctype met before any element is open, with no doctype complaint made yet,
            // counts as quirky; any other is stray.
            if (stack.length == 0 && !m_doctypeReported) {
                m_doctypeReported = true;
                return make("errQuirkyDoctype", Html5TreeErrors::QuirkyDoctypeText());
            }
            return make("errStrayDoctype", "Stray doctype.");
        case Token::Eof:
            return make("errEofWithUnclosedElements", "End of file seen, but there were open elements.");
        case Token::EndTag:
            // Unknown names all share one tag value, so the stack cannot tell whether this one is
            // open. They get the open-elements message instead of being called stray.
            if (tag != GUMBO_TAG_UNKNOWN && !OnStack(stack, tag)) {
                return make("errStrayEndTag-" + name, "Stray end tag " + Quoted(name) + ".");
            }
            return make("errEndTagWithOpenElements-" + name,
                        "End tag " + Quoted(name) + " seen, but there were open elements.");
        case Token::StartTag:
            if (tag == GUMBO_TAG_HTML) return make("errStrayStartTag-html", "Stray start tag `html`.");
            if (tag == GUMBO_TAG_BODY) return make("errFooSeenWhenFooOpen-body", "A body start tag seen, but a body element is already open.");
            if (tag == GUMBO_TAG_FRAMESET) return make("errFramesetStart", "A frameset start tag seen after the body began.");
            // The order of these tests picks the message, from the specific to the general. An `a`
            // inside an open `a` is reported as such even when the current element is a table row.
            // A nested `select` is caught here too, so it does not reach the test for tags inside
            // `select`.
            if (tag != GUMBO_TAG_UNKNOWN && OnStack(stack, tag) &&
                (tag == GUMBO_TAG_A || tag == GUMBO_TAG_NOBR || tag == GUMBO_TAG_BUTTON || tag == GUMBO_TAG_FORM ||
                 tag == GUMBO_TAG_SELECT)) {
                return make("errFooSeenWhenFooOpen-" + name,
                            "Start tag " + Quoted(name) + " seen, but an element of the same type was already open.");
            }
            if (IsHeading(tag) && IsHeading(current)) {
                return make("errHeadingWhenHeadingOpen", "A heading start tag seen while another heading is open.");
            }
            // Looks at the innermost element only: a tag inside a table cell is not a tag directly
            // in the table. The `select` test below takes the whole stack instead.
            if (IsTableContext(current)) {
                return make("errStartTagInTable-" + name,
                            "Start tag " + Quoted(name) + " seen in `table`; it is moved out of the table.");
            }
            if (OnStack(stack, GUMBO_TAG_SELECT)) {
                return make("errStartTagInSelect-" + name, "Start tag " + Quoted(name) + " seen in `select`.");
            }
            return make("errStrayStartTag-" + name, "Stray start tag " + Quoted(name) + ".");
        case Token::Comment:
            return make("errStrayComment", "Misplaced comment.");
        case Token::Text:
            break;
    }
    // Only text gets this far, and KindAt gives that kind only for offsets inside the page, so the
    // index is valid.
    if (m_page[offset] == '\0') return make("errNullInContent", "A NUL character in the page content is dropped.");
    if (IsTableContext(current)) return make("errNonSpaceInTable", "Text seen directly in `table`; it is moved out of the table.");
    if (OnStack(stack, GUMBO_TAG_FRAMESET)) return make("errNonSpaceInFrameset", "Text seen in `frameset`.");
    if (current == GUMBO_TAG_COLGROUP) return make("errNonSpaceInColgroup", "Text seen in `colgroup`.");
    return make("errNonSpaceAfterBody", "Text seen after the end of the body.");
}

}  // namespace

namespace Html5TreeErrors {

bool IsId(std::string_view id) {
    static const char* const kPrefixes[] = {
        "errStartTagWithoutDoctype", "errEndTagSeenWithoutDoctype", "errEofWithoutDoctype", "errNonSpaceWithoutDoctype",
        "errQuirkyDoctype", "errStrayDoctype", "errEofWithUnclosedElements", "errStrayEndTag-",
        "errEndTagWithOpenElements-", "errStrayStartTag-", "errFooSeenWhenFooOpen-", "errHeadingWhenHeadingOpen",
        "errStartTagInTable-", "errStartTagInSelect-", "errStrayComment", "errNullInContent", "errNonSpaceInTable",
        "errNonSpaceInFrameset", "errNonSpaceInColgroup", "errNonSpaceAfterBody", "errSelfClosingNonVoid-",
        "errListUnclosedStartTags", "errTooManyErrors",
    };
    for (const char* prefix : kPrefixes) {
        // True when id begins with the entry. Entries ending in '-' are completed by an element
        // name, so "errStrayEndTag-div" matches "errStrayEndTag-".
        if (id.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

const char* QuirkyDoctypeText() {
    return "A doctype other than \"<!DOCTYPE html>\".";
}

std::vector<TreeError> Collect(const GumboOutput& output, std::string_view page) {
    std::vector<TreeError> errors;
    CMapper mapper(output, page);
    for (unsigned i = 0; i < output.errors.length; ++i) {
        const auto* error = static_cast<const LibraryError*>(output.errors.data[i]);
        if (error->type != kParserError && error->type != kUnacknowledgedSelfClosing) continue;
        // Mapping comes before the filters because they compare the finished offset and
        // identifier.
        TreeError mapped = mapper.Map(*error);
        if (error->type == kUnacknowledgedSelfClosing) {
            // Foreign elements may close themselves; the library also repeats
            // this complaint for every step that looks at the tag.
            const GumboTag tag = error->v.parser.inputTag;
            // Compares with the last kept error only, which is enough because the repeats come one
            // after another: three records for one `<div/>` leave one error.
            const bool repeated = !errors.empty() && errors.back().offset == mapped.offset && errors.back().id == mapped.id;
            if (repeated || tag == GUMBO_TAG_SVG || tag == GUMBO_TAG_MATH || tag == GUMBO_TAG_IMAGE ||
                IsInForeignContent(error->v.parser.tagStack)) {
                continue;
            }
        }
        // The end of the file is one place: the library repeats itself there.
        if (mapped.offset >= page.size() && !errors.empty() && errors.back().offset == mapped.offset &&
            errors.back().id == mapped.id) {
            continue;
        }
        errors.push_back(std::move(mapped));
    }
    return errors;
}

}  // namespace Html5TreeErrors
