/*
 * Saves the dashboards of a check in two stages. SaveFromWeb does the work that needs the crawled
 * pages: the base save, the report's data file, the source views and the stylesheet parameters,
 * all parked in m_pending. FinishSave takes that over and runs one or two transforms for each
 * report category, and Save simply calls both in order. A category that asks for the skyscraper
 * map makes SaveFromWeb finish at once, since that map still needs the pages.
 */
#include "Reports/ErrMap.h"

#include <cerrno>
#include <limits>
#include <memory>
#include <string>

#include "Check/Validator.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Fetch/UrlParser.h"
#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/HostInterface.h"
#include "Foundation/TextConvert.h"
#include "Linux/WinFiles.h"
#include "Linux/XslDoc.h"
#include "Prefs/Prefs.h"
#include "Reports/MapStyle.h"
#include "Reports/ReportData.h"
#include "Reports/ReportSave.h"

namespace {

constexpr char kErrMapSource[] = "ErrMap.cpp";
constexpr long kPagedThreshold = 1000;
constexpr std::int64_t kPageSize = 1000;

CPersistentClassRegistration<CErrMap> s_errMapClass;

// "res/", or the temporary thumbnail folder as a file link while the start
// page's resources still lie there.
UtfString ViewSourceFolderText() {
    const CSite* site = g_theWeb.GetStartSite();
    const CPage* start = site ? site->GetStartPage() : nullptr;
    if (start && start->TestFlags(CPage::kFlagTempResources)) {
        const CUrlParser url = CUrlParser::FromLocalPath(CPrefs::Global().m_tmpResourceDir);
        // A folder that gives no usable link falls through to the relative name.
        if (url.IsUsable()) return CUrlParser::Serialize(url, CUrlParser::UrlSerializeHref);
    }
    return MakeUtf("res/");
}

}  // namespace

void CErrMap::Read(CObjIStream& stream) {
    g_theLog.Log(kLogTrace, "CErrMap::Read\n");
    CSiteMap::Read(stream);
}

void CErrMap::Write(CObjOStream& stream) {
    g_theLog.Log(kLogTrace, "CErrMap::Write\n");
    CSiteMap::Write(stream);
}

// What the dashboards need once the data set is written: nothing of the web.
struct CErrMap::PendingReport {
    long m_flags = 0;
    long m_depth = 0;
    CXslDoc m_xsl;
    ReportSource m_source;
    ReportCategoryMap m_categories;
    long m_pageCount = 0;
};

CErrMap::CErrMap(CMapStyle* style) : CSiteMap(style) {}

// Defaulted here because PendingReport must be a complete type where its owning pointer is
// destroyed.
CErrMap::~CErrMap() = default;

void CErrMap::Save(const WideString& target, long flags, long depth) {
    SaveFromWeb(target, flags, depth);
    FinishSave();
}

void CErrMap::SaveFromWeb(const WideString& target, long flags, long depth) {
    const CPrefs& prefs = CPrefs::Global();
    const WideString xslPath = prefs.m_reportTemplateDir + L"Dashboard.htm.xsl";
    HostSetProgressRange(0, 50);
    CSiteMap::Save(target.empty() ? GetDocumentPath() : target, flags, depth);
    // Made even without kMapSaveReport, because FinishSave returns early when nothing is pending
    // and would then skip the graphics copy.
    auto pending = std::make_unique<PendingReport>();
    pending->m_flags = flags;
    pending->m_depth = depth;
    if (flags & kMapSaveReport) {
        CXslDoc& xsl = pending->m_xsl;
        pending->m_source = WriteReportSource(*this, xslPath, flags, xsl);
        HostSetSubProgress(60);
        xsl.RegisterNamespaces();

        std::vector<CPage*> pages;
        g_theWeb.ForEachPage([&pages](CPage* page) {
            if (page->TestFlags(CPage::kFlagRedirectAlias)) return;
            // Takes pages that have no source view yet or whose view is stale; redirect aliases
            // were left out above.
            if (!page->TestFlags(CPage::kFlagViewSource) || page->TestFlags(CPage::kFlagStaleViewSource)) {
                pages.push_back(page);
            }
        });
        SaveViewSource(pages);

        const bool viewSource = prefs.m_saveViewSource.m_value != 0;
        xsl.SetBoolParam(L"saveViewSource", viewSource ? 1 : 0);
        if (viewSource) xsl.SetTextParam(L"viewSourceDir", ViewSourceFolderText());
        SetReportXslParams(pending->m_categories, xsl);
        // Counted now, so that FinishSave can choose paging without asking the web again.
        pending->m_pageCount = g_theWeb.GetPageCount(-1);
        HostSetSubProgress(70);
    }
    m_pending = std::move(pending);
    // The skyscraper map is drawn from the web.
    if (const auto map = m_pending->m_categories.find("MAP"); map != m_pending->m_categories.end() && map->second != 0) {
        // This empties m_pending, so the call that Save makes next does nothing.
        FinishSave();
    }
}

