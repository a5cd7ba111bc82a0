/*
 * Maps charset labels to ids and converts text between those encodings and UTF-8 or wide strings.
 * A label is lowered and looked up to give an id, and the id indexes kCharsets, which names the
 * iconv converter. Single-byte sets are decoded through tables filled from iconv once, while other
 * sets open a converter for each call. Some functions also hand a caller's name straight to iconv,
 * after ToIconvName has checked it. The label map and the byte tables are built on first use and
 * only read afterwards. Input that cannot be handled, or a converter that does not open, gives an
 * empty string.
 */
#include "Foundation/Charset.h"

#include <array>
#include <cstring>
#include <initializer_list>

#include "Foundation/AsciiCase.h"
#include "Foundation/TextConvert.h"

namespace {

struct SCharsetInfo {
    const char* m_name;
    // The converter that is opened, which may cover more than m_name says: ISO-8859-11 opens
    // CP874.
    const char* m_iconvName;
    // True makes CSingleByteTables build a 256-entry table for the set; false sends decoding to
    // iconv on each call.
    bool m_singleByte;
};

// Indexed by CharsetId. Single-byte sets decode through tables (see CSingleByteTables).
constexpr std::array<SCharsetInfo, kCharsetCount> kCharsets = {{
    {"", "ISO8859-1", false},
    {"Unsupported", "ISO8859-1", false},
    {"US-ASCII", "US-ASCII", false},
    {"UTF-8", "UTF-8", false},
    {"UTF-16BE", "UTF-16BE", false},
    {"UTF-16LE", "UTF-16LE", false},
    {"UTF-32BE", "UTF-32BE", false},
    {"UTF-32LE", "UTF-32LE", false},
    {"Windows-1252", "CP1252", true},
    {"ISO-8859-2", "ISO8859-2", true},
    {"ISO-8859-3", "ISO8859-3", true},
    {"ISO-8859-4", "ISO8859-4", true},
    {"ISO-8859-5", "ISO8859-5", true},
    {"ISO-8859-6", "ISO8859-6", true},
    {"ISO-8859-7", "ISO8859-7", true},
    {"ISO-8859-8", "ISO8859-8", true},
    {"ISO-8859-10", "ISO8859-10", true},
    // Pages labelled ISO-8859-11 or TIS-620 are written in its superset windows-874.
    {"ISO-8859-11", "CP874", true},
    {"ISO-8859-13", "ISO8859-13", true},
    {"ISO-8859-14", "ISO8859-14", true},
    {"ISO-8859-15", "ISO8859-15", true},
    {"ISO-8859-16", "ISO8859-16", true},
    {"KOI8-R", "KOI8-R", true},
    {"Shift_JIS", "CP932", false},
    {"EUC-JP", "EUC-JP", false},
    {"EUC-KR", "EUC-KR", false},
    // Likewise GB2312 pages are decoded as GBK.
    {"GB2312", "GBK", false},
    {"Big5", "BIG-5", false},
    {"IBM866", "IBM866", true},
    {"ISO-8859-8-I", "ISO8859-8", true},
    {"KOI8-U", "KOI8-U", true},
    {"macintosh", "MACINTOSH", true},
    {"windows-1250", "CP1250", true},
    {"windows-1251", "CP1251", true},
    {"windows-1253", "CP1253", true},
    {"windows-1254", "CP1254", true},
    {"windows-1255", "CP1255", true},
    {"windows-1256", "CP1256", true},
    {"windows-1257", "CP1257", true},
    {"windows-1258", "CP1258", true},
    {"x-mac-cyrillic", "MAC-CYRILLIC", true},
    {"gb18030", "GB18030", false},
    {"ISO-2022-JP", "ISO-2022-JP", false},
}};

const SCharsetInfo* FindCharset(CharsetId id) {
    // Ids can be negative, as LookUpLabel returns -1 for a miss, so both ends of the range are
    // checked.
    if (id < 0 || id >= kCharsetCount)
        return nullptr;
    return &kCharsets[static_cast<std::size_t>(id)];
}

// Bytes one unit of input occupies in an encoding, so that rejected input is skipped
// whole rather than re-synchronising in the middle of a character.
std::size_t InputUnit(const char* iconvName) {
    // The search is case-sensitive and finds substrings, so "UTF-16LE" gives 2 but "utf-16le"
    // would give 1. Names must arrive in upper case, as kCharsets and ToIconvName supply them.
    for (const char* wide4 : {"UTF-32", "UTF32", "UCS-4", "UCS4", "WCHAR_T"})
        if (std::strstr(iconvName, wide4))
            return 4;
    for (const char* wide2 : {"UTF-16", "UTF16", "UCS-2", "UCS2"})
        if (std::strstr(iconvName, wide2))
            return 2;
    // Multi-byte sets such as CP932 or GBK also count as 1, because their characters vary in
    // length.
    return 1;
}

// Labels and names reach iconv from pages and headers. iconv treats "//" suffixes as
// options, so anything but a plain encoding name is refused as unknown.
bool ToIconvName(const char* name, NarrowString& upper) {
    // An empty name is refused because iconv takes it to mean the locale's own charset.
    if (!name || !*name)
        return false;
    upper.clear();
    for (const char* p = name; *p; ++p) {
        const char c = *p;
        // "/" is not in this list, so a name cannot carry a "//" suffix of its own.
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_' || c == '.' || c == ':' || c == '(' || c == ')' || c == '+';
        // Names are capped at 64 characters. After a refusal upper may hold the part read so far,
        // so callers must not use it.
        if (!plain || upper.size() >= 64)
            return false;
        // Letters are raised by hand, so the result does not depend on the locale.
        upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c);
    }
    return true;
}

