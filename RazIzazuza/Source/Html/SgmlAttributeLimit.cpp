/*
 * Walks a page's tags once and overwrites surplus attributes with spaces in place, so the text
 * keeps its length and offsets stay valid. Run finds each "<", passes over comments and
 * declarations, and hands tags to ReadTag, which returns the offset where the walk resumes.
 * ReadTag counts the attributes of one tag, while the table of names per element lives in the
 * scanner and grows over the whole page. ReadTag also leaves the element name in a member, from
 * which Run decides whether script or style content follows.
 */
#include "Html/SgmlAttributeLimit.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "Foundation/AsciiCase.h"

namespace SgmlAttributeLimit {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool IsNameStart(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
}

class CScanner {
public:
    CScanner(NarrowString& text, bool sgml) : m_text(text), m_sgml(sgml) {}

    bool Run() {
        const std::size_t n = m_text.size();
        std::size_t i = 0;
        while ((i = m_text.find('<', i)) != NarrowString::npos) {
            const std::string_view rest = std::string_view(m_text).substr(i);
            if (rest.starts_with("<!--")) {
                // After turns a missing terminator into the end of the text, so an unclosed
                // comment takes in the rest and the next search for "<" ends the loop.
                i = After(m_text.find("-->", i + 4), 3);
            } else if (rest.starts_with("<![")) {
                i = After(m_text.find("]]>", i + 3), 3);
            } else if (rest.starts_with("<!") || rest.starts_with("<?")) {
                i = After(m_text.find('>', i + 2), 1);
            } else {
                const bool endTag = rest.starts_with("</");
                const std::size_t nameStart = i + (endTag ? 2 : 1);
                // A "<" with no name after it is data, as in "a < b"; the walk resumes just past
                // it.
                if (nameStart >= n || !IsNameStart(m_text[nameStart])) {
                    i = nameStart;
                    continue;
                }
                i = ReadTag(nameStart, endTag);
                // Script and style content is character data up to the first "</" and a name.
                if (m_sgml && !endTag && (m_element == "script" || m_element == "style")) {
                    // Stops on the "</" itself, so the outer loop reads it as an end tag.
                    while ((i = m_text.find("</", i)) != NarrowString::npos && i + 2 < n && !IsNameStart(m_text[i + 2]))
                        i += 2;
                    if (i == NarrowString::npos) break;
                }
            }
        }
        return m_changed;
    }

private:
    std::size_t After(std::size_t found, std::size_t length) const {
        return found == NarrowString::npos ? m_text.size() : found + length;
    }

    // XML names differ by case, so they are folded in SGML alone: there HREF and href share one
    // entry.
    std::string Fold(std::string_view name) const {
        std::string folded(name);
        if (m_sgml) LowerAsciiInPlace(folded);
        return folded;
    }

    // Needs p inside the text. A "/" ends a name just before ">" and otherwise belongs to it, as
    // in a/b.
    bool EndsName(std::size_t p) const {
        const char c = m_text[p];
        return IsSpace(c) || c == '>' || c == '=' || (m_sgml && c == '<') ||
               (c == '/' && p + 1 < m_text.size() && m_text[p + 1] == '>');
    }

    // Reads the tag whose name starts at `p`; returns the offset after it.
    std::size_t ReadTag(std::size_t p, bool endTag) {
        const std::size_t n = m_text.size();
        const std::size_t nameStart = p;
        while (p < n && !EndsName(p) && m_text[p] != '/') ++p;
        m_element = Fold(std::string_view(m_text).substr(nameStart, p - nameStart));
        // Looked up at the tag's first attribute, once.
        std::unordered_set<std::string>* names = nullptr;
        std::size_t count = 0;
        while (true) {
            while (p < n && IsSpace(m_text[p])) ++p;
            if (p >= n) return n;
            const char c = m_text[p];
            if (c == '>') return p + 1;
            if (c == '/' && p + 1 < n && m_text[p + 1] == '>') return p + 2;
            // An unclosed start tag: the next tag begins here.
            if (m_sgml && c == '<') return p;
            const std::size_t start = p;
            // A quoted string where a name should stand is taken whole, so a ">" inside it does
            // not end the tag; it counts as one attribute but adds no name.
            if (c == '"' || c == '\'') {
                p = After(m_text.find(c, p + 1), 1);
            } else {
                while (p < n && !EndsName(p)) ++p;
            }
            const std::size_t nameEnd = p;
            // q looks ahead and p follows only when "=" is found: in "a b=1" the character after
            // the space is b, so a ends there as an attribute without a value.
            std::size_t q = p;
            while (q < n && IsSpace(m_text[q])) ++q;
            if (q < n && m_text[q] == '=') {
                ++q;
                while (q < n && IsSpace(m_text[q])) ++q;
                if (q < n && (m_text[q] == '"' || m_text[q] == '\'')) {
                    q = After(m_text.find(m_text[q], q + 1), 1);
                } else {
                    while (q < n && !IsSpace(m_text[q]) && m_text[q] != '>' && !(m_sgml && m_text[q] == '<')) ++q;
                }
                p = q;
            }
            if (p == start) {
                // Whatever the text, the walk moves on.
                ++p;
                continue;
            }
            // An end tag's attributes are dropped: they teach the parser no names.
            if (!endTag && !names) names = &m_names[m_element];
            // The 257th attribute goes together with its value. The count is tested first, so a
            // name dropped for it is not entered in the element's set.
            if (++count > kMaxTagAttributes ||
                (names && IsNewNameTooMany(*names, std::string_view(m_text).substr(start, nameEnd - start))))
                Blank(start, p);
        }
    }

    // Notes the name among the element's; true when it is a new one past the limit.
    bool IsNewNameTooMany(std::unordered_set<std::string>& names, std::string_view name) {
        if (name.empty() || name[0] == '"' || name[0] == '\'') return false;
        std::string folded = Fold(name);
        // A known name passes even when the set is full. With 256 names held, a new one is refused
        // and not stored, so it is blanked again at each later use.
        if (names.count(folded)) return false;
        if (names.size() >= kMaxNamesPerElement) return true;
        names.insert(std::move(folded));
        return false;
    }

    void Blank(std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to && i < m_text.size(); ++i) {
            if (m_text[i] != '\n' && m_text[i] != '\r') m_text[i] = ' ';
        }
        m_changed = true;
    }

    NarrowString& m_text;
    const bool m_sgml;
    bool m_changed = false;
    std::string m_element;  // of the last tag read
    std::unordered_map<std::string, std::unordered_set<std::string>> m_names;
};

}  // namespace

bool BlankExcessAttributes(NarrowString& text, bool sgml) { return CScanner(text, sgml).Run(); }

}  // namespace SgmlAttributeLimit
