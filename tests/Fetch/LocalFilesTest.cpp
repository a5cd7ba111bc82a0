// Where local copies live, how local and uploaded files are answered, and
// MIME types by file-name extension.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Foundation/DateTime.h"
#include "Foundation/DebugLog.h"
#include "Foundation/StringFormat.h"
#include "Foundation/TextConvert.h"
#include "Linux/CurlTransfer.h"
#include "Linux/FetchSeams.h"
#include "Linux/LocalFiles.h"
#include "LoopbackServer.h"
#include "MinimalBrowserControl.h"
#include "Prefs/Prefs.h"
#include "TestHost.h"

using loopback::CLoopbackServer;
using loopback::Reply;
namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary);
    file << bytes;
}

std::uint64_t AdditiveHash(const std::string& bytes) {
    std::uint64_t hash = 5381;
    for (char c : bytes) hash = hash * 33 + static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<signed char>(c)));
    return hash;
}

class LocalFilesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fetchtest::PrepareProcess(); }
    void SetUp() override {
        testhost::Reset();
        ASSERT_TRUE(m_control.Init());
        m_folder = fs::path(CLoopbackServer::PrivateFolder()) /
                   ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(m_folder / "upload" / "sub");
        m_savedUpload = CPrefs::Global().m_uploadDir;
        CPrefs::Global().m_uploadDir = Utf8ToWide((m_folder / "upload").string() + "/");
    }
    void TearDown() override {
        CPrefs::Global().m_uploadDir = m_savedUpload;
        SetMimeTypeRegistry(nullptr);
        m_control.Term();
        g_theLog.StopLogging();
        fs::remove_all(m_folder);
        testhost::Reset();
    }

    std::string FileUrl(const fs::path& path) { return "file://" + path.string(); }

    CMinimalBrowserControl m_control;
    fs::path m_folder;
    WideString m_savedUpload;
};

TEST_F(LocalFilesTest, FileUrlsAreAnsweredFromTheFile) {
    const fs::path file = m_folder / "page one.html";
    WriteFile(file, "<html>\n<p>local</p>\n</html>\n");
    struct stat info = {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);

    CTestPage page("file://" + (m_folder / "page%20one.html").string());
    const CPageHeaders headers = m_control.DownloadPage(page.Get());
    EXPECT_EQ(headers.GetStatus(), 200);
    EXPECT_EQ(headers.GetContentLength(), static_cast<std::int32_t>(info.st_size));
    EXPECT_EQ(headers.GetBytesReceived(), static_cast<std::int32_t>(info.st_size));
    EXPECT_EQ(headers.GetLastModified(), TimeToFileTime(info.st_mtime));
    EXPECT_EQ(std::string(headers.GetMimeType().c_str()), "text/html");
    EXPECT_EQ(WideToUtf8(m_control.GetLocalFile(page.Get(), kLocalFileCopy)), file.string());
    EXPECT_EQ(fetchtest::ContentHashOf(page.Get()), AdditiveHash("<html>\n<p>local</p>\n</html>\n"));
    // Nothing was written to the user's file.
    EXPECT_EQ(fetchtest::ReadFileBytes(file.string()), "<html>\n<p>local</p>\n</html>\n");

    // Header probes too, whatever the letter case of the scheme; a folder is
    // answered like a file.
    const std::string upper = "FILE://" + (m_folder / "page%20one.html").string();
    EXPECT_EQ(m_control.DownloadHeaders(upper.c_str()).GetStatus(), 200);
    EXPECT_EQ(m_control.DownloadHeaders(FileUrl(m_folder).c_str()).GetStatus(), 200);

    const CPageHeaders missing = m_control.GetLocalFileHeaders(FileUrl(m_folder / "gone.css").c_str());
    EXPECT_EQ(missing.GetStatus(), 404);
    EXPECT_EQ(missing.GetContentLength(), 0);
    EXPECT_EQ(missing.GetLastModified(), 0);
    EXPECT_EQ(std::string(missing.GetMimeType().c_str()), "text/css");
    CTestPage gone(FileUrl(m_folder / "gone.html"));
    EXPECT_EQ(m_control.DownloadPage(gone.Get()).GetStatus(), 404);
}

