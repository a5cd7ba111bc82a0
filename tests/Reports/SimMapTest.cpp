// Skyscraper maps over hand-built webs: the layout (sides, order, depth,
// left-out branches, sub maps, clipping), the towers' SVG, the error map's
// towers and links, and pictures written as SVG and PNG and read back.
#include <gtest/gtest.h>

#include <cairo.h>
#include <cerrno>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "Crawl/Issue.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/SiteTree.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "Foundation/ObjStream.h"
#include "Foundation/TextConvert.h"
#include "Linux/XmlDoc.h"
#include "Prefs/Prefs.h"
#include "Prefs/Rule.h"
#include "Prefs/RuleClass.h"
#include "Prefs/RuleSet.h"
#include "Reports/MapStyle.h"
#include "Reports/SimErrMap.h"
#include "Reports/SimMap.h"
#include "SvgReadBack.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

using reportstest::CSvgReadBack;

// Env() is called from the initialiser of g_envReady, so the private environment is in place
// before main and before any test. Initialisers within one source file run in order of definition,
// which puts this one ahead of UseXmlLibrary().
const fs::path& Env() {
    return testsupport::UsePrivateEnvironment("simmap-test", {}, testsupport::Resources::Private);
}
[[maybe_unused]] const bool g_envReady = (Env(), true);
[[maybe_unused]] const bool g_xml = testsupport::UseXmlLibrary();

// Where the pictures a person may look at are kept: beside the test program's
// working folder in the build tree.
fs::path PictureFolder() {
    // The folder follows the working directory of the run. create_directories accepts a folder
    // that already exists, so repeated runs write over the same pictures.
    const fs::path folder = fs::current_path() / "test-output" / "simmap";
    fs::create_directories(folder);
    return folder;
}

// A file that is missing or cannot be opened gives an empty string and no error, so callers notice
// it only when a check on the text fails.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Attr(xmlNodePtr node, const char* name) {
    xmlChar* value = node ? xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)) : nullptr;
    if (!value) return "<none>";
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

// The colour at (x, y) as 0xRRGGBB.
std::uint32_t PixelAt(cairo_surface_t* surface, int x, int y) {
    // Cairo may still hold pending drawing, so the surface has to be flushed before its bytes are
    // read directly.
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::uint32_t value = 0;
    // Rows are stride bytes apart, which may be more than width times 4. The 4 bytes per pixel
    // hold only for cairo's 32-bit image formats, and x and y must lie inside the surface because
    // nothing checks them here.
    std::memcpy(&value, data + y * stride + x * 4, 4);
    // The mask drops the top byte, which holds alpha or is unused depending on the format, so ARGB
    // and RGB surfaces compare alike for opaque colours.
    return value & 0xFFFFFF;
}

// Base fixture for both map suites. Tests work on the global web through m_crawl in a fixed order:
// add pages, call Tree(), then draw. SetUp gives them one site with an answered start page, and
// TearDown empties the web again, so no page carries over into the next test.
class SimMapTest : public ::testing::Test {
public:
    void SetUp() override {
        testhost::Reset();
        m_site = m_crawl.AddSite("http://s.test/");
        m_start = m_crawl.AddStartPage(m_site);
        m_start->SetShortTitleText("Home");
        m_start->Headers().SetStatus(200, nullptr);
    }
    void TearDown() override {
        m_crawl.Clear();
        // The preferences are global to the process. A test that turns this one on would otherwise
        // change the links of the maps drawn in later tests.
        CPrefs::Global().m_saveViewSource.m_value = 0;
    }

    // The path is given without a leading slash and doubles as the short title. The status of 200
    // makes the page count as fetched, and the site is fixed to s.test, so pages of other hosts
    // have to go through m_crawl.AddPage directly.
    CPage* Add(CPage* from, const std::string& path, int kind = 1) {
        CPage* page = m_crawl.AddPage(from, ("http://s.test/" + path).c_str(), kind);
        page->SetShortTitleText(path.c_str());
        page->Headers().SetStatus(200, nullptr);
        return page;
    }

    // Has to run after the last page is added and before a map is created. The tree is handed over
    // as a raw pointer and is not deleted here.
    void Tree() { g_theWeb.SetSiteTree(new CTreeWebStruct(&g_theWeb)); }

