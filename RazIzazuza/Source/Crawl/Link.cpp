/*
 * Turns an address text found on a page into a classified link, answers questions about its URL,
 * and stores it in the archive. Construction runs through InitLink, which picks a path by kind,
 * fills scheme, text and URL, and only then derives the locality from them. That last step
 * compares with the site's start link and the page's own link, so its result depends on those
 * being set up first. URL parts are parsed on demand rather than kept. Write and Read share one
 * field order, with the later fields gated by the record's version.
 */
#include "Crawl/Link.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>

#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Fetch/UrlParser.h"
#include "Foundation/DebugLog.h"
#include "Foundation/HostInterface.h"
#include "Foundation/ObjStream.h"
#include "Foundation/TextConvert.h"
#include "Prefs/Prefs.h"

namespace {

CPersistentClassRegistration<CLink> s_linkClass;

// Process-wide: while it is set, links built on any thread take the alias step in CleanUrl.
std::atomic<bool> g_csvImportRunning{false};

struct SchemeCode {
    const char* name;
    int code;
};

// http and https share a code, so two links that differ in that alone still pass the scheme test
// in IsSameUrl.
constexpr SchemeCode kSchemeCodes[] = {
    {"http", kSchemeHttp},     {"https", kSchemeHttp},     {"file", kSchemeFile},
    {"mailto", kSchemeMailto}, {"ftp", kSchemeFtp},        {"news", kSchemeNews},
    {"socks", kSchemeSocks},   {"javascript", kSchemeJavaScript}, {"res", kSchemeRes},
    {"data", kSchemeData},     {"about", kSchemeAbout},    {"upload", kSchemeUpload},
};

// Bytes are compared exactly, so the scheme has to arrive in lower case. The length test keeps
// "http" from matching the start of "https". An unlisted scheme gives kSchemeNone, which
// IsFollowableScheme rejects.
int SchemeCodeOf(const UtfString& scheme) {
    for (const SchemeCode& entry : kSchemeCodes) {
        if (scheme.size() == std::strlen(entry.name) && std::memcmp(scheme.data(), entry.name, scheme.size()) == 0)
            return entry.code;
    }
    return kSchemeNone;
}

bool IsFollowableScheme(int scheme) {
    return scheme == kSchemeHttp || scheme == kSchemeFile || scheme == kSchemeFollowable7 || scheme == kSchemeUpload;
}

// stat follows symbolic links and succeeds for directories too, so a folder counts as existing and
// a dangling link does not.
bool FileExists(const char* path) {
    struct stat info;
    return ::stat(path, &info) == 0;
}

// The query after the first "?" without the listed parameter names and
// repeated names. Answers false (and leaves the buffer) when nothing was left
// out: the query then keeps its own order.
bool NormaliseQuery(WideString& buffer) {
    const std::size_t question = buffer.find(L'?');
    if (question == WideString::npos) return false;

    struct Param {
        WideString value;
        bool keep = false;
    };
    std::map<WideString, Param> table;
    // Ignored names enter the table first with keep false, so a parameter of that name fails to
    // insert and is dropped the same way as a repeated one.
    for (const UtfString& name : CPrefs::Global().m_ignoredParams.m_value) table[UtfToWide(name)] = Param{};

    bool changed = false;
    std::size_t start = question + 1;
    // start may equal the size: a query that ends in "?" or "&" yields one empty last piece, which
    // holds no "=" and is passed over.
    while (start <= buffer.size()) {
        std::size_t end = buffer.find(L'&', start);
        if (end == WideString::npos) end = buffer.size();
        const std::size_t equals = buffer.find(L'=', start);
        // The search for "=" runs past this piece, so a hit beyond end belongs to a later
        // parameter and must not count here.
        if (equals != WideString::npos && equals < end) {
            WideString name = buffer.substr(start, equals - start);
            // try_emplace leaves an existing entry alone, so the first value of a repeated name
            // wins.
            auto [entry, inserted] = table.try_emplace(std::move(name));
            if (inserted) {
                entry->second.value = buffer.substr(equals + 1, end - equals - 1);
                entry->second.keep = true;
            } else {
                changed = true;
            }
        }
        start = end + 1;
    }
    if (!changed) return false;

    // The map iterates in key order, so a rebuilt query is sorted by name: "?b=2&a=1&b=3" becomes
    // "?a=1&b=2".
    WideString query;
    for (const auto& [name, param] : table) {
        if (!param.keep) continue;
        if (!query.empty()) query += L'&';
        query += name;
        query += L'=';
        query += param.value;
    }
    // The "?" itself stays, even when no parameter is left to follow it.
    buffer.resize(question + 1);
    buffer += query;
    if (buffer.size() > static_cast<std::size_t>(CLink::kMaxTextLength)) buffer.resize(CLink::kMaxTextLength);
    return true;
}

// At most `limit` bytes of the text, never ending inside a UTF-8 sequence.
std::string CutUtf8(const char* text, std::size_t limit) {
    std::size_t length = std::strlen(text);
    if (length <= limit) return std::string(text, length);
    // Steps back while the byte at the cut is a continuation byte (10xxxxxx). With a limit of 4
    // and a three-byte character at bytes 3 to 5, the length drops to 3 and that character is left
    // out whole.
    length = limit;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    return std::string(text, length);
}

}  // namespace

