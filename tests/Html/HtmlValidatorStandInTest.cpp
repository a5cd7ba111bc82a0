// The stand-in HTML validator: the links and anchors its tag scan reads from
// a page's local copy during a page check.
#include "../Check/CheckTestSupport.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "Check/Validator.h"
#include "Crawl/Issue.h"
#include "Crawl/Link.h"
#include "Crawl/LocData.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "Foundation/TextConvert.h"
#include "Linux/Thread.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace {

using HtmlValidatorStandInTest = checktest::CheckFixture;

// A link reduced to what the test compares. The equality operator lets whole vectors be compared,
// order included.
struct FoundLink {
    std::string url;
    std::uint32_t line;
    std::uint32_t column;
    bool operator==(const FoundLink& other) const {
        return url == other.url && line == other.line && column == other.column;
    }
};

// Collects the page's hyperlinks in the order the page holds them; null entries and links of other
// kinds are passed over.
std::vector<FoundLink> LinksOf(const CPage* page) {
    std::vector<FoundLink> found;
    for (const CLink* link : page->GetLinksOut()) {
        if (!link || link->GetKind() != kLinkHyperlink) continue;
        found.push_back({link->GetUrlText(), GetLocationLine(link->m_location), GetLocationColumn(link->m_location)});
    }
    return found;
}

TEST_F(HtmlValidatorStandInTest, CheckRecordsAnchorLinksWithTheirPlacesAndTheAnchors) {
    const std::string markup =
        "<!DOCTYPE html>\n"
        "<html><body>\n"
        "<p id=\"top\">x</p>\n"
        "  <a href=\"one.html\" name=\"  first   anchor \">1</a>\n"
        "<map><area shape=rect HREF='two.html?a=1&amp;b=2'></map>\n"
        "<A HREF=three.html>3</A><!-- <a href=\"hidden.html\"> -->\n"
        "<script>var s = '<a href=\"script.html\">';</script>\n"
        "<p>\xC3\xA9t\xC3\xA9 <a href=\"four.html\">4</a> <a name=plain>no href</a>\n"
        "</body></html>\n";
    CPage* page = PageWithCopy("links.html", markup);
    CValidator validator;
    validator.Check(page);

    const std::vector<FoundLink> expected = {
        {"http://site.test/one.html", 4, 3},
        {"http://site.test/two.html?a=1&b=2", 5, 6},
        {"http://site.test/three.html", 6, 1},
        {"http://site.test/four.html", 8, 8},
    };
    EXPECT_EQ(LinksOf(page), expected);
    for (const CLink* link : page->GetLinksOut()) EXPECT_EQ(link->GetFromPage(), page);

    std::vector<std::wstring> anchors;
    for (const auto& [key, name] : validator.GetAnchors()) anchors.push_back(key);
    // The keys come in sorted order, not page order. Blanks are taken out of the key, while the
    // value checked below keeps the name as written. An id on a paragraph counts as an anchor, and
    // so does a name without an href.
    EXPECT_EQ(anchors, (std::vector<std::wstring>{L"firstanchor", L"plain", L"top"}));
    EXPECT_EQ(validator.GetAnchors().at(L"firstanchor"), L"  first   anchor ");
}

// The sheet's text contains an anchor tag with an href, so an empty result shows that the MIME
// type decides, not the content.
TEST_F(HtmlValidatorStandInTest, CheckReadsOnlyHtmlPages) {
    CPage* sheet = PageWithCopy("style.css", "a { background: url(<a href=\"x.html\">) }", "text/css");
    CValidator validator;
    validator.Check(sheet);
    EXPECT_TRUE(sheet->GetLinksOut().empty());
    EXPECT_TRUE(validator.GetAnchors().empty());
}

TEST_F(HtmlValidatorStandInTest, HostileMarkupNeverCrashes) {
    const std::string cases[] = {
        "<",
        "<a",
        "<a href",
        "<a href=",
        "<a href=\"unterminated",
        "<a href='x.html' id=\"",
        "<!--",
        "<script>",
        "<a href=\"&#xFFFFFFFF;&#0;&#;&amp\">",
        std::string("<a href=\"n\0ul.html\">", 20),
        std::string(10000, '<'),
        "<a =x href=ok.html>",
        "<a/href=slash.html>",
    };
    // One validator serves all the cases, so state left by a damaged page would carry over into
    // the next check.
    CValidator validator;
    int n = 0;
    for (const std::string& markup : cases) {
        // Set before the increment on the next line, so the traced number matches the file name:
        // case 0 is hostile0.html.
        SCOPED_TRACE(n);
        CPage* page = PageWithCopy("hostile" + std::to_string(n++) + ".html", markup);
        validator.Check(page);
        // No case holds more than one href, so a second link would mean the scan had read the same
        // tag twice or made one up.
        EXPECT_LE(page->GetLinksOut().size(), 1u);
    }
}

}  // namespace
