// The two drawing contexts: the SVG context's elements read back with
// libxml2, its text layout (lines, anchors, clip paths, baselines), the data
// URIs of icons, and the raster context's pixels read back from cairo.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/SiteTree.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "Foundation/FormValue.h"
#include "Foundation/TextConvert.h"
#include "Linux/XmlDoc.h"
#include "Reports/BitmapDrawingContext.h"
#include "Reports/DrawBitmap.h"
#include "Reports/ErrMap.h"
#include "Reports/MapStyle.h"
#include "Reports/ReportData.h"
#include "Reports/SvgDrawingContext.h"
#include "SvgReadBack.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

using reportstest::CSvgReadBack;

[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("drawing-test", {}, testsupport::Resources::Private), true);
[[maybe_unused]] const bool g_xml = testsupport::UseXmlLibrary();

// Colours hold red in the lowest byte and blue in the third, so 0x0000FF is written as #ff0000 in
// SVG.
constexpr DrawColor kRed = 0x0000FF;
constexpr DrawColor kBlue = 0xFF0000;

// The attribute's value, "<none>" when absent.
std::string Attr(xmlNodePtr node, const char* name) {
    // A missing node yields a text that no expectation matches, so the test fails with a readable
    // message instead of reading through null.
    if (!node) return "<no node>";
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value) return "<none>";
    std::string text(reinterpret_cast<const char*>(value));
    // xmlGetProp returns a copy that belongs to the caller, hence the copy into a string before it
    // is freed.
    xmlFree(value);
    return text;
}

// Walks libxml2's linked list, which keeps document order, so tests can pin the order of
// attributes and not just their values.
std::vector<std::string> AttrNames(xmlNodePtr node) {
    std::vector<std::string> names;
    for (xmlAttrPtr attr = node->properties; attr; attr = attr->next)
        names.emplace_back(reinterpret_cast<const char*>(attr->name));
    return names;
}

std::string Content(xmlNodePtr node) {
    xmlChar* text = xmlNodeGetContent(node);
    std::string out(text ? reinterpret_cast<const char*>(text) : "");
    xmlFree(text);
    return out;
}

// Six decimals, as the context writes its fractional coordinates: 20.5 becomes "20.500000".
std::string Fixed(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

// Fixes font name and size, so that two contexts given such a style measure text alike and widths
// can be compared between them.
std::unique_ptr<CSimMapStyle> DejaVuStyle(long color = -1) {
    auto style = std::make_unique<CSimMapStyle>();
    style->m_mapFontName.m_value = MakeUtf("DejaVu Sans");
    style->m_mapFontPointSize.m_value = 10;
    style->m_mapFontColor.m_value = color;
    return style;
}

// The context keeps working on m_doc through a pointer. Members are built in order of declaration
// and destroyed in reverse, so the document has to stay declared before the context.
class SvgContextTest : public ::testing::Test {
public:
    void SetUp() override {
        m_doc.Create();
        const EngineRect bounds{0, 0, 400, 300};
        m_svg.Begin(m_style.get(), &bounds);
    }

    // Ends the drawing and reads the document back.
    std::unique_ptr<CSvgReadBack> Finish() {
        // The drawing must be ended before the document is read back; tests therefore add shapes
        // before Finish and do their checks after it.
        m_svg.End();
        return std::make_unique<CSvgReadBack>(m_doc);
    }

    std::unique_ptr<CSimMapStyle> m_style = DejaVuStyle();
    CXmlDoc m_doc;
    CSvgDrawingContext m_svg{&m_doc};
};

TEST_F(SvgContextTest, TheRootStatesTheTextColourAndShapesOnlyDiffer) {
    const EngineRect rect{0, 0, 10, 10};
    // The root already states black as its fill and children inherit it, so this rect needs no
    // fill attribute. White differs and is written.
    m_svg.FillRect(&rect, ColorBlack());
    m_svg.FillRect(&rect, ColorWhite());
    const auto svg = Finish();
    xmlNodePtr root = svg->Root();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "svg");
    ASSERT_NE(root->ns, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(root->ns->href), "http://www.w3.org/2000/svg");
    EXPECT_EQ(Attr(root, "fill"), "#000000");
    EXPECT_EQ(Attr(root, "width"), "400.000000");
    EXPECT_EQ(Attr(root, "font-size"), "10.000000pt");
    EXPECT_EQ(Attr(root, "font-family"), "DejaVu Sans");
    const auto rects = svg->All("rect");
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(Attr(rects[0], "fill"), "<none>");
    EXPECT_EQ(Attr(rects[1], "fill"), "#ffffff");
}

