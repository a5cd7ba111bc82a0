// The re-indenter: one pass over the bytes with a lexical mode, a stack of tag
// classes and the text not yet written. It never parses HTML, so it cannot
// fail on broken markup; it only lays out what it is given.
#include <cstring>
#include <vector>

#include "Fetch/HtmlSnapshot.h"
#include "Html/HtmlValidator.h"

namespace {

// The quoted modes are entered only from kStartTag and lead back to it, so a '<' or '>' inside an
// attribute value is copied without ending the tag.
enum Mode : int {
    kText = 0,
    kDeclaration = 1,
    kComment = 2,
    kStartTag = 3,
    kEndTag = 4,
    kDoubleQuoted = 5,
    kSingleQuoted = 6,
};

// kDocument is the bottom of the stack. A kBlock turns into kBlockWithChildren when the first tag
// opens inside it; ClassifySnapshotTag returns neither kDocument nor kBlockWithChildren.
enum TagClass : int {
    kDocument = 0,
    kVoid = 1,
    kPre = 2,
    kRawText = 3,
    kInline = 4,
    kBlock = 5,
    kBlockWithChildren = 6,
};

bool IsSpace(unsigned char c) {
    return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

bool IsAsciiLetter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// High bytes are judged as Latin-1: 0xD7 and 0xF7, the multiplication and division signs, are no
// name bytes.
bool IsNameByte(unsigned char c) {
    return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == ':' || c == 0xB7 ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || c >= 0xF8;
}

// The position is checked first so that the subtraction cannot wrap around. The comparison is
// case-sensitive.
bool StartsWith(std::string_view text, std::size_t position, const char* prefix) {
    const std::size_t length = std::strlen(prefix);
    return position <= text.size() && text.size() - position >= length && text.compare(position, length, prefix) == 0;
}

bool HasNonSpace(const std::string& text) {
    for (unsigned char c : text)
        if (!IsSpace(c)) return true;
    return false;
}

// Markup goes straight to the output, while text outside pre, script and style waits in m_pending
// until the next tag decides on the line break before it. With div and p as blocks,
// "<div><p>hi</p></div>" comes out as a line break, "<div>", a line break and one space,
// "<p>hi</p>", a line break, "</div>".
class CReindenter {
public:
    explicit CReindenter(std::string& out) : m_out(out) {}

    void Run(std::string_view text) {
        const std::size_t size = text.size();
        for (std::size_t i = 0; i < size; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            // Surplus end tags can pop even kDocument. From then on nothing is pushed again, and
            // the rest is copied as it stands except for zero bytes.
            if (m_stack.empty()) {
                Write(c);
                continue;
            }
            const int top = m_stack.back();
            const bool rawOrPre = top == kPre || top == kRawText;
            if (c == '"' || c == '\'') {
                if (m_mode == kText) {
                    if (rawOrPre) Write(c);
                    else Append(c);
                } else if (m_mode == kStartTag) {
                    Write(c);
                    m_mode = c == '"' ? kDoubleQuoted : kSingleQuoted;
                } else if ((m_mode == kDoubleQuoted && c == '"') || (m_mode == kSingleQuoted && c == '\'')) {
                    Write(c);
                    m_mode = kStartTag;
                } else {
                    Write(c);
                }
            } else if (c == '/') {
                if (m_mode == kText && !rawOrPre) Append(c);
                else Write(c);
            } else if ((c == ';' || c == '{' || c == '}') && top == kRawText && m_mode == kText) {
                Write(c);
                NewLine();
            } else if (c == '<') {
                OnOpenBracket(text, i, top);
            } else if (c == '>') {
                OnCloseBracket(text, i, top);
            } else {
                OnOther(text, i, c, top);
            }
        }
        // Text after the last tag is still waiting here.
        Flush();
    }

private:
    void Write(unsigned char c) {
        if (c) m_out.push_back(static_cast<char>(c));
    }
    void Append(unsigned char c) {
        if (c) m_pending.push_back(static_cast<char>(c));
    }
    // Uses the indent as it is at the call, so callers must shorten it before, or lengthen it
    // after, the line break.
    void NewLine() {
        m_out += "\r\n";
        m_out += m_indent;
    }
    // Text of nothing but whitespace is dropped, which suits block boundaries; before an inline
    // tag OnOpenBracket writes the pending text itself to keep such a space.
    void Flush() {
        if (HasNonSpace(m_pending)) m_out += m_pending;
        m_pending.clear();
    }

    void OnOpenBracket(std::string_view text, std::size_t i, int top) {
        if (m_mode != kText) {
            Write('<');
            return;
        }
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (next == '!') {
            // The two differ in their end: a declaration stops at the first '>', a comment only at
            // one preceded by "--".
            m_mode = StartsWith(text, i + 2, "--") ? kComment : kDeclaration;
            Flush();
            Write('<');
        } else if (next == '/') {
            if (top == kRawText && ClassifySnapshotTag(text, i + 2) != kRawText) {
                Write('<');  // script or style text
                return;
            }
            Flush();
            // Shortened before the line break so that the end tag lines up with its start tag.
            if (!m_indent.empty()) m_indent.pop_back();
            m_mode = kEndTag;
            // The end tag of an inline element, or of a block without child tags, stays on the
            // line of its text.
            if (top != kInline && top != kBlock) NewLine();
            Write('<');
        } else {
            if (top == kRawText) {
                Write('<');
                return;
            }
            const int tagClass = ClassifySnapshotTag(text, i + 1);
            // The first child changes the block's class, which later puts its end tag on a line of
            // its own. Only an inline child needs the line break here, as the other classes make
            // theirs below.
            if (top == kBlock) {
                m_stack.back() = kBlockWithChildren;
                if (tagClass == kInline) NewLine();
            }
            m_stack.push_back(tagClass);
            if (tagClass == kPre || tagClass == kRawText) {
                NewLine();
                Flush();
            } else if (tagClass == kInline) {
                // Written even when it is a single space, so "<b>a</b> <i>b</i>" inside a block
                // keeps its words apart.
                m_out += m_pending;
                m_pending.clear();
            } else {
                NewLine();
                Flush();
            }
            m_mode = kStartTag;
            // A void element has no end tag to take the indent back; OnCloseBracket pops it at its
            // own '>'.
            if (tagClass != kVoid) m_indent.push_back(' ');
            Write('<');
        }
    }

    void OnCloseBracket(std::string_view text, std::size_t i, int top) {
        switch (m_mode) {
        case kText:
            if (top == kPre || top == kRawText) Write('>');
            else Append('>');
            break;
        case kDeclaration:
            Write('>');
            m_mode = kText;
            break;
        case kComment:
            Write('>');
            if (i >= 2 && text[i - 1] == '-' && text[i - 2] == '-') m_mode = kText;
            break;
        case kStartTag:
            Write('>');
            m_mode = kText;
            if (top == kVoid) m_stack.pop_back();
            break;
        case kEndTag:
            Write('>');
            if (top == kRawText) NewLine();
            // The name is not compared: an end tag closes whatever is on top of the stack.
            m_stack.pop_back();
            m_mode = kText;
            break;
        default:
            Write('>');
            break;
        }
    }

    void OnOther(std::string_view text, std::size_t i, unsigned char c, int top) {
        if (top == kPre) {
            Write(c);
            return;
        }
        if (top == kRawText) {
            if (c != '\r' && c != '\n') Write(c);
            return;
        }
        if (IsSpace(c)) c = ' ';
        const bool nextIsSpace = i + 1 < text.size() && IsSpace(static_cast<unsigned char>(text[i + 1]));
        if (m_mode == kText) {
            // A leading space is dropped at the start of a block or of the document, but kept in
            // an inline element or after a child tag, where it can separate words.
            if (c == ' ' && m_pending.empty() && top != kInline && top != kBlockWithChildren) return;
            // Only the last character of a whitespace run is kept, as one space: "a", space, line
            // feed, "b" becomes "a b".
            if (c == ' ' && nextIsSpace) return;
            Append(c);
        } else if (m_mode == kStartTag) {
            if (c == ' ' && nextIsSpace) return;
            Write(c);
        } else {
            Write(c);
        }
    }

    std::string& m_out;
    int m_mode = kText;
    std::vector<int> m_stack{kDocument};
    std::string m_pending;
    std::string m_indent;
};

}  // namespace

int ClassifySnapshotTag(std::string_view text, std::size_t position) {
    if (StartsWith(text, position, "pre")) return kPre;
    if (StartsWith(text, position, "style") || StartsWith(text, position, "script")) return kRawText;
    static const char* const s_voidNames[] = {"area", "base", "br", "col", "hr", "img", "input", "link", "meta"};
    for (const char* name : s_voidNames) {
        if (!StartsWith(text, position, name)) continue;
        const std::size_t after = position + std::strlen(name);
        // A letter after the match means a longer name: "colgroup" begins with "col" but is not
        // void, and goes on to the flags below.
        if (after >= text.size() || !IsAsciiLetter(static_cast<unsigned char>(text[after]))) return kVoid;
    }
    std::size_t end = position;
    while (end < text.size() && IsNameByte(static_cast<unsigned char>(text[end]))) ++end;
    // The clamping matters for a position beyond the text, where substr would throw; the name is
    // then empty.
    const NarrowString name(text.substr(std::min(position, text.size()), end - std::min(position, text.size())));
    const std::int32_t flags = CHtmlValidator::GetElementFlags(name);
    return flags == 0x301 || flags == 0x401 || flags == 0x701 ? kInline : kBlock;
}

void ReindentSnapshot(std::string_view text, std::string& out) {
    // The extra eighth is room for line breaks and indentation; it is only an estimate, and the
    // string grows if it falls short. Existing content of out is kept.
    out.reserve(out.size() + text.size() + text.size() / 8);
    CReindenter(out).Run(text);
}

bool CHtmlSnapshot::SaveReindentedDom(const std::string& text) {
    std::string out;
    ReindentSnapshot(text, out);
    return WriteWholeFile(GetDomPath(), out);
}
