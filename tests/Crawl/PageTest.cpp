// The page record: a new page from its link, the hash of its local copy, the
// duplicate test, its address relative to the site's start folder and its
// issue locations.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Crawl/Issue.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Foundation/DebugLog.h"
#include "Foundation/TextConvert.h"
#include "TestHost.h"
#include "CrawlBuilder.h"

namespace fs = std::filesystem;

namespace {

// Turns the project's string type into std::string so that expectations can compare it with
// literals and print it on failure.
std::string Text(const UtfString& text) { return std::string(text.begin(), text.end()); }

// A private folder, removed at the end.
class CTempFolder {
public:
    CTempFolder() {
        // Has to be a writable array, because mkdtemp replaces the six X characters in place and
        // returns the same buffer.
        char pattern[] = "/tmp/zen-page-XXXXXX";
        m_path = ::mkdtemp(pattern);
    }
    ~CTempFolder() {
        // The error_code overload reports failure without throwing, which matters inside a
        // destructor.
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    fs::path File(const char* name, const std::string& bytes) const {
        const fs::path path = m_path / name;
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before a caller hashes it. Binary mode keeps them unchanged.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

// Resets the test host and sets the crawl options, but leaves building a site to each test, since
// the tests need different start addresses.
class PageTest : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::Reset();
        g_theWeb.SetTraverseScope(kScopeEntireSite);
        g_theWeb.SetCrawlKind(kCrawlNormal);
    }
    void TearDown() override { m_builder.Clear(); }

    CCrawlBuilder m_builder{g_theWeb};
};

// Frames, images, robots.txt and similar kinds keep their kind on the page's own link, while
// hyperlinks, image maps and canonical links become kLinkPage. Depth grows by one from the link, 3
// to 4, except for a frame, which stays at its parent's level.
TEST_F(PageTest, NewPageTakesItsLinkWithKindAndDepth) {
    CSite* site = m_builder.AddSite("http://h.test/");
    CPage* start = m_builder.AddStartPage(site);
    struct Case {
        int kind;
        int ownKind;
        int depth;  // for a link of depth 3
    };
    const Case cases[] = {
        {kLinkFrame, kLinkFrame, 3},          {kLinkImage, kLinkImage, 4},
        {kLinkElement, kLinkElement, 4},      {kLinkRuleTarget, kLinkRuleTarget, 4},
        {kLinkRobotsTxt, kLinkRobotsTxt, 4},  {kLinkReplayedForm, kLinkReplayedForm, 4},
        {kLinkStyleSheet, kLinkStyleSheet, 4}, {kLinkKind17, kLinkKind17, 4},
        {kLinkHyperlink, kLinkPage, 4},       {kLinkImageMap, kLinkPage, 4},
        {kLinkCanonical, kLinkPage, 4},       {kLinkPage, kLinkPage, 4},
    };
    for (const Case& c : cases) {
        CLink link(start, "http://h.test/x.html", c.kind);
        link.m_depth = 3;
        CPage page(site, link);
        // Compares the whole flag word, so a change to any default flag of a new page shows up
        // here.
        EXPECT_EQ(page.GetFlags(), 0x1416) << c.kind;
        EXPECT_EQ(page.GetOwnLink()->GetKind(), c.ownKind) << c.kind;
        EXPECT_EQ(page.GetOwnLink()->GetTargetPage(), &page) << c.kind;
        EXPECT_EQ(page.GetBaseLink()->GetKind(), kLinkBase) << c.kind;
        EXPECT_EQ(page.GetDepth(), c.depth) << c.kind;
        EXPECT_EQ(page.GetStatus(), kPageStatusUnvisited) << c.kind;
        EXPECT_EQ(page.GetDownloadState(), CPage::kDownloadNone) << c.kind;
    }

    // A user-created page gets its status and status text in the constructor, without any
    // response, and its own link becomes an ordinary page link.
    CLink user(start, "http://h.test/mine.html", kLinkUserPage);
    CPage created(site, user);
    EXPECT_EQ(created.GetStatus(), kPageStatusUserPage);
    EXPECT_EQ(std::string(created.Headers().GetStatusText().c_str()), "User created page");
    EXPECT_EQ(created.GetOwnLink()->GetKind(), kLinkPage);
}

TEST_F(PageTest, LocalCopyIsHashedWithAdditiveDjb2OverSignedBytes) {
    CTempFolder folder;
    CSite* site = m_builder.AddSite("http://h.test/");
    CPage* page = m_builder.AddStartPage(site);

    // Worked through: 5381 * 33 + 97 = 177670, then 177670 * 33 + 98 = 5863208, which is 0x597728.
    // The hash is stored lowest byte first, hence 28 77 59 and five zeros.
    page->SetLocalFileName(Utf8ToWide(folder.File("ab", "ab").string()));
    page->HashLocalFile();
    EXPECT_EQ(page->GetContentHash(), (std::vector<unsigned char>{0x28, 0x77, 0x59, 0, 0, 0, 0, 0}));

    // The byte 0xFF counts as -1, so the result is 5381 * 33 - 1 = 177572. Read as unsigned it
    // would give 177828.
    page->SetLocalFileName(Utf8ToWide(folder.File("ff", "\xFF").string()));
    page->HashLocalFile();
    std::vector<unsigned char> expected(8, 0);
    for (int i = 0; i < 8; ++i) expected[static_cast<std::size_t>(i)] = static_cast<unsigned char>(177572ull >> (8 * i));
    EXPECT_EQ(page->GetContentHash(), expected);

    // Longer than one read block, with bytes on both sides of 0x80.
    std::string big;
    std::uint64_t hash = 5381;
    for (int i = 0; i < 3000; ++i) {
        // The cast keeps the low eight bits. As 37 is odd, any 256 steps in a row produce all byte
        // values, so both signs are well covered.
        const char byte = static_cast<char>(i * 37);
        big.push_back(byte);
        // Going through signed char and int64 extends the sign before the unsigned addition, so a
        // byte of 0x80 or above subtracts from the hash, modulo 2^64.
        hash = hash * 33 + static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<signed char>(byte)));
    }
    page->SetLocalFileName(Utf8ToWide(folder.File("big", big).string()));
    page->HashLocalFile();
    for (int i = 0; i < 8; ++i) expected[static_cast<std::size_t>(i)] = static_cast<unsigned char>(hash >> (8 * i));
    EXPECT_EQ(page->GetContentHash(), expected);

