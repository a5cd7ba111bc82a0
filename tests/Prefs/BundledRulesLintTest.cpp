// Lint of the bundled rules: the loader forgives much in silence (a missing
// category switches a rule off, a missing priority reads 0, a duplicate id
// hides the first rule, a bad XPath selects nothing), so these checks hold
// the sources and the loaded set to what the engine needs.
#include <gtest/gtest.h>
#include <libxml/xmlerror.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "BundledRules.h"
#include "Check/Validator.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "Foundation/TextConvert.h"
#include "Linux/Thread.h"
#include "Prefs/RuleSet.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace fs = std::filesystem;
using namespace bundledrules;

namespace {

// The comma expression makes the call and then yields true, so the environment is set up during
// static initialisation, before the tests and their suite set-up run.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("bundled-lint", {}, testsupport::Resources::Shipped), true);

// The project's categories: permanent once stored in users' preferences.
const std::map<std::string, std::string> kCategories = {
    {"ErrCrawl", "ERR"},         {"ErrContent", "ERR"},       {"ErrLinks", "ERR"},
    {"SeoOther", "SEO"},         {"SeoRobotsTxt", "SEO"},     {"AccWcag2", "ACC"},
    {"AccWcag2.1", "ACC"},       {"AccWcag2.2", "ACC"},       {"AccSection508-2017", "ACC"},
    {"W3cHtml", "W3C"},          {"W3cHtml5", "W3C"},         {"W3cCss", "W3C"},
    {"W3cDepr", "W3C"},          {"UseGeneral", "USE"},       {"BugMicrosoft", "BUG"},
    {"BugEdge", "BUG"},          {"BugChrome", "BUG"},        {"BugMozilla", "BUG"},
    {"BugSafari", "BUG"},        {"BugOpera", "BUG"},         {"BugSafariMobile", "BUG"},
    {"BugAndroidMobile", "BUG"}, {"BugBlackBerry", "BUG"},
};

// Maps a class to the text its rule ids begin with: a rule in ErrCrawl belongs to ERR, so its id
// starts with Err. Every class used in kCategories needs an entry, because the id check looks it
// up with at(), which throws on a missing key.
const std::map<std::string, std::string> kClassPrefixes = {{"ERR", "Err"}, {"SEO", "Seo"}, {"ACC", "Acc"},
                                                            {"W3C", "W3c"}, {"USE", "Use"}, {"BUG", "Bug"},
                                                            {"LEG", "Leg"}};

// The WCAG 2.x success criteria the rules use, with their level (A 1, AA 2,
// AAA 3). 4.1.1 was removed in 2.2, so it comes from 2.1.
const std::map<std::string, int> kWcagLevels = {
    {"1.1.1", 1}, {"1.3.1", 1}, {"1.4.2", 1}, {"1.4.3", 2}, {"1.4.4", 2}, {"1.4.11", 2}, {"2.2.1", 1},
    {"2.2.2", 1}, {"2.3.1", 1}, {"2.4.2", 1}, {"2.4.4", 1}, {"2.4.7", 2}, {"2.4.9", 3}, {"2.5.3", 1},
    {"2.5.8", 2}, {"3.1.1", 1},
    {"3.1.5", 3}, {"3.2.1", 1}, {"3.2.2", 1}, {"3.2.5", 3}, {"4.1.1", 1}, {"4.1.2", 1},
};

// The rule sources as XML, before the loader has touched them. A document may be null if it could
// not be read, which is why tests assert it before use.
struct SourceDocs {
    DocPtr m_classes;
    std::vector<std::pair<std::string, DocPtr>> m_areas;
};

// Read once and kept until the program ends, so node pointers taken from these documents stay
// valid throughout a test.
const SourceDocs& Sources() {
    static SourceDocs* docs = [] {
        auto* made = new SourceDocs;
        made->m_classes = ReadXml(std::string(ZEN_RULES_DIR) + "/classes.xml");
        for (const std::string& area : Areas()) made->m_areas.emplace_back(area, ReadXml(AreaFile(area)));
        return made;
    }();
    return *docs;
}

// Collects libxml2's messages while an XPath runs.
void CollectError(void* context, const xmlError* error) {
    // Appends, because libxml2 can report several errors for one expression.
    auto* messages = static_cast<std::string*>(context);
    if (error && error->message) *messages += error->message;
}

// Compiles and runs the expression on the node; the error text, empty when it
// ran cleanly.
std::string RunXPath(xmlDocPtr doc, const std::string& xpath, xmlNodePtr context) {
    // The handler installed below writes into this local string, so it has to be removed again
    // before the function returns.
    std::string messages;
    // The cast is needed where the libxml2 headers declare the handler with a non-const error
    // pointer.
    xmlSetStructuredErrorFunc(&messages, reinterpret_cast<xmlStructuredErrorFunc>(CollectError));
    xmlXPathCompExprPtr compiled = xmlXPathCompile(reinterpret_cast<const xmlChar*>(xpath.c_str()));
    std::string problem;
    if (!compiled) {
        problem = "does not compile";
    } else {
        xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
        // Relative expressions start from this node; absolute ones ignore it.
        ctx->node = context;
        xmlXPathObjectPtr result = xmlXPathCompiledEval(compiled, ctx);
        if (!result) problem = "fails to run";
        // Accepts null, so a failed evaluation needs no branch of its own.
        xmlXPathFreeObject(result);
        xmlXPathFreeContext(ctx);
        xmlXPathFreeCompExpr(compiled);
    }
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    // An evaluation can return a result and still have reported something, and that counts as a
    // problem too.
    if (problem.empty() && !messages.empty()) problem = "reports an error";
    return problem.empty() ? "" : problem + ": " + messages;
}

// The bundled set loaded from the packed file, and the DOM the real
// validator builds for a sample page that holds every element the rules name.
class BundledRulesLintTest : public ::testing::Test {
protected:
    // The rule set is global and loaded once for the whole suite. The tests only read it, and it
    // is cleared after the last one.
    static void SetUpTestSuite() {
        ASSERT_TRUE(LoadIntoRuleSet());
    }
    static void TearDownTestSuite() { g_theRuleSet.Clear(); }

