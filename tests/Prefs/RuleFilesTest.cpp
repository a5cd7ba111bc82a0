// Reading plain rule files into a rule set: every element and attribute the
// reader takes, the category lookups (an apostrophe in an id included), and
// the per-class choices of the preferences store applied at load and written
// back at shut-down.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "Foundation/TextConvert.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleSet.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

// HOME, the XDG folders and TMPDIR point into a private folder before the
// first preferences object exists.
const fs::path& Env() {
    // Later tests call this again, for a file path or to put the environment back, and count on
    // getting the same folder each time.
    return testsupport::UsePrivateEnvironment("rulefiles-test", {"res/Rules"}, testsupport::Resources::Private);
}

// The comma expression runs Env() while statics are initialised, before main starts a test, so no
// test body can build preferences against the user's real folders. The value is always true and
// nobody reads it; only the side effect counts.
[[maybe_unused]] const bool g_envReady = (Env(), true);

fs::path Fixture(const char* name) {
    return fs::path(ZEN_FIXTURES_DIR) / "rules" / name;
}

// Returns a temporary. Callers pass its c_str() within the same full expression, which keeps the
// buffer alive until the call returns; storing that pointer would leave it dangling.
WideString Wide(const fs::path& path) {
    return Utf8ToWide(path.string());
}

// Keeps the order of the references, because the tests on implied categories compare order as well
// as content. A null rule gives an empty list, so a failed lookup shows up as a mismatch and not
// as a crash.
std::vector<std::string> CategoryIds(const CRule* rule) {
    std::vector<std::string> ids;
    if (!rule) return ids;
    for (const CRuleCategoryRef* reference : rule->GetCategoryRefs()) ids.push_back(reference->m_categoryId);
    return ids;
}

std::string Text(const UtfString& text) {
    return UtfAsString(text);
}

// Loads the two plain fixtures into one set for the field table. The members are public because
// the table's lambdas reach them through a RuleFileFields reference, which protected access would
// not allow from the derived test class.
class RuleFileFields : public ::testing::Test {
public:
    void SetUp() override {
        // Clears messages left by earlier tests, so that the check for an empty list speaks only
        // of the two loads below.
        testhost::Reset();
        m_set.LoadRuleFile(Wide(Fixture("plain/fields.rules.xml")).c_str());
        m_set.LoadRuleFile(Wide(Fixture("plain/other.rules.xml")).c_str());
    }

    // Throws on an unknown id so that rows can use the result without a null check. GoogleTest by
    // default turns the exception into a failure of the running test, so the rows after that one
    // are not run.
    const CRule& Rule(const char* id) {
        const CRule* rule = m_set.FindRule(id);
        if (!rule) throw std::runtime_error(std::string("no rule ") + id);
        return *rule;
    }

    CRuleSet m_set;
};

// One row of the table: a label for the failure trace and the check itself. An ASSERT inside a
// check returns from that lambda only, so the following rows still run, unlike after an exception
// from Rule.
struct FieldCase {
    const char* m_what;
    std::function<void(RuleFileFields&)> m_check;
};

}  // namespace

