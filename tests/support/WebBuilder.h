// What robots.txt processing leaves on a site, for tests that build a web by
// hand with CCrawlBuilder.
#pragma once

class CPage;
class CSite;
class CWeb;

// The robots.txt page of the site's start address: the next page id of the
// web's start site, kept by the site apart from its pages.
CPage* AddRobotsTxtPage(CWeb& web, CSite* site);
