// The preferences: every setting as a typed value with its store key and
// default, the folders derived from them, and the process-wide instance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Foundation/EngineTypes.h"
#include "Prefs/PrefsValue.h"
#include "Reports/Benchmark.h"
#include "Reports/MapStyle.h"

class CDebugContext;

// The global role decides whether construction scans the template lists and
// makes a map style, and whether Load replaces that style.
enum EPrefsRole : int {
    kPrefsSiteRole = 0,
    kPrefsGlobalRole = 1,
};

// "MaxLinkCount" that asks for the memory-derived limit.
inline constexpr std::int64_t kPrefsUnlimitedLinks = INT64_MAX;
// A limit without a bound.
inline constexpr std::int64_t kPrefsUnlimited = 2147483646;

class CPrefs {
public:
    // siteUrl: zero-terminated UTF-8 ("" for the global preferences).
    CPrefs(const char* siteUrl, bool load, EPrefsRole role = kPrefsSiteRole);
    CPrefs(const unsigned char* siteUrl, bool load, EPrefsRole role = kPrefsSiteRole);
    virtual ~CPrefs();
    CPrefs(const CPrefs&) = delete;
    CPrefs& operator=(const CPrefs&) = delete;

    // ---- Process-wide instance ------------------------------------------------------

    // The global preferences, built (and loaded) on first use.
    static CPrefs& Global();
    // The newest living object with the global role (Global() once built, or
    // one a test made), null when none: what "the global preferences" means to
    // code that must not build them, such as the closing dump of the log.
    static CPrefs* GetGlobal();
    bool IsGlobal() const { return m_role == kPrefsGlobalRole; }

    // ---- Keys and defaults, folders --------------------------------------------------

    // $XDG_DATA_HOME/zentrope/ (default ~/.local/share/zentrope/), created with
    // its parents, mode 0700; answered even when it cannot be made.
    static WideString GetAppDataDir();
    // Kind 1 the application's, 2 the user's, 0 by the location switch; null otherwise.
    const wchar_t* GetRuleSetFile(int kind) const;
    const wchar_t* GetRulesDir(int kind) const;
    const wchar_t* GetSchemaDir(int kind) const;
    // Kinds 0 and 1 the application's folder, 2 the data folder; null otherwise.
    const wchar_t* GetDictionaryDir(int kind) const;
    // m_junkWords = the text of string 50008.
    void LoadJunkWords();
    // Engine shut-down: empties the restart entries, saves, and removes the
    // process's temporary folder for good.
    void Shutdown();

    // ---- Derived settings ------------------------------------------------------------

    // Two "Tool Paths" entries at least, the default "Accept Types" when empty,
    // "SpellingLanguage" "en-us".
    void SetDefaultAcceptTypes();
    static int GetWebView() { return 2; }
    // The download-worker count.
    int GetOsFlags() const { return m_downloadWorkers; }
    // "MaxLinkCount", or the memory-derived limit when unlimited. Runs per link.
    std::int64_t GetMaxLinkCount() const;
    // The memory-derived link limit for a pool holding poolBytes.
    static std::int64_t LinkBudget(std::int64_t poolBytes);
    void SetMaxPageCount(std::int64_t count) { m_maxPageCount.m_value = count; }
    void SetAppMode(std::int64_t mode);
    std::int64_t GetAppMode() const { return m_appMode; }
    // flag 0: keep the web view's agent, sanitised; any other flag: nothing.
    void SetWebViewUserAgent(int flag, const wchar_t* text);
    // -1 takes "UserAgent"; 0 the web view's agent, 1 the product token, 3 both,
    // anything else "UserAgentString".
    WideString GetUserAgent(int kind) const;
    // The update-check address, rebuilt into one process-wide buffer on every
    // call; empty when the build names no update site. Main thread only.
    static const char* GetUpdateWatchUrl();
    // Pages that may be fetched from the host of this address (UTF-8) when it
    // lies outside the site.
    std::int64_t GetMaxExternalPageCount(const UtfString& address) const;
    std::int64_t GetMaxExternalPageCount(const char* address) const {
        return GetMaxExternalPageCount(MakeUtf(address));
    }
    // Owns a clone of the style; "DefaultStyle" becomes its kind.
    void SetMapStyle(const CMapStyle& style);
    // At most four entries, newest first.
    void AddRecentScan(const NarrowString& address, std::int64_t scope);
    // Each leaves the text once, at the end of its list.
    void AddBlockedUrl(const char* text);
    void AddSeoKeyword(const char* text);
    void AddErrorKeyword(const char* text);
    void AddRequiredKeyword(const char* text);
    void AddAdditionalDomain(const char* text);
    void AddIgnoredRule(const char* ruleId);
    // Now minus "NewPageDays" days.
    EngineTimestamp GetNewPageTime() const;
    // Position of the name in "XSL Templates"; else the default when it is a
    // valid position, else 0.
    std::int64_t FindXslTemplate(const wchar_t* name, std::int64_t defaultIndex) const;
    // Global role only: refills the list with the names matching folder + pattern.
    void ScanTemplates(CPrefsOsStrList& list, const WideString& folder, const wchar_t* pattern);

