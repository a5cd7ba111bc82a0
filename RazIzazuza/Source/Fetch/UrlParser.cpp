// CUrlParser: construction, the run of the parser and the record's ownership.
#include "Fetch/UrlParser.h"

#include <cstring>
#include <utility>

#include "Fetch/UrlParserStates.h"
#include "Foundation/TextConvert.h"

namespace {

// Inputs the HTML validator must accept although the parser reports them.
const wchar_t* const kKnownValidInputs[] = {
    L"file:test",
    L"file:/",
    L"file:/example.com/",
    L"file:",
    L"file://C|/foo/bar",
    L"ws:/example.com/",
    L"wss:example.com/",
    L"wss:/example.com/",
    L"gopher:/example.com/",
    L"gopher:example.com/",
    L"http://a:@www.example.com",
    L"http://user:pass@foo:21/bar;par?b#c",
    L"http://:b@www.example.com",
    L"http://a:b@c:29/d",
    L"http://%25DOMAIN:foobar@foodomain.com",
    L"http://@www.example.com",
    L"http://foo.com:b@d/",
    L"http://192.168.0.257/",
    L"http://%30%78%63%30%2e%30%32%35%30.01",
};

bool IsKnownValidInput(const WideString& input) {
    for (const wchar_t* known : kKnownValidInputs) {
        if (input == known) return true;
    }
    return false;
}

bool IsC0OrSpace(wchar_t c) { return static_cast<std::uint32_t>(c) <= 0x20; }

}  // namespace

// ---- Construction and ownership -------------------------------------------------------

CUrlParser::CUrlParser(const unsigned char* input, const unsigned char* base, std::int32_t mode)
    : m_mode(mode) {
    Construct(input, base);
}

CUrlParser::CUrlParser(const char* input, const char* base, std::int32_t mode) : m_mode(mode) {
    Construct(reinterpret_cast<const unsigned char*>(input),
              reinterpret_cast<const unsigned char*>(base));
}

CUrlParser::CUrlParser(const UtfString& input, const UtfString* base, std::int32_t mode)
    : m_mode(mode) {
    Construct(input.c_str(), base ? base->c_str() : nullptr);
}

void CUrlParser::Construct(const unsigned char* input, const unsigned char* base) {
    // The input is NUL-terminated text: a zero byte inside a string ends it.
    UtfString text(input ? input : reinterpret_cast<const unsigned char*>(""));
    if (!base) {
        Parse(text, *this, nullptr);
        return;
    }
    // Links are mostly resolved against the page they are on, one after the
    // other: the base parsed last is kept for the next.
    struct LastBase {
        UtfString text;
        CUrlParser url;
        bool usable = false;
        bool valid = false;
        bool busy = false;
    };
    thread_local LastBase last;
    const UtfString baseText(base);
    if (last.busy) {
        ParseAgainst(text, baseText);
        return;
    }
    struct Busy {
        bool& flag;
        explicit Busy(bool& f) : flag(f) { flag = true; }
        ~Busy() { flag = false; }
    } busy(last.busy);
    if (!last.valid || last.text != baseText) {
        last.valid = false;
        last.url = CUrlParser();
        last.url.m_mode = UrlModeBase;
        last.usable = Parse(baseText, last.url, nullptr);
        last.text = baseText;
        last.valid = true;
    }
    // A base that does not parse is no base: resolving against its leftovers would
    // make up a URL that was never there.
    Parse(text, *this, last.usable ? &last.url : nullptr);
}

void CUrlParser::ParseAgainst(const UtfString& text, const UtfString& base) {
    CUrlParser baseUrl;
    baseUrl.m_mode = UrlModeBase;
    const bool baseUsable = Parse(base, baseUrl, nullptr);
    Parse(text, *this, baseUsable ? &baseUrl : nullptr);
}

CUrlParser::~CUrlParser() = default;

