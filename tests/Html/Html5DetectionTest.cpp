// Which pages the HTML5 validator gets, which MIME types it reads as XHTML,
// the known-token test, the name helpers, and which validator the schema
// callbacks reach while two are alive.
#include "Html5TestSupport.h"

#include "Foundation/StringFormat.h"
#include "Html/HtmlStrings.h"

using namespace html5test;

namespace {

// The comma expression calls UsePrivateEnvironment while this file's globals are initialised,
// ahead of the test bodies, and then yields true. Nothing reads the variable; it exists for that
// call, hence maybe_unused.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("html5-detection-test", {}, testsupport::Resources::Shipped), true);

class Html5DetectionTest : public Html5Fixture {};

}  // namespace

TEST_F(Html5DetectionTest, DoctypesChooseTheValidator) {
    // An empty doctype is expected to count as HTML5. The bytes C2 A0 are a no-break space in
    // UTF-8, which must not pass for the plain space accepted in the second case.
    struct Case {
        std::string doctype;
        bool html5;
    } cases[] = {
        {"<!DOCTYPE html>", true},
        {"<!doctype HTML >", true},
        {"<!DOCTYPE html SYSTEM \"about:legacy-compat\">", true},
        {"<!DOCTYPE html SYSTEM 'about:legacy-compat'>", true},
        {"", true},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
         "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">",
         false},
        {"<!DOCTYPE html\xC2\xA0>", false},
        {"<!DOCTYPE htm>", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The counter gives each case its own page name, d0.html, d1.html and so on, so no case
        // reuses the page of an earlier one.
        CPage* page = Page("d" + std::to_string(n++) + ".html", c.doctype + "<p>x</p>");
        {
            // The inner block limits the web lock to the change of the doctype; it is released
            // before the validator checks below.
            CThreadLock guard(g_theWeb.GetMutex());
            page->SetDoctypeText(c.doctype.c_str());
        }
        EXPECT_EQ(CHtml5Validator::IsHtml5(page), c.html5) << c.doctype;
        CValidator owner;
        owner.SetPage(page);
        std::unique_ptr<CValidator> made = owner.CreateValidator("text/html");
        // A null result ends the test here, so the casts below have an object to look at.
        ASSERT_TRUE(made);
        // Both kinds of validator pass the CHtmlValidator cast that follows, so this cast is the
        // one that tells them apart.
        EXPECT_EQ(dynamic_cast<CHtml5Validator*>(made.get()) != nullptr, c.html5) << c.doctype;
        EXPECT_NE(dynamic_cast<CHtmlValidator*>(made.get()), nullptr);
    }

    // With HTML5 parsing switched off every page goes to the DTD validator.
    CPrefs::Global().m_parseHtml5.m_value = 0;
    // The loop above expects this doctype, and even an empty one, to count as HTML5, so the
    // preference is what turns the answer to false.
    CPage* page = Page("off.html", "<!DOCTYPE html><p>x</p>");
    CValidator owner;
    owner.SetPage(page);
    EXPECT_FALSE(CHtml5Validator::IsHtml5(page));
    EXPECT_EQ(dynamic_cast<CHtml5Validator*>(owner.CreateValidator("text/html").get()), nullptr);
}

TEST_F(Html5DetectionTest, XhtmlMimeTypesAndKnownTokens) {
    // Neither a parameter after the semicolon nor the letter case may change the answer, while
    // plain application/xml is not taken as XHTML.
    EXPECT_TRUE(CHtml5Validator::IsXhtmlMimeType("application/xhtml+xml; charset=utf-8"));
    EXPECT_TRUE(CHtml5Validator::IsXhtmlMimeType("Application/XHTML+XML"));
    EXPECT_FALSE(CHtml5Validator::IsXhtmlMimeType("text/html"));
    EXPECT_FALSE(CHtml5Validator::IsXhtmlMimeType("application/xml"));

    CHtml5Validator::Init();
    for (const char* word : {"nofollow", "allow-forms", "button", "div", "stylesheet", "class"})
        EXPECT_TRUE(CHtml5Validator::IsKnownToken(word)) << word;
    // The lookup is case-sensitive: "nofollow" is known above, "Nofollow" is not. The empty string
    // is no token either.
    for (const char* word : {"en", "Nofollow", "", "widgets"})
        EXPECT_FALSE(CHtml5Validator::IsKnownToken(word)) << word;
}

