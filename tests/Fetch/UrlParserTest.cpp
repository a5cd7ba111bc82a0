// CUrlParser: records, hosts, modes and messages, serialization, origin, trust and
// local paths.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "Fetch/UrlParser.h"
#include "TestFolders.h"

namespace {

std::string S(const UtfString& text) { return UtfAsString(text); }

struct RecordCase {
    const char* input;
    const char* base;  // null: none
    unsigned state;
    const char* href;  // null: not checked
    const char* host;  // null: not checked
    const char* port;
    const char* path;
    const char* query;
    const char* fragment;
    int hostKind;  // -1: not checked
};

// Plain mode.
const RecordCase kRecords[] = {
    {"http://EXAMPLE.com:0080/a/../b?#", nullptr, 0, "http://example.com/b", "example.com", "", "/b", "", "", 0},
    {"http://1.2.3/", nullptr, 0, "http://1.2.0.3/", "1.2.0.3", nullptr, nullptr, nullptr, nullptr, 1},
    {"http://0x7f.1/", nullptr, 1, "http://127.0.0.1/", "127.0.0.1", nullptr, nullptr, nullptr, nullptr, 1},
    {"http://[0:0:0:0:0:0:0:1]/", nullptr, 0, "http://[::1]/", "[::1]", nullptr, nullptr, nullptr, nullptr, 2},
    {"http://[1:0:0:2:0:0:3:4]/", nullptr, 0, nullptr, "[1::2:0:0:3:4]", nullptr, nullptr, nullptr, nullptr, 2},
    {"http://[1:0:2:3:4:5:6:7]/", nullptr, 0, nullptr, "[1:0:2:3:4:5:6:7]", nullptr, nullptr, nullptr, nullptr, 2},
    {"http://[::127.0.0.1]/", nullptr, 0, nullptr, "[::7f00:1]", nullptr, nullptr, nullptr, nullptr, 2},
    {"http://[1::2::3]/", nullptr, 6, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1},
    {"http://[::1.2.3.04]/", nullptr, 7, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1},
    {"http://[::1/", nullptr, 5, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1},
    {"http://4294967295/", nullptr, 1, nullptr, "255.255.255.255", nullptr, nullptr, nullptr, nullptr, 1},
    {"http://4294967296/", nullptr, 7, "", nullptr, nullptr, nullptr, nullptr, nullptr, -1},
    {"http://1.2.3.256/", nullptr, 7, "", nullptr, nullptr, nullptr, nullptr, nullptr, -1},
    {"http://1.2.3.4.5/", nullptr, 7, "", nullptr, nullptr, nullptr, nullptr, nullptr, -1},
    {"http://0x/", nullptr, 1, nullptr, "0.0.0.0", nullptr, nullptr, nullptr, nullptr, 1},
    {"http://0x1A/", nullptr, 1, nullptr, "0.0.0.26", nullptr, nullptr, nullptr, nullptr, 1},
    {"http://0x01A/", nullptr, 1, nullptr, "0.0.0.26", nullptr, nullptr, nullptr, nullptr, 1},
    {"http://017/", nullptr, 1, nullptr, "0.0.0.15", nullptr, nullptr, nullptr, nullptr, 1},
    {"http://019/", nullptr, 7, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1},
    {"http://1.2.3.4./", nullptr, 1, nullptr, "1.2.3.4", nullptr, nullptr, nullptr, nullptr, 1},
    {"http://a.b.c1/", nullptr, 0, nullptr, "a.b.c1", nullptr, nullptr, nullptr, nullptr, 0},
    {"http://a.test/\xC3\xA9", nullptr, 0, "http://a.test/%c3%a9", nullptr, nullptr, "/%c3%a9", nullptr, nullptr, -1},
    {"http://a.test/x^y", nullptr, 1, nullptr, nullptr, nullptr, "/x^y", nullptr, nullptr, -1},
    {"http://a.test/?a b'#c d`", nullptr, 1, "http://a.test/?a%20b%27#c%20d%60", nullptr, nullptr, "/", "?a%20b%27", "#c%20d%60", -1},
    {"foo://h/?a'", nullptr, 0, "foo://h/?a'", nullptr, nullptr, nullptr, "?a'", nullptr, -1},
    {"ldap://H:389/x", nullptr, 0, "ldap://h:389/x", "h", "389", "/x", nullptr, nullptr, -1},
    {"ldap:\\\\h\\x", nullptr, 1, "ldap://h/x", "h", nullptr, "/x", nullptr, nullptr, -1},
    {"http://a.test/??x", nullptr, 0, "http://a.test/??x", nullptr, nullptr, nullptr, "??x", nullptr, -1},
    {"http://H\xC3\x89.test/", nullptr, 0, "http://h\xC3\x89.test/", "h\xC3\x89.test", nullptr, nullptr, nullptr, nullptr, 0},
    {"http://%41.test/", nullptr, 0, nullptr, "a.test", nullptr, nullptr, nullptr, nullptr, 0},
    {"http://%C3/", nullptr, 3, "", nullptr, nullptr, nullptr, nullptr, nullptr, -1},
    {"http://a%25b/", nullptr, 5, "", nullptr, nullptr, nullptr, nullptr, nullptr, -1},
    {"foo://Ab%41/", nullptr, 0, "foo://Ab%41/", "Ab%41", nullptr, nullptr, nullptr, nullptr, 0},
    {"foo://a\x01" "b/", nullptr, 1, nullptr, "a%01b", nullptr, nullptr, nullptr, nullptr, -1},
    {"foo://a b/", nullptr, 5, "", nullptr, nullptr, nullptr, nullptr, nullptr, -1},
    {"http://a.test:08080/", nullptr, 0, "http://a.test:8080/", nullptr, "8080", nullptr, nullptr, nullptr, -1},
    {"https://a.test:443/", nullptr, 0, "https://a.test/", nullptr, "", nullptr, nullptr, nullptr, -1},
    {"http://u:p@a.test/", nullptr, 1, "http://u:p@a.test/", "a.test", nullptr, nullptr, nullptr, nullptr, -1},
    {"http://u@@a.test/", nullptr, 1, "http://u%40@a.test/", nullptr, nullptr, nullptr, nullptr, nullptr, -1},
    {"http://u@/", nullptr, 4, "", nullptr, nullptr, nullptr, nullptr, nullptr, -1},
    {"a1:x", nullptr, 0, "a1:x", nullptr, nullptr, "x", nullptr, nullptr, -1},
    {"mailto:a b", nullptr, 1, "mailto:a b", nullptr, nullptr, "a b", nullptr, nullptr, -1},
    // Resolution against a base.
    {"../c?q", "http://a.test/x/y/z", 0, "http://a.test/x/c?q", nullptr, nullptr, "/x/c", "?q", nullptr, -1},
    {"#f", "http://a.test/p?a%2", 0, "http://a.test/p?a%2#f", nullptr, nullptr, "/p", "?a%2", "#f", -1},
    {"//b.test/", "https://a.test/", 0, "https://b.test/", "b.test", nullptr, nullptr, nullptr, nullptr, -1},
    {"\\x", "http://a.test/p/q", 1, "http://a.test/x", nullptr, nullptr, nullptr, nullptr, nullptr, -1},
    {"?", "http://a.test/p?old", 0, "http://a.test/p", nullptr, nullptr, nullptr, "", nullptr, -1},
    {"#x", "mailto:a?q", 0, "mailto:a?q#x", nullptr, nullptr, "a", "?q", "#x", -1},
    {"x", "mailto:a", 2, "", nullptr, nullptr, nullptr, nullptr, nullptr, -1},
    {"x", "http://[", 2, "", nullptr, nullptr, nullptr, nullptr, nullptr, -1},
    {"http://b.test/", "http://[", 0, "http://b.test/", nullptr, nullptr, nullptr, nullptr, nullptr, -1},
    // File URLs and drive letters.
    {"file://localhost/x", nullptr, 0, "file:///x", "", nullptr, "/x", nullptr, nullptr, -1},
    {"file:///C|/../../x", nullptr, 1, "file:///C:/x", nullptr, nullptr, "/C:/x", nullptr, nullptr, -1},
    {"file://C|/a", nullptr, 1, "file:///C:/a", "", nullptr, "/C:/a", nullptr, nullptr, -1},
    {"/y", "file:///C:/a/b", 0, "file:///C:/y", nullptr, nullptr, "/C:/y", nullptr, nullptr, -1},
    {"D|/y", "file:///C:/a/b", 1, "file:///D:/y", nullptr, nullptr, nullptr, nullptr, nullptr, -1},
    {"z", "file:///a/b?q", 0, "file:///a/z", nullptr, nullptr, nullptr, "", nullptr, -1},
};

void PrintTo(const RecordCase& c, std::ostream* out) {
    *out << '"' << c.input << '"';
    if (c.base) *out << " against \"" << c.base << '"';
}

class UrlRecordTable : public testing::TestWithParam<RecordCase> {};

TEST_P(UrlRecordTable, ParsesAsListed) {
    const RecordCase& c = GetParam();
    CUrlParser url(c.input, c.base, CUrlParser::UrlModePlain);
    EXPECT_EQ(url.m_errorState, c.state);
    EXPECT_EQ(S(url.m_message), "");
    if (c.href) {
        EXPECT_EQ(S(url.m_href), c.href);
    }
    if (c.host) {
        ASSERT_TRUE(url.m_host);
        EXPECT_EQ(S(*url.m_host), c.host);
    }
    if (c.port) {
        EXPECT_EQ(S(url.m_port), c.port);
    }
    if (c.path) {
        EXPECT_EQ(S(url.m_pathText), c.path);
    }
    if (c.query) {
        EXPECT_EQ(S(url.m_query), c.query);
    }
    if (c.fragment) {
        EXPECT_EQ(S(url.m_fragment), c.fragment);
    }
    if (c.hostKind >= 0) {
        EXPECT_EQ(url.m_hostKind, c.hostKind);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UrlRecordTable, testing::ValuesIn(kRecords));

TEST(UrlRecord, FailedParseKeepsWhatItFilledButNoHref) {
    CUrlParser url("https://a.test:99999/x");
    EXPECT_EQ(url.m_errorState, CUrlParser::UrlInvalidPort);
    EXPECT_EQ(S(url.m_scheme), "https");
    ASSERT_TRUE(url.m_host);
    EXPECT_EQ(S(*url.m_host), "a.test");
    EXPECT_EQ(S(url.m_href), "");
}

TEST(UrlRecord, ZeroByteEndsTheInput) {
    const char text[] = "http://a.test/x\0y";
    CUrlParser url(text);
    EXPECT_EQ(S(url.m_href), "http://a.test/x");
}

TEST(UrlRecord, CopiesOwnTheirHost) {
    CUrlParser original("http://a.test/");
    CUrlParser copy(original);
    *original.m_host = MakeUtf("changed");
    ASSERT_TRUE(copy.m_host);
    EXPECT_EQ(S(*copy.m_host), "a.test");
    CUrlParser moved(std::move(copy));
    EXPECT_EQ(S(moved.GetHost()), "a.test");
}

// ---- Modes, states and first messages ---------------------------------------------------

struct MessageCase {
    const char* input;
    unsigned state;
    const char* message;
    const char* href;  // null: not checked
};

const MessageCase kMessages[] = {
    {"", 2, "No scheme and no relative base URL", ""},
    {" \t\x01 ", 2, "Trailing white space or control characters", ""},
    {"http://a.test:65536/", 8, "Port number must be less than 65536", ""},
    {"http://a.test:99999999999999999999/", 8, "Port number must be less than 65536", ""},
    {"http://a.test:8a/", 8, "Unexpected character a/ in port number", ""},
    {"http://?", 5, "Empty hostname ", ""},
    {"http://:80/", 5, "Expected hostname ", ""},
    {"http://4294967296/", 7, "Part out of range in IPv4 address", ""},
    {"http://1.2.3.4.5/", 7, "Too many parts in IPv4 address", ""},
    {"http://1.2.3.256/", 7, "Part out of range in IPv4 address", ""},
    {"http://019/", 7, "Non-numeric part in IPv4 address", ""},
    {"http://[1::2::3]/", 6, "Invalid IPv6 address 1::2::3", ""},
    {"http://[::1/", 5, "Hostname began with [ but doesn't end with ]", ""},
    {"http://a%25b/", 5, "Invalid domain name character a%25b", ""},
    {"http://%C3/", 3, "", ""},
    {"foo://a b/", 5, "Invalid host name character a b", ""},
    {"foo://a%zz/", 1, "Invalid host percent encode %zz", "foo://a%zz/"},
    {"ht\ttp://a.test/\tx", 1, "Must not contain tabs or newlines", "http://a.test/x"},
    {"http://a.test/%zz", 1, "Invalid path percent encode %zz", "http://a.test/%zz"},
    {"http://a.test/a%", 1, "Invalid path percent encode   %", "http://a.test/a%"},
    {"http://a.test/?%zz", 1, "Invalid query percent encode %zz", "http://a.test/?%zz"},
    {"http://a.test/?a<b", 1, "Unexpected character <b in query string", "http://a.test/?a%3cb"},
    {"http://a.test/#a<b", 1, "Illegal character <b in fragment", "http://a.test/#a%3cb"},
    {"http://a.test/#%zz", 1, "Invalid fragment percent encode %zz", "http://a.test/#%zz"},
    {"foo://h/a\\b", 1, "Unexpected character \\b in path", "foo://h/a\\b"},
    {"http:\\\\a.test\\x", 1, "Expected /, but got \\\\a.test\\x", "http://a.test/x"},
    {"http:///a.test/", 1, "Expected authority, but got /a.test/", "http://a.test/"},
    {"http://u@a.test/", 1, "@ unexpected", "http://u@a.test/"},
    {"http://u@/", 4, "@ unexpected", ""},
    {"file:test", 0, "Expected // at test in URL", "file:///test"},
    {"file://C|/x", 1, "Invalid Windows file URL C|", "file:///C:/x"},
    {"http://a.test/a<b>%zz", 1, "Unexpected character <b>%zz in path", nullptr},
    {"http://a.test/\xEF\xBF\xBF", 3, "Invalid UTF-8 sequence", ""},
    {"http://a.test/\xC3", 3, "Invalid UTF-8 sequence", ""},
};

void PrintTo(const MessageCase& c, std::ostream* out) { *out << '"' << c.input << '"'; }

class UrlMessageTable : public testing::TestWithParam<MessageCase> {};

TEST_P(UrlMessageTable, ValidateModeKeepsTheFirstMessage) {
    const MessageCase& c = GetParam();
    CUrlParser url(c.input, nullptr, CUrlParser::UrlModeValidate);
    EXPECT_EQ(url.m_errorState, c.state);
    EXPECT_EQ(S(url.m_message), c.message);
    if (c.href) {
        EXPECT_EQ(S(url.m_href), c.href);
    }
}

TEST_P(UrlMessageTable, PlainModeKeepsNoMessage) {
    const MessageCase& c = GetParam();
    CUrlParser url(c.input, nullptr, CUrlParser::UrlModePlain);
    EXPECT_EQ(S(url.m_message), "");
    // Only the known-valid inputs differ in state between the modes.
    if (std::string(c.input) != "file:test") {
        EXPECT_EQ(url.m_errorState, c.state);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UrlMessageTable, testing::ValuesIn(kMessages));

TEST(UrlModes, KnownValidInputsResetTheStateOnlyInValidateMode) {
    CUrlParser plain("file:test", nullptr, CUrlParser::UrlModePlain);
    EXPECT_EQ(plain.m_errorState, CUrlParser::UrlValidationError);
    EXPECT_EQ(S(plain.m_message), "");
    EXPECT_EQ(S(plain.m_href), "file:///test");

    // Reset even after a failure; the record stays as the failed run left it.
    CUrlParser failed("http://192.168.0.257/", nullptr, CUrlParser::UrlModeValidate);
    EXPECT_EQ(failed.m_errorState, CUrlParser::UrlOk);
    EXPECT_EQ(S(failed.m_message), "Part out of range in IPv4 address");
    EXPECT_EQ(S(failed.m_href), "");
    CUrlParser failedPlain("http://192.168.0.257/", nullptr, CUrlParser::UrlModePlain);
    EXPECT_EQ(failedPlain.m_errorState, CUrlParser::UrlInvalidIPv4);

    // The list is matched after trimming and tab removal, case-sensitively.
    EXPECT_EQ(CUrlParser(" file:te\tst ", nullptr, CUrlParser::UrlModeValidate).m_errorState, 0u);
    EXPECT_EQ(CUrlParser("FILE:test", nullptr, CUrlParser::UrlModeValidate).m_errorState, 1u);
}

TEST(UrlModes, EveryKnownValidInputHasItsListedLengthAndIsAccepted) {
    struct Known {
        const char* text;
        std::size_t length;
    };
    const Known known[] = {
        {"file:test", 9},
        {"file:/", 6},
        {"file:/example.com/", 18},
        {"file:", 5},
        {"file://C|/foo/bar", 17},
        {"ws:/example.com/", 16},
        {"wss:example.com/", 16},
        {"wss:/example.com/", 17},
        {"gopher:/example.com/", 20},
        {"gopher:example.com/", 19},
        {"http://a:@www.example.com", 25},
        {"http://user:pass@foo:21/bar;par?b#c", 35},
        {"http://:b@www.example.com", 25},
        {"http://a:b@c:29/d", 17},
        {"http://%25DOMAIN:foobar@foodomain.com", 37},
        {"http://@www.example.com", 23},
        {"http://foo.com:b@d/", 19},
        {"http://192.168.0.257/", 21},
        {"http://%30%78%63%30%2e%30%32%35%30.01", 37},
    };
    for (const Known& k : known) {
        EXPECT_EQ(std::string(k.text).size(), k.length) << k.text;
        EXPECT_EQ(CUrlParser(k.text, nullptr, CUrlParser::UrlModeValidate).m_errorState, 0u) << k.text;
    }
    EXPECT_NE(CUrlParser("file:tests", nullptr, CUrlParser::UrlModeValidate).m_errorState, 0u);
}

// ---- Serialization, origin, trust and local paths ---------------------------------------

TEST(UrlSerialize, FlagsChooseTheParts) {
    CUrlParser url("http://u:p@a.test:81/x%20y?q#f");
    EXPECT_EQ(S(url.m_href), "http://u:p@a.test:81/x%20y?q#f");
    EXPECT_EQ(S(CUrlParser::Serialize(url, 17)), "http://a.test:81/x y?q");
    EXPECT_EQ(S(CUrlParser::Serialize(url, 16)), "/x y?q");
    EXPECT_EQ(S(CUrlParser::Serialize(url, 1)), "http://a.test:81/x%20y?q");
    EXPECT_EQ(S(CUrlParser::Serialize(url, 5)), "http://a.test:81/x%20y?q#f");
}

TEST(UrlSerialize, EmptyFirstSegmentWithoutHostRoundTrips) {
    CUrlParser url("a:/.//p");
    EXPECT_EQ(S(url.m_href), "a:/.//p");
    EXPECT_EQ(S(url.m_pathText), "//p");
    EXPECT_FALSE(url.m_host);
    CUrlParser again(url.m_href);
    EXPECT_EQ(S(again.m_href), "a:/.//p");
    EXPECT_EQ(S(again.m_pathText), "//p");
}

// Two hrefs of one URL would break link equivalence and hashing: every href
// must parse back to itself.
TEST(UrlSerialize, EveryHrefParsesBackToItself) {
    struct Case {
        const char* input;
        const char* href;
    };
    const Case cases[] = {
        {"n: #", "n:%20"},  // an empty query or fragment is not kept
        {"n: ?", "n:%20"},
        {"n: a #b", "n: a%20#b"},
        {"n:a b", "n:a b"},
        {"non-special:opaque  ?hi", "non-special:opaque %20?hi"},
        {"non-special:opaque  #hi", "non-special:opaque %20#hi"},
        {"non-special:opaque \t\t  \t#hi", "non-special:opaque  %20#hi"},
        {"non-special:opaque \t\t  #hi", "non-special:opaque  %20#hi"},
        {"non-special:opaque\t\t  \r #hi", "non-special:opaque  %20#hi"},
        {"data:text/plain,a b ?x", "data:text/plain,a b%20?x"},
        {"http://h.test/a b?c d#e f", "http://h.test/a%20b?c%20d#e%20f"},
    };
    for (const Case& c : cases) {
        const CUrlParser first(c.input);
        ASSERT_TRUE(first.IsUsable()) << c.input;
        EXPECT_EQ(S(first.m_href), c.href) << c.input;
        const CUrlParser again(first.m_href);
        ASSERT_TRUE(again.IsUsable()) << c.input;
        EXPECT_EQ(S(again.m_href), S(first.m_href)) << c.input;
    }
}

TEST(UrlOrigin, ByScheme) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://a.test:80/", "http://a.test"},
        {"https://a.test:8443/x", "https://a.test:8443"},
        {"file:///x", "null"},
        {"blob:https://a.test/x", "https://a.test"},
        {"blob:ftp://a.test/x", "null"},
        {"blob:%zz", "null"},
        {"mailto:a", "null"},
        {"http://a.test:99999/", ""},
    };
    for (const auto& [input, origin] : cases) {
        CUrlParser url(input);
        EXPECT_EQ(S(url.GetOrigin()), origin) << input;
        EXPECT_EQ(S(url.GetOrigin()), origin) << input << " (kept)";
    }
}

TEST(UrlTrust, PotentiallyTrustworthyLevels) {
    const std::pair<const char*, int> cases[] = {
        {"https://a.test/", 1},
        {"wss://a.test/", 1},
        {"http://localhost:8080/", 2},
        {"http://127.0.0.1/", 2},
        {"http://[::1]/", 2},
        {"file:///x", 2},
        {"http://127.0.0.2/", 0},
        {"http://a.localhost/", 0},
        {"http://a.test/", 0},
        {"data:,x", 1},
        {"about:blank", 1},
        {"about:other", 0},
        {"http://a.test:99999/", 0},
    };
    for (const auto& [input, level] : cases) {
        CUrlParser url(input);
        EXPECT_EQ(url.IsPotentiallyTrustworthy(), level) << input;
    }
}

TEST(UrlSmallOperations, PercentDecode) {
    EXPECT_EQ(S(PercentDecode(MakeUtf("%41"))), "A");
    EXPECT_EQ(S(PercentDecode(MakeUtf("%c3%A9"))), "\xC3\xA9");
    EXPECT_EQ(S(PercentDecode(MakeUtf("a%"))), "a%");
    EXPECT_EQ(S(PercentDecode(MakeUtf("%4"))), "%4");
    EXPECT_EQ(S(PercentDecode(MakeUtf("%zz%"))), "%zz%");
}

TEST(UrlSmallOperations, GetHostAddsOnlyAKeptPort) {
    EXPECT_EQ(S(CUrlParser("http://a.test:8080/").GetHost()), "a.test:8080");
    EXPECT_EQ(S(CUrlParser("http://a.test:80/").GetHost()), "a.test");
    EXPECT_EQ(S(CUrlParser("mailto:x").GetHost()), "");
    EXPECT_EQ(S(CUrlParser("file:///x").GetHost()), "");
}

TEST(UrlSmallOperations, SpecialSchemesAndUrlCodePoints) {
    for (const char* scheme : {"ftp", "file", "ldap", "http", "https", "ws", "wss"}) {
        EXPECT_TRUE(IsSpecialScheme(MakeUtf(scheme))) << scheme;
    }
    for (const char* scheme : {"HTTP", "gopher", "blob", "", "httpx"}) {
        EXPECT_FALSE(IsSpecialScheme(MakeUtf(scheme))) << scheme;
    }
    EXPECT_TRUE(IsUrlCodePoint('~'));
    EXPECT_FALSE(IsUrlCodePoint('^'));
    EXPECT_FALSE(IsUrlCodePoint(0x9F));
    EXPECT_TRUE(IsUrlCodePoint(0xA0));
    EXPECT_FALSE(IsUrlCodePoint(0xD800));
    EXPECT_FALSE(IsUrlCodePoint(0xFDD0));
    EXPECT_FALSE(IsUrlCodePoint(0x1FFFE));
    EXPECT_TRUE(IsUrlCodePoint(0x10FFFD));
}

TEST(UrlLocalPath, QueryAndFragmentMarksAreNotEscaped) {
    CUrlParser url = CUrlParser::FromLocalPath(L"/tmp/a#b c");
    EXPECT_EQ(url.m_mode, CUrlParser::UrlModeLocalPath);
    EXPECT_EQ(S(url.m_pathText), "/tmp/a");
    EXPECT_EQ(S(url.m_fragment), "#b%20c");
    CUrlParser query = CUrlParser::FromLocalPathUtf8("/tmp/p?x=1");
    EXPECT_EQ(S(query.m_query), "?x=1");
    // "%" is taken as written, so an escape in the path is not escaped again.
    EXPECT_EQ(S(CUrlParser::FromLocalPath(L"/tmp/100%25").m_pathText), "/tmp/100%25");
    CUrlParser hosted = CUrlParser::FromLocalPathChars("server/share/f");
    ASSERT_TRUE(hosted.m_host);
    EXPECT_EQ(S(*hosted.m_host), "server");
}

TEST(UrlLocalPath, RealFileRoundTripsThroughItsUrl) {
    const testsupport::CTempFolder temp("urlparsertest");
    const std::string folder = temp.Path().string();
    const std::string path = folder + "/a b \xC3\xA9.html";
    { std::ofstream(path) << "<p>x</p>"; }

    CUrlParser url = CUrlParser::FromLocalPathUtf8(path.c_str());
    EXPECT_EQ(url.m_errorState, CUrlParser::UrlValidationError);  // the spaces
    EXPECT_EQ(S(url.m_href), "file://" + folder + "/a%20b%20%c3%a9.html");

    UtfString back = CUrlParser::FileUrlToPath(url.m_href);
    EXPECT_EQ(S(back), path);
    struct stat info {};
    EXPECT_EQ(stat(S(back).c_str(), &info), 0);

    EXPECT_EQ(S(CUrlParser::FileUrlToPath("http://a.test/x")), "");
    EXPECT_EQ(S(CUrlParser::FileUrlToPath("")), "");
}

}  // namespace