    void SetUp() override {
        // Host and crawl settings are global as well, so they are set afresh for each test before
        // the builder adds the site, its start page and the sample page below it.
        testhost::Reset();
        testhost::SetBrowserControl(nullptr);
        g_theWeb.SetCrawlKind(kCrawlNormal);
        g_theWeb.SetTraverseScope(kScopeEntireSite);
        g_theWeb.SetDepthLimit(100);
        CSite* site = m_builder.AddSite("http://site.test/");
        CPage* start = m_builder.AddStartPage(site);
        const fs::path sample = fs::path(ZEN_FIXTURES_DIR) / "rules/pages/sample.xhtml";
        CPage* page = AddCheckedPage(m_builder, start, "http://site.test/sample.xhtml", sample.string());
        m_page = page;
    }
    void TearDown() override { m_builder.Clear(); }

    // The returned document belongs to m_validator. It must not be freed by the caller or used
    // after the fixture is gone.
    xmlDocPtr CheckSample() {
        m_validator.Check(m_page);
        return m_validator.GetDocument().GetDoc();
    }

    CCrawlBuilder m_builder{g_theWeb};
    CPage* m_page = nullptr;
    CValidator m_validator;
};

}  // namespace

// The ids of rules, link rules and statistics rules share one space across all areas, so one map
// spans the whole loop.
TEST_F(BundledRulesLintTest, IdsAreUniqueAndCarryTheirClassPrefix) {
    std::map<std::string, std::string> seen;
    for (const auto& [area, doc] : Sources().m_areas) {
        ASSERT_TRUE(doc) << area;
        for (xmlNodePtr node : Select(doc.get(), "/rules/rule | /rules/parselink | /rules/statsrule")) {
            const std::string id = Prop(node, "ruleid");
            SCOPED_TRACE(area + ": " + id);
            EXPECT_FALSE(id.empty());
            EXPECT_EQ(id.find('\''), std::string::npos);
            // emplace leaves the first entry in place when the id is already there, so the message
            // can name the area that has it.
            EXPECT_TRUE(seen.emplace(id, area).second) << "also in " << seen[id];
            // Link rules are checked for the prefix Link alone. The other two kinds go on and need
            // a usedby element.
            if (std::string(reinterpret_cast<const char*>(node->name)) == "parselink") {
                EXPECT_EQ(id.rfind("Link", 0), 0u);
                continue;
            }
            const std::vector<xmlNodePtr> usedby = Select(doc.get(), "usedby", node);
            ASSERT_FALSE(usedby.empty());
            // The first usedby decides the prefix: AccWcag2 leads to ACC, so the id has to start
            // with Acc.
            const auto category = kCategories.find(Prop(usedby.front(), "category"));
            ASSERT_NE(category, kCategories.end());
            EXPECT_EQ(id.rfind(kClassPrefixes.at(category->second), 0), 0u);
        }
    }
}