// UTF-8 for every byte of each single-byte set, taken once from glibc's converters and
// brought in line with the Encoding Standard where glibc's tables differ from it.
class CSingleByteTables {
public:
    // The UTF-8 form of one input byte. Three bytes are enough for any code point up to U+FFFF.
    struct SEntry {
        unsigned char m_length = 0;  // 0: the byte has no character and is dropped
        unsigned char m_bytes[3] = {0, 0, 0};
    };
    using Table = std::array<SEntry, 256>;

    static const CSingleByteTables& Get() {
        // The first call builds the tables for all single-byte sets; C++ guarantees that this runs
        // once even when threads race for it.
        static const CSingleByteTables tables;
        return tables;
    }
    // Null when the set is not single-byte or glibc lacks its converter.
    const Table* Find(CharsetId id) const {
        // A set whose converter failed to open also returns null, and the decoders then try iconv
        // directly.
        if (id < 0 || id >= kCharsetCount || !m_available[static_cast<std::size_t>(id)])
            return nullptr;
        return &m_tables[static_cast<std::size_t>(id)];
    }

private:
    CSingleByteTables() {
        for (CharsetId id = 0; id < kCharsetCount; ++id) {
            const SCharsetInfo& info = kCharsets[static_cast<std::size_t>(id)];
            if (info.m_singleByte)
                m_available[static_cast<std::size_t>(id)] =
                    Build(info.m_iconvName, m_tables[static_cast<std::size_t>(id)]);
        }
        // The corrections must follow the loop, since Build writes all 256 entries and would
        // overwrite them. If a set's converter was missing, its table stays marked unavailable and
        // these entries go unread.
        Table& w1252 = m_tables[kCharsetWindows1252];
        for (unsigned b : {0x81u, 0x8Du, 0x8Fu, 0x90u, 0x9Du})
            Set(w1252[b], b);  // unassigned in CP1252; the standard passes them through
        Set(m_tables[kCharsetMacintosh][0xC6], 0x2206);
        Set(m_tables[kCharsetMacintosh][0xF0], 0xF8FF);
        // 0xFF becomes the euro sign.
        Set(m_tables[kCharsetMacCyrillic][0xFF], 0x20AC);
    }

    // The code point must be below 0x10000, or its UTF-8 form would overrun m_bytes. For example
    // 0x20AC is stored as E2 82 AC with length 3, and 0x81 as C2 81 with length 2.
    static void Set(SEntry& entry, unsigned codePoint) {
        const UtfString utf = CodePointToUtf(codePoint);
        entry.m_length = static_cast<unsigned char>(utf.size());
        std::memcpy(entry.m_bytes, utf.data(), utf.size());
    }

