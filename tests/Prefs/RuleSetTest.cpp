// The rule set's logic: loading order, lookups, presets, the stored per-class
// choices, the reset before a check and the benchmark after a crawl.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "Crawl/Web.h"
#include "Foundation/DateTime.h"
#include "Prefs/Prefs.h"
#include "Prefs/Rule.h"
#include "Prefs/RuleClass.h"
#include "Prefs/RuleSet.h"
#include "Prefs/RuleSetHooks.h"
#include "Prefs/RuleSetSeams.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

// The rules folder is created empty of the test's own files. Loading tests put theirs in and
// remove them again.
const fs::path& Env() {
    return testsupport::UsePrivateEnvironment("ruleset-test", {"res/Rules"}, testsupport::Resources::Private);
}

// Runs Env() during static initialization, so the environment exists before a fixture and its two
// CPrefs members are constructed.
const bool g_envReady = (Env(), true);

// One page as the benchmark pass sees it.
class CFakePage : public CRuleSetPage {
public:
    // The tally is borrowed and may be null, which the benchmark test uses for a page that counts
    // without one.
    CFakePage(bool stats, const CBenchmark* tally, EngineTimestamp time, std::string element)
        : m_stats(stats), m_tally(tally), m_time(time), m_element(std::move(element)) {}
    bool IsStatsPage() const override { return m_stats; }
    const CBenchmark* GetBenchmarkTally() const override { return m_tally; }
    EngineTimestamp GetLinkElementTime() const override { return m_time; }
    // Text and time are dropped together, so a test can check either one to see that the pass
    // visited the page.
    void ClearLinkElement() override {
        m_element.clear();
        m_time = 0;
    }

    bool m_stats;
    const CBenchmark* m_tally;
    EngineTimestamp m_time;
    std::string m_element;
};

// Stands in for the crawl's web through SetRuleSetWeb. It owns neither the preferences nor the
// pages it points to, so a test may keep both on the stack as long as they outlive the call that
// uses them.
class CFakeWeb : public CRuleSetWeb {
public:
    CPrefs* GetSitePrefs() override { return m_site; }
    // Without a site the global preferences answer, so GetPrefs always has something to return
    // while GetSitePrefs may be null.
    CPrefs& GetPrefs() override { return m_site ? *m_site : GetRuleGlobalPrefs(); }
    int GetScanScope() override { return m_scope; }
    void ForEachPage(const std::function<void(CRuleSetPage&)>& visit) override {
        for (CFakePage* page : m_pages) visit(*page);
    }

    CPrefs* m_site = nullptr;
    int m_scope = 0;
    std::vector<CFakePage*> m_pages;
};

// Returns the ids in the map's own iteration order, which makes the comparator visible to a test.
std::vector<std::string> Keys(const RuleIdMap<CRuleClass*>& map) {
    std::vector<std::string> keys;
    for (const auto& entry : map) keys.push_back(entry.first);
    return keys;
}