// Only the first "#" is looked at: "a#/list" and "a#!x" count, "a#top" and "a#!" do not.
bool IsJavaScriptRoutingUrl(const char* text) {
    if (!text) return false;
    const char* hash = std::strchr(text, '#');
    if (!hash) return false;
    if (std::strchr(hash + 1, '/')) return true;
    return hash[1] == '!' && hash[2] != '\0';
}

bool IsJavaScriptTemplateUrl(const char* text) {
    return text && std::strstr(text, "{{") && std::strstr(text, "}}");
}

CLink::CLink() = default;

CLink::CLink(CPage* from, const char* url, int kind) {
    InitLink(from, url, kind);
}

// Converts to UTF-8 and shares InitLink. Null is passed on as null, because an empty text would
// still be classified.
CLink::CLink(CPage* from, const wchar_t* url, int kind) {
    if (!url) {
        InitLink(from, nullptr, kind);
        return;
    }
    const NarrowString text = WCharsToUtf8(url);
    InitLink(from, text.c_str(), kind);
}

// The new link starts outside the link hash even when the other one is in it. Copy-constructing
// the locality does not touch the count of unblocked links.
CLink::CLink(const CLink& other, int kind)
    : CPersistentObj(),
      m_fromPage(other.m_fromPage),
      m_targetPage(other.m_targetPage),
      m_url(other.m_url),
      m_text(other.m_text),
      m_alias(other.m_alias),
      m_labelHash(other.m_labelHash),
      m_location(other.m_location),
      m_depth(other.m_depth),
      m_kind(static_cast<std::uint8_t>(kind)),
      m_locality(other.m_locality),
      m_scheme(other.m_scheme),
      m_flags(other.m_flags) {}

CLink::~CLink() {
    // Every link that an entry points to leaves the hash, whatever the host
    // state: an entry must never outlive its link.
    if (m_inLinkHash.load(std::memory_order_acquire)) g_theWeb.UnregisterLink(this);
}

void CLink::InitLink(CPage* from, const char* url, int kind) {
    m_fromPage = from;
    m_targetPage = nullptr;
    m_kind = static_cast<std::uint8_t>(kind);
    // This goes through CLinkLocality's assignment, so initialising a blocked link again counts as
    // an unblocking.
    m_locality = kLocalityNone;
    m_scheme = kSchemeNone;
    m_flags = kLinkFlagExists;
    m_depth = from ? from->GetDepth() : 0;
    m_location = 0;
    m_labelHash = 0;
    m_url.Release();
    m_text.Release();
    m_alias.Release();
    if (!url) return;

    switch (kind) {
    // An existing path on disk wins over reading the text as an address: "index.html" becomes a
    // local file link if the working directory holds such a file, otherwise a hyperlink. The kind
    // is settled before the helper runs because CleanUrl and the alias step read it.
    case kLinkAutomatic:
        if (FileExists(url)) {
            m_kind = kLinkLocalFile;
            InitLocalFile(url);
        } else {
            m_kind = kLinkHyperlink;
            CleanUrl(from, url);
        }
        break;
    case kLinkLocalFile:
        InitLocalFile(url);
        break;
    case kLinkPattern:
        m_url.Assign(url);
        m_text.Assign(url);
        break;
    // The passed text is not stored. The kind alone makes the link followable, so it still
    // receives a locality below.
    case kLinkUserPage:
        break;
    default:
        CleanUrl(from, url);
        break;
    }
    // Comes last because it reads the kind, scheme, URL and text set above.
    ClassifyLocality(from);
}

