// The built program run by argument vector: arguments, configuration roots,
// the temporary folder and the blocked-site list.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "CmdTestEnv.h"
#include "MinimalBrowserControl.h"
#include "LoopbackServer.h"

namespace fs = std::filesystem;
using cmdtest::CCmdEnv;
using cmdtest::LinesStartingWith;
using testsupport::ProgramResult;

namespace {

// Runs the built program with chosen arguments and checks its exit code, its output lines and the
// files it leaves. Each test has its own CCmdEnv, which writes the configuration, names paths and
// starts the program. BlockedSite describes a site that gives a results block without being
// fetched, so the tests of arguments and roots need no server. Two tests use a loopback server to
// see what was requested.
const std::string kProgram = ZEN_CMD_PROGRAM;
// Compared with the whole output, so not even the scan frame may be printed beside it.
const std::string kUsage = "<message type='error'>Usage: ZentropeCmd config-file\n</message>\n";

// The extra elements land inside the same site, after the report path. The .invalid domain is
// reserved and never resolves, so the name cannot lead to a real host.
std::string BlockedSite(const std::string& output, const std::string& extra = "") {
    return "<ProcessURL>http://zentrope-blocked-1.invalid/</ProcessURL><ReportOutputPath>" + output +
           "</ReportOutputPath>" + extra;
}

TEST(CommandLineTest, WrongArgumentCountPrintsOnlyTheUsage) {
    CCmdEnv env;
    // No argument and three arguments lie on either side of what is accepted, which is one or two.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{kProgram}, std::vector<std::string>{kProgram, "a.xml", "b", "c"}}) {
        const ProgramResult run = env.Run(args);
        EXPECT_EQ(run.output, kUsage) << args.size();
        // A wrong call has its own code, apart from the 3 of a run that reported errors.
        EXPECT_EQ(run.exitCode, 2);
    }
}