TEST_F(RuleFileFields, EachItemReadsAsTheFileSays) {
    // Stops here if either fixture produced a message, since every row below rests on both files
    // having been read.
    ASSERT_TRUE(testhost::Messages().empty());
    const std::vector<FieldCase> cases = {
        {"@range qvx-required-phrase gives 4, in capitals 0",
         [](RuleFileFields& t) {
             EXPECT_EQ(t.Rule("RangeRequired").m_range, 4);
             EXPECT_EQ(t.Rule("RangeCapitals").m_range, 0);
         }},
        {"no @certainty gives 0, 85 gives 85",
         [](RuleFileFields& t) {
             EXPECT_EQ(t.Rule("NoCertainty").m_certainty, 0);
             EXPECT_EQ(t.Rule("Certain").m_certainty, 85);
         }},
        {"ruleParser with predicate type linkcheck gives kind 3",
         [](RuleFileFields& t) { EXPECT_EQ(t.Rule("ParserLink").m_kind, 3); }},
        {"@enabled false is skipped, no is read",
         [](RuleFileFields& t) {
             // Uses FindRule directly, because Rule would throw on the null expected here. The
             // pair shows that "no" does not count as "false": EnabledNo has to be present.
             EXPECT_EQ(t.m_set.FindRule("Disabled"), nullptr);
             EXPECT_NE(t.m_set.FindRule("EnabledNo"), nullptr);
         }},
        {"CDATA help stays as written, plain help becomes HTML",
         [](RuleFileFields& t) {
             EXPECT_EQ(Text(t.Rule("HelpCdata").m_help), "*x*");
             EXPECT_EQ(Text(t.Rule("HelpPlain").m_help), "<em>x</em>");
         }},
        {"a language desc before a plain one takes the plain; only a language desc gives empty",
         [](RuleFileFields& t) {
             EXPECT_EQ(Text(t.Rule("DescLanguageFirst").m_description), "Plain");
             EXPECT_EQ(Text(t.Rule("DescLanguageOnly").m_description), "");
         }},
        {"_other adds the enabled categories the rule lacks",
         [](RuleFileFields& t) { EXPECT_EQ(CategoryIds(&t.Rule("Other")), (std::vector<std::string>{"C", "A"})); }},
        {"AccWcag2 in 4.1.1 at priority 3 implies AccWcag2.1 only",
         [](RuleFileFields& t) {
             EXPECT_EQ(CategoryIds(&t.Rule("Wcag411")), (std::vector<std::string>{"AccWcag2", "AccWcag2.1"}));
         }},
        {"AccWcag2 in 1.1.1 at priority 1 implies three in order, each like its source",
         [](RuleFileFields& t) {
             const CRule& rule = t.Rule("Wcag111");
             // The rule's own category comes first and the implied ones follow. Comparing whole
             // lists also catches a duplicate or an extra entry.
             EXPECT_EQ(CategoryIds(&rule), (std::vector<std::string>{"AccWcag2", "AccWcag2.1", "AccWcag2.2",
                                                                     "AccSection508-2017"}));
             // The implied reference is expected to carry the class, priority, section and address
             // given for AccWcag2, but the name of Section 508.
             const CRuleCategoryRef* implied = rule.FindCategoryRef("AccSection508-2017");
             ASSERT_NE(implied, nullptr);
             EXPECT_EQ(implied->m_classId, "ACC");
             EXPECT_EQ(implied->m_priority, 1);
             EXPECT_EQ(implied->m_referenceSection, "1.1.1");
             EXPECT_EQ(implied->m_referenceUrl, "https://example.org/wcag");
             EXPECT_EQ(implied->m_referenceName, "Section 508");
         }},
        {"BugChrome implies BugAndroidMobile",
         [](RuleFileFields& t) {
             EXPECT_EQ(CategoryIds(&t.Rule("Chrome")), (std::vector<std::string>{"BugChrome", "BugAndroidMobile"}));
         }},
        {"a parselink without @max-depth gives 12, a srcdoc target gives 1",
         [](RuleFileFields& t) {
             // The size is asserted first because the next lines index elements 0 and 1.
             ASSERT_EQ(t.m_set.m_parseLinkRules.size(), 2u);
             const ParseLinkRule& plain = *t.m_set.m_parseLinkRules[0];
             const ParseLinkRule& srcdoc = *t.m_set.m_parseLinkRules[1];
             EXPECT_EQ(plain.m_ruleId, "LinkNoDepth");
             EXPECT_EQ(plain.m_maxDepth, 12);
             EXPECT_EQ(plain.m_srcdoc, 0);
             EXPECT_EQ(srcdoc.m_srcdoc, 1);
             EXPECT_EQ(srcdoc.m_maxDepth, 3);
             EXPECT_EQ(srcdoc.m_valueExpr, "@srcdoc");
         }},
        {"category states 7 and -1 give 2",
         [](RuleFileFields& t) {
             ASSERT_NE(t.m_set.FindCategory("USE", "UseSeven"), nullptr);
             EXPECT_EQ(t.m_set.FindCategory("USE", "UseSeven")->m_state, 2);
             ASSERT_NE(t.m_set.FindCategory("USE", "UseMinusOne"), nullptr);
             EXPECT_EQ(t.m_set.FindCategory("USE", "UseMinusOne")->m_state, 2);
         }},
        {"filter codes: djb2 x 13, x 23, x 29; a ninth token is ignored",
         [](RuleFileFields& t) {
             // djb2 starts at 5381 and for each character multiplies by 33 and adds it. The letter
             // a gives 5381 x 33 + 97 = 177670, and times 13 that is 2309710, the first code.
             // Slots without a token stay 0.
             const RuleFilterCodes expected{2309710u, 833148326u, 3432823265u, 0, 0, 0, 0, 0};
             EXPECT_EQ(t.Rule("Filter").m_filterCodes, expected);
             // The expected codes come from the reader's own function, so this part checks only
             // that a ninth token neither overwrites nor shifts the first eight; the arithmetic is
             // checked by the literal numbers above.
             RuleFilterCodes eight{};
             ComputeFilterCodes(L"a b c d e f g h", eight);
             EXPECT_EQ(t.Rule("FilterNine").m_filterCodes, eight);
         }},
        {"an id with an apostrophe is found",
         [](RuleFileFields& t) {
             const CRuleCategoryRef* reference = t.Rule("Apostrophe").FindCategoryRef("O'Neil");
             ASSERT_NE(reference, nullptr);
             EXPECT_EQ(reference->m_classId, "USE");
             EXPECT_EQ(reference->m_referenceName, "Apostrophe");
             EXPECT_NE(t.m_set.FindCategory("USE", "O'Neil"), nullptr);
         }},
        {"impact texts enter the help escaped",
         [](RuleFileFields& t) {
             const CRule& rule = t.Rule("Impact");
             ASSERT_EQ(rule.m_conditionals.size(), 1u);
             EXPECT_EQ(rule.m_conditionals[0].m_predicate, L"/doc");
             // Marks inside the texts come out as numeric references, such as &#60; for a
             // less-than sign, while the surrounding p, ul, li and em tags stay real markup.
             EXPECT_EQ(Text(rule.m_conditionals[0].m_help),
                       "<p>Impact on users:</p><ul><li>&#60;b&#62; Br&#39;owser OS on: <em>hard</em></li></ul>");
         }},
        {"a usedby naming a missing category keeps the rule without it; no usedby drops it",
         [](RuleFileFields& t) {
             // Rule throws if the rule was dropped, so this line checks both that it was kept and
             // that its reference list is empty.
             EXPECT_TRUE(t.Rule("MissingCategory").GetCategoryRefs().empty());
             EXPECT_EQ(t.m_set.FindRule("NoUsedby"), nullptr);
         }},
        {"category versions are read as numbers",
         [](RuleFileFields& t) {
             const CRuleCategory* category = t.m_set.FindCategory("ACC", "AccWcag2");
             ASSERT_NE(category, nullptr);
             // Exact comparison works because 1.5 and 2.25 have exact binary forms; a value such
             // as 2.1 could differ by rounding.
             EXPECT_EQ(category->m_earliestVersion, 1.5);
             EXPECT_EQ(category->m_latestVersion, 2.25);
             EXPECT_EQ(Text(category->m_fullName), "Web Content Accessibility Guidelines 2.0");
         }},
    };
    // All rows share one loaded set, so a check must only read it; a change would leak into later
    // rows. The trace adds the row's label to each failure.
    for (const FieldCase& row : cases) {
        SCOPED_TRACE(row.m_what);
        row.m_check(*this);
    }
}

