// The rendered DOM of loopback pages through the WebKitGTK view: shadow roots
// copied into the light DOM, inserted elements, audio dropped from head, the
// view's width, scripts switched off, and what the scripts' handlers do
// marked on the page checked in its rendered form.
#include <filesystem>
#include <fstream>

#include "CheckTestSupport.h"
#include "DisplayTestSupport.h"
#include "Foundation/HostInterface.h"
#include "Linux/BrowserControl.h"
#include "LoopbackServer.h"
#include "MinimalBrowserControl.h"
#include "Prefs/Prefs.h"

namespace {

using namespace checktest;

// Loads loopback pages into a real view and looks at the DOM that comes back. Most tests go
// through Snapshot, which registers a page, stores its markup as the local copy, loads that into a
// validator, has the control take the snapshot and returns the text of the .dom file. The last
// test runs a whole check instead and reads the marks from the validator's document. The renderer
// is shared and outlives the fixture, so a changed script setting or view size has to be put back
// in TearDown.
constexpr const char* kCard = displaytest::kScriptBuiltCard;
// The script replaces the body's text with the width it sees, so the snapshot itself tells how
// wide the view was, for instance "width=1024".
constexpr const char* kWidth =
    "<html><body><p>w</p><script>document.body.textContent = 'width=' + window.innerWidth;</script></body></html>";

class RenderedDomDisplayTest : public CheckFixture {
protected:
    void SetUp() override {
        ZEN_REQUIRE_DISPLAY();
        CheckFixture::SetUp();
        CThumbnail* renderer = displaytest::Renderer();
        ASSERT_NE(renderer, nullptr);
        // Kept only once the renderer is known to exist; TearDown takes a null here as a sign that
        // SetUp ended early and there is no view to reset.
        m_renderer = renderer;
        // The control shares the pointer without owning the view, so its release must not delete
        // it.
        m_control.SetRenderer(std::shared_ptr<IPageRenderer>(renderer, [](IPageRenderer*) {}));
        testhost::SetBrowserControl(&m_control);
        testhost::SetCrawlerState(kCrawlerScanning);
        CPrefs::Global().m_pageTimeout.m_value = 5000;
        CPrefs::Global().m_domReadyDelay.m_value = 300;
        CPrefs::Global().m_runJavaScript.m_value = 1;
        // Setting the values is not enough: the control takes them over in this call, and a test
        // that changes one later has to call it again.
        m_control.ApplyPrefs();
        m_server.Serve("/card.html", loopback::Reply::Text("text/html", kCard));
        m_server.Serve("/width.html", loopback::Reply::Text("text/html", kWidth));
    }
    void TearDown() override {
        // Undoes what single tests change: scripts switched off, and a view left 852 wide that
        // would break the test expecting 1024.
        if (m_renderer) {
            CPrefs::Global().m_runJavaScript.m_value = 1;
            m_control.ApplyPrefs();
            m_renderer->SetViewSize(1024, 768);
        }
        // m_control is a member and dies with the fixture, so the host must not keep pointing at
        // it.
        testhost::SetBrowserControl(nullptr);
        CheckFixture::TearDown();
    }

    // The .dom file of the page at path, after a snapshot that must succeed.
    std::string Snapshot(const std::string& path, const char* source) {
        const std::string url = m_server.HttpUrl(path);
        CPage* page = m_builder.AddPage(m_start, url.c_str());
        // The counter gives each call its own file, copy1.html, copy2.html and so on, because a
        // test may take two snapshots of one path.
        const std::string copy = m_folder.File("copy" + std::to_string(++m_pages) + ".html");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // LoadDom reads it.
        std::ofstream(copy, std::ios::binary) << source;
        {
            // The block ends the lock before the validator and the view start their work; only the
            // page's fields are set under it.
            CThreadLock guard(g_theWeb.GetMutex());
            page->SetLocalFileName(Utf8ToWide(copy));
            page->Headers().SetStatus(200, "OK");
            page->Headers().SetMimeType("text/html");
        }
        CValidator validator;
        validator.LoadDom(page, kLoadDomSource);
        // A fatal assertion cannot be used in a function that returns a value, so a failed
        // snapshot is noted and the read still follows.
        EXPECT_TRUE(m_control.GetDomSnapshot(page, &validator)) << url;
        return ReadText(std::filesystem::path(m_control.GetLocalFile(page, kLocalFileDom)));
    }