TEST_F(SvgContextTest, ShapesWriteTheirGeometryAndPen) {
    const EngineRect frame{10, 20, 110, 70};
    m_svg.FrameRect(&frame, kRed);
    const EngineRect pie{0, 0, 100, 100};
    m_svg.Pie(&pie, 0, M_PI / 2);
    // The frame above was drawn with a colour of its own and the pie before this pen was set, so
    // the pen can show up from here on.
    m_svg.SetPen(kPenDash, 3, kBlue);
    m_svg.Rectangle(&frame);
    m_svg.DrawShadow(&frame, 0);
    m_svg.MoveTo(1, 2);
    m_svg.LineTo(30, 40);
    // Without a pen a line is still written, just without a stroke. It starts where the last one
    // ended, since LineTo moves the current point: 30 becomes x1 = 30.5.
    m_svg.SetNullPen();
    m_svg.LineTo(50, 60);
    const auto svg = Finish();

    const auto rects = svg->All("rect");
    ASSERT_EQ(rects.size(), 3u);
    // The order is part of the expectation, not just the set of names.
    const std::vector<std::string> order{"x", "y", "width", "height", "fill", "stroke", "stroke-width"};
    EXPECT_EQ(AttrNames(rects[0]), order);
    // Frames are shifted by half a pixel so that a one pixel stroke covers a single row or column;
    // width and height stay as given.
    EXPECT_EQ(Attr(rects[0], "x"), "10.500000");
    EXPECT_EQ(Attr(rects[0], "y"), "20.500000");
    EXPECT_EQ(Attr(rects[0], "width"), "100.000000");
    EXPECT_EQ(Attr(rects[0], "height"), "50.000000");
    EXPECT_EQ(Attr(rects[0], "fill"), "none");
    EXPECT_EQ(Attr(rects[0], "stroke"), "#ff0000");
    EXPECT_EQ(Attr(rects[0], "stroke-width"), "1");

    const auto paths = svg->All("path");
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(Attr(paths[0], "d"), "M 50,50 L 100,50 A 50,50,0,0,0,50,100 L 50,50 ");

    // Rectangle: the brush only, whatever the pen.
    EXPECT_EQ(Attr(rects[1], "stroke"), "<none>");
    // No brush was set, so this is the default, white. It differs from the root's black and has to
    // be written.
    EXPECT_EQ(Attr(rects[1], "fill"), "#ffffff");
    // The shadow's rect is written even at offset 0.
    EXPECT_EQ(Attr(rects[2], "fill"), "none");
    EXPECT_EQ(Attr(rects[2], "style"), "box-shadow: 10px 5px 5px #eee;");
    EXPECT_EQ(Attr(rects[2], "x"), "10.500000");

    const auto lines = svg->All("line");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Attr(lines[0], "stroke"), "#0000ff");
    EXPECT_EQ(Attr(lines[0], "stroke-width"), "3");
    EXPECT_EQ(Attr(lines[0], "stroke-dasharray"), "2, 2");
    EXPECT_EQ(Attr(lines[0], "x1"), "1.500000");
    EXPECT_EQ(Attr(lines[0], "y2"), "40.500000");
    EXPECT_EQ(Attr(lines[1], "stroke"), "<none>");
    EXPECT_EQ(Attr(lines[1], "x1"), "30.500000");
}

TEST_F(SvgContextTest, PolygonPointsAndDotPen) {
    const DrawPoint points[] = {{0, 160}, {0, 32}, {64, 64}};
    // Blue 3B, green B0 and red 00, read from the top byte down, turn into #00b03b.
    m_svg.SetBrush(0x3BB000);
    m_svg.SetPen(kPenDot, 1, 0);
    m_svg.Polygon(points, 3);
    const auto svg = Finish();
    const auto polygons = svg->All("polygon");
    ASSERT_EQ(polygons.size(), 1u);
    // Each corner gets the same half pixel shift as a frame, and a blank follows each pair, the
    // last one included.
    EXPECT_EQ(Attr(polygons[0], "points"), "0.500000,160.500000 0.500000,32.500000 64.500000,64.500000 ");
    EXPECT_EQ(Attr(polygons[0], "fill"), "#00b03b");
    EXPECT_EQ(Attr(polygons[0], "stroke-dasharray"), "1, 1");
}

