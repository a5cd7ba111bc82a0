// Wide paths to and from the UTF-8 narrow form the system calls take.
#pragma once

#include <string>

// Strict UTF-8 up to U+10FFFF, no byte-order mark. A surrogate or a value above
// U+10FFFF throws std::range_error; a null text gives an empty string.
std::string ToNativePath(const wchar_t* text);
std::string ToNativePath(const std::wstring& text);

// Ill-formed UTF-8 (overlong forms and encoded surrogates included) throws
// std::range_error; a null text gives an empty string.
std::wstring FromNativePath(const char* text);
std::wstring FromNativePath(const std::string& text);