TEST_F(LocalFilesTest, CopyNamesInTheTemporaryFolder) {
    const std::string temp = fetchtest::TempFolder();
    struct Case {
        const char* url;
        const char* extension;
    };
    const Case cases[] = {
        {"http://h.test/", "htm"},           {"http://h.test/dir/app.exe", "bin"},
        {"http://h.test/a.com", "bin"},      {"http://h.test/script.js", "qvxjs"},
        {"http://h.test/file.EXE", "EXE"},   {"http://h.test/page.php?x=a.b", "php"},
        {"http://h.test/style.css", "css"},  {"http://h.test/noext", "htm"},
    };
    for (const Case& c : cases) {
        CTestPage page(c.url);
        const std::string expected = FormatString("%s%p.%s", temp.c_str(), static_cast<void*>(page.Get()), c.extension);
        EXPECT_EQ(WideToUtf8(m_control.GetLocalFile(page.Get(), kLocalFileCopy)), expected) << c.url;
        EXPECT_EQ(WideToUtf8(m_control.GetLocalFile(page.Get(), 7)), expected) << c.url;
        EXPECT_EQ(WideToUtf8(m_control.GetLocalFile(page.Get(), kLocalFileDom)), expected + ".dom") << c.url;
    }

    CTestPage first("http://h.test/same.html");
    CTestPage second("http://h.test/same.html");
    EXPECT_NE(m_control.GetLocalFile(first.Get(), kLocalFileCopy), m_control.GetLocalFile(second.Get(), kLocalFileCopy));

    // A local file's DOM copy goes to the temporary folder, never beside it.
    CTestPage local(FileUrl(m_folder / "x.html"));
    EXPECT_EQ(WideToUtf8(m_control.GetLocalFile(local.Get(), kLocalFileDom)),
              FormatString("%s%p.dom", temp.c_str(), static_cast<void*>(local.Get())));
}

TEST_F(LocalFilesTest, UploadPagesAreReadWhereTheyLieAndStayInTheirFolder) {
    WriteFile(m_folder / "upload" / "sub" / "my page.html", "<p>uploaded</p>");
    WriteFile(m_folder / "x", "outside, keep me");
    WriteFile(m_folder / "upload" / "x", "inside");

    CTestPage uploaded("upload://h/sub/my%20page.html");
    const CPageHeaders headers = m_control.DownloadPage(uploaded.Get());
    EXPECT_EQ(headers.GetStatus(), 200);
    EXPECT_EQ(headers.GetContentLength(), 15);
    EXPECT_EQ(fetchtest::ReadFileBytes((m_folder / "upload" / "sub" / "my page.html").string()), "<p>uploaded</p>");
    EXPECT_EQ(fetchtest::ContentHashOf(uploaded.Get()), AdditiveHash("<p>uploaded</p>"));

    // ".." segments are resolved by the address itself and stay inside.
    CTestPage dotted("upload://h/../../x");
    EXPECT_EQ(WideToUtf8(m_control.GetLocalFile(dotted.Get(), kLocalFileCopy)), (m_folder / "upload" / "x").string());
    EXPECT_EQ(m_control.DownloadPage(dotted.Get()).GetStatus(), 200);

    // Encoded slashes that would climb out are refused: 404, a log line, and
    // the file outside keeps its bytes.
    const std::string log = (m_folder / "log.txt").string();
    g_theLog.StartLogging(kLogError | kLogInfo, Utf8ToWide(log).c_str());
    CTestPage escaping("upload://h/sub/..%2F..%2F..%2Fx");
    EXPECT_TRUE(m_control.GetLocalFile(escaping.Get(), kLocalFileCopy).empty());
    EXPECT_EQ(m_control.DownloadPage(escaping.Get()).GetStatus(), 404);
    EXPECT_EQ(m_control.DownloadForm(escaping.Get(), L"POST", "a=1").GetStatus(), 500);
    EXPECT_EQ(m_control.DownloadHeaders("upload://h/sub/..%2F..%2F..%2Fx").GetStatus(), 404);
    g_theLog.StopLogging();
    EXPECT_EQ(fetchtest::ReadFileBytes((m_folder / "x").string()), "outside, keep me");
    EXPECT_NE(fetchtest::ReadFileBytes(log).find("outside the upload folder"), std::string::npos);
}