TEST_F(BundledRulesLintTest, CategoriesComeFromTheListAndAreNamed) {
    ASSERT_TRUE(Sources().m_classes);
    xmlDocPtr classes = Sources().m_classes.get();
    std::map<std::string, std::string> defined;
    for (xmlNodePtr category : Select(classes, "/classes/category")) {
        const std::string id = Prop(category, "categoryid");
        SCOPED_TRACE(id);
        defined[id] = Prop(category, "classid");
        EXPECT_FALSE(Content(Select(classes, "name", category).empty() ? nullptr : Select(classes, "name", category)[0]).empty());
        EXPECT_FALSE(
            Content(Select(classes, "fullname", category).empty() ? nullptr : Select(classes, "fullname", category)[0])
                .empty());
        // Exactly one class must carry the id: 0 means the category points nowhere, 2 that the
        // class is defined twice.
        EXPECT_EQ(Select(classes, "/classes/class[@classid='" + Prop(category, "classid") + "']").size(), 1u);
    }
    // Comparing whole maps catches a category that was added, dropped or moved to another class.
    // Such a change has to be made in kCategories as well.
    EXPECT_EQ(defined, kCategories);
    for (const auto& [area, doc] : Sources().m_areas) {
        // Categories and classes may be defined in classes.xml alone; in an area file they would
        // escape the comparison above.
        EXPECT_TRUE(Select(doc.get(), "/rules/category | /rules/categoryref | /rules/class").empty()) << area;
        for (xmlNodePtr usedby : Select(doc.get(), "/rules/rule/usedby"))
            EXPECT_EQ(defined.count(Prop(usedby, "category")), 1u) << area << ": " << Prop(usedby, "category");
    }
}

// Reads the sources first and the loaded rules afterwards, so that a value which is fine in the
// file but lost on loading is found too.
TEST_F(BundledRulesLintTest, PrioritiesCertaintiesAndReferencesAreSet) {
    for (const auto& [area, doc] : Sources().m_areas) {
        for (xmlNodePtr rule : Select(doc.get(), "/rules/rule")) {
            SCOPED_TRACE(Prop(rule, "ruleid"));
            const std::string certainty = Prop(rule, "certainty");
            // Asserted before the conversion, since std::stoi throws on empty text.
            ASSERT_FALSE(certainty.empty());
            EXPECT_GE(std::stoi(certainty), 1);
            EXPECT_LE(std::stoi(certainty), 100);
            // At least one description has to be free of a language attribute.
            EXPECT_FALSE(Select(doc.get(), "desc[not(@language)]", rule).empty());
            for (xmlNodePtr usedby : Select(doc.get(), "usedby", rule)) {
                const std::string priority = Prop(usedby, "priority");
                ASSERT_FALSE(priority.empty());
                EXPECT_GE(std::stoi(priority), 1);
                EXPECT_LE(std::stoi(priority), 5);
                const std::vector<xmlNodePtr> reference = Select(doc.get(), "reference", usedby);
                ASSERT_EQ(reference.size(), 1u);
                EXPECT_EQ(Content(reference[0]).rfind("https://", 0), 0u);
                const std::string bookmark = Prop(reference[0], "bookmark");
                EXPECT_FALSE(bookmark.empty());
                if (Prop(usedby, "category") == "AccWcag2") {
                    ASSERT_EQ(kWcagLevels.count(bookmark), 1u) << bookmark;
                    // For WCAG rules the priority is the conformance level: 1.4.3 is AA, so its
                    // priority has to be 2.
                    EXPECT_EQ(std::stoi(priority), kWcagLevels.at(bookmark)) << bookmark;
                    // "WCAG2" also matches addresses with WCAG21 or WCAG22, while 4.1.1 has to
                    // point to WCAG21 because the later edition dropped it.
                    EXPECT_NE(Content(reference[0]).find(bookmark == "4.1.1" ? "WCAG21" : "WCAG2"), std::string::npos);
                }
            }
        }
    }
    // What the loader made of them.
    for (const auto& [id, rule] : g_theRuleSet.m_rules) {
        EXPECT_GT(rule->m_certainty, 0) << id;
        EXPECT_LT(rule->GetPriority(), 6) << id;
        for (const CRuleCategoryRef* reference : rule->GetCategoryRefs()) EXPECT_GT(reference->m_priority, 0) << id;
    }
}