    // A skyscraper map of the start page, drawn.
    std::unique_ptr<CSimMap> Draw(CSimMapStyle* style = nullptr, int subMapMode = 0) {
        // The map takes the style as a raw pointer, and tests do not delete it afterwards. The
        // mode and the root page are set before Create(), which does the layout. Mode 0 gives SVG
        // output, and mode 2 is what the bitmap tests pass.
        auto map = std::make_unique<CSimMap>(style ? style : new CSimMapStyle());
        map->SetSubMapMode(subMapMode);
        map->SetRootPage(m_start);
        map->Create();
        return map;
    }

    // The placed cell of the page, or null.
    static const CSimCell* CellOf(const CSimMap& map, const CPage* page) {
        // A linear search that skips null cells and goes by page alone. It does not look at
        // m_placed, so a test that cares whether the cell was really laid out has to check that
        // flag itself.
        for (long i = 0; i < map.GetCellCount(); ++i) {
            const CSimCell* cell = map.GetCell(i);
            if (cell && cell->m_page == page) return cell;
        }
        return nullptr;
    }

    CCrawlBuilder m_crawl{g_theWeb};
    CSite* m_site = nullptr;
    CPage* m_start = nullptr;
};

TEST_F(SimMapTest, AOnePageSiteIsOneTowerOfThreeFaces) {
    Tree();
    auto map = Draw();
    ASSERT_TRUE(map->IsSvgOutput());
    CSvgReadBack svg(map->GetSvgDoc());
    ASSERT_NE(svg.Root(), nullptr);
    // The size follows from the tower: its base is a diamond 128 wide and 64 high, and its sides
    // are 128 high (160.5 - 32.5), so the picture is 128 by 64 + 128 = 192.
    EXPECT_EQ(Attr(svg.Root(), "width"), "128.000000");
    EXPECT_EQ(Attr(svg.Root(), "height"), "192.000000");
    const auto polygons = svg.All("polygon");
    ASSERT_EQ(polygons.size(), 3u) << svg.Text();
    EXPECT_EQ(Attr(polygons[0], "points"),
              "0.500000,160.500000 0.500000,32.500000 64.500000,64.500000 64.500000,192.500000 ");
    EXPECT_EQ(Attr(polygons[0], "fill"), "#00b03b");
    EXPECT_EQ(Attr(polygons[1], "fill"), "#007d08");
    // The top is painted last and shares the edge from (0.5, 32.5) to (64.5, 64.5) with the left
    // side. All corners are shifted by half a unit from whole coordinates.
    EXPECT_EQ(Attr(polygons[2], "points"),
              "0.500000,32.500000 64.500000,0.500000 128.500000,32.500000 64.500000,64.500000 ");
    EXPECT_EQ(Attr(polygons[2], "fill"), "#33e36e");
    // The tower is a link to its page.
    const auto links = svg.All("a");
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(Attr(links[0], "href"), "http://s.test/");
    EXPECT_EQ(Attr(links[0], "target"), "_top");
}

// The branch is added before the leaves on purpose. If children were placed in tree order it would
// take the first entry of the side list and shift every leaf by one.
TEST_F(SimMapTest, RootChildrenAlternateSidesAndTheSmallestBranchGoesFirst) {
    std::vector<CPage*> children;
    CPage* big = Add(m_start, "big.html");
    Add(big, "big-1.html");
    Add(big, "big-2.html");
    for (int i = 0; i < 6; ++i) children.push_back(Add(m_start, "c" + std::to_string(i) + ".html"));
    Tree();
    auto map = Draw();
    // One entry for each placement, in order: the first child goes to side 1, and after it the
    // sides change in pairs, 0 0, then 1 1, then 0 0.
    const int expectedSides[] = {1, 0, 0, 1, 1, 0, 0};
    // The leaves are placed first (in tree order), the branch with two pages last.
    for (int k = 0; k < 6; ++k) {
        const CSimCell* cell = CellOf(*map, children[static_cast<std::size_t>(k)]);
        ASSERT_NE(cell, nullptr);
        EXPECT_TRUE(cell->m_placed);
        EXPECT_EQ(cell->m_side, expectedSides[k]) << k;
    }
    const CSimCell* last = CellOf(*map, big);
    ASSERT_NE(last, nullptr);
    // The branch has two pages below it and each leaf has none, so it comes seventh and takes the
    // last entry, although it was the first child added.
    EXPECT_EQ(last->m_side, expectedSides[6]);
    EXPECT_EQ(last->m_descendants, 2);
    // The first leaf stands at the root's corner on edge A.
    EXPECT_EQ(CellOf(*map, children[0])->m_x, 64);
    EXPECT_EQ(CellOf(*map, children[0])->m_y, 0);
}

