// The site tree: where the build places pages (preferred parents, links, the
// pages the links left out), the editor's moves, the walks and counts the maps
// use, and a rebuild that keeps what is placed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/SiteTree.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "Foundation/DebugLog.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

// Null as long as no site tree has given the page a node; the helpers below allow for that.
CTreePageStruct* Node(const CPage* page) { return page->GetTreeNode(); }

// Null means no node or no parent, so the start page and an unplaced page look the same here. Use
// IsPlaced to tell them apart.
CPage* ParentPage(const CPage* page) {
    CTreePageStruct* node = Node(page);
    return node && node->GetParent() ? node->GetParent()->GetPage() : nullptr;
}

// Children in sibling order, so comparing with a list checks the order as well as the membership.
std::vector<CPage*> Children(const CPage* page) {
    std::vector<CPage*> children;
    CTreePageStruct* node = Node(page);
    for (CTreePageStruct* child = node ? node->GetFirstChild() : nullptr; child; child = child->GetNext()) {
        children.push_back(child->GetPage());
    }
    return children;
}

std::string Url(const CPage* page) { return page ? page->GetOwnLink()->GetUrlText() : "(none)"; }

// Each test starts with the site h.test and its start page but without a tree. It then either lets
// the web build one with BuildNewTree, or takes bare nodes from GiveNodes and places them by hand
// with MoveTo. Pages are found on the page given to AddPage, which decides where the links would
// put them.
class SiteTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::Reset();
        g_theWeb.SetCrawlKind(kCrawlNormal);
        m_site = m_crawl.AddSite("http://h.test/");
        m_start = m_crawl.AddStartPage(m_site);
    }
    void TearDown() override {
        m_crawl.Clear();
        g_theWeb.SetCrawlKind(0);
    }

    // Handing the web a new tree replaces the nodes of an earlier one and runs the build; passing
    // null instead keeps the nodes there are.
    void BuildNewTree() { g_theWeb.SetSiteTree(new CTreeWebStruct(&g_theWeb)); }

    // A bare tree: fresh nodes for every page, nothing placed.
    void GiveNodes() {
        for (CSite* site : g_theWeb.GetSites()) site->SetSiteTree(new CTreeSiteStruct(site));
    }

    CCrawlBuilder m_crawl{g_theWeb};
    CSite* m_site = nullptr;
    CPage* m_start = nullptr;
};

// ---- The build ---------------------------------------------------------------------

TEST_F(SiteTreeTest, PreferredParentByUrlWinsOverTheFirstLinkAndAQueryGoesByLinks) {
    CPage* a = m_crawl.AddPage(m_start, "http://h.test/a/");
    // Page b is first found on the start page, so by links alone it would end up there. Its
    // address lies in the folder /a/, which makes a the preferred parent.
    CPage* b = m_crawl.AddPage(m_start, "http://h.test/a/b.html");
    CPage* q = m_crawl.AddPage(m_start, "http://h.test/a/q?x=1");
    m_crawl.AddLink(a, b);
    m_crawl.AddLink(a, q);
    // An address on another host gets a site of its own, which the next line confirms.
    CPage* other = m_crawl.AddPage(m_start, "http://o.test/");
    ASSERT_NE(other->GetSite(), m_site);
    BuildNewTree();

    EXPECT_EQ(Node(b)->GetPreferredParent(), nullptr) << "preferred parents live only while a build runs";
    EXPECT_EQ(CTreePageStruct::DeriveParentByUrl(Node(b)), Node(a));
    // The address of q lies in /a/ too, but its query rules out a parent by address. It therefore
    // stays under the start page, which links it first, although a links it as well.
    EXPECT_EQ(CTreePageStruct::DeriveParentByUrl(Node(q)), nullptr);

    EXPECT_EQ(ParentPage(m_start), nullptr);
    EXPECT_TRUE(Node(m_start)->IsPlaced());
    EXPECT_EQ(Children(m_start), (std::vector<CPage*>{a, q, other}));
    EXPECT_EQ(Children(a), std::vector<CPage*>{b});
    EXPECT_EQ(ParentPage(b), a);
    EXPECT_TRUE(Node(b)->IsPlaced());
    EXPECT_TRUE(Node(other)->IsPlaced()) << "off-site pages linked from the site are placed too";
    EXPECT_NE(other->GetSite()->GetTreeNode(), nullptr);
}

