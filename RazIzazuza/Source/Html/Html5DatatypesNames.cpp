// Names, encodings and token lists: browsing-context keywords, character
// encoding names, ID reference lists, integrity metadata, access-key labels
// and custom element names.
#include "Html/Html5Datatypes.h"
#include "Html/Html5DatatypesPatterns.h"

#include <set>
#include <string>
#include <string_view>

#include "Foundation/AsciiCase.h"
#include "Foundation/TextConvert.h"
#include "Html/HtmlStrings.h"

using namespace html5datatypes;

namespace {

// The preferred encoding names of the earlier WHATWG tables, in byte order.
const char* const kPreferredEncodingNames[] = {
    "big5", "euc-jp", "euc-kr", "gb18030", "gbk", "hz-gb-2312", "ibm866", "iso-2022-jp", "iso-2022-kr",
    "iso-8859-10", "iso-8859-13", "iso-8859-14", "iso-8859-15", "iso-8859-16", "iso-8859-2", "iso-8859-3",
    "iso-8859-4", "iso-8859-5", "iso-8859-6", "iso-8859-7", "iso-8859-8", "iso-8859-8-i", "koi8-r", "koi8-u",
    "macintosh", "replacement", "shift_jis", "utf-16be", "utf-16le", "utf-8", "windows-1250", "windows-1251",
    "windows-1252", "windows-1253", "windows-1254", "windows-1255", "windows-1256", "windows-1257",
    "windows-1258", "windows-874", "x-mac-cyrillic", "x-user-defined", nullptr};
// Each label in byte order with the encoding name it stands for.
const char* const kEncodingLabels[] = {
    "866", "ansi_x3.4-1968", "arabic", "ascii", "asmo-708", "big5", "big5-hkscs", "chinese", "cn-big5",
    "cp1250", "cp1251", "cp1252", "cp1253", "cp1254", "cp1255", "cp1256", "cp1257", "cp1258", "cp819",
    "cp866", "csbig5", "cseuckr", "cseucpkdfmtjapanese", "csgb2312", "csibm866", "csiso2022jp", "csiso2022kr",
    "csiso58gb231280", "csiso88596e", "csiso88596i", "csiso88598e", "csiso88598i", "csisolatin1",
    "csisolatin2", "csisolatin3", "csisolatin4", "csisolatin5", "csisolatin6", "csisolatin9",
    "csisolatinarabic", "csisolatincyrillic", "csisolatingreek", "csisolatinhebrew", "cskoi8r",
    "csksc56011987", "csmacintosh", "csshiftjis", "cyrillic", "dos-874", "ecma-114", "ecma-118", "elot_928",
    "euc-jp", "euc-kr", "gb18030", "gb2312", "gb_2312", "gb_2312-80", "gbk", "greek", "greek8", "hebrew",
    "hz-gb-2312", "ibm819", "ibm866", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-jp", "iso-2022-kr",
    "iso-8859-1", "iso-8859-10", "iso-8859-11", "iso-8859-13", "iso-8859-14", "iso-8859-15", "iso-8859-16",
    "iso-8859-2", "iso-8859-3", "iso-8859-4", "iso-8859-5", "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i",
    "iso-8859-7", "iso-8859-8", "iso-8859-8-e", "iso-8859-8-i", "iso-8859-9", "iso-ir-100", "iso-ir-101",
    "iso-ir-109", "iso-ir-110", "iso-ir-126", "iso-ir-127", "iso-ir-138", "iso-ir-144", "iso-ir-148",
    "iso-ir-149", "iso-ir-157", "iso-ir-58", "iso8859-1", "iso8859-10", "iso8859-11", "iso8859-13",
    "iso8859-14", "iso8859-15", "iso8859-2", "iso8859-3", "iso8859-4", "iso8859-5", "iso8859-6", "iso8859-7",
    "iso8859-8", "iso8859-9", "iso88591", "iso885910", "iso885911", "iso885913", "iso885914", "iso885915",
    "iso88592", "iso88593", "iso88594", "iso88595", "iso88596", "iso88597", "iso88598", "iso88599",
    "iso_8859-1", "iso_8859-15", "iso_8859-1:1987", "iso_8859-2", "iso_8859-2:1987", "iso_8859-3",
    "iso_8859-3:1988", "iso_8859-4", "iso_8859-4:1988", "iso_8859-5", "iso_8859-5:1988", "iso_8859-6",
    "iso_8859-6:1987", "iso_8859-7", "iso_8859-7:1987", "iso_8859-8", "iso_8859-8:1988", "iso_8859-9",
    "iso_8859-9:1989", "koi", "koi8", "koi8-r", "koi8-u", "koi8_r", "korean", "ks_c_5601-1987",
    "ks_c_5601-1989", "ksc5601", "ksc_5601", "l1", "l2", "l3", "l4", "l5", "l6", "l9", "latin1", "latin2",
    "latin3", "latin4", "latin5", "latin6", "logical", "mac", "macintosh", "ms_kanji", "shift-jis",
    "shift_jis", "sjis", "sun_eu_greek", "tis-620", "unicode-1-1-utf-8", "us-ascii", "utf-16", "utf-16be",
    "utf-16le", "utf-8", "utf8", "visual", "windows-1250", "windows-1251", "windows-1252", "windows-1253",
    "windows-1254", "windows-1255", "windows-1256", "windows-1257", "windows-1258", "windows-31j",
    "windows-874", "windows-949", "x-cp1250", "x-cp1251", "x-cp1252", "x-cp1253", "x-cp1254", "x-cp1255",
    "x-cp1256", "x-cp1257", "x-cp1258", "x-euc-jp", "x-gbk", "x-mac-cyrillic", "x-mac-roman",
    "x-mac-ukrainian", "x-sjis", "x-user-defined", "x-x-big5", nullptr};
// Runs parallel to kEncodingLabels: the entry at an index names the encoding of the label at the
// same index. Index 0 pairs "866" with "ibm866", index 7 pairs "chinese" with "gbk". A label added
// or removed there needs the same change at the same place here, or every later label gets a wrong
// name.
const char* const kEncodingLabelNames[] = {
    "ibm866", "windows-1252", "iso-8859-6", "windows-1252", "iso-8859-6", "big5", "big5", "gbk", "big5",
    "windows-1250", "windows-1251", "windows-1252", "windows-1253", "windows-1254", "windows-1255",
    "windows-1256", "windows-1257", "windows-1258", "windows-1252", "ibm866", "big5", "euc-kr", "euc-jp",
    "gbk", "ibm866", "iso-2022-jp", "iso-2022-kr", "gbk", "iso-8859-6", "iso-8859-6", "iso-8859-8",
    "iso-8859-8-i", "windows-1252", "iso-8859-2", "iso-8859-3", "iso-8859-4", "windows-1254", "iso-8859-10",
    "iso-8859-15", "iso-8859-6", "iso-8859-5", "iso-8859-7", "iso-8859-8", "koi8-r", "euc-kr", "macintosh",
    "shift_jis", "iso-8859-5", "windows-874", "iso-8859-6", "iso-8859-7", "iso-8859-7", "euc-jp", "euc-kr",
    "gb18030", "gbk", "gbk", "gbk", "gbk", "iso-8859-7", "iso-8859-7", "iso-8859-8", "hz-gb-2312",
    "windows-1252", "ibm866", "replacement", "replacement", "iso-2022-jp", "iso-2022-kr", "windows-1252",
    "iso-8859-10", "windows-874", "iso-8859-13", "iso-8859-14", "iso-8859-15", "iso-8859-16", "iso-8859-2",
    "iso-8859-3", "iso-8859-4", "iso-8859-5", "iso-8859-6", "iso-8859-6", "iso-8859-6", "iso-8859-7",
    "iso-8859-8", "iso-8859-8", "iso-8859-8-i", "windows-1254", "windows-1252", "iso-8859-2", "iso-8859-3",
    "iso-8859-4", "iso-8859-7", "iso-8859-6", "iso-8859-8", "iso-8859-5", "windows-1254", "euc-kr",
    "iso-8859-10", "gbk", "windows-1252", "iso-8859-10", "windows-874", "iso-8859-13", "iso-8859-14",
    "iso-8859-15", "iso-8859-2", "iso-8859-3", "iso-8859-4", "iso-8859-5", "iso-8859-6", "iso-8859-7",
    "iso-8859-8", "windows-1254", "windows-1252", "iso-8859-10", "windows-874", "iso-8859-13", "iso-8859-14",
    "iso-8859-15", "iso-8859-2", "iso-8859-3", "iso-8859-4", "iso-8859-5", "iso-8859-6", "iso-8859-7",
    "iso-8859-8", "windows-1254", "windows-1252", "iso-8859-15", "windows-1252", "iso-8859-2", "iso-8859-2",
    "iso-8859-3", "iso-8859-3", "iso-8859-4", "iso-8859-4", "iso-8859-5", "iso-8859-5", "iso-8859-6",
    "iso-8859-6", "iso-8859-7", "iso-8859-7", "iso-8859-8", "iso-8859-8", "windows-1254", "windows-1254",
    "koi8-r", "koi8-r", "koi8-r", "koi8-u", "koi8-r", "euc-kr", "euc-kr", "euc-kr", "euc-kr", "euc-kr",
    "windows-1252", "iso-8859-2", "iso-8859-3", "iso-8859-4", "windows-1254", "iso-8859-10", "iso-8859-15",
    "windows-1252", "iso-8859-2", "iso-8859-3", "iso-8859-4", "windows-1254", "iso-8859-10", "iso-8859-8-i",
    "macintosh", "macintosh", "shift_jis", "shift_jis", "shift_jis", "shift_jis", "iso-8859-7", "windows-874",
    "utf-8", "windows-1252", "utf-16le", "utf-16be", "utf-16le", "utf-8", "utf-8", "iso-8859-8",
    "windows-1250", "windows-1251", "windows-1252", "windows-1253", "windows-1254", "windows-1255",
    "windows-1256", "windows-1257", "windows-1258", "shift_jis", "windows-874", "euc-kr", "windows-1250",
    "windows-1251", "windows-1252", "windows-1253", "windows-1254", "windows-1255", "windows-1256",
    "windows-1257", "windows-1258", "euc-jp", "gbk", "x-mac-cyrillic", "macintosh", "x-mac-cyrillic",
    "shift_jis", "x-user-defined", "big5", nullptr};

// RFC 2978 mime-charset characters.
bool IsCharsetByte(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // The punctuation allowed beside letters and digits. Space, slash, comma and semicolon are
    // among the characters left out.
    return std::string_view("!#$%&'+-^_`{}~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Characters allowed after the first one of a custom element name, as in the HTML standard. ASCII
// capitals are in none of the ranges, so they are refused.
bool IsCustomNameChar(wchar_t c) {
    if ((c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'-' || c == L'.' || c == L'_') return true;
    // The gaps are deliberate: 0xD7 and 0xF7 are the multiplication and division signs between the
    // Latin letters, and 0x37E is the Greek question mark.
    return c == 0xB7 || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x203F && c <= 0x2040) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

}  // namespace

// Only names that start with an underscore are reserved. Any other non-empty name passes without a
// further look.
int CHtml5Validator::CheckBrowsingContextOrKeyword(const char*, const char* value, std::int32_t length) {
    const std::string_view bytes = Bytes(value, length);
    if (bytes.empty()) {
        SetDetail(*this, "Browsing context name must be at least one character long.");
        return 0;
    }
    if (bytes[0] != '_') return 1;
    // Keywords match in any ASCII case, so "_Blank" passes. The message below quotes the value as
    // it was written.
    const std::string lowered = LowerAsciiCopy(std::string(bytes));
    if (lowered == "_blank" || lowered == "_self" || lowered == "_top" || lowered == "_parent") return 1;
    SetDetail(*this, "Reserved keyword " + std::string(bytes) + " used.");
    return 0;
}

// Three steps: refuse bad characters, accept a preferred name, and otherwise use the label table
// to choose the message. A known label that is not the preferred name is still a failure, but the
// message then says which name to use.
int CHtml5Validator::CheckCharset(const char*, const char* value, std::int32_t length) {
    const std::string_view bytes = Bytes(value, length);
    if (bytes.empty()) {
        SetDetail(*this, "The empty string is not a valid character encoding name.");
        return 0;
    }
    bool clean = true;
    // Goes through the whole value without stopping at the first bad byte. Each message replaces
    // the one before, so the last bad byte is the one reported: for "a b/c" it is the slash, not
    // the space.
    for (const char& c : bytes) {
        if (IsCharsetByte(static_cast<unsigned char>(c))) continue;
        SetDetail(*this, "Value contained '" + std::string(1, c) + "', which is not a valid character in an encoding name.");
        clean = false;
    }
    if (!clean) return 0;
    const std::string name = LowerAsciiCopy(std::string(bytes));
    // The name "replacement" stands in the preferred table but is no encoding a page may declare,
    // so it is kept out here. It is not in the label table either and ends as not valid.
    if (name != "replacement" && FindStringIndex(kPreferredEncodingNames, name.c_str()) >= 0) return 1;
    const int label = FindStringIndex(kEncodingLabels, name.c_str());
    // The index found in the labels is used directly in the parallel name table. "iso-8859-1"
    // leads to the advice to use windows-1252, while "iso-2022-cn" maps to "replacement" and is
    // reported as not valid, since there is no better name to offer.
    if (label >= 0 && std::string_view(kEncodingLabelNames[label]) != "replacement")
        SetDetail(*this, "'" + name + "' is not a preferred encoding name. The preferred label for this encoding is '" +
                             kEncodingLabelNames[label] + "'.");
    else
        SetDetail(*this, "'" + name + "' is not a valid character encoding name.");
    return 0;
}

// Tests only that the value holds at least one token. Whether the IDs exist in the document is not
// decided here. A value of nothing but whitespace gives no token and fails like an empty one.
int CHtml5Validator::CheckIdrefs(const char*, const char* value, std::int32_t length) {
    TokenList list;
    const std::string_view bytes = Bytes(value, length);
    SplitTokens(list, bytes.data(), bytes.size(), false);
    if (!list.tokens.empty()) return 1;
    SetDetail(*this, "Must list at least one valid ID.");
    return 0;
}

// Each token must match the integrity pattern, and the first that does not ends the check. An
// empty or blank value has no tokens, so the loop does not run and the value is valid.
int CHtml5Validator::CheckIntegrityMetadata(const char*, const char* value, std::int32_t length) {
    TokenList list;
    const std::string_view bytes = Bytes(value, length);
    SplitTokens(list, bytes.data(), bytes.size(), false);
    Captures groups;
    for (const UtfString& token : list.tokens) {
        if (MatchIntegrity(std::string_view(reinterpret_cast<const char*>(token.data()), token.size()), groups))
            continue;
        SetDetail(*this, "Values must start with 'sha256-' or 'sha384-' or 'sha512-'.");
        return 0;
    }
    return 1;
}

// Reads the value byte by byte in a single pass. inLabel tells whether the current run of
// non-space bytes has already given its label, seen holds the labels used so far, and any tells a
// blank value from one with labels.
int CHtml5Validator::CheckKeyLabelList(const char*, const char* value, std::int32_t length) {
    const std::string_view bytes = Bytes(value, length);
    if (bytes.empty()) {
        SetDetail(*this, "Key label is blank or empty.");
        return 0;
    }
    // One flag for each possible byte value, so a label can serve as index without a range check.
    bool seen[256] = {};
    bool any = false;
    int valid = 1;
    bool inLabel = false;
    for (const char c : bytes) {
        if (IsHtmlSpace(c)) {
            inLabel = false;
            continue;
        }
        // Only the first byte of a run is taken as its label. In "ab c" the a is recorded, the b
        // is reported, and after the space the c is recorded as usual; the result is 0. The extra
        // byte is not marked as seen, so it cannot cause a duplicate later.
        if (inLabel) {
            SetDetail(*this, "Key label has multiple characters. Each key label must be a single character.");
            valid = 0;
            continue;
        }
        inLabel = true;
        // Where char is signed, a byte from 0x80 up would be a negative index into seen; the cast
        // brings it into 0 to 255.
        const unsigned char label = static_cast<unsigned char>(c);
        // The comparison is by exact byte: "a b a" has a duplicate, "a A" has none. The scan goes
        // on, so a later problem can replace this message.
        if (seen[label]) {
            SetDetail(*this, "Duplicate key label. Each key label must be unique.");
            valid = 0;
        }
        seen[label] = true;
        any = true;
    }
    // any stays false only when the value was all whitespace, since the empty value returned at
    // the top. A blank value gets the same message as an empty one.
    if (any) return valid;
    SetDetail(*this, "Key label is blank or empty.");
    return 0;
}

// The tests go from the simplest to the most specific, and the first that fails gives the message.
// With report false the pending report is left as it is, so a caller can ask about a name without
// disturbing a message already there.
bool CHtml5Validator::IsValidCustomElementName(const char* value, std::size_t length, bool report) {
    // Built once, on the first call. The views point at string literals, which live as long as the
    // program, so the set needs no copies of the text.
    static const std::set<std::wstring_view> kReserved = {
        L"annotation-xml", L"color-profile",  L"font-face",     L"font-face-format",
        L"font-face-name", L"font-face-src", L"font-face-uri", L"missing-glyph"};
    const auto refuse = [&](const char* message) {
        if (report) SetDetail(*this, message);
        return false;
    };
    // The ranges in IsCustomNameChar are code points, not UTF-8 bytes, so the name has to be
    // decoded first. A null value is passed with length 0 and ends as the empty name.
    const WideString name = UtfBytesToWide(reinterpret_cast<const unsigned char*>(value), value ? length : 0);
    // Must come before the next test, which reads the first character.
    if (name.empty()) return refuse("Custom element name must be non-empty.");
    if (!(name[0] >= L'a' && name[0] <= L'z')) return refuse("Must begin with a lowercase ASCII letter.");
    bool hyphen = false;
    // Starts at 1 because the first character was tested above. As that one is a letter, it cannot
    // be the hyphen the name needs, so none is missed.
    for (std::size_t i = 1; i < name.size(); ++i) {
        if (!IsCustomNameChar(name[i])) return refuse("Invalid character in custom element name.");
        // One hyphen anywhere after the first character is enough: "a-" passes this rule and "abc"
        // does not.
        if (name[i] == L'-') hyphen = true;
    }
    if (!hyphen) return refuse("Custom element names must contain a hyphen.");
    // The reserved names all start with a lowercase letter and contain a hyphen, so they pass
    // every test above and need this lookup. The match is on the whole name: "font-face" is
    // refused, "font-face-x" is not.
    if (kReserved.count(name)) return refuse("Custom element names matching SVG and MathML elements are not allowed.");
    return true;
}
