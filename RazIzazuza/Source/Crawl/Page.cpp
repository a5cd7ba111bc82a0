/*
 * Keeps the record of one crawled page: its links, flags, download state, headers, hashes and
 * thumbnail, and works out addresses and memory use from them. A page is built from the link that
 * led to it and keeps two copies of that link, one as its own address and one as its base. Much of
 * the state is guarded by the web mutex, which is taken again in nested calls and so must be
 * recursive. Changes that release a page also make its site forget its selection cursors. Images
 * in memory are counted for all pages together in an atomic outside that mutex.
 */
#include "Crawl/Page.h"

#include <cairo.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "Crawl/Link.h"
#include "Crawl/Site.h"
#include "Crawl/SiteTree.h"
#include "Crawl/Web.h"
#include "Foundation/DateTime.h"
#include "Foundation/DebugLog.h"
#include "Foundation/FileHandle.h"
#include "Foundation/HostInterface.h"
#include "Foundation/TextConvert.h"
#include "Linux/BrowserControl.h"
#include "Prefs/Prefs.h"
#include "Reports/Benchmark.h"

namespace {

// Changed by the crawl thread and the map code without the web mutex.
std::atomic<long> g_thumbnailImages{0};

// Kinds that say how the page itself is used are kept; the rest, kLinkUserPage among them, become
// kLinkPage.
int OwnLinkKind(int kind) {
    switch (kind) {
    case kLinkFrame:
    case kLinkImage:
    case kLinkElement:
    case kLinkRuleTarget:
    case kLinkRobotsTxt:
    case kLinkReplayedForm:
    case kLinkStyleSheet:
    case kLinkKind17:
        return kind;
    default:
        return kLinkPage;
    }
}

// Two handle values are markers, not pointers; they must be ruled out before a handle is cast to a
// surface.
bool IsImageInMemory(std::int64_t handle) {
    return handle != CPage::kNoThumbnail && handle != CPage::kThumbnailOnDisk;
}

// An image handle is a cairo surface the page owns.
void DestroyThumbnailImage(std::int64_t handle) {
    if (!IsImageInMemory(handle)) return;
    cairo_surface_destroy(reinterpret_cast<cairo_surface_t*>(static_cast<std::intptr_t>(handle)));
    // Relaxed order is enough because the counter publishes no other data.
    g_thumbnailImages.fetch_sub(1, std::memory_order_relaxed);
}

// Text 50035, "User created page".
NarrowString UserCreatedPageText() {
    wchar_t text[256] = {};
    HostLoadString(50035, text, 256);
    return WideToUtf8(text);
}

}  // namespace

CPage::CPage() = default;

// A link of depth 2 gives a page of depth 3, but a kLinkFrame link leaves it at 2, so a frame is
// no deeper than the link that names it. The site pointer may be null and is not owned.
CPage::CPage(CSite* site, const CLink& link)
    : m_site(site),
      m_ownLink(std::make_unique<CLink>(link, OwnLinkKind(link.m_kind))),
      m_baseLink(std::make_unique<CLink>(link, kLinkBase)),
      m_depth(link.m_depth + (link.m_kind != kLinkFrame ? 1 : 0)) {
    m_ownLink->m_targetPage = this;
    // Tests the link passed in, because OwnLinkKind has already turned this kind into kLinkPage in
    // the page's own copy.
    if (link.m_kind == kLinkUserPage) m_headers.SetStatus(kPageStatusUserPage, UserCreatedPageText().c_str());
    // The first page of the start site: a new crawl begins.
    if (site && site == g_theWeb.GetStartSite() && site->GetPageCount() == 0) RecountThumbnailImages();
}

CPage::~CPage() {
    // The page owns its outgoing links. Those in m_linksIn are not deleted here;
    // DeleteOrphanLinksIn handles the ones without a source page.
    for (CLink* link : m_linksOut) delete link;
    m_linksOut.clear();
    DestroyThumbnailImage(m_thumbnail);
    m_treeNode.reset();
    m_ownLink.reset();
    m_baseLink.reset();
}

// ---- Flags and download state ----------------------------------------------------------

bool CPage::TestFlags(std::uint16_t bits) const {
    // True when at least one of the given bits is set, not only when all are.
    CThreadLock guard(g_theWeb.GetMutex());
    return (m_flags & bits) != 0;
}