// T is found on A; the start page S links A and then T. Unless something
// refuses S's link, the walk reaches T from S first.
struct PlacingCase {
    const char* name;
    int kind;               // of S's link to T
    bool ignoreLink;        // S's link to T is "ignored"
    bool startMayNotParent; // S lacks page flag 0x0010
    int targetLocality;     // T's own link (0: as built)
    bool navLinkFromA;      // A's link to T carries link flag 8
    bool navLinkIgnored;
    const char* parent;     // "S" or "A"
};

TEST_F(SiteTreeTest, TheWalkAcceptsOnlyWhatTheRulesAllow) {
    // "S" means the walk accepted S's link; "A" means something refused it and T went under the
    // page it was found on. The first seven rows vary only the kind of S's link and are accepted;
    // the next three kinds are refused.
    const PlacingCase cases[] = {
        {"hyperlink", kLinkHyperlink, false, false, 0, false, false, "S"},
        {"frame", kLinkFrame, false, false, 0, false, false, "S"},
        {"image", kLinkImage, false, false, 0, false, false, "S"},
        {"link element", kLinkElement, false, false, 0, false, false, "S"},
        {"rule target", kLinkRuleTarget, false, false, 0, false, false, "S"},
        {"replayed form", kLinkReplayedForm, false, false, 0, false, false, "S"},
        {"style sheet", kLinkStyleSheet, false, false, 0, false, false, "S"},
        {"page link kind", kLinkPage, false, false, 0, false, false, "A"},
        {"canonical", kLinkCanonical, false, false, 0, false, false, "A"},
        {"kind 17", kLinkKind17, false, false, 0, false, false, "A"},
        {"ignored link", kLinkHyperlink, true, false, 0, false, false, "A"},
        {"S may not parent, T has two links in", kLinkHyperlink, false, true, 0, false, false, "A"},
        {"T blocked by robots", kLinkHyperlink, false, false, kLocalityRobotsBlocked, false, false, "A"},
        {"T blocked by preferences", kLinkHyperlink, false, false, kLocalityPrefsBlocked, false, false, "A"},
        {"navigation parent A", kLinkHyperlink, false, false, 0, true, false, "A"},
        {"ignored navigation link", kLinkHyperlink, false, false, 0, true, true, "S"},
    };
    for (const PlacingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row builds its own small web. This also removes the site and start page from SetUp,
        // so m_site and m_start must not be used in this loop.
        m_crawl.Clear();
        CSite* site = m_crawl.AddSite("http://h.test/");
        CPage* s = m_crawl.AddStartPage(site);
        CPage* a = m_crawl.AddPage(s, "http://h.test/x/");
        // T lies outside A's folder /x/, so its address does not suggest A as parent. A's link to
        // T is made first, which makes it T's own link and the first of its links in.
        CPage* t = m_crawl.AddPage(a, "http://h.test/t.html");
        CLink* fromS = m_crawl.AddLink(s, t, c.kind);
        ASSERT_EQ(t->GetOwnLink()->GetFromPage(), a);
        if (c.ignoreLink) fromS->SetFlags(kLinkFlagIgnored, true);
        if (c.startMayNotParent) s->SetFlags(CPage::kFlagTreeParent, false);
        // The mark sits on T's own link, not on S's link to it.
        if (c.targetLocality) t->GetOwnLink()->m_locality = static_cast<std::uint8_t>(c.targetLocality);
        // Entry 0 is A's link, made before S's. Flag 8 on it draws T to A although S comes first
        // in the walk, but a link that is also ignored loses that pull.
        if (c.navLinkFromA) t->GetLinksIn()[0]->SetFlags(c.navLinkIgnored ? 0x08 | kLinkFlagIgnored : 0x08, true);
        BuildNewTree();
        EXPECT_EQ(ParentPage(t), std::string(c.parent) == "S" ? s : a) << Url(ParentPage(t));
        // Holds in each row, even where S lacks the tree-parent flag: A has only the one link in,
        // from S, while T has two.
        EXPECT_EQ(ParentPage(a), s);
    }
}

