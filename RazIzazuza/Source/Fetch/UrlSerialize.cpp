// Reading a parsed URL: serializers, origin, trust, host-and-port, percent-decoding and
// the conversions between local paths and file URLs.
#include <cstring>

#include "Fetch/UrlParser.h"
#include "Foundation/TextConvert.h"

namespace {

// The origin of a URL whose origin is opaque; built on first use so that records made
// while the program loads see it too.
const UtfString& OpaqueOrigin() {
    static const UtfString kOpaqueOrigin = MakeUtf("null");
    return kOpaqueOrigin;
}

// Matches bytes exactly, case included: "HTTP" is not "http". The length test comes first so that
// memcmp stays inside both buffers.
bool Equals(const UtfString& text, const char* literal) {
    std::size_t size = std::strlen(literal);
    return text.size() == size && std::memcmp(text.data(), literal, size) == 0;
}

// Returns -1 for a non-digit, so a caller can test both digits of an escape before combining them.
int HexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// The scheme must already be lower case. The switch on length leaves at most three comparisons.
bool IsSpecialScheme(const UtfString& scheme) {
    switch (scheme.size()) {
        case 2: return Equals(scheme, "ws");
        case 3: return Equals(scheme, "ftp") || Equals(scheme, "wss");
        case 4: return Equals(scheme, "file") || Equals(scheme, "ldap") || Equals(scheme, "http");
        case 5: return Equals(scheme, "https");
        default: return false;
    }
}

// Returns -1 when there is no default, which includes the special schemes "file" and "ldap".
int DefaultPort(const UtfString& scheme) {
    if (Equals(scheme, "http") || Equals(scheme, "ws")) return 80;
    if (Equals(scheme, "https") || Equals(scheme, "wss")) return 443;
    if (Equals(scheme, "ftp")) return 21;
    return -1;
}

bool IsUrlCodePoint(std::uint32_t c) {
    if (c < 0x80) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
        // strchr also matches the terminating zero of its list, so code point 0 has to be excluded
        // first.
        return c != 0 && std::strchr("!$&'()*+,-./:;=?@_~", static_cast<int>(c)) != nullptr;
    }
    if (c < 0xA0 || c > 0x10FFFD) return false;
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    if (c >= 0xFDD0 && c <= 0xFDEF) return false;
    // Rejects the last two code points of each plane: 0x1FFFE and 0x1FFFF both give 0xFFFE under
    // this mask.
    return (c & 0xFFFE) != 0xFFFE;
}

UtfString PercentDecode(const unsigned char* bytes, std::size_t count) {
    UtfString out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Both digits must lie inside the buffer; a trailing "%4" is copied unchanged, as is an
        // escape with a non-hex digit.
        if (bytes[i] == '%' && i + 2 < count) {
            int high = HexValue(bytes[i + 1]);
            int low = HexValue(bytes[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<unsigned char>(high * 16 + low));
                // Steps over the digits, so decoded output is not scanned again: "%2541" gives
                // "%41", not "A".
                i += 2;
                continue;
            }
        }
        out.push_back(bytes[i]);
    }
    return out;
}

UtfString PercentDecode(const UtfString& text) { return PercentDecode(text.data(), text.size()); }

UtfString CUrlParser::GetPath(const CUrlParser& url) {
    // An opaque path is stored whole; otherwise each segment brings its own leading slash, so the
    // segments "a" and "" give "/a/", and an empty list gives an empty path.
    if (url.m_opaquePath) return url.m_pathText;
    UtfString out;
    for (const UtfString& segment : url.m_pathSegments) {
        out.push_back('/');
        out += segment;
    }
    return out;
}

UtfString CUrlParser::Serialize(const CUrlParser& url, int flags) {
    UtfString out;
    if (flags & UrlSerializeScheme) {
        out = url.m_scheme;
        out.push_back(':');
        if (url.m_host) {
            out.append(reinterpret_cast<const unsigned char*>("//"), 2);
            if ((flags & UrlSerializeCredentials) && (!url.m_username.empty() || !url.m_password.empty())) {
                out += url.m_username;
                if (!url.m_password.empty()) {
                    out.push_back(':');
                    out += url.m_password;
                }
                out.push_back('@');
            }
            out += *url.m_host;
            if (!url.m_port.empty()) {
                out.push_back(':');
                out += url.m_port;
            }
        }
    }
    // Without it "//" at the start of the path would read back as an authority.
    if (!url.m_host && !url.m_opaquePath && url.m_pathSegments.size() > 1 &&
        url.m_pathSegments.front().empty()) {
        // Segments "" and "a" without a host come out as "/.//a". This does not depend on the
        // scheme flag.
        out.append(reinterpret_cast<const unsigned char*>("/."), 2);
    }
    out += GetPath(url);
    // Query and fragment are appended as stored; no "?" or "#" is added here.
    out += url.m_query;
    if (flags & UrlSerializeFragment) out += url.m_fragment;
    // Decoding runs over the finished text, so an escaped "/" or "?" can no longer be told from a
    // delimiter. Decoded output is not a form to parse again.
    if (flags & UrlSerializeDecoded) out = PercentDecode(out);
    return out;
}

