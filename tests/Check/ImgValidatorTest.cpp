// Image files as page DOMs: the facts of GIF, PNG and animated PNG, JPEG, SVG
// and icon files, the modal colour and flash of each frame, PngSuite's
// reference images and damaged copies of them, and hostile files that must
// stay within the decode budgets.
#include <chrono>
#include <filesystem>
#include <map>

#include <zlib.h>

#include "CheckTestSupport.h"
#include "ImageFixtures.h"
#include "PeakMemory.h"

namespace {

using namespace checktest;
using namespace imagefixture;

// What one check produced: the root element's attributes copied as text, and its frame elements.
// The copied strings last, but the frame pointers lead into the DOM held by the fixture's current
// validator, so they should be read before the next Check replaces it.
struct Facts {
    std::map<std::string, std::string> doc;
    std::vector<xmlNodePtr> frames;
    // Reads from the frame's first child element, which holds the colour record, not from the
    // frame element itself. Attributes of the frame, such as above-flash-threshold, are read
    // through frames[k]. The texts in brackets turn a missing element into a readable mismatch
    // instead of a crash.
    std::string Frame(std::size_t k, const char* name) const {
        if (k >= frames.size()) return "(no frame)";
        const std::vector<xmlNodePtr> children = ElementChildren(frames[k]);
        return children.empty() ? "(no colour)" : Attr(children.front(), name);
    }
};

class ImgValidatorTest : public CheckFixture {
protected:
    // Checks the file at `source` (copied as the page's local copy) served as `type`.
    Facts Check(const std::string& source, const char* type) {
        // A counter gives each check its own page name, so several checks in one test do not meet
        // on the same page. The source's extension is kept.
        const std::string name = "page-" + std::to_string(++m_pages) + std::filesystem::path(source).extension().string();
        CPage* page = PageWithCopy(name, ReadText(source), type);
        m_page = page;
        // Each check gets a new validator, and replacing the old one ends the life of the DOM that
        // earlier Facts point into.
        m_validator = std::make_unique<CValidator>();
        m_validator->LoadDom(page, kLoadDomSource);
        Facts facts;
        const xmlNodePtr doc = DocRoot(*m_validator);
        for (xmlAttrPtr attr = doc ? doc->properties : nullptr; attr; attr = attr->next)
            facts.doc[reinterpret_cast<const char*>(attr->name)] = Attr(doc, reinterpret_cast<const char*>(attr->name));
        // Other children of the root are passed over, so positions in frames count frame elements
        // alone.
        for (xmlNodePtr child : ElementChildren(doc))
            if (Name(child) == "qvx-img-frame") facts.frames.push_back(child);
        return facts;
    }
    Facts CheckGif(const GifPlan& plan, const char* type = "image/gif") {
        const std::string path = m_folder.File("fixture.gif");
        WriteGif(path, plan);
        return Check(path, type);
    }
    Facts CheckPng(const PngPlan& plan, const char* type = "image/png") {
        const std::string path = m_folder.File("fixture.png");
        WritePng(path, plan);
        return Check(path, type);
    }
    Facts CheckJpeg(const JpegPlan& plan) {
        const std::string path = m_folder.File("fixture.jpg");
        WriteJpeg(path, plan);
        return Check(path, "image/jpeg");
    }
    Facts CheckBytes(const std::string& bytes, const char* type, const char* extension = ".bin") {
        const std::string path = m_folder.File(std::string("raw") + extension);
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before Check reads them.
        std::ofstream(path, std::ios::binary) << bytes;
        return Check(path, type);
    }
    std::unique_ptr<CValidator> m_validator;
    // The page of the latest check, for tests that compare the DOM with the page's image record.
    // Null until the first Check.
    CPage* m_page = nullptr;
    int m_pages = 0;
};

constexpr GifColor kRed{255, 0, 0};
constexpr GifColor kGreen{0, 255, 0};
constexpr GifColor kBlue{0, 0, 255};
constexpr GifColor kBlack{0, 0, 0};
constexpr GifColor kWhite{255, 255, 255};

// The screen is 4 x 4 whatever the size of the frames. A negative loops value leaves out the loop
// block, while 0 writes an endless one.
GifPlan Animation(int loops, std::vector<GifFrame> frames) {
    GifPlan plan;
    plan.width = 4;
    plan.height = 4;
    plan.loops = loops;
    plan.frames = std::move(frames);
    return plan;
}

// ---- GIF ------------------------------------------------------------------------------

TEST_F(ImgValidatorTest, GifAnimationFacts) {
    struct Case {
        const char* what;
        GifPlan plan;
        std::map<std::string, std::string> facts;
    };
    // Delays are in hundredths of a second and durations in milliseconds, so 50 and 70 give 1200.
    // The file's loop value 0 is reported as -1, and a missing loop block as 0. The last case
    // multiplies 65535 by 60000 to get 3932100000, which no longer fits a signed 32-bit integer.
    const std::vector<Case> cases = {
        {"one frame with NETSCAPE2.0 and a delay", Animation(0, {SolidFrame(4, 4, kRed, 50)}),
         {{"animated", "0"}, {"loop-count", "0"}, {"duration", "0"}, {"total-duration", "0"}, {"actual-type", "GIF"}}},
        {"two frames, loop 0, 50 and 70", Animation(0, {SolidFrame(4, 4, kRed, 50), SolidFrame(4, 4, kBlue, 70)}),
         {{"animated", "1"}, {"loop-count", "-1"}, {"duration", "1200"}, {"total-duration", "-1"}}},
        {"two frames without NETSCAPE2.0", Animation(-1, {SolidFrame(4, 4, kRed, 50), SolidFrame(4, 4, kBlue, 70)}),
         {{"animated", "0"}, {"loop-count", "0"}, {"duration", "1200"}, {"total-duration", "1200"}}},
        {"loop 3, 1 s cycle", Animation(3, {SolidFrame(4, 4, kRed, 50), SolidFrame(4, 4, kBlue, 50)}),
         {{"loop-count", "3"}, {"duration", "1000"}, {"total-duration", "3000"}}},
        {"loop 65535, 60 s cycle", Animation(65535, {SolidFrame(4, 4, kRed, 3000), SolidFrame(4, 4, kBlue, 3000)}),
         {{"loop-count", "65535"}, {"duration", "60000"}, {"total-duration", "3932100000"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Facts facts = CheckGif(c.plan);
        // The lookup throws when the attribute is missing, which fails the test just as a wrong
        // value would.
        for (const auto& [name, value] : c.facts) EXPECT_EQ(facts.doc.at(name), value) << name;
        EXPECT_EQ(facts.doc.at("expected-type"), "GIF");
        EXPECT_EQ(facts.doc.at("width"), "4");
        EXPECT_EQ(facts.doc.at("bit-depth"), "8");
    }
}

TEST_F(ImgValidatorTest, GifFramesCarryTheirModalColourAndTheFlash) {
    struct Case {
        GifColor color;
        const char* value;
        const char* red;
        const char* green;
        const char* blue;
    };
    // The colour is one number with red in the lowest byte: red is 255, green 255 * 256 = 65280
    // and blue 255 * 65536 = 16711680.
    for (const Case& c : {Case{kRed, "255", "255", "0", "0"}, Case{kBlue, "16711680", "0", "0", "255"},
                          Case{kGreen, "65280", "0", "255", "0"}}) {
        SCOPED_TRACE(c.value);
        const Facts facts = CheckGif(Animation(-1, {SolidFrame(3, 2, c.color)}));
        ASSERT_EQ(facts.frames.size(), 1u);
        EXPECT_EQ(facts.Frame(0, "color"), c.value);
        EXPECT_EQ(facts.Frame(0, "red"), c.red);
        EXPECT_EQ(facts.Frame(0, "green"), c.green);
        EXPECT_EQ(facts.Frame(0, "blue"), c.blue);
        // All 3 * 2 pixels have the one colour.
        EXPECT_EQ(facts.Frame(0, "pixels"), "6");
        EXPECT_EQ(facts.Frame(0, "percent"), "100");
    }

    // Three pixels of index 1 beat two of index 0; a tie would go to index 0.
    GifFrame mixed;
    // The height keeps its default of 1, so the five indices below are the whole frame.
    mixed.width = 5;
    mixed.localMap = {kBlack, kWhite};
    mixed.pixels = {0, 1, 1, 0, 1};
    // The frame is wider than the 4 x 4 screen, yet all five of its pixels count: 3 of 5 is the 60
    // percent expected here.
    Facts facts = CheckGif(Animation(-1, {mixed}));
    EXPECT_EQ(facts.Frame(0, "color"), "16777215");
    EXPECT_EQ(facts.Frame(0, "pixels"), "3");
    EXPECT_EQ(facts.Frame(0, "percent"), "60");

    // The flash is a step from one frame to the next. The first frame has none before it, the
    // second goes from black to white, and the third repeats white, so the mark belongs to the
    // second alone.
    facts = CheckGif(Animation(0, {SolidFrame(4, 4, kBlack, 10), SolidFrame(4, 4, kWhite, 10),
                                   SolidFrame(4, 4, kWhite, 10)}));
    ASSERT_EQ(facts.frames.size(), 3u);
    EXPECT_FALSE(HasAttr(facts.frames[0], "above-flash-threshold"));
    EXPECT_EQ(Attr(facts.frames[1], "above-flash-threshold"), "1");
    EXPECT_FALSE(HasAttr(facts.frames[2], "above-flash-threshold"));
    // Frames are numbered from 1 here, so the second one carries 2.
    EXPECT_EQ(Attr(facts.frames[1], "qvx-line"), "2");

    const CPageImageInfo* info = m_page->GetImageInfo(false);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->m_width, 4);
    EXPECT_EQ(info->m_loopCount, -1);
    // Three frames of 10 hundredths each, in milliseconds.
    EXPECT_EQ(info->m_duration, 300);
    EXPECT_TRUE(info->m_animated);
    ASSERT_EQ(info->m_frames.size(), 3u);
    // The page's record keeps a full alpha byte on top of the colour, so black is 0xFF000000 here,
    // whereas the DOM's colour number leaves the alpha out.
    EXPECT_EQ(info->m_frames[0].m_color, 0xFF000000u);
    EXPECT_EQ(info->m_frames[1].m_color, 0xFFFFFFFFu);
    EXPECT_EQ(info->m_frames[1].m_pixels, 16);
    EXPECT_EQ(info->m_frames[1].m_total, 16);
}

TEST_F(ImgValidatorTest, GifCorruptionDescribesTheLastImage) {
    // giflib writes no image without a colour map: write one with a global map
    // and take the map out of the file.
    auto checkWithoutGlobalMap = [&](std::vector<GifFrame> frames) {
        // The lambda writes a valid file with a two-colour global map and then edits the bytes.
        // Frames without a local map are left with no colours at all.
        GifPlan plan = Animation(-1, std::move(frames));
        plan.width = plan.height = 2;
        plan.globalMap = {kBlack, kWhite};
        const std::string path = m_folder.File("nomap.gif");
        WriteGif(path, plan);
        Bytes bytes = ReadBytes(path);
        // Offset 10, after the 6-byte signature and two 16-bit sizes, holds the screen's flags.
        // Clearing them says that no global map follows.
        bytes[10] = 0;
        // The map itself starts at offset 13 and takes 2 colours * 3 bytes. If it stayed, a reader
        // would take its bytes for the next block.
        bytes.erase(bytes.begin() + 13, bytes.begin() + 19);
        WriteBytes(path, bytes);
        return Check(path, "image/gif");
    };
    GifFrame noMap;
    noMap.width = 2;
    noMap.height = 2;
    Facts facts = checkWithoutGlobalMap({noMap});
    EXPECT_EQ(facts.doc.at("corrupt"), "1");
    EXPECT_EQ(facts.doc.at("actual-type"), "");

    // The same frame without a map, now followed by one with its own: the file no longer counts as
    // corrupt. The first frame still gets a record, with colour 0.
    facts = checkWithoutGlobalMap({noMap, SolidFrame(2, 2, kRed)});
    EXPECT_EQ(facts.doc.at("corrupt"), "0");
    EXPECT_EQ(facts.doc.at("actual-type"), "GIF");
    ASSERT_EQ(facts.frames.size(), 2u);
    EXPECT_EQ(facts.Frame(0, "color"), "0");
    EXPECT_EQ(facts.Frame(1, "color"), "255");
}

TEST_F(ImgValidatorTest, GifFilesThatDoNotOpenOrBreakTheirLimits) {
    // Served from a copy that vanished: cannot be opened, so not corrupt.
    CPage* page = PageWithCopy("gone.gif", "GIF89a", "image/gif");
    // Removed after the page was set up but before the check runs, so it is the open that fails
    // and not the parsing.
    std::filesystem::remove(m_folder.File("gone.gif"));
    m_validator = std::make_unique<CValidator>();
    m_validator->LoadDom(page, kLoadDomSource);
    const xmlNodePtr gone = DocRoot(*m_validator);
    EXPECT_EQ(Attr(gone, "corrupt"), "0");
    EXPECT_EQ(Attr(gone, "expected-type"), "GIF");

    // The signature is wrong, so it is the served type that makes GIF the expected one, and
    // content that does not match it counts as corrupt.
    Facts facts = CheckBytes("XIF89a not a gif at all", "image/gif");
    EXPECT_EQ(facts.doc.at("expected-type"), "GIF");
    EXPECT_EQ(facts.doc.at("corrupt"), "1");

    // A 2 x 2 screen with a two-colour map and an image descriptor of 0 x 5.
    const std::string zeroWide = std::string("GIF89a\x02\x00\x02\x00\x80\x00\x00", 13) +
                                 std::string("\xFF\x00\x00\x00\x00\xFF", 6) +
                                 std::string("\x2C\x00\x00\x00\x00\x00\x00\x05\x00\x00", 10) +
                                 std::string("\x02\x02\x44\x01\x00\x3B", 6);
    // The pieces above are built with explicit lengths because they contain zero bytes, at which a
    // plain literal would end.
    facts = CheckBytes(zeroWide, "image/gif");
    EXPECT_EQ(facts.doc.at("corrupt"), "1");
    EXPECT_EQ(facts.doc.at("actual-type"), "");
    EXPECT_TRUE(facts.frames.empty());
    EXPECT_EQ(LogCount("CImgValidator::ParseGif invalid desc record size 0 x 5"), 1u);

    const std::string bigScreen = std::string("GIF89a\x01\x48\x02\x00\x00\x00\x00", 13) + "\x3B";
    // Sizes are stored low byte first, so 0x01 0x48 reads as 0x4801 = 18433. The width is still
    // reported although the size is rejected, and no frame is recorded.
    facts = CheckBytes(bigScreen, "image/gif");
    EXPECT_EQ(facts.doc.at("width"), "18433");
    EXPECT_TRUE(facts.frames.empty());
    EXPECT_EQ(LogCount("CImgValidator::ParseGif invalid header size 18433 x 2"), 1u);
}

// ---- PNG, APNG, JPEG, SVG, ICO and others -------------------------------------------------

PngPlan Grey(std::uint32_t width, std::uint32_t height, std::function<void(std::uint32_t, png_bytep)> row) {
    // One byte per pixel, as the plan's default depth is 8. A null row function leaves the image
    // black.
    PngPlan plan;
    plan.width = width;
    plan.height = height;
    plan.colorType = PNG_COLOR_TYPE_GRAY;
    plan.row = std::move(row);
    return plan;
}

TEST_F(ImgValidatorTest, PngSizeTransparencyAndRowStatistics) {
    // Too wide to be accepted: the size is reported as 0 along with corrupt. A width of 16384 is
    // still accepted, as the test with the 16384 x 16384 image shows.
    Facts facts = CheckPng(Grey(20000, 1, nullptr));
    EXPECT_EQ(facts.doc.at("corrupt"), "1");
    EXPECT_EQ(facts.doc.at("width"), "0");
    EXPECT_EQ(facts.doc.at("height"), "0");
    EXPECT_EQ(facts.doc.at("actual-type"), "");

    // Grey 8-bit with tRNS level 7: transparent only when a pixel has level 7.
    PngPlan grey = Grey(10, 10, [](std::uint32_t, png_bytep row) { std::memset(row, 40, 10); });
    grey.greyTransparent = 7;
    facts = CheckPng(grey);
    EXPECT_EQ(facts.doc.at("transparent"), "0");
    EXPECT_EQ(facts.doc.at("actual-type"), "PNG");
    // A grey level fills all three channels, and multiplying by 0x010101 copies it into each of
    // them.
    EXPECT_EQ(facts.Frame(0, "color"), std::to_string(40 * 0x010101));
    // The same plan with a single pixel changed to the transparent level, which is enough to turn
    // the flag on.
    grey.row = [](std::uint32_t y, png_bytep row) {
        std::memset(row, 40, 10);
        if (y == 3) row[2] = 7;
    };
    facts = CheckPng(grey);
    EXPECT_EQ(facts.doc.at("transparent"), "1");

    PngPlan palette;
    palette.width = palette.height = 10;
    palette.colorType = PNG_COLOR_TYPE_PALETTE;
    palette.palette = {png_color{10, 20, 30}, png_color{0, 0, 0}};
    // Entry 1 is fully transparent, but with no row function each pixel uses entry 0. A palette
    // image is thus reported as transparent for its table alone, unlike the grey image above.
    palette.paletteAlpha = {255, 0};
    facts = CheckPng(palette);
    EXPECT_EQ(facts.doc.at("transparent"), "1");
    EXPECT_EQ(facts.doc.at("bit-depth"), "8");
    EXPECT_EQ(facts.Frame(0, "color"), std::to_string(10 + 20 * 256 + 30 * 65536));

    // Colour 200 eight times in every row never counts; 100 twelve times does.
    facts = CheckPng(Grey(20, 30, [](std::uint32_t, png_bytep row) {
        std::memset(row, 100, 12);
        std::memset(row + 12, 200, 8);
    }));
    // 12 pixels in each of 30 rows make 360, out of 20 * 30 = 600.
    EXPECT_EQ(facts.Frame(0, "pixels"), "360");
    EXPECT_EQ(facts.Frame(0, "percent"), "60");
    // With eight pixels to a row nothing reaches the count, so even a flat image reports no pixels
    // and colour 0. The 10 x 10 images above do report their colour; a fixture that checks a PNG
    // colour needs rows wide enough for this.
    facts = CheckPng(Grey(8, 30, [](std::uint32_t, png_bytep row) { std::memset(row, 200, 8); }));
    EXPECT_EQ(facts.Frame(0, "pixels"), "0");
    EXPECT_EQ(facts.Frame(0, "color"), "0");

    // 16-bit RGB with alpha scales to 8 bits; depth stays the header's.
    PngPlan deep;
    deep.width = deep.height = 10;
    deep.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    deep.bitDepth = 16;
    // Eight bytes per pixel: two each for red, green, blue and alpha. The alpha is set to its
    // maximum, so the image counts as not transparent even though it has an alpha channel.
    deep.row = [](std::uint32_t, png_bytep row) {
        for (int x = 0; x < 10; ++x) {
            row[x * 8] = row[x * 8 + 1] = 0xFF;  // red
            row[x * 8 + 6] = row[x * 8 + 7] = 0xFF;  // opaque
        }
    };
    facts = CheckPng(deep);
    EXPECT_EQ(facts.doc.at("bit-depth"), "16");
    EXPECT_EQ(facts.doc.at("transparent"), "0");
    EXPECT_EQ(facts.Frame(0, "color"), "255");
}

TEST_F(ImgValidatorTest, AnimatedPngLoopsAndDelays) {
    // Twelve pixels wide so that its black rows enter the colour count: 12 * 4 gives the 48 pixels
    // expected of the decoded image.
    PngPlan plan = Grey(12, 4, nullptr);
    plan.beforeData = {AnimationControl(3, 0), FrameControl(0, 12, 4, 1, 10)};
    plan.afterData = {FrameControl(1, 4, 4, 0, 7), FrameControl(2, 4, 4, 5, 0)};
    Facts facts = CheckPng(plan);
    EXPECT_EQ(facts.doc.at("animated"), "1");
    EXPECT_EQ(facts.doc.at("loop-count"), "-1");
    EXPECT_EQ(facts.doc.at("total-duration"), "-1");
    // The first delay, 1/10 s, gives 100 ms. A denominator of 0 stands for 100, so 5/0 gives 50
    // ms. The remaining 1 ms is what the zero delay 0/7 adds.
    EXPECT_EQ(facts.doc.at("duration"), "151");
    // A zero record per frame control, then the decoded image.
    ASSERT_EQ(facts.frames.size(), 4u);
    EXPECT_EQ(facts.Frame(0, "color"), "0");
    EXPECT_EQ(facts.Frame(3, "pixels"), "48");

    // Frames 2 and 3 are announced after the image data, as real files do.
    plan.beforeData = {AnimationControl(3, 2), FrameControl(0, 4, 4, 1, 10)};
    // The sequence skips 2, since frame data chunks draw their numbers from the same series as
    // frame controls.
    plan.afterData = {FrameControl(1, 4, 4, 1, 10), FrameControl(3, 4, 4, 1, 10)};
    facts = CheckPng(plan);
    // Three delays of 100 ms, and twice that for the two plays below.
    EXPECT_EQ(facts.doc.at("duration"), "300");
    EXPECT_EQ(facts.doc.at("loop-count"), "2");
    EXPECT_EQ(facts.doc.at("total-duration"), "600");
}

TEST_F(ImgValidatorTest, JpegFacts) {
    JpegPlan wide;
    wide.width = 16384;
    wide.height = 8;
    Facts facts = CheckJpeg(wide);
    EXPECT_EQ(facts.doc.at("width"), "16384");
    EXPECT_EQ(facts.doc.at("actual-type"), "JPEG");
    EXPECT_EQ(facts.doc.at("corrupt"), "0");
    // The image has its size and type but no frame record, and one failure is logged. Failing to
    // decode is kept apart from being corrupt.
    EXPECT_TRUE(facts.frames.empty());
    EXPECT_EQ(LogCount("CImgValidator::ParseMimeType"), 1u);
    EXPECT_EQ(LogCount("failed"), 1u);

    JpegPlan grey;
    grey.width = grey.height = 16;
    grey.components = 1;
    grey.row = [](std::uint32_t, unsigned char* row) { std::memset(row, 128, 16); };
    facts = CheckJpeg(grey);
    EXPECT_EQ(facts.doc.at("bit-depth"), "8");
    ASSERT_EQ(facts.frames.size(), 1u);
    // The samples are all 128, so this is not a measured colour: a one-component JPEG gets a frame
    // record whose colour and percentage stay 0.
    EXPECT_EQ(facts.Frame(0, "color"), "0");
    EXPECT_EQ(facts.Frame(0, "percent"), "0");

    // Copies the grey plan together with its row function, which sets 16 of the 64 bytes in a row.
    // The rest stay zero, and just the depth, 4 * 8 bits, is checked.
    JpegPlan cmyk = grey;
    cmyk.components = 4;
    facts = CheckJpeg(cmyk);
    EXPECT_EQ(facts.doc.at("bit-depth"), "32");

    // Flat blue survives the lossy coding exactly enough to be the mode.
    JpegPlan blue;
    blue.width = 32;
    blue.height = 16;
    blue.quality = 100;
    blue.row = [](std::uint32_t, unsigned char* row) {
        for (int x = 0; x < 32; ++x) row[x * 3 + 2] = 255;
    };
    facts = CheckJpeg(blue);
    EXPECT_EQ(facts.doc.at("bit-depth"), "24");
    EXPECT_EQ(facts.doc.at("actual-type"), "JPEG");
    // Blue is in the third byte of the number and red in the lowest. The limits leave room for
    // small coding errors, so the exact value is not compared.
    const int color = std::stoi(facts.Frame(0, "color"));
    EXPECT_GE((color >> 16) & 0xFF, 250);
    EXPECT_LE(color & 0xFF, 5);
    EXPECT_GT(std::stoi(facts.Frame(0, "percent")), 50);
}

TEST_F(ImgValidatorTest, SvgIconAndUndecodedFormats) {
    struct SvgCase {
        const char* width;
        const char* expected;
    };
    // Inches are converted at 96 to the inch, so 0.5in gives 48. For 50% and 10cm the number is
    // kept and the unit dropped, auto becomes 16, and a missing width becomes 0.
    for (const SvgCase& c : {SvgCase{"width='auto'", "16"}, SvgCase{"", "0"}, SvgCase{"width='0.5in'", "48"},
                             SvgCase{"width='50%'", "50"}, SvgCase{"width='10cm'", "10"}}) {
        SCOPED_TRACE(c.width);
        const Facts facts = CheckBytes(std::string("<svg xmlns='http://www.w3.org/2000/svg' ") + c.width +
                                           " height='20'/>",
                                       "image/svg+xml", ".svg");
        EXPECT_EQ(facts.doc.at("width"), c.expected);
        EXPECT_EQ(facts.doc.at("height"), "20");
        EXPECT_EQ(facts.doc.at("bit-depth"), "32");
        EXPECT_EQ(facts.doc.at("transparent"), "1");
        EXPECT_EQ(facts.doc.at("corrupt"), "0");
    }
    // The g element is never closed. Unlike the damaged GIF and PNG files, a broken SVG keeps its
    // actual type while it is marked corrupt.
    Facts facts = CheckBytes("<svg xmlns='http://www.w3.org/2000/svg'><g></svg>", "image/svg+xml", ".svg");
    EXPECT_EQ(facts.doc.at("corrupt"), "1");
    EXPECT_EQ(facts.doc.at("expected-type"), "SVG");
    EXPECT_EQ(facts.doc.at("actual-type"), "SVG");
    EXPECT_EQ(LogCount("CImgValidator::ParseSvg"), 1u);

    // Six bytes of header announcing one icon, followed by the start of its directory entry, 16 x
    // 16. There is no image data, so these facts can come from the directory alone and no frame is
    // recorded.
    facts = CheckBytes(std::string("\0\0\1\0\1\0\x10\x10\0\0\1\0\x20\0", 14), "image/x-icon", ".ico");
    EXPECT_EQ(facts.doc.at("expected-type"), "ICO");
    EXPECT_EQ(facts.doc.at("actual-type"), "ICO");
    EXPECT_EQ(facts.doc.at("width"), "16");
    EXPECT_EQ(facts.doc.at("bit-depth"), "8");
    EXPECT_EQ(facts.doc.at("transparent"), "1");
    EXPECT_TRUE(facts.frames.empty());

    // The log count adds up over the whole test, so the two formats below are measured as a
    // difference.
    const std::size_t failuresBefore = LogCount("CImgValidator::ParseMimeType");
    for (const auto& [bytes, type] : {std::pair<std::string, const char*>{std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
                                      std::pair<std::string, const char*>{"BM\x3A\0\0\0\0\0\0\0", "image/bmp"}}) {
        SCOPED_TRACE(type);
        facts = CheckBytes(bytes, type);
        // Formats that are not decoded are left without a type and size, but they are not called
        // corrupt. Each one adds a single failure to the log.
        EXPECT_EQ(facts.doc.at("expected-type"), "");
        EXPECT_EQ(facts.doc.at("actual-type"), "");
        EXPECT_EQ(facts.doc.at("width"), "0");
        EXPECT_EQ(facts.doc.at("corrupt"), "0");
        EXPECT_TRUE(facts.frames.empty());
    }
    EXPECT_EQ(LogCount("CImgValidator::ParseMimeType"), failuresBefore + 2);

    // The content decides: a GIF served as PNG is a GIF.
    facts = CheckGif(Animation(-1, {SolidFrame(2, 2, kRed)}), "image/png");
    EXPECT_EQ(facts.doc.at("expected-type"), "GIF");
    EXPECT_EQ(facts.doc.at("actual-type"), "GIF");
}

// ---- PngSuite ---------------------------------------------------------------------------

std::filesystem::path PngSuite() { return std::filesystem::path(ZEN_THIRD_PARTY_DIR) / "pngsuite"; }

struct Header {
    std::uint32_t width, height;
    int depth;
};

// The 8-byte signature and the chunk's length and type come first, so width is at 16, height at 20
// and depth at 24. The input must have at least 25 bytes, as nothing here checks its size.
Header ReadIhdr(const Bytes& png) {
    auto be32 = [&](std::size_t at) {
        // Each byte is widened to unsigned before the shift; as a plain int, a top byte of 128 or
        // more would be shifted into the sign bit.
        return (std::uint32_t(png[at]) << 24) | (std::uint32_t(png[at + 1]) << 16) | (std::uint32_t(png[at + 2]) << 8) |
               png[at + 3];
    };
    return Header{be32(16), be32(20), png[24]};
}

TEST_F(ImgValidatorTest, PngSuiteReferenceImages) {
    std::size_t checked = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(PngSuite())) {
        if (entry.path().extension() != ".png") continue;
        SCOPED_TRACE(entry.path().filename().string());
        // The expected values come from the test's own reading of the header, not from the
        // validator or libpng.
        const Header header = ReadIhdr(ReadBytes(entry.path().string()));
        const Facts facts = Check(entry.path().string(), "image/png");
        EXPECT_EQ(facts.doc.at("width"), std::to_string(header.width));
        EXPECT_EQ(facts.doc.at("height"), std::to_string(header.height));
        EXPECT_EQ(facts.doc.at("bit-depth"), std::to_string(header.depth));
        EXPECT_EQ(facts.doc.at("corrupt"), "0");
        EXPECT_EQ(facts.doc.at("actual-type"), "PNG");
        EXPECT_EQ(facts.frames.size(), 1u);
        ++checked;
    }
    // Guards against a folder that is empty or only partly there, for which the loop would pass
    // without checking much.
    EXPECT_GE(checked, 60u);
    EXPECT_EQ(Check((PngSuite() / "ftp0n3p08.png").string(), "image/png").doc.at("transparent"), "0");
    EXPECT_EQ(Check((PngSuite() / "ftp1n3p08.png").string(), "image/png").doc.at("transparent"), "1");
    EXPECT_EQ(Check((PngSuite() / "basn6a08.png").string(), "image/png").doc.at("transparent"), "1");
    EXPECT_EQ(Check((PngSuite() / "basn2c08.png").string(), "image/png").doc.at("transparent"), "0");
}

// The damaged variants PngSuite's x* files stand for, made from basn0g08:
// bad signature, bad CRC, bad bit depth, bad colour type, no IDAT, cut short.
TEST_F(ImgValidatorTest, DamagedPngSuiteCopiesAreCorrupt) {
    const Bytes good = ReadBytes((PngSuite() / "basn0g08.png").string());
    // The edits below use fixed offsets up to 32, so the file has to be there and reach past its
    // header.
    ASSERT_GT(good.size(), 60u);
    auto findChunk = [&](const Bytes& png, const char* name) {
        // Walks the chunks from behind the signature and gives a chunk's offset and data length.
        // Offset 0 can stand for not found, because no chunk can start inside the signature.
        for (std::size_t at = 8; at + 8 <= png.size();) {
            const std::uint32_t length = (std::uint32_t(png[at]) << 24) | (std::uint32_t(png[at + 1]) << 16) |
                                         (std::uint32_t(png[at + 2]) << 8) | png[at + 3];
            if (std::memcmp(&png[at + 4], name, 4) == 0) return std::pair<std::size_t, std::size_t>{at, length};
            // Length, type and CRC take 4 bytes each around the data.
            at += 12 + length;
        }
        return std::pair<std::size_t, std::size_t>{0, 0};
    };
    std::vector<std::pair<std::string, Bytes>> variants;
    Bytes signature = good;
    signature[1] = 'Q';
    variants.emplace_back("xs1n0g01 signature", signature);
    Bytes crc = good;
    // The header chunk's 13 data bytes end at 28, so its CRC starts at 29.
    crc[29] ^= 0x55;
    variants.emplace_back("xcrn0g04 IHDR CRC", crc);
    Bytes depth = good;
    depth[24] = 99;
    variants.emplace_back("xd9n2c08 bit depth", depth);
    Bytes colour = good;
    colour[25] = 1;
    variants.emplace_back("xc1n0g08 colour type", colour);
    const auto [idat, idatLength] = findChunk(good, "IDAT");
    ASSERT_NE(idat, 0u);
    Bytes noData(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(idat));
    // Drops the chunk as a whole, with its 12 bytes of framing, so that the chunks around it still
    // join up correctly.
    noData.insert(noData.end(), good.begin() + static_cast<std::ptrdiff_t>(idat + 12 + idatLength), good.end());
    variants.emplace_back("xdtn0g01 no IDAT", noData);
    // Keeps the 8 bytes of length and type and the first 12 bytes of the data.
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(idat + 20));
    variants.emplace_back("cut inside IDAT", cut);
    Bytes dataCrc = good;
    // The first CRC byte, right behind the data. The data itself is unchanged, so the checksum is
    // the one thing that does not match.
    dataCrc[idat + 8 + idatLength] ^= 0x01;
    variants.emplace_back("IDAT CRC", dataCrc);
    // Recompute the CRCs of the depth and colour variants so only the field is wrong.
    for (auto& [name, bytes] : variants) {
        // The variants are picked by the text of their labels, so changing the wording of a label
        // also decides whether its CRC is recomputed.
        if (name.find("bit depth") == std::string::npos && name.find("colour type") == std::string::npos) continue;
        // A chunk's CRC covers its type and data but not its length: 4 + 13 = 17 bytes from offset
        // 12.
        const std::uint32_t sum = static_cast<std::uint32_t>(crc32(0, &bytes[12], 17));
        bytes[29] = static_cast<unsigned char>(sum >> 24);
        bytes[30] = static_cast<unsigned char>(sum >> 16);
        bytes[31] = static_cast<unsigned char>(sum >> 8);
        bytes[32] = static_cast<unsigned char>(sum);
    }
    for (const auto& [name, bytes] : variants) {
        SCOPED_TRACE(name);
        const std::string path = m_folder.File("damaged.png");
        WriteBytes(path, bytes);
        const Facts facts = Check(path, "image/png");
        EXPECT_EQ(facts.doc.at("corrupt"), "1");
        EXPECT_EQ(facts.doc.at("actual-type"), "");
        EXPECT_TRUE(facts.frames.empty());
    }
}

// ---- Hostile files ----------------------------------------------------------------------

TEST_F(ImgValidatorTest, AZlibBombStopsAtTheBudgetWithItsHeaderFacts) {
    PngPlan bomb = Grey(16384, 16384, nullptr);
    bomb.compression = 9;
    const std::string path = m_folder.File("bomb.png");
    WritePng(path, bomb);
    // The rows unpack to 16384 * 16384 bytes, which is 256 MiB. Checking that the file is below 1
    // MiB makes sure the fixture really has such a ratio.
    ASSERT_LT(std::filesystem::file_size(path), 1u << 20);
    // The clock starts after the fixture is written, so the slow encoding does not count towards
    // the one second.
    const auto start = std::chrono::steady_clock::now();
    const Facts facts = Check(path, "image/png");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(facts.doc.at("width"), "16384");
    EXPECT_EQ(facts.doc.at("height"), "16384");
    // Stopping at the budget says nothing about the file being damaged, so it stays uncorrupted
    // and simply has no frame record.
    EXPECT_EQ(facts.doc.at("corrupt"), "0");
    EXPECT_TRUE(facts.frames.empty());
    EXPECT_EQ(LogCount("decode budget exceeded"), 1u);
}

TEST_F(ImgValidatorTest, ALargeFlatPngDecodesRowByRow) {
    const std::string path = m_folder.File("flat.png");
    WritePng(path, Grey(8000, 8000, [](std::uint32_t, png_bytep row) { std::memset(row, 90, 8000); }));
    // The peak is reset after the image has been written, so the encoder's memory does not hide
    // the growth caused by the check.
    const long before = testsupport::ResetPeakRssKiB();
    const Facts facts = Check(path, "image/png");
    const long grown = testsupport::PeakRssKiB() - before;
    // Holding all 64000000 pixels at four bytes each would take about 244 MiB, well over the 64
    // MiB allowed here.
    EXPECT_LT(grown, 64 * 1024);
    ASSERT_EQ(facts.frames.size(), 1u);
    EXPECT_EQ(facts.Frame(0, "percent"), "100");
    EXPECT_EQ(facts.Frame(0, "pixels"), "64000000");
    EXPECT_EQ(LogCount("decode budget exceeded"), 0u);
}

TEST_F(ImgValidatorTest, AMillionGifFramesKeepFourThousandRecordsAndTheWholeDuration) {
    std::string gif = std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13) + std::string("\x00\x00\x00\xFF\xFF\xFF", 6);
    gif += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    // A graphic control with a delay of 1 hundredth, a 1 x 1 image descriptor and its data, 23
    // bytes in all. A million of them make a file of about 23 MB.
    const std::string frame = std::string("\x21\xF9\x04\x00\x01\x00\x00\x00", 8) +
                              std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10) +
                              std::string("\x02\x02\x44\x01\x00", 5);
    gif.reserve(gif.size() + frame.size() * 1000000 + 1);
    for (int i = 0; i < 1000000; ++i) gif += frame;
    gif += "\x3B";
    const Facts facts = CheckBytes(gif, "image/gif", ".gif");
    EXPECT_EQ(facts.frames.size(), std::size_t{4096});
    // A million frames of 10 ms each: the frames beyond the 4096 recorded ones still add to the
    // duration.
    EXPECT_EQ(facts.doc.at("duration"), "10000000");
    EXPECT_EQ(facts.doc.at("animated"), "1");
    EXPECT_EQ(facts.doc.at("corrupt"), "0");
    // The budget is reported once, not for each frame left out.
    EXPECT_EQ(LogCount("decode budget exceeded"), 1u);
    EXPECT_EQ(m_page->GetImageInfo(false)->m_frames.size(), std::size_t{4096});
}

