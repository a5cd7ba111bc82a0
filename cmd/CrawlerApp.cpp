/*
 * Takes the program from its arguments to its exit code, one site after another. CrawlerMain calls
 * Run, which starts the engine, checks the configuration and passes each selected site to
 * CrawlerProcess; there the settings go into the global preferences, the site is crawled, its
 * files are written and its results block is printed. The web, the current site map, the rule set
 * and the preferences are shared global state, so order counts: export data is taken from the web
 * before it is cleared. Errors travel as CError pointers, reported in Run and deleted in
 * CrawlerMain.
 */
#include "CrawlerApp.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

#include <cairo.h>
#include <unistd.h>

#include "CmdHost.h"
#include "ConfigCheck.h"
#include "CrawlerBrowser.h"
#include "ConfigBounds.h"
#include "InterruptWatch.h"
#include "SiteTempFolder.h"
#include "Crawl/Crawler.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/Escape.h"
#include "Foundation/HostInterface.h"
#include "Foundation/PageStatus.h"
#include "Foundation/RazIzazuza.h"
#include "Foundation/TextConvert.h"
#include "Fetch/Replayer.h"
#include "Linux/FetchSeams.h"
#include "Linux/NativePath.h"
#include "Linux/WinCompat.h"
#include "Linux/WinFiles.h"
#include "Linux/XmlDoc.h"
#include "Linux/XslDoc.h"
#include "Prefs/Prefs.h"
#include "Prefs/Rule.h"
#include "Prefs/RuleSet.h"
#include "Reports/PageSetup.h"
#include "Reports/ReportData.h"
#include "Reports/SiteMap.h"
#include "Reports/XmlMap.h"

// Built during static initialization, on the thread that goes on to call main; that is how the
// CBaseApp constructor comes to record the main thread's id.
CCrawlerApp g_theApp;

namespace {

// Names of no real site: a configuration can still show the refusal.
constexpr const char* kBlockedSites[] = {"zentrope-blocked-1.invalid", "zentrope-blocked-2.invalid"};

// A console message is one line: the engine's texts put the cause of an
// error on a line of its own.
WideString OneLine(const WideString& text) {
    // A run of breaks becomes at most one space, added only when more text follows: "a\r\n\r\nb"
    // gives "a b", and breaks at either end leave nothing. A space already standing before the
    // break is not doubled.
    WideString line;
    bool pendingSpace = false;
    for (const wchar_t c : text) {
        if (c == L'\n' || c == L'\r') {
            pendingSpace = true;
            continue;
        }
        if (pendingSpace && !line.empty() && line.back() != L' ') line += L' ';
        pendingSpace = false;
        line += c;
    }
    return line;
}

// Empty when the run may write in the folder; otherwise one line with the
// cause, found before anything is fetched. A missing folder's parents are
// made as the temporary folder inside it would make them.
WideString OutputFolderProblem(const WideString& folder) {
    const std::string native = ToNativePath(folder);
    std::error_code error;
    std::filesystem::create_directories(native, error);
    // New entries in a directory need both write and search permission, hence W_OK with X_OK.
    // errno is read at once, before another call can change it.
    if (!error && ::access(native.c_str(), W_OK | X_OK) != 0) error = std::error_code(errno, std::generic_category());
    if (!error) return WideString();
    return L"Cannot write in the output folder " + folder + L": " + Utf8ToWide(std::strerror(error.value()));
}

// Leading digits (after an optional sign); text without digits reads 0.
std::int64_t LeadingInteger(const NarrowString& text) {
    // White space before the number is skipped and text after it ignored, so "30 pages" reads 30.
    // A number too large for 64 bits stops at the type's limit instead of wrapping.
    return std::strtoll(text.c_str(), nullptr, 10);
}

NarrowString ChildText(const CXmlNode& site, const wchar_t* name) {
    return WideToUtf8(site.GetText(name, L""));
}

// A word-like setting: white space around it is layout, not value.
NarrowString ChildWord(const CXmlNode& site, const wchar_t* name) {
    return TrimmedText(ChildText(site, name));
}

// The output folder's files go inside it, with or without its final "/".
WideString AsFolder(WideString path) {
    if (!path.empty() && path.back() != L'/') path += L'/';
    return path;
}

// Text that matches none of these names, the empty text of a missing element included, selects the
// entire site.
int ScopeFor(const NarrowString& scope) {
    if (scope == "scopePage" || scope == "scopeUpload") return kCrawlCurrentPage;
    if (scope == "scopePageAndLinks") return kCrawlPageAndLinks;
    if (scope == "scopeFolder") return kCrawlCurrentFolder;
    return kCrawlEntireSite;
}

// Only "1" and "0x10" narrow the log; other text, an empty one included, gives -1, a mask with
// every bit set.
int LogMaskFor(const NarrowString& level) {
    if (level == "1") return 2;
    if (level == "0x10") return 16;
    return -1;
}

// The store is the site's own: none is left for the next one.
class CSiteCredentials {
public:
    // m_set is taken before the store is moved away and tells the destructor whether there is
    // something to undo. With a null store neither end calls SetCredentialStore, so a site without
    // credentials leaves that setting alone.
    explicit CSiteCredentials(std::shared_ptr<CMemoryCredentialStore> store) : m_set(store != nullptr) {
        if (m_set) SetCredentialStore(std::move(store));
    }
    ~CSiteCredentials() {
        if (m_set) SetCredentialStore(nullptr);
    }
    CSiteCredentials(const CSiteCredentials&) = delete;
    CSiteCredentials& operator=(const CSiteCredentials&) = delete;

private:
    bool m_set;
};

// The classes of the results block, each with the same value: those the
// rules use, and "ALL".
std::map<std::string, std::int64_t> ResultClasses(std::int64_t value) {
    std::map<std::string, std::int64_t> classes;
    for (const auto& [classId, unused] : g_theRuleSet.m_usedClassIds) classes[classId] = value;
    classes["ALL"] = value;
    return classes;
}

// Turns a template's file name into its output's name by cutting out ".xsl", blanks and "!"
// wherever they stand: "Site Report.html.xsl" becomes "SiteReport.html".
WideString ExportName(WideString entry) {
    for (const WideString& cut : {WideString(L".xsl"), WideString(L" "), WideString(L"!")}) {
        for (std::size_t at = entry.find(cut); at != WideString::npos; at = entry.find(cut, at)) entry.erase(at, cut.size());
    }
    return entry;
}

}  // namespace

