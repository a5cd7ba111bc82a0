/*
 * Builds sites, pages and links straight into a CWeb, without fetching anything. The page methods
 * make a link, create the page from it, number and file the page through Admit, and then join the
 * two through Attach, which also settles who owns the link. The web is cleared when the builder is
 * made and again when it goes, so pointers it handed out must not be used after that.
 */
#include "CrawlBuilder.h"

#include "Crawl/Issue.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"

CCrawlBuilder::CCrawlBuilder(CWeb& web) : m_web(web) {
    Clear();
}

CCrawlBuilder::~CCrawlBuilder() {
    Clear();
}

void CCrawlBuilder::Clear() {
    m_web.Clear();
    // The web was given raw pointers to these links by RegisterLink, so they are freed only after
    // it has been cleared.
    m_orphanLinks.clear();
}

CSite* CCrawlBuilder::AddSite(const char* startUrl) {
    CLink start(nullptr, startUrl, kLinkHyperlink);
    CSite* site = new CSite(start);
    m_web.AdoptSite(site);
    return site;
}

CPage* CCrawlBuilder::AddStartPage(CSite* site) {
    if (!site || !site->GetStartLink()) return nullptr;
    return AddPageOnSite(site, nullptr, site->GetStartLink()->GetUrlText(), site->GetStartLink()->GetKind());
}

CPage* CCrawlBuilder::AddPage(CPage* from, const char* url, int kind) {
    auto link = std::make_unique<CLink>(from, url, kind);
    CSite* site = nullptr;
    for (CSite* candidate : m_web.GetSites()) {
        // The first site in the web's order that accepts the link wins.
        if (candidate->IsLinkOnSite(link.get())) {
            site = candidate;
            break;
        }
    }
    // A link on no site starts a site of its own, as admission does.
    if (!site) site = AddSite(link->GetUrlText());
    // The page is built from the link before the link is moved into Attach, which leaves `link`
    // empty.
    CPage* added = Admit(new CPage(site, *link));
    Attach(from, std::move(link), added);
    return added;
}

CPage* CCrawlBuilder::AddPageOnSite(CSite* site, CPage* from, const char* url, int kind) {
    auto link = std::make_unique<CLink>(from, url, kind);
    CPage* added = Admit(new CPage(site, *link));
    Attach(from, std::move(link), added);
    return added;
}

CLink* CCrawlBuilder::AddLink(CPage* from, CPage* to, int kind) {
    if (!to || !to->GetOwnLink()) return nullptr;
    // Makes a new link with the address of the target's own link, so a page can have several links
    // in without being added twice.
    return Attach(from, std::make_unique<CLink>(from, to->GetOwnLink()->GetUrlText(), kind), to);
}

void CCrawlBuilder::AddIssues(CPage* page, int count) {
    for (int i = 0; i < count; ++i) page->GetIssues().emplace_back();
}

CLink* CCrawlBuilder::Attach(CPage* from, std::unique_ptr<CLink> link, CPage* target) {
    // Kept because `link` gives up its pointer below. The object lives on under its new owner, so
    // returning this is valid.
    CLink* attached = link.get();
    attached->SetTargetPage(target);
    if (target) target->AddLinkIn(attached);
    m_web.RegisterLink(attached);
    if (from) {
        from->AppendLinkOut(link.release());
        return attached;
    }
    // The web deletes the links without a from page of every page they
    // reach; the builder keeps those that reach none.
    if (target)
        link.release();
    else
        m_orphanLinks.push_back(std::move(link));
    return attached;
}

CPage* CCrawlBuilder::Admit(CPage* page) {
    CSite* start = m_web.GetStartSite();
    // Pages of every site take their ids from the start site, so that they share one sequence.
    // With no start site the id is 0.
    page->SetPageId(static_cast<std::int32_t>(start ? start->NextPageId() : 0));
    if (page->GetSite()) page->GetSite()->AppendPage(page);
    return page;
}
