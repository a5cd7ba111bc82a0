// The bundled page rules on real pages: XHTML fixtures checked by the real
// validator as application/xml (the XML validator builds the same element
// names as the HTML DOM). A clean page raises none; each fixture breaks one
// rule and raises exactly that one, where the fault is.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Analysis/TextAnalysis.h"
#include "Analysis/WordKinds.h"
#include "BundledRules.h"
#include "Check/Validator.h"
#include "CssCascade/CssEngine.h"
#include "Crawl/Issue.h"
#include "Crawl/LocData.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "Foundation/TextConvert.h"
#include "IssueTestSupport.h"
#include "Linux/FetchSeams.h"
#include "Linux/Thread.h"
#include "Linux/XmlDoc.h"
#include "MinimalBrowserControl.h"
#include "Prefs/Prefs.h"
#include "Prefs/Rule.h"
#include "Prefs/RuleSet.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("bundled-page-rules", {}, testsupport::Resources::Shipped), true);

struct Found {
    std::string m_ruleId;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_places;
};

class BundledPageRulesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(bundledrules::LoadIntoRuleSet());
        // The shipped spelling languages: readability is measured for English.
        FillWordKinds();
        CTextAnalysis::LoadLanguages();
        // The browser style sheet and the property tables the cascade reads.
        CCssEngine::Init();
    }
    static void TearDownTestSuite() {
        CCssEngine::Term();
        g_theRuleSet.Clear();
    }

    void SetUp() override {
        testhost::Reset();
        testhost::SetBrowserControl(nullptr);
        g_theWeb.SetCrawlKind(kCrawlNormal);
        g_theWeb.SetTraverseScope(kScopeEntireSite);
        g_theWeb.SetDepthLimit(100);
        m_site = m_builder.AddSite("http://site.test/");
        m_start = m_builder.AddStartPage(m_site);
    }
    void TearDown() override {
        CPrefs& prefs = CPrefs::Global();
        prefs.m_errKeywords.m_value.clear();
        prefs.m_requiredKeywords.m_value.clear();
        m_builder.Clear();
    }

    CPage* Page(const std::string& name, const fs::path& file, const char* type = "application/xml") {
        return bundledrules::AddCheckedPage(m_builder, m_start, "http://site.test/" + name, file.string(), type);
    }

    // The fixture's issues after a real check.
    std::vector<Found> Check(const std::string& fixture, const char* type = "application/xml") {
        CPage* page = Page(fixture, fs::path(ZEN_FIXTURES_DIR) / "rules/pages" / fixture, type);
        CValidator().Check(page);
        return Issues(page);
    }

    // As the crawl checks a page of its site: the CSS engine collects and
    // the computed style is written onto the DOM the rules read.
    std::vector<Found> CheckWithStyles(const std::string& fixture, const char* type) {
        CPage* page = Page(fixture, fs::path(ZEN_FIXTURES_DIR) / "rules/pages" / fixture, type);
        CValidator validator;
        validator.GetCssEngine()->SetEnabled(true);
        validator.Check(page);
        return Issues(page);
    }

    static std::vector<Found> Issues(CPage* page) {
        std::vector<Found> found;
        CThreadLock guard(g_theWeb.GetMutex());
        for (const CIssue& issue : page->GetIssues()) {
            Found entry{issue.GetRule() ? issue.GetRule()->m_ruleId : "", {}};
            for (LocationKey key : issue.GetLocations())
                entry.m_places.emplace_back(GetLocationLine(key), GetLocationColumn(key) & 0xFFFFFFF);
            found.push_back(entry);
        }
        return found;
    }

    static std::vector<std::string> Ids(const std::vector<Found>& found) {
        std::vector<std::string> ids;
        for (const Found& entry : found) ids.push_back(entry.m_ruleId);
        return ids;
    }

    testsupport::CTempFolder m_folder{"zen-bundled-pages"};
    CCrawlBuilder m_builder{g_theWeb};
    CSite* m_site = nullptr;
    CPage* m_start = nullptr;
};

}  // namespace

TEST_F(BundledPageRulesTest, ACleanPageRaisesNothing) {
    EXPECT_EQ(Ids(Check("clean.xhtml")), std::vector<std::string>{});
}

