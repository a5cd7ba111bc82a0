// robots.txt: fetch outcomes by status, line-based reading with recovery,
// group selection for our agents, the pattern links a site stores, and the
// public reference cases (RFC 9309 examples and the verdict checks of a
// public robots.txt test suite).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "Crawl/Link.h"
#include "Fetch/RobotsTxt.h"
#include "Foundation/DebugLog.h"
#include "Prefs/Rule.h"
#include "Prefs/RuleSet.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kRoot = "http://example.com";
// This address appears in the logged syntax errors, while the rules themselves are scoped to
// kRoot.
constexpr const char* kStart = "http://example.com/start.html";

// Binary mode keeps line ends as they are on disk. A file that cannot be opened gives an empty
// string, not an error.
std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The path is appended as it is, without escaping, so it has to begin with '/'.
std::string Url(const std::string& path) {
    return std::string(kRoot) + path;
}

// The pointers are borrowed from the robots object, which must outlive the returned list and still
// hold its links.
std::vector<CLink*> Links(const CRobotsTxt& robots) {
    std::vector<CLink*> links;
    for (const auto& link : robots.GetPatternLinks()) links.push_back(link.get());
    return links;
}

// The verdict of the robots object, checked against the verdict a site
// reaches from the stored pattern links.
bool Blocked(const CRobotsTxt& robots, const std::string& url) {
    const bool direct = robots.IsBlocked(url.c_str());
    // Both kAllowed and kNoRule count as not blocked here, because IsBlocked() gives just a yes or
    // no to compare with.
    const bool throughLinks = CRobotsMatcher::MatchPatternLinks(Links(robots), url.c_str()) == RobotsVerdict::kDisallowed;
    // A disagreement is recorded but does not stop the test, and the caller still gets the direct
    // verdict. Each use of this helper thus checks the stored links as well.
    EXPECT_EQ(direct, throughLinks) << "pattern links disagree for " << url;
    return direct;
}

class RobotsTxtTest : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::Reset();
        // The process id and the test name keep tests that run at the same time out of each
        // other's directory.
        m_dir = fs::temp_directory_path() / ("zen-robots-" + std::to_string(getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A directory left by an earlier run is removed first, so that no old log or input file
        // can be read as a result of this test.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        // The log file lies in m_dir, so logging starts after the directory has been made and
        // TearDown() stops it before the directory is removed.
        g_theLog.StartLogging(kLogInfo | kLogError, (m_dir / "test.log").wstring().c_str());
    }
    void TearDown() override {
        g_theLog.StopLogging();
        fs::remove_all(m_dir);
    }

    // Every log line so far, without its time and thread prefix.
    std::vector<std::string> LogLines() {
        // Logging is stopped so that the file is complete before it is read. Nothing is recorded
        // afterwards until StartLogging() is called again, which is why loops that read the log
        // restart it for each row.
        g_theLog.StopLogging();
        const std::string bytes = ReadBytes(m_dir / "test.log");
        std::vector<std::string> lines;
        std::size_t start = 0;
        // Each turn takes the text up to the next newline and moves one byte past it. Text after
        // the last newline is not returned.
        for (std::size_t at; (at = bytes.find('\n', start)) != std::string::npos; start = at + 1) {
            std::string line = bytes.substr(start, at - start);
            const std::size_t prefixEnd = line.find("] ");
            // The prefix is cut only from a line that begins with '[', so a "] " inside an
            // unprefixed message does no harm.
            if (line.rfind("[", 0) == 0 && prefixEnd != std::string::npos) line.erase(0, prefixEnd + 2);
            const std::string marker = "************ERROR************";
            // The error marker is looked for after the prefix has gone, because it is expected at
            // the start of what remains. Tests can then compare the bare message for both log
            // levels.
            if (line.rfind(marker, 0) == 0) line.erase(0, marker.size());
            // Empty lines are dropped, so counts and indexes in the tests refer to messages alone.
            if (!line.empty()) lines.push_back(line);
        }
        return lines;
    }

    // Matches keep their order in the log. Since this goes through LogLines(), it also ends the
    // recording, so a test calls it after the work whose messages it wants.
    std::vector<std::string> LinesContaining(const std::string& text) {
        std::vector<std::string> found;
        for (const std::string& line : LogLines())
            if (line.find(text) != std::string::npos) found.push_back(line);
        return found;
    }

    fs::path WriteFile(const std::string& name, const std::string& bytes) {
        const fs::path path = m_dir / name;
        // The temporary stream is destroyed at the end of this statement, so the bytes are written
        // and the file is closed before the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Parses the text straight from memory, bypassing the status decision and the copy on disk
    // that Process() works with. The defaults suit most tests; a test of other agents or another
    // origin passes its own.
    static std::unique_ptr<CRobotsTxt> Compile(const std::string& text,
                                               std::vector<NarrowString> agents = CRepCompiler::DefaultAgents(),
                                               const char* root = kRoot) {
        auto robots = std::make_unique<CRobotsTxt>(root, kStart, std::move(agents));
        robots->ParseBytes(text);
        return robots;
    }

    fs::path m_dir;
};

// The first field is the text of a robots.txt, not a file name. The paths are completed with kRoot
// by ExpectVerdicts(), and "allowed" covers both an allow rule and the lack of any rule.
struct VerdictCase {
    const char* file;
    std::vector<const char*> blocked;
    std::vector<const char*> allowed;
};

// The checks do not stop at a failure, so one run shows each wrong path of the row. Both loops go
// through Blocked(), which also compares the stored links.
void ExpectVerdicts(const VerdictCase& row, const CRobotsTxt& robots) {
    for (const char* path : row.blocked) EXPECT_TRUE(Blocked(robots, Url(path))) << path;
    for (const char* path : row.allowed) EXPECT_FALSE(Blocked(robots, Url(path))) << path;
}

}  // namespace

// ---- The robots.txt verdict table (own agent zentrope) ------------------------------