// Tests fill the global set through the helpers below, then call it directly or through the
// installed hooks. The set and the registered web are process-wide, so SetUp and TearDown both put
// them back to a known state.
class RuleSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::Reset();
        // Off by default, so stored choices stay in memory. A test that wants the store switches
        // it on itself, and TearDown switches it off again.
        testhost::SetPrefsStoreAccess(false);
        g_theRuleSet.Clear();
        // Clear() leaves this map alone, so it has to be emptied separately or class ids from
        // earlier tests would still be counted.
        g_theRuleSet.m_usedClassIds.clear();
        m_web.m_site = &m_site;
        SetRuleSetWeb(&m_web);
        m_global.m_appRulesDir = (Env() / "res/Rules/").wstring();
    }
    void TearDown() override {
        // The fake web is a member of the fixture and is destroyed after TearDown. It has to be
        // unregistered here, or the rule set would keep a pointer to a dead object.
        SetRuleSetWeb(nullptr);
        g_theRuleSet.Clear();
        testhost::SetPrefsStoreAccess(false);
    }

    // Returns the stored category, not the local one, so tests can change it afterwards. If the id
    // is already in the class, the existing category comes back and the state passed here is
    // ignored.
    static CRuleCategory* Category(const char* classId, const char* categoryId, std::int32_t state = 0) {
        CRuleCategory category;
        category.m_categoryId = categoryId;
        category.m_state = state;
        return g_theRuleSet.FindOrAddClass(classId, 0)->AddCategory(category);
    }
    // The set takes the rule over, and adding a second one with the same id replaces it, so an
    // earlier pointer should not be used after that. A class id needs a category id with it;
    // without a class id the rule has no reference. No class is created in either case.
    static CRule* Rule(const char* ruleId, const char* classId = nullptr, const char* categoryId = nullptr) {
        auto* rule = new CRule();
        rule->m_ruleId = ruleId;
        if (classId) {
            auto* reference = new CRuleCategoryRef();
            reference->m_classId = classId;
            reference->m_categoryId = categoryId;
            rule->AddCategoryRef(reference);
        }
        return g_theRuleSet.AddRule(rule);
    }
    static RulePreset* Preset(RulePresetGroup& group, const char* presetId, std::vector<RulePresetEntry> entries) {
        auto preset = std::make_unique<RulePreset>();
        preset->m_presetId = presetId;
        preset->m_entries = std::move(entries);
        preset->m_group = &group;
        // Taken before the move, which leaves the local pointer empty.
        RulePreset* stored = preset.get();
        group.m_presets[presetId] = std::move(preset);
        return stored;
    }
    // The group passes to the set, and the returned pointer is valid until the set is cleared or a
    // group of the same id replaces it.
    static RulePresetGroup* Group(const char* groupId) {
        auto group = std::make_unique<RulePresetGroup>();
        group->m_groupId = groupId;
        return g_theRuleSet.AddPresetGroup(std::move(group));
    }

    CPrefs m_global{"", false, kPrefsGlobalRole};
    CPrefs m_site{"http://site.test/", false};
    CFakeWeb m_web;
};

// ---- Loading ----------------------------------------------------------------------------

TEST_F(RuleSetTest, LaterFileWinsForRulesFirstForCategories) {
    // "B" sorts before "a" in byte order, whatever the locale's collation says.
    const fs::path folder = Env() / "res/Rules";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before Init reads the folder. 'B' is 0x42 and 'a' is 0x61, so B.rules.xml loads first.
    std::ofstream(folder / "B.rules.xml")
        << "<rules><category categoryid='AccX' classid='ACC'><name>X</name><fullname>First</fullname></category>"
           "<rule ruleid='Dup'><usedby category='AccX' priority='2'/><desc>from B</desc></rule></rules>";
    std::ofstream(folder / "a.rules.xml")
        << "<rules><category categoryid='AccX' classid='ACC'><name>X</name><fullname>Second</fullname></category>"
           "<rule ruleid='Dup'><usedby category='AccX' priority='2'/><desc>from a</desc></rule></rules>";
    g_theRuleSet.Init();
    // The files are removed before the first assertion, because a failed ASSERT leaves the test at
    // once and the files would then be loaded by later tests that use the same folder.
    fs::remove(folder / "B.rules.xml");
    fs::remove(folder / "a.rules.xml");

    const CRule* rule = g_theRuleSet.FindRule("Dup");
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(UtfAsString(rule->m_description), "from a");
    const CRuleCategory* category = g_theRuleSet.FindCategory("ACC", "AccX");
    ASSERT_NE(category, nullptr);
    EXPECT_EQ(UtfAsString(category->m_fullName), "First");
    // Init also records the classes that the loaded rules use, without a separate call to
    // RefreshUsedClassIds.
    EXPECT_EQ(g_theRuleSet.m_usedClassIds.count("ACC"), 1u);
}

