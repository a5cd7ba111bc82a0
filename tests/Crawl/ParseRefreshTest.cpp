// Meta refresh parsing against the public web-platform-tests case list
// (html/semantics/document-metadata/the-meta-element/pragma-directives/
// attr-meta-http-equiv-refresh/parsing.html). There a case without a URL
// reloads the page itself; here that is the page's own URL.
#include <gtest/gtest.h>

#include <string>

#include "Crawl/HtmlCompiler.h"
#include "Fetch/UrlParser.h"

namespace {

constexpr const char* kPageUrl = "http://site.test/dir/refresh.sub.html";
// The angle brackets keep these two markers distinct from the targets in the tables.
constexpr const char* kSelf = "<self>";
constexpr const char* kNone = "<none>";

// When url is kNone the delay is not compared, so the 0 in those rows is only a filler.
struct SRefreshCase {
    std::string input;
    unsigned long delay;
    // Relative to kPageUrl; kSelf for the page itself, kNone for no refresh.
    const char* url;
};

// Joins text and resolves nothing, so a table entry must already be in its final form. That is why
// "1; url foo" expects "url%20foo", and why targets with "../" or a scheme need separate handling.
std::string Resolve(const char* url) {
    if (std::string(url) == kSelf) return kPageUrl;
    return std::string("http://site.test/dir/") + url;
}

TEST(ParseRefresh, WebPlatformTestsCaseList) {
    // After the digits must come white space, a semicolon, a comma or the end: "1x;url=foo" fails,
    // while "1 x;url=foo" takes everything after the space as the target. Only one separator is
    // consumed, so "1;;url=foo" yields ";url=foo". A fraction is dropped: "1.9" gives 1 and ".9"
    // gives 0. A sign or exponent makes the whole value invalid. An opening quote ends the target
    // at its match, or at the end if there is none.
    const SRefreshCase cases[] = {
        {"", 0, kNone},
        {"1", 1, kSelf},
        {"1 ", 1, kSelf},
        {"1\t", 1, kSelf},
        {"1\r", 1, kSelf},
        {"1\n", 1, kSelf},
        {"1\f", 1, kSelf},
        {"1;", 1, kSelf},
        {"1,", 1, kSelf},
        {"1; url=foo", 1, "foo"},
        {"1, url=foo", 1, "foo"},
        {"1 url=foo", 1, "foo"},
        {"1;\turl=foo", 1, "foo"},
        {"1,\turl=foo", 1, "foo"},
        {"1\turl=foo", 1, "foo"},
        {"1;\rurl=foo", 1, "foo"},
        {"1,\rurl=foo", 1, "foo"},
        {"1\rurl=foo", 1, "foo"},
        {"1;\nurl=foo", 1, "foo"},
        {"1,\nurl=foo", 1, "foo"},
        {"1\nurl=foo", 1, "foo"},
        {"1;\furl=foo", 1, "foo"},
        {"1,\furl=foo", 1, "foo"},
        {"1\furl=foo", 1, "foo"},
        {"1url=foo", 0, kNone},
        {"1x;url=foo", 0, kNone},
        {"1 x;url=foo", 1, "x;url=foo"},
        {"1;;url=foo", 1, ";url=foo"},
        {"  1  ;  url  =  foo", 1, "foo"},
        {"  1  ,  url  =  foo", 1, "foo"},
        {"  1  ;  foo", 1, "foo"},
        {"  1  ,  foo", 1, "foo"},
        {"  1  url  =  foo", 1, "foo"},
        {"1; url=foo ", 1, "foo"},
        {"1; url=f\to\no", 1, "foo"},
        {"1; url=\"foo\"bar", 1, "foo"},
        {"1; url='foo'bar", 1, "foo"},
        {"1; url=\"foo'bar", 1, "foo'bar"},
        {"1; url foo", 1, "url%20foo"},
        {"1; urlfoo", 1, "urlfoo"},
        {"1; urfoo", 1, "urfoo"},
        {"1; ufoo", 1, "ufoo"},
        {"1; \"foo\"bar", 1, "foo"},
        {"; foo", 0, kNone},
        {", foo", 0, kNone},
        {"foo", 0, kNone},
        {"+1; url=foo", 0, kNone},
        {"-1; url=foo", 0, kNone},
        {"+0; url=foo", 0, kNone},
        {"-0; url=foo", 0, kNone},
        {"0; url=foo", 0, "foo"},
        {"+1; foo", 0, kNone},
        {"-1; foo", 0, kNone},
        {"+0; foo", 0, kNone},
        {"-0; foo", 0, kNone},
        {"0; foo", 0, "foo"},
        {"+1", 0, kNone},
        {"-1", 0, kNone},
        {"+0", 0, kNone},
        {"-0", 0, kNone},
        {"0", 0, kSelf},
        {"1.9; url=foo", 1, "foo"},
        {"1.9..5.; url=foo", 1, "foo"},
        {".9; url=foo", 0, "foo"},
        {"0.9; url=foo", 0, "foo"},
        {"1e0; url=foo", 0, kNone},
        {"1e1; url=foo", 0, kNone},
        {"10e-1; url=foo", 0, kNone},
        {"-0.1; url=foo", 0, kNone},
    };
    for (const SRefreshCase& c : cases) {
        SCOPED_TRACE("input: \"" + c.input + "\"");
        // Declared inside the loop so that no delay or address carries over from the previous
        // case.
        CRefreshDirective refresh;
        const bool parsed = CHtmlCompiler::ParseRefresh(c.input.c_str(), kPageUrl, refresh);
        // For a rejected input only the return value is checked; the contents of refresh are not
        // looked at.
        if (std::string(c.url) == kNone) {
            EXPECT_FALSE(parsed);
            continue;
        }
        ASSERT_TRUE(parsed);
        EXPECT_EQ(refresh.m_delay, c.delay);
        EXPECT_EQ(std::string(refresh.m_url.begin(), refresh.m_url.end()), Resolve(c.url));
    }
}

TEST(ParseRefresh, QuotesCaseAndAbsoluteTargets) {
    // An empty url marks the row with an absolute target, since Resolve would put the page's
    // directory in front of it. The last delay, 4294967295, is the largest value a 32-bit unsigned
    // long can hold, and it must come through without wrapping.
    const SRefreshCase cases[] = {
        {"0; URL='b.html'", 0, "b.html"},
        {"5;url=b.html", 5, "b.html"},
        {"3; Url = \"../up.html\" trailing", 3, "../up.html"},
        {"2; url=https://other.test/x?q=1#f", 2, ""},
        {"4294967295; url=far.html", 4294967295UL, "far.html"},
    };
    for (const SRefreshCase& c : cases) {
        SCOPED_TRACE("input: \"" + c.input + "\"");
        CRefreshDirective refresh;
        ASSERT_TRUE(CHtmlCompiler::ParseRefresh(c.input.c_str(), kPageUrl, refresh));
        EXPECT_EQ(refresh.m_delay, c.delay);
        const std::string url(refresh.m_url.begin(), refresh.m_url.end());
        // Two rows can't use Resolve: the absolute address stays as it is, fragment included, and
        // "../up.html" climbs from /dir/ to the site root.
        if (*c.url == '\0')
            EXPECT_EQ(url, "https://other.test/x?q=1#f");
        else if (std::string(c.url) == "../up.html")
            EXPECT_EQ(url, "http://site.test/up.html");
        else
            EXPECT_EQ(url, Resolve(c.url));
    }
}

// Both delays are valid, so the failure comes from the target alone: an IPv6 host without its
// closing bracket, and a host with a space in it. A null content string is rejected as well.
TEST(ParseRefresh, UnparsableTargetYieldsNothing) {
    CRefreshDirective refresh;
    EXPECT_FALSE(CHtmlCompiler::ParseRefresh("0; url=http://[::1", kPageUrl, refresh));
    EXPECT_FALSE(CHtmlCompiler::ParseRefresh("0; url=http://exa mple.test/", kPageUrl, refresh));
    EXPECT_FALSE(CHtmlCompiler::ParseRefresh(nullptr, kPageUrl, refresh));
}

// A refresh target goes through the URL parser like any link: its href must
// parse back to itself.
TEST(ParseRefresh, TargetOfAnOpaquePathKeepsItsSpace) {
    CRefreshDirective refresh;
    // There is no "url=" here, so the text after the semicolon is the target itself: scheme "p"
    // with a space as its path.
    ASSERT_TRUE(CHtmlCompiler::ParseRefresh("5;p: ?", kPageUrl, refresh));
    EXPECT_EQ(refresh.m_delay, 5u);
    EXPECT_EQ(UtfAsString(refresh.m_url), "p:%20");
    // URL parsing trims a trailing space, so a bare one would be lost on a second pass. Written as
    // %20 it survives, and the address parses back to itself.
    EXPECT_EQ(UtfAsString(CUrlParser(refresh.m_url).m_href), "p:%20");
}

}  // namespace
