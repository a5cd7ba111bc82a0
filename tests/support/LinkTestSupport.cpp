/*
 * Sets up and tears down a one-page site in the global g_theWeb, and points the global debug log
 * at a file the test can read back.
 */
#include "LinkTestSupport.h"

#include <fstream>
#include <iterator>

#include "Crawl/Link.h"
#include "Crawl/Web.h"
#include "Foundation/DebugLog.h"

namespace testsupport {

void CLinkSiteTest::MakeSite() {
    CLink start(nullptr, "http://h.test/", kLinkHyperlink);
    m_site = std::make_unique<CSite>(start);
    g_theWeb.SetStartSite(m_site.get());
    CLink pageLink(nullptr, "http://h.test/d/p.html", kLinkHyperlink);
    m_page = std::make_unique<CPage>(m_site.get(), pageLink);
}

void CLinkSiteTest::DropSite() {
    // The page was built with a raw pointer to the site and the web was given one too, so both let
    // go before the site is deleted.
    m_page.reset();
    g_theWeb.Clear();
    m_site.reset();
}

void CLinkSiteTest::StartLog() {
    m_log = m_logFolder / "brisken.log";
    g_theLog.StartLogging(0xFF, m_log.wstring().c_str());
}

void CLinkSiteTest::StopLog() {
    // Empty means StartLog was never called.
    if (m_log.empty()) return;
    g_theLog.StopLogging();
    std::filesystem::remove(m_log);
}

std::string CLinkSiteTest::LogText() const {
    std::ifstream in(m_log);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testsupport