// The chain is four pages deep under the default style, which places the third level and not the
// fourth. The other two pages are direct children, so depth cannot be the reason they are missing.
TEST_F(SimMapTest, DepthOffSiteAndKindElevenBranchesAreLeftOut) {
    CPage* p1 = Add(m_start, "1.html");
    CPage* p2 = Add(p1, "2.html");
    CPage* p3 = Add(p2, "3.html");
    CPage* p4 = Add(p3, "4.html");
    // Goes past the Add() helper, which would put the page on s.test.
    CPage* off = m_crawl.AddPage(m_start, "http://other.test/x.html");
    CPage* eleven = Add(m_start, "eleven.html", 11);
    Tree();
    auto map = Draw();
    ASSERT_NE(CellOf(*map, p3), nullptr);
    EXPECT_TRUE(CellOf(*map, p3)->m_placed);
    EXPECT_EQ(CellOf(*map, p3)->m_depth, 3);
    const CSimCell* fourth = CellOf(*map, p4);
    // A page that is too deep may have no cell or one that was never placed, and both pass. The
    // off-site page and the kind 11 page are held to more: they must have no cell at all.
    EXPECT_TRUE(fourth == nullptr || !fourth->m_placed);
    EXPECT_EQ(CellOf(*map, off), nullptr);
    EXPECT_EQ(CellOf(*map, eleven), nullptr);
}

// Both branches have five direct children. The extra page below six-0 brings the second one to 6
// descendants against 5 children, which earns it sub map 1, while the first has 5 against 5 and
// keeps index 0.
TEST_F(SimMapTest, ADepthOneBranchWithMorePagesThanChildrenGetsASubMap) {
    CPage* five = Add(m_start, "five.html");
    CPage* six = Add(m_start, "six.html");
    for (int i = 0; i < 5; ++i) {
        Add(five, "five-" + std::to_string(i) + ".html");
        CPage* child = Add(six, "six-" + std::to_string(i) + ".html");
        if (i == 0) Add(child, "six-0-deep.html");
    }
    Tree();
    auto map = Draw();
    ASSERT_NE(CellOf(*map, five), nullptr);
    EXPECT_EQ(CellOf(*map, five)->m_descendants, 5);
    EXPECT_EQ(CellOf(*map, five)->m_subMapIndex, 0);
    EXPECT_EQ(CellOf(*map, six)->m_descendants, 6);
    EXPECT_EQ(CellOf(*map, six)->m_subMapIndex, 1);
    // Its marker: a yellow diamond with a plus, linking to the sub map.
    CSvgReadBack svg(map->GetSvgDoc());
    int markers = 0;
    for (xmlNodePtr link : svg.All("a")) {
        if (Attr(link, "aria-label") != "Link to sub map 1") continue;
        ++markers;
        EXPECT_EQ(Attr(link, "href"), "map1.htm");
        // The two lines are the strokes of the plus. A way back to the parent map has a single
        // line, as the next test checks.
        EXPECT_EQ(svg.All("line", link).size(), 2u);
    }
    // Exactly one marker means the branch with 5 descendants was not given a link to the same sub
    // map.
    EXPECT_EQ(markers, 1);
}

TEST_F(SimMapTest, TheRootOfASubMapLinksBackWithAMinus) {
    CPage* branch = Add(m_start, "branch.html");
    Add(branch, "leaf.html");
    Tree();
    CSimMap map(new CSimMapStyle());
    // The root is a page below the start page, which is what makes this a sub map. The way back
    // carries the index -1, and that index maps to the plain name map.htm without a number.
    map.SetRootPage(branch);
    map.Create();
    CSvgReadBack svg(map.GetSvgDoc());
    bool found = false;
    for (xmlNodePtr link : svg.All("a")) {
        if (Attr(link, "aria-label") != "Link to sub map -1") continue;
        found = true;
        EXPECT_EQ(Attr(link, "href"), "map.htm");
        const auto polygons = svg.All("polygon", link);
        // Has to be an ASSERT, because the next line reads polygons[0] and would run past the end
        // of an empty list.
        ASSERT_EQ(polygons.size(), 1u);
        EXPECT_EQ(Attr(polygons[0], "fill"), "#ffff00");
        EXPECT_EQ(svg.All("line", link).size(), 1u);
    }
    EXPECT_TRUE(found);
}

