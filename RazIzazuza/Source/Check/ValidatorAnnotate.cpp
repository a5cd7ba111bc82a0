// The crawl's facts on the page DOM: the page attributes on "doc", the links
// in and out, links found while checking (with inline parses of linked
// resources) and the parse-link rules.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "Analysis/TextAnalysis.h"
#include "Check/Validator.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "CssCascade/CssEngine.h"
#include "Foundation/DateTime.h"
#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/Escape.h"
#include "Foundation/FileHandle.h"
#include "Foundation/HostInterface.h"
#include "Foundation/TextConvert.h"
#include "Html/Html5Validator.h"
#include "Linux/BrowserControl.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleSet.h"
#include "Prefs/RuleSetSeams.h"

namespace {

// Counted in bytes and applied to each cookie by itself, so the joined text in CookieText can be
// longer.
constexpr std::size_t kCookieTextLimit = 30;
// The largest serialized element, in bytes, that AddLink stores on a target page for reuse. A
// longer one is not stored, so the next inline link to that target goes through the download and
// parse again.
constexpr std::size_t kInlineCacheLimit = 2047;

CPrefs& Prefs() { return GetRuleSetWeb().GetPrefs(); }

// A zero length in the headers is treated as not given, and the count of bytes received stands in
// for it: 0 in the headers with 5120 received gives 5120.
std::int64_t ContentLength(const CPage* page) {
    const std::int32_t length = page->Headers().GetContentLength();
    return length != 0 ? length : page->Headers().GetBytesReceived();
}

NarrowString AsNarrow(const UtfString& text) { return NarrowString(text.begin(), text.end()); }

// At most `limit` bytes, never ending inside a UTF-8 sequence.
NarrowString CutUtf8(const NarrowString& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // Reading text[end] is valid because the text is longer than the limit here. With a limit of
    // 30 and a two-byte character at bytes 29 and 30, byte 30 is a continuation byte, so end drops
    // to 29 and the whole character is left out.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Keeps what stands before the first semicolon of each cookie, so "sid=abc; Path=/" becomes
// "sid=abc". A space follows each entry, the last one included, and a page without cookies yields
// the fixed sentence instead of an empty text.
NarrowString CookieText(const std::vector<UtfString>& cookies) {
    if (cookies.empty()) return "Used in JavaScript";
    NarrowString text;
    for (const UtfString& cookie : cookies) {
        NarrowString entry = AsNarrow(cookie);
        const std::size_t semicolon = entry.find(';');
        if (semicolon != NarrowString::npos) entry.resize(semicolon);
        text += CutUtf8(entry, kCookieTextLimit);
        text += ' ';
    }
    return text;
}

// Gives the doctype on one line with single spaces, so that the plain substring searches in
// DocumentVersion match even if the markup broke the line or doubled a space. A null doctype
// becomes an empty text.
NarrowString DoctypeText(const char* doctype) {
    NarrowString text = doctype ? doctype : "";
    for (char& c : text)
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    // Runs from the end so that an erase moves only characters already looked at. In "a", three
    // spaces, "b", the third space goes, then the second, and the index stays within the shortened
    // text.
    for (std::size_t i = text.size(); i > 1; --i)
        if (text[i - 1] == ' ' && text[i - 2] == ' ') text.erase(i - 1, 1);
    return text;
}

// Expects the text from DoctypeText and compares it in upper case, so the case of the markup
// doesn't matter. The searches are for substrings: "DTD HTML 4.01" also contains "DTD HTML 4.0"
// and is reported as HTML 4.0.
const char* DocumentVersion(const CPage* page, const NarrowString& doctype) {
    if (CHtml5Validator::IsHtml5(page)) return "HTML 5.0";
    NarrowString upper = doctype;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (upper.find("DTD XHTML 1.1") != NarrowString::npos) return "XHTML 1.1";
    if (upper.find("DTD XHTML 1.0") != NarrowString::npos) return "XHTML 1.0";
    if (upper.find("DTD HTML 4.0") != NarrowString::npos) return "HTML 4.0";
    if (upper.find("DTD HTML 3.2") != NarrowString::npos) return "HTML 3.2";
    if (upper.find("DTD HTML 2.0") != NarrowString::npos) return "HTML 2.0";
    return "unknown";
}

// Lowers ASCII letters and leaves bytes outside ASCII as they are, so UTF-8 sequences survive.
// With blankPunctuation each sign becomes one space and runs are not merged: "C++ Tips" turns into
// "c", three spaces, "tips".
NarrowString KeyPhrase(const UtfString& entry, bool blankPunctuation) {
    NarrowString text = AsNarrow(entry);
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        else if (blankPunctuation && c > ' ' && c < 0x7F && !std::isalnum(static_cast<unsigned char>(c))) c = ' ';
    }
    return text;
}

// The scale runs against the age: a minimum age of 7 gives 65, 8 to 12 give 40, and 13 or more
// gives 0.
std::int64_t ReadingEase(std::int64_t minReadingAge) {
    if (minReadingAge < 8) return 65;
    if (minReadingAge < 13) return 40;
    return 0;
}

}  // namespace

