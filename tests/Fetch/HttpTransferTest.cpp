// Page downloads and header probes against the loopback server: local copies,
// statuses, redirects, cancelling and concurrent transfers.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/DateTime.h"
#include "Foundation/DebugLog.h"
#include "Foundation/HostInterface.h"
#include "Foundation/StringFormat.h"
#include "Foundation/StringPool.h"
#include "Foundation/TextConvert.h"
#include "Linux/CurlTransfer.h"
#include "LoopbackServer.h"
#include "MinimalBrowserControl.h"
#include "Prefs/Prefs.h"
#include "TestHost.h"
#include "TrustedCaFile.h"

using loopback::CLoopbackServer;
using loopback::Framing;
using loopback::Reply;
using namespace std::chrono_literals;

namespace {

std::string Gzip(const std::string& text) {
    z_stream stream = {};
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&stream, text.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Restores a preference value when the test ends.
class CPrefGuard {
public:
    explicit CPrefGuard(CPrefsLong& value, std::int64_t set) : m_value(value), m_saved(value.m_value) {
        m_value.m_value = set;
    }
    ~CPrefGuard() { m_value.m_value = m_saved; }

private:
    CPrefsLong& m_value;
    std::int64_t m_saved;
};

// The debug log, written to a file of the test's own while it runs.
class CLogCapture {
public:
    CLogCapture() {
        m_path = CLoopbackServer::PrivateFolder() + "/log-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
        g_theLog.StopLogging();
        g_theLog.StartLogging(kLogTrace | kLogInfo | kLogError | kLogDetail | kLogStartup, Utf8ToWide(m_path).c_str());
    }
    ~CLogCapture() {
        g_theLog.StopLogging();
        std::remove(m_path.c_str());
    }
    std::string Text() const { return fetchtest::ReadFileBytes(m_path); }

private:
    std::string m_path;
};

class HttpTransferTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fetchtest::PrepareProcess(); }
    void SetUp() override {
        testhost::Reset();
        testhost::SetCrawlerState(kCrawlerScanning);
        ASSERT_TRUE(m_control.Init());
        m_trust.Use(CLoopbackServer::CertificatePath());
    }
    void TearDown() override {
        // Closes the shared connections, so the server stops at once.
        m_control.Term();
        testhost::Reset();
    }

    testsupport::CTrustedCaFile m_trust;
    CLoopbackServer m_server;
    CMinimalBrowserControl m_control;
};

class BodyTest : public HttpTransferTest, public ::testing::WithParamInterface<bool> {
protected:
    std::string Url(const std::string& path) { return GetParam() ? m_server.HttpsUrl(path) : m_server.HttpUrl(path); }

    struct Fetched {
        CPageHeaders headers;
        std::string copy;
        std::uint64_t hash;
    };
    Fetched Fetch(const std::string& path) {
        CTestPage page(Url(path));
        Fetched fetched{m_control.DownloadPage(page.Get()), {}, 0};
        fetched.copy = fetchtest::ReadFileBytes(m_control.GetLocalFile(page.Get(), kLocalFileCopy));
        fetched.hash = fetchtest::ContentHashOf(page.Get());
        std::remove(WideToUtf8(m_control.GetLocalFile(page.Get(), kLocalFileCopy)).c_str());
        return fetched;
    }
};

TEST_P(BodyTest, LocalCopiesAreWrittenByType) {
    std::string manyLines;
    for (int i = 0; i < 12; ++i) manyLines += "p{}\r\n";
    struct Case {
        const char* label;
        const char* type;
        std::string served;
        std::string copy;
    };
    const Case cases[] = {
        {"mixed ends", "text/html", "a\r\nb\nc\rd", "a\r\nb\r\nc\r\nd"},
        {"CR CR LF", "text/html", "a\r\r\nb", "a\r\nb"},
        {"one-line css", "text/css", "a{x:1}b{y:2}", "a{x:1}\r\nb{y:2}\r\n"},
        {"css with lines", "text/css", manyLines + "q{}\n", manyLines + "q{}\r\n"},
        {"FF FE", "text/html", std::string("\xFF\xFE<\0p\0\n\0", 8), std::string("\xFF\xFE<\0p\0\n\0", 8)},
        {"utf-16le", "text/html; charset=utf-16le", std::string("<\0p\0\n\0", 6), std::string("<\0p\0\n\0", 6)},
    };
    for (const Case& c : cases) {
        m_server.Serve("/body", Reply::Text(c.type, c.served));
        const Fetched fetched = Fetch("/body");
        EXPECT_EQ(fetched.headers.GetStatus(), 200) << c.label;
        EXPECT_EQ(fetched.copy, c.copy) << c.label;
        EXPECT_EQ(fetched.headers.GetBytesReceived(), static_cast<std::int32_t>(c.served.size())) << c.label;
    }
}