TEST_F(SvgContextTest, LinksCarryTheirHrefLabelAndExtrasInKeyOrder) {
    // The extras are given as target, class and come out as class, target: they are sorted by key,
    // after href and aria-label.
    m_svg.BeginLink("page.htm?a=1&b='2'", "Home & away", {{L"target", "_top"}, {L"class", "tower"}});
    const EngineRect rect{0, 0, 5, 5};
    // Drawn between BeginLink and EndLink, so the rect must become a child of the link and not of
    // the root.
    m_svg.FillRect(&rect, kRed);
    m_svg.EndLink();
    m_svg.BeginLink("x.htm", "", {});
    m_svg.EndLink();
    const auto svg = Finish();
    const auto links = svg->All("a");
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(AttrNames(links[0]), (std::vector<std::string>{"href", "aria-label", "class", "target"}));
    // The ampersand and the quotes must survive being escaped on writing and decoded by the
    // parser.
    EXPECT_EQ(Attr(links[0], "href"), "page.htm?a=1&b='2'");
    EXPECT_EQ(Attr(links[0], "aria-label"), "Home & away");
    EXPECT_EQ(Attr(links[0], "target"), "_top");
    ASSERT_NE(links[0]->children, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(links[0]->children->name), "rect");
    EXPECT_EQ(Attr(links[1], "aria-label"), "<none>");
    // If the first EndLink did not return to the parent element, the second link would be nested
    // in the first.
    EXPECT_EQ(links[1]->parent, svg->Root());
}

TEST(SvgContext, MeasuresNothingOutsideADrawing) {
    CXmlDoc doc;
    doc.Create();
    CSvgDrawingContext svg(&doc);
    // Begin has not been called, so there is no font to measure with: the size is zero, and
    // MeasureText must leave right and bottom as they were.
    const DrawSize size = svg.GetTextExtent("Home");
    EXPECT_EQ(size.cx, 0);
    EXPECT_EQ(size.cy, 0);
    EngineRect rect{1, 2, 3, 4};
    svg.MeasureText("Home", &rect, false);
    EXPECT_EQ(rect.right, 3);
    EXPECT_EQ(rect.bottom, 4);
}

// Icons: a 32 x 32 PNG in a private folder, with and without an SVG sibling.
class SvgIconTest : public SvgContextTest {
public:
    // Writes a solid red picture. A failed ASSERT in a helper leaves the helper, not the test that
    // called it.
    void WritePng(const fs::path& path) {
        CWhiteCanvas canvas(32, 32);
        cairo_set_source_rgb(canvas.m_context.get(), 1, 0, 0);
        cairo_paint(canvas.m_context.get());
        ASSERT_EQ(cairo_surface_write_to_png(canvas.m_surface.get(), path.c_str()), CAIRO_STATUS_SUCCESS);
    }

    testsupport::CTempFolder m_folder{"zen-svg-icons"};
};

// A read position over bytes it does not own; the vector has to outlive the reader.
struct PngReader {
    const std::vector<unsigned char>* bytes;
    std::size_t at = 0;
};

// The callback through which cairo pulls the PNG. Cairo expects exactly the requested number of
// bytes or an error, and the next call continues where this one stopped.
cairo_status_t ReadPng(void* closure, unsigned char* data, unsigned int length) {
    auto* reader = static_cast<PngReader*>(closure);
    // Checked before copying, so truncated data ends in a read error instead of a copy past the
    // vector.
    if (reader->at + length > reader->bytes->size()) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, reader->bytes->data() + reader->at, length);
    reader->at += length;
    return CAIRO_STATUS_SUCCESS;
}

