// A whole crawl against a hostile server: every page gets a clear status, the
// crawl ends in bounded time and memory, and the healthy pages, the results
// document and the next crawl are unharmed. Plus robots.txt files that are
// huge, endless or slow.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ArchiveTestSupport.h"
#include "Check/Validator.h"
#include "Crawl/Crawler.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "CrawlFixture.h"
#include "CrawlTestEnv.h"
#include "Foundation/HostCommon.h"
#include "Foundation/HostInterface.h"
#include "Foundation/PageStatus.h"
#include "Foundation/TextConvert.h"
#include "HostileServer.h"
#include "Linux/TransferCallbacks.h"
#include "Linux/Thread.h"
#include "LoopbackServer.h"
#include "MinimalBrowserControl.h"
#include "Prefs/Prefs.h"
#include "TestFolders.h"
#include "TestHost.h"
#include "TrustedCaFile.h"

using crawltest::FindPage;
using crawltest::Html;
using hostile::CHostileServer;
using namespace std::chrono_literals;

namespace {

// The comma expression calls the setup for its effect and yields true, so it runs while the
// program's globals are initialised, ahead of the tests. Nothing reads the variable, hence
// maybe_unused.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("crawl-hostile", {}, testsupport::Resources::Shipped), true);

// Linux reports ru_maxrss in KiB, so dividing by 1024 gives MiB. The figure is the high-water mark
// of the whole process and never falls: a bound checked here also covers the tests that ran
// earlier in the same process.
long PeakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// Goes from the status to its text id and from there to the host's string; an id without a string
// gives an empty result.
std::string StatusText(int status) {
    const wchar_t* text = HostCommonFindString(GetStatusInfo(status)->textId);
    return text ? WCharsToUtf8String(text) : std::string();
}

// Copies the addresses out under the web's mutex, so callers can compare them after the lock is
// released.
std::vector<std::string> LinksOut(const CPage* page) {
    CThreadLock guard(g_theWeb.GetMutex());
    std::vector<std::string> links;
    for (const CLink* link : page->GetLinksOut()) links.push_back(link->GetUrlText());
    return links;
}

// Pages without an own link are left out, and if two pages share an address the later one wins.
// Saving and reloading is judged by comparing two of these maps.
std::map<std::string, int> StatusesByUrl() {
    std::map<std::string, int> statuses;
    for (CPage* page : crawltest::AllPages()) {
        if (page->GetOwnLink()) statuses[page->GetOwnLink()->GetUrlText()] = page->GetStatus();
    }
    return statuses;
}

class CrawlHostileTest : public crawltest::CCrawlFixture<CMinimalBrowserControl> {
protected:
    // A fatal assertion in the base SetUp only returns from that function, so the failure has to
    // be asked for here before going on.
    void SetUp() override {
        CCrawlFixture::SetUp();
        if (HasFatalFailure()) return;
        CPrefs::Global().m_pageTimeout.m_value = 2000;
        CPrefs::Global().m_downloadWorkers = 4;
        // The links run c to a to b. Neither a nor b leads to c, so a crawl starting at a finds c
        // only if it is given as an additional start address.
        m_server.Route("/ok/a.html", CHostileServer::Complete("text/html", Html("<a href=\"b.html\">b</a>\n")));
        m_server.Route("/ok/b.html", CHostileServer::Complete("text/html", Html("<p>b</p>\n")));
        m_server.Route("/ok/c.html", CHostileServer::Complete("text/html", Html("<a href=\"a.html\">a</a>\n")));
    }
    // An ASSERT in here leaves only this helper; the calling test carries on after it.
    void ExpectHealthyPages() {
        for (const char* path : {"/ok/a.html", "/ok/b.html", "/ok/c.html"}) {
            CPage* page = FindPage(m_server.Url(path));
            ASSERT_NE(page, nullptr) << path;
            EXPECT_EQ(page->GetStatus(), 200) << path;
        }
        // The start page also carries the crawl's additional start links.
        const std::vector<std::string> fromA = LinksOut(FindPage(m_server.Url("/ok/a.html")));
        EXPECT_NE(std::find(fromA.begin(), fromA.end(), m_server.Url("/ok/b.html")), fromA.end());
        // Page c can be held to an exact list because it is not the start page of a crawl that has
        // additional addresses; for a, only the presence of b is checked.
        EXPECT_EQ(LinksOut(FindPage(m_server.Url("/ok/c.html"))), std::vector<std::string>{m_server.Url("/ok/a.html")});
    }

