// The command-line program: engine start and stop, the sites of a
// configuration file one after the other, each site's output files and its
// results block.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Foundation/EngineTypes.h"

class CMemoryCredentialStore;
class CXmlDoc;
class CXmlNode;
class CXslDoc;

// A site's settings as its element in the configuration gives them; reading
// them acts on none.
struct SiteSettings {
    std::int64_t m_retryCount = 0;
    std::int64_t m_pageLimit = 0;
    NarrowString m_settingsFile;
    NarrowString m_replayFile;
    WideString m_outputPath;
    WideString m_statsFile;
    NarrowString m_scope;
    NarrowString m_useRobots;
    NarrowString m_logLevel;
    NarrowString m_saveSiteFile;
};

// Records the main thread at construction.
class CBaseApp {
public:
    CBaseApp();
    std::uint32_t GetMainThreadId() const { return m_mainThreadId; }

private:
    std::uint32_t m_mainThreadId;
};

class CCrawlerApp : public CBaseApp {
public:
    CCrawlerApp() = default;
    virtual ~CCrawlerApp() = default;
    CCrawlerApp(const CCrawlerApp&) = delete;
    CCrawlerApp& operator=(const CCrawlerApp&) = delete;

    // The last event decides: 3 a warning or error, 4 a count that missed its
    // expectation, 2 a usage error.
    int GetExitCode() const { return m_exitCode.load(); }
    void SetExitCode(int code) { m_exitCode.store(code); }

    // Engine start, every site, engine stop. A CError is reported, the engine
    // stopped and the error thrown again.
    void Run(const WideString& configPath);
    // The selections of a configuration that name sites, in the order Run
    // checks them.
    static constexpr const wchar_t* kSiteXPaths[] = {L"/Site", L"/Sites/Site",
                                                     L"/Tessaline.ZentropeNet.Server.ProcessWorker"};
    static SiteSettings ReadSiteSettings(const CXmlNode& site);
    void ProcessSites(CXmlDoc& doc, const wchar_t* xpath);
    void CrawlerProcess(CXmlDoc& doc, const CXmlNode& site);

    // True when the address contains one of the built-in blocked names.
    static bool IsBlockedSite(const NarrowString& startUrl);
    // The first non-empty ProcessURL; every later one goes to additional.
    static NarrowString GetProcessUrls(const CXmlNode& site, std::vector<NarrowString>& additional);
    // The site's Credential elements as a store; null when it names none.
    static std::shared_ptr<CMemoryCredentialStore> ReadCredentials(const CXmlNode& site);

    // The results block of the site just checked.
    void PrintResults();
    void SaveThumbnail(const WideString& startPage, const WideString& pngPath);
    void ExportReport(const WideString& stylesheetPath, const WideString& folder, const WideString& outputName);

    // Expected counts by class name from the site's ExpectedResults; empty
    // when the site names none.
    void ReadExpectedResults(const CXmlNode& site);

private:
    // An export between its data set, written while the crawl lives, and its
    // transform.
    struct PendingExport {
        std::unique_ptr<CXslDoc> m_stylesheet;
        WideString m_dataPath;
        WideString m_outputPath;
        // Goes after the transform whatever DeleteMapXml says.
        bool m_temporary = false;
    };
    // The stylesheet loaded, its data set written and its parameters set.
    PendingExport PrepareExport(const WideString& stylesheetPath, const WideString& dataPath,
                                const WideString& outputPath);
    void FinishExport(PendingExport& pending);
    void WriteOutputs(const WideString& outputFolder, const WideString& statsPath, bool saveSiteFile);
    void ReportUncheckedStartPage();

    std::atomic<int> m_exitCode{0};
    std::map<std::string, std::int64_t> m_expected;
};

extern CCrawlerApp g_theApp;

// Folders the program never uses as its temporary folder: paths of 1 to 4
// characters and those beginning with a system prefix.
bool IsSystemFolder(const WideString& path);

// The whole program: arguments in, exit code out.
int CrawlerMain(int argc, char** argv);
