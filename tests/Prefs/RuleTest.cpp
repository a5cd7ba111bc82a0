// Rules and their category references: user state against the ignored-rule
// lists, category state and priority, version ranges, result slots, the
// number substitution of rule texts and the filter signature.
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CommaLocale.h"
#include "Prefs/Prefs.h"
#include "Prefs/Rule.h"
#include "Prefs/RuleClass.h"
#include "Prefs/RuleSet.h"
#include "Prefs/RuleSetSeams.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

// Preferences are built by every test, so HOME, the XDG folders, TMPDIR and
// the resources point into a private folder first.
const fs::path& Env() {
    return testsupport::UsePrivateEnvironment("rule-test", {"res/Rules"}, testsupport::Resources::Private);
}

// Env() runs while the program's static objects are set up, before main and so before a fixture is
// built. The comma operator drops the path and leaves true for the flag.
const bool g_envReady = (Env(), true);

// Only the current site's preferences matter to a rule.
class CSiteOnlyWeb : public CRuleSetWeb {
public:
    // The site is borrowed, not owned, and may be null, which stands for having no current site.
    explicit CSiteOnlyWeb(CPrefs* site) : m_site(site) {}
    CPrefs* GetSitePrefs() override { return m_site; }
    // With no site the global preferences answer instead, so this reference can be formed even
    // when m_site is null.
    CPrefs& GetPrefs() override { return m_site ? *m_site : GetRuleGlobalPrefs(); }
    int GetScanScope() override { return 0; }
    void ForEachPage(const std::function<void(CRuleSetPage&)>&) override {}

    // Public so that a test can set it to null halfway and look at the same rule without a current
    // site.
    CPrefs* m_site;
};

// Turns a list into plain strings in stored order, duplicates included, so that one comparison
// covers content, order and count.
std::vector<std::string> Texts(const CPrefsUtfStrList& list) {
    std::vector<std::string> texts;
    for (const UtfString& text : list.m_value) texts.push_back(UtfAsString(text));
    return texts;
}

// The rules read their surroundings through process-wide state: g_theRuleSet for classes and
// categories, the installed web for the site, and the global preferences. The fixture supplies all
// three, so a test changes m_global or m_site directly and asks the rule again.
class RuleTest : public ::testing::Test {
protected:
    // Runs after the members are constructed, so m_web already exists when it is installed.
    // Clearing the shared rule set keeps classes loaded by an earlier test from giving a rule a
    // category here.
    void SetUp() override {
        testhost::Reset();
        g_theRuleSet.Clear();
        SetRuleSetWeb(&m_web);
    }
    // Runs before the members are destroyed. The web must be taken out here, or the rule code
    // would keep a pointer to a dead m_web.
    void TearDown() override {
        SetRuleSetWeb(nullptr);
        g_theRuleSet.Clear();
    }

    // A category of a loaded class; the class is made enabled when new.
    static CRuleCategory* Category(const char* classId, const char* categoryId, std::int32_t state = 0) {
        // The local object is only a pattern. The pointer returned is the rule set's own category,
        // which a test may go on changing until the next Clear().
        CRuleCategory category;
        category.m_categoryId = categoryId;
        category.m_state = state;
        return g_theRuleSet.FindOrAddClass(classId, 0)->AddCategory(category);
    }
    // Makes a reference on the heap for handing straight to AddCategoryRef. The tests do not
    // delete it afterwards, so it must not be a local object or be shared between rules.
    static CRuleCategoryRef* Ref(const char* classId, const char* categoryId, std::int16_t priority,
                                 const char* version = "") {
        auto* reference = new CRuleCategoryRef();
        reference->m_classId = classId;
        reference->m_categoryId = categoryId;
        reference->m_priority = priority;
        reference->m_versionText = version;
        return reference;
    }

    // Built with the global role, this is the object whose lists and limits the rules see, though
    // no test passes it to them.
    CPrefs m_global{"", false, kPrefsGlobalRole};
    CPrefs m_site{"http://site.test/", false};
    // Declared after m_site because it keeps that address; members are destroyed in reverse order,
    // so the site outlives the web.
    CSiteOnlyWeb m_web{&m_site};
};

// ---- User state and the ignored-rule lists ----------------------------------------------

