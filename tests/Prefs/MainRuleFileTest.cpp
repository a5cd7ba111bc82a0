// The main rule-set file from end to end: the build step that packs it, and
// the reader over a fixture packed with python3's zlib and damaged copies.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "Foundation/RazIzazuza.h"
#include "Foundation/TextConvert.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleSet.h"
#include "Prefs/RuleSetSeams.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

const fs::path& Env() {
    // Private resources with a res/Rules folder, because the tests below write, damage and delete
    // the main file there.
    return testsupport::UsePrivateEnvironment("mainrule-test", {"res/Rules"}, testsupport::Resources::Private);
}

// Runs before main, so the environment is set before a test builds its first preferences or rule
// set.
[[maybe_unused]] const bool g_envReady = (Env(), true);

using Bytes = std::string;

Bytes ReadFile(const fs::path& path) {
    // Binary mode keeps the bytes as they are. A file that can't be opened gives an empty string,
    // so callers check the size or content.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are on file when the
    // caller goes on.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Runs a command line; its exit status and standard output.
int RunCommand(const std::string& command, Bytes& output) {
    output.clear();
    FILE* pipe = popen(command.c_str(), "r");
    // -1 stands for a command that didn't run or didn't exit normally. It can't be mistaken for an
    // exit status, which lies between 0 and 255.
    if (!pipe) return -1;
    char buffer[4096];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
    // pclose waits for the child and returns a wait status, not the exit code. The output is read
    // to its end first, so a child with much to write is not cut off.
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quote(const fs::path& path) {
    // Single quotes make the shell take spaces and dollar signs literally. The path itself must
    // hold no single quote.
    return "'" + path.string() + "'";
}

// The length is given because the eleventh byte is a zero: built from the bare literal, the string
// would stop after 10 characters.
const Bytes kSignature("KVXR ROT13\0", 11);

// A zlib stream of the text, as the build step writes it.
Bytes Deflate(const Bytes& text) {
    // compressBound gives the largest size the stream can need. compress takes size as the room
    // available and writes back the length used, to which the buffer is then cut.
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    Bytes packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
             static_cast<uLong>(text.size()));
    packed.resize(size);
    return packed;
}

fs::path Fixture(const char* name) {
    return fs::path(ZEN_FIXTURES_DIR) / "rules" / name;
}

}  // namespace

// ---- The build step -------------------------------------------------------------------------

TEST(RuleSetBuildStep, TheBuiltFileIsTheSignatureAndTheSourceAsOneZlibStream) {
    const Bytes built = ReadFile(ZEN_RULESET_OUTPUT);
    ASSERT_GE(built.size(), 11u);
    // Spelled out as bytes instead of using kSignature, so a mistake in that constant can't hide
    // one in the built file.
    const unsigned char expected[11] = {0x4B, 0x56, 0x58, 0x52, 0x20, 0x52, 0x4F, 0x54, 0x31, 0x33, 0x00};
    EXPECT_EQ(built.substr(0, 11), Bytes(reinterpret_cast<const char*>(expected), 11));

    // Inflated by another implementation than the engine's.
    Bytes inflated;
    // Python skips the 11 signature bytes and inflates the rest. A damaged stream raises an
    // exception there and gives a non-zero exit status.
    ASSERT_EQ(RunCommand("python3 -c 'import sys, zlib; sys.stdout.buffer.write(zlib.decompress(open(sys.argv[1], "
                  "\"rb\").read()[11:]))' " +
                      Quote(ZEN_RULESET_OUTPUT),
                  inflated),
              0);
    EXPECT_EQ(inflated, ReadFile(ZEN_RULESET_SOURCE));
}

TEST(RuleSetBuildStep, ASourceThatIsNotAWellFormedRuleSetFailsTheBuild) {
    struct Case {
        const char* m_what;
        Bytes m_source;
        int m_status;
    };
    // The first row is the control: it shows that the program accepts these arguments, so the
    // status 1 in the others comes from their source text.
    const std::vector<Case> cases = {
        {"well-formed ruleset", "<ruleset version='1'><rules/></ruleset>", 0},
        {"not well-formed", "<ruleset version='1'><rules></ruleset>", 1},
        {"another root element", "<rules/>", 1},
        {"empty", "", 1},
    };
    const fs::path folder = Env() / "pack";
    fs::create_directories(folder);
    for (const Case& row : cases) {
        SCOPED_TRACE(row.m_what);
        const fs::path source = folder / "source.xml";
        const fs::path output = folder / "current.ruleset";
        // The row that succeeds leaves an output behind. Without the removal, the next row would
        // find that file and seem to have written one.
        fs::remove(output);
        WriteFile(source, row.m_source);
        Bytes ignored;
        EXPECT_EQ(RunCommand(Quote(ZEN_RULEPACK_PROGRAM) + " " + Quote(source) + " " + Quote(output) + " 2>/dev/null",
                      ignored),
                  row.m_status);
        EXPECT_EQ(fs::exists(output), row.m_status == 0);
        // The temporary file must be gone after success and after failure alike.
        EXPECT_FALSE(fs::exists(folder / "current.ruleset.tmp"));
    }
}

// ---- Reading the main file ------------------------------------------------------------------

namespace {

class MainRuleFile : public ::testing::Test {
protected:
    // The tests share this one path, so each writes the state it needs there before loading.
    fs::path Target() const { return Env() / "res/Rules/current.ruleset"; }
    Bytes Good() const { return ReadFile(Fixture("main/current.ruleset")); }
};

}  // namespace

