// Schema errors through the kit's real hooks into issues: dropped custom
// elements, data-* and hidden ARIA attributes, foreign namespaces, bad values
// with their details, repeats at one position, unknown codes, the inserts.
#include "Html5TestSupport.h"

#include "Html/Html5Schema.h"
#include "Html/Html5SchemaErrors.h"
#include "Prefs/Rule.h"

using namespace html5test;

namespace {

// Evaluated for its call while the globals are set up, so that the environment exists before a
// fixture uses the rule set or the schema.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("html5-schema-errors", {}, testsupport::Resources::Shipped), true);

// FormatMessageInserts takes a va_list, so this gives it one from plain arguments. Nothing checks
// their types: an "x" or "c" insert needs an int and an "s" insert a char pointer, not a
// std::string.
std::string Format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = FormatMessageInserts(format, arguments);
    va_end(arguments);
    return text;
}

class Html5SchemaErrorsTest : public Html5Fixture {
protected:
    // A fresh validator whose current element is a "p" with these attributes.
    void Open(const std::vector<std::pair<std::wstring, std::string>>& attributes = {}) {
        // The old validator holds a plain pointer to the old owner, so it must go before m_owner
        // is replaced.
        m_validator.reset();
        // The counter gives each call a page name of its own, such as errors0.html and then
        // errors1.html.
        static int n = 0;
        m_owner = std::make_unique<CValidator>();
        OpenDoc(*m_owner, Page("errors" + std::to_string(n++) + ".html", "<p>x</p>"));
        m_owner->NewElement(L"p", 1, 1, 513, 0);
        // Attributes belong to the current element, so they come after NewElement, and before any
        // error is raised that depends on them.
        for (const auto& [name, value] : attributes) m_owner->SetAttributeStr(name, value);
        m_validator = std::make_unique<CHtml5Validator>(m_owner.get());
    }

    // Calls the hook just as the schema library does. No validator is passed, so the hook has to
    // find the current one itself: Open must have run first. The arguments are the namespace, the
    // name and, for a bad value, the value.
    void Raise(int code, ...) {
        va_list arguments;
        va_start(arguments, code);
        RnvOnValidationError(code, arguments);
        va_end(arguments);
    }

    std::set<std::string> Rules() const {
        std::set<std::string> rules;
        for (const auto& [id, places] : IssuesOf(*m_owner)) rules.insert(id);
        return rules;
    }
    // The path starts at the p that Open created. An attribute that isn't there reads as an empty
    // string.
    std::string Mark(const char* name) {
        return Text(*m_owner, (std::wstring(L"string(p/@") + Utf8ToWide(name) + L")").c_str());
    }
    static std::string Description(const std::string& rule) {
        const CRule* found = g_theRuleSet.FindRule(rule);
        return found ? Narrow(found->m_description) : "<none>";
    }

    std::unique_ptr<CValidator> m_owner;
    // Declared after the owner it points to, so it is destroyed first.
    std::unique_ptr<CHtml5Validator> m_validator;
};

}  // namespace

TEST_F(Html5SchemaErrorsTest, DroppedAndRewordedErrors) {
    Open();
    // The hyphen makes this a custom element name, and a lowercase data-* attribute is fine too,
    // so neither leaves an issue.
    Raise(kRnvErElem, kXhtmlNamespace, "my-widget");
    Raise(kRnvErAkey, "", "data-foo");
    EXPECT_TRUE(Rules().empty());

    Open();
    // The id is built from the code, the name and the namespace. With an empty namespace it ends
    // in a dash, so "data-" further down gives "data--".
    Raise(kRnvErAkey, "", "data-Foo");
    EXPECT_EQ(Rules(), std::set<std::string>{"W3cHtml5Error-RnvErAkey-data-Foo-"});
    EXPECT_EQ(Description("W3cHtml5Error-RnvErAkey-data-Foo-"),
              "data-* attributes must not have uppercase characters from the range A-Z in the name.");

    Open();
    Raise(kRnvErAkey, "", "data-");
    EXPECT_EQ(Description("W3cHtml5Error-RnvErAkey-data--"), "Attribute `data-` not allowed on element.");

    // The same ARIA error is raised twice. It is dropped while the element has the hidden
    // attribute and reported once that is gone.
    Open({{L"hidden", "hidden"}});
    Raise(kRnvErAkey, "", "aria-label");
    EXPECT_TRUE(Rules().empty());
    Open();
    Raise(kRnvErAkey, "", "aria-label");
    EXPECT_EQ(Rules(), std::set<std::string>{"W3cHtml5Error-RnvErAkey-aria-label-"});
    EXPECT_EQ(Narrow(g_theRuleSet.FindRule("W3cHtml5Error-RnvErAkey-aria-label-")->m_help), "Aria help");

    Open();
    Raise(kRnvErAkey, "urn:x", "foo");
    // The expected id goes through the same mangling as the real one, while the description keeps
    // the namespace readable.
    const std::string foreign = "W3cHtml5Error-" + CHtml5Validator::MangleIssueId("RnvErAkey-foo-urn:x");
    EXPECT_EQ(Rules(), std::set<std::string>{foreign});
    EXPECT_EQ(Description(foreign), "Attribute `urn:x:foo` not allowed on element.");

    Open();
    Raise(0x1001);
    EXPECT_EQ(Rules(), std::set<std::string>{"W3cHtml5Error-RnvUnexpected"});
    EXPECT_EQ(Description("W3cHtml5Error-RnvUnexpected"), "Unexpected error.");
}

