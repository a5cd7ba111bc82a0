// Value classes, every key with its default, the folder getters and the
// platform facts the preferences build on.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "Foundation/TextConvert.h"
#include "Html/Html5Parser.h"
#include "Linux/NativePath.h"
#include "Prefs/Prefs.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

// Every test process builds preferences, so HOME, the XDG folders, TMPDIR and
// the resources point into a private folder of the build tree before the
// first object exists.
const fs::path& MakeEnvironment() {
    // The three folders are the ones the tests rely on: two are scanned for templates, and the
    // default home page lies under the third.
    const fs::path& root = testsupport::UsePrivateEnvironment(
        "prefs-defaults", {"res/Templates/Maps", "res/Exports/Reports", "res/Help/App"});
    // Made out of alphabetical order and with one .txt file, so the template test can tell that
    // the scan sorts its result and leaves other file types out.
    for (const char* name : {"b.xsl", "a.xslt", "c.xsl", "notes.txt"}) {
        std::ofstream(root / "res/Templates/Maps" / name) << "<x/>";
    }
    std::ofstream(root / "res/Exports/Reports/report.xsl") << "<x/>";
    return root;
}

// Bound before main runs, which sets the environment ahead of the first test. Tests build the
// paths they expect from this root.
const fs::path& g_root = MakeEnvironment();

// Preferences hold paths as wide strings, so expected paths go through the same conversion from
// native bytes before they are compared.
std::wstring W(const fs::path& path) {
    return FromNativePath(path.string());
}

std::string Utf(const UtfString& text) {
    return UtfAsString(text);
}

// ---- Value classes --------------------------------------------------------------------

TEST(PrefsValueTest, UtfListFindsRemovesAndIndexesExactly) {
    CPrefsUtfStrList list(L"K", L"Key%d");
    EXPECT_EQ(list.IndexOf("a"), -1);
    EXPECT_EQ(list.GetAt(0), nullptr);

    // The list now holds a, A, x, a, an empty text and a, at indexes 0 to 5. Duplicates and empty
    // entries are kept.
    for (const char* text : {"a", "A", "x", "a", "", "a"}) list.Add(text);
    EXPECT_EQ(list.IndexOf("A"), 1);
    // The first match wins, so the result is 0 although the same text also stands at 3 and 5.
    EXPECT_EQ(list.IndexOf("a"), 0);
    EXPECT_EQ(list.IndexOf(""), 4);
    // A trailing space counts: the text is neither trimmed nor matched by its beginning.
    EXPECT_EQ(list.IndexOf("a "), -1);
    // The count is one past the last index, and GetAt answers it with null instead of reading
    // beyond the list.
    EXPECT_EQ(list.GetAt(list.GetCount()), nullptr);

    // Removes every equal entry, here those at 0, 3 and 5. The others close up in their old order,
    // and A stays because case matters.
    list.Remove("a");
    ASSERT_EQ(list.GetCount(), 3u);
    EXPECT_STREQ(reinterpret_cast<const char*>(list.GetAt(0)), "A");
    EXPECT_STREQ(reinterpret_cast<const char*>(list.GetAt(1)), "x");
    EXPECT_STREQ(reinterpret_cast<const char*>(list.GetAt(2)), "");
    list.Remove("missing");
    EXPECT_EQ(list.GetCount(), 3u);
}

