// robots.txt rule matching: normalisation of both sides, the wildcard and
// anchor semantics, origin scoping and the longest-rule decision, with the
// RFC 9309 tables of sections 2.2.2 and 2.2.3.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Crawl/Link.h"
#include "Fetch/RobotsMatcher.h"
#include "TestHost.h"

namespace {

// The fixture keeps no data of its own; the tests build their matchers locally, so the host reset
// before each test is the one step they share.
class RobotsMatcherTest : public ::testing::Test {
protected:
    void SetUp() override { testhost::Reset(); }
};

}  // namespace

// The two expected columns part only where a raw '*' or a final raw '$' stands in the input. In a
// rule these are operators and stay raw; in a URL path they are ordinary characters and become %2A
// and %24, so an operator can never be confused with the escaped character. A '$' before the end,
// as in "/a$b", is escaped on both sides.
TEST_F(RobotsMatcherTest, BothSidesAreNormalisedAlike) {
    struct Row {
        const char* input;
        const char* asRule;
        const char* asPath;
    };
    // Escapes of letters, digits and "-._~" are decoded, so "%62%61%7A" becomes "baz"; other
    // escapes stay but get upper-case hex, so "%2f" becomes "%2F" and never turns into a path
    // separator. An incomplete or malformed escape such as "/100%" or "/%zz%4" passes through
    // unchanged.
    const std::vector<Row> rows = {
        {"/foo/bar?baz=quz", "/foo/bar?baz=quz", "/foo/bar?baz=quz"},
        {"/foo/bar/\xE3\x83\x84", "/foo/bar/%E3%83%84", "/foo/bar/%E3%83%84"},
        {"/foo/bar/%e3%83%84", "/foo/bar/%E3%83%84", "/foo/bar/%E3%83%84"},
        {"/foo/bar/%62%61%7A", "/foo/bar/baz", "/foo/bar/baz"},
        {"/%7e%2d%2E%5F", "/~-._", "/~-._"},
        {"/a%2fb%3F", "/a%2Fb%3F", "/a%2Fb%3F"},
        {"/file-%2A.html", "/file-%2A.html", "/file-%2A.html"},
        {"/file-*.html", "/file-*.html", "/file-%2A.html"},
        {"/foo-%24", "/foo-%24", "/foo-%24"},
        {"/foo-$", "/foo-$", "/foo-%24"},
        {"/a$b", "/a%24b", "/a%24b"},
        {"/a b\"<>{}|\\^`", "/a%20b%22%3C%3E%7B%7D%7C%5C%5E%60", "/a%20b%22%3C%3E%7B%7D%7C%5C%5E%60"},
        {"/\x01\x7F", "/%01%7F", "/%01%7F"},
        {"/100%", "/100%", "/100%"},
        {"/%zz%4", "/%zz%4", "/%zz%4"},
        {"/:@!&'()+,;=", "/:@!&'()+,;=", "/:@!&'()+,;="},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(NormalizeRobotsRule(row.input), row.asRule);
        EXPECT_EQ(NormalizeRobotsPath(row.input), row.asPath);
    }
}

// A rule has to match from the first byte, so "fish" does not match "/fish". Without a final '$'
// it is a prefix test; with one, the match must also reach the end of the path, query included.
// Both arguments are compared as already normalised text, with case counting.
TEST_F(RobotsMatcherTest, RuleMatchesFromTheFirstByteWithStarAndEndAnchor) {
    struct Row {
        const char* rule;
        const char* path;
        bool matches;
    };
    const std::vector<Row> rows = {
        {"/", "/", true},
        {"/", "/anything?at=all", true},
        {"/fish", "/fish.html", true},
        {"/fish", "/Fish", false},
        {"/fish", "/catfish", false},
        {"/fish/", "/fish", false},
        {"fish", "/fish", false},
        {"*", "/", true},
        {"*", "/a/b?c", true},
        {"/*", "/", true},
        {"/*.php", "/x.php", true},
        {"/*.php", "/x.php?a=1", true},
        {"/*.php", "/x.PHP", false},
        {"/*.php$", "/x.php", true},
        {"/*.php$", "/x.php?a=1", false},
        {"/*.php$", "/x.php/y.php", true},
        {"/x$", "/x", true},
        {"/x$", "/x/", false},
        {"/x$", "/xy", false},
        {"/$", "/", true},
        {"/$", "/a", false},
        {"*.gif$", "/a/image.gif", true},
        {"*.gif$", "/image.gif?x=1", false},
        {"/*.exe$", "/a.exe/b.exe", true},
        {"/*.exe$", "/a.exe/b", false},
        // Backtracking: the first "b" is the wrong one.
        {"/a*b*c", "/aXbYbZc", true},
        {"/a*bc$", "/abcbc", true},
        {"/a*bc$", "/abcbd", false},
        {"/**/x", "/y/x", true},
        {"/*/*/*$", "/a/b/c", true},
        {"/*/*/*/*", "/a/b/c", false},
        {"/*a*a*a*a*a*a*b", "/aaaaaaaaab", true},
        {"/*a*a*a*a*a*a*b", "/aaaaaaaaa", false},
        {"/*$", "/anything", true},
        {"/a%2A", "/a%2A", true},
        {"/a%2A", "/ab", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.rule) + " vs " + row.path);
        EXPECT_EQ(RobotsRuleMatches(row.rule, row.path), row.matches);
    }
    // A long path with no match still ends (and answers) promptly.
    const std::string path = "/" + std::string(4000, 'a');
    // With no 'b' in the path the match must fail, and trying each way to share 4000 characters
    // among the stars would take far too long. The next check ends the rule with a star instead,
    // so the same path matches.
    EXPECT_FALSE(RobotsRuleMatches("/*a*a*a*a*a*a*b", path));
    EXPECT_TRUE(RobotsRuleMatches("/*a*a*a*a*a*a*", path));
}

