// The change report of the preferences and the closing dump into the log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Foundation/DebugLog.h"
#include "Prefs/Prefs.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

// HOME, the XDG folders and TMPDIR point into a private folder before the
// first preferences object exists; the resources are the build's own.
const fs::path& g_root =
    testsupport::UsePrivateEnvironment("prefsreport-tmp", {}, testsupport::Resources::Shipped);

// The detail level selects the report: 0 lists what differs from a default object, -1 lists the
// reported members whatever their value.
std::string Report(const CPrefs& prefs, int detail) {
    CDebugContext context;
    context.m_detail = detail;
    return UtfAsString(CPrefs::DescribeChanges(prefs, context));
}

std::string Changes(const CPrefs& prefs) {
    return Report(prefs, 0);
}

std::string Full(const CPrefs& prefs) {
    return Report(prefs, -1);
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The member name of each line that starts one: lines of lists' entries
// start with two spaces and are skipped.
std::vector<std::string> MemberNames(const std::string& report) {
    std::vector<std::string> names;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        // A position of 0 from rfind means that the line begins with the two spaces of a list
        // entry.
        if (line.rfind("  ", 0) == 0) continue;
        // Names end at a tab or a dot, so "m_toolPaths..." and "m_userAgentString.m_value" are
        // both cut to the bare member name. A line with neither is kept whole.
        names.push_back(line.substr(0, line.find_first_of("\t.")));
    }
    return names;
}

TEST(PrefsReportTest, DefaultGlobalObjectHasNoChanges) {
    CPrefs prefs("", true, kPrefsGlobalRole);
    EXPECT_EQ(Changes(prefs), "");

    // Any other object has no map style, which both modes mention.
    CPrefs site("http://example.com/", true);
    // The map style line appears even at detail 0, so an object without the global role does not
    // give an empty change report.
    EXPECT_EQ(Changes(site), "m_mapStyle nullptr\n");
    EXPECT_TRUE(Full(site).ends_with("m_additionalDomains...\nm_mapStyle nullptr\n"));
}

TEST(PrefsReportTest, FullReportListsEveryReportedMemberInOrder) {
    CPrefs prefs("", true, kPrefsGlobalRole);
    const std::vector<std::string> expected = {
        "m_sitesMapped", "m_pagesMapped", "m_mappingTime", "m_timesRun",
        "m_pageTimeout", "m_pageDelay", "m_domReadyDelay", "m_style", "m_crawlDepth", "m_usePaths",
        "m_useAreaTags", "m_autoLogin", "m_useParamTags", "m_useJavaScript", "m_runJavaScript",
        "m_runActiveX", "m_visitSubDomains", "m_useREP", "m_useCanonical", "m_useCache", "m_ignoreCGI",
        "m_newPageDays", "m_tipFlags", "m_offscreenThumbs", "m_showLegacyFeatures",
        "m_homePage", "m_defaultDir", "m_htmlExtension", "m_reportLanguage", "m_spellingLanguage",
        "m_spellingOptions", "m_mapFontName",
        "m_mapFontSize", "m_mapTextColor", "m_mapBackColor", "m_mapFrameColor", "m_treeViewText",
        "m_restartSiteFile", "m_restartStateFile", "m_restartUrl",
        "m_rootDir", "m_resDir", "m_templateDir", "m_exportTemplateDir", "m_tmpResourceDir", "m_tmpDir",
        "m_helpDir", "m_welcomePage", "m_junkWords", "m_imageMap",
        "m_maxPageWeight", "m_minReadingAge", "m_maxExternalPageCount", "m_maxIssueCount",
        "m_maxLocationCount", "m_limitLinksOut", "m_allowIgnoreLimits", "m_userAgent",
        "m_userAgentString", "m_noFollowMaps", "m_recentURLs", "m_additionalURLs",
        "m_blockedURLs", "m_ignoredParams", "m_seoKeywords", "m_errKeywords", "m_requiredKeywords",
        "m_ignoredRules", "m_toolPaths", "m_additionalDomains",
    };
    const std::string full = Full(prefs);
    // Comparing whole vectors fixes the order as well as the names, so a member added to the
    // report has to be added above at the same place.
    EXPECT_EQ(MemberNames(full), expected) << full;
    EXPECT_TRUE(Has(full, "m_timesRun\t 1\n")) << full;
    // A default object already holds two tool paths, both empty, which print as two lines of
    // nothing but indentation.
    EXPECT_TRUE(Has(full, "m_toolPaths...\n  \n  \n")) << full;
    EXPECT_TRUE(Has(full, "m_pageDelay\t 100\n")) << full;
    EXPECT_TRUE(Has(full, "m_userAgentString.m_value\t Custom User Agent\n")) << full;
    // An empty text still prints its name, the tab and the space, so the line does not disappear
    // from the full report.
    EXPECT_TRUE(Has(full, "m_additionalURLs.m_value\t \n")) << full;
    EXPECT_TRUE(Has(full, "m_spellingLanguage\t en-us\n")) << full;
}

