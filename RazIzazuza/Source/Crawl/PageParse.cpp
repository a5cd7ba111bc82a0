// The link extractor's entry: one scan and parse of a page's local copy.
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>

#include "Check/Validator.h"
#include "Crawl/HtmlCompiler.h"
#include "Crawl/HtmlLexer.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/PageHeaders.h"
#include "Crawl/Web.h"
#include "Foundation/Charset.h"
#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/TextConvert.h"
#include "Linux/Thread.h"

namespace {

// The charset a byte-order mark announces, or null. Read from the stream the
// parse uses, which is then back at its start.
const char* SniffByteOrderMark(std::istream& stream) {
    unsigned char bytes[3] = {};
    // A file under three bytes fails this read and yields null, even if it holds just a two-byte
    // mark.
    const bool whole = static_cast<bool>(stream.read(reinterpret_cast<char*>(bytes), 3));
    // A short read leaves the fail bit set, and seekg does nothing while it is set, so clearing
    // comes first.
    stream.clear();
    stream.seekg(0);
    if (!whole) return nullptr;
    if (bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) return "utf-8";
    // Both byte orders give the same label; which one it was is not reported.
    if ((bytes[0] == 0xFE && bytes[1] == 0xFF) || (bytes[0] == 0xFF && bytes[1] == 0xFE)) return "utf-16";
    return nullptr;
}

}  // namespace

void CPage::ParseFile(const wchar_t* path, CValidator* check, std::int32_t fixedLine, std::int32_t fixedColumn) {
    const CPerfTimerScope timing(g_theWeb.GetTimer(kTimerParseTagSoup));
    const wchar_t* widePath = path ? path : L"";
    const char* url = m_ownLink ? m_ownLink->GetUrlText() : "";
    g_theLog.Log(kLogInfo, "\nCPage::ParseFile %ls (%hs)\n", widePath, url);

    const NarrowString narrowPath = WCharsToUtf8String(widePath);

    try {
        std::ifstream stream(narrowPath);
        // Caught below as text, so a file that cannot be opened is only logged and the page keeps
        // its title.
        if (!stream.is_open()) throw "couldn't open file";
        const char* bomLabel = SniffByteOrderMark(stream);

        CPageScanAdapter scanPage(this);
        CHtmlScanner scanner(&stream, &scanPage);
        CHtmlCompiler compiler(&scanner, this, check, fixedLine, fixedColumn);

        if (bomLabel) {
            CThreadLock guard(g_theWeb.GetMutex());
            // Copied, because SetCharset replaces the very text this comes from.
            const NarrowString current = m_headers.GetCharset().c_str();
            // Done before the parse, so that priority 5 already outranks a charset declared in the
            // markup (3) as well as the HTTP one (4).
            m_headers.SetCharset(CharsetToUtf(bomLabel, current.c_str()), kCharsetPriorityBom);
        }

        compiler.Parse();
        compiler.FlushPending();

        bool untitled = false;
        {
            CThreadLock guard(g_theWeb.GetMutex());
            untitled = m_title.IsEmpty();
        }
        // Called once the lock scope above has ended; an untitled page goes by its URL.
        if (untitled) SetTitle(url);
    } catch (const char* message) {
        // Saved before logging, which may itself change errno.
        const int error = errno;
        g_theLog.Log(kLogInfo, "CPage:Parse %ls (%hs) errno=%d caught error: %hs\n", widePath, url, error,
                     message ? message : "");
    } catch (CError* error) {
        g_theLog.Log(kLogError, "CPage::Parse caught unexpected error\n");
        // These errors are thrown by pointer, so the handler has to dispose of them.
        CError::Delete(error);
    }
}