TEST_P(BodyTest, GzipAndChunkedBodiesMatchThePlainOne) {
    std::string page = "<html><head><title>t</title></head><body>\n";
    for (int i = 0; i < 300; ++i) page += "<p>line " + std::to_string(i) + "</p>\r\n";
    page += "</body></html>\n";

    m_server.Serve("/plain", Reply::Text("text/html", page));
    Reply gzip = Reply::Text("text/html", Gzip(page));
    gzip.m_headers.emplace_back("Content-Encoding", "gzip");
    m_server.Serve("/gzip", gzip);
    Reply chunked = Reply::Text("text/html", page);
    chunked.m_framing = Framing::Chunked;
    chunked.m_chunkSize = 7;
    m_server.Serve("/chunked", chunked);

    const Fetched plain = Fetch("/plain");
    ASSERT_EQ(plain.headers.GetStatus(), 200);
    for (const char* path : {"/gzip", "/chunked"}) {
        const Fetched other = Fetch(path);
        EXPECT_EQ(other.headers.GetStatus(), 200) << path;
        EXPECT_EQ(other.copy, plain.copy) << path;
        EXPECT_EQ(other.hash, plain.hash) << path;
    }
    const auto chunkedRequests = m_server.RequestsFor("/chunked");
    ASSERT_EQ(chunkedRequests.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(HttpAndHttps, BodyTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

TEST_F(HttpTransferTest, RootCopyNameAndMeasurements) {
    CLogCapture log;  // timings run only while the log is on
    Reply slow = Reply::Text("text/html", "<html>root</html>");
    slow.m_headerDelay = 30ms;
    m_server.Serve("/", slow);
    std::unique_ptr<CSite> site = MakeTestSite(m_server.HttpUrl("/"));
    CTestPage page(m_server.HttpUrl("/#section"), site.get());

    EXPECT_EQ(m_control.GetLastRequestTime(nullptr), 0);
    const std::int64_t before = GetTimeMs();
    const CPageHeaders headers = m_control.DownloadPage(page.Get());
    EXPECT_EQ(headers.GetStatus(), 200);

    const std::wstring copy = m_control.GetLocalFile(page.Get(), kLocalFileCopy);
    EXPECT_EQ(WideToUtf8(copy), FormatString("%s%p.htm", fetchtest::TempFolder().c_str(), static_cast<void*>(page.Get())));
    EXPECT_EQ(fetchtest::ReadFileBytes(copy), "<html>root</html>");
    const auto requests = m_server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].m_target, "/");

    EXPECT_TRUE(page->HasContentHash());
    EXPECT_EQ(fetchtest::ContentHashOf(page.Get()),
              HashBytes(HashInit(), "<html>root</html>", 17, true));
    EXPECT_EQ(headers.GetBytesReceived(), 17);
    EXPECT_GE(headers.GetDownloadTime(), 25);
    EXPECT_GE(m_control.GetDownloadTimerMs(), 25);
    EXPECT_GE(m_control.GetLastRequestTime(nullptr), before);
    EXPECT_EQ(m_control.GetLastRequestTime(site.get()), m_control.GetLastRequestTime(nullptr));
    std::remove(WideToUtf8(copy).c_str());
}

TEST_F(HttpTransferTest, FixturePagesArriveWithCrLfLines) {
    m_server.ServeFixture("/three-lines.html", "html/three-lines.html", "text/html");
    CTestPage page(m_server.HttpUrl("/three-lines.html"));
    EXPECT_EQ(m_control.DownloadPage(page.Get()).GetStatus(), 200);
    std::string expected;
    for (char c : fetchtest::ReadFileBytes(std::string(ZEN_FIXTURES_DIR) + "/html/three-lines.html")) {
        if (c == '\n') expected += '\r';
        if (c != '\r') expected += c;
    }
    EXPECT_EQ(fetchtest::ReadFileBytes(m_control.GetLocalFile(page.Get(), kLocalFileCopy)), expected);
    std::remove(WideToUtf8(m_control.GetLocalFile(page.Get(), kLocalFileCopy)).c_str());
}

TEST_F(HttpTransferTest, FailureStatuses) {
    CLogCapture log;
    Reply late = Reply::Text("text/html", "late");
    late.m_headerDelay = 3000ms;
    m_server.Serve("/late", late);
    m_server.ServeRedirectChain("/loop", 16, "/end");
    m_server.Serve("/end", Reply::Text("text/plain", "end"));

    struct Case {
        std::string url;
        std::int64_t timeout;
        bool trustTestCertificate;
        int status;
        const char* text;
    };
    const Case cases[] = {
        {m_server.HttpUrl("/late"), 1500, true, 900, "Timed Out"},
        {"http://127.0.0.1:" + std::to_string(CLoopbackServer::ClosedPort()) + "/", 180000, true, 904, "Cannot connect"},
        {m_server.HttpsUrl("/end"), 180000, false, 901, "SSL certificate has expired or is invalid"},
        {"ftp://127.0.0.1/", 180000, true, 903, "Invalid URL"},
        {m_server.HttpUrl("/loop/1"), 180000, true, 905, "Too many redirects"},
    };
    for (const Case& c : cases) {
        CPrefGuard timeout(CPrefs::Global().m_pageTimeout, c.timeout);
        m_trust.Use(c.trustTestCertificate ? CLoopbackServer::CertificatePath() : "");
        CTestPage page(c.url);
        const auto started = std::chrono::steady_clock::now();
        const CPageHeaders headers = m_control.DownloadPage(page.Get());
        EXPECT_EQ(headers.GetStatus(), c.status) << c.url;
        if (c.text) {
            EXPECT_EQ(std::string(headers.GetStatusText().c_str()), c.text) << c.url;
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms) << c.url;
        EXPECT_EQ(m_control.DownloadHeaders(c.url.c_str()).GetStatus(), c.status) << c.url;
        std::remove(WideToUtf8(m_control.GetLocalFile(page.Get(), kLocalFileCopy)).c_str());
    }
    EXPECT_EQ(log.Text().find("CurlErrToHttpStatus unexpected err=47\n"), std::string::npos);
}

TEST_F(HttpTransferTest, RedirectsReachTheRedirectRecord) {
    m_server.ServeRedirectChain("/hop", 3, "/final");
    m_server.Serve("/final", Reply::Text("text/plain", "here"));
    m_server.Serve("/direct", Reply::Text("text/plain", "here"));

    CTestPage redirected(m_server.HttpUrl("/hop/1"));
    CPageHeaders headers = m_control.DownloadPage(redirected.Get());
    EXPECT_EQ(headers.GetStatus(), 200);
    // The page moved to the chain's end: its address, its base, and the
    // address it was asked for kept as its alias.
    EXPECT_EQ(std::string(redirected->GetOwnLink()->GetUrlText()), m_server.HttpUrl("/final"));
    EXPECT_EQ(std::string(redirected->GetOwnLink()->GetAlias().c_str()), m_server.HttpUrl("/hop/1"));
    EXPECT_EQ(std::string(redirected->GetBaseLink()->GetUrlText()), m_server.HttpUrl("/final"));
    EXPECT_TRUE(headers.GetLocation().IsEmpty());
    EXPECT_EQ(fetchtest::ReadFileBytes(m_control.GetLocalFile(redirected.Get(), kLocalFileCopy)), "here");

    CTestPage direct(m_server.HttpUrl("/direct"));
    EXPECT_EQ(m_control.DownloadPage(direct.Get()).GetStatus(), 200);
    EXPECT_EQ(std::string(direct->GetOwnLink()->GetUrlText()), m_server.HttpUrl("/direct"));
    EXPECT_TRUE(direct->GetOwnLink()->GetAlias().IsEmpty());
    EXPECT_EQ(std::string(direct->GetBaseLink()->GetUrlText()), m_server.HttpUrl("/direct"));
    for (CTestPage* page : {&redirected, &direct})
        std::remove(WideToUtf8(m_control.GetLocalFile(page->Get(), kLocalFileCopy)).c_str());
}

TEST_F(HttpTransferTest, HeaderProbesSendHeadAndWriteNothing) {
    Reply reply = Reply::Text("text/html", "<p>x</p>", 404);
    reply.m_headers.emplace_back("ETag", "\"v1\"");
    m_server.Serve("/gone", reply);
    const CPageHeaders headers = m_control.DownloadHeaders(m_server.HttpUrl("/gone").c_str());
    EXPECT_EQ(headers.GetStatus(), 404);
    EXPECT_EQ(std::string(headers.GetETag().c_str()), "\"v1\"");
    const auto requests = m_server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].m_method, "HEAD");
    EXPECT_FALSE(requests[0].HasHeader("Authorization"));
    EXPECT_GT(m_control.GetLastRequestTime(nullptr), 0);
}

