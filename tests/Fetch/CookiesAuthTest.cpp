// Cookies through the shared cookie store and its jar, and HTTP logins from
// the credential store with realms learnt from 401 responses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FileSizeLimit.h"
#include "Foundation/HostInterface.h"
#include "Foundation/StringPool.h"
#include "Foundation/TextConvert.h"
#include "Linux/CurlShare.h"
#include "Linux/CurlTransfer.h"
#include "Linux/FetchSeams.h"
#include "LoopbackServer.h"
#include "MinimalBrowserControl.h"
#include "Prefs/Prefs.h"
#include "TestHost.h"

using loopback::CLoopbackServer;
using loopback::LoggedRequest;
using loopback::Reply;

namespace {

// The names of the cookies a request sent.
std::set<std::string> SentCookies(const LoggedRequest& request) {
    // Each entry is a whole pair such as "firstA=1", so a test checks names and values together,
    // and the set makes the order in the header irrelevant.
    std::set<std::string> names;
    std::istringstream pairs(request.Header("Cookie"));
    std::string pair;
    while (std::getline(pairs, pair, ';')) {
        while (!pair.empty() && pair.front() == ' ') pair.erase(0, 1);
        // An empty piece, such as one after a closing semicolon, adds no entry.
        if (!pair.empty()) names.insert(pair);
    }
    return names;
}

// The engine's store, noting every query it is asked.
class CRecordingCredentialStore : public CMemoryCredentialStore {
public:
    // Notes the query before the base class answers it, so lookups that find nothing are recorded
    // as well.
    std::optional<Credential> Lookup(const CredentialQuery& query) override {
        {
            // The lock covers only the note; it is released before the base class does its own
            // lookup.
            std::lock_guard<std::mutex> guard(m_queryLock);
            m_queries.push_back(query);
        }
        return CMemoryCredentialStore::Lookup(query);
    }
    std::vector<CredentialQuery> GetQueries() const {
        // Returns a copy made under the lock, so a caller can walk it while other threads still
        // look up logins.
        std::lock_guard<std::mutex> guard(m_queryLock);
        return m_queries;
    }

private:
    // Mutable because GetQueries is const and still has to lock.
    mutable std::mutex m_queryLock;
    std::vector<CredentialQuery> m_queries;
};

// Runs one browser control against a loopback server. Cookies, jar file, credential store and
// preferences outlive a single fetch, so SetUp and TearDown have to put each of them back, or one
// test's state would show up in the next.
class CookiesAuthTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fetchtest::PrepareProcess(); }
    void SetUp() override {
        testhost::Reset();
        ASSERT_TRUE(m_control.Init());
        // The fixture and the engine hold the same store, so a test can add a login or read the
        // recorded queries between fetches.
        m_store = std::make_shared<CRecordingCredentialStore>();
        SetCredentialStore(m_store);
        // The preferences are global to the process; the value is kept here for TearDown to
        // restore.
        m_autoLogin = CPrefs::Global().m_autoLogin.m_value;
        m_server.Route("/cookie", [](const LoggedRequest& request) {
            Reply reply = Reply::Text("text/plain", "cookie");
            // Takes the text after the first equals sign: "/cookie?t=A" gives "A" and so the
            // cookies firstA=1 and secondA=2. Without an equals sign npos + 1 wraps to 0 and the
            // whole target becomes the tag.
            const std::string tag = request.m_target.substr(request.m_target.find('=') + 1);
            // The first cookie has no lifetime and is a session cookie, the second lasts an hour;
            // the tests expect the jar to hold both kinds.
            reply.m_headers.emplace_back("Set-Cookie", "first" + tag + "=1; Path=/");
            reply.m_headers.emplace_back("Set-Cookie", "second" + tag + "=2; Path=/; Max-Age=3600");
            return reply;
        });
        m_server.Serve("/check", Reply::Text("text/plain", "check"));
        m_server.Route("/private", [](const LoggedRequest& request) {
            // "staff:pa ss" in Basic form.
            if (request.Header("Authorization") == "Basic c3RhZmY6cGEgc3M=")
                return Reply::Text("text/html", "<p>secret body</p>");
            // The refusal has 29 bytes and the secret page 18, so bytes of the 401 left behind in
            // a copy, hash or byte count would be noticed.
            Reply denied = Reply::Text("text/html", "<p>denied, denied, denied</p>", 401);
            denied.m_headers.emplace_back("WWW-Authenticate", "Basic realm=\"Staff Area\"");
            return denied;
        });
        // Echoes method and body, so the local copy alone shows how a form was sent, as in
        // "POST:a=1&b=two".
        m_server.Route("/form", [](const LoggedRequest& request) {
            return Reply::Text("text/plain", request.m_method + ":" + request.m_body);
        });
    }
    void TearDown() override {
        CPrefs::Global().m_autoLogin.m_value = m_autoLogin;
        // Term writes the jar, so it has to come before the removal below; the other way round a
        // fresh jar would be left on disk.
        m_control.Term();
        // Cookies of one test must not reach the next through the jar.
        std::remove(CCurlShare::JarPath().c_str());
        SetCredentialStore(nullptr);
        testhost::Reset();
    }

    struct Fetched {
        CPageHeaders headers;
        std::string copy;
        std::uint64_t hash = 0;
        int GetStatus() const { return headers.GetStatus(); }
    };
    // Safe on several threads at once.
    Fetched Fetch(const std::string& path) {
        CTestPage page(m_server.HttpUrl(path));
        Fetched fetched;
        fetched.headers = m_control.DownloadPage(page.Get());
        // The copy and the hash are read before the file is removed, so the result does not depend
        // on anything left on disk.
        fetched.copy = fetchtest::ReadFileBytes(m_control.GetLocalFile(page.Get(), kLocalFileCopy));
        fetched.hash = fetchtest::ContentHashOf(page.Get());
        std::remove(WideToUtf8(m_control.GetLocalFile(page.Get(), kLocalFileCopy)).c_str());
        return fetched;
    }

    // Files the login under the realm the 401 names. A lookup with an empty realm does not find
    // it, which is why a first request to /private goes out without credentials.
    void AddStaffLogin() {
        CredentialQuery query;
        query.m_scheme = "http";
        query.m_host = "127.0.0.1";
        query.m_port = m_server.HttpPort();
        query.m_realm = "Staff Area";
        m_store->Add(query, {"staff", "pa ss"});
    }

    // Lists realms in the order they were asked for; an empty string is a lookup made before any
    // realm was known.
    std::vector<std::string> AskedRealms() const {
        std::vector<std::string> realms;
        for (const CredentialQuery& query : m_store->GetQueries()) realms.push_back(query.m_realm);
        return realms;
    }

    // Declared before the control and therefore destroyed after it, so the server outlasts the
    // control that sends requests to it.
    CLoopbackServer m_server;
    CMinimalBrowserControl m_control;
    std::shared_ptr<CRecordingCredentialStore> m_store;
    std::int64_t m_autoLogin = 0;
};

