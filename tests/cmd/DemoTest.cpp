// The demo as the README runs it: the demo server, the demo configuration and
// the built program, into a private folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Foundation/TextConvert.h"
#include "Linux/XmlDoc.h"
#include "MinimalBrowserControl.h"
#include "ProgramRun.h"
#include "ReadmeConsole.h"
#include "TestFolders.h"

namespace fs = std::filesystem;

namespace {

// Runs the demo script through bash with its home, configuration, data and temporary folders
// redirected into a private folder, then checks what it printed and what it left on disk. The
// result counts are compared with the sample in the README, so a change to the demo site or the
// rules that alters them needs the README changed too. The server's port is not known beforehand
// and is read out of the console lines before page addresses are checked.
[[maybe_unused]] const bool g_xml = testsupport::UseXmlLibrary();

TEST(DemoTest, RunDemoChecksTheDemoSite) {
    testsupport::CTempFolder folder("zen-demo");
    // The folders must exist before the script starts, since the environment variables below point
    // at them.
    for (const char* name : {"home", "config", "data", "tmp"}) fs::create_directories(folder.Path() / name);
    const std::string output = folder.File("demo-output");
    const testsupport::ProgramResult run = testsupport::RunProgram(
        {"/bin/bash", std::string(ZEN_SOURCE_DIR) + "/scripts/run-demo.sh", output},
        {{"HOME", folder.File("home")},
         {"XDG_CONFIG_HOME", folder.File("config")},
         {"XDG_DATA_HOME", folder.File("data")},
         {"TMPDIR", folder.File("tmp")},
         {"ZENTROPE_CMD", ZEN_CMD_PROGRAM}},
        std::chrono::seconds(120));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The script's saved copy of the console output must equal what it printed, byte for byte.
    EXPECT_EQ(fetchtest::ReadFileBytes(output + "/console.xml"), run.output);
    // The README shows the demo's real results.
    EXPECT_FALSE(readme::ResultsBlock(readme::ConsoleSample()).empty());
    // The sample's block was found not to be empty just before, so two missing blocks cannot pass
    // as equal.
    EXPECT_EQ(readme::ResultsBlock(run.output), readme::ResultsBlock(readme::ConsoleSample()));

    CXmlDoc console;
    ASSERT_NO_THROW(console.LoadXML(run.output.c_str()));
    std::string port;
    for (const testsupport::ProgramLine& line : run.lines) {
        const std::size_t at = line.text.find("url='http://127.0.0.1:");
        if (at != std::string::npos) port = line.text.substr(at + 22, line.text.find('/', at + 22) - at - 22);
    }
    ASSERT_FALSE(port.empty()) << run.output;
    const std::string root = "http://127.0.0.1:" + port;
    for (const char* page : {"/contact.html", "/old.html"}) {
        EXPECT_NE(run.output.find("url='" + root + page + "'"), std::string::npos) << page;
    }
    // The page robots.txt keeps out is found, never fetched: it shows in the
    // report data, not among the checked pages.
    EXPECT_EQ(run.output.find(root + "/private/"), std::string::npos);
    EXPECT_NE(fetchtest::ReadFileBytes(output + "/log.txt").find("/private/plans.html"), std::string::npos);

    for (const char* name : {"log.txt", "report.qzrk", "stats.xml", "config.xml", "report/map.htm", "report/res"}) {
        EXPECT_TRUE(fs::exists(output + "/" + name)) << name;
    }
    // The file with the server's port is temporary and has to be gone when the script ends.
    EXPECT_FALSE(fs::exists(output + "/.server-port"));
    // One file per export template the program ships.
    const fs::path templates = fs::path(ZEN_RESOURCES_DIR) / "Exports/Reports";
    // Without a template folder there is nothing to compare, and this part is skipped.
    if (fs::is_directory(templates)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(templates)) {
            std::string name = entry.path().filename().string();
            if (name.find(".xsl") == std::string::npos) continue;
            // Derives the output name from the template's name by removing every occurrence of the
            // three strings: "Broken Links!.htm.xsl" becomes "BrokenLinks.htm".
            for (const std::string cut : {".xsl", " ", "!"}) {
                for (std::size_t at = name.find(cut); at != std::string::npos; at = name.find(cut)) name.erase(at, cut.size());
            }
            EXPECT_TRUE(fs::exists(output + "/" + name)) << name;
        }
    }
}

}  // namespace