TEST_F(SiteTreeTest, AnIgnoredPageStaysOutsideUnlessItHasIssues) {
    struct Case {
        int issues;
        bool placed;
    };
    // The process id keeps test runs in parallel from sharing one log file.
    const fs::path log = fs::temp_directory_path() / ("sitetree-" + std::to_string(getpid()) + ".log");
    for (const Case c : {Case{0, false}, Case{3, true}}) {
        SCOPED_TRACE(c.issues);
        m_crawl.Clear();
        CSite* site = m_crawl.AddSite("http://h.test/");
        CPage* s = m_crawl.AddStartPage(site);
        CPage* a = m_crawl.AddPage(s, "http://h.test/a.html");
        CPage* nomap = m_crawl.AddPage(s, "http://h.test/nomap.html");
        // rel="nomap": the link and the page's own link copied from it.
        nomap->GetLinksIn()[0]->SetFlags(kLinkFlagIgnored, true);
        nomap->GetOwnLink()->SetFlags(kLinkFlagIgnored, true);
        m_crawl.AddIssues(nomap, c.issues);

        // A fresh log for each case, so a message from one cannot answer for the other.
        fs::remove(log);
        g_theLog.StartLogging(kLogError, log.wstring().c_str());
        BuildNewTree();
        g_theLog.StopLogging();

        EXPECT_EQ(Node(nomap)->IsPlaced(), c.placed);
        EXPECT_EQ(ParentPage(nomap), c.placed ? s : nullptr);
        EXPECT_EQ(Children(s), c.placed ? (std::vector<CPage*>{a, nomap}) : std::vector<CPage*>{a});
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        const std::string expected = "CTreePageStruct::AddRemainingChildren page " + std::to_string(nomap->GetPageId()) +
                                     " is ignored but has 3 issues\n";
        // The message must appear exactly when the page is placed in spite of being ignored, which
        // is the case with 3 issues.
        EXPECT_EQ(text.str().find(expected) != std::string::npos, c.placed) << text.str();
    }
    fs::remove(log);
}

TEST_F(SiteTreeTest, PagesTheLinksLeaveOutGoUnderTheirSourcePage) {
    CPage* a = m_crawl.AddPage(m_start, "http://h.test/a.html");
    CPage* deep = m_crawl.AddPage(a, "http://h.test/deep.html");
    // The only link to `deep` is one the walk does not follow.
    deep->GetLinksIn()[0]->m_kind = kLinkCanonical;
    BuildNewTree();
    // With its only incoming link out of the walk, the page is placed by where it was found, which
    // is a.
    EXPECT_EQ(ParentPage(deep), a);
    EXPECT_EQ(Children(a), std::vector<CPage*>{deep});
}

TEST_F(SiteTreeTest, ARebuildWithoutANewTreeKeepsEveryPlacedNodeAndPlacesNewPages) {
    CPage* a = m_crawl.AddPage(m_start, "http://h.test/a/");
    CPage* b = m_crawl.AddPage(m_start, "http://h.test/a/b.html");
    m_crawl.AddLink(a, b);
    CPage* c = m_crawl.AddPage(m_start, "http://h.test/c.html");
    CPage* nomap = m_crawl.AddPage(m_start, "http://h.test/nomap.html");
    nomap->GetLinksIn()[0]->SetFlags(kLinkFlagIgnored, true);
    nomap->GetOwnLink()->SetFlags(kLinkFlagIgnored, true);
    BuildNewTree();
    // The user's drop: c under b.
    CTreePageStruct::MoveTo(Node(c), b, kTreeMoveLastChild);

    // A copy, taken before the late page is added, so the loop at the end covers only pages that
    // were there before the rebuild.
    std::vector<CPage*> pages = m_site->GetPages();
    std::vector<CTreePageStruct*> nodes;
    std::vector<CPage*> parents;
    std::vector<std::vector<CPage*>> children;
    for (CPage* page : pages) {
        // The node pointers are kept as well: equal parents alone would not show that the old
        // nodes themselves survived.
        nodes.push_back(Node(page));
        parents.push_back(ParentPage(page));
        children.push_back(Children(page));
    }

    CPage* late = m_crawl.AddPage(a, "http://h.test/a/late.html");
    // Null means "no new tree", so the existing one is completed. The second call shows that
    // repeating it adds nothing twice: a still has b and late once each.
    g_theWeb.SetSiteTree(nullptr);
    g_theWeb.SetSiteTree(nullptr);

    for (std::size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(Url(pages[i]));
        EXPECT_EQ(Node(pages[i]), nodes[i]);
        EXPECT_EQ(ParentPage(pages[i]), parents[i]);
        if (pages[i] == a) {
            EXPECT_EQ(Children(a), (std::vector<CPage*>{b, late}));
        } else {
            EXPECT_EQ(Children(pages[i]), children[i]);
        }
    }
    // The only link to c comes from the start page, so a build from scratch would put it there.
    // That it stays under b shows that the user's drop outranks the links.
    EXPECT_EQ(ParentPage(c), b);
    EXPECT_FALSE(Node(nomap)->IsPlaced());
}

