// Recorded forms and logins replayed in a real crawl over HTTP on 127.0.0.1.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Crawl/Crawler.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "CrawlFixture.h"
#include "CrawlTestEnv.h"
#include "Fetch/Replayer.h"
#include "Foundation/FormValue.h"
#include "Linux/FetchSeams.h"
#include "Linux/FormKeyStore.h"
#include "LoopbackServer.h"
#include "MinimalBrowserControl.h"
#include "Prefs/Prefs.h"
#include "TestFolders.h"

using loopback::CLoopbackServer;
using loopback::LoggedRequest;
using loopback::Reply;

namespace {

[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("replay-crawl", {}, testsupport::Resources::Shipped), true);

using crawltest::FindPage;

// The type under which the page's checker builds its DOM.
constexpr const char* kFormType = "application/xhtml+xml";
// The hidden token reads a b&1 once the entity is decoded, and a replay posts it as a+b%26%31. The
// two visible inputs carry no value, so whatever is posted for them must come from the recording.
constexpr const char* kFormPage =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Sign in</title></head><body>\n"
    "<form method=\"post\" action=\"/login\">\n"
    "<input type=\"hidden\" name=\"token\" value=\"a b&amp;1\"/>\n"
    "<input type=\"text\" name=\"user\"/><input type=\"password\" name=\"pass\"/>\n"
    "</form></body></html>\n";

// Encrypts in scope 1, the scope that Input names in its encrypt attribute. The two must agree, or
// the replayer would decrypt with the wrong scope.
std::string Protect(const std::string& value) {
    return UtfAsString(EncryptFormValue(MakeUtf(value), 1));
}

// The name is put between single quotes unescaped, so it must hold no apostrophe or markup.
std::string Input(const std::string& name, const std::string& value) {
    return "<input name='" + name + "' encrypt='1' value='" + Protect(value) + "' />\n";
}

// Each test writes a replay file, loads it into the global replayer, crawls the loopback server
// and then reads two results: the requests the server logged and the pages the crawl left. The
// replays are tied to /form, whose form posts to /login, which links to /after.
class ReplayCrawlTest : public crawltest::CCrawlFixture<CMinimalBrowserControl> {
protected:
    // The key store comes first because the tests encrypt values themselves and the replayer must
    // find the same keys. A fatal failure in the base set-up only returns from that function,
    // hence the check before the routes are added.
    void SetUp() override {
        SetFormKeyStore(std::make_shared<CFileFormKeyStore>(m_folder.Dir() + "keys"));
        CCrawlFixture::SetUp();
        if (HasFatalFailure()) return;
        m_server.Serve("/form", Reply::Text(kFormType, kFormPage));
        m_server.Serve("/login", Reply::Text("text/html", crawltest::Html("<a href=\"/after\">on</a>\n")));
        m_server.Serve("/after", Reply::Text("text/html", crawltest::Html("done\n")));
        m_server.Serve("/search", Reply::Text("text/html", crawltest::Html("found\n")));
        m_server.Serve("/", Reply::Text("text/html", crawltest::Html("home\n")));
    }
    // Replayer, credential store and key store are global, so they are reset here to keep one
    // test's logins and forms out of the next crawl.
    void TearDown() override {
        CCrawlFixture::TearDown();
        g_theReplayer.Load(std::wstring(m_folder.WideFile("none.xml")));
        SetCredentialStore(nullptr);
        SetFormKeyStore(nullptr);
    }

    // Loads the replays into the engine's replayer through a replay file.
    void UseReplays(const std::string& elements) {
        const std::string path = m_folder.File("replay.xml");
        // The stream is a temporary that closes at the end of this statement, so the whole file is
        // on disk before Load reads it.
        std::ofstream(path, std::ios::binary) << "<replays>\n" << elements << "</replays>\n";
        g_theReplayer.Load(m_folder.WideFile("replay.xml"));
    }

    // The action goes into the attribute unescaped, so a caller writes &amp;amp; as the XML needs
    // it. The id 12 returns in the address of a posted result, as #!replay(12).
    std::string FormReplay(const std::string& method, const std::string& action, const std::string& inputs,
                           const std::string& enabled = "1") {
        return "<replay enabled='" + enabled + "' url='" + m_server.HttpUrl("/form") +
               "' id='12' date='2025-01-01T00:00:00+00:00'>\n<form method='" + method + "' action='" + action +
               "'>\n" + inputs + "</form>\n</replay>\n";
    }

    // The token is recorded as old, which differs from the value in the page, so the posted body
    // shows which of the two was used.
    std::string LoginInputs() const {
        return Input("user", "ann") + Input("pass", "pä ss") + Input("token", "old");
    }

    void Crawl(const std::string& start) { CCrawler(start.c_str()).Crawl(kCrawlEntireSite, false); }