// RFC 9309, section 2.2.2 (percent-encoding) and section 2.2.3 (special
// characters). The "https://foo.bar" row of 2.2.2 is not one: a ':' or '/'
// written raw and its escape are different octets here, on both sides.
TEST_F(RobotsMatcherTest, Rfc9309EncodingTables) {
    struct Row {
        const char* rule;
        const char* url;
        bool matches;
    };
    // A raw '$' at the end of a rule is an anchor: "/path/foo-$" matches the URL ending in "foo-",
    // but not the one ending in "foo-$", whose path is normalised to "foo-%24" and so goes on past
    // the anchor.
    const std::vector<Row> rows = {
        {"/foo/bar?baz=quz", "https://www.example.com/foo/bar?baz=quz", true},
        {"/foo/bar/\xE3\x83\x84", "https://www.example.com/foo/bar/%E3%83%84", true},
        {"/foo/bar/\xE3\x83\x84", "https://www.example.com/foo/bar/\xE3\x83\x84", true},
        {"/foo/bar/%E3%83%84", "https://www.example.com/foo/bar/%E3%83%84", true},
        {"/foo/bar/%E3%83%84", "https://www.example.com/foo/bar/%e3%83%84", true},
        {"/foo/bar/%62%61%7A", "https://www.example.com/foo/bar/baz", true},
        {"/foo/bar/baz", "https://www.example.com/foo/bar/%62%61%7A", true},
        {"/path/file-with-a-%2A.html", "https://www.example.com/path/file-with-a-*.html", true},
        {"/path/file-with-a-%2A.html", "https://www.example.com/path/file-with-a-x.html", false},
        {"/path/file-with-a-*.html", "https://www.example.com/path/file-with-a-x.html", true},
        {"/path/foo-%24", "https://www.example.com/path/foo-$", true},
        {"/path/foo-%24", "https://www.example.com/path/foo-$/more", true},
        {"/path/foo-$", "https://www.example.com/path/foo-", true},
        {"/path/foo-$", "https://www.example.com/path/foo-$", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.rule) + " vs " + row.url);
        CRobotsMatcher matcher;
        // The rule is the matcher's sole entry and a disallow, so IsBlocked() is true exactly when
        // the rule matches the URL.
        matcher.AddRule("https://www.example.com", row.rule, false);
        EXPECT_EQ(matcher.IsBlocked(row.url), row.matches);
    }
}

