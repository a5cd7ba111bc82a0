#include "Foundation/AsciiCase.h"

UtfString MakeLowerAscii(const UtfString& text) {
    UtfString lowered(text);
    for (unsigned char& c : lowered)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c + ('a' - 'A'));
    return lowered;
}
