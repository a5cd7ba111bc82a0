// The built program checks the fixture site on 127.0.0.1 with real libcurl
// and writes its console lines, output files and exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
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
#include "MinimalBrowserControl.h"
#include "Reports/SiteMap.h"

namespace fs = std::filesystem;
using cmdtest::CCmdEnv;
using cmdtest::LinesStartingWith;
using cmdtest::Percents;
using testsupport::ProgramResult;

namespace {

// Runs the built program on a small site served from the test process and checks the exit code,
// the console document and the output folder together. The fixture serves the site and adds a rule
// file; a test builds its configuration with Site, starts the program with Run and finds the
// output through Out. One test also reads the results document back into the global g_theWeb to
// see pages that the console does not show. Later groups cover exit codes, output that arrives
// during the crawl, and credentials.
[[maybe_unused]] const bool g_env = (testsupport::UsePrivateEnvironment("cmd-end-to-end"), true);
[[maybe_unused]] const bool g_xml = testsupport::UseXmlLibrary();

const std::string kProgram = ZEN_CMD_PROGRAM;

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        cmdtest::ServeFixtureSite(m_server);
        // The counts expected throughout this file depend on this rule file and the fixture site:
        // one ERR issue and two SEO issues, three in all. Changing either of them changes those
        // numbers.
        m_env.AddRuleFile("cmd/rules/cmd.rules.xml");
    }

    // Builds a single Site element, so several can be put inside Sites. Giving each its own output
    // folder lets a test see which sites ran.
    std::string Site(const std::string& extra, const std::string& output = "out/") const {
        return "<Site><ProcessURL>" + m_server.HttpUrl("/index.html") + "</ProcessURL><ReportOutputPath>" +
               m_env.File(output) + "</ReportOutputPath>" + extra + "</Site>";
    }

    // Does not check the exit code, because the tests expect different ones.
    ProgramResult Run(const std::string& config) const { return m_env.Run({kProgram, m_env.WriteConfig(config)}); }

    // An empty name gives the output folder itself.
    std::string Out(const std::string& name) const { return m_env.File("out/" + name); }

    loopback::CLoopbackServer m_server;
    CCmdEnv m_env;
};

bool HasPageLine(const ProgramResult& run, const std::string& url) {
    for (const std::string& line : LinesStartingWith(run, "<status percent='")) {
        // The closing quote keeps a longer address with the same beginning from matching.
        if (line.find("url='" + url + "'") != std::string::npos) return true;
    }
    return false;
}

bool IsNonDecreasing(const std::vector<long>& values) { return std::is_sorted(values.begin(), values.end()); }

