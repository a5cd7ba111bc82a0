// Handing out a site's pages to the crawl thread, the download workers and the
// second-visit pass. Run under ThreadSanitizer (-DZEN_SANITIZE=thread) too.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Foundation/DateTime.h"
#include "TestHost.h"
#include "CrawlBuilder.h"

namespace {

// Fixture shared by the selection tests: a site with a start page, and helpers that add further
// pages in list order. GoogleTest builds a new fixture object per test, but g_theWeb and the test
// host are global, so SetUp and TearDown both reset what would otherwise leak into the next test.
class PageSelectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::Reset();
        // The walks hand out pages in this state. With state 4 they return null even when pages
        // are left, which the shutdown test relies on.
        testhost::SetCrawlerState(2);
        g_theWeb.SetTraverseScope(kScopeEntireSite);
        g_theWeb.SetCrawlKind(kCrawlNormal);
        m_site = m_builder.AddSite("http://h.test/");
        m_start = m_builder.AddStartPage(m_site);
        // The download walk passes over pages whose link has kLocalityStart, so the locality is
        // set here to let workers receive the start page as well.
        m_start->GetOwnLink()->m_locality = kLocalityOnSite;
    }
    void TearDown() override {
        m_builder.Clear();
        testhost::Reset();
    }

    // Pages after the start page, each on the site (locality 3).
    std::vector<CPage*> AddPages(int count) {
        std::vector<CPage*> pages;
        // Numbering restarts at p0 on each call, so a second call in the same test would repeat
        // addresses.
        for (int i = 0; i < count; ++i) {
            const std::string url = "http://h.test/p" + std::to_string(i) + ".html";
            CPage* page = m_builder.AddPage(m_start, url.c_str());
            page->GetOwnLink()->m_locality = kLocalityOnSite;
            pages.push_back(page);
        }
        return pages;
    }

    // A page added during a random run, with the given locality.
    CPage* AddStepPage(int step, int locality) {
        // The step number keeps addresses unique within a run, and the "r" prefix keeps them apart
        // from those of AddPages.
        const std::string url = "http://h.test/r" + std::to_string(step) + ".html";
        CPage* page = m_builder.AddPage(m_start, url.c_str());
        page->GetOwnLink()->m_locality = static_cast<std::uint8_t>(locality);
        return page;
    }

    CCrawlBuilder m_builder{g_theWeb};
    CSite* m_site = nullptr;
    CPage* m_start = nullptr;
};

// GetNextPage does two jobs in one walk: it looks for the first page that is neither taken nor
// blocked, and it drops stale cached link elements from the pages it passes.
TEST_F(PageSelectionTest, CrawlThreadTakesFromTheFrontAndExpiresOldCaches) {
    std::vector<CPage*> p = AddPages(5);
    m_start->SetFlags(CPage::kFlagTaken, true);
    p[0]->SetFlags(CPage::kFlagTaken, true);
    p[1]->GetOwnLink()->m_locality = kLocalityRobotsBlocked;
    p[2]->GetOwnLink()->m_locality = kLocalityPrefsBlocked;
    // The clock is read once so that both ages count from the same moment. An age of 61 seconds
    // must expire and one of 10 seconds must survive.
    const EngineTimestamp now = GetCurrentFileTime();
    const EngineTimestamp old = now - SecondsToTicks(61);
    const EngineTimestamp recent = now - SecondsToTicks(10);
    for (CPage* page : {p[0], p[1], p[3], p[4]}) page->SetLinkElement(MakeUtf("<a/>"), old);
    p[2]->SetLinkElement(MakeUtf("<b/>"), recent);

    // The start page and p[0] are taken, p[1] and p[2] are blocked, so p[3] is the first one left.
    // Being skipped does not protect a cache: p[0] and p[1] lose theirs too.
    EXPECT_EQ(m_site->GetNextPage(), p[3]);
    EXPECT_TRUE(p[3]->TestFlags(CPage::kFlagTaken));
    for (CPage* page : {p[0], p[1], p[3]}) {
        EXPECT_TRUE(page->GetLinkElement().empty());
        EXPECT_EQ(page->GetLinkElementTime(), 0);
    }
    EXPECT_EQ(p[2]->GetLinkElementTime(), recent);
    // The walk stopped at the page it handed out.
    EXPECT_EQ(p[4]->GetLinkElementTime(), old);

    EXPECT_EQ(m_site->GetNextPage(), p[4]);
    EXPECT_EQ(m_site->GetNextPage(), nullptr);
}

