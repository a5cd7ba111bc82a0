// Errors that say what happened: each is one message line naming the file or
// folder and the cause the system gave, never a cause of some other step.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CmdTestEnv.h"
#include "LoopbackServer.h"

namespace fs = std::filesystem;
using cmdtest::CCmdEnv;
using cmdtest::LinesStartingWith;
using testsupport::ProgramResult;

namespace {

const std::string kProgram = ZEN_CMD_PROGRAM;

std::string Config(const std::string& start, const std::string& output) {
    return "<Site><ProcessURL>" + start + "</ProcessURL><ReportOutputPath>" + output + "</ReportOutputPath></Site>";
}

// Every message of the run, each checked to be a whole line of its own.
std::vector<std::string> ErrorLines(const ProgramResult& run) {
    for (const testsupport::ProgramLine& line : run.lines) {
        if (line.text.starts_with("<message")) {
            EXPECT_TRUE(line.text.ends_with("</message>")) << line.text;
        } else {
            EXPECT_TRUE(line.text.starts_with("<")) << "a message went on: " << line.text;
        }
    }
    return LinesStartingWith(run, "<message type='error'>");
}

std::string ErrorLine(const std::string& text) { return "<message type='error'>" + text + "</message>"; }

// The words that run a command in a mount namespace of its own, where a
// folder can be made read-only without touching the machine's mounts; empty
// where the system allows no such namespace.
std::vector<std::string> PrivateMountCommand() {
    std::string unshare;
    for (const char* path : {"/usr/bin/unshare", "/bin/unshare"}) {
        if (unshare.empty() && ::access(path, X_OK) == 0) unshare = path;
    }
    if (unshare.empty()) return {};
    for (const char* option : {"-m", "-rm"}) {
        if (::geteuid() != 0 && std::string(option) == "-m") continue;
        const std::string probe = unshare + " " + option + " true >/dev/null 2>&1";
        if (std::system(probe.c_str()) == 0) return {unshare, option, "/bin/sh", "-c"};
    }
    return {};
}

TEST(ErrorLineTest, AReadOnlyOutputFolderIsNamedWithItsCause) {
    const std::vector<std::string> unshare = PrivateMountCommand();
    if (unshare.empty()) GTEST_SKIP() << "no private mount namespace here";
    CCmdEnv env;
    const std::string locked = env.File("locked");
    fs::create_directories(locked + "/out");
    const std::string config = env.WriteConfig(Config("http://zentrope-blocked-1.invalid/", locked + "/out/"));
    // The folder made read-only inside the namespace only, as a read-only
    // file system would be.
    std::vector<std::string> argv = unshare;
    argv.push_back("mount --bind '" + locked + "' '" + locked + "' && mount -o remount,ro,bind '" + locked + "' '" +
                   locked + "' && exec \"$0\" \"$1\"");
    argv.push_back(kProgram);
    argv.push_back(config);
    const ProgramResult run = env.Run(argv);
    EXPECT_EQ(run.exitCode, 3) << run.output;
    EXPECT_EQ(ErrorLines(run),
              std::vector<std::string>{ErrorLine("Cannot write in the output folder " + locked + "/out/: Read-only file system")});
    EXPECT_TRUE(LinesStartingWith(run, "<results>").empty());
    EXPECT_TRUE(fs::is_empty(locked + "/out"));
}

// The rows any user can make: the cause is the one the failing step met.
TEST(ErrorLineTest, OutputThatCannotBeWrittenIsNamedWithItsCause) {
    loopback::CLoopbackServer server;
    cmdtest::ServeFixtureSite(server);
    CCmdEnv env;
    std::ofstream(env.File("plain")) << "a file, not a folder";
    fs::create_directories(env.File("taken/report.qzrk"));
    const struct {
        const char* name;
        std::string output;
        std::string said;
    } cases[] = {
        {"output folder below a file", env.File("plain/out/"),
         "Cannot write in the output folder " + env.File("plain/out/") + ": Not a directory"},
        // The document's name is a folder: the save fails at the end, and its
        // cause goes on the same line as the file.
        {"document name taken by a folder", env.File("taken/"),
         "Unable to save the file " + env.File("taken/report.qzrk") + ". Is a directory"},
    };
    for (const auto& c : cases) {
        const ProgramResult run = env.Run({kProgram, env.WriteConfig(Config(server.HttpUrl("/index.html"), c.output))});
        EXPECT_EQ(run.exitCode, 3) << c.name << "\n" << run.output;
        EXPECT_EQ(ErrorLines(run), std::vector<std::string>{ErrorLine(c.said)}) << c.name;
        ASSERT_FALSE(run.lines.empty()) << c.name;
        EXPECT_EQ(run.lines.back().text, "</scan>") << c.name;
    }
}

}  // namespace
