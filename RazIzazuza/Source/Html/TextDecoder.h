// How a markup parser asks its caller to turn page bytes into text: the
// caller knows the page's character set, the parser does not.
#pragma once

#include <cstddef>
#include <string>

class ITextDecoder {
public:
    virtual ~ITextDecoder() = default;
    // UTF-16 of the length bytes (which may hold zero bytes); false when the
    // caller cannot tell their character set.
    virtual bool Decode(std::u16string& out, const unsigned char* bytes, std::size_t length) = 0;
};
