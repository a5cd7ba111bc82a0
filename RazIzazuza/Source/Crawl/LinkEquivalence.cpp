// When two links name one address, the link-hash key of an address, "*"
// patterns, and aliases such as "/dir/" for "/dir/index.html".
#include <cstring>
#include <string_view>
#include <vector>

#include "Crawl/Link.h"
#include "Foundation/AsciiCase.h"
#include "Crawl/Page.h"
#include "Crawl/PageHeaders.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Fetch/UrlParser.h"
#include "Foundation/DebugLog.h"
#include "Foundation/HostInterface.h"
#include "Linux/BrowserControl.h"

namespace {

// The W3C's site answers extension-less names with the same resource under
// varying ETags.
constexpr std::string_view kW3cHost = "www.w3.org";

// Searched in this order.
constexpr const char* kDefaultDocuments[] = {
    "index.html",   "index.htm",    "index.shtml",   "index.xhtml",   "index.cfm",     "index.cgi",
    "index.aspx",   "index.asp",    "index.jsp",     "index.php3",    "index.php4",    "index.php5",
    "index.php",    "default.html", "default.htm",   "default.shtml", "default.xhtml", "default.aspx",
    "default.asp",  "overview.html", "overview.php", "home.html",     "home.htm",      "homepage.htm",
    "main/home.aspx", "home.aspx",  "home",          "index",
};

std::string_view View(const CPooledString& text) {
    return text.View();
}

// key(s): cut at the first "#" when fragments do not count, one trailing "/"
// removed.
std::string_view EquivalenceKey(std::string_view text, bool ignoreFragments) {
    // The fragment goes before the slash, so "/dir/#top" and "/dir" both give "/dir".
    if (ignoreFragments) {
        const std::size_t hash = text.find('#');
        if (hash != std::string_view::npos) text = text.substr(0, hash);
    }
    if (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

bool IsHexDigit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The two hex digits of a percent-escape have no case (RFC 3986 6.2.2.1).
bool KeysEqual(std::string_view a, std::string_view b, bool ignoreCase) {
    // Escapes are never decoded here, so "%41" and "A" differ by length alone.
    if (a.size() != b.size()) return false;
    if (a == b) return true;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto left = static_cast<unsigned char>(a[i]);
        const auto right = static_cast<unsigned char>(b[i]);
        if (left == right) {
            // "%2F" equals "%2f" even when letter case counts. Checking the bound against a is
            // enough because both lengths match. Unless both sides hold a complete escape, the
            // bytes after "%" are compared as ordinary ones.
            if (left == '%' && i + 2 < a.size() && IsHexDigit(static_cast<unsigned char>(a[i + 1])) &&
                IsHexDigit(static_cast<unsigned char>(a[i + 2])) && IsHexDigit(static_cast<unsigned char>(b[i + 1])) &&
                IsHexDigit(static_cast<unsigned char>(b[i + 2]))) {
                if (LowerAsciiChar(static_cast<unsigned char>(a[i + 1])) != LowerAsciiChar(static_cast<unsigned char>(b[i + 1])) ||
                    LowerAsciiChar(static_cast<unsigned char>(a[i + 2])) != LowerAsciiChar(static_cast<unsigned char>(b[i + 2])))
                    return false;
                // The loop's own increment covers the "%", so 2 more skips both digits.
                i += 2;
            }
            continue;
        }
        if (!ignoreCase || LowerAsciiChar(left) != LowerAsciiChar(right)) return false;
    }
    return true;
}

// Escapes with lower-case hex digits, as the URL parser writes its own.
void LowerEscapes(UtfString& text) {
    // The bound leaves an escape cut short at the end, such as "%4", untouched. Letters outside
    // escapes keep their case: "/A%2F" becomes "/A%2f".
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        if (text[i] != '%' || !IsHexDigit(text[i + 1]) || !IsHexDigit(text[i + 2])) continue;
        text[i + 1] = LowerAsciiChar(text[i + 1]);
        text[i + 2] = LowerAsciiChar(text[i + 2]);
        i += 2;
    }
}

// The first occurrence of `what` in `text`, ASCII case ignored. Every link
// is searched for each default document: positions whose first letter
// differs are passed over before the whole comparison.
std::size_t FindNoCaseAscii(std::string_view text, std::string_view what) {
    if (what.size() > text.size()) return std::string_view::npos;
    // Answered before what[0] is read below.
    if (what.empty()) return 0;
    const auto first = LowerAsciiChar(static_cast<unsigned char>(what[0]));
    for (std::size_t i = 0; i + what.size() <= text.size(); ++i) {
        if (LowerAsciiChar(static_cast<unsigned char>(text[i])) != first) continue;
        if (KeysEqual(text.substr(i, what.size()), what, true)) return i;
    }
    return std::string_view::npos;
}

// The equivalent address to ask the server about, or empty.
std::string AliasCandidate(std::string_view url) {
    for (const char* name : kDefaultDocuments) {
        const std::string_view document(name);
        const std::size_t at = FindNoCaseAscii(url, document);
        // The name has to start a segment: in "/myindex.html" the byte before it is "y", so it
        // does not count.
        if (at == std::string_view::npos || at == 0 || url[at - 1] != '/') continue;
        const std::size_t after = at + document.size();
        // The name must also end the URL, apart from a query or one final "/". The slash before it
        // is kept: "/dir/index.html" gives "/dir/".
        if (after == url.size() || url[after] == '?' || (url[after] == '/' && after + 1 == url.size()))
            return std::string(url.substr(0, at));
    }
    // Without a default document, a last segment that has no dot is taken for a directory: for
    // "/docs" the candidate is "/docs/".
    const std::size_t dot = url.rfind('.');
    const std::size_t slash = url.rfind('/');
    const bool dotInLastSegment = dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
    if (!dotInLastSegment && !url.empty() && url.back() != '/') return std::string(url) + '/';
    // On this host the extension is removed instead, so "/logo.png" gives "/logo".
    if (url.find(kW3cHost) != std::string_view::npos && dotInLastSegment) return std::string(url.substr(0, dot));
    return {};
}

}  // namespace