TEST_F(RuleSetTest, BrokenRuleFileIsReportedAndLoadingGoesOn) {
    const fs::path folder = Env() / "res/Rules";
    // The elements are left open, so parsing fails. The name sorts first, so finding the rule of
    // the second file proves that loading went on after the failure.
    std::ofstream(folder / "a.rules.xml") << "<rules><rule ruleid='Broken'>";
    std::ofstream(folder / "b.rules.xml")
        << "<rules><category categoryid='AccX' classid='ACC'><name>X</name></category>"
           "<rule ruleid='Good'><usedby category='AccX'/></rule></rules>";
    // Stored before Init and before any class exists. Seeing 2 on the class afterwards means Init
    // applies the choices once the files are loaded, even when one of them failed.
    m_global.SetRuleStateEntry("ACC", 2);
    g_theRuleSet.Init();
    fs::remove(folder / "a.rules.xml");
    fs::remove(folder / "b.rules.xml");

    EXPECT_NE(g_theRuleSet.FindRule("Good"), nullptr);
    // The stored choices still apply.
    ASSERT_NE(g_theRuleSet.FindClass("ACC"), nullptr);
    EXPECT_EQ(g_theRuleSet.FindClass("ACC")->m_state, 2);
    std::vector<std::wstring> errors;
    for (const testhost::Message& message : testhost::Messages()) {
        if (message.flags == 0x10) errors.push_back(message.text);
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(L"Failed to load the rule file"), std::wstring::npos);
    EXPECT_NE(errors[0].find((folder / "a.rules.xml").wstring()), std::wstring::npos);
}

TEST_F(RuleSetTest, AddRuleReplacesAnEarlierRuleOfTheSameId) {
    CRule* first = Rule("ErrTitle");
    first->m_description = MakeUtf("first");
    CRule* second = Rule("ErrTitle");
    second->m_description = MakeUtf("second");
    EXPECT_EQ(g_theRuleSet.FindRule("ErrTitle"), second);
    // Adding the rule that is already stored must leave it in place. Treating it as a replacement
    // of itself would free the object that is being returned.
    EXPECT_EQ(g_theRuleSet.AddRule(second), second);
    EXPECT_EQ(g_theRuleSet.m_rules.size(), 1u);
    EXPECT_EQ(g_theRuleSet.FindRule("ErrMissing"), nullptr);
    // The cast gives the null the type const char*. A null id finds nothing, just like an unknown
    // one.
    EXPECT_EQ(g_theRuleSet.FindRule(static_cast<const char*>(nullptr)), nullptr);
}

TEST_F(RuleSetTest, UsedClassIdsOutliveClear) {
    Rule("R1", "ACC", "AccWcag2");
    Rule("R2", "W3C", "W3cHtml5");
    // Collects the ids while R1 and R2 are still there. The second refresh sees only R3 and adds
    // SEO to the two ids already recorded, which makes three.
    g_theRuleSet.RefreshUsedClassIds();
    g_theRuleSet.Clear();
    Rule("R3", "SEO", "SeoGoogle");
    g_theRuleSet.RefreshUsedClassIds();
    ASSERT_EQ(g_theRuleSet.m_usedClassIds.size(), 3u);
    for (const auto& [classId, value] : g_theRuleSet.m_usedClassIds) EXPECT_EQ(value, 6) << classId;
    // No class exists because the Rule helper only names classes in references; the Category
    // helper is what creates them.
    EXPECT_TRUE(g_theRuleSet.m_rules.size() == 1 && g_theRuleSet.m_classes.empty());
}

