// The program installed into a prefix runs on its own: from another folder,
// with no ZENTROPE_RESOURCES, it reads its resources from
// <prefix>/share/zentrope and checks the demo site as the README shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "MinimalBrowserControl.h"
#include "ProgramRun.h"
#include "ReadmeConsole.h"
#include "TestFolders.h"

namespace fs = std::filesystem;

namespace {

TEST(InstallTest, InstalledProgramChecksTheDemoFromAnotherFolder) {
    testsupport::CTempFolder folder("zen-install");
    for (const char* name : {"home", "config", "data", "tmp", "elsewhere"}) fs::create_directories(folder.Path() / name);
    const std::string prefix = folder.File("prefix");
    const testsupport::ProgramResult install = testsupport::RunProgram(
        {ZEN_CMAKE_COMMAND, "--install", ZEN_BUILD_DIR, "--prefix", prefix}, {{"HOME", folder.File("home")}},
        std::chrono::seconds(120));
    ASSERT_EQ(install.exitCode, 0) << install.output;
    const fs::path share = fs::path(prefix) / "share/zentrope";
    for (const char* name : {"Rules/current.ruleset", "Templates/_BlockedSite.htm.xsl", "Templates/Reports/_ViewSource.htm.xsl",
                             "Graphics/Report/report.css", "Graphics/Map/errNotFound.png", "Exports/Reports/Issues.csv.xsl",
                             "Schemas/sgml-lib"}) {
        EXPECT_TRUE(fs::exists(share / name)) << name;
    }
    EXPECT_FALSE(fs::exists(share / "Demo"));
    // Marks the installed style sheet: the report must carry the mark, which
    // no other resources folder has.
    const std::string mark = "/* installed copy */";
    std::ofstream(share / "Graphics/Report/report.css", std::ios::app) << mark << "\n";

    const std::string output = folder.File("elsewhere/demo-output");
    const testsupport::ProgramResult run = testsupport::RunProgram(
        {"/bin/bash", std::string(ZEN_SOURCE_DIR) + "/scripts/run-demo.sh", output},
        {{"HOME", folder.File("home")},
         {"XDG_CONFIG_HOME", folder.File("config")},
         {"XDG_DATA_HOME", folder.File("data")},
         {"TMPDIR", folder.File("tmp")},
         {"ZENTROPE_CMD", prefix + "/bin/ZentropeCmd"}},
        std::chrono::seconds(120), folder.File("elsewhere"));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(readme::ResultsBlock(run.output), readme::ResultsBlock(readme::ConsoleSample()));
    EXPECT_NE(fetchtest::ReadFileBytes(output + "/report/Report/report.css").find(mark), std::string::npos);
}

}  // namespace
