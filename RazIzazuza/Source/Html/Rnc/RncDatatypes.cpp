// Datatype libraries: built-in string and token, the XML Schema types that
// schemas commonly use (with length, range and pattern facets), and the
// libraries registered by URI, which answer through their callbacks.
#include "Html/Rnc/RncDatatypes.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Html/Rnc/RncInternal.h"
#include "Html/Rnc/RncRegex.h"

namespace rnc {

namespace {

struct Library {
    std::string uri;
    DrvEqualFn equal = nullptr;
    DrvAllowsFn allows = nullptr;
};

std::vector<Library>& Libraries() {
    static std::vector<Library> libraries = {{"", nullptr, nullptr}, {kXsdLibrary, nullptr, nullptr}};
    return libraries;
}

enum XsdKind {
    kXsString, kXsNormalizedString, kXsToken, kXsAnyUri, kXsLanguage, kXsName, kXsNcName, kXsQName, kXsNmtoken,
    kXsNmtokens, kXsIdrefs, kXsBoolean, kXsDecimal, kXsInteger, kXsDouble, kXsBase64, kXsHex,
};

enum Whitespace { kPreserve, kReplace, kCollapse };

struct XsdTypeInfo {
    const char* name;
    XsdKind kind;
    double low;
    double high;
};

constexpr double kNone = HUGE_VAL;

const XsdTypeInfo kTypes[] = {
    {"string", kXsString, -kNone, kNone}, {"normalizedString", kXsNormalizedString, -kNone, kNone},
    {"token", kXsToken, -kNone, kNone}, {"anyURI", kXsAnyUri, -kNone, kNone},
    {"language", kXsLanguage, -kNone, kNone}, {"Name", kXsName, -kNone, kNone},
    {"NCName", kXsNcName, -kNone, kNone}, {"ID", kXsNcName, -kNone, kNone}, {"IDREF", kXsNcName, -kNone, kNone},
    {"ENTITY", kXsNcName, -kNone, kNone}, {"QName", kXsQName, -kNone, kNone},
    {"NMTOKEN", kXsNmtoken, -kNone, kNone}, {"NMTOKENS", kXsNmtokens, -kNone, kNone},
    {"IDREFS", kXsIdrefs, -kNone, kNone}, {"ENTITIES", kXsIdrefs, -kNone, kNone},
    {"boolean", kXsBoolean, -kNone, kNone}, {"decimal", kXsDecimal, -kNone, kNone},
    {"integer", kXsInteger, -kNone, kNone}, {"nonNegativeInteger", kXsInteger, 0, kNone},
    {"positiveInteger", kXsInteger, 1, kNone}, {"nonPositiveInteger", kXsInteger, -kNone, 0},
    {"negativeInteger", kXsInteger, -kNone, -1}, {"long", kXsInteger, -9223372036854775808.0, 9223372036854775807.0},
    {"int", kXsInteger, -2147483648.0, 2147483647.0}, {"short", kXsInteger, -32768, 32767},
    {"byte", kXsInteger, -128, 127}, {"unsignedLong", kXsInteger, 0, 18446744073709551615.0},
    {"unsignedInt", kXsInteger, 0, 4294967295.0}, {"unsignedShort", kXsInteger, 0, 65535},
    {"unsignedByte", kXsInteger, 0, 255}, {"double", kXsDouble, -kNone, kNone}, {"float", kXsDouble, -kNone, kNone},
    {"base64Binary", kXsBase64, -kNone, kNone}, {"hexBinary", kXsHex, -kNone, kNone},
};

struct XsdCompiled {
    const XsdTypeInfo* info = nullptr;
    long length = -1, minLength = -1, maxLength = -1, totalDigits = -1, fractionDigits = -1;
    double minInclusive = -kNone, maxInclusive = kNone;
    double minExclusive = -kNone, maxExclusive = kNone;
    std::vector<std::unique_ptr<CXsdRegex>> patterns;
};

std::vector<XsdCompiled>& Compiled() {
    static std::vector<XsdCompiled> compiled;
    return compiled;
}

Whitespace WhitespaceOf(XsdKind kind) {
    if (kind == kXsString) return kPreserve;
    if (kind == kXsNormalizedString) return kReplace;
    return kCollapse;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string Normalize(std::string_view text, Whitespace ws) {
    std::string out;
    out.reserve(text.size());
    if (ws == kPreserve) return std::string(text);
    if (ws == kReplace) {
        for (const char c : text) out += IsSpace(c) ? ' ' : c;
        return out;
    }
    bool pending = false;
    for (const char c : text) {
        if (IsSpace(c)) {
            pending = !out.empty();
            continue;
        }
        if (pending) out += ' ';
        pending = false;
        out += c;
    }
    return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// [+-]? digits (. digits?)? | [+-]? . digits; the digit counts come back.
bool LexDecimal(std::string_view s, std::size_t& at, int& whole, int& fraction) {
    if (at < s.size() && (s[at] == '+' || s[at] == '-')) ++at;
    whole = fraction = 0;
    while (at < s.size() && IsDigit(s[at])) ++at, ++whole;
    if (at < s.size() && s[at] == '.') {
        ++at;
        while (at < s.size() && IsDigit(s[at])) ++at, ++fraction;
    }
    return whole + fraction > 0;
}

bool IsNcName(std::string_view s, bool colon) {
    if (s.empty()) return false;
    std::size_t at = 0;
    bool first = true;
    int colons = 0;
    while (at < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[at]);
        if (c >= 0x80) {
            ++at;  // every non-ASCII byte counts as a name character
        } else if (c == ':') {
            if (!colon || first || ++colons > 1 || at + 1 == s.size()) return false;
            ++at;
            first = true;
            continue;
        } else if (std::isalpha(c) || c == '_') {
            ++at;
        } else if (!first && (IsDigit(static_cast<char>(c)) || c == '-' || c == '.')) {
            ++at;
        } else {
            return false;
        }
        first = false;
    }
    return true;
}

bool IsNmtoken(std::string_view s) {
    if (s.empty()) return false;
    for (const char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (!(c >= 0x80 || std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == ':')) return false;
    }
    return true;
}

long CountItems(std::string_view s) {
    long n = 0;
    bool in = false;
    for (const char c : s) {
        if (c == ' ') in = false;
        else if (!in) in = true, ++n;
    }
    return n;
}

long CountChars(std::string_view s) {
    long n = 0;
    for (const char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// The value's lexical form is right for its type; the number when numeric.
bool Lexical(XsdKind kind, const std::string& v, double& number, long& octets) {
    number = 0;
    octets = -1;
    switch (kind) {
        case kXsString: case kXsNormalizedString: case kXsToken: case kXsAnyUri: return true;
        case kXsLanguage: {
            std::size_t at = 0, part = 0;
            bool firstPart = true;
            if (v.empty()) return false;
            for (; at <= v.size(); ++at) {
                if (at == v.size() || v[at] == '-') {
                    if (part == 0 || part > 8) return false;
                    part = 0;
                    firstPart = false;
                    continue;
                }
                const unsigned char c = static_cast<unsigned char>(v[at]);
                if (!(std::isalpha(c) || (!firstPart && IsDigit(static_cast<char>(c))))) return false;
                ++part;
            }
            return true;
        }
        case kXsName: return IsNcName(v, true) || (v.find(':') != std::string::npos && IsNmtoken(v) && !IsDigit(v[0]));
        case kXsNcName: return IsNcName(v, false);
        case kXsQName: return IsNcName(v, true);
        case kXsNmtoken: return IsNmtoken(v);
        case kXsNmtokens: case kXsIdrefs: {
            if (v.empty()) return false;
            std::size_t start = 0;
            while (start <= v.size()) {
                const std::size_t end = std::min(v.find(' ', start), v.size());
                const std::string_view item(v.data() + start, end - start);
                if (!(kind == kXsNmtokens ? IsNmtoken(item) : IsNcName(item, false))) return false;
                start = end + 1;
            }
            return true;
        }
        case kXsBoolean: return v == "true" || v == "false" || v == "1" || v == "0";
        case kXsDecimal: case kXsInteger: {
            std::size_t at = 0;
            int whole = 0, fraction = 0;
            if (!LexDecimal(v, at, whole, fraction) || at != v.size()) return false;
            if (kind == kXsInteger && v.find('.') != std::string::npos) return false;
            number = std::strtod(v.c_str(), nullptr);
            return true;
        }
        case kXsDouble: {
            if (v == "INF") return number = HUGE_VAL, true;
            if (v == "-INF") return number = -HUGE_VAL, true;
            if (v == "NaN") return number = NAN, true;
            std::size_t at = 0;
            int whole = 0, fraction = 0;
            if (!LexDecimal(v, at, whole, fraction)) return false;
            if (at < v.size() && (v[at] == 'e' || v[at] == 'E')) {
                ++at;
                if (at < v.size() && (v[at] == '+' || v[at] == '-')) ++at;
                const std::size_t digits = at;
                while (at < v.size() && IsDigit(v[at])) ++at;
                if (at == digits) return false;
            }
            if (at != v.size()) return false;
            number = std::strtod(v.c_str(), nullptr);
            return true;
        }
        case kXsBase64: {
            long chars = 0, pad = 0;
            for (const char c : v) {
                if (c == ' ') continue;
                if (c == '=') {
                    ++pad, ++chars;
                } else if (pad || !(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/')) {
                    return false;
                } else {
                    ++chars;
                }
            }
            if (chars % 4 != 0 || pad > 2) return false;
            octets = chars / 4 * 3 - pad;
            return true;
        }
        case kXsHex:
            for (const char c : v)
                if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
            octets = static_cast<long>(v.size() / 2);
            return v.size() % 2 == 0;
    }
    return false;
}

bool IsNumeric(XsdKind kind) { return kind == kXsDecimal || kind == kXsInteger || kind == kXsDouble; }

bool XsdAllows(const XsdCompiled& type, std::string_view text) {
    const XsdKind kind = type.info->kind;
    const std::string v = Normalize(text, WhitespaceOf(kind));
    double number = 0;
    long octets = -1;
    if (!Lexical(kind, v, number, octets)) return false;
    if (IsNumeric(kind)) {
        if (!(number >= type.info->low && number <= type.info->high) && !std::isnan(number)) return false;
        if (number < type.minInclusive || number > type.maxInclusive) return false;
        if (number <= type.minExclusive || number >= type.maxExclusive) return false;
        if (type.totalDigits >= 0 || type.fractionDigits >= 0) {
            std::size_t at = 0;
            int whole = 0, fraction = 0;
            LexDecimal(v, at, whole, fraction);
            if (type.fractionDigits >= 0 && fraction > type.fractionDigits) return false;
            if (type.totalDigits >= 0 && whole + fraction > type.totalDigits) return false;
        }
    }
    const long size = octets >= 0                                        ? octets
                      : (kind == kXsNmtokens || kind == kXsIdrefs)       ? CountItems(v)
                                                                         : CountChars(v);
    if (type.length >= 0 && size != type.length) return false;
    if (type.minLength >= 0 && size < type.minLength) return false;
    if (type.maxLength >= 0 && size > type.maxLength) return false;
    for (const auto& pattern : type.patterns)
        if (!pattern->Matches(v)) return false;
    return true;
}

bool ParseCount(const std::string& value, long& out) {
    if (value.empty() || value.size() > 9) return false;
    for (const char c : value)
        if (!IsDigit(c)) return false;
    out = std::strtol(value.c_str(), nullptr, 10);
    return true;
}

}  // namespace

int FindLibrary(const std::string& uri) {
    const std::vector<Library>& libraries = Libraries();
    for (std::size_t i = 0; i < libraries.size(); ++i)
        if (libraries[i].uri == uri) return static_cast<int>(i);
    return -1;
}

void RegisterLibrary(const char* uri, DrvEqualFn equal, DrvAllowsFn allows) {
    const std::string name = uri ? uri : "";
    const int found = FindLibrary(name);
    if (found == 0 || found == 1) return;
    if (found > 1) {
        Libraries()[static_cast<std::size_t>(found)] = {name, equal, allows};
        return;
    }
    Libraries().push_back({name, equal, allows});
}

void ClearCompiledTypes() { Compiled().clear(); }

bool PrepareDatatype(Datatype& datatype) {
    if (datatype.library == 0) {
        if (datatype.type != "string" && datatype.type != "token") {
            LoadError(kXsdErTyp, datatype.type.c_str());
            return false;
        }
        if (!datatype.parameters.empty()) {
            LoadError(kXsdErPar, datatype.parameters[0].c_str());
            return false;
        }
        return true;
    }
    if (datatype.library != 1) return true;
    XsdCompiled compiled;
    for (const XsdTypeInfo& info : kTypes)
        if (datatype.type == info.name) compiled.info = &info;
    if (!compiled.info) {
        LoadError(kXsdErTyp, datatype.type.c_str());
        return false;
    }
    for (std::size_t i = 0; i + 1 < datatype.parameters.size(); i += 2) {
        const std::string& name = datatype.parameters[i];
        const std::string& value = datatype.parameters[i + 1];
        bool good = true;
        double number = 0;
        long octets = 0;
        if (name == "length") good = ParseCount(value, compiled.length);
        else if (name == "minLength") good = ParseCount(value, compiled.minLength);
        else if (name == "maxLength") good = ParseCount(value, compiled.maxLength);
        else if (name == "totalDigits") good = ParseCount(value, compiled.totalDigits);
        else if (name == "fractionDigits") good = ParseCount(value, compiled.fractionDigits);
        else if (name == "minInclusive" || name == "maxInclusive" || name == "minExclusive" || name == "maxExclusive") {
            good = IsNumeric(compiled.info->kind) &&
                   Lexical(compiled.info->kind == kXsInteger ? kXsDecimal : compiled.info->kind, Normalize(value, kCollapse),
                           number, octets);
            if (name == "minInclusive") compiled.minInclusive = number;
            else if (name == "maxInclusive") compiled.maxInclusive = number;
            else if (name == "minExclusive") compiled.minExclusive = number;
            else compiled.maxExclusive = number;
        } else if (name == "pattern") {
            if (compiled.patterns.size() >= 16) {
                LoadError(kXsdErNpat);
                return false;
            }
            int error = 0;
            auto regex = CXsdRegex::Compile(value, error);
            if (!regex) {
                LoadError(error);
                return false;
            }
            compiled.patterns.push_back(std::move(regex));
        } else if (name == "whiteSpace") {
            LoadError(kXsdErWs);
            return false;
        } else if (name == "enumeration") {
            LoadError(kXsdErEnum);
            return false;
        } else {
            LoadError(kXsdErPar, name.c_str());
            return false;
        }
        if (!good) {
            LoadError(kXsdErParVal, name.c_str(), value.c_str());
            return false;
        }
    }
    Compiled().push_back(std::move(compiled));
    datatype.compiled = static_cast<std::int32_t>(Compiled().size()) - 1;
    return true;
}

bool PrepareValue(const Datatype& datatype, const std::string& value) {
    if (datatype.library != 1 || datatype.compiled < 0) return true;
    const XsdTypeInfo* info = Compiled()[static_cast<std::size_t>(datatype.compiled)].info;
    double number = 0;
    long octets = 0;
    if (Lexical(info->kind, Normalize(value, WhitespaceOf(info->kind)), number, octets)) return true;
    LoadError(kXsdErVal, value.c_str(), datatype.type.c_str());
    return false;
}

bool DatatypeAllows(const Datatype& datatype, std::string_view text) {
    if (datatype.library == 0) return true;
    if (datatype.library == 1) return XsdAllows(Compiled()[static_cast<std::size_t>(datatype.compiled)], text);
    const Library& library = Libraries()[static_cast<std::size_t>(datatype.library)];
    if (!library.allows) return true;
    std::vector<const char*> parameters;
    parameters.reserve(datatype.parameters.size() + 1);
    for (const std::string& parameter : datatype.parameters) parameters.push_back(parameter.c_str());
    parameters.push_back(nullptr);
    return library.allows(datatype.type.c_str(), parameters.data(), text.data(), static_cast<int>(text.size())) != 0;
}

bool DatatypeEqual(const Datatype& datatype, const std::string& value, std::string_view text) {
    if (datatype.library == 0) {
        if (datatype.type == "string") return text == value;
        return Normalize(text, kCollapse) == Normalize(value, kCollapse);
    }
    if (datatype.library == 1) {
        const XsdKind kind = Compiled()[static_cast<std::size_t>(datatype.compiled)].info->kind;
        const std::string a = Normalize(text, WhitespaceOf(kind));
        const std::string b = Normalize(value, WhitespaceOf(kind));
        double x = 0, y = 0;
        long octets = 0;
        if (IsNumeric(kind)) return Lexical(kind, a, x, octets) && Lexical(kind, b, y, octets) && x == y;
        if (kind == kXsBoolean) return (a == "true" || a == "1") == (b == "true" || b == "1") && Lexical(kind, a, x, octets);
        return a == b;
    }
    const Library& library = Libraries()[static_cast<std::size_t>(datatype.library)];
    if (!library.equal) return text == value;
    return library.equal(datatype.type.c_str(), value.c_str(), text.data(), static_cast<int>(text.size())) != 0;
}

}  // namespace rnc
