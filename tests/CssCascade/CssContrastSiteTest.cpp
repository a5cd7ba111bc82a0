// Contrast on the colours the cascade computes, end to end: a page and its
// linked sheet served from 127.0.0.1, fetched with libcurl and checked by the
// HTML5 validator with the cascade on; the ratios are read from the DOM the
// check built (the copy its source view carries).
#include <optional>
#include <string>

#include "../Html/Html5TestSupport.h"
#include "IssueTestSupport.h"
#include "CssCascade/CssEngine.h"
#include "CssCascade/CssStyleSheetCache.h"
#include "Linux/XmlDoc.h"
#include "ViewSourcePages.h"

using loopback::Reply;
using namespace html5test;

namespace {

[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("css-contrast-site-test", {}, testsupport::Resources::Shipped), true);

class CssContrastSiteTest : public Html5CrawlFixture {
protected:
    static void SetUpTestSuite() {
        Html5CrawlFixture::SetUpTestSuite();
        CHtml5Validator::Init();
        CCssEngine::Init();
    }
    static void TearDownTestSuite() {
        CCssEngine::Term();
        CHtml5Validator::Term();
    }
    void SetUp() override {
        Html5CrawlFixture::SetUp();
        // The colours under the ratios have a reader too.
        testsupport::RegisterAnnotationReader();
        CCssEngine::ClearStyleSheetCache();
        const std::string folder = std::string(ZEN_FIXTURES_DIR) + "/css/contrast/";
        m_server.Serve("/", Reply::Text("text/html; charset=utf-8", ReadFile(folder + "index.html")));
        m_server.Serve("/contrast.css", Reply::Text("text/css", ReadFile(folder + "contrast.css")));
    }
    void TearDown() override {
        CCssEngine::ClearStyleSheetCache();
        Html5CrawlFixture::TearDown();
    }

    std::optional<std::string> Attribute(const std::string& id, const wchar_t* name) {
        const CXmlNode found = m_dom.SelectSingleNode(Utf8ToWide("//*[@id='" + id + "']").c_str());
        EXPECT_FALSE(found.IsNull()) << id;
        UtfString value;
        if (found.IsNull() || !CXmlElement(found).GetAttribute(name, value)) return std::nullopt;
        return Narrow(value);
    }

    viewsource::CEchoTemplates m_echo;
    CXmlDoc m_dom;
};

}  // namespace

TEST_F(CssContrastSiteTest, LowRatiosAreWrittenOnTheElementsOfTheCheckedPage) {
    const std::string url = m_server.HttpUrl("/");
    ASSERT_TRUE(crawltest::CrawlWithin(url));
    ASSERT_TRUE(viewsource::LoadEchoedDom(crawltest::FindPage(url), m_dom));
    ASSERT_EQ(m_server.RequestsFor("/contrast.css").size(), 1u);

    const struct {
        const char* id;
        const char* text;     // qvx-text-luminosity-ratio; null: not written
        const char* control;  // qvx-control-luminosity-ratio
    } cases[] = {
        {"grey76", "4.542225", nullptr},
        {"grey77", "4.478089", nullptr},
        {"grey59", nullptr, nullptr},
        {"black", nullptr, nullptr},
        {"veiled", "4.004107", nullptr},  // the background as seen: 127,127,127
        {"border95", nullptr, "2.995346"},
        {"border94", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const std::optional<std::string> text = Attribute(c.id, L"qvx-text-luminosity-ratio");
        const std::optional<std::string> control = Attribute(c.id, L"qvx-control-luminosity-ratio");
        EXPECT_EQ(text, c.text ? std::optional<std::string>(c.text) : std::nullopt);
        EXPECT_EQ(control, c.control ? std::optional<std::string>(c.control) : std::nullopt);
    }
    // The colours the ratios stand on are the page's own.
    EXPECT_EQ(Attribute("grey77", L"qvx-color"), "rgb(119,119,119)");
    EXPECT_EQ(Attribute("border95", L"qvx-border-color"), "rgb(149,149,149)");
}
