/*
 * Keeps a site's pages with running counts over them, and decides whether a link belongs to the
 * site. Pages enter through AppendPage; the counts are then adjusted, extended or rebuilt on
 * demand, depending on what has changed since. Membership reduces both addresses to host texts,
 * compares them as the preferences ask and, in folder scope, compares the leading folder too. The
 * page list and its counts are shared between threads under the web mutex, which the private
 * helpers expect their caller to hold.
 */
#include "Crawl/Site.h"

#include <strings.h>

#include <cstring>
#include <unordered_map>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/SiteTree.h"
#include "Crawl/Web.h"
#include "Fetch/UrlParser.h"
#include "Prefs/Prefs.h"

namespace {

// The equal sizes bound the comparison, which matters because a view need not end in a null
// character.
bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The view borrows the text's storage, so the text must outlive it; IsLinkOnSite keeps both host
// texts in locals for that reason.
std::string_view ViewOf(const UtfString& text) {
    return {reinterpret_cast<const char*>(text.data()), text.size()};
}

// "scheme://authority" of an address, up to the first '/', '?' or '#'
// after it: the host depends on nothing later. The whole address when it
// does not start with a scheme and "//".
UtfString AuthorityPrefix(const UtfString& url) {
    const auto letter = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto schemeChar = [&](unsigned char c) {
        return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    };
    std::size_t at = 0;
    while (at < url.size() && schemeChar(url[at])) ++at;
    if (at == 0 || !letter(url[0]) || url.compare(at, 3, reinterpret_cast<const unsigned char*>("://")) != 0)
        return url;
    at += 3;
    while (at < url.size() && url[at] != '/' && url[at] != '?' && url[at] != '#') ++at;
    return url.substr(0, at);
}

// Admission asks every site in turn about one link, and each site about its
// own start address: a small per-thread memo spares most URL parses. It is
// keyed by the address up to its authority, so that the links of one host,
// each with its own path, share one entry.
UtfString HostTextOf(const UtfString& url) {
    constexpr std::size_t kMemoSize = 256;
    thread_local std::unordered_map<UtfString, UtfString, CPoolTextHash> memo;
    const UtfString key = AuthorityPrefix(url);
    if (auto found = memo.find(key); found != memo.end()) return found->second;
    // The memo is emptied as a whole at 256 entries. Results are returned by value, so a host text
    // obtained earlier survives the clearing.
    if (memo.size() >= kMemoSize) memo.clear();
    return memo.emplace(key, CUrlParser(key).GetHostText()).first->second;
}

// Minimum length of a registrable domain by its last label.
std::size_t MinimumDomainLength(std::string_view host) {
    // The suffix keeps its dot, as the table entries do. A host without a dot gets the same
    // default of 7 as an unlisted suffix.
    const std::size_t dot = host.rfind('.');
    if (dot == std::string_view::npos) return 7;
    const std::string_view suffix = host.substr(dot);
    struct Entry {
        const char* suffix;
        std::size_t length;
    };
    static constexpr Entry kTable[] = {{".gov", 6}, {".com", 6}, {".edu", 6}, {".mil", 6}, {".org", 6},
                                       {".net", 6}, {".de", 5},  {".uk", 8},  {".aero", 7}};
    for (const Entry& entry : kTable) {
        if (suffix == entry.suffix) return entry.length;
    }
    return 7;
}

// The stretch of an address from its first ':' up to and including its last
// '/'; false when there is no such stretch.
bool FolderPart(std::string_view address, std::size_t& colon, std::size_t& length) {
    colon = address.find(':');
    if (colon == std::string_view::npos) return false;
    const std::size_t slash = address.rfind('/');
    if (slash == std::string_view::npos || slash < colon) return false;
    length = slash + 1 - colon;
    return true;
}

}  // namespace

std::string_view GetDomainPart(std::string_view host) {
    const std::size_t minimum = MinimumDomainLength(host);
    std::string_view result = host;
    std::size_t dot = host.find('.');
    while (dot != std::string_view::npos && host.size() - dot - 1 >= minimum) {
        result = host.substr(dot + 1);
        dot = host.find('.', dot + 2);
    }
    return result;
}

// Leaves the second-visit count invalid, so the first CountPagesFound counts whatever pages were
// read.
CSite::CSite() = default;

// A new site has no pages, so its second-visit count of 0 is already right and can be kept up from
// here.
CSite::CSite(const CLink& start)
    : m_startLink(std::make_unique<CLink>(start, start.m_kind)), m_recollectCountValid(true) {}