    static bool Build(const char* iconvName, Table& table) {
        // One converter serves all 256 conversions below.
        CIconv cd(kIconvUtf8Name, iconvName);
        if (!cd.IsOpen())
            return false;
        for (unsigned b = 0; b < 256; ++b) {
            const unsigned char in = static_cast<unsigned char>(b);
            // Each byte is converted alone, so the output is exactly that byte's character. An
            // empty result leaves the entry with length 0.
            const NarrowString utf = IconvToUtf8String(cd.Get(), &in, 1);
            // One byte of these sets is at most one character of at most three bytes.
            if (utf.size() <= 3) {
                table[b].m_length = static_cast<unsigned char>(utf.size());
                std::memcpy(table[b].m_bytes, utf.data(), utf.size());
            }
        }
        return true;
    }

    // Holds a table for each id, multi-byte sets included, so that an id can index it directly;
    // the unused ones stay zeroed.
    std::array<Table, kCharsetCount> m_tables{};
    // Set only when Build succeeded, and checked by Find before it hands out a table.
    std::array<bool, kCharsetCount> m_available{};
};

template <class String>
String DecodeSingleByte(const CSingleByteTables::Table& table, const unsigned char* bytes,
                        std::size_t count) {
    // The first pass adds up the output size so that the string is allocated once. In Windows-1252
    // the bytes 61 E9 need 1 + 2 = 3 bytes and become 61 C3 A9.
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; ++i)
        length += table[bytes[i]].m_length;
    String result(length, 0);
    auto* out = reinterpret_cast<unsigned char*>(result.data());
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char b = bytes[i];
        // ASCII skips the table here but was counted through it above, so every table must give
        // length 1 to bytes below 0x80. Otherwise the writes would not match the allocated size.
        if (b < 0x80) {
            *out++ = b;
            continue;
        }
        const CSingleByteTables::SEntry& e = table[b];
        for (unsigned k = 0; k < e.m_length; ++k)
            *out++ = e.m_bytes[k];
    }
    return result;
}

// Decodes through the id's converter, dropping what it cannot convert. The
// single-byte tables give valid UTF-8 by construction.
UtfString DecodeById(const unsigned char* bytes, std::size_t count, CharsetId id, bool discard) {
    if (count == 0)
        return UtfString();
    // When a table exists, discard has no effect: bytes without a character are dropped either
    // way.
    if (const CSingleByteTables::Table* table = CSingleByteTables::Get().Find(id))
        return DecodeSingleByte<UtfString>(*table, bytes, count);
    const SCharsetInfo* info = FindCharset(id);
    // An id outside the table is read as ISO8859-1, which has a character for every byte value.
    const char* iconvName = info ? info->m_iconvName : "ISO8859-1";
    // The "//IGNORE" suffix belongs on the target name; it tells iconv to leave out what it cannot
    // convert instead of stopping there.
    const NarrowString target = NarrowString(kIconvUtf8Name) + (discard ? "//IGNORE" : "");
    CIconv cd(target.c_str(), iconvName);
    if (!cd.IsOpen())
        return UtfString();
    // The unit size is taken from the source name, since it measures input bytes.
    return IconvToUtf8(cd.Get(), bytes, count, InputUnit(iconvName));
}

// Follows the same steps as DecodeById but returns a NarrowString and opens the converter without
// "//IGNORE".
NarrowString DecodeByIdNarrow(const unsigned char* bytes, std::size_t count, CharsetId id) {
    if (count == 0)
        return NarrowString();
    if (const CSingleByteTables::Table* table = CSingleByteTables::Get().Find(id))
        return DecodeSingleByte<NarrowString>(*table, bytes, count);
    const SCharsetInfo* info = FindCharset(id);
    const char* iconvName = info ? info->m_iconvName : "ISO8859-1";
    CIconv cd(kIconvUtf8Name, iconvName);
    if (!cd.IsOpen())
        return NarrowString();
    return IconvToUtf8String(cd.Get(), bytes, count, InputUnit(iconvName));
}