TEST(PrefsValueTest, VirtualInterfaceAnswersTypeKeyAndSize) {
    CPrefsLong number(L"N", 7);
    CPrefsUtfStr utf(L"U");
    CPrefsOsStr wide(L"W");
    CPrefsVector scans(L"RecentScans", L"Url%d");
    CPrefsOsStrList wideList(L"WL", L"Tool%d");
    CPrefsUtfStrList utfList(L"UL", L"Mime%d");
    CPrefsLongMap map(L"Rule States");
    CPrefsColors colors(L"CustomColors", L"Color%d-%d");

    struct Row {
        const CPrefsValue* value;
        int type;
        std::wstring key;
        std::size_t size;
        // Tells whether GetData gives a pointer. In the table below, the single values do, even
        // while empty, and the lists, the map and the colors don't.
        bool hasData;
    };
    // Sizes of strings count the terminator, so an empty one has size 1, and a number has the 8
    // bytes of its 64 bits. Lists answer GetKey with the pattern for their entries, not with their
    // own name, and the map answers with an empty key.
    const Row rows[] = {
        {&number, 2, L"N", 8, true},          {&utf, 1, L"U", 1, true},
        {&wide, 1, L"W", 1, true},            {&scans, 2, L"Url%d", 0, false},
        {&wideList, 1, L"Tool%d", 0, false},  {&utfList, 1, L"Mime%d", 0, false},
        {&map, 2, L"", 0, false},             {&colors, 2, L"Color%d-%d", 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(typeid(*row.value).name());
        EXPECT_EQ(row.value->GetType(), row.type);
        EXPECT_EQ(std::wstring(row.value->GetKey()), row.key);
        EXPECT_EQ(row.value->GetSize(), row.size);
        EXPECT_EQ(row.value->GetData() != nullptr, row.hasData);
    }
    EXPECT_EQ(*static_cast<const std::int64_t*>(number.GetData()), 7);
    utf.m_value = MakeUtf("\xC3\xA9");
    wide.m_value = L"\u00E9";
    // The letter takes two bytes in UTF-8, and the terminator makes three.
    EXPECT_EQ(utf.GetSize(), 3u);
    // One wide character and its terminator make 2, so the size counts characters. Counted in
    // bytes it would be 8, as wchar_t has 4 bytes on Linux.
    EXPECT_EQ(wide.GetSize(), 2u);
}

TEST(PrefsValueTest, RecentScansAndMapKeepTheirRules) {
    CPrefsVector scans(L"RecentScans", L"Url%d");
    scans.Append({"http://a/", 1});
    scans.Append({"http://a/", 2});
    scans.Append({"http://a/", 1});
    // An entry matches by address and scope together. The one with scope 2 shares the address and
    // stays, while no entry with scope 1 may be left, although it was appended twice.
    scans.Remove({"http://a/", 1});
    ASSERT_EQ(scans.GetCount(), 1u);
    EXPECT_EQ(scans.GetAt(0)->m_scope, 2);
    EXPECT_EQ(scans.GetAt(1), nullptr);

    CPrefsLongMap map(L"Rule States");
    map.Set(MakeUtf("b"), 1);
    map.Set(MakeUtf("B"), 2);
    map.Set(MakeUtf("\xC3\xA9"), 3);
    // Setting a known key replaces its value, so b goes from 1 to 4 and the map still has three
    // keys.
    map.Set(MakeUtf("b"), 4);
    ASSERT_EQ(map.GetCount(), 3u);
    std::vector<std::string> order;
    for (const auto& [id, state] : map.m_value) order.push_back(Utf(id));
    // The order is that of the bytes: B is 0x42, b is 0x62 and the accented letter starts with
    // 0xC3.
    EXPECT_EQ(order, (std::vector<std::string>{"B", "b", "\xC3\xA9"}));
    ASSERT_NE(map.Find(MakeUtf("b")), nullptr);
    EXPECT_EQ(*map.Find(MakeUtf("b")), 4);
    // An absent key gives null, which a caller can tell apart from a stored 0.
    EXPECT_EQ(map.Find(MakeUtf("c")), nullptr);
}

// ---- Keys and defaults ------------------------------------------------------------------

TEST(PrefsDefaultsTest, FreshGlobalObjectHoldsTheDefaults) {
    // The values below are defaults, so a test that changed the shared global object would make
    // this one depend on the order of the tests.
    const CPrefs& prefs = CPrefs::Global();
    ASSERT_TRUE(prefs.IsGlobal());
    EXPECT_EQ(CPrefs::GetGlobal(), &prefs);

    EXPECT_EQ(prefs.m_pageTimeout.m_value, 180000);
    EXPECT_EQ(prefs.m_pageDelay.m_value, 100);
    // One less than the largest 32-bit signed number. The two limits for external pages and
    // outgoing links further down have the same default.
    EXPECT_EQ(prefs.m_crawlDepth.m_value, 2147483646);
    EXPECT_EQ(prefs.m_maxPageCount.m_value, 16072);
    EXPECT_EQ(prefs.m_maxLinkCount.m_value, INT64_MAX);
    EXPECT_EQ(prefs.m_maxIssueCount.m_value, 20);
    EXPECT_EQ(prefs.m_maxLocationCount.m_value, 5);
    EXPECT_EQ(prefs.m_thumbWidth.m_value, 60);
    EXPECT_EQ(prefs.m_thumbHeight.m_value, 44);
    EXPECT_EQ(prefs.m_spellingOptions.m_value, 31);
    EXPECT_EQ(prefs.m_style.m_value, 1);
    EXPECT_EQ(prefs.m_userAgentString.m_value, L"Custom User Agent");
    EXPECT_EQ(prefs.m_timesRun.m_value, 1);
    // The default list already has two empty entries, so its count is 2, not 0.
    EXPECT_EQ(prefs.m_toolPaths.m_value, (std::vector<std::wstring>{L"", L""}));
    EXPECT_EQ(prefs.m_homePage.m_value, L"file://" + prefs.m_rootDir + L"Help/App/welcome.htm");
    EXPECT_EQ(prefs.m_rootDir, W(g_root / "res") + L"/");

    // The rest of the table, and what construction adds to it.
    EXPECT_EQ(prefs.m_newPageDays.m_value, 14);
    EXPECT_EQ(prefs.m_minReadingAge.m_value, 100);
    EXPECT_EQ(prefs.m_maxExternalPageCount.m_value, 2147483646);
    EXPECT_EQ(prefs.m_limitLinksOut.m_value, 2147483646);
    EXPECT_EQ(prefs.m_treeViewText.m_value, 2);
    EXPECT_EQ(prefs.m_mapFontSize.m_value, 8);
    EXPECT_EQ(prefs.m_mapBackColor.m_value, 0xFFFFFF);
    EXPECT_EQ(prefs.m_webView.m_value, 2);
    EXPECT_EQ(prefs.m_htmlExtension.m_value, L".htm");
    EXPECT_EQ(prefs.m_reportLanguage.m_value, L"en");
    EXPECT_EQ(prefs.m_spellingLanguage.m_value, L"en-us");
    EXPECT_EQ(prefs.m_mapFontName.m_value, GetUserFontName());
    // The font name depends on the machine, so it is compared with the function that supplies it.
    // The check for an empty name keeps two empty answers from passing as equal.
    EXPECT_FALSE(prefs.m_mapFontName.m_value.empty());
    // The four colours start with the same four values, one for each second index.
    for (std::size_t colour = 0; colour < 4; ++colour) {
        EXPECT_EQ(prefs.m_customColors.At(colour, 0), 0x999999u);
        EXPECT_EQ(prefs.m_customColors.At(colour, 1), 0x666666u);
        EXPECT_EQ(prefs.m_customColors.At(colour, 2), 0x333333u);
        EXPECT_EQ(prefs.m_customColors.At(colour, 3), 0xFFFFFFu);
    }
    // The command-line host cannot read the store, so only the accept types came in.
    std::vector<std::string> accept;
    for (const UtfString& type : prefs.m_acceptTypes.m_value) accept.push_back(Utf(type));
    EXPECT_EQ(accept, (std::vector<std::string>{"text/*", "image/*", "application/pdf"}));
    EXPECT_TRUE(prefs.m_prefsSiteUrl.m_value.empty());
    // The global object has no site address, and without one there is no store path.
    EXPECT_TRUE(prefs.m_siteStorePath.empty());
    EXPECT_EQ(prefs.GetOsFlags(), 4);
    EXPECT_EQ(prefs.GetAppMode(), 0);
    // Fatal, because the next line calls through the pointer.
    ASSERT_NE(prefs.m_mapStyle, nullptr);
    EXPECT_EQ(prefs.m_mapStyle->GetMapKind(), -1);
    EXPECT_EQ(prefs.m_dataDir, W(g_root / "data") + L"/zentrope/");
    EXPECT_EQ(prefs.m_replayFile, prefs.m_dataDir + L"replay.xml");
    // Both folders must exist in the data folder once the object has been built.
    EXPECT_TRUE(fs::is_directory(g_root / "data/zentrope/Rules"));
    EXPECT_TRUE(fs::is_directory(g_root / "data/zentrope/Schemas"));
}

// The store format: every key in its place with its value class.
TEST(PrefsDefaultsTest, EightyFourKeysInOrderWithTheirClasses) {
    // Built without loading, which is enough here: the test looks at keys, classes and addresses,
    // not at stored values.
    CPrefs prefs("", false);
    struct Row {
        const CPrefsValue* value;
        // The class name is kept as text so that it can be compared with the dynamic type of the
        // value further down.
        const char* className;
        const wchar_t* key;
    };
// Takes the member's address as a base pointer and turns the class name into a string, so a row
// names the member and its class once each.
#define ROW(member, cls, key) Row{&prefs.member, #cls, key}
    const std::vector<Row> rows = {
        ROW(m_lastWrite, CPrefsUtfStr, L"LastWrite"),
        ROW(m_prefsSiteUrl, CPrefsUtfStr, L"PrefsSiteUrl"),
        ROW(m_prefsBuild, CPrefsLong, L"PrefsBuild"),
        ROW(m_sitesMapped, CPrefsLong, L"SitesMapped"),
        ROW(m_pagesMapped, CPrefsLong, L"PagesMapped"),
        ROW(m_mappingTime, CPrefsLong, L"MappingTime"),
        ROW(m_timesRun, CPrefsLong, L"TimesRun"),
        ROW(m_pageTimeout, CPrefsLong, L"PageTimeout"),
        ROW(m_pageDelay, CPrefsLong, L"PageDelay"),
        ROW(m_domReadyDelay, CPrefsLong, L"DomReadyDelay"),
        ROW(m_style, CPrefsLong, L"DefaultStyle"),
        ROW(m_crawlDepth, CPrefsLong, L"CrawlDepth"),
        ROW(m_usePaths, CPrefsLong, L"UseDirPaths"),
        ROW(m_useAreaTags, CPrefsLong, L"UseAreaTags"),
        ROW(m_autoLogin, CPrefsLong, L"AutoLogin"),
        ROW(m_useParamTags, CPrefsLong, L"UseParamTags"),
        ROW(m_useJavaScript, CPrefsLong, L"ParseJavaScript"),
        ROW(m_runJavaScript, CPrefsLong, L"RunJavaScript"),
        ROW(m_runActiveX, CPrefsLong, L"RunActiveX"),
        ROW(m_visitSubDomains, CPrefsLong, L"VisitSubDomains"),
        ROW(m_useREP, CPrefsLong, L"UseRobotProtocol"),
        ROW(m_useCanonical, CPrefsLong, L"UseCanonicalTags"),
        ROW(m_useCache, CPrefsLong, L"UseCacheWhileMapping"),
        ROW(m_ignoreCGI, CPrefsLong, L"IgnoreCGIScripts"),
        ROW(m_newPageDays, CPrefsLong, L"NewPageDays"),
        ROW(m_tipFlags, CPrefsLong, L"TipFlags"),
        ROW(m_asyncCalls, CPrefsLong, L"AsyncCalls"),
        ROW(m_offscreenThumbs, CPrefsLong, L"OffscreenThumbs"),
        ROW(m_showLegacyFeatures, CPrefsLong, L"ShowLegacyFeatures"),
        ROW(m_recentScans, CPrefsVector, L"RecentScans"),
        ROW(m_recentURLs, CPrefsOsStrList, L"Recent URL List"),
        ROW(m_additionalURLs, CPrefsOsStr, L"Additional URLs"),
        ROW(m_blockedURLs, CPrefsUtfStrList, L"Blocked URL List"),
        ROW(m_ignoredParams, CPrefsUtfStrList, L"Ignored Param List"),
        ROW(m_seoKeywords, CPrefsUtfStrList, L"SEO Keyword List"),
        ROW(m_errKeywords, CPrefsUtfStrList, L"Error Keyword List"),
        ROW(m_requiredKeywords, CPrefsUtfStrList, L"Required Keyword List"),
        ROW(m_ignoredRules, CPrefsUtfStrList, L"Ignored Rule List"),
        ROW(m_ruleStates, CPrefsLongMap, L"Rule States"),
        ROW(m_toolPaths, CPrefsOsStrList, L"Tool Paths"),
        ROW(m_additionalDomains, CPrefsUtfStrList, L"Subsite URL List"),
        ROW(m_xslTemplates, CPrefsOsStrList, L"XSL Templates"),
        ROW(m_xslExportTemplates, CPrefsOsStrList, L"XSL Export Templates"),
        ROW(m_acceptTypes, CPrefsUtfStrList, L"Accept Types"),
        ROW(m_homePage, CPrefsOsStr, L"HomePage"),
        ROW(m_defaultDir, CPrefsOsStr, L"DefaultDir"),
        ROW(m_htmlExtension, CPrefsOsStr, L"MapExtension"),
        ROW(m_reportLanguage, CPrefsOsStr, L"ReportLanguage"),
        ROW(m_spellingLanguage, CPrefsOsStr, L"SpellingLanguage"),
        ROW(m_spellingOptions, CPrefsLong, L"SpellingOptions"),
        ROW(m_mapFontName, CPrefsOsStr, L"MapFontName"),
        ROW(m_mapFontSize, CPrefsLong, L"MapFontPointSize"),
        ROW(m_mapTextColor, CPrefsLong, L"MapTextColor"),
        ROW(m_mapBackColor, CPrefsLong, L"MapBackColor"),
        ROW(m_mapFrameColor, CPrefsLong, L"MapFrameColor"),
        ROW(m_customColors, CPrefsColors, L"CustomColors"),
        ROW(m_treeViewText, CPrefsLong, L"TreeViewText"),
        ROW(m_restartStateFile, CPrefsOsStr, L"RestartStateFile"),
        ROW(m_restartSiteFile, CPrefsOsStr, L"RestartSiteFile"),
        ROW(m_restartUrl, CPrefsOsStr, L"RestartUrl"),
        ROW(m_maxPageWeight, CPrefsLong, L"MaxPageWeight"),
        ROW(m_minReadingAge, CPrefsLong, L"MinReadingAge"),
        ROW(m_maxExternalPageCount, CPrefsLong, L"MaxExternalPageCount"),
        ROW(m_maxPageCount, CPrefsLong, L"MaxPageCount"),
        ROW(m_maxLinkCount, CPrefsLong, L"MaxLinkCount"),
        ROW(m_maxIssueCount, CPrefsLong, L"MaxIssueCount"),
        ROW(m_maxLocationCount, CPrefsLong, L"MaxLocationCount"),
        ROW(m_limitLinksOut, CPrefsLong, L"LimitLinksOut2"),
        ROW(m_allowIgnoreLimits, CPrefsLong, L"AllowIgnoreLimits"),
        ROW(m_userAgent, CPrefsLong, L"UserAgent"),
        ROW(m_userAgentString, CPrefsOsStr, L"UserAgentString"),
        ROW(m_webView, CPrefsLong, L"WebView"),
        ROW(m_saveViewSource, CPrefsLong, L"SaveViewSource"),
        ROW(m_freeUnusedLibs, CPrefsLong, L"FreeUnusedLibs"),
        ROW(m_useContentSniffing, CPrefsLong, L"UseContentSniffing"),
        ROW(m_parseHtml5, CPrefsLong, L"ParseHtml5"),
        ROW(m_cancelPopups, CPrefsLong, L"CancelPopups"),
        ROW(m_deleteMapXml, CPrefsLong, L"DeleteMapXml"),
        ROW(m_noFollowMaps, CPrefsLong, L"NoFollowMaps"),
        ROW(m_canvasWidth, CPrefsLong, L"CanvasWidth"),
        ROW(m_canvasHeight, CPrefsLong, L"CanvasHeight"),
        ROW(m_thumbWidth, CPrefsLong, L"ThumbWidth"),
        ROW(m_thumbHeight, CPrefsLong, L"ThumbHeight"),
        ROW(m_autoUpdate, CPrefsLong, L"AutoUpdate"),
    };
#undef ROW
    // Fatal, because rows are picked by fixed index below. A key added or removed changes this
    // number, and one put in before row 55 also shifts those indexes.
    ASSERT_EQ(rows.size(), 84u);
    // GetKey is no help here, since lists answer with the pattern for their entries. The store key
    // is a field of the concrete classes, so the value is cast to each in turn.
    const auto storeKey = [](const CPrefsValue* value) -> std::wstring {
        if (auto v = dynamic_cast<const CPrefsLong*>(value)) return v->m_key;
        if (auto v = dynamic_cast<const CPrefsUtfStr*>(value)) return v->m_key;
        if (auto v = dynamic_cast<const CPrefsOsStr*>(value)) return v->m_key;
        if (auto v = dynamic_cast<const CPrefsVector*>(value)) return v->m_key;
        if (auto v = dynamic_cast<const CPrefsOsStrList*>(value)) return v->m_key;
        if (auto v = dynamic_cast<const CPrefsUtfStrList*>(value)) return v->m_key;
        if (auto v = dynamic_cast<const CPrefsLongMap*>(value)) return v->m_key;
        if (auto v = dynamic_cast<const CPrefsColors*>(value)) return v->m_key;
        // Matches no key in the table, so a value of a class not tried above fails the comparison.
        return L"?";
    };
    const char* previous = nullptr;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.className);
        EXPECT_EQ(storeKey(row.value), std::wstring(row.key));
        // Built in this order, so laid out in it.
        const char* at = reinterpret_cast<const char*>(row.value);
        // Members declared later lie at higher addresses, so rising addresses show that the
        // members stand in the order of the table. Moving one in the class breaks this even if its
        // key stays the same.
        if (previous) {
            // Skipped for the first row, which has nothing before it.
            EXPECT_LT(previous, at) << "out of order: " << WideToUtf8(row.key);
        }
        previous = at;
    }
    // The class of each row, by its dynamic type.
    EXPECT_NE(dynamic_cast<const CPrefsColors*>(rows[55].value), nullptr);
    EXPECT_NE(dynamic_cast<const CPrefsLongMap*>(rows[38].value), nullptr);
    EXPECT_NE(dynamic_cast<const CPrefsVector*>(rows[29].value), nullptr);
    // Counts a row only when the class it names and its dynamic type agree. The sums 56, 2, 11, 8
    // and 4 make 81, and the three rows checked by index complete the 84.
    int longs = 0, utf = 0, wide = 0, utfLists = 0, wideLists = 0;
    for (const Row& row : rows) {
        const std::string cls = row.className;
        if (cls == "CPrefsLong") longs += dynamic_cast<const CPrefsLong*>(row.value) != nullptr;
        if (cls == "CPrefsUtfStr") utf += dynamic_cast<const CPrefsUtfStr*>(row.value) != nullptr;
        if (cls == "CPrefsOsStr") wide += dynamic_cast<const CPrefsOsStr*>(row.value) != nullptr;
        if (cls == "CPrefsUtfStrList") utfLists += dynamic_cast<const CPrefsUtfStrList*>(row.value) != nullptr;
        if (cls == "CPrefsOsStrList") wideLists += dynamic_cast<const CPrefsOsStrList*>(row.value) != nullptr;
    }
    EXPECT_EQ(longs, 56);
    EXPECT_EQ(utf, 2);
    EXPECT_EQ(wide, 11);
    EXPECT_EQ(utfLists, 8);
    EXPECT_EQ(wideLists, 4);
}

