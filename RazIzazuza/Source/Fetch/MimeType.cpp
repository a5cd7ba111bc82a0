/*
 * Parses MIME type text into records and answers questions about them. ParseMimeTypeRecord walks
 * the bytes once from left to right, validating with the byte-class functions, and lower-cases
 * type, subtype and parameter names; the essence and group functions rely on that and compare with
 * lower-case literals directly. A bad type or subtype makes the whole result empty, while a bad
 * parameter is merely dropped. The extension lookup is separate and uses a fixed map.
 */
#include "Fetch/MimeType.h"

#include <algorithm>
#include <unordered_map>

#include "Foundation/AsciiCase.h"

namespace {

UtfString LowerAscii(const unsigned char* begin, const unsigned char* end) {
    return LowerAsciiCopy(UtfString(begin, end));
}

bool AllTokenBytes(const unsigned char* begin, const unsigned char* end) {
    for (const unsigned char* p = begin; p != end; ++p)
        if (!IsMimeTokenByte(*p)) return false;
    return true;
}

bool AllQuotedStringTokenBytes(const UtfString& text) {
    for (unsigned char byte : text)
        if (!IsMimeQuotedStringTokenByte(byte)) return false;
    return true;
}

const unsigned char* FindByte(const unsigned char* p, const unsigned char* end, unsigned char wanted) {
    while (p != end && *p != wanted) ++p;
    return p;
}

// Testing end != begin first keeps end[-1] inside the range, so input made only of whitespace
// shrinks to an empty range.
const unsigned char* TrimTrailing(const unsigned char* begin, const unsigned char* end) {
    while (end != begin && IsMimeWhitespaceByte(end[-1])) --end;
    return end;
}

bool EndsWith(const UtfString& text, std::string_view tail) {
    // The size test must come first, or the iterator below would be moved to before the start of
    // text. The cast in the comparison makes char and unsigned char agree for bytes of 0x80 and
    // above.
    return text.size() >= tail.size() &&
           std::equal(tail.begin(), tail.end(), text.end() - static_cast<std::ptrdiff_t>(tail.size()),
                      [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

bool Equals(const UtfString& text, std::string_view other) {
    return text.size() == other.size() &&
           std::equal(other.begin(), other.end(), text.begin(),
                      [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

}  // namespace

bool IsMimeTokenByte(unsigned char byte) {
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')) return true;
    // '/', ';', '=', '"' and whitespace are not in the list, so a token can never contain one of
    // the parser's separators.
    switch (byte) {
    case 0x21: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27: case 0x2A: case 0x2B:
    case 0x2D: case 0x2E: case 0x5E: case 0x5F: case 0x60: case 0x7C: case 0x7E:
        return true;
    default:
        return false;
    }
}

bool IsMimeQuotedStringTokenByte(unsigned char byte) {
    // Tab is the one control byte allowed; 0x7F is excluded. A parameter value containing a line
    // break therefore fails and is dropped.
    return byte == 0x09 || (byte >= 0x20 && byte <= 0x7E) || byte >= 0x80;
}

bool IsMimeWhitespaceByte(unsigned char byte) {
    return byte == 0x09 || byte == 0x0A || byte == 0x0C || byte == 0x0D || byte == 0x20;
}

MimeTypeRecord ParseMimeTypeRecord(const unsigned char* text, std::size_t length) {
    MimeTypeRecord record;
    if (text == nullptr || length == 0) return record;

    const unsigned char* begin = text;
    // Trimming the end up front means that no later step meets whitespace at the very end of the
    // text.
    const unsigned char* end = TrimTrailing(begin, text + length);
    while (begin != end && IsMimeWhitespaceByte(*begin)) ++begin;

    const unsigned char* p = begin;
    const unsigned char* slash = FindByte(p, end, '/');
    // The first '/' splits the text. If a ';' or a space comes before it, the token check fails,
    // so "text /html" gives the empty record.
    if (slash == end || slash == p || !AllTokenBytes(p, slash)) return record;
    const unsigned char* typeBegin = p;
    p = slash + 1;

    const unsigned char* subtypeBegin = p;
    p = FindByte(p, end, ';');
    // Whitespace is allowed between the subtype and ';': "text/html ; charset=x" still gives
    // "html".
    const unsigned char* subtypeEnd = TrimTrailing(subtypeBegin, p);
    if (subtypeEnd == subtypeBegin || !AllTokenBytes(subtypeBegin, subtypeEnd)) return record;

    // Filled in only after both halves have passed, so the early returns above hand back a record
    // that is entirely empty.
    record.m_type = LowerAscii(typeBegin, slash);
    record.m_subtype = LowerAscii(subtypeBegin, subtypeEnd);

    // At the top of each pass p is either at the end or on a ';'. Every path that loops again has
    // to restore this, as the first step skips one byte without looking at it.
    while (p != end) {
        ++p;  // the ";"
        while (p != end && IsMimeWhitespaceByte(*p)) ++p;

        const unsigned char* nameBegin = p;
        while (p != end && *p != ';' && *p != '=') ++p;
        // Whitespace before '=' stays in the name, so "charset =x" gives a name with a space,
        // which the token check below rejects.
        UtfString name = LowerAscii(nameBegin, p);
        // A parameter without '=' is ignored, and p is already on the ';' that starts the next
        // one.
        if (p != end && *p == ';') continue;
        if (p == end) break;
        ++p;  // the "="
        if (p == end) break;

        UtfString value;
        // Inside quotes a ';' is part of the value, and a backslash makes the next byte literal:
        // "a\"b" in quotes yields a"b. If the closing quote is missing, everything up to the end
        // becomes the value.
        if (*p == '"') {
            ++p;
            for (;;) {
                while (p != end && *p != '"' && *p != '\\') value.push_back(*p++);
                if (p == end) break;
                unsigned char quoteOrBackslash = *p++;
                if (quoteOrBackslash == '\\') {
                    // A backslash as the very last byte has nothing to escape and is kept as
                    // itself.
                    if (p == end) {
                        value.push_back('\\');
                        break;
                    }
                    value.push_back(*p++);
                } else {
                    break;
                }
            }
            // Anything between the closing quote and the next ';' is discarded.
            p = FindByte(p, end, ';');
        } else {
            const unsigned char* valueBegin = p;
            p = FindByte(p, end, ';');
            // Unlike a quoted value, this one loses its trailing whitespace. For "a=;b=c" it is
            // empty, so a is dropped and parsing goes on with b.
            value.assign(valueBegin, TrimTrailing(valueBegin, p));
        }

        // An empty value is never kept, quoted or not, so "charset=" cannot
        // hide a later charset.
        if (!name.empty() && !value.empty() && AllTokenBytes(name.data(), name.data() + name.size()) &&
            AllQuotedStringTokenBytes(value))
            record.m_parameters.emplace(std::move(name), std::move(value));
    }
    return record;
}

UtfString GetMimeTypeEssence(const MimeTypeRecord& record) {
    // Without this test an empty record would yield "/" instead of the empty string.
    if (record.IsEmpty()) return UtfString();
    UtfString essence;
    essence.reserve(record.m_type.size() + 1 + record.m_subtype.size());
    essence += record.m_type;
    essence.push_back('/');
    essence += record.m_subtype;
    return essence;
}

bool IsMimeTypeInGroup(const MimeTypeRecord& record, MimeTypeGroup group) {
    if (record.IsEmpty()) return false;
    UtfString essence = GetMimeTypeEssence(record);
    switch (group) {
    case MimeTypeGroup::Xml:
        // The suffix is looked for in the subtype alone, whatever the type is, so image/svg+xml
        // counts as XML.
        return EndsWith(record.m_subtype, "+xml") || Equals(essence, "text/xml") ||
               Equals(essence, "application/xml");
    case MimeTypeGroup::AudioOrVideo:
        return Equals(record.m_type, "audio") || Equals(record.m_type, "video") ||
               Equals(essence, "application/ogg");
    }
    return false;
}

const char* KnownExtensionMimeType(std::string_view extension) {
    // Keys and values point to string literals, so the views in the map and the pointer returned
    // stay valid for the life of the program. The lookup is exact: ".HTML" and "html" both give
    // null.
    static const std::unordered_map<std::string_view, const char*> kTypes = {
        {".css", "text/css"},
        {".htm", "text/html"},
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".xhm", "application/xhtml+xml"},
        {".xhtml", "application/xhtml+xml"},
        {".gif", "image/gif"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {".pdf", "application/pdf"},
        {".doc", "application/msword"},
        {".ppt", "application/vnd.ms-powerpoint"},
        {".xls", "application/vnd.ms-excel"},
        {".au", "audio/x-au"},
        {".mpg", "video/mpeg"},
        {".swf", "application/x-shockwave-flash"},
        {".wav", "audio/wave"},
        {".webm", "video/webm"},
        {".bin", "application/octet-stream"},
        {".cur", "image/x-icon"},
        {".ico", "image/x-icon"},
    };
    const auto found = kTypes.find(extension);
    return found == kTypes.end() ? nullptr : found->second;
}
