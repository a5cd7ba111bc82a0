/*
 * Sizes and colours the skyscraper towers by a page's issues instead of its place in the tree.
 * During layout GetLevel counts the issues and keeps the totals in the cell; Draw and GetTooltip
 * only read them, so both depend on the cell having been placed. Links go to a page's written
 * source view when LinksViewSource allows it, otherwise to the page itself.
 */
#include "Reports/SimErrMap.h"

#include <algorithm>

#include "Crawl/Issue.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Fetch/UrlParser.h"
#include "Foundation/Escape.h"
#include "Foundation/TextConvert.h"
#include "Prefs/Prefs.h"
#include "Prefs/Rule.h"

namespace {

constexpr DrawColor kOrange = 0x22AAFF;
constexpr DrawColor kRed = 0x2222DD;
constexpr DrawColor kGrey = 0x999999;
constexpr int kIssueLimit = 51;

// Only a page whose source view was written links to it: the others would be
// broken links.
bool LinksViewSource(const CPage* page) {
    return page && CPrefs::Global().m_saveViewSource.m_value != 0 && page->TestFlags(CPage::kFlagViewSource);
}

}  // namespace

// The override clears the counts too: the base assignment would replace only the CSimCell part.
void CSimErrCell::Reset() {
    const long index = m_index;
    *this = CSimErrCell();
    m_index = index;
}

std::int16_t CSimErrCell::GetLevel(long) {
    int critical = 0;
    int other = 0;
    if (m_page) {
        for (const CIssue& issue : m_page->GetIssues()) {
            const CRule* rule = issue.GetRule();
            // An issue without a rule is treated as priority 6 and so counts in neither total.
            const int priority = rule ? rule->GetPriority() : 6;
            if (priority == 1) {
                ++critical;
            } else if (priority != 6) {
                ++other;
            }
        }
    }
    m_critical = static_cast<std::int16_t>(std::min(critical, 32767));
    m_other = static_cast<std::int16_t>(std::min(other, 32767));
    // Fifty issues reach 4 * 50 = 200 and more stay there; 3 critical and 5 others give 12 here
    // and 32 as the returned level.
    m_criticalLevel = static_cast<std::int16_t>(critical < kIssueLimit ? critical * 4 : 200);
    m_overLimit = critical + other >= kIssueLimit ? 1 : 0;
    return static_cast<std::int16_t>(critical + other < kIssueLimit ? (critical + other) * 4 : 200);
}

void CSimErrCell::Draw(CDrawingContext* context, CSimMap& map) {
    if (!m_page) return;
    map.WritePageLink(context, m_page);
    if (m_h != 0) {
        // The orange tower is painted first at full height and the red one over its foot; red gets
        // a roof only when there is no orange.
        if (m_other > 0) map.DrawTower(context, m_x, m_y, m_w, m_h, kOrange, true, m_overLimit != 0);
        if (m_critical > 0)
            map.DrawTower(context, m_x, m_y, m_w, m_criticalLevel, kRed, m_other == 0, m_overLimit != 0);
    } else {
        map.DrawTower(context, m_x, m_y, m_w, 0, kGrey, true, false);
    }
    context->EndLink();
    map.DrawSubMapMarker(context, *this);
}

// The text passed in is ignored. A URL that cannot be parsed is shown as the link stores it.
NarrowString CSimErrCell::GetTooltip(CSimMap&, const NarrowString&) {
    NarrowString url;
    if (const CLink* link = m_page ? m_page->GetOwnLink() : nullptr) {
        const CSite* site = g_theWeb.GetStartSite();
        const int option = site && site->IsLinkOnSite(link) ? 16 : 17;
        CUrlParser parsed(link->GetUrlText());
        url = parsed.IsUsable() ? UtfAsString(CUrlParser::Serialize(parsed, option)) : link->GetUrlText();
    }
    return "URL: " + url + "\nCritical Issues: " + std::to_string(m_critical) +
           "\nOther Issues: " + std::to_string(m_other) + "\n";
}

NarrowString CSimErrMap::GetCellUrl(const CPage* page) const {
    if (!page) return {};
    if (!LinksViewSource(page)) return GetPageUrl(page);
    const NarrowString folder = page->TestFlags(CPage::kFlagTempResources)
                                    ? WideToUtf8(CPrefs::Global().m_tmpResourceDir)
                                    : NarrowString("res/");
    // Page 42 gives res/42.view.htm, or the same file name under the temporary resource folder.
    return folder + std::to_string(page->GetPageId()) + ".view.htm";
}

void CSimErrMap::WritePageLink(CDrawingContext* context, CPage* page) {
    if (!context) return;
    DrawLinkExtras extra{{L"class", "viewsource"}};
    if (!LinksViewSource(page)) {
        extra[L"rel"] = "nofollow";
        extra[L"target"] = "_top";
    }
    if (page && !LinksViewSource(page)) {
        extra[L"data-pageid"] = std::to_string(page->GetPageId());
        extra[L"data-line"] = "0";
        extra[L"data-col"] = "0";
    }
    const NarrowString url = GetCellUrl(page);
    NarrowString href = url;
    if (!context->IsVector() && page) {
        const CLink* link = page->GetOwnLink();
        href = UtfAsString(UrlToHtml(url.c_str(), link ? link->GetScheme() : 0));
    }
    const NarrowString label = page ? GetPageLabel(page) : NarrowString();
    context->BeginLink(href.c_str(), label.c_str(), extra);
}

void CSimErrMap::DrawCells(CDrawingContext* context) {
    if (!context) return;
    DrawBuckets(context);
    DrawRootLabel(context);
}