CBaseApp::CBaseApp() : m_mainThreadId(GetCurrentThreadId()) {}

bool IsSystemFolder(const WideString& path) {
    if (path.empty()) return false;
    // The length test covers "/" and short top-level folders: "/tmp" has 4 characters and is
    // refused, "/tmp/" has 5 and passes.
    if (path.size() <= 4) return true;
    for (const wchar_t* prefix : {L"/bin", L"/dev", L"/etc", L"/opt", L"/sbin", L"/usr", L"/var"}) {
        if (path.compare(0, std::wcslen(prefix), prefix) == 0) return true;
    }
    return false;
}

bool CCrawlerApp::IsBlockedSite(const NarrowString& startUrl) {
    for (const char* name : kBlockedSites) {
        if (startUrl.find(name) != NarrowString::npos) return true;
    }
    return false;
}

NarrowString CCrawlerApp::GetProcessUrls(const CXmlNode& site, std::vector<NarrowString>& additional) {
    NarrowString start;
    CXmlNodeList urls(site, L"ProcessURL");
    for (long i = 0; i < urls.GetCount(); ++i) {
        const NarrowString text = WideToUtf8(urls.GetItem(i).GetText(L".", L""));
        if (start.empty()) {
            start = text;
        } else {
            additional.push_back(text);
        }
    }
    return start;
}

std::shared_ptr<CMemoryCredentialStore> CCrawlerApp::ReadCredentials(const CXmlNode& site) {
    CXmlNodeList entries(site, L"Credential");
    if (entries.GetCount() == 0) return nullptr;
    auto store = std::make_shared<CMemoryCredentialStore>();
    for (long i = 0; i < entries.GetCount(); ++i) {
        const CXmlNode entry = entries.GetItem(i);
        CredentialQuery query;
        query.m_scheme = WideToUtf8(entry.GetText(L"@scheme", L""));
        query.m_host = WideToUtf8(entry.GetText(L"@host", L""));
        query.m_port = static_cast<int>(LeadingInteger(WideToUtf8(entry.GetText(L"@port", L""))));
        query.m_realm = WideToUtf8(entry.GetText(L"@realm", L""));
        Credential credential;
        credential.m_user = WideToUtf8(entry.GetText(L"@user", L""));
        credential.m_password = WideToUtf8(entry.GetText(L"@password", L""));
        store->Add(query, credential);
    }
    return store;
}

