// Configuration mistakes a new user makes: each is named in an error message
// line, the run checks nothing, exits with 3 and leaves the output folder
// alone; an output path without its final "/" is still a folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CmdTestEnv.h"

namespace fs = std::filesystem;
using cmdtest::CCmdEnv;
using cmdtest::LinesStartingWith;
using testsupport::ProgramResult;

namespace {

// Runs the built program on configurations the test writes and judges it from outside, by exit
// code, console lines and what appears on disk. One test walks a table of faulty configurations
// that must end in 3; the other two give acceptable values and expect 0. A CCmdEnv made at the
// start of a test supplies the paths, writes the configuration and starts the program.
const std::string kProgram = ZEN_CMD_PROGRAM;
// A start address the program never fetches, should a check let it through.
const std::string kNowhere = "<ProcessURL>http://zentrope-blocked-1.invalid/</ProcessURL>";

TEST(ConfigErrorTest, EachMistakeIsNamedAndNothingRuns) {
    CCmdEnv env;
    const std::string out = "<ReportOutputPath>" + env.File("out/") + "</ReportOutputPath>";
    const struct {
        const char* name;
        std::string xml;
        std::vector<std::string> said;  // all in one error line
    } cases[] = {
        {"malformed", "<Site>\n" + kNowhere + "\n" + out + "\n<PageLimit>5</Site>\n",
         {"config.xml", "is not well-formed XML", "line 4", "PageLimit"}},
        {"wrong root", "<Config><Site>" + kNowhere + out + "</Site></Config>", {"Config", "Site, Sites"}},
        {"bad address", "<Site><ProcessURL>http://exa mple.com:99999/</ProcessURL>" + out + "</Site>",
         {"ProcessURL", "http://exa mple.com:99999/"}},
        {"relative address", "<Site><ProcessURL>index.html</ProcessURL>" + out + "</Site>", {"ProcessURL", "index.html"}},
        {"number", "<Site>" + kNowhere + out + "<PageLimit>abc</PageLimit></Site>", {"PageLimit", "abc"}},
        {"expected count", "<Site>" + kNowhere + out + "<ExpectedResults><class name='ALL' expected='none'/></ExpectedResults></Site>",
         {"expected", "none"}},
        {"boolean", "<Site>" + kNowhere + out + "<UseRobotsTxt>yes</UseRobotsTxt></Site>", {"UseRobotsTxt", "yes"}},
        {"scope", "<Site>" + kNowhere + out + "<Scope>scopeSite</Scope></Site>", {"Scope", "scopeSite"}},
        {"second site", "<Sites><Site>" + kNowhere + out + "</Site><Site>" + kNowhere + out +
                            "<SaveSiteFile>no</SaveSiteFile></Site></Sites>",
         {"SaveSiteFile", "no"}},
    };
    for (const auto& c : cases) {
        const ProgramResult run = env.Run({kProgram, env.WriteConfig(c.xml)});
        EXPECT_EQ(run.exitCode, 3) << c.name << "\n" << run.output;
        const auto errors = LinesStartingWith(run, "<message type='error'>");
        // Exactly one error line, and an ASSERT because errors[0] is read next. A failure here
        // ends the whole test, so the cases after it are not tried.
        ASSERT_EQ(errors.size(), 1u) << c.name << "\n" << run.output;
        for (const std::string& part : c.said) EXPECT_NE(errors[0].find(part), std::string::npos) << c.name << ": " << part;
        EXPECT_TRUE(LinesStartingWith(run, "<results>").empty()) << c.name;
        ASSERT_FALSE(run.lines.empty());
        // The closing tag is expected even when the run is refused, so the console output stays a
        // complete document.
        EXPECT_EQ(run.lines.back().text, "</scan>") << c.name;
        // All cases share one folder, so a case that creates "out" also fails this check for the
        // cases after it.
        EXPECT_FALSE(fs::exists(env.File("out"))) << c.name;
    }
}

TEST(ConfigErrorTest, ValuesThatReadAsTheirTypePass) {
    CCmdEnv env;
    // Blanks around a number and negative numbers are accepted. No count can equal -1, so the exit
    // code 0 also shows that an expected value of -1 does not count as a missed expectation, which
    // would give 4.
    const ProgramResult run = env.Run(
        {kProgram, env.WriteConfig("<Site>" + kNowhere + "<ReportOutputPath>" + env.File("out/") +
                                   "</ReportOutputPath><PageLimit> 12 </PageLimit><RetryCount>-1</RetryCount>"
                                   "<UseRobotsTxt>false</UseRobotsTxt><SaveSiteFile>true</SaveSiteFile>"
                                   "<Scope>scopeFolder</Scope><ExpectedResults><class name='ALL' expected='-1'/>"
                                   "</ExpectedResults></Site>")});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(LinesStartingWith(run, "<results>").size(), 1u);
}

TEST(ConfigErrorTest, OutputPathWithoutSlashIsAFolder) {
    CCmdEnv env;
    const ProgramResult run = env.Run(
        {kProgram, env.WriteConfig("<Site>" + kNowhere + "<ReportOutputPath>" + env.File("out") + "</ReportOutputPath></Site>")});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(fs::exists(env.File("out/log.txt")));
    // Joining path and file name as plain text would give "outlog.txt" and "outtemp" beside the
    // folder.
    EXPECT_FALSE(fs::exists(env.File("outlog.txt")));
    EXPECT_FALSE(fs::exists(env.File("outtemp")));
    // The run's temporary folder, made inside, is gone with its parent.
    EXPECT_FALSE(fs::exists(env.File("out/temp")));
}

}  // namespace