// With the start page the web holds 15001 pages, one more than the 15000 in the test's name, so
// the limit is passed by the smallest possible amount.
TEST_F(SimMapTest, MoreThanFifteenThousandPagesClipTheMap) {
    for (int i = 0; i < 15000; ++i) m_crawl.AddPage(m_start, ("http://s.test/p" + std::to_string(i) + ".html").c_str());
    Tree();
    auto map = Draw(nullptr, 2);
    // In this mode GrowBounds() can set m_clipped as well, so the flag alone would not tell which
    // limit was met. The exact cell count does.
    EXPECT_EQ(map->GetCellCount(), CSimMap::kMaxCells);
    EXPECT_EQ(map->m_clipped, 1);
}

// A null root page must still leave a usable surface: Create() makes a white picture of 1 by 1, so
// code that asks for the bitmap does not get null.
TEST_F(SimMapTest, WithoutARootPageTheCanvasIsOnePixel) {
    Tree();
    CSimMap map(new CSimMapStyle());
    map.SetSubMapMode(2);
    map.SetRootPage(nullptr);
    map.Create();
    ASSERT_FALSE(map.IsSvgOutput());
    ASSERT_NE(map.GetBitmap(), nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(map.GetBitmap()), 1);
    EXPECT_EQ(cairo_image_surface_get_height(map.GetBitmap()), 1);
    EXPECT_EQ(PixelAt(map.GetBitmap(), 0, 0), 0xFFFFFFu);
}

TEST_F(SimMapTest, BitmapBoundsStayWithinTheLimits) {
    CSimMap map(new CSimMapStyle());
    map.SetSubMapMode(2);
    // The width of 7000 is cut to 6144 while the height of 100 is kept. The result is false
    // although the bounds did grow, so false means "not all of it fits" and not "nothing changed".
    EXPECT_FALSE(map.GrowBounds(EngineRect{0, 0, 7000, 100}));
    EXPECT_EQ(map.GetBounds().right, 6144);
    EXPECT_EQ(map.GetBounds().bottom, 100);
    EXPECT_EQ(map.m_clipped, 1);
    // This rectangle is narrower than the bounds already are, so only its height could enlarge
    // them. It is refused as a whole: bottom stays at 100 and is not cut to a limit as the width
    // was.
    EXPECT_FALSE(map.GrowBounds(EngineRect{0, 0, 3000, 3000}));
    EXPECT_EQ(map.GetBounds().right, 6144);
    EXPECT_EQ(map.GetBounds().bottom, 100);
    // SVG output has no limits.
    CSimMap vector(new CSimMapStyle());
    EXPECT_TRUE(vector.GrowBounds(EngineRect{0, 0, 7000, 7000}));
    EXPECT_EQ(vector.m_clipped, 0);
}

TEST_F(SimMapTest, TheOnePageSiteAsPicturesInSvgAndPng) {
    Tree();
    const fs::path folder = PictureFolder();
    auto vector = Draw();
    // The name passed in ends in .htm, but the picture is written beside it under the same stem,
    // as one-page.svg here and as one-page-bitmap.png for the bitmap map below.
    vector->SaveSvg((folder / "one-page.htm").wstring(), 0);
    auto bitmap = Draw(nullptr, 2);
    bitmap->SaveSvg((folder / "one-page-bitmap.htm").wstring(), 0);

    CairoSurfacePtr png(cairo_image_surface_create_from_png((folder / "one-page-bitmap.png").c_str()));
    // Cairo reports a missing or broken PNG through the status of the surface and does not return
    // null, so this check has to come before any use of the pixels.
    ASSERT_EQ(cairo_surface_status(png.get()), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png.get()), 128);
    EXPECT_EQ(cairo_image_surface_get_height(png.get()), 192);
    // The point lies well inside the left side. At x = 10 that face runs from about y = 37 down to
    // about y = 165, because its edges fall by half a unit per unit of x, so y = 100 keeps clear
    // of blended edge pixels.
    EXPECT_EQ(PixelAt(png.get(), 10, 100), 0x00B03Bu);

    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_file((folder / "one-page.svg").c_str(), &error);
    ASSERT_NE(handle, nullptr) << (error ? error->message : "");
    // The SVG is drawn on a canvas of the same 128 by 192, at scale 1, so the same point can be
    // compared with the PNG. Both outputs must show the same colour there.
    CWhiteCanvas canvas(128, 192);
    const RsvgRectangle viewport{0, 0, 128, 192};
    EXPECT_TRUE(rsvg_handle_render_document(handle, canvas.m_context.get(), &viewport, &error));
    // The drawing is already on the canvas, so the handle can be released before the pixel is
    // read.
    g_object_unref(handle);
    EXPECT_EQ(PixelAt(canvas.m_surface.get(), 10, 100), 0x00B03Bu);
}

