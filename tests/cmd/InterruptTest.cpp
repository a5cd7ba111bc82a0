// A crawl of a 2,041-page site on 127.0.0.1 (PageDelay 20 ms) stopped by a
// signal keeps what it checked: the results document, the report and a
// closed console, no temporary folder, exit 128 + the signal; a second signal
// during the save leaves the earlier results document whole. The same site
// crawled to its end shows a percent that moves with the pages checked and a
// time-left estimate near the time the rest of the crawl takes at its pace.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "CmdTestEnv.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "Foundation/ObjStream.h"
#include "Linux/XmlDoc.h"
#include "LoopbackServer.h"
#include "MinimalBrowserControl.h"
#include "Reports/SiteMap.h"

namespace fs = std::filesystem;
using cmdtest::CCmdEnv;
using cmdtest::LinesStartingWith;
using testsupport::ProgramLine;
using testsupport::ProgramResult;

namespace {

[[maybe_unused]] const bool g_env = (testsupport::UsePrivateEnvironment("cmd-interrupt"), true);
[[maybe_unused]] const bool g_xml = testsupport::UseXmlLibrary();

const std::string kProgram = ZEN_CMD_PROGRAM;
constexpr int kSections = 40;
constexpr int kPagesPerSection = 50;

loopback::Reply Html(const std::string& title, const std::string& body) {
    return loopback::Reply::Text("text/html; charset=utf-8",
                                 "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + title +
                                     "</title></head><body>\n" + body + "</body></html>\n");
}

// "/" links to 40 sections, each section to 50 pages.
void ServeLargeSite(loopback::CLoopbackServer& server) {
    std::string sections;
    for (int s = 0; s < kSections; ++s) {
        const std::string name = "s" + std::to_string(s);
        sections += "<p><a href=\"/" + name + ".html\">" + name + "</a></p>\n";
        std::string pages;
        for (int p = 0; p < kPagesPerSection; ++p) {
            const std::string page = name + "-" + std::to_string(p);
            pages += "<p><a href=\"/" + page + ".html\">" + page + "</a></p>\n";
            server.Serve("/" + page + ".html", Html("Page " + page, "<h1>Page " + page + "</h1>\n"));
        }
        server.Serve("/" + name + ".html", Html("Section " + name, "<h1>Section " + name + "</h1>\n" + pages));
    }
    server.Serve("/", Html("Large site", "<h1>Large site</h1>\n" + sections));
}

// The address of a page line, empty for other lines.
std::string PageUrl(const std::string& line) {
    static const std::regex page("^<status percent='[0-9]+' url='(http[^']+)'></status>$");
    std::smatch match;
    return std::regex_match(line, match, page) ? match[1].str() : std::string();
}

// Seconds of a console time span ("1 minute 5 secs", "42 seconds", ...).
double SpanSeconds(const std::string& span) {
    static const std::regex part("([0-9]+) (day|hour|min|sec)");
    double seconds = 0;
    for (auto it = std::sregex_iterator(span.begin(), span.end(), part); it != std::sregex_iterator(); ++it) {
        const double value = std::stod((*it)[1].str());
        const std::string unit = (*it)[2].str();
        seconds += value * (unit == "day" ? 86400 : unit == "hour" ? 3600 : unit == "min" ? 60 : 1);
    }
    return seconds;
}

class InterruptTest : public ::testing::Test {
protected:
    void SetUp() override {
        ServeLargeSite(m_server);
        std::ofstream(m_env.File("settings.xml")) << "<prefs><pageDelay>20</pageDelay></prefs>";
    }

    std::string Config() const {
        return m_env.WriteConfig("<Site><ProcessURL>" + m_server.HttpUrl("/") + "</ProcessURL><ReportOutputPath>" +
                                 m_env.File("out/") + "</ReportOutputPath><SettingsFile>" + m_env.File("settings.xml") +
                                 "</SettingsFile><UseRobotsTxt>false</UseRobotsTxt></Site>");
    }

    // Sends `signal` once 50 pages were shown; with `again`, the same signal
    // once more when the save begins. Records the pages shown before.
    ProgramResult RunStopped(int signal, bool again) {
        m_shownBeforeStop.clear();
        std::atomic<bool> sent{false};
        std::atomic<bool> sentAgain{false};
        return m_env.Run({kProgram, Config()}, std::chrono::seconds(240), [&](pid_t child, const ProgramLine& line) {
            if (!sent) {
                const std::string url = PageUrl(line.text);
                if (!url.empty()) m_shownBeforeStop.insert(url);
                if (m_shownBeforeStop.size() >= 50) {
                    sent = true;
                    kill(child, signal);
                }
            } else if (again && !sentAgain && line.text.find("Saving results") != std::string::npos) {
                sentAgain = true;
                kill(child, signal);
            }
        });
    }

