/*
 * Builds the pieces that fetch tests share. A page is made from a link and registered back on it,
 * a site is made from a start link, and the process is prepared once. PrepareProcess sets the
 * proxy variables before libcurl and the preferences are first used.
 */
#include "MinimalBrowserControl.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "Foundation/TextConvert.h"
#include "Prefs/Prefs.h"

bool CTextRendererDouble::CanShowMimeType(const char* mimeType) {
    return std::strncmp(mimeType, "text/", 5) == 0 || std::strstr(mimeType, "xhtml") || std::strstr(mimeType, "svg");
}

// The page is constructed from *m_link, so m_link must stay declared before m_page. Destruction
// then runs in reverse, and the page goes before its link.
CTestPage::CTestPage(const std::string& url, CSite* site, CPage* from, int kind)
    : m_link(std::make_unique<CLink>(from, url.c_str(), kind)),
      m_page(std::make_unique<CPage>(site, *m_link)) {
    m_page->AddLinkIn(m_link.get());
}

CTestPage::~CTestPage() = default;

std::unique_ptr<CSite> MakeTestSite(const std::string& startUrl) {
    CLink start(nullptr, startUrl.c_str(), kLinkHyperlink);
    return std::make_unique<CSite>(start);
}

namespace fetchtest {

void PrepareProcess() {
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        // No proxy may stand between the tests and their loopback server.
        setenv("no_proxy", "127.0.0.1,localhost", 1);
        setenv("NO_PROXY", "127.0.0.1,localhost", 1);
        curl_global_init(CURL_GLOBAL_ALL);
        CPrefs::Global();
    });
}

std::string TempFolder() {
    return WideToUtf8(CPrefs::Global().m_tmpDir);
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string ReadFileBytes(const std::wstring& path) {
    return ReadFileBytes(WideToUtf8(path));
}

std::uint64_t ContentHashOf(const CPage* page) {
    const std::vector<unsigned char> bytes = page->GetContentHash();
    std::uint64_t value = 0;
    // Walks from the last byte to the first, so byte 0 ends up lowest: the bytes 34 12 (hex) give
    // 0x1234.
    for (std::size_t i = bytes.size(); i-- > 0;) value = (value << 8) | bytes[i];
    return value;
}

}  // namespace fetchtest