TEST_F(Html5SchemaErrorsTest, BadValuesCarryTheirDetails) {
    Open();
    // A datatype detail is left in the pending report before the error arrives; the hook then puts
    // it after its own sentence about the role.
    m_validator->EditPendingReport().detail = MakeUtf("Not a role here.");
    Raise(kRnvErAval, "", "role", "banner");
    EXPECT_EQ(Mark("qvx-html-error-detail"), "This ARIA role is not allowed on this element. Not a role here.");
    EXPECT_EQ(Mark("qvx-html-error-detail-id"), "aria-attr-invalid-role");
    EXPECT_EQ(Mark("qvx-html-error-location-name"), "`role=banner`");

    Open();
    Raise(kRnvErAval, "", "aria-hidden", "");
    EXPECT_EQ(Mark("qvx-html-error-detail"), "Bad value.");
    EXPECT_EQ(Mark("qvx-html-error-detail-id"), "aria-attr-invalid-empty");

    Open();
    // Only the first 50 of the 80 characters go into the location.
    const std::string long80(80, 'v');
    Raise(kRnvErAval, "", "title", long80.c_str());
    EXPECT_EQ(Mark("qvx-html-error-location-name"), "`title=" + long80.substr(0, 50) + "`");
}

TEST_F(Html5SchemaErrorsTest, RepeatsAtOnePositionAreRecordedOnce) {
    Open();
    // Both errors fall on the same p, so the first one wins and "marquee" is not recorded.
    Raise(kRnvErElem, kXhtmlNamespace, "blink");
    Raise(kRnvErElem, kXhtmlNamespace, "marquee");
    EXPECT_EQ(Rules(), std::set<std::string>{"W3cHtml5Error-RnvErElem-blink"});
    // Bad values are all reported, even at one position.
    Open();
    Raise(kRnvErAval, "", "dir", "up");
    Raise(kRnvErAval, "", "translate", "maybe");
    EXPECT_EQ(Rules(), (std::set<std::string>{"W3cHtml5Error-RnvErAval-dir", "W3cHtml5Error-RnvErAval-translate"}));
}

TEST_F(Html5SchemaErrorsTest, InsertsTakeTheirArgumentsInNumberOrder) {
    // Arguments are fetched by number, not by place in the text: 255 is the first and prints as
    // ff, although it stands last. One argument can serve two inserts, 0x41 as 41 and as A, and
    // one without an insert is stepped over. Number 0 is invalid and empties the whole result.
    EXPECT_EQ(Format("%2!s! then %1!x!", 255, "a"), "a then ff");
    EXPECT_EQ(Format("RncErLexp-%1!x! '%1!c!'", 0x41), "RncErLexp-41 'A'");
    EXPECT_EQ(Format("%2!s! only", "skipped", "kept"), "kept only");
    EXPECT_EQ(Format("bad %0!s!", "x"), "");
    // The SVG URI disappears together with its "^", while the XLink URI shrinks to its usual
    // prefix.
    NarrowString text = std::string(kSvgNamespace) + "^circle and " + kXlinkNamespace + ":href";
    StripNamespaceUris(text);
    EXPECT_EQ(text, "circle and xlink:href");
}

TEST_F(Html5SchemaErrorsTest, EachBaseRuleDerivesAtMostAThousandRules) {
    // The counts outlive a single test, so rules derived by earlier tests would otherwise use up
    // part of the thousand.
    ResetHtml5DerivedRuleCounts();
    Open();
    // The ids run from x0 to x1000, one more than the limit. The last argument differs on each
    // pass, so the issues don't count as repeats at one position.
    for (int i = 0; i < 1001; ++i) {
        m_validator->EditPendingReport().detail = MakeUtf("Detail.");
        UtfString message = MakeUtf("Message " + std::to_string(i) + ".");
        m_validator->AddIssue(("RnvErAkey-x" + std::to_string(i) + "-").c_str(), message, 2, i + 1);
    }
    // x999 is the thousandth id and still gets its rule; x1000 doesn't.
    EXPECT_NE(g_theRuleSet.FindRule("W3cHtml5Error-RnvErAkey-x999-"), nullptr);
    EXPECT_EQ(g_theRuleSet.FindRule("W3cHtml5Error-RnvErAkey-x1000-"), nullptr);
    // An issue past the limit is not lost: it goes to the base rule, with its message and detail
    // joined into one text.
    const auto base = m_owner->GetIssueMap().find("W3cHtml5Error");
    ASSERT_NE(base, m_owner->GetIssueMap().end());
    ASSERT_FALSE(base->second.GetTexts().empty());
    EXPECT_EQ(Narrow(base->second.GetTexts().back()), "Message 1000. Detail.");
    // Identifiers seen before keep their rules.
    UtfString again = MakeUtf("Message 5.");
    // x5 already has its rule, so a second place is added to it even though the limit is reached.
    m_validator->AddIssue("RnvErAkey-x5-", again, 3, 1);
    EXPECT_EQ(IssuesOf(*m_owner).at("W3cHtml5Error-RnvErAkey-x5-").size(), 2u);
}
