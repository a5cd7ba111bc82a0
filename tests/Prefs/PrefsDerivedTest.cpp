// The values the engine acts on: limits, user agents, recent scans, list
// adders, template lookup and the external-page limits.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Foundation/DateTime.h"
#include "Foundation/StringPool.h"
#include "Foundation/TextConvert.h"
#include "Prefs/ExternalHosts.h"
#include "Prefs/Prefs.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

// Every test process builds preferences, so HOME, the XDG folders, TMPDIR and
// the resources point into a private folder of the build tree before the
// first object exists.
const fs::path& g_root = testsupport::UsePrivateEnvironment("prefs-derived", {"res/Templates/Maps"});

// Turns the pooled entries into plain strings, in list order and with duplicates kept, so a whole
// list can be compared against a literal in one check.
std::vector<std::string> Texts(const CPrefsUtfStrList& list) {
    std::vector<std::string> texts;
    for (const UtfString& text : list.m_value) texts.push_back(UtfAsString(text));
    return texts;
}

// The call's parentheses shield the commas of the nested braces. A bare braced list inside
// EXPECT_EQ would be split by the preprocessor into extra macro arguments.
std::vector<RecentScanEntry> Scans(std::initializer_list<RecentScanEntry> entries) {
    return std::vector<RecentScanEntry>(entries);
}

// Googletest builds a new fixture for each test, so a setting changed in one test does not carry
// over through m_prefs. As a member, m_prefs is constructed before SetUp runs, which means
// testhost::Reset comes after its constructor and cannot prepare anything for it.
class PrefsDerivedTest : public ::testing::Test {
protected:
    void SetUp() override { testhost::Reset(); }

    CPrefs m_prefs{"", false};
};

// A setting of 5000 is returned unchanged, while INT64_MAX yields the budget computed from the
// bytes the engine string pool holds.
TEST_F(PrefsDerivedTest, LinkLimitIsTheSettingOrTheMemoryBudget) {
    m_prefs.m_maxLinkCount.m_value = 5000;
    EXPECT_EQ(m_prefs.GetMaxLinkCount(), 5000);

    struct Case {
        std::int64_t poolBytes;
        std::int64_t links;
    };
    // The expected values fit (499999832 - poolBytes) / 80, rounded down and never below zero. An
    // empty pool gives 6249997, 499999752 leaves exactly 80 bytes for one link, and 499999831
    // leaves a single byte and so none. The last case is far past the budget and must give zero,
    // not a negative count.
    const Case cases[] = {{0, 6249997}, {499999831, 0}, {499999832, 0}, {499999752, 1}, {INT64_MAX / 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.poolBytes);
        EXPECT_EQ(CPrefs::LinkBudget(c.poolBytes), c.links);
    }
    m_prefs.m_maxLinkCount.m_value = INT64_MAX;
    EXPECT_EQ(m_prefs.GetMaxLinkCount(), CPrefs::LinkBudget(GetEngineStringPool().GetByteCount()));
    // By the same arithmetic this holds only while the pool has at most 19999752 bytes, so it also
    // fails if the test process fills the pool heavily.
    EXPECT_GT(m_prefs.GetMaxLinkCount(), 6000000);
}

TEST_F(PrefsDerivedTest, RecentScansKeepTheFourNewest) {
    // Added oldest first, because each new entry goes to the front. The list then reads a, b, c,
    // d.
    for (const char* url : {"http://d/", "http://c/", "http://b/", "http://a/"}) m_prefs.AddRecentScan(url, 0);
    ASSERT_EQ(m_prefs.m_recentScans.m_value,
              Scans({{"http://a/", 0}, {"http://b/", 0}, {"http://c/", 0}, {"http://d/", 0}}));

    m_prefs.AddRecentScan("http://new/", 1);
    EXPECT_EQ(m_prefs.m_recentScans.m_value,
              Scans({{"http://new/", 1}, {"http://a/", 0}, {"http://b/", 0}, {"http://c/", 0}}));

    // Same address and scope: moved to the front, nothing dropped.
    m_prefs.AddRecentScan("http://b/", 0);
    EXPECT_EQ(m_prefs.m_recentScans.m_value,
              Scans({{"http://b/", 0}, {"http://new/", 1}, {"http://a/", 0}, {"http://c/", 0}}));

    // Another scope is another entry.
    m_prefs.AddRecentScan("http://b/", 3);
    // The list was already full, so the new pair of b and scope 3 pushes out the last entry, c,
    // while b with scope 0 stays.
    EXPECT_EQ(m_prefs.m_recentScans.m_value,
              Scans({{"http://b/", 3}, {"http://b/", 0}, {"http://new/", 1}, {"http://a/", 0}}));
}