    const fs::path log = folder.Path() / "log.txt";
    const std::string missing = (folder.Path() / "missing").string();
    g_theLog.StartLogging(kLogError, Utf8ToWide(log.string()).c_str());
    page->SetLocalFileName(Utf8ToWide(missing));
    page->HashLocalFile();
    g_theLog.StopLogging();
    // A file that cannot be opened still replaces the earlier hash, with the bare starting value
    // 5381, or 0x1505. Two pages whose copies are missing therefore end up with equal content
    // hashes.
    EXPECT_EQ(page->GetContentHash(), (std::vector<unsigned char>{0x05, 0x15, 0, 0, 0, 0, 0, 0}));
    std::stringstream lines;
    lines << std::ifstream(log).rdbuf();
    // The trailing 2 is errno ENOENT, no such file.
    EXPECT_NE(lines.str().find("CFileHandle::fopen " + missing + " failed 2"), std::string::npos) << lines.str();
}

// The vector given by the caller is resized whether it was too long or empty, so no 0xEE byte is
// left over. This form fills that vector and leaves the page without a hash; the form with one
// argument stores it in the page.
TEST_F(PageTest, HashVectorsAreMadeExactlyEightBytes) {
    CSite* site = m_builder.AddSite("http://h.test/");
    CPage* page = m_builder.AddStartPage(site);
    std::vector<unsigned char> bytes(9, 0xEE);
    page->SetContentHash(0x0102030405060708ull, bytes);
    EXPECT_EQ(bytes, (std::vector<unsigned char>{8, 7, 6, 5, 4, 3, 2, 1}));
    std::vector<unsigned char> empty;
    page->SetContentHash(0x42, empty);
    EXPECT_EQ(empty, (std::vector<unsigned char>{0x42, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(page->HasContentHash());
    page->SetContentHash(1);
    EXPECT_TRUE(page->HasContentHash());
}

// Two failed pages match whatever their hashes. Otherwise equal content decides, and two missing
// content hashes count as equal; if content differs, an equal text hash still makes a match. Two
// missing text hashes do not, as the case without text shows.
TEST_F(PageTest, DuplicatesByStatusContentAndTextHash) {
    CSite* site = m_builder.AddSite("http://h.test/");
    CPage* start = m_builder.AddStartPage(site);
    struct Case {
        const char* name;
        int statusA, statusB;
        std::uint64_t contentA, contentB;  // 0: no hash
        std::uint64_t textA, textB;        // 0: no hash
        bool duplicate;
    };
    const Case cases[] = {
        {"two 404s, different hashes", 404, 404, 1, 2, 3, 4, true},
        {"a 404 and a 900", 404, 900, 1, 2, 0, 0, true},
        {"equal content hashes", 200, 200, 7, 7, 1, 2, true},
        {"good pages without hashes", 200, 1000, 0, 0, 0, 0, true},
        {"other content, equal text", 200, 200, 1, 2, 9, 9, true},
        {"other content, other text", 200, 200, 1, 2, 8, 9, false},
        {"other content, no text", 200, 200, 1, 2, 0, 0, false},
        {"one failed, other content", 404, 200, 1, 2, 0, 0, false},
        {"one with a hash, one without", 200, 200, 1, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        CLink ownA(start, "http://h.test/a.html", kLinkHyperlink);
        CLink ownB(start, "http://h.test/b.html", kLinkHyperlink);
        CPage pa(site, ownA), pb(site, ownB);
        pa.Headers().SetStatus(c.statusA, nullptr);
        pb.Headers().SetStatus(c.statusB, nullptr);
        // For a zero the setter is not called at all, because a page without a hash is not the
        // same as a page whose hash is zero.
        if (c.contentA) pa.SetContentHash(c.contentA);
        if (c.contentB) pb.SetContentHash(c.contentB);
        if (c.textA) pa.SetTextHash(c.textA);
        if (c.textB) pb.SetTextHash(c.textB);
        EXPECT_EQ(pa.IsDuplicateOf(pb), c.duplicate) << c.name;
    }
}

// The start page lies in /a/, so addresses are given relative to that folder. Host and folder
// match without regard to case, yet the result keeps the spelling of the address. The folder's own
// address comes out as "../", not as an empty string.
TEST_F(PageTest, RelativeUrlsAgainstTheStartFolder) {
    CSite* site = m_builder.AddSite("http://h.test/a/index.html");
    CPage* start = m_builder.AddStartPage(site);
    const struct {
        const char* url;
        const char* relative;
    } cases[] = {
        {"http://h.test/a/b/c.html", "b/c.html"},
        {"http://h.test/x.html", "../x.html"},
        {"http://h.test/a/", "../"},
        {"http://h.test/a/page.html", "page.html"},
        {"http://H.TEST/A/Case.html", "Case.html"},
    };
    for (const auto& c : cases) {
        CPage* page = m_builder.AddPage(start, c.url);
        EXPECT_EQ(Text(page->GetRelativeUrl()), c.relative) << c.url;
    }
    // Another host is another site: its whole address.
    CPage* other = m_builder.AddPage(start, "http://o.test/x.html");
    ASSERT_NE(other->GetSite(), site);
    // The page is built by hand with a site whose host does not match its link, a pairing the
    // builder avoids by creating another site.
    CLink onOther(start, "http://o.test/x.html", kLinkHyperlink);
    CPage stray(site, onOther);
    EXPECT_EQ(Text(stray.GetRelativeUrl()), "http://o.test/x.html");
    // Without a site the address stays whole.
    CPage lone(nullptr, onOther);
    EXPECT_EQ(Text(lone.GetRelativeUrl()), "http://o.test/x.html");
}

TEST_F(PageTest, AddressesOfThePageAndItsReferrer) {
    CSite* site = m_builder.AddSite("http://h.test/");
    CPage* start = m_builder.AddStartPage(site);
    CPage* page = m_builder.AddPage(start, "http://h.test/p.html#part");
    EXPECT_EQ(Text(page->GetUrlWithoutFragment()), "http://h.test/p.html");
    ASSERT_NE(page->GetReferrerUrl(), nullptr);
    EXPECT_EQ(std::string(page->GetReferrerUrl()), start->GetOwnLink()->GetUrlText());
    // The start page was not reached through another page, so callers must be ready for a null
    // referrer.
    EXPECT_EQ(start->GetReferrerUrl(), nullptr);
}

// Locations made with a third argument of true are counted under 0x10000000, one in the first
// issue and two in the second, giving 3. The two made without it count under 0, and nothing
// matches 0x20000000.
TEST_F(PageTest, IssueLocationsCountedByTheirFlagNibble) {
    CSite* site = m_builder.AddSite("http://h.test/");
    CPage* page = m_builder.AddStartPage(site);
    CIssue first;
    first.AddLocation(MakeLocationKey(1, 2));
    first.AddLocation(MakeLocationKey(3, 4, true));
    CIssue second;
    second.AddLocation(MakeLocationKey(5, 6, true));
    second.AddLocation(MakeLocationKey(7, 8, true));
    second.AddLocation(MakeLocationKey(9, 10));
    page->GetIssues().push_back(first);
    page->GetIssues().push_back(second);
    EXPECT_EQ(page->CountIssueLocations(0x10000000), 3);
    EXPECT_EQ(page->CountIssueLocations(0), 2);
    EXPECT_EQ(page->CountIssueLocations(0x20000000), 0);
}

TEST_F(PageTest, HeadersKeepAStrongerCharsetAndStateZeroForgetsTheCopy) {
    CSite* site = m_builder.AddSite("http://h.test/");
    CPage* page = m_builder.AddStartPage(site);
    // The byte order mark outranks the HTTP header, so taking over the response must update the
    // status but leave this charset and its priority alone.
    page->Headers().SetCharset(MakeUtf("utf-8"), kCharsetPriorityBom);
    CPageHeaders response;
    response.SetStatus(200, "OK");
    response.SetCharset(MakeUtf("iso-8859-1"), kCharsetPriorityHttp);
    page->SetHeaders(response);
    EXPECT_EQ(page->GetStatus(), 200);
    EXPECT_EQ(std::string(page->Headers().GetCharset().c_str()), "utf-8");
    EXPECT_EQ(page->Headers().GetCharsetPriority(), kCharsetPriorityBom);

    page->SetLocalFileName(L"/tmp/copy");
    page->SetDownloadState(CPage::kDownloadDone);
    EXPECT_EQ(page->GetLocalFileName(), L"/tmp/copy");
    // Going back to no download also drops the file name, so a page in that state does not point
    // at an old copy.
    page->SetDownloadState(CPage::kDownloadNone);
    EXPECT_TRUE(page->GetLocalFileName().empty());
}

TEST_F(PageTest, OrphanLinksInAreDeletedAndLeaveNullEntries) {
    CSite* site = m_builder.AddSite("http://h.test/");
    CPage* start = m_builder.AddStartPage(site);
    CPage* page = m_builder.AddPage(start, "http://h.test/a.html");
    m_builder.AddLink(start, page);
    // A link that no page owns, pointing at the page.
    CLink* orphan = new CLink(nullptr, "http://h.test/a.html", kLinkHyperlink);
    // From here on the page's list of incoming links is what leads to the orphan.
    // DeleteOrphanLinksIn deletes it, so the test must neither delete nor use it afterwards.
    orphan->SetTargetPage(page);
    page->AddLinkIn(orphan);
    // The three entries are the link that AddPage made, the one from AddLink and the orphan.
    ASSERT_EQ(page->GetLinksIn().size(), 3u);
    page->DeleteOrphanLinksIn();
    // The size stays at 3 because the slot is set to null, not erased. Positions of the other
    // links hold, and code that walks this list has to check for null.
    ASSERT_EQ(page->GetLinksIn().size(), 3u);
    EXPECT_NE(page->GetLinksIn()[0], nullptr);
    EXPECT_NE(page->GetLinksIn()[1], nullptr);
    EXPECT_EQ(page->GetLinksIn()[2], nullptr);
}

}  // namespace
