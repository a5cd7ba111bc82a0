// The web's link hash: which link keeps an address, lookups by URL and alias,
// removal, and that no entry outlives its link.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Foundation/HostInterface.h"
#include "TestHost.h"

namespace {

class LinkHashTest : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::Reset();
        testhost::SetCrawlerState(kCrawlerScanning);
        g_theWeb.Clear();
        g_theWeb.SetTraverseMode(kTraverseNone);
    }
    void TearDown() override {
        g_theWeb.Clear();
        testhost::Reset();
    }

    static std::unique_ptr<CLink> Link(const char* url, int kind = kLinkHyperlink) {
        return std::make_unique<CLink>(nullptr, url, kind);
    }
    // A page for a link to lead to.
    static std::unique_ptr<CPage> PageFor(const char* url) {
        CLink link(nullptr, url, kLinkHyperlink);
        return std::make_unique<CPage>(nullptr, link);
    }
};

TEST_F(LinkHashTest, TheFirstLinkThatLedToAPageKeepsTheAddress) {
    auto first = Link("http://h.test/a");
    auto second = Link("http://h.test/a");
    auto third = Link("http://h.test/a/");
    auto asker = Link("http://h.test/a");

    g_theWeb.RegisterLink(first.get());
    EXPECT_EQ(g_theWeb.FindKnownLink(asker.get()), first.get());
    // The entry's link has no page yet: a later link takes the address.
    g_theWeb.RegisterLink(second.get());
    EXPECT_EQ(g_theWeb.FindKnownLink(asker.get()), second.get());

    auto page = PageFor("http://h.test/a");
    second->SetTargetPage(page.get());
    g_theWeb.RegisterLink(first.get());
    EXPECT_EQ(g_theWeb.FindKnownLink(asker.get()), second.get());
    EXPECT_EQ(g_theWeb.FindPageByLink(asker.get()), page.get());
    // "/a/" is an address of its own in the hash.
    g_theWeb.RegisterLink(third.get());
    EXPECT_EQ(g_theWeb.FindKnownLink(asker.get()), second.get());
    EXPECT_EQ(g_theWeb.GetLinkHashCount(), 2u);
}

TEST_F(LinkHashTest, LinksAreFoundByTheirAliasWithTheirPathsCase) {
    auto link = Link("http://h.test/dir/index.html");
    link->m_alias.Assign("http://h.test/dir/");
    g_theWeb.RegisterLink(link.get());
    EXPECT_EQ(g_theWeb.GetLinkHashCount(), 2u);

    // Scheme and host have no case; a path has one unless its server folds it.
    auto byUrl = Link("HTTP://H.TEST/dir/");
    EXPECT_EQ(g_theWeb.FindKnownLink(byUrl.get()), link.get());
    auto otherCase = Link("http://h.test/DIR/");
    EXPECT_EQ(g_theWeb.FindKnownLink(otherCase.get()), nullptr);
    auto byAlias = Link("http://h.test/other");
    byAlias->m_alias.Assign("http://h.test/dir/index.html");
    EXPECT_EQ(g_theWeb.FindKnownLink(byAlias.get()), link.get());
    auto stranger = Link("http://h.test/other");
    EXPECT_EQ(g_theWeb.FindKnownLink(stranger.get()), nullptr);
    EXPECT_EQ(g_theWeb.FindPageByLink(stranger.get()), nullptr);
}

TEST_F(LinkHashTest, RobotsTxtLinksAreNeverEntered) {
    auto robots = Link("http://h.test/robots.txt", kLinkRobotsTxt);
    g_theWeb.RegisterLink(robots.get());
    g_theWeb.RegisterLink(nullptr);
    EXPECT_EQ(g_theWeb.GetLinkHashCount(), 0u);
    auto asker = Link("http://h.test/robots.txt");
    EXPECT_EQ(g_theWeb.FindKnownLink(asker.get()), nullptr);
}