// Tries URL against URL, then the aliases of either side, then this link's text against the other
// URL. The text of the other link is not consulted, so swapping the two can change the answer.
bool CLink::IsSameUrl(const CLink& other) const {
    if (m_scheme != other.m_scheme) return false;
    // A routing address on either side makes fragments count for both: "app#/a" and "app#/b"
    // differ, while "page#a" and "page#b" are equal.
    const bool ignoreFragments =
        !(IsJavaScriptRoutingUrl(m_url.c_str()) || IsJavaScriptRoutingUrl(other.m_url.c_str()) ||
          m_kind == kLinkReplayedForm);
    const CSite* site = m_fromPage ? m_fromPage->GetSite() : nullptr;
    const bool ignoreCase = site && site->IgnoresUrlCase();

    const std::string_view leftUrl = EquivalenceKey(View(m_url), ignoreFragments);
    const std::string_view rightUrl = EquivalenceKey(View(other.m_url), ignoreFragments);
    if (KeysEqual(leftUrl, rightUrl, ignoreCase)) return true;
    const std::string_view leftAlias = EquivalenceKey(View(m_alias), ignoreFragments);
    if (!m_alias.IsEmpty() && KeysEqual(leftAlias, rightUrl, ignoreCase)) return true;
    if (!other.m_alias.IsEmpty()) {
        const std::string_view rightAlias = EquivalenceKey(View(other.m_alias), ignoreFragments);
        if (KeysEqual(leftUrl, rightAlias, ignoreCase)) return true;
        if (KeysEqual(leftAlias, rightAlias, ignoreCase)) return true;
    }
    // The text is compared as written, without resolving it, so a relative "b.html" does not match
    // an absolute URL here.
    if (!m_text.IsEmpty() && KeysEqual(EquivalenceKey(View(m_text), ignoreFragments), rightUrl, ignoreCase))
        return true;
    return false;
}