TEST_F(RobotsTxtTest, VerdictTableForOurAgent) {
    // Rules before the first agent line belong to no group, so "/a" stays free in the Crawl-delay
    // row, while a Sitemap line between agent and rule does not end the group. A group that names
    // us but has no rules still displaces the star group and leaves everything open. Two star
    // groups are merged, and the allow wins their tie on "/a" in either order.
    const std::vector<VerdictCase> rows = {
        {"User-agent: *\nDisallow: /\n", {"/", "/a", "/x/y?z=1", "/private/open/x"}, {}},
        {"User-agent: Zentrope\nDisallow: /z\n\nUser-agent: *\nDisallow: /s\n", {"/z", "/zz/y"}, {"/s", "/"}},
        {"User-agent: *\nDisallow: /s\n\nUser-agent: Zentrope\nDisallow: /z\n", {"/z", "/zz/y"}, {"/s", "/"}},
        {"User-agent: *\nDisallow: /private\nAllow: /private/open\n",
         {"/private/x", "/privateer", "/private"},
         {"/private/open/x", "/private/open", "/public"}},
        {"User-agent: *\nDisallow: /*.php\n", {"/x.php", "/x.php?a=1", "/d/x.php/y"}, {"/x.html", "/php"}},
        {"User-agent: *\nDisallow: /x$\n", {"/x"}, {"/x/", "/xy", "/x?y", "/"}},
        {"User-agent: *\nDisallow: /*.exe$\n", {"/a.exe/b.exe", "/a.exe"}, {"/a.exe/b", "/a.exe?x"}},
        {"User-agent: *\nDisallow: *\n", {"/", "/a", "/b/c?d"}, {}},
        {"Crawl-delay: 5\nDisallow: /a\nUser-agent : *\nSitemap: http://example.com/s.xml\nDisallow: /b\n",
         {"/b", "/bb"},
         {"/a", "/"}},
        {"User-agent: *\nDisallow: /\nUser-agent: zentrope\n", {}, {"/", "/a", "/b/c"}},
        {"User-agent: *\nDisallow: /a\n\nUser-agent: *\nAllow: /a\n", {}, {"/a", "/ab"}},
        {"User-agent: *\nAllow: /a\n\nUser-agent: *\nDisallow: /a\n", {}, {"/a", "/ab"}},
    };
    for (const VerdictCase& row : rows) {
        SCOPED_TRACE(row.file);
        // The compiled object is a temporary that lives until this call returns, which is long
        // enough for the links borrowed from it.
        ExpectVerdicts(row, *Compile(row.file));
    }
}

// The stored URL gets a '*' after the slash to show that the rule is a prefix, while the alias
// keeps the rule as written.
TEST_F(RobotsTxtTest, DisallowAllGivesOneEntireSitePattern) {
    auto robots = Compile("User-agent: *\nDisallow: /\n");
    // The size is asserted before the first element is used, so an empty list ends the test
    // instead of being indexed.
    ASSERT_EQ(robots->GetPatternLinks().size(), 1u);
    const CLink& link = *robots->GetPatternLinks()[0];
    EXPECT_EQ(link.GetKind(), kLinkPattern);
    EXPECT_STREQ(link.GetUrlText(), "http://example.com/*");
    EXPECT_STREQ(link.GetAlias().c_str(), "/");
    EXPECT_EQ(LinesContaining("CRepCompiler::BlockLinks: path / blocks entire site for our agent").size(), 1u);
}

TEST_F(RobotsTxtTest, PatternLinksKeepTheRuleAsWrittenInByteOrder) {
    auto robots = Compile(
        "User-agent: *\n"
        "Disallow: /private\n"
        "Allow: /private/open\n"
        "Disallow: /*.php\n"
        "Disallow: /x$\n"
        "Disallow: /caf%C3%A9\n");
    struct Expected {
        const char* alias;
        int kind;
        const char* url;
    };
    const std::vector<Expected> expected = {
        {"/*.php", kLinkPattern, "http://example.com/*.php"},
        {"/caf%C3%A9", kLinkPattern, "http://example.com/caf%C3%A9*"},
        {"/private", kLinkPattern, "http://example.com/private*"},
        {"/private/open", kLinkAllowPattern, "http://example.com/private/open*"},
        {"/x$", kLinkPattern, "http://example.com/x"},
    };
    const auto& links = robots->GetPatternLinks();
    // Both containers are indexed together below, so unequal sizes must end the test here.
    ASSERT_EQ(links.size(), expected.size());
    for (std::size_t i = 0; i < links.size(); ++i) {
        SCOPED_TRACE(expected[i].alias);
        EXPECT_STREQ(links[i]->GetAlias().c_str(), expected[i].alias);
        EXPECT_EQ(links[i]->GetKind(), expected[i].kind);
        EXPECT_STREQ(links[i]->GetUrlText(), expected[i].url);
        // A pattern link comes from robots.txt and not from a page, so it has no page to point
        // back to.
        EXPECT_EQ(links[i]->GetFromPage(), nullptr);
    }
    const std::vector<std::string> lines = LinesContaining("CRepCompiler::BlockLinks:");
    // There is one message for each rule, in the order of the links, so index 3 is the allow rule
    // "/private/open".
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "CRepCompiler::BlockLinks: path /*.php blocked for our agent");
    EXPECT_EQ(lines[3], "CRepCompiler::BlockLinks: path /private/open allowed for our agent");
    // The parser's spelling of the same address is blocked through the rule.
    EXPECT_TRUE(Blocked(*robots, Url("/caf%c3%a9/menu")));
    // The raw bytes and the lower-case escapes both normalise to "%C3%A9", the form the rule has.
    EXPECT_TRUE(Blocked(*robots, "http://example.com/caf\xC3\xA9"));

    // Taking the links leaves the verdicts in place.
    auto taken = robots->TakePatternLinks();
    EXPECT_EQ(taken.size(), 5u);
    // IsBlocked() is asked directly, because Blocked() would compare it with links that have been
    // handed over to the caller.
    EXPECT_TRUE(robots->IsBlocked(Url("/private/x").c_str()));
}