TEST(PrefsDefaultsTest, FolderGettersChooseByKind) {
    const CPrefs prefs("", false);
    const std::wstring data = W(g_root / "data") + L"/zentrope/";
    // Fatal, because building a wstring from a null pointer is undefined.
    ASSERT_NE(prefs.GetRuleSetFile(1), nullptr);
    EXPECT_EQ(std::wstring(prefs.GetRuleSetFile(1)), prefs.m_rootDir + L"Rules/current.ruleset");
    EXPECT_EQ(std::wstring(prefs.GetRuleSetFile(2)), data + L"Rules/current.ruleset");
    // Kind 1 is the resources folder and kind 2 the user's data folder. Kind 0 follows the
    // location switch, which leads to the resources unless something changes it.
    EXPECT_EQ(std::wstring(prefs.GetRuleSetFile(0)), prefs.m_rootDir + L"Rules/current.ruleset");
    // Kinds outside 0 to 2 give null, so a caller with an unchecked kind must test the result.
    EXPECT_EQ(prefs.GetRuleSetFile(3), nullptr);
    EXPECT_EQ(prefs.GetRuleSetFile(-1), nullptr);
    EXPECT_EQ(std::wstring(prefs.GetRulesDir(0)), prefs.m_rootDir + L"Rules/");
    EXPECT_EQ(std::wstring(prefs.GetRulesDir(2)), data + L"Rules/");
    EXPECT_EQ(std::wstring(prefs.GetSchemaDir(1)), prefs.m_rootDir + L"Schemas/");
    EXPECT_EQ(std::wstring(prefs.GetSchemaDir(2)), data + L"Schemas/");
    EXPECT_EQ(prefs.GetSchemaDir(4), nullptr);
    EXPECT_EQ(std::wstring(prefs.GetDictionaryDir(0)), prefs.m_rootDir + L"Dictionaries/");
    EXPECT_EQ(std::wstring(prefs.GetDictionaryDir(1)), prefs.m_rootDir + L"Dictionaries/");
    // For dictionaries, kind 2 is the data folder itself, with no folder of its own below it.
    EXPECT_EQ(std::wstring(prefs.GetDictionaryDir(2)), data);
    EXPECT_EQ(prefs.GetDictionaryDir(5), nullptr);

    // Nothing sets a switch to 2 yet; when something does, kind 0 follows it.
    CPrefs user("", false);
    user.m_rulesLocation = 2;
    // Rules and schemas have separate switches, so both have to be set for both getters to move to
    // the data folder.
    user.m_schemaLocation = 2;
    EXPECT_EQ(std::wstring(user.GetRuleSetFile(0)), data + L"Rules/current.ruleset");
    EXPECT_EQ(std::wstring(user.GetSchemaDir(0)), data + L"Schemas/");

    EXPECT_EQ(prefs.m_resDir, prefs.m_rootDir + L"Graphics/");
    EXPECT_EQ(prefs.m_exportTemplateDir, prefs.m_rootDir + L"Exports/Reports/");
    EXPECT_EQ(prefs.m_mapTemplateDir, prefs.m_rootDir + L"Templates/Maps/");
    EXPECT_EQ(prefs.m_reportTemplateDir, prefs.m_rootDir + L"Templates/Reports/");
    EXPECT_EQ(prefs.m_importsDir, prefs.m_rootDir + L"Imports/");
    EXPECT_EQ(prefs.m_updatesPage, prefs.m_rootDir + L"Help/App/updates.htm");
}