TEST_F(SvgIconTest, IconsBecomeDataUrisOfTheirSvgFileOrOfAPng) {
    WritePng(m_folder.Path() / "plain.png");
    WritePng(m_folder.Path() / "vector.png");
    const std::string svgBytes = "<svg xmlns='http://www.w3.org/2000/svg' width='32' height='32'/>";
    // The same stem as vector.png marks it as that icon's sibling; plain.png gets none. The stream
    // is a temporary, so the file is complete before the icons are loaded.
    std::ofstream(m_folder.Path() / "vector.svg", std::ios::binary) << svgBytes;
    CDrawBitmap plain;
    CDrawBitmap vector;
    ASSERT_TRUE(plain.LoadResourceBitmap(m_folder.WideFile("plain.png"), false));
    ASSERT_TRUE(vector.LoadResourceBitmap(m_folder.WideFile("vector.png"), false));
    const EngineRect rect{4, 4, 36, 36};
    m_svg.DrawBitmap(vector, &rect);
    m_svg.DrawBitmapAlpha(plain, &rect, 1, 128);
    const auto svg = Finish();

    const auto images = svg->All("image");
    ASSERT_EQ(images.size(), 2u);
    const std::string svgPrefix = "data:image/svg+xml;base64,";
    const std::string vectorUri = Attr(images[0], "href");
    // rfind with position 0 tests for the prefix at the very start and does not search further.
    ASSERT_EQ(vectorUri.rfind(svgPrefix, 0), 0u) << vectorUri;
    const auto decoded = DecodeBase64(vectorUri.substr(svgPrefix.size()));
    ASSERT_TRUE(decoded);
    // The sibling file is embedded byte for byte, not drawn again.
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), svgBytes);
    EXPECT_EQ(Attr(images[0], "opacity"), "<none>");

    const std::string pngPrefix = "data:image/png;base64,";
    const std::string plainUri = Attr(images[1], "href");
    ASSERT_EQ(plainUri.rfind(pngPrefix, 0), 0u);
    // The PNG is decoded and its size checked rather than its bytes compared, since the same
    // picture can be compressed in different ways.
    const auto png = DecodeBase64(plainUri.substr(pngPrefix.size()));
    ASSERT_TRUE(png);
    PngReader reader{&*png};
    CairoSurfacePtr image(cairo_image_surface_create_from_png_stream(ReadPng, &reader));
    ASSERT_EQ(cairo_surface_status(image.get()), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(image.get()), 32);
    EXPECT_EQ(cairo_image_surface_get_height(image.get()), 32);
    // The alpha of 128 is a share of 255: 128 / 255 = 0.501961.
    EXPECT_EQ(Attr(images[1], "opacity"), "0.501961");
    // The alpha image's frame uses the pen colour (black by default).
    const auto rects = svg->All("rect");
    // The single rect belongs to the alpha image; the plain DrawBitmap call adds no frame.
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(Attr(rects[0], "stroke"), "#000000");
}

// Text: the line height and the first ascent come from a first label.
class SvgTextTest : public SvgContextTest {
public:
    // Both stay 0 if the layout was not one text of two spans. The tests assert that they are
    // positive, so a failed measurement stops them at once.
    struct Metrics {
        std::int64_t ascent = 0;
        std::int64_t height = 0;
    };

    // Line metrics of "Word" as the context lays it out, from a throw-away
    // document.
    Metrics Measure() {
        CXmlDoc doc;
        doc.Create();
        // A separate context leaves the fixture's drawing untouched, whose first clip path is
        // still expected to be cp-1.
        CSvgDrawingContext svg(&doc);
        const EngineRect bounds{0, 0, 100, 100};
        svg.Begin(m_style.get(), &bounds);
        // Room for one word and four more units, so the second word wraps onto a second line; the
        // height of 1000 leaves space for it.
        const EngineRect rect{0, 0, svg.GetTextExtent("Word").cx + 4, 1000};
        svg.DrawText("Word Word", &rect, 0);
        svg.End();
        CSvgReadBack back(doc);
        const auto texts = back.All("text");
        const auto spans = back.All("tspan");
        Metrics metrics;
        if (texts.size() == 1 && spans.size() == 2) {
            // The rect starts at 0, so the baseline of the first line equals the ascent. The
            // second span's dy is the step from one baseline to the next, which is the line
            // height.
            metrics.ascent = std::stoll(Attr(texts[0], "y"));
            metrics.height = std::stoll(Attr(spans[1], "dy"));
        }
        return metrics;
    }
};

