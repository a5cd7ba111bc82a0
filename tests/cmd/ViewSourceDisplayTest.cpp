// A view-source page of a report, as headless Chromium renders it: the source
// block keeps its white space in a monospace font, and the page links back
// to the report's start page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "CmdTestEnv.h"
#include "LoopbackServer.h"
#include "MinimalBrowserControl.h"

namespace fs = std::filesystem;
using cmdtest::CCmdEnv;
using testsupport::ProgramResult;

namespace {

// Runs the program on the fixture site, picks a source page from its report and lets headless
// Chromium load a copy with a script added. The script stores computed styles and the link's
// target as attributes of the root element, and the test reads them from the dumped DOM. Without
// Chromium the test is skipped, or fails if CI is "true".
const std::string kProgram = ZEN_CMD_PROGRAM;

// Returns the first of four fixed paths that exists, or an empty string; PATH is not searched.
std::string Chromium() {
    for (const char* folder : {"/usr/bin/", "/usr/local/bin/"}) {
        for (const char* name : {"chromium", "chromium-browser"}) {
            if (fs::exists(std::string(folder) + name)) return std::string(folder) + name;
        }
    }
    return std::string();
}

// Shows what the browser computed as attributes of <html>, for --dump-dom.
constexpr const char* kProbe =
    "<script>addEventListener('load', function () {"
    " var source = document.querySelector('div.source');"
    " var line = source && source.querySelector('p > code:nth-child(2)');"
    " var back = document.querySelector('p.back a');"
    " var root = document.documentElement;"
    " root.setAttribute('data-white-space', source ? getComputedStyle(source).whiteSpace : 'none');"
    " root.setAttribute('data-line-white-space', line ? getComputedStyle(line).whiteSpace : 'none');"
    " root.setAttribute('data-font', source ? getComputedStyle(source).fontFamily : 'none');"
    " root.setAttribute('data-back', back ? back.href : 'none');"
    "});</script>";

// Returns the text up to the next double quote. Quotes inside a value are dumped as &quot;, so a
// quoted font name does not cut it short. "missing" means the script set no such attribute, while
// "none" means it ran but did not find the element. The name goes into the pattern as it is and
// must hold no regex characters.
std::string Attribute(const std::string& dom, const std::string& name) {
    const std::regex pattern(name + "=\"([^\"]*)\"");
    std::smatch match;
    return std::regex_search(dom, match, pattern) ? match[1].str() : std::string("missing");
}

TEST(ViewSourceDisplayTest, SourceKeepsItsWhiteSpaceInMonospaceAndLinksBack) {
    const std::string browser = Chromium();
    if (browser.empty()) {
        const char* ci = std::getenv("CI");
        if (ci && std::strcmp(ci, "true") == 0) FAIL() << "chromium is not installed";
        GTEST_SKIP() << "chromium is not installed";
    }
    CCmdEnv env;
    env.AddRuleFile("cmd/rules/cmd.rules.xml");
    loopback::CLoopbackServer server;
    cmdtest::ServeFixtureSite(server);
    const std::string out = env.File("out/");
    const ProgramResult run = env.Run({kProgram, env.WriteConfig("<Site><ProcessURL>" + server.HttpUrl("/index.html") +
                                                                 "</ProcessURL><ReportOutputPath>" + out +
                                                                 "</ReportOutputPath></Site>")});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::string page;
    for (const fs::directory_entry& entry : fs::directory_iterator(out + "report/res")) {
        // Directory order is unspecified and the last match wins, so the checks must hold for
        // whichever source page is picked.
        if (entry.path().string().find(".view.htm") != std::string::npos) page = entry.path().string();
    }
    ASSERT_FALSE(page.empty());
    // A copy beside the page, so that its relative links stay as they are.
    const std::string probe = page + ".probe.htm";
    // The script follows the page's own markup; the parser still runs it, and its load handler
    // waits for the style sheets. The unnamed stream is closed before the browser starts.
    std::ofstream(probe) << fetchtest::ReadFileBytes(page) << kProbe;

    const std::string dump = env.File("dom.html");
    // The profile lies in the test's folder, apart from any user's. Only the DOM goes to the dump
    // file, as error output is dropped.
    const std::string command = "'" + browser + "' --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir='" +
                                env.File("profile") + "' --virtual-time-budget=2000 --dump-dom 'file://" + probe +
                                "' > '" + dump + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string dom = fetchtest::ReadFileBytes(dump);
    const std::string whiteSpace = Attribute(dom, "data-white-space");
    EXPECT_TRUE(whiteSpace == "pre" || whiteSpace == "pre-wrap") << whiteSpace;
    // Checked apart from the block, because a rule on the inner element could override the
    // inherited value.
    const std::string lineWhiteSpace = Attribute(dom, "data-line-white-space");
    EXPECT_TRUE(lineWhiteSpace == "pre" || lineWhiteSpace == "pre-wrap") << lineWhiteSpace;
    EXPECT_NE(Attribute(dom, "data-font").find("monospace"), std::string::npos) << Attribute(dom, "data-font");
    const std::string back = Attribute(dom, "data-back");
    // Searching backwards from position 0 tests the prefix only. The test stops here on failure,
    // since substr(7) would throw on a short text such as "none".
    ASSERT_EQ(back.rfind("file://", 0), 0u) << back;
    // Resolves ".." and symbolic links on both sides, and throws if either file does not exist.
    EXPECT_EQ(fs::canonical(back.substr(7)), fs::canonical(out + "report/map.htm"));
}

}  // namespace