// ---- Page facts ------------------------------------------------------------------------------

void CValidator::AnnotatePage(const CXmlElement& root) {
    CPage* page = m_page;
    if (!root.IsElement() || !page) return;
    // Held until the method returns, so the page, its links and the title group of its site are
    // all read under the same hold of the crawl's mutex.
    CThreadLock guard(g_theWeb.GetMutex());
    const CPageHeaders& headers = page->Headers();
    const CLink* own = page->GetOwnLink();
    CSite* site = page->GetSite();
    CPrefs& prefs = Prefs();
    // Both helpers write on root itself, whatever the current node is. The header elements near
    // the end of the method go through NewElement and depend on the current node instead.
    const auto setLong = [&](const wchar_t* name, std::int64_t value) { SetElementAttributeLong(root, name, value); };
    const auto setText = [&](const wchar_t* name, const NarrowString& value) {
        SetElementAttributeStr(root, name, value);
    };

    const NarrowString doctype = DoctypeText(page->GetDoctype().c_str());
    const char* expected = page->GetExpectedMimeType().c_str();
    setLong(L"qvx-app-build", HostGetBuildNumber());
    setText(L"qvx-doctype", doctype);
    // A page may have no link of its own. The address attributes are then written empty rather
    // than left out, so they are present on the root either way.
    setText(L"qvx-fullurl", own ? own->GetUrlText() : "");
    setText(L"qvx-alias-url", own ? own->GetAlias().c_str() : "");
    setText(L"qvx-original-url", own ? own->GetText().c_str() : "");
    setText(L"qvx-host-name", own ? AsNarrow(own->GetUrlComponent()) : "");
    setLong(L"qvx-onsite-links-in", static_cast<std::int64_t>(page->GetLinksIn().size()));
    setLong(L"qvx-offsite-links-out", page->CountMatchingLinksOut(kLinkHyperlink, kLocalityOffSite));
    setLong(L"qvx-onsite-links-out", page->CountMatchingLinksOut(kLinkHyperlink, kLocalityOnSite));
    setLong(L"qvx-page-depth", page->GetDepth());
    setLong(L"qvx-click-depth", page->GetMinInLinkDepth());
    setText(L"qvx-mime-type", headers.GetMimeType().c_str());
    setText(L"qvx-expected-mime-type", *expected ? expected : "*/*");
    setText(L"qvx-type", GetKindName());
    setLong(L"qvx-has-cookies", headers.GetCookies().empty() ? 0 : 1);
    setText(L"qvx-cookie-names", CookieText(headers.GetCookies()));
    // Integer division drops the remainder, so a download time of 1999 is reported as 1.
    setLong(L"qvx-download-secs", headers.GetDownloadTime() / 1000);
    setLong(L"qvx-link-type", own ? own->GetKind() : 0);
    setLong(L"qvx-parsing-aborted", m_owner->m_issueMode);
    // A page without a site counts as not on the start site, and this result also guards the use
    // of site for qvx-num-onsite-pages-found below.
    const bool onStartSite = site && site == g_theWeb.GetStartSite();
    setLong(L"qvx-on-start-site", onStartSite ? 1 : 0);
    setLong(L"qvx-max-page-count", prefs.m_maxPageCount.m_value);
    setLong(L"qvx-max-page-weight", prefs.m_maxPageWeight.m_value);
    setLong(L"qvx-min-reading-age", prefs.m_minReadingAge.m_value);
    setLong(L"qvx-parse-javascript", prefs.m_useJavaScript.m_value);
    setLong(L"qvx-max-reading-ease", ReadingEase(prefs.m_minReadingAge.m_value));
    setLong(L"qvx-is-offsite", own && own->GetLocality() == kLocalityOffSite ? 1 : 0);
    setText(L"qvx-last-modified", AsNarrow(FormatHttpDate(headers.GetLastModified())));
    setLong(L"qvx-last-modified-timestamp", headers.GetLastModified());
    setLong(L"qvx-default-font-size", 12);
    setLong(L"qvx-default-font-weight", 400);
    // Written as 1 or not at all, so its absence, not a 0, tells that no enabled CSS engine was
    // there.
    if (CCssEngine* css = GetCssEngine(); css && css->IsEnabled()) setLong(L"qvx-css-enabled", 1);
    if (!prefs.m_spellingLanguage.m_value.empty())
        setText(L"qvx-spelling-language", WideToUtf8String(prefs.m_spellingLanguage.m_value));
    if (onStartSite) setLong(L"qvx-num-onsite-pages-found", site->CountPagesOfLinkKind(kLinkPage));
    setText(L"qvx-docversion", DocumentVersion(page, doctype));
    const char* charset = headers.GetCharset().c_str();
    setText(L"qvx-charset", *charset ? charset : "iso-8859-1");
    if (site) {
        const CTitleGroup& group = site->GetPagesWithSameTitle(page);
        // The page counts towards a duplicate title when the group has a first page, lists this
        // page among m_others, and the page is not itself a duplicate of that first page.
        // Otherwise the count is 0. The address and length of the first page are added from a
        // count of 2 upwards.
        const bool inGroup = group.m_first && group.m_others.count(page) != 0 && !page->IsDuplicateOf(*group.m_first);
        const std::int64_t size = inGroup ? static_cast<std::int64_t>(group.m_others.size()) : 0;
        setLong(L"qvx-duplicate-title-count", size);
        if (inGroup && size >= 2) {
            const CLink* firstOwn = group.m_first->GetOwnLink();
            setText(L"qvx-duplicate-title-fullurl", firstOwn ? firstOwn->GetUrlText() : "");
            setLong(L"qvx-duplicate-content-length", ContentLength(group.m_first));
        }
        setLong(L"qvx-server-ignores-case", site->IgnoresUrlCase() ? 1 : 0);
    }
    const int status = page->GetStatus();
    // Statuses 200 to 399 and 1000 to 1003 are all presented as 200 with the text "OK", so 304
    // reads as 200. Other statuses, such as 404, keep their number and the text from the headers.
    const bool reads200 = (status >= 200 && status <= 399) || (status >= 1000 && status <= 1003);
    setLong(L"qvx-http-status", reads200 ? 200 : status);
    setText(L"qvx-http-status-text", reads200 ? "OK" : headers.GetStatusText().c_str());
    if (const char* referrer = page->GetReferrerUrl(); referrer && *referrer) setText(L"qvx-http-referrer", referrer);

    const CTextAnalysis& text = *m_owner->m_textAnalysis;
    CTextAnalysis::WordEntry words[4];
    text.GetMostFrequentWords(words, 4);
    for (int i = 0; i < 4; ++i) {
        const WideString number = std::to_wstring(i + 1);
        // There are four slots even if the text has fewer distinct words. An unused slot has an
        // empty word, and its count is forced to 0 so that its ratio is 0 too.
        const std::int64_t count = words[i].m_word.empty() ? 0 : words[i].m_count;
        setText((L"qvx-most-frequent-word" + number).c_str(), WideToUtf8String(words[i].m_word));
        setLong((L"qvx-most-frequent-word" + number + L"-count").c_str(), count);
        // A whole percentage of the raw word count, rounded down: 7 occurrences in 150 words give
        // 700 / 150 = 4. The test on m_rawWordCount prevents a division by zero for a page without
        // text.
        setLong((L"qvx-most-frequent-word" + number + L"-ratio").c_str(),
                text.m_rawWordCount > 0 ? count * 100 / text.m_rawWordCount : 0);
    }
    // Numbers the attributes from 1, so the first entry of the first list lands in
    // qvx-key-phrase1. Punctuation is blanked for that list alone; the other two keep it, as it
    // may be part of what has to be matched.
    const auto phrases = [&](const wchar_t* prefix, const CPrefsUtfStrList& list, bool blank) {
        for (std::size_t i = 0; i < list.m_value.size(); ++i)
            setText((prefix + std::to_wstring(i + 1)).c_str(), KeyPhrase(list.m_value[i], blank));
    };
    phrases(L"qvx-key-phrase", prefs.m_seoKeywords, true);
    phrases(L"qvx-err-phrase", prefs.m_errKeywords, false);
    phrases(L"qvx-required-phrase", prefs.m_requiredKeywords, false);
    setLong(L"qvx-longest-paragraph", text.m_longestParagraph);
    setLong(L"qvx-longest-sentence", text.m_longestSentence);
    setLong(L"qvx-longest-word", text.m_longestWord);
    setLong(L"qvx-sentence-count", text.m_sentenceCount);
    setLong(L"qvx-syllable-count", text.m_syllableCount);
    setLong(L"qvx-raw-word-count", text.m_rawWordCount);
    setLong(L"qvx-word-count", text.m_wordCount);
    setLong(L"qvx-proper-noun-count", text.m_properNounCount);
    setLong(L"qvx-flesch-reading-ease", static_cast<std::int64_t>(text.GetFleschReadingEase()));
    setLong(L"qvx-gunning-fog", static_cast<std::int64_t>(text.GetGunningFog().first));
    setLong(L"qvx-content-length", ContentLength(page));
    setLong(L"qvx-uncompressed-length", headers.GetBytesReceived());

    NewElement(L"qvx-http-headers", 1, 1, 0, 0);
    for (const auto& [name, value] : headers.GetHeaderMap()) {
        NewElement(L"qvx-http-header", 1, 1, 0, 0);
        SetAttributeStr(L"name", name.c_str());
        SetAttributeStr(L"value", value.c_str());
        EndElement(0, 0, 0);
    }
    EndElement(0, 0, 0);
    // The imported data may be the contexts fragment that ApplyParseLinkRule stored when another
    // page linked here. Location 0 tells AppendFragment to add no position attributes.
    if (!page->GetImportedData().empty()) AppendFragment(page->GetImportedData(), 0);
    WriteIssueCounts();
}