TEST_F(SiteTreeTest, ANewTreeGivesFreshNodesAndBuildsAgain) {
    CPage* a = m_crawl.AddPage(m_start, "http://h.test/a.html");
    CPage* b = m_crawl.AddPage(m_start, "http://h.test/b.html");
    BuildNewTree();
    // Kept for comparing addresses only and not to be dereferenced after the next build. The new
    // tree is created before SetSiteTree is called, while this one still exists, so the two
    // addresses differ.
    CTreeWebStruct* first = g_theWeb.GetSiteTree();
    CTreePageStruct::MoveTo(Node(b), a, kTreeMoveLastChild);
    BuildNewTree();
    EXPECT_NE(g_theWeb.GetSiteTree(), first);
    EXPECT_EQ(g_theWeb.GetSiteTree()->GetWeb(), &g_theWeb);
    EXPECT_EQ(Children(m_start), (std::vector<CPage*>{a, b})) << "the edit went with the old nodes";
}

TEST_F(SiteTreeTest, NothingIsBuiltWithoutATreeOrAStartPage) {
    CPage* a = m_crawl.AddPage(m_start, "http://h.test/a.html");
    // A null tree while the web has none yet: there is nothing to complete, and pages get no
    // nodes.
    g_theWeb.SetSiteTree(nullptr);
    EXPECT_EQ(Node(a), nullptr) << "no site node to make page nodes from";

    // A tree whose web has no start site builds nothing and fails nothing.
    CWeb other;
    // Declared after the web it refers to, so it is destroyed before it.
    CTreeWebStruct tree(&other);
    tree.BuildTree(0);
    EXPECT_FALSE(tree.IsValid());
}

// ---- The editor's operations -------------------------------------------------------

TEST_F(SiteTreeTest, MoveToPutsTheNodeBesideOrUnderItsTarget) {
    CPage* x = m_crawl.AddPage(m_start, "http://h.test/x.html");
    CPage* y = m_crawl.AddPage(m_start, "http://h.test/y.html");
    CPage* z = m_crawl.AddPage(m_start, "http://h.test/z.html");
    GiveNodes();

    CTreePageStruct::MoveTo(Node(x), m_start, kTreeMoveFirstChild);
    EXPECT_EQ(Children(m_start), std::vector<CPage*>{x}) << "mode 3 onto a childless node";
    EXPECT_TRUE(Node(x)->IsPlaced());
    EXPECT_EQ(Node(x)->GetNext(), nullptr);
    EXPECT_EQ(Node(x)->GetPrevious(), nullptr);

    // Moving in front of the first child must also change the parent's first-child reference,
    // which the checks below look at apart from the sibling order.
    CTreePageStruct::MoveTo(Node(y), x, kTreeMoveBefore);
    EXPECT_EQ(Children(m_start), (std::vector<CPage*>{y, x})) << "mode 0 onto the first child";
    EXPECT_EQ(Node(m_start)->GetFirstChild(), Node(y));
    EXPECT_EQ(Node(x)->GetPrevious(), Node(y));

    CTreePageStruct::MoveTo(Node(z), m_start, kTreeMoveLastChild);
    EXPECT_EQ(Children(m_start), (std::vector<CPage*>{y, x, z}));
    // y leaves the front and goes behind z: y, x, z becomes x, z, y. The gap must close, making x
    // the first child.
    CTreePageStruct::MoveTo(Node(y), z, kTreeMoveAfter);
    EXPECT_EQ(Children(m_start), (std::vector<CPage*>{x, z, y}));
    EXPECT_EQ(Node(y)->GetPrevious(), Node(z));

    // Into its own subtree, or beside the root: refused, nothing changes.
    CTreePageStruct::MoveTo(Node(x), z, kTreeMoveFirstChild);
    CTreePageStruct::MoveTo(Node(m_start), x, kTreeMoveLastChild);
    CTreePageStruct::MoveTo(Node(z), m_start, kTreeMoveBefore);
    EXPECT_EQ(Children(m_start), (std::vector<CPage*>{z, y})) << "x moved under z";
    EXPECT_EQ(Children(z), std::vector<CPage*>{x});
    EXPECT_EQ(ParentPage(m_start), nullptr);
}