    CMinimalBrowserControl m_control;
    loopback::CLoopbackServer m_server;
    CThumbnail* m_renderer = nullptr;
    int m_pages = 0;
};

TEST_F(RenderedDomDisplayTest, ShadowRootsInsertedElementsAndNoAudioInHead) {
    const std::string dom = Snapshot("/card.html", kCard);
    // Tidy writes the empty value as a bare attribute; the re-indenter keeps it.
    EXPECT_NE(dom.find("<x-card qvx-shadow-host"), std::string::npos) << dom;
    const std::size_t shadow = dom.find("<qvx-shadow-root>");
    const std::size_t light = dom.find("<span>");
    ASSERT_NE(shadow, std::string::npos) << dom;
    ASSERT_NE(light, std::string::npos) << dom;
    // The copied shadow content must come ahead of the element's own light children.
    EXPECT_LT(shadow, light);
    EXPECT_NE(dom.find("<b>"), std::string::npos);
    EXPECT_NE(dom.find("<img src=\"p.png\">"), std::string::npos) << dom;
    EXPECT_EQ(dom.find("<audio"), std::string::npos) << dom;
}

TEST_F(RenderedDomDisplayTest, WithoutScriptsTheMarkupIsAsServed) {
    CPrefs::Global().m_runJavaScript.m_value = 0;
    // SetUp has already applied the value 1, so the control needs telling again.
    m_control.ApplyPrefs();
    const std::string dom = Snapshot("/card.html", kCard);
    EXPECT_EQ(dom.find("<img"), std::string::npos) << dom;
    EXPECT_EQ(dom.find("qvx-shadow-host"), std::string::npos) << dom;
}

TEST_F(RenderedDomDisplayTest, TheViewIsTenTwentyFourWideUntilResized) {
    // Relies on the width that a new view has or that TearDown restored after an earlier test.
    EXPECT_NE(Snapshot("/width.html", kWidth).find("width=1024"), std::string::npos);
    m_renderer->SetViewSize(852, 640);
    const std::string dom = Snapshot("/width.html", kWidth);
    EXPECT_NE(dom.find("width=852"), std::string::npos) << dom;
}

// The handler a script sets through getElementById is no attribute of the
// rendered DOM: the script's tree tells it.
TEST_F(RenderedDomDisplayTest, ScriptHandlersAreMarkedOnTheRenderedDom) {
    // Two ways to attach a handler: the button gets its own by assignment in a script, while the
    // select's attribute calls go(), whose body stands in another script element.
    const char* const handlers =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><title>Handlers</title></head><body>\n"
        "<button id=\"b\">Open</button>\n"
        "<script>document.getElementById('b').onclick = function() { window.open('x.html'); };</script>\n"
        "<script>function go() { location.href = 'y'; }</script>\n"
        "<select id=\"s\" aria-label=\"Go\" onchange=\"go()\"><option>a</option></select>\n"
        "</body></html>\n";
    m_server.Serve("/handlers.html", loopback::Reply::Text("text/html", handlers));
    CPrefs& prefs = CPrefs::Global();
    const std::int64_t useJavaScript = prefs.m_useJavaScript.m_value;
    prefs.m_useJavaScript.m_value = 2;
    CPage* page = m_builder.AddPage(m_start, m_server.HttpUrl("/handlers.html").c_str());
    const std::string copy = m_folder.File("handlers.html");
    std::ofstream(copy, std::ios::binary) << handlers;
    {
        CThreadLock guard(g_theWeb.GetMutex());
        page->SetLocalFileName(Utf8ToWide(copy));
        page->Headers().SetStatus(200, "OK");
        page->Headers().SetMimeType("text/html");
        page->SetDownloadState(CPage::kDownloadDone);
        // An off-site page's scripts are not read.
        page->GetOwnLink()->m_locality = kLocalityOnSite;
    }
    CValidator validator;
    validator.Check(page);
    // Put back right after the check, before the first assertion that could end the test early.
    prefs.m_useJavaScript.m_value = useJavaScript;

    // The check ended on the rendered DOM.
    EXPECT_EQ(validator.GetLocationFlags(), 0x10000000u);
    const CXmlNode doc = validator.GetDocument().SelectSingleNode(L"/doc");
    // XPath's string() gives an empty text for a missing attribute, so an absent mark fails the
    // comparison. The assignment to location.href inside go() is expected as window.navigate on
    // the select.
    EXPECT_EQ(UtfAsString(doc.EvalString(L"string(//*[@id='b']/@qvx-act-click)")), "window.open");
    EXPECT_EQ(UtfAsString(doc.EvalString(L"string(//*[@id='s']/@qvx-act-change)")), "window.navigate");

}

}  // namespace
