/*
 * Turns a page file into something the SGML parser can open: it picks the encoding, transcodes if
 * needed, rewrites risky parts of the text and decides whether the parser reads the original or a
 * private copy. PrepareSgmlInput drives this in a fixed order: byte-order mark, transcoding,
 * prolog literals, entity expansion, attributes, then the files. The text passes compare single
 * bytes, so UTF-16 must have become UTF-8 before them. CPrologScanner edits the text in place
 * without changing its length, and one changed flag, gathered from every step, decides whether a
 * copy is written. The result owns the temporary folder, so it must live as long as the parser
 * reads from it.
 */
#include "Html/SgmlInput.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "Foundation/Charset.h"
#include "Foundation/Error.h"
#include "Foundation/TextConvert.h"
#include "Html/SgmlAttributeLimit.h"
#include "Html/SgmlKit.h"

namespace {

constexpr const char* kPageCopyName = "page";
constexpr const char* kEmptyEntityName = "_";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }
// Bytes from 0x80 up count as name characters, so a multi-byte UTF-8 name stays in one piece. "#"
// is included too, which keeps a word such as #PCDATA whole.
bool IsNameChar(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' || u == '-' ||
           u == '_' || u == '#' || u == ':' || u >= 0x80;
}

NarrowString UpperAscii(NarrowString text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Only the text is upper-cased, so word must be given in capitals or it is not found.
bool ContainsNoCase(const NarrowString& text, const char* word) {
    return UpperAscii(text).find(word) != NarrowString::npos;
}

// Scanner over the prolog; every rewrite keeps the length and the line breaks.
class CPrologScanner {
public:
    // Keeps references to both text and keys, so both must outlive the scanner.
    CPrologScanner(NarrowString& text, const std::set<NarrowString>& keys, bool sgml)
        : m_text(text), m_keys(keys), m_sgml(sgml) {}

    bool Run() {
        std::size_t p = 0;
        // A UTF-8 byte-order mark.
        if (m_text.compare(0, 3, "\xEF\xBB\xBF") == 0) p = 3;
        ScanMarkup(p, false);
        return m_changed;
    }

    // When the general entities the page declares would expand its
    // references to more than `limit` characters, their values are blanked:
    // the parser expands attribute values whole before it hands any of them
    // over. Every "<!ENTITY" of the page counts, wherever it stands, and every
    // reference, inside values too: a declaration the parser reads after a
    // damaged one must not escape. True when values were blanked.
    bool LimitExpansion(std::uint64_t limit) {
        CollectEntityValues();
        // Without declared entities no reference can grow, so the page's references need not be
        // walked.
        if (m_entities.empty()) return false;
        std::map<NarrowString, std::uint64_t> sizes;
        std::uint64_t total = 0;
        // ReferenceSize moves p past the reference, which is what carries this loop forward. The
        // loop stops as soon as the total passes the limit, since the exact excess does not
        // matter.
        for (std::size_t p = m_text.find('&'); p != NarrowString::npos && total <= limit; p = m_text.find('&', p)) {
            total = Add(total, ReferenceSize(p, m_text.size(), sizes, limit, 0), limit);
        }
        if (total <= limit) return false;
        // The range lies between the quotes, so each declaration keeps an empty-looking but closed
        // literal and still parses as a declaration.
        for (const auto& entity : m_entities) Blank(entity.second.open + 1, entity.second.close);
        m_changed = true;
        return true;
    }
    // The document element's name when no document type declaration precedes it.
    NarrowString UndeclaredRoot() const { return m_doctype ? NarrowString() : m_root; }

private:
    struct EntityValue {
        std::size_t open = 0;   // the opening quote
        std::size_t close = 0;  // the closing quote
        bool dataText = false;  // CDATA, SDATA, PI...: not parsed for references
    };

    // Sums stick at limit + 1, the one value that means "too many": with a limit of 100, 60 + 50
    // gives 101, and adding more leaves it at 101. Nested entities thus cannot drive the numbers
    // up step by step.
    static std::uint64_t Add(std::uint64_t a, std::uint64_t b, std::uint64_t limit) {
        return a + b > limit ? limit + 1 : a + b;
    }

    // The characters the reference at p (an "&") stands for, at most limit + 1;
    // p moves past it. A character reference that spells "&" again counts as
    // past the limit: XML reads it as markup when the entity is used.
    std::uint64_t ReferenceSize(std::size_t& p, std::size_t end, std::map<NarrowString, std::uint64_t>& sizes,
                                std::uint64_t limit, int depth) {
        ++p;
        if (p < end && m_text[p] == '#') {
            std::size_t q = p + 1;
            while (q < end && IsNameChar(m_text[q])) ++q;
            const NarrowString number = UpperAscii(m_text.substr(p + 1, q - p - 1));
            // The closing semicolon is optional here and for named references below; it is passed
            // over when present.
            p = q < end && m_text[q] == ';' ? q + 1 : q;
            return number == "38" || number == "038" || number == "X26" ? limit + 1 : 1;
        }
        const std::size_t start = p;
        while (p < end && IsNameChar(m_text[p])) ++p;
        const NarrowString name = m_text.substr(start, p - start);
        if (p < end && m_text[p] == ';') ++p;
        // A bare "&" with no name after it stands for itself, one character.
        if (name.empty()) return 1;
        const auto entity = m_entities.find(name);
        // Not declared here: in the page, the DTD's character or one message;
        // inside a value, possibly a message at every use.
        if (entity == m_entities.end()) return depth == 0 ? 1 : kSgmlMessageUnits;
        // An entity that refers to itself, however indirectly, or one nested
        // deeper than any page needs, counts as past the limit: the parser's
        // refusals of such references are messages without end.
        if (const auto known = sizes.find(name); known != sizes.end())
            return known->second == kExpanding ? limit + 1 : known->second;
        if (depth > kMaxEntityDepth) return limit + 1;
        // The mark is set before the value is walked, so meeting the same name again further down
        // reveals a cycle. Once the size is known it replaces the mark, and later uses cost one
        // lookup: with b as "xx" and a as "&b;&b;", b is measured once as 2 and a comes to 4.
        sizes[name] = kExpanding;
        const EntityValue& value = entity->second;
        std::uint64_t size = 0;
        if (value.dataText) {
            // Data text is counted as it stands, because an "&" in it is no reference. The quotes
            // at both ends are left out: open 10 and close 15 give 4 characters.
            size = value.close - value.open - 1;
        } else {
            for (std::size_t q = value.open + 1; q < value.close && size <= limit;) {
                if (m_text[q] == '&') {
                    // The value's closing quote is passed as the end, so a reference cut off by it
                    // cannot read on into the text behind the declaration. q comes back past the
                    // reference.
                    size = Add(size, ReferenceSize(q, value.close, sizes, limit, depth + 1), limit);
                } else {
                    size = Add(size, 1, limit);
                    ++q;
                }
            }
        }
        sizes[name] = size;
        return size;
    }

    // The literal of every general entity declaration in the text; of two
    // declarations of one name, the larger.
    void CollectEntityValues() {
        // Upper-casing changes ASCII letters one for one, so offsets found in this copy are valid
        // in m_text. Names are taken from m_text, because entity names are compared with their
        // case.
        const NarrowString upper = UpperAscii(m_text);
        const std::size_t n = m_text.size();
        for (std::size_t at = upper.find("<!ENTITY"); at != NarrowString::npos; at = upper.find("<!ENTITY", at + 1)) {
            std::size_t p = at + 8;
            while (p < n && IsSpace(m_text[p])) ++p;
            // A "%" marks a parameter entity, which an "&" reference cannot name.
            if (p >= n || m_text[p] == '%') continue;
            const std::size_t nameStart = p;
            while (p < n && IsNameChar(m_text[p])) ++p;
            const NarrowString name = m_text.substr(nameStart, p - nameStart);
            bool dataText = false;
            bool external = false;
            // Walks the words between the name and the literal. SYSTEM or PUBLIC means the literal
            // is an identifier and not a value; another word, such as CDATA, marks the value as
            // data text. A ">" or "<" before a quote means there is no literal, and the
            // declaration is skipped below.
            while (p < n && m_text[p] != '"' && m_text[p] != '\'' && m_text[p] != '>' && m_text[p] != '<') {
                if (IsNameChar(m_text[p])) {
                    const std::size_t wordStart = p;
                    while (p < n && IsNameChar(m_text[p])) ++p;
                    const NarrowString word = upper.substr(wordStart, p - wordStart);
                    external |= word == "SYSTEM" || word == "PUBLIC";
                    dataText = true;
                } else {
                    ++p;
                }
            }
            if (name.empty() || external || p >= n || m_text[p] == '>' || m_text[p] == '<') continue;
            const std::size_t close = m_text.find(m_text[p], p + 1);
            if (close == NarrowString::npos) continue;
            const auto known = m_entities.find(name);
            // The quote distance stands for the length. Keeping the longer literal means the
            // estimate does not depend on which of two declarations the parser honours.
            if (known == m_entities.end() || close - p > known->second.close - known->second.open)
                m_entities[name] = EntityValue{p, close, dataText};
        }
    }

    // p may equal the text's length, where nothing matches, but must not pass it: compare throws
    // std::out_of_range then.
    bool At(std::size_t p, const char* what) const { return m_text.compare(p, std::char_traits<char>::length(what), what) == 0; }

    // Declarations, comments, processing instructions and marked sections until
    // the document element (or, inside the internal subset, its closing "]").
    void ScanMarkup(std::size_t& p, bool subset) {
        const std::size_t n = m_text.size();
        while (p < n) {
            const char c = m_text[p];
            if (IsSpace(c)) {
                ++p;
            } else if (subset && c == ']') {
                if (At(p, "]]>")) {
                    p += 3;  // end of a marked section
                } else {
                    return;
                }
            } else if (subset && c == '%') {
                ++p;  // parameter-entity reference
                while (p < n && IsNameChar(m_text[p])) ++p;
                if (p < n && m_text[p] == ';') ++p;
            } else if (c != '<') {
                if (!subset) return;  // data: the document has begun
                ++p;
            } else if (At(p, "<?")) {
                // A processing instruction ends at ">" in SGML but at "?>" in XML, where a lone
                // ">" may be part of it.
                const std::size_t end = m_text.find(m_sgml ? ">" : "?>", p + 2);
                p = end == NarrowString::npos ? n : end + (m_sgml ? 1 : 2);
            } else if (At(p, "<![")) {
                // Marked section: its content is scanned like the rest.
                const std::size_t open = m_text.find('[', p + 3);
                // Goes on behind the second "[", whatever keyword or parameter entity stands
                // before it, so literals in an ignored section are rewritten as well.
                p = open == NarrowString::npos ? n : open + 1;
            } else if (At(p, "<!")) {
                ScanDeclaration(p);
            } else {
                if (!subset) {
                    // A start or end tag: the document element.
                    std::size_t end = p + 1;
                    while (end < n && IsNameChar(m_text[end])) ++end;
                    // An end tag leaves the name empty, so no document type is implied from it.
                    if (end > p + 1 && m_text[p + 1] != '/') m_root = m_text.substr(p + 1, end - p - 1);
                    return;
                }
                ++p;
            }
        }
    }

    // Skips an SGML comment "--...--" at p.
    void SkipComment(std::size_t& p) {
        const std::size_t end = m_text.find("--", p + 2);
        p = end == NarrowString::npos ? m_text.size() : end + 2;
    }

    // Expects p on "<!" and leaves it after the closing ">", or at the end of the text when a
    // comment, literal or declaration is unclosed. In SGML a comment declaration has an empty
    // keyword and goes through the main loop, which skips its "--" pairs, so a ">" inside a
    // comment does not end it.
    void ScanDeclaration(std::size_t& p) {
        const std::size_t n = m_text.size();
        p += 2;
        if (!m_sgml && At(p, "--")) {
            const std::size_t end = m_text.find("-->", p + 2);
            p = end == NarrowString::npos ? n : end + 3;
            return;
        }
        std::size_t start = p;
        // A keyword starts with a letter; "<!--" opens a comment declaration.
        const bool letter = p < n && ((m_text[p] >= 'A' && m_text[p] <= 'Z') || (m_text[p] >= 'a' && m_text[p] <= 'z'));
        while (letter && p < n && IsNameChar(m_text[p])) ++p;
        const NarrowString keyword = UpperAscii(m_text.substr(start, p - start));
        // In these declarations the first word is the declared name. It must not be read as a
        // keyword, or an entity that happens to be called SYSTEM would make its own value look
        // like an identifier.
        const bool named = keyword == "DOCTYPE" || keyword == "ENTITY" || keyword == "NOTATION";
        if (keyword == "DOCTYPE") m_doctype = true;
        bool nameSeen = false;
        bool parameterEntity = false;
        bool externalId = false;
        bool publicNext = false;
        bool systemNext = false;
        while (p < n) {
            const char c = m_text[p];
            if (IsSpace(c)) {
                ++p;
            } else if (c == '>') {
                ++p;
                return;
            } else if (m_sgml && At(p, "--")) {
                SkipComment(p);
            } else if (c == '"' || c == '\'') {
                const std::size_t close = m_text.find(c, p + 1);
                if (close == NarrowString::npos) {
                    p = n;
                    return;
                }
                // After SYSTEM the next literal is the system identifier. After PUBLIC the first
                // literal is the public identifier, which is left alone and hands the expectation
                // on, so the second one is confined.
                if (systemNext) {
                    ConfineLiteral(p, close);
                    systemNext = false;
                } else if (publicNext) {
                    publicNext = false;
                    systemNext = true;
                } else if (keyword == "ENTITY" && parameterEntity && !externalId) {
                    // Expanded in later declarations: it must not be able to spell
                    // an external identifier or declare an entity there.
                    const NarrowString value = m_text.substr(p + 1, close - p - 1);
                    if (value.find_first_of("&%") != NarrowString::npos || ContainsNoCase(value, "SYSTEM") ||
                        ContainsNoCase(value, "PUBLIC") || ContainsNoCase(value, "ENTITY")) {
                        Blank(p + 1, close);
                    }
                }
                p = close + 1;
            } else if (c == '[' && keyword == "DOCTYPE") {
                ++p;
                // The subset is scanned by the same rules, nested in this declaration; afterwards
                // p stands on its "]" or at the end of the text.
                ScanMarkup(p, true);
                if (p < n && m_text[p] == ']') ++p;
                systemNext = publicNext = false;
            } else if (c == '%') {
                // Only a "%" before the name makes a parameter entity; a later one is a reference
                // and is just skipped.
                if (keyword == "ENTITY" && !nameSeen) parameterEntity = true;
                ++p;
                while (p < n && IsNameChar(m_text[p])) ++p;
                if (p < n && m_text[p] == ';') ++p;
            } else if (IsNameChar(c)) {
                start = p;
                while (p < n && IsNameChar(m_text[p])) ++p;
                const NarrowString word = UpperAscii(m_text.substr(start, p - start));
                if (named && !nameSeen) {
                    nameSeen = true;
                } else if (word == "SYSTEM") {
                    externalId = true;
                    systemNext = true;
                    publicNext = false;
                } else if (word == "PUBLIC") {
                    externalId = true;
                    publicNext = true;
                    systemNext = false;
                } else {
                    systemNext = publicNext = false;
                }
            } else {
                ++p;
            }
        }
    }

    // The literal from the quote at open to the quote at close.
    void ConfineLiteral(std::size_t open, std::size_t close) {
        if (close == open + 1) return;  // "" names nothing
        const NarrowString value = m_text.substr(open + 1, close - open - 1);
        // The match is exact, case and spaces included.
        if (m_keys.count(value)) return;
        const char quote = m_text[open];
        // Three places in a row without a line break for the quote, "_" and the quote.
        std::size_t at = NarrowString::npos;
        // The shortest literal that gets here, one character in quotes, has just the three places
        // needed. If line breaks leave no such run, the literal is blanked whole, quotes included.
        for (std::size_t i = open; i + 2 <= close; ++i) {
            if (!IsLineBreak(m_text[i]) && !IsLineBreak(m_text[i + 1]) && !IsLineBreak(m_text[i + 2])) {
                at = i;
                break;
            }
        }
        Blank(open, close + 1);
        if (at != NarrowString::npos) {
            m_text[at] = quote;
            m_text[at + 1] = kEmptyEntityName[0];
            m_text[at + 2] = quote;
        }
        m_changed = true;
    }

    // Spaces over [from, to), line breaks kept.
    void Blank(std::size_t from, std::size_t to) {
        // The flag is set only when a character really changes, so blanking what is already blank
        // does not force a copy of the page.
        for (std::size_t i = from; i < to; ++i) {
            if (!IsLineBreak(m_text[i]) && m_text[i] != ' ') {
                m_text[i] = ' ';
                m_changed = true;
            }
        }
    }

    static constexpr int kMaxEntityDepth = 64;
    // The largest 64-bit value marks an entity whose size is still being worked out; it is
    // compared against, not added.
    static constexpr std::uint64_t kExpanding = ~std::uint64_t(0);

    NarrowString& m_text;
    const std::set<NarrowString>& m_keys;
    std::map<NarrowString, EntityValue> m_entities;
    bool m_sgml;
    bool m_changed = false;
    bool m_doctype = false;
    NarrowString m_root;
};

// Splits the catalog into comments, quoted literals and bare words, and collects the token that
// follows each SYSTEM word, quoted or not.
std::set<NarrowString> ReadCatalogSystemKeys(const NarrowString& path) {
    std::set<NarrowString> keys;
    std::ifstream in(path, std::ios::binary);
    // A catalog that cannot be opened reads as empty text and yields no keys, so every system
    // literal that is not empty is then confined.
    const NarrowString text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t n = text.size();
    std::size_t p = 0;
    bool keyNext = false;
    while (p < n) {
        const char c = text[p];
        if (IsSpace(c)) {
            ++p;
        } else if (text.compare(p, 2, "--") == 0) {
            const std::size_t end = text.find("--", p + 2);
            p = end == NarrowString::npos ? n : end + 2;
        } else if (c == '"' || c == '\'') {
            const std::size_t close = text.find(c, p + 1);
            // An unclosed literal runs to the end of the file, and the loop ends after it.
            const std::size_t end = close == NarrowString::npos ? n : close;
            if (keyNext) keys.insert(text.substr(p + 1, end - p - 1));
            keyNext = false;
            p = end + 1;
        } else {
            const std::size_t start = p;
            while (p < n && !IsSpace(text[p]) && text[p] != '"' && text[p] != '\'') ++p;
            const NarrowString word = text.substr(start, p - start);
            if (keyNext) keys.insert(word);
            keyNext = UpperAscii(word) == "SYSTEM";
        }
    }
    return keys;
}

// An empty file succeeds with empty bytes; false means the file could not be opened or the stream
// went bad.
bool ReadWholeFile(const NarrowString& path, NarrowString& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

void WriteWholeFile(const NarrowString& path, const NarrowString& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing first flushes the buffer, so a write that fails at that point, such as on a full
    // disk, is caught by the check below. The exception is thrown as a pointer, so handlers must
    // catch a pointer.
    out.close();
    if (!out) throw new CInternalError(kErrInternal, __FILE__, __LINE__);
}

}  // namespace

CSgmlWorkFolder::CSgmlWorkFolder() {
    const char* base = getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X characters in this buffer with
    // the name it created, so the path is taken from pattern after the call.
    NarrowString pattern = NarrowString(base && *base ? base : "/tmp") + "/zen-sgml-XXXXXX";
    if (!mkdtemp(pattern.data())) throw new CInternalError(kErrInternal, __FILE__, __LINE__);
    m_path = pattern;
}

CSgmlWorkFolder::~CSgmlWorkFolder() {
    // With the error code passed in, a file system failure is not thrown out of the destructor;
    // leftovers simply stay behind.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

const std::set<NarrowString>& GetCatalogSystemKeys(const NarrowString& catalogPath) {
    static std::mutex lock;
    static std::map<NarrowString, std::set<NarrowString>> cache;
    // Held while the catalog is read too, so two threads cannot load the same path twice. The
    // returned reference stays valid after the lock is released, because map nodes do not move and
    // entries are not changed or erased.
    const std::lock_guard<std::mutex> guard(lock);
    auto it = cache.find(catalogPath);
    if (it == cache.end()) it = cache.emplace(catalogPath, ReadCatalogSystemKeys(catalogPath)).first;
    return it->second;
}

bool ConfinePrologLiterals(NarrowString& text, const std::set<NarrowString>& keys, bool sgml,
                           NarrowString* undeclaredRoot, std::uint64_t expansionLimit, bool* expansionRefused) {
    CPrologScanner scanner(text, keys, sgml);
    // Must come before the two calls below: it finds the root and the DOCTYPE, and entity sizes
    // are then measured on the literals as already rewritten.
    const bool changed = scanner.Run();
    if (undeclaredRoot) *undeclaredRoot = scanner.UndeclaredRoot();
    const bool refused = expansionLimit > 0 && scanner.LimitExpansion(expansionLimit);
    if (expansionRefused) *expansionRefused = refused;
    return changed || refused;
}

SgmlEncoding ChooseSgmlEncoding(const NarrowString& charset) {
    SgmlEncoding result;
    if (charset.empty()) return result;
    const NarrowString upper = UpperAscii(charset);
    // UTF-16 and UNICODE skip this branch even if the parser knows them, so they go on to the
    // conversion to UTF-8.
    if (upper != "UTF-16" && upper != "UNICODE" && IsSgmlCodingSystem(upper.c_str())) {
        result.name = upper;
        return result;
    }
    if (upper == "WINDOWS-1252") {
        result.name = "ISO-8859-1";
        return result;
    }
    NarrowString from;
    const CharsetId id = GetCharsetFromLabel(charset.c_str(), nullptr);
    // A label in the table is replaced by its iconv name. Otherwise the label itself is tried by
    // opening a converter, and if that fails too, both fields stay empty.
    if (id > kCharsetUnsupported) {
        from = GetCharsetIconvName(id);
    } else if (CIconv(kIconvUtf8Name, charset.c_str()).IsOpen()) {
        from = charset;
    }
    if (!from.empty()) {
        result.name = "UTF-8";
        result.transcodeFrom = from;
    }
    return result;
}

NarrowString MakeOsFileId(const NarrowString& path, const NarrowString& encoding) {
    if (encoding.empty()) return path;
    return "<OSFILE encoding='" + encoding + "'>" + path;
}

SgmlInput PrepareSgmlInput(const NarrowString& path, const NarrowString& charset, const NarrowString& catalogPath,
                           bool sgml, std::uint64_t expansionLimit) {
    SgmlInput input;
    const NarrowString folder = std::filesystem::path(path).parent_path().string();
    NarrowString bytes;
    SgmlEncoding encoding = ChooseSgmlEncoding(charset);
    // Nothing is transcoded on this path, so an encoding that would have needed it is left empty:
    // the file on disk is not UTF-8.
    if (!ReadWholeFile(path, bytes)) {
        // The parser reports the unreadable file itself.
        input.encoding = encoding.transcodeFrom.empty() ? encoding.name : NarrowString();
        input.systemId = MakeOsFileId(path, input.encoding);
        input.searchDirs.push_back(folder);
        return input;
    }
    std::size_t skip = 0;
    std::size_t unit = 1;
    // Besides the byte-order mark, a zero byte beside a leading "<" shows UTF-16 without a mark:
    // 00 3C is big-endian, 3C 00 little-endian. Either finding replaces what the charset gave.
    if (bytes.compare(0, 2, "\xFE\xFF") == 0 || (bytes.size() >= 2 && bytes[0] == 0 && bytes[1] == '<')) {
        encoding = {"UTF-8", "UTF-16BE"};
    } else if (bytes.compare(0, 2, "\xFF\xFE") == 0 || (bytes.size() >= 2 && bytes[0] == '<' && bytes[1] == 0)) {
        encoding = {"UTF-8", "UTF-16LE"};
    } else if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        encoding = {"UTF-8", ""};
    }
    bool changed = false;
    if (!encoding.transcodeFrom.empty()) {
        if (encoding.transcodeFrom.find("16") != NarrowString::npos) unit = 2;
        // Leaves the mark out of the conversion, so the UTF-8 text starts with the page's first
        // character.
        if (bytes.compare(0, 2, "\xFE\xFF") == 0 || bytes.compare(0, 2, "\xFF\xFE") == 0) skip = 2;
        const CIconv cd(kIconvUtf8Name, encoding.transcodeFrom.c_str());
        if (!cd.IsOpen()) throw new CInternalError(kErrInternal, __FILE__, __LINE__);
        bytes = IconvToUtf8String(cd.Get(), bytes.data() + skip, bytes.size() - skip, unit);
        // The original file no longer matches the chosen encoding, so the copy must be written
        // even if no later step alters the text.
        changed = true;
    }
    NarrowString root;
    changed |= ConfinePrologLiterals(bytes, GetCatalogSystemKeys(catalogPath), sgml, &root, expansionLimit,
                                     &input.expansionRefused);
    // Runs on the text whose prolog is already rewritten, and its result also counts as a change,
    // since the blanked attributes exist only in memory so far.
    input.attributesCut = SgmlAttributeLimit::BlankExcessAttributes(bytes, sgml);
    changed |= input.attributesCut;
    input.encoding = encoding.name;
    // The XML catalog's declaration does not imply a document type: without
    // one the parser would validate against a fallback DTD. A declaration
    // without an identifier, read before the page as part of the same
    // document, makes it parse without validation and say so.
    const bool implyDoctype = !sgml && !root.empty();
    if (implyDoctype) {
        input.folder = std::make_unique<CSgmlWorkFolder>();
        const NarrowString declaration = input.folder->GetPath() + "/" + kImpliedDoctypeFile;
        WriteWholeFile(declaration, "<!DOCTYPE " + root + ">");
        input.prefixId = MakeOsFileId(declaration, "UTF-8");
        input.searchDirs.push_back(input.folder->GetPath());
    }
    // The original is parsed in place. An implied declaration may still have made a folder, which
    // is then listed before the page's own.
    if (!changed) {
        input.systemId = MakeOsFileId(path, input.encoding);
        input.searchDirs.push_back(folder);
        return input;
    }
    // Reuses the folder of the implied declaration if there is one; its path was added to the
    // search folders then, hence the test further down that avoids a second entry. The page's own
    // folder is not listed for a copy.
    if (!input.folder) input.folder = std::make_unique<CSgmlWorkFolder>();
    const NarrowString& work = input.folder->GetPath();
    // The empty file that the rewritten system literals name.
    WriteWholeFile(work + "/" + kEmptyEntityName, NarrowString());
    WriteWholeFile(work + "/" + kPageCopyName, bytes);
    input.systemId = MakeOsFileId(work + "/" + kPageCopyName, input.encoding);
    if (!implyDoctype) input.searchDirs.push_back(work);
    return input;
}