// Runs every expression of the loaded set against the DOM of the sample page. An expression may
// select nothing, but it has to compile, run and report no error.
TEST_F(BundledRulesLintTest, EveryXPathCompilesAndRunsOnAPageDom) {
    xmlDocPtr dom = CheckSample();
    ASSERT_NE(dom, nullptr);
    xmlNodePtr root = xmlDocGetRootElement(dom);
    ASSERT_NE(root, nullptr);
    // Without this structure most expressions would select nothing and still run cleanly, so the
    // test would pass without having tried much.
    ASSERT_FALSE(Select(dom, "/doc/html/body").empty()) << "the sample page's DOM has no /doc/html/body";
    const std::regex numbers("%(ll|l)?[diu]");
    std::size_t checked = 0;
    for (const auto& [id, rule] : g_theRuleSet.m_rules) {
        SCOPED_TRACE(id);
        const std::string detailSource = UtfAsString(rule->m_detail);
        // Counts number placeholders such as %d, %ld or %llu. FormatDetail is given a single
        // number, so a detail may hold one at most.
        EXPECT_LE(std::distance(std::sregex_iterator(detailSource.begin(), detailSource.end(), numbers),
                                std::sregex_iterator()),
                  1);
        // Parser rules carry no expression; the check makes sure of that and moves on.
        if (rule->m_kind == kRuleParser) {
            EXPECT_TRUE(rule->m_predicate.empty());
            continue;
        }
        // A predicate may contain a %d slot, which is not valid XPath, so it is run with 1 filled
        // in.
        const std::string predicate = WideToUtf8String(rule->FormatPredicate(1));
        ASSERT_FALSE(predicate.empty());
        EXPECT_EQ(RunXPath(dom, predicate, root), "") << predicate;
        ++checked;
        // The detail's placeholders run on the nodes the predicate selects.
        const std::vector<xmlNodePtr> hits = Select(dom, predicate, root);
        // When the sample page has no match, the placeholders run on the root, which still shows
        // whether they compile.
        xmlNodePtr context = hits.empty() ? root : hits.front();
        const std::string detail = UtfAsString(rule->FormatDetail(1));
        // Visits each {...} in turn, starting the next search just after the last opening brace. A
        // brace that is never closed fails the test.
        for (std::size_t open = detail.find('{'); open != std::string::npos; open = detail.find('{', open + 1)) {
            const std::size_t close = detail.find('}', open);
            ASSERT_NE(close, std::string::npos) << detail;
            std::string placeholder = detail.substr(open + 1, close - open - 1);
            // !subject is a keyword and not an expression, so there is nothing to run.
            if (placeholder == "!subject") continue;
            // A leading # is a marker in front of the expression, so it is removed before the rest
            // is run.
            if (!placeholder.empty() && placeholder[0] == '#') placeholder.erase(0, 1);
            std::string expression = placeholder;
            xmlNodePtr node = context;
            // "!predicate" is 10 characters long, hence both tens. For "!predicate/@href" the rest
            // is "/@href": "./@href" is run from the context node, and then the predicate itself
            // is run on the first node found, or on the context node if there is none.
            if (placeholder.size() >= 10 && placeholder.find("!predicate") != std::string::npos) {
                std::string rest = placeholder;
                for (std::size_t at; (at = rest.find("!predicate")) != std::string::npos;) rest.erase(at, 10);
                expression = predicate;
                if (!rest.empty()) {
                    const std::vector<xmlNodePtr> path = Select(dom, "." + rest, context);
                    EXPECT_EQ(RunXPath(dom, "." + rest, context), "") << rest;
                    if (!path.empty()) node = path.front();
                }
            }
            EXPECT_EQ(RunXPath(dom, expression, node), "") << expression;
        }
        for (const RuleConditional& when : rule->m_conditionals)
            EXPECT_EQ(RunXPath(dom, WideToUtf8String(when.m_predicate), root), "");
    }
    // Keeps the test from passing on a set that is empty or nearly so.
    EXPECT_GT(checked, 25u);
    for (const auto& link : g_theRuleSet.m_parseLinkRules) {
        SCOPED_TRACE(link->m_ruleId);
        EXPECT_EQ(RunXPath(dom, link->m_nodePath, root), "") << link->m_nodePath;
        const std::vector<xmlNodePtr> nodes = Select(dom, link->m_nodePath, root);
        // The value expressions run just on the nodes found here, so each link rule needs a
        // matching element in the sample page. A new link rule therefore means extending
        // sample.xhtml.
        EXPECT_FALSE(nodes.empty()) << "the sample page lacks what " << link->m_nodePath << " selects";
        for (xmlNodePtr node : nodes) {
            EXPECT_EQ(RunXPath(dom, link->m_valueExpr, node), "") << link->m_valueExpr;
            for (const auto& [name, expression] : link->m_context) EXPECT_EQ(RunXPath(dom, expression, node), "");
        }
    }
    for (const auto& stats : g_theRuleSet.m_statsRules) {
        // Both expressions of a statistics rule run on the root, unlike those of link rules, whose
        // value is read from each selected node.
        EXPECT_EQ(RunXPath(dom, WideToUtf8String(stats->m_nodePath), root), "");
        EXPECT_EQ(RunXPath(dom, WideToUtf8String(stats->m_valueExpr), root), "");
    }
}

