// The HTML 4/XHTML validator. Only its encoding-name tests exist so far; the
// validator itself and the SGML parser behind it are still to come.
#pragma once

#include <cstdint>

#include "Foundation/EngineTypes.h"

class CHtmlValidator {
public:
    // Whether the markup parser can decode the named encoding. Until the SGML
    // parser is built in, iconv stands in for its coding-system kit: true when
    // iconv_open accepts the name. The empty name and "unicode" are refused.
    static bool IsKnownEncoding(const char* name);
    static bool IsKnownEncoding(const UtfString& name);
    // True for names longer than 7 bytes starting "WINDOWS-" or "windows-".
    static bool IsWindowsEncoding(const char* name);
    static bool IsWindowsEncoding(const UtfString& name);

    // The text kind of an element (TextKind values) by its exact, lower-case
    // name; 769 for any name not listed.
    static std::int32_t GetElementFlags(const NarrowString& name);
    static std::int32_t GetElementFlags(const char* name);
};