void CLink::InitLocalFile(const char* text) {
    m_scheme = kSchemeFile;
    m_text.Assign(text);
    // realpath answers null for a path that does not resolve. The link then keeps its text, has no
    // URL and loses the exists flag; an empty text ends the same way without the call.
    char* resolved = *text ? ::realpath(text, nullptr) : nullptr;
    if (!resolved) {
        m_flags &= ~kLinkFlagExists;
        return;
    }
    std::string path(resolved);
    // With a null second argument realpath allocates the result with malloc, so it is released
    // with free once copied.
    std::free(resolved);
    const std::size_t length = std::strlen(text);
    // realpath drops a trailing "/": "/tmp/docs/" comes back as "/tmp/docs" and gets its slash
    // again here. The index is valid because an empty text has already returned.
    if (text[length - 1] == '/' && (path.empty() || path.back() != '/')) path += '/';
    const bool exists = FileExists(path.c_str());
    CUrlParser fileUrl = CUrlParser::FromLocalPathUtf8(path.c_str());
    if (fileUrl.IsUsable()) m_url.Assign(fileUrl.m_href);
    SetFlags(kLinkFlagExists, exists);
}

// Edits the text in a fixed order: trim, unquote, cut the fragment, normalise the query, resolve
// against the base. m_text is taken before all but the trimming, since GetFragment and
// ClassifyLocality still need the "#" part.
void CLink::CleanUrl(CPage* from, const char* url) {
    const char* text = url;
    while (*text == '\t' || *text == '\n' || *text == '\r' || *text == ' ') ++text;

    // Data addresses are stored whole: neither the length limit nor the fragment and query edits
    // apply, and no base is needed.
    if (std::strncmp(text, "data:", 5) == 0) {
        m_scheme = kSchemeData;
        m_url.Assign(text);
        m_text.Assign(text);
    } else {
        WideString buffer = Utf8CharsToWide(text);
        // The limit counts wide characters, not UTF-8 bytes, so the cut is made before converting
        // back.
        if (buffer.size() > static_cast<std::size_t>(kMaxTextLength)) {
            buffer.resize(kMaxTextLength);
            m_text.Assign(WideToUtf(buffer));
        } else {
            m_text.Assign(text);
        }

        // A closing quote goes only together with an opening one; a text that merely ends in a
        // quote keeps it.
        if (!buffer.empty() && buffer.front() == L'"') {
            buffer.erase(0, 1);
            if (!buffer.empty() && buffer.back() == L'"') buffer.pop_back();
        }
        if (buffer.size() >= 2 && buffer[0] == L'.' && (buffer[1] == L'/' || buffer[1] == L'\\')) buffer.erase(0, 2);
        // For most kinds "page#top" becomes "page", so links to different fragments share one URL.
        // A routing address such as "page#/list" keeps its fragment, as does a replayed form, for
        // which IsSameUrl counts fragments too.
        if (m_kind != kLinkReplayedForm) {
            const std::size_t hash = buffer.find(L'#');
            if (hash != WideString::npos && !IsJavaScriptRoutingUrl(text)) buffer.resize(hash);
        }
        NormaliseQuery(buffer);

        UtfString cleaned = WideToUtf(buffer);
        UtfString baseText;
        // The page's base link takes precedence over its own address. An empty base is passed to
        // the parser as null, and if the parse fails the edited text is stored as it stands.
        const CLink* base = from ? (from->GetBaseLink() ? from->GetBaseLink() : from->GetOwnLink()) : nullptr;
        if (base) baseText = base->m_url.Get();
        CUrlParser parsed(cleaned, baseText.empty() ? nullptr : &baseText);
        if (parsed.IsUsable()) cleaned = parsed.m_href;

        // A text that yields no scheme borrows that of its page, so a hyperlink that does not
        // parse is still followable when the page's scheme is.
        if (!parsed.m_scheme.empty()) {
            m_scheme = static_cast<std::uint8_t>(SchemeCodeOf(parsed.m_scheme));
        } else if (from && from->GetOwnLink()) {
            m_scheme = from->GetOwnLink()->m_scheme;
        }
        m_url.Assign(cleaned);
        if (parsed.IsPotentiallyTrustworthy() == CUrlParser::UrlNotTrustworthy) m_flags |= kLinkFlagNotTrustworthy;
    }

    // Needs the final URL and scheme, and may replace the URL with that of a known link. The step
    // can take the web's mutex and download headers, so constructing a link may block.
    if (g_theWeb.GetTraverseMode() != kTraverseNone || IsCsvImportRunning()) ResolveAlias();
}