TEST(PrefsDefaultsTest, SiteAddressGivesTheSiteStorePath) {
    struct Case {
        std::string site;
        std::wstring path;
    };
    // 300 characters, so the path has to be cut: 255 are left after the /Sites/ prefix.
    const std::string longSite(300, 'x');
    // Colon, slash and backslash each become one underscore, so the three signs in :// give three.
    // An empty address gives an empty path, not the bare /Sites/ prefix.
    const Case cases[] = {
        {"a:b/c\\d", L"/Sites/a_b_c_d"},
        {longSite, L"/Sites/" + std::wstring(255, L'x')},
        {"", L""},
        // Cut by characters, not bytes.
        {std::string("http://\xC3\xA9t\xC3\xA9/"), L"/Sites/http___\u00E9t\u00E9_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.site);
        const CPrefs prefs(c.site.c_str(), false);
        EXPECT_EQ(prefs.m_siteStorePath, c.path);
        // The address itself is kept as given, uncut and with its signs. Only the path is altered.
        EXPECT_EQ(Utf(prefs.m_prefsSiteUrl.m_value), c.site);
    }
}

TEST(PrefsDefaultsTest, OnlyTheGlobalRoleScansTemplatesAndHoldsAMapStyle) {
    // An ordinary site object: its template lists stay empty although the folders hold templates.
    const CPrefs site("http://example.com/", false);
    EXPECT_EQ(site.m_xslTemplates.GetCount(), 0u);
    EXPECT_EQ(site.m_xslExportTemplates.GetCount(), 0u);
    EXPECT_EQ(site.m_mapStyle, nullptr);

    const CPrefs global("", false, kPrefsGlobalRole);
    // The names come sorted and without their folder, both .xsl and .xslt count, and notes.txt is
    // left out.
    EXPECT_EQ(global.m_xslTemplates.m_value, (std::vector<std::wstring>{L"a.xslt", L"b.xsl", L"c.xsl"}));
    EXPECT_EQ(global.m_xslExportTemplates.m_value, (std::vector<std::wstring>{L"report.xsl"}));
    ASSERT_NE(global.m_mapStyle, nullptr);
    EXPECT_EQ(global.m_mapStyle->GetMapKind(), -1);
    // Constructing an object in the global role is enough to make it the one GetGlobal returns,
    // even when it is a local like this.
    EXPECT_EQ(CPrefs::GetGlobal(), &global);
}

TEST(PrefsDefaultsTest, GlobalRoleIsHandedBackWhenAnObjectEnds) {
    // Makes sure a global object exists before the block, so there is one to hand the role back
    // to.
    CPrefs& first = CPrefs::Global();
    {
        CPrefs second("", false, kPrefsGlobalRole);
        EXPECT_EQ(CPrefs::GetGlobal(), &second);
        // Style ids above 100 count the templates of the global role.
        EXPECT_TRUE(CMapStyle::IsValidStyleId(102));
        // The folder holds three templates and their ids start at 100, so 102 is the last that
        // counts and 103 is one too many.
        EXPECT_FALSE(CMapStyle::IsValidStyleId(103));
        EXPECT_TRUE(CMapStyle::IsValidStyleId(6));
        // Ids up to 6 need no template. Those from 7 to the start of the template range, such as
        // 99, belong to neither group.
        EXPECT_FALSE(CMapStyle::IsValidStyleId(7));
        EXPECT_FALSE(CMapStyle::IsValidStyleId(99));
    }
    // The inner object has ended here, so the pointer must lead to the earlier one again and not
    // to a destroyed object.
    EXPECT_EQ(CPrefs::GetGlobal(), &first);
}

TEST(PrefsDefaultsTest, EveryConstructionRegistersButOnlyLoadingFillsTheAcceptTypes) {
    // Tests that ran earlier in the process have built objects too, so the checks compare with
    // this starting value, not with fixed numbers.
    const long instances = InstanceTracker::GetInstanceCount();
    {
        CPrefs quiet("", false);
        EXPECT_EQ(quiet.m_acceptTypes.GetCount(), 0u);
    }
    // The object is already gone and the count is still one higher, so it counts constructions,
    // not living objects.
    EXPECT_EQ(InstanceTracker::GetInstanceCount(), instances + 1);
    {
        // The command-line host cannot read the store: loading gives the default types.
        CPrefs loaded("http://a/", true);
        EXPECT_EQ(loaded.m_acceptTypes.GetCount(), 3u);
    }
    EXPECT_EQ(InstanceTracker::GetInstanceCount(), instances + 2);
}

TEST(PrefsDefaultsTest, JunkWordsComeFromTheStringTable) {
    CPrefs prefs("", false);
    // Construction leaves the words empty. They are there only after LoadJunkWords, which a user
    // of the field has to call first.
    EXPECT_TRUE(prefs.m_junkWords.empty());
    prefs.LoadJunkWords();
    EXPECT_EQ(Utf(prefs.m_junkWords), "at the of or to and in it &");
}

// ---- Platform folders and facts ------------------------------------------------------

// Sets one variable for the scope of a test, then puts the old value back.
class CScopedEnv {
public:
    // Passing null as the value unsets the variable for the scope, which differs from setting it
    // to an empty text. The name is kept as a pointer and must outlive the object, as a string
    // literal does.
    CScopedEnv(const char* name, const char* value) : m_name(name) {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        // Copied at once, because the pointer from getenv may no longer hold the old text after
        // setenv changes the variable.
        if (old) m_old = old;
        if (value) setenv(name, value, 1); else unsetenv(name);
    }
    ~CScopedEnv() {
        // A variable that didn't exist before is removed again instead of being left behind empty.
        if (m_had) setenv(m_name, m_old.c_str(), 1); else unsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had = false;
    std::string m_old;
};

TEST(PrefsPlatformTest, DataFolderFollowsTheBaseDirectoryRule) {
    const fs::path home = g_root / "home";
    struct Case {
        const char* xdg;
        fs::path expected;
    };
    const fs::path absolute = g_root / "other-data";
    // A relative path is ignored, and an empty value counts as unset: all three fall back to
    // .local/share under the home folder. Only the absolute path is used.
    const Case cases[] = {
        {"relative/data", home / ".local/share/zentrope"},
        {"", home / ".local/share/zentrope"},
        {nullptr, home / ".local/share/zentrope"},
        {absolute.c_str(), absolute / "zentrope"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
        CScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(CPrefs::GetAppDataDir(), W(c.expected) + L"/");
        struct stat info{};
        ASSERT_EQ(stat(c.expected.c_str(), &info), 0);
        // The mask drops the file type bits and leaves the permissions. The folder must be open to
        // its owner and to no one else.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    // The ignored relative value must not have created a folder in the working directory.
    EXPECT_FALSE(fs::exists(fs::current_path() / "relative"));
}

TEST(PrefsPlatformTest, TempFolderIsAbsoluteWithASlash) {
    {
        CScopedEnv tmp("TMPDIR", "relative/tmp");
        // With a relative TMPDIR the C library's default folder is used. The slash is added only
        // if that path lacks one, because GetTempDir returns a single closing slash.
        std::wstring expected = FromNativePath(P_tmpdir);
        if (expected.back() != L'/') expected += L'/';
        EXPECT_EQ(GetTempDir(), expected);
    }
    {
        CScopedEnv tmp("TMPDIR", "/var/tmp");
        EXPECT_EQ(GetTempDir(), L"/var/tmp/");
    }
    // Both scopes have ended, so TMPDIR is back at the private folder. The check also shows that
    // the folder is looked up anew on a call and not remembered.
    EXPECT_EQ(GetTempDir(), W(g_root / "tmp") + L"/");
}

TEST(PrefsPlatformTest, ResourcesFolderIsTheFirstThatExists) {
    EXPECT_EQ(GetAppResourcesDir(), W(g_root / "res") + L"/");
    // A variable naming no folder falls through to the build's resources.
    CScopedEnv resources("ZENTROPE_RESOURCES", (g_root / "missing").c_str());
    std::wstring expected;
    // The expected folder is worked out from the last choice to the first: the build's resources
    // are filled in here, and an installed folder beside the program replaces them below. With
    // neither present, an empty path is expected.
    if (fs::is_directory(ZEN_RESOURCES_DIR)) expected = W(fs::canonical(ZEN_RESOURCES_DIR)) + L"/";
    // The link /proc/self/exe leads to the running program, so the installed folder is found
    // relative to it and not to the working directory. canonical then resolves the two dots.
    const fs::path installed = fs::read_symlink("/proc/self/exe").parent_path() / "../share/zentrope";
    if (fs::is_directory(installed)) expected = W(fs::canonical(installed)) + L"/";
    EXPECT_EQ(GetAppResourcesDir(), expected);
}

TEST(PrefsPlatformTest, FactsComeFromTheSystem) {
    // Looks up the effective user, which under a changed user id differs from the real one.
    const passwd* entry = getpwuid(geteuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(GetUserName(), FromNativePath(entry->pw_name));
    // rfind with position 0 tries the start of the text alone, so 0 means that it begins with
    // these six characters. The size check after it then asks for something behind them.
    EXPECT_EQ(GetOsVersionText().rfind(L"Linux ", 0), 0u);
    EXPECT_GT(GetOsVersionText().size(), 6u);
    EXPECT_FALSE(GetUserFontName().empty());
    EXPECT_TRUE(OsAllowsDownloadWorkers());
}

}  // namespace
