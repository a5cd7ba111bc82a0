/*
 * Turns a map template into the text before and after a generated map. CheckValid, OutputHeader
 * and OutputFooter each rewind the one open stream and run a new scanner over it, so they can be
 * called in any order once Open has succeeded. Markers are replaced token by token, and other text
 * is copied as matched. Failures of CError or string type inside these three are logged and end
 * the operation, which may leave partial output; Open lets its error reach the caller.
 */
#include "Reports/TemplateFile.h"

#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/Escape.h"
#include "Foundation/HostInterface.h"
#include "Foundation/TextConvert.h"
#include "Prefs/Prefs.h"
#include "Reports/TemplateScanner.h"

namespace {

constexpr const char* kTemplateSource = "TemplateFile.cpp";

void Write(std::ostream& out, const char* bytes, std::size_t length) {
    out.write(bytes, static_cast<std::streamsize>(length));
}

void WriteMatch(std::ostream& out, const CTemplateScanner& scanner) {
    Write(out, scanner.YYText(), static_cast<std::size_t>(scanner.YYLeng()));
}

// The start page's short title, escaped; false when there is no current site.
bool WriteTitle(std::ostream& out) {
    const CSite* site = g_theWeb.GetStartSite();
    if (!site) return false;
    const CPage* page = site->GetStartPage();
    // A site without a start page still counts as handled: nothing is written and the marker
    // disappears.
    if (!page) return true;
    const UtfString escaped = XmlEscape(page->GetShortTitle().c_str(), kXmlEscapeUtf8);
    Write(out, reinterpret_cast<const char*>(escaped.data()), escaped.size());
    return true;
}

void WriteVersion(std::ostream& out) {
    const UtfString product = HostGetProductId();
    Write(out, reinterpret_cast<const char*>(product.data()), product.size());
}

// Runs an operation under the handler every template operation shares: its
// failures are logged and end it quietly.
template <class Body>
void Guarded(const char* name, Body&& body) {
    try {
        body();
    } catch (CError* error) {
        g_theLog.Log(kLogError, "CTemplateFile::%hs caught unexpected error\n", name);
        // Errors are thrown as heap pointers, so the handler that stops one has to delete it.
        // Exceptions of other types pass through.
        CError::Delete(error);
    } catch (const char* message) {
        g_theLog.Log(kLogInfo, "CTemplateFile::%hs caught error %hs\n", name, message);
    }
}

}  // namespace

CTemplateFile::~CTemplateFile() {
    if (m_file.is_open()) m_file.close();
}

void CTemplateFile::Open(const WideString& path) {
    if (m_file.is_open()) {
        // A second Open keeps the first file and only marks the stream as failed. The next Rewind
        // clears that mark.
        m_file.setstate(std::ios::failbit);
        return;
    }
    m_file.open(WCharsToUtf8String(path.c_str()), std::ios::in | std::ios::binary);
    if (!m_file.is_open()) {
        auto* error = new CTemplateError(kErrTemplateMissingSave, kTemplateSource, __LINE__);
        g_theLog.Log(kLogError, "CTemplateFile::Open: can't open %ls\n", path.c_str());
        throw error;
    }
}

bool CTemplateFile::Rewind() {
    if (!m_file.is_open()) throw new CInternalError(kErrInternal, kTemplateSource, __LINE__);
    // An earlier scan leaves the stream at its end with flags set, and seekg does nothing on a
    // failed stream, so the flags are cleared first.
    m_file.clear();
    m_file.seekg(0, std::ios::beg);
    return !m_file.fail() && !m_file.bad();
}

bool CTemplateFile::CheckValid() {
    // Kept outside the lambda so that an answer remains after a throw. With no file open, Rewind
    // throws before a token is read and the result is false.
    bool valid = false;
    Guarded("CheckValid", [&] {
        if (!Rewind()) return;
        CTemplateScanner scanner(&m_file);
        for (int token = scanner.Scan(); token != TplEnd; token = scanner.Scan())
            if (token == TplSplit) valid = true;
    });
    return valid;
}

void CTemplateFile::OutputHeader(std::ostream& out, bool siteMapPage) {
    Guarded("OutputHeader", [&] {
        if (!Rewind()) throw new CInternalError(kErrInternal, kTemplateSource, __LINE__);
        CTemplateScanner scanner(&m_file);
        // A template without a split marker is written out whole as the header, up to its end or
        // the first NUL.
        for (int token = scanner.Scan(); token != TplEnd && token != TplSplit; token = scanner.Scan()) {
            switch (token) {
            case TplNewline:
                out.put('\n');
                break;
            case TplTitle:
                // The result is ignored: without a current site the marker becomes nothing here,
                // while the footer copies the marker itself.
                WriteTitle(out);
                break;
            case TplVersion:
                WriteVersion(out);
                break;
            case TplMeta:
                if (siteMapPage) out << "<meta http-equiv='X-UA-Compatible' content='IE=5' >";
                // Depends on the preference alone, so it applies to ordinary maps as well as
                // site-map pages.
                if (CPrefs::Global().m_noFollowMaps.m_value != 0)
                    out << "<meta name='robots' content='noindex, nofollow' >";
                break;
            case TplPreamble:
                if (siteMapPage) out << "<!-- site map -->";
                break;
            case TplCss:
                // Written unescaped, so m_styleText must already be fit for the place where the
                // marker stands.
                out << m_styleText;
                break;
            default:
                WriteMatch(out, scanner);
                break;
            }
        }
    });
}

void CTemplateFile::OutputFooter(std::ostream& out) {
    Guarded("OutputFooter", [&] {
        if (!Rewind()) throw new CInternalError(kErrInternal, kTemplateSource, __LINE__);
        CTemplateScanner scanner(&m_file);
        int token = scanner.Scan();
        while (token != TplEnd && token != TplSplit) token = scanner.Scan();
        // A NUL ends the skipping too; what follows it is still the footer.
        if (token == TplEnd && !scanner.AtNul()) return;
        // Starts just after the split marker or the NUL, since the scanner keeps its place.
        for (token = scanner.Scan(); token != TplEnd; token = scanner.Scan()) {
            switch (token) {
            case TplNewline:
                out.put('\n');
                break;
            case TplTitle:
                // A crawled title is escaped here too: it must not become markup.
                if (!WriteTitle(out)) WriteMatch(out, scanner);
                break;
            case TplVersion:
                WriteVersion(out);
                break;
            // Meta, preamble and CSS markers land here too, as does a second split marker: in the
            // footer they are copied as written.
            default:
                WriteMatch(out, scanner);
                break;
            }
        }
    });
}