void SetCsvImportRunning(bool running) {
    g_csvImportRunning.store(running);
}

bool IsCsvImportRunning() {
    return g_csvImportRunning.load();
}

void CLink::ClassifyLocality(CPage* from) {
    // Links that are not followable keep kLocalityNone.
    if (!IsFollowable()) return;
    if (m_kind == kLinkRobotsTxt) {
        m_locality = kLocalityOnSite;
        return;
    }
    if (!from) {
        m_locality = kLocalityStart;
        return;
    }
    const char* text = m_text.c_str();
    const bool routing = IsJavaScriptRoutingUrl(text);
    // "#top" is settled without asking the site, while "#/list" goes on to the site test because
    // it can name different content.
    if (text[0] == '#' && !routing) {
        m_locality = kLocalitySamePage;
        return;
    }
    CSite* site = from->GetSite();
    if (site && site->IsLinkOnSite(this)) {
        const CLink* start = site->GetStartLink();
        const CLink* own = from->GetOwnLink();
        // When the site's start link is itself off site, links the site accepts are marked off
        // site as well, ahead of the other tests.
        if (start && start->m_locality == kLocalityOffSite) {
            m_locality = kLocalityOffSite;
        } else if (own && IsSameUrl(*own) && !routing) {
            m_locality = kLocalitySamePage;
        } else {
            m_locality = (start && IsSameUrl(*start)) ? kLocalityStart : kLocalityOnSite;
        }
        return;
    }
    m_locality = kLocalityOffSite;
    const CLink* start = site ? site->GetStartLink() : nullptr;
    const std::string shown = CutUtf8(text, 255);
    g_theLog.Log(kLogTrace, "CLink::InitLink %hs destOffSite site=%hs\n", shown.c_str(), start ? start->m_url.c_str() : "");
}

// Hyperlinks and frames depend on the scheme, since their address may be a mailto or javascript
// one. The other listed kinds are followable whatever the scheme; patterns, local files, image
// maps and base links are not.
bool CLink::IsFollowable() const {
    switch (m_kind) {
    case kLinkImage:
    case kLinkUserPage:
    case kLinkPage:
    case kLinkElement:
    case kLinkRuleTarget:
    case kLinkRobotsTxt:
    case kLinkReplayedForm:
    case kLinkCanonical:
    case kLinkStyleSheet:
    case kLinkKind17:
        return true;
    case kLinkHyperlink:
    case kLinkFrame:
        return IsFollowableScheme(m_scheme);
    default:
        return false;
    }
}

// In a normal crawl blocked links stay in the tree. In other crawls they drop out, and so do
// elements and style sheets, which IsFollowable accepts.
bool CLink::IsInSiteTree() const {
    if (g_theWeb.GetCrawlKind() == kCrawlNormal) return IsFollowable();
    switch (m_kind) {
    case kLinkHyperlink:
    case kLinkFrame:
        if (!IsFollowableScheme(m_scheme)) return false;
        break;
    case kLinkImage:
    case kLinkUserPage:
    case kLinkPage:
    case kLinkRuleTarget:
    case kLinkRobotsTxt:
    case kLinkReplayedForm:
    case kLinkCanonical:
    case kLinkKind17:
        break;
    default:
        return false;
    }
    return m_locality != kLocalityRobotsBlocked && m_locality != kLocalityPrefsBlocked;
}

void CLink::ResolveTargetPage() {
    // A target already set is kept, and a lookup that finds nothing is tried again on the next
    // call.
    if (!m_targetPage && IsFollowable()) m_targetPage = g_theWeb.FindPageByLink(this);
}

UtfString CLink::GetRootUrl() const {
    CUrlParser parsed(m_url.Get());
    if (!parsed.IsUsable()) return {};
    UtfString root = parsed.m_scheme;
    root += reinterpret_cast<const unsigned char*>("://");
    root += parsed.GetHost();
    return root;
}

UtfString CLink::GetUrlComponent() const {
    CUrlParser parsed(m_url.Get());
    if (!parsed.IsUsable()) return {};
    return parsed.GetHostText();
}

UtfString CLink::GetParsedUrlPart() const {
    CUrlParser parsed(m_url.Get());
    if (!parsed.IsUsable()) return {};
    return CUrlParser::GetPath(parsed);
}

UtfString CLink::GetFileName() const {
    UtfString path = GetParsedUrlPart();
    // "/a/b.html" gives "b.html", and "/a/" gives an empty name.
    const std::size_t slash = path.rfind('/');
    return slash == UtfString::npos ? path : path.substr(slash + 1);
}

