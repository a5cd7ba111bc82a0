// The bundled rule set as the engine loads it at start-up from the build's
// staged resources: every id the code names is there and enabled, nothing of
// the sources is lost in stitching, and each stitched area loads on its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "BundledRules.h"
#include "Foundation/RazIzazuza.h"
#include "Foundation/TextConvert.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleSet.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace fs = std::filesystem;
using namespace bundledrules;

namespace {

// Names no extra folders and asks for the shipped resources, so the suite reads the rule set that
// the build staged, not a copy made for the test.
const fs::path& Env() {
    return testsupport::UsePrivateEnvironment("bundled-rules", {}, testsupport::Resources::Shipped);
}

// Initialised before main runs, so the environment is in place before SetUpTestSuite starts the
// engine. The comma operator drops the path and yields true, and nothing reads the variable
// afterwards.
[[maybe_unused]] const bool g_envReady = (Env(), true);

// The engine starts once for the whole suite, and the tests share the g_theRuleSet that this one
// start-up filled. A test that changed it would change what the later ones see.
class BundledRulesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Reset comes before Init and the lines are copied straight after, so s_messages keeps
        // what start-up reported even if a later load reports more.
        testhost::Reset();
        CRazIzazuza::Init(true);
        s_messages = testhost::MessageLines();
    }
    static void TearDownTestSuite() { CRazIzazuza::Term(); }

    static std::vector<std::string> s_messages;
};

std::vector<std::string> BundledRulesTest::s_messages;

// One rule as the loader built it, for comparing two loads.
std::string Describe(const CRule& rule) {
    // Two loads give different objects, so rules are compared as text built from their fields. A
    // field left out here would be a difference that the area test can't see.
    std::string text = rule.m_ruleId + " kind " + std::to_string(rule.m_kind) + " want " +
                       std::to_string(rule.m_want) + " range " + std::to_string(rule.m_range) + " certainty " +
                       std::to_string(rule.m_certainty) + " owner " + std::to_string(rule.m_owner) + "\n" +
                       WideToUtf8String(rule.m_predicate) + "\n" + UtfAsString(rule.m_detail) + "\n" +
                       UtfAsString(rule.m_description) + "\n" + UtfAsString(rule.m_help) + "\n" +
                       UtfAsString(rule.m_targetUrl) + "\n";
    // References are written in the order the rule holds them, so the same references in another
    // order count as a difference.
    for (const CRuleCategoryRef* reference : rule.GetCategoryRefs()) {
        text += reference->m_classId + "/" + reference->m_categoryId + " " + std::to_string(reference->m_priority) +
                " " + reference->m_referenceUrl + "#" + reference->m_referenceSection + " " +
                reference->m_referenceName + "\n";
    }
    return text;
}

// The text starts with the rule id, because links are compared as a plain list and have no map key
// to tell them apart.
std::string Describe(const ParseLinkRule& rule) {
    return rule.m_ruleId + " " + std::to_string(rule.m_linkKind) + " " + std::to_string(rule.m_srcdoc) + " " +
           std::to_string(rule.m_parseInline) + " " + std::to_string(rule.m_maxDepth) + " " +
           rule.m_expectedMimeType + "\n" + rule.m_nodePath + "\n" + rule.m_valueExpr;
}

}  // namespace

TEST_F(BundledRulesTest, StartUpLoadsThePackedSetWithoutAFailure) {
    // The streamed part is evaluated only when the expectation fails, so front() is not called on
    // an empty vector.
    EXPECT_TRUE(s_messages.empty()) << s_messages.front();
    EXPECT_EQ(g_theRuleSet.m_version, "0002");
    EXPECT_TRUE(fs::exists(ZEN_RULESET_OUTPUT));
    // Plain rule files next to it would load the parse-link rules twice.
    for (const auto& entry : fs::directory_iterator(fs::path(ZEN_RULESET_OUTPUT).parent_path()))
        EXPECT_NE(entry.path().extension(), ".xml") << entry.path();
}

TEST_F(BundledRulesTest, EveryIdTheCodeNamesIsLoadedAndEnabled) {
    for (const std::string& id : ParserRuleIds()) {
        SCOPED_TRACE(id);
        const CRule* rule = g_theRuleSet.FindRule(id);
        // Fatal, because the next lines dereference the rule. The first missing id ends the test,
        // and the trace names it.
        ASSERT_NE(rule, nullptr);
        EXPECT_EQ(rule->m_kind, kRuleParser);
        EXPECT_EQ(rule->GetState(), kRuleStateEnabled);
    }
    // Pins the length of the list, since a loop over a shortened or empty list would pass without
    // checking anything.
    EXPECT_EQ(ParserRuleIds().size(), 51u);
    for (const std::string& id : CodeNamedQueryRuleIds()) {
        SCOPED_TRACE(id);
        const CRule* rule = g_theRuleSet.FindRule(id);
        ASSERT_NE(rule, nullptr);
        EXPECT_NE(rule->m_kind, kRuleParser);
        EXPECT_EQ(rule->GetState(), kRuleStateEnabled);
    }
}