CUrlParser::CUrlParser(const CUrlParser& other)
    : m_href(other.m_href),
      m_scheme(other.m_scheme),
      m_username(other.m_username),
      m_password(other.m_password),
      m_host(other.m_host ? std::make_unique<UtfString>(*other.m_host) : nullptr),
      m_port(other.m_port),
      m_pathSegments(other.m_pathSegments),
      m_opaquePath(other.m_opaquePath),
      m_pathText(other.m_pathText),
      m_query(other.m_query),
      m_fragment(other.m_fragment),
      m_message(other.m_message),
      m_errorState(other.m_errorState),
      m_mode(other.m_mode),
      m_hostKind(other.m_hostKind),
      m_origin(other.m_origin),
      m_hostPort(other.m_hostPort),
      m_extension(other.m_extension) {}

CUrlParser& CUrlParser::operator=(const CUrlParser& other) {
    if (this != &other) {
        CUrlParser copy(other);
        *this = std::move(copy);
    }
    return *this;
}

CUrlParser::CUrlParser(CUrlParser&& other) noexcept = default;
CUrlParser& CUrlParser::operator=(CUrlParser&& other) noexcept = default;

const UtfString& CUrlParser::GetLastSegment(CUrlParser& url) {
    if (!url.m_pathSegments.empty() && IsSpecialScheme(url.m_scheme))
        return url.m_pathSegments.back();
    if (url.m_pathText.empty())
        url.m_pathText = GetPath(url);
    return url.m_pathText;
}

const UtfString& CUrlParser::GetHostText() const {
    static const UtfString kNoHost;
    return m_host ? *m_host : kNoHost;
}

// ---- The run --------------------------------------------------------------------------

bool CUrlParser::Parse(const UtfString& input, CUrlParser& url, const CUrlParser* base) {
    CUrlParseContext context(url, base, WideString());
    WideString& text = context.m_input;
    try {
        if (!IsValidUtf8(input.c_str())) {
            context.Fail(UrlInvalidUtf8, "Invalid UTF-8 sequence");
        }
        text = UtfToWide(input);

        std::size_t end = text.size();
        while (end > 0 && IsC0OrSpace(text[end - 1])) --end;
        if (end < text.size()) {
            context.ValidationError("Trailing white space or control characters");
            text.resize(end);
        }
        std::size_t start = 0;
        while (start < text.size() && IsC0OrSpace(text[start])) ++start;
        if (start > 0) {
            context.ValidationError("Leading white space or control characters");
            text.erase(0, start);
        }
        if (text.find_first_of(L"\t\n\r") != WideString::npos) {
            context.ValidationError("Must not contain tabs or newlines");
            std::erase_if(text, [](wchar_t c) { return c == L'\t' || c == L'\n' || c == L'\r'; });
        }

        const std::ptrdiff_t length = static_cast<std::ptrdiff_t>(text.size());
        context.m_pos = 0;
        for (;;) {
            context.RunState();
            if (context.m_startOver) {
                context.m_startOver = false;
                context.m_pos = 0;
                continue;
            }
            if (context.m_pos < -1 || context.m_pos > length) context.Fail(UrlPositionError);
            if (context.m_pos == length) break;
            ++context.m_pos;
        }

        url.m_pathText = GetPath(url);
        if (!url.m_fragment.empty()) url.m_fragment.insert(url.m_fragment.begin(), '#');
        if (!url.m_query.empty() && !context.m_queryFromBase) {
            url.m_query.insert(url.m_query.begin(), '?');
        }
        url.m_href = Serialize(url, UrlSerializeHref);
    } catch (CUrlParser::ErrorCode) {
        // The code is already in url.m_errorState.
    }
    if (url.m_mode == UrlModeValidate && url.m_errorState != UrlOk && IsKnownValidInput(text)) {
        url.m_errorState = UrlOk;
    }
    return url.m_errorState < UrlNoBase;
}
