// The built program checks the fixture site on 127.0.0.1 with real libcurl
// and writes its console lines, output files and exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "CmdTestEnv.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "Foundation/ObjStream.h"
#include "Foundation/TextConvert.h"
#include "Linux/XmlDoc.h"
#include "LoopbackServer.h"
#include "Reports/SiteMap.h"

namespace fs = std::filesystem;
using cmdtest::CCmdEnv;
using cmdtest::LinesStartingWith;
using cmdtest::Percents;
using testsupport::ProgramResult;

namespace {

[[maybe_unused]] const bool g_env = (testsupport::UsePrivateEnvironment("cmd-end-to-end"), true);
[[maybe_unused]] const bool g_xml = testsupport::UseXmlLibrary();

const std::string kProgram = ZEN_CMD_PROGRAM;

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        cmdtest::ServeFixtureSite(m_server);
        m_env.AddRuleFile("cmd/rules/cmd.rules.xml");
    }

    std::string Site(const std::string& extra, const std::string& output = "out/") const {
        return "<Site><ProcessURL>" + m_server.HttpUrl("/index.html") + "</ProcessURL><ReportOutputPath>" +
               m_env.File(output) + "</ReportOutputPath>" + extra + "</Site>";
    }

    ProgramResult Run(const std::string& config) const { return m_env.Run({kProgram, m_env.WriteConfig(config)}); }

    std::string Out(const std::string& name) const { return m_env.File("out/" + name); }

    loopback::CLoopbackServer m_server;
    CCmdEnv m_env;
};

bool HasPageLine(const ProgramResult& run, const std::string& url) {
    for (const std::string& line : LinesStartingWith(run, "<status percent='")) {
        if (line.find("url='" + url + "'") != std::string::npos) return true;
    }
    return false;
}

bool IsNonDecreasing(const std::vector<long>& values) { return std::is_sorted(values.begin(), values.end()); }

std::vector<long> LastPercents(const ProgramResult& run, std::size_t count) {
    std::vector<long> all = Percents(run);
    all.erase(std::unique(all.begin(), all.end()), all.end());
    if (all.size() > count) all.erase(all.begin(), all.end() - static_cast<long>(count));
    return all;
}

TEST_F(EndToEndTest, ChecksTheSiteAndWritesItsFiles) {
    const ProgramResult run = Run(Site("<StatsOutputFile>stats.xml</StatsOutputFile>"));
    EXPECT_EQ(run.exitCode, 0) << run.output;

    CXmlDoc console;
    ASSERT_NO_THROW(console.LoadXML(run.output.c_str()));
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.front().text, "<scan version='6.51.1980'>");
    EXPECT_EQ(run.lines.back().text, "</scan>");
    for (const char* path : {"/index.html", "/about.html", "/products/kettle.html", "/products/teapot.html", "/gone.html"}) {
        EXPECT_TRUE(HasPageLine(run, m_server.HttpUrl(path))) << path;
    }
    EXPECT_TRUE(IsNonDecreasing(Percents(run)));
    EXPECT_EQ(LastPercents(run, 2), (std::vector<long>{95, 100}));
    EXPECT_TRUE(LinesStartingWith(run, "<message").empty()) << run.output;
    EXPECT_EQ(console.SelectSingleNode(L"/scan").GetText(L"results/class[1]/@name", L""), L"ALL");
    EXPECT_EQ(console.SelectSingleNode(L"/scan").GetText(L"results/class[2]/@name", L""), L"ERR");
    EXPECT_EQ(console.SelectSingleNode(L"/scan").GetText(L"results/class[3]/@name", L""), L"SEO");
    EXPECT_EQ(console.SelectSingleNode(L"/scan").GetText(L"results/class[2]/@count", L""), L"1");
    EXPECT_EQ(console.SelectSingleNode(L"/scan").GetText(L"results/class[3]/@count", L""), L"2");
    EXPECT_TRUE(console.SelectSingleNode(L"/scan").GetText(L"results/class[4]/@name", L"").empty());

    for (const char* name : {"log.txt", "report.qzrk", "stats.xml"}) EXPECT_TRUE(fs::exists(Out(name))) << name;
    EXPECT_TRUE(fs::is_directory(Out("report")));
    EXPECT_FALSE(fs::exists(Out("thumb.png")));
    EXPECT_TRUE(m_server.RequestsFor("/private/stock.html").empty());

    // The results document read back: the missing page, the redirect and the
    // page robots.txt keeps out are all in it.
    CObjIStream stream(MakeClassId("RIRU"), MakeClassId("Site"));
    stream.Open(fs::path(Out("report.qzrk")).wstring().c_str(), nullptr);
    std::unique_ptr<CPersistentObj> map(stream.ReadObject());
    stream.Close();
    ASSERT_NE(dynamic_cast<CSiteMap*>(map.get()), nullptr);
    std::map<std::string, int> statuses;
    std::set<std::string> aliases;
    g_theWeb.ForEachPage([&](CPage* page) {
        if (!page || !page->GetOwnLink()) return;
        statuses[page->GetOwnLink()->GetUrlText()] = page->GetStatus();
        if (page->GetFlags() & CPage::kFlagRedirectAlias) aliases.insert(page->GetOwnLink()->GetUrlText());
    });
    EXPECT_EQ(statuses[m_server.HttpUrl("/gone.html")], 404);
    EXPECT_EQ(statuses[m_server.HttpUrl("/private/stock.html")], 1004);
    EXPECT_EQ(aliases, std::set<std::string>{m_server.HttpUrl("/old.html")});
    EXPECT_EQ(statuses[m_server.HttpUrl("/about.html")], 200);
}

}  // namespace
