// The entry point of a crawl: checks the start address, lets the web
// traverse, runs the site-wide rules, makes the result map, counts the run in
// the preferences and writes its timings to the debug log.
#pragma once

#include <vector>

#include "Foundation/DebugLog.h"
#include "Foundation/EngineTypes.h"

class CLink;

// The scope a host asks for.
enum CrawlScope : int {
    kCrawlEntireSite = 0,
    kCrawlCurrentFolder = 1,
    kCrawlCurrentPage = 2,
    kCrawlPageAndLinks = 3,
    kCrawlNewFromStart = 6,
    kCrawlAgain = 8,
};

class CCrawler {
public:
    explicit CCrawler(const char* startUrl);
    CCrawler(const char* startUrl, const std::vector<NarrowString>& additional);

    // One crawl. Throws nothing of the engine's own: errors are reported to
    // the user and logged.
    void Crawl(int scope, bool generateMap);
    // Makes the additional links and runs the web's traverse for the scope.
    void StartTraverse(int scope, CLink* start);

private:
    NarrowString m_startUrl;
    std::vector<NarrowString> m_additionalUrls;
    CPerfTimer m_crawlTimer;
};

// Empty hooks around the traverse.
void CrawlStartHook();
void CrawlEndHook();
