// The URL parser's state machine, its message recording and the percent-encode sets.
#include "Foundation/AsciiCase.h"
#include "Fetch/UrlParserStates.h"

#include <cstring>
#include <utility>

#include "Foundation/StringFormat.h"
#include "Foundation/TextConvert.h"

namespace {

bool IsFileScheme(const UtfString& scheme) {
    return scheme.size() == 4 && scheme[0] == 'f' && scheme[1] == 'i' && scheme[2] == 'l' && scheme[3] == 'e';
}

bool IsAsciiAlpha(std::uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(std::uint32_t c) { return c >= '0' && c <= '9'; }
bool IsAsciiHexDigit(std::uint32_t c) {
    return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool InEncodeSet(std::uint32_t c, UrlEncodeSet set) {
    if (c > 0x7E) return true;  // U+007F and everything above
    if (c < 0x20) return true;  // C0 controls
    if (set == UrlEncodeSet::C0Control) return false;
    if (c == ' ' || c == '"' || c == '<' || c == '>') return true;
    if (set == UrlEncodeSet::Fragment) return c == '`';
    if (c == '#') return true;
    if (set == UrlEncodeSet::Query) return false;
    if (set == UrlEncodeSet::SpecialQuery) return c == '\'';
    // Path; "^" stays out of it on purpose.
    if (c == '?' || c == '`' || c == '{' || c == '}') return true;
    if (set == UrlEncodeSet::Path) return false;
    // Userinfo.
    return c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' ||
           c == ']' || c == '^' || c == '|';
}

// Byte string of ASCII text held in a wide buffer (what the path state collects).
UtfString NarrowAscii(const WideString& text) {
    UtfString out;
    out.reserve(text.size());
    for (wchar_t c : text) out.push_back(static_cast<unsigned char>(c));
    return out;
}

bool IsDriveLetterPair(std::uint32_t letter, std::uint32_t second, bool normalizedOnly) {
    return IsAsciiAlpha(letter) && (second == ':' || (!normalizedOnly && second == '|'));
}

// The text from pos on starts with a Windows drive letter.
bool StartsWithWindowsDriveLetter(const CUrlParseContext& context, std::ptrdiff_t pos) {
    std::uint32_t c0 = context.At(pos);
    std::uint32_t c1 = context.At(pos + 1);
    if (c0 == kUrlEof || c1 == kUrlEof || !IsDriveLetterPair(c0, c1, false)) return false;
    std::uint32_t c2 = context.At(pos + 2);
    return c2 == kUrlEof || c2 == '/' || c2 == '\\' || c2 == '?' || c2 == '#';
}

void SetScheme(CUrlParseContext& context, UtfString scheme) {
    context.m_url.m_scheme = std::move(scheme);
    context.m_special = IsSpecialScheme(context.m_url.m_scheme);
}

void CopyHost(CUrlParser& url, const CUrlParser& base) {
    url.m_host = base.m_host ? std::make_unique<UtfString>(*base.m_host) : nullptr;
}

void CopyPath(CUrlParser& url, const CUrlParser& base) {
    url.m_pathSegments = base.m_pathSegments;
    url.m_opaquePath = base.m_opaquePath;
    url.m_pathText = base.m_opaquePath ? base.m_pathText : UtfString();
}

void CopyQuery(CUrlParseContext& context, const CUrlParser& base) {
    context.m_url.m_query = base.m_query;
    context.m_queryFromBase = !base.m_query.empty();
}

void ClearQuery(CUrlParseContext& context) {
    context.m_url.m_query.clear();
    context.m_queryFromBase = false;
}

// Validation messages shared by the path, opaque path, query and fragment states.
void CheckUrlUnit(CUrlParseContext& context, std::uint32_t c, const char* badCharacter,
                  const char* badEscape) {
    if (c == '%') {
        if (!context.HexEscapeAt(context.m_pos)) {
            context.ValidationError(badEscape, context.RestFrom(context.m_pos));
        }
    } else if (!IsUrlCodePoint(c)) {
        context.ValidationError(badCharacter, context.RestFrom(context.m_pos));
    }
}

void HostParseInto(CUrlParseContext& context, UtfString& output) {
    std::uint32_t code =
        CUrlParser::ParseHost(context, context.m_buffer, output, !context.m_special);
    if (code != 0) context.Fail(code, "Invalid hostname %.50ls", context.m_buffer.c_str());
}

// ---- States ---------------------------------------------------------------------------

void SchemeStartState(CUrlParseContext& ctx, std::uint32_t c) {
    if (IsAsciiAlpha(c)) {
        ctx.m_buffer.push_back(static_cast<wchar_t>(LowerAsciiChar(c)));
        ctx.m_state = UrlState::Scheme;
    } else {
        ctx.m_state = UrlState::NoScheme;
        --ctx.m_pos;
    }
}

void SchemeState(CUrlParseContext& ctx, std::uint32_t c) {
    if (c != kUrlEof && (IsAsciiAlpha(c) || IsAsciiDigit(c) || c == '+' || c == '-' || c == '.')) {
        ctx.m_buffer.push_back(static_cast<wchar_t>(LowerAsciiChar(c)));
        return;
    }
    if (c == ':') {
        SetScheme(ctx, NarrowAscii(ctx.m_buffer));
        ctx.m_buffer.clear();
        CUrlParser& url = ctx.m_url;
        if (IsFileScheme(url.m_scheme)) {
            if (!ctx.RemainingStartsWith(L"//")) {
                ctx.ValidationError("Expected // at %.50ls in URL", ctx.RestFrom(ctx.m_pos + 1));
            }
            ctx.m_state = UrlState::File;
        } else if (ctx.m_special && ctx.m_base && ctx.m_base->m_scheme == url.m_scheme) {
            ctx.m_state = UrlState::SpecialRelativeOrAuthority;
        } else if (ctx.m_special) {
            ctx.m_state = UrlState::SpecialAuthoritySlashes;
        } else if (ctx.RemainingStartsWith(L"/")) {
            ctx.m_state = UrlState::PathOrAuthority;
            ++ctx.m_pos;
        } else {
            url.m_opaquePath = true;
            url.m_pathText.clear();
            ctx.m_state = UrlState::OpaquePath;
        }
        return;
    }
    ctx.m_buffer.clear();
    ctx.m_state = UrlState::NoScheme;
    ctx.m_startOver = true;
}

void NoSchemeState(CUrlParseContext& ctx, std::uint32_t c) {
    const CUrlParser* base = ctx.m_base;
    if (!base || (base->m_opaquePath && c != '#')) {
        ctx.Fail(CUrlParser::UrlNoBase, "No scheme and no relative base URL");
    }
    if (base->m_opaquePath) {
        SetScheme(ctx, base->m_scheme);
        CopyPath(ctx.m_url, *base);
        CopyQuery(ctx, *base);
        ctx.m_url.m_fragment.clear();
        ctx.m_state = UrlState::Fragment;
        return;
    }
    ctx.m_state = IsFileScheme(base->m_scheme) ? UrlState::File : UrlState::Relative;
    --ctx.m_pos;
}

void SpecialRelativeOrAuthorityState(CUrlParseContext& ctx, std::uint32_t c) {
    if (c == '/' && ctx.RemainingStartsWith(L"/")) {
        ctx.m_state = UrlState::SpecialAuthorityIgnoreSlashes;
        ++ctx.m_pos;
    } else {
        ctx.ValidationError("Expected //");
        ctx.m_state = UrlState::Relative;
        --ctx.m_pos;
    }
}

void PathOrAuthorityState(CUrlParseContext& ctx, std::uint32_t c) {
    if (c == '/') {
        ctx.m_state = UrlState::Authority;
    } else {
        ctx.m_state = UrlState::Path;
        --ctx.m_pos;
    }
}

void RelativeState(CUrlParseContext& ctx, std::uint32_t c) {
    const CUrlParser& base = *ctx.m_base;
    CUrlParser& url = ctx.m_url;
    SetScheme(ctx, base.m_scheme);
    if (c == '/') {
        ctx.m_state = UrlState::RelativeSlash;
    } else if (ctx.m_special && c == '\\') {
        ctx.ValidationError("Expected /, but got \\");
        ctx.m_state = UrlState::RelativeSlash;
    } else {
        url.m_username = base.m_username;
        url.m_password = base.m_password;
        CopyHost(url, base);
        url.m_port = base.m_port;
        CopyPath(url, base);
        CopyQuery(ctx, base);
        if (c == '?') {
            ClearQuery(ctx);
            ctx.m_state = UrlState::Query;
        } else if (c == '#') {
            url.m_fragment.clear();
            ctx.m_state = UrlState::Fragment;
        } else if (c != kUrlEof) {
            ClearQuery(ctx);
            ShortenPath(url);
            ctx.m_state = UrlState::Path;
            --ctx.m_pos;
        }
    }
}

void RelativeSlashState(CUrlParseContext& ctx, std::uint32_t c) {
    if (ctx.m_special && (c == '/' || c == '\\')) {
        if (c == '\\') ctx.ValidationError("Expected /, but got \\");
        ctx.m_state = UrlState::SpecialAuthorityIgnoreSlashes;
    } else if (c == '/') {
        ctx.m_state = UrlState::Authority;
    } else {
        const CUrlParser& base = *ctx.m_base;
        CUrlParser& url = ctx.m_url;
        url.m_username = base.m_username;
        url.m_password = base.m_password;
        CopyHost(url, base);
        url.m_port = base.m_port;
        ctx.m_state = UrlState::Path;
        --ctx.m_pos;
    }
}

void SpecialAuthoritySlashesState(CUrlParseContext& ctx, std::uint32_t c) {
    if (c == '/' && ctx.RemainingStartsWith(L"/")) {
        ctx.m_state = UrlState::SpecialAuthorityIgnoreSlashes;
        ++ctx.m_pos;
    } else {
        ctx.ValidationError("Expected /, but got %.50ls", ctx.RestFrom(ctx.m_pos));
        ctx.m_state = UrlState::SpecialAuthorityIgnoreSlashes;
        --ctx.m_pos;
    }
}

void SpecialAuthorityIgnoreSlashesState(CUrlParseContext& ctx, std::uint32_t c) {
    if (c != '/' && c != '\\') {
        ctx.m_state = UrlState::Authority;
        --ctx.m_pos;
    } else {
        ctx.ValidationError("Expected authority, but got %.50ls", ctx.RestFrom(ctx.m_pos));
    }
}

void AuthorityState(CUrlParseContext& ctx, std::uint32_t c) {
    CUrlParser& url = ctx.m_url;
    if (c == '@') {
        ctx.ValidationError("@ unexpected");
        if (ctx.m_atSignSeen) ctx.m_buffer.insert(0, L"%40");
        ctx.m_atSignSeen = true;
        for (wchar_t cp : ctx.m_buffer) {
            if (cp == ':' && !ctx.m_passwordTokenSeen) {
                ctx.m_passwordTokenSeen = true;
                continue;
            }
            AppendPercentEncoded(ctx.m_passwordTokenSeen ? url.m_password : url.m_username,
                                 static_cast<std::uint32_t>(cp), UrlEncodeSet::Userinfo);
        }
        ctx.m_buffer.clear();
    } else if (c == kUrlEof || c == '/' || c == '?' || c == '#' || (ctx.m_special && c == '\\')) {
        if (ctx.m_atSignSeen && ctx.m_buffer.empty()) {
            ctx.Fail(CUrlParser::UrlMissingHost, "@ unexpected");
        }
        ctx.m_pos -= static_cast<std::ptrdiff_t>(ctx.m_buffer.size()) + 1;
        ctx.m_buffer.clear();
        ctx.m_state = UrlState::Host;
    } else {
        ctx.m_buffer.push_back(static_cast<wchar_t>(c));
    }
}

void HostState(CUrlParseContext& ctx, std::uint32_t c) {
    CUrlParser& url = ctx.m_url;
    if (c == ':' && !ctx.m_insideBrackets) {
        if (ctx.m_buffer.empty()) {
            ctx.Fail(CUrlParser::UrlInvalidHost, "Expected hostname %.50ls", ctx.m_buffer.c_str());
        }
        UtfString host;
        HostParseInto(ctx, host);
        url.m_host = std::make_unique<UtfString>(std::move(host));
        ctx.m_buffer.clear();
        ctx.m_state = UrlState::Port;
    } else if (c == kUrlEof || c == '/' || c == '?' || c == '#' || (ctx.m_special && c == '\\')) {
        --ctx.m_pos;
        if (ctx.m_special && ctx.m_buffer.empty()) {
            ctx.Fail(CUrlParser::UrlInvalidHost, "Empty hostname %.50ls", ctx.m_buffer.c_str());
        }
        UtfString host;
        HostParseInto(ctx, host);
        url.m_host = std::make_unique<UtfString>(std::move(host));
        ctx.m_buffer.clear();
        ctx.m_state = UrlState::PathStart;
    } else {
        if (c == '[') ctx.m_insideBrackets = true;
        if (c == ']') ctx.m_insideBrackets = false;
        ctx.m_buffer.push_back(static_cast<wchar_t>(c));
    }
}

void PortState(CUrlParseContext& ctx, std::uint32_t c) {
    CUrlParser& url = ctx.m_url;
    if (IsAsciiDigit(c)) {
        ctx.m_buffer.push_back(static_cast<wchar_t>(c));
    } else if (c == kUrlEof || c == '/' || c == '?' || c == '#' || (ctx.m_special && c == '\\')) {
        if (!ctx.m_buffer.empty()) {
            std::uint32_t port = 0;
            for (wchar_t digit : ctx.m_buffer) {
                port = port * 10 + static_cast<std::uint32_t>(digit - L'0');
                if (port > 65535) {
                    ctx.Fail(CUrlParser::UrlInvalidPort, "Port number must be less than 65536");
                }
            }
            if (static_cast<int>(port) == DefaultPort(url.m_scheme)) {
                url.m_port.clear();
            } else {
                url.m_port = MakeUtf(std::to_string(port));
            }
            ctx.m_buffer.clear();
        }
        ctx.m_state = UrlState::PathStart;
        --ctx.m_pos;
    } else {
        ctx.Fail(CUrlParser::UrlInvalidPort, "Unexpected character %.50ls in port number",
                 ctx.RestFrom(ctx.m_pos));
    }
}

void FileState(CUrlParseContext& ctx, std::uint32_t c) {
    CUrlParser& url = ctx.m_url;
    SetScheme(ctx, MakeUtf("file"));
    url.m_host = std::make_unique<UtfString>();
    if (c == '/' || c == '\\') {
        if (c == '\\') ctx.ValidationError("Unexpected \\ in path");
        ctx.m_state = UrlState::FileSlash;
    } else if (ctx.m_base && IsFileScheme(ctx.m_base->m_scheme)) {
        const CUrlParser& base = *ctx.m_base;
        CopyHost(url, base);
        CopyPath(url, base);
        CopyQuery(ctx, base);
        if (c == '?') {
            ClearQuery(ctx);
            ctx.m_state = UrlState::Query;
        } else if (c == '#') {
            url.m_fragment.clear();
            ctx.m_state = UrlState::Fragment;
        } else if (c != kUrlEof) {
            ClearQuery(ctx);
            if (StartsWithWindowsDriveLetter(ctx, ctx.m_pos)) {
                ctx.ValidationError("Unexpected character in file url");
                url.m_pathSegments.clear();
            } else {
                ShortenPath(url);
            }
            ctx.m_state = UrlState::Path;
            --ctx.m_pos;
        }
    } else {
        ctx.m_state = UrlState::Path;
        --ctx.m_pos;
    }
}

void FileSlashState(CUrlParseContext& ctx, std::uint32_t c) {
    CUrlParser& url = ctx.m_url;
    if (c == '/' || c == '\\') {
        if (c == '\\') ctx.ValidationError("Unexpected \\ in path");
        ctx.m_state = UrlState::FileHost;
        return;
    }
    if (ctx.m_base && IsFileScheme(ctx.m_base->m_scheme)) {
        const CUrlParser& base = *ctx.m_base;
        CopyHost(url, base);
        if (!StartsWithWindowsDriveLetter(ctx, ctx.m_pos) && !base.m_pathSegments.empty() &&
            IsNormalizedWindowsDriveLetter(base.m_pathSegments.front())) {
            url.m_pathSegments.push_back(base.m_pathSegments.front());
        }
    }
    ctx.m_state = UrlState::Path;
    --ctx.m_pos;
}

void FileHostState(CUrlParseContext& ctx, std::uint32_t c) {
    CUrlParser& url = ctx.m_url;
    if (c == kUrlEof || c == '/' || c == '\\' || c == '?' || c == '#') {
        --ctx.m_pos;
        if (IsWindowsDriveLetter(ctx.m_buffer)) {
            // The buffer stays: the path state takes it as the first segment.
            ctx.ValidationError("Invalid Windows file URL %.50ls", ctx.m_buffer.c_str());
            ctx.m_state = UrlState::Path;
        } else if (ctx.m_buffer.empty()) {
            url.m_host = std::make_unique<UtfString>();
            ctx.m_state = UrlState::PathStart;
        } else {
            UtfString host;
            HostParseInto(ctx, host);
            if (UtfAsString(host) == "localhost") host.clear();
            url.m_host = std::make_unique<UtfString>(std::move(host));
            ctx.m_buffer.clear();
            ctx.m_state = UrlState::PathStart;
        }
    } else {
        ctx.m_buffer.push_back(static_cast<wchar_t>(c));
    }
}

void PathStartState(CUrlParseContext& ctx, std::uint32_t c) {
    if (ctx.m_special) {
        if (c == '\\') ctx.ValidationError("Unexpected \\ in path");
        ctx.m_state = UrlState::Path;
        if (c != '/' && c != '\\') --ctx.m_pos;
    } else if (c == '?') {
        ClearQuery(ctx);
        ctx.m_state = UrlState::Query;
    } else if (c == '#') {
        ctx.m_url.m_fragment.clear();
        ctx.m_state = UrlState::Fragment;
    } else if (c != kUrlEof) {
        ctx.m_state = UrlState::Path;
        if (c != '/') --ctx.m_pos;
    }
}

void PathState(CUrlParseContext& ctx, std::uint32_t c) {
    CUrlParser& url = ctx.m_url;
    bool backslash = ctx.m_special && c == '\\';
    if (c == kUrlEof || c == '/' || backslash || c == '?' || c == '#') {
        if (backslash) ctx.ValidationError("Unexpected \\ in path");
        bool slash = c == '/' || backslash;
        if (IsDoubleDotSegment(ctx.m_buffer)) {
            ShortenPath(url);
            if (!slash) url.m_pathSegments.emplace_back();
        } else if (IsSingleDotSegment(ctx.m_buffer)) {
            if (!slash) url.m_pathSegments.emplace_back();
        } else {
            if (IsFileScheme(url.m_scheme) && url.m_pathSegments.empty() &&
                IsWindowsDriveLetter(ctx.m_buffer)) {
                ctx.m_buffer[1] = L':';
            }
            url.m_pathSegments.push_back(NarrowAscii(ctx.m_buffer));
        }
        ctx.m_buffer.clear();
        if (c == '?') {
            ClearQuery(ctx);
            ctx.m_state = UrlState::Query;
        } else if (c == '#') {
            url.m_fragment.clear();
            ctx.m_state = UrlState::Fragment;
        }
        return;
    }
    CheckUrlUnit(ctx, c, "Unexpected character %.50ls in path", "Invalid path percent encode %3.3ls");
    // Encoded output is ASCII, so the wide buffer holds it one byte per code point.
    if (InEncodeSet(c, UrlEncodeSet::Path)) {
        UtfString encoded = PercentEncodeCodePoint(c, UrlEncodeSet::Path);
        ctx.m_buffer.append(encoded.begin(), encoded.end());
    } else {
        ctx.m_buffer.push_back(static_cast<wchar_t>(c));
    }
}

void OpaquePathState(CUrlParseContext& ctx, std::uint32_t c) {
    CUrlParser& url = ctx.m_url;
    if (c == '?') {
        ClearQuery(ctx);
        ctx.m_state = UrlState::Query;
    } else if (c == '#') {
        url.m_fragment.clear();
        ctx.m_state = UrlState::Fragment;
    } else if (c == ' ' && (ctx.RemainingStartsWith(L"?") || ctx.RemainingStartsWith(L"#"))) {
        // Serialising would cut a space before "?" or "#" from the path, so
        // the href would not parse back to itself.
        url.m_pathText.append(reinterpret_cast<const unsigned char*>("%20"), 3);
    } else if (c != kUrlEof) {
        CheckUrlUnit(ctx, c, "Unexpected character %.50ls in path",
                     "Invalid path percent encode %3.3ls");
        AppendPercentEncoded(url.m_pathText, c, UrlEncodeSet::C0Control);
    }
}

void QueryState(CUrlParseContext& ctx, std::uint32_t c) {
    CUrlParser& url = ctx.m_url;
    if (c == '#' || c == kUrlEof) {
        UrlEncodeSet set = ctx.m_special ? UrlEncodeSet::SpecialQuery : UrlEncodeSet::Query;
        for (wchar_t cp : ctx.m_buffer) AppendPercentEncoded(url.m_query, static_cast<std::uint32_t>(cp), set);
        ctx.m_buffer.clear();
        if (c == '#') {
            url.m_fragment.clear();
            ctx.m_state = UrlState::Fragment;
        }
        return;
    }
    CheckUrlUnit(ctx, c, "Unexpected character %.50ls in query string",
                 "Invalid query percent encode %3.3ls");
    ctx.m_buffer.push_back(static_cast<wchar_t>(c));
}

void FragmentState(CUrlParseContext& ctx, std::uint32_t c) {
    if (c == kUrlEof) return;
    CheckUrlUnit(ctx, c, "Illegal character %.50ls in fragment",
                 "Invalid fragment percent encode %3.3ls");
    AppendPercentEncoded(ctx.m_url.m_fragment, c, UrlEncodeSet::Fragment);
}

// The single placeholder of a message: "%[width][.precision]ls". Precision and width
// count code points, so the text is cut and padded here rather than by printf.
UtfString FormatMessage(const char* format, const wchar_t* argument) {
    const char* directive = std::strstr(format, "%");
    if (!directive) return FormatUtfString("%s", format);
    const char* p = directive + 1;
    std::size_t width = 0;
    std::size_t precision = static_cast<std::size_t>(-1);
    while (*p >= '0' && *p <= '9') width = width * 10 + static_cast<std::size_t>(*p++ - '0');
    if (*p == '.') {
        precision = 0;
        ++p;
        while (*p >= '0' && *p <= '9') precision = precision * 10 + static_cast<std::size_t>(*p++ - '0');
    }
    if (std::strncmp(p, "ls", 2) != 0) return FormatUtfString("%s", format);
    WideString text(argument ? argument : L"");
    if (text.size() > precision) text.resize(precision);
    if (text.size() < width) text.insert(0, width - text.size(), L' ');
    std::string pattern(format, directive);
    pattern += "%s";
    pattern += (p + 2);
    return FormatUtfString(pattern.c_str(), UtfAsString(WideToUtf(text)).c_str());
}

}  // namespace

// ---- Context --------------------------------------------------------------------------

CUrlParseContext::CUrlParseContext(CUrlParser& url, const CUrlParser* base, WideString input)
    : m_url(url), m_base(base), m_input(std::move(input)) {}

std::uint32_t CUrlParseContext::At(std::ptrdiff_t pos) const {
    if (pos < 0 || pos >= static_cast<std::ptrdiff_t>(m_input.size())) return kUrlEof;
    return static_cast<std::uint32_t>(m_input[static_cast<std::size_t>(pos)]);
}

const wchar_t* CUrlParseContext::RestFrom(std::ptrdiff_t pos) const {
    if (pos < 0) pos = 0;
    if (pos > static_cast<std::ptrdiff_t>(m_input.size())) pos = static_cast<std::ptrdiff_t>(m_input.size());
    return m_input.c_str() + pos;
}

bool CUrlParseContext::RemainingStartsWith(const wchar_t* text) const {
    std::ptrdiff_t pos = m_pos + 1;
    for (; *text; ++text, ++pos) {
        if (At(pos) != static_cast<std::uint32_t>(*text)) return false;
    }
    return true;
}

bool CUrlParseContext::HexEscapeAt(std::ptrdiff_t pos) const {
    std::uint32_t a = At(pos + 1);
    std::uint32_t b = At(pos + 2);
    return a != kUrlEof && b != kUrlEof && IsAsciiHexDigit(a) && IsAsciiHexDigit(b);
}

void CUrlParseContext::Record(const char* format, const wchar_t* argument) {
    if (!format || m_url.m_mode == CUrlParser::UrlModePlain || !m_url.m_message.empty()) return;
    m_url.m_message = FormatMessage(format, argument);
}

void CUrlParseContext::ValidationError(const char* format, const wchar_t* argument) {
    if (m_url.m_errorState == CUrlParser::UrlOk) m_url.m_errorState = CUrlParser::UrlValidationError;
    Record(format, argument);
}

void CUrlParseContext::Fail(std::uint32_t code, const char* format, const wchar_t* argument) {
    Record(format, argument);
    m_url.m_errorState = code;
    throw static_cast<CUrlParser::ErrorCode>(code);
}

void CUrlParseContext::RunState() {
    std::uint32_t c = Current();
    switch (m_state) {
        case UrlState::SchemeStart: SchemeStartState(*this, c); break;
        case UrlState::Scheme: SchemeState(*this, c); break;
        case UrlState::NoScheme: NoSchemeState(*this, c); break;
        case UrlState::SpecialRelativeOrAuthority: SpecialRelativeOrAuthorityState(*this, c); break;
        case UrlState::PathOrAuthority: PathOrAuthorityState(*this, c); break;
        case UrlState::Relative: RelativeState(*this, c); break;
        case UrlState::RelativeSlash: RelativeSlashState(*this, c); break;
        case UrlState::SpecialAuthoritySlashes: SpecialAuthoritySlashesState(*this, c); break;
        case UrlState::SpecialAuthorityIgnoreSlashes: SpecialAuthorityIgnoreSlashesState(*this, c); break;
        case UrlState::Authority: AuthorityState(*this, c); break;
        case UrlState::Host: HostState(*this, c); break;
        case UrlState::Port: PortState(*this, c); break;
        case UrlState::File: FileState(*this, c); break;
        case UrlState::FileSlash: FileSlashState(*this, c); break;
        case UrlState::FileHost: FileHostState(*this, c); break;
        case UrlState::PathStart: PathStartState(*this, c); break;
        case UrlState::Path: PathState(*this, c); break;
        case UrlState::OpaquePath: OpaquePathState(*this, c); break;
        case UrlState::Query: QueryState(*this, c); break;
        case UrlState::Fragment: FragmentState(*this, c); break;
    }
}

// ---- Percent-encoding and path helpers ------------------------------------------------

void AppendPercentEncoded(UtfString& out, std::uint32_t codePoint, UrlEncodeSet set) {
    if (!InEncodeSet(codePoint, set)) {
        out.push_back(static_cast<unsigned char>(codePoint));
        return;
    }
    static const char kHex[] = "0123456789abcdef";
    UtfString bytes = codePoint < 0x80 ? UtfString(1, static_cast<unsigned char>(codePoint))
                                       : CodePointToUtf(codePoint);
    for (unsigned char b : bytes) {
        out.push_back('%');
        out.push_back(static_cast<unsigned char>(kHex[b >> 4]));
        out.push_back(static_cast<unsigned char>(kHex[b & 0x0F]));
    }
}

UtfString PercentEncodeCodePoint(std::uint32_t codePoint, UrlEncodeSet set) {
    UtfString out;
    AppendPercentEncoded(out, codePoint, set);
    return out;
}

UtfString PercentEncodeString(const WideString& text, UrlEncodeSet set) {
    UtfString out;
    out.reserve(text.size());
    for (wchar_t c : text) AppendPercentEncoded(out, static_cast<std::uint32_t>(c), set);
    return out;
}

bool IsWindowsDriveLetter(const WideString& text) {
    return text.size() == 2 && IsDriveLetterPair(static_cast<std::uint32_t>(text[0]),
                                                 static_cast<std::uint32_t>(text[1]), false);
}

bool IsWindowsDriveLetter(const UtfString& text) {
    return text.size() == 2 && IsDriveLetterPair(text[0], text[1], false);
}

bool IsNormalizedWindowsDriveLetter(const UtfString& text) {
    return text.size() == 2 && IsDriveLetterPair(text[0], text[1], true);
}

namespace {
bool MatchesDotNoCase(const wchar_t* text, std::size_t size, const char* pattern) {
    if (std::strlen(pattern) != size) return false;
    for (std::size_t i = 0; i < size; ++i) {
        if (LowerAsciiChar(static_cast<std::uint32_t>(text[i])) != static_cast<unsigned char>(pattern[i])) {
            return false;
        }
    }
    return true;
}
}  // namespace

bool IsSingleDotSegment(const WideString& segment) {
    return segment == L"." || MatchesDotNoCase(segment.data(), segment.size(), "%2e");
}

bool IsDoubleDotSegment(const WideString& segment) {
    for (const char* pattern : {"..", ".%2e", "%2e.", "%2e%2e"}) {
        if (MatchesDotNoCase(segment.data(), segment.size(), pattern)) return true;
    }
    return false;
}

void ShortenPath(CUrlParser& url) {
    std::vector<UtfString>& path = url.m_pathSegments;
    if (IsFileScheme(url.m_scheme) && path.size() == 1 && IsWindowsDriveLetter(path.front())) {
        return;
    }
    if (!path.empty()) path.pop_back();
}