TEST_F(RuleTest, UserStateTakesTheSiteListBeforeTheGlobalList) {
    CRule rule;
    rule.m_ruleId = "ErrKeyword";
    // The stored state is the weakest source. It shows only while neither list names the rule, and
    // each step below adds a stronger source without touching it.
    rule.SetState(kRuleStatePageIgnored);
    EXPECT_EQ(rule.GetUserState(), kRuleStatePageIgnored);

    m_global.m_ignoredRules.Add("ErrKeyword");
    EXPECT_EQ(rule.GetUserState(), kRuleStateGlobalIgnored);
    m_site.m_ignoredRules.Add("ErrKeyword");
    EXPECT_EQ(rule.GetUserState(), kRuleStateSiteIgnored);

    // Without a current site only the global list counts.
    m_web.m_site = nullptr;
    EXPECT_EQ(rule.GetUserState(), kRuleStateGlobalIgnored);
}

// Setting a state also edits the ignored lists, because a leftover entry there would override the
// new state when it is read back.
TEST_F(RuleTest, SetStateKeepsTheListsInStep) {
    CRule rule;
    rule.m_ruleId = "ErrTitle";
    m_site.m_ignoredRules.Add("ErrTitle");
    // Entered twice on purpose: a removal that stopped at the first match would leave one entry
    // and the site list would still win.
    m_site.m_ignoredRules.Add("ErrTitle");

    rule.SetState(kRuleStateGlobalIgnored);
    // The second call must not add a second entry, so the list below is compared with exactly one
    // id.
    rule.SetState(kRuleStateGlobalIgnored);
    EXPECT_EQ(Texts(m_global.m_ignoredRules), std::vector<std::string>{"ErrTitle"});
    EXPECT_TRUE(m_site.m_ignoredRules.m_value.empty());
    EXPECT_EQ(rule.GetState(), kRuleStateGlobalIgnored);

    // Enabling has to take the id out of the global list as well, otherwise the rule would still
    // read as ignored.
    rule.SetState(kRuleStateEnabled);
    EXPECT_TRUE(m_global.m_ignoredRules.m_value.empty());
    EXPECT_TRUE(m_site.m_ignoredRules.m_value.empty());

    // Only stored: 1 puts nothing in the site's list.
    rule.SetState(kRuleStateSiteIgnored);
    EXPECT_TRUE(m_site.m_ignoredRules.m_value.empty());
    // The stored value is read without asking the lists, which is why it shows the new state
    // although the site list is empty.
    EXPECT_EQ(rule.GetStoredState(), kRuleStateSiteIgnored);
}

// ---- Category state and priority --------------------------------------------------------

TEST_F(RuleTest, RuleWithoutReferencesHasNoCategoryAndNoPriority) {
    CRule rule;
    // The user state is still the default here, so GetState() falls through to the category state
    // and both give the same answer.
    EXPECT_EQ(rule.GetCategoryState(), kRuleStateNoCategory);
    EXPECT_EQ(rule.GetState(), kRuleStateNoCategory);
    // 6 is the result when no reference supplies a priority; the smallest-value search in the
    // tests below starts from the same answer.
    EXPECT_EQ(rule.GetPriority(), 6);
}

TEST_F(RuleTest, TestClassEnablesEvenWhenNotLoaded) {
    CRule rule;
    // The rule set is empty after SetUp, so the enabled state can come only from the class id
    // itself; the category name is arbitrary.
    rule.AddCategoryRef(Ref(kRuleTestClassId, "Anything", 3));
    EXPECT_EQ(rule.GetCategoryState(), kRuleStateEnabled);
    // The test class is not a loaded class: no priority from it.
    EXPECT_EQ(rule.GetPriority(), 6);
}

