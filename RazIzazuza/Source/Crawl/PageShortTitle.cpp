// Page titles and the short titles that maps, site trees and reports show
// where space is scarce.
#include "Crawl/PageShortTitle.h"

#include <cctype>
#include <cstring>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Foundation/StringFormat.h"
#include "Foundation/TextConvert.h"
#include "Linux/WinCompat.h"
#include "Prefs/Prefs.h"

namespace {

// Stores page titles and derives short titles that aim at about 25 bytes. SetTitle trims and caps
// the title, keeps the site's title index in step and calls SetShortTitle when needed. That method
// starts from GetTitleBase, which picks the telling half of the title, and shortens further while
// the result is still long: known words go first, then text before the file name, then the end.
// Other pages compare themselves with the start page's short title, so it helps them only once it
// is set. Lengths count bytes, not characters, hence the UTF-8 repairs.
constexpr std::size_t kMaxTitleBytes = 255;
constexpr std::size_t kShortTitleBytes = 25;

constexpr const char* kWhitespace = "\t\n\f\r ";
constexpr const char* kSeparators = "-:;>|";
constexpr const char* kTrimSet = "\t\n ,-.:";
constexpr const char* kWordDelimiters = " .,-:\t\n";

bool IsIn(unsigned char c, const char* set) {
    // strchr also finds the terminating zero of the set, so a zero byte has to be ruled out first.
    return c != 0 && std::strchr(set, c) != nullptr;
}

void TrimEnd(UtfString& text, const char* set) {
    std::size_t end = text.size();
    while (end > 0 && IsIn(text[end - 1], set)) --end;
    text.erase(end);
}

void TrimStart(UtfString& text, const char* set) {
    std::size_t start = 0;
    while (start < text.size() && IsIn(text[start], set)) ++start;
    text.erase(0, start);
}

void Trim(UtfString& text, const char* set) {
    TrimEnd(text, set);
    TrimStart(text, set);
}

std::size_t FindSeparator(const UtfString& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (IsIn(text[i], kSeparators)) return i;
    }
    return UtfString::npos;
}

bool StartsWith(const UtfString& text, const char* prefix) {
    const std::size_t length = std::strlen(prefix);
    return text.size() >= length && std::memcmp(text.data(), prefix, length) == 0;
}

// Byte offset of the first case-blind match, or npos.
std::size_t FindNoCaseAt(const UtfString& text, const UtfString& search) {
    const NarrowString haystack = UtfAsString(text);
    const NarrowString needle = UtfAsString(search);
    const char* found = FindNoCase(haystack.c_str(), needle.c_str());
    // The offset is counted in the narrow copy but applied to the UTF-8 text, so UtfAsString must
    // keep the bytes one for one.
    return found ? static_cast<std::size_t>(found - haystack.c_str()) : UtfString::npos;
}

UtfString WithoutSpaces(UtfString text) {
    ReplaceAllNarrow(text, MakeUtf(" "), UtfString());
    return text;
}

// The file name of a path or URL without folder and extension.
UtfString FileNamePart(const UtfString& text) {
    char name[kMaxTitleBytes + 1] = {};
    const NarrowString path = UtfAsString(text);
    // A name that does not fit the buffer makes the call fail and yields an empty result.
    // "/docs/guide.html" gives "guide"; a path ending in a slash gives nothing.
    if (splitpath_s(path.c_str(), nullptr, 0, nullptr, 0, name, sizeof name, nullptr, 0) != 0) {
        return UtfString();
    }
    return MakeUtf(name);
}

const UtfString& JunkWords() {
    CPrefs& prefs = CPrefs::Global();
    // Loaded on first use; while the list stays empty, each call tries to load it again.
    if (prefs.m_junkWords.empty()) prefs.LoadJunkWords();
    return prefs.m_junkWords;
}

}  // namespace

UtfString GetTitleHead(const CPage* page) {
    const UtfString& title = page->GetTitle().Get();
    const std::size_t separator = FindSeparator(title);
    // "Intro: Setup" has its separator at index 5 and gives "Intro"; in "FAQ - Help" it is at 4,
    // so the whole title is returned.
    if (separator == UtfString::npos || separator < 5) return title;
    UtfString head = title.substr(0, separator);
    Trim(head, kWhitespace);
    return head;
}

UtfString GetTitleTail(const CPage* page) {
    const UtfString& title = page->GetTitle().Get();
    const std::size_t separator = FindSeparator(title);
    // Spaces count towards the four: "Setup - FAQ" has " FAQ" after the separator and gives "FAQ",
    // while "Setup -FAQ" has three bytes there and stays whole.
    if (separator == UtfString::npos || title.size() - separator - 1 < 4) return title;
    UtfString tail = title.substr(separator + 1);
    Trim(tail, kWhitespace);
    return tail;
}

void StripTitleWords(UtfString& text, const UtfString& words) {
    std::size_t pos = 0;
    while (pos < words.size()) {
        while (pos < words.size() && IsIn(words[pos], kWordDelimiters)) ++pos;
        std::size_t end = pos;
        while (end < words.size() && !IsIn(words[end], kWordDelimiters)) ++end;
        if (end == pos) break;
        const UtfString word = words.substr(pos, end - pos);
        pos = end;
        // Just the first match of a word is looked at, so a word that first occurs in the middle
        // is left in place.
        const std::size_t found = FindNoCaseAt(text, word);
        if (found == UtfString::npos) continue;
        if (found == 0 && word.size() < text.size() && IsIn(text[word.size()], kWhitespace)) {
            // At the start, whitespace must follow, so "Art" does not cut into "Article". The end
            // has no such condition: "shop" turns "Workshop" into "Work". A text equal to the word
            // ends up empty.
            text.erase(0, word.size());
        } else if (found + word.size() == text.size()) {
            text.erase(found);
        }
    }
    Trim(text, kTrimSet);
}