// Drops neighbouring repeats first, then keeps the last count values: 90, 95, 95, 100 with a count
// of 2 gives 95, 100. A shorter list comes back whole.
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
    // The whole output has to parse as one document, since the queries below run on it.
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
    const CXmlNode scan = console.SelectSingleNode(L"/scan");
    EXPECT_EQ(scan.GetText(L"results/class[1]/@name", L""), L"ALL");
    EXPECT_EQ(scan.GetText(L"results/class[2]/@name", L""), L"ERR");
    EXPECT_EQ(scan.GetText(L"results/class[3]/@name", L""), L"SEO");
    EXPECT_EQ(scan.GetText(L"results/class[2]/@count", L""), L"1");
    EXPECT_EQ(scan.GetText(L"results/class[3]/@count", L""), L"2");
    // No fourth class, so the results list ALL and the two classes of the added rules and nothing
    // else.
    EXPECT_TRUE(scan.GetText(L"results/class[4]/@name", L"").empty());

    for (const char* name : {"log.txt", "report.qzrk", "stats.xml"}) EXPECT_TRUE(fs::exists(Out(name))) << name;
    EXPECT_TRUE(fs::exists(Out("report/map.htm")));
    EXPECT_TRUE(fs::is_directory(Out("report/res")));
    // The "MAP" dashboard holds the skyscraper error map, saved beside it too.
    const std::string skyscraper = fetchtest::ReadFileBytes(Out("report/map.MAP.htm"));
    const std::size_t svg = skyscraper.find("<svg");
    // The position is used in the searches below, so the test stops here when there is no drawing.
    ASSERT_NE(svg, std::string::npos);
    EXPECT_EQ(skyscraper.find("<svg", svg + 1), std::string::npos);
    EXPECT_NE(skyscraper.find("<a href=", svg), std::string::npos);
    CXmlDoc svgFile;
    ASSERT_NO_THROW(svgFile.LoadDoc(fs::path(Out("report/map.MAP.svg")).wstring()));
    // Without a display (the program gets no DISPLAY): no thumbnail, and the
    // log says once why.
    EXPECT_FALSE(fs::exists(Out("thumb.png")));
    const std::string log = fetchtest::ReadFileBytes(Out("log.txt"));
    const std::string noDisplay = "CBrowserControl::Init no display: pages are not rendered";
    const std::size_t first = log.find(noDisplay);
    EXPECT_NE(first, std::string::npos) << log;
    // Searching on from just after the first hit shows that the reason is logged once and not for
    // every page.
    EXPECT_EQ(log.find(noDisplay, first + 1), std::string::npos);
    // The page is not requested, yet the results document read below does hold it, with status
    // 1004.
    EXPECT_TRUE(m_server.RequestsFor("/private/stock.html").empty());

    // The results document read back: the missing page, the redirect and the
    // page robots.txt keeps out are all in it.
    CObjIStream stream(MakeClassId("RIRU"), MakeClassId("Site"));
    // Reading the object is what fills g_theWeb, so the pages are visited only after the type
    // check has passed.
    stream.Open(fs::path(Out("report.qzrk")).wstring().c_str(), nullptr);
    std::unique_ptr<CPersistentObj> map(stream.ReadObject());
    stream.Close();
    ASSERT_NE(dynamic_cast<CSiteMap*>(map.get()), nullptr);
    std::map<std::string, int> statuses;
    std::set<std::string> aliases;
    g_theWeb.ForEachPage([&](CPage* page) {
        if (!page || !page->GetOwnLink()) return;
        statuses[page->GetOwnLink()->GetUrlText()] = page->GetStatus();
        // A redirecting address stays in the web as a page of its own, marked with this flag.
        if (page->GetFlags() & CPage::kFlagRedirectAlias) aliases.insert(page->GetOwnLink()->GetUrlText());
    });
    // A page missing from the web makes operator[] insert 0, so the comparison fails instead of
    // crashing.
    EXPECT_EQ(statuses[m_server.HttpUrl("/gone.html")], 404);
    EXPECT_EQ(statuses[m_server.HttpUrl("/private/stock.html")], 1004);
    EXPECT_EQ(aliases, std::set<std::string>{m_server.HttpUrl("/old.html")});
    EXPECT_EQ(statuses[m_server.HttpUrl("/about.html")], 200);
}

// The report pages' own fixture site, hostile titles included: the program
// ends cleanly and writes its skyscraper error map, with no address in it
// escaped twice.
TEST_F(EndToEndTest, TheReportFixtureSiteEndsCleanlyWithItsSkyscraperMap) {
    // A server of its own, so this site does not mix with the one the fixture serves.
    loopback::CLoopbackServer reports;
    for (const char* name : {"index.html", "a.html", "b.html", "hostile.html"})
        reports.ServeFixture(std::string("/") + name, std::string("reports/site/") + name, "text/html");
    // Served with a 404 and a body, so it is a missing page with content and not a failed
    // connection.
    reports.Serve("/missing.html", loopback::Reply::Text("text/html", "<!DOCTYPE html><title>Gone</title>", 404));
    const ProgramResult run = Run("<Site><ProcessURL>" + reports.HttpUrl("/index.html") +
                                  "</ProcessURL><ReportOutputPath>" + m_env.File("reports/") +
                                  "</ReportOutputPath></Site>");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(LinesStartingWith(run, "<message").empty()) << run.output;
    const std::string skyscraper = fetchtest::ReadFileBytes(m_env.File("reports/report/map.MAP.htm"));
    EXPECT_NE(skyscraper.find("<svg"), std::string::npos);
    CXmlDoc svgFile;
    ASSERT_NO_THROW(svgFile.LoadDoc(fs::path(m_env.File("reports/report/map.MAP.svg")).wstring()));
    // Escaping a character reference a second time turns its ampersand into "&amp;", so "&#38;"
    // would become "&amp;#38;".
    EXPECT_EQ(skyscraper.find("&amp;#"), std::string::npos);
}

