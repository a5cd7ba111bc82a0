/*
 * Turns the HTML parser's callbacks for one page into links, meta data, a title, a doctype and a
 * charset on that page. Attribute callbacks fill a pending link, meta or param record, and the
 * matching Add call moves that record out and acts on it, so the attributes must arrive before
 * their Add call. A link becomes a CLink that is handed to the page, either as its base or as an
 * outgoing link. FlushPending deals with a link or meta still held. Page headers are read and
 * written under the web's mutex.
 */
#include "Crawl/HtmlCompiler.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "Check/Validator.h"
#include "Crawl/Link.h"
#include "Crawl/LocData.h"
#include "Crawl/Page.h"
#include "Crawl/PageHeaders.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Fetch/UrlParser.h"
#include "Foundation/Charset.h"
#include "Foundation/DebugLog.h"
#include "Foundation/HostInterface.h"
#include "Foundation/TextConvert.h"
#include "Linux/Thread.h"
#include "Prefs/Prefs.h"

namespace {

constexpr int kStatusAnalyzingLink = 50010;

// Matches anywhere in the text, not whole words: "NOFOLLOW" is found in "noindex,nofollow", and
// "url" in "baseURL2".
bool ContainsNoCase(const std::string& text, const char* word) {
    return strcasestr(text.c_str(), word) != nullptr;
}

bool EqualsNoCase(const std::string& text, const char* word) { return strcasecmp(text.c_str(), word) == 0; }

// The pointer belongs to the argument, so the UtfString must outlive every use of the result.
const char* Chars(const UtfString& text) { return reinterpret_cast<const char*>(text.c_str()); }

// The HTML standard's ASCII white space.
bool IsAsciiBlank(unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

}  // namespace

// ---- The scanner's view of the page ----------------------------------------------

NarrowString CPageScanAdapter::GetCharsetLabel() {
    // The returned string is built before the guard is released, so the header text is read
    // entirely under the lock.
    CThreadLock guard(g_theWeb.GetMutex());
    return m_page->Headers().GetCharset().c_str();
}

void CPageScanAdapter::SetCharset(const char* label, int priority) {
    CThreadLock guard(g_theWeb.GetMutex());
    CPageHeaders& headers = m_page->Headers();
    // The label itself is converted with the charset in force so far. Reading the old value and
    // setting the new one share a single lock, so no other holder of the mutex can change the
    // charset in between.
    const NarrowString current = headers.GetCharset().c_str();
    headers.SetCharset(CharsetToUtf(label ? label : "", current.c_str()), priority);
}

void CPageScanAdapter::SetXmlMarkup() { m_page->SetFlags(CPage::kFlagXml, true); }

// ---- The compiler ------------------------------------------------------------------

CHtmlCompiler::CHtmlCompiler(CHtmlScanner* scanner, CPage* page, CValidator* check, std::int32_t fixedLine,
                             std::int32_t fixedColumn)
    : CHtmlParserDriver(scanner),
      m_page(page),
      m_check(check),
      m_startTime(std::time(nullptr)),
      m_fixedLine(fixedLine),
      m_fixedColumn(fixedColumn) {}

CHtmlCompiler::~CHtmlCompiler() = default;

NarrowString CHtmlCompiler::PageCharset() const {
    CThreadLock guard(g_theWeb.GetMutex());
    return m_page->Headers().GetCharset().c_str();
}

// The charset is looked up at each call, so one declared halfway through the page applies only to
// text converted after it. Null text converts as an empty string. The lookup takes the web's
// mutex.
UtfString CHtmlCompiler::Convert(const char* text) const {
    return CharsetToUtf(text ? text : "", PageCharset().c_str());
}

std::int64_t CHtmlCompiler::LinkLocation(const CHtmlLocation& location) const {
    // One non-zero value is enough to put every link at the fixed position: a fixed line of 12
    // with column 0 gives the key for 12 and 0, whatever the parser reports.
    if (m_fixedLine != 0 || m_fixedColumn != 0)
        return MakeLocationKey(static_cast<std::uint32_t>(m_fixedLine), static_cast<std::uint32_t>(m_fixedColumn));
    return MakeLocationKey(static_cast<std::uint32_t>(location.begin.line),
                           static_cast<std::uint32_t>(location.begin.column));
}

// Called once for a URL that arrives through AttrURL and once for a link made by AddURL with a
// text. AddURL without arguments does not call it, because AttrURL has already counted that URL.
void CHtmlCompiler::CountItem() {
    ++m_item;
    // The status line is touched only once a long parse runs past its first second.
    if (std::time(nullptr) > m_startTime) HostSetStatusById(kStatusAnalyzingLink, static_cast<int>(m_item));
}

// Remembers where the current tag begins. AddURL without arguments gets no location of its own and
// reads this one, so it has to be set before that call.
void CHtmlCompiler::SetTagLocation(const CHtmlLocation& location) {
    m_tagLine = location.begin.line;
    m_tagColumn = location.begin.column;
}

void CHtmlCompiler::AttrURL(const char* text, int kind, const CHtmlLocation&) {
    // The record holds one URL. A second URL arriving before the first was added would overwrite
    // it, so the first is put through AddURL now, with the rel it has gathered.
    if (m_pendingLink && m_pendingLink->m_hasUrl) {
        g_theLog.Log(kLogInfo, "AttrURL adding unused link %hs\n", Chars(m_pendingLink->m_url));
        AddURL();
    }
    g_theLog.Log(kLogTrace, "AttrURL %hs\n", text ? text : "");
    // A record may already exist without a URL, made by AttrRel. It is reused, so rel counts
    // whether it comes before or after the address.
    if (!m_pendingLink) m_pendingLink = std::make_unique<CPendingLink>();
    m_pendingLink->m_hasUrl = true;
    m_pendingLink->m_url = Convert(text);
    m_pendingLink->m_kind = kind;
    CountItem();
}

// Changing the kind is what discards the URL: AddURL without arguments makes links only for
// kLinkElement and kLinkBase, so an image map falls through to its log-only branch.
void CHtmlCompiler::AttrISMAP() {
    if (m_pendingLink && m_pendingLink->m_hasUrl) {
        m_pendingLink->m_kind = kLinkImageMap;
        g_theLog.Log(kLogInfo, "AttrISMAP: ignoring URL %hs\n", Chars(m_pendingLink->m_url));
    } else {
        g_theLog.Log(kLogInfo, "AttrsISMAP no current link!!!\n");
    }
}

void CHtmlCompiler::AddAnchor(const char* text) {
    // Without a validator there is nobody to collect anchor names, and the name is dropped.
    if (!m_check) return;
    // The check keys the name by its space-normalised form.
    m_check->AddAnchor(Utf8ToWide(UtfAsString(Convert(text))));
}

void CHtmlCompiler::AttrRel(const char* text) {
    if (!m_pendingLink) m_pendingLink = std::make_unique<CPendingLink>();
    // Kept as raw bytes and compared with ASCII words only, so no charset conversion is needed.
    m_pendingLink->m_rel = text ? text : "";
}

void CHtmlCompiler::AttrRev(const char* text) { g_theLog.Log(kLogInfo, "AttrRev: %hs\n", text ? text : ""); }

void CHtmlCompiler::AttrTitle(const char* text) { g_theLog.Log(kLogInfo, "AttrTitle: %hs\n", text ? text : ""); }

void CHtmlCompiler::AttrMetaName(const char* text) {
    if (!m_pendingMeta) m_pendingMeta = std::make_unique<CPendingMeta>();
    m_pendingMeta->m_name = text ? text : "";
}

// Shares the name slot with AttrMetaName: the later of the two attributes wins, and AddMeta
// handles both alike.
void CHtmlCompiler::AttrMetaHttpEquiv(const char* text) { AttrMetaName(text); }

void CHtmlCompiler::AttrMetaContent(const char* text) {
    if (!m_pendingMeta) m_pendingMeta = std::make_unique<CPendingMeta>();
    m_pendingMeta->m_content = text ? text : "";
}

// Works as CPageScanAdapter::SetCharset does, but with the fixed priority of a meta declaration.
void CHtmlCompiler::AttrMetaCharset(const char* text) {
    CThreadLock guard(g_theWeb.GetMutex());
    CPageHeaders& headers = m_page->Headers();
    const NarrowString current = headers.GetCharset().c_str();
    headers.SetCharset(CharsetToUtf(text ? text : "", current.c_str()), kCharsetPriorityMeta);
}

void CHtmlCompiler::AddMeta(const CHtmlLocation& location) {
    if (!m_pendingMeta) return;
    // Moving the record out first leaves the slot empty on every return below, so the next meta
    // tag starts without old name or content.
    const std::unique_ptr<CPendingMeta> meta = std::move(m_pendingMeta);
    const UtfString name = Convert(meta->m_name.c_str());
    const UtfString content = Convert(meta->m_content.c_str());
    // Each pair is stored on the page before the name is looked at, including those that have no
    // further effect here.
    m_page->SetMeta(Chars(name), Chars(content));

    if (EqualsNoCase(meta->m_name, "Generator")) return;
    if (EqualsNoCase(meta->m_name, "Robots")) {
        if (CPrefs::Global().m_useREP.m_value == 0) return;
        // "noindex" alone changes nothing here; only a content holding "nofollow" or "none", in
        // either case, stops the links.
        if (!ContainsNoCase(meta->m_content, "NOFOLLOW") && !ContainsNoCase(meta->m_content, "NONE")) return;
        // Affects links from here on: both ways of adding a URL test this flag, while links
        // already handed to the page stay.
        m_page->SetFlags(CPage::kFlagFollowLinks, false);
        CSite* startSite = nullptr;
        {
            CThreadLock guard(g_theWeb.GetMutex());
            startSite = g_theWeb.GetStartSite();
            // From here on the pointer is non-null only if this page is the start page, so a
            // Robots meta on another page neither reports the issue nor blocks the site.
            if (startSite && startSite->GetStartPage() != m_page) startSite = nullptr;
        }
        if (startSite) {
            CValidator::AddPageIssue("ErrCrawlBlockedByRobotsMeta", m_page,
                                     static_cast<std::uint64_t>(MakeLocationKey(
                                         static_cast<std::uint32_t>(location.begin.line),
                                         static_cast<std::uint32_t>(location.begin.column))),
                                     nullptr, 0);
            // CWeb::DownloadPages tests this after each pass and leaves its loop once the start
            // site is blocked.
            startSite->SetBlocked(true);
        }
        g_theLog.Log(kLogInfo, "AddMeta: ignoring links due to Robots META tag\n");
        return;
    }
    if (EqualsNoCase(meta->m_name, "Content-Type")) {
        // A page that reached this parser is not UTF-16 whatever it declares.
        if (ContainsNoCase(meta->m_content, "utf-16")) return;
        // Convert locks the same mutex again through PageCharset while this guard is held, so the
        // mutex must let its owner enter twice.
        CThreadLock guard(g_theWeb.GetMutex());
        m_page->Headers().SetContentType(Convert(meta->m_content.c_str()), kContentTypeFromHttpEquiv);
        return;
    }
    if (EqualsNoCase(meta->m_name, "Content-Language")) {
        CThreadLock guard(g_theWeb.GetMutex());
        m_page->Headers().SetHeader(name, content);
        return;
    }
    if (EqualsNoCase(meta->m_name, "Refresh")) HandleRefresh(content, location);
}

// Decides what a refresh means for the crawl. "5; url=b.html" adds an ordinary link to b.html,
// while "0; url=b.html" makes the page redirect there. Content that does not parse is ignored.
void CHtmlCompiler::HandleRefresh(const UtfString& content, const CHtmlLocation& location) {
    CRefreshDirective refresh;
    if (!ParseRefresh(Chars(content), m_page->GetOwnLink()->GetUrlText(), refresh)) return;
    {
        const CLink target(m_page, Chars(refresh.m_url), kLinkHyperlink);
        // A page that merely reloads itself gives neither a link nor a redirect. This also covers
        // a refresh with no address, for which ParseRefresh fills in the page's own.
        if (m_page->GetOwnLink()->IsSameUrl(target)) return;
        // A refused target is only recorded: a second visit would find the
        // same refresh again, and again.
        if (!CPage::IsRedirectTargetAllowed(target)) {
            AddURL(refresh.m_url, kLinkHyperlink, location);
            return;
        }
    }
    if (refresh.m_delay > 0) {
        AddURL(refresh.m_url, kLinkHyperlink, location);
        return;
    }
    // When the page does not accept the redirect, it is flagged kFlagRecollect instead.
    if (!m_page->SetRedirectURL(Chars(refresh.m_url), false)) m_page->SetFlags(CPage::kFlagRecollect, true);
}

// Reads a delay, a separator and an optional address, moving one position forward through the
// text. The result is written only on success, so a false return leaves refresh untouched. Null
// content is treated as empty and fails for want of a delay.
bool CHtmlCompiler::ParseRefresh(const char* content, const char* pageUrl, CRefreshDirective& refresh) {
    const std::string input = content ? content : "";
    const std::size_t end = input.size();
    std::size_t position = 0;
    auto at = [&](std::size_t p) { return static_cast<unsigned char>(input[p]); };
    auto skipBlanks = [&]() {
        while (position < end && IsAsciiBlank(at(position))) ++position;
    };

    skipBlanks();
    unsigned long time = 0;
    const std::size_t digitsStart = position;
    while (position < end && std::isdigit(at(position))) ++position;
    if (position == digitsStart) {
        // A delay may start with a dot, and then counts as 0: ".5" passes, "soon" and an empty
        // text do not.
        if (position >= end || at(position) != '.') return false;
    } else {
        // Whole seconds only. The loop below skips the fraction, so "5.9; url=b.html" gives 5 and
        // "0.9" gives 0, which HandleRefresh treats as immediate.
        time = std::strtoul(input.substr(digitsStart, position - digitsStart).c_str(), nullptr, 10);
    }
    while (position < end && (std::isdigit(at(position)) || at(position) == '.')) ++position;

    std::string urlString;
    bool hasUrl = false;
    if (position < end) {
        const unsigned char c = at(position);
        // Something must separate the delay from the address: "5 b.html" and "5,b.html" pass,
        // "5b.html" is refused.
        if (c != ';' && c != ',' && !IsAsciiBlank(c)) return false;
        skipBlanks();
        if (position < end && (at(position) == ';' || at(position) == ',')) ++position;
        skipBlanks();
    }
    if (position < end) {
        hasUrl = true;
        // The whole rest is the address unless a complete "url=" prefix is found. For "5;
        // urban.html" the match stops at "b", skipQuotes stays false and "urban.html" survives
        // uncut.
        urlString = input.substr(position);
        bool skipQuotes = false;
        if (at(position) == 'U' || at(position) == 'u') {
            ++position;
            if (position < end && (at(position) == 'R' || at(position) == 'r')) {
                ++position;
                if (position < end && (at(position) == 'L' || at(position) == 'l')) {
                    ++position;
                    skipBlanks();
                    if (position < end && at(position) == '=') {
                        ++position;
                        skipBlanks();
                        skipQuotes = true;
                    }
                }
            }
        } else {
            // An address without the prefix may still be quoted, as in "5; 'b.html'".
            skipQuotes = true;
        }
        if (skipQuotes) {
            char quote = 0;
            if (position < end && (at(position) == '\'' || at(position) == '"')) {
                quote = static_cast<char>(at(position));
                ++position;
            }
            urlString = input.substr(position);
            // Text after the closing quote is dropped: "'b.html' x" gives "b.html". Without a
            // closing quote the rest is kept to its end.
            if (quote != 0) {
                const std::size_t closing = urlString.find(quote);
                if (closing != std::string::npos) urlString.erase(closing);
            }
        }
    }

    const UtfString base = MakeUtf(pageUrl ? pageUrl : "");
    // A bare delay such as "5" or "5;" refers to the page itself.
    if (!hasUrl) {
        const CUrlParser own(base, nullptr, CUrlParser::UrlModePlain);
        if (own.m_errorState >= CUrlParser::UrlNoBase) return false;
        refresh.m_delay = time;
        refresh.m_url = own.m_href;
        return true;
    }
    const UtfString text = MakeUtf(urlString);
    // A relative address is resolved against the pageUrl passed in, which HandleRefresh takes from
    // the page's own link, not from a base element.
    const CUrlParser parsed(text, &base, CUrlParser::UrlModePlain);
    if (parsed.m_errorState >= CUrlParser::UrlNoBase) return false;
    refresh.m_delay = time;
    refresh.m_url = parsed.m_href;
    return true;
}

void CHtmlCompiler::AttrParamName(const char* text) {
    if (!m_pendingParam) m_pendingParam = std::make_unique<CPendingParam>();
    m_pendingParam->m_name = text ? text : "";
}

void CHtmlCompiler::AttrParamValue(const char* text) {
    if (!m_pendingParam) m_pendingParam = std::make_unique<CPendingParam>();
    m_pendingParam->m_value = text ? text : "";
}

void CHtmlCompiler::AddParam(const CHtmlLocation& location) {
    if (!m_pendingParam) return;
    // The record is taken before the preference is tested, so it is used up even when param tags
    // are switched off.
    const std::unique_ptr<CPendingParam> param = std::move(m_pendingParam);
    if (CPrefs::Global().m_useParamTags.m_value == 0) return;
    if (!ContainsNoCase(param->m_name, "link") && !ContainsNoCase(param->m_name, "url") &&
        !ContainsNoCase(param->m_name, "href"))
        return;
    g_theLog.Log(kLogTrace, "AddParam: adding name=%hs value=%hs\n", param->m_name.c_str(), param->m_value.c_str());
    std::string value = param->m_value;
    const std::size_t bar = value.rfind('|');
    // Cuts at the last bar: "b.html|Title" becomes "b.html", and "a|b|c" becomes "a|b".
    if (bar != std::string::npos) value.erase(bar);
    AddURL(value.c_str(), kLinkHyperlink, location);
}

// Takes over the link: each path passes it to the page or deletes it, so the caller must not touch
// it afterwards. The first base of the page becomes its base link; later ones are ordinary
// outgoing links, or are deleted when links are not followed.
void CHtmlCompiler::AddBaseLink(CLink* link) {
    if (!m_sawBase) {
        m_sawBase = true;
        m_page->SetBaseLink(link);
        return;
    }
    if (!m_page->TestFlags(CPage::kFlagFollowLinks)) {
        delete link;
        return;
    }
    g_theLog.Log(kLogTrace, "AddURL: later base %hs kept as a link\n", link->GetUrlText());
    m_page->AddLinkOut(link, 0);
}

void CHtmlCompiler::AddURL(const char* text, int kind, const CHtmlLocation& location) {
    AddURL(Convert(text), kind, location);
}

// Adds nothing unless the page follows links and its own link carries kLinkFlagExists. Images,
// link elements and style sheets are taken only in a normal crawl.
void CHtmlCompiler::AddURL(const UtfString& text, int kind, const CHtmlLocation& location) {
    if (!m_page->TestFlags(CPage::kFlagFollowLinks)) return;
    if (!m_page->GetOwnLink() || !m_page->GetOwnLink()->TestFlags(kLinkFlagExists)) return;
    if ((kind == kLinkImage || kind == kLinkElement || kind == kLinkStyleSheet) &&
        g_theWeb.GetCrawlKind() != kCrawlNormal)
        return;
    g_theLog.Log(kLogTrace, "AddURL: adding %hs, type %d\n", Chars(text), kind);
    CLink* link = new CLink(m_page, Chars(text), kind);
    // Set before the link is handed over, since the page has it from then on.
    link->m_location = LinkLocation(location);
    if (kind == kLinkBase)
        AddBaseLink(link);
    else
        m_page->AddLinkOut(link, 0);
    CountItem();
}

// Finishes the link that AttrURL and AttrRel gathered. Only a base or a canonical link element
// leads to a CLink; other kinds are just logged, with or without nomap. A record without a URL
// stays where it is.
void CHtmlCompiler::AddURL() {
    if (!m_pendingLink || !m_pendingLink->m_hasUrl) return;
    const std::unique_ptr<CPendingLink> pending = std::move(m_pendingLink);
    const std::string& rel = pending->m_rel;
    if (pending->m_kind == kLinkElement) {
        // Style sheet wins over canonical: rel="canonical stylesheet" is dropped here, as is any
        // link element that does not mention canonical.
        if (ContainsNoCase(rel, "stylesheet") || !ContainsNoCase(rel, "canonical")) return;
        if (!m_page->TestFlags(CPage::kFlagFollowLinks)) return;
    } else if (pending->m_kind != kLinkBase) {
        g_theLog.Log(kLogTrace, "AddURL: adding link %hs\n", Chars(pending->m_url));
        if (ContainsNoCase(rel, "nomap"))
            g_theLog.Log(kLogInfo, "AddMeta: ignoring link %hs due to rel=nomap tag\n", Chars(pending->m_url));
        return;
    }
    auto link = std::make_unique<CLink>(m_page, Chars(pending->m_url), pending->m_kind);
    link->m_location = MakeLocationKey(static_cast<std::uint32_t>(m_tagLine), static_cast<std::uint32_t>(m_tagColumn));
    if (pending->m_kind == kLinkBase) {
        AddBaseLink(link.release());
        return;
    }
    g_theLog.Log(kLogTrace, "AddURL: set canonical URL %hs\n", link->GetUrlText());
    // A canonical address that leads back to this page says nothing new; the unique_ptr frees the
    // link on return.
    if (g_theWeb.FindPageByLink(link.get()) == m_page) return;
    link->m_kind = kLinkCanonical;
    CLink* handed = link.release();
    m_page->AddLinkOut(handed, 0);
}

void CHtmlCompiler::EndApplet() {}

void CHtmlCompiler::SetTitle(const char* text) {
    {
        CThreadLock guard(g_theWeb.GetMutex());
        // The first title that is not empty stays. An empty one does not count, so a later title
        // can still fill it.
        if (!m_page->GetTitle().IsEmpty()) return;
    }
    const UtfString title = Convert(text);
    m_page->SetTitle(Chars(title));
}

void CHtmlCompiler::BeginScript() { CHtmlParserDriver::BeginScript(); }

void CHtmlCompiler::ExpectedHtml(int code) {
    if (code != HtmlToken::NOT_HTML) return;
    NarrowString mimeType;
    {
        CThreadLock guard(g_theWeb.GetMutex());
        mimeType = m_page->GetEffectiveMimeType().c_str();
    }
    // A page whose MIME type belongs to another kind of validator is not expected to be HTML, so
    // no issue is raised for it.
    if (std::strcmp(CValidator::GetValidatorKind(mimeType.c_str()), "html") != 0) return;
    CValidator::AddPageIssue("ErrCrawlExpectedHtml", m_page, static_cast<std::uint64_t>(kLocationLine1Column1),
                             nullptr, 0);
}

void CHtmlCompiler::SetDoctype(const char* text) {
    const UtfString doctype = Convert(text);
    // A second non-empty doctype is ignored, but an empty one gets through and clears the stored
    // text, after which the next non-empty doctype is accepted again.
    if (!m_doctype.empty() && !doctype.empty()) return;
    m_doctype = doctype;
    if (!m_page) return;
    CThreadLock guard(g_theWeb.GetMutex());
    if (!m_page->GetDoctype().IsEmpty() && !doctype.empty()) return;
    m_page->SetDoctypeText(UtfAsString(doctype).c_str());
}

void CHtmlCompiler::AttrOnClick() {}

// Handles a link or meta whose Add call never came. The link goes first because a pending Robots
// meta may clear kFlagFollowLinks, and AddURL would then drop a canonical link.
void CHtmlCompiler::FlushPending() {
    if (m_pendingLink) {
        if (m_pendingLink->m_hasUrl)
            g_theLog.Log(kLogInfo, "CHtmlCompiler::AddUnusedLink adding unused link %hs\n",
                         Chars(m_pendingLink->m_url));
        AddURL();
    }
    if (m_pendingMeta) {
        // No tag position is at hand for this meta, so a default-constructed location stands in
        // for it.
        CHtmlLocation first;
        AddMeta(first);
    }
    g_theLog.Log(kLogInfo, "CHtmlCompiler::AddUnusedLink m_item %ld m_numTokens %ld\n", static_cast<long>(m_item),
                 static_cast<long>(m_numTokens));
}