void CPage::SetFlags(std::uint16_t bits, bool on) {
    CThreadLock guard(g_theWeb.GetMutex());
    // Only a change of kFlagTaken from set to clear is a release; clearing a clear flag leaves the
    // site's cursors alone. It must be worked out before m_flags changes.
    const bool released = !on && (bits & kFlagTaken) && (m_flags & kFlagTaken);
    const std::uint16_t before = m_flags;
    m_flags = static_cast<std::uint16_t>(on ? (m_flags | bits) : (m_flags & ~bits));
    // The XOR shows whether the bit really flipped, so setting kFlagRecollect twice adds 1 to the
    // site's count once.
    if (m_countingSite && ((before ^ m_flags) & kFlagRecollect)) m_countingSite->AdjustRecollectCount(on ? 1 : -1);
    if (released && m_site) m_site->ForgetSelectionCursors();
    if (on && (bits & kFlagRecollect) && !(before & kFlagRecollect) && m_site) m_site->ForgetRecollectCursor();
}

std::uint16_t CPage::GetFlags() const {
    CThreadLock guard(g_theWeb.GetMutex());
    return m_flags;
}

std::uint8_t CPage::GetDownloadState() const {
    CThreadLock guard(g_theWeb.GetMutex());
    return m_downloadState;
}

void CPage::SetDownloadState(std::uint8_t state) {
    CThreadLock guard(g_theWeb.GetMutex());
    // A page still marked as taken is not released here; SetFlags does that when kFlagTaken is
    // cleared.
    const bool released = state == kDownloadNone && m_downloadState != kDownloadNone && !(m_flags & kFlagTaken);
    m_downloadState = state;
    // Going back to kDownloadNone also forgets the local copy's name, so GetLocalFileName then
    // answers an empty one.
    if (state == kDownloadNone) m_localFileName.clear();
    if (released && m_site) m_site->ForgetSelectionCursors();
}

// ---- Site, links and tree node ------------------------------------------------------------

bool CPage::IsOnStartSite() const {
    // A page without a site counts as being on the start site.
    return !m_site || m_site == g_theWeb.GetStartSite();
}

void CPage::SetBaseLink(CLink* link) {
    CThreadLock guard(g_theWeb.GetMutex());
    m_baseLink.reset(link);
}

void CPage::AddLinkIn(CLink* link) {
    if (!link) return;
    CThreadLock guard(g_theWeb.GetMutex());
    m_linksIn.push_back(link);
}

void CPage::KeepCheckedAnchors(const AnchorTable& anchors) {
    CThreadLock guard(g_theWeb.GetMutex());
    m_checkedAnchors = anchors.empty() ? nullptr : std::make_unique<AnchorTable>(anchors);
    // Marks how many links in existed at the check. With 5 recorded, a link added later by
    // AddLinkIn sits at index 5 or above and can be told from the checked ones.
    m_checkedLinksIn = m_linksIn.size();
    m_lateFragmentLinks = false;
}

void CPage::DropCheckedAnchors() {
    CThreadLock guard(g_theWeb.GetMutex());
    m_checkedAnchors.reset();
    m_checkedLinksIn = 0;
    m_lateFragmentLinks = false;
}

void CPage::DeleteOrphanLinksIn() {
    CThreadLock guard(g_theWeb.GetMutex());
    for (CLink*& link : m_linksIn) {
        if (link && !link->m_fromPage) {
            CLink* orphan = link;
            // The slot is emptied, not erased, so the positions that m_checkedLinksIn counts don't
            // shift. Code that walks m_linksIn must therefore expect null entries.
            link = nullptr;
            delete orphan;
        }
    }
}

// Ownership passes to the page, whose destructor deletes the link.
void CPage::AppendLinkOut(CLink* link) {
    if (!link) return;
    CThreadLock guard(g_theWeb.GetMutex());
    m_linksOut.push_back(link);
}

void CPage::SetTreeNode(CTreePageStruct* node) {
    // Null is ignored, so this call can replace the owned node but not remove it.
    if (!node) return;
    CThreadLock guard(g_theWeb.GetMutex());
    m_treeNode.reset(node);
}

// ---- Record fields ----------------------------------------------------------------------