// The longest matching rule decides, measured on the normalised text, and an allow wins between
// equal lengths whichever was added first. The equal "/folder" rules are therefore tried in both
// orders.
TEST_F(RobotsMatcherTest, LongestRuleDecidesAndAllowWinsATie) {
    struct Rule {
        const char* path;
        bool allow;
    };
    struct Row {
        std::vector<Rule> rules;
        const char* url;
        RobotsVerdict verdict;
        const char* winner;
    };
    const std::vector<Row> rows = {
        {{{"/", false}, {"/p", true}}, "http://h.test/page", RobotsVerdict::kAllowed, "/p"},
        {{{"/folder", false}, {"/folder", true}}, "http://h.test/folder/page", RobotsVerdict::kAllowed, "/folder"},
        {{{"/folder", true}, {"/folder", false}}, "http://h.test/folder/page", RobotsVerdict::kAllowed, "/folder"},
        {{{"/page", true}, {"/*.htm", false}}, "http://h.test/page.htm", RobotsVerdict::kDisallowed, "/*.htm"},
        {{{"/$", true}, {"/", false}}, "http://h.test/", RobotsVerdict::kAllowed, "/$"},
        {{{"/$", true}, {"/", false}}, "http://h.test/page.html", RobotsVerdict::kDisallowed, "/"},
        // Written lengths differ, normalised lengths do not: a tie.
        {{{"/%7Ex", false}, {"/~x", true}}, "http://h.test/~x", RobotsVerdict::kAllowed, "/~x"},
        {{{"/a", false}}, "http://h.test/b", RobotsVerdict::kNoRule, nullptr},
        {{{"/a", false}}, "not a url", RobotsVerdict::kNoRule, nullptr},
        {{{"/a", false}}, "mailto:a@h.test", RobotsVerdict::kNoRule, nullptr},
        {{{"", false}}, "http://h.test/a", RobotsVerdict::kNoRule, nullptr},
        // The fragment plays no part.
        {{{"/a$", false}}, "http://h.test/a#part", RobotsVerdict::kDisallowed, "/a$"},
        {{{"/", false}}, "http://h.test/robots.txt", RobotsVerdict::kNoRule, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        CRobotsMatcher matcher;
        for (const Rule& rule : row.rules) matcher.AddRule("http://h.test", rule.path, rule.allow);
        const RobotsRule* winner = nullptr;
        EXPECT_EQ(matcher.Match(row.url, &winner), row.verdict);
        if (row.winner) {
            // ASSERT_NE leaves the test on a null pointer, because the next check dereferences it.
            ASSERT_NE(winner, nullptr);
            EXPECT_EQ(winner->m_written, row.winner);
        } else {
            EXPECT_EQ(winner, nullptr);
        }
    }
}

TEST_F(RobotsMatcherTest, OnlyRulesOfTheUrlsOwnOriginApply) {
    CRobotsMatcher matcher;
    matcher.AddRule("http://h.test", "/a", false);
    matcher.AddRule("https://h.test", "/b", false);
    matcher.AddRule("http://h.test:8080", "/c", false);
    matcher.AddRule("http://H.TEST:80", "/d", false);
    struct Row {
        const char* url;
        bool blocked;
    };
    const std::vector<Row> rows = {
        {"http://h.test/a", true},       {"http://h.test/b", false},      {"http://h.test/c", false},
        {"http://h.test/d", true},       {"https://h.test/a", false},     {"https://h.test/b", true},
        {"https://h.test:443/b", true},  {"http://h.test:8080/c", true},  {"http://h.test:8080/a", false},
        {"http://sub.h.test/a", false},  {"HTTP://H.Test/a", true},       {"http://h.test:80/a", true},
    };
    for (const Row& row : rows) EXPECT_EQ(matcher.IsBlocked(row.url), row.blocked) << row.url;

    EXPECT_EQ(RobotsRootOf("http://H.test:80/x*"), "http://h.test");
    EXPECT_EQ(RobotsRootOf("http://h.test*.gif"), "http://h.test");
    EXPECT_EQ(RobotsRootOf("https://h.test:8443"), "https://h.test:8443");
    EXPECT_EQ(RobotsRootOf("no root"), "");
}

TEST_F(RobotsMatcherTest, PatternLinksAreReadAsTheSiteStoresThem) {
    // This vector owns the links; the list handed to the matcher below holds plain pointers into
    // it.
    std::vector<std::unique_ptr<CLink>> owned;
    auto add = [&](const char* url, int kind, const char* alias) {
        owned.push_back(std::make_unique<CLink>(nullptr, url, kind));
        owned.back()->m_alias.Assign(alias);
    };
    add("http://h.test/private*", kLinkPattern, "/private");
    add("http://h.test/private/open*", kLinkAllowPattern, "/private/open");
    // The stored URL has lost the '$', so only the alias can show that "/a/b.gif?x" is not
    // covered.
    add("http://h.test*.gif", kLinkPattern, "*.gif$");
    add("http://other.test/*", kLinkPattern, "/");
    // A link of an ordinary kind must be passed over, even when its alias reads like a rule.
    add("http://h.test/x*", kLinkHyperlink, "/x");
    // Made by hand without its rule text: the URL after the origin stands in.
    add("http://third.test/tmp/*", kLinkPattern, "");
    std::vector<CLink*> links;
    for (const auto& link : owned) links.push_back(link.get());

    struct Row {
        const char* url;
        RobotsVerdict verdict;
    };
    // "/private/open/x" matches "/private" with 8 bytes and "/private/open" with 13, so the allow
    // decides.
    const std::vector<Row> rows = {
        {"http://h.test/private/x", RobotsVerdict::kDisallowed},
        {"http://h.test/private/open/x", RobotsVerdict::kAllowed},
        {"http://h.test/a/b.gif", RobotsVerdict::kDisallowed},
        {"http://h.test/a/b.gif?x", RobotsVerdict::kNoRule},
        {"http://h.test/x", RobotsVerdict::kNoRule},
        {"http://other.test/anything", RobotsVerdict::kDisallowed},
        {"http://third.test/tmp/a", RobotsVerdict::kDisallowed},
        {"http://third.test/tmpx", RobotsVerdict::kNoRule},
    };
    for (const Row& row : rows) EXPECT_EQ(CRobotsMatcher::MatchPatternLinks(links, row.url), row.verdict) << row.url;

    CRobotsMatcher matcher;
    // The return value tells whether the link became a rule. The hyperlink at index 4 is refused,
    // which leaves one rule in the matcher.
    EXPECT_TRUE(matcher.AddPatternLink(*owned[0]));
    EXPECT_FALSE(matcher.AddPatternLink(*owned[4]));
    EXPECT_EQ(matcher.GetRules().size(), 1u);
}
