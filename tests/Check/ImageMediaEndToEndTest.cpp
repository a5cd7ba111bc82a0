// A whole crawl over real HTTP of a page with two images and a video: each
// file is fetched once and checked by its own validator, and the DOM the
// check built (read back from the source view) holds the facts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "CheckTestSupport.h"
#include "Crawl/Crawler.h"
#include "Crawl/Issue.h"
#include "Crawl/Page.h"
#include "Prefs/RuleSet.h"
#include "CrawlTestEnv.h"
#include "ImageFixtures.h"
#include "Linux/Thread.h"
#include "LoopbackServer.h"
#include "ProgramRun.h"
#include "TestFolders.h"
#include "TestHost.h"
#include "ViewSourcePages.h"

using loopback::CLoopbackServer;
using loopback::Reply;

namespace {

// A namespace-scope initialiser runs before main, so the environment is in place before the
// suite's own setup. The comma expression drops the call's result and yields true.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("image-media-e2e", {}, testsupport::Resources::Shipped), true);

using crawltest::FindPage;
using crawltest::Html;
using namespace imagefixture;

// Serves real files from a loopback server to a crawl running in a test environment, and then
// reads back the echoed DOMs and the pages' issues. The suite prepares the process once, while the
// control, environment and rule set are set up and torn down around each test.
class ImageMediaEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fetchtest::PrepareProcess(); }

    void SetUp() override {
        ASSERT_TRUE(m_control.Init());
        // The environment receives a pointer to m_control, so the control is initialised first,
        // and TearDown stops the environment before it terminates the control.
        m_env.Start(&m_control, m_folder.Path() / "run.log");
    }
    void TearDown() override {
        m_env.Stop();
        m_control.Term();
        // The rule set is a global that the test fills from a file. Clearing it keeps those rules
        // from reaching a later test in the same process.
        g_theRuleSet.Clear();
    }

    void ServeFile(const std::string& urlPath, const std::string& file, const char* type) {
        m_server.Serve(urlPath, Reply::Text(type, checktest::ReadText(file)));
    }

    // Declared first and so destroyed last: the folder outlives the server and the environment,
    // whose log file lies inside it.
    testsupport::CTempFolder m_folder{"zen-image-e2e"};
    CLoopbackServer m_server;
    crawltest::CTransferStartControl m_control;
    crawltest::CCrawlTestEnv m_env;
    viewsource::CEchoTemplates m_echo;
};