TEST_F(ImgValidatorTest, ALibraryErrorMidFileSetsCorrupt) {
    // A Huffman table the scan names but the file never defines.
    JpegPlan plan;
    plan.width = plan.height = 16;
    const std::string path = m_folder.File("broken.jpg");
    WriteJpeg(path, plan);
    Bytes bytes = ReadBytes(path);
    std::size_t sos = 0;
    // The search starts behind the 2-byte start marker. It looks for the start of scan, the marker
    // that precedes the compressed data.
    for (std::size_t at = 2; at + 1 < bytes.size(); ++at)
        if (bytes[at] == 0xFF && bytes[at + 1] == 0xDA) {
            sos = at;
            break;
        }
    ASSERT_NE(sos, 0u);
    // Marker, length, component count and component id take six bytes. The byte that follows holds
    // the DC table in its upper half and the AC table in its lower half.
    bytes[sos + 6] = 0x33;  // first component's DC and AC tables: 3
    WriteBytes(path, bytes);
    Facts facts = Check(path, "image/jpeg");
    EXPECT_EQ(facts.doc.at("corrupt"), "1");
    // The size comes from the frame header, which precedes the scan, so it is known by the time
    // decoding fails.
    EXPECT_EQ(facts.doc.at("width"), "16");
    EXPECT_TRUE(facts.frames.empty());

    // A PNG that ends inside its image data.
    const std::string png = m_folder.File("cut.png");
    WritePng(png, Grey(64, 64, [](std::uint32_t y, png_bytep row) {
                 for (int x = 0; x < 64; ++x) row[x] = static_cast<png_byte>(x * 7 + y * 13);
             }));
    Bytes whole = ReadBytes(png);
    // The signature and header chunk are the first 33 bytes and survive the cut, which is why the
    // width is still reported for a corrupt file.
    whole.resize(whole.size() / 2);
    WriteBytes(png, whole);
    facts = Check(png, "image/png");
    EXPECT_EQ(facts.doc.at("corrupt"), "1");
    EXPECT_EQ(facts.doc.at("width"), "64");
    EXPECT_TRUE(facts.frames.empty());
}

}  // namespace
