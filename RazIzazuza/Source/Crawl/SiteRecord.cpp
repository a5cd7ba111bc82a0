// The 'Site' record of the results document, version 6, and the site's
// memory estimate.
#include <algorithm>

#include "Crawl/CrawlArchive.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/SiteTree.h"
#include "Crawl/Web.h"
#include "Foundation/DebugLog.h"
#include "Foundation/ObjStream.h"

namespace {
CPersistentClassRegistration<CSite> s_siteClass;
}  // namespace

// The order of these calls is the record's format, and Read must take the fields in the same
// order. A further field belongs at the end, with a raised kVersion and a version test in Read.
// Alias mode, the title index and the robots.txt pages of further origins are not stored.
void CSite::Write(CObjOStream& stream) {
    g_theLog.Log(kLogTrace, "CSite::Write\n");
    CThreadLock guard(g_theWeb.GetMutex());
    stream.WriteObject(m_treeNode.get());
    stream.WriteObject(m_startLink.get());
    stream.WriteObject(m_startPage);
    WriteColl(stream, m_pages);
    WriteColl(stream, m_blockedLinks);
    stream.WriteByte(m_blocked);
    stream.WriteObject(m_baseLink.get());
    stream.WriteLong(m_lastPageId);
    stream.WriteObject(m_robotsTxtPage.get());
}

void CSite::Read(CObjIStream& stream) {
    g_theLog.Log(kLogTrace, "CSite::Read\n");
    const std::int16_t version = stream.GetVersion(this);
    CThreadLock guard(g_theWeb.GetMutex());
    // The counts and cursors describe the old page list. With the second-visit count invalid, the
    // next CountPagesFound also makes this site the counting site of the pages read.
    ForgetPageCounts();
    m_treeNode.reset(ReadObjectRef<CTreeSiteStruct>(stream));
    m_startLink.reset(ReadObjectRef<CLink>(stream));
    m_startPage = ReadObjectRef<CPage>(stream);
    ReadObjectColl(stream, m_pages);
    ReadObjectColl(stream, m_blockedLinks);
    // A version 1 record has no blocked flag, so it must not keep an earlier value. The tests
    // below follow the fields as they were added: a version 3 record ends after this flag.
    m_blocked = false;
    if (version >= 2) stream.ReadByte(m_blocked);
    if (version >= 4) m_baseLink.reset(ReadObjectRef<CLink>(stream));
    if (version >= 5) stream.ReadLong(m_lastPageId);
    if (version >= 6) m_robotsTxtPage.reset(ReadObjectRef<CPage>(stream));

    // A stored version of 2 or less had its start link replaced by a copy of
    // itself with its own kind: the same link. The document's link is kept
    // instead, since other records may hold it too (the start page's links
    // in), and freeing it would leave them pointing at a freed link.
    m_ignoreUrlCase = false;
    // Only a site whose start page itself was refused is blocked.
    if (m_blocked && !m_pages.empty()) m_blocked = false;
}

// The start page is not counted separately, because it is already among m_pages.
long CSite::CountObjects() {
    long count = 1;
    if (m_treeNode) count += m_treeNode->CountObjects();
    if (m_startLink) count += m_startLink->CountObjects();
    for (CPage* page : m_pages) count += page->CountObjects();
    for (CLink* link : m_blockedLinks) count += link->CountObjects();
    if (m_baseLink) count += m_baseLink->CountObjects();
    if (m_robotsTxtPage) count += m_robotsTxtPage->CountObjects();
    return count;
}

long CSite::Sizeof() const {
    CThreadLock guard(g_theWeb.GetMutex());
    long size = static_cast<long>(sizeof(CSite));
    for (const CPage* page : m_pages) size += page->Sizeof();
    size += CLink::Sizeof() * static_cast<long>(m_blockedLinks.size());
    if (m_startLink) size += CLink::Sizeof();
    if (m_baseLink) size += CLink::Sizeof();
    if (m_treeNode) size += 24;
    if (m_robotsTxtPage) size += m_robotsTxtPage->Sizeof();
    // Each title adds a flat amount, and one longer than 22 adds its buffer as well: 30 characters
    // with capacity 30 add 86 + 38 = 124.
    for (const auto& [title, group] : m_titleIndex) {
        size += 86;
        if (title.size() > 22) size += static_cast<long>(title.capacity() + 1 + 7);
    }
    return size;
}

void CSite::ReleaseShared(std::unordered_set<const void*>& owned) {
    CThreadLock guard(g_theWeb.GetMutex());
    for (std::unique_ptr<CLink>* link : {&m_startLink, &m_baseLink}) {
        // A failed insert means another holder has claimed the object, so the pointer is given up
        // without deleting. Whoever inserts first stays the owner.
        if (*link && !owned.insert(link->get()).second) (void)link->release();
    }
    if (m_treeNode && !owned.insert(m_treeNode.get()).second) (void)m_treeNode.release();
    std::erase_if(m_pages, [this, &owned](CPage* page) {
        if (owned.insert(page).second) return false;
        // The dropped page lives on with its other holder and must not report mark changes to a
        // site that no longer lists it.
        if (page->GetCountingSite() == this) page->SetCountingSite(nullptr);
        return true;
    });
    // Needed after the list shrinks, as cursors and counts could reach past its end.
    ForgetPageCounts();
    if (m_robotsTxtPage && !owned.insert(m_robotsTxtPage.get()).second) (void)m_robotsTxtPage.release();
    std::erase_if(m_blockedLinks, [&owned](CLink* link) { return !owned.insert(link).second; });
    // The start page is not owned through this pointer, so it may stay only while the list still
    // holds it.
    if (m_startPage && std::find(m_pages.begin(), m_pages.end(), m_startPage) == m_pages.end()) m_startPage = nullptr;
    // Runs after the site has made its own claims, so that a link shared with a page stays with
    // the site.
    for (CPage* page : m_pages) page->ReleaseShared(owned);
    if (m_robotsTxtPage) m_robotsTxtPage->ReleaseShared(owned);
}

void CSite::ReleaseCreated(const CObjIStream& stream) {
    CThreadLock guard(g_theWeb.GetMutex());
    ForgetPageCounts();
    ReleaseIfCreated(stream, m_pages);
    // Only cleared, since ownership of the start page lies with the page list.
    if (stream.IsCreated(m_startPage)) m_startPage = nullptr;
    ReleaseIfCreated(stream, m_blockedLinks);
    ReleaseIfCreated(stream, m_robotsTxtPage);
    ReleaseIfCreated(stream, m_treeNode);
    ReleaseIfCreated(stream, m_startLink);
    ReleaseIfCreated(stream, m_baseLink);
    for (std::unique_ptr<CPage>& page : m_originRobotsPages) ReleaseIfCreated(stream, page);
}