TEST(RuleFileFailures, AFileThatDoesNotParseIsReportedAndTheLoadGoesOn) {
    testhost::Reset();
    const fs::path broken = Env() / "broken.rules.xml";
    // The elements are never closed, which makes the file malformed. The temporary stream is
    // destroyed at the end of the statement, so the text is written out before the load.
    std::ofstream(broken) << "<rules><rule ruleid='x'>";
    CRuleSet set;
    // The good file is loaded first, so that the last check can show that a failed load leaves the
    // rules already in the set alone.
    set.LoadRuleFile(Wide(Fixture("plain/other.rules.xml")).c_str());
    EXPECT_NO_THROW(set.LoadRuleFile(Wide(broken).c_str()));
    EXPECT_EQ(testhost::MessageLines(),
              std::vector<std::string>{"<message type='error'>Failed to load the rule file " + broken.string() +
                                       ".</message>\n"});
    EXPECT_EQ(testhost::ExitCode(), 3);
    EXPECT_NE(set.FindRule("Other"), nullptr);
}

// ---- Per-class choices through the real store -------------------------------------------

namespace {

// A fresh resources folder holding the choices fixture and a fresh store
// folder, then global preferences built on them.
class ClassChoices : public ::testing::Test {
protected:
    void SetUp() override {
        // The counter gives each test its own folder, choices1, choices2 and so on, so no stored
        // choice passes from one test to the next.
        static int s_count = 0;
        m_dir = Env() / ("choices" + std::to_string(++s_count));
        // Both folders must exist before the copy, as copy_file does not create parent folders.
        // The store's own subfolder is left out on purpose for the test that expects it to stay
        // absent.
        fs::create_directories(m_dir / "res/Rules");
        fs::create_directories(m_dir / "config");
        fs::copy_file(Fixture("store/choices.rules.xml"), m_dir / "res/Rules/choices.rules.xml");
        setenv("ZENTROPE_RESOURCES", (m_dir / "res").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
        testhost::Reset();
    }
    // Runs after the body's local objects are gone, even when an ASSERT ended the body early, and
    // puts back the shared folders and the closed store for the tests that follow.
    void TearDown() override {
        testhost::SetPrefsStoreAccess(false);
        setenv("ZENTROPE_RESOURCES", (Env() / "res").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (Env() / "config").c_str(), 1);
    }

    fs::path StoreFile() const { return m_dir / "config/zentrope/preferences.xml"; }

    // The entries go in unescaped, so callers must pass well-formed XML. Call this before building
    // the preferences that are to see the entries.
    void WriteStore(const std::string& entries) const {
        fs::create_directories(StoreFile().parent_path());
        std::ofstream(StoreFile(), std::ios::binary)
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<preferences format=\"1\">" << entries
            << "</preferences>\n";
    }

    fs::path m_dir;
};

}  // namespace

TEST_F(ClassChoices, StoredChoicesApplyAtLoadAndGoBackAtShutDown) {
    testhost::SetPrefsStoreAccess(true);
    // Keys are a category id with a suffix, a preset group's id alone, or a class or category id
    // inside "Rule States".
    WriteStore(
        "<integer key=\"AccWcag2-Priority\">3</integer>"
        "<integer key=\"BugChrome-VersionFrom\">40</integer>"
        "<string key=\"PresetsX\">p2</string>"
        "<dict key=\"Rule States\"><string key=\"ACC\">2</string><string key=\"BugFixed\">0</string></dict>");
    // Built after store access is on and the file is written, and kept in the outer scope so that
    // it outlives the first set and serves the second.
    CPrefs prefs("", true, kPrefsGlobalRole);

    {
        CRuleSet set;
        set.Init();
        ASSERT_NE(set.FindClass("ACC"), nullptr);
        EXPECT_EQ(set.FindClass("ACC")->m_state, 2);
        EXPECT_EQ(set.FindCategory("ACC", "AccWcag2")->m_maxPriority, 3);
        EXPECT_EQ(set.FindCategory("BUG", "BugChrome")->m_versionFrom, 40.0);
        ASSERT_NE(set.GetCurrentPreset("PresetsX"), nullptr);
        EXPECT_EQ(set.GetCurrentPreset("PresetsX")->m_currentPresetId, "p2");
        // The stored preset is chosen, not applied: "p2" would switch it off.
        EXPECT_EQ(set.FindCategory("BUG", "BugPreset")->m_state, 0);
        // The store holds 0 for this category, yet its state has to stay 5: a stored state does
        // not override it.
        EXPECT_EQ(set.FindCategory("BUG", "BugFixed")->m_state, 5);

        // Each new value differs from the stored one (2 to 0, 3 to 4, 40 to 41, p2 to p1), so a
        // choice that was not written back shows up in the second set.
        set.FindClass("ACC")->m_state = 0;
        set.FindCategory("ACC", "AccWcag2")->m_maxPriority = 4;
        set.FindCategory("BUG", "BugChrome")->m_versionFrom = 41.0;
        set.GetCurrentPreset("PresetsX")->m_currentPresetId = "p1";
        set.Term();
        EXPECT_TRUE(set.m_rules.empty());
        EXPECT_TRUE(set.m_classes.empty());
    }

    // A new set, made after the first has been emptied and destroyed, so the changed values can
    // reach it only through the preferences.
    CRuleSet again;
    again.Init();
    EXPECT_EQ(again.FindClass("ACC")->m_state, 0);
    EXPECT_EQ(again.FindCategory("ACC", "AccWcag2")->m_maxPriority, 4);
    EXPECT_EQ(again.FindCategory("BUG", "BugChrome")->m_versionFrom, 41.0);
    EXPECT_EQ(again.GetCurrentPreset("PresetsX")->m_currentPresetId, "p1");
    again.Clear();
}

TEST_F(ClassChoices, TheCommandLineNeitherReadsNorWritesTheStore) {
    testhost::SetPrefsStoreAccess(false);
    CPrefs prefs("", true, kPrefsGlobalRole);
    CRuleSet set;
    set.Init();
    // Without this an empty set would skip the loops below and the test would pass without
    // checking a category.
    ASSERT_FALSE(set.m_classes.empty());
    for (const auto& [classId, ruleClass] : set.m_classes) {
        for (const auto& [categoryId, category] : ruleClass->GetCategories()) {
            SCOPED_TRACE(categoryId);
            EXPECT_EQ(category->m_maxPriority, 6);
        }
    }
    set.Term();
    // This test never calls WriteStore and SetUp makes only the config folder, so a file or a
    // zentrope folder here would have to come from the preferences or the rule set.
    EXPECT_FALSE(fs::exists(StoreFile()));
    EXPECT_FALSE(fs::exists(StoreFile().parent_path()));
}