    // Store and change report
    // (implemented with the store; declarations of that side go in this block)

    // Reads every stored member; run by the constructor when the host can read.
    void Load();
    // Writes every stored member; nothing when the host cannot write.
    void Save();
    void UpgradeOldPrefs();
    // Desktop program only: defaults back, the statistics and recent scans kept.
    void FactoryReset();
    // True without opening when the host cannot read the store.
    static bool OpenStore();
    static void CloseStore();
    // Per-class entries: id (UTF-8) + "-Priority" / "-VersionFrom", preset choices.
    static std::int16_t GetClassPriority(const char* id);
    static void SetClassPriority(const char* id, std::int16_t priority);
    static double GetClassVersionFrom(const char* id);
    static void SetClassVersionFrom(const char* id, double version);
    static UtfString GetPresetChoice(const char* groupId);
    static void SetPresetChoice(const char* groupId, const char* presetId);
    // The in-memory "Rule States" map.
    std::int64_t GetRuleStateEntry(const char* id, std::int64_t defaultState) const;
    void SetRuleStateEntry(const char* id, std::int64_t state);
    // Detail -1: every member; otherwise only those that differ from defaults.
    static UtfString DescribeChanges(const CPrefs& prefs, const CDebugContext& context);
    // Writes the report to the log at level 8.
    static void Dump(const CPrefs& prefs, CDebugContext& context);
    // The log's closing dump: the global preferences when one exists (GetGlobal).
    static void Dump(CDebugContext& context);

    // End of store and change report

    // ---- Stored members, in store-format order ------------------------------------

    CPrefsUtfStr m_lastWrite{L"LastWrite"};
    CPrefsUtfStr m_prefsSiteUrl{L"PrefsSiteUrl"};
    CPrefsLong m_prefsBuild{L"PrefsBuild"};
    CPrefsLong m_sitesMapped{L"SitesMapped"};
    CPrefsLong m_pagesMapped{L"PagesMapped"};
    CPrefsLong m_mappingTime{L"MappingTime"};
    CPrefsLong m_timesRun{L"TimesRun"};
    CPrefsLong m_pageTimeout{L"PageTimeout"};
    CPrefsLong m_pageDelay{L"PageDelay"};
    CPrefsLong m_domReadyDelay{L"DomReadyDelay"};
    CPrefsLong m_style{L"DefaultStyle"};
    CPrefsLong m_crawlDepth{L"CrawlDepth"};
    CPrefsLong m_usePaths{L"UseDirPaths"};
    CPrefsLong m_useAreaTags{L"UseAreaTags"};
    CPrefsLong m_autoLogin{L"AutoLogin"};
    CPrefsLong m_useParamTags{L"UseParamTags"};
    CPrefsLong m_useJavaScript{L"ParseJavaScript"};
    CPrefsLong m_runJavaScript{L"RunJavaScript"};
    CPrefsLong m_runActiveX{L"RunActiveX"};
    CPrefsLong m_visitSubDomains{L"VisitSubDomains"};
    CPrefsLong m_useREP{L"UseRobotProtocol"};
    CPrefsLong m_useCanonical{L"UseCanonicalTags"};
    CPrefsLong m_useCache{L"UseCacheWhileMapping"};
    CPrefsLong m_ignoreCGI{L"IgnoreCGIScripts"};
    CPrefsLong m_newPageDays{L"NewPageDays"};
    CPrefsLong m_tipFlags{L"TipFlags"};
    CPrefsLong m_asyncCalls{L"AsyncCalls"};
    CPrefsLong m_offscreenThumbs{L"OffscreenThumbs"};
    CPrefsLong m_showLegacyFeatures{L"ShowLegacyFeatures"};
    CPrefsVector m_recentScans{L"RecentScans", L"Url%d"};
    CPrefsOsStrList m_recentURLs{L"Recent URL List", L"Url%d"};
    CPrefsOsStr m_additionalURLs{L"Additional URLs"};
    CPrefsUtfStrList m_blockedURLs{L"Blocked URL List", L"Url%d"};
    CPrefsUtfStrList m_ignoredParams{L"Ignored Param List", L"Param%d"};
    CPrefsUtfStrList m_seoKeywords{L"SEO Keyword List", L"Key%d"};
    CPrefsUtfStrList m_errKeywords{L"Error Keyword List", L"Key%d"};
    CPrefsUtfStrList m_requiredKeywords{L"Required Keyword List", L"Key%d"};
    CPrefsUtfStrList m_ignoredRules{L"Ignored Rule List", L"Rule%d"};
    CPrefsLongMap m_ruleStates{L"Rule States"};
    CPrefsOsStrList m_toolPaths{L"Tool Paths", L"Tool%d"};
    CPrefsUtfStrList m_additionalDomains{L"Subsite URL List", L"Url%d"};
    CPrefsOsStrList m_xslTemplates{L"XSL Templates", L"Xsl%d"};
    CPrefsOsStrList m_xslExportTemplates{L"XSL Export Templates", L"Xsl%d"};
    CPrefsUtfStrList m_acceptTypes{L"Accept Types", L"Mime%d"};