// contains(x, '') is true: an empty keyword slot must never match, and an
// all-pages rule must stay silent on what is no page (an image, a style sheet).
TEST_F(BundledRulesLintTest, KeywordSlotsAreGuardedAndAllPagesRulesSkipNonPages) {
    // The %d is matched literally, which is why the raw m_predicate is examined here and not the
    // formatted one.
    const std::regex slot("@qvx-[a-z]+-phrase%d");
    for (const auto& [id, rule] : g_theRuleSet.m_rules) {
        SCOPED_TRACE(id);
        const std::string predicate = WideToUtf8String(rule->m_predicate);
        for (auto it = std::sregex_iterator(predicate.begin(), predicate.end(), slot); it != std::sregex_iterator(); ++it) {
            const std::string name = it->str();
            // Either comparison with the empty string counts as a guard, but it has to name the
            // very same attribute, %d included.
            EXPECT_TRUE(predicate.find(name + " != ''") != std::string::npos ||
                        predicate.find(name + " = ''") != std::string::npos)
                << name << " unguarded in " << predicate;
        }
        if (rule->m_want == kRuleWantAllPages) {
            // rfind at position 0 demands this exact beginning. Its first branch selects doc when
            // it has no html child, so the predicate matches on anything that is no page.
            EXPECT_EQ(predicate.rfind("/doc[not(html)] | ", 0), 0u) << predicate;
        }
        if (rule->m_range != kRuleRangeNone) {
            // A range rule is meant for several numbers; without the slot each number would give
            // the same expression.
            EXPECT_TRUE(std::regex_search(predicate, slot)) << "a range rule that ignores its slot";
        }
    }
}

// A filter list names elements and attributes, separated by spaces. Each one has to occur in the
// expression it belongs to, otherwise the filter would go by something the rule does not look at.
TEST_F(BundledRulesLintTest, FilterTokensNameWhatTheirXPathUses) {
    // Names that may not appear in a filter list, most of them in both their element and attribute
    // form.
    static const std::set<std::string> kNoFilter = {"qvx-line", "qvx-col", "@qvx-line", "@qvx-col", "@lang",
                                                    "qvx-meta-refresh", "@qvx-meta-refresh", "qvx-end-tag-omitted",
                                                    "@qvx-end-tag-omitted", "qvx-ns", "@qvx-ns"};
    const auto lint = [](const std::string& list, const std::string& xpath) {
        std::stringstream tokens(list);
        std::string token;
        int count = 0;
        while (std::getline(tokens, token, ' ')) {
            // Doubled spaces give empty tokens, which do not count towards the limit of eight.
            if (token.empty()) continue;
            SCOPED_TRACE(token);
            ++count;
            EXPECT_EQ(kNoFilter.count(token), 0u);
            if (token[0] == '@') {
                const std::size_t equals = token.find('=');
                // For "@type=text" the equals sign is at 5, so the name is the 4 characters from
                // 1, "type", and the value starts at 6. Without an equals sign the name runs to
                // the end.
                const std::string name = token.substr(1, equals == std::string::npos ? std::string::npos : equals - 1);
                EXPECT_NE(xpath.find("@" + name), std::string::npos) << xpath;
                if (equals != std::string::npos) {
                    // A value may be given only for attributes whose values the validator hashes.
                    EXPECT_TRUE(CValidator::IsHashedValueAttribute(name.c_str()));
                    EXPECT_NE(xpath.find(token.substr(equals + 1)), std::string::npos) << xpath;
                }
            } else {
                // Looks for the element as a whole name: "a" is not found in "area", in "@a" or in
                // "a-b". The token goes into the pattern unescaped, so it must hold no regex
                // characters.
                EXPECT_TRUE(std::regex_search(xpath, std::regex("(^|[^@\\w-])" + token + "([^\\w-]|$)"))) << xpath;
            }
        }
        // Only the first eight count: more would make the filter skip pages
        // that hold only the later names.
        EXPECT_LE(count, 8);
    };
    std::size_t lists = 0;
    for (const auto& [area, doc] : Sources().m_areas) {
        for (xmlNodePtr node : Select(doc.get(), "/rules/rule/predicate[@filter-any] | /rules/parselink/node-path[@filter-any]")) {
            // The id stands on the enclosing rule or parselink, not on the node that carries the
            // filter.
            SCOPED_TRACE(Prop(node->parent, "ruleid"));
            lint(Prop(node, "filter-any"), Content(node));
            ++lists;
        }
    }
    EXPECT_GT(lists, 10u);
}

