// Conversions between the engine's three kinds of text (wide, UtfString, narrow UTF-8)
// and the UTF-8 utilities that go with them.
//
// None of the converters reports an error: input that cannot be converted (ill-formed
// UTF-8, surrogates, values above U+10FFFF) is dropped and the conversion goes on.
// Every operation is re-entrant.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <cstdint>

#include "Foundation/EngineTypes.h"

// iconv's name for wide text on this platform (32-bit wchar_t in machine order).
inline constexpr const char* kIconvWideName = "WCHAR_T";
inline constexpr const char* kIconvUtf8Name = "UTF-8";

// Owner of one iconv descriptor.
class CIconv {
public:
    CIconv() = default;
    // Opens a descriptor converting fromCode into toCode; IsOpen() tells whether it worked.
    CIconv(const char* toCode, const char* fromCode);
    ~CIconv();
    CIconv(CIconv&& other) noexcept;
    CIconv& operator=(CIconv&& other) noexcept;
    CIconv(const CIconv&) = delete;
    CIconv& operator=(const CIconv&) = delete;

    bool IsOpen() const { return m_cd != Invalid(); }
    iconv_t Get() const { return m_cd; }
    // Returns the descriptor to its initial shift state.
    void ResetState() const;
    void Close();

private:
    // A function, not a constant: converters may run during other units' static
    // initialisation, before a dynamically initialised constant would be set.
    static iconv_t Invalid() { return reinterpret_cast<iconv_t>(-1); }
    iconv_t m_cd = Invalid();
};

// ---- Converters -------------------------------------------------------------------

NarrowString CharsToUtf8(const char* text);
UtfString Utf8ToUtfCopy(const NarrowString& text);
UtfString CharsToUtf(const char* text);
// Byte copy, never validated.
UtfString Utf8StringToUtf(const NarrowString& text);

WideString CharsToWide(const char* text);
WideString Utf8CharsToWide(const char* text);
// Zero bytes become U+0000.
WideString Utf8ToWide(const NarrowString& text);
WideString Utf8StringToWide(const NarrowString& text);

WideString UtfToWide(const UtfString& text);
WideString MakeWideFromUtf(const UtfString& text);
WideString UtfBytesToWide(const unsigned char* bytes, std::size_t count);
WideString UtfCharsToWide(const unsigned char* text);
// Only the content up to the first zero byte.
WideString UtfCStrToWide(const UtfString& text);

WideString WCharsToWide(const wchar_t* text);
WideString WideCopy(const WideString& text);

UtfString WideToUtf(const WideString& text);
UtfString MakeUtfFromWide(const WideString& text);
UtfString WCharsToUtf(const wchar_t* text);
UtfString MakeUtfFromWChars(const wchar_t* text);
UtfString WBytesToUtf(const wchar_t* chars, std::size_t count);
// 0 gives one zero byte; a surrogate or a value above U+10FFFF gives an empty text.
UtfString CodePointToUtf(std::uint32_t codePoint);

NarrowString WideToUtf8(const WideString& text);
NarrowString WCharsToUtf8(const wchar_t* text);
// Only the characters up to the first zero character.
NarrowString WideToUtf8String(const WideString& text);
NarrowString WCharsToUtf8String(const wchar_t* text);

// ---- Conversion passes over an open descriptor --------------------------------------
// Each converts byteCount bytes of input through cd, dropping what cd rejects and
// going on, and flushes cd's shift state at the end. skipUnit is how many input bytes
// one rejected unit occupies (4 for wide input, 2 for UTF-16, otherwise 1).

// Result passes through MakeValidUtf8.
UtfString IconvToUtf8(iconv_t cd, const void* input, std::size_t byteCount,
                      std::size_t skipUnit = 1);
// cd must produce wide characters; the result is not cleaned.
WideString IconvUtf8ToWide(iconv_t cd, const void* input, std::size_t byteCount,
                           std::size_t skipUnit = 1);
// Result is returned as iconv produced it, not cleaned.
NarrowString IconvToUtf8String(iconv_t cd, const void* input, std::size_t byteCount,
                               std::size_t skipUnit = 1);

// ---- UTF-8 utilities -----------------------------------------------------------------

// Removes every ill-formed sequence and the 34 plane-end noncharacters (U+nFFFE,
// U+nFFFF); U+FDD0-U+FDEF stay. Looks only at the content up to the first zero byte;
// a valid text is left untouched, an invalid one is rebuilt up to that byte.
void MakeValidUtf8(UtfString& text);
// True when the bytes before the terminator are exactly what MakeValidUtf8 keeps.
bool IsValidUtf8(const unsigned char* text);
inline bool IsValidUtf8(const char* text) {
    return IsValidUtf8(reinterpret_cast<const unsigned char*>(text));
}
// 1 to 4: the length of the sequence the lead byte starts (1 for bytes that start none).
int Utf8SequenceLength(unsigned char lead);
bool IsAscii(const unsigned char* text);
inline bool IsAscii(const char* text) { return IsAscii(reinterpret_cast<const unsigned char*>(text)); }
// When a byte before the first zero byte is 0x80 or above, keeps only the bytes below
// 0x80 up to that zero byte; otherwise leaves the text alone.
void StripNonAscii(NarrowString& text);
// -1, 0 or 1; only A-Z are folded, so bytes of 0x80 and above sort after every letter.
int CompareNoCase(const UtfString& a, const UtfString& b);
