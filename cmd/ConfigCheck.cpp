/*
 * Loads a configuration and puts what is wrong with it into readable lines. LoadConfiguration
 * tries the normal load and, for corrupt contents, has LoadFailure parse the file again with
 * libxml2 to find the reason, which it prints before throwing. CheckConfiguration expects a loaded
 * document: it tests the root name, then runs CheckSiteSettings on each site, where a CProblems
 * object gathers the findings. Those are returned to the caller and not printed.
 */
#include "ConfigCheck.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "CrawlerApp.h"
#include "Fetch/UrlParser.h"
#include "Foundation/Error.h"
#include "Foundation/HostInterface.h"
#include "Foundation/TextConvert.h"
#include "Linux/NativePath.h"
#include "Linux/XmlDoc.h"
#include "Linux/XmlOwners.h"

namespace {

constexpr const char* kConfigSource = "ConfigCheck.cpp";

// The first error of the parse: the later ones mostly echo it.
thread_local NarrowString t_firstError;

// Warnings go by unrecorded, and an error is kept while no text is held yet, so the text must be
// cleared before each parse.
void KeepFirstError(void*, xmlErrorPtr error) {
    if (t_firstError.empty() && error && error->level >= XML_ERR_ERROR) t_firstError = DescribeXmlError(error);
}

// "line L, column C: message" of a file libxml2 refuses with these options;
// empty when it parses.
NarrowString ParseFailure(const WideString& path, int options) {
    ParserContextOwner parser(xmlNewParserCtxt());
    if (!parser) return NarrowString();
    parser->sax->serror = KeepFirstError;
    // The variable outlives the call and LoadFailure may parse twice: without this, a second
    // failing parse would return the first one's message.
    t_firstError.clear();
    XmlDocOwner doc(xmlCtxtReadFile(parser.get(), ToNativePath(path).c_str(), nullptr,
                                    options | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (doc) return NarrowString();
    // The context's last error stands in when the handler caught nothing. Trailing line breaks
    // come off because the text goes into a one-line report.
    NarrowString first = t_firstError.empty() ? DescribeXmlError(&parser->lastError) : t_firstError;
    while (!first.empty() && (first.back() == '\n' || first.back() == ' ')) first.pop_back();
    return first;
}

// Why the file does not load, in one line; empty when it parses. A file that
// only a parse without libxml2's size limits reads is well-formed: the limit
// is what refused it.
WideString LoadFailure(const WideString& path) {
    const NarrowString failure = ParseFailure(path, 0);
    if (failure.empty()) return WideString();
    // An attribute value of 11000000 bytes fails the first parse and passes this one, so the size
    // message is chosen; a missing end tag fails both and gets the message below.
    if (ParseFailure(path, XML_PARSE_HUGE).empty()) {
        return L"The configuration file " + path + L" has a text or attribute value longer than the " +
               std::to_wstring(XML_MAX_TEXT_LENGTH) + L" bytes libxml2 allows: " + Utf8ToWide(failure);
    }
    return L"The configuration file " + path + L" is not well-formed XML: " + Utf8ToWide(failure);
}

bool IsWholeNumber(const NarrowString& text) {
    const NarrowString value = TrimmedText(text);
    if (value.empty()) return false;
    // strtoll sets errno on overflow but does not clear it, so an old value would spoil the test.
    errno = 0;
    char* end = nullptr;
    (void)std::strtoll(value.c_str(), &end, 10);
    // "-5" and " 12 " pass; "12px" leaves a rest at end, and "99999999999999999999" is out of
    // range.
    return errno == 0 && end && *end == '\0' && value.find_first_of("0123456789") != NarrowString::npos &&
           value.find_first_of(" \t\r\n") == NarrowString::npos;
}

// "PageLimit is not a whole number: abc"; the value last, as it stands, so
// that no quoting is needed.
WideString Problem(const WideString& name, const wchar_t* what, const NarrowString& value) {
    return name + L" " + what + L": " + Utf8ToWide(value);
}

// Each check appends to m_found in call order, and Take hands the list over at the end. The site
// is held by reference and must outlive the object.
class CProblems {
public:
    explicit CProblems(const CXmlNode& site) : m_site(site) {}

    // A whole number, or empty for the default.
    void Number(const wchar_t* xpath, const wchar_t* shown) {
        for (const NarrowString& value : Values(xpath)) {
            if (TrimmedText(value).empty() || IsWholeNumber(value)) continue;
            m_found.push_back(Problem(shown, L"is not a whole number", value));
        }
    }

    void Boolean(const wchar_t* name) {
        for (const NarrowString& value : Values(name)) {
            // Surrounding blanks are forgiven but case is not: "True" is reported.
            const NarrowString text = TrimmedText(value);
            if (text.empty() || text == "true" || text == "false") continue;
            m_found.push_back(Problem(name, L"is neither true nor false", value));
        }
    }

    void Scope() {
        for (const NarrowString& value : Values(L"Scope")) {
            // Compared as it stands, without trimming, so " scopePage" is reported although an
            // empty value passes.
            if (value.empty()) continue;
            bool known = false;
            for (const char* name : {"scopePage", "scopeUpload", "scopePageAndLinks", "scopeFolder"}) {
                known = known || value == name;
            }
            if (!known) {
                m_found.push_back(Problem(L"Scope",
                                          L"is none of scopePage, scopePageAndLinks, scopeFolder and scopeUpload "
                                          L"(leave Scope out for the entire site)",
                                          value));
            }
        }
    }

    // Every address must parse on its own and name a scheme the crawl fetches.
    void Addresses(const wchar_t* name) {
        for (const NarrowString& value : Values(name)) {
            if (value.empty()) continue;
            const CUrlParser url(value.c_str());
            const NarrowString scheme = UtfAsString(url.m_scheme);
            const bool fetchable = scheme == "http" || scheme == "https" || scheme == "file" || scheme == "upload";
            // Tested ahead of the scheme, so that a broken address gets one message, the more
            // basic one; a usable ftp address gets the second.
            if (!url.IsUsable()) {
                m_found.push_back(Problem(name, L"is not a valid address", value));
            } else if (!fetchable) {
                m_found.push_back(Problem(name, L"is not an http, https or file address", value));
            }
        }
    }

    std::vector<WideString> Take() { return std::move(m_found); }

private:
    // One entry for each matching node: a repeated setting is checked each time, and an absent one
    // gives an empty list and no problem.
    std::vector<NarrowString> Values(const wchar_t* xpath) const {
        std::vector<NarrowString> values;
        CXmlNodeList nodes(m_site, xpath);
        for (long i = 0; i < nodes.GetCount(); ++i) values.push_back(WideToUtf8(nodes.GetItem(i).GetText(L".", L"")));
        return values;
    }

    const CXmlNode& m_site;
    std::vector<WideString> m_found;
};

bool IsConfigurationRoot(std::string_view name) {
    // The accepted roots follow from kSiteXPaths, while the message in CheckConfiguration spells
    // the names out by hand and has to be kept in step.
    for (const wchar_t* xpath : CCrawlerApp::kSiteXPaths) {
        // "/Site", "/Sites/Site", "/Tessaline...": the first step names the root.
        const NarrowString root = WideToUtf8(xpath + 1).substr(0, WideToUtf8(xpath + 1).find('/'));
        if (name == root) return true;
    }
    return false;
}

}  // namespace

NarrowString TrimmedText(const NarrowString& text) {
    const std::size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == NarrowString::npos) return NarrowString();
    // " 12 " has begin 1 and last 2, so the length is 2 - 1 + 1 = 2.
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

void LoadConfiguration(CXmlDoc& doc, const WideString& path) {
    try {
        doc.LoadDoc(path, 0);
    } catch (CError* error) {
        if (error->GetCode() != kErrCorruptContents) throw;
        const WideString text = LoadFailure(path);
        // A file that parses after all leaves nothing to explain, so the original error goes on.
        if (text.empty()) throw;
        // Deleted once no rethrow can follow; up to here a bare throw still needs the object.
        CError::Delete(error);
        HostReportMessage(text.c_str(), kHostMessageError);
        throw new CSilentError(0, kConfigSource, __LINE__);
    }
}

// The order of the calls is the order of the lines returned. Number takes the path to search and
// the name to show, which differ for attributes.
std::vector<WideString> CheckSiteSettings(const CXmlNode& site) {
    CProblems problems(site);
    problems.Addresses(L"ProcessURL");
    problems.Number(L"PageLimit", L"PageLimit");
    problems.Number(L"RetryCount", L"RetryCount");
    problems.Boolean(L"UseRobotsTxt");
    problems.Boolean(L"SaveSiteFile");
    problems.Scope();
    problems.Number(L"ExpectedResults/class/@expected", L"ExpectedResults class expected");
    problems.Number(L"Credential/@port", L"Credential port");
    return problems.Take();
}

std::vector<WideString> CheckConfiguration(const CXmlDoc& doc) {
    const CXmlElement root(doc);
    const NarrowString name = UtfAsString(root.GetTagName());
    // With a wrong root, this one line is the whole result and no site is looked at.
    if (!IsConfigurationRoot(name)) {
        return {L"The root element of the configuration is " + Utf8ToWide(name) +
                L", not Site, Sites or Tessaline.ZentropeNet.Server.ProcessWorker"};
    }
    std::vector<WideString> found;
    for (const wchar_t* xpath : CCrawlerApp::kSiteXPaths) {
        CXmlNodeList sites(doc, xpath);
        for (long i = 0; i < sites.GetCount(); ++i) {
            const CXmlNode site = sites.GetItem(i);
            if (site.IsNull()) continue;
            for (WideString& problem : CheckSiteSettings(site)) found.push_back(std::move(problem));
        }
    }
    return found;
}