SiteSettings CCrawlerApp::ReadSiteSettings(const CXmlNode& site) {
    SiteSettings settings;
    settings.m_retryCount = LeadingInteger(ChildText(site, L"RetryCount"));
    settings.m_pageLimit = LeadingInteger(ChildText(site, L"PageLimit"));
    settings.m_settingsFile = ChildText(site, L"SettingsFile");
    settings.m_replayFile = ChildText(site, L"ReplayFile");
    // The final "/" lets CrawlerProcess and WriteOutputs form file paths by plain appending. An
    // empty path stays empty, so that it does not turn into the root folder.
    settings.m_outputPath = AsFolder(site.GetText(L"ReportOutputPath", L""));
    settings.m_statsFile = site.GetText(L"StatsOutputFile", L"");
    settings.m_scope = ChildWord(site, L"Scope");
    settings.m_useRobots = ChildWord(site, L"UseRobotsTxt");
    settings.m_logLevel = ChildText(site, L"LogLevel");
    settings.m_saveSiteFile = ChildWord(site, L"SaveSiteFile");
    return settings;
}

void CCrawlerApp::Run(const WideString& configPath) {
    bool started = false;
    CXmlDoc doc;
    try {
        HostSetProgress(1);
        HostShowStatusText(L"Loading");
        CPrefs& prefs = CPrefs::Global();
        prefs.m_visitSubDomains.m_value = 0;
        prefs.m_saveViewSource.m_value = 1;
        // The report links the view-source pages of pages with issues only.
        SetViewSourceForIssuesOnly(true);
        prefs.m_runActiveX.m_value = 0;
        prefs.m_noFollowMaps.m_value = 1;
        prefs.m_pageTimeout.m_value = 30000;
        prefs.SetAppMode(71);

        TheCrawlerBrowser().Init();
        HostSetProgress(2);
        HostSetProgressRange(2, 5);
        // From here on the handler below calls both Term functions; a CError thrown earlier, by
        // the browser's Init for instance, skips them.
        started = true;
        CRazIzazuza::Init(1);
        if (CRule* rule = g_theRuleSet.FindRule("SeoNoKeywordsSet")) rule->SetState(5);

        CheckConfigurationSize(configPath);
        LoadConfiguration(doc, configPath);
        // All problems are reported before the run ends. The error thrown afterwards has code 0,
        // so the handler below adds no message of its own.
        if (const std::vector<WideString> problems = CheckConfiguration(doc); !problems.empty()) {
            for (const WideString& problem : problems) HostReportMessage(problem.c_str(), kHostMessageError);
            throw new CSilentError(0, "CrawlerApp.cpp", __LINE__);
        }
        ReportUnknownElements(doc, configPath);
        HostSetProgress(5);
        HostShowStatusText(L"Scanning");
        for (const wchar_t* xpath : kSiteXPaths) ProcessSites(doc, xpath);
        if (const int signal = CInterruptWatch::Signal(); signal != 0) {
            g_theLog.Log(kLogInfo, "CrawlerProcess: stopped by signal %d\n", signal);
        }

        g_theLog.Log(kLogInfo, "CrawlerProcess: finished scanning\n");
        TheCrawlerBrowser().Term();
        CRazIzazuza::Term();
        doc.Close();
    } catch (CError* error) {
        // Code 0 marks an error whose cause has already been reported.
        if (error && error->GetCode() != 0) {
            HostReportMessage(OneLine(CError::GetReportText(error)).c_str(), kHostMessageError);
        }
        if (started) {
            TheCrawlerBrowser().Term();
            CRazIzazuza::Term();
        }
        // Passes the same pointer on; CrawlerMain deletes it, so it must not be deleted here.
        throw;
    }
}

