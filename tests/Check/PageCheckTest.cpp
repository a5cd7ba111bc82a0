// The page check: parse issues and their location keys, the issue modes, the
// reload of a rendered DOM, the snapshot's two views and the depth gate.
#include <algorithm>
#include <fstream>

#include "CheckTestSupport.h"
#include "Check/ScriptEvents.h"
#include "CssCascade/CssEngine.h"
#include "Foundation/HostInterface.h"
#include "Foundation/TextConvert.h"
#include "Linux/BrowserControl.h"
#include "Linux/FetchSeams.h"
#include "MinimalBrowserControl.h"
#include "Prefs/Prefs.h"
#include "ViewSourcePages.h"
#include "Prefs/RuleSetSeams.h"
#include "IssueTestSupport.h"

namespace {

using namespace checktest;

constexpr const char* kXml = "<root><item a=\"1\">x</item><item/></root>";

class PageCheckTest : public CheckFixture {
protected:
    // Kept for the length of each test, whose views are read back through the viewsource helpers.
    viewsource::CEchoTemplates m_echo;
    // Issues are keyed by rule id, so this is the first by id; the map must not be empty.
    static const CIssue& Only(const CValidator& validator) { return validator.GetIssueMap().begin()->second; }
};

TEST_F(PageCheckTest, ParseIssueLocationsAreMergedByRule) {
    // The same rule at the same place twice is one location; another column on that line makes a
    // second.
    CRule* rule = MakeRule("ErrParse");
    CValidator validator;
    validator.AddIssueAt(IssueOf(rule), 3, 7);
    validator.AddIssueAt(IssueOf(rule), 3, 7);
    ASSERT_EQ(validator.GetIssueMap().size(), 1u);
    EXPECT_EQ(Only(validator).GetLocations(), (std::vector<LocationKey>{MakeLocationKey(3, 7)}));
    validator.AddIssueAt(IssueOf(rule), 3, 8);
    EXPECT_EQ(Only(validator).GetLocationCount(), 2u);

    CValidator whole;
    whole.AddIssueAt(IssueOf(rule), 1, 1);
    EXPECT_EQ(static_cast<std::uint64_t>(Only(whole).GetLocations().front()), 0x100000001u);
}

TEST_F(PageCheckTest, RuleTargetPagesTakeOnlyTargetPageRules) {
    CPage* target = PageWithCopy("target.xml", kXml, "application/xml", 200, m_start);
    CPage* page = m_builder.AddPage(m_start, "http://site.test/target2.xml", kLinkRuleTarget);
    {
        CThreadLock guard(g_theWeb.GetMutex());
        page->Headers().SetStatus(200, "OK");
    }
    ASSERT_EQ(page->GetOwnLink()->GetKind(), kLinkRuleTarget);
    CValidator validator;
    validator.SetPage(page);
    // On a page fetched as a rule's target, an issue of a per-page rule is dropped and one of a
    // rule that wants the target page is kept. SetPage is enough for this; no DOM is loaded.
    validator.AddIssueAt(IssueOf(MakeRule("ErrPageRule", kRuleWantPerPage)), 2, 2);
    EXPECT_TRUE(validator.GetIssueMap().empty());
    EXPECT_EQ(page->GetStatus(), 200);
    validator.AddIssueAt(IssueOf(MakeRule("ErrTargetRule", kRuleWantTargetPage)), 2, 2);
    EXPECT_EQ(validator.GetIssueMap().size(), 1u);
    EXPECT_NE(target, nullptr);
}

TEST_F(PageCheckTest, IssueModesDropOrRestartTheMap) {
    CValidator quiet;
    quiet.SetIssueMode(kIssueModeSuppressed);
    quiet.AddIssueAt(IssueOf(MakeRule("ErrA")), 1, 1);
    EXPECT_TRUE(quiet.GetIssueMap().empty());

    CValidator feed;
    feed.AddIssueAt(IssueOf(MakeRule("ErrA")), 1, 1);
    feed.AddIssueAt(IssueOf(MakeRule("ErrB")), 1, 1);
    feed.AddIssueAt(IssueOf(MakeRule("ErrC")), 1, 1);
    ASSERT_EQ(feed.GetIssueMap().size(), 3u);
    // Switching to the feed mode throws away the three issues gathered so far, and the count
    // starts again from the next one.
    feed.SetIssueMode(kIssueModeFeed);
    EXPECT_TRUE(feed.GetIssueMap().empty());
    feed.AddIssueAt(IssueOf(MakeRule("ErrD")), 1, 1);
    EXPECT_EQ(feed.GetIssueMap().size(), 1u);
}

TEST_F(PageCheckTest, RenderedReloadKeepsMarkupIssuesAndMarksLaterKeys) {
    CPage* page = PageWithCopy("rendered.xml", kXml, "application/xml");
    CValidator validator;
    validator.LoadDom(page, kLoadDomSource);
    // The two W3c issues outlive the reload below and ErrOther does not. The map is ordered by
    // rule id, so W3cNew comes out before W3cOld although it was added later.
    validator.AddIssueAt(IssueOf(MakeRule("W3cOld", 0, 1, "W3cHtml")), 4, 2);
    validator.AddIssueAt(IssueOf(MakeRule("W3cNew", 0, 1, "W3cHtml5")), 4, 3);
    validator.AddIssueAt(IssueOf(MakeRule("ErrOther", 0, 1, "Cat")), 4, 4);

    validator.ReloadDom(kLoadDomRendered);

    std::vector<std::string> ids;
    for (const auto& [id, issue] : validator.GetIssueMap()) ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<std::string>{"W3cNew", "W3cOld"}));
    EXPECT_EQ(validator.GetLocationFlags(), 0x10000000u);
    EXPECT_EQ(ElementChildren(DocRoot(validator)).size(), 1u);
    CRule* later = MakeRule("ErrLater");
    validator.AddIssueAt(IssueOf(later), 9, 9);
    const CIssue& issue = validator.GetIssueMap().find("ErrLater")->second;
    // The flag 0x10000000 is bit 28 of a 32-bit value and sits in the upper half of the key, so it
    // shows at bit 28 + 32 = 60. It tells places in the rendered DOM from places in the source.
    EXPECT_NE(static_cast<std::uint64_t>(issue.GetLocations().front()) & (std::uint64_t{1} << 60), 0u);
}

