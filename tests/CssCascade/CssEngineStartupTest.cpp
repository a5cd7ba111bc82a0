// Engine start-up and shut-down: the property tables are built with or
// without the browser style sheet; the shipped sheet, staged with the
// resources, parses cleanly into a record of browser origins whose rules are
// all indexed; shut-down empties the record and the style-sheet cache.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../CssParse/CssCheckSupport.h"
#include "Check/Validator.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "CssParse/CssParserDriver.h"
#include "CssParse/CssScanner.h"
#include "CssCascade/CssEngine.h"
#include "CssSelect/CssSelector.h"
#include "CssSelect/CssStatics.h"
#include "Foundation/TextConvert.h"
#include "Prefs/RuleSetSeams.h"
#include "TestFolders.h"

namespace fs = std::filesystem;

namespace {

using Sheet = CCssEngine::CssStyleSheet;
using Surround = CCssEngine::CssComputedStyle::SurroundGroup;

// The function-local static sets the private environment up on the first call, and later calls
// return the same folder. Every path the tests install into is derived from it.
const fs::path& Env() {
    static const fs::path& root = testsupport::UsePrivateEnvironment("css-engine-startup", {"res/Schemas/css"});
    return root;
}

// This initialiser runs before main, so the environment is in place before any test starts. The
// comma operator drops the returned path and leaves true. Order matters here: globals of one
// source file are initialised from top to bottom, so the environment comes before the XML library
// on the next line.
[[maybe_unused]] const bool g_envReady = (Env(), true);
[[maybe_unused]] const bool g_xml = testsupport::UseXmlLibrary();

const fs::path kShipped = fs::path(ZEN_SOURCE_DIR) / "resources/Schemas/css/ua-html.css";

fs::path InstalledSheet() {
    return Env() / "res/Schemas/css/ua-html.css";
}

// The old copy must go first, because copy_file without options fails when the target exists.
// Removing a file that is not there is no error, so both values of the flag work from either
// state.
void InstallSheet(bool present) {
    fs::remove(InstalledSheet());
    if (present)
        fs::copy_file(kShipped, InstalledSheet());
}

// Shut-down however a test ends.
struct TermGuard {
    // A failed ASSERT returns from the test body at once, so a plain call at the end of the test
    // would be skipped. The destructor still runs.
    ~TermGuard() { CCssEngine::Term(); }
};

// Counts filed selectors, not keys: the four places are added up, so a selector filed in two of
// them would be counted twice. That makes the comparison with the rules' own selector total a real
// check.
std::size_t IndexedCount(const Sheet& sheet) {
    std::size_t count = sheet.Read().m_others.size();
    for (const Sheet::SelectorIndex* index : {&sheet.Read().m_ids, &sheet.Read().m_classes, &sheet.Read().m_elements})
        for (const auto& [name, list] : *index)
            count += list.size();
    return count;
}

// Both halves are needed, since a rule that cannot apply is kept in the rule list without
// appearing in an index.
bool IsEmpty(const Sheet& sheet) {
    return sheet.Read().m_rules.empty() && IndexedCount(sheet) == 0;
}

// The first declaration of `property` in a rule that has the selector `selector`.
const CCssEngine::CssDeclaration* FindDeclaration(const Sheet& sheet, const std::string& selector,
                                                  std::int32_t property) {
    for (const auto& rule : sheet.Read().m_rules) {
        // Type 1 is what makes the cast to a style rule below valid; other kinds of rule are
        // passed over.
        if (rule->m_type != 1)
            continue;
        const auto& style = static_cast<const CCssEngine::CssStyleRule&>(*rule);
        bool named = false;
        for (const auto& complex : style.m_selectors)
            named = named || complex->ToText() == selector;
        if (!named)
            continue;
        // A rule with the right selector but without the property does not end the search. The
        // outer loop goes on to the next rule with that selector.
        for (const CCssEngine::CssDeclaration& declaration : style.m_declarations.m_declarations)
            if (declaration.m_property == property)
                return &declaration;
    }
    return nullptr;
}

std::uint8_t Origin(const CCssEngine::CssDeclaration* declaration) {
    // The origin is the top byte of the 64-bit cascade word: 0x0300000000000007 gives 3. A missing
    // declaration gives 0, which no test expects, so it shows as a failed comparison instead of a
    // null access.
    return declaration ? static_cast<std::uint8_t>(declaration->m_value.m_cascade >> 56) : 0;
}

// These are compared with m_property and must agree with the ids the engine gives the parsed
// declarations.
constexpr std::int32_t kDisplay = 38;
constexpr std::int32_t kBackgroundColor = 8;
constexpr std::int32_t kWidth = 82;

}  // namespace