TEST_F(BundledRulesTest, CountsEqualTheSources) {
    std::size_t rules = 0, parseLinks = 0;
    std::set<std::string> namedCategories;
    for (const std::string& area : Areas()) {
        DocPtr doc = ReadXml(AreaFile(area));
        ASSERT_TRUE(doc) << area;
        rules += Select(doc.get(), "/rules/rule").size();
        parseLinks += Select(doc.get(), "/rules/parselink").size();
        // The set keeps a category once however many rules name it.
        for (xmlNodePtr usedby : Select(doc.get(), "/rules/rule/usedby")) namedCategories.insert(Prop(usedby, "category"));
    }
    EXPECT_EQ(g_theRuleSet.m_rules.size(), rules);
    EXPECT_EQ(g_theRuleSet.m_parseLinkRules.size(), parseLinks);

    // A category is loaded when a rule names it, or implies it through AccWcag2.
    DocPtr classes = ReadXml(std::string(ZEN_RULES_DIR) + "/classes.xml");
    ASSERT_TRUE(classes);
    // Without these three, the loaded set would hold categories that the expected set lacks, and
    // the comparison of the two would fail.
    if (namedCategories.count("AccWcag2")) namedCategories.insert({"AccWcag2.1", "AccWcag2.2", "AccSection508-2017"});
    std::set<std::string> expected, loaded;
    for (xmlNodePtr category : Select(classes.get(), "/classes/category")) {
        // A category that no rule names stays out of the expected set, so loading it anyway shows
        // up as an extra entry below.
        if (!namedCategories.count(Prop(category, "categoryid"))) continue;
        expected.insert(Prop(category, "classid") + "/" + Prop(category, "categoryid"));
        const CRuleCategory* found =
            g_theRuleSet.FindCategory(Prop(category, "classid").c_str(), Prop(category, "categoryid").c_str());
        ASSERT_NE(found, nullptr) << Prop(category, "categoryid");
        // at(0) throws when a category has no fullname element, which fails the test instead of
        // reading past the end.
        EXPECT_EQ(UtfAsString(found->m_fullName), Content(Select(classes.get(), "fullname", category).at(0)));
    }
    for (const auto& [classId, ruleClass] : g_theRuleSet.m_classes)
        for (const auto& [categoryId, category] : ruleClass->GetCategories()) loaded.insert(classId + "/" + categoryId);
    // Comparing whole sets catches both a category that is missing and one that should not have
    // been loaded.
    EXPECT_EQ(loaded, expected);
    EXPECT_EQ(expected.size(), 14u);
}

TEST_F(BundledRulesTest, EachStitchedAreaLoadedAloneGivesTheSameRules) {
    DocPtr stitched = ReadXml(ZEN_RULESET_SOURCE);
    ASSERT_TRUE(stitched);
    const std::vector<xmlNodePtr> areas = Select(stitched.get(), "/ruleset/rules");
    ASSERT_EQ(areas.size(), Areas().size());
    testsupport::CTempFolder folder("zen-bundled-areas");
    std::map<std::string, std::string> alone;
    std::vector<std::string> aloneLinks;
    for (xmlNodePtr area : areas) {
        SCOPED_TRACE(Prop(area, "area"));
        xmlBufferPtr buffer = xmlBufferCreate();
        // Level 0 and format 0 make libxml2 write the node without added indentation, so the text
        // inside the rules stays as it is in the stitched file.
        xmlNodeDump(buffer, stitched.get(), area, 0, 0);
        const std::string path = folder.File(Prop(area, "area") + ".rules.xml");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // LoadRuleFile opens it. The content pointer belongs to the buffer, which is therefore
        // freed afterwards.
        std::ofstream(path, std::ios::binary) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                              << reinterpret_cast<const char*>(xmlBufferContent(buffer));
        xmlBufferFree(buffer);

        // A fresh set for each area, so a rule can't lean on something an earlier area loaded.
        CRuleSet set;
        set.LoadRuleFile(Utf8ToWide(path).c_str());
        EXPECT_EQ(set.m_rules.size(), Select(stitched.get(), "rule", area).size());
        // emplace reports false when an earlier area already gave the same id, so an id used in
        // two areas fails here.
        for (const auto& [id, rule] : set.m_rules) EXPECT_TRUE(alone.emplace(id, Describe(*rule)).second) << id;
        for (const auto& link : set.m_parseLinkRules) aloneLinks.push_back(Describe(*link));
    }
    // Equal sizes must hold first: alone[id] creates an empty text for an unknown id, and an id
    // found only in the single loads would not be visited below.
    ASSERT_EQ(alone.size(), g_theRuleSet.m_rules.size());
    for (const auto& [id, rule] : g_theRuleSet.m_rules) EXPECT_EQ(alone[id], Describe(*rule));
    std::vector<std::string> links;
    for (const auto& link : g_theRuleSet.m_parseLinkRules) links.push_back(Describe(*link));
    // Compared as vectors, so the links must also come in the order of the stitched areas.
    EXPECT_EQ(aloneLinks, links);
}

TEST_F(BundledRulesTest, SavedSettingsHoldTheSpecialRulesAndClassSettings) {
    const std::string settings = g_theRuleSet.SaveSettings();
    DocPtr doc(xmlReadMemory(settings.data(), static_cast<int>(settings.size()), "settings.xml", nullptr, 0));
    ASSERT_TRUE(doc) << settings;
    for (const char* path : {"/prefs/rules/rule[@ruleid='ErrKeyword']/keywords",
                             "/prefs/rules/rule[@ruleid='ErrRequired']/keywords",
                             "/prefs/rules/rule[@ruleid='ErrPageWeight']/max",
                             "/prefs/rules/rule[@ruleid='ErrSpellingError']/options",
                             "/prefs/classes/class[@name='SEO']/keywords",
                             "/prefs/classes/class[@name='ACC']/minreadingage"}) {
        // Exactly one match is wanted: 0 means the setting was not saved, 2 that it was written
        // twice.
        EXPECT_EQ(Select(doc.get(), path).size(), 1u) << path;
    }
}
