// Page transfers against a hostile server: every response that is slow,
// endless, huge, lying, damaged or reset ends in bounded time with a clear
// status, and the local copy never passes its cap.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Crawl/PageHeaders.h"
#include "Fetch/RobotsTxt.h"
#include "Foundation/PageStatus.h"
#include "Foundation/HostCommon.h"
#include "Foundation/HostInterface.h"
#include "Foundation/TextConvert.h"
#include "HostileServer.h"
#include "Linux/CurlTransfer.h"
#include "Linux/TransferCallbacks.h"
#include "MinimalBrowserControl.h"
#include "Prefs/Prefs.h"
#include "TestHost.h"

using hostile::CHostileServer;
using namespace std::chrono_literals;

namespace {

std::string Head(int status, const std::string& lines) {
    // The lines must bring their own CRLF, and no blank line is added to end the head: Head(200,
    // "A: b\r\n") gives "HTTP/1.1 200 X\r\nA: b\r\n".
    return "HTTP/1.1 " + std::to_string(status) + " X\r\n" + lines;
}

std::size_t HeaderBytesKept(const CPageHeaders& headers) {
    std::size_t bytes = 0;
    // Counts the characters of names and values only, without separators or line ends, and each
    // only up to its first NUL.
    for (const auto& field : headers.GetHeaderMap()) bytes += std::strlen(field.first.c_str()) + std::strlen(field.second.c_str());
    return bytes;
}

std::string StatusText(int status) {
    // The status must have an entry in the status table, since the result is used without a check.
    const wchar_t* text = HostCommonFindString(GetStatusInfo(status)->textId);
    return text ? WCharsToUtf8String(text) : std::string();
}

// Gives each test its own server and a short page time-out, and measures how long a fetch takes,
// because ending in time is as much a part of the result as status and copy.
class HostileTransferTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fetchtest::PrepareProcess(); }
    void SetUp() override {
        testhost::Reset();
        testhost::SetCrawlerState(kCrawlerScanning);
        ASSERT_TRUE(m_control.Init());
        m_savedTimeout = CPrefs::Global().m_pageTimeout.m_value;
        // Two seconds let a stalled response run out well inside the five seconds the tests allow.
        CPrefs::Global().m_pageTimeout.m_value = 2000;
    }
    void TearDown() override {
        CPrefs::Global().m_pageTimeout.m_value = m_savedTimeout;
        m_control.Term();
        testhost::Reset();
    }

    struct Fetched {
        CPageHeaders headers;
        std::string copy;
        std::chrono::steady_clock::duration took;
    };
    Fetched Fetch(const std::string& path, int kind = kLinkHyperlink) {
        CTestPage page(m_server.Url(path), nullptr, nullptr, kind);
        // Only the download is timed; reading and removing the copy come after the clock is
        // stopped.
        const auto started = std::chrono::steady_clock::now();
        Fetched fetched{m_control.DownloadPage(page.Get()), {}, {}};
        fetched.took = std::chrono::steady_clock::now() - started;
        const std::wstring copy = m_control.GetLocalFile(page.Get(), kLocalFileCopy);
        fetched.copy = fetchtest::ReadFileBytes(copy);
        std::remove(WideToUtf8(copy).c_str());
        return fetched;
    }

    CHostileServer m_server;
    CMinimalBrowserControl m_control;
    std::int64_t m_savedTimeout = 0;
};

TEST_F(HostileTransferTest, EachHostileResponseEndsWithItsStatus) {
    // Registers the endpoints and returns for each its path, the expected status and the largest
    // copy allowed.
    for (const hostile::HostileCase& c : hostile::AddHostileEndpoints(m_server, kTransferBodyCap)) {
        const Fetched fetched = Fetch(c.path);
        EXPECT_EQ(fetched.headers.GetStatus(), c.status) << c.path;
        // Statuses from 900 up are the engine's own, so their text must come from its string
        // table; for lower ones the text is not compared.
        if (c.status >= 900) {
            EXPECT_EQ(std::string(fetched.headers.GetStatusText().c_str()), StatusText(c.status)) << c.path;
        }
        EXPECT_LE(fetched.copy.size(), c.copyAtMost) << c.path;
        EXPECT_LE(HeaderBytesKept(fetched.headers), kTransferHeaderCap) << c.path;
        EXPECT_LT(fetched.took, 5s) << c.path;
    }
}
TEST_F(HostileTransferTest, BodyPastItsLengthIsCutAtTheLength) {
    std::string body(100, 'a');
    // The surplus uses another letter, so a single byte past the announced 100 would show in the
    // copy.
    body += std::string(10000, 'z');
    m_server.Route("/long", CHostileServer::Raw(
                                Head(200, "Content-Length: 100\r\nContent-Type: application/octet-stream\r\n"), body));
    const Fetched fetched = Fetch("/long");
    EXPECT_EQ(fetched.headers.GetStatus(), 200);
    EXPECT_EQ(fetched.copy, std::string(100, 'a'));
}