TEST_F(RuleSetTest, FirstCategoryDefinitionWins) {
    CRuleClass* ruleClass = g_theRuleSet.FindOrAddClass("ACC", 0);
    // The second argument is the state for a new class only, so the 2 is ignored when the class is
    // already there.
    EXPECT_EQ(g_theRuleSet.FindOrAddClass("ACC", 2), ruleClass);
    EXPECT_EQ(ruleClass->m_state, 0);

    CRuleCategory first;
    first.m_categoryId = "AccWcag2";
    first.m_fullName = MakeUtf("First name");
    CRuleCategory second = first;
    second.m_fullName = MakeUtf("Second name");
    second.m_state = 2;
    CRuleCategory* stored = ruleClass->AddCategory(first);
    // AddCategory stores a copy, which is why the local categories can be changed or go out of
    // scope freely.
    EXPECT_NE(stored, &first);
    // A second definition is dropped whole: the call returns the first category, with neither its
    // name nor its state changed.
    EXPECT_EQ(ruleClass->AddCategory(second), stored);
    EXPECT_EQ(UtfAsString(stored->m_fullName), "First name");
    EXPECT_EQ(stored->m_state, 0);
}

TEST_F(RuleSetTest, IdsOrderAsSignedBytes) {
    // std::string's own order would put "é" last.
    for (const char* id : {"b", "a", "\xC3\xA9", "ab", "B"}) g_theRuleSet.FindOrAddClass(id, 0);
    EXPECT_EQ(Keys(g_theRuleSet.m_classes), (std::vector<std::string>{"\xC3\xA9", "B", "a", "ab", "b"}));
}

// ---- Lookups ----------------------------------------------------------------------------

TEST_F(RuleSetTest, ClassOfACategoryComesFromTheClassesThenTheOldTable) {
    // The old table puts W3cStyle in W3C, so filing it under CSS shows which source is asked
    // first. After Clear() the same lookup gives W3C.
    Category("CSS", "W3cStyle");
    Category("ACC", "AccWcag2");
    struct Case {
        const char* categoryId;
        const char* classId;
    };
    // The first two ids are found in the loaded classes, the next three only in the old table. An
    // id known to neither gives an empty string.
    const Case loaded[] = {{"W3cStyle", "CSS"}, {"AccWcag2", "ACC"}, {"SeoWikipedia", "SEO"},
                           {"ErrCrawlMax", "ERR"}, {"BugTechQuirks", "BUG"}, {"Unknown", ""}};
    for (const Case& c : loaded) EXPECT_EQ(g_theRuleSet.GetClassIdOfCategory(c.categoryId), c.classId) << c.categoryId;

    g_theRuleSet.Clear();
    EXPECT_EQ(g_theRuleSet.GetClassIdOfCategory("W3cStyle"), "W3C");
    EXPECT_EQ(g_theRuleSet.GetClassIdOfCategory("LegCanSpam"), "LEG");
    EXPECT_EQ(g_theRuleSet.GetClassIdOfCategory(""), "");
}

TEST_F(RuleSetTest, CategoryLookupsNeverCreateEntries) {
    // Both classes have a category of this id. The search across classes goes in id order, so the
    // one in A is expected.
    CRuleCategory* inA = Category("A", "Shared");
    Category("B", "Shared");
    EXPECT_EQ(g_theRuleSet.FindCategoryInAnyClass("Shared"), inA);
    EXPECT_EQ(g_theRuleSet.FindCategory("B", "Shared"), g_theRuleSet.FindClass("B")->FindCategory("Shared"));
    EXPECT_EQ(g_theRuleSet.FindCategory("C", "Shared"), nullptr);
    EXPECT_EQ(g_theRuleSet.FindCategory("A", "Other"), nullptr);
    EXPECT_EQ(g_theRuleSet.FindCategoryInAnyClass("Other"), nullptr);
    // A lookup written with the map's operator[] would have added class C or category Other. The
    // counts show that the failed lookups above left nothing behind.
    EXPECT_EQ(g_theRuleSet.m_classes.size(), 2u);
    EXPECT_EQ(g_theRuleSet.FindClass("A")->GetCategories().size(), 1u);
}