TEST_F(BundledPageRulesTest, EachFixtureRaisesExactlyItsRuleWhereTheFaultIs) {
    struct Case {
        const char* m_fixture;
        const char* m_ruleId;
        std::uint32_t m_line;  // 0: at the html element, wherever the XML validator puts it
    };
    const Case cases[] = {
        {"seo-title-missing.xhtml", "SeoTitleMissing", 0},
        {"seo-title-long.xhtml", "SeoTitleLong", 4},
        {"seo-description-missing.xhtml", "SeoDescriptionMissing", 0},
        {"seo-h1-missing.xhtml", "SeoH1Missing", 7},
        {"acc-img-alt.xhtml", "AccImgAlt", 9},
        {"acc-link-name.xhtml", "AccLinkName", 9},
        {"acc-form-label.xhtml", "AccFormLabel", 9},
        {"acc-frame-title.xhtml", "AccFrameTitle", 9},
        {"acc-html-lang.xhtml", "AccHtmlLang", 0},
        {"acc-duplicate-id.xhtml", "AccDuplicateId", 9},
        {"acc-heading-skip.xhtml", "AccHeadingSkip", 9},
        {"acc-meta-refresh.xhtml", "AccMetaRefresh", 5},
        {"acc-viewport-zoom.xhtml", "AccViewportZoom", 5},
        {"acc-autoplay.xhtml", "AccAutoplay", 9},
        {"use-new-window.xhtml", "UseNewWindow", 9},
        {"use-vague-link-text.xhtml", "UseVagueLinkText", 9},
        {"w3c-depr-element.xhtml", "W3cDeprElement", 9},
        {"w3c-depr-attribute.xhtml", "W3cDeprAttribute", 9},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.m_fixture);
        const std::vector<Found> found = Check(row.m_fixture);
        ASSERT_EQ(Ids(found), std::vector<std::string>{row.m_ruleId});
        ASSERT_EQ(found[0].m_places.size(), 1u);
        if (row.m_line != 0) {
            EXPECT_EQ(found[0].m_places[0].first, row.m_line);
        }
    }
}

// Rules on the computed style: the page's CSS decides. The target-size page
// needs the box geometry of its buttons.
TEST_F(BundledPageRulesTest, ComputedStyleFixturesRaiseExactlyTheirRule) {
    const char* const kXhtml = "application/xhtml+xml";
    EXPECT_EQ(Ids(CheckWithStyles("clean.xhtml", kXhtml)), std::vector<std::string>{});
    const struct {
        const char* m_fixture;
        const char* m_ruleId;
        std::uint32_t m_line;
    } cases[] = {
        {"acc-focus-visible.xhtml", "AccFocusVisible", 10},
        {"acc-target-size.xhtml", "AccTargetSize", 10},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.m_fixture);
        const std::vector<Found> found = CheckWithStyles(row.m_fixture, kXhtml);
        ASSERT_EQ(Ids(found), std::vector<std::string>{row.m_ruleId});
        ASSERT_EQ(found[0].m_places.size(), 1u);
        EXPECT_EQ(found[0].m_places[0].first, row.m_line);
    }
}

// A link-only crawl turns every class off: nothing reads the computed style,
// the elements' accessibility and text facts or the link annotations then,
// so none is written, except the links' own accessibility facts, which name
// the crawl's links, and the page's text hash, which finds duplicate pages.
// One class back on brings everything back.
TEST_F(BundledPageRulesTest, PageFactsAreWrittenOnlyWhileSomeRuleIsOn) {
    std::map<std::string, std::int32_t> saved;
    // A rule of its own reads the computed style's font size; it is off
    // like the rest, and names what is written once a class is on.
    const std::string reader = testsupport::RegisterAnnotationReader();
    g_theRuleSet.FindRule(reader)->SetState(kRuleStateSiteMetaIgnored);
    for (auto& [id, ruleClass] : g_theRuleSet.m_classes) {
        saved[id] = ruleClass->m_state;
        ruleClass->m_state = kRuleClassDisabled;
    }
    struct Written {
        long styled = 0;
        long annotated = 0;
        long links = 0;
        long texts = 0;
        long linksOut = 0;
        std::vector<unsigned char> textHash;
    };
    const auto written = [&](const char* name) {
        CPage* page = Page(name, fs::path(ZEN_FIXTURES_DIR) / "rules/pages/clean.xhtml", "application/xhtml+xml");
        CValidator validator;
        validator.GetCssEngine()->SetEnabled(true);
        validator.Check(page);
        const CXmlDoc& dom = validator.GetDocument();
        const wchar_t* const namedLink = L"//a[@qvx-acc-role='link'][@qvx-acc-name='link to the next page']";
        return Written{CXmlNodeList(dom, L"//*[@qvx-font-size]").GetCount(),
                       CXmlNodeList(dom, L"//*[not(self::a)][@qvx-acc-role]").GetCount(),
                       CXmlNodeList(dom, namedLink).GetCount(),
                       CXmlNodeList(dom, L"//*[not(self::doc)][@qvx-longest-word > 0]").GetCount(),
                       CXmlNodeList(dom, L"//qvx-linksout/qvx-link").GetCount(),
                       page->GetTextHash()};
    };
    const Written off = written("off.xhtml");
    EXPECT_EQ(off.styled, 0);
    EXPECT_EQ(off.annotated, 0);
    EXPECT_EQ(off.links, 1);
    EXPECT_EQ(off.texts, 0);
    EXPECT_EQ(off.linksOut, 0);
    g_theRuleSet.m_classes.at("ACC")->m_state = kRuleClassEnabled;
    const Written on = written("on.xhtml");
    EXPECT_GT(on.styled, 3);
    EXPECT_GT(on.annotated, 3);
    EXPECT_EQ(on.links, 1);
    EXPECT_GE(on.texts, 3);
    EXPECT_GE(on.linksOut, 1);
    EXPECT_FALSE(off.textHash.empty());
    EXPECT_EQ(off.textHash, on.textHash);
    for (auto& [id, ruleClass] : g_theRuleSet.m_classes) ruleClass->m_state = saved[id];
    testsupport::DropTestRule(reader);
}

