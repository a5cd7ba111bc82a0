// STAND-IN for the HTML validators; see the header. The tag scan never reads
// past the copy's end whatever the markup holds.
#include "Html/HtmlValidatorStandIn.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Crawl/Link.h"
#include "Fetch/HiddenInputsStandIn.h"
#include "Crawl/LocData.h"
#include "Crawl/Page.h"
#include "Foundation/StandInJournal.h"
#include "Foundation/TextConvert.h"

namespace {

// Copies larger than this are checked only up to it.
constexpr std::size_t kMaxCopyBytes = 64u * 1024u * 1024u;

// unique_ptr doesn't call its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// An empty path and a file that can't be opened both give an empty string, in which the scan finds
// no tags.
std::string ReadCopy(const WideString& path) {
    std::string bytes;
    if (path.empty()) return bytes;
    std::unique_ptr<FILE, FileCloser> file(std::fopen(WideToUtf8(path).c_str(), "rb"));
    if (!file) return bytes;
    char block[8192];
    for (;;) {
        const std::size_t got = std::fread(block, 1, sizeof block, file.get());
        bytes.append(block, got);
        // A short block means end of file or a read error, and the bytes read so far are kept. The
        // limit is a multiple of the block size, so the copy stops at exactly 64 MiB.
        if (got < sizeof block || bytes.size() >= kMaxCopyBytes) break;
    }
    return bytes;
}

// Changes only A to Z whatever the locale, so the bytes of UTF-8 sequences pass through unaltered.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

// Writes one code point as one to four bytes. For 0x20AC the third branch gives 0xE0|0x2,
// 0x80|0x02 and 0x80|0x2C, that is E2 82 AC.
void AppendUtf8(std::string& out, unsigned long code) {
    // Zero, surrogates and values past the Unicode range become U+FFFD. This also covers the
    // maximum value strtoul returns on overflow.
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The common character references; anything else stays as written.
std::string DecodeReferences(std::string_view text) {
    static const std::pair<const char*, const char*> kNamed[] = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        const std::size_t semi = text.find(';', i + 1);
        // With no semicolon within ten characters the "&" is ordinary text, as in "?a=1&b=2". Only
        // the "&" is copied, so a reference starting right after it is still found.
        if (semi == std::string_view::npos || semi - i > 10) {
            out += text[i++];
            continue;
        }
        const std::string_view name = text.substr(i + 1, semi - i - 1);
        bool done = false;
        if (!name.empty() && name[0] == '#') {
            const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
            const std::string digits(name.substr(hex ? 2 : 1));
            char* end = nullptr;
            const unsigned long code = digits.empty() ? 0 : std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
            // All digits must have been consumed: "&#65;" gives "A", while "&#;" and "&#65z;" stay
            // as written.
            if (!digits.empty() && end && *end == '\0') {
                AppendUtf8(out, code);
                done = true;
            }
        } else {
            for (const auto& [entity, value] : kNamed) {
                if (name == entity) {
                    out += value;
                    done = true;
                    break;
                }
            }
        }
        if (done) {
            // Continues behind the semicolon, so decoded text is not decoded again: "&amp;lt;"
            // becomes "&lt;", not "<".
            i = semi + 1;
        } else {
            out += text[i++];
        }
    }
    return out;
}

struct Attribute {
    std::string name;  // lower case
    std::string value;
};

struct Tag {
    std::string name;  // lower case
    std::vector<Attribute> attributes;
    std::size_t start = 0;
};

// Walks the markup tag by tag, keeping the line and column of each tag's "<".
class CTagScanner {
public:
    // Keeps a reference to the text, not a copy, so the string must outlive the scanner and stay
    // unchanged.
    explicit CTagScanner(const std::string& text) : m_text(text) {}

