// The program installed into a prefix runs on its own: from another folder,
// with no ZENTROPE_RESOURCES, it reads its resources from
// <prefix>/share/zentrope and checks the demo site as the README shows. A
// staged install (DESTDIR) named by ZENTROPE_RESOURCES gives both HTML5
// schemas.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Foundation/TextConvert.h"
#include "Html/Html5Validator.h"
#include "Html/Rnc/RncKit.h"
#include "Prefs/Prefs.h"

#include "MinimalBrowserControl.h"
#include "ProgramRun.h"
#include "ReadmeConsole.h"
#include "TestFolders.h"

namespace fs = std::filesystem;

namespace {

// Installs the build into a temporary prefix, runs the demo script with the installed program, and
// compares its results block with the README's sample. The mark added to the style sheet then
// shows which resources folder the report was made from.
TEST(InstallTest, InstalledProgramChecksTheDemoFromAnotherFolder) {
    testsupport::CTempFolder folder("zen-install");
    for (const char* name : {"home", "config", "data", "tmp", "elsewhere"}) fs::create_directories(folder.Path() / name);
    const std::string prefix = folder.File("prefix");
    // The install must succeed before anything else is worth checking, hence the ASSERT on its
    // exit code; the other checks here are EXPECTs, so one run reports every mismatch.
    const testsupport::ProgramResult install = testsupport::RunProgram(
        {ZEN_CMAKE_COMMAND, "--install", ZEN_BUILD_DIR, "--prefix", prefix}, {{"HOME", folder.File("home")}},
        std::chrono::seconds(120));
    ASSERT_EQ(install.exitCode, 0) << install.output;
    const fs::path share = fs::path(prefix) / "share/zentrope";
    // A sample from each resource folder, not a full list. Schemas/sgml-lib has no extension, and
    // the check accepts a file or a folder.
    for (const char* name : {"Rules/current.ruleset", "Templates/_BlockedSite.htm.xsl", "Templates/Reports/_ViewSource.htm.xsl",
                             "Graphics/Report/report.css", "Graphics/Map/errNotFound.png", "Exports/Reports/Issues.csv.xsl",
                             "Schemas/sgml-lib", "Schemas/css/ua-html.css"}) {
        EXPECT_TRUE(fs::exists(share / name)) << name;
    }
    EXPECT_FALSE(fs::exists(share / "Demo"));
    // Marks the installed style sheet: the report must carry the mark, which
    // no other resources folder has.
    const std::string mark = "/* installed copy */";
    // Append mode keeps the installed rules and adds the mark after them. The stream is a
    // temporary, so it is flushed and closed at the end of this statement, before the program
    // starts.
    std::ofstream(share / "Graphics/Report/report.css", std::ios::app) << mark << "\n";

    const std::string output = folder.File("elsewhere/demo-output");
    // The script comes from the source tree, but ZENTROPE_CMD points it at the installed program.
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

// The loader's hook is a plain function pointer that can't capture, so the codes are gathered in a
// global.
std::vector<int> g_loaderCodes;
void HearLoader(int code, va_list) { g_loaderCodes.push_back(code); }

TEST(InstallTest, BothSchemasLoadFromAStagedInstall) {
    testsupport::CTempFolder folder("zen-install-staged");
    fs::create_directories(folder.Path() / "home");
    const std::string stage = folder.File("stage");
    // DESTDIR goes in front of the prefix: files for /opt/zentrope land in <stage>/opt/zentrope.
    const testsupport::ProgramResult install =
        testsupport::RunProgram({ZEN_CMAKE_COMMAND, "--install", ZEN_BUILD_DIR, "--prefix", "/opt/zentrope"},
                                {{"HOME", folder.File("home")}, {"DESTDIR", stage}}, std::chrono::seconds(120));
    ASSERT_EQ(install.exitCode, 0) << install.output;
    const fs::path share = fs::path(stage) / "opt/zentrope/share/zentrope";
    for (const char* driver : {"html5-all.rnc", "xhtml5-all.rnc"})
        ASSERT_TRUE(fs::exists(share / "Schemas/nu/schema" / driver)) << driver;
    // Stops the test on a machine that has these schemas at the real prefix, where a load could
    // succeed without the staged copy.
    ASSERT_FALSE(fs::exists("/opt/zentrope/share/zentrope/Schemas/nu"));

    // The preferences are built after this point: nothing earlier in this
    // process reads them.
    ASSERT_EQ(setenv("ZENTROPE_RESOURCES", share.c_str(), 1), 0);
    const std::string schemaDir = WideToUtf8(CPrefs::Global().GetSchemaDir(0));
    // Both sides are made canonical, so a symbolic link in the temporary path or a trailing slash
    // makes no difference.
    EXPECT_EQ(fs::weakly_canonical(schemaDir), fs::canonical(share / "Schemas")) << schemaDir;

    char before[PATH_MAX];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    // No ASSERT may stand between here and the restore below: it would return early and leave the
    // hook and the variable set.
    const RnvErrorHook saved = rnl_verror_handler;
    rnl_verror_handler = HearLoader;
    g_loaderCodes.clear();
    CHtml5Validator::ReleaseSchema();
    EXPECT_GT(CHtml5Validator::LoadSchema(1), 0);
    EXPECT_GT(CHtml5Validator::LoadSchema(2), 0);
    CHtml5Validator::ReleaseSchema();
    rnl_verror_handler = saved;
    unsetenv("ZENTROPE_RESOURCES");
    EXPECT_EQ(g_loaderCodes, std::vector<int>{});
    char after[PATH_MAX];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    // Compares the text of the two paths; EXPECT_EQ would compare the array addresses. Loading
    // must leave the working folder as it was.
    EXPECT_STREQ(before, after);
}

}  // namespace