void CPage::TruncateTitle(CPooledString& text, std::size_t length) {
    // The cut counts bytes and can split a UTF-8 character; the caller has to repair the text.
    if (text.Length() > length) text.Assign(text.c_str(), static_cast<long>(length));
}

void CPage::SetTitle(const char* text) {
    UtfString title = MakeUtf(text ? text : "");
    Trim(title, kWhitespace);
    CThreadLock guard(g_theWeb.GetMutex());
    // An empty title never replaces an existing one, and an unchanged title skips the index work.
    if (title.empty() || title == m_title.Get()) return;
    // The index is looked up by the page's current title, so the old entry must go before m_title
    // changes.
    if (m_site && !m_title.IsEmpty()) m_site->RemovePageTitle(this);
    m_title.Assign(title);
    if (m_title.Length() > kMaxTitleBytes) {
        TruncateTitle(m_title, kMaxTitleBytes);
        if (!IsValidUtf8(m_title.c_str())) {
            UtfString repaired = m_title.Get();
            MakeValidUtf8(repaired);
            m_title.Assign(repaired);
        }
    }
    // A page with status 200 keeps the short title it already has, even when its title changes.
    if (m_shortTitle.IsEmpty() || GetStatus() != 200) SetShortTitle();
    // The index is keyed by the stored title, so the page is added after the cut and repair.
    if (m_site) m_site->AddPageTitle(this);
}

void CPage::SetShortTitle() {
    CThreadLock guard(g_theWeb.GetMutex());
    UtfString result;
    if (m_ownLink && m_ownLink->m_locality == kLocalityOffSite) {
        for (const char* prefix : {"http://www.", "http://", "ftp://"}) {
            if (!StartsWith(m_ownLink->GetUrl().Get(), prefix)) continue;
            result = m_ownLink->GetUrl().Get().substr(std::strlen(prefix));
            if (!result.empty() && result.back() == '/') result.pop_back();
            break;
        }
    }
    if (result.empty()) {
        if (m_title.Length() <= kShortTitleBytes) {
            result = m_title.Get();
        } else {
            result = GetTitleBase();
            if (m_site && result.size() >= kShortTitleBytes) {
                const CPage* start = m_site->GetStartPage();
                StripTitleWords(result, start ? start->GetShortTitle().Get() : UtfString());
                Trim(result, kTrimSet);
            }
            if (result.size() >= kShortTitleBytes) {
                StripTitleWords(result, JunkWords());
                Trim(result, kTrimSet);
            }
            // Stripping can use up the whole text, for instance when it is one long junk word; the
            // unstripped base is then taken again.
            if (result.empty()) result = GetTitleBase();
            if (result.size() >= kShortTitleBytes) {
                const UtfString file = m_ownLink ? m_ownLink->GetFileName() : UtfString();
                const std::size_t found = file.empty() ? UtfString::npos : FindNoCaseAt(result, file);
                if (found != UtfString::npos) {
                    // Keeps the title from the file name on and drops what stands before it.
                    result.erase(0, found);
                    Trim(result, kTrimSet);
                }
                if (result.size() > kShortTitleBytes) {
                    for (std::size_t i = kShortTitleBytes; i < result.size(); ++i) {
                        // Cuts at the first delimiter from byte 25 on, so words stay whole and the
                        // result may be longer than 25: a 30-byte text with a space at index 27
                        // keeps 27 bytes. Without a delimiter nothing is cut. The delimiters are
                        // ASCII, so no UTF-8 character is split.
                        if (IsIn(result[i], kTrimSet)) {
                            result.erase(i);
                            break;
                        }
                    }
                }
            }
        }
    }
    MakeValidUtf8(result);
    m_shortTitle.Assign(result);
}

UtfString CPage::GetTitleBase() const {
    CThreadLock guard(g_theWeb.GetMutex());
    const UtfString& title = m_title.Get();
    UtfString result;
    const bool isPath = title.size() >= 2 && title[0] == '/' && std::isalpha(title[1]);
    if (isPath || StartsWith(title, "http://") || StartsWith(title, "https://") || StartsWith(title, "file://")) {
        result = FileNamePart(title);
    } else if (m_site) {
        const CPage* start = m_site->GetStartPage();
        if (start == this) {
            const UtfString head = GetTitleHead(this);
            const UtfString tail = GetTitleTail(this);
            const UtfString url = m_ownLink ? m_ownLink->GetUrl().Get() : UtfString();
            // For the start page, the half that also occurs in its address is taken as the site's
            // name: "Garden Tools" is sought as "GardenTools", case ignored. If neither half
            // occurs, the head is used.
            if (FindNoCaseAt(url, WithoutSpaces(head)) != UtfString::npos) {
                result = head;
            } else if (FindNoCaseAt(url, WithoutSpaces(tail)) != UtfString::npos) {
                result = tail;
            } else {
                result = head;
            }
        } else {
            const UtfString startShort = start ? start->GetShortTitle().Get() : UtfString();
            const std::size_t startAt = startShort.empty() ? 0 : title.find(startShort);
            const std::size_t separator = FindSeparator(title);
            // With the start page's short title "Garden Club", "Prices - Garden Club" has its
            // separator at 7 and the site name at 9, so the head "Prices" is used. In "Garden Club
            // - Prices" the name is at 0, before the separator, so the tail is used. A missing or
            // empty site name also leads to the tail.
            const bool headFirst = separator != UtfString::npos && startAt != UtfString::npos && separator < startAt;
            result = headFirst ? GetTitleHead(this) : GetTitleTail(this);
        }
    }
    Trim(result, kTrimSet);
    return result;
}