TEST_F(SimMapTest, TheBitmapPageHoldsOneAreaPerTower) {
    Add(m_start, "a.html");
    Tree();
    testsupport::CTempFolder folder("zen-simmap-page");
    // The stream is a temporary and closes at the end of the statement, so the template is
    // complete on disk before Save() reads it. The comment line in its middle is the place that
    // the map replaces.
    std::ofstream(folder.File("t.htm"), std::ios::binary) << "<html><body>\n<!--QUORVANE MAP-->\n</body></html>\n";
    fs::create_directories(folder.Path() / "site");
    auto* style = new CSimMapStyle();
    style->SetTemplatePath(folder.WideFile("t.htm"));
    auto map = Draw(style, 2);
    // Catching the error here lets the test report its code and its text, where an escaping
    // exception would show little of either.
    const testsupport::ErrorPtr error =
        testsupport::CatchError([&] { map->Save(folder.WideFile("site/map.htm"), kMapSaveReport, 0); });
    if (error) FAIL() << error->GetCode() << " " << WideToUtf8(CError::GetReportText(error.get()));
    const std::string page = ReadAll(folder.File("site/map.htm"));
    // Searching backwards from position 0 can only match at the very start, so this is a "starts
    // with" test. It proves that the template's text before the marker is kept in front of the
    // map.
    EXPECT_EQ(page.rfind("<html><body>\n<map name='QvImageMap' title='Site Map'>\n", 0), 0u) << page;
    std::size_t areas = 0;
    for (std::size_t at = page.find("<area shape=\"poly\""); at != std::string::npos;
         at = page.find("<area shape=\"poly\"", at + 1))
        ++areas;
    // One area for the start page and one for a.html.
    EXPECT_EQ(areas, 2u);
    // The picture is named relative to the page, so the two can be moved together. The expected
    // text stops before the width, which leaves the size open.
    EXPECT_NE(page.find("</map>\n<img src='map.png' alt='Graphical Site Map - image map links go to pages.' width='"),
              std::string::npos);
    EXPECT_NE(page.find("usemap='#QvImageMap'>\n</body></html>\n"), std::string::npos);
}

TEST_F(SimMapTest, AMapPageThatCannotBeWrittenWholeIsAWriteError) {
    Tree();
    testsupport::CTempFolder folder("zen-simmap-full");
    std::ofstream(folder.File("t.htm"), std::ios::binary) << "<p>\n<!--QUORVANE MAP-->\n</p>\n";
    auto* style = new CSimMapStyle();
    style->SetTemplatePath(folder.WideFile("t.htm"));
    auto map = Draw(style, 2);
    // Linux lets /dev/full be opened but fails every write with ENOSPC. Opening therefore has to
    // succeed here, and the failure must come out of CloseHtml(), not be lost with the last
    // buffered bytes.
    map->OpenHtml(L"/dev/full", 0);
    const testsupport::ErrorPtr error = testsupport::CatchError([&] { map->CloseHtml(nullptr); });
    ASSERT_NE(error, nullptr);
    // The type is asserted first, since the next line dereferences the result of the same cast.
    ASSERT_NE(dynamic_cast<CWriteError*>(error.get()), nullptr);
    EXPECT_EQ(dynamic_cast<CWriteError*>(error.get())->GetPath(), L"/dev/full");
    EXPECT_EQ(error->GetCode(), ENOSPC);
}

