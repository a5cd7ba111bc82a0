// From a real crawl to the saved results document and the report data set:
// a three-page site served on 127.0.0.1, fetched with the engine's own
// transfers, saved as the command-line program saves it and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Crawl/Crawler.h"
#include "Crawl/Issue.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "CrawlFixture.h"
#include "CrawlTestEnv.h"
#include "Foundation/ObjStream.h"
#include "LoopbackServer.h"
#include "MinimalBrowserControl.h"
#include "Prefs/Prefs.h"
#include "Prefs/Rule.h"
#include "Reports/ErrMap.h"
#include "Reports/MapStyle.h"
#include "Reports/PageSetup.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace fs = std::filesystem;
using loopback::CLoopbackServer;
using loopback::Reply;

namespace {

// Runs before main, so the private environment exists before the first fixture is built. This
// program uses the shipped resources.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("report-end-to-end", {}, testsupport::Resources::Shipped), true);

using crawltest::FindPage;
using crawltest::Html;

// Holds copies instead of pointers, so a snapshot can still be compared after the web it came from
// was cleared. The defaulted comparison covers the address, the status and the rule ids in their
// order.
struct PageFacts {
    std::string url;
    int status;
    std::vector<std::string> rules;
    bool operator==(const PageFacts&) const = default;
};

// Sorted by address, so two snapshots compare equal even if the pages come in another order after
// reading. The issues of a page are not sorted, so a change in their order counts as a difference.
// An issue without a rule is kept as an empty id.
std::vector<PageFacts> Facts() {
    std::vector<PageFacts> facts;
    for (CPage* page : crawltest::AllPages()) {
        PageFacts fact{page->GetOwnLink()->GetUrlText(), page->GetStatus(), {}};
        for (const CIssue& issue : page->GetIssues()) {
            fact.rules.push_back(issue.GetRule() ? issue.GetRule()->m_ruleId : "");
        }
        facts.push_back(fact);
    }
    std::sort(facts.begin(), facts.end(), [](const PageFacts& a, const PageFacts& b) { return a.url < b.url; });
    return facts;
}

class ReportEndToEndTest : public crawltest::CCrawlFixture<crawltest::CTransferStartControl> {
protected:
    CLoopbackServer m_server;
};

TEST_F(ReportEndToEndTest, ACrawledSiteIsSavedAsAResultsDocumentAndItsReportData) {
    // The pages link in a chain, home to a to b, which gives the nesting that the report data is
    // checked for below.
    m_server.Serve("/", Reply::Text("text/html", Html("<title>Home</title><a href=\"a.html\">a</a>\n")));
    m_server.Serve("/a.html", Reply::Text("text/html", Html("<title>A</title><a href=\"b.html\">b</a>\n")));
    m_server.Serve("/b.html", Reply::Text("text/html", Html("<title>B</title>")));
    const std::string root = m_server.HttpUrl("/");

    CCrawler(root.c_str()).Crawl(kCrawlEntireSite, false);

    auto* map = dynamic_cast<CErrMap*>(CSiteMap::GetCurrentMap());
    ASSERT_NE(map, nullptr);
    // Marks the style and the page setup with values to look for after reading the file back: 2
    // here, then a rectangle whose right and bottom must be 640 and 480.
    map->GetStyle()->m_titleStyle.m_value = 2;
    map->GetPageSetup()->ResetRect();
    map->GetPageSetup()->GrowRect(640, 480);
    const std::vector<PageFacts> before = Facts();
    ASSERT_EQ(before.size(), 3u);

    fs::create_directories(m_folder.Path() / "out");
    const fs::path target = m_folder.Path() / "out" / "report.qzrk";
    map->Save(target.wstring(), 0x7F, 0);
    ASSERT_TRUE(fs::exists(target));

    const fs::path data = m_folder.Path() / "out" / "report.xml";
    map->SaveXmlData(data.wstring(), 0x7F);
    std::ifstream in(data);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The closing quote belongs to the search text. Without it the home address would also match
    // the addresses of a and b, which start with it.
    const std::size_t home = text.find("uri=\"" + root + "\"");
    const std::size_t a = text.find("uri=\"" + root + "a.html\"");
    const std::size_t b = text.find("uri=\"" + root + "b.html\"");
    ASSERT_NE(home, std::string::npos) << text;
    // Together with the check that b was found, this order also proves that home and a are
    // present, as a failed search gives the largest possible value.
    EXPECT_LT(home, a);
    EXPECT_LT(a, b);
    ASSERT_NE(b, std::string::npos);
    // b sits inside a, which sits inside the start page.
    EXPECT_EQ(text.substr(b).find("</page>\n</page>\n</page>\n"), text.substr(b).find("</page>\n"));

    // Lets go of the map and empties the web before reading, so the facts compared below can only
    // come from the file. The earlier map pointer must not be used from here on.
    CSiteMap::SetCurrentMap(nullptr);
    g_theWeb.Clear();
    CObjIStream stream(MakeClassId("RIRU"), MakeClassId("Site"));
    stream.Open(target.wstring().c_str(), nullptr);
    // The unique_ptr owns the object that was read, and the cast below only borrows it. The stream
    // is closed before the checks, so the object has to be complete without it.
    std::unique_ptr<CPersistentObj> read(stream.ReadObject());
    stream.Close();
    auto* back = dynamic_cast<CErrMap*>(read.get());
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back->GetStyle(), nullptr);
    EXPECT_EQ(back->GetStyle()->GetMapKind(), -1);
    EXPECT_EQ(back->GetStyle()->m_titleStyle.m_value, 2);
    ASSERT_NE(back->GetPageSetup()->GetRect(), nullptr);
    EXPECT_EQ(back->GetPageSetup()->GetRect()->right, 640);
    EXPECT_EQ(back->GetPageSetup()->GetRect()->bottom, 480);
    // Reading must also have filled the global web again, because Facts collects its pages there
    // and not from the map that was returned.
    EXPECT_EQ(Facts(), before);
    ASSERT_NE(back->GetRootPage(), nullptr);
    EXPECT_EQ(std::string(back->GetRootPage()->GetOwnLink()->GetUrlText()), root);
}

}  // namespace