void CCrawlerApp::ProcessSites(CXmlDoc& doc, const wchar_t* xpath) {
    CXmlNodeList sites(doc, xpath);
    for (long i = 0; i < sites.GetCount(); ++i) {
        // A stopped run checks no further site.
        if (CInterruptWatch::Signal() != 0) return;
        const CXmlNode site = sites.GetItem(i);
        if (site.IsNull()) continue;
        CrawlerProcess(doc, site);
        // The next site must not find this one's map: CrawlerProcess takes a current map as a sign
        // that there is something to write. A CError skips this line and ends the loop.
        CSiteMap::SetCurrentMap(nullptr);
    }
}

void CCrawlerApp::ReadExpectedResults(const CXmlNode& site) {
    m_expected.clear();
    // m_expected stays empty here, which PrintResults takes as no expectations at all: nothing is
    // compared and no expected attribute is printed.
    if (site.GetText(L"ExpectedResults/class/@name", L"").empty()) return;
    // Names stay data: each element is read once, the first of a name wins.
    std::map<std::string, std::int64_t> given;
    CXmlNodeList classes(site, L"ExpectedResults/class");
    for (long i = 0; i < classes.GetCount(); ++i) {
        const CXmlNode entry = classes.GetItem(i);
        const std::string name = WideToUtf8(entry.GetText(L"@name", L""));
        const NarrowString expected = WideToUtf8(entry.GetText(L"@expected", L""));
        // -1 stands for no expectation, so a class listed without a number differs from one with
        // an expected count of 0, which must have no findings.
        given.emplace(name, expected.empty() ? -1 : LeadingInteger(expected));
    }
    // Starts with the classes the rules use and "ALL", without expectations; a given name outside
    // this list is left out.
    m_expected = ResultClasses(-1);
    for (auto& [name, expected] : m_expected) {
        if (auto found = given.find(name); found != given.end()) expected = found->second;
    }
}

