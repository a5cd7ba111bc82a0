// Page admission: which links become pages of the crawl, and the crawl's
// blocked-link and download-exclusion patterns.
#include <strings.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Foundation/DebugLog.h"
#include "Prefs/Prefs.h"

namespace {

// Built-in patterns. The social network's login page is a dead end for a
// crawler; web fonts and installers are never worth a download.
constexpr const char* kSocialLoginPattern = "https://www.facebook.com/login.php?skip_api_login*";
// Each entry becomes a kLinkPattern link in AddDefaultBlockedLinks, where a duplicate check keeps
// the list from growing when that method runs again for the next crawl.
constexpr const char* kDownloadExclusionPatterns[] = {
    "https://fonts.googleapis.com/*",
    "*.exe",
    "*.dmg",
};

// Links to images and link elements may go this far past the page limit.
constexpr std::int64_t kResourceAllowance = 30;

// A true result sends the link on to the start-link comparison in IsLocalLinkAllowed; other
// schemes skip it.
bool IsLocalScheme(int scheme) {
    return scheme == kSchemeFile || scheme == kSchemeUpload;
}

// The length stands for how specific a pattern is when IsBlocked weighs matches; a non-empty alias
// is measured in place of the address.
std::size_t PatternLength(const CLink& pattern) {
    return pattern.m_alias.IsEmpty() ? pattern.m_url.Length() : pattern.m_alias.Length();
}

// The kind is part of the identity, so a blocking and an allowing pattern with the same text can
// stand side by side. The text comparison is exact and case-sensitive. Callers hold m_mutex while
// the list is read.
bool HasSamePattern(const std::vector<CLink*>& list, int kind, const char* url) {
    for (const CLink* existing : list) {
        if (existing && existing->m_kind == kind && std::strcmp(existing->GetUrlText(), url) == 0) return true;
    }
    return false;
}

bool IsUnderFolder(const std::filesystem::path& folder, const std::filesystem::path& file) {
    // Segment by segment, so "/a/site" does not contain "/a/site-other/x".
    auto f = folder.begin();
    auto p = file.begin();
    for (; f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // the trailing separator of a folder
        // The end test comes first, so a file path with fewer segments than the folder is refused
        // without reading past its last one.
        if (p == file.end() || *f != *p) return false;
    }
    return true;
}

// A checked site must not make the crawler read local files: file and upload
// links count only in a crawl that started from the same scheme, and file
// links only inside the start file's folder.
bool IsLocalLinkAllowed(const CLink& link, const CSite* startSite) {
    if (!IsLocalScheme(link.m_scheme)) return true;
    const CLink* startLink = startSite ? startSite->GetStartLink() : nullptr;
    if (!startLink) return true;  // this link is the start address
    // A crawl started from a file cannot reach upload links, nor the reverse, and a crawl started
    // from the web reaches neither.
    if (startLink->m_scheme != link.m_scheme) return false;
    // Upload links in an upload crawl pass here, without the folder test.
    if (link.m_scheme != kSchemeFile) return true;
    namespace fs = std::filesystem;
    const UtfString startPath = startLink->GetLocalPath();
    const UtfString path = link.GetLocalPath();
    // Without both paths there is nothing to compare, so the link is refused.
    if (startPath.empty() || path.empty()) return false;
    std::error_code error;
    // Both paths are made canonical because IsUnderFolder compares segments as plain text. With no
    // symbolic links, the start file "/u/site/index.html" gives the folder "/u/site", and a link
    // to "/u/site/../notes.txt" becomes "/u/notes.txt" and is refused. The weak form accepts a
    // path whose tail does not exist, so a link to a missing file can still be admitted.
    const fs::path folder = fs::weakly_canonical(fs::path(UtfAsString(startPath)).parent_path(), error);
    if (error) return false;
    const fs::path file = fs::weakly_canonical(fs::path(UtfAsString(path)), error);
    if (error) return false;
    return IsUnderFolder(folder, file);
}

}  // namespace

// ---- Limits and patterns ---------------------------------------------------------------

bool CWeb::CanAddLinks() {
    CThreadLock guard(m_mutex);
    // The limit itself is excluded: with a maximum of 1000, links are accepted while the count is
    // 999 and refused once it is 1000.
    if (m_linksAdded >= CPrefs::Global().GetMaxLinkCount()) return false;
    return m_acceptingLinks;
}

void CWeb::AddDefaultBlockedLinks() {
    CThreadLock guard(m_mutex);
    const auto addBlocked = [this](const char* text) {
        if (!text || !*text) return;
        // The pattern is built before the duplicate test so that the link's own text is compared,
        // not the raw preference string. The unique_ptr frees a duplicate; release() passes a new
        // one to the list.
        auto link = std::make_unique<CLink>(nullptr, text, kLinkPattern);
        if (HasSamePattern(m_blockedLinks, link->m_kind, link->GetUrlText())) return;
        AddBlockedLink(link.release());
    };
    const CPrefsUtfStrList& list = CPrefs::Global().m_blockedURLs;
    for (std::size_t i = 0; i < list.GetCount(); ++i) addBlocked(reinterpret_cast<const char*>(list.GetAt(i)));
    addBlocked(kSocialLoginPattern);

    for (const char* text : kDownloadExclusionPatterns) {
        auto link = std::make_unique<CLink>(nullptr, text, kLinkPattern);
        if (HasSamePattern(m_downloadExclusions, link->m_kind, link->GetUrlText())) continue;
        AddDownloadExclusion(link.release());
    }
}