TEST_F(Html5DetectionTest, NamesForTheDomAndTheSchema) {
    // One underscore stands in for each refused character, so "1abc" becomes "_abc" and keeps its
    // length. U+00B7 is refused at the start but kept later in a name, and an empty text stays
    // empty.
    struct Case {
        std::wstring text;
        bool allowColon;
        std::wstring name;
    } cases[] = {
        {L"1abc", false, L"_abc"}, {L"a b", false, L"a_b"},   {L"x:y", true, L"x:y"},  {L"x:y", false, L"x_y"},
        {L":a", true, L":a"},      {L":a", false, L"_a"},     {L"\u00B7a", false, L"_a"},
        {L"a\u00B7", false, L"a\u00B7"},                      {L"\u4E2D", false, L"_"},
        {L"\uFFFD", false, L"_"},  {L"", false, L""},
    };
    for (const Case& c : cases) EXPECT_EQ(MakeXmlName(c.text.c_str(), c.allowColon), c.name) << WideToUtf8(c.text);

    // The replacement contains the search text, so the search must go on behind what was inserted.
    // Three matches turn three letters into six; rescanning the inserted text would never end.
    std::string text = "aaa";
    EXPECT_EQ(ReplaceAllNarrow(text, "a", "aa"), 3u);
    EXPECT_EQ(text, "aaaaaa");
    text = "abcabc";
    EXPECT_EQ(ReplaceAllNarrow(text, "bc", ""), 2u);
    EXPECT_EQ(text, "aa");
    // A search text longer than the whole string finds nothing and leaves it untouched.
    text = "a";
    EXPECT_EQ(ReplaceAllNarrow(text, "abc", "x"), 0u);
    EXPECT_EQ(text, "a");

    EXPECT_EQ(MakeXmlNameUtf8("1st", false), "_st");
    // The accented letter is two bytes in UTF-8, C3 A9, and each byte becomes an underscore, so
    // the narrow helper replaces bytes rather than characters.
    EXPECT_EQ(MakeXmlNameUtf8("caf\xC3\xA9", true), "caf__");
    EXPECT_EQ(MakeXmlNameUtf8("xml:lang", true), "xml:lang");
    EXPECT_EQ(MakeXmlNameUtf8("xml:lang", false), "xml_lang");
    EXPECT_EQ(CHtml5Validator::MakeDomAttributeName(kXlinkNamespace, "href"), L"xlink-href");
    EXPECT_EQ(CHtml5Validator::MakeDomAttributeName("", "href"), L"href");

    CValidator owner;
    CHtml5Validator validator(&owner);
    // A hyphen puts an element into the custom namespace, but "font-face" has one too and must
    // stay in the XHTML namespace.
    const std::string custom = std::string(kCustomElementsNamespace) + ":my-widget";
    EXPECT_EQ(validator.MakeRnvName("", "my-widget", false), custom);
    EXPECT_EQ(validator.MakeRnvName("", "font-face", false), "http://www.w3.org/1999/xhtml:font-face");
    // "lang" and "xml:lang" must give the same schema name, whereas "class" gets neither namespace
    // nor colon.
    EXPECT_EQ(validator.MakeRnvName("", "lang", true), std::string(kXmlNamespace) + ":lang");
    EXPECT_EQ(validator.MakeRnvName("", "xml:lang", true), std::string(kXmlNamespace) + ":lang");
    EXPECT_EQ(validator.MakeRnvName("", "class", true), "class");
}

TEST_F(Html5DetectionTest, ALaterValidatorHandsTheCallbacksBack) {
    CValidator owner;
    // The global must be empty at the start, or the checks below would measure a validator left
    // over from elsewhere.
    EXPECT_EQ(g_currentHtml5Validator, nullptr);
    {
        auto a = std::make_unique<CHtml5Validator>(&owner);
        EXPECT_EQ(g_currentHtml5Validator, a.get());
        {
            auto b = std::make_unique<CHtml5Validator>(&owner);
            EXPECT_EQ(g_currentHtml5Validator, b.get());
        }
        // Destroying the inner validator makes the outer one current again, as with a stack.
        EXPECT_EQ(g_currentHtml5Validator, a.get());

        // Out of turn: A goes first, then B must not hand back to A.
        auto b = std::make_unique<CHtml5Validator>(&owner);
        a.reset();
        EXPECT_EQ(g_currentHtml5Validator, b.get());
        // The validator that was current when b was made is already gone, so the global must end
        // up null; a pointer to it would dangle.
        b.reset();
        EXPECT_EQ(g_currentHtml5Validator, nullptr);
    }
}