TEST_F(RuleSetTest, CategoryEnabledFollowsClassThenCategory) {
    struct Case {
        const char* name;
        bool loadClass;
        std::int32_t classState;
        const char* refCategory;
        std::int32_t categoryState;
        std::int16_t refPriority;
        bool expected;
    };
    // A class or category that is not loaded counts as enabled; only a state of 2 or a priority
    // above the maximum turns it off. The maximum is inclusive: with 3, a priority of 3 is on and
    // 4 is off.
    const Case cases[] = {
        {"class not loaded", false, 0, "AccWcag2", 0, 1, true},
        {"class off", true, 2, "AccWcag2", 0, 1, false},
        {"category not in the class", true, 0, "AccOther", 0, 1, true},
        {"category off", true, 0, "AccWcag2", 2, 1, false},
        {"priority above the maximum", true, 0, "AccWcag2", 0, 4, false},
        {"on", true, 0, "AccWcag2", 0, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty set, since FindOrAddClass would otherwise hand back the
        // class with the state left by the case before.
        g_theRuleSet.Clear();
        if (c.loadClass) {
            CRuleCategory* category = Category("ACC", "AccWcag2", c.categoryState);
            category->m_maxPriority = 3;
            // Set directly, because the Category helper creates its class with state 0.
            g_theRuleSet.FindClass("ACC")->m_state = c.classState;
        }
        CRuleCategoryRef reference;
        reference.m_classId = "ACC";
        reference.m_categoryId = c.refCategory;
        reference.m_priority = c.refPriority;
        EXPECT_EQ(g_theRuleSet.IsCategoryEnabled(nullptr, reference), c.expected);
    }
}

// ---- Presets ----------------------------------------------------------------------------

TEST_F(RuleSetTest, ApplyPresetSparesNotApplicableCategories) {
    CRuleCategory* open = Category("ACC", "AccWcag2");
    CRuleCategory* fixed = Category("ACC", "AccMatterhorn", kRuleClassNotApplicable);
    fixed->m_versionFrom = 1.0;
    RulePresetGroup* group = Group("PresetsAcc");
    // Each entry gives class, category, starting version and state. The three cover a category
    // that can change, one that is not applicable and must keep both its state and its version,
    // and one that does not exist and is passed over.
    Preset(*group, "strict",
           {{"ACC", "AccWcag2", 2.1, 2}, {"ACC", "AccMatterhorn", 9.0, 0}, {"ACC", "AccMissing", 1.0, 0}});

    g_theRuleSet.ApplyPreset("strict");
    EXPECT_EQ(group->m_currentPresetId, "strict");
    EXPECT_EQ(open->m_state, 2);
    EXPECT_DOUBLE_EQ(open->m_versionFrom, 2.1);
    EXPECT_EQ(fixed->m_state, kRuleClassNotApplicable);
    EXPECT_DOUBLE_EQ(fixed->m_versionFrom, 1.0);

    // An unknown id changes nothing, not even the current preset of the group.
    g_theRuleSet.ApplyPreset("unknown");
    EXPECT_EQ(group->m_currentPresetId, "strict");
}

TEST_F(RuleSetTest, PresetLookupsTakeTheFirstInIdOrder) {
    // PresetsB is added first, so a search in order of insertion would find its preset. The
    // expected result is the one in PresetsA.
    RulePresetGroup* second = Group("PresetsB");
    RulePresetGroup* first = Group("PresetsA");
    Preset(*second, "same", {});
    RulePreset* inFirst = Preset(*first, "same", {});
    Preset(*second, "other", {});
    EXPECT_EQ(g_theRuleSet.FindPreset("same"), inFirst);
    EXPECT_NE(g_theRuleSet.FindPreset("other"), nullptr);
    EXPECT_EQ(g_theRuleSet.FindPreset("none"), nullptr);

    // Despite its name, this takes a group id and returns the group, or null without creating one.
    EXPECT_EQ(g_theRuleSet.GetCurrentPreset("PresetsB"), second);
    EXPECT_EQ(g_theRuleSet.GetCurrentPreset("PresetsZ"), nullptr);
    EXPECT_EQ(g_theRuleSet.m_presetGroups.size(), 2u);

    // A group of an id already stored replaces it.
    Group("PresetsB");
    EXPECT_EQ(g_theRuleSet.m_presetGroups.size(), 2u);
    EXPECT_EQ(g_theRuleSet.FindPreset("other"), nullptr);
}

// ---- Stored choices ---------------------------------------------------------------------

TEST_F(RuleSetTest, CommandLineChoicesAreTheDefaults) {
    CRuleCategory* wcag = Category("ACC", "AccWcag2");
    wcag->m_maxPriority = 3;
    // Loading overwrites both numbers set above: the maximum priority goes from 3 to 6 and the
    // starting version from 7 to the earliest version, 2. Values that differ from these defaults
    // are needed to see that.
    wcag->m_versionFrom = 7;
    wcag->m_earliestVersion = 2;
    CRuleCategory* fixed = Category("ACC", "AccMatterhorn", kRuleClassNotApplicable);
    RulePresetGroup* group = Group("PresetsAcc");
    group->m_currentPresetId = "kept";
    m_global.SetRuleStateEntry("ACC", 2);
    // A stored choice for a category that is not applicable has no effect, so the state stays as
    // it was built.
    m_global.SetRuleStateEntry("AccMatterhorn", 0);

    InstallRuleSetHooks();
    g_theRuleSet.LoadClassPrefs();
    EXPECT_EQ(g_theRuleSet.FindClass("ACC")->m_state, 2);
    EXPECT_EQ(fixed->m_state, kRuleClassNotApplicable);
    EXPECT_EQ(wcag->m_maxPriority, 6);
    // The category's earliest version is the store's fallback.
    EXPECT_DOUBLE_EQ(wcag->m_versionFrom, 2.0);
    EXPECT_EQ(group->m_currentPresetId, "kept");

    // Nothing reaches a file; the in-memory states follow the classes.
    g_theRuleSet.FindClass("ACC")->m_state = 0;
    g_theRuleSet.Term();
    EXPECT_EQ(m_global.GetRuleStateEntry("ACC", 9), 0);
    EXPECT_TRUE(g_theRuleSet.m_classes.empty() && g_theRuleSet.m_rules.empty());
}

TEST_F(RuleSetTest, DesktopChoicesRoundTripThroughTheStore) {
    testhost::SetPrefsStoreAccess(true);
    InstallRuleSetHooks();
    // Called twice because Term empties the set and with it everything the first round's pointers
    // refer to. The second round starts again from the same defaults, so differences from them
    // must come from the store.
    auto build = [] {
        CRuleCategory* wcag = Category("ACC", "AccWcag2");
        CRuleCategory* chrome = Category("BUG", "BugChrome");
        RulePresetGroup* group = Group("PresetsX");
        Preset(*group, "p1", {});
        // The preset asks for 55 while the test stores 40. Reading 40 back shows that choosing p2
        // did not also apply its entries.
        Preset(*group, "p2", {{"BUG", "BugChrome", 55.0, 0}});
        // The rebuilt group starts at p1, so the p2 expected after loading can only be the stored
        // choice.
        group->m_currentPresetId = "p1";
        return std::make_tuple(wcag, chrome, group);
    };
    auto [wcag, chrome, group] = build();
    wcag->m_maxPriority = 3;
    chrome->m_versionFrom = 40;
    group->m_currentPresetId = "p2";
    g_theRuleSet.FindClass("ACC")->m_state = 2;
    // Term writes the choices to the store and then clears the set, so it comes after all the
    // changes.
    g_theRuleSet.Term();

    auto [wcag2, chrome2, group2] = build();
    g_theRuleSet.LoadClassPrefs();
    EXPECT_EQ(g_theRuleSet.FindClass("ACC")->m_state, 2);
    EXPECT_EQ(wcag2->m_maxPriority, 3);
    EXPECT_DOUBLE_EQ(chrome2->m_versionFrom, 40.0);
    // The choice is taken, the preset not applied.
    EXPECT_EQ(group2->m_currentPresetId, "p2");
}

TEST_F(RuleSetTest, HooksAnswerForTheLoadedSet) {
    CRuleCategory* chrome = Category("BUG", "BugChrome");
    chrome->m_earliestVersion = 30;
    chrome->m_latestVersion = 120;
    InstallRuleSetHooks();
    // The bounds are the category's earliest and latest versions, 30 and 120, not the range
    // currently selected in it.
    const auto bounds = FindRuleCategoryBounds("BugChrome");
    ASSERT_TRUE(bounds.has_value());
    EXPECT_DOUBLE_EQ(bounds->m_versionFrom, 30);
    EXPECT_DOUBLE_EQ(bounds->m_versionTo, 120);
    EXPECT_FALSE(FindRuleCategoryBounds("BugNone").has_value());

    // The factory reset's reload empties the set and loads it again.
    ReloadRuleSet();
    EXPECT_EQ(g_theRuleSet.FindCategory("BUG", "BugChrome"), nullptr);
}

// ---- Runs -------------------------------------------------------------------------------

TEST_F(RuleSetTest, ResetRulesClearsRunDataAndPageStates) {
    // Two keywords give a keyword rule a range of two entries, so index 1 below is the last valid
    // one.
    m_global.m_seoKeywords.Add("k1");
    m_global.m_seoKeywords.Add("k2");
    CRuleCategory marker;
    auto runRule = [&](const char* id, std::int32_t want) {
        CRule* rule = Rule(id);
        rule->m_want = want;
        rule->m_range = kRuleRangeSeoKeywords;
        // Has to come after the range kind is set, because it sizes the range by that kind, and
        // before SetRangeItem, which needs index 1 to exist.
        rule->ResetRange();
        rule->SetRangeItem(1, &marker);
        rule->SetCount(5);
        rule->SetKeptCount(3);
        rule->m_runTarget = MakeUtf("http://site.test/target");
        rule->m_siteWideTexts = {MakeUtf("one"), MakeUtf("two")};
        return rule;
    };
    CRule* allPages = runRule("AllPages", kRuleWantAllPages);
    CRule* anyPage = runRule("AnyPage", kRuleWantAnyPage);
    CRule* pageMeta = Rule("PageMeta");
    pageMeta->SetState(kRuleStatePageIgnored);
    CRule* siteMeta = Rule("SiteMeta");
    siteMeta->SetState(kRuleStateSiteMetaIgnored);
    CRule* ignored = Rule("Ignored");
    ignored->SetState(kRuleStateGlobalIgnored);

    // With true, a rule that wants all pages keeps its counts of 5 and 3 while other rules drop to
    // 0. With false, further down, its counts are cleared as well.
    g_theRuleSet.ResetRules(true);
    EXPECT_EQ(allPages->GetCount(), 5);
    EXPECT_EQ(allPages->GetKeptCount(), 3);
    EXPECT_EQ(anyPage->GetCount(), 0);
    EXPECT_EQ(anyPage->GetKeptCount(), 0);
    for (const CRule* rule : {allPages, anyPage}) {
        SCOPED_TRACE(rule->m_ruleId);
        EXPECT_TRUE(rule->m_runTarget.empty());
        // The texts are emptied but the list keeps its two entries, so indexes into it stay valid.
        EXPECT_TRUE(rule->m_siteWideTexts[0].empty() && rule->m_siteWideTexts[1].empty());
        ASSERT_EQ(rule->GetRangeCount(), 2u);
        EXPECT_EQ(rule->GetRangeItem(1), nullptr);
    }
    // The states tied to a page or to a site's meta data return to enabled. The global one stays,
    // because SetState also recorded the id in the global preferences' list of ignored rules.
    EXPECT_EQ(pageMeta->GetUserState(), kRuleStateEnabled);
    EXPECT_EQ(siteMeta->GetUserState(), kRuleStateEnabled);
    EXPECT_EQ(ignored->GetUserState(), kRuleStateGlobalIgnored);
    EXPECT_EQ(m_global.m_ignoredRules.IndexOf("Ignored"), 0);

    g_theRuleSet.ResetRules(false);
    EXPECT_EQ(allPages->GetCount(), 0);
    EXPECT_EQ(allPages->GetKeptCount(), 0);
}

TEST_F(RuleSetTest, BenchmarkCountsStatisticsPagesIntoTheSitePreferences) {
    CBenchmark tally;
    CFakePage counted(true, &tally, 0, "<link rel='next'/>");
    // A statistics page without a tally still counts as a page, so the total is 2 and only the
    // third page is left out.
    CFakePage countedWithoutTally(true, nullptr, TimeToFileTime(1000000000), "<link rel='prev'/>");
    CFakePage notCounted(false, &tally, 1, "<link rel='icon'/>");
    m_web.m_pages = {&counted, &countedWithoutTally, &notCounted};
    m_web.m_scope = 3;

    g_theRuleSet.UpdateBenchmarks(false);
    ASSERT_EQ(m_site.m_benchmarks.m_recent.size(), 1u);
    const CBenchmark& benchmark = m_site.m_benchmarks.m_recent.front();
    EXPECT_EQ(benchmark.m_pageCount, 2);
    EXPECT_EQ(benchmark.m_scopeFlag, 0);
    EXPECT_EQ(benchmark.m_scope, 3);
    EXPECT_TRUE(m_global.m_benchmarks.m_recent.empty());
    // The link element is cleared on every page, including the one that was not counted.
    for (const CFakePage* page : m_web.m_pages) {
        EXPECT_TRUE(page->m_element.empty());
        EXPECT_EQ(page->m_time, 0);
    }

    // Without a site the global preferences take it.
    m_web.m_site = nullptr;
    g_theRuleSet.UpdateBenchmarks(true);
    ASSERT_EQ(m_global.m_benchmarks.m_recent.size(), 1u);
    EXPECT_EQ(m_global.m_benchmarks.m_recent.front().m_scopeFlag, 1);
}

TEST_F(RuleSetTest, WithoutFakesTheCrawlsWebAnswers) {
    // Taking the fake away makes the rule set ask g_theWeb, so the site and scope set below are
    // what it sees.
    SetRuleSetWeb(nullptr);
    auto* site = new CPrefs("http://crawl.test/", false);
    site->m_ignoredRules.Add("ErrTitle");
    g_theWeb.SetSitePrefs(site);
    g_theWeb.SetTraverseScope(kScopeFolder);
    CRule* rule = Rule("ErrTitle");
    // SetState was not called on this rule. The state is worked out at the time of the call from
    // the site's ignored list, which is why the same rule is enabled again once the site is gone.
    EXPECT_EQ(rule->GetUserState(), kRuleStateSiteIgnored);
    g_theRuleSet.UpdateBenchmarks(false);
    ASSERT_EQ(site->m_benchmarks.m_recent.size(), 1u);
    EXPECT_EQ(site->m_benchmarks.m_recent.front().m_scope, kScopeFolder);

    // g_theWeb outlives the test, so its site and scope are put back for the tests that follow.
    g_theWeb.SetSitePrefs(nullptr);
    g_theWeb.SetTraverseScope(kScopeEntireSite);
    EXPECT_EQ(rule->GetUserState(), kRuleStateEnabled);
}

}  // namespace
