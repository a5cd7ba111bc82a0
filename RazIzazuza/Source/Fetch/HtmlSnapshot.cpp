/*
 * Decides whether a page depends on its scripts and turns its rendered markup into a snapshot
 * file. GetDomSnapshot checks the parsed DOM for scripting, asks the virtual GetHtmlText for the
 * text and passes it to the re-indenting or the Tidy save. IsScriptHeavyPage is a separate test on
 * the same validator's page and document. WriteWholeFile replaces a file and reports success only
 * for a complete write.
 */
#include "Fetch/HtmlSnapshot.h"

#include <cerrno>
#include <cstdio>

#include "Check/Validator.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Foundation/DebugLog.h"
#include "Foundation/FileHandle.h"
#include "Foundation/HostInterface.h"
#include "Foundation/TextConvert.h"
#include "Linux/BrowserControl.h"

namespace {

// The closing outerHTML expression is the script's result, so it must stay last. Shadow markup
// goes in front of the host's own children.
constexpr const char* kShadowDomScript =
    "for (let el of document.getElementsByTagName('*')) {  if (el.shadowRoot) {  el.setAttribute( "
    "'qvx-shadow-host', '' );  el.innerHTML = '<qvx-shadow-root>' + el.shadowRoot.innerHTML + "
    "'</qvx-shadow-root>' + el.innerHTML; } } document.querySelectorAll('head audio').forEach(e => "
    "e.remove());document.documentElement.outerHTML;";

// Scripts that build or rewrite the page, leaving out the jQuery library and
// the analytics tag that nearly every page carries.
constexpr const wchar_t* kBuildingScriptPath =
    L"/doc/html//script[ ( @async or @src"
    L" or contains( translate( ., 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz' ), 'settimeout' )"
    L" or contains( translate( ., 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz' ), 'innerhtml' )"
    L" or contains( translate( ., 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz' ), 'outerhtml' )"
    L" or contains( translate( ., 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz' ), 'xmlhttprequest' ) )"
    L" and not( contains( @src, 'jquery' ) ) and not( contains( @src, 'google-analytics.com' ) )"
    L" and not( contains( ., 'google-analytics.com' ) ) ]";

NarrowString PageUrlOf(CValidator* validator) {
    CPage* page = validator ? validator->GetPage() : nullptr;
    return page ? UtfAsString(page->GetUrlWithoutFragment()) : NarrowString();
}

}  // namespace

std::string CHtmlSnapshot::GetShadowDomScript() { return kShadowDomScript; }

WideString CHtmlSnapshot::GetDomPath() const {
    CBrowserControl* browser = HostGetBrowserControl();
    CPage* page = m_validator ? m_validator->GetPage() : nullptr;
    if (!browser || !page) return {};
    return browser->GetLocalFile(page, kLocalFileDom);
}

bool CHtmlSnapshot::GetDomSnapshot(bool isHtml5) {
    const NarrowString url = PageUrlOf(m_validator);
    g_theLog.Log(kLogTrace, "CHtmlSnapshot::GetDomSnapshot: IN %hs\n", url.c_str());
    bool gotSnapshot = false;
    // The null test must come first, as the query dereferences the validator.
    const bool scripted =
        m_validator &&
        !m_validator->GetDocument().SelectSingleNode(L"/doc//*[ @onload or @onclick or self::script ]").IsNull();
    if (m_hasHtml && scripted) {
        const std::string text = GetHtmlText();
        // With an empty text neither save runs, so a snapshot file already there is left alone.
        if (!text.empty()) gotSnapshot = isHtml5 ? SaveReindentedDom(text) : SaveTidiedDom(text);
    }
    g_theLog.Log(kLogTrace, "CHtmlSnapshot::GetDomSnapshot bGotSnapshot=%d OUT\n", gotSnapshot ? 1 : 0);
    return gotSnapshot;
}

// The caller owns the returned object; the web view in init is only pointed to and is not deleted
// with it.
CWebViewHtmlSnapshot* CWebViewHtmlSnapshot::Create(InitData init, CValidator* validator) {
    return new CWebViewHtmlSnapshot(std::move(init), validator);
}

std::string CWebViewHtmlSnapshot::GetHtmlText() {
    std::string text;
    CPage* page = m_validator ? m_validator->GetPage() : nullptr;
    if (page) {
        const CPooledString& doctype = page->GetDoctype();
        // An element's outerHTML never includes the doctype, so the page's own goes in front. A
        // null or empty one adds no line.
        if (doctype.c_str() && *doctype.c_str()) {
            text = doctype.c_str();
            text += "\r\n";
        }
    }
    text += m_html;
    return text;
}

bool IsScriptHeavyPage(CValidator* validator) {
    CPage* page = validator ? validator->GetPage() : nullptr;
    if (!page) return false;
    if (page->GetOwnLink() && IsJavaScriptRoutingUrl(page->GetOwnLink()->GetUrlText())) return true;
    // The first query finds a body child with any id other than SITE_CONTAINER. Finding none
    // counts as script-built, which also covers a body without child elements.
    CXmlDoc& document = validator->GetDocument();
    // The markup parser folds ID values to lower case.
    if (document
            .SelectSingleNode(L"/doc/html/body/*[ not( translate( @id, 'abcdefghijklmnopqrstuvwxyz', "
                              L"'ABCDEFGHIJKLMNOPQRSTUVWXYZ' ) = 'SITE_CONTAINER' ) ]")
            .IsNull())
        return true;
    if (!document.SelectSingleNode(L"/doc/html/body//*[ @data-bind ]").IsNull()) return true;
    return !document.SelectSingleNode(kBuildingScriptPath).IsNull();
}

bool WriteWholeFile(const WideString& path, std::string_view text) {
    if (path.empty()) return false;
    // An earlier page's snapshot under the same name must not survive a
    // failed write.
    const NarrowString native = WideToUtf8(path);
    // A file that does not exist is fine; any other failure stops before the path is opened.
    if (std::remove(native.c_str()) != 0 && errno != ENOENT) {
        g_theLog.Log(kLogError, "WriteWholeFile: cannot remove %ls err=%d\n", path.c_str(), errno);
        return false;
    }
    CFileHandle file;
    if (file.fopen(path, L"wb") != 0) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file.Get()) == text.size();
    // Closed even after a short write, and checked because buffered bytes may fail only at this
    // point. An empty text succeeds and leaves an empty file.
    const bool closed = file.fclose() == 0;
    if (!written || !closed) {
        g_theLog.Log(kLogError, "WriteWholeFile: writing %ls failed\n", path.c_str());
        return false;
    }
    return true;
}
