/*
 * Answers questions about encoding and element names that need no validator object. Encoding names
 * are tested by asking the libraries whether they can read them, while element names are looked up
 * in a fixed table with a default for the rest. Strings that carry their own length may contain a
 * zero byte, at which a C string would end early, so the overloads for them deal with that or with
 * the length before they use the bytes.
 */
#include "Html/HtmlValidator.h"

#include <cstdint>
#include <cstring>

#include "Foundation/TextConvert.h"
#include "Html/SgmlInput.h"

bool CHtmlValidator::IsKnownEncoding(const char* name) {
    // The comparison is exact, so "unicode" is refused here while another spelling goes on to the
    // probes.
    if (!name || !*name || std::strcmp(name, "unicode") == 0) return false;
    // What the parser reads directly, and what it reads from a UTF-8 copy.
    CIconv probe(kIconvUtf8Name, name);
    // The coding-system kit is asked only when iconv could not open the name.
    return probe.IsOpen() || IsSgmlCodingSystem(name);
}

bool CHtmlValidator::IsKnownEncoding(const UtfString& name) {
    // A name with an embedded zero byte names no encoding.
    if (name.find('\0') != UtfString::npos) return false;
    return IsKnownEncoding(reinterpret_cast<const char*>(name.c_str()));
}

bool CHtmlValidator::IsWindowsEncoding(const char* name) {
    // At least eight characters, the length of the prefix itself. Mixed case such as
    // "Windows-1252" is not recognised.
    if (!name || std::strlen(name) <= 7) return false;
    return std::strncmp(name, "WINDOWS-", 8) == 0 || std::strncmp(name, "windows-", 8) == 0;
}

bool CHtmlValidator::IsWindowsEncoding(const UtfString& name) {
    if (name.size() <= 7) return false;
    // data() is enough without a terminator, because the size check guarantees the eight bytes
    // that are compared.
    const char* text = reinterpret_cast<const char*>(name.data());
    return std::strncmp(text, "WINDOWS-", 8) == 0 || std::strncmp(text, "windows-", 8) == 0;
}

NarrowString CHtmlValidator::GetSgmlEncoding(const NarrowString& charset) {
    return ChooseSgmlEncoding(charset).name;
}

namespace {

struct ElementKindName {
    const char* name;
    std::int32_t kind;
};

// Names not listed are inline (769).
constexpr ElementKindName kElementKinds[] = {
    {"link", 0}, {"meta", 0}, {"script", 0}, {"style", 0}, {"input", 0}, {"select", 0}, {"option", 0},
    {"optgroup", 0}, {"textarea", 0}, {"code", 0}, {"kbd", 0}, {"samp", 0}, {"var", 0}, {"address", 0},
    {"iframe", 0}, {"noembed", 0}, {"noframes", 0}, {"noscript", 0}, {"xmp", 0},
    {"nav", 512},
    {"body", 513}, {"blockquote", 513}, {"caption", 513}, {"dialog", 513}, {"div", 513}, {"dt", 513},
    {"dl", 513}, {"p", 513}, {"table", 513}, {"tbody", 513}, {"thead", 513}, {"tfoot", 513}, {"tr", 513},
    {"td", 513}, {"ul", 513}, {"li", 513}, {"listing", 513}, {"br", 513}, {"form", 513}, {"fieldset", 513},
    {"hr", 513}, {"pre", 513}, {"plaintext", 513}, {"section", 513}, {"article", 513}, {"main", 513},
    {"aside", 513}, {"header", 513}, {"footer", 513}, {"figure", 513}, {"figcaption", 513},
    {"a", 1025},
    {"hgroup", 1281}, {"h1", 1281}, {"h2", 1281}, {"h3", 1281}, {"h4", 1281}, {"h5", 1281}, {"h6", 1281},
    {"th", 1537},
    {"button", 1793}, {"label", 1793}, {"legend", 1793},
    {"img", 2049}, {"applet", 2049}, {"object", 2049}, {"canvas", 2049}, {"audio", 2049}, {"video", 2049},
    {"title", 2305},
    {"html", 3585}, {"head", 3585},
};

}  // namespace

// Looks through the table from the top with an exact comparison: "h1" gives 1281, while "H1" and
// "span" give 769. Callers must lower the name first, as startElement does.
std::int32_t CHtmlValidator::GetElementFlags(const char* name) {
    if (!name) return 769;
    for (const ElementKindName& entry : kElementKinds)
        if (std::strcmp(entry.name, name) == 0) return entry.kind;
    return 769;
}

std::int32_t CHtmlValidator::GetElementFlags(const NarrowString& name) {
    // A name with an embedded zero byte names no listed element.
    if (name.find('\0') != NarrowString::npos) return 769;
    return GetElementFlags(name.c_str());
}

std::int32_t CHtmlValidator::GetElementFlagsW(const WideString& name) { return GetElementFlags(WideToUtf8(name)); }