TEST_F(SimMapTest, ALongTitleIsWrittenWholeInItsArea) {
    // A title longer than any fixed line buffer, with markup to escape.
    const std::string title = std::string(20000, 'x') + " <b>&";
    // Add() has already set a short title, so the text found in the area's alt proves that the
    // full title is used there.
    Add(m_start, "long.html")->SetTitleText(title.c_str());
    Tree();
    testsupport::CTempFolder folder("zen-simmap-long");
    fs::create_directories(folder.Path() / "site");
    // Here the marker shares its line with other text. The body tag before it and the closing tag
    // after it must both survive on that line, which the last check looks for.
    std::ofstream(folder.File("t.htm"), std::ios::binary) << "<body><!--QUORVANE MAP--></body>";
    auto* style = new CSimMapStyle();
    style->SetTemplatePath(folder.WideFile("t.htm"));
    auto map = Draw(style, 2);
    map->Save(folder.WideFile("site/map.htm"), kMapSaveReport, 0);
    const std::string page = ReadAll(folder.File("site/map.htm"));
    EXPECT_NE(page.find("href=\"http://s.test/long.html\" alt=\"" + std::string(20000, 'x') + " &#60;b&#62;&#38;\" >\n"),
              std::string::npos);
    EXPECT_NE(page.find("usemap='#QvImageMap'></body>"), std::string::npos);
}

TEST_F(SimMapTest, AHugeDepthOverAVeryDeepChainStopsAtSixtyFourLevels) {
    CPage* page = m_start;
    for (int i = 0; i < 15000; ++i) page = Add(page, "d" + std::to_string(i) + ".html");
    Tree();
    auto* style = new CSimMapStyle();
    // Both the style and the chain of 15000 pages ask for far more than 64 levels, so only the
    // map's own limit can stop the layout. The depth is set before Draw(), because Create() uses
    // it.
    style->m_depth.m_value = 1000000;
    auto map = Draw(style);
    long deepest = 0;
    // Unplaced cells are skipped, since their depth says nothing about where the layout stopped.
    for (long i = 0; i < map->GetCellCount(); ++i)
        if (map->GetCell(i)->m_placed) deepest = std::max(deepest, map->GetCell(i)->m_depth);
    EXPECT_EQ(deepest, CSimMap::kMaxLayoutDepth);
}

// ---- The error map ----

class SimErrMapTest : public SimMapTest {
public:
    // Adds three rules to the base web. Two belong to the category ErrTest, with priority 1
    // counted as critical and priority 3 as other, and the third has no category reference at all.
    void SetUp() override {
        SimMapTest::SetUp();
        g_theRuleSet.Clear();
        CRuleClass* ruleClass = g_theRuleSet.FindOrAddClass("ERR", 0);
        CRuleCategory category;
        category.m_categoryId = "ErrTest";
        category.m_state = 0;
        ruleClass->AddCategory(category);
        m_critical = AddRule("Critical", 1);
        m_other = AddRule("Other", 3);
        m_unranked = g_theRuleSet.AddRule(new CRule());
    }
    void TearDown() override {
        g_theRuleSet.Clear();
        SimMapTest::TearDown();
    }

    // The class and category ids must match the ones registered in SetUp, since they alone tie the
    // rule to its category. The new objects are handed to the rule set, which returns the pointer
    // that tests put into their issues.
    CRule* AddRule(const char* id, int priority) {
        auto* rule = new CRule();
        rule->m_ruleId = id;
        auto* reference = new CRuleCategoryRef();
        reference->m_classId = "ERR";
        reference->m_categoryId = "ErrTest";
        reference->m_priority = static_cast<std::int16_t>(priority);
        rule->AddCategoryRef(reference);
        return g_theRuleSet.AddRule(rule);
    }

    // Puts the issues straight into the page's list without running any rule, so the count given
    // is exactly what the tower is built from.
    static void AddIssues(CPage* page, CRule* rule, int count) {
        for (int i = 0; i < count; ++i) {
            CIssue issue;
            issue.SetRule(rule);
            page->GetIssues().push_back(issue);
        }
    }

    // Builds the tree itself, so pages and issues have to be added before the call, and Tree()
    // need not be called by the test.
    std::unique_ptr<CSimErrMap> DrawErrors() {
        Tree();
        auto map = std::make_unique<CSimErrMap>(new CSimErrMapStyle());
        map->SetRootPage(m_start);
        map->Create();
        return map;
    }