    // Global role: an error-map style; otherwise null.
    std::unique_ptr<CMapStyle> m_mapStyle;

    CPrefsOsStr m_homePage{L"HomePage"};
    CPrefsOsStr m_defaultDir{L"DefaultDir"};
    CPrefsOsStr m_htmlExtension{L"MapExtension"};
    CPrefsOsStr m_reportLanguage{L"ReportLanguage"};
    CPrefsOsStr m_spellingLanguage{L"SpellingLanguage"};
    CPrefsLong m_spellingOptions{L"SpellingOptions"};
    CPrefsOsStr m_mapFontName{L"MapFontName"};
    CPrefsLong m_mapFontSize{L"MapFontPointSize"};
    CPrefsLong m_mapTextColor{L"MapTextColor"};
    CPrefsLong m_mapBackColor{L"MapBackColor"};
    CPrefsLong m_mapFrameColor{L"MapFrameColor"};
    CPrefsColors m_customColors{L"CustomColors", L"Color%d-%d"};
    CPrefsLong m_treeViewText{L"TreeViewText"};
    CPrefsOsStr m_restartStateFile{L"RestartStateFile"};
    CPrefsOsStr m_restartSiteFile{L"RestartSiteFile"};
    CPrefsOsStr m_restartUrl{L"RestartUrl"};
    CPrefsLong m_maxPageWeight{L"MaxPageWeight"};
    CPrefsLong m_minReadingAge{L"MinReadingAge"};
    CPrefsLong m_maxExternalPageCount{L"MaxExternalPageCount"};
    CPrefsLong m_maxPageCount{L"MaxPageCount"};
    CPrefsLong m_maxLinkCount{L"MaxLinkCount"};
    CPrefsLong m_maxIssueCount{L"MaxIssueCount"};
    CPrefsLong m_maxLocationCount{L"MaxLocationCount"};
    CPrefsLong m_limitLinksOut{L"LimitLinksOut2"};
    CPrefsLong m_allowIgnoreLimits{L"AllowIgnoreLimits"};
    CPrefsLong m_userAgent{L"UserAgent"};
    CPrefsOsStr m_userAgentString{L"UserAgentString"};
    CPrefsLong m_webView{L"WebView"};
    CPrefsLong m_saveViewSource{L"SaveViewSource"};
    CPrefsLong m_freeUnusedLibs{L"FreeUnusedLibs"};
    CPrefsLong m_useContentSniffing{L"UseContentSniffing"};
    CPrefsLong m_parseHtml5{L"ParseHtml5"};
    CPrefsLong m_cancelPopups{L"CancelPopups"};
    CPrefsLong m_deleteMapXml{L"DeleteMapXml"};
    CPrefsLong m_noFollowMaps{L"NoFollowMaps"};
    CPrefsLong m_canvasWidth{L"CanvasWidth"};
    CPrefsLong m_canvasHeight{L"CanvasHeight"};
    CPrefsLong m_thumbWidth{L"ThumbWidth"};
    CPrefsLong m_thumbHeight{L"ThumbHeight"};
    CPrefsLong m_autoUpdate{L"AutoUpdate"};

    // ---- Not stored ------------------------------------------------------------------

