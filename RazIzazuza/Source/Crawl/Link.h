// One reference from a page to an address, classified when it is built: its
// kind, scheme code and locality are numbers stored in results documents,
// written into the page DOM and named by rule files, so they never change.
#pragma once

#include <atomic>
#include <cstdint>

#include "Foundation/EngineTypes.h"
#include "Foundation/PersistentObj.h"
#include "Foundation/StringPool.h"

class CPage;
class CSite;

// Link kinds.
enum LinkKind : int {
    kLinkAutomatic = 0,     // resolved at construction into 6 or 1
    kLinkHyperlink = 1,
    kLinkFrame = 2,
    kLinkImage = 3,
    kLinkImageMap = 4,
    kLinkBase = 5,
    kLinkLocalFile = 6,
    kLinkPattern = 7,       // blocking pattern, text kept as written
    kLinkUserPage = 8,
    kLinkPage = 9,
    kLinkElement = 10,
    kLinkRuleTarget = 11,
    kLinkRobotsTxt = 12,
    kLinkReplayedForm = 13,
    kLinkCanonical = 14,
    kLinkAllowPattern = 15,
    kLinkStyleSheet = 16,
    kLinkKind17 = 17,
};

// Scheme codes; 5, 7 and 10 are never assigned by classification, and 7 is
// followable wherever 1, 2 and 14 are.
enum LinkScheme : int {
    kSchemeNone = 0,
    kSchemeHttp = 1,        // http and https (flag 0x80 tells them apart)
    kSchemeFile = 2,
    kSchemeMailto = 3,
    kSchemeFtp = 4,
    kSchemeNews = 6,
    kSchemeFollowable7 = 7,
    kSchemeSocks = 8,
    kSchemeJavaScript = 9,
    kSchemeRes = 11,
    kSchemeData = 12,
    kSchemeAbout = 13,
    kSchemeUpload = 14,
};

// Where the target lies relative to the crawled site.
enum LinkLocality : int {
    kLocalityNone = 0,
    kLocalityStart = 1,
    kLocalitySamePage = 2,
    kLocalityOnSite = 3,
    kLocalityOffSite = 4,
    kLocalityRobotsBlocked = 5,
    kLocalityPrefsBlocked = 6,
};

// A link's locality, stored as its number. Page selection passes over pages
// whose own link is blocked (5 or 6) for good; a locality that leaves the
// blocked values is counted, so selection knows to look at them again.
class CLinkLocality {
public:
    CLinkLocality(std::uint8_t value = kLocalityNone) : m_value(value) {}
    CLinkLocality(const CLinkLocality& other) = default;
    CLinkLocality& operator=(std::uint8_t value) {
        const bool unblocks = IsBlockedValue(m_value) && !IsBlockedValue(value);
        m_value = value;
        // Counted after the change, so a walk that sees the count sees the value.
        if (unblocks) s_unblocked.fetch_add(1, std::memory_order_acq_rel);
        return *this;
    }
    CLinkLocality& operator=(const CLinkLocality& other) { return *this = other.m_value; }
    operator std::uint8_t() const { return m_value; }

    // How often some link left a blocked locality in this process.
    static std::uint32_t GetUnblockedCount() { return s_unblocked.load(std::memory_order_acquire); }

private:
    static bool IsBlockedValue(std::uint8_t value) {
        return value == kLocalityRobotsBlocked || value == kLocalityPrefsBlocked;
    }

    inline static std::atomic<std::uint32_t> s_unblocked{0};
    std::uint8_t m_value;
};

// Link flag bits.
enum : std::uint8_t {
    kLinkFlagExists = 0x01,          // set at construction; for local files: the file exists
    kLinkFlagIgnored = 0x02,
    // The purpose bits of a page check; none is stored.
    kLinkMenuParent = 0x08,           // joins a page and its parent in a nested navigation list
    kLinkSameNameOtherPage = 0x10,    // another link of the page, same name, leads elsewhere
    kLinkSameNameOtherHost = 0x20,    // as 0x10, and that page is on another site and host
    kLinkSameNameSameContext = 0x40,  // as 0x10 or 0x20, and the two share their context hash
    kLinkFlagNotTrustworthy = 0x80,   // not stored
};

// True when the text has a "#" and either a "/" follows it somewhere, or it is
// followed by "!" and at least one more character.
bool IsJavaScriptRoutingUrl(const char* text);
// True when the text holds both "{{" and "}}", in either order.
bool IsJavaScriptTemplateUrl(const char* text);

// While a data import runs, new links also go through the alias step, so
// that addresses in the file find the pages under which the web knows them.
void SetCsvImportRunning(bool running);
bool IsCsvImportRunning();