    // GoogleTest builds a new fixture object for each test, so routes and request log start afresh
    // each time.
    CHostileServer m_server;
};

TEST_F(CrawlHostileTest, EveryPageEndsWithAClearStatusAndNothingIsLost) {
    // Registers the routes and returns, for each, the path and the status its page must end with.
    const std::vector<hostile::HostileCase> cases = hostile::AddHostileEndpoints(m_server, kTransferBodyCap);
    std::vector<NarrowString> additional;
    for (const hostile::HostileCase& c : cases) additional.push_back(m_server.Url(c.path));
    additional.push_back(m_server.Url("/ok/c.html"));

    const auto started = std::chrono::steady_clock::now();
    CCrawler(m_server.Url("/ok/a.html").c_str(), additional).Crawl(kCrawlEntireSite, false);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_LT(PeakRssMiB(), 512);
    // No worker thread may outlive the call to Crawl.
    EXPECT_EQ(CAsyncThread::GetLiveCount(), 0);

    for (const hostile::HostileCase& c : cases) {
        CPage* page = FindPage(m_server.Url(c.path));
        ASSERT_NE(page, nullptr) << c.path;
        EXPECT_EQ(page->GetStatus(), c.status) << c.path;
        EXPECT_EQ(StatusText(page->GetStatus()), StatusText(c.status)) << c.path;
        // A page without a copy on disk makes file_size set the error code, and the size check is
        // then skipped: a missing copy is acceptable, one above the cap is not.
        std::error_code ignored;
        const auto size = std::filesystem::file_size(WideToUtf8(m_control.GetLocalFile(page, kLocalFileCopy)), ignored);
        if (!ignored) {
            EXPECT_LE(size, kTransferBodyCap) << c.path;
        }
    }
    ExpectHealthyPages();

    // From the server's log: the redirect cycle is walked once, the endless
    // chain once as far as the redirect limit (15: 16 requests), and nothing
    // else is asked for twice but the site's one alias probe (a HEAD of an
    // address and of its twin with "/" added).
    std::map<std::string, int> asked;
    int chain = 0;
    for (const std::string& path : m_server.Requests()) {
        ++asked[path];
        if (path.rfind("/r/", 0) == 0) ++chain;
    }
    int probes = 0;
    for (const auto& [path, count] : asked) {
        // The log holds paths without methods. If "/x" was asked for twice and "/x/" once, "/x"
        // counts as the probe, while "/x/" still has to pass the check for a single request.
        if (count == 2 && asked.count(path + "/")) {
            ++probes;
            continue;
        }
        EXPECT_EQ(count, 1) << path;
    }
    EXPECT_LE(probes, 1);
    EXPECT_EQ(asked["/self"], 1);
    // At least two requests show that a redirect was followed at all. The upper bound is the 16 of
    // the redirect limit plus 2, as many as an alias probe makes.
    EXPECT_GE(chain, 2);
    EXPECT_LE(chain, 16 + 2);

    // The results document keeps every status, the new ones included.
    const std::map<std::string, int> before = StatusesByUrl();
    const std::wstring document = Utf8ToWide(m_folder.File("hostile.qzrk"));
    ASSERT_EQ(testsupport::SaveDocument(document, &g_theWeb), 0);
    {
        // Emptied before loading, so that the statuses compared below can come only from the
        // document.
        CThreadLock guard(g_theWeb.GetMutex());
        g_theWeb.Clear();
    }
    {
        CObjIStream stream(testsupport::kFileType, testsupport::kCreator);
        stream.Open(document.c_str(), nullptr);
        stream.ReadObject(&g_theWeb);
        stream.Close();
    }
    EXPECT_EQ(StatusesByUrl(), before);

    // The same process crawls again.
    {
        // Emptied again, so the pages found afterwards belong to the second crawl. It starts at c,
        // from where links alone reach a and b.
        CThreadLock guard(g_theWeb.GetMutex());
        g_theWeb.Clear();
    }
    CCrawler(m_server.Url("/ok/c.html").c_str()).Crawl(kCrawlEntireSite, false);
    ExpectHealthyPages();
}

TEST_F(CrawlHostileTest, CancellingMidCrawlReturnsPromptly) {
    // Raised from the fixture's 2000 so that the cancel request, not the page timeout, is what
    // ends the stalled transfers.
    CPrefs::Global().m_pageTimeout.m_value = 60000;
    std::vector<NarrowString> additional;
    // Eight stalled pages against four download workers: some are still waiting for a worker when
    // the cancel arrives.
    for (int i = 0; i < 8; ++i) {
        const std::string path = "/slow/" + std::to_string(i);
        m_server.Route(path, CHostileServer::Trickle("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n"));
        additional.push_back(m_server.Url(path));
    }
    std::chrono::steady_clock::time_point cancelled;
    std::thread cancel([&] {
        std::this_thread::sleep_for(1s);
        // Taken before the request is made, so the whole reaction is measured. The main thread
        // reads it only after join, which makes the unsynchronised write visible to it.
        cancelled = std::chrono::steady_clock::now();
        testhost::SetCrawlerState(kCrawlerCancelRequested);
    });
    CCrawler(m_server.Url("/ok/a.html").c_str(), additional).Crawl(kCrawlEntireSite, false);
    const auto ended = std::chrono::steady_clock::now();
    cancel.join();
    EXPECT_LT(ended - cancelled, 2s);
}

TEST_F(CrawlHostileTest, CertificateForAnotherNameEndsTheCrawlWithItsStatus) {
    const std::string folder = loopback::CLoopbackServer::PrivateFolder();
    const std::string key = folder + "/other-key.pem";
    const std::string certificate = folder + "/other-cert.pem";
    loopback::MakeSelfSignedCertificate("DNS:other.test", key, certificate);
    httplib::SSLServer server(certificate.c_str(), key.c_str());
    // Checked before the listener thread exists: returning early with a joinable std::thread would
    // terminate the process.
    ASSERT_TRUE(server.is_valid());
    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(Html("<a href=\"x.html\">x</a>\n"), "text/html");
    });
    // The port is bound before the thread starts, so its number is known for the start address.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread listener([&] { server.listen_after_bind(); });
    const std::string start = "https://127.0.0.1:" + std::to_string(port) + "/";
    {
        // Trusted, but issued for another name.
        const testsupport::CTrustedCaFile trust(certificate);
        const auto started = std::chrono::steady_clock::now();
        CCrawler(start.c_str()).Crawl(kCrawlEntireSite, false);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    }
    // listen_after_bind returns only once the server is stopped; joining first would wait forever.
    server.stop();
    listener.join();

    CPage* page = FindPage(start);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->GetStatus(), kPageStatusCertificate);
    EXPECT_EQ(StatusText(page->GetStatus()), "SSL certificate has expired or is invalid");
}

