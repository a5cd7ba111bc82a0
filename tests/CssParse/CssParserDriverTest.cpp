// The parse driver and the parse entry: initial state of each variant,
// interning, closing what the input left open, the rescanner, fatal scanner
// errors, the skip flag, and the nesting limit.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Check/CssValidator.h"
#include "CssCheckSupport.h"
#include "CssParse/CssParserDriver.h"
#include "Foundation/DebugLog.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace {

namespace T = CssTokenCode;
using Rule = CCssEngine::CssRule;

// Two of the expected values are pointers into the driver itself: the selector stack starts with
// the driver's own m_complexSelector, and m_currentList starts at its own m_componentList. A
// failed ASSERT leaves this helper only; the calling test goes on.
void ExpectFresh(const CCssParserDriver& driver) {
    EXPECT_EQ(driver.m_errorCount, 0);
    EXPECT_EQ(driver.m_charsetAllowed, 1);
    EXPECT_EQ(driver.m_importAllowed, 1);
    EXPECT_EQ(driver.m_skipFlag, 1);
    EXPECT_EQ(driver.m_cssLevel, 4);
    // Checked with ASSERT, since indexing an empty vector on the next line would be undefined.
    ASSERT_EQ(driver.m_selectorStack.size(), 1u);
    EXPECT_EQ(driver.m_selectorStack[0], &driver.m_complexSelector);
    EXPECT_EQ(driver.m_complexSelector.m_specificity, 0x90000000u);
    EXPECT_TRUE(driver.m_openBlocks.empty());
    EXPECT_EQ(driver.m_currentList, &driver.m_componentList);
    EXPECT_EQ(driver.m_componentList.m_cascade, 0x0400000000000000ULL);
}

// Leaves the validator with one open element, "doc". The document is passed as a node because
// libxml2 lays out the leading fields of both alike, which lets it serve as the parent of the
// first element.
void OpenDoc(CValidator& validator) {
    validator.GetDocument().Create();
    validator.SetCurrentNode(CXmlNode(reinterpret_cast<xmlNodePtr>(validator.GetDocument().GetDoc())));
    validator.NewElement(L"doc", 1, 1, 3585, 0);
}