// A parsed XML fragment under the current node, its names entered into the
// name filter as an attached document's are. Returns the appended element.
CXmlElement CValidator::AppendFragment(const UtfString& xml, std::uint64_t location) {
    CXmlDoc fragment;
    try {
        // LoadXML reports malformed text by throwing a pointer, which the handler has to delete.
        // The caller gets an empty element and the document stays unchanged, because nothing has
        // been attached yet.
        fragment.LoadXML(xml);
    } catch (CError* error) {
        delete error;
        return CXmlElement();
    }
    const CXmlNode before = GetCurrentNode();
    AttachDocument(fragment);
    // The attached content becomes the last child of the node that was current before the call.
    // Without a current node the pointer is null, and the empty element returned fails IsElement.
    CXmlNode last(before.GetNode() ? before.GetNode()->last : nullptr);
    CXmlElement appended(last);
    if (appended.IsElement() && location != 0) {
        SetElementAttributeLong(appended, L"qvx-line", static_cast<std::int64_t>(location & 0xFFFFFFFF));
        SetElementAttributeLong(appended, L"qvx-col", static_cast<std::int64_t>(location >> 32));
    }
    return appended;
}

// ---- Links in and out ------------------------------------------------------------------------

void CValidator::AnnotateLinks(std::size_t firstLinkIn) {
    CPage* page = m_owner->m_page;
    const CXmlElement root(GetDocument());
    if (!page || !root.IsElement()) return;
    CThreadLock guard(g_theWeb.GetMutex());
    // Leaves the element open so that attributes can follow. The matching EndElement is in
    // flagsAndText, so each openAt must be paired with one call to that, made after the attributes
    // are written.
    const auto openAt = [&](CLink* link) {
        const auto key = static_cast<std::uint64_t>(link->m_location);
        NewElement(L"qvx-link", static_cast<std::int32_t>(key & 0xFFFFFFFF), static_cast<std::int32_t>(key >> 32), 0, 0);
    };
    const auto common = [&](CLink* link, const NarrowString& fragment) {
        if (link->TestFlags(kLinkFlagIgnored)) SetAttributeText("ignored", "1", false);
        if (!fragment.empty()) SetAttributeText("anchor", fragment, true);
    };
    const auto flagsAndText = [&](CLink* link) {
        if (link->TestFlags(0x20)) SetAttributeText("dupe-link-label", "1", false);
        if (link->TestFlags(0x40)) SetAttributeText("dupe-link-context", "1", false);
        const char* text = link->GetLabel().c_str();
        // The label is dropped, but the element is still closed, when the open elements are
        // already deeper than kMaxDomDepth.
        if (*text && GetOpenElementCount() <= kMaxDomDepth) AppendTextUtf8(text);
        EndElement(0, 0, 0);
    };

    SetCurrentNode(root);
    NewElement(L"qvx-linksin", 1, 1, 0, 0);
    const std::vector<CLink*>& linksIn = page->GetLinksIn();
    // Starting at firstLinkIn lets a caller leave out links in that come earlier in the list; an
    // index at or past the end gives an empty qvx-linksin.
    for (std::size_t i = firstLinkIn; i < linksIn.size(); ++i) {
        CLink* link = linksIn[i];
        if (!link) continue;
        const NarrowString fragment = AsNarrow(link->GetFragment());
        bool broken = false;
        bool wrongCase = false;
        // Fragments that begin with "!" and script-routed addresses name no element id, so looking
        // them up would report false broken anchors.
        if (!fragment.empty() && fragment[0] != '!' && !IsJavaScriptRoutingUrl(link->GetUrlText()) &&
            link->GetScheme() != kSchemeUpload) {
            const WideString wide = Utf8ToWide(fragment);
            // The table is searched by the space-normalized fragment, and the entry holds the
            // spelling to compare with. No entry means a broken anchor; if "top" finds an entry
            // that holds "Top", the anchor exists and only the case attribute is written.
            const auto found = m_owner->m_idTable.find(NormalizeSpaces(wide));
            if (found == m_owner->m_idTable.end()) broken = true;
            else if (found->second != wide) wrongCase = true;
        }
        openAt(link);
        SetAttributeText("full-url", AsNarrow(UrlToHtml(link->GetUrlText(), link->GetScheme())), true);
        const CPage* from = link->GetFromPage();
        if (from && from->GetOwnLink()) {
            const CLink* fromOwn = from->GetOwnLink();
            SetAttributeText("referrer-url", AsNarrow(UrlToHtml(fromOwn->GetUrlText(), fromOwn->GetScheme())), true);
            SetAttributeText("referrer-pageid", std::to_string(static_cast<std::int64_t>(from->GetPageId())), false);
            SetAttributeText("referrer-type", GetValidatorKind(from->Headers().GetMimeType().c_str()), true);
        }
        common(link, fragment);
        if (broken) SetAttributeText("broken-anchor", fragment, true);
        if (wrongCase) SetAttributeText("broken-anchor-case", fragment, true);
        flagsAndText(link);
    }
    EndElement(0, 0, 0);

    // One element per link found, so a page of many links kept several
    // attributes per link that no rule reads: each is written where one does.
    const auto setText = [&](const char* name, const NarrowString& value) {
        if (ReadsAnnotation(name)) SetAttributeText(name, value, true);
    };
    const auto setNumber = [&](const char* name, std::int64_t value) {
        if (ReadsAnnotation(name)) SetAttributeText(name, std::to_string(value), false);
    };
    NewElement(L"qvx-linksout", 1, 1, 0, 0);
    for (CLink* link : page->GetLinksOut()) {
        if (!link) continue;
        openAt(link);
        setText("full-url", link->GetUrlText());
        // A link without a target page still gets its element, but without the page id, the
        // expected type and the lengths.
        if (const CPage* target = link->GetTargetPage()) {
            const char* expected = target->GetExpectedMimeType().c_str();
            setNumber("pageid", static_cast<std::int64_t>(target->GetPageId()));
            setText("expected-mime-type", *expected ? expected : "*/*");
            setNumber("content-length", ContentLength(target));
            setNumber("uncompressed-length", static_cast<std::int64_t>(target->Headers().GetBytesReceived()));
        }
        setNumber("link-type", static_cast<std::int64_t>(link->GetKind()));
        setNumber("link-scheme", static_cast<std::int64_t>(link->GetScheme()));
        // These two helpers do not ask ReadsAnnotation, so the ignored, anchor and duplicate-label
        // marks and the label text are written whether or not a rule reads them.
        common(link, AsNarrow(link->GetFragment()));
        flagsAndText(link);
    }
    EndElement(0, 0, 0);
    SetCurrentNode(CXmlNode());
}

