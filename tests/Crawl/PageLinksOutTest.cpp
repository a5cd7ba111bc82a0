// Outgoing links: filing and refusing found links, keep-pages bookkeeping,
// equal label texts, and the post-crawl canonical fix-ups.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/PageLinkSeams.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Foundation/DebugLog.h"
#include "Prefs/Prefs.h"
#include "CrawlBuilder.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace {

// Searches by address, so two links with the same URL count as different. The filing tests need
// that to tell which object was stored.
bool Contains(const std::vector<CLink*>& list, const CLink* link) {
    return std::find(list.begin(), list.end(), link) != list.end();
}

// Runs page code against the global g_theWeb with one site and its start page. Two hooks stand
// between the pages and the rest of the crawler: one records raised issues, the other records each
// link offered for admission and answers for it. Since web, hooks, log and preferences are global,
// TearDown has to undo what SetUp did.
class PageLinksOutTest : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::Reset();
        g_theWeb.SetTraverseScope(kScopeEntireSite);
        g_theWeb.SetCrawlKind(kCrawlNormal);
        g_theWeb.SetTraverseMode(kTraverseNone);
        m_site = m_builder.AddSite("http://site.test/");
        m_start = m_builder.AddStartPage(m_site);
        SetLinkIssueProc([this](const char* rule, CLink* link) { m_issues.emplace_back(rule, link); });
        // Notes the URL before answering, so m_admitted also holds links whose page is unknown. No
        // page is created here, so tests add the pages they need through the builder.
        SetPageAdmitProc([this](CLink* link) {
            m_admitted.push_back(link->GetUrlText());
            return AdmitKnown(link);
        });
        g_theLog.StartLogging(0xFF, m_folder.WideFile("run.log").c_str());
        // Saved so that TearDown can restore it, because the canonical tests overwrite this global
        // preference.
        m_useCanonical = CPrefs::Global().m_useCanonical.m_value;
    }
    // Both hooks hold this fixture's address and must be emptied before it is destroyed. The log
    // is closed here too, while the temporary folder still exists, as members are destroyed only
    // after TearDown.
    void TearDown() override {
        CPrefs::Global().m_useCanonical.m_value = m_useCanonical;
        g_theLog.StopLogging();
        g_theWeb.SetTraverseMode(kTraverseNone);
        g_theWeb.SetCrawlKind(kCrawlNormal);
        SetLinkIssueProc({});
        SetPageAdmitProc({});
        m_builder.Clear();
    }
    // Joins both directions, the link to its page and the page to its incoming link, since the
    // code under test reads either side. For an unknown URL it returns null and leaves the link
    // without a target.
    static CPage* AdmitKnown(CLink* link) {
        CPage* page = g_theWeb.FindPageByLink(link);
        if (page) {
            link->SetTargetPage(page);
            page->AddLinkIn(link);
        }
        return page;
    }
    // Reads the file while logging is still on, so it relies on written lines having reached the
    // disk. The text grows through a test, and a search can also match a line from an earlier
    // step.
    std::string LogText() {
        std::ifstream in(m_folder.File("run.log"));
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Drops the link pointers but keeps the order, so a test can compare rule names with a plain
    // list.
    std::vector<std::string> IssueRules() const {
        std::vector<std::string> rules;
        for (const auto& issue : m_issues) rules.push_back(issue.first);
        return rules;
    }

    testsupport::CTempFolder m_folder{"zen-linksout"};
    CCrawlBuilder m_builder{g_theWeb};
    CSite* m_site = nullptr;
    CPage* m_start = nullptr;
    std::vector<std::pair<std::string, CLink*>> m_issues;
    std::vector<std::string> m_admitted;
    std::int64_t m_useCanonical = 0;
};

