// The 'CWeb' record of the results document, version 6: the web is written
// and read as the document's root, with the rule set merged into the live one.
#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "Crawl/CrawlArchive.h"
#include "Crawl/Issue.h"
#include "Crawl/Link.h"
#include "Crawl/LocData.h"
#include "Crawl/PageChange.h"
#include "Crawl/PageHeaders.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/SiteTree.h"
#include "Crawl/Web.h"
#include "Foundation/DebugLog.h"
#include "Foundation/ObjStream.h"
#include "Prefs/Prefs.h"
#include "Prefs/Rule.h"
#include "Prefs/RuleClass.h"
#include "Prefs/RuleSet.h"

void CWeb::Write(CObjOStream& stream) {
    g_theLog.Log(kLogTrace, "CWeb::Write\n");
    CThreadLock guard(m_mutex);
    WriteColl(stream, m_sites);
    stream.WriteLong(m_depthLimit);
    stream.WriteByte(static_cast<unsigned char>(m_crawlKind));
    stream.WriteByte(static_cast<unsigned char>(m_traverseScope));
    stream.WriteObject(m_startSite);
    stream.WriteObject(m_siteTree.get());
    WriteColl(stream, m_blockedLinks);
    stream.WriteObject(&g_theRuleSet);
    stream.WriteObject(m_sitePrefs ? &m_sitePrefs->m_benchmarks : nullptr);
    stream.WriteInt64(m_startTime);
    stream.WriteInt64(m_endTime);
    WriteColl(stream, m_downloadExclusions);
}

long CWeb::CountObjects() {
    long count = 1;
    for (CSite* site : m_sites) count += site->CountObjects();
    if (m_siteTree) count += m_siteTree->CountObjects();
    for (CLink* link : m_blockedLinks) count += link->CountObjects();
    for (CLink* link : m_downloadExclusions) count += link->CountObjects();
    count += g_theRuleSet.CountObjects();
    if (m_sitePrefs) count += m_sitePrefs->m_benchmarks.CountObjects();
    return count;
}

void CWeb::Read(CObjIStream& stream) {
    g_theLog.Log(kLogTrace, "CWeb::Read\n");
    // Only the document's root is read as the web: a second one, made from a
    // reference, would merge into the live rules and free what the first
    // one's records hold.
    if (this != &g_theWeb) throw static_cast<long>(kArchiveCorrupt);
    const std::int16_t version = stream.GetVersion(this);
    CThreadLock guard(m_mutex);
    Clear();
    stream.AddHolder(this);
    CPage::RecountThumbnailImages();
    InitStatusIcons();
    m_crawlKind = 0;
    m_traverseScope = 0;

    ReadObjectColl(stream, m_sites);
    stream.ReadLong(m_depthLimit);
    unsigned char byte = 0;
    stream.ReadByte(byte);
    m_crawlKind = byte;
    stream.ReadByte(byte);
    m_traverseScope = byte;
    m_startSite = ReadObjectRef<CSite>(stream);
    m_siteTree.reset(ReadObjectRef<CTreeWebStruct>(stream));
    if (version >= 2) ReadObjectColl(stream, m_blockedLinks);
    CRuleSet* stored = nullptr;
    if (version >= 3) {
        // Rules merged from a document that then fails to open leave the
        // live set with the rest of what the document made.
        stream.AddHolder(&g_theRuleSet);
        stored = ReadObjectRef<CRuleSet>(stream);
    }
    MergeStoredRules(stored);

    const CPage* startPage = m_startSite ? m_startSite->GetStartPage() : nullptr;
    const char* address = startPage && startPage->GetOwnLink() ? startPage->GetOwnLink()->GetUrlText() : "";
    m_sitePrefs = std::make_unique<CPrefs>(address, true);
    if (version >= 4) ReadObjectInto(stream, m_sitePrefs->m_benchmarks);
    m_startTime = 0;
    m_endTime = 0;
    if (version >= 5) stream.ReadInt64(m_startTime).ReadInt64(m_endTime);
    if (version >= 6) ReadObjectColl(stream, m_downloadExclusions);

    std::unordered_set<const void*> owned;
    ReleaseSharedObjects(owned);
    FreeUnownedObjects(stream, owned);
    CPage::RecountThumbnailImages();
    RegisterOwnLinks();
}

