// Editing the replays while a crawl replays them.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "Crawl/Crawler.h"
#include "Crawl/Page.h"
#include "CrawlFixture.h"
#include "CrawlTestEnv.h"
#include "Fetch/Replayer.h"
#include "Linux/FormKeyStore.h"
#include "LoopbackServer.h"
#include "MinimalBrowserControl.h"
#include "TestFolders.h"

using loopback::CLoopbackServer;
using loopback::Reply;

namespace {

// The initialiser runs during static initialisation, so the private environment is in place before
// a test body starts. The comma expression discards the call's result and leaves true for the
// constant.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("replay-concurrency", {}, testsupport::Resources::Shipped), true);

constexpr int kPages = 12;

// The crawl on the test's own thread and the editor thread share the global replayer. The tests
// serve the pages, record a replay for each, and then edit those replays for as long as the crawl
// runs.
class ReplayConcurrencyTest : public crawltest::CCrawlFixture<CMinimalBrowserControl> {
protected:
    // The key store goes in before the base set-up, so form values protected from here on use keys
    // in this test's temporary folder.
    void SetUp() override {
        SetFormKeyStore(std::make_shared<CFileFormKeyStore>(m_folder.Dir() + "keys"));
        CCrawlFixture::SetUp();
        if (HasFatalFailure()) return;
    }
    // The replayer is a global that outlives the fixture. It is pointed at a file the test never
    // writes, and only after the base class has taken the crawl down.
    void TearDown() override {
        CCrawlFixture::TearDown();
        g_theReplayer.Load(m_folder.WideFile("none.xml"));
        SetFormKeyStore(nullptr);
    }

    CLoopbackServer m_server;
};

TEST_F(ReplayConcurrencyTest, EditsDuringACrawlAreSafe) {
    std::string index;
    for (int i = 0; i < kPages; ++i) {
        const std::string path = "/p" + std::to_string(i);
        index += "<a href=\"" + path + "\">" + path + "</a>\n";
        // Each page needs a form for its replay to be matched with, and /done is the replay's
        // target, so a request for /p3/done can be told from a visit to /p3.
        m_server.Serve(path, Reply::Text("text/html", crawltest::Html("<form><input type=\"hidden\" name=\"t\" "
                                                                       "value=\"1\"/></form>\n")));
        m_server.Serve(path + "/done", Reply::Text("text/html", crawltest::Html("ok\n")));
    }
    for (int i = 0; i < kPages; ++i) {
        const std::string url = m_server.HttpUrl("/p" + std::to_string(i));
        // Copying char by char into a wide string works because these addresses are plain ASCII.
        const std::wstring wide(url.begin(), url.end());
        const std::string action = url + "/done";
        g_theReplayer.RecordPost(wide, std::wstring(action.begin(), action.end()), "a=1");
    }
    m_server.Serve("/", Reply::Text("text/html", crawltest::Html(index)));

    std::atomic<bool> crawling{true};
    // The thread captures locals by reference, so it has to be joined before they go out of scope.
    std::thread editor([&] {
        int round = 0;
        while (crawling.load()) {
            const std::string url = m_server.HttpUrl("/p" + std::to_string(round % kPages));
            const std::wstring wide(url.begin(), url.end());
            // Since 12 is a multiple of 3, the rounds that disable always hit pages 0, 3, 6 and 9.
            // Round 15, for instance, disables page 3. The other eight pages keep an enabled
            // replay throughout.
            g_theReplayer.SetEnabled(wide, round % 3 != 0);
            // Adding and deleting an entry for an address outside the crawl makes the set of
            // replays grow and shrink while the crawl looks entries up.
            g_theReplayer.RecordPost(L"http://elsewhere.test/" + std::to_wstring(round), L"", "b=2");
            g_theReplayer.Delete(L"http://elsewhere.test/" + std::to_wstring(round));
            ++round;
        }
    });
    CCrawler(m_server.HttpUrl("/").c_str()).Crawl(kCrawlEntireSite, false);
    // The flag is cleared only after Crawl returns, so edits go on for the whole crawl. The join
    // then makes the checks below run without a second thread.
    crawling = false;
    editor.join();

    // Every page still has its replay, and the replayed results are pages.
    long replayed = 0;
    for (int i = 0; i < kPages; ++i) {
        const std::string url = m_server.HttpUrl("/p" + std::to_string(i));
        EXPECT_TRUE(g_theReplayer.GetEntryText(MakeUtf(url)).has_value());
        replayed += m_server.RequestsFor("/p" + std::to_string(i) + "/done").size();
    }
    // Only a lower bound can be checked: whether pages 0, 3, 6 and 9 are replayed depends on how
    // the edits fall.
    EXPECT_GT(replayed, 0);
}

}  // namespace