// A renderer whose snapshot always succeeds.
class CSnapshotRenderer : public CNullRenderer {
public:
    // It hands over no DOM of its own; the rendered markup comes from the file with the ending
    // .dom that the test puts beside the page's copy.
    bool GetDomSnapshot(const char*, CValidator*) override { return true; }
};

TEST_F(PageCheckTest, ASnapshotGivesTheSourceViewThenTheDomView) {
    CMinimalBrowserControl control;
    control.SetRenderer(std::make_shared<CSnapshotRenderer>());
    // The control lives on this test's stack, so the global pointer to it must be set back to null
    // before the test ends.
    testhost::SetBrowserControl(&control);
    testhost::SetCrawlerState(kCrawlerScanning);
    CPrefs::Global().m_runJavaScript.m_value = 1;
    CPrefs::Global().m_useJavaScript.m_value = 2;
    CPage* page = PageWithCopy("scripted.html",
                               "<html><head><style>p{color:red}</style></head><body><a href=\"x.html\">x</a></body></html>",
                               "text/html");
    {
        CThreadLock guard(g_theWeb.GetMutex());
        page->SetDownloadState(CPage::kDownloadDone);
    }
    // The rendered DOM holds one rule more than the source.
    std::ofstream(WideToUtf8(page->GetLocalFileName() + L".dom"), std::ios::binary)
        << "<html><head><style>p{color:red} em{color:blue}</style></head><body><a href=\"x.html\">x</a></body></html>";
    CValidator validator;
    // As the crawl's page visit leaves it.
    validator.GetCssEngine()->SetEnabled(true);
    validator.Check(page);

    // The check ends on the rendered DOM, and both views are written.
    EXPECT_EQ(validator.GetLocationFlags(), 0x10000000u);
    EXPECT_TRUE(page->TestFlags(CPage::kFlagViewSource));
    for (int view : {1, 2}) {
        SCOPED_TRACE(view);
        CXmlDoc dom;
        ASSERT_TRUE(viewsource::LoadEchoedDom(page, dom, view));
        EXPECT_EQ(UtfAsString(dom.SelectSingleNode(L"/doc").EvalString(L"string(@qvx-fullurl)")),
                  "http://site.test/scripted.html");
    }
    EXPECT_NE(viewsource::ReadPage(page, 1).find("<page view=\"\">"), std::string::npos);
    EXPECT_NE(viewsource::ReadPage(page, 2).find("<page view=\"DOM\">"), std::string::npos);
    // The re-check starts the engine anew: enabled, holding only the rendered
    // DOM's style element.
    const CCssEngine& engine = *validator.GetCssEngine();
    EXPECT_TRUE(engine.IsEnabled());
    // The source has one style rule, for p, and the rendered DOM two, for p and em. One sheet with
    // two rules therefore means that nothing of the source view's styles is left over.
    ASSERT_EQ(engine.GetStyleSheets().size(), 1u);
    EXPECT_EQ(engine.GetStyleSheets()[0].Read().m_rules.size(), 2u);
    EXPECT_TRUE(validator.GetScriptEventRecord()->m_analysisEnabled);
    testhost::SetBrowserControl(nullptr);
}

