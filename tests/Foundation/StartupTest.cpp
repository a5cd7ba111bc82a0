// Engine start-up and shut-down with the command-line host and fixture
// resources: the order of every step (one journal of progress, status texts
// and stand-in calls), what is left after shut-down, start-up without rules,
// a broken rule file, and shut-down after a start-up that stopped part-way.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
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

// The private environment, its resources holding the packed main rule file
// and one plain rule file.
const fs::path& Env() {
    static const fs::path& root = []() -> const fs::path& {
        const fs::path& made = testsupport::UsePrivateEnvironment("startup-test");
        MakeResources(made / "res", {{"other.rules.xml", ReadFile(Fixture("plain/other.rules.xml"))}});
        return made;
    }();
    return root;
}

[[maybe_unused]] const bool g_envReady = (Env(), true);

const std::vector<std::string> kInitJournal = {
    "0",
    "10",
    "Loading rules",
    "CCssEngine::Init",
    "50",
    "Loading dictionaries",
    "60",
    "Loading parser",
    "70",
    "100",
    "",
};

const std::vector<std::string> kTermJournal = {
    "CCssEngine::Term",
};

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
    EXPECT_EQ(testhost::Journal(), kInitJournal);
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
    const WideString tmpDir = prefs.m_tmpDir;
    EXPECT_TRUE(IsFolder(tmpDir));

    // A crawl's leftovers, which shut-down must clear.
    CCrawlBuilder builder(g_theWeb);
    builder.AddStartPage(builder.AddSite("http://left.test/"));
    CLink probe(nullptr, "http://left.test/", kLinkHyperlink);
    ASSERT_NE(g_theWeb.FindPageByLink(&probe), nullptr);

    testhost::Reset();
    CRazIzazuza::Term();
    EXPECT_EQ(testhost::Journal(), kTermJournal);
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
    EXPECT_EQ(testhost::Journal(), expected);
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
    EXPECT_EQ(testhost::Journal(), kInitJournal);
    // The main file still loaded.
    EXPECT_NE(g_theRuleSet.FindRule("ErrMainRule"), nullptr);
    CRazIzazuza::Term();
}

TEST(EngineStartup, ShutDownAfterAStartUpThatStoppedPartWay) {
    SinkGuard guard;
    GetRuleGlobalPrefs();
    const long instances = InstanceTracker::GetInstanceCount();
    SetFailingStandIn("CCssEngine::Init");

    testhost::Reset();
    bool thrown = false;
    try {
        CRazIzazuza::Init(true);
    } catch (CError* error) {
        thrown = true;
        CError::Delete(error);
    }
    EXPECT_TRUE(thrown);
    std::vector<std::string> journal = testhost::Journal();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back(), "CCssEngine::Init");
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "50"), 0);
    EXPECT_FALSE(CHtml5Parser::IsInitialized());
    EXPECT_EQ(InstanceTracker::GetInstanceCount(), instances + 1);

    SetFailingStandIn(nullptr);
    testhost::Reset();
    CRazIzazuza::Term();
    EXPECT_EQ(testhost::Journal(), kTermJournal);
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