TEST_F(HttpTransferTest, CurlErrorsMapToStatuses) {
    CLogCapture log;
    const struct {
        CURLcode error;
        int status;
    } cases[] = {{CURLE_OK, 500},
                 {CURLE_UNSUPPORTED_PROTOCOL, 903},
                 {CURLE_URL_MALFORMAT, 903},
                 {CURLE_COULDNT_RESOLVE_HOST, 902},
                 {CURLE_COULDNT_CONNECT, 904},
                 {CURLE_OPERATION_TIMEDOUT, 900},
                 {CURLE_ABORTED_BY_CALLBACK, 1000},
                 {CURLE_RECV_ERROR, 904},
                 {CURLE_PARTIAL_FILE, 907},
                 {CURLE_TOO_MANY_REDIRECTS, 905},
                 {CURLE_FILESIZE_EXCEEDED, 906},
                 {CURLE_GOT_NOTHING, 907},
                 {CURLE_BAD_CONTENT_ENCODING, 907},
                 {CURLE_OUT_OF_MEMORY, 907},
                 {CURLE_WRITE_ERROR, 500},
                 {CURLE_SSL_CACERT_BADFILE, 901},
                 {CURLE_PEER_FAILED_VERIFICATION, 901},
                 {static_cast<CURLcode>(99), 503}};
    for (const auto& c : cases) EXPECT_EQ(CurlErrToHttpStatus(nullptr, c.error), c.status) << c.error;
    EXPECT_NE(log.Text().find("CurlErrToHttpStatus unexpected err=99\n"), std::string::npos);

    EXPECT_EQ(ServerResponseTimeoutSeconds(1500), 1);
    EXPECT_EQ(ServerResponseTimeoutSeconds(180000), 2);
    EXPECT_EQ(ServerResponseTimeoutSeconds(500), 0);
}