// AddLinkOut takes the pointer by reference and sets it to null on refusal, so the caller must not
// keep a second copy. Limit 0 selects the built-in depth limit: 12 passes and 13 is refused. An
// explicit limit of 20 lets 13 through.
TEST_F(PageLinksOutTest, RefusedLinksAreDeletedAndTheReferenceCleared) {
    struct Case {
        const char* url;
        int depth;
        long limit;
        const char* logged;  // null: admitted
    };
    const Case cases[] = {
        {"http://site.test/ok.html", 12, 0, nullptr},
        {"http://site.test/deep.html", 13, 0, "because depth = 13"},
        {"http://site.test/deep20.html", 13, 20, nullptr},
        {"http://site.test/{{item}}.html", 1, 0, "because IsJavaScriptTemplateUrl"},
        {"data:text/plain,hello", 1, 0, ""},
    };
    for (const Case& c : cases) {
        CLink* link = new CLink(m_start, c.url, kLinkHyperlink);
        link->m_depth = c.depth;
        const std::size_t before = m_start->GetLinksOut().size();
        m_start->AddLinkOut(link, c.limit);
        if (!c.logged) {
            ASSERT_NE(link, nullptr) << c.url;
            EXPECT_TRUE(Contains(m_start->GetLinksOut(), link)) << c.url;
        } else {
            EXPECT_EQ(link, nullptr) << c.url;
            EXPECT_EQ(m_start->GetLinksOut().size(), before) << c.url;
            // An empty string marks a refusal whose log text is not checked, as for the data: URL.
            if (*c.logged) {
                EXPECT_NE(LogText().find(c.logged), std::string::npos) << c.url;
            }
        }
    }
    // The two are ok.html and deep20.html. The hook knows neither page and answers null, yet both
    // links stay filed: a null answer from admission is not a refusal.
    EXPECT_EQ(m_admitted.size(), 2u) << "refused links never reach admission";

    g_theWeb.SetAcceptingLinks(false);
    CLink* late = new CLink(m_start, "http://site.test/late.html", kLinkHyperlink);
    EXPECT_EQ(m_start->AddLinkOut(late, 0), nullptr);
    // Set back at once, because the web is global and TearDown does not restore this switch.
    g_theWeb.SetAcceptingLinks(true);
    EXPECT_EQ(late, nullptr);
    EXPECT_NE(LogText().find("because CanAddLinks = false"), std::string::npos);
}

// The result of AddLinkOut is the page the admission hook found, and the reference stays valid
// because the link was filed.
TEST_F(PageLinksOutTest, AdmissionAnswerIsReturnedAndOwnerFilesTheLink) {
    CPage* known = m_builder.AddPage(m_start, "http://site.test/known.html");
    CLink* link = new CLink(m_start, "http://site.test/known.html", kLinkHyperlink);
    EXPECT_EQ(m_start->AddLinkOut(link, 0), known);
    EXPECT_EQ(link->GetTargetPage(), known);
    EXPECT_EQ(known->GetMinInLinkDepth(), link->GetDepth());
    // One link comes from the builder, which made it for the known page, and one from the call
    // above. The second argument narrows the count by locality, and neither link is off site.
    EXPECT_EQ(m_start->CountMatchingLinksOut(kLinkHyperlink, 255), 2);
    EXPECT_EQ(m_start->CountMatchingLinksOut(kLinkHyperlink, kLocalityOffSite), 0);

    // A style sheet outside the site tree files its links with its referrer.
    g_theWeb.SetCrawlKind(kCrawlSingleJob);
    CPage* sheet = m_builder.AddPage(m_start, "http://site.test/style.css", kLinkStyleSheet);
    // Guards the premise: inside the site tree the sheet would keep its own links and the checks
    // below would test something else.
    ASSERT_FALSE(sheet->GetOwnLink()->IsInSiteTree());
    CLink* image = new CLink(sheet, "http://site.test/bg.png", kLinkImage);
    sheet->AddLinkOut(image, 0);
    ASSERT_NE(image, nullptr);
    // The image link was created with the sheet as its source but is stored in the start page's
    // list. Code that walks only the sheet's links out will not find it.
    EXPECT_TRUE(Contains(m_start->GetLinksOut(), image));
    EXPECT_FALSE(Contains(sheet->GetLinksOut(), image));
}