TEST(PrefsReportTest, ChangedValuesAppearWithTheirNewValue) {
    CPrefs prefs("", true, kPrefsGlobalRole);
    prefs.m_pageDelay.m_value = 500;
    prefs.m_mapFontName.m_value = L"\U0001D11E Sans";
    prefs.m_userAgentString.m_value = L"Bot/1.0";
    // The exact comparison also proves that no other member is reported. The font name leaves the
    // wide string as UTF-8, where U+1D11E takes four bytes.
    EXPECT_EQ(Changes(prefs),
              "m_pageDelay\t 500\n"
              "m_mapFontName\t \xf0\x9d\x84\x9e Sans\n"
              "m_userAgentString.m_value\t Bot/1.0\n");
}

TEST(PrefsReportTest, ListsCompareByTheirNumberOfEntries) {
    CPrefs prefs("", true, kPrefsGlobalRole);
    // The default object's lists are empty, so an emptied list is unchanged
    // whatever it held, and any entry counts as a change.
    prefs.AddBlockedUrl("old");
    prefs.m_blockedURLs.Clear();
    EXPECT_FALSE(Has(Changes(prefs), "m_blockedURLs"));
    prefs.AddBlockedUrl("old");
    // The text changes but the number of entries stays at one. The list is still reported, because
    // the default object has none.
    prefs.m_blockedURLs.m_value[0] = MakeUtf("a");
    EXPECT_TRUE(Has(Changes(prefs), "m_blockedURLs...\n  a\n")) << Changes(prefs);
    prefs.AddBlockedUrl("b");
    prefs.AddIgnoredRule("R1");
    const std::string changes = Changes(prefs);
    EXPECT_TRUE(Has(changes, "m_blockedURLs...\n  a\n  b\n")) << changes;
    EXPECT_TRUE(Has(changes, "m_ignoredRules...\n  R1\n")) << changes;
}

TEST(PrefsReportTest, SomeMembersAppearOnlyInTheFullReport) {
    CPrefs prefs("", true, kPrefsGlobalRole);
    // These four members are all changed here, yet the change report passes over them and only the
    // full report shows the new values.
    prefs.m_sitesMapped.m_value = 3;
    prefs.m_recentURLs.Add(L"http://u/");
    prefs.m_toolPaths.Add(L"/bin/tool");
    prefs.LoadJunkWords();
    const std::string changes = Changes(prefs);
    for (const char* name : {"m_sitesMapped", "m_recentURLs", "m_toolPaths", "m_junkWords"}) {
        EXPECT_FALSE(Has(changes, name)) << name;
    }
    const std::string full = Full(prefs);
    EXPECT_TRUE(Has(full, "m_sitesMapped\t 3\n")) << full;
    EXPECT_TRUE(Has(full, "m_junkWords\t at the of or to and in it &\n")) << full;
    EXPECT_TRUE(Has(full, "m_recentURLs...\n  http://u/\n")) << full;
    // The added path comes third, after the two empty entries that the object starts with.
    EXPECT_TRUE(Has(full, "m_toolPaths...\n  \n  \n  /bin/tool\n")) << full;
}

TEST(PrefsReportTest, RecentScansPrintInBothModes) {
    CPrefs prefs("", true, kPrefsGlobalRole);
    // The entry is needed for the line to appear: the full report of a default object, listed
    // above, does not mention m_recentScans.
    prefs.AddRecentScan("http://x/", 3);
    for (int detail : {0, -1}) {
        EXPECT_TRUE(Has(Report(prefs, detail), "m_recentScans...\n  http://x/ (3)\n")) << detail;
    }
}

TEST(PrefsReportTest, ReportLeavesTheDescribedObjectAlone) {
    CPrefs prefs("http://site/", true);
    prefs.m_pageDelay.m_value = 500;
    // The run counter is noted first, because building a global object changes it and a report
    // must not count as a run.
    const std::int64_t timesRun = prefs.m_timesRun.m_value;
    Full(prefs);
    EXPECT_EQ(prefs.m_pageDelay.m_value, 500);
    EXPECT_EQ(prefs.m_timesRun.m_value, timesRun);
    EXPECT_EQ(UtfAsString(prefs.m_prefsSiteUrl.m_value), "http://site/");
}

TEST(PrefsReportTest, StopLoggingDumpsTheGlobalPreferencesAtDetailLevel) {
    const fs::path log = g_root / "dump.log";
    CPrefs prefs("", true, kPrefsGlobalRole);
    prefs.m_pageDelay.m_value = 500;

    // A log at level 2 closes without the dump, so ordinary logs do not carry the preferences.
    g_theLog.StartLogging(2, log.wstring().c_str());
    g_theLog.StopLogging();
    EXPECT_FALSE(Has(ReadFile(log), "Dumping")) << ReadFile(log);

    g_theLog.StartLogging(-1, log.wstring().c_str());
    // The dump is written while logging stops, so the file is read only after this call.
    g_theLog.StopLogging();
    const std::string text = ReadFile(log);
    const std::string marker = "#########Dumping CPrefs##########\n";
    const std::size_t at = text.find(marker);
    ASSERT_NE(at, std::string::npos) << text;
    // The report is the next line's message, after its "[time thread] " prefix.
    const std::size_t body = text.find("] ", at + marker.size());
    ASSERT_NE(body, std::string::npos) << text;
    // Skipping two characters passes the "] " that ends the prefix. The rest must equal the report
    // up to the end of the file, so nothing may follow the dump except the log's own newline.
    EXPECT_EQ(text.substr(body + 2), Full(prefs) + "\n");
}

}  // namespace