TEST_F(SvgTextTest, ACentredTwoLineLabelIsOneClippedTextOfTwoSpans) {
    const Metrics metrics = Measure();
    ASSERT_GT(metrics.ascent, 0);
    ASSERT_GT(metrics.height, metrics.ascent);
    const std::int64_t word = m_svg.GetTextExtent("Word").cx;
    ASSERT_GT(word, 0);
    // Makes sure that two words cannot fit the rect; otherwise the text would stay on one line and
    // the span counts below would mean nothing.
    ASSERT_GT(m_svg.GetTextExtent("Word Word").cx, word + 4);
    const EngineRect rect{20, 30, 20 + word + 4, 30 + 2 * metrics.height};
    m_svg.DrawText("Word Word", &rect, kDrawTextCenter);
    // Three words would need three lines, but the rect is two lines high, so the third is left out
    // and two spans are expected.
    m_svg.DrawText("Word Word Word", &rect, 0);
    // Tall enough for ten lines, so the single span expected for this text comes from the single
    // line flag and not from a lack of height.
    const EngineRect tall{20, 30, 20 + word + 4, 30 + 10 * metrics.height};
    m_svg.DrawText("Word Word Word", &tall, kDrawTextSingleLine);
    const auto svg = Finish();

    const auto texts = svg->All("text");
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(Attr(texts[0], "clip-path"), "url(#cp-1)");
    EXPECT_EQ(Attr(texts[0], "x"), "20");
    EXPECT_EQ(Attr(texts[0], "y"), std::to_string(30 + metrics.ascent));
    // Colour and font equal the root's, so the text inherits them and names neither.
    EXPECT_EQ(Attr(texts[0], "fill"), "<none>");
    EXPECT_EQ(Attr(texts[0], "font-family"), "<none>");
    EXPECT_EQ(Attr(texts[1], "clip-path"), "url(#cp-2)");
    EXPECT_EQ(Attr(texts[2], "clip-path"), "url(#cp-3)");

    std::vector<xmlNodePtr> spans;
    for (xmlNodePtr span = texts[0]->children; span; span = span->next) spans.push_back(span);
    ASSERT_EQ(spans.size(), 2u);
    // Half the rect's width plus its left edge 20. With the anchor "middle" both lines are centred
    // on this x, whatever their own width.
    const std::string middle = Fixed(static_cast<double>(rect.right - rect.left) * 0.5 + 20);
    for (xmlNodePtr span : spans) {
        EXPECT_EQ(Attr(span, "text-anchor"), "middle");
        EXPECT_EQ(Attr(span, "x"), middle);
    }
    // The first span sits on the text's own y; later ones step down by dy, relative to the line
    // before.
    EXPECT_EQ(Attr(spans[0], "dy"), "<none>");
    EXPECT_EQ(Attr(spans[1], "dy"), std::to_string(metrics.height));
    // Compares four characters only, so a blank kept at the line break does not matter.
    EXPECT_EQ(Content(spans[0]).substr(0, 4), "Word");
    EXPECT_EQ(Content(spans[1]), "Word");

    // The clip path follows its text: the rect grown by one pixel.
    xmlNodePtr clip = texts[0]->next;
    while (clip && clip->type != XML_ELEMENT_NODE) clip = clip->next;
    ASSERT_NE(clip, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(clip->name), "clipPath");
    EXPECT_EQ(Attr(clip, "id"), "cp-1");
    ASSERT_NE(clip->children, nullptr);
    EXPECT_EQ(Attr(clip->children, "x"), "19");
    EXPECT_EQ(Attr(clip->children, "y"), "29");
    // Left and top move out by one, to 19 and 29, and the size grows by one, so the right and
    // bottom edges stay where they were: 19 + word + 5 = 20 + word + 4.
    EXPECT_EQ(Attr(clip->children, "width"), std::to_string(word + 5));
    EXPECT_EQ(Attr(clip->children, "height"), std::to_string(2 * metrics.height + 1));

    int threeLines = 0;
    for (xmlNodePtr span = texts[1]->children; span; span = span->next) ++threeLines;
    EXPECT_EQ(threeLines, 2);
    int singleLine = 0;
    for (xmlNodePtr span = texts[2]->children; span; span = span->next) ++singleLine;
    EXPECT_EQ(singleLine, 1);
}

