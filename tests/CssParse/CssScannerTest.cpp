// The CSS scanner: tokens, their texts, values, numbers and positions, the
// readers, and what the scanner reports to its validator.
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <string>
#include <vector>

#include "Check/CssValidator.h"
#include "CssCheckSupport.h"
#include "CommaLocale.h"
#include "CssParse/CssScanner.h"
#include "TestHost.h"

namespace {

namespace T = CssTokenCode;

// Collects the tokens of the whole text without the end token. The location is stored before the
// end test, so `locations` gets one entry more than the result: "p{}" gives three tokens and four
// locations. Entries are appended, so a caller that reuses its vector clears it first.
std::vector<CssToken> Scan(const std::string& text, CCssValidator* validator = nullptr,
                           std::vector<CssLocation>* locations = nullptr) {
    CCssScanner scanner(text, validator);
    std::vector<CssToken> tokens;
    // The bound keeps a scanner that fails to deliver its end token from looping without limit.
    for (int guard = 0; guard < 10000000; ++guard) {
        CssLocation location;
        CssToken token = scanner.NextToken(location);
        if (locations)
            locations->push_back(location);
        if (token.id == T::END)
            break;
        tokens.push_back(token);
    }
    return tokens;
}

// Writes each token as its decimal id and its text: "a;" becomes `258[a] 59[;]`. Punctuation such
// as the semicolon has its character code as id. Value, number and unit are not shown, so tests of
// those read the fields themselves.
std::string Describe(const std::vector<CssToken>& tokens) {
    std::string out;
    for (const CssToken& token : tokens) {
        if (!out.empty())
            out += ' ';
        out += std::to_string(token.id) + "[" + token.text + "]";
    }
    return out;
}

// "<rule id> line:column" of each issue location the validator holds.
std::vector<std::string> AddErrors(const CCssValidator& validator) {
    // An issue can hold several location keys, so its id is listed once per key.
    std::vector<std::string> out;
    for (const auto& [id, view] : csstest::Issues(validator))
        for (LocationKey key : view.keys)
            out.push_back(id + " " + std::to_string(GetLocationLine(key)) + ":" +
                          std::to_string(GetLocationColumn(key)));
    return out;
}

// In the media condition `and` and the space after it form one AND token, so no white-space token
// stands between it and the parenthesis.
TEST(CssScannerTest, MediaRuleTokensThenMainStateThenEndForever) {
    CCssScanner scanner("@media screen and (min-width:600px){a{color:red}}", nullptr);
    struct Expected {
        int id;
        const char* text;
    };
    const Expected expected[] = {
        {T::MEDIA_SYM, "@media"}, {T::S, " "}, {T::IDENT, "screen"}, {T::S, " "}, {T::AND, "and "},
        {'(', "("}, {T::IDENT, "min-width"}, {':', ":"}, {T::DIMENSION, "600px"}, {')', ")"},
        {'{', "{"}, {T::IDENT, "a"}, {'{', "{"}, {T::IDENT, "color"}, {':', ":"},
        {T::IDENT, "red"}, {'}', "}"}, {'}', "}"},
    };
    for (const Expected& e : expected) {
        CssLocation location;
        CssToken token = scanner.NextToken(location);
        EXPECT_EQ(token.id, e.id) << e.text;
        EXPECT_EQ(token.text, e.text);
        if (token.id == T::DIMENSION) {
            EXPECT_EQ(token.number, 600);
            EXPECT_EQ(token.unit, "px");
            EXPECT_EQ(token.unitId, 44);
        }
    }
    // Three further calls must each return id 0 again, so a parser that asks past the end sees a
    // steady end of input.
    for (int i = 0; i < 3; ++i) {
        CssLocation location;
        CssToken token = scanner.NextToken(location);
        EXPECT_EQ(token.id, 0);
        EXPECT_TRUE(token.IsEof());
    }
}

TEST(CssScannerTest, TokenTable) {
    struct Case {
        const char* text;
        const char* tokens;
    };
    // `1.5e3` has the dimension id 270 but `1.5e+3` is a number, 268; without a decimal point
    // `1e+5` splits into `1e` and `+5`. In `@\6d edia` the escape is an `m` that takes the space
    // with it, which gives the media token. An escape has at most six hex digits, so `@\0000004d`
    // does not spell an `M`. The alpha filter is one token only when its `)` follows; otherwise it
    // falls apart into ordinary tokens.
    const Case cases[] = {
        {"1.5e3", "270[1.5e3]"},
        {"1.5e+3", "268[1.5e+3]"},
        {"1e+5", "270[1e] 268[+5]"},
        {"u+0-7F", "258[u] 268[+0] 270[-7F]"},
        {"@\\6d edia", "310[@\\6d edia]"},
        {"@\\Media", "310[@\\Media]"},
        {"@MEDIA", "310[@MEDIA]"},
        {"@\\0000004d edia", "318[@\\0000004d] 271[ ] 258[edia]"},
        {"@font\\-face", "318[@font\\-face]"},
        {"@media2", "318[@media2]"},
        {"! /* x */ IMPORTANT", "320[! /* x */ IMPORTANT]"},
        {"!ie7", "321[!ie7]"},
        {"!ie", "266[!] 258[ie]"},
        {"!importantx", "320[!important] 258[x]"},
        {"a\\9;", "301[a\\9] 59[;]"},
        {"a\\9 ", "258[a\\9 ]"},
        {"*zoom", "301[*zoom]"},
        {"a:not(.b) > c", "258[a] 58[:] 299[not(] 46[.] 258[b] 41[)] 271[ ] 62[>] 271[ ] 258[c]"},
        {"--", "258[--]"},
        {"--0", "258[--0]"},
        {"-", "45[-]"},
        {"-9", "268[-9]"},
        {"--(", "258[--] 40[(]"},
        {"onlyx", "258[onlyx]"},
        {"@layer base; and p{}", "309[@layer] 271[ ] 258[base] 59[;] 271[ ] 291[and ] 258[p] 123[{] 125[}]"},
        {"a < b", "258[a] 271[ ] 266[<] 271[ ] 258[b]"},
        {"@import url(a.css) screen and (min-width:600px);",
         "307[@import] 271[ ] 264[a.css] 271[ ] 258[screen] 271[ ] 291[and ] 40[(] 258[min-width] 58[:] "
         "270[600px] 41[)] 59[;]"},
        {"@import x; and", "307[@import] 271[ ] 258[x] 59[;] 271[ ] 258[and]"},
        {"@charset \"utf-8\";", "303[@charset \"utf-8\";]"},
        {"@CHARSET \"utf-8\";", "303[@CHARSET \"utf-8\";]"},
        {"@charset  \"utf-8\";", "304[@charset  ] 262[utf-8] 59[;]"},
        {"width:calc(100% - 2em)!important",
         "258[width] 58[:] 283[calc(] 269[100%] 271[ ] 45[-] 271[ ] 270[2em] 41[)] 320[!important]"},
        {"1e3%", "270[1e3] 266[%]"},
        {"1.5e3%", "269[1.5e3%]"},
        {"a||b|c|=d", "258[a] 267[||] 258[b] 124[|] 258[c] 295[|=] 258[d]"},
        {"<!-- -->", "272[<!--] 271[ ] 273[-->]"},
        {"#a1 rgb( RGBA(", "261[#a1] 271[ ] 274[rgb(] 271[ ] 275[RGBA(]"},
        {"filter:alpha(opacity=50)", "258[filter] 58[:] 287[alpha(opacity=50)]"},
        {"progid:DXImageTransform.Microsoft.gradient(x=1) a", "287[progid:DXImageTransform.Microsoft.gradient(x=1) ] 258[a]"},
        {"alpha(opacity:5", "259[alpha(] 258[opacity] 58[:] 268[5]"},
        {"alpha (opacity:5", "258[alpha] 271[ ] 40[(] 258[opacity] 58[:] 268[5]"},
        {"progid:DXImageTransform.Microsoft.x", "258[progid] 58[:] 258[DXImageTransform] 46[.] 258[Microsoft] 46[.] 258[x]"},
        {"-qvx-attr( has( is(", "288[-qvx-attr(] 271[ ] 300[has(] 271[ ] 299[is(]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Describe(Scan(c.text)), c.tokens) << c.text;
}

// The unit is lower-cased and its escapes are resolved, so `2.5PX` and `3\70 x` both carry "px"
// with code 44. A DIMENSION id does not prove that there is a unit: `1e5` and `0x10` are
// dimensions with an empty unit and code 0, and their numbers are 100000 and 16.
TEST(CssScannerTest, NumbersAndUnits) {
    struct Case {
        const char* text;
        int id;
        double number;
        const char* unit;
        int unitId;
    };
    const Case cases[] = {
        {"1.5e3", T::DIMENSION, 1500, "", 0},
        {"1.5e-3", T::DIMENSION, 0.0015, "", 0},
        {"1.5e+3", T::NUMBER, 1500, "", 0},
        {"10HZ", T::DIMENSION, 10, "hz", 57},
        {"10hz", T::DIMENSION, 10, "hz", 57},
        {"2.5PX", T::DIMENSION, 2.5, "px", 44},
        {"50%", T::PERCENTAGE, 50, "%", 0},
        {".5", T::NUMBER, 0.5, "", 0},
        {"+5", T::NUMBER, 5, "", 0},
        {"0x10", T::DIMENSION, 16, "", 0},
        {"1e5", T::DIMENSION, 100000, "", 0},
        {"3\\70 x", T::DIMENSION, 3, "px", 44},
    };
    for (const Case& c : cases) {
        std::vector<CssToken> tokens = Scan(c.text);
        // The text must be a single token; the assert also guards the reads of `tokens[0]` below.
        ASSERT_EQ(tokens.size(), 1u) << c.text;
        EXPECT_EQ(tokens[0].id, c.id) << c.text;
        EXPECT_DOUBLE_EQ(tokens[0].number, c.number) << c.text;
        EXPECT_EQ(tokens[0].unit, c.unit) << c.text;
        EXPECT_EQ(tokens[0].unitId, c.unitId) << c.text;
    }
}

// Under a decimal-comma locale a call such as strtod stops at the `.` and reads 1.5 as 1; the
// scanner must not. Index 1 is the white space between the numbers.
TEST(CssScannerTest, NumbersIgnoreADecimalCommaLocale) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "css-scanner-locale";
    ASSERT_TRUE(testsupport::UseCommaLocale(folder));
    std::vector<CssToken> tokens = Scan("1.5 2.25px");
    // The locale is process-wide. It goes back to "C" before the next assert, which could leave
    // the test early and pass the comma locale on to later tests.
    std::setlocale(LC_ALL, "C");
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_DOUBLE_EQ(tokens[0].number, 1.5);
    EXPECT_DOUBLE_EQ(tokens[2].number, 2.25);
    EXPECT_EQ(tokens[2].unit, "px");
}

// The text keeps the backslash, the value is the decoded form. In `"a\41 b"` hex 41 is `A` and the
// space closes the escape, so the text is `a\Ab` and the value `aAb`. Without an escape the value
// stays empty and the text is the content.
TEST(CssScannerTest, StringAndUrlReaders) {
    struct Case {
        const char* text;
        int id;
        const char* tokenText;
        const char* value;
    };
    // A bad address keeps what came before the offending character, so `url(a b)` keeps `a`. The
    // lead byte D4 has no continuation byte and is left out, while the complete pair C3 A9 stays.
    // The string that begins with `/{{` may contain a raw line break.
    const Case cases[] = {
        {"\"a\\41 b\"", T::STRING, "a\\Ab", "aAb"},
        {"'line\\A more'", T::STRING, "line\\\nmore", "line\nmore"},
        {"\"ab", T::STRING, "ab", ""},
        {"\"a\\\nb\"", T::STRING, "a\\\nb", "ab"},
        {"url( a.png )", T::URI, "a.png", ""},
        {"url(a\\)b)", T::URI, "a\\)b", "a)b"},
        {"url(\"a b\")", T::URI, "a b", ""},
        {"url(a b)", T::BAD_URI, "a", ""},
        {"url(a\"b)", T::BAD_URI, "a", ""},
        {"url(\x08)", T::BAD_URI, "", ""},
        // What a bad address keeps is valid UTF-8, whole characters kept.
        {"url(a\xD4 b)", T::BAD_URI, "a", ""},
        {"url(\xC3\xA9\xD4(b)", T::BAD_URI, "\xC3\xA9", ""},
        {"\"/{{a\nb\"", T::STRING, "a\nb", ""},
    };
    for (const Case& c : cases) {
        std::vector<CssToken> tokens = Scan(c.text);
        ASSERT_EQ(tokens.size(), 1u) << c.text << " " << Describe(tokens);
        EXPECT_EQ(tokens[0].id, c.id) << c.text;
        EXPECT_EQ(tokens[0].text, c.tokenText) << c.text;
        EXPECT_EQ(tokens[0].value, c.value) << c.text;
    }
    // A raw line break ends an ordinary string with id 263 and is then scanned as white space. A
    // bad address is skipped up to its `)`, so scanning goes on at the space before `c`.
    EXPECT_EQ(Describe(Scan("\"a\nb")), "263[a] 271[\n] 258[b]");
    EXPECT_EQ(Describe(Scan("url(a b) c")), "265[a] 271[ ] 258[c]");
}

TEST(CssScannerTest, NulIsAReplacementCharacterDelim) {
    // The length 3 is needed: built from the bare literal, the string would stop at the NUL. The
    // expected bytes are U+FFFD in UTF-8.
    std::vector<CssToken> tokens = Scan(std::string("a\0b", 3));
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens[1].id, T::DELIM);
    EXPECT_EQ(tokens[1].text, "\xEF\xBF\xBD");
}

TEST(CssScannerTest, PositionsCountBytesAndLines) {
    std::vector<CssLocation> locations;
    Scan("\xC3\xA9{", nullptr, &locations);
    ASSERT_GE(locations.size(), 2u);
    EXPECT_EQ(locations[1].begin.line, 1u);
    EXPECT_EQ(locations[1].begin.column, 3u);

    locations.clear();
    Scan("a\n  b /* x\ny */ c", nullptr, &locations);
    // a, S, b, S, (the comment makes no token), S, c, end
    ASSERT_EQ(locations.size(), 7u);
    EXPECT_EQ(locations[2].begin.line, 2u);
    EXPECT_EQ(locations[2].begin.column, 3u);
    EXPECT_EQ(locations[4].begin.line, 3u);
    EXPECT_EQ(locations[4].begin.column, 5u);
    EXPECT_EQ(locations[5].begin.column, 6u);

    // The base is the position of the first character, so `p` is at 40:9 and the brace one column
    // further.
    CCssValidator validator;
    validator.SetBase(40, 9);
    locations.clear();
    Scan("p{}", &validator, &locations);
    EXPECT_EQ(locations[0].begin.line, 40u);
    EXPECT_EQ(locations[0].begin.column, 9u);
    EXPECT_EQ(locations[1].begin.column, 10u);
}

TEST(CssScannerTest, ReportsUnterminatedCommentAndEndInsideAnEscape) {
    csstest::EnableCssRules();
    CCssValidator validator;
    Scan("a\nb /* never closed", &validator);
    EXPECT_EQ(AddErrors(validator), std::vector<std::string>{"W3cCssBadComment 2:1"});

    // A fresh validator keeps the comment issue out of this list. The issue is expected at the
    // start of the address token, not at the backslash.
    CCssValidator escape;
    Scan("url(a b\\", &escape);
    EXPECT_EQ(AddErrors(escape), std::vector<std::string>{"W3cCssUnexpectedEof 1:1"});
}

// The id enters the hash before the text, so equal texts with different ids differ. 177573 is 5381
// * 33, the start of the common times-33 string hash; with 258 for IDENT and 97 for `a`, 177831 *
// 33 + 97 is 5868520.
TEST(CssScannerTest, HashSeedsWithTheCode) {
    CssToken token;
    token.Set(T::IDENT, "a", 1);
    EXPECT_EQ(token.hash, 5868520u);
    EXPECT_EQ(token.hash, (258u + 177573u) * 33u + 97u);
}

// The filter forms look for their ")" once: a text of many unclosed ones
// costs a pass over the text, not one pass per occurrence (which, at a
// million occurrences, would not finish within the test's timeout).
TEST(CssScannerTest, UnclosedFilterFormsScanInLinearTime) {
    for (const char* unit : {"alpha(opacity:", "progid:DXImageTransform.Microsoft.x "}) {
        std::string text;
        for (int i = 0; i < 1000000; ++i)
            text += unit;
        CCssScanner scanner(text, nullptr);
        std::size_t count = 0;
        CssLocation location;
        // Tokens are counted here rather than gathered with Scan, which would hold millions of
        // them in memory.
        while (scanner.NextToken(location).id != T::END)
            ++count;
        // `alpha(opacity:` without its `)` gives three tokens, `alpha(`, `opacity` and `:`, hence
        // 3,000,000 for a million copies; the other form gives more per copy.
        EXPECT_GE(count, 3000000u) << unit;
    }
}

}  // namespace