TEST_F(PageLinksOutTest, KeepPagesFilesALinkOnceAndDropsStaleLinks) {
    CPage* gone = m_builder.AddPage(m_start, "http://site.test/gone.html");
    CPage* kept = m_builder.AddPage(m_start, "http://site.test/kept.html");
    // Fetched now, because the clean-up takes it out of this list. Afterwards only its address is
    // compared and the link itself is not read.
    CLink* toGone = gone->GetLinksIn().at(0);
    CLink* again = new CLink(m_start, "http://site.test/kept.html", kLinkHyperlink);
    CLink* twice = new CLink(m_start, "http://site.test/kept.html", kLinkHyperlink);

    // Outside keep-pages mode the clean-up changes nothing.
    m_start->RemoveStaleLinksOut();
    EXPECT_EQ(m_start->GetLinksOut().size(), 2u);

    g_theWeb.SetTraverseMode(kTraverseKeep);
    // Null comes back and the reference is cleared although nothing was refused: the link already
    // in the list stands for the new one. In this mode a null result does not mean that the URL
    // was rejected.
    EXPECT_EQ(m_start->AddLinkOut(again, 0), nullptr);
    EXPECT_EQ(again, nullptr) << "an existing link out of the same URL takes the visit";
    // The second repeat shows that a link already seen in this pass still absorbs duplicates and
    // is not filed again.
    EXPECT_EQ(m_start->AddLinkOut(twice, 0), nullptr);
    EXPECT_EQ(twice, nullptr);

    m_start->RemoveStaleLinksOut();
    // The link to kept.html was met again during this pass and stays. The one to gone.html was
    // not, so it goes.
    ASSERT_EQ(m_start->GetLinksOut().size(), 1u);
    EXPECT_EQ(m_start->GetLinksOut()[0]->GetTargetPage(), kept);
    EXPECT_FALSE(m_start->GetLinksOut()[0]->TestFlags(0x04));
    EXPECT_FALSE(Contains(gone->GetLinksIn(), toGone));
    // Removal has to clear the other side too: neither the page's incoming list nor its own link
    // may still lead back to the dropped link.
    EXPECT_EQ(gone->GetOwnLink()->GetFromPage(), nullptr);
}

// All links carry the same label, so only their targets decide. The pages a and b have different
// text hashes and both links move from 0x10 to 0x20. The copy shares text hash 1 with a and keeps
// 0x10.
TEST_F(PageLinksOutTest, SameTextLinksArePairedAndRefusedLinksSkipped) {
    // First in the list, a link the web refused: no target page.
    CLink* refused = new CLink(m_start, "http://elsewhere.test/", kLinkHyperlink);
    // Files the link directly, without AddLinkOut, so admission is not asked and the target stays
    // null. The pairing has to step over it.
    m_start->AppendLinkOut(refused);
    CPage* a = m_builder.AddPage(m_start, "http://site.test/a.html");
    CPage* b = m_builder.AddPage(m_start, "http://site.test/b.html");
    CPage* copy = m_builder.AddPage(m_start, "http://site.test/copy.html");
    // Three different content hashes rule out equal content as the reason why the copy is left
    // alone.
    a->SetContentHash(1);
    b->SetContentHash(2);
    copy->SetContentHash(3);
    a->SetTextHash(1);
    b->SetTextHash(2);
    copy->SetTextHash(1);
    m_start->Headers().SetStatus(200, "OK");
    for (CLink* link : m_start->GetLinksOut()) {
        link->m_label.Assign("More");
        link->SetFlags(0x10, true);
    }

    EXPECT_TRUE(m_start->MarkSameTextLinks());
    EXPECT_EQ(a->GetLinksIn().at(0)->GetFlags() & 0x30, 0x20);
    EXPECT_EQ(b->GetLinksIn().at(0)->GetFlags() & 0x30, 0x20);
    EXPECT_EQ(copy->GetLinksIn().at(0)->GetFlags() & 0x30, 0x10);
    EXPECT_EQ(refused->GetFlags() & 0x30, 0x10);

    // Only duplicates left to compare: nothing changes on a good page.
    EXPECT_FALSE(m_start->MarkSameTextLinks());
    // Only the status changes between the two calls, so a true result does not by itself show that
    // a link was marked.
    m_start->Headers().SetStatus(404, "Not Found");
    EXPECT_TRUE(m_start->MarkSameTextLinks()) << "a failed page always answers true";
}