TEST_F(SvgTextTest, VerticalFlagsMoveTheBaselineAndHaloTextIsStroked) {
    const Metrics metrics = Measure();
    ASSERT_GT(metrics.ascent, 0);
    const std::int64_t descent = metrics.height - metrics.ascent;
    const EngineRect rect{0, 100, 300, 200};
    m_svg.DrawText("Word", &rect, kDrawTextBottom);
    m_svg.DrawText("Word", &rect, kDrawTextVCenter);
    m_svg.SetTextColor(kRed);
    m_svg.DrawHaloText("Word", &rect, kDrawTextRight);
    const auto svg = Finish();
    const auto texts = svg->All("text");
    ASSERT_EQ(texts.size(), 3u);
    // The descent has to fit above the lower edge. With an ascent of 12 and a line height of 16
    // the descent is 4, and the baseline lies at 196.
    EXPECT_EQ(Attr(texts[0], "y"), std::to_string(200 - descent));
    // Half of the free height goes above the text. With the same metrics, 200 - (4 + 12 + 100) =
    // 84 is free, so the baseline lies at 100 + 12 + 42 = 154.
    EXPECT_EQ(Attr(texts[1], "y"), std::to_string(100 + metrics.ascent + (200 - (descent + metrics.ascent + 100)) / 2));
    EXPECT_EQ(Attr(texts[2], "fill"), "#ff0000");
    EXPECT_EQ(Attr(texts[2], "stroke"), "#ffffff");
    EXPECT_EQ(Attr(texts[2], "stroke-width"), "2");
    // The stroke is painted before the fill, so the white halo lies behind the letters and does
    // not eat into them.
    EXPECT_EQ(Attr(texts[2], "paint-order"), "stroke");
    EXPECT_EQ(Attr(texts[2], "stroke-opacity"), "0.75");
    ASSERT_NE(texts[2]->children, nullptr);
    // Right-aligned text is anchored by its end at the right edge, so no text width enters x.
    EXPECT_EQ(Attr(texts[2]->children, "x"), "300");
    EXPECT_EQ(Attr(texts[2]->children, "text-anchor"), "end");
    EXPECT_EQ(Attr(texts[0], "stroke"), "<none>");
}

TEST(SvgContext, ReportDataTitleWidthIsTheMeasuredWidthOfTheLabel) {
    testhost::Reset();
    CCrawlBuilder crawl(g_theWeb);
    CSite* site = crawl.AddSite("http://site.test/");
    CPage* start = crawl.AddStartPage(site);
    start->SetShortTitleText("Home");
    start->Headers().SetStatus(200, nullptr);
    g_theWeb.SetSiteTree(new CTreeWebStruct(&g_theWeb));
    CErrMapStyle* style = CErrMapStyle::Create(-1, nullptr);
    style->m_mapFontName.m_value = MakeUtf("DejaVu Sans");
    style->m_mapFontPointSize.m_value = 12;
    CErrMap map(style);
    testsupport::CTempFolder folder("zen-title-width");
    map.SaveXmlData(folder.WideFile("data.xml"), kXmlDataTitleWidth);
    std::ifstream in(folder.File("data.xml"), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    CXmlDoc doc;
    doc.Create();
    CSvgDrawingContext svg(&doc);
    // Empty bounds are enough here, because the drawing is opened just to measure with the map's
    // own style.
    const EngineRect bounds{};
    svg.Begin(style, &bounds);
    // Must come before End: outside a drawing the measured extent is 0.
    const std::int64_t expected = svg.GetTextExtent("Home").cx;
    svg.End();
    // A width of 0 on both sides would let the comparison below pass without proving anything.
    ASSERT_GT(expected, 0);
    EXPECT_NE(text.find("title-width=\"" + std::to_string(expected) + "\""), std::string::npos) << text;
    // The crawl was built in the global web, so it is emptied again for the tests that follow.
    crawl.Clear();
}

// ---- The raster context ----

class RasterContextTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(m_canvas.m_context);
        m_context.Begin(m_style.get(), nullptr);
    }

    // The pixel as 0xRRGGBB (opaque surface).
    std::uint32_t Pixel(int x, int y) {
        // Cairo may still hold back drawing; the surface must be flushed before its memory is read
        // directly.
        cairo_surface_flush(m_canvas.m_surface.get());
        const unsigned char* data = cairo_image_surface_get_data(m_canvas.m_surface.get());
        const int stride = cairo_image_surface_get_stride(m_canvas.m_surface.get());
        std::uint32_t value = 0;
        // Rows are addressed by stride, which may exceed four bytes times the width. The mask
        // drops the top byte, which holds no colour.
        std::memcpy(&value, data + y * stride + x * 4, 4);
        return value & 0xFFFFFF;
    }

    bool AllWhite() {
        // The limits repeat the canvas size of 200 by 200 and must change with it.
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 200; ++x)
                if (Pixel(x, y) != 0xFFFFFF) return false;
        return true;
    }

    std::unique_ptr<CSimMapStyle> m_style = DejaVuStyle(0);
    // The drawing context gets the canvas's raw cairo pointer, so the canvas has to be declared
    // first and destroyed last.
    CWhiteCanvas m_canvas{200, 200};
    CBitmapDrawingContext m_context{m_canvas.m_context.get()};
};

