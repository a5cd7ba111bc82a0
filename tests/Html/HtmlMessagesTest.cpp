// Parser messages to rules: parsing the message element, the quoted parts of
// its text, and the rules derived per distinct message from the base rules of
// a rule file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Foundation/TextConvert.h"
#include "Html/HtmlValidator.h"
#include "Prefs/Rule.h"
#include "Prefs/RuleSet.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

// Both the first call and the static below go through this function, which keeps the folder name
// and the resources in one place.
const fs::path& Env() {
    return testsupport::UsePrivateEnvironment("html-messages-test", {"res/Rules"}, testsupport::Resources::Private);
}

[[maybe_unused]] const bool g_envReady = (Env(), true);

// Copies unit by unit without any conversion, as does its counterpart below, so bytes outside
// ASCII reach the code under test unchanged.
UtfString Utf(const std::string& text) { return UtfString(text.begin(), text.end()); }
std::string Narrow(const UtfString& text) { return std::string(text.begin(), text.end()); }

// Derived rules are added to the global rule set, so it is emptied and loaded again for each test;
// otherwise a rule derived in one test would be found in the next.
class HtmlMessages : public ::testing::Test {
public:
    void SetUp() override {
        testhost::Reset();
        g_theRuleSet.Clear();
        const fs::path rules = fs::path(ZEN_FIXTURES_DIR) / "sgml" / "w3c.rules.xml";
        g_theRuleSet.LoadRuleFile(Utf8ToWide(rules.string()).c_str());
    }
    void TearDown() override { g_theRuleSet.Clear(); }
};

}  // namespace

TEST_F(HtmlMessages, MessageElementsParseWithTheEventPlaceAsFallback) {
    const SgmlLocation event{7, 3};
    const CHtmlValidator::SgmlMessage placed = CHtmlValidator::ParseSgmlMessage(
        SgmlMessageToXml(L"p.html:4:9:1396.108:E: there is no attribute \"ALIGN\""), event);
    EXPECT_EQ(placed.line, 4);
    // The message says column 9; the result is one higher. Of "1396.108" only the part after the
    // dot is kept as the number.
    EXPECT_EQ(placed.column, 10);
    EXPECT_EQ(placed.severity, L"E");
    EXPECT_EQ(placed.number, L"108");
    EXPECT_EQ(placed.location, L"p.html");
    EXPECT_EQ(placed.text, L"there is no attribute \"ALIGN\"");

    const CHtmlValidator::SgmlMessage unplaced =
        CHtmlValidator::ParseSgmlMessage(SgmlMessageToXml(L"(invalid location):5.2208:E:  cannot find \"x\" \v\t"), event);
    // The message has no line of its own, so line and column both come from the event.
    EXPECT_EQ(unplaced.line, 7);
    EXPECT_EQ(unplaced.column, 3);
    // Blanks at both ends are trimmed, but the vertical tab has become "?" and therefore stays,
    // with the space before it.
    EXPECT_EQ(unplaced.text, L"cannot find \"x\" ?");

    // Non-ASCII becomes "?", and text that does not load leaves every field empty.
    const CHtmlValidator::SgmlMessage accented = CHtmlValidator::ParseSgmlMessage(
        SgmlMessageToXml(L"p:1:0:1.76:E: element \"\x00C9T\x0001\" undefined"), event);
    // The accented letter and the control character each give one "?", while the T between them is
    // kept.
    EXPECT_EQ(accented.text, L"element \"?T?\" undefined");
    const CHtmlValidator::SgmlMessage broken = CHtmlValidator::ParseSgmlMessage(L"<sp:message sp:line=\"4\">", event);
    EXPECT_EQ(broken.text, L"");
    EXPECT_EQ(broken.number, L"");
    // Even when the element cannot be read, the place still falls back to the event.
    EXPECT_EQ(broken.line, 7);
}

