/*
 * Reads back the view-source files written for a page, and points the global report template
 * folder at the echo templates while a CEchoTemplates lives. That object must exist before the
 * pages are written, or LoadEchoedDom finds no echoed DOM in them.
 */
#include "ViewSourcePages.h"

#include <fstream>
#include <iterator>

#include "Crawl/Page.h"
#include "Foundation/TextConvert.h"
#include "Linux/XmlDoc.h"
#include "Prefs/Prefs.h"
#include "Reports/SiteMap.h"

namespace viewsource {

CEchoTemplates::CEchoTemplates() : m_saved(CPrefs::Global().m_reportTemplateDir) {
    CPrefs::Global().m_reportTemplateDir = Utf8ToWide(std::string(ZEN_FIXTURES_DIR) + "/reports/viewsource/echo/");
    ClearTempThumbnails();
}

CEchoTemplates::~CEchoTemplates() { CPrefs::Global().m_reportTemplateDir = m_saved; }

std::string ReadPage(CPage* page, int view) {
    if (!page) return {};
    // A file that cannot be opened also reads as an empty string.
    std::ifstream in(WideToUtf8(page->GetViewSourceFileNames(CSiteMap::GetCurrentMap(), view)), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool LoadEchoedDom(CPage* page, CXmlDoc& dom, int view) {
    const std::string text = ReadPage(page, view);
    // Only the frame's copy: the source lines after it need not be XML.
    const std::size_t open = text.find("<dom>");
    const std::size_t close = text.find("</dom>");
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    // The 5 is the length of the opening tag: with open 1 and close 12, six characters from
    // position 6 are taken.
    dom.LoadXML(MakeUtf(text.substr(open + 5, close - open - 5)));
    return dom.IsLoaded();
}

}  // namespace viewsource