TEST_F(SiteTreeTest, UnlinkingLeavesTheNodesOwnChildrenAttached) {
    CPage* a = m_crawl.AddPage(m_start, "http://h.test/a.html");
    CPage* b = m_crawl.AddPage(m_start, "http://h.test/b.html");
    CPage* a1 = m_crawl.AddPage(a, "http://h.test/a1.html");
    GiveNodes();
    CTreePageStruct::MoveTo(Node(a), m_start, kTreeMoveLastChild);
    CTreePageStruct::MoveTo(Node(b), m_start, kTreeMoveLastChild);
    CTreePageStruct::MoveTo(Node(a1), a, kTreeMoveLastChild);

    // A separate link object that was never part of the web: children are matched by address, and
    // the scheme and host without regard to case.
    CLink sameAddress(nullptr, "HTTP://H.TEST/a.html", kLinkHyperlink);
    Node(m_start)->RemoveChildrenWithUrl(&sameAddress);
    EXPECT_EQ(Children(m_start), std::vector<CPage*>{b});
    EXPECT_FALSE(Node(a)->IsPlaced());
    EXPECT_EQ(ParentPage(a), nullptr);
    // a leaves the tree together with its subtree: it has no parent any more, but a1 still hangs
    // below it.
    EXPECT_EQ(Children(a), std::vector<CPage*>{a1});

    Node(m_start)->RemoveAllChildren();
    EXPECT_TRUE(Children(m_start).empty());
    EXPECT_FALSE(Node(b)->IsPlaced());
}

TEST_F(SiteTreeTest, IsDescendantOfWalksTheParentChain) {
    CPage* a = m_crawl.AddPage(m_start, "http://h.test/a.html");
    CPage* a1 = m_crawl.AddPage(a, "http://h.test/a1.html");
    CPage* b = m_crawl.AddPage(m_start, "http://h.test/b.html");
    GiveNodes();
    CTreePageStruct::MoveTo(Node(a), m_start, kTreeMoveLastChild);
    CTreePageStruct::MoveTo(Node(b), m_start, kTreeMoveLastChild);
    CTreePageStruct::MoveTo(Node(a1), a, kTreeMoveLastChild);

    // The first argument is the ancestor, the second the node whose parents are followed. The
    // search starts at the node itself, so a node counts as its own descendant. A null node has no
    // ancestors and gives false.
    EXPECT_TRUE(CTreePageStruct::IsDescendantOf(Node(a), Node(a)));
    EXPECT_TRUE(CTreePageStruct::IsDescendantOf(Node(m_start), Node(a1)));
    EXPECT_TRUE(CTreePageStruct::IsDescendantOf(Node(a), Node(a1)));
    EXPECT_FALSE(CTreePageStruct::IsDescendantOf(Node(b), Node(a1)));
    EXPECT_FALSE(CTreePageStruct::IsDescendantOf(Node(a1), Node(a)));
    EXPECT_FALSE(CTreePageStruct::IsDescendantOf(Node(a), nullptr));
}