bool CLink::IgnoresUrlCase() const {
    if (m_fromPage && m_fromPage->GetSite()) return m_fromPage->GetSite()->IgnoresUrlCase();
    // A link without a site of its own borrows the start site's rule, but only when it lies on
    // that site; otherwise case counts.
    const CSite* current = g_theWeb.GetStartSite();
    if (current && current->IsLinkOnSite(this)) return current->IgnoresUrlCase();
    return false;
}

UtfString CLink::GetHashKey(const UtfString& text) const {
    UtfString key = text;
    // Lowering comes before the parser, so the parser sees the same input for addresses that
    // differ in ASCII case alone.
    if (IgnoresUrlCase()) {
        for (unsigned char& c : key) c = LowerAsciiChar(c);
    }
    bool reparse = false;
    for (unsigned char c : key) {
        // Only texts the parser might rewrite pay for a parse. Leaving out 0x80 itself loses
        // nothing in valid UTF-8: it is a continuation byte, and its lead byte is above 0x80 and
        // triggers the parse.
        if (c == ' ' || c == '%' || c > 0x80) {
            reparse = true;
            break;
        }
    }
    if (reparse) {
        CUrlParser parsed(key);
        if (parsed.IsUsable()) key = parsed.m_href;
        // Runs even when the parse failed, so "%2F" and "%2f" share a key, in line with KeysEqual.
        LowerEscapes(key);
    }
    return key;
}

bool CLink::MatchesPattern(const CLink& pattern) const {
    // An empty pattern matches nothing, and front() and back() below need a non-empty text.
    if (pattern.m_url.IsEmpty()) return false;
    std::string_view subject = View(m_url);
    std::string_view text = View(pattern.m_url);
    // CleanUrl usually cuts the fragment from the URL, so a pattern that mentions "#" can only be
    // held against the text. Both texts must contain one for the switch.
    if (std::strchr(m_text.c_str(), '#') && std::strchr(pattern.m_text.c_str(), '#')) {
        subject = View(m_text);
        text = View(pattern.m_text);
    }

    const bool leadingStar = text.front() == '*';
    const bool trailingStar = text.back() == '*';
    std::vector<std::string_view> literals;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t star = text.find('*', start);
        if (star == std::string_view::npos) star = text.size();
        if (star > start) literals.push_back(text.substr(start, star - start));
        start = star + 1;
    }
    if (literals.empty()) return true;  // only stars

    // Literals in order, each after the end of the one before; the first sits at
    // 0 without a leading star, the last ends the subject without a trailing one.
    std::size_t position = 0;
    for (std::size_t i = 0; i < literals.size(); ++i) {
        const std::string_view literal = literals[i];
        const bool first = i == 0;
        const bool last = i + 1 == literals.size();
        if (last && !trailingStar) {
            // Keeps the last literal from overlapping what earlier ones consumed: "ab*ba" does not
            // match "aba", since 2 + 2 exceeds 3.
            if (subject.size() < position + literal.size()) return false;
            const std::size_t at = subject.size() - literal.size();
            // A pattern without stars is both first and last, so it has to fill the whole subject.
            if (first && !leadingStar && at != 0) return false;
            return subject.substr(at) == literal;
        }
        if (first && !leadingStar) {
            if (subject.substr(0, literal.size()) != literal) return false;
            position = literal.size();
            continue;
        }
        // Taking the leftmost hit leaves the most room for the literals that follow, so no
        // backtracking is needed.
        const std::size_t at = subject.find(literal, position);
        if (at == std::string_view::npos) return false;
        position = at + literal.size();
    }
    return true;
}

