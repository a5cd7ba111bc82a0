// Page titles: trimming and cutting to 255 bytes of valid UTF-8, the site's
// title index, and the short titles derived from URLs and titles.
#include <gtest/gtest.h>

#include <string>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/PageShortTitle.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Foundation/TextConvert.h"
#include "CrawlBuilder.h"
#include "TestHost.h"

namespace {

// Both overloads give a std::string, so title checks compare by content and print readable text on
// failure.
std::string Text(const UtfString& text) { return std::string(text.begin(), text.end()); }
std::string Text(const CPooledString& text) { return text.c_str(); }

class PageTitleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The host state is reset first. Scope and crawl kind are then set explicitly because
        // g_theWeb is global and may still carry values from an earlier test.
        testhost::Reset();
        g_theWeb.SetTraverseScope(kScopeEntireSite);
        g_theWeb.SetCrawlKind(kCrawlNormal);
        m_site = m_builder.AddSite("http://site.test/");
        m_start = m_builder.AddStartPage(m_site);
    }
    void TearDown() override { m_builder.Clear(); }

    CCrawlBuilder m_builder{g_theWeb};
    CSite* m_site = nullptr;
    CPage* m_start = nullptr;
};

TEST_F(PageTitleTest, TitlesAreTrimmedAndCutTo255BytesOfValidUtf8) {
    CPage* page = m_builder.AddPage(m_start, "http://site.test/a.html");

    // Blanks, tabs and line ends go from both ends, while the two spaces inside the title stay.
    page->SetTitle(" \t Spaced  title \r\n");
    EXPECT_EQ(Text(page->GetTitle()), "Spaced  title");
    page->SetTitle("   ");
    EXPECT_EQ(Text(page->GetTitle()), "Spaced  title") << "an empty text changes nothing";

    page->SetTitle(std::string(300, 'x').c_str());
    // The limit counts bytes and not characters, which makes no difference for 300 ASCII letters
    // but does for the next title.
    EXPECT_EQ(page->GetTitle().Length(), 255u);

    // The cut at byte 255 splits the two-byte "é": the broken half goes.
    const std::string split = std::string(254, 'a') + "\xC3\xA9" + "tail";
    page->SetTitle(split.c_str());
    // 254 letters fill bytes 1 to 254, 0xC3 is byte 255 and 0xA9 byte 256. Cutting at 255 would
    // keep a lone 0xC3, so the result is one byte shorter than the limit.
    EXPECT_EQ(page->GetTitle().Length(), 254u);
    EXPECT_TRUE(IsValidUtf8(page->GetTitle().c_str()));
    EXPECT_EQ(Text(page->GetTitle()), std::string(254, 'a'));
}

TEST_F(PageTitleTest, ANewTitleMovesThePageInTheSiteTitleIndex) {
    CPage* a = m_builder.AddPage(m_start, "http://site.test/a.html");
    CPage* b = m_builder.AddPage(m_start, "http://site.test/b.html");
    // Different content, so b is no duplicate of a.
    a->SetContentHash(1);
    b->SetContentHash(2);
    a->SetTitle("Shared");
    b->SetTitle("Shared");
    // The lookup for b answers the other page that carries the title, not b itself.
    EXPECT_EQ(m_site->GetPagesWithSameTitle(b).m_first, a);

    // Renaming must take b out of the "Shared" entry and file it under "Own", where no other page
    // is found.
    b->SetTitle("Own");
    EXPECT_EQ(m_site->GetPagesWithSameTitle(b).m_first, nullptr);
    b->SetTitle("Shared");
    EXPECT_EQ(m_site->GetPagesWithSameTitle(b).m_first, a) << "the old entry was left behind";
}