TEST_F(EndToEndTest, ExportTemplateIsAppliedAndItsDataRemoved) {
    m_env.AddExportTemplate("Broken Links!.htm.xsl", "cmd/exports/broken-links.xsl");
    const ProgramResult run = Run(Site("<SaveSiteFile>false</SaveSiteFile>"));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The last ten percent are split into thirds here: 90 + 10/3 is cut to 93 and 90 + 20/3 to 96.
    // The run in the first test splits them into halves, hence its 95 and 100.
    EXPECT_EQ(LastPercents(run, 3), (std::vector<long>{93, 96, 100}));
    EXPECT_NE(fetchtest::ReadFileBytes(Out("BrokenLinks.htm")).find("Broken links"), std::string::npos);
    // The export data is an intermediate file. It goes when the run ends, unless a statistics file
    // is asked for, as the next test shows.
    EXPECT_FALSE(fs::exists(Out("export.xml")));
    EXPECT_FALSE(fs::exists(Out("report.qzrk")));
    EXPECT_TRUE(fs::exists(Out("log.txt")));
}

TEST_F(EndToEndTest, StatisticsFileKeepsTheExportData) {
    m_env.AddExportTemplate("Broken Links!.htm.xsl", "cmd/exports/broken-links.xsl");
    const ProgramResult run = Run(Site("<StatsOutputFile>stats.xml</StatsOutputFile>"));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(fs::exists(Out("BrokenLinks.htm")));
    EXPECT_TRUE(fs::exists(Out("export.xml")));
    EXPECT_TRUE(fs::exists(Out("stats.xml")));
}

// The exports' data sets are written before the crawl is freed, each its own;
// only the last one stays, as "export.xml".
TEST_F(EndToEndTest, EachExportGetsItsOwnDataSetAndOnlyTheLastStays) {
    m_env.AddExportTemplate("Links.htm.xsl", "cmd/exports/broken-links.xsl");
    m_env.AddExportTemplate("Plain.htm.xsl", "cmd/exports/element-count.xsl");
    const ProgramResult run = Run(Site("<StatsOutputFile>stats.xml</StatsOutputFile>"));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // Reads the number after "Elements: ", which is ten characters long; stol stops at the first
    // character that is no digit. A page without the text gives -1.
    auto elements = [](const std::string& page) {
        const std::size_t at = page.find("Elements: ");
        return at == std::string::npos ? -1L : std::stol(page.substr(at + 10));
    };
    const long links = elements(fetchtest::ReadFileBytes(Out("Links.htm")));
    const long plain = elements(fetchtest::ReadFileBytes(Out("Plain.htm")));
    EXPECT_GT(plain, 0);
    // The two templates report different element counts, so they cannot have been given the same
    // data set. With plain above 0 this also rules out the -1 for a missing text.
    EXPECT_GT(links, plain);
    CXmlDoc data;
    ASSERT_NO_THROW(data.LoadDoc(fs::path(Out("export.xml")).wstring()));
    const long kept = CXmlNodeList(data, L"//*").GetCount();
    // Which template is applied last is left open, so the remaining data may belong to either of
    // them.
    EXPECT_TRUE(kept == links || kept == plain) << kept;
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(Out(""))) names.insert(entry.path().filename().string());
    // Compares the complete folder listing, so a leftover intermediate file fails the test as well
    // as a missing one.
    EXPECT_EQ(names, (std::set<std::string>{"Links.htm", "Plain.htm", "export.xml", "log.txt", "report", "report.qzrk",
                                            "stats.xml"}));
}

TEST_F(EndToEndTest, BrokenExportTemplateEndsTheRun) {
    m_env.AddExportTemplate("broken.xsl", "cmd/exports/broken.xsl");
    const ProgramResult run = Run("<Sites>" + Site("", "one/") + Site("", "two/") + "</Sites>");
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(LinesStartingWith(run, "<message type='error'>").size(), 1u) << run.output;
    // The first site's export fails, so the second site must not even have its folder created.
    EXPECT_FALSE(fs::exists(m_env.File("two/")));
    EXPECT_EQ(run.lines.back().text, "</scan>");
}

// ---- Exit codes ---------------------------------------------------------------------------

TEST_F(EndToEndTest, ExpectationMissedExitsFour) {
    // The site has three issues, so expecting 0 is a miss. That gives 4 and no message line, as
    // opposed to the 3 of an error.
    const ProgramResult run = Run(Site("<ExpectedResults><class name='ALL' expected='0'/></ExpectedResults>"));
    EXPECT_EQ(run.exitCode, 4) << run.output;
    EXPECT_EQ(LinesStartingWith(run, " <class name='ALL'"), std::vector<std::string>{" <class name='ALL' count='3' expected='0'/>"});
    // Classes the configuration leaves out print without an expectation.
    EXPECT_EQ(LinesStartingWith(run, " <class name='ERR'"), std::vector<std::string>{" <class name='ERR' count='1'/>"});
}