    // The next start tag; false at the end.
    bool Next(Tag& tag) {
        while (m_pos < m_text.size()) {
            const std::size_t open = m_text.find('<', m_pos);
            if (open == std::string::npos) {
                m_pos = m_text.size();
                return false;
            }
            // Moving up to the "<" first makes the current line and column those of the tag
            // itself.
            Advance(open);
            if (StartsWith(open, "<!--")) {
                // A comment without an end takes the rest of the text, so tags inside it are not
                // reported.
                const std::size_t end = m_text.find("-->", open + 4);
                Advance(end == std::string::npos ? m_text.size() : end + 3);
                continue;
            }
            const std::size_t after = open + 1;
            if (after >= m_text.size()) {
                Advance(m_text.size());
                return false;
            }
            const char first = m_text[after];
            // isalpha is undefined for negative values, and bytes above 0x7F can be negative as
            // plain char; hence the cast.
            if (!std::isalpha(static_cast<unsigned char>(first))) {
                // End tags, declarations and processing instructions.
                const std::size_t close = m_text.find('>', after);
                Advance(close == std::string::npos ? m_text.size() : close + 1);
                continue;
            }
            // The caller passes the same object each time; without the reset the attributes of the
            // previous tag would stay in it.
            tag = Tag{};
            tag.start = open;
            // Copied here because the Advance calls below move the running line and column past
            // the tag.
            m_tagLine = m_line;
            m_tagColumn = m_column;
            std::size_t i = after;
            while (i < m_text.size() && !IsSpace(m_text[i]) && m_text[i] != '>' && m_text[i] != '/')
                tag.name += LowerAscii(m_text[i++]);
            // ReadAttributes works on an index and leaves the position alone; the Advance after it
            // counts the line breaks inside the tag.
            i = ReadAttributes(i, tag);
            Advance(i);
            // The content of these elements is text, not markup: a "<a href" in a script's string
            // must not become a link.
            if (tag.name == "script" || tag.name == "style" || tag.name == "textarea" || tag.name == "title")
                SkipRawText(tag.name);
            return true;
        }
        return false;
    }

    std::uint32_t TagLine() const { return m_tagLine; }
    std::uint32_t TagColumn() const { return m_tagColumn; }

private:
    bool StartsWith(std::size_t at, const char* text) const {
        return m_text.compare(at, std::strlen(text), text) == 0;
    }

    // Moves to `to`, counting lines; a column counts characters, not bytes.
    void Advance(std::size_t to) {
        // Moves forward only; a target behind the position changes nothing.
        for (; m_pos < to && m_pos < m_text.size(); ++m_pos) {
            const unsigned char c = static_cast<unsigned char>(m_text[m_pos]);
            if (c == '\n') {
                // For "é<a" at the start of a line, the byte C3 moves the column from 1 to 2 and
                // A9, a continuation byte, leaves it, so the "<" is at column 2.
                ++m_line;
                m_column = 1;
            } else if ((c & 0xC0) != 0x80) {
                ++m_column;
            }
        }
    }

    // Collects the attributes from index i on and returns the index behind the closing ">", or the
    // text's size if the text ends inside the tag.
    std::size_t ReadAttributes(std::size_t i, Tag& tag) const {
        const std::size_t size = m_text.size();
        while (i < size) {
            while (i < size && (IsSpace(m_text[i]) || m_text[i] == '/')) ++i;
            if (i >= size) break;
            if (m_text[i] == '>') return i + 1;
            Attribute attribute;
            while (i < size && !IsSpace(m_text[i]) && m_text[i] != '=' && m_text[i] != '>' && m_text[i] != '/')
                attribute.name += LowerAscii(m_text[i++]);
            if (attribute.name.empty()) {
                // Without this step the loop would stay on the same character forever.
                ++i;  // a stray '=' or similar
                continue;
            }
            // Looks ahead with a second index: unless a "=" follows, i stays at the end of the
            // name and the attribute gets an empty value, as in "checked disabled".
            std::size_t j = i;
            while (j < size && IsSpace(m_text[j])) ++j;
            if (j < size && m_text[j] == '=') {
                i = j + 1;
                while (i < size && IsSpace(m_text[i])) ++i;
                if (i < size && (m_text[i] == '"' || m_text[i] == '\'')) {
                    const char quote = m_text[i++];
                    // A quoted value may hold ">" and line breaks. Without a closing quote it runs
                    // to the end of the text.
                    const std::size_t end = m_text.find(quote, i);
                    const std::size_t stop = end == std::string::npos ? size : end;
                    attribute.value = DecodeReferences(std::string_view(m_text).substr(i, stop - i));
                    i = end == std::string::npos ? size : end + 1;
                } else {
                    // An unquoted value ends at white space or ">", not at "/", so href=a/b.html
                    // stays whole.
                    const std::size_t from = i;
                    while (i < size && !IsSpace(m_text[i]) && m_text[i] != '>') ++i;
                    attribute.value = DecodeReferences(std::string_view(m_text).substr(from, i - from));
                }
            }
            tag.attributes.push_back(std::move(attribute));
        }
        return size;
    }