// Each page from p[1] to p[6] is ruled out for a different reason, which leaves the start page and
// p[0]. If one of the conditions is dropped from the download walk, its page turns up where null
// is expected.
TEST_F(PageSelectionTest, WorkersTakeFromTheFrontAndOnlyPagesTheyFetch) {
    std::vector<CPage*> p = AddPages(7);
    p[6]->Headers().SetStatus(kPageStatusUserPage, nullptr);
    p[5]->GetOwnLink()->m_locality = kLocalityStart;
    p[4]->SetDownloadState(CPage::kDownloadDone);
    p[3]->SetFlags(CPage::kFlagTaken, true);
    p[2]->GetOwnLink()->m_locality = kLocalityRobotsBlocked;
    p[1]->GetOwnLink()->m_locality = kLocalityPrefsBlocked;
    // Content read from a parent's srcdoc attribute: its address is the
    // parent's, so a worker would fetch the parent in its place.
    CPage* srcdoc = m_builder.AddPage(m_start, "http://h.test/p0.html#!srcdoc(1)", kLinkKind17);
    srcdoc->GetOwnLink()->m_locality = kLocalityOnSite;
    // If the builder changed the kind, the page would no longer stand for srcdoc content and the
    // checks below would test something else.
    ASSERT_EQ(srcdoc->GetOwnLink()->GetKind(), kLinkKind17);

    CPage* first = m_site->GetNextPageToDownload();
    EXPECT_EQ(first, m_start);
    EXPECT_EQ(first->GetDownloadState(), CPage::kDownloadInProgress);
    EXPECT_EQ(m_site->GetNextPageToDownload(), p[0]);
    // Skipped pages are never handed out, however often a worker asks.
    EXPECT_EQ(m_site->GetNextPageToDownload(), nullptr);
    EXPECT_EQ(m_site->GetNextPageToDownload(), nullptr);
}

// Two threads drain one site of 1000 pages, the 999 added ones plus the start page. Finding a page
// and marking it in progress has to be one atomic step, or both workers could receive the same
// page.
TEST_F(PageSelectionTest, TwoWorkersDrainingASiteGetDisjointPagesCoveringAll) {
    const std::vector<CPage*> pages = AddPages(999);
    std::vector<CPage*> all(pages);
    all.push_back(m_start);
    std::vector<CPage*> got[2];
    std::vector<std::thread> workers;
    for (auto& mine : got) {
        // Each thread writes to its own vector, so the lists need no lock. The captured references
        // stay valid because the threads are joined before got goes out of scope.
        workers.emplace_back([this, &mine] {
            while (CPage* page = m_site->GetNextPageToDownload()) {
                mine.push_back(page);
                // Changes the state while the other worker may be reading it in its own walk, so
                // this access must be synchronised too.
                page->SetDownloadState(CPage::kDownloadDone);
            }
        });
    }
    for (std::thread& worker : workers) worker.join();

    std::set<CPage*> seen;
    for (const auto& mine : got) {
        for (CPage* page : mine) EXPECT_TRUE(seen.insert(page).second) << "handed out twice";
    }
    // Comparing with the full set catches a page that a cursor jumped over, which the duplicate
    // check above cannot see.
    EXPECT_EQ(seen, std::set<CPage*>(all.begin(), all.end()));
}