TEST_F(EndToEndTest, ExpectationsMetExitZero) {
    // ERR is listed twice, with 1 and then with 7. The count is 1 and the run exits with 0, so the
    // first entry is the one that applies.
    const ProgramResult run = Run(Site(
        "<ExpectedResults><class name='ALL' expected='3'/><class name='ERR' expected='1'/>"
        "<class name='SEO' expected='2'/><class name='ERR' expected='7'/></ExpectedResults>"));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(LinesStartingWith(run, " <class name='SEO'"), std::vector<std::string>{" <class name='SEO' count='2' expected='2'/>"});
}

TEST_F(EndToEndTest, LaterErrorTurnsFourIntoThreeAndStopsTheRun) {
    // The first site misses its expectation, which alone would give 4. The second cannot load its
    // settings, which raises the code to 3 and ends the run before the third.
    const std::string config =
        "<Sites>" + Site("<ExpectedResults><class name='ALL' expected='0'/></ExpectedResults>", "one/") +
        Site("<SettingsFile>" + m_env.File("missing-settings.xml") + "</SettingsFile>", "two/") +
        Site("", "three/") + "</Sites>";
    const ProgramResult run = Run(config);
    EXPECT_EQ(run.exitCode, 3) << run.output;
    // One results block, from the first site; the second fails before it gets that far.
    EXPECT_EQ(LinesStartingWith(run, "<results>").size(), 1u);
    const auto errors = LinesStartingWith(run, "<message type='error'>");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("missing-settings.xml"), std::string::npos);
    EXPECT_FALSE(fs::exists(m_env.File("three/")));
}

TEST_F(EndToEndTest, UnreachableStartPageIsAWarning) {
    // A port on which nothing listens, so the connection is refused at once and no waiting for a
    // timeout is involved.
    const std::string url = "http://127.0.0.1:" + std::to_string(loopback::CLoopbackServer::ClosedPort()) + "/";
    // With robots.txt in use it is a different request that may fail first, yet the warning has to
    // name the start page in both cases.
    for (const char* robots : {"", "<UseRobotsTxt>false</UseRobotsTxt>"}) {
        const ProgramResult run = Run("<Site><ProcessURL>" + url + "</ProcessURL><ReportOutputPath>" +
                                      m_env.File("closed/") + "</ReportOutputPath>" + robots + "</Site>");
        EXPECT_EQ(run.exitCode, 3) << robots;
        const auto warnings = LinesStartingWith(run, "<message type='warning'>The start page could not be checked: ");
        ASSERT_EQ(warnings.size(), 1u) << run.output;
        EXPECT_NE(warnings[0].find(url + " (904 Cannot connect)"), std::string::npos) << warnings[0];
    }
}

TEST_F(EndToEndTest, InformationOnlyExitsZero) {
    // Without the main rule-set file start-up says so as information.
    fs::remove(m_env.File("res/Rules/current.ruleset"));
    const ProgramResult run = Run(Site(""));
    EXPECT_EQ(LinesStartingWith(run, "<message type='info'>").size(), 1u) << run.output;
    EXPECT_TRUE(LinesStartingWith(run, "<message type='warning'>").empty());
    EXPECT_EQ(run.exitCode, 0);
}

TEST_F(EndToEndTest, QuotedClassNameIsReadAndEscaped) {
    m_env.AddRuleFile("cmd/rules/quote.rules.xml");
    // The configuration puts the name in double quotes so that it can hold an apostrophe. The
    // console writes attributes in single quotes, so there the apostrophe must be escaped or the
    // document would break.
    const ProgramResult run = Run(Site("<ExpectedResults><class name=\"Q'A\" expected='0'/></ExpectedResults>"));
    EXPECT_EQ(run.exitCode, 4) << run.output;
    EXPECT_EQ(LinesStartingWith(run, " <class name='Q&#39;A'"),
              std::vector<std::string>{" <class name='Q&#39;A' count='4' expected='0'/>"});
    CXmlDoc console;
    EXPECT_NO_THROW(console.LoadXML(run.output.c_str()));
}

// ---- Progress while the work runs ---------------------------------------------------------