    loopback::CLoopbackServer m_server;
    CCmdEnv m_env;
    std::set<std::string> m_shownBeforeStop;
};

// The pages of a results document read back, by address, with their status.
std::map<std::string, int> DocumentPages(const std::string& path) {
    CObjIStream stream(MakeClassId("RIRU"), MakeClassId("Site"));
    stream.Open(fs::path(path).wstring().c_str(), nullptr);
    std::unique_ptr<CPersistentObj> map(stream.ReadObject());
    stream.Close();
    std::map<std::string, int> pages;
    if (!dynamic_cast<CSiteMap*>(map.get())) return pages;
    g_theWeb.ForEachPage([&](CPage* page) {
        if (page && page->GetOwnLink()) pages[page->GetOwnLink()->GetUrlText()] = page->GetStatus();
    });
    return pages;
}

TEST_F(InterruptTest, InterruptKeepsWhatWasCheckedAndASecondOneEndsAtOnce) {
    const ProgramResult run = RunStopped(SIGINT, false);
    EXPECT_EQ(run.exitCode, 130) << run.output.substr(run.output.size() > 2000 ? run.output.size() - 2000 : 0);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back().text, "</scan>");
    CXmlDoc console;
    EXPECT_NO_THROW(console.LoadXML(run.output.c_str()));
    EXPECT_EQ(LinesStartingWith(run, "<results>").size(), 1u);
    // The crawl stopped early: far fewer pages asked for than the site has.
    EXPECT_LT(m_server.RequestCount(), static_cast<std::size_t>(kSections * kPagesPerSection / 2));
    EXPECT_TRUE(fs::exists(m_env.File("out/report/map.htm")));
    EXPECT_FALSE(fs::exists(m_env.File("out/temp")));
    const std::map<std::string, int> pages = DocumentPages(m_env.File("out/report.qzrk"));
    ASSERT_GE(m_shownBeforeStop.size(), 50u);
    for (const std::string& url : m_shownBeforeStop) {
        const auto found = pages.find(url);
        ASSERT_NE(found, pages.end()) << url;
        EXPECT_EQ(found->second, 200) << url;
    }

    // Again in the same folder, with a second signal once the save begins:
    // the process ends at once, and the results document of the first run
    // (or a whole new one, should the save have been quicker) still opens.
    const ProgramResult stoppedTwice = RunStopped(SIGINT, true);
    EXPECT_EQ(stoppedTwice.exitCode, 130);
    ASSERT_FALSE(stoppedTwice.lines.empty());
    EXPECT_NE(stoppedTwice.lines.back().text, "</scan>");
    EXPECT_GE(DocumentPages(m_env.File("out/report.qzrk")).size(), 50u);
}

TEST_F(InterruptTest, TerminateExitsWith143) {
    const ProgramResult run = RunStopped(SIGTERM, false);
    EXPECT_EQ(run.exitCode, 143);
    EXPECT_LT(m_server.RequestCount(), static_cast<std::size_t>(kSections * kPagesPerSection / 2));
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back().text, "</scan>");
    EXPECT_TRUE(fs::exists(m_env.File("out/report.qzrk")));
    EXPECT_FALSE(fs::exists(m_env.File("out/temp")));
}

TEST_F(InterruptTest, PercentMovesWithTheCheckedPages) {
    const ProgramResult run = m_env.Run({kProgram, Config()}, std::chrono::seconds(280));
    ASSERT_EQ(run.exitCode, 0) << run.output.substr(run.output.size() > 2000 ? run.output.size() - 2000 : 0);
    static const std::regex status("^<status percent='([0-9]+)' url='([^']*)'>(.*)</status>$");
    long previous = 0;
    long crawlMost = 0;
    long beforeSave = 0;
    bool saving = false;
    std::set<long> crawlPercents;
    for (const ProgramLine& line : run.lines) {
        std::smatch match;
        if (!std::regex_match(line.text, match, status)) continue;
        const long percent = std::stol(match[1].str());
        EXPECT_GE(percent, previous) << line.text;
        previous = percent;
        if (match[3].str().find("Saving results") != std::string::npos) saving = true;
        if (saving) continue;
        beforeSave = std::max(beforeSave, percent);
        if (!match[2].str().empty()) {
            crawlMost = std::max(crawlMost, percent);
            crawlPercents.insert(percent);
        }
    }
    EXPECT_GE(beforeSave, 80);
    // The crawl's own share moves through most of its range, step by step.
    EXPECT_GE(crawlMost, 70);
    EXPECT_GE(crawlPercents.size(), 40u);

    // The last time-left estimate shown below 50 % is within a factor 1.5 of
    // the time the rest of the crawl takes at the pace it kept so far: the
    // requests still to come, as the server logged them, each taking the
    // mean time of the ones before. Pace from the server's log rather than
    // the crawl's real end, so that a machine whose load changes later does
    // not decide the outcome.
    static const std::regex estimate("^<status percent='([0-9]+)' url=''>Links Found: .*\\(about (.*) remaining\\)");
    const ProgramLine* lastEarly = nullptr;
    std::string lastEarlyText;
    for (const ProgramLine& line : run.lines) {
        std::smatch match;
        if (!std::regex_search(line.text, match, estimate)) continue;
        if (std::stol(match[1].str()) < 50) {
            lastEarly = &line;
            lastEarlyText = match[2].str();
        }
    }
    ASSERT_NE(lastEarly, nullptr);
    const std::vector<loopback::LoggedRequest> requests = m_server.Requests();
    ASSERT_FALSE(requests.empty());
    const auto first = requests.front().m_arrival;
    const auto before = static_cast<std::size_t>(
        std::count_if(requests.begin(), requests.end(),
                      [&](const loopback::LoggedRequest& request) { return request.m_arrival <= lastEarly->arrival; }));
    ASSERT_GE(before, 100u);
    ASSERT_GT(requests.size(), before + 100);
    const double pace = std::chrono::duration<double>(lastEarly->arrival - first).count() / static_cast<double>(before);
    const double expected = pace * static_cast<double>(requests.size() - before);
    const double estimated = SpanSeconds(lastEarlyText);
    std::printf("time left at the last estimate below 50 %%: estimated %.0f s; %zu requests to come at %.1f ms each: %.1f s\n",
                estimated, requests.size() - before, 1000 * pace, expected);
    EXPECT_LE(estimated, 1.5 * expected) << lastEarly->text;
    EXPECT_GE(estimated, expected / 1.5) << lastEarly->text;
}

}  // namespace