// ---- Links found while checking --------------------------------------------------------------

CLink* CValidator::AddLink(const char* text, int kind, std::uint64_t location, bool parseInline, long maxDepth,
                           const char* expectedMimeType) {
    // A null result means that no link was filed, and callers must allow for it. It covers empty
    // text and a page without a site, as well as the cases below.
    CPage* page = m_owner->m_page;
    if (!text || !*text || !page || !page->GetSite()) return nullptr;
    // Robots "nofollow" (or "none"): nothing the page names is requested.
    if (!page->TestFlags(CPage::kFlagFollowLinks)) return nullptr;
    if (std::strcmp(GetKindName(), "jscript") == 0 && Prefs().m_useJavaScript.m_value == 0) return nullptr;
    // One question mark, two or more equals signs and no ampersand suggest a query whose
    // separators were lost in the markup: "p?a=1b=2" is dropped, "p?a=1&b=2" is kept. Requesting
    // the damaged address would report an error the page does not have.
    const auto questions = std::count(text, text + std::strlen(text), '?');
    const auto equals = std::count(text, text + std::strlen(text), '=');
    const auto ampersands = std::count(text, text + std::strlen(text), '&');
    if (questions == 1 && equals >= 2 && ampersands == 0) {
        g_theLog.Log(kLogDetail, "CValidator::AddLink ignoring unescaped link %hs\n", text);
        return nullptr;
    }

    CLink* link = new CLink(page, text, kind);
    // Set before AddLinkOut, so the link already has its position once other code can reach it
    // through the page.
    link->m_location = static_cast<LocationKey>(location);
    CPage* target = nullptr;
    {
        // The lock covers just the filing of the link. The download and parse below run outside
        // it, since holding it there would stall every thread that waits for the crawl's mutex.
        CThreadLock guard(g_theWeb.GetMutex());
        target = page->AddLinkOut(link, maxDepth);
    }
    if (!link) return nullptr;
    // A link from a page to itself is filed but not expanded, which keeps the page from being
    // parsed inside itself.
    if (!parseInline || !target || target == page) return link;

    // Storing the text back with the current time renews its time stamp without changing the text.
    target->SetLinkElement(target->GetLinkElement(), GetCurrentFileTime());
    const UtfString cached = target->GetLinkElement();
    if (!cached.empty()) {
        // The stored element may come from another page, so location puts this link's line and
        // column on it. Neither the download nor the parse is needed again.
        AppendFragment(cached, location);
        return link;
    }

    const CLink* targetOwn = target->GetOwnLink();
    const NarrowString targetUrl = targetOwn ? targetOwn->GetUrlText() : "";
    HostSetStatusById(50004, targetUrl.c_str());
    target->Download(true);
    CPageHeaders headers;
    {
        CThreadLock guard(g_theWeb.GetMutex());
        // A copy taken under the lock, so the attributes below and the mimeType pointer don't
        // depend on the target's own headers while the lock is free.
        headers = target->Headers();
    }
    const CXmlNode current = GetCurrentNode();
    // The new element is named after the node that carries the link: under a "link" element it is
    // "qvx-link". The caller must therefore have set the current node to the carrying element.
    const NarrowString carrier = current.GetNode() ? AsNarrow(current.GetName()) : "";
    const CXmlElement element = NewElement(L"qvx-" + Utf8ToWide(carrier), static_cast<std::int32_t>(location & 0xFFFFFFFF),
                                           static_cast<std::int32_t>(location >> 32), 0, 0);
    if (element.IsElement()) {
        const char* mimeType = headers.GetMimeType().c_str();
        SetAttributeStr(L"full-url", targetUrl);
        SetAttributeStr(L"expected-mime-type", expectedMimeType ? expectedMimeType : "");
        SetAttributeStr(L"mime-type", mimeType);
        SetAttributeLong(L"file-size", headers.GetContentLength());
        SetAttributeLong(L"http-status", headers.GetStatus());
        SetAttributeStr(L"last-modified", AsNarrow(FormatHttpDate(headers.GetLastModified())));
        SetAttributeLong(L"last-modified-timestamp", headers.GetLastModified());
        SetAttributeLong(L"on-start-site", target->GetSite() && target->GetSite() == g_theWeb.GetStartSite() ? 1 : 0);
        // Failed downloads and HTML resources get the element with its attributes but no parsed
        // content.
        if (IsGoodPageStatus(headers.GetStatus()) && std::strcmp(GetValidatorKind(mimeType), "html") != 0) {
            // Flag 0x02 is cleared on the linking page during the inline parse and put back
            // afterwards. It comes back on only if it was on before and the page's own link has
            // kLinkFlagExists.
            const bool followLinks = page->TestFlags(0x02) && page->GetOwnLink() &&
                                     page->GetOwnLink()->TestFlags(kLinkFlagExists);
            page->SetFlags(0x02, false);
            // While the resource is parsed, the link to it serves as the page's base, so relative
            // addresses inside it resolve against the resource and not the page. The old base is
            // copied first, so restoring it doesn't depend on what SetBaseLink does with the link
            // it replaces.
            CLink* previousBase = page->GetBaseLink() ? new CLink(*page->GetBaseLink(), kLinkBase) : nullptr;
            page->SetBaseLink(new CLink(*link, kLinkBase));
            const char* parseType =
                expectedMimeType && !std::strchr(expectedMimeType, '*') ? expectedMimeType : mimeType;
            CBrowserControl* browser = HostGetBrowserControl();
            const WideString path = browser ? browser->GetLocalFile(target, kLocalFileCopy) : target->GetLocalFileName();
            ParseMimeType(path, parseType, target);
            page->SetBaseLink(previousBase);
            page->SetFlags(0x02, followLinks);
        }
        EndElement(0, 0, 0);
        // The cached text stands for the element on later pages, positions included.
        WriteStartPositionAttributes(element);
        const UtfString xml = element.GetXml();
        if (xml.size() <= kInlineCacheLimit) target->SetLinkElement(xml, GetCurrentFileTime());
    }
    return link;
}