// Every field of the message element as the XML reader gives it: escapes in
// attributes and text, a tab (a space in an attribute), "sp:" anywhere, and
// numbers the line and column fields cannot hold.
TEST_F(HtmlMessages, EveryFieldReadsAsTheXmlSays) {
    const SgmlLocation event{7, 3};
    struct Case {
        const wchar_t* xml;
        CHtmlValidator::SgmlMessage expected;
    } cases[] = {
        {L"<sp:message sp:location=\"a&amp;b&lt;c&gt;d&quot;e&apos;f\" sp:line=\"12\" sp:column=\"5\" sp:severity=\"E\" "
         L"sp:number=\"108\">x &lt;p&gt; &amp;amp; &quot;q&quot; &apos;s&apos;</sp:message>",
         {L"x <p> &amp; \"q\" 's'", L"a&b<c>d\"e'f", 12, 5, L"E", L"108"}},
        {L"<sp:message sp:location=\"in\ttab\" sp:severity=\"W\" sp:number=\"\">\tsp:text sp: </sp:message>",
         {L"sp_text sp_", L"in tab", 7, 3, L"W", L""}},
        {L"<sp:message sp:number=\"1\" sp:severity=\"I\" sp:location=\"\" sp:column=\"2\" sp:line=\"3\"></sp:message>",
         {L"", L"", 3, 2, L"I", L"1"}},
        {L"<sp:message sp:location=\"f\" sp:line=\"4294967297\" sp:column=\"9\" sp:severity=\"E\" sp:number=\"2\">t</sp:message>",
         {L"t", L"f", 1, 9, L"E", L"2"}},
        {L"<sp:message sp:location=\"f\" sp:line=\"0\" sp:column=\"9\" sp:severity=\"E\" sp:number=\"2\">t</sp:message>",
         {L"t", L"f", 7, 3, L"E", L"2"}},
        {L"<sp:message sp:location=\"f\" sp:severity=\"E\" sp:number=\"2\">a &unknown; b</sp:message>", {}},
        // Whatever follows the element inside the wrapper is not read.
        {L"<sp:message sp:location=\"f\" sp:severity=\"E\">a</sp:message><x/>", {L"a", L"f", 0, 0, L"E", L""}},
        {L"<sp:message sp:location=\"a\rb\" sp:severity=\"E\" sp:number=\"2\">c\r\nd\re</sp:message>",
         {L"c\nd\ne", L"a b", 0, 0, L"E", L"2"}},
        {L"", {}},
    };
    for (const Case& c : cases) {
        // The rows share the checks below, so the trace is what tells which XML failed.
        SCOPED_TRACE(WideToUtf8(c.xml));
        const CHtmlValidator::SgmlMessage read = CHtmlValidator::ParseSgmlMessage(c.xml, event);
        const CHtmlValidator::SgmlMessage& want = c.expected;
        EXPECT_EQ(read.text, want.text);
        EXPECT_EQ(read.location, want.location);
        // Turns the 0 of the table into the event's line, as the next line does for the column.
        EXPECT_EQ(read.line, want.line == 0 ? 7 : want.line);
        EXPECT_EQ(read.column, want.column == 0 ? 3 : want.column);
        EXPECT_EQ(read.severity, want.severity);
        EXPECT_EQ(read.number, want.number);
    }
}

// These parts become the tail of a rule id. In the last row "a b/c" gives "a20b2fc", with 20 and
// 2f for the space and the slash. The bytes outside ASCII are dropped, not written as hex, and the
// 12 outside the quotes is taken without a separator before it.
TEST_F(HtmlMessages, QuotedPartsKeepLettersAndDigitsAndHexTheRest) {
    struct Case {
        std::string text;
        const char* separator;
        std::string parts;
    } cases[] = {
        {"value of attribute \"ALIGN\" cannot be \"Left\"", "-", "-ALIGN-Left"},
        {"value of attribute \"ALIGN\" cannot be \"Left\"", " ", " ALIGN Left"},
        {"character \"<\" is the first character of a delimiter but occurred as data", "-", "-3c"},
        {"character \"&\" is the first character of a delimiter but occurred as data", "-", "-26"},
        {"length 12 of \"a b/c\" \"\xC3\xA9x\"", "-", "12-a20b2fc-x"},
    };
    for (const Case& c : cases) EXPECT_EQ(Narrow(CHtmlValidator::GetQuotedParts(Utf(c.text), c.separator)), c.parts);
}