// Sends the global log to a file in a temporary folder while the object lives. Since g_theLog is
// shared by the whole process, two captures must not overlap.
class LogCapture {
public:
    LogCapture() { g_theLog.StartLogging(-1, m_log.wstring().c_str()); }
    ~LogCapture() { g_theLog.StopLogging(); }
    std::string Text() {
        // Logging ends before the file is read, so Text() is the end of the capture: what is
        // logged afterwards is not in the file.
        g_theLog.StopLogging();
        std::ifstream in(m_log);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    testsupport::CTempFolder m_folder{"css-driver-log"};
    // Must stay below m_folder, as members are initialised in order of declaration and this path
    // is built from the folder's.
    std::filesystem::path m_log = m_folder.Path() / "test.log";
};

// The four ways to build a driver must agree on the starting state and differ only in the engine
// or validator they keep. Neither scanner has input, and nothing is parsed.
TEST(CssParserDriverTest, EveryVariantStartsFresh) {
    CCssScanner scanner("", nullptr);
    CCssEngine engine;
    CCssValidator validator;
    CCssRescanner rescanner(nullptr);
    CCssParserDriver scannerOnly(scanner);
    CCssParserDriver withEngine(scanner, &engine, nullptr);
    CCssParserDriver withValidator(scanner, &validator);
    CCssParserDriver overRescanner(rescanner, nullptr);
    for (const CCssParserDriver* driver : {&scannerOnly, &withEngine, &withValidator, &overRescanner})
        ExpectFresh(*driver);
    EXPECT_EQ(scannerOnly.m_engine, nullptr);
    EXPECT_EQ(withEngine.m_engine, &engine);
    EXPECT_EQ(withValidator.m_validator, &validator);
    EXPECT_EQ(overRescanner.m_validator, nullptr);
}

// Interning goes by code and text together: two IDENT tokens "red" share one pointer, while a
// STRING "red" gets its own. Four calls therefore leave two stored tokens. Other code relies on
// this when it compares names by pointer.
TEST(CssParserDriverTest, EqualTokensInternToOnePointer) {
    CCssScanner scanner("", nullptr);
    CCssParserDriver driver(scanner);
    CssToken first;
    first.Set(T::IDENT, "red", 3);
    CssToken second;
    second.Set(T::IDENT, "red", 3);
    CssToken other;
    other.Set(T::STRING, "red", 3);
    EXPECT_EQ(driver.Intern(first), driver.Intern(second));
    EXPECT_NE(driver.Intern(first), driver.Intern(other));
    EXPECT_EQ(driver.m_tokens.size(), 2u);
}

TEST(CssParserDriverTest, CloseOpenBlocksActsByKind) {
    // One row per stack of open blocks. Kinds 5, 6, 11 and 15 empty the descriptor prefix; 0, 3
    // and 12 leave it as it was. Kinds 1 and 4 end through EndStyleRule and EndMediaRule, which
    // show in the trace.
    struct Case {
        std::vector<std::int32_t> kinds;  // outermost first
        const char* prefix;
        const char* prefixAfter;
        int elementsClosedByKind;  // elements the kinds themselves close
        const char* trace;
    };
    const Case cases[] = {
        {{1}, "", "", 0, "EndStyleRule"},
        {{4}, "", "", 0, "EndMediaRule"},
        {{3}, "x", "x", 1, ""},
        {{5}, "@font-face.", "", 1, ""},
        {{11}, "@counter-style.", "", 1, ""},
        {{15}, "@viewport.", "", 1, ""},
        {{6}, "@page.", "", 0, ""},
        {{6, 9}, "@page.", "", 0, ""},
        {{0}, "x", "x", 0, ""},
        {{12}, "x", "x", 0, ""},
        {{12, 4, 1}, "", "", 0, "EndStyleRule EndMediaRule"},
    };
    for (const Case& c : cases) {
        CCssScanner scanner("", nullptr);
        CCssValidator validator;
        OpenDoc(validator);
        // The depth to return to, taken while just "doc" is open. The three elements added next
        // lie above it, and all of them must be gone afterwards, however many the blocks close
        // themselves.
        const std::int32_t start = validator.GetOpenElementCount();
        for (int i = 0; i < 3; ++i)
            validator.NewElement(L"e", 1, 1, 513, 0);
        CCssParserDriver driver(scanner, &validator);
        std::vector<std::string> trace;
        driver.SetTrace(&trace);
        // The last kind pushed is the innermost block and is closed first: {12, 4, 1} traces
        // EndStyleRule before EndMediaRule.
        for (std::int32_t kind : c.kinds)
            driver.m_openBlocks.push_back(std::make_shared<Rule>(kind, 1));
        driver.m_descriptorPrefix = c.prefix;
        driver.CloseOpenBlocks(start);
        EXPECT_TRUE(driver.m_openBlocks.empty());
        std::string joined;
        for (const std::string& line : trace)
            joined += (joined.empty() ? "" : " ") + line;
        EXPECT_EQ(joined, c.trace);
        EXPECT_EQ(driver.m_descriptorPrefix, c.prefixAfter);
        EXPECT_EQ(validator.GetOpenElementCount(), start);
    }
}

TEST(CssParserDriverTest, MarginBlockInsidePageKeepsThePrefixUntilThePageCloses) {
    CCssScanner scanner("", nullptr);
    CCssParserDriver driver(scanner);
    driver.m_openBlocks.push_back(std::make_shared<Rule>(6, 1));
    driver.m_openBlocks.push_back(std::make_shared<Rule>(9, 1));
    driver.m_descriptorPrefix = "@page.";
    driver.EndMarginRule();
    EXPECT_EQ(driver.m_descriptorPrefix, "@page.");
    // A margin block of its own empties it.
    driver.m_openBlocks.push_back(std::make_shared<Rule>(0, 1));
    // What counts is the block directly around the margin block. That is now the one of kind 0, so
    // the prefix goes, although the page block of kind 6 was never ended.
    driver.m_openBlocks.push_back(std::make_shared<Rule>(9, 1));
    driver.EndMarginRule();
    EXPECT_EQ(driver.m_descriptorPrefix, "");
}

// The list spells "*{--color:red;}" without white space, and the grammar must accept it from the
// rescanner as it would from text. The rescanner gets a pointer to the list, so the list has to
// outlive it.
TEST(CssParserDriverTest, RescannerReplaysItsListThenEnds) {
    CCssEngine::CssComponentList tokens;
    const std::pair<int, const char*> pairs[] = {{'*', "*"}, {'{', "{"}, {T::IDENT, "--color"}, {':', ":"},
                                                 {T::IDENT, "red"}, {';', ";"}, {'}', "}"}};
    for (const auto& [code, text] : pairs) {
        CssToken token;
        token.Set(code, text, std::char_traits<char>::length(text));
        tokens.m_values.emplace_back(token);
    }
    CCssRescanner rescanner(&tokens);
    CCssParserDriver driver(rescanner, nullptr);
    driver.m_skipFlag = 0;
    std::vector<std::string> trace;
    driver.SetTrace(&trace);
    ParseCssStyleSheet(driver);
    EXPECT_EQ(driver.m_errorCount, 0);
    EXPECT_NE(std::find(trace.begin(), trace.end(), "p274"), trace.end());
    EXPECT_NE(std::find(trace.begin(), trace.end(), "p3"), trace.end());
    // Filled with 7 and 8 on purpose: the end token must set the location to 1, not leave it
    // alone. The call comes after the parse has used up the list, so it also shows that asking
    // again still gives the end.
    CssLocation location{{7, 7}, {8, 8}};
    CssToken end = rescanner.NextToken(location);
    EXPECT_EQ(end.id, 0);
    EXPECT_EQ(end.text, "");
    EXPECT_EQ(location.begin.line, 1u);
    EXPECT_EQ(location.end.column, 1u);
}

// The source text is 2\70 x, six characters, in which \70 is the escape for "p". The component
// keeps it as written and does not turn it into "2px"; the token's code travels as the number.
TEST(CssParserDriverTest, TokenComponentCarriesCodeAndText) {
    CssToken token;
    token.Set(T::DIMENSION, "2\\70 x", 6);
    CCssEngine::CssComponentValue value(token);
    EXPECT_EQ(value.m_type, CCssEngine::kCssToken);
    EXPECT_EQ(value.GetNumber(), T::DIMENSION);
    EXPECT_EQ(std::string(value.m_text.c_str()), "2\\70 x");
}

// Parses with an engine and no validator and returns the driver's trace. The scanner type is a
// parameter so that a test can put in one that misbehaves; the error count is handed out only when
// asked for.
template <class Scanner = CCssScanner>
std::vector<std::string> ParseTrace(const std::string& text, int* errors = nullptr) {
    Scanner scanner(text, nullptr);
    CCssEngine engine;
    CCssParserDriver driver(scanner, &engine, nullptr);
    std::vector<std::string> trace;
    driver.SetTrace(&trace);
    ParseCssStyleSheet(driver);
    if (errors)
        *errors = driver.m_errorCount;
    return trace;
}

// The generated machinery's failures end the parse, not the process.
class FailingScanner : public CCssScanner {
public:
    using CCssScanner::CCssScanner;

protected:
    // The first read is served normally and the second returns -1, which the flex scanner treats
    // as a fatal input error.
    int LexerInput(char* buffer, int maxSize) override {
        if (++m_reads == 2)
            return -1;
        return CCssScanner::LexerInput(buffer, maxSize);
    }

private:
    int m_reads = 0;
};

TEST(CssParserDriverTest, FailingReadIsLoggedAndTheOpenRuleEnded) {
    std::string text = "a{b:c}\n";
    // The text has to be longer than one read delivers. Otherwise the second read, the failing
    // one, would come when all rules are through, and no rule would be open.
    while (text.size() < 40000)
        text += "p{color:red}\n";
    LogCapture log;
    std::vector<std::string> trace = ParseTrace<FailingScanner>(text);
    const std::string logged = log.Text();
    EXPECT_NE(logged.find("CCssParserDriver::Parse caught error input in flex scanner failed"), std::string::npos)
        << logged;
    // The rules before the failure were parsed, and the open one ended.
    EXPECT_GT(std::count(trace.begin(), trace.end(), "p201"), 100);
    EXPECT_EQ(trace.back(), "EndStyleRule");
}

// Input that stops inside a block is an ordinary end, not a failure of the machinery, so the log
// must not speak of an aborted parse.
TEST(CssParserDriverTest, AbandonedParseAtTheEndIsNotLogged) {
    LogCapture log;
    CCssScanner scanner("a{color:red", nullptr);
    CCssParserDriver driver(scanner);
    ParseCssStyleSheet(driver);
    EXPECT_EQ(log.Text().find("aborted"), std::string::npos);
}

TEST(CssParserDriverTest, MarkupCommentTokensAreWithheldWhileTheSkipFlagIsSet) {
    for (std::uint8_t flag : {1, 0}) {
        CCssScanner scanner("<!-- a{} -->", nullptr);
        CCssParserDriver driver(scanner);
        driver.m_skipFlag = flag;
        ParseCssStyleSheet(driver);
        // With the flag at 1 the markers "<!--" and "-->" never reach the grammar and the count
        // stays 0; with 0 they do and count as errors.
        EXPECT_EQ(driver.m_errorCount != 0, flag == 0) << int(flag);
    }
}

// rfind with position 0 can match at the start alone, which makes it a test for the prefix without
// searching the whole line.
std::size_t CountPrefix(const std::vector<std::string>& trace, const std::string& prefix) {
    return static_cast<std::size_t>(
        std::count_if(trace.begin(), trace.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// Nesting beyond 256 levels ends the sheet at the opener of level 257 with
// one report there, however deep the input goes on.
TEST(CssParserDriverTest, NestingEndsAtLevel257) {
    struct Case {
        std::string prefix;
        std::string opener;
        std::string reportAt;
    };
    const Case cases[] = {
        {"a{b:", "(", "report W3cCssError 1:"},
        {"a{b:", "{", "report W3cCssError 1:"},
        {"", ":is(", "report W3cCssError 1:"},
    };
    for (const Case& c : cases) {
        std::string text = c.prefix;
        for (int i = 0; i < 100000; ++i)
            text += c.opener;
        // Level 257 opens at this column (the first level of the prefix counts).
        const int prefixLevels = c.prefix.empty() ? 0 : 1;
        // For "a{b:" and "(" this is 4 + 255 * 1 + 1 = 260, as the block has used one of the 256
        // levels. For ":is(" it is 256 * 4 + 1 + 1 = 1026; the last 1 is there because the report
        // points at "is(", behind the colon.
        const std::size_t column =
            c.prefix.size() + (256 - prefixLevels) * c.opener.size() + 1 + (c.opener == ":is(" ? 1 : 0);
        const std::string at = c.reportAt + std::to_string(column) + " " + (c.opener == "(" ? "(" : c.opener == "{" ? "{" : "is(");
        std::vector<std::string> trace = ParseTrace(text);
        EXPECT_EQ(std::count(trace.begin(), trace.end(), at), 1) << c.opener;
        EXPECT_LE(CountPrefix(trace, "report W3cCssError"), 2u) << c.opener;
    }
    // 256 levels are parsed (a custom property: no check reports).
    std::string text = "a{--b:";
    // The block is level 1, so 255 brackets reach exactly 256, the deepest nesting that still
    // parses.
    for (int i = 0; i < 255; ++i)
        text += "(";
    text += "x";
    for (int i = 0; i < 255; ++i)
        text += ")";
    text += "}";
    // Starts at -1 so that a count that was never stored cannot pass for 0.
    int errors = -1;
    std::vector<std::string> trace = ParseTrace(text, &errors);
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(CountPrefix(trace, "report"), 0u);
    // Brackets left open inside blocks close with their block: broken values
    // do not add up to a deep nesting.
    std::string broken;
    // Each round leaves a "(" and a "[" open. If they added up, the limit of 256 would be reached
    // after 128 rounds; instead all 1000 must come through.
    for (int i = 0; i < 1000; ++i)
        broken += "a{b:(c [d} e{f:g)}";
    trace = ParseTrace(broken);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "p201"), 1000);
    EXPECT_EQ(trace.back(), "p3");
}

// Skipped blocks nest without recursion.
TEST(CssParserDriverTest, DeeplyNestedSkippedBlockEndsCleanly) {
    testhost::Reset();
    std::string text = "@foo ";
    for (int i = 0; i < 100000; ++i)
        text += "(";
    // The "a{}" lies inside the open brackets, so it belongs to the skipped part and does not
    // start a rule.
    text += " a{}";
    csstest::EnableCssRules();
    CCssValidator validator;
    CCssScanner scanner(text, &validator);
    CCssParserDriver driver(scanner, &validator);
    ParseCssStyleSheet(driver);
    // Every unclosed level reports at the same place: one location.
    const auto issues = csstest::Issues(validator);
    ASSERT_EQ(issues.count("W3cCssUnexpectedEof"), 1u);
    // The place is 1:1, where the at-rule begins, not the position of a bracket or the end of the
    // text.
    EXPECT_EQ(issues.at("W3cCssUnexpectedEof").keys, std::vector<LocationKey>{csstest::Key(1, 1)});
}

// Two parses at once with logging on (run under ThreadSanitizer too).
TEST(CssParserDriverTest, ParsesOnTwoThreadsWithLoggingOn) {
    LogCapture log;
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "a.b > c{--c:red;--m:0 auto}@media screen{p{--x:y}}";
    // Each round has its own scanner and driver. The threads share the text, which neither
    // changes, and the global log, so the test bears on the log and on whatever static data the
    // parser uses.
    auto work = [&text]() {
        for (int i = 0; i < 20; ++i) {
            CCssScanner scanner(text, nullptr);
            CCssParserDriver driver(scanner);
            ParseCssStyleSheet(driver);
            EXPECT_EQ(driver.m_errorCount, 0);
        }
    };
    std::thread first(work);
    std::thread second(work);
    // Both joins come before the text and the log capture go out of scope, as the threads use them
    // until they end.
    first.join();
    second.join();
}

}  // namespace