TEST_F(MainRuleFile, AGoodFileLoadsWithItsVersion) {
    const Bytes good = Good();
    // The fixture was packed by python3's zlib.compress.
    ASSERT_EQ(good.substr(0, 11), kSignature);
    // The second copy has bytes after the end of the zlib stream, which must make no difference to
    // the load.
    for (const Bytes& bytes : {good, good + "trailing bytes after the stream"}) {
        SCOPED_TRACE(bytes.size());
        WriteFile(Target(), bytes);
        testhost::Reset();
        CPrefs& prefs = GetRuleGlobalPrefs();
        // Set to 2 beforehand so that the 1 expected after the load proves that loading the file
        // under res/Rules sets the switch.
        prefs.m_rulesLocation = 2;
        CRuleSet set;
        set.LoadRuleSetFile();
        EXPECT_TRUE(testhost::Messages().empty());
        EXPECT_EQ(set.m_version, "2026.05");
        EXPECT_EQ(prefs.m_rulesLocation, 1);
        // Categories are looked up in the main file's own layout.
        const CRule* rule = set.FindRule("ErrMainRule");
        ASSERT_NE(rule, nullptr);
        ASSERT_NE(rule->FindCategoryRef("ErrGeneral"), nullptr);
        EXPECT_EQ(rule->FindCategoryRef("ErrGeneral")->m_classId, "ERR");
        EXPECT_EQ(set.FindCategory("ERR", "ErrGeneral")->m_fullName, MakeUtf("General errors"));
    }
}

TEST_F(MainRuleFile, AFileThatCannotBeReadIsReportedOnceAndChangesNothing) {
    const Bytes good = Good();
    Bytes otherByte = good;
    // Index 10 is the zero byte that closes the signature. The rest of the file stays intact, so
    // the signature check alone can refuse it.
    otherByte[10] = 'X';
    Bytes otherName = good;
    otherName.replace(0, 4, "KVXQ");
    // Signature and stream are both good here, so the load gets as far as the XML parser before it
    // fails.
    const Bytes malformed = kSignature + Deflate("<ruleset version='9'><rules></ruleset>");

    struct Case {
        const char* m_what;
        // A function instead of bytes, because one case deletes the file. The lambdas hold
        // references to the locals above, which outlive the loop.
        std::function<void(const fs::path&)> m_make;
    };
    const std::vector<Case> cases = {
        {"11th byte not 0", [&](const fs::path& p) { WriteFile(p, otherByte); }},
        {"first four bytes not KVXR", [&](const fs::path& p) { WriteFile(p, otherName); }},
        {"10 bytes only", [&](const fs::path& p) { WriteFile(p, good.substr(0, 10)); }},
        {"stream cut short", [&](const fs::path& p) { WriteFile(p, good.substr(0, good.size() - 8)); }},
        {"file missing", [&](const fs::path& p) { fs::remove(p); }},
        {"inflated text malformed", [&](const fs::path& p) { WriteFile(p, malformed); }},
    };
    const std::string expected =
        "<message type='info'>Failed to load the rule file " + Target().string() + ".</message>\n";

    for (const Case& row : cases) {
        SCOPED_TRACE(row.m_what);
        row.m_make(Target());

        testhost::Reset();
        CRuleSet set;
        // The set starts with a version and a rule, so a failed load that cleared or half replaced
        // its content would be noticed.
        set.m_version = "kept";
        CRule* kept = new CRule();
        kept->m_ruleId = "Kept";
        set.AddRule(kept);
        EXPECT_NO_THROW(set.LoadRuleSetFile());
        // Comparing the whole list with a single line also fails when the same problem is reported
        // twice.
        EXPECT_EQ(testhost::MessageLines(), std::vector<std::string>{expected});
        EXPECT_EQ(testhost::ExitCode(), 0);
        EXPECT_EQ(set.m_version, "kept");
        EXPECT_EQ(set.FindRule("Kept"), kept);
        EXPECT_EQ(set.m_rules.size(), 1u);

        // Start-up reports it the same way and completes.
        testhost::Reset();
        CRazIzazuza::Init(true);
        const std::vector<std::string> journal = testhost::Journal();
        // Checked fatally because the next line indexes from the end, and size() - 2 would wrap
        // round on a shorter journal.
        ASSERT_GE(journal.size(), 2u);
        EXPECT_EQ(journal[journal.size() - 2], "100");
        EXPECT_EQ(journal.back(), "");
        EXPECT_EQ(testhost::MessageLines(), std::vector<std::string>{expected});
        // Ends the engine before the next row damages the file in another way and starts it again.
        CRazIzazuza::Term();
    }
}

TEST_F(MainRuleFile, AGivenVersionMustBeOlderThanTheFiles) {
    WriteFile(Target(), Good());
    const WideString path = Utf8ToWide(Target().string());
    struct Case {
        const char* m_given;
        bool m_taken;
    };
    // An empty version and 2026.04 come before 2026.05, so the file is taken. The equal 2026.05,
    // the longer 2026.050 and 2027 are not older, so it is refused.
    for (const Case& row : {Case{"", true}, Case{"2026.04", true}, Case{"2026.0", true}, Case{"2026.05", false},
                            Case{"2026.050", false}, Case{"2027", false}}) {
        SCOPED_TRACE(row.m_given);
        CRuleSet set;
        std::string version = row.m_given;
        EXPECT_EQ(set.OpenRuleFile(path.c_str(), version), row.m_taken);
        // The version goes in and comes out: a file that is taken replaces it with its own, and a
        // refusal leaves the given one as it was.
        EXPECT_EQ(version, row.m_taken ? "2026.05" : row.m_given);
        // A refused file must add no rules either, so the version check has to come before the set
        // is filled.
        EXPECT_EQ(set.FindRule("ErrMainRule") != nullptr, row.m_taken);
    }
}