TEST_F(RobotsTxtTest, HtmlServedAsRobotsTxtGivesNoRuleAndLogsItsLines) {
    // The last line contains "User-agent:" and "Disallow:", but a record has to begin its line, so
    // no group is opened. The blank third line is no error, which is why the reported numbers go
    // from 2 to 4.
    auto robots = Compile(
        "<!DOCTYPE html>\n"
        "<html><head><title>Not here</title></head>\n"
        "\n"
        "<body>User-agent: *<br>Disallow: /</body></html>\n");
    // Without a readable record nothing is restricted; a page served in place of the file does not
    // close the site.
    EXPECT_TRUE(robots->GetPatternLinks().empty());
    EXPECT_FALSE(Blocked(*robots, Url("/")));
    const std::vector<std::string> errors = LinesContaining("ROBOTS.TXT");
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0], "ROBOTS.TXT syntax error (http://example.com/start.html) at line 1");
    EXPECT_EQ(errors[1], "ROBOTS.TXT syntax error (http://example.com/start.html) at line 2");
    EXPECT_EQ(errors[2], "ROBOTS.TXT syntax error (http://example.com/start.html) at line 4");
}

// ---- Fetch outcomes by status ---------------------------------------------------------

TEST_F(RobotsTxtTest, StatusDecidesBetweenParsingBlockingAndNothing) {
    // The same readable file is offered with each status. It blocks "/a" but not "/b", so a
    // blocked "/b?c" shows that the whole site was closed, and a free "/a" shows that the file was
    // ignored.
    const fs::path file = WriteFile("robots.txt", "User-agent: *\nDisallow: /a\n");
    enum Outcome { kParsed, kBlockAll, kNone };
    // The flag tells whether a message with the status is expected in the log. It is compared for
    // the two outcomes without parsing; the parsed rows do not look at it.
    struct Row {
        int status;
        Outcome outcome;
        bool logged;
    };
    // Statuses from 200 to 299 are parsed. The 5xx rows, 900 to 904 and 1000 close the whole site,
    // while the 4xx rows, 301 and 1004 give no rule. Of these last, 401 and 403 alone are logged.
    const std::vector<Row> rows = {
        {200, kParsed, false}, {203, kParsed, false},  {299, kParsed, false},  {404, kNone, false},
        {410, kNone, false},   {400, kNone, false},    {401, kNone, true},     {403, kNone, true},
        {301, kNone, false},   {1004, kNone, false},   {500, kBlockAll, true}, {503, kBlockAll, true},
        {599, kBlockAll, true}, {900, kBlockAll, true}, {901, kBlockAll, true}, {902, kBlockAll, true},
        {903, kBlockAll, true}, {904, kBlockAll, true}, {1000, kBlockAll, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        // The previous row stopped the log when it read it. The lines of this row must not mix
        // with older ones, since a message could then be found that this row did not write.
        g_theLog.StartLogging(kLogInfo | kLogError, (m_dir / "test.log").wstring().c_str());
        CRobotsTxt robots(kRoot, kStart);
        robots.Process(row.status, file.wstring());
        // The log is read once, before the checks, and the lambda below searches this copy.
        const std::vector<std::string> lines = LogLines();
        // Whole lines are compared, so a message that merely contains the expected text does not
        // count.
        auto has = [&](const std::string& text) {
            for (const std::string& line : lines)
                if (line == text) return true;
            return false;
        };
        switch (row.outcome) {
        case kParsed:
            EXPECT_TRUE(Blocked(robots, Url("/a")));
            EXPECT_FALSE(Blocked(robots, Url("/b")));
            break;
        case kBlockAll: {
            EXPECT_TRUE(Blocked(robots, Url("/")));
            EXPECT_TRUE(Blocked(robots, Url("/b?c")));
            // A failed assertion returns from the test and not just from this row, so later
            // statuses are then not tried.
            ASSERT_EQ(robots.GetPatternLinks().size(), 1u);
            const CLink& link = *robots.GetPatternLinks()[0];
            EXPECT_EQ(link.GetKind(), kLinkPattern);
            EXPECT_STREQ(link.GetUrlText(), "http://example.com/*");
            EXPECT_STREQ(link.GetAlias().c_str(), "/");
            // The comparison works in both directions: a message that is missing and one that
            // should not be there both fail.
            EXPECT_EQ(has("CRobotsTxt::Process: robots.txt unreachable status=" + std::to_string(row.status) +
                          ", blocking entire site"),
                      row.logged);
            break;
        }
        case kNone:
            EXPECT_TRUE(robots.GetPatternLinks().empty());
            EXPECT_FALSE(Blocked(robots, Url("/a")));
            EXPECT_EQ(has("CRobotsTxt::Process: robots.txt returned status=" + std::to_string(row.status)),
                      row.logged);
            break;
        }
        // Only the site's own origin is ever restricted.
        EXPECT_FALSE(robots.IsBlocked("http://other.example/a"));
    }
}

// A success status with an unreadable copy ends like a file without rules. It does not close the
// site as a server error does, and the attempt leaves one line in the log.
TEST_F(RobotsTxtTest, CopyThatCannotBeOpenedGivesNoRule) {
    CRobotsTxt robots(kRoot, kStart);
    robots.Process(200, (m_dir / "missing.txt").wstring());
    EXPECT_TRUE(robots.GetPatternLinks().empty());
    EXPECT_FALSE(robots.IsBlocked(Url("/a").c_str()));
    EXPECT_EQ(LinesContaining("CRobotsTxt::Parse http://example.com/robots.txt (http://example.com/robots.txt)").size(),
              1u);
}

TEST_F(RobotsTxtTest, OnlyTheFirst512KiBAreReadAndNoCutLineBecomesARule) {
    const std::size_t limit = CRobotsTxt::kParseLimit;
    // One filler line has 2 + 98 + 1 = 101 bytes, and being a comment it adds no rule.
    const std::string filler = "# " + std::string(98, 'x') + "\n";
    // Comment lines up to exactly `size` bytes.
    auto padTo = [&](std::string& text, std::size_t size) {
        while (text.size() + filler.size() + 10 <= size) text += filler;
        // The loop stops with 10 to 110 bytes still to fill, so the repeat count cannot fall below
        // zero. '#', the 'y' run and the newline then make up exactly that remainder.
        text += "#" + std::string(size - text.size() - 2, 'y') + "\n";
    };
    std::string text = "User-agent: *\nDisallow: /early\n";
    // "Disallow: /str" has 14 bytes, so the next rule is cut exactly after "/str" when reading
    // stops at the limit.
    padTo(text, limit - 14);
    // This rule straddles the limit: cut, it would block far more.
    text += "Disallow: /straddling-the-limit-by-a-few-bytes\n";
    text += "Disallow: /late\n";
    const fs::path file = WriteFile("big.txt", text);
    CRobotsTxt robots(kRoot, kStart);
    // This goes through Process(), so the limit is tested on a file; the exact-size text below
    // goes through ParseBytes().
    robots.Process(200, file.wstring());
    EXPECT_TRUE(Blocked(robots, Url("/early")));
    EXPECT_FALSE(Blocked(robots, Url("/straddling-the-limit-by-a-few-bytes")));
    // A rule made from the cut line would be "/str" and would block this path, so a free "/str"
    // shows that the fragment was dropped.
    EXPECT_FALSE(Blocked(robots, Url("/str")));
    EXPECT_FALSE(Blocked(robots, Url("/late")));

    // A file of exactly the limit is read whole, its last line included.
    std::string exact = "User-agent: *\n";
    // "Disallow: /last" and its newline take 16 bytes, which brings the text to the limit with a
    // complete last line.
    padTo(exact, limit - 16);
    exact += "Disallow: /last\n";
    // The case only proves something at exactly this size, so a mistake in the padding has to end
    // the test before the verdict is checked.
    ASSERT_EQ(exact.size(), limit);
    EXPECT_TRUE(Blocked(*Compile(exact), Url("/last")));
}

// ---- Line-based reading --------------------------------------------------------------

TEST_F(RobotsTxtTest, RecordsAreReadWhateverTheirSpelling) {
    // A rule value ends at the first space, so "/a b" becomes "/a" and also blocks "/ab". A value
    // that is empty, or empty once its comment is cut off, makes no rule. Unknown records are
    // passed over without closing the group, and a Sitemap line between two agent lines leaves
    // them in one group, so the star shares the rule of "other".
    const std::vector<VerdictCase> rows = {
        {"uSeR-aGeNt: *\ndIsAlLoW: /a\n", {"/a"}, {"/b"}},
        {"USER-AGENT:*\nDISALLOW:/a\n", {"/a"}, {"/b"}},
        {"  User-agent \t:\t *  \n\t Disallow   :   /a   \n", {"/a"}, {"/b"}},
        {"User-agent: * # all of them\nDisallow: /a # not /b\n", {"/a"}, {"/b"}},
        {"User-agent: *\nDisallow: /a b\n", {"/a", "/ab"}, {"/b"}},
        {"User-agent: *\nDisallow: # nothing\nDisallow:\nAllow:\n", {}, {"/", "/a"}},
        {"# only comments\n\n   # and blanks\n", {}, {"/"}},
        {"User-agent: *\nCrawl-delay: 10\nHost: example.com\nDisallow: /a\nClean-param: x\nDisallow: /b\n",
         {"/a", "/b"},
         {"/c"}},
        {"Disallow: /a\nAllow: /b\nUser-agent: *\nDisallow: /c\n", {"/c"}, {"/a", "/b"}},
        {"User-agent: *\nSitemap: http://example.com/s.xml\nUser-agent: other\nDisallow: /a\n", {"/a"}, {"/b"}},
        {"User-agent: other\nDisallow: /a\nUser-agent: *\nDisallow: /b\n", {"/b"}, {"/a"}},
        {"User-agent: *\nDisallow: /a\nUser-agent: other\nDisallow: /b\n", {"/a"}, {"/b"}},
    };
    for (const VerdictCase& row : rows) {
        SCOPED_TRACE(row.file);
        ExpectVerdicts(row, *Compile(row.file));
    }
    // A NUL byte inside a value ends it.
    static const char kWithNul[] = "User-agent: *\nDisallow: /n\0ul\nDisallow: /m\n";
    // The length is passed explicitly because a string built from the pointer alone would end at
    // the embedded NUL. One is subtracted for the terminator the compiler adds.
    const std::string withNul(kWithNul, sizeof kWithNul - 1);
    auto robots = Compile(withNul);
    EXPECT_TRUE(Blocked(*robots, Url("/n")));
    // Only the value is cut at the NUL; reading goes on with the next line.
    EXPECT_TRUE(Blocked(*robots, Url("/m")));
}

// A bad line costs only itself: the group that is open stays open, and the records after it are
// still read.
TEST_F(RobotsTxtTest, LineThatIsNoRecordIsLoggedAndSkippedWhereverItStands) {
    struct Row {
        const char* file;
        std::vector<const char*> blocked;
        std::vector<const char*> allowed;
        std::vector<long> errorLines;
    };
    // In the second row the bad line stands between two agent lines and does not part them.
    // Otherwise zentrope would have an empty group of its own and "/a" would be free. A line
    // without a colon and a line without a name are both errors, and lines are counted from 1.
    const std::vector<Row> rows = {
        {"<html>\nUser-agent: *\nDisallow: /a\n", {"/a"}, {"/b"}, {1}},
        {"User-agent: zentrope\nthis is no record\nUser-agent: *\nDisallow: /a\n", {"/a"}, {"/b"}, {2}},
        {"User-agent: *\nDisallow: /a\nDisallow /x\nDisallow: /b\n", {"/a", "/b"}, {"/x"}, {3}},
        {"User-agent: *\nDisallow: /a\n: /y\n<p>\n</p>\nDisallow: /b\n", {"/a", "/b"}, {"/y"}, {3, 4, 5}},
        {"User-agent: *\nDisallow: /a\nno newline at the end", {"/a"}, {"/b"}, {3}},
        {"User-agent: *\n<br>\nUser-agent: zentrope\nDisallow: /own\nUser-agent: *\nDisallow: /star\n",
         {"/own"},
         {"/star"},
         {2}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        // The list of errors is compared as a whole, so each row needs a log that holds nothing
        // from the row before.
        g_theLog.StartLogging(kLogInfo | kLogError, (m_dir / "test.log").wstring().c_str());
        auto robots = Compile(row.file);
        for (const char* path : row.blocked) EXPECT_TRUE(Blocked(*robots, Url(path))) << path;
        for (const char* path : row.allowed) EXPECT_FALSE(Blocked(*robots, Url(path))) << path;
        std::vector<std::string> expected;
        for (long line : row.errorLines)
            expected.push_back("ROBOTS.TXT syntax error (http://example.com/start.html) at line " + std::to_string(line));
        // Comparing the complete lists also catches additional errors and a wrong order, not just
        // missing ones.
        EXPECT_EQ(LinesContaining("ROBOTS.TXT"), expected);
    }
}

TEST_F(RobotsTxtTest, EveryKindOfLineEndCountsOneLine) {
    // LF, CR LF, CR and a mix; no final line end in the last one.
    const std::vector<std::string> files = {
        "User-agent: *\nAllow: /some/path\n\n\n<junk>\nDisallow: /\n",
        "User-agent: *\r\nAllow: /some/path\r\n\r\n\r\n<junk>\r\nDisallow: /\r\n",
        "User-agent: *\rAllow: /some/path\r\r\r<junk>\rDisallow: /\r",
        "User-agent: *\nAllow: /some/path\r\n\r\r\n<junk>\rDisallow: /",
    };
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        g_theLog.StartLogging(kLogInfo | kLogError, (m_dir / "test.log").wstring().c_str());
        auto robots = Compile(file);
        // The blocking rule comes after the junk line, so this also shows that reading went on.
        // The longer "/some/path" still outranks "/".
        EXPECT_TRUE(Blocked(*robots, Url("/other")));
        EXPECT_FALSE(Blocked(*robots, Url("/some/path/x")));
        const std::vector<std::string> errors = LinesContaining("ROBOTS.TXT");
        // The two blank lines are no errors, so the junk line is the single one reported.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], "ROBOTS.TXT syntax error (http://example.com/start.html) at line 5");
    }
}

// The second text splits its literal after the mark because 'D' is a hex digit and would otherwise
// be read as part of the last escape.
TEST_F(RobotsTxtTest, ByteOrderMarkIsSkippedOnlyAtTheStart) {
    EXPECT_TRUE(Blocked(*Compile("\xEF\xBB\xBFUser-agent: *\nDisallow: /a\n"), Url("/a")));
    // Anywhere else the line it starts is no record.
    auto middle = Compile("User-agent: *\n\xEF\xBB\xBF" "Disallow: /a\nDisallow: /b\n");
    EXPECT_FALSE(Blocked(*middle, Url("/a")));
    EXPECT_TRUE(Blocked(*middle, Url("/b")));
    auto broken = Compile("\xEF\x11\xBFUser-agent: *\nDisallow: /a\n");
    // The spoilt mark makes the agent line unreadable, so the Disallow after it has no group and
    // takes no effect.
    EXPECT_FALSE(Blocked(*broken, Url("/a")));
    // The log covers the three texts together: one error from the misplaced mark, one from the
    // broken mark and none from the valid one.
    EXPECT_EQ(LinesContaining("ROBOTS.TXT syntax error").size(), 2u);
}

TEST_F(RobotsTxtTest, ScannerFailureIsCaughtAndKeepsTheCrawlGoing) {
    // A stream whose reads fail: the generated scanner reports a fatal error.
    struct FailingBuffer : std::streambuf {
        // The stream's own read functions catch this exception and set the bad bit, so the scanner
        // meets a failed read and not the exception itself.
        int_type underflow() override { throw std::runtime_error("disk gone"); }
    } buffer;
    std::istream input(&buffer);
    // The compiler is used directly here, because the test needs to supply its own stream and look
    // at the selected group kind.
    CRepCompiler compiler(kRoot, kStart, input);
    EXPECT_NO_THROW(compiler.Parse());
    // Nothing was read before the failure, so no group may have been chosen.
    EXPECT_EQ(compiler.GetSelectedKind(), CRepCompiler::kKindNone);
    EXPECT_EQ(LinesContaining("CRepCompiler::Parse caught error input in flex scanner failed").size(), 1u);
}

// A flex scanner echoes text that none of its rules match to its output, which would mix stray
// bytes into what the program prints.
TEST_F(RobotsTxtTest, ScannerNeverWritesToStandardOutput) {
    const fs::path captured = m_dir / "stdout.txt";
    // Text still buffered from before must go to the real output; otherwise it would land in the
    // captured file and spoil the count.
    std::fflush(stdout);
    // The copy of descriptor 1 is what makes it possible to put the real output back afterwards.
    const int saved = dup(1);
    FILE* sink = std::fopen(captured.c_str(), "wb");
    // This is asserted while descriptor 1 is still untouched, so leaving here does not lose the
    // test program's output.
    ASSERT_NE(sink, nullptr);
    dup2(fileno(sink), 1);
    // The input mixes words without a colon, blank lines, a mark in the wrong place, control bytes
    // and lines made of colons, to reach text that no record pattern covers.
    Compile("x\n\n\nfoo\n<html>\n\xEF\xBB\xBF\r\nUser-agent: *\nDisallow: /a # c\n\x01\x02\x7F\xFF\n: :\n");
    // The buffer is emptied while descriptor 1 still points to the file, so that buffered output
    // is counted too.
    std::fflush(stdout);
    // The real output is back before the result is checked, so a failure message can be seen.
    dup2(saved, 1);
    close(saved);
    std::fclose(sink);
    EXPECT_EQ(fs::file_size(captured), 0u);
}

// ---- Agents, groups and merging -------------------------------------------------------

TEST_F(RobotsTxtTest, OurAgentsAreNamedInAnyCaseAndOutrankTheStar) {
    // An agent name is compared as a whole, so "zentrope/2" and "zentropebot" are strangers, and
    // the star in "*bot" is no wildcard. Once any group names us, the groups for "*" alone are
    // ignored, which leaves "/b" free in the first merging row. Groups that name either of our
    // agents are read as one, even with a stranger's group in between.
    const std::vector<VerdictCase> rows = {
        {"User-agent: ZENTROPE\nDisallow: /a\n", {"/a"}, {"/b"}},
        {"User-agent: Quorvane\nDisallow: /a\n", {"/a"}, {"/b"}},
        {"User-agent: zentrope/2\nDisallow: /a\n", {}, {"/a"}},
        {"User-agent: zentropebot\nDisallow: /a\n", {}, {"/a"}},
        {"User-agent: *bot\nDisallow: /a\n", {}, {"/a"}},
        // A group naming us and "*" is ours; every "*"-only group then drops out.
        {"User-agent: *\nUser-agent: zentrope\nDisallow: /a\nUser-agent: *\nDisallow: /b\n", {"/a"}, {"/b"}},
        // Groups naming us merge; an allow wins an identical path across them.
        {"User-agent: zentrope\nDisallow: /a\nUser-agent: quorvane\nDisallow: /b\nAllow: /a\n",
         {"/b"},
         {"/a"}},
        {"User-agent: zentrope\nAllow: /a\nUser-agent: zentrope\nDisallow: /a\n", {}, {"/a"}},
        // Within one group too, in either order.
        {"User-agent: *\nDisallow: /a\nAllow: /a\n", {}, {"/a"}},
        {"User-agent: *\nAllow: /a\nDisallow: /a\n", {}, {"/a"}},
        // Another agent's group between ours changes nothing.
        {"User-agent: zentrope\nDisallow: /a\nUser-agent: other\nDisallow: /b\nUser-agent: zentrope\nDisallow: /c\n",
         {"/a", "/c"},
         {"/b"}},
    };
    for (const VerdictCase& row : rows) {
        SCOPED_TRACE(row.file);
        ExpectVerdicts(row, *Compile(row.file));
    }
    // The agent names are a parameter: the file's own "*" still counts.
    auto robots = Compile("User-agent: ExampleBot\nDisallow: /e\nUser-agent: *\nDisallow: /s\n", {"examplebot"});
    // The lower-case name given here matches "ExampleBot" in the file. That group then displaces
    // the star group, which leaves "/s" free.
    EXPECT_TRUE(Blocked(*robots, Url("/e")));
    EXPECT_FALSE(Blocked(*robots, Url("/s")));
}

TEST_F(RobotsTxtTest, RulesApplyOnlyToTheFilesOwnOrigin) {
    // A root with a port that is not the default shows that the port belongs to the origin: the
    // same path without it, or under the other scheme, is not restricted.
    auto robots = Compile("User-agent: *\nDisallow: /a\n", CRepCompiler::DefaultAgents(), "https://example.com:8443");
    EXPECT_TRUE(robots->IsBlocked("https://example.com:8443/a"));
    // Scheme and host are compared without regard to case; the path is not.
    EXPECT_TRUE(robots->IsBlocked("HTTPS://EXAMPLE.COM:8443/a"));
    EXPECT_FALSE(robots->IsBlocked("https://example.com/a"));
    EXPECT_FALSE(robots->IsBlocked("http://example.com:8443/a"));
    EXPECT_FALSE(robots->IsBlocked("https://sub.example.com:8443/a"));
    ASSERT_EQ(robots->GetPatternLinks().size(), 1u);
    EXPECT_STREQ(robots->GetPatternLinks()[0]->GetUrlText(), "https://example.com:8443/a*");
    EXPECT_EQ(CRobotsTxt::MakeRobotsUrl("https://example.com:8443"), "https://example.com:8443/robots.txt");
    // The file itself stays reachable whatever it says.
    auto all = Compile("User-agent: *\nDisallow: /\n");
    // The exemption is for this exact path. "/robots.txt.bak" merely begins with it and falls
    // under the rule like anything else.
    EXPECT_FALSE(all->IsBlocked(Url("/robots.txt").c_str()));
    EXPECT_TRUE(all->IsBlocked(Url("/robots.txt.bak").c_str()));
}

TEST_F(RobotsTxtTest, OnlyWebSitemapsAreTakenAndTheLastCounts) {
    // The rule set is given this pointer, and the test goes on reading the rule through it, so
    // Clear() has to come after the last use.
    auto* rule = new CRule();
    // The parser reports the sitemap to the rule with this id, so the test registers one to see
    // what arrives.
    rule->m_ruleId = "SeoSitemapOrg";
    g_theRuleSet.AddRule(rule);
    struct Row {
        const char* file;
        const char* sitemap;
    };
    // A Sitemap line needs no agent line before it. The last web address wins, and a later "file:"
    // address is passed over without displacing the earlier one. Relative values are completed
    // from the site's root, so "//other.example/s.xml" takes over its "http" scheme. If no value
    // is usable, the result is empty.
    const std::vector<Row> rows = {
        {"Sitemap: http://example.com/a.xml\nUser-agent: *\nDisallow: /\nSitemap: https://example.com/b.xml\n",
         "https://example.com/b.xml"},
        {"Sitemap: https://example.com/a.xml\nSitemap: file:///etc/passwd\n", "https://example.com/a.xml"},
        {"sitemap: upload:secret.xml\n", ""},
        {"SITEMAP: /relative.xml\n", "http://example.com/relative.xml"},
        {"Sitemap: //other.example/s.xml\n", "http://other.example/s.xml"},
        {"Sitemap: ftp://example.com/s.xml\n", ""},
        {"Sitemap:\n", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        // The rows share one rule, so without this a row that gives no sitemap could still show
        // the target of the row before.
        rule->m_runTarget.clear();
        auto robots = Compile(row.file);
        EXPECT_EQ(robots->GetSitemap(), row.sitemap);
        EXPECT_EQ(UtfAsString(rule->m_runTarget), row.sitemap);
    }
    // The rule set is global, so it is emptied here to keep this rule out of later tests.
    g_theRuleSet.Clear();
}

// ---- Public references ----------------------------------------------------------------

// RFC 9309, section 5.1, as printed (its closing "EOF" line is no record).
TEST_F(RobotsTxtTest, Rfc9309SimpleExample) {
    const char* file =
        "User-Agent: *\n"
        "Disallow: *.gif$\n"
        "Disallow: /example/\n"
        "Allow: /publications/\n"
        "\n"
        "User-Agent: foobot\n"
        "Disallow:/\n"
        "Allow:/example/page.html\n"
        "Allow:/example/allowed.gif\n"
        "\n"
        "User-Agent: barbot\n"
        "User-Agent: bazbot\n"
        "Disallow: /example/page.html\n"
        "\n"
        "User-Agent: quxbot\n"
        "\n"
        "EOF\n";
    struct Row {
        std::vector<NarrowString> agents;
        std::vector<const char*> blocked;
        std::vector<const char*> allowed;
    };
    // An empty agent list and an unknown name both end at the star group. For foobot "/" blocks
    // everything with 1 byte, but "/example/page.html" has 18 and reopens that page, also with a
    // query. The two adjacent agent lines give barbot and bazbot the same rule. The quxbot group
    // has no rules, so nothing is blocked for it, not even by the star group.
    const std::vector<Row> rows = {
        {{}, {"/example/x", "/a/image.gif", "/example/"}, {"/publications/", "/image.gif?x=1", "/other"}},
        {{"unnamedbot"}, {"/example/x", "/a/image.gif"}, {"/publications/", "/image.gif?x=1"}},
        {{"foobot"},
         {"/", "/publications/", "/example/x", "/example/other.gif", "/image.gif"},
         {"/example/page.html", "/example/allowed.gif", "/example/page.html?x"}},
        {{"barbot"}, {"/example/page.html", "/example/page.html5"}, {"/image.gif", "/example/x", "/"}},
        {{"bazbot"}, {"/example/page.html"}, {"/image.gif", "/example/x"}},
        {{"quxbot"}, {}, {"/", "/example/page.html", "/image.gif", "/example/x"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.agents.empty() ? "unnamed" : row.agents[0]);
        auto robots = Compile(file, row.agents);
        for (const char* path : row.blocked) EXPECT_TRUE(Blocked(*robots, Url(path))) << path;
        for (const char* path : row.allowed) EXPECT_FALSE(Blocked(*robots, Url(path))) << path;
    }
}

// RFC 9309, section 5.2.
TEST_F(RobotsTxtTest, Rfc9309LongestMatchExample) {
    // Both rules match the last URL; the allow has 14 bytes and the disallow 28, so the longer
    // disallow decides. The other two URLs are reached by the allow alone.
    auto robots = Compile(
        "User-Agent: foobot\n"
        "Allow: /example/page/\n"
        "Disallow: /example/page/disallowed.gif\n",
        {"foobot"});
    EXPECT_FALSE(Blocked(*robots, Url("/example/page/")));
    EXPECT_FALSE(Blocked(*robots, Url("/example/page/allowed.gif")));
    EXPECT_TRUE(Blocked(*robots, Url("/example/page/disallowed.gif")));
}

// The verdict checks of the ID_ tests of robots_test.cc in the public
// repository google/robotstxt, transcribed. Left out: its GoogleOnly_ tests,
// the checks that rest on that parser's leniencies (a missing colon, agent
// values cut at a space, raw non-ASCII URLs, partial byte order marks) and its
// "%62%61%7A" case, where the RFC's table holds instead.
TEST_F(RobotsTxtTest, PublicSuiteVerdictChecks) {
    // The test name only labels the trace. The last field says "allowed", the opposite sense of
    // IsBlocked(), so verdicts are turned round before they are compared.
    struct Row {
        const char* test;
        const char* file;
        const char* agent;
        const char* url;
        bool allowed;
    };
    // The first allow stands before any agent and belongs to nobody. Blank lines do not end a
    // group, so "/w/" still belongs to BarBot, and BazBot shares the last group with FooBot.
    // FooBot appears twice, and its two groups together open "/x/" and "/z/".
    const char* groups =
        "allow: /foo/bar/\n"
        "\n"
        "user-agent: FooBot\n"
        "disallow: /\n"
        "allow: /x/\n"
        "user-agent: BarBot\n"
        "disallow: /\n"
        "allow: /y/\n"
        "\n"
        "\n"
        "allow: /w/\n"
        "user-agent: BazBot\n"
        "\n"
        "user-agent: FooBot\n"
        "allow: /z/\n"
        "disallow: /\n";
    const char* upper = "USER-AGENT: FooBot\nALLOW: /x/\nDISALLOW: /\n";
    const char* lower = "user-agent: FooBot\nallow: /x/\ndisallow: /\n";
    const char* camel = "uSeR-aGeNt: FooBot\nAlLoW: /x/\ndIsAlLoW: /\n";
    const char* global = "user-agent: *\nallow: /\nuser-agent: FooBot\ndisallow: /\n";
    // No group here names QuxBot and there is no star group, so nothing is blocked for it.
    const char* onlyNamed =
        "user-agent: FooBot\nallow: /\nuser-agent: BarBot\ndisallow: /\nuser-agent: BazBot\ndisallow: /\n";
    const std::vector<Row> rows = {
        {"LineSyntax_Line", "user-agent: FooBot\ndisallow: /\n", "FooBot", "http://foo.bar/x/y", false},
        {"LineSyntax_Line", "foo: FooBot\nbar: /\n", "FooBot", "http://foo.bar/x/y", true},

        {"LineSyntax_Groups", groups, "FooBot", "http://foo.bar/x/b", true},
        {"LineSyntax_Groups", groups, "FooBot", "http://foo.bar/z/d", true},
        {"LineSyntax_Groups", groups, "FooBot", "http://foo.bar/y/c", false},
        {"LineSyntax_Groups", groups, "BarBot", "http://foo.bar/y/c", true},
        {"LineSyntax_Groups", groups, "BarBot", "http://foo.bar/w/a", true},
        {"LineSyntax_Groups", groups, "BarBot", "http://foo.bar/z/d", false},
        {"LineSyntax_Groups", groups, "BazBot", "http://foo.bar/z/d", true},
        {"LineSyntax_Groups", groups, "FooBot", "http://foo.bar/foo/bar/", false},
        {"LineSyntax_Groups", groups, "BarBot", "http://foo.bar/foo/bar/", false},
        {"LineSyntax_Groups", groups, "BazBot", "http://foo.bar/foo/bar/", false},

        {"REPLineNamesCaseInsensitive", upper, "FooBot", "http://foo.bar/x/y", true},
        {"REPLineNamesCaseInsensitive", lower, "FooBot", "http://foo.bar/x/y", true},
        {"REPLineNamesCaseInsensitive", camel, "FooBot", "http://foo.bar/x/y", true},
        {"REPLineNamesCaseInsensitive", upper, "FooBot", "http://foo.bar/a/b", false},
        {"REPLineNamesCaseInsensitive", lower, "FooBot", "http://foo.bar/a/b", false},
        {"REPLineNamesCaseInsensitive", camel, "FooBot", "http://foo.bar/a/b", false},

        {"GlobalGroups_Secondary", "", "FooBot", "http://foo.bar/x/y", true},
        {"GlobalGroups_Secondary", global, "FooBot", "http://foo.bar/x/y", false},
        {"GlobalGroups_Secondary", global, "BarBot", "http://foo.bar/x/y", true},
        {"GlobalGroups_Secondary", onlyNamed, "QuxBot", "http://foo.bar/x/y", true},

        {"AllowDisallow_Value_CaseSensitive", "user-agent: FooBot\ndisallow: /x/\n", "FooBot", "http://foo.bar/x/y",
         false},
        {"AllowDisallow_Value_CaseSensitive", "user-agent: FooBot\ndisallow: /X/\n", "FooBot", "http://foo.bar/x/y",
         true},

        {"LongestMatch", "user-agent: FooBot\ndisallow: /x/page.html\nallow: /x/\n", "FooBot",
         "http://foo.bar/x/page.html", false},
        {"LongestMatch", "user-agent: FooBot\nallow: /x/page.html\ndisallow: /x/\n", "FooBot",
         "http://foo.bar/x/page.html", true},
        {"LongestMatch", "user-agent: FooBot\nallow: /x/page.html\ndisallow: /x/\n", "FooBot", "http://foo.bar/x/",
         false},
        {"LongestMatch", "user-agent: FooBot\ndisallow: \nallow: \n", "FooBot", "http://foo.bar/x/page.html", true},
        {"LongestMatch", "user-agent: FooBot\ndisallow: /\nallow: /\n", "FooBot", "http://foo.bar/x/page.html", true},
        {"LongestMatch", "user-agent: FooBot\ndisallow: /x\nallow: /x/\n", "FooBot", "http://foo.bar/x", false},
        {"LongestMatch", "user-agent: FooBot\ndisallow: /x\nallow: /x/\n", "FooBot", "http://foo.bar/x/", true},
        {"LongestMatch", "user-agent: FooBot\ndisallow: /x/page.html\nallow: /x/page.html\n", "FooBot",
         "http://foo.bar/x/page.html", true},
        {"LongestMatch", "user-agent: FooBot\nallow: /page\ndisallow: /*.html\n", "FooBot",
         "http://foo.bar/page.html", false},
        {"LongestMatch", "user-agent: FooBot\nallow: /page\ndisallow: /*.html\n", "FooBot", "http://foo.bar/page",
         true},
        {"LongestMatch", "user-agent: FooBot\nallow: /x/page.\ndisallow: /*.html\n", "FooBot",
         "http://foo.bar/x/page.html", true},
        {"LongestMatch", "user-agent: FooBot\nallow: /x/page.\ndisallow: /*.html\n", "FooBot",
         "http://foo.bar/x/y.html", false},
        {"LongestMatch", "User-agent: *\nDisallow: /x/\nUser-agent: FooBot\nDisallow: /y/\n", "FooBot",
         "http://foo.bar/x/page", true},
        {"LongestMatch", "User-agent: *\nDisallow: /x/\nUser-agent: FooBot\nDisallow: /y/\n", "FooBot",
         "http://foo.bar/y/page", false},

        {"Encoding", "User-agent: FooBot\nDisallow: /\nAllow: /foo/bar?qux=taz&baz=http://foo.bar?tar&par\n",
         "FooBot", "http://foo.bar/foo/bar?qux=taz&baz=http://foo.bar?tar&par", true},
        {"Encoding", "User-agent: FooBot\nDisallow: /\nAllow: /foo/bar/\xE3\x83\x84\n", "FooBot",
         "http://foo.bar/foo/bar/%E3%83%84", true},
        {"Encoding", "User-agent: FooBot\nDisallow: /\nAllow: /foo/bar/%E3%83%84\n", "FooBot",
         "http://foo.bar/foo/bar/%E3%83%84", true},

        {"SpecialCharacters", "User-agent: FooBot\nDisallow: /foo/bar/quz\nAllow: /foo/*/qux\n", "FooBot",
         "http://foo.bar/foo/bar/quz", false},
        {"SpecialCharacters", "User-agent: FooBot\nDisallow: /foo/bar/quz\nAllow: /foo/*/qux\n", "FooBot",
         "http://foo.bar/foo/quz", true},
        {"SpecialCharacters", "User-agent: FooBot\nDisallow: /foo/bar/quz\nAllow: /foo/*/qux\n", "FooBot",
         "http://foo.bar/foo//quz", true},
        {"SpecialCharacters", "User-agent: FooBot\nDisallow: /foo/bar/quz\nAllow: /foo/*/qux\n", "FooBot",
         "http://foo.bar/foo/bax/quz", true},
        {"SpecialCharacters", "User-agent: FooBot\nDisallow: /foo/bar$\nAllow: /foo/bar/qux\n", "FooBot",
         "http://foo.bar/foo/bar", false},
        {"SpecialCharacters", "User-agent: FooBot\nDisallow: /foo/bar$\nAllow: /foo/bar/qux\n", "FooBot",
         "http://foo.bar/foo/bar/qux", true},
        {"SpecialCharacters", "User-agent: FooBot\nDisallow: /foo/bar$\nAllow: /foo/bar/qux\n", "FooBot",
         "http://foo.bar/foo/bar/", true},
        {"SpecialCharacters", "User-agent: FooBot\nDisallow: /foo/bar$\nAllow: /foo/bar/qux\n", "FooBot",
         "http://foo.bar/foo/bar/baz", true},
        {"SpecialCharacters", "User-agent: FooBot\n# Disallow: /\nDisallow: /foo/quz#qux\nAllow: /\n", "FooBot",
         "http://foo.bar/foo/bar", true},
        {"SpecialCharacters", "User-agent: FooBot\n# Disallow: /\nDisallow: /foo/quz#qux\nAllow: /\n", "FooBot",
         "http://foo.bar/foo/quz", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.test) + " " + row.agent + " " + row.url);
        // The root has to be the origin the row URLs use, since rules scoped to the default root
        // would never apply to them. The list holds just the agent of the row, so our own names
        // play no part.
        auto robots = Compile(row.file, {row.agent}, "http://foo.bar");
        const bool direct = !robots->IsBlocked(row.url);
        // The links are judged here and not through Blocked(), so that each of the two verdicts is
        // compared with the expected one and a failure shows which of them is wrong.
        const bool throughLinks =
            CRobotsMatcher::MatchPatternLinks(Links(*robots), row.url) != RobotsVerdict::kDisallowed;
        EXPECT_EQ(direct, row.allowed);
        EXPECT_EQ(throughLinks, row.allowed);
    }
}