CSite::~CSite() {
    // The lists hold raw pointers and need explicit deletes. m_startPage points to a page of the
    // list, so it is only cleared.
    for (CPage* page : m_pages) delete page;
    m_pages.clear();
    m_startPage = nullptr;
    for (CLink* link : m_blockedLinks) delete link;
    m_blockedLinks.clear();
    m_robotsTxtPage.reset();
    m_treeNode.reset();
    m_startLink.reset();
    m_baseLink.reset();
}

// ---- Fields ------------------------------------------------------------------------------

CLink* CSite::GetBaseLink() const {
    return m_baseLink ? m_baseLink.get() : m_startLink.get();
}

void CSite::SetRobotsTxtPage(CPage* page) {
    CThreadLock guard(g_theWeb.GetMutex());
    // Resetting to the page already held would delete it and keep the dangling pointer.
    if (page != m_robotsTxtPage.get()) m_robotsTxtPage.reset(page);
}

bool CSite::IsBlocked() const {
    CThreadLock guard(g_theWeb.GetMutex());
    return m_blocked;
}

void CSite::SetBlocked(bool blocked) {
    CThreadLock guard(g_theWeb.GetMutex());
    m_blocked = blocked;
}

long CSite::GetLastPageId() const {
    CThreadLock guard(g_theWeb.GetMutex());
    return m_lastPageId;
}

long CSite::NextPageId() {
    CThreadLock guard(g_theWeb.GetMutex());
    // Ids start at 1 in a new crawl; after a document is read they continue from the stored
    // counter.
    return ++m_lastPageId;
}

// ---- Pages --------------------------------------------------------------------------------

void CSite::AppendPage(CPage* page) {
    if (!page) return;
    CThreadLock guard(g_theWeb.GetMutex());
    if (m_pages.empty()) m_startPage = page;
    m_pages.push_back(page);
    // The page must know its counting site from now on, so that later changes of its mark reach
    // AdjustRecollectCount. A mark it already carries is added below, unless a pending recount
    // will find it anyway.
    page->SetCountingSite(this);
    if (m_recollectCountValid && page->TestFlagsHeld(CPage::kFlagRecollect)) ++m_recollectCount;
    // Comes after the page is in the list, so that a woken worker can find it.
    g_theWeb.WakeIdleWorkers();
}

void CSite::AddBlockedLink(CLink* link) {
    if (!link) return;
    CThreadLock guard(g_theWeb.GetMutex());
    m_blockedLinks.push_back(link);
}

long CSite::GetPageCount() const {
    // AddPage calls this with the web mutex already held, so that mutex must allow nested locking
    // by one thread.
    CThreadLock guard(g_theWeb.GetMutex());
    return static_cast<long>(m_pages.size());
}

long CSite::CountPagesAtDepth(long depth) const {
    CThreadLock guard(g_theWeb.GetMutex());
    if (depth < 0) return static_cast<long>(m_pages.size());
    long count = 0;
    for (const CPage* page : m_pages) count += page->GetDepth() == depth ? 1 : 0;
    return count;
}

long CSite::CountPagesWithStatus(int status) const {
    CThreadLock guard(g_theWeb.GetMutex());
    long count = 0;
    for (const CPage* page : m_pages) count += page->GetStatus() == status ? 1 : 0;
    return count;
}

long CSite::CountPagesOfLinkKind(int kind) const {
    CThreadLock guard(g_theWeb.GetMutex());
    // Kinds outside 0 to 31 have no slot in the array and are counted by a full walk.
    if (kind < 0 || static_cast<std::size_t>(kind) >= kCountedKinds) {
        long count = 0;
        for (const CPage* page : m_pages) count += page->GetOwnLink() && page->GetOwnLink()->m_kind == kind ? 1 : 0;
        return count;
    }
    // More pages counted than present means the list shrank, so the counts start over. Otherwise
    // only the new tail is visited: with 100 counted and 103 present, three pages.
    if (m_kindsCounted > m_pages.size()) {
        m_kindCounts.fill(0);
        m_kindsCounted = 0;
    }
    for (; m_kindsCounted < m_pages.size(); ++m_kindsCounted) {
        const CLink* own = m_pages[m_kindsCounted]->GetOwnLink();
        if (own && own->m_kind < kCountedKinds) ++m_kindCounts[own->m_kind];
    }
    return m_kindCounts[static_cast<std::size_t>(kind)];
}

void CSite::ForgetPageCounts() {
    // Only the flag is cleared; the old number is not read again until a recount replaces it.
    m_recollectCountValid = false;
    // The page list changed under the selection walks.
    m_visitCursor = 0;
    m_doneLo = 0;
    m_doneHi = 0;
    m_recollectCursor = 0;
    m_kindCounts.fill(0);
    m_kindsCounted = 0;
}