TEST_F(BundledPageRulesTest, ErrorKeywordsMatchTheElementsOwnTextWhateverItsCase) {
    CPrefs::Global().AddErrorKeyword("lorem");
    const std::vector<Found> found = Check("keyword.xhtml");
    ASSERT_EQ(Ids(found), std::vector<std::string>{"ErrKeyword"});
    ASSERT_EQ(found[0].m_places.size(), 1u);
    EXPECT_EQ(found[0].m_places[0].first, 9u);
    EXPECT_EQ(Ids(Check("clean.xhtml")), std::vector<std::string>{});
}

TEST_F(BundledPageRulesTest, RequiredKeywordsAreMissedOnPagesOnly) {
    CPrefs::Global().AddRequiredKeyword("contact");
    const std::vector<Found> missing = Check("clean.xhtml");
    ASSERT_EQ(Ids(missing), std::vector<std::string>{"ErrRequired"});
    EXPECT_EQ(missing[0].m_places, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 1}}));
    EXPECT_EQ(Ids(Check("contact.xhtml")), std::vector<std::string>{});

    const std::string png = m_folder.File("dot.png");
    std::ofstream(png, std::ios::binary) << bundledrules::PngBytes();
    CPage* image = Page("dot.png", png, "image/png");
    CValidator().Check(image);
    EXPECT_EQ(Ids(Issues(image)), std::vector<std::string>{});
}

// The page's reading ease against the ease the minimum reading age allows
// (40 for age 10; 0, so never, for the default 100). As XHTML: the HTML
// validator gives elements their text kinds, the XML validator none.
TEST_F(BundledPageRulesTest, ReadingLevelFollowsTheMinimumReadingAge) {
    const char* const kXhtml = "application/xhtml+xml";
    CPrefs& prefs = CPrefs::Global();
    struct Restore {
        CPrefs& prefs;
        std::int64_t age;
        ~Restore() { prefs.m_minReadingAge.m_value = age; }
    } restore{prefs, prefs.m_minReadingAge.m_value};
    prefs.m_minReadingAge.m_value = 100;
    EXPECT_EQ(Ids(Check("acc-reading-level.xhtml", kXhtml)), std::vector<std::string>{});

    prefs.m_minReadingAge.m_value = 10;
    const std::vector<Found> hard = Check("acc-reading-level.xhtml", kXhtml);
    ASSERT_EQ(Ids(hard), std::vector<std::string>{"AccReadingLevel"});
    EXPECT_EQ(hard[0].m_places, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 1}}));
    EXPECT_EQ(Ids(Check("acc-reading-level-easy.xhtml", kXhtml)), std::vector<std::string>{});
}

// Text classification as XHTML, where elements get their text kinds. No
// spelling check, as in the command-line program: filler words are no English.
TEST_F(BundledPageRulesTest, PlaceholderTitlesAndLoremIpsumText) {
    const char* const kXhtml = "application/xhtml+xml";
    CPrefs& prefs = CPrefs::Global();
    struct Restore {
        CPrefs& prefs;
        WideString language;
        ~Restore() { prefs.m_spellingLanguage.m_value = language; }
    } restore{prefs, prefs.m_spellingLanguage.m_value};
    prefs.m_spellingLanguage.m_value.clear();
    struct Case {
        const char* m_fixture;
        const char* m_ruleId;
        std::uint32_t m_line;
    };
    const Case cases[] = {
        {"seo-title-placeholder.xhtml", "SeoTitlePlaceholder", 4},
        {"err-lorem-ipsum.xhtml", "ErrLoremIpsum", 9},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.m_fixture);
        const std::vector<Found> found = Check(row.m_fixture, kXhtml);
        ASSERT_EQ(Ids(found), std::vector<std::string>{row.m_ruleId});
        ASSERT_EQ(found[0].m_places.size(), 1u);
        EXPECT_EQ(found[0].m_places[0].first, row.m_line);
    }
    EXPECT_EQ(Ids(Check("clean.xhtml", kXhtml)), std::vector<std::string>{});
}

