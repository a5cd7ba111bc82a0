// Turns the bytes of an HTML5 page into the UTF-8 text the tree builder
// reads: a byte-order mark first, then the caller's decoder, then UTF-8 when
// the bytes are valid UTF-8, else windows-1252.
#pragma once

#include <cstddef>
#include <string>

class ITextDecoder;

namespace Html5Input {

// The result is always valid UTF-8.
std::string DecodePage(const unsigned char* bytes, std::size_t length, ITextDecoder* decoder);

// Helpers the decoding is made of.
bool IsValidUtf8(const unsigned char* bytes, std::size_t length);
// Each byte that starts no valid sequence becomes U+FFFD.
std::string RepairUtf8(const unsigned char* bytes, std::size_t length);
// Lone surrogates become U+FFFD.
std::string Utf16ToUtf8(const char16_t* units, std::size_t count);

}  // namespace Html5Input
