// The report images: the web's status and document-type icons as PNG files.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "Check/BitmapFile.h"
#include "Crawl/Web.h"
#include "Foundation/RazIzazuza.h"
#include "Foundation/ReportImages.h"
#include "Prefs/Prefs.h"
#include "Reports/DrawBitmap.h"
#include "TestFolders.h"
#include "TestHost.h"
#include "Unprivileged.h"

namespace {

// The call runs while the globals are set up, before any test body; the comma gives the variable
// its value whatever the call returns.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("report-images", {}, testsupport::Resources::Shipped), true);

using testsupport::CatchError;
using testsupport::CTempFolder;
namespace fs = std::filesystem;

// One file for each document type, with the slash of the MIME type turned into an underscore. The
// size of the set also serves below as the number of type icons the web must hold.
const std::set<std::string> kTypeFiles = {
    "application_pdf.png",
    "application_msword.png",
    "application_vnd.openxmlformats-officedocument.wordprocessingml.document.png",
    "application_vnd.openxmlformats-officedocument.wordprocessingml.template.png",
    "application_vnd.ms-excel.png",
    "application_vnd.openxmlformats-officedocument.spreadsheetml.sheet.png",
    "application_vnd.openxmlformats-officedocument.spreadsheetml.template.png",
    "application_vnd.ms-powerpoint.png",
    "application_vnd.openxmlformats-officedocument.presentationml.template.png",
    "application_vnd.openxmlformats-officedocument.presentationml.slideshow.png",
    "application_vnd.openxmlformats-officedocument.presentationml.presentation.png",
};

// A file that can't be opened gives an empty string, which the size check in ExpectWellFormedIcon
// turns into a failure.
std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The cast to unsigned char keeps a byte of 0x80 or more from spreading its sign over the higher
// bytes. The bytes 00 00 00 20 give 32. The caller must make sure that four bytes follow the
// position.
std::uint32_t BigEndian(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Walks the chunks on its own: signature, IHDR first at 32x32, every CRC
// right, IEND last.
void ExpectWellFormedIcon(const fs::path& path) {
    SCOPED_TRACE(path.filename().string());
    const std::string bytes = ReadBytes(path);
    ASSERT_GE(bytes.size(), 8u);
    ASSERT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    std::vector<std::string> types;
    std::size_t at = 8;
    // Length, type and CRC take four bytes each, so 12 is the smallest chunk. The IHDR chunk with
    // its 13 data bytes moves the position from 8 to 33.
    while (at + 12 <= bytes.size()) {
        const std::uint32_t length = BigEndian(bytes, at);
        // Checked before the data and CRC are read, since a damaged length would lead past the end
        // of the bytes.
        ASSERT_LE(at + 12 + length, bytes.size());
        const std::string type = bytes.substr(at + 4, 4);
        const auto* start = reinterpret_cast<const Bytef*>(bytes.data() + at + 4);
        // A PNG chunk's CRC covers its type and data but not its length, hence the start at the
        // type and the count of 4 + length.
        EXPECT_EQ(crc32(crc32(0, nullptr, 0), start, 4 + length), BigEndian(bytes, at + 8 + length)) << type;
        if (types.empty()) {
            ASSERT_EQ(type, "IHDR");
            EXPECT_EQ(BigEndian(bytes, at + 8), 32u);
            EXPECT_EQ(BigEndian(bytes, at + 12), 32u);
        }
        types.push_back(type);
        at += 12 + length;
    }
    // The loop also ends when fewer than 12 bytes are left, so stray bytes after the last chunk
    // show up here.
    EXPECT_EQ(at, bytes.size());
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.back(), "IEND");
}

// Compares by picture rather than by file bytes, which depend on how the PNG was packed. An image
// that doesn't load gives an empty vector, so callers must rule that out before they take two
// equal results as a match.
std::vector<std::uint32_t> Pixels(const fs::path& path) {
    CBitmapFile file;
    file.Load(path.wstring());
    // Detach hands the surface over, so it has to be destroyed below.
    cairo_surface_t* image = file.Detach();
    if (!image) return {};
    // Cairo wants pending drawing flushed before the pixel data is read directly.
    cairo_surface_flush(image);
    const int stride = cairo_image_surface_get_stride(image);
    const int height = cairo_image_surface_get_height(image);
    const int width = cairo_image_surface_get_width(image);
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < height; ++y) {
        // The stride counts bytes and may be wider than the pixels of a row, so it is added before
        // the cast and only the width is copied.
        const auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(image) + y * stride);
        pixels.insert(pixels.end(), row, row + width);
    }
    cairo_surface_destroy(image);
    return pixels;
}

fs::path IconFile(const char* name) {
    return fs::path(CPrefs::Global().m_resDir) / "Map" / name;
}

// The web's icons and the resources folder are shared by the whole process. Each test starts with
// the icons loaded afresh and ends with them released and the folder put back, so a test may point
// the folder elsewhere.
class ReportImagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::Reset();
        g_theWeb.ReleaseIcons();
        g_theWeb.InitStatusIcons();
    }
    void TearDown() override {
        CPrefs::Global().m_resDir = m_resDir;
        g_theWeb.ReleaseIcons();
    }

    // Saved when the fixture is constructed, before the test body can change the folder.
    WideString m_resDir = CPrefs::Global().m_resDir;
};