TEST_F(HttpTransferTest, LogLinesHideUserAndPassword) {
    CLogCapture log;
    m_server.Serve("/secret", Reply::Text("text/plain", "s"));
    const std::string url = "http://alice:hunter2@127.0.0.1:" + std::to_string(m_server.HttpPort()) + "/secret";
    CTestPage page(url);
    EXPECT_EQ(m_control.DownloadPage(page.Get()).GetStatus(), 200);
    EXPECT_EQ(m_control.DownloadHeaders(url.c_str()).GetStatus(), 200);
    const std::string text = log.Text();
    EXPECT_NE(text.find("DownloadPage IN http://127.0.0.1:"), std::string::npos);
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_EQ(text.find("alice"), std::string::npos);
    EXPECT_EQ(RedactUrlCredentials("https://u:p@h/x@y"), "https://h/x@y");
    std::remove(WideToUtf8(m_control.GetLocalFile(page.Get(), kLocalFileCopy)).c_str());
}

TEST_F(HttpTransferTest, CancelDuringATrickledBody) {
    Reply trickle = Reply::Text("application/octet-stream", std::string(100000, 'z'));
    trickle.m_tricklePause = 50ms;
    trickle.m_trickleBytes = 10;
    m_server.Serve("/trickle", trickle);
    CTestPage page(m_server.HttpUrl("/trickle"));

    auto download = std::async(std::launch::async, [&] { return m_control.DownloadPage(page.Get()); });
    ASSERT_TRUE(m_server.WaitForRequests(1, 5000ms));
    std::this_thread::sleep_for(300ms);
    const auto cancelled = std::chrono::steady_clock::now();
    testhost::SetCrawlerState(kCrawlerCancelRequested);
    ASSERT_EQ(download.wait_for(5000ms), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 2000ms);
    const CPageHeaders headers = download.get();
    EXPECT_EQ(headers.GetStatus(), 1000);
    std::remove(WideToUtf8(m_control.GetLocalFile(page.Get(), kLocalFileCopy)).c_str());
}

TEST_F(HttpTransferTest, ConcurrentTransfersShareOneAcceptLine) {
    m_server.Serve("/c", Reply::Text("text/html", "<p>concurrent</p>\n"));
    constexpr int kThreads = 4;
    constexpr int kTransfers = 50;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kTransfers; ++i) {
                CTestPage page(m_server.HttpUrl("/c?t=" + std::to_string(t) + "&i=" + std::to_string(i)));
                const CPageHeaders headers = (i % 5 == 0) ? m_control.DownloadHeaders(m_server.HttpUrl("/c").c_str())
                                                          : m_control.DownloadPage(page.Get());
                if (headers.GetStatus() == 200) ++good;
                std::remove(WideToUtf8(m_control.GetLocalFile(page.Get(), kLocalFileCopy)).c_str());
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(good.load(), kThreads * kTransfers);
    const auto requests = m_server.Requests();
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(kThreads * kTransfers));
    for (const auto& request : requests) {
        ASSERT_EQ(request.HeaderCount("Accept"), 1u);
        EXPECT_EQ(request.Header("Accept"), "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    }
}

}  // namespace
