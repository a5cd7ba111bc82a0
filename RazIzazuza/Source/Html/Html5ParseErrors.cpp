/*
 * Reads page text directly to find tag errors and measure nesting, without building a tree.
 * ReadTag is the core: ReadStartTag runs it with a list to collect one tag's attribute errors, and
 * ScanPage runs it without one, to find where each tag ends and where its attributes pass the
 * limit. ScanPage records offsets and changes nothing; BlankAttributeCuts then applies its cuts to
 * the same text. CPositionCounter turns offsets into lines and columns and must be asked in rising
 * order.
 */
#include "Html/Html5ParseErrors.h"

#include <algorithm>
#include <unordered_map>

#include "Foundation/AsciiCase.h"
#include "Html/TagAttributeNames.h"

namespace {

using Html5ParseErrors::Finding;

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string LowerCopy(std::string_view text) { return LowerAsciiCopy(std::string(text)); }

// at must not be greater than text.size(), or the unsigned subtraction wraps round. Callers pass
// offsets that a search or an earlier match has already placed inside the text.
bool StartsWith(std::string_view text, std::size_t at, std::string_view prefix) {
    return text.size() - at >= prefix.size() && text.compare(at, prefix.size(), prefix) == 0;
}

// Only text is lowered, so lowerPrefix must already be in lower case.
bool StartsWithNoCase(std::string_view text, std::size_t at, std::string_view lowerPrefix) {
    if (text.size() - at < lowerPrefix.size()) return false;
    for (std::size_t k = 0; k < lowerPrefix.size(); ++k) {
        if (LowerAsciiChar(text[at + k]) != lowerPrefix[k]) return false;
    }
    return true;
}

std::size_t NameEnd(std::string_view tag, std::size_t i) {
    while (i < tag.size() && !IsSpace(tag[i]) && tag[i] != '/' && tag[i] != '>' && tag[i] != '=') ++i;
    return i;
}

// Walks one tag from its "<" like the tokenizer's tag and attribute states.
// Returns the offset just past the tag (the text's end when it is unclosed).
std::size_t ReadTag(std::string_view text, std::size_t start, std::vector<Finding>* findings, bool* selfClosing,
                    std::size_t* cutFrom = nullptr) {
    const std::size_t n = text.size();
    std::size_t attributes = 0;
    std::size_t i = start + 1;
    if (i < n && text[i] == '/') ++i;
    while (i < n && !IsSpace(text[i]) && text[i] != '/' && text[i] != '>') ++i;
    CTagAttributeNames names;
    // Does nothing without a findings list. Offsets are stored relative to the tag's "<", not to
    // the whole text.
    auto add = [&](const char* id, std::string value, std::size_t at) {
        if (findings) findings->push_back(Finding{id, std::move(value), at - start});
    };
    if (selfClosing) *selfClosing = false;
    while (true) {
        // Before an attribute name: spaces and stray slashes.
        while (i < n && (IsSpace(text[i]) || text[i] == '/')) {
            // Only a "/" directly before ">" closes the tag itself; any other slash between
            // attributes is skipped like a space.
            if (text[i] == '/' && i + 1 < n && text[i + 1] == '>') {
                if (selfClosing) *selfClosing = true;
                return i + 2;
            }
            ++i;
        }
        if (i >= n) return n;
        if (text[i] == '>') return i + 1;

        const std::size_t nameStart = i;
        // True exactly once, at attribute 257, so cutFrom keeps the start of the first attribute
        // past the limit and stays untouched in smaller tags.
        if (++attributes == Html5ParseErrors::kMaxTagAttributes + 1 && cutFrom) *cutFrom = nameStart;
        std::vector<std::size_t> badNameChars;
        // A leading "=" belongs to the name.
        if (text[i] == '=') ++i;
        for (; i < n && !IsSpace(text[i]) && text[i] != '/' && text[i] != '>' && text[i] != '='; ++i) {
            const char c = text[i];
            // Only the offsets are kept here, because each finding also carries the full name,
            // which is known after the loop.
            if (c == '"' || c == '\'' || c == '<' || c == '\0') badNameChars.push_back(i);
        }
        const std::string name = LowerCopy(text.substr(nameStart, i - nameStart));
        if (findings) {
            for (std::size_t at : badNameChars) add("errQuoteOrLtInAttributeNameOrNull", name, at);
            if (!names.Add(name)) add(("errDuplicateAttribute-" + name).c_str(), name, nameStart);
        }

        // After the name.
        while (i < n && IsSpace(text[i])) ++i;
        if (i >= n) return n;
        // An attribute without a value: i already stands at whatever follows, and the outer loop
        // takes it from there.
        if (text[i] != '=') continue;
        ++i;
        while (i < n && IsSpace(text[i])) ++i;
        if (i >= n) return n;
        const char first = text[i];
        if (first == '>') return i + 1;
        if (first == '"' || first == '\'') {
            // A ">" inside quotes does not end the tag. When the closing quote is missing, the tag
            // takes up the rest of the text.
            const std::size_t close = text.find(first, i + 1);
            if (close == std::string_view::npos) return n;
            i = close + 1;
            // The finding names the attribute that follows, not the one just read: <a b="1"c=2>
            // reports "c" at offset 8.
            if (i < n && !IsSpace(text[i]) && text[i] != '/' && text[i] != '>') {
                const std::size_t nextEnd = NameEnd(text, text[i] == '=' ? i + 1 : i);
                add("errNoSpaceBetweenAttributes", LowerCopy(text.substr(i, nextEnd - i)), i);
            }
            continue;
        }
        // A bad first character has its own identifier. Stepping past it keeps the loop below from
        // reporting it a second time, so "<a b==c>" gives one finding.
        if (first == '<' || first == '=' || first == '`' || first == '\0') {
            add("errLtOrEqualsOrGraveInUnquotedAttributeOrNull", name, i);
            ++i;
        }
        // A "/" is part of an unquoted value, so "<a b=x/>" has the value "x/" and is not
        // self-closing.
        for (; i < n && !IsSpace(text[i]) && text[i] != '>'; ++i) {
            const char c = text[i];
            if (c == '"' || c == '\'' || c == '<' || c == '=' || c == '`' || c == '\0') {
                add("errUnquotedAttributeValOrNull", name, i);
            }
        }
    }
}

bool IsRawTextElement(std::string_view name) {
    static const char* const kNames[] = {"script", "style", "xmp", "iframe", "noembed", "noframes", "title", "textarea"};
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// Elements that may start in the head without beginning the body.
bool CanPrecedeBody(std::string_view name) {
    static const char* const kNames[] = {"html",     "head",  "base",     "basefont", "bgsound",
                                         "link",     "meta",  "noframes", "script",   "style",
                                         "template", "title", "noscript", "frameset"};
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// Offset of the end tag that closes raw text named name, or the text's end.
std::size_t FindRawTextEnd(std::string_view page, std::size_t from, std::string_view name) {
    while (true) {
        const std::size_t at = page.find("</", from);
        if (at == std::string_view::npos) return page.size();
        const std::size_t after = at + 2 + name.size();
        // The name must end here too, so "</scripty>" does not close a script. The offset returned
        // is that of the end tag's "<", which lets ScanPage read it as a normal end tag and take
        // the element off its stack.
        if (StartsWithNoCase(page, at + 2, name) &&
            (after >= page.size() || IsSpace(page[after]) || page[after] == '/' || page[after] == '>')) {
            return at;
        }
        from = at + 2;
    }
}

// Offset just past the comment that starts at "<!--".
std::size_t CommentEnd(std::string_view page, std::size_t at) {
    const std::size_t body = at + 4;
    // "<!-->" and "<!--->" are complete comments. Searching for "-->" from body would miss their
    // end and swallow the page text after them.
    if (StartsWith(page, body, ">")) return body + 1;
    if (StartsWith(page, body, "->")) return body + 2;
    std::size_t end = page.size();
    const std::size_t close = page.find("-->", body);
    if (close != std::string_view::npos) end = close + 3;
    // Whichever of "-->" and "--!>" comes first ends the comment: in "<!--a--!>b-->" the result is
    // 9, just before "b". With neither, the comment runs to the end of the page.
    const std::size_t bang = page.find("--!>", body);
    if (bang != std::string_view::npos && bang + 4 < end) end = bang + 4;
    return end;
}

}  // namespace

namespace Html5ParseErrors {

const char* DescribeError(std::string_view id) {
    // These identifiers end in the attribute's name, so the exact comparison with the table below
    // could not match them.
    if (id.rfind("errDuplicateAttribute-", 0) == 0) return "Duplicate attribute.";
    static const std::pair<const char*, const char*> kTexts[] = {
        {"errNoSpaceBetweenAttributes", "No space between attributes."},
        {"errQuoteOrLtInAttributeNameOrNull", "Quote, apostrophe, \"<\" or NUL in an attribute name."},
        {"errUnquotedAttributeValOrNull", "Quote, apostrophe, \"<\", \"=\", backquote or NUL in an unquoted attribute value."},
        {"errLtOrEqualsOrGraveInUnquotedAttributeOrNull", "An unquoted attribute value starts with \"<\", \"=\", a backquote or NUL."},
        {"errFooSeenWhenFooOpen-body", "A body start tag seen, but a body element is already open."},
        {"errFramesetStart", "A frameset start tag seen after the body began."},
        {"errListUnclosedStartTags", "An element was closed without its own end tag."},
        {"errDuplicateId", "Duplicate id value."},
        {"errTooDeeplyNested", "More than 4096 nested elements; the rest of the page was not parsed."},
        {"errTooManyAttributes", "More than 256 attributes in one tag; the rest of the tag was not read."},
        {"errTooManyErrors", "More than 1000 parse errors; the rest are not reported."},
    };
    for (const auto& [key, text] : kTexts) {
        if (id == key) return text;
    }
    return "Parse error.";
}

bool IsVoidElement(std::string_view name) {
    static constexpr std::string_view kNames[] = {"area", "base",  "basefont", "bgsound", "br",   "col",
                                         "embed", "frame", "hr",      "image",   "img",  "input",
                                         "keygen", "link", "menuitem", "meta",   "param", "source",
                                         "track", "wbr"};
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

bool HasOptionalEndTag(std::string_view name) {
    static constexpr std::string_view kNames[] = {"html",     "head",   "body",     "li",    "dt",    "dd",
                                         "p",        "rb",     "rt",       "rtc",   "rp",    "optgroup",
                                         "option",   "colgroup", "caption", "thead", "tbody", "tfoot",
                                         "tr",       "td",     "th"};
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

std::vector<Finding> ReadStartTag(std::string_view tag) {
    std::vector<Finding> findings;
    // An end tag, or text that does not start with "<", gives an empty list.
    if (tag.size() < 2 || tag[0] != '<' || tag[1] == '/') return findings;
    ReadTag(tag, 0, &findings, nullptr);
    return findings;
}

// The first character is skipped unread as the "<", so tag must not be empty.
std::string TagName(std::string_view tag) {
    std::size_t i = 1;
    if (i < tag.size() && tag[i] == '/') ++i;
    const std::size_t start = i;
    while (i < tag.size() && !IsSpace(tag[i]) && tag[i] != '/' && tag[i] != '>') ++i;
    return LowerCopy(tag.substr(start, i - start));
}

namespace {

// The tag's text from `from` up to its closing "/>" or ">", which stay.
void AddAttributeCut(ScanResult& result, std::string_view page, std::size_t from, std::size_t tagEnd,
                     bool selfClosing, std::string name) {
    std::size_t to = tagEnd;
    // An unclosed tag has no ">" to keep, so its cut reaches the end of the page.
    if (to > from && page[to - 1] == '>') {
        --to;
        if (selfClosing && to > from && page[to - 1] == '/') --to;
    }
    result.attributeCuts.push_back({from, to, std::move(name)});
}

}  // namespace

// Goes from one "<" to the next, keeping a stack of the open elements that need an end tag. Each
// branch moves i past what it has read, so markup inside comments, attribute values and raw text
// is not taken for tags.
ScanResult ScanPage(std::string_view page, std::size_t maxNesting) {
    ScanResult result;
    const std::size_t n = page.size();
    std::vector<std::string> open;
    // How often each name is on the stack. It tells at once whether an end tag has anything to
    // close, without searching up to maxNesting entries.
    std::unordered_map<std::string, int> openCount;
    int foreign = 0;
    auto pop = [&]() {
        // top refers into the stack, so both counts have to be updated before pop_back destroys
        // it.
        const std::string& top = open.back();
        if (top == "svg" || top == "math") --foreign;
        --openCount[top];
        open.pop_back();
    };

    std::size_t i = 0;
    while ((i = page.find('<', i)) != std::string_view::npos) {
        // Must come before the general "<!" test, which would end a comment at its first ">".
        if (StartsWith(page, i, "<!--")) {
            i = CommentEnd(page, i);
            continue;
        }
        // CDATA sections exist only inside svg and math. Elsewhere the same text falls through to
        // the next test and ends at the first ">".
        if (foreign > 0 && StartsWith(page, i, "<![CDATA[")) {
            const std::size_t close = page.find("]]>", i + 9);
            i = close == std::string_view::npos ? n : close + 3;
            continue;
        }
        if (StartsWith(page, i, "<!") || StartsWith(page, i, "<?")) {
            const std::size_t close = page.find('>', i + 2);
            i = close == std::string_view::npos ? n : close + 1;
            continue;
        }
        if (StartsWith(page, i, "</") && i + 2 < n && IsAsciiLetter(page[i + 2])) {
            const std::string name = TagName(page.substr(i));
            bool selfClosing = false;
            std::size_t cutFrom = std::string_view::npos;
            i = ReadTag(page, i, nullptr, &selfClosing, &cutFrom);
            // The tree builder reads an end tag's attributes too, only to drop them.
            if (cutFrom != std::string_view::npos) AddAttributeCut(result, page, cutFrom, i, selfClosing, "/" + name);
            auto found = openCount.find(name);
            // An end tag with no open element of its name is ignored. Otherwise everything opened
            // after that element closes with it: with div and b open, "</div>" removes both. The
            // count above 0 guarantees that the inner loop finds the name before the stack is
            // empty.
            if (found != openCount.end() && found->second > 0) {
                while (open.back() != name) pop();
                pop();
            }
            continue;
        }
        // A "<" without a letter after it, as in "a < b", is plain text.
        if (i + 1 >= n || !IsAsciiLetter(page[i + 1])) {
            ++i;
            continue;
        }

        const std::size_t tagStart = i;
        const std::string name = TagName(page.substr(i));
        bool selfClosing = false;
        std::size_t cutFrom = std::string_view::npos;
        i = ReadTag(page, i, nullptr, &selfClosing, &cutFrom);
        if (cutFrom != std::string_view::npos) AddAttributeCut(result, page, cutFrom, i, selfClosing, name);
        if (name == "body") result.bodyTags.push_back(tagStart);
        if (name == "frameset") result.framesetTags.push_back(tagStart);
        if (result.bodyBegins == std::string::npos && (name == "body" || !CanPrecedeBody(name))) {
            result.bodyBegins = tagStart;
        }
        const bool isForeignRoot = name == "svg" || name == "math";
        // Void elements and those with an optional end tag never go on the stack, so they add no
        // depth. "/>" closes an element only in svg or math, or on those two themselves; "<div/>"
        // stays open and counts.
        const bool counts = !IsVoidElement(name) && !HasOptionalEndTag(name) &&
                            !(selfClosing && (foreign > 0 || isForeignRoot));
        if (counts) {
            // Checked before the push, so with a limit of 2 the third nested div sets cutOffset
            // and maxDepth stays 2. The scan stops here, and the result says nothing about the
            // page after this tag.
            if (open.size() >= maxNesting) {
                result.cutOffset = tagStart;
                result.cutName = name;
                return result;
            }
            open.push_back(name);
            result.maxDepth = std::max(result.maxDepth, open.size());
            ++openCount[name];
            if (isForeignRoot) ++foreign;
        }
        // Everything after a plaintext start tag is text, so no more tags can follow.
        if (foreign == 0 && name == "plaintext") break;
        // Inside svg and math, names such as title and style are ordinary elements whose content
        // is still markup, so it is not skipped there.
        if (foreign == 0 && IsRawTextElement(name)) i = FindRawTextEnd(page, i, name);
    }
    return result;
}

// scan must come from this same text, since its cuts are byte offsets into it.
void BlankAttributeCuts(std::string& page, const ScanResult& scan) {
    for (const ScanResult::AttributeCut& cut : scan.attributeCuts)
        for (std::size_t at = cut.from; at < cut.to && at < page.size(); ++at)
            if (page[at] != '\n' && page[at] != '\r') page[at] = ' ';
}

// Carries on from where the last call stopped, so a whole series of calls reads the text once. A
// smaller offset than before returns the last position unchanged, and one past the end stops at
// the end.
SourcePos CPositionCounter::At(std::size_t offset) {
    for (; m_offset < offset && m_offset < m_text.size(); ++m_offset) {
        const unsigned char c = static_cast<unsigned char>(m_text[m_offset]);
        if (c == '\n') {
            if (m_offset > 0 && m_text[m_offset - 1] == '\r') continue;
            ++m_pos.line;
            m_pos.column = 1;
        } else if (c == '\r') {
            ++m_pos.line;
            m_pos.column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++m_pos.column;
        }
    }
    return m_pos;
}

}  // namespace Html5ParseErrors