// The crawl thread ignores the download state, so it must still visit all 500 pages, 499 plus the
// start page. Workers skip pages it has already taken, so their total depends on timing and is not
// checked; only double handouts are.
TEST_F(PageSelectionTest, CrawlThreadAndWorkersRunTogether) {
    AddPages(499);
    std::vector<CPage*> visited;
    std::vector<CPage*> fetched[2];
    std::thread crawl([this, &visited] {
        while (CPage* page = m_site->GetNextPage()) visited.push_back(page);
    });
    std::vector<std::thread> workers;
    for (auto& mine : fetched) {
        workers.emplace_back([this, &mine] {
            while (CPage* page = m_site->GetNextPageToDownload()) mine.push_back(page);
        });
    }
    crawl.join();
    for (std::thread& worker : workers) worker.join();

    EXPECT_EQ(visited.size(), 500u);
    EXPECT_EQ(std::set<CPage*>(visited.begin(), visited.end()).size(), 500u);
    std::set<CPage*> seen;
    for (const auto& mine : fetched) {
        for (CPage* page : mine) EXPECT_TRUE(seen.insert(page).second);
    }
}

// The walks keep cursors; whatever happens to the pages in between, they hand
// out exactly what a walk over every page would.
TEST_F(PageSelectionTest, CursorsGiveWhatPlainWalksGive) {
    // A fixed seed makes the run repeatable, so the step printed by a failing assertion can be
    // reached again.
    std::mt19937 random(20261213);
    // Mirrors the order of the site's page list: start page first, new pages at the end. It is
    // never empty, which the modulo by pages.size() below needs.
    std::vector<CPage*> pages{m_start};
    // Reference walk for the crawl thread. It reads flags and localities from the pages
    // themselves, so changes made by any step, including a reset, need no bookkeeping here.
    const auto expectedVisit = [&pages]() -> CPage* {
        for (CPage* page : pages) {
            const int locality = page->GetOwnLink()->m_locality;
            if (page->TestFlags(CPage::kFlagTaken) || locality == kLocalityRobotsBlocked ||
                locality == kLocalityPrefsBlocked)
                continue;
            return page;
        }
        return nullptr;
    };
    // Reference walk for the workers. It adds three conditions to the one above: no
    // kLocalityStart, no download begun, and no user-created page.
    const auto expectedDownload = [&pages]() -> CPage* {
        for (CPage* page : pages) {
            const int locality = page->GetOwnLink()->m_locality;
            if (page->TestFlags(CPage::kFlagTaken) || locality == kLocalityRobotsBlocked ||
                locality == kLocalityPrefsBlocked || locality == kLocalityStart ||
                page->GetDownloadState() != CPage::kDownloadNone || page->GetStatus() == kPageStatusUserPage)
                continue;
            return page;
        }
        return nullptr;
    };
    // The on-site locality is listed three times, so 3 of 7 draws give an ordinary page and the
    // walks have something to hand out.
    const int localities[] = {kLocalityOnSite, kLocalityOnSite, kLocalityOnSite, kLocalityOffSite,
                              kLocalityRobotsBlocked, kLocalityPrefsBlocked, kLocalityStart};
    for (int step = 0; step < 20000; ++step) {
        const int action = static_cast<int>(random() % 100);
        CPage* some = pages[random() % pages.size()];
        if (action < 15) {
            CPage* page = AddStepPage(step, localities[random() % 7]);
            if (random() % 20 == 0) page->Headers().SetStatus(kPageStatusUserPage, nullptr);
            pages.push_back(page);
        } else if (action < 40) {
            // The expected page is worked out before the call, because the call marks the page as
            // taken and the reference walk would then skip it.
            CPage* expected = expectedVisit();
            ASSERT_EQ(m_site->GetNextPage(), expected) << step;
        } else if (action < 70) {
            CPage* expected = expectedDownload();
            ASSERT_EQ(m_site->GetNextPageToDownload(), expected) << step;
        } else if (action < 80) {
            some->SetDownloadState(static_cast<std::uint8_t>(random() % 3));
        } else if (action < 88) {
            // Clearing the flag can make a page behind the cursor available again. A cursor that
            // only moved forward would miss it.
            some->SetFlags(CPage::kFlagTaken, random() % 2 == 0);
        } else if (action < 97) {
            some->GetOwnLink()->m_locality = static_cast<std::uint8_t>(localities[random() % 7]);
        } else {
            m_site->ResetVisitState();
        }
    }
}