// First in the file: nothing before it in the process builds the tables.
TEST(CssEngineStartupTest, WithoutTheSheetTheTablesAreStillBuiltAndTheRecordStaysEmpty) {
    TermGuard term;
    InstallSheet(false);
    // The reference is taken before start-up and read after it, so the test relies on the initial
    // style being filled in place.
    const CCssEngine::CssPropertyValue& width = (*g_cssInitialStyle.m_surround)[Surround::kBorderTopWidth];
    ASSERT_TRUE(width.m_specified.empty());

    CCssEngine::Init();

    EXPECT_TRUE(IsEmpty(g_cssBrowserStyleSheet));
    ASSERT_EQ(width.m_specified.size(), 1u);
    EXPECT_EQ(width.m_specified[0].m_type, CCssEngine::kCssKeyword);
    EXPECT_EQ(width.m_specified[0].GetId(), 162);  // medium
    // The specified value stays the keyword while the computed value is already a length.
    EXPECT_EQ(CCssEngine::ValueListToText(width.m_computed), "3.0px");
}

TEST(CssEngineStartupTest, TheShippedSheetFillsTheRecordWithBrowserOrigins) {
    TermGuard term;
    InstallSheet(true);
    CCssEngine::Init();

    const Sheet& sheet = g_cssBrowserStyleSheet;
    ASSERT_FALSE(IsEmpty(sheet));
    // The browser's own sheet belongs to no page and no shadow root, so page and owner are both
    // null.
    EXPECT_EQ(sheet.m_page, nullptr);
    EXPECT_TRUE(sheet.m_owner.IsNull());

    const CCssEngine::CssDeclaration* block = FindDeclaration(sheet, "p", kDisplay);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(block->m_value.size(), 1u);
    EXPECT_EQ(block->m_value[0].GetId(), 62);  // block
    EXPECT_EQ(Origin(block), 1);
    EXPECT_EQ(block->m_value.m_source, nullptr);

    // With the engine at origin 1, a normal declaration carries 1, an important one 8, and one
    // inside the presentational-hint media block 3. CssEngineTest lists the same bytes case by
    // case.
    EXPECT_EQ(Origin(FindDeclaration(sheet, "input[type='hidden']", kDisplay)), 8);
    EXPECT_EQ(Origin(FindDeclaration(sheet, "body[bgcolor]", kBackgroundColor)), 3);
    EXPECT_EQ(Origin(FindDeclaration(sheet, "input[type='text']", kWidth)), 3);

    // The "p" rule is filed under its element.
    const auto& elements = sheet.Read().m_elements;
    bool filed = false;
    for (const auto& [name, list] : elements)
        for (const CCssEngine::CssComplexSelector* selector : list)
            filed = filed || selector->ToText() == "p";
    EXPECT_TRUE(filed);
    // Selectors without an element, class or id are tried on every element
    // of every page.
    std::vector<std::string> others;
    for (const CCssEngine::CssComplexSelector* selector : sheet.Read().m_others)
        others.push_back(selector->ToText());
    // The whole list is compared, so a new rule in the shipped sheet with a subject such as "*"
    // fails here and has to be accepted on purpose.
    EXPECT_EQ(others, std::vector<std::string>{"[hidden]"});
}