void CPage::SetExpectedMimeType(const char* type) {
    // The first non-empty type wins; later calls change nothing.
    if (m_expectedMimeType.IsEmpty()) m_expectedMimeType.Assign(type ? type : "");
}

const CPooledString& CPage::GetEffectiveMimeType() const {
    if (!m_expectedMimeType.IsEmpty() && !std::strchr(m_expectedMimeType.c_str(), '*')) return m_expectedMimeType;
    return m_headers.GetMimeType();
}

CPageHeaders CPage::GetHeaders() const {
    CThreadLock guard(g_theWeb.GetMutex());
    return m_headers;
}

void CPage::SetHeaders(const CPageHeaders& headers) {
    CThreadLock guard(g_theWeb.GetMutex());
    // Copied before the headers are replaced, since the assignment would lose it. A charset
    // already found is then handed to the new headers with its priority.
    const CPooledString charset = m_headers.GetCharset();
    const int priority = m_headers.GetCharsetPriority();
    m_headers = headers;
    if (!charset.IsEmpty()) m_headers.SetCharset(charset.Get(), priority);
}

long CPage::CountIssueLocations(std::uint32_t nibble) const {
    long count = 0;
    for (const CIssue& issue : m_issues) {
        for (const LocationKey key : issue.GetLocations()) {
            const std::uint32_t high = static_cast<std::uint32_t>(static_cast<std::uint64_t>(key) >> 32);
            // The nibble is compared in place, not shifted down: pass kLocationDomFlag to count
            // DOM places or 0 for source places. A high word of 0x10000005 gives 0x10000000.
            if ((high & 0xF0000000u) == nibble) ++count;
        }
    }
    return count;
}

void CPage::SetMeta(const char* name, const char* value) {
    CThreadLock guard(g_theWeb.GetMutex());
    m_meta.Emplace(MakeUtf(name ? name : "")).first->second.Assign(value ? value : "");
}

void CPage::SetThumbnailImage(std::int64_t image) {
    // Without this test, setting the same handle again would destroy the surface and then keep a
    // pointer to it.
    if (image == m_thumbnail) return;
    DestroyThumbnailImage(m_thumbnail);
    m_thumbnail = image;
    if (IsImageInMemory(image)) g_thumbnailImages.fetch_add(1, std::memory_order_relaxed);
}

bool CPage::IsNew() const {
    return m_headers.GetLastModified() >= CPrefs::Global().GetNewPageTime();
}

void CPage::SetViewSourceDirty(bool dirty) {
    CThreadLock guard(g_theWeb.GetMutex());
    // Leaving when nothing changes keeps the trace log to one line for each time the page becomes
    // dirty.
    if (TestFlags(kFlagStaleViewSource) == dirty) return;
    SetFlags(kFlagStaleViewSource, dirty);
    if (dirty)
        g_theLog.Log(kLogTrace, "CPage::SetViewSourceDirty set isValue=%d %hs\n", 1,
                     m_ownLink ? m_ownLink->GetUrlText() : "");
}

CBenchmark* CPage::GetBenchmark(bool create) {
    // Made on first demand and owned by the page; with `create` false the answer may be null.
    if (!m_benchmark && create) m_benchmark = std::make_unique<CBenchmark>();
    return m_benchmark.get();
}

CPageImageInfo* CPage::GetImageInfo(bool create) {
    if (!m_imageInfo && create) m_imageInfo = std::make_unique<CPageImageInfo>();
    return m_imageInfo.get();
}

// ---- Hashes and duplicates ------------------------------------------------------------------

bool CPage::HasContentHash() const {
    CThreadLock guard(g_theWeb.GetMutex());
    return !m_contentHash.empty();
}

std::vector<unsigned char> CPage::GetContentHash() const {
    CThreadLock guard(g_theWeb.GetMutex());
    return m_contentHash;
}

std::vector<unsigned char> CPage::GetTextHash() const {
    CThreadLock guard(g_theWeb.GetMutex());
    return m_textHash;
}