// A page blocked by the rules is passed over by both walks until its link
// leaves the blocked localities, however far the walks have gone meanwhile.
TEST_F(PageSelectionTest, BlockedPagesComeBackWhenTheirLinkIsUnblocked) {
    std::vector<CPage*> p = AddPages(4);
    p[0]->GetOwnLink()->m_locality = kLocalityRobotsBlocked;
    p[2]->GetOwnLink()->m_locality = kLocalityPrefsBlocked;
    EXPECT_EQ(m_site->GetNextPage(), m_start);
    EXPECT_EQ(m_site->GetNextPage(), p[1]);
    EXPECT_EQ(m_site->GetNextPage(), p[3]);
    EXPECT_EQ(m_site->GetNextPage(), nullptr);
    // The start page, p[1] and p[3] are taken by now and p[0] and p[2] are blocked, so workers get
    // nothing either.
    EXPECT_EQ(m_site->GetNextPageToDownload(), nullptr);

    // Moving from one blocked locality to the other must not count as unblocking.
    p[0]->GetOwnLink()->m_locality = kLocalityPrefsBlocked;
    EXPECT_EQ(m_site->GetNextPage(), nullptr);
    p[2]->GetOwnLink()->m_locality = kLocalityOnSite;
    // The worker has to ask first: once the crawl thread takes p[2], the download walk would skip
    // it. A download in progress does not hide the page from the crawl thread, so both receive it.
    EXPECT_EQ(m_site->GetNextPageToDownload(), p[2]);
    EXPECT_EQ(m_site->GetNextPage(), p[2]);
    EXPECT_EQ(m_site->GetNextPage(), nullptr);
    // Off-site is not a blocked locality, so p[0] becomes available although it lies before p[2],
    // which was handed out last.
    p[0]->GetOwnLink()->m_locality = kLocalityOffSite;
    EXPECT_EQ(m_site->GetNextPageToDownload(), p[0]);
    EXPECT_EQ(m_site->GetNextPage(), p[0]);
}

TEST_F(PageSelectionTest, BlockedSiteOrShutdownGivesNothing) {
    AddPages(3);
    m_site->SetBlocked(true);
    EXPECT_EQ(m_site->GetNextPage(), nullptr);
    EXPECT_EQ(m_site->GetNextPageToDownload(), nullptr);
    // Unblocked again so that the crawler state alone accounts for the nulls that follow.
    m_site->SetBlocked(false);

    testhost::SetCrawlerState(4);
    EXPECT_EQ(m_site->GetNextPage(), nullptr);
    EXPECT_EQ(m_site->GetNextPageToDownload(), nullptr);
    EXPECT_EQ(m_site->GetNextPageToRecollect(), nullptr);
    testhost::SetCrawlerState(2);
    // Getting a page here shows that the refused calls did not use up the site's pages.
    EXPECT_NE(m_site->GetNextPageToDownload(), nullptr);
}