TEST_F(LinkHashTest, UserPageAskersNeedTheSameAddress) {
    auto entry = Link("http://h.test/u");
    g_theWeb.RegisterLink(entry.get());

    // Kind 8 has no URL of its own; other code gives it one.
    auto asker = Link("ignored", kLinkUserPage);
    asker->m_url.Assign("http://h.test/u");
    // Scheme codes differ (0 and 1): not the same address.
    EXPECT_EQ(g_theWeb.FindKnownLink(asker.get()), nullptr);
    asker->m_scheme = kSchemeHttp;
    EXPECT_EQ(g_theWeb.FindKnownLink(asker.get()), entry.get());
}

TEST_F(LinkHashTest, RemovingAnotherLinkLeavesTheEntry) {
    auto entry = Link("http://h.test/a");
    auto other = Link("http://h.test/a");
    auto page = PageFor("http://h.test/a");
    entry->SetTargetPage(page.get());
    g_theWeb.RegisterLink(entry.get());
    g_theWeb.RegisterLink(other.get());
    g_theWeb.UnregisterLink(other.get());
    other.reset();
    auto asker = Link("http://h.test/a");
    EXPECT_EQ(g_theWeb.FindKnownLink(asker.get()), entry.get());

    g_theWeb.UnregisterLink(entry.get());
    EXPECT_EQ(g_theWeb.FindKnownLink(asker.get()), nullptr);
    EXPECT_EQ(g_theWeb.GetLinkHashCount(), 0u);
}

// The key of "http://h.test/a b" is its parsed form "http://h.test/a%20b": the
// link must leave that entry when it goes, or a lookup reaches freed memory
// (AddressSanitizer reports it).
TEST_F(LinkHashTest, ADestroyedLinkLeavesNoEntry) {
    for (int state : {kCrawlerScanning, kCrawlerUnset, kCrawlerShuttingDown}) {
        testhost::SetCrawlerState(state);
        auto link = Link("http://h.test/b");
        link->m_alias.Assign("http://h.test/a b");
        g_theWeb.RegisterLink(link.get());
        ASSERT_EQ(g_theWeb.GetLinkHashCount(), 2u);
        link.reset();
        auto asker = Link("http://h.test/a%20b");
        EXPECT_EQ(g_theWeb.FindKnownLink(asker.get()), nullptr) << state;
        EXPECT_EQ(g_theWeb.GetLinkHashCount(), 0u) << state;
    }
}

TEST_F(LinkHashTest, ALinkWhoseAddressChangedStillLeavesItsEntries) {
    auto link = Link("http://h.test/old");
    g_theWeb.RegisterLink(link.get());
    link->m_url.Assign("http://h.test/new");
    g_theWeb.RegisterLink(link.get());
    EXPECT_EQ(g_theWeb.GetLinkHashCount(), 2u);
    link.reset();
    EXPECT_EQ(g_theWeb.GetLinkHashCount(), 0u);
    auto asker = Link("http://h.test/old");
    EXPECT_EQ(g_theWeb.FindKnownLink(asker.get()), nullptr);
}

TEST_F(LinkHashTest, ClearingForgetsEveryEntry) {
    auto link = Link("http://h.test/a");
    g_theWeb.RegisterLink(link.get());
    g_theWeb.ClearLinkIndex();
    EXPECT_EQ(g_theWeb.GetLinkHashCount(), 0u);
    EXPECT_EQ(g_theWeb.FindKnownLink(link.get()), nullptr);
    g_theWeb.RegisterLink(link.get());
    g_theWeb.Reset();
    EXPECT_EQ(g_theWeb.GetLinkHashCount(), 0u);
    EXPECT_EQ(g_theWeb.FindKnownLink(link.get()), nullptr);
    EXPECT_EQ(g_theWeb.GetStartSite(), nullptr);
}

// Builders on several threads enter, look up and drop links at once.
TEST_F(LinkHashTest, ThreadsShareTheHash) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 300; ++i) {
                const std::string url = "http://h.test/" + std::to_string(i % 50);
                CLink link(nullptr, url.c_str(), kLinkHyperlink);
                g_theWeb.RegisterLink(&link);
                CLink asker(nullptr, url.c_str(), kLinkHyperlink);
                g_theWeb.FindKnownLink(&asker);
                if ((i + t) % 7 == 0) g_theWeb.ClearLinkIndex();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(g_theWeb.GetLinkHashCount(), 0u);
}

}  // namespace