    // Called with the position just behind the start tag. It looks for the element's own end tag
    // in any letter case, so a "</b>" inside a script doesn't end the skip.
    void SkipRawText(const std::string& name) {
        const std::string closing = "</" + name;
        for (std::size_t at = m_text.find("</", m_pos); at != std::string::npos; at = m_text.find("</", at + 2)) {
            if (EqualsNoCase(std::string_view(m_text).substr(at, closing.size()), closing)) {
                // Stops on the "</" itself; the following Next call steps over it as an end tag.
                Advance(at);
                return;
            }
        }
        Advance(m_text.size());
    }

    const std::string& m_text;
    std::size_t m_pos = 0;
    std::uint32_t m_line = 1;
    std::uint32_t m_column = 1;
    std::uint32_t m_tagLine = 1;
    std::uint32_t m_tagColumn = 1;
};

// Returns the first attribute of that name, so a duplicate is ignored. Null means absent, while an
// attribute without a value gives an empty string. The pointer lasts until the tag is reset by the
// next scan step.
const std::string* FindAttribute(const Tag& tag, const char* name) {
    for (const Attribute& attribute : tag.attributes)
        if (attribute.name == name) return &attribute.value;
    return nullptr;
}

std::string TrimmedCopy(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsSpace(text[begin])) ++begin;
    while (end > begin && IsSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

CHtmlValidatorStandIn::CHtmlValidatorStandIn(CValidator* owner) : CValidator(owner) { SetKindName("html"); }

void CHtmlValidatorStandIn::HashMimeType(const WideString&, const char*) {}

void CHtmlValidatorStandIn::ParseMimeType(const WideString& path, const char*) {
    StandInCall("CHtmlValidatorStandIn::ParseMimeType");
    CPage* page = GetPage() ? GetPage() : GetOwner()->GetPage();
    if (!page) return;
    RememberHiddenInputsStandIn(page, GetOwner() ? GetOwner() : this);
    const std::string text = ReadCopy(path);
    // A robots "nofollow" found while parsing keeps every link of the page unfollowed.
    const bool follow = page->TestFlags(CPage::kFlagFollowLinks);
    CTagScanner scanner(text);
    Tag tag;
    while (scanner.Next(tag)) {
        // An a with both attributes leads to two AddAnchor calls. This runs before the link test,
        // so anchors are collected on pages whose links are not followed too.
        for (const char* name : {"name", "id"}) {
            const std::string* value = FindAttribute(tag, name);
            // "name" names an anchor only on a; "id" on any element.
            if (!value || (std::strcmp(name, "name") == 0 && tag.name != "a")) continue;
            if (!value->empty()) AddAnchor(Utf8ToWide(*value));
        }
        if (!follow || (tag.name != "a" && tag.name != "area")) continue;
        const std::string* href = FindAttribute(tag, "href");
        // Only a missing href is skipped; an empty one still makes a link, with an empty target.
        if (!href) continue;
        const std::string target = TrimmedCopy(*href);
        CLink* link = new CLink(page, target.c_str(), kLinkHyperlink);
        // Set before the link goes to the page, which so receives it with the place of its tag's
        // "<".
        link->m_location = MakeLocationKey(scanner.TagLine(), scanner.TagColumn());
        page->AddLinkOut(link, 0);
    }
}