    // Holds "Benchmarks".
    CBenchmarkSet m_benchmarks;
    WideString m_appDictionaryDir;
    WideString m_dataDir;
    WideString m_replayFile;
    std::int32_t m_schemaLocation = 1;
    WideString m_appSchemaDir;
    WideString m_userSchemaDir;
    std::int32_t m_rulesLocation = 1;
    WideString m_appRulesDir;
    WideString m_userRulesDir;
    WideString m_appRuleSetFile;
    WideString m_userRuleSetFile;
    WideString m_importsDir;
    WideString m_exportTemplateDir;
    WideString m_rootDir;
    WideString m_resDir;
    WideString m_templateDir;
    WideString m_mapTemplateDir;
    WideString m_reportTemplateDir;
    WideString m_tmpResourceDir;
    // Set by the command-line program from its configuration.
    WideString m_uploadDir;
    // One folder per process, "Zentrope<pid>-XXXXXX/", shared by every object.
    WideString m_tmpDir;
    WideString m_helpDir;
    WideString m_welcomePage;
    WideString m_updatesPage;
    UtfString m_junkWords;
    WideString m_imageMap;
    // The results-document extension with its dot, set by the desktop program.
    WideString m_docExtension;
    WideString m_webViewUserAgent;
    // "/Sites/" + the sanitised site address, or empty; the store ignores it.
    WideString m_siteStorePath;
    std::int64_t m_appMode = 0;
    std::int32_t m_downloadWorkers = 0;

private:
    void Construct(const unsigned char* siteUrl, bool load);
    void SetDefaults();

    EPrefsRole m_role;
    // The global-role object this one hid from GetGlobal while it lives.
    CPrefs* m_previousGlobal = nullptr;
};

// Replaces tabs, line ends, quotes, apostrophes and everything above 127 by spaces.
void SanitizeUserAgent(WideString& text);

// ---- Platform facts ------------------------------------------------------------------

// $XDG_DATA_HOME when absolute, else $HOME/.local/share; no trailing "/".
WideString GetLibraryDir();
// $TMPDIR when absolute, else P_tmpdir; with a trailing "/".
WideString GetTempDir();
// Removes from tempDir the private temporary folders ("Zentrope<pid>-XXXXXX")
// of this user whose process no longer runs: only real folders of mode 0700,
// never through a link, nothing else touched. Start-up calls it before it
// makes its own folder, so a killed run leaves nothing behind for long.
void RemoveStaleTempFolders(const NarrowString& tempDir);
// The effective user's login name.
WideString GetUserName();
// uname's system name, a space and its release.
WideString GetOsVersionText();
// fontconfig's family for "sans-serif", else "sans-serif".
WideString GetUserFontName();
// $ZENTROPE_RESOURCES, ../share/zentrope/ beside the executable, or the
// build's resources folder; the first that exists, with a trailing "/";
// empty when none does.
WideString GetAppResourcesDir();
bool OsAllowsDownloadWorkers();

// ---- Store primitives (implemented with the store) -----------------------------------

// 0 when the store can be used (a missing file is an empty store), 2 when not.
// The path is ignored.
int PrefsStoreOpen(const wchar_t* path);
// Writes the file only when something was written since it opened.
void PrefsStoreClose();
// Integers only (type 2): into the 64-bit cell at data; false (cell kept)
// when the store is closed or the key missing.
bool PrefsStoreRead(const CPrefsValue& value, void* data, std::size_t size, int type);
// Type 1: wide text of size / sizeof(wchar_t) characters (terminator included);
// type 2: the 64-bit integer. Nothing while the store is closed.
void PrefsStoreWrite(const CPrefsValue& value, const void* data, std::size_t size, int type);
// Replace the value when the key holds one; otherwise keep it.
bool PrefsStoreReadOsStr(CPrefsOsStr& value);
bool PrefsStoreReadUtfStr(CPrefsUtfStr& value);
bool PrefsStoreReadOsStrList(CPrefsOsStrList& list);
void PrefsStoreWriteOsStrList(const CPrefsOsStrList& list);
bool PrefsStoreReadUtfStrList(CPrefsUtfStrList& list);
void PrefsStoreWriteUtfStrList(const CPrefsUtfStrList& list);
bool PrefsStoreReadRecentScans(CPrefsVector& list);
void PrefsStoreWriteRecentScans(const CPrefsVector& list);
bool PrefsStoreReadLongMap(CPrefsLongMap& map);
void PrefsStoreWriteLongMap(const CPrefsLongMap& map);
bool PrefsStoreReadColors(CPrefsColors& colors);
void PrefsStoreWriteColors(const CPrefsColors& colors);
// "CrashReporting": 1 when missing.
int GetCrashReportingPref();
void SetCrashReportingPref(int value);