// Rule phases run only on a visible page of the site tree, and beyond the
// depth limit a plain rule is left out before the gate is asked: a rule that
// ignores the limits is what the gate alone keeps from firing.
TEST_F(PageCheckTest, APageBeyondTheCrawlDepthKeepsNoIssueButGetsItsLinksAndSourceView) {
    CPrefs& global = GetRuleGlobalPrefs();
    const std::int64_t allowIgnoreLimits = global.m_allowIgnoreLimits.m_value;
    global.m_allowIgnoreLimits.m_value = 1;
    // The path /doc matches in the DOM of each page checked here, so a rule made this way fires
    // wherever it is run, and silence means that it was held back.
    const auto rule = [](const char* id, bool ignoresLimits) {
        CRule* made = testsupport::RegisterTestRule(id, kRuleQuery);
        made->m_kind = kRuleQuery;
        made->m_predicate = L"/doc";
        made->m_ignoreLimits = ignoresLimits ? 1 : 0;
        return made;
    };
    CRule* plain = rule("TstDepthPlain", false);
    CRule* unlimited = rule("TstDepthUnlimited", true);
    const auto visible = [](CPage* page) {
        CThreadLock guard(g_theWeb.GetMutex());
        page->SetFlags(CPage::kFlagVisible, true);
        page->SetFlags(CPage::kFlagHidden, false);
    };

    g_theWeb.SetDepthLimit(2);
    // Within the limit both rules fire: they can.
    CPage* near = PageWithCopy("near.html", "<p>near</p>", "text/html");
    visible(near);
    {
        CValidator validator;
        validator.Check(near);
    }
    // Seeing both rules fire on a near page shows that their later silence is owed to the depth.
    // Their counters are noted here to be compared after the deep page.
    const std::vector<std::string> nearIds = testsupport::GetIssueRuleIds(near);
    EXPECT_NE(std::find(nearIds.begin(), nearIds.end(), "TstDepthPlain"), nearIds.end());
    EXPECT_NE(std::find(nearIds.begin(), nearIds.end(), "TstDepthUnlimited"), nearIds.end());
    const long plainCount = plain->GetCount();
    const long unlimitedCount = unlimited->GetCount();

    CPage* page = PageWithCopy("deep.html", "<a href=\"a.html\">a</a><a href=\"b.html\">b</a>", "text/html");
    visible(page);
    // Both the page and its own link lie beyond the limit of 2.
    page->SetDepth(4);
    page->GetOwnLink()->m_depth = 3;
    CRule* parse = MakeRule("ErrParse");

    CValidator validator;
    // This issue is there before the check starts, and the check must drop it as well; the rule's
    // counter stays at 0.
    validator.AddIssueAt(IssueOf(parse), 2, 2);
    validator.Check(page);

    EXPECT_TRUE(page->GetIssues().empty()) << testing::PrintToString(testsupport::GetIssueRuleIds(page));
    EXPECT_EQ(parse->GetCount(), 0);
    EXPECT_EQ(plain->GetCount(), plainCount);
    EXPECT_EQ(unlimited->GetCount(), unlimitedCount);
    const std::string view = viewsource::ReadPage(page, 1);
    EXPECT_NE(view.find("<dom><doc "), std::string::npos) << view;
    EXPECT_EQ(view.find("[ErrParse"), std::string::npos) << view;
    EXPECT_TRUE(viewsource::ReadPage(page, 2).empty());
    // The links are still recorded, both with the ignored flag, and the source view is written; a
    // DOM view is not.
    ASSERT_EQ(page->GetLinksOut().size(), 2u);
    for (const CLink* link : page->GetLinksOut()) EXPECT_TRUE(link->TestFlags(kLinkFlagIgnored));
    for (const char* id : {"TstDepthPlain", "TstDepthUnlimited"}) testsupport::DropTestRule(id);
    // The preference is global and outlives the test, so the saved value goes back.
    global.m_allowIgnoreLimits.m_value = allowIgnoreLimits;
}

TEST_F(PageCheckTest, ASinglePageCrawlKeepsIssuesOnlyForTheStartPage) {
    g_theWeb.SetDepthLimit(0);
    {
        CThreadLock guard(g_theWeb.GetMutex());
        m_start->Headers().SetStatus(200, "OK");
        m_start->Headers().SetMimeType("application/xml");
    }
    CPage* linked = PageWithCopy("linked.xml", kXml, "application/xml");
    // With a limit of 0 the start page is just inside and the page linked from it just outside;
    // the two asserts make sure of that before the same issue is given to both.
    ASSERT_LE(m_start->GetOwnLink()->GetDepth(), 0);
    ASSERT_GT(linked->GetOwnLink()->GetDepth(), 0);

    CRule* rule = MakeRule("ErrParse");
    for (CPage* page : {m_start, linked}) {
        CValidator validator;
        validator.AddIssueAt(IssueOf(rule), 2, 2);
        validator.Check(page);
    }
    EXPECT_EQ(m_start->GetIssues().size(), 1u);
    EXPECT_TRUE(linked->GetIssues().empty());
}

}  // namespace
