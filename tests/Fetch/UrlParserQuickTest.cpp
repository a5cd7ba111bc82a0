// The URL shortcut against the parser: whatever it calls clean, a validating parse
// must find clean too, with the same scheme and fragment; and the addresses a page is
// made of must take it.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Fetch/UrlParser.h"
#include "Fetch/UrlParserQuick.h"

namespace {

struct Base {
    const char* text;
    const char* scheme;
};

const Base kBases[] = {{"http://base.invalid/a/b", "http"},
                       {"https://example.org/x/y?q#f", "https"},
                       {"ws://h:81/", "ws"},
                       {"ftp://f.example/dir/", "ftp"}};

// Empty when the two agree; otherwise what differs.
std::string Disagreement(const std::string& input, const Base& base) {
    SUrlQuickResult quick;
    if (!QuickUrlIsClean(input, base.scheme, quick)) return {};
    const UtfString baseText = MakeUtf(base.text);
    const CUrlParser url(MakeUtf(input), &baseText, CUrlParser::UrlModeValidate);
    if (url.m_errorState != CUrlParser::UrlOk || !url.m_message.empty())
        return "shortcut says clean, parser says " + std::to_string(url.m_errorState) + " \"" +
               UtfAsString(url.m_message) + "\"";
    if (UtfAsString(url.m_scheme) != quick.scheme)
        return "scheme " + std::string(quick.scheme) + " vs " + UtfAsString(url.m_scheme);
    if ((url.m_fragment.size() > 1) != quick.hasFragment) return "fragment differs";
    return {};
}

// Counts the inputs the shortcut answered; every answer must agree with the parser.
int ExpectAgreement(const std::vector<std::string>& inputs) {
    int answered = 0;
    for (const std::string& input : inputs) {
        for (const Base& base : kBases) {
            const std::string why = Disagreement(input, base);
            EXPECT_EQ(why, "") << "input \"" << input << "\" against " << base.text;
            SUrlQuickResult quick;
            answered += QuickUrlIsClean(input, base.scheme, quick) ? 1 : 0;
        }
    }
    return answered;
}

std::vector<std::string> PlatformTestInputs() {
    std::ifstream in(std::string(ZEN_THIRD_PARTY_DIR) + "/wpt-url/urltestdata.json", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // The reader refuses lone surrogates; those inputs are not ASCII anyway.
    const std::string json =
        std::regex_replace(text.str(), std::regex(R"(\\u[dD][89a-fA-F][0-9a-fA-F]{2})"), "\\ufffd");
    std::vector<std::string> inputs;
    for (const auto& entry : nlohmann::json::parse(json)) {
        if (entry.is_object() && entry.contains("input")) inputs.push_back(entry["input"].get<std::string>());
    }
    return inputs;
}

TEST(UrlQuick, AgreesWithTheParserOnThePublicTestData) {
    const std::vector<std::string> inputs = PlatformTestInputs();
    ASSERT_GT(inputs.size(), 500u);
    EXPECT_GT(ExpectAgreement(inputs), 150);
}

// Strings assembled from the pieces where the parser's rules turn: schemes, slashes,
// user info, ports, IP-like hosts, escapes good and bad, marks that are not URL code
// points, spaces and non-ASCII.
TEST(UrlQuick, AgreesWithTheParserOnGeneratedStrings) {
    const std::vector<std::string> pieces = {
        "http:", "https:", "HTTP:", "mailto:", "data:", "file:", "ws:", "ldap:", "a+b:", "x", "1", ":",
        "//", "/", "\\", "?", "#", "%", "%2f", "%2e", "%zz", "%4", "@", "[", "]", "[::1]", "a", "Z",
        "0", "9", ".", "..", "-", "_", "~", ":80", ":65536", ":8a", "1.2.3.4", "0x7f", "example.com",
        " ", "\t", "\x01", "|", "^", "`", "{", "<", "\"", "'", "é", "!", "$", "&", "(", "*", "+",
        ",", ";", "="};
    std::mt19937 random(20261214);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> count(1, 9);
    std::vector<std::string> inputs;
    for (int i = 0; i < 20000; ++i) {
        std::string input;
        for (int n = count(random); n > 0; --n) input += pieces[pick(random)];
        inputs.push_back(std::move(input));
    }
    EXPECT_GT(ExpectAgreement(inputs), 5000);
}

// What a page links to; near misses the parser reports, and clean forms the shortcut leaves to it.
TEST(UrlQuick, TypicalAddressesTakeTheShortcutAndTheRestGoesToTheParser) {
    const struct {
        const char* input;
        bool clean;
        const char* scheme;
        bool fragment;
    } cases[] = {
        {"/item/42", true, "http", false},
        {"../i/7.jpg?w=80", true, "http", false},
        {"#top", true, "http", true},
        {"page.html#", true, "http", false},
        {"//cdn.example.com/s.js", true, "http", false},
        {"https://example.com:8080/a?b=c&d#e", true, "https", true},
        {"mailto:someone@example.com", true, "mailto", false},
        {"data:text/plain,hi#x", true, "data", true},
        {"/a%2Fb", true, "http", false},
        {"http://example.com:/", true, "http", false},
        {"/a%zz", false, "", false},
        {"/a b", false, "", false},
        {"#a#b", false, "", false},
        {"/a|b", false, "", false},
        {"http:/example.com/", false, "", false},
        {"https:example.com", false, "", false},
        {"http:///example.com/", false, "", false},
        {"http://example.com:65536/", false, "", false},
        {"http://example.com:8a/", false, "", false},
        {"http://user@example.com/", false, "", false},
        {"http://1.2.3.4/", false, "", false},
        {"http://a..b/", false, "", false},
        {"/a\\b", false, "", false},
        {"/caf\xc3\xa9", false, "", false},
        {"file:///etc/hosts", false, "", false},
        {"HTTP://example.com/", false, "", false},
    };
    for (const auto& c : cases) {
        SUrlQuickResult quick;
        EXPECT_EQ(QuickUrlIsClean(c.input, "http", quick), c.clean) << c.input;
        if (!c.clean) continue;
        EXPECT_EQ(quick.scheme, c.scheme) << c.input;
        EXPECT_EQ(quick.hasFragment, c.fragment) << c.input;
        EXPECT_EQ(Disagreement(c.input, kBases[0]), "") << c.input;
    }
}

}  // namespace