UtfString CLink::GetFileExtension() const {
    UtfString path = GetParsedUrlPart();
    const std::size_t dot = path.rfind('.');
    if (dot == UtfString::npos) return {};
    // A dot in an earlier segment is no extension: "/v1.2/readme" gives nothing, while
    // "/a/x.tar.gz" gives "gz".
    const std::size_t slash = path.rfind('/');
    if (slash != UtfString::npos && dot < slash) return {};
    return path.substr(dot + 1);
}

UtfString CLink::GetFragment() const {
    // A fragment only ever comes from the link's own text, never from its base.
    if (m_text.View().find('#') == std::string_view::npos) return {};
    const UtfString& base = m_url.Get();
    CUrlParser parsed(m_text.Get(), base.empty() ? nullptr : &base);
    // m_fragment includes its "#", so a size below 2 means nothing follows it. Decoding starts
    // after it: "#a%20b" gives "a b".
    if (!parsed.IsUsable() || parsed.m_fragment.size() < 2) return {};
    return PercentDecode(parsed.m_fragment.data() + 1, parsed.m_fragment.size() - 1);
}

UtfString CLink::GetLocalPath() const {
    if (m_scheme != kSchemeFile) return {};
    return CUrlParser::FileUrlToPath(m_url.Get());
}

// Read consumes these values in the same order. It discards the leading null object and the
// constant byte, but both must stay, or every later field would shift.
void CLink::Write(CObjOStream& stream) {
    stream.WriteObject(nullptr);
    stream.WriteObject(m_fromPage);
    stream.WriteObject(m_targetPage);
    stream.WriteShort(m_kind);
    stream.WriteShort(m_locality);
    stream.WriteShort(m_scheme);
    stream.WriteInt(m_depth);
    stream.WriteByte(static_cast<unsigned char>((m_flags & kLinkFlagExists) ? 1 : 0));
    stream.WritePooledString(m_url);
    stream.WritePooledString(m_text);
    stream.WriteByte(static_cast<unsigned char>(47));
    stream.WriteByte(static_cast<unsigned char>((m_flags & kLinkFlagIgnored) ? 1 : 0));
    stream.WritePooledString(m_alias);
    stream.WriteInt64(m_location);
    stream.WritePooledString(m_label);
    stream.WriteInt(m_labelHash);
}

namespace {

// A stored page reference; anything else where a page belongs is corrupt.
CPage* ReadPageReference(CObjIStream& stream) {
    CPersistentObj* object = stream.ReadObject();
    // A stored null is valid, as a start address has no page, so it is told apart before the cast
    // and only a wrong class raises the error.
    if (!object) return nullptr;
    CPage* page = dynamic_cast<CPage*>(object);
    if (!page) ThrowArchiveError(stream, "CLink::Read: page reference holds another class\n");
    return page;
}

}  // namespace

// A version 1 record ends after the constant byte; version 2 adds the ignored flag, 3 the alias, 4
// the location, 5 the label and its hash. Each early return leaves the later fields as they were,
// which for a new link means their defaults. New fields belong at the end, behind a higher
// version.
void CLink::Read(CObjIStream& stream) {
    const std::int16_t version = stream.GetVersion(this);
    stream.ReadObject();
    m_fromPage = ReadPageReference(stream);
    m_targetPage = ReadPageReference(stream);
    std::int16_t value = 0;
    stream.ReadShort(value);
    m_kind = static_cast<std::uint8_t>(value);
    stream.ReadShort(value);
    m_locality = static_cast<std::uint8_t>(value);
    stream.ReadShort(value);
    m_scheme = static_cast<std::uint8_t>(value);
    stream.ReadInt(m_depth);
    unsigned char flag = 0;
    stream.ReadByte(flag);
    SetFlags(kLinkFlagExists, flag != 0);
    stream.ReadPooledString(m_url);
    stream.ReadPooledString(m_text);
    unsigned char constant = 0;
    stream.ReadByte(constant);
    if (version < 2) return;
    stream.ReadByte(flag);
    SetFlags(kLinkFlagIgnored, flag != 0);
    if (version < 3) return;
    stream.ReadPooledString(m_alias);
    if (version < 4) return;
    stream.ReadInt64(m_location);
    if (version < 5) return;
    stream.ReadPooledString(m_label);
    stream.ReadInt(m_labelHash);
}
