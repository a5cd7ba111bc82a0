// The engine's three kinds of text and its basic value types.
#pragma once

#include <cstdint>
#include <string>

// UTF-8 held as unsigned bytes: markup, network data, interned strings, preferences.
using UtfString = std::basic_string<unsigned char>;
// 32-bit code points: messages, paths and most engine interfaces.
using WideString = std::wstring;
// UTF-8 held as plain chars: file-system paths and C-library calls.
using NarrowString = std::string;

// 100-nanosecond ticks since 1601-01-01 UTC, as stored in results documents.
using EngineTimestamp = std::int64_t;

static_assert(sizeof(wchar_t) == 4, "the engine needs 32-bit wide characters");

inline UtfString MakeUtf(const char* text) {
    return UtfString(reinterpret_cast<const unsigned char*>(text));
}
inline UtfString MakeUtf(const std::string& text) {
    return UtfString(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}
inline std::string UtfAsString(const UtfString& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}
