// A crawl on 127.0.0.1 with real transfers and four workers fetches what the
// bundled parse-link rules name, each resource once and with the link kind
// its carrier gives; without rules only the start page is fetched.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BundledRules.h"
#include "Crawl/Crawler.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "CrawlFixture.h"
#include "CrawlTestEnv.h"
#include "Foundation/HostInterface.h"
#include "Foundation/TextConvert.h"
#include "Linux/Thread.h"
#include "LoopbackServer.h"
#include "MinimalBrowserControl.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleSet.h"
#include "TestFolders.h"
#include "TestHost.h"

using loopback::CLoopbackServer;
using loopback::LoggedRequest;
using loopback::Reply;
using namespace std::chrono_literals;

namespace {

// Runs during static initialisation, so the private environment with the shipped resources is in
// place before gtest starts a test. The comma operator drops the call's result and yields true;
// the variable exists only to trigger the call, hence maybe_unused.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("bundled-crawl", {}, testsupport::Resources::Shipped), true);


// The links are relative to /index.xhtml, so "a.png" is requested as /a.png. That image is named
// by both src and srcset, which puts the fetched-once check to work. The form's action "go" has no
// entry among the expected requests, so following it would fail the test. A carrier added here
// needs a reply in SetUp and a row in the kinds table.
const char kStart[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" lang="en">
<head>
<title>Every carrier</title>
<link rel="icon" href="icon.png"/>
<link rel="apple-touch-icon" href="touch.png"/>
<link rel="Mask-Icon" href="mask.png"/>
<meta property="og:image" content="og.png"/>
<meta name="twitter:image" content="tw.png"/>
<link rel="alternate" href="feed.xml"/>
<link rel="stylesheet" href="style.css"/>
<link rel="alternate stylesheet" href="alt.css"/>
<link rel="manifest" href="app.webmanifest"/>
<link rel="preload" href="font.woff2"/>
<link rel="modulepreload" href="mod.js"/>
<script src="app.js"></script>
</head>
<body background="body.png">
<h1>Carriers</h1>
<img src="a.png" srcset="a.png 1x, b.png 2x, c.png 3x" alt="a"/>
<picture><source srcset="d.png, e.png 2x"/><img src="f.png" alt="f"/></picture>
<img src="missing.png" alt="gone"/>
<form action="go"><p><input type="image" src="input.png" alt="go"/></p></form>
<table background="table.png"><tr><th background="th.png">h</th><td background="td.png">d</td></tr></table>
<video src="video.mp4" poster="poster.png"><source src="video.webm"/><track src="captions.vtt"/></video>
<audio src="audio.mp3"></audio>
<object data="object.svg"></object>
<embed src="embed.swf"/>
<svg xmlns="http://www.w3.org/2000/svg"><image href="svg.png"/></svg>
<iframe src="frame.xhtml" title="frame"></iframe>
<iframe srcdoc="&lt;p&gt;one&lt;/p&gt;" title="one"></iframe>
<iframe srcdoc="&lt;p&gt;two&lt;/p&gt;" title="two"></iframe>
<p><a href="page.xhtml">A page</a> and <a href="frames.xhtml">frames</a></p>
<map name="m"><area href="area.xhtml" alt="area"/></map>
</body>
</html>
)";

// A frameset takes the place of a body, so frames need a document of their own. The start page
// reaches it by a hyperlink, so left.xhtml and right.xhtml are requested only when the crawl goes
// on from a linked page.
const char kFrames[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" lang="en"><head><title>Frames</title></head>
<frameset cols="50%,50%"><frame src="left.xhtml" title="left"/><frame src="right.xhtml" title="right"/></frameset>
</html>
)";

// The page has no links, so the crawl ends there. The title goes in unescaped, so it must not hold
// markup characters.
std::string Leaf(const std::string& title) {
    return "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\"><head><title>" + title +
           "</title></head><body><p>" + title + "</p></body></html>\n";
}

class BundledRulesCrawlTest : public crawltest::CCrawlFixture<crawltest::CTransferStartControl> {
protected:
    void SetUp() override {
        CCrawlFixture::SetUp();
        // A failed ASSERT in the base SetUp leaves only that function, so this one has to check
        // and stop by itself.
        if (HasFatalFailure()) return;
        // Parallel workers are what could fetch a resource twice, so the test insists on their
        // number instead of relying on it silently.
        ASSERT_EQ(CPrefs::Global().m_downloadWorkers, 4);
        m_server.Serve("/index.xhtml", Reply::Text("application/xml", kStart));
        m_server.Serve("/frames.xhtml", Reply::Text("application/xml", kFrames));
        // Each page gets its own path as title and text, for example "/page.xhtml", so no two
        // leaves are alike.
        for (const char* page : {"/page.xhtml", "/area.xhtml", "/frame.xhtml", "/left.xhtml", "/right.xhtml"})
            m_server.Serve(page, Reply::Text("application/xml", Leaf(page)));
        // All images share the same bytes; only their addresses tell them apart.
        for (const char* image : {"/a.png", "/b.png", "/c.png", "/d.png", "/e.png", "/f.png", "/icon.png", "/touch.png",
                                  "/mask.png", "/og.png", "/tw.png", "/body.png", "/table.png", "/th.png", "/td.png",
                                  "/input.png", "/poster.png", "/svg.png"})
            m_server.Serve(image, Reply::Text("image/png", bundledrules::PngBytes()));
        // A 404 is still one request, and the test expects a page with this status to remain.
        m_server.Serve("/missing.png", Reply::Text("text/plain", "gone", 404));
        m_server.Serve("/feed.xml", Reply::Text("application/xml", "<feed/>"));
        m_server.Serve("/style.css", Reply::Text("text/css", "p { color: black }\n"));
        m_server.Serve("/alt.css", Reply::Text("text/css", "p { color: blue }\n"));
        m_server.Serve("/app.js", Reply::Text("text/javascript", "var a = 1;\n"));
        m_server.Serve("/mod.js", Reply::Text("text/javascript", "var b = 2;\n"));
        m_server.Serve("/app.webmanifest", Reply::Text("application/manifest+json", "{}"));
        m_server.Serve("/font.woff2", Reply::Text("font/woff2", "wOF2"));
        // The body and content type are the same for all six, so the differing markup around them
        // is what the expected kind rests on.
        for (const char* media : {"/video.mp4", "/video.webm", "/captions.vtt", "/audio.mp3", "/object.svg", "/embed.swf"})
            m_server.Serve(media, Reply::Text("application/octet-stream", "media"));
    }