// Starts from two good, taken pages with equal length and title, joined by a canonical link. Each
// test then changes one circumstance and looks at which way FixupLinks goes: broken, wrong,
// ignored or redirect.
class CanonicalTest : public PageLinksOutTest {
protected:
    void SetUp() override {
        // Has to run first, because the builder calls below need the site and start page it
        // creates.
        PageLinksOutTest::SetUp();
        m_page = m_builder.AddPage(m_start, "http://site.test/page.html?sort=1");
        m_target = m_builder.AddPage(m_start, "http://site.test/page.html");
        m_canonical = m_builder.AddLink(m_page, m_target, kLinkCanonical);
        for (CPage* page : {m_page, m_target}) {
            page->Headers().SetStatus(200, "OK");
            page->Headers().SetContentLength(500);
            page->SetTitle("Catalogue");
            page->SetFlags(CPage::kFlagTaken, true);
        }
    }
    CPage* m_page = nullptr;
    CPage* m_target = nullptr;
    CLink* m_canonical = nullptr;
};

TEST_F(CanonicalTest, BrokenCanonicalTarget) {
    // The title and length still match, so the failed status alone leads to the issue. It is filed
    // on the canonical link, not on either page's own link.
    m_target->Headers().SetStatus(404, "Not Found");
    m_page->FixupLinks();
    ASSERT_EQ(IssueRules(), std::vector<std::string>{"SeoBrokenCanonical"});
    EXPECT_EQ(m_issues[0].second, m_canonical);
    EXPECT_NE(LogText().find("SeoBrokenCanonical from http://site.test/page.html?sort=1 to "
                             "http://site.test/page.html HTTP code 404"),
              std::string::npos);
}

TEST_F(CanonicalTest, WrongCanonicalUnlessThePageRefreshes) {
    // A link that the other page lacks and a different title make the two pages unequal, so the
    // canonical no longer names the same content.
    m_builder.AddLink(m_target, m_start);
    m_target->SetTitle("Another title");
    m_page->FixupLinks();
    EXPECT_EQ(IssueRules(), std::vector<std::string>{"SeoWrongCanonical"});

    // Without this the first run's issue would still be in the list and the second check would
    // fail.
    m_issues.clear();
    m_page->SetMeta("Refresh", "5");
    m_page->FixupLinks();
    EXPECT_TRUE(m_issues.empty());
}

TEST_F(CanonicalTest, EqualPagesBecomeARedirectOnlyWithUseCanonicalTags) {
    CPrefs::Global().m_useCanonical.m_value = 0;
    m_page->FixupLinks();
    EXPECT_FALSE(m_page->TestFlags(CPage::kFlagRedirectAlias));
    EXPECT_NE(LogText().find("CPage::FixupLinks: ignore canonical from"), std::string::npos);

    // The first run left the page without the alias flag, so the same page can go through again
    // with the preference on. Equal pages raise no issue either way.
    CPrefs::Global().m_useCanonical.m_value = 1;
    m_page->FixupLinks();
    EXPECT_TRUE(m_page->TestFlags(CPage::kFlagRedirectAlias));
    EXPECT_TRUE(m_issues.empty());
    EXPECT_NE(LogText().find("CPage::FixupLinks: redirect canonical from"), std::string::npos);
}

// What decides is kFlagTaken, not the status. The first page has 200 but was never taken, so it is
// set back to unvisited, while the taken one keeps its 404.
TEST_F(PageLinksOutTest, FixupLeavesNoEmptyTextsAndMarksUnvisitedPages) {
    CPage* never = m_builder.AddPage(m_start, "http://site.test/never.html");
    never->Headers().SetStatus(200, "OK");
    CPage* visited = m_builder.AddPage(m_start, "http://site.test/visited.html");
    visited->Headers().SetStatus(404, "");
    // SetStatus can fill in a table text for a failure, so the text is emptied afterwards to give
    // the fix-up something to repair.
    visited->Headers().SetStatusText("");
    visited->SetFlags(CPage::kFlagTaken, true);

    for (CPage* page : {never, visited}) page->FixupLinks();

    EXPECT_EQ(never->GetStatus(), kPageStatusUnvisited);
    EXPECT_EQ(visited->GetStatus(), 404);
    for (CPage* page : {never, visited}) {
        EXPECT_FALSE(page->GetTitle().IsEmpty());
        EXPECT_FALSE(page->GetShortTitle().IsEmpty());
        EXPECT_FALSE(page->Headers().GetStatusText().IsEmpty());
    }
}

}  // namespace