TEST_F(RasterContextTest, RectanglesFillAndFrameOnPixelCentres) {
    const EngineRect fill{10, 10, 50, 50};
    m_context.FillRect(&fill, kRed);
    EXPECT_EQ(Pixel(30, 30), 0xFF0000u);
    // Pixels just inside and just outside the edges are tested. Those on the edges at 10 and 50
    // are left out, as they may be covered in part.
    EXPECT_EQ(Pixel(11, 11), 0xFF0000u);
    EXPECT_EQ(Pixel(49, 49), 0xFF0000u);
    EXPECT_EQ(Pixel(9, 30), 0xFFFFFFu);
    EXPECT_EQ(Pixel(51, 30), 0xFFFFFFu);
    const EngineRect frame{100, 100, 150, 150};
    m_context.FrameRect(&frame, kBlue);
    EXPECT_EQ(Pixel(100, 120), 0x0000FFu);
    // The right edge is drawn at 150 itself, not at 149, and the line is one pixel wide: 101 is
    // white again.
    EXPECT_EQ(Pixel(150, 120), 0x0000FFu);
    EXPECT_EQ(Pixel(120, 100), 0x0000FFu);
    EXPECT_EQ(Pixel(125, 125), 0xFFFFFFu);
    EXPECT_EQ(Pixel(101, 120), 0xFFFFFFu);
}

TEST_F(RasterContextTest, DashedPensRepeatTheirPattern) {
    // The width of 5 is a trap: used, it would ink the rows on both sides of row 5, which are
    // expected to stay white at the end.
    m_context.SetPen(kPenDash, 5, 0);
    m_context.MoveTo(0, 5);
    m_context.LineTo(120, 5);
    // Style 3: 2 on, 4 off from x = 0.5.
    for (int period = 0; period < 3; ++period) {
        // The first dash covers 0.5 to 2.5, so pixel 1 is full, and the gap reaches to 6.5, so 4
        // and 5 are blank. Pixels 0 and 2 are covered by half and not tested. The next period
        // repeats this at 7, 10 and 11.
        EXPECT_EQ(Pixel(6 * period + 1, 5), 0x000000u) << period;
        EXPECT_EQ(Pixel(6 * period + 4, 5), 0xFFFFFFu) << period;
        EXPECT_EQ(Pixel(6 * period + 5, 5), 0xFFFFFFu) << period;
    }
    m_context.SetPen(kPenDot, 1, 0);
    m_context.MoveTo(0, 20);
    m_context.LineTo(120, 20);
    // Style 2: 2 on, 2 off.
    EXPECT_EQ(Pixel(1, 20), 0x000000u);
    EXPECT_EQ(Pixel(3, 20), 0xFFFFFFu);
    // With a period of 4 the second dot covers 4.5 to 6.5, so pixel 5 is fully inked.
    EXPECT_EQ(Pixel(5, 20), 0x000000u);
    // Pen width is ignored: one pixel.
    EXPECT_EQ(Pixel(1, 4), 0xFFFFFFu);
    EXPECT_EQ(Pixel(1, 6), 0xFFFFFFu);
}

TEST_F(RasterContextTest, APieIsACircleSectorOfTheHalfWidth) {
    // Without a pen no outline is added to the radius, so the edge lies where the brush ends.
    m_context.SetNullPen();
    m_context.SetBrush(kBlue);
    const EngineRect rect{20, 20, 120, 70};
    m_context.Pie(&rect, 0, 2 * M_PI);
    // Centre (70.5, 45.5), radius 50: reaches below the 50-high rect.
    EXPECT_EQ(Pixel(70, 45), 0x0000FFu);
    // The circle ends at 45.5 + 50 = 95.5 downwards and at 70.5 + 50 = 120.5 to the right; each
    // pair of pixels lies on either side of that edge.
    EXPECT_EQ(Pixel(70, 93), 0x0000FFu);
    EXPECT_EQ(Pixel(70, 97), 0xFFFFFFu);
    EXPECT_EQ(Pixel(115, 45), 0x0000FFu);
    EXPECT_EQ(Pixel(125, 45), 0xFFFFFFu);
}