TEST_F(HtmlMessages, EachDistinctMessageGetsOneDerivedRule) {
    // The rule id is "W3cHtml", the number and the quoted parts joined by hyphens, here
    // "W3cHtml108-FOO".
    CRule* foo = CHtmlValidator::FindMessageRule(Utf("108"), Utf("there is no attribute \"FOO\""), false);
    ASSERT_TRUE(foo);
    EXPECT_EQ(foo->m_ruleId, "W3cHtml108-FOO");
    // The description comes from the message: a capital at the start, backquotes for the quotes
    // and a full stop at the end.
    EXPECT_EQ(Narrow(foo->m_description), "There is no attribute `FOO`.");
    EXPECT_EQ(Narrow(foo->m_help), "Attribute help");
    // The new rule is stored in the global set, and the pointer returned is that of the stored
    // rule.
    EXPECT_EQ(g_theRuleSet.FindRule("W3cHtml108-FOO"), foo);
    EXPECT_EQ(foo->GetState(), 0);

    // Found again unchanged, description included.
    EXPECT_EQ(CHtmlValidator::FindMessageRule(Utf("108"), Utf("there is no attribute \"FOO\"; again"), false), foo);
    // The second text has the same quoted part and so the same id. The rule keeps the description
    // of the message that came first.
    EXPECT_EQ(Narrow(foo->m_description), "There is no attribute `FOO`.");

    CRule* bar = CHtmlValidator::FindMessageRule(Utf("108"), Utf("there is no attribute \"BAR\""), false);
    ASSERT_TRUE(bar);
    EXPECT_NE(bar, foo);
    EXPECT_EQ(bar->m_ruleId, "W3cHtml108-BAR");

    CRule* span = CHtmlValidator::FindMessageRule(Utf("79"), Utf("end tag for element \"SPAN\" which is not open"), false);
    ASSERT_TRUE(span);
    EXPECT_EQ(span->m_ruleId, "W3cHtml79-SPAN");
    EXPECT_EQ(Narrow(span->m_help), "Base help");

    // With true as the last argument the rule is looked up by its number alone. The quoted "x"
    // adds nothing to the id, and the rule of the set itself is returned.
    CRule* entity = CHtmlValidator::FindMessageRule(Utf("ValEntity"), Utf("general entity \"x\" not defined"), true);
    EXPECT_EQ(entity, g_theRuleSet.FindRule("W3cHtmlValEntity"));
    EXPECT_EQ(CHtmlValidator::FindMessageRule(Utf("BadDocType"), Utf(""), true), g_theRuleSet.FindRule("W3cHtmlBadDocType"));
}

TEST_F(HtmlMessages, WithoutABaseRuleNothingIsDerived) {
    // Takes away the rules that SetUp loaded, so there is nothing to derive from; the lookup must
    // then return null and also leave no new rule behind.
    g_theRuleSet.Clear();
    EXPECT_EQ(CHtmlValidator::FindMessageRule(Utf("108"), Utf("there is no attribute \"FOO\""), false), nullptr);
    EXPECT_EQ(g_theRuleSet.FindRule("W3cHtml108-FOO"), nullptr);
}

TEST_F(HtmlMessages, ARuleOfTheRuleFileIsTakenAsItIs) {
    // The number and quoted parts give "W3cHtml131-ALIGN-Left", an id the rule file already has.
    // That rule wins, so its description stays "Bad alignment." and is not replaced by the message
    // text.
    CRule* rule = CHtmlValidator::FindMessageRule(Utf("131"), Utf("value of attribute \"ALIGN\" cannot be \"Left\""), false);
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule, g_theRuleSet.FindRule("W3cHtml131-ALIGN-Left"));
    EXPECT_EQ(Narrow(rule->m_description), "Bad alignment.");
    // The placeholder in braces comes through as written.
    EXPECT_EQ(Narrow(rule->FormatDetail(0)), "Attribute{!subject}.");
}