void CCrawlerApp::CrawlerProcess(CXmlDoc&, const CXmlNode& site) {
    CPrefs& prefs = CPrefs::Global();
    // The names bind by position to the members of SiteSettings. Several share a type, so
    // reordering the struct but not this list could still compile and swap settings silently.
    const auto [retryCount, pageLimit, settingsFile, replayFile, outputPath, statsFile, scope, useRobots, logLevel,
                saveSiteFile] = ReadSiteSettings(site);
    const WideString statsPath = statsFile.empty() ? WideString() : outputPath + statsFile;
    const WideString logPath = outputPath + L"log.txt";

    if (retryCount > 0) {
        prefs.m_runActiveX.m_value = 0;
        prefs.m_runJavaScript.m_value = 0;
    }
    prefs.m_uploadDir = site.GetText(L"UploadDirectory", L"");
    const int crawlScope = ScopeFor(scope);
    if (!replayFile.empty()) g_theReplayer.Load(Utf8ToWide(replayFile));
    if (!settingsFile.empty()) {
        CXmlDoc settings;
        settings.LoadDoc(Utf8ToWide(settingsFile), 0);
        UtfString text;
        settings.GetXml(text);
        g_theRuleSet.LoadSettings(UtfAsString(text));
        TheCrawlerBrowser().ApplyPrefs();
    }
    if (!statsFile.empty()) prefs.m_deleteMapXml.m_value = 0;
    prefs.m_spellingLanguage.m_value.clear();

    CreateDirectory(outputPath.c_str());
    // From here to the temporary folder, a problem ends this site alone: the function returns
    // without a results block and ProcessSites goes on to the next one.
    if (const WideString problem = OutputFolderProblem(outputPath); !problem.empty()) {
        HostReportMessage(problem.c_str(), kHostMessageError);
        return;
    }
    WideString tempParent = site.GetText(L"TempDirectory", L"");
    // The default lies inside the output folder, so the check below applies to that too: an output
    // path of "/var/out/" gives "/var/out/temp/", which is refused.
    if (tempParent.empty()) tempParent = outputPath + L"temp/";
    if (IsSystemFolder(tempParent)) {
        HostReportMessage(L"Cannot use system folder as TempDirectory\n", kHostMessageError);
        g_theLog.Log(kLogError, "CrawlerProcess: Cannot use system folder as TempDirectory %ls\n", tempParent.c_str());
        return;
    }
    CSiteTempFolder tempFolder;
    if (!tempFolder.Create(tempParent)) {
        const WideString text = L"Cannot create a temporary folder in " + tempParent + L": " +
                                Utf8ToWide(std::strerror(errno));
        HostReportMessage(text.c_str(), kHostMessageError);
        return;
    }

    if (pageLimit > 0) prefs.SetMaxPageCount(pageLimit);
    prefs.m_downloadWorkers = 2;
    // Only the exact text "0" keeps the log from starting; a missing level logs with the mask -1.
    if (logLevel != "0") g_theLog.StartLogging(LogMaskFor(logLevel), logPath.c_str());
    // After the log has started, so that a missing display shows in it.
    TheCrawlerBrowser().InstallRenderer();
    // Three cases: no text keeps the preference as it is, "false" sets 0 and other text sets 1.
    if (!useRobots.empty()) prefs.m_useREP.m_value = useRobots == "false" ? 0 : 1;
    ReadExpectedResults(site);

    std::vector<NarrowString> additional;
    const NarrowString startUrl = GetProcessUrls(site, additional);
    g_theLog.Log(kLogInfo, "CrawlerProcess: scanning %hs\n", startUrl.c_str());
    g_theLog.Log(kLogInfo, "CrawlerProcess: spelling language '%ls'\n", prefs.m_spellingLanguage.m_value.c_str());
    CCrawler crawler(startUrl.c_str(), additional);
    CSiteCredentials credentials(ReadCredentials(site));
    if (IsBlockedSite(startUrl)) {
        g_theLog.Log(kLogInfo, "CrawlerProcess: site blacklisted %hs\n", startUrl.c_str());
    } else {
        {
            // The inner block ends this scope right after the crawl. Its destructor moves a
            // cancelled state back to scanning; without that the test before WriteOutputs would
            // fail and a stopped run would save nothing.
            CInterruptWatch::CCrawlScope crawling;
            crawler.Crawl(crawlScope, false);
        }
        // A stopped crawl may not have reached its start page.
        if (CInterruptWatch::Signal() == 0) ReportUncheckedStartPage();
    }
    if (CSiteMap::GetCurrentMap() && HostGetCrawlerState() == kCrawlerScanning) {
        WriteOutputs(outputPath, statsPath, saveSiteFile != "false");
    }
    PrintResults();
}

void CCrawlerApp::ReportUncheckedStartPage() {
    CSite* site = g_theWeb.GetStartSite();
    CPage* page = site ? site->GetStartPage() : nullptr;
    if (!page) return;
    int status = page->GetStatus();
    // A robots.txt that could not be fetched blocks the whole site: the start
    // page then carries "blocked", though the server itself was the trouble.
    const CPage* robots = site->GetRobotsTxtPage();
    const int robotsStatus = robots ? robots->GetStatus() : 0;
    // For example, a start page at 1004 with robots.txt at 503 becomes 503 and is reported; with
    // robots.txt at 200 the status stays 1004 and the next test returns without a message.
    if (status == 1004 && ((robotsStatus >= 500 && robotsStatus <= 599) || (robotsStatus >= 900 && robotsStatus <= 999))) {
        status = robotsStatus;
    }
    if ((status >= 200 && status <= 399) || (status >= 1000 && status <= 1004)) return;
    wchar_t statusText[256] = {};
    const unsigned textId = GetStatusInfo(status)->textId;
    if (textId != 0) HostLoadString(textId, statusText, 256);
    WideString text = L"The start page could not be checked: " +
                      Utf8ToWide(UtfAsString(page->GetUrlWithoutFragment())) + L" (" + std::to_wstring(status);
    if (statusText[0]) text += WideString(L" ") + statusText;
    text += L")";
    HostReportMessage(text.c_str(), kHostMessageWarning);
}

