// The fresh-machine package check against this build: a list without a
// package whose header the build read fails and names both; the real list
// passes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "ProgramRun.h"
#include "TestFolders.h"

namespace {

// Runs the package check script on a list file and judges its exit code and text. The fixture
// takes the real list from the install script's --print output; one test drops an entry from it,
// the other passes it on unchanged. Where apt-cache cannot show libfl-dev the tests are skipped,
// or fail if CI is "true".
bool AptKnowsPackages() {
    return std::system("apt-cache show libfl-dev >/dev/null 2>&1") == 0;
}

// Error output is merged into the normal output, so a test finds a message on either. The paths
// stand in single quotes within a shell command and so must hold none themselves.
testsupport::ProgramResult Check(const std::string& listFile) {
    return testsupport::RunProgram({"/bin/bash", "-c",
                                    "bash '" + std::string(ZEN_SOURCE_DIR) + "/scripts/check-packages.sh' --build '" +
                                        ZEN_BUILD_DIR + "' --packages '" + listFile + "' 2>&1"},
                                   {}, std::chrono::seconds(120));
}

class PackageCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!AptKnowsPackages()) {
            if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true") FAIL() << "apt-cache knows no packages";
            GTEST_SKIP() << "apt-cache knows no packages (no package lists on this machine)";
        }
        const testsupport::ProgramResult listed = testsupport::RunProgram(
            {"/bin/bash", std::string(ZEN_SOURCE_DIR) + "/scripts/install-deps.sh", "--print"}, {});
        ASSERT_EQ(listed.exitCode, 0);
        m_list = listed.output;
    }

    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = m_folder.File(name);
        // The unnamed stream closes at the end of this statement, so the text is on disk before
        // the script reads it.
        std::ofstream(path) << text;
        return path;
    }

    testsupport::CTempFolder m_folder{"zen-packages"};
    std::string m_list;
};

TEST_F(PackageCheckTest, ListWithoutFlexHeadersFails) {
    std::string list = m_list;
    // The newline keeps a longer name that begins with libfl-dev from matching, and erasing it
    // leaves no blank line.
    const std::size_t at = list.find("libfl-dev\n");
    ASSERT_NE(at, std::string::npos);
    list.erase(at, std::string("libfl-dev\n").size());
    const testsupport::ProgramResult run = Check(Write("short.txt", list));
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("FlexLexer.h belongs to libfl-dev, which scripts/install-deps.sh does not install"),
              std::string::npos)
        << run.output;
}

TEST_F(PackageCheckTest, RealListPasses) {
    const testsupport::ProgramResult run = Check(Write("full.txt", m_list));
    EXPECT_EQ(run.exitCode, 0) << run.output;
}

}  // namespace