// ---- Cookies -------------------------------------------------------------------------

TEST_F(CookiesAuthTest, CookiesOfOneTransferGoWithTheNext) {
    ASSERT_EQ(Fetch("/cookie?t=A").GetStatus(), 200);
    ASSERT_EQ(Fetch("/check").GetStatus(), 200);
    const auto checks = m_server.RequestsFor("/check");
    ASSERT_EQ(checks.size(), 1u);
    // Equality of the whole sets also proves that no cookie of an earlier test came along.
    EXPECT_EQ(SentCookies(checks[0]), (std::set<std::string>{"firstA=1", "secondA=2"}));
}

TEST_F(CookiesAuthTest, CookiesStayWithTheirHost) {
    ASSERT_EQ(Fetch("/cookie?t=H").GetStatus(), 200);
    CTestPage other(m_server.HttpUrl("/check", "localhost"));
    ASSERT_EQ(m_control.DownloadPage(other.Get()).GetStatus(), 200);
    // This page did not go through Fetch, so its local copy has to be removed by hand.
    std::remove(WideToUtf8(m_control.GetLocalFile(other.Get(), kLocalFileCopy)).c_str());
    const auto checks = m_server.RequestsFor("/check");
    ASSERT_EQ(checks.size(), 1u);
    // Makes sure the request really named the other host; otherwise the missing header below would
    // prove nothing.
    EXPECT_EQ(checks[0].m_host, "localhost:" + std::to_string(m_server.HttpPort()));
    EXPECT_FALSE(checks[0].HasHeader("Cookie"));
}

