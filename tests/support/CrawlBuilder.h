// Builds a crawl's web by hand for tests, doing admission's bookkeeping: new
// sites (the first one the start site), pages with ids from the start site's
// counter, links out of their pages and into their targets, each link entered
// in the web's link hash.
#pragma once

#include <memory>
#include <vector>

class CLink;
class CPage;
class CSite;
class CWeb;

class CCrawlBuilder {
public:
    // Starts from an empty web.
    explicit CCrawlBuilder(CWeb& web);
    // Empties the web again.
    ~CCrawlBuilder();
    CCrawlBuilder(const CCrawlBuilder&) = delete;
    CCrawlBuilder& operator=(const CCrawlBuilder&) = delete;

    CWeb& GetWeb() const { return m_web; }

    // A site for a start address; the first site is the start site.
    CSite* AddSite(const char* startUrl);
    // The site's start page, admitted for the site's start link as the crawl
    // admits its start address (a link without a from page).
    CPage* AddStartPage(CSite* site);
    // A page for a link of the kind found on `from` (a link of `from`'s links
    // out, into the new page's links in). The page goes to the first site the
    // link lies on, else to the start site.
    CPage* AddPage(CPage* from, const char* url, int kind = 1);
    // The same on a chosen site.
    CPage* AddPageOnSite(CSite* site, CPage* from, const char* url, int kind = 1);
    // A further link from `from` to the existing page `to`.
    CLink* AddLink(CPage* from, CPage* to, int kind = 1);
    // Gives the page `count` issues without a rule.
    void AddIssues(CPage* page, int count);

    // Empties the web: tree, sites, pages, links, link hash, start site.
    void Clear();

    // Gives the page the next id of the start site's counter and appends it
    // to its site (the site owns it from now on); answers the page.
    CPage* Admit(CPage* page);

private:
    CLink* Attach(CPage* from, std::unique_ptr<CLink> link, CPage* target);

    CWeb& m_web;
    // Links without a from page (start links); no page owns them.
    std::vector<std::unique_ptr<CLink>> m_orphanLinks;
};
