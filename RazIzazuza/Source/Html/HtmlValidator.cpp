#include "Html/HtmlValidator.h"

#include <cstring>

#include "Foundation/TextConvert.h"
#include "Html/SgmlInput.h"

bool CHtmlValidator::IsKnownEncoding(const char* name) {
    if (!name || !*name || std::strcmp(name, "unicode") == 0) return false;
    // What the parser reads directly, and what it reads from a UTF-8 copy.
    CIconv probe(kIconvUtf8Name, name);
    return probe.IsOpen() || IsSgmlCodingSystem(name);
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

NarrowString CHtmlValidator::GetSgmlEncoding(const NarrowString& charset) {
    return ChooseSgmlEncoding(charset).name;
}