// ---- What the maps read ----------------------------------------------------------------

TEST_F(SiteTreeTest, MappedCountsStopBelowAnUnmappedChild) {
    CPage* hidden = m_crawl.AddPage(m_start, "http://h.test/hidden/");
    CPage* m1 = m_crawl.AddPage(hidden, "http://h.test/hidden/1.html");
    CPage* m2 = m_crawl.AddPage(hidden, "http://h.test/hidden/2.html");
    BuildNewTree();
    ASSERT_EQ(Children(m_start), std::vector<CPage*>{hidden});
    ASSERT_EQ(Children(hidden), (std::vector<CPage*>{m1, m2}));
    // The node asked about is not counted itself: hidden, m1 and m2 make 3.
    EXPECT_EQ(CTreePageStruct::CountMappedDescendants(Node(m_start)), 3);

    hidden->SetFlags(CPage::kFlagHidden, true);
    EXPECT_FALSE(CTreePageStruct::IsMapped(Node(hidden)));
    EXPECT_EQ(CTreePageStruct::FindFirstMappedChild(Node(m_start)), nullptr);
    // The count does not look past an unmapped child, so m1 and m2 are lost along with the hidden
    // page. Asked of the hidden node directly, the count starts below it and finds both.
    EXPECT_EQ(CTreePageStruct::CountMappedDescendants(Node(m_start)), 0);
    EXPECT_EQ(CTreePageStruct::CountMappedDescendants(Node(hidden)), 2);

    // Not visible: mapped for IsMapped, not for the maps.
    hidden->SetFlags(CPage::kFlagHidden, false);
    m1->SetFlags(CPage::kFlagVisible, false);
    EXPECT_TRUE(CTreePageStruct::IsMapped(Node(m1)));
    EXPECT_EQ(CTreePageStruct::FindFirstMappedChild(Node(hidden)), Node(m2));
    EXPECT_EQ(CTreePageStruct::FindNextMappedSibling(Node(m2)), nullptr);
    // Left are hidden, which is mapped again, and m2. m1 is skipped for not being visible,
    // although IsMapped still says true for it.
    EXPECT_EQ(CTreePageStruct::CountMappedDescendants(Node(m_start)), 2);
}

TEST_F(SiteTreeTest, ForEachWalksPreOrder) {
    CPage* a = m_crawl.AddPage(m_start, "http://h.test/a.html");
    CPage* b = m_crawl.AddPage(m_start, "http://h.test/b.html");
    CPage* a1 = m_crawl.AddPage(a, "http://h.test/a1.html");
    CPage* a2 = m_crawl.AddPage(a, "http://h.test/a2.html");
    CPage* b1 = m_crawl.AddPage(b, "http://h.test/b1.html");
    BuildNewTree();
    std::vector<CPage*> walked;
    Node(m_start)->ForEach([&walked](CPage* page) { walked.push_back(page); });
    // A page comes before its children, and a whole subtree before the next sibling: a, a1 and a2
    // are done before b.
    EXPECT_EQ(walked, (std::vector<CPage*>{m_start, a, a1, a2, b, b1}));
}

TEST_F(SiteTreeTest, AChainThousandsDeepIsWalkedWithoutRecursion) {
    CPage* page = m_start;
    // Each page is found only on the one before it, so the tree is a single chain of 5000 levels
    // below the start page. A walk with one call per level would need as many stack frames.
    for (int i = 0; i < 5000; ++i) page = m_crawl.AddPage(page, ("http://h.test/p" + std::to_string(i)).c_str());
    BuildNewTree();
    long walked = 0;
    Node(m_start)->ForEach([&walked](CPage*) { ++walked; });
    // ForEach includes the node it starts from, so it sees 5001 pages, while the descendant count
    // leaves that node out and gives 5000.
    EXPECT_EQ(walked, 5001);
    EXPECT_EQ(CTreePageStruct::CountMappedDescendants(Node(m_start)), 5000);
    EXPECT_TRUE(CTreePageStruct::IsDescendantOf(Node(m_start), Node(page)));
}

}  // namespace