TEST_F(PrefsDerivedTest, EveryAdderLeavesTheTextOnceAtTheEnd) {
    // Pairs each adder with the list it must write to, through member pointers, so one loop covers
    // them and a wrongly wired adder shows up as a mismatch in its own list.
    struct Case {
        void (CPrefs::*add)(const char*);
        CPrefsUtfStrList CPrefs::*list;
    };
    const Case cases[] = {
        {&CPrefs::AddBlockedUrl, &CPrefs::m_blockedURLs},
        {&CPrefs::AddSeoKeyword, &CPrefs::m_seoKeywords},
        {&CPrefs::AddErrorKeyword, &CPrefs::m_errKeywords},
        {&CPrefs::AddRequiredKeyword, &CPrefs::m_requiredKeywords},
        {&CPrefs::AddAdditionalDomain, &CPrefs::m_additionalDomains},
        {&CPrefs::AddIgnoredRule, &CPrefs::m_ignoredRules},
    };
    for (const Case& c : cases) {
        CPrefsUtfStrList& list = m_prefs.*c.list;
        SCOPED_TRACE(WideToUtf8(list.m_key));
        for (const char* text : {"x", "dup", "y", "dup", "Dup"}) list.Add(text);
        (m_prefs.*c.add)("dup");
        // "dup" went in twice before the adder ran and must now appear once, at the end. "Dup"
        // survives because the comparison is case-sensitive. The exact match also requires the
        // list to start empty in new preferences.
        EXPECT_EQ(Texts(list), (std::vector<std::string>{"x", "y", "Dup", "dup"}));
        (m_prefs.*c.add)("new");
        EXPECT_EQ(Texts(list), (std::vector<std::string>{"x", "y", "Dup", "dup", "new"}));
    }
}

// With three templates the valid default indexes are 0 to 2. A name that is found wins over the
// default, an absent name returns the default, and a default of 3 or -1 falls back to 0. "ONE.xsl"
// counts as absent because case matters, so it returns its default of 1.
TEST_F(PrefsDerivedTest, TemplateLookupFallsBackToAValidDefault) {
    m_prefs.m_xslTemplates.m_value = {L"one.xsl", L"two.xsl", L"three.xsl"};
    struct Case {
        const wchar_t* name;
        std::int64_t defaultIndex;
        std::int64_t answer;
    };
    const Case cases[] = {
        {L"three.xsl", 0, 2}, {L"one.xsl", 2, 0}, {L"absent.xsl", 2, 2},
        {L"absent.xsl", 3, 0}, {L"ONE.xsl", 1, 1}, {L"absent.xsl", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.name));
        EXPECT_EQ(m_prefs.FindXslTemplate(c.name, c.defaultIndex), c.answer);
    }
}

TEST_F(PrefsDerivedTest, TemplateScanIsForTheGlobalRoleOnly) {
    const fs::path maps = g_root / "res/Templates/Maps";
    // The files must exist before the global object is built, since its list is checked right
    // after construction with no explicit scan. They are created out of order to show that the
    // result is sorted.
    for (const char* name : {"z.xsl", "m.xslt", "A.xsl", "skip.txt"}) std::ofstream(maps / name) << "x";
    CPrefs global("", false, kPrefsGlobalRole);
    EXPECT_EQ(global.m_xslTemplates.m_value, (std::vector<std::wstring>{L"A.xsl", L"m.xslt", L"z.xsl"}));
    EXPECT_TRUE(global.m_xslExportTemplates.m_value.empty());

    m_prefs.m_xslTemplates.m_value = {L"kept"};
    // m_prefs was built without the global role, so the call must leave the list alone even though
    // the folder holds matching files.
    m_prefs.ScanTemplates(m_prefs.m_xslTemplates, global.m_mapTemplateDir, L"*.xsl*");
    EXPECT_EQ(m_prefs.m_xslTemplates.m_value, (std::vector<std::wstring>{L"kept"}));

    // For the global role a missing folder empties the list instead of keeping the earlier names.
    global.ScanTemplates(global.m_xslTemplates, global.m_rootDir + L"NoSuchFolder/", L"*.xsl*");
    EXPECT_TRUE(global.m_xslTemplates.m_value.empty());
    // The folder is shared by every test in this process, so leftovers would show up in other
    // global objects.
    for (const char* name : {"z.xsl", "m.xslt", "A.xsl", "skip.txt"}) fs::remove(maps / name);
}

