/*
 * Makes a robots.txt page by hand and gives it to its site; without a site or start link it
 * creates nothing and answers null.
 */
#include "WebBuilder.h"

#include <string>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"

CPage* AddRobotsTxtPage(CWeb& web, CSite* site) {
    if (!site || !site->GetStartLink()) return nullptr;
    const UtfString root = site->GetStartLink()->GetRootUrl();
    const std::string address = std::string(root.begin(), root.end()) + "/robots.txt";
    CLink link(nullptr, address.c_str(), kLinkHyperlink);
    CPage* page = new CPage(site, link);
    CSite* start = web.GetStartSite();
    // The number comes from the web's start site, even when the page belongs to another site.
    page->SetPageId(start ? static_cast<std::int32_t>(start->NextPageId()) : 0);
    site->SetRobotsTxtPage(page);
    return page;
}