TEST_F(CookiesAuthTest, FourThreadsKeepEveryCookieAndTheJarIsPrivate) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The number is captured by value because the loop goes on changing t while the threads
        // run.
        threads.emplace_back([this, t] {
            const std::string tag = std::to_string(t);
            for (int round = 0; round < 5; ++round) {
                EXPECT_EQ(Fetch("/cookie?t=" + tag).GetStatus(), 200);
                EXPECT_EQ(Fetch("/check").GetStatus(), 200);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    const auto checks = m_server.RequestsFor("/check");
    // Four threads with five rounds each make 20 checks.
    ASSERT_EQ(checks.size(), 20u);
    // Checks made inside the threads may have run before another thread's cookies arrived. Only a
    // request sent after the join has to carry all eight.
    Fetch("/check");
    const std::set<std::string> sentAtLast = SentCookies(m_server.RequestsFor("/check").back());
    for (int t = 0; t < 4; ++t) {
        EXPECT_TRUE(sentAtLast.count("first" + std::to_string(t) + "=1")) << t;
        EXPECT_TRUE(sentAtLast.count("second" + std::to_string(t) + "=2")) << t;
    }

    // A crawl's end writes the jar once, readable by its owner alone.
    const std::string jar = CCurlShare::JarPath();
    // Removes any earlier jar, so that the text read below can only come from the crawl's end.
    std::remove(jar.c_str());
    m_control.SetCrawlState(kBrowserCrawlStarting);
    m_control.SetCrawlState(kBrowserNoCrawl);
    const std::string text = fetchtest::ReadFileBytes(jar);
    for (int t = 0; t < 4; ++t) {
        // Name and value are the last two tab-separated fields of a jar line, so thread 0 must
        // have left "\tfirst0\t1".
        EXPECT_NE(text.find("\tfirst" + std::to_string(t) + "\t1"), std::string::npos) << text;
        EXPECT_NE(text.find("\tsecond" + std::to_string(t) + "\t2"), std::string::npos) << text;
    }
    struct stat info = {};
    ASSERT_EQ(::stat(jar.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions, here read and write for the
    // owner and nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(CookiesAuthTest, JarIsReadBackAfterTerm) {
    ASSERT_EQ(Fetch("/cookie?t=J").GetStatus(), 200);
    m_control.Term();  // writes the jar and drops the in-memory cookies
    ASSERT_TRUE(m_control.Init());
    // Looks into the store before any request is made, so the cookie can only have come from the
    // jar. It is the one without a lifetime, which therefore survives the restart too.
    EXPECT_NE(CCurlShare::Instance().DumpCookies().find("\tfirstJ\t1"), std::string::npos);
    ASSERT_EQ(Fetch("/check").GetStatus(), 200);
    EXPECT_EQ(SentCookies(m_server.RequestsFor("/check").back()), (std::set<std::string>{"firstJ=1", "secondJ=2"}));
}

TEST_F(CookiesAuthTest, PushedCookieWithoutExpiryIsSent) {
    PushedCookie cookie;
    cookie.m_domain = "127.0.0.1";
    cookie.m_name = "pushed";
    cookie.m_value = "yes";
    // Differs from the first in domain and name only, so its absence from the request below is due
    // to its domain.
    PushedCookie elsewhere = cookie;
    elsewhere.m_domain = "other.test";
    elsewhere.m_name = "foreign";
    // The fields are domain, subdomain flag, path, secure flag, expiry, name and value. The expiry
    // that was never set is written as 0, which marks a session cookie and not one that ran out in
    // 1970.
    EXPECT_EQ(FormatCookieLine(cookie), "127.0.0.1\tFALSE\t/\tFALSE\t0\tpushed\tyes");

    m_control.PushCookies({cookie, elsewhere});
    // Pushed cookies wait in the control until a transfer takes them over; the fetch below empties
    // the queue.
    EXPECT_TRUE(m_control.HasCookiesToPush());
    ASSERT_EQ(Fetch("/check").GetStatus(), 200);
    EXPECT_FALSE(m_control.HasCookiesToPush());
    EXPECT_EQ(SentCookies(m_server.RequestsFor("/check").back()), std::set<std::string>{"pushed=yes"});
}

// ---- Authentication ------------------------------------------------------------------

TEST_F(CookiesAuthTest, AutoLoginUsesTheRealmOfThe401) {
    CPrefs::Global().m_autoLogin.m_value = 1;
    AddStaffLogin();
    const Fetched fetched = Fetch("/private");
    const CPageHeaders& headers = fetched.headers;
    EXPECT_EQ(headers.GetStatus(), 200);
    // The first lookup has no realm to go by and misses; the second uses the realm from the
    // WWW-Authenticate header and finds the login.
    EXPECT_EQ(AskedRealms(), (std::vector<std::string>{"", "Staff Area"}));
    // The learnt realm is kept under the authentication root of the address, not under the single
    // page.
    EXPECT_EQ(m_control.GetRealm(CBrowserControl::GetAuthenticationRoot(m_server.HttpUrl("/").c_str())), "Staff Area");

    const auto requests = m_server.RequestsFor("/private");
    // Only the first and the last request are examined, so further attempts between them would not
    // fail the test.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_FALSE(requests.front().HasHeader("Authorization"));
    EXPECT_EQ(requests.back().Header("Authorization"), "Basic c3RhZmY6cGEgc3M=");
    // Only the 200 response's body is kept and hashed.
    EXPECT_EQ(fetched.copy, "<p>secret body</p>");
    const std::string body = "<p>secret body</p>";
    EXPECT_EQ(fetched.hash, HashBytes(HashInit(), body.data(), body.size(), true));
    // 18 bytes: the body of the 401 must not be counted in.
    EXPECT_EQ(headers.GetBytesReceived(), static_cast<std::int32_t>(body.size()));
}

TEST_F(CookiesAuthTest, WithoutAutoLoginThe401IsRepeatedOnceWithoutCredentials) {
    CPrefs::Global().m_autoLogin.m_value = 0;
    AddStaffLogin();
    const Fetched fetched = Fetch("/private");
    EXPECT_EQ(fetched.GetStatus(), 401);
    const auto requests = m_server.RequestsFor("/private");
    // The request is repeated even though there is no login to add to it.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[1].HasHeader("Authorization"));
    // A matching login is in the store, yet with the preference off the store is not even asked.
    EXPECT_TRUE(m_store->GetQueries().empty());
    // Both responses carried this text, but the copy holds it once.
    EXPECT_EQ(fetched.copy, "<p>denied, denied, denied</p>");
}

TEST_F(CookiesAuthTest, AFailedLookupIsNotRepeatedUntilTerm) {
    CPrefs::Global().m_autoLogin.m_value = 1;
    // No login has been added yet, so the lookup without a realm and the one with it both miss.
    EXPECT_EQ(Fetch("/private").GetStatus(), 401);
    EXPECT_EQ(AskedRealms(), (std::vector<std::string>{"", "Staff Area"}));
    EXPECT_EQ(Fetch("/private").GetStatus(), 401);
    // Still the two queries of the first fetch: the misses are remembered and the second fetch
    // does not ask again.
    EXPECT_EQ(m_store->GetQueries().size(), 2u);

    // Term forgets the misses, so a login added afterwards is found.
    m_control.Term();
    ASSERT_TRUE(m_control.Init());
    AddStaffLogin();
    EXPECT_EQ(Fetch("/private").GetStatus(), 200);
    // There is just one new query and it names the realm at once, so the learnt realm outlives
    // Term although the misses do not.
    EXPECT_EQ(AskedRealms(), (std::vector<std::string>{"", "Staff Area", "Staff Area"}));
}

TEST_F(CookiesAuthTest, FormsPostOrGetAndLogInRegardless) {
    CPrefs::Global().m_autoLogin.m_value = 0;
    CTestPage form(m_server.HttpUrl("/form"));
    // The method is recognised whatever its case: "post" is sent as POST.
    EXPECT_EQ(m_control.DownloadForm(form.Get(), L"post", "a=1&b=two").GetStatus(), 200);
    EXPECT_EQ(fetchtest::ReadFileBytes(m_control.GetLocalFile(form.Get(), kLocalFileCopy)), "POST:a=1&b=two");
    // A method other than POST falls back to GET and the form data is not sent as a body, hence
    // the bare "GET:" in the copy.
    EXPECT_EQ(m_control.DownloadForm(form.Get(), L"PUT", "a=1").GetStatus(), 200);
    EXPECT_EQ(fetchtest::ReadFileBytes(m_control.GetLocalFile(form.Get(), kLocalFileCopy)), "GET:");
    const auto requests = m_server.RequestsFor("/form");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].m_method, "POST");
    EXPECT_EQ(requests[0].m_body, "a=1&b=two");
    EXPECT_EQ(requests[1].m_method, "GET");
    // Unlike a page download, a form's answer leaves the page without a content hash.
    EXPECT_FALSE(form->HasContentHash());
    EXPECT_EQ(m_control.GetLastRequestTime(nullptr), 0);
    std::remove(WideToUtf8(m_control.GetLocalFile(form.Get(), kLocalFileCopy)).c_str());

    AddStaffLogin();
    CTestPage login(m_server.HttpUrl("/private"));
    // The auto-login preference is still 0 here; a form request uses the stored login all the
    // same.
    EXPECT_EQ(m_control.DownloadForm(login.Get(), L"get", "").GetStatus(), 200);
    EXPECT_EQ(m_server.RequestsFor("/private").back().Header("Authorization"), "Basic c3RhZmY6cGEgc3M=");
    std::remove(WideToUtf8(m_control.GetLocalFile(login.Get(), kLocalFileCopy)).c_str());
}

// A form's answer the disk refuses part way (no file of the process may grow
// past 16 KiB) is an incomplete copy with one line naming the file, as a
// page's is.
TEST_F(CookiesAuthTest, AFormAnswerTheDiskRefusesIsReportedAsADiskError) {
    // 256 KiB against a limit of 16 KiB, so the write fails after part of the answer is already on
    // disk.
    m_server.Serve("/big", Reply::Text("text/html", std::string(256 * 1024, 'x')));
    CTestPage form(m_server.HttpUrl("/big"));
    int status = 0;
    {
        // The limit holds for the whole process, so it is confined to this block and the status is
        // carried out in a variable. The checks below run without it.
        testsupport::CFileSizeLimit limit(16 * 1024);
        ASSERT_TRUE(limit.IsSet());
        status = m_control.DownloadForm(form.Get(), L"POST", "a=1").GetStatus();
    }
    std::remove(WideToUtf8(m_control.GetLocalFile(form.Get(), kLocalFileCopy)).c_str());

    EXPECT_EQ(status, kPageStatusIncomplete);
    std::vector<std::string> lines;
    for (const std::string& line : testhost::MessageLines())
        if (line.find("Cannot write") != std::string::npos) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u);
    // "File too large" is the system's text for EFBIG, so the message passes on the real reason
    // for the failed write.
    EXPECT_NE(lines[0].find(": File too large"), std::string::npos) << lines[0];
}

TEST_F(CookiesAuthTest, HeaderProbesSendNoCredentials) {
    CPrefs::Global().m_autoLogin.m_value = 1;
    AddStaffLogin();
    // The fetch succeeds first, so realm and login are already known when the probe goes out and
    // its 401 cannot come from a failed lookup.
    EXPECT_EQ(Fetch("/private").GetStatus(), 200);
    EXPECT_EQ(m_control.DownloadHeaders(m_server.HttpUrl("/private").c_str()).GetStatus(), 401);
    EXPECT_FALSE(m_server.Requests().back().HasHeader("Authorization"));
}

}  // namespace