void CErrMap::FinishSave() {
    if (!m_pending) return;
    // Taken out of the member first: a second call finds nothing to do, even if this one throws,
    // and the data is freed on return.
    const std::unique_ptr<PendingReport> pending = std::move(m_pending);
    const long flags = pending->m_flags;
    if (flags & kMapSaveReport) {
        const CPrefs& prefs = CPrefs::Global();
        CXslDoc& xsl = pending->m_xsl;
        const ReportCategoryMap& categories = pending->m_categories;
        CXmlDoc data;
        data.LoadDoc(pending->m_source.m_dataPath);

        const WideString startPage = GetStartPagePath();
        WideString mapName = FileNameOf(startPage);
        // A dot at position 0 is part of the name, not the start of an extension.
        if (const std::size_t dot = mapName.rfind(L'.'); dot != WideString::npos && dot > 0) mapName.resize(dot);
        const WideString mapExtension = GetMapExtension();
        // Shares the progress from 70 to 100 among the categories in whole steps: 8 of them give 3
        // each and end at 94, and more than 30 give 0. The final call sets 100 in either case.
        const long step = categories.empty() ? 0 : 30 / static_cast<long>(categories.size());
        long percent = 70;
        xsl.SetParam(L"mapName", mapName);
        if (flags & kMapSaveCopyResources) xsl.SetBoolParam(L"mapExport", 1);
        // Before the first transform: the stylesheet is compiled once, with its include.
        if (!prefs.m_reportLanguage.m_value.empty()) {
            xsl.SetAttributeW(L"/xsl:stylesheet/xsl:include", L"href",
                              L"Dashboard-" + prefs.m_reportLanguage.m_value + L".xsl");
        }
        // Outputs whose transform failed, named for the one warning after the loop.
        WideString failed;
        for (const auto& [key, value] : categories) {
            const WideString wideKey = Utf8ToWide(key);
            xsl.SetTextParam(L"mapCategory", MakeUtf(key));
            // The start page itself is the dashboard of the empty key.
            const WideString keyed = key.empty() ? mapExtension : L"." + wideKey + mapExtension;
            std::vector<WideString> outputs{ReplacePathExtension(startPage, keyed)};
            // Value 2 asks for paging, which starts above 1000 pages: 1000 pages give one output,
            // 1001 also give the -viewall one.
            if (value == 2 && pending->m_pageCount > kPagedThreshold) {
                outputs.push_back(ReplacePathExtension(startPage, L"." + wideKey + L"-viewall" + mapExtension));
            }
            for (std::size_t i = 0; i < outputs.size(); ++i) {
                if (outputs.size() > 1) {
                    xsl.SetLongParam(L"mapPageCount", 2);
                    // The first output shows pages of 1000 entries; the view-all one gets the
                    // largest integer, so that everything fits on its single page.
                    xsl.SetLongParam(L"mapPageSize", i == 0 ? kPageSize : std::numeric_limits<std::int64_t>::max());
                    xsl.SetLongParam(L"mapPageIndex", 0);
                }
                // One failed output does not stop the others. Only transform errors are caught
                // here; other errors leave the function.
                try {
                    data.Transform(xsl, outputs[i]);
                } catch (CXslTransformError* error) {
                    const WideString name = FileNameOf(outputs[i]);
                    g_theLog.Log(kLogError, "CErrMap::Save ignoring CXslTransformError %ls\n", name.c_str());
                    CError::Delete(error);
                    if (!failed.empty()) failed += L", ";
                    failed += name;
                }
            }
            // Runs after the transform, because the dashboard file just written is moved away to
            // serve as the map's template.
            if (key == "MAP" && value != 0) SaveSkyscraperMap(outputs.front(), flags, pending->m_depth, step);
            percent += step;
            HostSetSubProgress(percent);
        }
        // The transforms are done by now, so the data file can go.
        if (prefs.m_deleteMapXml.m_value != 0) DeleteFile(pending->m_source.m_dataPath.c_str());
        HostSetSubProgress(100);
        if (!failed.empty()) {
            const NarrowString message = "The dashboard stylesheet failed; these report pages were not written: " +
                                         WideToUtf8(failed) + ".";
            // Reported from the stack and not thrown, so the save goes on to the graphics.
            CMsgError warning(message.c_str(), kErrCorruptContents, kErrMapSource, __LINE__);
            CError::ReportError(&warning, 0x30);
        }
    }
    if (flags & kMapSaveReportGraphics) CopyReportGraphics(GetStartPagePath(), (flags & kMapSaveTemporary) != 0);
}