TEST(CssEngineStartupTest, TheShippedSheetParsesCleanlyAndEveryStyleRuleIsIndexed) {
    // An empty issue list would prove little with the CSS rules switched off, so they are enabled
    // before the parse.
    csstest::EnableCssRules();
    // Parsed as start-up parses it, through a validator whose issues stay.
    CValidator validator;
    CCssEngine& engine = *validator.GetCssEngine();
    engine.SetEnabled(true);
    engine.SetOrigin(1);
    const CLink link(nullptr, kShipped.c_str(), kLinkLocalFile);
    // Without this check a wrong path could pass for a sheet without issues.
    ASSERT_TRUE(link.TestFlags(kLinkFlagExists));
    CPage page(nullptr, link);
    // Nothing is fetched, so the local file, the status and the MIME type that an answer would
    // bring are set by hand.
    page.SetLocalFileName(Utf8ToWide(kShipped.string()));
    page.Headers().SetStatus(200, nullptr);
    page.Headers().SetMimeType("text/css");
    validator.LoadDom(&page, kLoadDomSource);

    std::vector<std::string> cssIssues;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The ids are collected, not counted, so that a failure prints them.
    for (const auto& [id, issue] : validator.GetIssueMap())
        if (id.rfind("W3cCss", 0) == 0)
            cssIssues.push_back(id);
    EXPECT_EQ(cssIssues, std::vector<std::string>{});

    ASSERT_EQ(engine.GetStyleSheets().size(), 1u);
    const Sheet& sheet = engine.GetStyleSheets().front();
    std::size_t styleRules = 0;
    std::size_t selectors = 0;
    for (const auto& rule : sheet.Read().m_rules) {
        if (rule->m_type != 1)
            continue;
        ++styleRules;
        const auto& style = static_cast<const CCssEngine::CssStyleRule&>(*rule);
        // A rule with an invalid selector or no known property has 0 here; the message then names
        // its first selector.
        EXPECT_EQ(style.m_active, 1) << (style.m_selectors.empty() ? "" : style.m_selectors[0]->ToText());
        selectors += style.m_selectors.size();
    }
    // Guards against a parse that stops early, which could leave the other checks with little to
    // compare.
    EXPECT_GT(styleRules, 50u);
    // A rule with the selectors "a, b" adds 2 to each side. Equality needs every rule to be
    // active, because the selectors of an inactive one count on the right only.
    EXPECT_EQ(IndexedCount(sheet), selectors);
}

TEST(CssEngineStartupTest, TheSheetIsStagedWithTheResources) {
    const fs::path staged = fs::path(ZEN_RESOURCES_DIR) / "Schemas/css/ua-html.css";
    ASSERT_TRUE(fs::exists(staged));
    // The contents are compared, so a stale staged copy fails as well as a missing one.
    EXPECT_EQ(csstest::ReadFile(staged.string()), csstest::ReadFile(kShipped.string()));
}

TEST(CssEngineStartupTest, ShutDownEmptiesTheRecordAndReleasesItsRules) {
    InstallSheet(true);
    CCssEngine::Init();
    ASSERT_FALSE(g_cssBrowserStyleSheet.Read().m_rules.empty());
    // A weak pointer watches the rule without keeping it alive. If it has expired after shut-down,
    // nothing else still owned the rule.
    const std::weak_ptr<CCssEngine::CssRule> rule = g_cssBrowserStyleSheet.Read().m_rules.front();

    CCssEngine::Term();

    EXPECT_TRUE(IsEmpty(g_cssBrowserStyleSheet));
    EXPECT_TRUE(rule.expired());
    // The tables stay.
    const CCssEngine::CssPropertyValue& width = (*g_cssInitialStyle.m_surround)[Surround::kBorderTopWidth];
    EXPECT_EQ(CCssEngine::ValueListToText(width.m_computed), "3.0px");

    // Start-up after shut-down fills the record again.
    CCssEngine::Init();
    EXPECT_FALSE(IsEmpty(g_cssBrowserStyleSheet));
    CCssEngine::Term();
}

TEST(CssEngineStartupTest, ShutDownEmptiesTheStyleSheetCache) {
    // A file's sheet, parsed without a validator, stored under its key.
    CCssEngine parsed;
    // A disabled engine ignores the parse, and there would be no sheet to store.
    parsed.SetEnabled(true);
    CCssScanner scanner("p.cached { color: red }", nullptr);
    CCssParserDriver driver(scanner, &parsed, nullptr);
    ParseCssStyleSheet(driver);
    ASSERT_EQ(parsed.GetStyleSheets().size(), 1u);
    const std::string key = "http://startup.test/cached.css";
    // The lookups below repeat this key and the last argument, so the later miss can only come
    // from the shut-down.
    CCssEngine::CacheStyleSheet(&parsed, key, 0);

    CCssEngine before;
    before.SetEnabled(true);
    // The hit before shut-down gives the miss its meaning. The engine is new, so its one sheet
    // came from the cache.
    ASSERT_TRUE(CCssEngine::FindCachedStyleSheet(&before, key, 0));
    EXPECT_EQ(before.GetStyleSheets().size(), 1u);

    CCssEngine::Term();

    // A fresh engine is needed, since the earlier one already holds a sheet.
    CCssEngine after;
    after.SetEnabled(true);
    EXPECT_FALSE(CCssEngine::FindCachedStyleSheet(&after, key, 0));
    EXPECT_TRUE(after.GetStyleSheets().empty());
}