TEST_F(PrefsDerivedTest, UserAgentByKind) {
    m_prefs.m_userAgent.m_value = 2;
    // -1 means the kind stored in m_userAgent, here 2.
    EXPECT_EQ(m_prefs.GetUserAgent(-1), L"Custom User Agent");
    EXPECT_EQ(m_prefs.GetUserAgent(1), L"ZentropeCmd/6.51.1980");
    // Kind 3 joins the web view's agent, a space and the program's own agent. The web view part is
    // still empty, which leaves the leading space.
    EXPECT_EQ(m_prefs.GetUserAgent(3), L" ZentropeCmd/6.51.1980");
    EXPECT_EQ(m_prefs.GetUserAgent(0), L"");

    // The text is sanitized on the way in: both double quotes, the apostrophe, the tab and the
    // accented letter each become one space, while the form feed stays.
    m_prefs.SetWebViewUserAgent(0, L"Engine/1.0 (\"X11\"; it's)\t\u00E9\f");
    EXPECT_EQ(m_prefs.GetUserAgent(0), L"Engine/1.0 ( X11 ; it s)  \f");
    EXPECT_EQ(m_prefs.GetUserAgent(3), L"Engine/1.0 ( X11 ; it s)  \f ZentropeCmd/6.51.1980");
    // Only kind 0 is stored; a call with kind 1 must not overwrite the earlier text.
    m_prefs.SetWebViewUserAgent(1, L"ignored");
    EXPECT_EQ(m_prefs.GetUserAgent(0), L"Engine/1.0 ( X11 ; it s)  \f");

    m_prefs.m_userAgent.m_value = 1;
    EXPECT_EQ(m_prefs.GetUserAgent(-1), L"ZentropeCmd/6.51.1980");
    m_prefs.m_userAgentString.m_value = L"Mine/2";
    EXPECT_EQ(m_prefs.GetUserAgent(7), L"Mine/2");
}

TEST(PrefsSanitizeTest, ReplacesWhatBreaksAHeader) {
    struct Case {
        std::wstring in;
        std::wstring out;
    };
    // Replacement is one space per character, without collapsing runs or trimming ends. The
    // accented letter, the real space and the clef give three spaces, which relies on wchar_t
    // holding the clef in one unit, as on Linux.
    const Case cases[] = {
        {L"a\tb\nc\rd\ve", L"a b c d e"},
        {L"\"quoted\" 'single'", L" quoted   single "},
        {L"caf\u00E9 \U0001D11E", L"caf   "},
        {L"form\ffeed\x01\x7F", L"form\ffeed\x01\x7F"},
        {L"", L""},
    };
    for (const Case& c : cases) {
        std::wstring text = c.in;
        SanitizeUserAgent(text);
        EXPECT_EQ(text, c.out);
    }
}

// The clock moves between calls, so the answer is bracketed by readings taken before and after it.
// 12096000000000 is 14 days in 100-nanosecond ticks (14 * 864000000000), and the last check keeps
// the bracket within one second.
TEST_F(PrefsDerivedTest, NewPagesAreThoseOfTheLastDays) {
    const EngineTimestamp before = GetCurrentFileTime();
    const EngineTimestamp answer = m_prefs.GetNewPageTime();
    const EngineTimestamp after = GetCurrentFileTime();
    EXPECT_GE(answer, before - 12096000000000);
    EXPECT_LE(answer, after - 12096000000000);
    EXPECT_LE(after - before, 10000000);

    m_prefs.m_newPageDays.m_value = 0;
    EXPECT_NEAR(static_cast<double>(m_prefs.GetNewPageTime()), static_cast<double>(GetCurrentFileTime()), 1e7);
}

TEST_F(PrefsDerivedTest, DefaultAcceptTypesAndToolPaths) {
    struct Case {
        std::size_t toolPaths;
        std::size_t after;
    };
    // Tool paths are padded up to two entries, but a longer list is not cut: 0 and 1 become 2, and
    // 3 stays 3.
    for (const Case& c : {Case{0, 2}, Case{1, 2}, Case{3, 3}}) {
        SCOPED_TRACE(c.toolPaths);
        m_prefs.m_toolPaths.m_value.assign(c.toolPaths, L"/usr/bin/tool");
        // The defaults are filled in only when this list is empty, so it has to be cleared again
        // after the previous round.
        m_prefs.m_acceptTypes.Clear();
        m_prefs.m_spellingLanguage.m_value = L"fr";
        m_prefs.SetDefaultAcceptTypes();
        EXPECT_EQ(m_prefs.m_toolPaths.GetCount(), c.after);
        EXPECT_EQ(Texts(m_prefs.m_acceptTypes), (std::vector<std::string>{"text/*", "image/*", "application/pdf"}));
        EXPECT_EQ(m_prefs.m_spellingLanguage.m_value, L"en-us");
    }
    // Accept types already there stay as they are.
    m_prefs.m_acceptTypes.m_value = {MakeUtf("text/html")};
    m_prefs.SetDefaultAcceptTypes();
    EXPECT_EQ(Texts(m_prefs.m_acceptTypes), (std::vector<std::string>{"text/html"}));
}