class CLink : public CPersistentObj {
public:
    static constexpr PersistentClassId kClassId = MakeClassId("Link");
    static constexpr std::int16_t kVersion = 5;
    // Longest text (in characters) that classification keeps.
    static constexpr int kMaxTextLength = 8191;

    // An empty link for the archive reader (flags 1, everything else empty).
    CLink();
    // Classifies a UTF-8 text found on `from` (null for start addresses,
    // patterns and robots.txt rules).
    CLink(CPage* from, const char* url, int kind);
    CLink(CPage* from, const wchar_t* url, int kind);
    // A copy with a new kind, not classified again; the label is left empty.
    CLink(const CLink& other, int kind);
    // Leaves the web's link hash first, so no entry outlives the link.
    ~CLink() override;
    CLink(const CLink&) = delete;
    CLink& operator=(const CLink&) = delete;

    void InitLink(CPage* from, const char* url, int kind);

    bool IsFollowable() const;
    bool IsInSiteTree() const;
    bool IsResourceLink() const { return m_kind == kLinkImage || m_kind == kLinkElement || m_kind == kLinkStyleSheet; }
    // Fills a missing target page with the page the web holds for the address.
    void ResolveTargetPage();

    // Scheme "://" host[:port] of the URL; empty when it does not parse.
    UtfString GetRootUrl() const;
    // The host of the URL; empty when it does not parse or has none.
    UtfString GetUrlComponent() const;
    // The serialised path of the URL; empty when it does not parse.
    UtfString GetParsedUrlPart() const;
    // The path after its last "/".
    UtfString GetFileName() const;
    // The path after its last "." when that lies in the last segment; case kept.
    UtfString GetFileExtension() const;
    // The percent-decoded fragment of the text resolved against the URL.
    UtfString GetFragment() const;
    // The file-system path of a file link; empty for other schemes.
    UtfString GetLocalPath() const;

    static long Sizeof() { return 88; }

    // ---- Equivalence, keys, patterns and aliases --------------------------------

    // Whether this link (left) and `other` name the same address. Only the left
    // link's site decides whether letter case counts.
    bool IsSameUrl(const CLink& other) const;
    // Whether ASCII case is ignored in this link's URL.
    bool IgnoresUrlCase() const;
    // The link-hash key of one of this link's texts.
    UtfString GetHashKey(const UtfString& text) const;
    // Whether this link matches a pattern link's "*" pattern (byte-wise, case
    // counts; "$" is an ordinary byte).
    bool MatchesPattern(const CLink& pattern) const;
    // Fills the alias, or adopts the URL of a link the web already knows.
    void ResolveAlias();

    // ---- Field access --------------------------------------------------------------

    CPage* GetFromPage() const { return m_fromPage; }
    CPage* GetTargetPage() const { return m_targetPage; }
    void SetTargetPage(CPage* page) { m_targetPage = page; }
    const CPooledString& GetUrl() const { return m_url; }
    const CPooledString& GetText() const { return m_text; }
    const CPooledString& GetAlias() const { return m_alias; }
    const CPooledString& GetLabel() const { return m_label; }
    const char* GetUrlText() const { return m_url.c_str(); }
    int GetKind() const { return m_kind; }
    int GetLocality() const { return m_locality; }
    int GetScheme() const { return m_scheme; }
    int GetDepth() const { return m_depth; }
    std::uint8_t GetFlags() const { return m_flags; }
    bool TestFlags(std::uint8_t bits) const { return (m_flags & bits) != 0; }
    void SetFlags(std::uint8_t bits, bool on) { m_flags = on ? (m_flags | bits) : (m_flags & ~bits); }

    // ---- Persistence ---------------------------------------------------------------

    void Read(CObjIStream& stream) override;
    void Write(CObjOStream& stream) override;
    PersistentClassId GetClassId() const override { return kClassId; }
    std::int16_t GetVersion() const override { return kVersion; }

    // Fields, in the record's order. Other parts of the crawl change the
    // locality, kind, URL, alias, target page, label and location directly.
    CPage* m_fromPage = nullptr;
    CPage* m_targetPage = nullptr;
    CPooledString m_url;
    CPooledString m_text;
    CPooledString m_alias;
    CPooledString m_label;
    std::int32_t m_labelHash = 0;
    std::int64_t m_location = 0;
    std::int32_t m_depth = 0;
    std::uint8_t m_kind = 0;
    CLinkLocality m_locality;
    std::uint8_t m_scheme = 0;
    std::uint8_t m_flags = kLinkFlagExists;

private:
    friend class CWeb;

    void InitLocalFile(const char* text);
    void CleanUrl(CPage* from, const char* text);
    void ClassifyLocality(CPage* from);

    // Set by the web while some entry of its link hash points here, so the
    // destructor asks the web only for links it holds.
    std::atomic<bool> m_inLinkHash{false};
};
