// The raw copy of a declaration value: tokens as written, var() references
// with their fallbacks, what abandons a value, and the copy a parse hands to
// the engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CssCheckSupport.h"
#include "CssParse/CssParserDriver.h"
#include "TestHost.h"

namespace {

namespace T = CssTokenCode;
using Types = CCssEngineTypes;

// The collector after a declaration start and every token of the value text
// (white space included), as the token fetch offers them.
CssRawValueCollector Collect(const std::string& value, bool insideSupports = false) {
    CssRawValueCollector collector;
    collector.Reset(insideSupports);
    CCssScanner scanner(value, nullptr);
    for (;;) {
        CssLocation location;
        const CssToken token = scanner.NextToken(location);
        collector.Feed(token, CCssScanner::IsFunctionToken(token.id));
        if (token.IsEof())
            break;
    }
    return collector;
}

// A compact picture of a raw list: "S", "IDENT a", "ref --x[...]", "ref --x",
// "invalid", or the token code for other raw tokens.
std::string Show(const Types::CssComponentList& list);

std::string ShowOne(const Types::CssComponentValue& value) {
    switch (value.m_type) {
    case Types::kCssInvalid:
        return "invalid";
    case Types::kCssFunctionText:
        return "ref " + std::string(value.m_text.View()) + (value.m_children ? "[" + Show(*value.m_children) + "]" : "");
    case Types::kCssToken: {
        const int code = static_cast<int>(value.GetNumber());
        const std::string text(value.m_text.View());
        if (code == T::S)
            return "S";
        if (code == T::IDENT)
            return "IDENT " + text;
        return text;
    }
    default:
        return "type " + std::to_string(value.m_type);
    }
}

std::string Show(const Types::CssComponentList& list) {
    std::string out;
    for (const Types::CssComponentValue& value : list.m_values)
        out += (out.empty() ? "" : ", ") + ShowOne(value);
    return out;
}

TEST(CssRawValueCollectorTest, RawListsAsWritten) {
    struct Case {
        const char* value;
        const char* raw;
        int references;
    };
    const Case cases[] = {
        {" a  b", "S, IDENT a, S, IDENT b", 0},
        {" var(--fg)", "S, ref --fg", 1},
        {" var(--fg, red)", "S, ref --fg[S, IDENT red]", 1},
        {" var(--fg,)", "S, ref --fg[]", 1},
        {" var( --fg )", "S, ref --fg", 2},
        {" var(--a, calc(1px + var(--b)))", "S, ref --a[S, calc(, 1px, S, +, S, ref --b, )]", 2},
        // Blocks lose their brackets, functions keep their tokens.
        {" (a b)", "S, IDENT a, S, IDENT b", 0},
        {" [a] {b}", "S, IDENT a, S, IDENT b", 0},
        {" f(a) g()", "S, f(, IDENT a, ), S, g(, )", 0},
        // Delimiters other than "!" are dropped, also in a fallback.
        {" a & b", "S, IDENT a, S, S, IDENT b", 0},
        {" var(--x, a & b)", "S, ref --x[S, IDENT a, S, S, IDENT b]", 1},
        {" a !important", "S, IDENT a, S, !important", 0},
        // Escapes stay as written in raw tokens.
        {" \\61 b", "S, IDENT \\61 b", 0},
        // The end of input closes what is open.
        {" var(--a, f(x", "S, ref --a[S, f(, IDENT x]", 1},
        // Semicolons and braces of the value itself are not part of it.
        {" a;", "S, IDENT a", 0},
    };
    for (const Case& c : cases) {
        const CssRawValueCollector collector = Collect(c.value);
        EXPECT_EQ(Show(collector.m_values), c.raw) << c.value;
        EXPECT_EQ(collector.m_referenceCount, c.references) << c.value;
    }
}

TEST(CssRawValueCollectorTest, MalformedValuesAbandon) {
    for (const char* value : {" var(fg)", " var(--fg red)", " a ! b", " a !important !important", " var(--x, a ! b)",
                              " var(--x, a;b)", " var(--x, a !important)", " var(3)", " a )", " a ]"}) {
        const CssRawValueCollector collector = Collect(value);
        EXPECT_EQ(Show(collector.m_values), "invalid") << value;
        ASSERT_EQ(collector.m_frames.size(), 1u) << value;
        EXPECT_EQ(collector.m_frames.back().kind, CssRawValueCollector::Abandoned) << value;
    }
}

// Inside an @supports condition the `)` that closes the condition ends the
// value without abandoning it.
TEST(CssRawValueCollectorTest, ClosingBracketEndsASupportsValue) {
    const CssRawValueCollector collector = Collect(" 1px) and (b: c)", true);
    EXPECT_TRUE(collector.m_frames.empty());
    EXPECT_EQ(Show(collector.m_values), "S, 1px, )");
}

TEST(CssRawValueCollectorTest, ClearForgetsEverythingUntilTheNextReset) {
    CssRawValueCollector collector = Collect(" var(--a, b");
    collector.Clear();
    EXPECT_TRUE(collector.m_frames.empty());
    EXPECT_TRUE(collector.m_values.empty());
    EXPECT_EQ(collector.m_referenceCount, 0);
    EXPECT_EQ(collector.m_values.m_cascade, Types::kCssNewCascadeWord);
    CssToken token;
    token.Set(T::IDENT, "x", 1);
    collector.Feed(token, false);
    EXPECT_TRUE(collector.m_values.empty());
    collector.Reset(false);
    collector.Feed(token, false);
    EXPECT_EQ(Show(collector.m_values), "IDENT x");
}

// Deep fallbacks nest within the parse's limit and are destroyed cleanly.
TEST(CssRawValueCollectorTest, DeeplyNestedFallbacksEndWithoutACrash) {
    std::string text = "a{--x:";
    for (int i = 0; i < 10000; ++i)
        text += "var(--a, ";
    text += "1}";
    testhost::Reset();
    CCssEngine engine;
    CCssScanner scanner(text, nullptr);
    auto driver = std::make_unique<CCssParserDriver>(scanner, &engine, nullptr);
    ParseCssStyleSheet(*driver);
    driver.reset();
    SUCCEED();
}

// Through a whole parse: the list the engine receives is the raw copy.
TEST(CssRawValueCollectorTest, ParsedDeclarationsHandTheRawCopyOver) {
    struct Case {
        const char* text;
        const char* handedOver;
    };
    const Case cases[] = {
        {"a{--x: a  b}", "S, IDENT a, S, IDENT b"},
        {"a{color: var(--fg)}", "S, ref --fg"},
        {"a{width: var(--a, calc(1px + var(--b)))}", "S, ref --a[S, calc(, 1px, S, +, S, ref --b, )]"},
        {"a{--x: (a b)}", "S, IDENT a, S, IDENT b"},
        {"a{--x: a !important}", "S, IDENT a, S, !important"},
        {"a{--x: a ! b}", "invalid"},
    };
    for (const Case& c : cases) {
        testhost::Reset();
        CCssEngine engine;
        CCssScanner scanner(c.text, nullptr);
        CCssParserDriver driver(scanner, &engine, nullptr);
        ParseCssStyleSheet(driver);
        // The last declaration's list stays until the next declaration.
        EXPECT_EQ(Show(driver.m_componentList), c.handedOver) << c.text;
        EXPECT_EQ(driver.m_rawValues.m_referenceCount, 0) << c.text;
        EXPECT_TRUE(driver.m_rawValues.m_frames.empty()) << c.text;
    }
    // The replacement keeps the declaration's words: an important one stays so.
    testhost::Reset();
    CCssEngine engine;
    CCssScanner scanner("a{\n --x: var(--y) !important}", nullptr);
    CCssParserDriver driver(scanner, &engine, nullptr);
    ParseCssStyleSheet(driver);
    EXPECT_EQ(driver.m_componentList.m_cascade >> 56, 6u);
    EXPECT_EQ(driver.m_componentList.m_parser, 2u | (2ull << 32));
}

}  // namespace
