// The fixture the link tests share: a site started at http://h.test/ holding
// the page http://h.test/d/p.html, and the debug log kept in a private file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Crawl/Page.h"
#include "Crawl/Site.h"

namespace testsupport {

class CLinkSiteTest : public ::testing::Test {
protected:
    // The log goes into `logFolder`.
    explicit CLinkSiteTest(const std::filesystem::path& logFolder) : m_logFolder(logFolder) {}

    // Builds the site and its page; the web is the caller's to set up first.
    void MakeSite();
    // Drops the page, empties the web and drops the site.
    void DropSite();
    // Starts the debug log with every category on; StopLog stops it and
    // removes its file.
    void StartLog();
    void StopLog();
    std::string LogText() const;

    std::unique_ptr<CSite> m_site;
    std::unique_ptr<CPage> m_page;
    std::filesystem::path m_log;

private:
    std::filesystem::path m_logFolder;
};

}  // namespace testsupport
