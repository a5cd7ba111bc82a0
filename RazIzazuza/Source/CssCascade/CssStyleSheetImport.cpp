// Linked and @imported style sheets: each becomes a page of the crawl,
// downloaded and parsed into the engine once, then served from the cache.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "Check/Validator.h"
#include "CssCascade/CssEngine.h"
#include "CssParse/CssParserDriver.h"
#include "CssParse/CssScanner.h"
#include "Crawl/Link.h"
#include "Crawl/LocData.h"
#include "Crawl/Page.h"
#include "Crawl/PageHeaders.h"
#include "Crawl/Web.h"
#include "Foundation/Charset.h"
#include "Foundation/DebugLog.h"
#include "Foundation/HostInterface.h"
#include "Foundation/TextConvert.h"
#include "Linux/BrowserControl.h"
#include "Linux/Thread.h"

namespace {

// Bounds no real site reaches; they stop self-imports, diamonds and huge
// files from costing more than a page is worth.
constexpr std::int32_t kMaxImportDepth = 20;
// Compared with the number of files handed to the scanner, not of links: a cached sheet or a
// failed download uses up none.
constexpr std::int32_t kMaxImportParses = 64;
constexpr std::uintmax_t kMaxSheetBytes = 8u * 1024 * 1024;

// No list or an empty one sets no media condition, so it matches. Otherwise one matching query is
// enough.
bool AnyQueryMatches(const std::vector<CCssEngineTypes::CssMediaQuery>* list) {
    if (!list || list->empty())
        return true;
    for (const CCssEngineTypes::CssMediaQuery& query : *list)
        if (query.Matches(1))
            return true;
    return false;
}

// A page reached as a resource that came back as HTML: an error page in
// place of the file, whose own links are not the site's.
bool IsSoft404(const CPage& page) {
    // Reads the page's status and headers, so the caller holds the web's lock.
    const CLink* own = page.GetOwnLink();
    if (!own || !IsGoodPageStatus(page.GetStatus()))
        return false;
    const int kind = own->GetKind();
    if (kind != kLinkImage && kind != kLinkElement && kind != kLinkStyleSheet)
        return false;
    return std::strcmp(page.Headers().GetMimeType().c_str(), "text/html") == 0;
}

std::string UrlOf(const CPage* page) {
    const CLink* own = page ? page->GetOwnLink() : nullptr;
    return own ? own->GetUrlText() : "";
}

// Raised for one import, lowered however it ends.
class CDepthScope {
public:
    explicit CDepthScope(std::int32_t& depth) : m_depth(depth) { ++m_depth; }
    ~CDepthScope() { --m_depth; }
    CDepthScope(const CDepthScope&) = delete;
    CDepthScope& operator=(const CDepthScope&) = delete;

private:
    std::int32_t& m_depth;
};

// Keeps the URLs of the sheets being imported, outermost first. The destructor removes the last
// entry, so scopes must end in the reverse order of their start.
class CChainScope {
public:
    CChainScope(std::vector<std::string>& chain, const std::string& url) : m_chain(chain) { m_chain.push_back(url); }
    ~CChainScope() { m_chain.pop_back(); }
    CChainScope(const CChainScope&) = delete;
    CChainScope& operator=(const CChainScope&) = delete;

private:
    std::vector<std::string>& m_chain;
};

}  // namespace

// A media text that does not match only clears applies; the import still runs so that the link can
// enter the crawl. A missing or empty text applies.
void CCssEngine::ImportStyleSheetForMedia(CCssEngine* engine, CPage* page, const char* url, const char* media,
                                          std::int32_t charsetId, std::uint64_t locationWord) {
    if (!engine || engine->m_importsRefused)
        return;
    bool applies = true;
    if (media && *media) {
        const std::unique_ptr<std::vector<CssMediaQuery>> list(ParseCssMediaQueryList(media));
        applies = AnyQueryMatches(list.get());
    }
    engine->ImportStyleSheet(page, url, applies, charsetId, locationWord);
}

void CCssEngine::ImportStyleSheetForMediaList(CPage* page, const char* url, const std::vector<CssMediaQuery>* media,
                                              std::int32_t charsetId, std::uint64_t locationWord) {
    if (m_importsRefused)
        return;
    ImportStyleSheet(page, url, AnyQueryMatches(media), charsetId, locationWord);
}

bool CCssEngine::IsCssResponse(CPage* page) {
    if (!page)
        return false;
    CThreadLock guard(g_theWeb.GetMutex());
    return IsGoodPageStatus(page->GetStatus()) && std::strcmp(page->Headers().GetMimeType().c_str(), "text/css") == 0;
}