// Each row loads one category and gives the rule one reference. State and priority are checked
// together because they follow different conditions: a reference of 3 against a maximum of 2
// yields no category, yet the priority is still 3.
TEST_F(RuleTest, CategoryStateAndPriorityFollowTheLoadedClasses) {
    struct Case {
        const char* name;
        std::int32_t classState;
        std::int32_t categoryState;
        std::int16_t maxPriority;
        std::int16_t refPriority;
        const char* refCategory;
        // The expected result; the field without the trailing underscore is the state given to the
        // loaded category.
        int categoryState_;
        int priority;
    };
    const Case cases[] = {
        {"applies", 0, 0, 6, 3, "AccWcag2", kRuleStateEnabled, 3},
        // Priority ignores the class state and the category's limits.
        {"class off", 2, 0, 6, 3, "AccWcag2", kRuleStateNoCategory, 3},
        {"priority above the category's maximum", 0, 0, 2, 3, "AccWcag2", kRuleStateNoCategory, 3},
        {"category off", 0, 2, 6, 3, "AccWcag2", kRuleStateNoCategory, 6},
        {"category not loaded", 0, 0, 6, 3, "AccOther", kRuleStateNoCategory, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clear() drops the previous row's class with its state, and with it the old category
        // pointer, so the category is made anew below.
        g_theRuleSet.Clear();
        CRuleCategory* category = Category("ACC", "AccWcag2", c.categoryState);
        category->m_maxPriority = c.maxPriority;
        // Category() makes the class enabled, so a row's class state can be set only after that
        // call.
        g_theRuleSet.FindClass("ACC")->m_state = c.classState;
        CRule rule;
        // The reference may name a category other than the loaded one, as the AccOther row does.
        // It is then passed over and the priority falls back to 6.
        rule.AddCategoryRef(Ref("ACC", c.refCategory, c.refPriority));
        EXPECT_EQ(rule.GetCategoryState(), c.categoryState_);
        EXPECT_EQ(rule.GetPriority(), c.priority);
    }
}

TEST_F(RuleTest, PriorityIsTheSmallestOverEnabledCategories) {
    Category("ACC", "AccWcag2");
    Category("ACC", "AccWcag2.1");
    // State 2 switches this category off, so its reference with priority 1 must not win. Of the
    // remaining 4 and 2 the smaller counts, whatever order they were added in.
    Category("ACC", "AccSection508", 2);
    CRule rule;
    rule.AddCategoryRef(Ref("ACC", "AccWcag2", 4));
    rule.AddCategoryRef(Ref("ACC", "AccSection508", 1));
    rule.AddCategoryRef(Ref("ACC", "AccWcag2.1", 2));
    EXPECT_EQ(rule.GetPriority(), 2);
}

// ---- Versions ---------------------------------------------------------------------------

TEST_F(RuleTest, VersionTextGivesTheRange) {
    // The place of the dash decides the meaning. A number alone or after the dash is an upper
    // bound with 0 below it, while a trailing dash leaves the top open, written as 100000. Text
    // that is no number reads as 0, so "x-" becomes 0 to 100000.
    struct Case {
        const char* text;
        double from;
        double to;
    };
    const Case cases[] = {
        {"2.0-", 2.0, 100000.0}, {"2.0", 0.0, 2.0}, {"-2.0", 0.0, 2.0},
        {"1.5-3", 1.5, 3.0},     {"", 0.0, 0.0},    {"x-", 0.0, 100000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CRuleCategoryRef reference;
        reference.m_versionText = c.text;
        // -1 is in no expected range, so a bound that GetVersionRange leaves unwritten shows up as
        // a failure.
        double from = -1;
        double to = -1;
        reference.GetVersionRange(from, to);
        EXPECT_DOUBLE_EQ(from, c.from);
        EXPECT_DOUBLE_EQ(to, c.to);
    }
}

TEST_F(RuleTest, VersionNumbersIgnoreTheProcessLocale) {
    ASSERT_TRUE(testsupport::UseCommaLocale(Env() / "locales")) << "no locale with a decimal comma can be made";
    // Without this check the test could pass under a locale with a decimal point and prove
    // nothing. Under a comma locale strtod would stop at the point and read 1.5 as 1.
    ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");
    const std::string saved = "C";
    CRuleCategoryRef reference;
    reference.m_versionText = "1.5-2.25";
    double from = 0;
    double to = 0;
    reference.GetVersionRange(from, to);
    // The locale belongs to the whole process, so it is put back before the results are checked
    // and before another test runs.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_DOUBLE_EQ(from, 1.5);
    EXPECT_DOUBLE_EQ(to, 2.25);
}

// The category's m_versionFrom is the chosen version, and the reference's upper bound has to reach
// it. With a choice of 1.0, "-2.0" passes and "5-6" passes too, since 6 is high enough and the 5
// is not looked at. A choice of 100000 means the latest version, so m_latestVersion is compared
// instead: against 5.0, "-4" fails and "-5" passes.
TEST_F(RuleTest, IsInVersionChecksStatePriorityAndUpperBound) {
    struct Case {
        const char* name;
        std::int32_t state;
        std::int16_t maxPriority;
        double versionFrom;
        double earliest;
        double latest;
        std::int16_t priority;
        const char* text;
        bool expected;
    };
    const Case cases[] = {
        {"no version text", 0, 6, 0, 0, 100000, 3, "", true},
        {"category off", 2, 6, 0, 0, 100000, 3, "", false},
        {"priority above the maximum", 0, 2, 0, 0, 100000, 3, "", false},
        {"upper bound reaches the choice", 0, 6, 1.0, 0, 100000, 3, "-2.0", true},
        {"upper bound below the choice", 0, 6, 3.0, 0, 100000, 3, "-2.0", false},
        {"upper bound below the earliest", 0, 6, 0, 3.0, 100000, 3, "2.0", false},
        {"lower bound not consulted", 0, 6, 1.0, 0, 100000, 3, "5-6", true},
        {"latest chosen, below latest", 0, 6, 100000, 0, 5.0, 3, "-4", false},
        {"latest chosen, at latest", 0, 6, 100000, 0, 5.0, 3, "-5", true},
        {"latest chosen, open range", 0, 6, 100000, 0, 5.0, 3, "3-", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The category is passed to IsInVersion directly, so nothing has to be loaded into the
        // rule set and each row starts from defaults.
        CRuleCategory category;
        category.m_state = c.state;
        category.m_maxPriority = c.maxPriority;
        category.m_versionFrom = c.versionFrom;
        category.m_earliestVersion = c.earliest;
        category.m_latestVersion = c.latest;
        CRuleCategoryRef reference;
        reference.m_priority = c.priority;
        reference.m_versionText = c.text;
        EXPECT_EQ(reference.IsInVersion(category), c.expected);
    }
}

// ---- Result slots and limits ------------------------------------------------------------

TEST_F(RuleTest, ResultSlotsFollowTheRangeAndThePreferences) {
    m_global.m_seoKeywords.Add("one");
    m_global.m_seoKeywords.Add("two");
    m_global.m_seoKeywords.Add("three");
    m_global.m_errKeywords.Add("bad");
    m_global.m_maxLocationCount.m_value = 7;

    struct Case {
        std::int32_t range;
        std::size_t slots;
    };
    // Keyword ranges get one slot for each keyword: three SEO, one error and no required ones. The
    // location range takes its limit of 7. No range and the unknown range 9 both get a single
    // slot.
    const Case cases[] = {{kRuleRangeNone, 1}, {kRuleRangeSeoKeywords, 3}, {kRuleRangeLocationCount, 7},
                          {kRuleRangeErrorKeywords, 1}, {kRuleRangeRequiredKeywords, 0}, {9, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        CRule rule;
        rule.m_range = c.range;
        rule.ResetRange();
        EXPECT_EQ(rule.GetRangeCount(), c.slots);
        // Slots are numbered from 1 up to and including the count, and start out null. With zero
        // slots the loop does not run.
        for (std::size_t n = 1; n <= c.slots; ++n) EXPECT_EQ(rule.GetRangeItem(n), nullptr);
    }

    // An emptied keyword list gives no slots at all, not the single slot of a rule without a
    // range. The count is taken from the preferences at ResetRange().
    m_global.m_seoKeywords.Clear();
    CRule seo;
    seo.m_range = kRuleRangeSeoKeywords;
    seo.ResetRange();
    EXPECT_EQ(seo.GetRangeCount(), 0u);
}

TEST_F(RuleTest, LocationCountIsClampedToTheSlotRange) {
    // Imported settings may carry any number.
    struct Case {
        std::int64_t maxLocations;
        std::size_t slots;
    };
    // The values are picked to expose a plain cut to 16 bits: 0x10005 would become 5 and -40000
    // would become 25536. Negative limits must give 0 and large ones 32767, the greatest signed
    // 16-bit number.
    const Case cases[] = {{-1, 0}, {-40000, 0}, {0x10005, 32767}, {100000, 32767}, {32767, 32767}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxLocations);
        m_global.m_maxLocationCount.m_value = c.maxLocations;
        CRule rule;
        rule.m_range = kRuleRangeLocationCount;
        // A negative limit turned into an unsigned size would ask for a huge allocation and throw,
        // so the absence of an exception is checked on its own.
        EXPECT_NO_THROW(rule.ResetRange());
        EXPECT_EQ(rule.GetRangeCount(), c.slots);
    }
}

TEST_F(RuleTest, SlotsAreCountedFromOneAndOutsideIsIgnored) {
    m_global.m_maxLocationCount.m_value = 2;
    CRule rule;
    rule.m_range = kRuleRangeLocationCount;
    rule.ResetRange();
    // Any object serves as the item here, because only its address is stored and compared.
    CRuleCategory page;
    rule.SetRangeItem(2, &page);
    // With two slots, 0 and 3 lie just outside both ends. Writing there must change nothing, and
    // reading there gives null.
    rule.SetRangeItem(0, &page);
    rule.SetRangeItem(3, &page);
    EXPECT_EQ(rule.GetRangeItem(1), nullptr);
    EXPECT_EQ(rule.GetRangeItem(2), &page);
    EXPECT_EQ(rule.GetRangeItem(0), nullptr);
    EXPECT_EQ(rule.GetRangeItem(3), nullptr);
    // A reset with an unchanged count still empties the slots, so no pointer from an earlier use
    // remains.
    rule.ResetRange();
    EXPECT_EQ(rule.GetRangeItem(2), nullptr);
}

TEST_F(RuleTest, IssueLimitHonoursTheIgnoreLimitsFlag) {
    m_global.m_maxIssueCount.m_value = 2;
    m_global.m_allowIgnoreLimits.m_value = 0;
    CRule rule;
    // With a limit of 2, one kept issue leaves room for another. Adding one brings the count to 2,
    // which is already full.
    rule.SetKeptCount(1);
    EXPECT_TRUE(rule.CanKeepIssue());
    rule.AddKeptCount(1);
    EXPECT_FALSE(rule.CanKeepIssue());
    rule.m_ignoreLimits = 1;
    EXPECT_TRUE(rule.CanKeepIssue());
    // The rule's own flag is enough for CanKeepIssue(), but IgnoresLimits() also needs the global
    // permission, which is still 0 here.
    EXPECT_FALSE(rule.IgnoresLimits());
    m_global.m_allowIgnoreLimits.m_value = 1;
    EXPECT_TRUE(rule.IgnoresLimits());
}

// ---- Rule texts -------------------------------------------------------------------------

TEST_F(RuleTest, DetailTakesTheNumberWithoutPrintf) {
    struct Case {
        const char* detail;
        std::int64_t number;
        const char* expected;
    };
    // Only the first integer conversion is replaced; %s, %n, a width such as %5d, %x and a lone %
    // stay as they are, and %% becomes one %. The length matters for -1: %u gives the 32-bit value
    // 4294967295, %lu the 64-bit one.
    const Case cases[] = {
        {"%s %d %n", 7, "%s 7 %n"},
        {"%i pages, 100%%", 3, "3 pages, 100%"},
        {"%ld and %d", 5, "5 and %d"},  // one number for a detail
        {"%lld", -2, "-2"},
        {"%u", -1, "4294967295"},
        {"%lu", -1, "18446744073709551615"},
        {"%5d %x %", 1, "%5d %x %"},
        {"%lll", 1, "%lll"},
        {"", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail);
        CRule rule;
        rule.m_detail = MakeUtf(c.detail);
        EXPECT_EQ(UtfAsString(rule.FormatDetail(c.number)), c.expected);
    }
}

TEST_F(RuleTest, PredicateTakesTheNumberUpToSixTimes) {
    CRule rule;
    rule.m_predicate = L"//h%d[%i] | //p[%ld] | %lld %u %d %d %s";
    // The six replacements are used up by %d, %i, %ld, %lld, %u and the next %d. The seventh
    // number conversion therefore stays in the text, and %s is no number conversion at all.
    EXPECT_EQ(rule.FormatPredicate(2), L"//h2[2] | //p[2] | 2 2 2 %d %s");
    rule.m_predicate = L"count(//img) > %d%%";
    EXPECT_EQ(rule.FormatPredicate(10), L"count(//img) > 10%");
}

TEST_F(RuleTest, FilterCodesAreTheListsSignature) {
    CRule rule;
    rule.SetFilterCodes(L"a @href @rel=nofollow");
    // Each token gets one code in list order, and the places without a token are 0. The numbers
    // are fixed here so that a change in the calculation is noticed.
    EXPECT_EQ(rule.m_filterCodes[0], 2309710u);
    EXPECT_EQ(rule.m_filterCodes[1], 833148326u);
    EXPECT_EQ(rule.m_filterCodes[2], 3432823265u);
    for (std::size_t i = 3; i < 8; ++i) EXPECT_EQ(rule.m_filterCodes[i], 0u);

    // Tokens past the eighth are ignored; a new list replaces every code.
    rule.SetFilterCodes(L"a a a a a a a a @href");
    // All eight places hold the code of "a", so a token's code does not depend on its position and
    // the ninth token displaced nothing.
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(rule.m_filterCodes[i], 2309710u);
    rule.SetFilterCodes(L"");
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(rule.m_filterCodes[i], 0u);

    // Only the blank separates, and only after the first "=" is the value.
    rule.SetFilterCodes(L"a\t @x=y=z");
    RuleFilterCodes expected{};
    // The attribute name differs from the one above, @q against @x, yet the codes must agree: with
    // a value present, only "y=z" goes into the code.
    ComputeFilterCodes(L"@q=y=z", expected);
    // The tab stays part of the first token, so its code is not that of a plain "a".
    EXPECT_NE(rule.m_filterCodes[0], 2309710u);
    EXPECT_EQ(rule.m_filterCodes[1], expected[0]);
}

// ---- Derived copies ---------------------------------------------------------------------

TEST_F(RuleTest, CloneDerivedCopiesTextsAndReferences) {
    CRule templateRule(kRuleDerived);
    templateRule.m_help = MakeUtf("<p>help</p>");
    templateRule.m_description = MakeUtf("desc");
    templateRule.m_detail = MakeUtf("%d times");
    templateRule.m_certainty = 85;
    templateRule.m_range = kRuleRangeSeoKeywords;
    // The pointer is kept so that the copy can later be told apart from the template's own
    // reference.
    CRuleCategoryRef* reference = Ref("W3C", "W3cHtml5", 2, "5-");
    reference->m_checkpoints["4.1"] = 2;
    templateRule.AddCategoryRef(reference);

    // CloneDerived returns a new rule that the caller has to free, hence the unique_ptr.
    std::unique_ptr<CRule> clone(CRule::CloneDerived(templateRule, "W3cHtml5Message12"));
    EXPECT_EQ(clone->m_kind, kRuleParser);
    EXPECT_EQ(clone->m_ruleId, "W3cHtml5Message12");
    EXPECT_EQ(clone->m_help, templateRule.m_help);
    EXPECT_EQ(clone->m_description, templateRule.m_description);
    EXPECT_EQ(clone->m_certainty, 85);
    // Detail and range are deliberately not carried over. The template has both set, so their
    // default values in the clone show that they were left out.
    EXPECT_TRUE(clone->m_detail.empty());
    EXPECT_EQ(clone->m_range, kRuleRangeNone);
    ASSERT_EQ(clone->GetCategoryRefs().size(), 1u);
    const CRuleCategoryRef* copy = clone->GetCategoryRefs()[0];
    // The clone needs a reference object of its own, equal in content, so that neither rule
    // depends on the other's lifetime.
    EXPECT_NE(copy, reference);
    EXPECT_EQ(copy->m_classId, "W3C");
    EXPECT_EQ(copy->m_versionText, "5-");
    EXPECT_EQ(copy->m_checkpoints.at("4.1"), 2);
    EXPECT_EQ(clone->FindCategoryRef("W3cHtml5"), copy);
    // Category ids are matched as a whole; a mere prefix of W3cHtml5 finds nothing.
    EXPECT_EQ(clone->FindCategoryRef("W3cHtml"), nullptr);
}

}  // namespace