const UtfString& CUrlParser::GetHost() {
    // A filled m_hostPort is returned as it stands, so code that changes the host or port
    // afterwards must also clear it.
    if (!m_hostPort.empty() || !m_host) return m_hostPort;
    m_hostPort = *m_host;
    if (!m_port.empty()) {
        m_hostPort.push_back(':');
        m_hostPort += m_port;
    }
    return m_hostPort;
}

const UtfString& CUrlParser::GetOrigin() {
    if (!m_origin.empty()) return m_origin;
    // A record with no scheme or a failed parse gives an empty string, which differs from the
    // opaque origin "null".
    if (m_scheme.empty() || m_errorState >= UrlNoBase) return m_origin;
    if (Equals(m_scheme, "blob")) {
        // The path of a blob URL is itself parsed as a URL, and its origin is used when the inner
        // scheme is http, https or file. An inner blob is opaque, so this goes one level deep. An
        // inner file URL ends up as "null" through the last branch of its own call.
        CUrlParser inner(GetPath(*this), nullptr, UrlModePlain);
        if (inner.m_errorState >= UrlNoBase) {
            m_origin = OpaqueOrigin();
        } else if (Equals(inner.m_scheme, "http") || Equals(inner.m_scheme, "https") ||
                   Equals(inner.m_scheme, "file")) {
            m_origin = inner.GetOrigin();
        } else {
            m_origin = OpaqueOrigin();
        }
    } else if (Equals(m_scheme, "ftp") || Equals(m_scheme, "http") || Equals(m_scheme, "https") ||
               Equals(m_scheme, "ws") || Equals(m_scheme, "wss")) {
        m_origin = m_scheme;
        m_origin.append(reinterpret_cast<const unsigned char*>("://"), 3);
        m_origin += GetHostText();
        // The port appears only when one is stored.
        if (!m_port.empty()) {
            m_origin.push_back(':');
            m_origin += m_port;
        }
    } else {
        m_origin = OpaqueOrigin();
    }
    return m_origin;
}

int CUrlParser::IsPotentiallyTrustworthy() {
    if (m_errorState >= UrlNoBase) return UrlNotTrustworthy;
    if (Equals(m_href, "about:blank") || Equals(m_href, "about:srcdoc")) return UrlTrustworthy;
    if (Equals(m_scheme, "data")) return UrlTrustworthy;
    bool file = Equals(m_scheme, "file");
    // File URLs have the origin "null" as well, so they are exempted here to reach the file test
    // at the end. Other schemes with an opaque origin, such as ldap, stop at this line.
    if (GetOrigin() == OpaqueOrigin() && !file) return UrlNotTrustworthy;
    if (Equals(m_scheme, "https") || Equals(m_scheme, "wss")) return UrlTrustworthy;
    const UtfString& host = GetHostText();
    // Reached by http, ws and ftp URLs among others; an IPv6 host is compared with its brackets.
    if (m_host && (Equals(host, "127.0.0.1") || Equals(host, "[::1]") || Equals(host, "localhost"))) {
        return UrlTrustworthyLocal;
    }
    if (file) return UrlTrustworthyLocal;
    return UrlNotTrustworthy;
}

CUrlParser CUrlParser::FromLocalPath(const WideString& path) {
    UtfString text = MakeUtf("file://");
    text += WCharsToUtf(path.c_str());
    return CUrlParser(text, nullptr, UrlModeLocalPath);
}

CUrlParser CUrlParser::FromLocalPath(const wchar_t* path) {
    UtfString text = MakeUtf("file://");
    if (path) text += WCharsToUtf(path);
    return CUrlParser(text, nullptr, UrlModeLocalPath);
}

CUrlParser CUrlParser::FromLocalPathUtf8(const char* path) {
    return FromLocalPath(CharsToWide(path ? path : ""));
}

CUrlParser CUrlParser::FromLocalPathChars(const char* path) {
    UtfString bytes = MakeUtf(path ? path : "");
    return FromLocalPath(UtfToWide(bytes));
}

UtfString CUrlParser::FileUrlToPath(const UtfString& url) {
    CUrlParser parsed(url, nullptr, UrlModePlain);
    // The parser's error state is not consulted: a run that failed after reading the scheme "file"
    // still yields the segments it had gathered, while any other scheme yields an empty string.
    if (!Equals(parsed.m_scheme, "file")) return UtfString();
    // A failed run never reached the end steps that fill m_pathText.
    return PercentDecode(parsed.m_pathText.empty() ? GetPath(parsed) : parsed.m_pathText);
}

UtfString CUrlParser::FileUrlToPath(const char* url) { return FileUrlToPath(MakeUtf(url ? url : "")); }