    // Keeps the POST requests in logged order, which separates submitted forms from the crawl's
    // ordinary GET requests.
    std::vector<LoggedRequest> Posts() const {
        std::vector<LoggedRequest> posts;
        for (const LoggedRequest& request : m_server.Requests()) {
            if (request.m_method == "POST") posts.push_back(request);
        }
        return posts;
    }

    CLoopbackServer m_server;
};

TEST_F(ReplayCrawlTest, AFormIsPostedWithTheCurrentHiddenValuesAndTheResultChecked) {
    UseReplays(FormReplay("POST", m_server.HttpUrl("/login"), LoginInputs()));
    Crawl(m_server.HttpUrl("/form"));

    // The fragment with the replay's id keeps the result of the form apart from an ordinary page
    // at /login.
    CPage* result = FindPage(m_server.HttpUrl("/login") + "#!replay(12)");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->GetOwnLink()->GetKind(), kLinkReplayedForm);
    EXPECT_EQ(result->GetStatus(), 200);
    // Checked: its link was found and crawled.
    EXPECT_NE(FindPage(m_server.HttpUrl("/after")), nullptr);
    ASSERT_FALSE(m_server.RequestsFor("/after").empty());

    const std::vector<LoggedRequest> posts = Posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].m_target, "/login");
    // The recorded password goes out as it stands, while the recorded token gives way to the
    // page's current one, encoded. The fields follow name order, not the user, pass, token order
    // of the replay file.
    EXPECT_EQ(posts[0].m_body, "pass=pä ss&token=a+b%26%31&user=ann");
    // The form's action must not also be fetched as if it were a link.
    for (const LoggedRequest& request : m_server.RequestsFor("/login")) EXPECT_NE(request.m_method, "GET");
}

TEST_F(ReplayCrawlTest, ADisabledReplaySendsNothing) {
    UseReplays(FormReplay("POST", m_server.HttpUrl("/login"), LoginInputs(), "0"));
    Crawl(m_server.HttpUrl("/form"));
    EXPECT_TRUE(Posts().empty());
    EXPECT_EQ(FindPage(m_server.HttpUrl("/login") + "#!replay(12)"), nullptr);
    // The page itself is still crawled; it only gains no link to a replayed result.
    EXPECT_EQ(FindPage(m_server.HttpUrl("/form"))->CountMatchingLinksOut(kLinkReplayedForm, 255), 0);
}

TEST_F(ReplayCrawlTest, AnEmptyActionPostsToThePageItself) {
    UseReplays(FormReplay("POST", "", Input("user", "ann")));
    Crawl(m_server.HttpUrl("/form"));
    const std::vector<LoggedRequest> posts = Posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].m_target, "/form");
    // The replay records only the user, so the token in this body was added from the page's hidden
    // field. The password field, neither hidden nor recorded, is left out.
    EXPECT_EQ(posts[0].m_body, "token=a+b%26%31&user=ann");
    EXPECT_NE(FindPage(m_server.HttpUrl("/form") + "#!replay(12)"), nullptr);
}

TEST_F(ReplayCrawlTest, AGetReplayRequestsTheRecordedQuery) {
    CPrefs::Global().m_ignoreCGI.m_value = 0;
    // The address is requested as recorded: &amp;amp; becomes & when the XML is read, and %20
    // stays %20. The page's hidden token is not added to the query.
    UseReplays(FormReplay("GET", m_server.HttpUrl("/search?q=a%20b&amp;n=1"), Input("q", "a%20b") + Input("n", "1")));
    Crawl(m_server.HttpUrl("/form"));
    EXPECT_TRUE(Posts().empty());
    const auto searches = m_server.RequestsFor("/search");
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0].m_method, "GET");
    EXPECT_EQ(searches[0].m_target, "/search?q=a%20b&n=1");
    // Unlike a posted form, the result of a GET replay stands under its plain address, without a
    // replay fragment.
    CPage* result = FindPage(m_server.HttpUrl("/search?q=a%20b&n=1"));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->GetOwnLink()->GetKind(), kLinkReplayedForm);
}