// The longest matching pattern wins. Take a blocking pattern of length 14 and an allowing one of
// length 19: a link that matches both stays open, since 14 > 19 is false, while a link that
// matches only the first is blocked, since 14 > 0.
bool CWeb::IsBlocked(CLink* link) {
    if (!link) return false;
    // This test comes before the patterns, so an allowing pattern cannot bring back a link that
    // contains one of these folders. Letter case is ignored, and the folder may stand anywhere in
    // the address.
    if (CPrefs::Global().m_ignoreCGI.m_value != 0) {
        const char* url = link->GetUrlText();
        for (const char* folder : {"/cgi-bin/", "/cgibin/", "/scripts/"}) {
            if (strcasestr(url, folder)) return true;
        }
    }
    CThreadLock guard(m_mutex);
    std::size_t allow = 0;
    std::size_t block = 0;
    for (const CLink* pattern : m_blockedLinks) {
        if (!pattern || !link->MatchesPattern(*pattern)) continue;
        std::size_t& longest = pattern->m_kind == kLinkAllowPattern ? allow : block;
        const std::size_t length = PatternLength(*pattern);
        if (length > longest) longest = length;
    }
    // A tie leaves the link open, and so does no match at all, where both lengths are 0.
    return block > allow;
}

// One match is enough here: pattern lengths and kinds are not weighed as they are in IsBlocked.
bool CWeb::IsDownloadExcluded(CLink* link) {
    if (!link) return false;
    CThreadLock guard(m_mutex);
    for (const CLink* pattern : m_downloadExclusions) {
        if (pattern && link->MatchesPattern(*pattern)) return true;
    }
    return false;
}

// ---- Admission ---------------------------------------------------------------------------

CSite* CWeb::NewSite(CLink* link) {
    if (!link) return nullptr;
    // AddPage calls this while it already holds m_mutex, so the lock has to be one that the same
    // thread can take again.
    CThreadLock guard(m_mutex);
    CSite* site = new CSite(*link);
    AdoptSite(site);
    // The first site's robots.txt must be known before its start page is.
    site->FetchRobotsTxt();
    return site;
}

// The tests run in order: link and local-file rules, site, page limit, crawl kind. A null result
// means no page was given, yet the link is still registered and counted at the end. The lock is
// held throughout, so the limit test and the counter update belong together.
CPage* CWeb::AddPage(CLink* link) {
    if (!link) return nullptr;
    CThreadLock guard(m_mutex);
    CPage* result = nullptr;

    if (!link->IsFollowable() || !IsLocalLinkAllowed(*link, m_startSite)) {
        g_theLog.Log(kLogTrace, "CWeb::AddPage: didn't add %hs, not page\n", link->GetUrlText());
    } else {
        CSite* site = nullptr;
        // The first site that accepts the link wins. A new site is made before the limit and
        // crawl-kind tests, so a link refused by those can still add a site.
        for (CSite* candidate : m_sites) {
            if (candidate && candidate->IsLinkOnSite(link)) {
                site = candidate;
                break;
            }
        }
        if (!site) site = NewSite(link);

        const std::int64_t pageLimit = CPrefs::Global().m_maxPageCount.m_value;
        const int kind = link->m_kind;
        // Style sheets are admitted whatever the page count. With a page limit of 500, ordinary
        // links stop at 500 pages, images and link elements at 530; both compare against the same
        // counter.
        const bool limited = kind != kLinkStyleSheet;
        const std::int64_t limit =
            (kind == kLinkImage || kind == kLinkElement) ? pageLimit + kResourceAllowance : pageLimit;

        if (limited && m_pagesAdded >= limit) {
            g_theLog.Log(kLogTrace, "CWeb::AddPage: didn't add %hs, hit page/link memory limit\n",
                         link->GetUrlText());
            // Past the limit no page is made, but a link to a page already known still gets its
            // target.
            result = FindPageByLink(link);
            link->m_targetPage = result;
        } else if (m_crawlKind == kCrawlNormal) {
            const CPage* from = link->m_fromPage;
            // A normal crawl goes one step beyond the start site: a foreign page linked from the
            // start site is admitted, while a foreign page linked from another foreign page is
            // not, unless the link is a resource link.
            if (site == m_startSite || (from && from->GetSite() == m_startSite) || link->IsResourceLink()) {
                result = site->AddPage(link);
            } else {
                g_theLog.Log(kLogTrace,
                             "CWeb::AddPage: didn't add %hs, not on start site or directly linked to start site\n",
                             link->GetUrlText());
            }
        } else if (site == m_startSite || (m_crawlKind == kCrawlStartPageOnly && link->IsResourceLink())) {
            result = site->AddPage(link);
        } else {
            g_theLog.Log(kLogTrace, "CWeb::AddPage: didn't add %hs, not on start site\n", link->GetUrlText());
        }
    }

    // Refused links are counted too, so the maximum in CanAddLinks bounds the links seen, not the
    // pages made.
    RegisterLink(link);
    ++m_linksAdded;
    if (result) {
        const std::vector<CLink*>& in = result->GetLinksIn();
        // Only the link that stands first among the page's incoming links counts the page. Three
        // links to one new page add 3 to m_linksAdded but 1 to m_pagesAdded.
        if (!in.empty() && in.front() == link) ++m_pagesAdded;
    }
    return result;
}