void CValidator::ApplyParseLinkRule(ParseLinkRule* rule) {
    CPage* page = m_owner->m_page;
    if (!rule || !page || !MayMatchFilter(rule->m_filterCodes)) return;
    // The node path picks the elements, and the value expression is then evaluated on each of
    // them. The count is read once before the loop, because AddLink may add nodes to the document
    // while the loop runs.
    const CXmlNodeList nodes(GetDocument(), Utf8ToWide(rule->m_nodePath));
    const WideString valueExpr = Utf8ToWide(rule->m_valueExpr);
    const long count = nodes.GetCount();
    // The "a href" links the markup parse filed, by address, in document
    // order, with the position of the first not yet taken. Most addresses
    // have one link: a vector holds it where a deque would take half a page.
    struct Filed {
        std::vector<CLink*> links;
        std::size_t next = 0;
    };
    std::unordered_map<std::string, Filed> filed;
    // Only hyperlink rules take from the filed links. For other kinds the map stays empty, so each
    // value goes to AddLink and m_anchorLinks is left as it is.
    if (rule->m_linkKind == kLinkHyperlink) {
        filed.reserve(m_owner->m_anchorLinks.size());
        for (CLink* link : m_owner->m_anchorLinks) filed[link->GetText().c_str()].links.push_back(link);
    }
    for (long i = 0; i < count; ++i) {
        const CXmlElement element(nodes.GetItem(i));
        if (!element.IsElement()) continue;
        const UtfString value = element.EvalString(valueExpr);
        const std::uint64_t location = GetElementLocation(element, nullptr, false);
        // AddLink places inline content under the current node and names its element after it, so
        // this must come before the call.
        SetCurrentNode(element);
        NarrowString address = AsNarrow(value);
        // For this kind the value is the content itself, not an address. The page's own address
        // gets a numbered suffix such as "#!srcdoc(3)", which keeps several such contents on one
        // page apart; the value is written to the target's local file below.
        if (rule->m_linkKind == kLinkKind17) {
            const CLink* own = page->GetOwnLink();
            address = NarrowString(own ? own->GetUrlText() : "") + "#!srcdoc(" + std::to_string(NextSrcdocNumber()) + ")";
        }
        CLink* link = nullptr;
        const auto known = filed.empty() ? filed.end() : filed.find(address);
        // With two links filed under one address, the first two matching "a" elements take them in
        // document order. A third one finds next equal to the size and goes through AddLink, as
        // does any element with another name.
        if (known != filed.end() && known->second.next < known->second.links.size() &&
            element.GetName() == MakeUtf("a")) {
            // One link per element, at the element, as the rule would file it.
            link = known->second.links[known->second.next++];
            CThreadLock guard(g_theWeb.GetMutex());
            link->m_location = static_cast<LocationKey>(location);
            link->SetFlags(kLinkFlagIgnored, false);
        } else {
            link = AddLink(address.c_str(), rule->m_linkKind, location, rule->m_parseInline,
                           static_cast<long>(rule->m_maxDepth), rule->m_expectedMimeType.c_str());
        }
        if (link) {
            if (link->GetKind() == kLinkHyperlink) RecordLinkPurpose(element, link);
            if (CPage* target = link->GetTargetPage()) {
                if (rule->m_linkKind == kLinkKind17) {
                    CBrowserControl* browser = HostGetBrowserControl();
                    const WideString path =
                        browser ? browser->GetLocalFile(target, kLocalFileCopy) : target->GetLocalFileName();
                    CFileHandle file;
                    if (const int error = file.fopen(path, L"wb"); error != 0) {
                        g_theLog.Log(kLogError, "CFileHandle::fopen %ls failed %d\n", path.c_str(), error);
                    } else {
                        std::fwrite(value.data(), 1, value.size(), file.Get());
                        file.fclose();
                        CThreadLock guard(g_theWeb.GetMutex());
                        // The target takes on the headers of the containing page, as nothing was
                        // served for it. The lengths must be set after the copy, which would
                        // otherwise overwrite them with those of the page.
                        target->SetHeaders(page->Headers());
                        target->Headers().SetContentLength(static_cast<std::int32_t>(value.size()));
                        target->Headers().SetBytesReceived(static_cast<std::int32_t>(value.size()));
                        target->SetDownloadState(2);
                    }
                }
                // Only the first link into a target supplies its context, so later links to the
                // same page don't replace it. AnnotatePage attaches the stored fragment when the
                // target itself is checked.
                if (target->GetLinksIn().size() == 1 && !rule->m_context.empty()) {
                    // Escaped, so that a value can neither break the fragment nor add elements.
                    UtfString contexts = MakeUtf("<contexts>");
                    for (const auto& [name, expression] : rule->m_context) {
                        contexts += MakeUtf("<context name='") + XmlEscape(name.c_str(), kXmlEscapeUtf8) +
                                    MakeUtf("'>");
                        // Evaluated on the linking element, which is how facts from this page
                        // reach the check of the target.
                        const UtfString result = element.EvalString(Utf8ToWide(expression));
                        contexts += XmlEscape(result.c_str(), kXmlEscapeUtf8) + MakeUtf("</context>");
                    }
                    contexts += MakeUtf("</contexts>");
                    target->SetImportedData(contexts);
                }
            }
        }
        SetCurrentNode(CXmlNode());
    }
    // What this rule did not take stays for the next one.
    if (!filed.empty()) {
        // Puts back the links from next onwards: of three filed under one address with two taken,
        // the third remains. The map has no fixed order, so addresses may change places, but links
        // with the same address keep their order, and that is what the matching above relies on.
        m_owner->m_anchorLinks.clear();
        for (const auto& [address, left] : filed) {
            const auto from = left.links.begin() + static_cast<std::ptrdiff_t>(left.next);
            m_owner->m_anchorLinks.insert(m_owner->m_anchorLinks.end(), from, left.links.end());
        }
    }
}