// A renderer whose snapshot is the page's HTML as it came: the scripts' own
// trees tell what their handlers do.
class CSourceSnapshotRenderer : public CNullRenderer {
public:
    bool GetDomSnapshot(const char*, CValidator*) override { return true; }
};

TEST_F(BundledPageRulesTest, ScriptHandlersThatOpenWindowsOrChangeTheContext) {
    const std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><title>Handlers</title></head><body>\n"
        "<button id=b>Open</button>\n"
        "<script>document.getElementById('b').onclick = function() { window.open('x.html'); };</script>\n"
        "<script>function go() { location.href = 'y'; }</script>\n"
        "<select aria-label=\"Go\" onchange=\"go()\"><option>a</option></select>\n"
        "</body></html>\n";
    const std::string file = m_folder.File("handlers.html");
    std::ofstream(file, std::ios::binary) << html;
    std::ofstream(file + ".dom", std::ios::binary) << html;
    CPrefs& prefs = CPrefs::Global();
    struct Restore {
        CPrefs& prefs;
        std::int64_t run;
        std::int64_t use;
        ~Restore() {
            prefs.m_runJavaScript.m_value = run;
            prefs.m_useJavaScript.m_value = use;
            testhost::SetBrowserControl(nullptr);
        }
    } restore{prefs, prefs.m_runJavaScript.m_value, prefs.m_useJavaScript.m_value};
    CMinimalBrowserControl control;
    control.SetRenderer(std::make_shared<CSourceSnapshotRenderer>());
    testhost::SetBrowserControl(&control);
    testhost::SetCrawlerState(kCrawlerScanning);
    prefs.m_useJavaScript.m_value = 2;

    const std::set<std::string> scriptRules = {"UseScriptNewWindow", "AccFocusChangesContext", "AccInputChangesContext"};
    const auto check = [&](const char* name, std::int64_t runScripts, std::map<std::string, std::string>& marks) {
        prefs.m_runJavaScript.m_value = runScripts;
        CPage* page = Page(name, file, "text/html");
        {
            CThreadLock guard(g_theWeb.GetMutex());
            page->SetDownloadState(CPage::kDownloadDone);
        }
        CValidator validator;
        validator.Check(page);
        CXmlDoc& dom = validator.GetDocument();
        for (const char* element : {"button", "select"})
            for (const char* event : {"click", "change"}) {
                const WideString path = L"/doc/html/body/" + Utf8ToWide(element) + L"/@qvx-act-" + Utf8ToWide(event);
                if (dom.SelectSingleNode(path).IsNull()) continue;
                marks[std::string(element) + " " + event] =
                    UtfAsString(dom.SelectSingleNode(L"/doc").EvalString(L"string(" + path + L")"));
            }
        std::vector<Found> found;
        for (const Found& entry : Issues(page))
            if (scriptRules.count(entry.m_ruleId)) found.push_back(entry);
        return found;
    };

    std::map<std::string, std::string> rendered;
    const std::vector<Found> found = check("handlers.html", 1, rendered);
    EXPECT_EQ(rendered, (std::map<std::string, std::string>{{"button click", "window.open"},
                                                           {"select change", "window.navigate"}}));
    ASSERT_EQ(Ids(found), (std::vector<std::string>{"AccInputChangesContext", "UseScriptNewWindow"}));
    EXPECT_EQ(found[0].m_places.size(), 1u);
    EXPECT_EQ(found[0].m_places.at(0).first, 6u);
    EXPECT_EQ(found[1].m_places.size(), 1u);
    EXPECT_EQ(found[1].m_places.at(0).first, 3u);

    // From the source alone no function is known and no script's handler
    // is marked.
    std::map<std::string, std::string> source;
    EXPECT_EQ(Ids(check("handlers-source.html", 0, source)), std::vector<std::string>{});
    EXPECT_EQ(source, (std::map<std::string, std::string>{{"select change", ""}}));
}
