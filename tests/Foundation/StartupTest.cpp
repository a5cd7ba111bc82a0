// Engine start-up and shut-down with the command-line host and fixture
// resources: the order of every step (one journal of progress and status
// texts), what is left after shut-down, start-up without rules, a broken rule
// file, and shut-down after a start-up that ran out of memory part-way.
#include <gtest/gtest.h>
#include <libxml/tree.h>
#include <libxml/xmlmemory.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Html/Html5Schema.h"
#include "Crawl/Link.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "CssCascade/CssEngine.h"
#include "CssSelect/CssStatics.h"
#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/RazIzazuza.h"
#include "Foundation/StandInJournal.h"
#include "Foundation/TextConvert.h"
#include "Html/Html5Parser.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleSet.h"
#include "Prefs/RuleSetSeams.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

fs::path Fixture(const char* name) {
    return fs::path(ZEN_FIXTURES_DIR) / "rules" / name;
}

// A resources folder whose Rules/ holds the packed main file and the files given.
void MakeResources(const fs::path& folder, const std::vector<std::pair<const char*, std::string>>& ruleFiles) {
    fs::create_directories(folder / "Rules");
    fs::copy_file(Fixture("main/current.ruleset"), folder / "Rules/current.ruleset",
                  fs::copy_options::overwrite_existing);
    for (const auto& [name, text] : ruleFiles) std::ofstream(folder / "Rules" / name, std::ios::binary) << text;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The private environment, its resources holding the packed main rule file,
// one plain rule file and the shipped browser style sheet.
const fs::path& Env() {
    static const fs::path& root = []() -> const fs::path& {
        const fs::path& made = testsupport::UsePrivateEnvironment("startup-test");
        MakeResources(made / "res", {{"other.rules.xml", ReadFile(Fixture("plain/other.rules.xml"))}});
        fs::create_directories(made / "res/Schemas/css");
        fs::copy_file(fs::path(ZEN_SOURCE_DIR) / "resources/Schemas/css/ua-html.css",
                      made / "res/Schemas/css/ua-html.css", fs::copy_options::overwrite_existing);
        return made;
    }();
    return root;
}

// libxml2's allocator, which fails the allocation of a document while armed:
// the CSS engine's start-up is the first to make one when rules are not loaded.
std::atomic<bool> g_failDocuments{false};
std::atomic<int> g_failedDocuments{0};

void* XmlMalloc(std::size_t size) {
    if (size == sizeof(xmlDoc) && g_failDocuments) {
        ++g_failedDocuments;
        return nullptr;
    }
    return std::malloc(size);
}
void* XmlRealloc(void* block, std::size_t size) { return std::realloc(block, size); }
void XmlFree(void* block) { std::free(block); }
char* XmlStrdup(const char* text) { return strdup(text); }
[[maybe_unused]] const bool g_xmlAllocatorSet = xmlMemSetup(XmlFree, XmlMalloc, XmlRealloc, XmlStrdup) == 0;

// The engine's lines of the stand-in journal are left out: what the CSS
// engine did is read from its own state.
std::vector<std::string> HostJournal() {
    std::vector<std::string> journal = testhost::Journal();
    std::erase_if(journal, [](const std::string& entry) { return entry.rfind("CCssEngine::", 0) == 0; });
    return journal;
}

bool BrowserSheetEmpty() {
    return g_cssBrowserStyleSheet.Read().m_rules.empty() && g_cssBrowserStyleSheet.Read().m_elements.empty() &&
           g_cssBrowserStyleSheet.Read().m_others.empty();
}

std::string InitialBorderTopWidth() {
    const auto& width =
        (*g_cssInitialStyle.m_surround)[CCssEngine::CssComputedStyle::SurroundGroup::kBorderTopWidth];
    return CCssEngine::ValueListToText(width.m_computed);
}

[[maybe_unused]] const bool g_envReady = (Env(), true);

const std::vector<std::string> kInitJournal = {
    "0",
    "10",
    "Loading rules",
    "50",
    "Loading dictionaries",
    "60",
    "Loading parser",
    "70",
    "100",
    "",
};

const std::vector<std::string> kTermJournal = {};

// The test host's sink again, however a test ends.
struct SinkGuard {
    ~SinkGuard() {
        SetStandInJournalSink([](const char* entry) { testhost::AppendJournal(entry); });
        SetFailingStandIn(nullptr);
    }
};

bool IsFolder(const WideString& path) {
    return !path.empty() && fs::is_directory(fs::path(WideToUtf8(path)));
}

}  // namespace

