// A parsed MIME type (type, subtype, parameters) and the one parser that builds it.
#pragma once

#include <cstddef>
#include <map>
#include <string_view>

#include "Foundation/EngineTypes.h"

// Either type and subtype are both set (a valid MIME type) or all three members
// are empty: the empty record is the only failure value and also stands for an
// undefined type. Bytes 0x80 to 0xFF are taken as U+0080 to U+00FF.
struct MimeTypeRecord {
    UtfString m_type;     // ASCII lower case
    UtfString m_subtype;  // ASCII lower case
    // Lower-case name to value, ordered by name bytewise. Values keep their case;
    // quoted values are stored unquoted and unescaped. Look "charset" up here.
    std::map<UtfString, UtfString> m_parameters;

    bool IsEmpty() const { return m_type.empty() || m_subtype.empty(); }
    bool operator==(const MimeTypeRecord&) const = default;
};

enum class MimeTypeGroup {
    Xml,           // subtype ends "+xml", or text/xml, application/xml
    AudioOrVideo,  // type audio or video, or application/ogg
};

// Never throws for bad input: an unparsable text gives the empty record.
MimeTypeRecord ParseMimeTypeRecord(const unsigned char* text, std::size_t length);
inline MimeTypeRecord ParseMimeTypeRecord(const UtfString& text) {
    return ParseMimeTypeRecord(text.data(), text.size());
}
inline MimeTypeRecord ParseMimeTypeRecord(std::string_view text) {
    return ParseMimeTypeRecord(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// "type/subtype", or "" when the record is empty. The only text form of a
// record: nothing serialises the parameters.
UtfString GetMimeTypeEssence(const MimeTypeRecord& record);

bool IsMimeTypeInGroup(const MimeTypeRecord& record, MimeTypeGroup group);

// Byte classes the parser and the sniffer share.
bool IsMimeTokenByte(unsigned char byte);
bool IsMimeQuotedStringTokenByte(unsigned char byte);
// 0x09 0x0A 0x0C 0x0D 0x20: form feed counts as whitespace here.
bool IsMimeWhitespaceByte(unsigned char byte);

// The type of a file extension (with its dot, lower case) that the engine
// knows without the system's registry; null for any other.
const char* KnownExtensionMimeType(std::string_view extension);