    // Polygons of the page's link: its towers' faces.
    struct Face {
        std::string fill;
        long height;  // of a side face: its two left points' distance
        bool outlined;
    };
    static std::vector<Face> Faces(const CSvgReadBack& svg, xmlNodePtr link) {
        std::vector<Face> faces;
        for (xmlNodePtr polygon : svg.All("polygon", link)) {
            const std::string points = Attr(polygon, "points");
            double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
            // A side face lists its lower left point first and its upper left point second, so
            // "0.5,160.5 0.5,32.5" gives a height of 128. For a top face the same sum gives half
            // the diamond's depth, so tests read the height of side faces only.
            std::sscanf(points.c_str(), "%lf,%lf %lf,%lf", &x1, &y1, &x2, &y2);
            faces.push_back({Attr(polygon, "fill"), static_cast<long>(y1 - y2),
                             Attr(polygon, "stroke-dasharray") == "1, 1"});
        }
        return faces;
    }

    CRule* m_critical = nullptr;
    CRule* m_other = nullptr;
    CRule* m_unranked = nullptr;
};

// The expected heights follow 4 units per issue with a limit of 200 for the whole tower: 5 issues
// give 20, 2 give 8, and 60 would give 240 but stop at 200.
TEST_F(SimErrMapTest, TowersStackCriticalRedUnderOtherOrange) {
    CPage* mixed = Add(m_start, "mixed.html");
    AddIssues(mixed, m_critical, 3);
    AddIssues(mixed, m_other, 2);
    CPage* critical = Add(m_start, "critical.html");
    AddIssues(critical, m_critical, 2);
    CPage* many = Add(m_start, "many.html");
    AddIssues(many, m_critical, 30);
    AddIssues(many, m_other, 30);
    CPage* allCritical = Add(m_start, "all-critical.html");
    AddIssues(allCritical, m_critical, 60);
    CPage* unranked = Add(m_start, "unranked.html");
    AddIssues(unranked, m_unranked, 4);
    auto map = DrawErrors();
    CSvgReadBack svg(map->GetSvgDoc());
    // An address without a link gives an empty list, so the size assertions below stop the test
    // before any face is indexed.
    auto facesOf = [&](const std::string& url) {
        for (xmlNodePtr link : svg.All("a"))
            if (Attr(link, "href") == url) return Faces(svg, link);
        return std::vector<Face>{};
    };
    // 3 + 2: orange 20 high with its top, red 12 without.
    auto faces = facesOf("http://s.test/mixed.html");
    // Two orange sides, the orange top and two red sides. The orange tower stands for all 5
    // issues, and the red one, painted later, covers its lower 3 * 4 = 12 units, which leaves 8 in
    // orange for the 2 others.
    ASSERT_EQ(faces.size(), 5u) << svg.Text();
    EXPECT_EQ(faces[0].fill, "#ffaa22");
    EXPECT_EQ(faces[0].height, 20);
    EXPECT_EQ(faces[2].fill, "#ffdd55");
    EXPECT_EQ(faces[3].fill, "#dd2222");
    EXPECT_EQ(faces[3].height, 12);
    // Only critical: the red tower has its top.
    faces = facesOf("http://s.test/critical.html");
    ASSERT_EQ(faces.size(), 3u);
    EXPECT_EQ(faces[0].fill, "#dd2222");
    EXPECT_EQ(faces[0].height, 8);
    // 60 mixed: 200 high, the orange top outlined, the red neither.
    faces = facesOf("http://s.test/many.html");
    // The sixth polygon is the dashed outline, which is added when the limit of 200 is reached. It
    // follows the orange top, so the red sides move to positions 4 and 5.
    ASSERT_EQ(faces.size(), 6u);
    EXPECT_EQ(faces[0].height, 200);
    EXPECT_TRUE(faces[3].outlined);
    EXPECT_EQ(faces[4].fill, "#dd2222");
    // The red part is not scaled down with the tower: 30 critical issues still give 30 * 4 = 120.
    EXPECT_EQ(faces[4].height, 120);
    // 60 critical: a red tower of 200 with an outlined top.
    faces = facesOf("http://s.test/all-critical.html");
    ASSERT_EQ(faces.size(), 4u);
    EXPECT_EQ(faces[0].fill, "#dd2222");
    EXPECT_EQ(faces[0].height, 200);
    EXPECT_TRUE(faces[3].outlined);
    // Rules without an enabled category count for nothing: a grey plot.
    faces = facesOf("http://s.test/unranked.html");
    ASSERT_EQ(faces.size(), 3u);
    EXPECT_EQ(faces[0].fill, "#999999");
    EXPECT_EQ(faces[0].height, 0);
}