TEST_F(EndToEndTest, PageLinesArriveWhileTheCrawlRuns) {
    std::string links;
    for (int i = 0; i < 10; ++i) {
        const std::string path = "/slow/" + std::to_string(i) + ".html";
        links += "<a href='" + path + "'>page</a>";
        loopback::Reply reply = loopback::Reply::Text("text/html", "<html><head><title>Slow</title></head><body>slow</body></html>");
        // Ten pages with 300 ms each take about three seconds when fetched one after another,
        // which leaves a clear gap between the first page line and the end of the run.
        reply.m_headerDelay = std::chrono::milliseconds(300);
        m_server.Serve(path, reply);
    }
    m_server.Serve("/slow/", loopback::Reply::Text("text/html", "<html><head><title>Slow</title></head><body>" + links + "</body></html>"));
    const ProgramResult run = Run("<Site><ProcessURL>" + m_server.HttpUrl("/slow/") + "</ProcessURL><ReportOutputPath>" +
                                  m_env.File("slow/") + "</ReportOutputPath></Site>");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const testsupport::ProgramLine* first = nullptr;
    for (const testsupport::ProgramLine& line : run.lines) {
        // The start page's address also begins with this prefix, so its line counts as the first
        // one.
        if (line.text.find("url='" + m_server.HttpUrl("/slow/")) != std::string::npos) {
            first = &line;
            break;
        }
    }
    ASSERT_NE(first, nullptr) << run.output;
    // If the output were held back until the program ended, all lines would arrive together and
    // this difference would be close to zero.
    EXPECT_GE(run.end - first->arrival, std::chrono::seconds(1));
    // Nothing may remain after the last line end, so the program finished its final line.
    EXPECT_TRUE(run.unterminated.empty());
    for (const testsupport::ProgramLine& line : run.lines) {
        ASSERT_FALSE(line.text.empty());
        EXPECT_TRUE(line.text.back() == '>' || line.text.find("<message") == std::string::npos) << line.text;
    }
    CXmlDoc console;
    EXPECT_NO_THROW(console.LoadXML(run.output.c_str()));
}

// ---- Credentials ----------------------------------------------------------------------------

TEST_F(EndToEndTest, CredentialsServeTheirSiteOnly) {
    // "Basic" of "ann:s3cret".
    const std::string expected = "Basic YW5uOnMzY3JldA==";
    m_server.Route("/locked/", [expected](const loopback::LoggedRequest& request) {
        if (request.Header("Authorization") == expected) {
            return loopback::Reply::Text("text/html", "<html><head><title>In</title></head><body>in</body></html>");
        }
        loopback::Reply reply = loopback::Reply::Text("text/html", "<html><body>locked</body></html>", 401);
        // The realm in this challenge is the one the credential below names.
        reply.m_headers.emplace_back("WWW-Authenticate", "Basic realm=\"shop\"");
        return reply;
    });
    const std::string settings = m_env.File("autologin.xml");
    std::ofstream(settings) << "<prefs><autoLogin>1</autoLogin></prefs>";
    // Names scheme, host, port and realm. It is placed inside the first site alone, while both
    // sites check the same address.
    const std::string credential = "<Credential scheme='http' host='127.0.0.1' port='" +
                                   std::to_string(m_server.HttpPort()) +
                                   "' realm='shop' user='ann' password='s3cret'/>";
    const std::string site = "<ProcessURL>" + m_server.HttpUrl("/locked/") + "</ProcessURL><SettingsFile>" + settings +
                             "</SettingsFile><UseRobotsTxt>false</UseRobotsTxt>";
    const ProgramResult run = Run("<Sites><Site>" + site + "<ReportOutputPath>" + m_env.File("first/") +
                                  "</ReportOutputPath>" + credential + "</Site><Site>" + site +
                                  "<ReportOutputPath>" + m_env.File("second/") + "</ReportOutputPath></Site></Sites>");
    const auto requests = m_server.RequestsFor("/locked/");
    std::vector<std::string> authorizations;
    // Collected in the order of arrival, which the check on the last request relies on.
    for (const loopback::LoggedRequest& request : requests) authorizations.push_back(request.Header("Authorization"));
    // The first site logs in after the 401; the second asks without a login.
    ASSERT_GE(authorizations.size(), 3u) << run.output;
    // The login is sent exactly once over both sites. The expected sequence is a request without a
    // login, the same with it, and then the second site's request without one.
    EXPECT_EQ(std::count(authorizations.begin(), authorizations.end(), expected), 1) << testing::PrintToString(authorizations);
    // The second site has no credential of its own, so a login here would mean that the first
    // site's had been carried over.
    EXPECT_EQ(authorizations.back(), "");
}

}  // namespace
