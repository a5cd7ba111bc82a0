// ASCII-only case folding for protocol tokens (header names, MIME types, charset labels).
#pragma once

#include <type_traits>

#include "Foundation/EngineTypes.h"

// A copy with only the bytes 'A' to 'Z' lowered; every other byte, UTF-8 included, is kept.
UtfString MakeLowerAscii(const UtfString& text);

// One byte or unit, lowered only when it is 'A' to 'Z'.
template <class TChar>
constexpr TChar LowerAsciiChar(TChar c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<TChar>(c - 'A' + 'a') : c;
}

// Lowers only 'A' to 'Z' in a string of any character type (narrow, UTF-8
// or wide); every other unit is kept.
template <class TString>
void LowerAsciiInPlace(TString& text) {
    for (auto& c : text) c = LowerAsciiChar(c);
}

template <class TString>
TString LowerAsciiCopy(TString text) {
    LowerAsciiInPlace(text);
    return text;
}