void CPage::SetContentHash(std::uint64_t value, std::vector<unsigned char>& bytes) {
    CThreadLock guard(g_theWeb.GetMutex());
    bytes.assign(8, 0);
    // Lowest byte first whatever the machine's byte order: 0x0102 is stored as 02 01 followed by
    // six zeros.
    for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

void CPage::SetContentHash(std::uint64_t value) { SetContentHash(value, m_contentHash); }

void CPage::SetTextHash(std::uint64_t value) { SetContentHash(value, m_textHash); }

void CPage::HashLocalFile() {
    CBrowserControl* browser = HostGetBrowserControl();
    // Without a browser control, the stored local file name is used instead.
    const WideString path = browser ? browser->GetLocalFile(this, kLocalFileCopy) : GetLocalFileName();
    std::uint64_t hash = 5381;
    CFileHandle file;
    if (file.fopen(path, L"rb") == 0) {
        signed char block[1024];
        for (;;) {
            const std::size_t got = std::fread(block, 1, sizeof block, file.Get());
            // Bytes count as signed, so 0xE9 adds -23, and the sum wraps at 64 bits. A file
            // holding just "a" gives 5381 * 33 + 97 = 177670. Changing the sign or start value
            // would make new hashes disagree with those already stored.
            for (std::size_t i = 0; i < got; ++i) hash = hash * 33 + static_cast<std::uint64_t>(static_cast<std::int64_t>(block[i]));
            // A short block means the end of the file or a read error; either way the hash so far
            // is used.
            if (got < sizeof block) break;
        }
    }
    SetContentHash(hash);
}

bool CPage::IsDuplicateOf(const CPage& other) const {
    CThreadLock guard(g_theWeb.GetMutex());
    // Two pages that both lack a good status are duplicates whatever their hashes.
    if (!IsGoodPageStatus(GetStatus()) && !IsGoodPageStatus(other.GetStatus())) return true;
    if (m_contentHash == other.m_contentHash) return true;
    // Missing text hashes are not taken as a match.
    return !m_textHash.empty() && m_textHash == other.m_textHash;
}

// ---- Addresses --------------------------------------------------------------------------------

const char* CPage::GetReferrerUrl() const {
    if (!m_ownLink) return nullptr;
    const CPage* from = m_ownLink->m_fromPage;
    if (!from || !from->m_ownLink) return nullptr;
    return from->m_ownLink->GetUrlText();
}

UtfString CPage::GetUrlWithoutFragment() const {
    if (!m_ownLink) return {};
    UtfString url = m_ownLink->m_url.Get();
    const std::size_t hash = url.find('#');
    // "a.html#top" becomes "a.html"; a URL without '#' is returned whole.
    if (hash != UtfString::npos) url.resize(hash);
    return url;
}

UtfString CPage::GetRelativeUrl() const {
    const UtfString url = m_ownLink ? m_ownLink->m_url.Get() : UtfString();
    const CLink* base = m_site ? m_site->GetBaseLink() : nullptr;
    if (!base || !m_site->GetStartPage()) return url;

    // The base URL is cut at its last slash to get its folder. While the page's URL doesn't begin
    // with that folder, one level is dropped and "../" added. From "/site/docs/index.html" to
    // "/site/img/a.png", "/site/docs" fails and "/site" fits, giving "../img/a.png".
    UtfString folder = base->m_url.Get().substr(0, 4096);
    std::size_t slash = folder.rfind('/');
    folder.resize(slash == UtfString::npos ? 0 : slash);
    std::size_t n = folder.size();
    if (!m_site->IsLinkOnSite(m_ownLink.get())) return url;

    const auto sameStart = [&url, &folder](std::size_t count) {
        // A URL shorter than the folder can't lie inside it. The comparison ignores case, but the
        // result keeps the URL's own spelling.
        if (url.size() < count) return false;
        return strncasecmp(reinterpret_cast<const char*>(folder.c_str()), reinterpret_cast<const char*>(url.c_str()),
                           count) == 0;
    };
    UtfString result;
    while (!sameStart(n)) {
        result += MakeUtf("../");
        slash = folder.rfind('/');
        if (slash == UtfString::npos) {
            // No common folder is left, so the collected "../" steps are dropped and the test
            // after the loop returns the full URL.
            result.clear();
            n = 0;
            break;
        }
        folder.resize(slash);
        n = folder.size();
    }
    if (result.empty() && n == 0) return url;
    if (n + 1 < url.size()) {
        // The extra 1 skips the slash after the folder.
        result += url.substr(n + 1);
    } else {
        result += MakeUtf("../");
    }
    return result;
}

// ---- Caches and the local copy -------------------------------------------------------------------

void CPage::SetLinkElement(const UtfString& xml, EngineTimestamp time) {
    CThreadLock guard(g_theWeb.GetMutex());
    if (xml.size() > kMaxLinkElementLength) {
        // A text over the limit is not cut short: nothing is cached, and the earlier text goes
        // too.
        m_linkElement.clear();
        m_linkElementTime = 0;
        return;
    }
    m_linkElement = xml;
    m_linkElementTime = time;
}

void CPage::ExpireLinkElement(EngineTimestamp now) {
    CThreadLock guard(g_theWeb.GetMutex());
    ExpireLinkElementHeld(now);
}

// For callers that already hold the web mutex; ExpireLinkElement takes it for the others.
void CPage::ExpireLinkElementHeld(EngineTimestamp now) {
    // Ticks are compared strictly, so a text exactly 60 seconds old is still kept.
    if (m_linkElementTime < now - SecondsToTicks(60)) {
        m_linkElementTime = 0;
        m_linkElement.clear();
    }
}

WideString CPage::GetLocalFileName() const {
    CThreadLock guard(g_theWeb.GetMutex());
    return m_localFileName;
}

void CPage::SetLocalFileName(const WideString& name) {
    CThreadLock guard(g_theWeb.GetMutex());
    m_localFileName = name;
}

// ---- Sizes and the thumbnail count ------------------------------------------------------------

long CPage::Sizeof() const {
    // One node of a list of pointers.
    constexpr long kListEntry = static_cast<long>(sizeof(void*) * 3);
    // An estimate: links in add only their list entries, as the links are counted by the pages
    // that own them, while links out add their full size.
    long size = static_cast<long>(sizeof(CPage));
    if (m_treeNode) size += static_cast<long>(sizeof(CTreePageStruct));
    for (const CLink* link : m_linksOut) {
        if (link) size += CLink::Sizeof();
    }
    size += kListEntry * static_cast<long>(m_linksIn.size() + m_linksOut.size());
    // Capacity, not size, because reserved room takes memory too.
    size += static_cast<long>(m_issues.capacity()) * (static_cast<long>(sizeof(CIssue)) + 8);
    if (m_ownLink) size += CLink::Sizeof();
    if (m_baseLink) size += CLink::Sizeof();
    if (m_benchmark) size += CBenchmark::GetMemSize();
    size += static_cast<long>(sizeof(UtfString));
    // Short texts live inside the string object itself.
    if (m_linkElement.capacity() > UtfString().capacity()) size += static_cast<long>(m_linkElement.capacity() + 1);
    size += static_cast<long>(sizeof(CPageHeaders) + m_headers.SizeofCookies());
    return size;
}

void CPage::RecountThumbnailImages() {
    CThreadLock guard(g_theWeb.GetMutex());
    long count = 0;
    // Counts afresh from the pages' handles, which replaces whatever the running count had
    // reached. The constructor calls this for the first page of the start site.
    g_theWeb.ForEachPage([&count](CPage* page) {
        if (IsImageInMemory(page->m_thumbnail)) ++count;
    });
    g_thumbnailImages.store(count, std::memory_order_relaxed);
}

long CPage::GetThumbnailImageCount() {
    return g_thumbnailImages.load(std::memory_order_relaxed);
}

void CPage::ReleaseThumbnailImage() {
    // Pages without an image in memory keep their marker, so kNoThumbnail doesn't turn into
    // kThumbnailOnDisk.
    if (!IsImageInMemory(m_thumbnail)) return;
    DestroyThumbnailImage(m_thumbnail);
    m_thumbnail = kThumbnailOnDisk;
}

bool CPage::HasThumbnailImage() const { return IsImageInMemory(m_thumbnail); }

// Sets only the counter; no surface is freed and no page's handle changes.
void CPage::ResetThumbnailImageCount() { g_thumbnailImages.store(0, std::memory_order_relaxed); }

bool IsViewSourceEnabled() { return true; }

namespace {
// Atomic, so it can be read and set without the web mutex.
std::atomic<bool> g_viewSourceForIssuesOnly{false};
}

void SetViewSourceForIssuesOnly(bool issuesOnly) { g_viewSourceForIssuesOnly = issuesOnly; }

bool IsViewSourceForIssuesOnly() { return g_viewSourceForIssuesOnly; }