    void TearDown() override {
        CCrawlFixture::TearDown();
        // The rule set is global. Rules left here would reach the next test in the process, and
        // the empty-rules test never clears them itself.
        g_theRuleSet.Clear();
    }

    static void LoadBundledRules() { ASSERT_TRUE(bundledrules::LoadIntoRuleSet()); }

    void Crawl() { ASSERT_TRUE(bundledrules::CrawlFrom(m_server.HttpUrl("/index.xhtml"))); }

    // Counts requests by path, so a second fetch of /a.png shows as 2 and breaks the comparison
    // with 1. /robots.txt is taken out because no rule names it; erasing an absent key does
    // nothing.
    std::map<std::string, int> Requests() const {
        std::map<std::string, int> counts;
        for (const LoggedRequest& request : m_server.Requests()) ++counts[request.m_path];
        counts.erase("/robots.txt");
        return counts;
    }

    CLoopbackServer m_server;
};

}  // namespace

TEST_F(BundledRulesCrawlTest, EveryResourceTheRulesNameIsFetchedOnceWithItsKind) {
    // The rules must be loaded before the crawl, since it is they that make links out of the
    // markup.
    LoadBundledRules();
    Crawl();

    // The link kind each resource's own link has.
    const std::map<std::string, int> kinds = {
        {"/a.png", 3},         {"/b.png", 3},         {"/c.png", 3},          {"/d.png", 3},
        {"/e.png", 3},         {"/f.png", 3},         {"/icon.png", 3},       {"/touch.png", 3},
        {"/mask.png", 3},      {"/og.png", 3},        {"/tw.png", 3},         {"/body.png", 3},
        {"/table.png", 3},     {"/th.png", 3},        {"/td.png", 3},         {"/input.png", 3},
        {"/poster.png", 3},    {"/svg.png", 3},       {"/missing.png", 3},    {"/frame.xhtml", 2},
        {"/left.xhtml", 2},    {"/right.xhtml", 2},   {"/page.xhtml", 1},     {"/frames.xhtml", 1},
        {"/area.xhtml", 1},    {"/feed.xml", 1},      {"/app.js", 10},        {"/mod.js", 10},
        {"/video.mp4", 10},    {"/video.webm", 10},   {"/captions.vtt", 10},  {"/audio.mp3", 10},
        {"/object.svg", 10},   {"/embed.swf", 10},    {"/app.webmanifest", 10}, {"/font.woff2", 10},
        {"/style.css", 16},    {"/alt.css", 16},
    };
    // The sitemap rule's target page is fetched too.
    std::map<std::string, int> expected{{"/index.xhtml", 1}, {"/sitemap.xml", 1}};
    // Only the paths are used here. Comparing whole maps catches a missing path, a repeated fetch
    // and an unexpected extra path alike.
    for (const auto& [path, kind] : kinds) expected[path] = 1;
    EXPECT_EQ(Requests(), expected);

    // Held to the end of the test, because the checks below read pages and links through raw
    // pointers into the shared web.
    CThreadLock guard(g_theWeb.GetMutex());
    for (const auto& [path, kind] : kinds) {
        SCOPED_TRACE(path);
        const CPage* page = crawltest::FindPage(m_server.HttpUrl(path));
        ASSERT_NE(page, nullptr);
        ASSERT_NE(page->GetOwnLink(), nullptr);
        // A hyperlink's target page owns a page link; the other kinds stay.
        EXPECT_EQ(page->GetOwnLink()->GetKind(), kind == kLinkHyperlink ? kLinkPage : kind);
        // No row expects -1, so a page that no link targets fails. If several links lead to the
        // page, the last one visited decides. This check is needed besides the own link, which for
        // a hyperlink's target no longer shows the hyperlink kind.
        int found = -1;
        for (const CPage* from : crawltest::AllPages())
            for (const CLink* link : from->GetLinksOut())
                if (link->GetTargetPage() == page) found = link->GetKind();
        EXPECT_EQ(found, kind);
    }
    // The result can be used without a null check because /missing.png is a row in kinds, and the
    // loop has already asserted that its page exists.
    EXPECT_EQ(crawltest::FindPage(m_server.HttpUrl("/missing.png"))->GetStatus(), 404);
    // Inline srcdoc frames have no address to request, so they are missing from the expected
    // requests. Their pages are found under the start page's address plus a numbered suffix, such
    // as /index.xhtml#!srcdoc(1).
    for (const char* number : {"1", "2"}) {
        const CPage* srcdoc = crawltest::FindPage(m_server.HttpUrl("/index.xhtml") + "#!srcdoc(" + number + ")");
        ASSERT_NE(srcdoc, nullptr) << number;
        EXPECT_EQ(srcdoc->GetOwnLink()->GetKind(), 17);
    }
}

// Serves the same start page but loads no rules. None of its references may be requested, and
// neither may /sitemap.xml, which shows that this request too comes from a rule.
TEST_F(BundledRulesCrawlTest, WithAnEmptyRuleSetOnlyTheStartPageIsFetched) {
    Crawl();
    EXPECT_EQ(Requests(), (std::map<std::string, int>{{"/index.xhtml", 1}}));
}
