// ASCII-only case folding for protocol tokens (header names, MIME types, charset labels).
#pragma once

#include <type_traits>

#include "Foundation/EngineTypes.h"

// A copy with only the bytes 'A' to 'Z' lowered; every other byte, UTF-8 included, is kept.
UtfString MakeLowerAscii(const UtfString& text);

// Lowers only 'A' to 'Z' in a string of any character type (narrow, UTF-8
// or wide); every other unit is kept.
template <class TString>
void LowerAsciiInPlace(TString& text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<std::remove_reference_t<decltype(c)>>(c - 'A' + 'a');
}

template <class TString>
TString LowerAsciiCopy(TString text) {
    LowerAsciiInPlace(text);
    return text;
}