TEST(CommandLineTest, SecondArgumentIsIgnored) {
    CCmdEnv env;
    const std::string config = env.WriteConfig("<Site>" + BlockedSite(env.File("out/")) + "</Site>");
    const ProgramResult run = env.Run({kProgram, config, "ignored"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // One results block shows that the configuration was still read from the first argument.
    EXPECT_EQ(LinesStartingWith(run, "<results>").size(), 1u);
}

TEST(CommandLineTest, MissingConfigurationIsAnErrorAndTheRunCloses) {
    CCmdEnv env;
    // The folder is missing as well as the file.
    const std::string missing = env.File("nowhere/config.xml");
    const ProgramResult run = env.Run({kProgram, missing});
    EXPECT_EQ(run.exitCode, 3);
    const auto errors = LinesStartingWith(run, "<message type='error'>");
    ASSERT_EQ(errors.size(), 1u) << run.output;
    EXPECT_NE(errors[0].find("Unable to open the file"), std::string::npos);
    EXPECT_NE(errors[0].find(missing), std::string::npos);
    // Calling front or back on an empty vector is undefined, so the test stops here first.
    ASSERT_FALSE(run.lines.empty());
    // The frame is closed even though the configuration could not be opened.
    EXPECT_EQ(run.lines.back().text, "</scan>");
    EXPECT_EQ(run.lines.front().text, "<scan version='6.51.1980'>");
}

TEST(CommandLineTest, EachRootFormGivesItsSites) {
    CCmdEnv env;
    // The number of blocks equals the number of sites in the configuration: one for a single site
    // root, three for the list.
    const struct {
        std::string xml;
        std::size_t blocks;
    } cases[] = {
        {"<Site>" + BlockedSite(env.File("a/")) + "</Site>", 1},
        {"<Sites><Site>" + BlockedSite(env.File("b1/")) + "</Site><Site>" + BlockedSite(env.File("b2/")) +
             "</Site><Site>" + BlockedSite(env.File("b3/")) + "</Site></Sites>",
         3},
        {"<Tessaline.ZentropeNet.Server.ProcessWorker>" + BlockedSite(env.File("c/")) +
             "</Tessaline.ZentropeNet.Server.ProcessWorker>",
         1},
    };
    for (const auto& c : cases) {
        const ProgramResult run = env.Run({kProgram, env.WriteConfig(c.xml)});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(LinesStartingWith(run, "<results>").size(), c.blocks) << c.xml;
        // As many closing as opening lines, so no block is left open.
        EXPECT_EQ(LinesStartingWith(run, "</results>").size(), c.blocks);
    }
}

TEST(CommandLineTest, NoSiteSelectedPrintsOnlyTheFrame) {
    CCmdEnv env;
    const ProgramResult run = env.Run({kProgram, env.WriteConfig("<Sites/>")});
    EXPECT_EQ(run.exitCode, 0);
    // The opening and closing lines must be two different lines, which a single line of output
    // could not show.
    ASSERT_GE(run.lines.size(), 2u);
    EXPECT_EQ(run.lines.front().text, "<scan version='6.51.1980'>");
    EXPECT_EQ(run.lines.back().text, "</scan>");
    EXPECT_TRUE(LinesStartingWith(run, "<results>").empty());
    EXPECT_TRUE(LinesStartingWith(run, "<message").empty()) << run.output;
}

TEST(CommandLineTest, SystemTempFoldersAreRefusedAndTheNextSiteRuns) {
    CCmdEnv env;
    // One folder is the system folder itself without a final slash, the other a folder below one
    // with a slash. Both must be refused, and the third site has no folder of its own choice.
    const std::string xml = "<Sites><Site>" + BlockedSite(env.File("s1/"), "<TempDirectory>/tmp</TempDirectory>") +
                            "</Site><Site>" +
                            BlockedSite(env.File("s2/"), "<TempDirectory>/var/tmp/x/</TempDirectory>") +
                            "</Site><Site>" + BlockedSite(env.File("s3/")) + "</Site></Sites>";
    const ProgramResult run = env.Run({kProgram, env.WriteConfig(xml)});
    // Errors in the first two sites set the code, although the third one runs.
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(LinesStartingWith(run, "<message type='error'>Cannot use system folder as TempDirectory").size(), 2u)
        << run.output;
    EXPECT_EQ(LinesStartingWith(run, "<results>").size(), 1u);
    // The refusal comes before the folder would be created.
    EXPECT_FALSE(fs::exists("/var/tmp/x"));
    EXPECT_TRUE(fs::exists(env.File("s3/log.txt")));
}

TEST(CommandLineTest, OwnTempFolderIsLeftAsItWas) {
    CCmdEnv env;
    loopback::CLoopbackServer server;
    cmdtest::ServeFixtureSite(server);
    fs::create_directories(env.File("scratch"));
    // A file that was there before the run, to show that cleaning up does not take the user's
    // files.
    std::ofstream(env.File("scratch/keep.txt")) << "mine";
    const std::string xml = "<Site><ProcessURL>" + server.HttpUrl("/index.html") +
                            "</ProcessURL><ReportOutputPath>" + env.File("out/") +
                            "</ReportOutputPath><TempDirectory>" + env.File("scratch/") + "</TempDirectory></Site>";
    const ProgramResult run = env.Run({kProgram, env.WriteConfig(xml)});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // Proves that the crawl went past the start page; without a real crawl an untouched folder
    // would mean nothing.
    EXPECT_GT(server.RequestsFor("/about.html").size(), 0u);
    EXPECT_EQ(fetchtest::ReadFileBytes(env.File("scratch/keep.txt")), "mine");
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(env.File("scratch"))) {
        names.insert(entry.path().filename().string());
    }
    // Comparing the full set catches both a leftover file and a lost one.
    EXPECT_EQ(names, std::set<std::string>{"keep.txt"});
}

TEST(CommandLineTest, BlockedSiteIsNotFetched) {
    CCmdEnv env;
    loopback::CLoopbackServer server;
    cmdtest::ServeFixtureSite(server);
    // The blocked name stands only in the query, while the host is the reachable loopback server.
    // The match is therefore made on the address text and not on the host alone.
    const std::string xml = "<Site><ProcessURL>" + server.HttpUrl("/index.html?zentrope-blocked-1.invalid") +
                            "</ProcessURL><ReportOutputPath>" + env.File("out/") + "</ReportOutputPath></Site>";
    const ProgramResult run = env.Run({kProgram, env.WriteConfig(xml)});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // Counts requests for every path, so no other file of the site was asked for either.
    EXPECT_EQ(server.RequestCount(), 0u);
    EXPECT_NE(fetchtest::ReadFileBytes(env.File("out/log.txt")).find("CrawlerProcess: site blacklisted"), std::string::npos);
    // A blocked site still gets its results block and the run ends with 0.
    EXPECT_EQ(LinesStartingWith(run, "<results>").size(), 1u);
}

}  // namespace