// Works in two halves around the clearing of the web. Before it, the site file, the statistics and
// each export's data set are written; after it, the thumbnail and the transforms are made. A
// CError from the statistics or an export's preparation is held until the web is cleared and the
// save finished.
void CCrawlerApp::WriteOutputs(const WideString& outputFolder, const WideString& statsPath, bool saveSiteFile) {
    CSiteMap* map = CSiteMap::GetCurrentMap();
    CPrefs& prefs = CPrefs::Global();
    const long n = static_cast<long>(prefs.m_xslExportTemplates.GetCount());
    HostSetProgressRange(90, 100);
    HostSetSubProgress(0);
    if (CPageSetup* setup = map->GetPageSetup()) setup->ResetRect();
    // Everything that reads the crawl is written first and the crawl freed,
    // so that the reports' documents and transforms take its place in memory
    // instead of adding to it.
    map->SaveFromWeb(outputFolder + L"report.qzrk", saveSiteFile ? 0x7F : 0x77, 0);
    std::vector<PendingExport> exports;
    // Raised where it was met: after the outputs that came before it.
    std::unique_ptr<CError, void (*)(CError*)> failure(nullptr, [](CError* error) { CError::Delete(error); });
    // Tells two kinds of failure apart: one in the statistics is thrown right after FinishSave,
    // while one in an export still lets the thumbnail and the exports prepared before it be made.
    bool statsWritten = false;
    try {
        if (!statsPath.empty()) map->SaveXmlData(statsPath, 0x70000);
        statsWritten = true;
        for (long i = 0; i < n; ++i) {
            const WideString entry = prefs.m_xslExportTemplates.m_value[static_cast<std::size_t>(i)];
            // Only the last data set may stay, as "export.xml"; the others
            // wait in the private temporary folder.
            const bool temporary = i + 1 < n && !prefs.m_tmpDir.empty();
            // With three templates and a temporary folder set, the first two data sets are
            // "export0.xml" and "export1.xml" there. The numbers keep them apart, as all are
            // written before the first is transformed.
            const WideString dataPath = temporary ? prefs.m_tmpDir + L"export" + std::to_wstring(i) + L".xml"
                                                  : outputFolder + L"export.xml";
            exports.push_back(PrepareExport(prefs.m_exportTemplateDir + entry, dataPath, outputFolder + ExportName(entry)));
            exports.back().m_temporary = temporary;
        }
    } catch (CError* error) {
        failure.reset(error);
    }
    // The exports no longer need the web: PrepareExport has taken their data and parameters from
    // it, and FinishExport works from the data file and the loaded stylesheet.
    g_theWeb.Clear();
    map->FinishSave();
    // Progress moves in shares of n + 2: the saving, the thumbnail and n exports. With three
    // templates the values are -20, -40, -60, -80 and -100.
    HostSetProgress(-100 / (n + 2));
    if (failure && !statsWritten) throw failure.release();
    SaveThumbnail(map->GetStartPagePath(), outputFolder + L"thumb.png");
    HostSetProgress(-200 / (n + 2));
    for (std::size_t i = 0; i < exports.size(); ++i) {
        FinishExport(exports[i]);
        HostSetProgress(-(300 + 100 * static_cast<long>(i)) / (n + 2));
    }
    // release() gives up ownership, so the thrown pointer is still valid in Run and is deleted
    // once, in CrawlerMain.
    if (failure) throw failure.release();
}

void CCrawlerApp::SaveThumbnail(const WideString& startPage, const WideString& pngPath) {
    CLink link(nullptr, WideToUtf8(startPage).c_str(), kLinkLocalFile);
    std::shared_ptr<IPageRenderer> renderer = TheCrawlerBrowser().GetRenderer();
    renderer->SetViewSize(852, 640);
    renderer->SetImageSize(213, 160);
    if (EngineImageHandle image = renderer->SaveThumbnail(link.GetUrl().c_str(), pngPath.c_str())) {
        // The file at pngPath is the wanted result; the returned surface is owned here and must be
        // released, while null needs nothing.
        cairo_surface_destroy(static_cast<cairo_surface_t*>(image));
    }
}

void CCrawlerApp::ExportReport(const WideString& stylesheetPath, const WideString& folder,
                               const WideString& outputName) {
    if (!CSiteMap::GetCurrentMap()) return;
    PendingExport pending = PrepareExport(stylesheetPath, folder + L"export.xml", folder + outputName);
    FinishExport(pending);
}