// Eight answers past the cap: no copy stays on disk, and each view-source
// page is a few lines that say why.
TEST_F(CrawlHostileTest, RefusedResponsesKeepNoCopyAndTheirViewSourceSaysWhy) {
    std::vector<NarrowString> additional;
    for (int i = 0; i < 8; ++i) {
        const std::string path = "/big/" + std::to_string(i) + ".html";
        m_server.Route(path, CHostileServer::EndlessChunked("text/html"));
        additional.push_back(m_server.Url(path));
    }
    CCrawler(m_server.Url("/ok/a.html").c_str(), additional).Crawl(kCrawlEntireSite, false);
    for (const NarrowString& url : additional) {
        CPage* page = FindPage(url);
        ASSERT_NE(page, nullptr) << url;
        EXPECT_EQ(page->GetStatus(), kPageStatusTooLarge) << url;
        const std::string copy = WideToUtf8(m_control.GetLocalFile(page, kLocalFileCopy));
        EXPECT_FALSE(std::filesystem::exists(copy)) << copy;
        CValidator validator;
        // Returns the path of the written file; an empty path means there is none to read.
        const WideString view = page->SaveViewSource(&validator, 1, true);
        ASSERT_FALSE(view.empty()) << url;
        std::ifstream in(WideToUtf8(view), std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_LT(text.size(), 64u * 1024) << url;
        EXPECT_NE(text.find("No copy of this response was kept: status 906 (" + StatusText(kPageStatusTooLarge) +
                            ")."),
                  std::string::npos)
            << url;
    }
}

// A page of a million links: run by hand (ZEN_HUGE_PAGE_TEST=1), it takes
// tens of seconds.
TEST_F(CrawlHostileTest, MillionLinksOnOnePageEndWithinTheBounds) {
    if (!std::getenv("ZEN_HUGE_PAGE_TEST")) GTEST_SKIP() << "set ZEN_HUGE_PAGE_TEST=1 to run";
    CPrefs::Global().m_maxPageCount.m_value = 1000;
    std::string body;
    // A link with a six-digit number takes 31 bytes, so a million need about 31 million; the 47
    // million reserved here avoid reallocation while the body grows.
    body.reserve(45u << 20);
    for (int i = 0; i < 1000000; ++i) body += "<a href=\"/p/" + std::to_string(i) + ".html\">l</a>\n";
    m_server.Route("/huge.html", CHostileServer::Complete("text/html", Html(body)));
    m_server.Route("/p/", CHostileServer::Complete("text/html", Html("<p>p</p>\n")));
    // clear alone keeps the capacity; shrink_to_fit asks for it back, so this copy need not add to
    // the peak measured below.
    body.clear();
    body.shrink_to_fit();

    const auto started = std::chrono::steady_clock::now();
    CCrawler(m_server.Url("/huge.html").c_str()).Crawl(kCrawlEntireSite, false);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    const std::size_t pages = crawltest::AllPages().size();
    std::printf("million links: %lld ms, %zu pages, peak RSS %ld MiB\n", static_cast<long long>(took.count()), pages,
                PeakRssMiB());
    EXPECT_LT(took, 120s);
    // Leaves some room above the page limit of 1000 set at the start.
    EXPECT_LE(pages, 1100u);
    EXPECT_LT(PeakRssMiB(), 2048);
}

// robots.txt -----------------------------------------------------------------------------

class CrawlHostileRobotsTest : public CrawlHostileTest {
protected:
    void SetUp() override {
        CrawlHostileTest::SetUp();
        CPrefs::Global().m_useREP.m_value = 1;
        // One link into each directory that a robots.txt may block: whether each is requested
        // tells which rules took effect.
        m_server.Route("/home.html", CHostileServer::Complete(
                                         "text/html", Html("<a href=\"/private/p.html\">p</a> <a href=\"/late/l.html\">l</a>\n")));
        m_server.Route("/private/", CHostileServer::Complete("text/html", Html("<p>p</p>\n")));
        m_server.Route("/late/", CHostileServer::Complete("text/html", Html("<p>l</p>\n")));
    }
    // Asks the server's log for the exact path, since a blocked page may be known to the web
    // without having been fetched.
    bool Requested(const std::string& path) const {
        for (const std::string& asked : m_server.Requests())
            if (asked == path) return true;
        return false;
    }
    // Null when there is no start site. The lock covers only the lookup; the tests use the page
    // after Crawl has returned.
    CPage* RobotsPage() const {
        CThreadLock guard(g_theWeb.GetMutex());
        return g_theWeb.GetStartSite() ? g_theWeb.GetStartSite()->GetRobotsTxtPage() : nullptr;
    }
};

TEST_F(CrawlHostileRobotsTest, HugeFileIsReadOnlyAsFarAsTheParseLimit) {
    std::string file = "User-agent: *\nDisallow: /private/\n";
    // Each filler line is a 100-byte comment, so it adds length without adding a rule.
    const std::string filler = "# " + std::string(97, '-') + "\n";
    while (file.size() < 600 * 1024) file += filler;
    // The first rules take 34 bytes and 6144 filler lines follow, so this rule begins at byte
    // 614,434. It must have no effect, which is why /late/l.html is expected to be fetched.
    file += "Disallow: /late/\n";
    while (file.size() < 10 * 1024 * 1024) file += filler;
    m_server.Route("/robots.txt", CHostileServer::Complete("text/plain", file));

    CCrawler(m_server.Url("/home.html").c_str()).Crawl(kCrawlEntireSite, false);
    EXPECT_FALSE(Requested("/private/p.html"));
    EXPECT_TRUE(Requested("/late/l.html"));
    CPage* late = FindPage(m_server.Url("/late/l.html"));
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(late->GetStatus(), 200);
    ASSERT_NE(RobotsPage(), nullptr);
    EXPECT_EQ(RobotsPage()->GetStatus(), 200);
}

TEST_F(CrawlHostileRobotsTest, EndlessFileReadsTheSameWay) {
    m_server.Route("/robots.txt", [](hostile::CHostileConnection& c) {
        if (!c.Send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
        const std::string rules = "User-agent: *\nDisallow: /private/\n";
        // Chunk sizes are hexadecimal: 22 is 34, the length of the two rule lines, and 2000 below
        // is 8192, or 2 + 8189 + 1. Changing either text means changing its size too.
        if (!c.Send("22\r\n" + rules + "\r\n")) return;
        const std::string block = "# " + std::string(8189, '-') + "\n";
        // No closing chunk is ever sent; the loop ends when a send fails, so the crawl has to stop
        // reading by itself and still use the rules it has.
        while (c.Send("2000\r\n" + block + "\r\n")) {
        }
    });
    CCrawler(m_server.Url("/home.html").c_str()).Crawl(kCrawlEntireSite, false);
    ASSERT_NE(RobotsPage(), nullptr);
    EXPECT_EQ(RobotsPage()->GetStatus(), 200);
    EXPECT_FALSE(Requested("/private/p.html"));
    EXPECT_TRUE(Requested("/late/l.html"));
}

TEST_F(CrawlHostileRobotsTest, SlowFileTimesOutAndBlocksTheSite) {
    m_server.Route("/robots.txt", CHostileServer::Trickle("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n"));
    CCrawler(m_server.Url("/home.html").c_str()).Crawl(kCrawlEntireSite, false);
    ASSERT_NE(RobotsPage(), nullptr);
    // With the file timed out, no rules are known and both links stay unrequested, /late/
    // included.
    EXPECT_EQ(RobotsPage()->GetStatus(), 900);
    EXPECT_FALSE(Requested("/late/l.html"));
    EXPECT_FALSE(Requested("/private/p.html"));
}

}  // namespace
