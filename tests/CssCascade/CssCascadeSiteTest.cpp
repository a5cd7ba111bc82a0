// The cascade inside a whole crawl of a site on 127.0.0.1: the browser
// sheet, a linked sheet, a style element and style attributes each win where
// they should, on HTML 4 and HTML5 pages, and a style attribute never
// fetches anything.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "../Html/Html5TestSupport.h"
#include "CssCascade/CssEngine.h"
#include "CssCascade/CssStyleSheetCache.h"
#include "CssSelect/CssElement.h"

using loopback::Reply;
using namespace html5test;

namespace {

// Crawls a two-page site from a local server and checks which origin, specificity and sheet
// position won on marked elements. An observer set before the crawl is called with cascaded
// elements, reduces their color and display winners to small records and stores them by page
// number and id. The test reads those records once the crawl is over. Both maps are shared with
// the observer and guarded by one mutex, and the observer has to be removed before the fixture
// goes away.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("css-cascade-site-test", {}, testsupport::Resources::Shipped), true);

using Types = CCssEngineTypes;
using Style = Types::CssComputedStyle;

// Origin, specificity and sheet position of a winning declaration.
struct Winner {
    // All zeros stand for no winner; a real one has a nonzero origin.
    int origin = 0;
    std::uint32_t specificity = 0;
    std::uint32_t position = 0;
    bool operator==(const Winner& other) const {
        return origin == other.origin && specificity == other.specificity && position == other.position;
    }
};

// Lets a failed comparison print the three numbers instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Winner& winner) {
    return out << "origin " << winner.origin << " specificity " << winner.specificity << " position "
               << winner.position;
}

Winner WinnerOf(const Types::CssPropertyValue& value) {
    if (!value.m_winner.m_value)
        return {};
    // The low 20 bits, the sequence, are left out, so the checks do not depend on how many
    // declarations come earlier. A word of 0x0400010000200001 would give origin 4, specificity
    // 0x100 and position 2.
    const std::uint64_t word = value.m_winner.m_cascade;
    return {Types::CascadeOrigin(word), static_cast<std::uint32_t>((word >> 32) & 0xFFFFFF),
            static_cast<std::uint32_t>((word >> 20) & 0xFFF)};
}

struct Seen {
    Winner color;
    Winner display;
};

const char* const kSheet = ".linked { color: green }\n";
// Starts inside an open head, which each page supplies with its own doctype and title. The link
// comes before the style element, which gives them positions 2 and 3 after the browser sheet's 1.
// The last paragraph's attribute closes its block and tries to import a sheet.
const char* const kBody =
    "<link rel=stylesheet href=\"site.css\"><style>.inline { color: blue }</style></head><body>"
    "<p id=browser>a</p><p id=linked class=linked>b</p><p id=inline class=inline>c</p>"
    "<p id=attribute class=inline style=\"color: red\">d</p>"
    "<p id=import class=linked style=\"} @import 'x.css'; a {\">e</p>"
    "</body></html>\n";

class CssCascadeSiteTest : public Html5CrawlFixture {
protected:
    static void SetUpTestSuite() {
        CHtml5Validator::Init();
        CCssEngine::Init();
    }
    // Shut down in the reverse order of the start.
    static void TearDownTestSuite() {
        CCssEngine::Term();
        CHtml5Validator::Term();
    }
    void SetUp() override {
        Html5CrawlFixture::SetUp();
        // A sheet cached by an earlier test would spare the request that the test counts.
        CCssEngine::ClearStyleSheetCache();
        // The trailing link is what leads the crawl on to the second page.
        m_server.Serve("/", Reply::Text("text/html; charset=utf-8",
                                        std::string("<!DOCTYPE html><html><head><title>Five</title>") + kBody +
                                            "<a href=\"four.html\">four</a>"));
        m_server.Serve("/four.html",
                       Reply::Text("text/html; charset=utf-8",
                                   std::string("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" "
                                               "\"http://www.w3.org/TR/html4/strict.dtd\">\n"
                                               "<html><head><title>Four</title>") +
                                       kBody));
        m_server.Serve("/site.css", Reply::Text("text/css", kSheet));
        // Served for real, so an import that was followed would find a sheet here and show up in
        // the request count.
        m_server.Serve("/x.css", Reply::Text("text/css", "p { color: black }\n"));
        // Elements without an id are skipped. If an id is seen again in the same document, the
        // later record replaces the earlier one.
        CCssEngine::SetElementObserverForTests([this](const Types::CssElement& element, int) {
            UtfString id;
            if (!element.GetAttribute(L"id", id))
                return;
            const Style& style = *element.m_style;
            const xmlDocPtr document = element.GetNode()->doc;
            // Taken before either map is touched, since pages may be handled on other threads.
            std::lock_guard<std::mutex> lock(m_mutex);
            // Each page's first document keeps its own key.
            const auto page = m_pages.emplace(document, m_pages.size()).first->second;
            // Keys look like "0:linked": documents are numbered from 0 in the order they are first
            // seen.
            m_seen[std::to_string(page) + ":" + Narrow(id)] = {
                WinnerOf((*style.m_textInherited)[Style::TextInheritedGroup::kColor]),
                WinnerOf((*style.m_box)[Style::BoxGroup::kDisplay])};
        });
    }
    void TearDown() override {
        // The callback holds a pointer to this fixture, so it is removed before anything else is
        // torn down.
        CCssEngine::SetElementObserverForTests(nullptr);
        CCssEngine::ClearStyleSheetCache();
        Html5CrawlFixture::TearDown();
    }

    std::mutex m_mutex;
    std::map<xmlDocPtr, std::size_t> m_pages;
    std::map<std::string, Seen> m_seen;
};

}  // namespace

TEST_F(CssCascadeSiteTest, EachOriginWinsWithItsSheetPositionOnBothKindsOfPage) {
    ASSERT_TRUE(crawltest::CrawlWithin(m_server.HttpUrl("/")));
    ASSERT_TRUE(crawltest::FindPage(m_server.HttpUrl("/four.html")));
    // Both pages link the sheet, yet it is requested once.
    EXPECT_EQ(m_server.RequestsFor("/site.css").size(), 1u);
    // The style attribute's import is never fetched.
    EXPECT_EQ(m_server.RequestsFor("/x.css").size(), 0u);

    std::lock_guard<std::mutex> lock(m_mutex);
    ASSERT_EQ(m_pages.size(), 2u);
    // Origin 1 is the browser, specificity 1 a single type selector, position 1 the browser sheet.
    const Winner browser{1, 1, 1};
    for (const std::string page : {"0", "1"}) {
        SCOPED_TRACE("page " + page);
        // Checked first because the lookups below would insert an empty record for a missing key.
        ASSERT_EQ(m_seen.count(page + ":browser"), 1u);
        EXPECT_EQ(m_seen[page + ":browser"].display, browser);
        // No rule sets a color on this paragraph, so the slot stays without a winner.
        EXPECT_EQ(m_seen[page + ":browser"].color, Winner{});
        EXPECT_EQ(m_seen[page + ":linked"].color, (Winner{4, 0x100, 2}));
        EXPECT_EQ(m_seen[page + ":inline"].color, (Winner{4, 0x100, 3}));
        // Specificity and position are all ones, 0xFFFFFF and 4095, which puts the attribute above
        // the class rule that also matches.
        EXPECT_EQ(m_seen[page + ":attribute"].color, (Winner{4, 0xFFFFFF, 4095}));
        // The attribute adds no declaration, so the linked sheet's class rule still wins.
        EXPECT_EQ(m_seen[page + ":import"].color, (Winner{4, 0x100, 2}));
    }
}