CCrawlerApp::PendingExport CCrawlerApp::PrepareExport(const WideString& stylesheetPath, const WideString& dataPath,
                                                      const WideString& outputPath) {
    PendingExport pending{std::make_unique<CXslDoc>(), dataPath, outputPath};
    CXslDoc& stylesheet = *pending.m_stylesheet;
    stylesheet.LoadDoc(stylesheetPath);
    stylesheet.RegisterNamespaces();
    // The data set's options are read from the stylesheet itself, so it has to be loaded before
    // the data can be written.
    const long options = static_cast<long>(CXmlMap::GetXslOptions(stylesheet)) + 0x400;
    CSiteMap::GetCurrentMap()->SaveXmlData(dataPath, options);
    // The parameters read the web.
    ReportCategoryMap categories;
    SetReportXslParams(categories, stylesheet);
    return pending;
}

void CCrawlerApp::FinishExport(PendingExport& pending) {
    CXmlDoc data;
    data.LoadDoc(pending.m_dataPath);
    data.Transform(*pending.m_stylesheet, pending.m_outputPath);
    if (pending.m_temporary || CPrefs::Global().m_deleteMapXml.m_value != 0) DeleteFile(pending.m_dataPath.c_str());
}

void CCrawlerApp::PrintResults() {
    std::map<std::string, std::int64_t> counts = ResultClasses(0);
    for (const auto& [ruleId, rule] : g_theRuleSet.m_rules) {
        if (!rule || rule->GetPriority() == 6) continue;
        // A set, so a rule that refers to one class twice counts there once. A rule with count 3
        // in classes A and B adds 3 to A, 3 to B and 3 to "ALL", so the total can be less than the
        // sum of the classes.
        std::set<std::string> classes;
        for (const CRuleCategoryRef* reference : rule->GetCategoryRefs()) {
            if (reference) classes.insert(reference->m_classId);
        }
        for (const std::string& classId : classes) counts[classId] += rule->GetCount();
        counts["ALL"] += rule->GetCount();
    }
    if (!m_expected.empty()) {
        for (const auto& [classId, count] : counts) {
            // A counted class missing from m_expected is added with expectation 0, so a finding in
            // it sets exit code 4 and its line below shows the expected 0.
            auto [entry, added] = m_expected.emplace(classId, 0);
            if (entry->second != -1 && entry->second != count) SetExitCode(4);
        }
    }
    std::string block = "<results>\n";
    for (const auto& [classId, count] : counts) {
        const std::string name = UtfAsString(XmlEscape(classId.c_str(), 1));
        block += " <class name='" + name + "' count='" + std::to_string(count) + "'";
        if (!m_expected.empty() && m_expected[classId] != -1) block += " expected='" + std::to_string(m_expected[classId]) + "'";
        block += "/>\n";
    }
    block += "</results>\n";
    PrintRawLine(block);
}

int CrawlerMain(int argc, char** argv) {
    RegisterHtml5Instance();
    // Clearing the lowest bit lets an argc of 2 or 3 through and nothing else: one argument, or
    // two of which the second is not read.
    if ((argc & ~1) != 2) {
        HostReportMessage(L"Usage: ZentropeCmd config-file\n", kHostMessageError);
        g_theApp.SetExitCode(2);
        return g_theApp.GetExitCode();
    }
    const WideString configPath = Utf8ToWide(argv[1]);
    CInterruptWatch::Start();
    BeginScanOutput();
    try {
        g_theApp.Run(configPath);
        EndScanOutput();
    } catch (CError* error) {
        EndScanOutput();
        // Run has dealt with the message and the engine stop; the pointer it threw again ends its
        // life here.
        CError::Delete(error);
    } catch (const std::exception& failure) {
        // Whatever the failure, a caller still gets a closing line and a code.
        PrintMessageLine("error", Utf8ToWide(failure.what()));
        g_theApp.SetExitCode(3);
        EndScanOutput();
    }
    // The stop is the last event of a stopped run.
    if (const int signal = CInterruptWatch::Signal(); signal != 0) g_theApp.SetExitCode(128 + signal);
    // A stopped run returns 130 for SIGINT (2) or 143 for SIGTERM (15), in place of a code set
    // earlier.
    return g_theApp.GetExitCode();
}