TEST_F(LocalFilesTest, TransfersWriteOnlyInsideTheTemporaryFolder) {
    CLoopbackServer server;
    server.Serve("/p", Reply::Text("text/html", "<p>new</p>"));
    const fs::path user = m_folder / "user.html";
    WriteFile(user, "precious");
    const std::string log = (m_folder / "log.txt").string();
    g_theLog.StartLogging(kLogError, Utf8ToWide(log).c_str());

    CTestPage page(server.HttpUrl("/p"));
    page->SetLocalFileName(Utf8ToWide(user.string()));
    EXPECT_EQ(m_control.DownloadPage(page.Get()).GetStatus(), 500);
    EXPECT_EQ(m_control.DownloadForm(page.Get(), L"GET", "").GetStatus(), 500);
    g_theLog.StopLogging();
    EXPECT_EQ(fetchtest::ReadFileBytes(user.string()), "precious");
    EXPECT_EQ(server.RequestCount(), 0u);
    EXPECT_NE(fetchtest::ReadFileBytes(log).find("outside the temporary folder"), std::string::npos);
}

TEST_F(LocalFilesTest, HeaderProbeWithFileSchemeInTheQueryReachesTheServer) {
    CLoopbackServer server;
    server.Serve("/", Reply::Text("text/plain", "root"));
    const std::string url = server.HttpUrl("/?u=file://x");
    EXPECT_EQ(m_control.DownloadHeaders(url.c_str()).GetStatus(), 200);
    ASSERT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(server.Requests()[0].m_target, "/?u=file://x");
}

class FixedRegistry : public IMimeTypeRegistry {
public:
    std::string PreferredMimeType(const std::string& extension) override {
        return extension == "png" ? "image/x-test-png" : "";
    }
};

TEST_F(LocalFilesTest, MimeTypesByExtension) {
    struct Case {
        const char* url;
        const char* type;
    };
    const Case cases[] = {
        {"http://h.test/dir/", "text/html"},
        {"http://h.test/readme", "text/html"},
        {"http://h.test/a.xhm", "application/xhtml+xml"},
        {"http://h.test/icon.icns", "image/icns"},
        {"http://h.test/logo.png", "image/png"},
        {"http://h.test/x.unknownext", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CBrowserControl::MimeTypeFromUrl(c.url), c.type) << c.url;
    // The query never lends its extension.
    EXPECT_NE(CBrowserControl::MimeTypeFromUrl("http://h.test/page.php?x=a.css"), "text/css");

    SetMimeTypeRegistry(std::make_shared<FixedRegistry>());
    EXPECT_EQ(CBrowserControl::MimeTypeFromUrl("http://h.test/logo.png"), "image/x-test-png");
    EXPECT_EQ(CBrowserControl::MimeTypeFromUrl("http://h.test/style.css"), "text/css");

    EXPECT_EQ(CBrowserControl::MimeTypeFromExtension(".wav"), "audio/wave");
    EXPECT_EQ(CBrowserControl::MimeTypeFromExtension(".jpe"), "image/jpeg");
    EXPECT_EQ(CBrowserControl::MimeTypeFromExtension(".CSS"), "");
    EXPECT_EQ(CBrowserControl::MimeTypeFromExtension("css"), "");

    CMimeTypesFile table;
    table.LoadText("# comment\ntext/x-a\tfoo bar\n\ntext/x-b foo # later entries lose\n");
    EXPECT_EQ(table.PreferredMimeType("foo"), "text/x-a");
    EXPECT_EQ(table.PreferredMimeType("bar"), "text/x-a");
    EXPECT_EQ(table.PreferredMimeType("FOO"), "");
}

}  // namespace