// Once the page is accepted, its link is added even for a sheet that does not apply. The loop
// test, the cache and the two limits follow in that order, so a cached sheet is served even when a
// limit is reached. Only then is the file downloaded, checked, scanned and, if it is complete in
// one record, cached.
void CCssEngine::ImportStyleSheet(CPage* page, const char* url, bool applies, std::int32_t charsetId,
                                  std::uint64_t locationWord) {
    if (m_importsRefused)
        return;
    const int hostState = HostGetCrawlerState();
    if (hostState == 3 || hostState == 4)
        return;
    if (!url)
        url = "";

    // Loading a page's own style sheets is rendering it, not following its
    // links: a nofollow page keeps its sheets. Its site and soft-404 state
    // still decide.
    bool onSite = false;
    bool soft404 = false;
    std::uint8_t referrerFlags = 0;
    if (page) {
        CThreadLock guard(g_theWeb.GetMutex());
        onSite = page->GetSite() != nullptr;
        soft404 = IsSoft404(*page);
        if (page->GetOwnLink())
            referrerFlags = page->GetOwnLink()->GetFlags();
    }
    // A null page leaves onSite false and ends here, which is why page is used below without a
    // check.
    if (!onSite || soft404) {
        g_theLog.Log(kLogError, "CCssEngine::ImportStyleSheet ignored %hs ignored followLinks=%d soft404=%d\n", url,
                     onSite ? 1 : 0, soft404 ? 1 : 0);
        return;
    }

    auto* link = new CLink(page, url, kLinkStyleSheet);
    link->m_location = static_cast<std::int64_t>(locationWord);
    // Read before AddLinkOut is given the link, which is not touched afterwards.
    const std::uint8_t linkFlags = link->GetFlags();
    CPage* known = g_theWeb.FindPageByLink(link);
    CPage* added = page->AddLinkOut(link, 0);
    CPage* sheetPage = added ? added : known;
    // While m_enabled is off, later imports still add their links but stop at the next check.
    if (!sheetPage) {
        g_theLog.Log(kLogError, "CCssEngine::ImportStyleSheet couldn't add CSS link - disabling CSS %hs\n", url);
        m_enabled = false;
        return;
    }
    if (!applies || !m_enabled)
        return;
    // Blocked only when the link has the flag and the page's own link does not; a page that has it
    // too may import such a sheet. A page without an own link has flags of 0 and so counts as
    // lacking it.
    if (!(referrerFlags & kLinkFlagNotTrustworthy) && (linkFlags & kLinkFlagNotTrustworthy)) {
        g_theLog.Log(kLogError, "CCssEngine::ImportStyleSheet blocked mixed content %hs\n", url);
        return;
    }

    // The page's own URL, not the text given, goes into the chain and the cache key, so two
    // spellings that lead to the same page count as one sheet.
    const std::string sheetUrl = UrlOf(sheetPage);
    // If a.css imports b.css and that imports a.css again, the chain is a.css, b.css and the third
    // import stops here.
    for (const std::string& open : m_importChain) {
        if (open == sheetUrl) {
            g_theLog.Log(kLogError, "CCssEngine::ImportStyleSheet @import loop %hs\n", url);
            return;
        }
    }
    if (FindCachedStyleSheet(this, sheetUrl, charsetId))
        return;
    // The scope below adds one after this test, so 19 passes and becomes 20, and an import nested
    // inside that one is refused.
    if (m_depth >= kMaxImportDepth) {
        g_theLog.Log(kLogError, "CCssEngine::ImportStyleSheet @import nested too deep %hs\n", url);
        return;
    }
    if (m_importParses >= kMaxImportParses) {
        g_theLog.Log(kLogError, "CCssEngine::ImportStyleSheet too many imports %hs\n", url);
        return;
    }
    // Both last to the end of the function, so they still hold while the parse below runs nested
    // imports.
    const CDepthScope depth(m_depth);
    const CChainScope chain(m_importChain, sheetUrl);

    {
        // This guard ends before Download, so it does not keep the web locked during the transfer.
        // An expected type set earlier is kept.
        CThreadLock guard(g_theWeb.GetMutex());
        if (sheetPage->GetExpectedMimeType().IsEmpty())
            sheetPage->SetExpectedMimeType("text/css");
    }
    sheetPage->Download(true);

    if (!IsCssResponse(sheetPage)) {
        int status = 0;
        {
            CThreadLock guard(g_theWeb.GetMutex());
            status = sheetPage->GetStatus();
            g_theLog.Log(kLogError, "CCssEngine::ImportStyleSheet %hs failed HTTP status=%d mime=%hs\n",
                         sheetUrl.c_str(), status, sheetPage->Headers().GetMimeType().c_str());
        }
        if (status == kPageStatusBlocked)
            CValidator::AddPageIssue("AccCrawlCssBlocked", sheetPage, MakeLocationKey(1, 1), nullptr, 0);
        return;
    }

    std::int32_t httpCharset = 0;
    {
        CThreadLock guard(g_theWeb.GetMutex());
        const CPooledString& label = sheetPage->Headers().GetCharset();
        if (label.Length() != 0)
            httpCharset = GetCharsetFromLabel(label.c_str(), nullptr);
    }
    CBrowserControl* browser = HostGetBrowserControl();
    const WideString file = browser ? browser->GetLocalFile(sheetPage, kLocalFileCopy) : WideString();
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(std::filesystem::path(WideToUtf8(file)), error);
    // file_size returns the largest possible value on an error, so error is tested first. A file
    // whose size can't be read goes on to the scanner, and if none can be made the import ends
    // there.
    if (!error && size > kMaxSheetBytes) {
        g_theLog.Log(kLogError, "CCssEngine::ImportStyleSheet too large %hs size=%lld\n", url,
                     static_cast<long long>(size));
        return;
    }

    // With 3 records before, a sheet that pushes just its own leaves 4 and can be cached; one
    // whose nested import adds another leaves 5 and is not.
    const std::size_t sheetsBefore = m_sheets.size();
    ++m_importParses;
    {
        const std::unique_ptr<CCssScanner> scanner(
            CCssScanner::CreateFromFile(file.c_str(), httpCharset, charsetId, nullptr));
        if (!scanner)
            return;
        CCssParserDriver driver(*scanner, this, sheetPage);
        ParseCssStyleSheet(driver);
    }
    // Only the record this import pushed is the file's whole sheet: an outer
    // record of the same file is still half parsed.
    if (m_sheets.size() == sheetsBefore + 1 && UrlOf(m_sheets.back().m_page) == sheetUrl)
        CacheStyleSheet(this, sheetUrl, charsetId);
}