// Besides fixed settings, this checks that no two link rules read the same value from the same
// element, which would give one link twice.
TEST_F(BundledRulesLintTest, ParseLinkRulesHaveKnownKindsAndNeverShareAValue) {
    static const std::set<int> kKinds = {1, 2, 3, 10, 16, 17};
    for (const auto& link : g_theRuleSet.m_parseLinkRules) {
        EXPECT_EQ(kKinds.count(link->m_linkKind), 1u) << link->m_ruleId;
        EXPECT_FALSE(link->m_parseInline) << link->m_ruleId;
        EXPECT_EQ(link->m_maxDepth, 12) << link->m_ruleId;
        EXPECT_FALSE(link->m_expectedMimeType.empty()) << link->m_ruleId;
    }
    xmlDocPtr dom = CheckSample();
    ASSERT_NE(dom, nullptr);
    // Maps an element and the expression read from it to the rule that took it first.
    std::map<std::pair<xmlNodePtr, std::string>, std::string> taken;
    for (const auto& link : g_theRuleSet.m_parseLinkRules) {
        for (xmlNodePtr node : Select(dom, link->m_nodePath)) {
            xmlXPathContextPtr ctx = xmlXPathNewContext(dom);
            ctx->node = node;
            xmlXPathObjectPtr value = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(link->m_valueExpr.c_str()), ctx);
            xmlChar* text = value ? xmlXPathCastToString(value) : nullptr;
            // Copied into a string before the libxml2 buffer is freed. A failed evaluation gives
            // an empty address, and the free calls below accept null.
            const std::string address = text ? reinterpret_cast<const char*>(text) : "";
            xmlFree(text);
            xmlXPathFreeObject(value);
            xmlXPathFreeContext(ctx);
            // A rule that finds no value here takes nothing, so a second rule with the same
            // expression is no clash.
            if (address.empty()) continue;
            // One expression of one element: the srcset positions read one
            // attribute through different expressions.
            const auto [at, added] = taken.emplace(std::make_pair(node, link->m_valueExpr), link->m_ruleId);
            EXPECT_TRUE(added) << address << " of one element from " << link->m_ruleId << " and " << at->second;
        }
    }
    EXPECT_GT(taken.size(), 30u);
}

// An id that the code raises but no rule defines would go unnoticed at build time, so the sources
// are searched as text and each id is looked up in the loaded set.
TEST_F(BundledRulesLintTest, EveryIdTheSourceCodeNamesIsLoaded) {
    // Matches a call whose first argument is a string literal: in FindRule("ErrX") the second
    // group is ErrX. Ids passed through a variable or in a later position are not seen.
    const std::regex call("\\b(FindRule|AddPageIssue|AddLinkIssue|RaiseLinkIssue)\\s*\\(\\s*\"([^\"]*)\"");
    std::set<std::string> named;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(ZEN_SOURCE_DIR) / "RazIzazuza/Source")) {
        const std::string extension = entry.path().extension().string();
        if (extension != ".cpp" && extension != ".h" && extension != ".mm") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator(); ++it)
            named.insert((*it)[2].str());
    }
    // A pattern that no longer fits the code would find nothing and let the loop below pass, so a
    // minimum is required.
    EXPECT_GE(named.size(), 10u);
    for (const std::string& id : named) EXPECT_NE(g_theRuleSet.FindRule(id), nullptr) << id;
}