TEST_F(ImageMediaEndToEndTest, EachFileIsFetchedOnceAndItsFactsReachTheDom) {
    GifPlan gif;
    gif.width = gif.height = 8;
    // 0 writes the loop block with an endless count, which the DOM reports below as a total
    // duration of -1.
    gif.loops = 0;
    // Black followed by white at 200 ms each is the largest possible step in brightness, so the
    // second frame is the one expected to exceed the flash threshold.
    gif.frames = {SolidFrame(8, 8, GifColor{0, 0, 0}, 20), SolidFrame(8, 8, GifColor{255, 255, 255}, 20)};
    WriteGif(m_folder.File("anim.gif"), gif);
    JpegPlan jpeg;
    jpeg.width = 40;
    jpeg.height = 30;
    WriteJpeg(m_folder.File("photo.jpg"), jpeg);
    // Generates the clip from ffmpeg's own test sources, a red picture and a tone. The 64 x 48
    // size, the sound track and the 3 seconds come back as the facts checked at the end.
    const testsupport::ProgramResult made = testsupport::RunProgram(
        {FindProgram("ffmpeg"), "-v", "error", "-y", "-nostdin", "-f", "lavfi", "-i", "color=c=red:s=64x48:r=1:d=3", "-f",
         "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=3", "-c:v", "mjpeg", "-c:a", "pcm_s16le", "-t",
         "3", m_folder.File("clip.mov")},
        {});
    ASSERT_EQ(made.exitCode, 0);

    m_server.Serve("/index.html",
                   Reply::Text("text/html", Html("<img src=\"anim.gif\" alt=\"a\">\n<img src=\"photo.jpg\" alt=\"p\">\n"
                                                 "<video src=\"clip.mov\"></video>\n")));
    ServeFile("/anim.gif", m_folder.File("anim.gif"), "image/gif");
    ServeFile("/photo.jpg", m_folder.File("photo.jpg"), "image/jpeg");
    ServeFile("/clip.mov", m_folder.File("clip.mov"), "video/quicktime");
    const std::string root = m_server.HttpUrl("/");

    // The bundled parse-link rules are what fetch images and media.
    std::string version;
    ASSERT_TRUE(g_theRuleSet.OpenRuleFile(Utf8ToWide(std::string(ZEN_RESOURCES_DIR) + "/Rules/current.ruleset").c_str(),
                                          version));
    // The request counts and DOMs are read straight after this line, so the test depends on the
    // crawl being finished when Crawl returns.
    CCrawler((root + "index.html").c_str()).Crawl(kCrawlEntireSite, false);

    for (const char* name : {"/anim.gif", "/photo.jpg", "/clip.mov"}) EXPECT_EQ(m_server.RequestsFor(name).size(), 1u) << name;

    // The node pointers collected below belong to this document, so it has to stay alive until the
    // last of them has been read.
    CXmlDoc dom;
    ASSERT_TRUE(viewsource::LoadEchoedDom(FindPage(root + "anim.gif"), dom));
    xmlNodePtr doc = xmlDocGetRootElement(dom.GetDoc());
    EXPECT_EQ(checktest::Attr(doc, "qvx-type"), "img");
    EXPECT_EQ(checktest::Attr(doc, "actual-type"), "GIF");
    EXPECT_EQ(checktest::Attr(doc, "animated"), "1");
    EXPECT_EQ(checktest::Attr(doc, "total-duration"), "-1");
    std::vector<xmlNodePtr> frames;
    for (xmlNodePtr child : checktest::ElementChildren(doc))
        if (checktest::Name(child) == "qvx-img-frame") frames.push_back(child);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(checktest::Attr(frames[1], "above-flash-threshold"), "1");
    // The page's own image record is checked beside the DOM, as the two are separate results of
    // the same check and should agree on the number of frames.
    const CPageImageInfo* info = FindPage(root + "anim.gif")->GetImageInfo(false);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->m_frames.size(), 2u);

    CXmlDoc photo;
    ASSERT_TRUE(viewsource::LoadEchoedDom(FindPage(root + "photo.jpg"), photo));
    doc = xmlDocGetRootElement(photo.GetDoc());
    EXPECT_EQ(checktest::Attr(doc, "actual-type"), "JPEG");
    EXPECT_EQ(checktest::Attr(doc, "width"), "40");
    EXPECT_EQ(checktest::Attr(doc, "animated"), "0");

    CXmlDoc clip;
    ASSERT_TRUE(viewsource::LoadEchoedDom(FindPage(root + "clip.mov"), clip));
    doc = xmlDocGetRootElement(clip.GetDoc());
    EXPECT_EQ(checktest::Attr(doc, "qvx-type"), "media");
    EXPECT_EQ(checktest::Attr(doc, "width"), "64");
    EXPECT_EQ(checktest::Attr(doc, "has-audio"), "1");
    // Milliseconds: the 3 seconds asked of ffmpeg.
    EXPECT_EQ(checktest::Attr(doc, "duration"), "3000");

    // The flashing, endlessly looping animation alone raises the two image rules.
    const auto raised = [&](const char* path, const char* ruleId) {
        // The issues are read under the web's mutex, and the guard holds it until the lambda
        // returns, so the loop never runs over a list another thread is changing under that lock.
        CThreadLock guard(g_theWeb.GetMutex());
        // An issue may come without a rule, so the pointer is tested before the id is compared.
        for (const CIssue& issue : FindPage(root + path)->GetIssues())
            if (issue.GetRule() && issue.GetRule()->m_ruleId == ruleId) return true;
        return false;
    };
    for (const char* path : {"anim.gif", "photo.jpg", "clip.mov", "index.html"}) {
        // Doubles as the expected result: both rules must be raised for the GIF and must stay
        // silent for the other three pages.
        const bool anim = std::string(path) == "anim.gif";
        EXPECT_EQ(raised(path, "AccImgFlash"), anim) << path;
        EXPECT_EQ(raised(path, "AccImgAnimation"), anim) << path;
    }
}

}  // namespace