void CErrMap::SaveSkyscraperMap(const WideString& dashboard, long flags, long depth, long step) {
    std::unique_ptr<CSiteMap> map(NewForStyle(new CSimErrMapStyle()));
    if (!map) return;
    const long progress = HostGetProgress();
    // Confines the map's own progress to this category's slice; the range of 50 to 100 returns at
    // the end.
    HostSetProgressRange(progress, progress + step);
    // The dashboard just written becomes the map's template.
    const WideString templatePath = ReplacePathExtension(GetStartPagePath(), L".TPL");
    // Cleared so that an old code is not reported as the reason for a failed move.
    errno = 0;
    if (!MoveFileEx(dashboard.c_str(), templatePath.c_str(), MOVEFILE_REPLACE_EXISTING))
        throw new CWriteError(dashboard.c_str(), errno != 0 ? errno : EIO, kErrMapSource, __LINE__);
    try {
        map->GetStyle()->SetTemplatePath(templatePath);
        SetResourceDir(map.get(), GetResourceDir(this));
        map->Create();
        // Saves to the path the move has just freed. Only the bits in 0x403 of the flags are
        // passed on.
        map->Save(dashboard, flags & 0x403, depth + 1);
    } catch (CError* error) {
        // A map that fails is reported and logged, and the remaining categories still run. The
        // failed move above lies outside the try and ends the save.
        CError::ReportError(error, 0x30);
        g_theLog.Log(kLogError, "CErrMap::Save siteMap Create/Save failed CError\n");
        CError::Delete(error);
    } catch (const std::exception&) {
        g_theLog.Log(kLogError, "CErrMap::Save siteMap Create/Save failed CException\n");
    }
    HostSetProgressRange(50, 100);
}

void CErrMap::SaveViewSource(const std::vector<CPage*>& pages) {
    g_theLog.Log(kLogInfo, "CErrMap::SaveViewSource IN saving %lu pages\n", static_cast<unsigned long>(pages.size()));
    const std::size_t count = pages.size();
    for (std::size_t i = 0; i < count; ++i) {
        const int state = HostGetCrawlerState();
        // Asked anew for each page. It skips the page and does not leave the loop, so later pages
        // are saved again if the state returns to 2 or 5.
        if (state != 2 && state != 5) continue;
        CPage* page = pages[i];
        const char* url = page->GetOwnLink() ? page->GetOwnLink()->GetUrlText() : "";
        g_theLog.Log(kLogInfo, "CErrMap::SaveViewSource saving %hs\n", url);
        // A fresh validator for each page keeps one page's results out of the next; the two saves
        // below share it.
        CValidator validator;
        const bool stale = page->TestFlags(CPage::kFlagStaleViewSource);
        page->SaveViewSource(&validator, 1, stale);
        // The second view is written only for a page with issue locations under this mask.
        if (page->CountIssueLocations(0x10000000) > 0) page->SaveViewSource(&validator, 2, stale);
        // Moves from 60 towards 70: with 200 pages, index 100 gives 65 and the last one 69.
        // SaveFromWeb sets 70 itself afterwards.
        HostSetSubProgress(60 + static_cast<long>(10 * i / count));
        HostShowStatusById(50063, Utf8ToWide(url).c_str());
    }
    g_theLog.Log(kLogInfo, "CErrMap::SaveViewSource OUT saved %lu pages\n", static_cast<unsigned long>(count));
}