long CSite::CountPagesFound() const {
    CThreadLock guard(g_theWeb.GetMutex());
    if (!m_recollectCountValid) RecountRecollect();
    // A page waiting for its second visit counts twice: 10 pages with 2 marked give 12.
    return static_cast<long>(m_pages.size()) + m_recollectCount;
}

void CSite::AdjustRecollectCount(int delta) {
    CThreadLock guard(g_theWeb.GetMutex());
    // While the count is invalid the change can be dropped, since the recount reads the flags
    // themselves.
    if (m_recollectCountValid) m_recollectCount += delta;
}

void CSite::RecountRecollect() const {
    long count = 0;
    for (CPage* page : m_pages) {
        // CountPagesFound is const, yet each page needs a mutable pointer back to the site to
        // report later changes of its mark.
        page->SetCountingSite(const_cast<CSite*>(this));
        count += page->TestFlagsHeld(CPage::kFlagRecollect) ? 1 : 0;
    }
    m_recollectCount = count;
    m_recollectCountValid = true;
}

CPage* CSite::FindPageById(long id) const {
    CThreadLock guard(g_theWeb.GetMutex());
    if (m_robotsTxtPage && m_robotsTxtPage->GetPageId() == id) return m_robotsTxtPage.get();
    for (CPage* page : m_pages) {
        if (page->GetPageId() == id) return page;
    }
    return nullptr;
}

// ---- Membership ----------------------------------------------------------------------------

bool CSite::IsSameDomain(const CUrlParser& a, const CUrlParser& b) {
    // Done in one expression, so that even host texts returned by value outlive the views into
    // them.
    return EqualNoCase(GetDomainPart(ViewOf(a.GetHostText())), GetDomainPart(ViewOf(b.GetHostText())));
}

bool CSite::IsLinkOnSite(const CLink* link) const {
    if (!link || !m_startLink) return false;
    // Such links belong to the start site alone, whatever their address.
    if (link->m_kind == kLinkUserPage) return g_theWeb.GetStartSite() == this;
    if (link->m_scheme != m_startLink->m_scheme) return false;

    const UtfString linkHostText = HostTextOf(link->m_url.Get());
    const UtfString startHostText = HostTextOf(m_startLink->m_url.Get());
    const std::string_view linkHost = ViewOf(linkHostText);
    const std::string_view startHost = ViewOf(startHostText);
    const bool sameHost = EqualNoCase(linkHost, startHost);

    // File addresses skip the host test and can only be turned down by the folder test below.
    if (m_startLink->m_scheme != kSchemeFile) {
        const CPrefs& prefs = CPrefs::Global();
        bool matches = prefs.m_visitSubDomains.m_value
                           ? EqualNoCase(GetDomainPart(linkHost), GetDomainPart(startHost))
                           : sameHost;
        // Additional domains are compared with the whole host, not its domain part, so a subdomain
        // of a listed domain needs its own entry. An empty host never matches one.
        if (!matches && !linkHost.empty()) {
            for (const UtfString& domain : prefs.m_additionalDomains.m_value) {
                if (EqualNoCase(linkHost, ViewOf(domain))) {
                    matches = true;
                    break;
                }
            }
        }
        if (!matches) return false;
    }

    // Folder scope keeps to the start address's folder on its own host only.
    if (g_theWeb.GetTraverseScope() != kScopeFolder || !sameHost) return true;
    const std::string_view start(m_startLink->GetUrlText());
    const std::string_view address(link->GetUrlText());
    std::size_t startColon = 0, folderLength = 0;
    if (!FolderPart(start, startColon, folderLength)) return true;
    const std::size_t colon = address.find(':');
    if (colon == std::string_view::npos) return true;
    if (address.size() - colon < folderLength) return false;
    return EqualNoCase(start.substr(startColon, folderLength), address.substr(colon, folderLength));
}

// ---- Site tree ------------------------------------------------------------------------------

void CSite::SetSiteTree(CTreeSiteStruct* node) {
    CThreadLock guard(g_theWeb.GetMutex());
    ResetVisitState();
    if (node) {
        // The previous site node is destroyed here, so every page is given a node made by the new
        // one.
        m_treeNode.reset(node);
        for (CPage* page : m_pages) page->SetTreeNode(node->NewPageNode(page));
        return;
    }
    // If the site has no node either, pages without one stay without.
    for (CPage* page : m_pages) {
        // A page that has its node keeps it, with its place.
        if (!page->GetTreeNode() && m_treeNode) page->SetTreeNode(m_treeNode->NewPageNode(page));
    }
}