TEST_F(HostileTransferTest, CapStopsAnnouncedAndUnannouncedBodies) {
    const std::size_t cap = kTransferBodyCap;
    // One byte over the cap is the smallest body to be refused and the cap itself the largest to
    // be kept. Each size is served with its length announced and again chunked, where the excess
    // shows only as the bytes arrive.
    m_server.Route("/over", CHostileServer::Filled("application/octet-stream", cap + 1, 'o', true));
    m_server.Route("/over-chunked", CHostileServer::Filled("application/octet-stream", cap + 1, 'o', false));
    m_server.Route("/at", CHostileServer::Filled("application/octet-stream", cap, 'a', true));
    m_server.Route("/at-chunked", CHostileServer::Filled("application/octet-stream", cap, 'a', false));
    m_server.Route("/endless", CHostileServer::EndlessChunked("application/octet-stream"));

    for (const char* path : {"/over", "/over-chunked"}) {
        const Fetched refused = Fetch(path);
        EXPECT_EQ(refused.headers.GetStatus(), 906) << path;
        // Nothing remains even of the chunked body, although its first bytes were within the cap.
        EXPECT_EQ(refused.copy.size(), 0u) << path;
    }
    for (const char* path : {"/at", "/at-chunked"}) {
        const Fetched exact = Fetch(path);
        EXPECT_EQ(exact.headers.GetStatus(), 200) << path;
        EXPECT_EQ(exact.copy.size(), cap) << path;
        EXPECT_EQ(exact.copy.find_first_not_of('a'), std::string::npos) << path;
    }
    // The capped copy of a refused body is not kept.
    const Fetched endless = Fetch("/endless");
    EXPECT_EQ(endless.headers.GetStatus(), 906);
    EXPECT_EQ(endless.copy.size(), 0u);
}

TEST_F(HostileTransferTest, RobotsTxtStopsAfterWhatIsReadAndCountsAsComplete) {
    std::string rules = "User-agent: *\nDisallow: /private/\n";
    m_server.Route("/robots.txt", [&](hostile::CHostileConnection& c) {
        if (!c.Send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
        std::string first = rules + std::string(1000, '#') + "\n";
        std::string chunk;
        // Never ends by itself: the loop stops when a send fails because the client has closed the
        // connection.
        while (true) {
            // The first block carries the rules, later ones are comment lines of 8001 bytes. The
            // text is copied here, so clearing first below does not affect it.
            const std::string block = first.empty() ? std::string(8000, '#') + "\n" : first;
            first.clear();
            char size[16];
            // Chunk sizes are hexadecimal: a block of 8001 bytes is announced as "1f41".
            std::snprintf(size, sizeof size, "%zx\r\n", block.size());
            if (!c.Send(size + block + "\r\n")) return;
        }
    });
    // The link kind is what makes this a robots.txt fetch; the address alone does not.
    const Fetched endless = Fetch("/robots.txt", kLinkRobotsTxt);
    EXPECT_EQ(endless.headers.GetStatus(), 200);
    // One byte beyond the parse limit is allowed, so the copy may have either of two sizes.
    EXPECT_LE(endless.copy.size(), CRobotsTxt::kParseLimit + 1);
    EXPECT_GE(endless.copy.size(), CRobotsTxt::kParseLimit);
    // The server sent a bare line feed after the asterisk; the copy has a carriage return there,
    // so line ends are converted on the way.
    EXPECT_EQ(endless.copy.compare(0, 14, "User-agent: *\r"), 0);

    // An ordinary page at the same address has no such limit.
    const Fetched page = Fetch("/robots.txt");
    EXPECT_EQ(page.headers.GetStatus(), 906);
}

TEST_F(HostileTransferTest, CancellingEndsAnEndlessTransfer) {
    m_server.Route("/trickle", CHostileServer::Trickle(Head(200, "Content-Length: 1000\r\n")));
    // Raised to a minute so that the time-out cannot be what ends the transfer.
    CPrefs::Global().m_pageTimeout.m_value = 60000;
    std::thread cancel([] {
        std::this_thread::sleep_for(300ms);
        testhost::SetCrawlerState(kCrawlerCancelRequested);
    });
    const Fetched fetched = Fetch("/trickle");
    // Joined before any check, since destroying a thread that is still joinable would end the
    // process.
    cancel.join();
    EXPECT_EQ(fetched.headers.GetStatus(), 1000);
    // The request to cancel comes after 300 ms, which leaves the transfer two seconds to notice
    // it.
    EXPECT_LT(fetched.took, 2300ms);
}

}  // namespace
