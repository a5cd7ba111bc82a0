// The configuration's bounds, through the built program: a file over the size
// limit is refused with one line before it is read, and elements no setting
// reads are counted in one warning naming the first.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "CmdTestEnv.h"
#include "ConfigBounds.h"

using cmdtest::CCmdEnv;
using cmdtest::LinesStartingWith;
using testsupport::ProgramResult;

namespace {

const std::string kProgram = ZEN_CMD_PROGRAM;

std::string BlockedSite(const std::string& output, const std::string& extra = "") {
    return "<ProcessURL>http://zentrope-blocked-1.invalid/</ProcessURL><ReportOutputPath>" + output +
           "</ReportOutputPath>" + extra;
}

// Well-formed, and one byte over the limit: elements the program does not
// know, as a hostile or mistaken file would hold millions of.
TEST(ConfigBounds, AConfigurationOverTheLimitIsRefusedWithOneLine) {
    CCmdEnv env;
    const std::string path = env.File("huge.xml");
    {
        std::ofstream out(path, std::ios::binary);
        const std::string head = "<Site>" + BlockedSite(env.File("out/"));
        const std::string tail = "</Site>\n";
        out << head;
        std::uintmax_t written = head.size() + tail.size();
        const std::string element = "<Unknown/>\n";
        while (written + element.size() <= kConfigurationSizeLimit) {
            out << element;
            written += element.size();
        }
        out << std::string(kConfigurationSizeLimit + 1 - written, ' ') << tail;
    }
    const ProgramResult run = env.Run({kProgram, path}, std::chrono::seconds(60));
    const auto errors = LinesStartingWith(run, "<message type='error'>");
    ASSERT_EQ(errors.size(), 1u) << run.output.substr(0, 2000);
    EXPECT_EQ(errors[0], "<message type='error'>The configuration " + path + " is " +
                             std::to_string(kConfigurationSizeLimit + 1) + " bytes, over the limit of " +
                             std::to_string(kConfigurationSizeLimit) + " bytes</message>");
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(LinesStartingWith(run, "<results>").empty());
}

// Under the file limit, yet one value past what libxml2 reads in one text or
// attribute: the limit is named, not a fault of form.
TEST(ConfigBounds, AValueOverTheParsersLimitNamesThatLimit) {
    CCmdEnv env;
    const std::string value(10'000'001, 'x');
    const struct {
        const char* name;
        std::string xml;
    } cases[] = {
        {"text", "<Site>" + BlockedSite(env.File("out/")) + "<Note>" + value + "</Note></Site>"},
        {"attribute", "<Site>" + BlockedSite(env.File("out/")) + "<Note value='" + value + "'/></Site>"},
    };
    for (const auto& c : cases) {
        const std::string config = env.WriteConfig(c.xml);
        const ProgramResult run = env.Run({kProgram, config}, std::chrono::seconds(60));
        const auto errors = LinesStartingWith(run, "<message type='error'>");
        ASSERT_EQ(errors.size(), 1u) << c.name << "\n" << run.output.substr(0, 2000);
        EXPECT_TRUE(errors[0].starts_with("<message type='error'>The configuration file " + config +
                                          " has a text or attribute value longer than the 10000000 bytes libxml2 "
                                          "allows: line 1, column "))
            << errors[0];
        EXPECT_EQ(run.exitCode, 3) << c.name;
        EXPECT_FALSE(std::filesystem::exists(env.File("out"))) << c.name;
    }
}

TEST(ConfigBounds, UnknownElementsAreCountedInOneWarningThatNamesTheFirst) {
    CCmdEnv env;
    std::string unknown;
    for (int i = 0; i < 1000; ++i) unknown += "<Nonsense" + std::to_string(i % 3) + "/>";
    const std::string config = env.WriteConfig(
        "<Sites>\n<Site>" + BlockedSite(env.File("out/"), "\n<PageLimt>3</PageLimt>" + unknown) +
        "<ExpectedResults><class name='x'/><klass/></ExpectedResults></Site>\n<Extra/></Sites>");
    const ProgramResult run = env.Run({kProgram, config});
    const auto warnings = LinesStartingWith(run, "<message type='warning'>1003 unknown elements");
    ASSERT_EQ(warnings.size(), 1u) << run.output;
    EXPECT_EQ(warnings[0], "<message type='warning'>1003 unknown elements in the configuration " + config +
                               ", ignored; the first is PageLimt at line 3</message>");
    EXPECT_EQ(LinesStartingWith(run, "<results>").size(), 1u) << run.output;

    // A configuration the program reads whole raises nothing.
    const ProgramResult clean = env.Run({kProgram, env.WriteConfig("<Site>" + BlockedSite(env.File("out2/")) + "</Site>",
                                                                  "clean.xml")});
    EXPECT_TRUE(LinesStartingWith(clean, "<message").empty()) << clean.output;
}

}  // namespace