TEST_F(RasterContextTest, AnExcludedRectStaysUntouched) {
    const EngineRect keep{50, 50, 100, 100};
    // The clip affects later drawing, so the exclusion has to come before the fill.
    m_context.ExcludeClipRect(&keep);
    const EngineRect all{0, 0, 199, 199};
    m_context.FillRect(&all, kRed);
    EXPECT_EQ(Pixel(75, 75), 0xFFFFFFu);
    EXPECT_EQ(Pixel(25, 25), 0xFF0000u);
    EXPECT_EQ(Pixel(150, 75), 0xFF0000u);
}

TEST_F(RasterContextTest, BitmapsStandUpright) {
    testsupport::CTempFolder folder("zen-raster-bitmap");
    {
        // Red above blue, so a flipped image would swap the colours. The block releases this
        // canvas before the file is loaded.
        CWhiteCanvas image(10, 20);
        cairo_set_source_rgb(image.m_context.get(), 1, 0, 0);
        cairo_rectangle(image.m_context.get(), 0, 0, 10, 10);
        cairo_fill(image.m_context.get());
        cairo_set_source_rgb(image.m_context.get(), 0, 0, 1);
        cairo_rectangle(image.m_context.get(), 0, 10, 10, 10);
        cairo_fill(image.m_context.get());
        ASSERT_EQ(cairo_surface_write_to_png(image.m_surface.get(), folder.File("two.png").c_str()),
                  CAIRO_STATUS_SUCCESS);
    }
    CDrawBitmap bitmap;
    ASSERT_TRUE(bitmap.LoadResourceBitmap(folder.WideFile("two.png"), false));
    // Twice the picture's 10 by 20, so the colours meet at y = 60; 45 lies in the red half, 75 in
    // the blue one and 85 below the image.
    const EngineRect rect{40, 40, 60, 80};
    m_context.DrawBitmap(bitmap, &rect);
    EXPECT_EQ(Pixel(50, 45), 0xFF0000u);
    EXPECT_EQ(Pixel(50, 75), 0x0000FFu);
    EXPECT_EQ(Pixel(50, 85), 0xFFFFFFu);
}

TEST_F(RasterContextTest, MeasuringWithAFixedWidthMovesOnlyTheBottom) {
    const char* text = "A label long enough to need more than one line at this width";
    // The rect starts one pixel high, so the text has to push its bottom down.
    EngineRect fixed{10, 20, 60, 21};
    m_context.MeasureText(text, &fixed, true);
    EXPECT_EQ(fixed.left, 10);
    EXPECT_EQ(fixed.top, 20);
    EXPECT_EQ(fixed.right, 60);
    EngineRect free{10, 20, 60, 21};
    m_context.MeasureText(text, &free, false);
    // Without a fixed width the starting right edge is no limit: the text stays unwrapped and the
    // rect widens to hold it.
    EXPECT_GT(free.right, 60);
    EXPECT_GT(free.bottom, 21);
    // Wrapped into the fixed width it is taller than unwrapped.
    EXPECT_GT(fixed.bottom, free.bottom);
    const DrawSize extent = m_context.GetTextExtent(text);
    EXPECT_EQ(extent.cx, free.right - free.left);
}

TEST_F(RasterContextTest, AShadowAtOffsetZeroDrawsNothingAndTextDraws) {
    const EngineRect rect{20, 20, 120, 60};
    // The SVG context writes its shadow element even at offset 0; here nothing may be drawn.
    m_context.DrawShadow(&rect, 0);
    EXPECT_TRUE(AllWhite());
    m_context.DrawShadow(&rect, 4);
    EXPECT_EQ(Pixel(70, 40), 0xFFFFFFu);
    // At offset 4 the shadow reaches to (124, 64), so (122, 62) lies in it but outside the rect,
    // which ends at (120, 60). The rect's own area stays white.
    EXPECT_NE(Pixel(122, 62), 0xFFFFFFu);
    const EngineRect textRect{0, 100, 200, 200};
    m_context.DrawText("Home", &textRect, 0);
    // Glyph shapes depend on the font and its rendering, so one pixel that is not white near the
    // start of the text is enough, and both loops stop there.
    bool inked = false;
    for (int y = 100; y < 130 && !inked; ++y)
        for (int x = 0; x < 60 && !inked; ++x) inked = Pixel(x, y) != 0xFFFFFFu;
    EXPECT_TRUE(inked);
}

}  // namespace
