// Token tests and the scanner's skipping of statements, blocks and functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Check/CssValidator.h"
#include "CssCheckSupport.h"
#include "CssParse/CssScanner.h"
#include "TestHost.h"

namespace {

namespace T = CssTokenCode;

// Scans `first` (making it the current token), skips with `skip`, then
// answers the rest of the tokens.
template <class Skip>
std::vector<std::string> RestAfter(const std::string& text, Skip skip, CCssValidator* validator = nullptr) {
    CCssScanner scanner(text, validator);
    CssLocation location;
    scanner.NextToken(location);
    skip(scanner);
    std::vector<std::string> rest;
    for (;;) {
        CssToken token = scanner.NextToken(location);
        if (token.id == T::END)
            break;
        rest.push_back(token.text);
    }
    return rest;
}

using Texts = std::vector<std::string>;

TEST(CssTokenSkipTest, SkipStatementStopsAfterItsEnd) {
    EXPECT_EQ(RestAfter("x y; z", [](CCssScanner& s) { s.SkipStatement(); }), (Texts{" ", "z"}));
    EXPECT_EQ(RestAfter("@foo x { a; b } c", [](CCssScanner& s) { s.SkipStatement(); }), (Texts{" ", "c"}));
    // Brackets and functions stay balanced; a ")" inside braces does not end them.
    EXPECT_EQ(RestAfter("@foo { rgb(1,2) ( [ ] ) ) ; } c", [](CCssScanner& s) { s.SkipStatement(); }),
              (Texts{" ", "c"}));
}

TEST(CssTokenSkipTest, SkipStatementAndSpaceEatsTheWhiteSpaceAfter) {
    EXPECT_EQ(RestAfter(";   z", [](CCssScanner& s) { s.SkipStatementAndSpace(); }), (Texts{"z"}));
    EXPECT_EQ(RestAfter("x y;  z", [](CCssScanner& s) { s.SkipStatementAndSpace(); }), (Texts{"z"}));
}

TEST(CssTokenSkipTest, SkipBalancedFindsTheClosingBracket) {
    EXPECT_EQ(RestAfter("{ a { b } c } d", [](CCssScanner& s) { s.SkipBalanced(); }), (Texts{" ", "d"}));
    EXPECT_EQ(RestAfter("( a ( ) ) d", [](CCssScanner& s) { s.SkipBalanced(); }), (Texts{" ", "d"}));
}

TEST(CssTokenSkipTest, EndInsideSkippedBlocksIsReportedPerOpenLevel) {
    csstest::EnableCssRules();
    CCssValidator validator;
    RestAfter("x { a ( b", [](CCssScanner& s) { s.SkipStatement(); }, &validator);
    // Both open levels report at 1:1, which the page keeps as one location.
    const auto issues = csstest::Issues(validator);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues.at("W3cCssUnexpectedEof").keys, std::vector<LocationKey>{csstest::Key(1, 1)});
}

TEST(CssTokenSkipTest, CodeSets) {
    for (int code : {260, 303, 304, 305, 306, 307, 308, 310, 311, 312, 313, 315, 316, 317, 318, 319})
        EXPECT_TRUE(CCssScanner::IsAtKeywordToken(code)) << code;
    for (int code : {309, 314, 258, 320})
        EXPECT_FALSE(CCssScanner::IsAtKeywordToken(code)) << code;
    for (int code : {259, 274, 280, 286, 287, 288, 299})
        EXPECT_TRUE(CCssScanner::IsFunctionToken(code)) << code;
    for (int code : {300, 258, 40})
        EXPECT_FALSE(CCssScanner::IsFunctionToken(code)) << code;
}

TEST(CssTokenSkipTest, WouldStartIdentifier) {
    for (const std::string text : {"a", "_x", "-x", "--", "-_", "\\41", "\\", "-\\", "\xC3\xA9"})
        EXPECT_TRUE(CssWouldStartIdentifier(text.data(), static_cast<std::int32_t>(text.size()))) << text;
    for (const std::string text : {"-", "-1", "1a", "\\\n", "-\\\n", ""})
        EXPECT_FALSE(CssWouldStartIdentifier(text.data(), static_cast<std::int32_t>(text.size()))) << text;
}

TEST(CssTokenSkipTest, VendorExtensions) {
    auto token = [](int id, const char* text) {
        CssToken t;
        t.Set(id, text, std::char_traits<char>::length(text));
        return t;
    };
    for (const char* text : {"-webkit-box", "_height", "min--moz-device-pixel-ratio", "ZOOM", "-"})
        EXPECT_TRUE(CssIsVendorExtension(token(T::IDENT, text))) << text;
    for (const char* text : {"--custom", "__x", "height"})
        EXPECT_FALSE(CssIsVendorExtension(token(T::IDENT, text))) << text;
    EXPECT_TRUE(CssIsVendorExtension(token(T::FUNCTION, "Expression(")));
    EXPECT_TRUE(CssIsVendorExtension(token(T::IE_FILTER, "alpha(opacity=1)")));
    EXPECT_FALSE(CssIsVendorExtension(token(T::CALC_FUNC, "calc(")));
    EXPECT_FALSE(CssIsVendorExtension(token(T::FUNCTION, "rgb(")));
}

}  // namespace
