#include "CrawlBuilder.h"

#include "Crawl/Issue.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/SiteTreeStandIn.h"
#include "Crawl/Web.h"

CCrawlBuilder::CCrawlBuilder(CWeb& web) : m_web(web) {
    Clear();
}

CCrawlBuilder::~CCrawlBuilder() {
    Clear();
}

void CCrawlBuilder::Clear() {
    StandInClearWeb(m_web);
    m_orphanLinks.clear();
}

CSite* CCrawlBuilder::AddSite(const char* startUrl) {
    CLink start(nullptr, startUrl, kLinkHyperlink);
    return StandInAddSite(m_web, std::make_unique<CSite>(start));
}

CPage* CCrawlBuilder::AddStartPage(CSite* site) {
    if (!site || !site->GetStartLink()) return nullptr;
    return AddPageOnSite(site, nullptr, site->GetStartLink()->GetUrlText(), site->GetStartLink()->GetKind());
}

CPage* CCrawlBuilder::AddPage(CPage* from, const char* url, int kind) {
    auto link = std::make_unique<CLink>(from, url, kind);
    CSite* site = nullptr;
    for (CSite* candidate : WebGetSites(m_web)) {
        if (candidate->IsLinkOnSite(link.get())) {
            site = candidate;
            break;
        }
    }
    // A link on no site starts a site of its own, as admission does.
    if (!site) site = AddSite(link->GetUrlText());
    auto page = std::make_unique<CPage>(site, *link);
    CPage* added = StandInAddPage(m_web, std::move(page));
    Attach(from, std::move(link), added);
    return added;
}

CPage* CCrawlBuilder::AddPageOnSite(CSite* site, CPage* from, const char* url, int kind) {
    auto link = std::make_unique<CLink>(from, url, kind);
    auto page = std::make_unique<CPage>(site, *link);
    CPage* added = StandInAddPage(m_web, std::move(page));
    Attach(from, std::move(link), added);
    return added;
}

CLink* CCrawlBuilder::AddLink(CPage* from, CPage* to, int kind) {
    if (!to || !to->GetOwnLink()) return nullptr;
    return Attach(from, std::make_unique<CLink>(from, to->GetOwnLink()->GetUrlText(), kind), to);
}

void CCrawlBuilder::AddIssues(CPage* page, int count) {
    for (int i = 0; i < count; ++i) StandInAddIssue(page, CIssue());
}

CLink* CCrawlBuilder::Attach(CPage* from, std::unique_ptr<CLink> link, CPage* target) {
    CLink* attached = link.get();
    attached->SetTargetPage(target);
    if (target) target->AddLinkIn(attached);
    m_web.RegisterLink(attached);
    if (from) {
        StandInAddLinkOut(from, std::move(link));
    } else {
        m_orphanLinks.push_back(std::move(link));
    }
    return attached;
}