// Goes from cheap to costly: a link the web already knows, then what the site has taught so far,
// and only then two header requests. Each early return after the known-link step leaves the URL
// and alias as they were.
void CLink::ResolveAlias() {
    {
        // Held while the known link's fields are copied. The inner scope releases it before the
        // wait and the downloads below, which would otherwise hold up other users of the web.
        CThreadLock guard(g_theWeb.GetMutex());
        const CLink* known = g_theWeb.FindKnownLink(this);
        if (known && known != this) {
            m_alias = known->m_alias;
            m_url = known->m_url;
            return;
        }
    }
    const std::string url(View(m_url));
    // Only addresses without a query are considered for an alias.
    if (url.find('?') != std::string::npos) return;

    // Stays true when there is no start site to ask.
    bool onSite = true;
    if (const CSite* current = g_theWeb.GetStartSite()) {
        if (current->IsBlockedByRobots(this)) return;
        onSite = current->IsLinkOnSite(this);
    }
    if (g_theWeb.IsBlocked(this) || m_scheme != kSchemeHttp || !onSite || m_kind == kLinkImage) return;

    const std::string candidate = AliasCandidate(url);
    if (candidate.empty()) return;

    CSite* site = m_fromPage ? m_fromPage->GetSite() : nullptr;
    if (site) {
        // One answer serves the whole site: a confirmed mode accepts the candidate unasked, a
        // refused one stops here, and any other value goes on to the requests.
        const std::int32_t mode = site->GetAliasMode();
        if (mode == kAliasRefused) return;
        if (mode == kAliasConfirmed) {
            m_alias.Assign(candidate.c_str(), static_cast<long>(candidate.size()));
            return;
        }
    }

    CBrowserControl* browser = HostGetBrowserControl();
    if (!browser) return;  // nobody to ask: no alias, and nothing learnt about the site
    g_theLog.Log(kLogDetail, "****resolving alias %hs and %hs\n", candidate.c_str(), url.c_str());
    g_theWeb.WaitBetweenPages(this, false);
    // A named object, so it lives until the function ends and spans both downloads.
    const CFirstResponseOnly probe;
    CPageHeaders candidateHeaders = browser->DownloadHeaders(candidate.c_str());
    CPageHeaders urlHeaders = browser->DownloadHeaders(url.c_str());

    const int urlStatus = urlHeaders.GetStatus();
    // A redirect from the URL itself rules the alias out: the candidate's status becomes 200,
    // which cannot equal a 3xx in the comparison below.
    if (urlStatus >= 300 && urlStatus <= 399) candidateHeaders.SetStatus(200, nullptr);

    const bool w3c = url.find(kW3cHost) != std::string::npos;
    const bool match = candidateHeaders.GetStatus() == urlHeaders.GetStatus() &&
                       candidateHeaders.GetContentLength() == urlHeaders.GetContentLength() &&
                       (candidateHeaders.GetETag() == urlHeaders.GetETag() || w3c) &&
                       (candidateHeaders.GetFlags() & kHeaderFlagIbmServer) == 0;
    if (match) {
        m_alias.Assign(candidate.c_str(), static_cast<long>(candidate.size()));
        // Later links of this site take their candidate at the mode check, without any download.
        if (site) site->SetAliasMode(kAliasConfirmed);
        g_theLog.Log(kLogDetail, "****resolved alias %hs and %hs\n", m_alias.c_str(), url.c_str());
    } else {
        g_theLog.Log(kLogDetail, "didn't alias %hs status=%d,len=%ld and %hs status=%d,len=%ld\n", candidate.c_str(),
                     candidateHeaders.GetStatus(), static_cast<long>(candidateHeaders.GetContentLength()), url.c_str(),
                     urlHeaders.GetStatus(), static_cast<long>(urlHeaders.GetContentLength()));
        // One mismatch ends the probing for this site, because later links return at the mode
        // check.
        if (site) site->SetAliasMode(kAliasRefused);
    }
}