TEST_F(PrefsDerivedTest, ExternalPageLimitsFollowTheHostTable) {
    CExternalHostTable table;
    table.m_blockedHosts = {MakeUtf("photos.test")};
    table.m_limitedHosts = {MakeUtf("social.test"), MakeUtf("ads.test:8080")};
    table.m_limitedExactHosts = {MakeUtf("s.test")};
    table.m_limitedAddressParts = {MakeUtf("search.test/maps")};
    SetExternalHostTable(&table);

    struct Case {
        const char* address;
        std::int64_t limitOne;
        std::int64_t defaultLimit;
    };
    // Each address runs with the setting at 1 and at 2147483646. A limited host gives 1 and then
    // 2, a blocked one 0 both times, and an unlisted one the setting itself. A listed port must be
    // present to match, and the exact host does not cover news.s.test.
    const Case cases[] = {
        {"http://www.social.test/page", 1, 2},
        {"https://www.photos.test/p/1", 0, 0},
        {"http://elsewhere.test/", 1, 2147483646},
        {"http://ads.test:8080/x", 1, 2},
        {"http://ads.test/x", 1, 2147483646},
        {"http://s.test/x", 1, 2},
        {"http://news.s.test/x", 1, 2147483646},
        {"http://search.test/maps/place", 1, 2},
        {"http://search.test/web?q=maps", 1, 2147483646},
        {"http://SOCIAL.test/", 1, 2},  // hosts come back lower case from the parser
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        m_prefs.m_maxExternalPageCount.m_value = 1;
        EXPECT_EQ(m_prefs.GetMaxExternalPageCount(c.address), c.limitOne);
        m_prefs.m_maxExternalPageCount.m_value = 2147483646;
        EXPECT_EQ(m_prefs.GetMaxExternalPageCount(c.address), c.defaultLimit);
    }
    // Null brings back the built-in table, which the checks below read.
    SetExternalHostTable(nullptr);

    // The built-in table has one photo host, eleven hosts, one exact host and two address parts.
    const CExternalHostTable& builtIn = GetExternalHostTable();
    EXPECT_EQ(builtIn.m_blockedHosts.size(), 1u);
    EXPECT_EQ(builtIn.m_limitedHosts.size(), 11u);
    EXPECT_EQ(builtIn.m_limitedExactHosts.size(), 1u);
    EXPECT_EQ(builtIn.m_limitedAddressParts.size(), 2u);
    const std::string photo = "https://www." + UtfAsString(builtIn.m_blockedHosts[0]) + "/p/";
    EXPECT_EQ(m_prefs.GetMaxExternalPageCount(photo.c_str()), 0);
    const std::string listed = "https://www." + UtfAsString(builtIn.m_limitedHosts[0]) + "/";
    // The answer of 2 depends on the loop above leaving the setting at 2147483646; with 1 it would
    // be 1.
    EXPECT_EQ(m_prefs.GetMaxExternalPageCount(listed.c_str()), 2);
}

TEST_F(PrefsDerivedTest, AppModeMapStyleAndPageLimit) {
    m_prefs.m_reportLanguage.m_value = L"de";
    m_prefs.SetAppMode(71);
    EXPECT_EQ(m_prefs.GetAppMode(), 71);
    // Changing the mode also resets the report language, here from "de" to "en".
    EXPECT_EQ(m_prefs.m_reportLanguage.m_value, L"en");

    std::unique_ptr<CMapStyle> style(CErrMapStyle::Create(3, nullptr));
    m_prefs.SetMapStyle(*style);
    ASSERT_NE(m_prefs.m_mapStyle, nullptr);
    // The preferences hold an object of their own, so the caller keeps ownership of the style it
    // passed in. Setting a style this way also puts m_style at -1.
    EXPECT_NE(m_prefs.m_mapStyle.get(), style.get());
    EXPECT_EQ(m_prefs.m_style.m_value, -1);

    m_prefs.SetMaxPageCount(12);
    EXPECT_EQ(m_prefs.m_maxPageCount.m_value, 12);
    EXPECT_EQ(CPrefs::GetWebView(), 2);
}

TEST(PrefsUpdateWatchTest, EmptyWithoutABaseElseTheLinuxPage) {
    const std::string url = CPrefs::GetUpdateWatchUrl();
    if (url.empty()) {
        SUCCEED() << "this build names no update site";
        return;
    }
    EXPECT_NE(url.find("Desktop/Zentrope/Linux/UpdateWatch/6.51.1980/?osversion=Linux%20"), std::string::npos)
        << url;
    // The system version is part of the query, so its spaces must arrive as %20.
    EXPECT_EQ(url.find(' '), std::string::npos);
}

}  // namespace
