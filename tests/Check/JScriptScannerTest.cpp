// The script scanner on its own: token codes and values, what it skips,
// regular expressions only after a compound assignment, block comments and
// line breaks handed to the driver, markup around scripts, and inputs that
// end inside a literal.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Check/JScriptLexer.h"
#include "Check/JScriptParseDriver.h"

namespace {

// Writes every token, comment and line break into one line of text: a
// single-character token as itself, any other as code:value, "@line" when
// the line is not 1; "#text@line" for a comment, "NL" for a line break.
class CRecordingDriver : public CJScriptParserDriver {
public:
    explicit CRecordingDriver(CJScriptScanner* scanner) : CJScriptParserDriver(scanner) {}

    void Add(const std::string& entry) { m_out += (m_out.empty() ? "" : " ") + entry; }

    void BeginParse() override {}
    void EndParse() override {}
    void AddLink(const char*, int) override {}
    void Comment(const CJScriptLocation& location, const char* text) override {
        Add("#" + std::string(text) + "@" + std::to_string(location.begin.line));
    }
    void TextElement(const char*, const CJScriptLocation&, const char*) override {}
    void AppendText(const char* text) override {
        Add("NL");
        m_breakTexts += text;
    }
    void SetAttribute(const char*, const char*) override {}
    void NewElement(const char*, const CJScriptLocation&, const char*) override {}
    void EndElement(const char*) override {}
    void BeginStatement(const CJScriptLocation&) override {}
    void RestampPosition(const CJScriptLocation&) override {}
    void EndStatement() override {}
    void Error(const CJScriptLocation&) override {}

    std::string m_out;
    std::string m_breakTexts;
};

struct ScanResult {
    std::string events;
    std::string breakTexts;
    int tokens = 0;
};

ScanResult ScanAll(const std::string& text, bool scriptMode = true) {
    std::istringstream input(text);
    CJScriptScanner scanner(&input, 1, 7);
    CRecordingDriver driver(&scanner);
    scanner.SetDriver(&driver);
    if (scriptMode) scanner.StartInScriptMode();
    ScanResult result;
    for (;;) {
        const char* value = nullptr;
        CJScriptLocation location;
        const int code = scanner.Scan(&value, &location);
        if (code == 0) {
            EXPECT_EQ(value, nullptr);
            break;
        }
        ++result.tokens;
        EXPECT_EQ(location.begin.column, 7) << "every token carries the start column";
        std::string entry = code < 258 ? std::string(1, static_cast<char>(code))
                                       : std::to_string(code) + ":" + (value ? value : "(null)");
        if (location.begin.line != 1) entry += "@" + std::to_string(location.begin.line);
        driver.Add(entry);
        if (result.tokens > 10000) break;
    }
    // The end stays the end.
    const char* value = nullptr;
    CJScriptLocation location;
    EXPECT_EQ(scanner.Scan(&value, &location), 0);
    result.events = driver.m_out;
    result.breakTexts = driver.m_breakTexts;
    return result;
}

struct ScanCase {
    const char* input;
    const char* events;
};

TEST(JScriptScannerTest, TokensAsTheGrammarWantsThem) {
    const ScanCase cases[] = {
        {"BREAK If Function", "268:BREAK 281:If 280:Function"},
        {"undefined async await of get set", "258:undefined 258:async 258:await 258:of 258:get 258:set"},
        {"class", "259:class"},
        {"NULL True this Yield", "260:NULL 261:True 263:this 259:Yield"},
        {"a & b", "258:a 258:b"},
        {"`x`", "258:x"},
        {"! ~ ^ | # @ \\ \x7f\xff", ""},
        {"i-->0", "258:i 264:0"},
        {"'it\\'s'", "266:it\\'s"},
        {"\"a'b\" c", "266:a'b 258:c"},
        {"x -= /a+/gi;", "258:x 307:-= 267:a+gi ;"},
        {"x = /a+/gi;", "258:x = / 258:a + / 258:gi ;"},
        {"x |= /a\\/b/;", "258:x 307:|= 267:a\\/b ;"},
        {">>>=", "307:>>>="},
        {">>>", "304:>> >"},
        {"=>", "= >"},
        {"...", ". . ."},
        {"a?.b ?? c", "258:a ? . 258:b ? ? 258:c"},
        {"|| && === == !== != ++ -- << >> <= >= ** **=", "295:|| 296:&& 298:=== 297:== 300:!== 299:!= 301:++ 302:-- "
                                                          "303:<< 304:>> 305:<= 306:>= 308:** 307:**="},
        {"0x1F", "264:0 258:x1F"},
        {"1e5", "264:1 258:e5"},
        {".5", ". 264:5"},
        {"1.", "265:1."},
        {"3.25", "265:3.25"},
        {"$a _b9", "258:$a 258:_b9"},
        {"/* a\n b\n c */ x", "#/* a\n b\n c */@1 258:x@3"},
        {"/* a --> b */", "#/* a  b */@1"},
        {"// note\nx", "#// note@1 NL 258:x@2"},
        {"<!-- x -->", "258:x"},
        {"x</SCRIPT>junk\n<script type=x>y", "258:x 258:y@2"},
        {"x</script>a<script/>b<script>y", "258:x 258:y"},
        {"/* a </script> b */ c", "258:b * / 258:c"},
        {"a\r\nb", "258:a NL 258:b@2"},
        {"a\rb", "258:a NL 258:b@2"},
        {"'a\nb' c", "266:a\nb 258:c"},
        {"", ""},
        // Inputs that end inside a literal or a comment.
        {"'abc", "266:abc"},
        {"x += /ab", "258:x 307:+= 267:ab"},
        {"x += /ab/g", "258:x 307:+= 267:abg"},
        {"/* abc", ""},
    };
    for (const ScanCase& entry : cases) {
        EXPECT_EQ(ScanAll(entry.input).events, entry.events) << "input: " << entry.input;
    }
}

TEST(JScriptScannerTest, EveryLineBreakReachesTheDriverOnce) {
    const ScanResult result = ScanAll("a\r\nb\rc\nd");
    EXPECT_EQ(result.events, "258:a NL 258:b@2 NL 258:c@3 NL 258:d@4");
    EXPECT_EQ(result.breakTexts, "\r\n\r\n");
}

TEST(JScriptScannerTest, AStringWithANulEndsThere) {
    const std::string input("a 'b\0c' d", 9);
    // The NUL ends the string; "c" follows, then a new string runs to the end.
    EXPECT_EQ(ScanAll(input).events, "258:a 266:b 258:c 266: d");
}

TEST(JScriptScannerTest, MarkupIsSkippedUntilAScriptTagUnlessStartedAsScript) {
    EXPECT_EQ(ScanAll("var a;<script>var b;", false).events, "291:var 258:b ;");
    EXPECT_EQ(ScanAll("<p>\n<script\ntype=x>x", false).events, "258:x@3");
}

TEST(JScriptScannerTest, TokenTextsShareBlocks) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += "a+";
    std::istringstream input(text);
    CJScriptScanner scanner(&input, 1, 1);
    scanner.StartInScriptMode();
    int count = 0;
    const char* first = nullptr;
    for (;;) {
        const char* value = nullptr;
        CJScriptLocation location;
        if (scanner.Scan(&value, &location) == 0) break;
        if (!first) first = value;
        ++count;
    }
    EXPECT_EQ(count, 200000);
    // 200000 two-byte copies: a handful of 64 KiB blocks, not one allocation
    // each; earlier values stay in place.
    EXPECT_LE(scanner.GetPool().GetBlockCount(), 8u);
    EXPECT_STREQ(first, "a");
}

}  // namespace