TEST_F(ReportImagesTest, EveryStatusAndTypeIconIsWritten) {
    CTempFolder out("zen-report-images");
    SaveReportImages(fs::path(out.Dir()).wstring());
    std::set<std::string> expected = kTypeFiles;
    for (int n = 0; n <= 10; ++n) expected.insert("errIcon" + std::to_string(n) + ".png");
    EXPECT_EQ(out.Names(), expected);
    for (const std::string& name : expected) ExpectWellFormedIcon(out.Path() / name);

    // Some numbers share a picture: 0, 1 and 5 use the memory icon, and 2, 4 and 10 the HTTP one.
    // The eleven files therefore show seven distinct pictures, which the count below confirms.
    const std::pair<int, const char*> sources[] = {
        {0, "errMemError.png"},   {1, "errMemError.png"},    {2, "errHttpError.png"},  {3, "errParseError.png"},
        {4, "errHttpError.png"},  {5, "errMemError.png"},    {6, "errNotFound.png"},   {7, "errTimeout.png"},
        {8, "errUnauthorized.png"}, {9, "errUnvisited.png"}, {10, "errHttpError.png"},
    };
    std::set<std::vector<std::uint32_t>> distinct;
    for (const auto& [n, icon] : sources) {
        const auto written = Pixels(out.Path() / ("errIcon" + std::to_string(n) + ".png"));
        ASSERT_FALSE(written.empty()) << n;
        EXPECT_EQ(written, Pixels(IconFile(icon))) << "errIcon" << n << " is not " << icon;
        distinct.insert(written);
    }
    EXPECT_EQ(distinct.size(), 7u);
    EXPECT_EQ(Pixels(out.Path() / "application_pdf.png"), Pixels(IconFile("iconPDF.png")));
    EXPECT_EQ(Pixels(out.Path() / "application_vnd.ms-excel.png"), Pixels(IconFile("iconXLS.png")));
}

TEST_F(ReportImagesTest, AnUnwritableFolderStopsAtTheFirstFile) {
    CTempFolder root("zen-report-images");
    const std::string folder = root.Dir() + "locked/";
    fs::create_directories(folder);
    ::chmod(root.Dir().c_str(), 0755);
    ::chmod(folder.c_str(), 0555);
    // Permission bits don't hold root back, so the save runs without privileges. The number tells
    // the failures apart: 1 means no CWriteError, 2 means one that names a file other than
    // errIcon0.png.
    const int result = testsupport::RunUnprivileged([&] {
        auto error = CatchError([&] { SaveReportImages(fs::path(folder).wstring()); });
        auto* write = dynamic_cast<CWriteError*>(error.get());
        if (!write) return 1;
        return write->GetPath() == fs::path(folder + "errIcon0.png").wstring() ? 0 : 2;
    });
    ::chmod(folder.c_str(), 0700);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(ReportImagesTest, AMissingIconSkipsOnlyItsFiles) {
    CTempFolder resources("zen-report-res");
    fs::create_directories(resources.Path() / "Map");
    // The empty name leaves a trailing separator, so parent_path gives the Map folder itself.
    for (const auto& entry : fs::directory_iterator(IconFile("").parent_path())) {
        if (entry.path().filename() != "errTimeout.png") fs::copy(entry.path(), resources.Path() / "Map");
    }
    CPrefs::Global().m_resDir = fs::path(resources.Dir()).wstring();
    // SetUp loaded the icons from the usual folder; they must go before the new folder can show
    // its effect.
    g_theWeb.ReleaseIcons();
    g_theWeb.InitStatusIcons();

    CTempFolder out("zen-report-images");
    SaveReportImages(fs::path(out.Dir()).wstring());
    EXPECT_FALSE(fs::exists(out.Path() / "errIcon7.png"));
    // Only number 7 uses the timeout picture, so ten of the eleven status files remain beside all
    // the type files.
    EXPECT_EQ(out.Names().size(), 10u + kTypeFiles.size());
}

TEST(ReportImagesStartupTest, IconsHoldImagesAfterStartUp) {
    testhost::Reset();
    // This test does without the fixture, whose SetUp would load the icons itself. Released first,
    // they can only come from Init.
    g_theWeb.ReleaseIcons();
    CRazIzazuza::Init(1);
    // One category for each of the seven distinct pictures.
    for (int category : {9, 6, 7, 3, 8, 2, 0}) {
        const StatusIconInfo icon = g_theWeb.GetStatusIcon(category);
        ASSERT_NE(icon.m_image, nullptr) << category;
        EXPECT_NE(icon.m_image->GetImage(), nullptr) << category;
        ASSERT_FALSE(icon.m_svgPath.empty()) << category;
        // The SVG and PNG paths may differ in their extension only.
        EXPECT_EQ(fs::path(icon.m_svgPath).replace_extension(".png"), fs::path(icon.m_path));
        EXPECT_TRUE(fs::exists(fs::path(CPrefs::Global().m_resDir) / icon.m_svgPath));
    }
    EXPECT_EQ(g_theWeb.GetMimeTypeIcons().size(), kTypeFiles.size());
    for (const auto& [type, icon] : g_theWeb.GetMimeTypeIcons()) {
        ASSERT_NE(icon.m_image, nullptr) << type;
        EXPECT_NE(icon.m_image->GetImage(), nullptr) << type;
        EXPECT_FALSE(icon.m_svgPath.empty()) << type;
    }
    CRazIzazuza::Term();
}

}  // namespace