// First in the file: the process's temporary folder is removed for good by
// the first shut-down.
TEST(EngineStartup, StartsAndStopsEveryPartInOrder) {
    SinkGuard guard;
    CPrefs& prefs = GetRuleGlobalPrefs();
    const fs::path logFile = Env() / "startup.log";
    g_theLog.StartLogging(kLogStartup | kLogError, Utf8ToWide(logFile.string()).c_str());
    const long instances = InstanceTracker::GetInstanceCount();

    testhost::Reset();
    CRazIzazuza::Init(true);
    EXPECT_EQ(HostJournal(), kInitJournal);
    EXPECT_EQ(testhost::ProgressShown(), (std::vector<long>{0, 10, 50, 60, 70, 100}));
    EXPECT_TRUE(testhost::Messages().empty());
    EXPECT_EQ(g_theRuleSet.m_version, "2026.05");
    EXPECT_NE(g_theRuleSet.FindRule("ErrMainRule"), nullptr);
    EXPECT_NE(g_theRuleSet.FindRule("Other"), nullptr);
    EXPECT_EQ(InstanceTracker::GetInstanceCount(), instances + 1);
    EXPECT_TRUE(CHtml5Parser::IsInitialized());
    // The HTML5 validator's tables are filled and its hooks installed.
    EXPECT_EQ(g_sandboxTokens.size(), 12u);
    EXPECT_EQ(g_autocompleteTokens.size(), 65u);
    EXPECT_EQ(g_contactTokens.size(), 10u);
    EXPECT_GE(g_aRelTokens.size(), 14u);
    EXPECT_GE(g_linkRelTokens.size(), 19u);
    EXPECT_EQ(rnv_verror_handler, &RnvOnValidationError);
    EXPECT_EQ(g_schemaKind, 1);
    // The browser style sheet is loaded and the property tables built.
    EXPECT_FALSE(BrowserSheetEmpty());
    EXPECT_EQ(InitialBorderTopWidth(), "3.0px");
    const WideString tmpDir = prefs.m_tmpDir;
    EXPECT_TRUE(IsFolder(tmpDir));

    // A crawl's leftovers, which shut-down must clear.
    CCrawlBuilder builder(g_theWeb);
    builder.AddStartPage(builder.AddSite("http://left.test/"));
    CLink probe(nullptr, "http://left.test/", kLinkHyperlink);
    ASSERT_NE(g_theWeb.FindPageByLink(&probe), nullptr);

    testhost::Reset();
    CRazIzazuza::Term();
    EXPECT_EQ(HostJournal(), kTermJournal);
    EXPECT_TRUE(g_theWeb.GetSites().empty());
    EXPECT_EQ(g_theWeb.GetStartSite(), nullptr);
    EXPECT_EQ(g_theWeb.FindPageByLink(&probe), nullptr);
    EXPECT_TRUE(g_theRuleSet.m_rules.empty());
    EXPECT_TRUE(g_theRuleSet.m_classes.empty());
    EXPECT_FALSE(IsFolder(tmpDir));
    EXPECT_FALSE(g_theLog.IsOn());
    EXPECT_EQ(InstanceTracker::GetInstanceCount(), instances);
    EXPECT_FALSE(CHtml5Parser::IsInitialized());
    EXPECT_TRUE(g_aRelTokens.empty());
    EXPECT_TRUE(g_sandboxTokens.empty());
    EXPECT_TRUE(g_autocompleteTokens.empty());
    EXPECT_EQ(g_contactTokens.size(), 10u);
    EXPECT_EQ(g_schemaKind, 0);
    EXPECT_EQ(g_schemaStart, 0);
    EXPECT_TRUE(BrowserSheetEmpty());

    const std::string log = ReadFile(logFile);
    for (const char* line : {"CRazIzazuza::Init: g_theRuleSet.Init()", "CRazIzazuza::Init: g_theWeb.Init()",
                             "CRazIzazuza::Init: complete", "CRazIzazuza::Term: g_theReplayer.Term()"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}

TEST(EngineStartup, WithoutRulesTheRuleSetStaysEmptyAndIsStillTakenDown) {
    SinkGuard guard;
    GetRuleGlobalPrefs();
    const fs::path logFile = Env() / "norules.log";
    g_theLog.StartLogging(kLogStartup, Utf8ToWide(logFile.string()).c_str());

    testhost::Reset();
    CRazIzazuza::Init(false);
    std::vector<std::string> expected = kInitJournal;
    std::erase(expected, "Loading rules");
    EXPECT_EQ(HostJournal(), expected);
    EXPECT_TRUE(g_theRuleSet.m_rules.empty());
    EXPECT_TRUE(g_theRuleSet.m_classes.empty());

    // Shut-down empties the set even when start-up did not fill it.
    CRule* rule = new CRule();
    rule->m_ruleId = "Added";
    g_theRuleSet.AddRule(rule);
    CRazIzazuza::Term();
    EXPECT_TRUE(g_theRuleSet.m_rules.empty());

    const std::string log = ReadFile(logFile);
    EXPECT_NE(log.find("CRazIzazuza::Init: not loading g_theRuleSet\n"), std::string::npos);
    EXPECT_EQ(log.find("g_theRuleSet.Init()"), std::string::npos);
    EXPECT_NE(log.find("CRazIzazuza::Term: g_theRuleSet.Term()\n"), std::string::npos);
}

TEST(EngineStartup, ABrokenRuleFileIsReportedAndStartUpGoesOn) {
    SinkGuard guard;
    const fs::path resources = Env() / "broken-res";
    MakeResources(resources, {{"a.rules.xml", "<rules><rule ruleid='Half'>"}});
    setenv("ZENTROPE_RESOURCES", resources.c_str(), 1);
    CPrefs prefs("", true, kPrefsGlobalRole);
    setenv("ZENTROPE_RESOURCES", (Env() / "res").c_str(), 1);

    testhost::Reset();
    EXPECT_NO_THROW(CRazIzazuza::Init(true));
    const std::string path = (resources / "Rules/a.rules.xml").string();
    EXPECT_EQ(testhost::MessageLines(),
              std::vector<std::string>{"<message type='error'>Failed to load the rule file " + path + ".</message>\n"});
    EXPECT_EQ(testhost::ExitCode(), 3);
    EXPECT_EQ(HostJournal(), kInitJournal);
    // The main file still loaded.
    EXPECT_NE(g_theRuleSet.FindRule("ErrMainRule"), nullptr);
    CRazIzazuza::Term();
}

TEST(EngineStartup, ShutDownAfterAStartUpThatStoppedPartWay) {
    SinkGuard guard;
    GetRuleGlobalPrefs();
    const long instances = InstanceTracker::GetInstanceCount();
    ASSERT_TRUE(g_xmlAllocatorSet);
    // Without rules the CSS engine makes the first document of the start-up:
    // its allocation fails.
    g_failedDocuments = 0;
    g_failDocuments = true;

    testhost::Reset();
    bool thrown = false;
    try {
        CRazIzazuza::Init(false);
    } catch (CError* error) {
        thrown = true;
        CError::Delete(error);
    }
    g_failDocuments = false;
    EXPECT_TRUE(thrown);
    EXPECT_EQ(g_failedDocuments, 1);
    std::vector<std::string> journal = HostJournal();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back(), "10");
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "50"), 0);
    EXPECT_TRUE(BrowserSheetEmpty());
    EXPECT_FALSE(CHtml5Parser::IsInitialized());
    EXPECT_EQ(InstanceTracker::GetInstanceCount(), instances + 1);

    // Shut-down still empties the rule set.
    CRule* rule = new CRule();
    rule->m_ruleId = "Added";
    g_theRuleSet.AddRule(rule);
    testhost::Reset();
    CRazIzazuza::Term();
    EXPECT_EQ(HostJournal(), kTermJournal);
    EXPECT_TRUE(g_theRuleSet.m_rules.empty());
    EXPECT_EQ(InstanceTracker::GetInstanceCount(), instances);
}

TEST(EngineStartup, ShutDownWritesThePreferencesWhenTheHostMay) {
    SinkGuard guard;
    const fs::path store = Env() / "config/zentrope/preferences.xml";
    fs::remove(store);
    testhost::SetPrefsStoreAccess(true);
    struct AccessGuard {
        ~AccessGuard() { testhost::SetPrefsStoreAccess(false); }
    } access;

    testhost::Reset();
    CRazIzazuza::Init(true);
    GetRuleGlobalPrefs().m_pageDelay.m_value = 4321;
    CRazIzazuza::Term();

    const std::string written = ReadFile(store);
    const std::size_t key = written.find("PageDelay");
    ASSERT_NE(key, std::string::npos) << written;
    EXPECT_NE(written.find("4321", key), std::string::npos) << written;
}
