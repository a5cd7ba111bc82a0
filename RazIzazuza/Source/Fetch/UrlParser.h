// CUrlParser: the engine's one URL type, a parsed URL record together with the parser
// that fills it (WHATWG basic URL parser, with the departures noted at each member).
//
// Build one by value from UTF-8 text (and an optional base text), test m_errorState,
// read the members, drop it. Records are never shared between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Foundation/EngineTypes.h"

class CUrlParseContext;

class CUrlParser {
public:
    // The constructor's third argument. The parser only asks "not 0?" (keep messages)
    // and "is 1?" (apply the list of inputs known to be valid).
    enum Mode : std::int32_t {
        UrlModePlain = 0,      // no message text kept
        UrlModeValidate = 1,   // messages kept; known-valid inputs reset the error state
        UrlModeBase = 2,       // the temporary record of a base URL
        UrlModeLocalPath = 3,  // FromLocalPath
    };

    // Outcome of a parse; below UrlNoBase the URL is usable.
    enum ErrorCode : std::uint32_t {
        UrlOk = 0,
        UrlValidationError = 1,
        UrlNoBase = 2,
        UrlInvalidUtf8 = 3,
        UrlMissingHost = 4,
        UrlInvalidHost = 5,
        UrlInvalidIPv6 = 6,
        UrlInvalidIPv4 = 7,
        UrlInvalidPort = 8,
        UrlPositionError = 9,
    };

    // Serialize flags.
    enum SerializeFlags : int {
        UrlSerializeScheme = 1,       // scheme, ":" and, with a host, the authority
        UrlSerializeCredentials = 2,  // only together with UrlSerializeScheme
        UrlSerializeFragment = 4,
        UrlSerializeDecoded = 16,     // percent-decode the finished text
        UrlSerializeHref = 7,
    };

    // Trust levels of IsPotentiallyTrustworthy.
    enum Trust : int {
        UrlNotTrustworthy = 0,
        UrlTrustworthy = 1,       // about:blank, about:srcdoc, data, https, wss
        UrlTrustworthyLocal = 2,  // loopback host or file
    };

    // input and base are NUL-terminated UTF-8; base may be null. Parses at once and never
    // throws for bad input: the outcome is in m_errorState and m_message.
    CUrlParser(const unsigned char* input, const unsigned char* base = nullptr,
               std::int32_t mode = UrlModePlain);
    CUrlParser(const char* input, const char* base = nullptr, std::int32_t mode = UrlModePlain);
    CUrlParser(const UtfString& input, const UtfString* base = nullptr,
               std::int32_t mode = UrlModePlain);
    ~CUrlParser();

    CUrlParser(const CUrlParser& other);
    CUrlParser& operator=(const CUrlParser& other);
    CUrlParser(CUrlParser&& other) noexcept;
    CUrlParser& operator=(CUrlParser&& other) noexcept;

    // True when the URL can be used (error state below UrlNoBase).
    bool IsUsable() const { return m_errorState < UrlNoBase; }
    // The host text, or empty when there is no host (m_host null).
    const UtfString& GetHostText() const;

    // One run of the parser on input into url with base (or none); true when the error
    // state ends below UrlNoBase. Used by the constructor.
    static bool Parse(const UtfString& input, CUrlParser& url, const CUrlParser* base);

    // Host text, then ":" and the port when there is one; kept in m_hostPort.
    const UtfString& GetHost();
    // The display name of an address: the last path segment of a special URL
    // with a path (empty when it ends in "/"); otherwise the path text, filled
    // from GetPath when empty.
    static const UtfString& GetLastSegment(CUrlParser& url);
    // The path serialization.
    static UtfString GetPath(const CUrlParser& url);
    // See SerializeFlags; path and query are always written.
    static UtfString Serialize(const CUrlParser& url, int flags);
    // The origin serialization ("null" when opaque), kept in m_origin; empty when the
    // parse failed or there is no scheme.
    const UtfString& GetOrigin();
    // A Trust value.
    int IsPotentiallyTrustworthy();

    // "file://" + path, parsed in UrlModeLocalPath. The path is not escaped first: "?"
    // and "#" start a query and a fragment, "%" is taken as written.
    static CUrlParser FromLocalPath(const WideString& path);
    static CUrlParser FromLocalPath(const wchar_t* path);
    static CUrlParser FromLocalPathUtf8(const char* path);
    static CUrlParser FromLocalPathChars(const char* path);
    // The percent-decoded path of a file URL; empty for any other scheme.
    static UtfString FileUrlToPath(const UtfString& url);
    static UtfString FileUrlToPath(const char* url);

    // Host parser: input is the collected host text. Returns 0 with the host text in
    // output, or an ErrorCode (3, 5, 6 or 7).
    static std::uint32_t ParseHost(CUrlParseContext& context, const WideString& input,
                                   UtfString& output, bool isNotSpecial);

    UtfString m_href;       // serialized URL; empty after a failed parse
    UtfString m_scheme;     // lower case, without ":"
    UtfString m_username;   // percent-encoded
    UtfString m_password;   // percent-encoded
    std::unique_ptr<UtfString> m_host;  // null: no host; empty text: the empty host
    UtfString m_port;       // decimal; empty when none or the scheme's default
    std::vector<UtfString> m_pathSegments;
    bool m_opaquePath = false;
    UtfString m_pathText;   // after a parse: GetPath
    UtfString m_query;      // "?" + query, or empty
    UtfString m_fragment;   // "#" + fragment, or empty
    UtfString m_message;    // first message of the parse; empty in UrlModePlain
    std::uint32_t m_errorState = UrlOk;
    std::int32_t m_mode = UrlModePlain;
    std::int32_t m_hostKind = 0;  // 1: IPv4 host, 2: IPv6 host
    UtfString m_origin;     // cache of GetOrigin
    UtfString m_hostPort;   // cache of GetHost
    UtfString m_extension;  // owned by the MIME-type-by-extension lookup; never written here

private:
    CUrlParser() = default;
    void Construct(const unsigned char* input, const unsigned char* base);
    void ParseAgainst(const UtfString& text, const UtfString& base);
};

// ftp, file, ldap, http, https, ws and wss (byte-exact, lower case).
bool IsSpecialScheme(const UtfString& scheme);
// The default port of a special scheme, or -1 (file and ldap have none).
int DefaultPort(const UtfString& scheme);
bool IsUrlCodePoint(std::uint32_t codePoint);
// "%" + two hex digits becomes that byte; everything else is copied. Not checked for UTF-8.
UtfString PercentDecode(const UtfString& text);
UtfString PercentDecode(const unsigned char* bytes, std::size_t count);
