// The shortcut accepts only what it can prove clean; anything unusual (controls,
// spaces, non-ASCII, backslashes, user info, IP or bracketed hosts, file URLs, upper
// case schemes) is left to the parser, so a "cannot tell" is always safe.
#include "Fetch/UrlParserQuick.h"

#include <array>
#include <cstdint>

namespace {

enum : std::uint8_t {
    kCodePoint = 1,  // an ASCII URL code point
    kSchemeRest = 2,
    kAlpha = 4,
    kHostByte = 8,  // what a plain domain label holds
    kDigit = 16,
    kHex = 32,
};

constexpr std::array<std::uint8_t, 128> MakeClasses() {
    std::array<std::uint8_t, 128> table{};
    for (int c = 0; c < 128; ++c) {
        std::uint8_t bits = 0;
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (alpha) bits |= kAlpha | kCodePoint | kSchemeRest | kHostByte;
        if (digit) bits |= kDigit | kCodePoint | kSchemeRest | kHostByte | kHex;
        if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) bits |= kHex;
        for (char p : std::string_view("!$&'()*+,-./:;=?@_~"))
            if (c == p) bits |= kCodePoint;
        if (c == '+' || c == '-' || c == '.') bits |= kSchemeRest;
        if (c == '-') bits |= kHostByte;
        table[static_cast<std::size_t>(c)] = bits;
    }
    return table;
}

constexpr std::array<std::uint8_t, 128> kClasses = MakeClasses();

bool Has(char c, std::uint8_t bits) {
    const auto u = static_cast<unsigned char>(c);
    return u < 128 && (kClasses[u] & bits) != 0;
}

bool IsSpecialNotFile(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "ldap";
}

// Path, opaque path, query and fragment: every byte a URL code point or a
// complete escape, and no second "#".
bool RestIsClean(std::string_view rest, bool& hasFragment) {
    bool inFragment = false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if (c == '#') {
            if (inFragment) return false;
            inFragment = true;
            hasFragment = i + 1 < rest.size();
            continue;
        }
        if (c == '%') {
            if (i + 2 >= rest.size() || !Has(rest[i + 1], kHex) || !Has(rest[i + 2], kHex)) return false;
            i += 2;
            continue;
        }
        if (!Has(c, kCodePoint)) return false;
    }
    return true;
}

// A domain of non-empty labels whose last label starts with a letter, so that
// it can never be read as an IPv4 address; then an optional port below 65536.
bool AuthorityIsClean(std::string_view authority) {
    if (authority.empty()) return false;
    const std::size_t colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    if (host.empty() || host.front() == '.' || host.back() == '.') return false;
    std::size_t labelStart = 0;
    for (std::size_t i = 0; i < host.size(); ++i) {
        if (host[i] == '.') {
            if (i == labelStart) return false;
            labelStart = i + 1;
        } else if (!Has(host[i], kHostByte)) {
            return false;
        }
    }
    if (!Has(host[labelStart], kAlpha)) return false;
    if (colon == std::string_view::npos) return true;
    std::uint32_t port = 0;
    for (const char c : authority.substr(colon + 1)) {
        if (!Has(c, kDigit)) return false;
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        if (port > 65535) return false;
    }
    return true;
}

// After "//": the authority up to the first "/", "?" or "#", then the rest.
bool HierarchicalIsClean(std::string_view afterSlashes, SUrlQuickResult& result) {
    const std::size_t end = afterSlashes.find_first_of("/?#");
    if (!AuthorityIsClean(afterSlashes.substr(0, end))) return false;
    return end == std::string_view::npos || RestIsClean(afterSlashes.substr(end), result.hasFragment);
}

}  // namespace

bool QuickUrlIsClean(std::string_view input, std::string_view baseScheme, SUrlQuickResult& result) {
    result = SUrlQuickResult{};
    if (input.empty() || !IsSpecialNotFile(baseScheme)) return false;
    // Controls, spaces, non-ASCII and backslashes all carry messages or rules of their own.
    for (const char c : input) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || c == '\\') return false;
    }
    std::size_t schemeEnd = 0;
    if (Has(input[0], kAlpha)) {
        std::size_t i = 1;
        while (i < input.size() && Has(input[i], kSchemeRest)) ++i;
        if (i < input.size() && input[i] == ':') schemeEnd = i;
    }
    if (schemeEnd == 0) {
        result.scheme = baseScheme;
        if (input.starts_with("//")) return HierarchicalIsClean(input.substr(2), result);
        return RestIsClean(input, result.hasFragment);
    }
    const std::string_view scheme = input.substr(0, schemeEnd);
    for (const char c : scheme)
        if (c >= 'A' && c <= 'Z') return false;
    result.scheme = scheme;
    const std::string_view rest = input.substr(schemeEnd + 1);
    if (IsSpecialNotFile(scheme)) {
        if (!rest.starts_with("//")) return false;
        return HierarchicalIsClean(rest.substr(2), result);
    }
    // Opaque paths only; "file" and anything with "/" after the colon go to the parser.
    if (scheme == "file" || rest.starts_with('/')) return false;
    return RestIsClean(rest, result.hasFragment);
}
