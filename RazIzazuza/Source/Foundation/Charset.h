// Character sets: identifiers, the encoding-label table, and conversion between text in
// a character set and the engine's own text kinds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "Foundation/EngineTypes.h"

using CharsetId = std::int32_t;

inline constexpr CharsetId kCharsetNone = 0;
inline constexpr CharsetId kCharsetUnsupported = 1;
inline constexpr CharsetId kCharsetUsAscii = 2;
inline constexpr CharsetId kCharsetUtf8 = 3;
inline constexpr CharsetId kCharsetUtf16BE = 4;
inline constexpr CharsetId kCharsetUtf16LE = 5;
inline constexpr CharsetId kCharsetUtf32BE = 6;
inline constexpr CharsetId kCharsetUtf32LE = 7;
inline constexpr CharsetId kCharsetWindows1252 = 8;
inline constexpr CharsetId kCharsetIso8859_2 = 9;   // ... up to ISO-8859-8 = 15
inline constexpr CharsetId kCharsetIso8859_10 = 16;
inline constexpr CharsetId kCharsetIso8859_11 = 17;
inline constexpr CharsetId kCharsetIso8859_13 = 18;  // ... up to ISO-8859-16 = 21
inline constexpr CharsetId kCharsetKoi8R = 22;
inline constexpr CharsetId kCharsetShiftJis = 23;
inline constexpr CharsetId kCharsetEucJp = 24;
inline constexpr CharsetId kCharsetEucKr = 25;
inline constexpr CharsetId kCharsetGb2312 = 26;
inline constexpr CharsetId kCharsetBig5 = 27;
inline constexpr CharsetId kCharsetIbm866 = 28;
inline constexpr CharsetId kCharsetIso8859_8I = 29;
inline constexpr CharsetId kCharsetKoi8U = 30;
inline constexpr CharsetId kCharsetMacintosh = 31;
inline constexpr CharsetId kCharsetWindows1250 = 32;  // ... up to windows-1258 = 39, no 1252
inline constexpr CharsetId kCharsetMacCyrillic = 40;
inline constexpr CharsetId kCharsetGb18030 = 41;
inline constexpr CharsetId kCharsetIso2022Jp = 42;
inline constexpr CharsetId kCharsetCount = 43;

// Label (lower case) to id, built once on first use.
const std::map<NarrowString, CharsetId>& GetCharsetLabelTable();

// The label is lowered (A-Z only) but not trimmed. An unknown label gives, when text is
// given, 3 if the text is valid UTF-8 and 8 otherwise; with a null text it gives 0.
CharsetId GetCharsetFromLabel(const char* label, const char* text);
// Canonical name; empty for an unknown id (and for 0).
NarrowString GetCharsetName(CharsetId id);
// The name iconv knows the id's encoding by.
NarrowString GetCharsetIconvName(CharsetId id);

// Decodes count bytes; what the encoding cannot map is dropped. Ids 0 and 1 give nothing.
UtfString CharsetBytesToUtf(const void* bytes, std::size_t count, CharsetId id);
// Decodes a zero-terminated text.
UtfString CharsetCharsToUtf(CharsetId id, const char* text);
// Pure ASCII text is copied without looking at the label. A text that claims UTF-8 but
// whose first high byte is followed by an ASCII byte is read as windows-1252.
UtfString CharsetToUtf(const char* text, const char* label);
NarrowString CharsetToUtf8(const char* text, const char* label);
// name is an iconv encoding name (any case).
WideString CharsetToWide(const char* text, const char* name);
// Characters the encoding cannot hold are left out.
NarrowString WideToCharset(const wchar_t* text, const char* name);

inline UtfString CharsetCharsToUtf(CharsetId id, const unsigned char* text) {
    return CharsetCharsToUtf(id, reinterpret_cast<const char*>(text));
}
inline UtfString CharsetToUtf(const unsigned char* text, const char* label) {
    return CharsetToUtf(reinterpret_cast<const char*>(text), label);
}

// A code point of 0x80-0x9F read as the Windows-1252 character of that byte
// (0x80 is the euro sign), as numeric references and some parsers' text mean
// them; any other code point, and the five bytes Windows-1252 leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D), unchanged.
std::uint32_t Windows1252C1ToUnicode(std::uint32_t codePoint);