void CWeb::FreeUnownedObjects(CObjIStream& stream, std::unordered_set<const void*>& owned) {
    ForEachPage([&owned](CPage* page) { page->AddHeldObjects(owned); });
    g_theRuleSet.AddHeldObjects(owned);
    // Leaf records and rule records are freed now. A site, page or tree node
    // may still be named by the web's links and tree: it is kept until the
    // web is cleared. The web keeps rule records only through the live set.
    std::vector<CPersistentObj*> unowned;
    std::vector<CPersistentObj*> kept;
    std::unordered_set<const void*> freed;
    std::unordered_set<const void*> seen;
    for (CPersistentObj* object : stream.GetCreatedObjects()) {
        if (!object || object == this || owned.count(object) || !seen.insert(object).second) continue;
        if (dynamic_cast<CLink*>(object) || dynamic_cast<CLocDataMap*>(object) ||
            dynamic_cast<CPageHeaders*>(object) || dynamic_cast<CChange*>(object) ||
            dynamic_cast<CRuleSet*>(object) || dynamic_cast<CRule*>(object) ||
            dynamic_cast<CRuleCategoryRef*>(object) || dynamic_cast<CRuleClass*>(object) ||
            dynamic_cast<CRuleCategory*>(object)) {
            unowned.push_back(object);
            freed.insert(object);
        } else if (dynamic_cast<CSite*>(object) || dynamic_cast<CPage*>(object) ||
                   dynamic_cast<CTreeWebStruct*>(object) || dynamic_cast<CTreeSiteStruct*>(object) ||
                   dynamic_cast<CTreePageStruct*>(object)) {
            kept.push_back(object);
        }
    }
    if (unowned.empty() && kept.empty()) return;
    g_theLog.Log(kLogError, "CWeb::Read: freed %ld objects the document left without owner\n",
                 static_cast<long>(unowned.size() + kept.size()));
    ForEachPage([&freed](CPage* page) { page->ForgetObjects(freed); });
    g_theRuleSet.ForgetRangeItems(freed);
    // Each lets go of every record the document made before any is freed, so
    // a rule set takes none of its rules with it, a site none of its pages,
    // and each goes once.
    for (CPersistentObj* object : unowned) object->ReleaseCreated(stream);
    for (CPersistentObj* object : kept) object->ReleaseCreated(stream);
    m_unownedRecords.reserve(m_unownedRecords.size() + kept.size());
    // Off the stream's list in one pass: one at a time, each search of the
    // list made a damaged document of many records take quadratic time.
    freed.insert(kept.begin(), kept.end());
    stream.ForgetCreated(freed);
    for (CPersistentObj* object : kept) m_unownedRecords.emplace_back(object);
    for (CPersistentObj* object : unowned) delete object;
}

void CWeb::ReleaseSharedObjects(std::unordered_set<const void*>& owned) {
    std::erase_if(m_sites, [&owned](CSite* site) { return !owned.insert(site).second; });
    std::erase_if(m_blockedLinks, [&owned](CLink* link) { return !owned.insert(link).second; });
    std::erase_if(m_downloadExclusions, [&owned](CLink* link) { return !owned.insert(link).second; });
    if (m_siteTree) owned.insert(m_siteTree.get());
    if (m_startSite && std::find(m_sites.begin(), m_sites.end(), m_startSite) == m_sites.end()) m_startSite = nullptr;
    for (CSite* site : m_sites) site->ReleaseShared(owned);
    // Clearing deletes every page's links without a from page (a refresh may
    // have moved the start link to any page); one already owned elsewhere
    // must stay out.
    ForEachPage([&owned](CPage* page) {
        if (page) page->ReleaseSharedOrphans(owned);
    });
}

void CWeb::MergeStoredRules(CRuleSet* stored) {
    if (stored == &g_theRuleSet) stored = nullptr;
    std::vector<CRule*> adopted;
    if (stored) {
        for (const auto& [id, rule] : stored->m_rules) {
            CRule* live = g_theRuleSet.FindRule(id);
            if (!live) {
                adopted.push_back(rule);
                continue;
            }
            live->SetCount(rule->GetCount());
            // The slots read from the document name this document's pages;
            // they are kept rather than emptied.
            live->ResetRange();
            for (std::size_t slot = 1; slot <= live->GetRangeCount(); ++slot)
                live->SetRangeItem(slot, rule->GetRangeItem(slot));
        }
    }
    for (CRule* rule : adopted) {
        stored->m_rules.erase(rule->m_ruleId);
        g_theRuleSet.AddRule(rule);
    }
    // Issues leave the stored rules before those go with their set.
    AdoptLiveRules();
    delete stored;
}

void CWeb::AdoptLiveRules() {
    // Issues may name rules of a set the web does not keep (or of none): they
    // take the live rule of the same id, so no issue points at a freed rule.
    ForEachPage([](CPage* page) {
        for (CIssue& issue : page->GetIssues()) {
            if (issue.GetRule()) issue.SetRule(g_theRuleSet.FindRule(issue.GetRule()->m_ruleId));
        }
    });
}

void CWeb::RegisterOwnLinks() {
    ForEachPage([this](CPage* page) { RegisterLink(page->GetOwnLink()); });
}

void CWeb::ReleaseCreated(const CObjIStream& stream) {
    CThreadLock guard(m_mutex);
    ReleaseIfCreated(stream, m_sites);
    if (stream.IsCreated(m_startSite)) m_startSite = nullptr;
    ReleaseIfCreated(stream, m_siteTree);
    ReleaseIfCreated(stream, m_blockedLinks);
    ReleaseIfCreated(stream, m_downloadExclusions);
}
