// A start page that cannot be checked: a server that refuses the connection
// or a name that does not resolve is reported with its own status and text,
// never as blocked by robots.txt; a start page robots.txt really keeps out
// keeps the blocked-site page. In every case the console's counts are the
// results document's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "CmdTestEnv.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "Foundation/ObjStream.h"
#include "LoopbackServer.h"
#include "MinimalBrowserControl.h"
#include "Reports/SiteMap.h"

namespace fs = std::filesystem;
using cmdtest::CCmdEnv;
using cmdtest::LinesStartingWith;
using testsupport::ProgramResult;

namespace {

[[maybe_unused]] const bool g_env = (testsupport::UsePrivateEnvironment("cmd-unreachable"), true);
[[maybe_unused]] const bool g_xml = testsupport::UseXmlLibrary();

const std::string kProgram = ZEN_CMD_PROGRAM;

// The visible text of an HTML file, tags dropped, white space folded.
std::string PageText(const std::string& path) {
    std::string text = std::regex_replace(fetchtest::ReadFileBytes(path), std::regex("<[^>]*>"), " ");
    return std::regex_replace(text, std::regex("\\s+"), " ");
}

long ConsoleCount(const ProgramResult& run, const std::string& name) {
    for (const std::string& line : LinesStartingWith(run, " <class name='" + name + "' count='")) {
        return std::stol(line.substr(std::string(" <class name='" + name + "' count='").size()));
    }
    return -1;
}

// Issue locations over every page of the results document read back.
long DocumentIssueCount(const std::string& path) {
    CObjIStream stream(MakeClassId("RIRU"), MakeClassId("Site"));
    stream.Open(fs::path(path).wstring().c_str(), nullptr);
    std::unique_ptr<CPersistentObj> map(stream.ReadObject());
    stream.Close();
    if (!dynamic_cast<CSiteMap*>(map.get())) return -1;
    long count = 0;
    g_theWeb.ForEachPage([&](CPage* page) {
        if (!page) return;
        for (const CIssue& issue : page->GetIssues()) count += static_cast<long>(issue.GetLocationCount());
    });
    return count;
}

// Rows of the issues export, its heading left out.
long ExportRows(const std::string& path) {
    std::ifstream in(path);
    long rows = -1;
    for (std::string line; std::getline(in, line);) rows += line.empty() ? 0 : 1;
    return rows;
}

TEST(UnreachableStartTest, EachStartPageShowsItsOwnStatusAndTheCountsAgree) {
    loopback::CLoopbackServer server;
    server.Serve("/robots.txt", loopback::Reply::Text("text/plain", "User-agent: *\nDisallow: /\n"));
    server.Serve("/", loopback::Reply::Text("text/html", "<html><head><title>t</title></head><body>x</body></html>"));
    const struct {
        const char* name;
        std::string url;
        std::string status;
        std::string why;
        bool issues;
    } cases[] = {
        {"refused", "http://127.0.0.1:" + std::to_string(loopback::CLoopbackServer::ClosedPort()) + "/",
         "904 Cannot connect", "could not be fetched", false},
        {"no such host", "http://no-such-host.invalid/", "902 Cannot find server or DNS Error", "could not be fetched", false},
        {"robots", server.HttpUrl("/"), "1004", "robots.txt", true},
    };
    for (const auto& c : cases) {
        // The bundled rules and issues export, as a user has them.
        CCmdEnv env;
        fs::copy_file(fs::path(ZEN_RESOURCES_DIR) / "Rules/current.ruleset", env.File("res/Rules/current.ruleset"),
                      fs::copy_options::overwrite_existing);
        fs::copy_file(fs::path(ZEN_RESOURCES_DIR) / "Exports/Reports/Issues.csv.xsl",
                      env.File("res/Exports/Reports/Issues.csv.xsl"));
        const ProgramResult run = env.Run({kProgram, env.WriteConfig("<Site><ProcessURL>" + c.url + "</ProcessURL><ReportOutputPath>" +
                                                                     env.File("out/") + "</ReportOutputPath></Site>")});
        const std::string page = PageText(env.File("out/report/map.htm"));
        EXPECT_NE(page.find("Nothing was checked"), std::string::npos) << c.name << ": " << page;
        EXPECT_NE(page.find("Status " + c.status), std::string::npos) << c.name << ": " << page;
        EXPECT_NE(page.find(c.why), std::string::npos) << c.name << ": " << page;
        if (!c.issues) {
            EXPECT_EQ(page.find("robots.txt"), std::string::npos) << c.name << ": " << page;
            EXPECT_EQ(page.find("1004"), std::string::npos) << c.name;
            EXPECT_EQ(fetchtest::ReadFileBytes(env.File("out/Issues.csv")).find("1004"), std::string::npos) << c.name;
        }
        const long all = ConsoleCount(run, "ALL");
        EXPECT_EQ(all, DocumentIssueCount(env.File("out/report.qzrk"))) << c.name << "\n" << run.output;
        EXPECT_EQ(ConsoleCount(run, "ERR"), all) << c.name;
        if (c.issues) {
            EXPECT_GT(all, 0) << c.name;
        } else {
            // Nothing was blocked, so nothing is reported as blocked.
            EXPECT_EQ(all, 0) << c.name << "\n" << run.output;
            EXPECT_EQ(ExportRows(env.File("out/Issues.csv")), 0) << c.name;
        }
    }
}

}  // namespace