TEST_F(PageTitleTest, ShortTitles) {
    // The start page gets its title before the other pages derive theirs.
    m_start->SetTitle("Home");
    ASSERT_EQ(Text(m_start->GetShortTitle()), "Home");

    struct Case {
        const char* url;
        const char* title;
        const char* shortTitle;
    };
    // The numbers around 25 bytes: the first title has exactly 25 and stays whole. "Quarterly
    // results for the" is the tail after "Home | " and also ends at byte 25. In the last case byte
    // 25 falls inside "and", and the word is finished, which gives 27 bytes. The file name's
    // extension and folder are gone as well.
    const Case cases[] = {
        {"http://site.test/exact.html", "Exactly twenty-five bytes", "Exactly twenty-five bytes"},
        {"http://site.test/q1.html", "Home | Quarterly results for the year 2024", "Quarterly results for the"},
        // Off site: the URL without "http://www." and the final "/".
        {"http://www.example.test/docs/", "Any title that is rather long in bytes", "example.test/docs"},
        {"http://other.test/x", "Other", "other.test/x"},
        // https off site falls through to the title rules.
        {"https://www.example.test/docs/", "Short https title", "Short https title"},
        // A path title gives its file name.
        {"http://site.test/p.html", "/docs/introduction-to-widgets-and-more.html", "introduction-to-widgets-and"},
    };
    for (const Case& c : cases) {
        CPage* page = m_builder.AddPage(m_start, c.url);
        page->SetTitle(c.title);
        EXPECT_EQ(Text(page->GetShortTitle()), c.shortTitle) << c.url;
        // Shortening cuts text again after SetTitle has made it valid, so the result is tested for
        // whole UTF-8 characters too.
        EXPECT_TRUE(IsValidUtf8(page->GetShortTitle().c_str())) << c.url;
    }
}

TEST_F(PageTitleTest, TitleBases) {
    CPage* page = m_builder.AddPage(m_start, "http://site.test/docs/introduction-to-widgets.html");
    page->SetTitle("/docs/introduction-to-widgets.html");
    // The folder and the ".html" are dropped, but the 23 bytes that remain are not shortened.
    EXPECT_EQ(Text(page->GetTitleBase()), "introduction-to-widgets");

    // A start page whose URL holds the site name without spaces: the head.
    m_builder.Clear();
    // From here on the test uses its own site and start page, since the fixture's were made before
    // the web was cleared.
    CSite* site = m_builder.AddSite("http://www.acmewidgets.test/");
    CPage* start = m_builder.AddStartPage(site);
    start->SetTitle("Acme Widgets | Welcome to our home page");
    EXPECT_EQ(Text(GetTitleHead(start)), "Acme Widgets");
    EXPECT_EQ(Text(GetTitleTail(start)), "Welcome to our home page");
    // "Acme Widgets" without its space and without regard to case is "acmewidgets", which the host
    // name contains. That makes the head the base, where another page takes the tail.
    EXPECT_EQ(Text(start->GetTitleBase()), "Acme Widgets");
    EXPECT_EQ(Text(start->GetShortTitle()), "Acme Widgets");

    // Another page naming the site first takes the tail, cut near 25 bytes.
    CPage* other = m_builder.AddPage(start, "http://www.acmewidgets.test/news.html");
    other->SetTitle("Acme Widgets - Notes on the spring catalogue release");
    EXPECT_EQ(Text(other->GetTitleBase()), "Notes on the spring catalogue release");
    // The base keeps the full tail, and only the short title is cut. Byte 25 lies inside
    // "catalogue", so the cut comes after that word, at byte 29.
    EXPECT_EQ(Text(other->GetShortTitle()), "Notes on the spring catalogue");
}

TEST_F(PageTitleTest, HeadTailAndWordStripping) {
    CPage* page = m_builder.AddPage(m_start, "http://site.test/a.html");
    page->SetTitle("Ab | The rest of it");
    // The bar stands at index 3, too early for a head, so the whole title is answered. The tail
    // does not share this rule and is still split off.
    EXPECT_EQ(Text(GetTitleHead(page)), "Ab | The rest of it") << "separator before index 5";
    EXPECT_EQ(Text(GetTitleTail(page)), "The rest of it");
    page->SetTitle("Headline: ab");
    EXPECT_EQ(Text(GetTitleTail(page)), "Headline: ab") << "fewer than four characters follow";

    struct Case {
        const char* text;
        const char* words;
        const char* result;
    };
    // Words are matched whole and without regard to case, and they are taken from the ends: "The"
    // goes in front while "of" in the middle stays. "Theory" is not touched by "the". Removing
    // "Acme" at the end takes the dash before it too, and an empty word list changes nothing.
    const Case cases[] = {
        {"The annual report of it", "at the of or to", "annual report of it"},
        {"Theory of everything", "the", "Theory of everything"},
        {"Annual report - Acme", "Acme", "Annual report"},
        {"Annual report", "", "Annual report"},
    };
    for (const Case& c : cases) {
        UtfString text = MakeUtf(c.text);
        // The text is changed in place, so a new copy is made for each case.
        StripTitleWords(text, MakeUtf(c.words));
        EXPECT_EQ(Text(text), c.result) << c.text;
    }
}

}  // namespace