NarrowString LowerLabel(const char* label) {
    // A null label becomes an empty string, which is not in the label table and so counts as
    // unknown.
    return UtfAsString(MakeLowerAscii(MakeUtf(label ? label : "")));
}

// Id of a label found in the table (or "utf-8"), or -1.
CharsetId LookUpLabel(const NarrowString& lowered) {
    if (lowered == "utf-8")
        return kCharsetUtf8;
    const auto& table = GetCharsetLabelTable();
    const auto found = table.find(lowered);
    // Callers test for id >= 0, so -1 keeps "not found" apart from every valid id,
    // kCharsetUnsupported included.
    return found == table.end() ? -1 : found->second;
}

const unsigned char* AsBytes(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

}  // namespace

// Several labels lead to a wider set than they name: "iso-8859-1" and "us-ascii" give
// Windows-1252, and "gbk" shares the GB2312 id, which decodes as GBK. The returned reference stays
// valid for the rest of the program.
const std::map<NarrowString, CharsetId>& GetCharsetLabelTable() {
    static const std::map<NarrowString, CharsetId> table = [] {
        struct SGroup {
            // Groups below that give a plain number mean a row position in kCharsets: 9 is
            // ISO-8859-2 and 33 is windows-1251. Moving or inserting rows there changes what these
            // labels select.
            CharsetId m_id;
            std::initializer_list<const char*> m_labels;
        };
        // The Encoding Standard's labels, less the UTF-8 and UTF-16 aliases that would
        // misread pages ("unicode" and friends), plus the two UTF-32 forms.
        const SGroup groups[] = {
            {kCharsetUtf8, {"unicode-1-1-utf-8", "utf-8", "utf8"}},
            {kCharsetIbm866, {"866", "cp866", "csibm866", "ibm866"}},
            {9, {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2",
                 "iso_8859-2:1987", "l2", "latin2"}},
            {10, {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3",
                  "iso_8859-3:1988", "l3", "latin3"}},
            {11, {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4",
                  "iso_8859-4:1988", "l4", "latin4"}},
            {12, {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595",
                  "iso_8859-5", "iso_8859-5:1988"}},
            {13, {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114",
                  "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596",
                  "iso_8859-6", "iso_8859-6:1987"}},
            {14, {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126",
                  "iso8859-7", "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
            {15, {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138",
                  "iso8859-8", "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
            {kCharsetIso8859_8I, {"csiso88598i", "iso-8859-8-i", "logical"}},
            {kCharsetIso8859_10, {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6",
                                  "latin6"}},
            {kCharsetIso8859_13, {"iso-8859-13", "iso8859-13", "iso885913"}},
            {19, {"iso-8859-14", "iso8859-14", "iso885914"}},
            {20, {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
            {21, {"iso-8859-16"}},
            {kCharsetKoi8R, {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
            {kCharsetKoi8U, {"koi8-ru", "koi8-u"}},
            {kCharsetMacintosh, {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
            {kCharsetIso8859_11, {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
            {kCharsetWindows1250, {"cp1250", "windows-1250", "x-cp1250"}},
            {33, {"cp1251", "windows-1251", "x-cp1251"}},
            {kCharsetWindows1252, {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819",
                                   "iso-8859-1", "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1",
                                   "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252", "x-cp1252"}},
            {34, {"cp1253", "windows-1253", "x-cp1253"}},
            {35, {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
                  "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"}},
            {36, {"cp1255", "windows-1255", "x-cp1255"}},
            {37, {"cp1256", "windows-1256", "x-cp1256"}},
            {38, {"cp1257", "windows-1257", "x-cp1257"}},
            {39, {"cp1258", "windows-1258", "x-cp1258"}},
            {kCharsetMacCyrillic, {"x-mac-cyrillic", "x-mac-ukrainian"}},
            {kCharsetGb2312, {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk",
                              "iso-ir-58", "x-gbk"}},
            {kCharsetGb18030, {"gb18030"}},
            {kCharsetBig5, {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
            {kCharsetEucJp, {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
            {kCharsetIso2022Jp, {"csiso2022jp", "iso-2022-jp"}},
            {kCharsetShiftJis, {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j",
                                "x-sjis"}},
            {kCharsetEucKr, {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987",
                             "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949"}},
            {kCharsetUnsupported, {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr",
                                   "replacement", "x-user-defined"}},
            {kCharsetUtf16BE, {"utf-16be"}},
            {kCharsetUtf16LE, {"utf-16", "utf-16le"}},
            {kCharsetUtf32BE, {"utf-32be"}},
            {kCharsetUtf32LE, {"utf-32le"}},
        };
        std::map<NarrowString, CharsetId> built;
        // Labels must be written in lower case, because lookups use lowered text. emplace keeps
        // the first id if a label is listed twice.
        for (const SGroup& group : groups)
            for (const char* label : group.m_labels)
                built.emplace(label, group.m_id);
        return built;
    }();
    return table;
}

CharsetId GetCharsetFromLabel(const char* label, const char* text) {
    // A known label decides alone, even when the text does not fit it.
    const CharsetId id = LookUpLabel(LowerLabel(label));
    if (id >= 0)
        return id;
    // Without text there is nothing to judge by, so an unknown label gives kCharsetNone.
    if (!text)
        return kCharsetNone;
    // Plain ASCII is valid UTF-8 and so lands on kCharsetUtf8; only text that fails the check is
    // taken as Windows-1252.
    return IsValidUtf8(text) ? kCharsetUtf8 : kCharsetWindows1252;
}

NarrowString GetCharsetName(CharsetId id) {
    const SCharsetInfo* info = FindCharset(id);
    // An id outside the table gives an empty name, whereas GetCharsetIconvName gives a converter
    // that can still be opened.
    return info ? info->m_name : "";
}

NarrowString GetCharsetIconvName(CharsetId id) {
    const SCharsetInfo* info = FindCharset(id);
    return info ? info->m_iconvName : "ISO8859-1";
}

UtfString CharsetBytesToUtf(const void* bytes, std::size_t count, CharsetId id) {
    const auto* data = static_cast<const unsigned char*>(bytes);
    // None and Unsupported are refused here although their rows name a converter, so that such
    // bytes do not come out as Latin-1 text.
    if (!data || count == 0 || id == kCharsetNone || id == kCharsetUnsupported)
        return UtfString();
    // These two need no converter: the bytes are copied and MakeValidUtf8 works on the copy.
    if (id == kCharsetUsAscii || id == kCharsetUtf8) {
        UtfString copy(data, count);
        MakeValidUtf8(copy);
        return copy;
    }
    return DecodeById(data, count, id, true);
}

UtfString CharsetCharsToUtf(CharsetId id, const char* text) {
    if (!text || !*text)
        return UtfString();
    // The text ends at its first zero byte. Encodings that have zero bytes inside characters, such
    // as UTF-16, need CharsetBytesToUtf and its explicit count.
    const std::size_t count = std::strlen(text);
    if (id == kCharsetUtf8) {
        UtfString copy(AsBytes(text), count);
        MakeValidUtf8(copy);
        return copy;
    }
    // None and Unsupported are not refused here, unlike in CharsetBytesToUtf; their rows send them
    // through ISO8859-1.
    return DecodeById(AsBytes(text), count, id, false);
}

UtfString CharsetToUtf(const char* text, const char* label) {
    if (!text)
        return UtfString();
    const unsigned char* p = AsBytes(text);
    // Finds the first byte above 0x7F. If there is none, the text is returned as it is and the
    // label is never consulted.
    while (*p && *p < 0x80)
        ++p;
    if (!*p)
        return UtfString(AsBytes(text), static_cast<std::size_t>(p - AsBytes(text)));
    // p now points at the first non-ASCII byte, and p[1] is at worst the terminator. With a UTF-8
    // label, the bytes 63 61 66 E9 have zero after E9, so the text is read as Windows-1252 and
    // ends in U+00E9.
    CharsetId id = GetCharsetFromLabel(label, text);
    // A page that says UTF-8 but whose first non-ASCII byte stands alone was written in
    // a legacy single-byte set.
    if (id == kCharsetUtf8 && p[1] < 0x80)
        id = kCharsetWindows1252;
    UtfString result = id == kCharsetUtf8 ? MakeUtf(text) : CharsetCharsToUtf(id, text);
    // The test above looked at one position only, so malformed UTF-8 further on is still possible
    // until this call.
    MakeValidUtf8(result);
    return result;
}

NarrowString CharsetToUtf8(const char* text, const char* label) {
    if (!text)
        return NarrowString();
    const CharsetId id = GetCharsetFromLabel(label, text);
    // The text is returned byte for byte, without the MakeValidUtf8 pass that CharsetToUtf
    // applies.
    if (id == kCharsetUsAscii || id == kCharsetUtf8)
        return NarrowString(text);
    const std::size_t count = std::strlen(text);
    // Looked up again because the id alone does not show whether the label was known: Windows-1252
    // may be a real match or the fallback guess. An unknown label gets this far only when the text
    // is not valid UTF-8.
    if (LookUpLabel(LowerLabel(label)) >= 0) {
        if (id == kCharsetUnsupported)
            return NarrowString();
        return DecodeByIdNarrow(AsBytes(text), count, id);
    }
    // A label the table lacks may still be an encoding iconv knows by that name.
    NarrowString name;
    // A null label also ends here with an empty result.
    if (!ToIconvName(label, name) || count == 0)
        return NarrowString();
    CIconv cd(kIconvUtf8Name, name.c_str());
    if (!cd.IsOpen())
        return NarrowString();
    return IconvToUtf8String(cd.Get(), text, count, InputUnit(name.c_str()));
}

WideString CharsetToWide(const char* text, const char* name) {
    NarrowString iconvName;
    // The name goes to iconv without the label table, so "iso-8859-1" means true Latin-1 here,
    // where byte 0x80 is U+0080 and not the euro sign.
    if (!text || !*text || !ToIconvName(name, iconvName))
        return WideString();
    CIconv cd(kIconvWideName, iconvName.c_str());
    if (!cd.IsOpen())
        return WideString();
    return IconvUtf8ToWide(cd.Get(), text, std::strlen(text), InputUnit(iconvName.c_str()));
}

NarrowString WideToCharset(const wchar_t* text, const char* name) {
    NarrowString iconvName;
    if (!text || !*text || !ToIconvName(name, iconvName))
        return NarrowString();
    // Surrogates and values above U+10FFFF are not characters in any target.
    WideString chars;
    for (const wchar_t* p = text; *p; ++p) {
        const auto c = static_cast<std::uint32_t>(*p);
        // 0xD7FF and 0xE000 are kept, while everything between them is dropped.
        if (c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF))
            chars.push_back(*p);
    }
    // Text made up only of dropped values ends here without opening a converter.
    if (chars.empty())
        return NarrowString();
    // ToIconvName has already refused "/", so this suffix is the only option in the name. It makes
    // iconv skip characters that the target set lacks.
    CIconv cd((iconvName + "//IGNORE").c_str(), kIconvWideName);
    if (!cd.IsOpen())
        return NarrowString();
    // The result is in the target's encoding, not UTF-8, despite the helper's name. The length is
    // passed in bytes: with a four-byte wchar_t, 3 characters make 12.
    return IconvToUtf8String(cd.Get(), chars.data(), chars.size() * sizeof(wchar_t), sizeof(wchar_t));
}

std::uint32_t Windows1252C1ToUnicode(std::uint32_t codePoint) {
    // Indexed by code point minus 0x80. Zero marks the five positions CP1252 leaves unassigned:
    // 0x81, 0x8D, 0x8F, 0x90 and 0x9D.
    static constexpr std::uint32_t kHigh[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
        0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
    };
    if (codePoint < 0x80 || codePoint > 0x9F) return codePoint;
    // 0x96 reads entry 22 and becomes U+2013, the en dash.
    const std::uint32_t mapped = kHigh[codePoint - 0x80];
    // An unassigned position returns itself, in agreement with the entries CSingleByteTables sets
    // for the same five bytes.
    return mapped != 0 ? mapped : codePoint;
}