TEST_F(ReplayCrawlTest, AnUndecryptableFieldSendsNothing) {
    const std::string broken = "<input name='pass' encrypt='1' value='v1:" + std::string(40, 'A') + "' />\n";
    // The user field decrypts, but one field that does not is enough to hold back the whole form
    // rather than send it in part.
    UseReplays(FormReplay("POST", m_server.HttpUrl("/login"), Input("user", "ann") + broken));
    Crawl(m_server.HttpUrl("/form"));
    EXPECT_TRUE(Posts().empty());
    EXPECT_EQ(FindPage(m_server.HttpUrl("/login") + "#!replay(12)"), nullptr);
    const std::string log = m_env.LogText();
    std::size_t lines = 0;
    // Each search starts one past the last hit, so every occurrence is counted. The failure has to
    // be logged once, not once per attempt.
    for (std::size_t at = log.find("field pass of page"); at != std::string::npos;
         at = log.find("field pass of page", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u);
}

// ---- Logins ---------------------------------------------------------------------------

class ReplayLoginTest : public ReplayCrawlTest {
protected:
    void SetUp() override {
        ReplayCrawlTest::SetUp();
        // The route answers 401 with a Basic challenge until a request carries an Authorization
        // header. It accepts whatever the header holds, so the tests compare the header's text to
        // see which login was sent.
        m_server.Route("/private", [](const LoggedRequest& request) {
            if (request.HasHeader("Authorization")) {
                return Reply::Text("text/html", crawltest::Html("in\n"));
            }
            Reply denied = Reply::Text("text/html", crawltest::Html("denied\n"), 401);
            denied.m_headers.emplace_back("WWW-Authenticate", "Basic realm=\"Staff\"");
            return denied;
        });
    }

    // The replay's address is the server's root, so it covers /private below it. The form method
    // WWW-Authenticate marks the entry as an HTTP login, and the two fields use different scopes,
    // 1 for the name and 2 for the password.
    void UseLogin(const std::string& enabled = "1") {
        UseReplays("<replay enabled='" + enabled + "' url='" + m_server.HttpUrl("/") +
                   "' id='3' date=''>\n<form method='WWW-Authenticate' action=''>\n</form>\n<login>\n"
                   "<username name='user' encrypt='1' value='" + Protect("ann") + "' />\n"
                   "<password name='pass' encrypt='2' value='" + UtfAsString(EncryptFormValue(MakeUtf("pw"), 2)) +
                   "' />\n</login>\n</replay>\n");
    }

    // The Authorization header of the last request for /private.
    std::string LastAuthorization() const {
        const auto requests = m_server.RequestsFor("/private");
        // The text (none) means that /private was never requested, while an empty string means it
        // was requested without a login.
        return requests.empty() ? "(none)" : requests.back().Header("Authorization");
    }
};

TEST_F(ReplayLoginTest, AutoLoginSendsTheLoginOnTheRetry) {
    UseLogin();
    CPrefs::Global().m_autoLogin.m_value = 1;
    Crawl(m_server.HttpUrl("/private"));
    // The text after Basic is the base64 form of ann:pw. The first request must go out without it,
    // since the login answers the server's challenge.
    EXPECT_EQ(LastAuthorization(), "Basic YW5uOnB3");
    EXPECT_FALSE(m_server.RequestsFor("/private").front().HasHeader("Authorization"));
    EXPECT_EQ(FindPage(m_server.HttpUrl("/private"))->GetStatus(), 200);
}

TEST_F(ReplayLoginTest, WithoutAutoLoginNoLoginIsSent) {
    UseLogin();
    CPrefs::Global().m_autoLogin.m_value = 0;
    Crawl(m_server.HttpUrl("/private"));
    EXPECT_EQ(LastAuthorization(), "");
}

TEST_F(ReplayLoginTest, AnotherOriginGetsNoLogin) {
    UseLogin();
    CPrefs::Global().m_autoLogin.m_value = 1;
    Crawl(m_server.HttpUrl("/private", "localhost"));
    for (const LoggedRequest& request : m_server.RequestsFor("/private")) {
        EXPECT_FALSE(request.HasHeader("Authorization"));
    }
    // Without this check the loop above would also pass if no request had been made.
    EXPECT_FALSE(m_server.RequestsFor("/private").empty());
}

TEST_F(ReplayLoginTest, ADisabledLoginIsNotApplied) {
    UseLogin("0");
    CPrefs::Global().m_autoLogin.m_value = 1;
    Crawl(m_server.HttpUrl("/private"));
    EXPECT_EQ(LastAuthorization(), "");
}

TEST_F(ReplayLoginTest, TheCredentialStoreWins) {
    UseLogin();
    CPrefs::Global().m_autoLogin.m_value = 1;
    auto store = std::make_shared<CMemoryCredentialStore>();
    CredentialQuery query;
    // Scheme, host, port and realm all describe the challenge /private sends, so the store has a
    // login for the same request as the replay does.
    query.m_scheme = "http";
    query.m_host = "127.0.0.1";
    query.m_port = m_server.HttpPort();
    query.m_realm = "Staff";
    store->Add(query, Credential{"bob", "x"});
    SetCredentialStore(store);
    Crawl(m_server.HttpUrl("/private"));
    // This is the base64 form of bob:x, so the store's login was sent and not the replay's ann.
    EXPECT_EQ(LastAuthorization(), "Basic Ym9iOng=");
}

}  // namespace
