#include "Html/HtmlValidator.h"

#include <cstring>

#include "Foundation/TextConvert.h"

bool CHtmlValidator::IsKnownEncoding(const char* name) {
    if (!name || !*name || std::strcmp(name, "unicode") == 0) return false;
    // Stand-in for the SGML parser's coding-system kit: what iconv can decode.
    CIconv probe(kIconvUtf8Name, name);
    return probe.IsOpen();
}

bool CHtmlValidator::IsKnownEncoding(const UtfString& name) {
    // A name with an embedded zero byte names no encoding.
    if (name.find('\0') != UtfString::npos) return false;
    return IsKnownEncoding(reinterpret_cast<const char*>(name.c_str()));
}

bool CHtmlValidator::IsWindowsEncoding(const char* name) {
    if (!name || std::strlen(name) <= 7) return false;
    return std::strncmp(name, "WINDOWS-", 8) == 0 || std::strncmp(name, "windows-", 8) == 0;
}

bool CHtmlValidator::IsWindowsEncoding(const UtfString& name) {
    if (name.size() <= 7) return false;
    const char* text = reinterpret_cast<const char*>(name.data());
    return std::strncmp(text, "WINDOWS-", 8) == 0 || std::strncmp(text, "windows-", 8) == 0;
}