TEST_F(SimErrMapTest, AnErrorMapReadsBackAsASkyscraperMap) {
    Add(m_start, "a.html");
    auto map = DrawErrors();
    // The error map gives the class id of the plain skyscraper map, and that id decides which
    // class is built when the archive is read.
    EXPECT_EQ(map->GetClassId(), MakeClassId("SimM"));
    testsupport::CTempFolder folder("zen-simerr-archive");
    const fs::path target = folder.Path() / "map.qzrk";
    map->Save(target.wstring(), kMapSaveArchive, 0);
    // The map goes before the pages it refers to, and both are gone before reading starts, so the
    // object checked below comes from the file alone.
    map.reset();
    m_crawl.Clear();
    CObjIStream stream(MakeClassId("RIRU"), MakeClassId("Site"));
    stream.Open(target.wstring().c_str(), nullptr);
    std::unique_ptr<CPersistentObj> read(stream.ReadObject());
    stream.Close();
    ASSERT_NE(dynamic_cast<CSimMap*>(read.get()), nullptr);
    // CSimErrMap derives from CSimMap, so the cast above would succeed for either class. Only this
    // second cast shows that the plain one was made.
    EXPECT_EQ(dynamic_cast<CSimErrMap*>(read.get()), nullptr);
}

TEST_F(SimErrMapTest, TowersLinkToViewSourcePagesAndUrlsReadBackExact) {
    CPage* odd = Add(m_start, "a.html?x=1&y='2'");
    odd->SetFlags(CPage::kFlagTempResources, false);
    // The address is taken from the page's own link, not from the literal above, so the comparison
    // does not depend on how the quotes are stored.
    const std::string url = odd->GetOwnLink()->GetUrlText();
    // Makes sure the ampersand is still in the address. Without it the test would pass even if the
    // SVG writer did not escape anything.
    ASSERT_NE(url.find("?x=1&y="), std::string::npos);
    AddIssues(odd, m_critical, 3);
    AddIssues(odd, m_other, 2);
    {
        // This first map is drawn with saved source views turned off, so the tower keeps the
        // page's own address. The block ends the map's life before the second DrawErrors()
        // replaces the site tree.
        auto map = DrawErrors();
        CSvgReadBack svg(map->GetSvgDoc());
        bool found = false;
        for (xmlNodePtr link : svg.All("a")) {
            if (Attr(link, "href") != url) continue;
            found = true;
            EXPECT_EQ(Attr(link, "class"), "viewsource");
            EXPECT_EQ(Attr(link, "rel"), "nofollow");
            EXPECT_EQ(Attr(link, "data-pageid"), std::to_string(odd->GetPageId()));
        }
        EXPECT_TRUE(found) << svg.Text();
        const CSimCell* cell = CellOf(*map, odd);
        ASSERT_NE(cell, nullptr);
        // The 3 issues of priority 1 and the 2 of priority 3 are counted apart. The cast is needed
        // because GetTooltip() is not const, while CellOf() returns a const cell.
        EXPECT_EQ(const_cast<CSimCell*>(cell)->GetTooltip(*map, ""),
                  "URL: /a.html?x=1&y='2'\nCritical Issues: 3\nOther Issues: 2\n");
    }
    // The preference and the page's flag are both needed for a link to the saved view. The start
    // page gets only the preference, which is why its tower is checked for the ordinary address.
    CPrefs::Global().m_saveViewSource.m_value = 1;
    odd->SetFlags(CPage::kFlagViewSource, true);
    auto map = DrawErrors();
    CSvgReadBack svg(map->GetSvgDoc());
    const std::string expected = "res/" + std::to_string(odd->GetPageId()) + ".view.htm";
    // A page whose source view was never written keeps its own address.
    bool startLinked = false;
    for (xmlNodePtr link : svg.All("a")) startLinked = startLinked || Attr(link, "href") == "http://s.test/";
    EXPECT_TRUE(startLinked);
    bool found = false;
    for (xmlNodePtr link : svg.All("a")) {
        if (Attr(link, "href") != expected) continue;
        found = true;
        EXPECT_EQ(Attr(link, "class"), "viewsource");
        // A link to a local view page carries neither the nofollow mark nor a target, unlike the
        // link to the live address in the first map.
        EXPECT_EQ(Attr(link, "rel"), "<none>");
        EXPECT_EQ(Attr(link, "target"), "<none>");
    }
    EXPECT_TRUE(found) << svg.Text();
}

}  // namespace