// Being handed out clears the recollect mark, so a page is given once per mark. The blocked p[0]
// is passed over but keeps its mark and can be given later, once its link is unblocked; p[1] was
// never marked.
TEST_F(PageSelectionTest, RecollectTakesMarkedPagesInOrder) {
    std::vector<CPage*> p = AddPages(4);
    p[0]->SetFlags(CPage::kFlagRecollect, true);
    p[0]->GetOwnLink()->m_locality = kLocalityRobotsBlocked;
    p[2]->SetFlags(CPage::kFlagRecollect, true);
    p[3]->SetFlags(CPage::kFlagRecollect, true);

    EXPECT_EQ(m_site->GetNextPageToRecollect(), p[2]);
    EXPECT_FALSE(p[2]->TestFlags(CPage::kFlagRecollect));
    EXPECT_EQ(m_site->GetNextPageToRecollect(), p[3]);
    EXPECT_EQ(m_site->GetNextPageToRecollect(), nullptr);
    EXPECT_TRUE(p[0]->TestFlags(CPage::kFlagRecollect));
}

// The second-visit pass gives the first marked page that is not blocked,
// however marks, localities and the page list change between its calls.
TEST_F(PageSelectionTest, RecollectCursorGivesWhatThePlainWalkGives) {
    std::mt19937 random(20261214);
    std::vector<CPage*> pages{m_start};
    // Taken flags and download states play no part in this walk; just the mark and the two blocked
    // localities decide.
    const auto expected = [&pages]() -> CPage* {
        for (CPage* page : pages) {
            const int locality = page->GetOwnLink()->m_locality;
            if (!page->TestFlags(CPage::kFlagRecollect) || locality == kLocalityRobotsBlocked ||
                locality == kLocalityPrefsBlocked)
                continue;
            return page;
        }
        return nullptr;
    };
    const int localities[] = {kLocalityOnSite, kLocalityOnSite, kLocalityOffSite, kLocalityRobotsBlocked,
                              kLocalityPrefsBlocked};
    int given = 0;
    for (int step = 0; step < 20000; ++step) {
        const int action = static_cast<int>(random() % 100);
        CPage* some = pages[random() % pages.size()];
        if (action < 15) {
            CPage* page = AddStepPage(step, localities[random() % 5]);
            if (random() % 3 == 0) page->SetFlags(CPage::kFlagRecollect, true);
            pages.push_back(page);
        } else if (action < 55) {
            // Computed before the call, since handing a page out clears the mark that the
            // reference walk looks for.
            CPage* want = expected();
            CPage* got = m_site->GetNextPageToRecollect();
            ASSERT_EQ(got, want) << step;
            if (got) {
                EXPECT_FALSE(got->TestFlags(CPage::kFlagRecollect));
                ++given;
            }
        } else if (action < 80) {
            some->SetFlags(CPage::kFlagRecollect, random() % 3 != 0);
        } else if (action < 95) {
            some->GetOwnLink()->m_locality = static_cast<std::uint8_t>(localities[random() % 5]);
        } else {
            m_site->ResetVisitState();
        }
    }
    // Guards against a run that passes by comparing null with null. About 40 percent of the 20000
    // steps ask for a page, roughly 8000 calls, and more than 1000 must return one.
    EXPECT_GT(given, 1000);
}

TEST_F(PageSelectionTest, ResetVisitStateClearsTakenAndDownloadState) {
    std::vector<CPage*> p = AddPages(2);
    // Drains the site so that all three pages carry the taken flag before the reset.
    while (m_site->GetNextPage()) {
    }
    p[0]->SetDownloadState(CPage::kDownloadDone);
    p[0]->SetLocalFileName(L"/tmp/copy");
    p[1]->SetDownloadState(CPage::kDownloadInProgress);
    m_site->ResetVisitState();
    for (CPage* page : {m_start, p[0], p[1]}) {
        EXPECT_FALSE(page->TestFlags(CPage::kFlagTaken));
        EXPECT_EQ(page->GetDownloadState(), CPage::kDownloadNone);
    }
    EXPECT_TRUE(p[0]->GetLocalFileName().empty());
    // The reset also has to rewind the walk: the first page comes out again, not null.
    EXPECT_EQ(m_site->GetNextPage(), m_start);
}

}  // namespace
