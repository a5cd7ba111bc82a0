// Splitting HTML space-separated token lists: only tab, LF, FF, CR and space
// separate; no empty token ever comes out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Html/HtmlStrings.h"

namespace {

std::vector<std::string> Split(const std::string& text, bool allowUrls = false) {
    TokenList list;
    // A token left from earlier use shows that SplitTokens replaces the list's content: if it
    // appended, each result would begin with "stale".
    list.tokens.push_back(UtfString(reinterpret_cast<const unsigned char*>("stale")));
    SplitTokens(list, text.data(), text.size(), allowUrls);
    std::vector<std::string> out;
    for (const UtfString& token : list.tokens) out.emplace_back(token.begin(), token.end());
    EXPECT_EQ(list.allowAbsoluteUrls, allowUrls);
    return out;
}

using Tokens = std::vector<std::string>;

}  // namespace

TEST(TokenList, SplitsAtTheFiveSeparatorsOnly) {
    struct Case {
        std::string text;
        Tokens tokens;
    } cases[] = {
        {"a b", {"a", "b"}},
        {"", {}},
        {" \t\n\f\r ", {}},
        {"  a\t\tb\r\nc\fd  ", {"a", "b", "c", "d"}},
        {"a\vb", {"a\vb"}},
        {"a\xC2\xA0" "b c", {"a\xC2\xA0" "b", "c"}},
        {std::string("a\0b", 3), {std::string("a\0b", 3)}},
    };
    // A vertical tab, the bytes of a no-break space and an embedded NUL stay inside their tokens.
    // The NUL row needs its explicit length of 3, or the string would end after "a".
    for (const Case& c : cases) EXPECT_EQ(Split(c.text), c.tokens) << c.text;
}

TEST(TokenList, ReadsOnlyTheGivenLengthAndCarriesTheFlag) {
    TokenList list;
    // Seven characters cover "one two", so splitting must stop there although the text runs on.
    SplitTokens(list, "one two three", 7, true);
    ASSERT_EQ(list.tokens.size(), 2u);
    EXPECT_EQ(std::string(list.tokens[1].begin(), list.tokens[1].end()), "two");
    EXPECT_TRUE(list.allowAbsoluteUrls);
    EXPECT_EQ(Split("x y", false), (Tokens{"x", "y"}));
}

TEST(TokenList, FindStringIndexIsCaseSensitive) {
    // The nullptr ends the table, while the empty string is an ordinary entry, found at index 2.
    const char* const table[] = {"alpha", "Beta", "", nullptr};
    EXPECT_EQ(FindStringIndex(table, "beta"), -1);
    EXPECT_EQ(FindStringIndex(table, "Beta"), 1);
    EXPECT_EQ(FindStringIndex(table, ""), 2);
}
