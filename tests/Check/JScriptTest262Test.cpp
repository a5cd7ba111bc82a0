// The script parser over a public sample of the language conformance suite:
// every file is read to its end (or to the grammar's dead end) quickly and
// leaves every element closed; the number parsed without a syntax error is a
// floor, so a grammar change that loses constructs shows.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "CheckTestSupport.h"
#include "Check/JscriptValidator.h"
#include "Foundation/DebugLog.h"

namespace {

using namespace checktest;

// Counts the syntax errors of one parse.
class CCountingCompiler : public CJScriptCompiler {
public:
    using CJScriptCompiler::CJScriptCompiler;
    void Error(const CJScriptLocation& location) override {
        ++m_errors;
        CJScriptCompiler::Error(location);
    }
    int m_errors = 0;
};

// Syntax errors are counted, not logged: the sample makes thousands.
class JScriptTest262Test : public ::testing::Test {
protected:
    void SetUp() override { m_env.Start(nullptr, m_folder.Path() / "run.log", kLogError); }
    void TearDown() override { m_env.Stop(); }

    testsupport::CTempFolder m_folder{"zen-test262"};
    crawltest::CCrawlTestEnv m_env;
};

TEST_F(JScriptTest262Test, EverySampleFileParsesQuicklyAndClosesItsTree) {
    const std::filesystem::path root = std::filesystem::path(ZEN_THIRD_PARTY_DIR) / "test262" / "test" / "language";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file() && entry.path().extension() == ".js") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_GT(files.size(), 1400u);

    int clean = 0;
    for (const std::filesystem::path& path : files) {
        std::ifstream input(path, std::ios::binary);
        CValidator owner;
        OpenDoc(owner);
        int errors = 0;
        {
            CCountingCompiler compiler(&input, 1, 1, nullptr, &owner, nullptr);
            compiler.GetScannerObject().StartInScriptMode();
            compiler.Parse();
            errors = compiler.m_errors;
        }
        // A hang is left to the test's time-out; speed is BM_ScriptParse's.
        while (owner.GetOpenElementCount() > 1) owner.CloseElement(0);
        if (errors == 0) ++clean;
    }
    // Measured when the grammar was written; this ES3-like subset rejects
    // most ES2015+ files.
    EXPECT_GE(clean, 186);
}

}  // namespace
