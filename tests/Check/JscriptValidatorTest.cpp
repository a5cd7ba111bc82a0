// The script validator: script files as pages of their own, inline scripts
// inside the page's script elements, the preference, the size limit, ends
// forced by the host or by a failing input, and hostile scripts.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <streambuf>

#include "JScriptTreeSupport.h"
#include "Check/ScriptEvents.h"
#include "Foundation/HostInterface.h"
#include "PeakMemory.h"

namespace {

using namespace checktest;
using namespace jscripttest;

// Drives the script validator along its two routes, pages through LoadPage and inline text through
// ParseInline, and checks the trees, log lines and records they leave. LoadPage checks a page's
// local copy with a validator of its own, while ParseInline adds to the fixture's m_owner. The
// tests of a cancelled and of a failing read go one level lower and give CJavaScript a stream and
// hand-made elements. Some tests change state shared by the process: the base fixture puts the
// script preference back, but the crawler state and TMPDIR must be restored by the test itself.
class JscriptValidatorTest : public ScriptTreeFixture {
protected:
    // The DOM of the page after a check of its local copy.
    xmlNodePtr LoadPage(const std::string& name, const std::string& content, const char* type) {
        CPage* page = PageWithCopy(name, content, type);
        // Kept in a member so that the validator outlives this call and the returned nodes can be
        // read. The next LoadPage replaces it, so nodes of the earlier page should not be used
        // after that.
        m_validator = std::make_unique<CValidator>();
        m_validator->LoadDom(page, kLoadDomSource);
        return DocRoot(*m_validator);
    }
    std::unique_ptr<CValidator> m_validator;
};

TEST_F(JscriptValidatorTest, AScriptFileIsAPageOfItsOwn) {
    const xmlNodePtr doc = LoadPage("note.js", "// x", "text/javascript");
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(Name(doc), "doc");
    const std::vector<xmlNodePtr> children = ElementChildren(doc);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(Compact(children[0]), R"T(script(comment "// x"))T");
    EXPECT_STREQ(m_validator->GetKindName(), "jscript");
}

TEST_F(JscriptValidatorTest, FilesAreParsedWithThePreferenceOffInlineTextIsNot) {
    CPrefs::Global().m_useJavaScript.m_value = 0;
    const xmlNodePtr doc = LoadPage("app.js", "var a = 1;", "application/javascript");
    ASSERT_EQ(ElementChildren(doc).size(), 1u);
    EXPECT_EQ(Compact(ElementChildren(doc)[0]), R"T(script(statement(var "var", id "a", lit-int "1")))T");
    EXPECT_EQ(ParseInline("var b = 2;"), nullptr);
    CPrefs::Global().m_useJavaScript.m_value = 1;
    EXPECT_NE(ParseInline("var b = 2;"), nullptr);
    EXPECT_EQ(ParseInline(""), nullptr);
}

TEST_F(JscriptValidatorTest, AnUnopenableFileLeavesNoTree) {
    CJscriptValidator validator(m_owner.get());
    validator.ParseMimeType(Utf8ToWide(m_folder.File("missing.js")), "text/javascript");
    EXPECT_EQ(Find(m_owner->GetCurrentNode().GetNode(), "qvx-script"), nullptr);
    EXPECT_EQ(LogCount("open failed errno=2"), 1u);
}

TEST_F(JscriptValidatorTest, InlineScriptsSitInTheirScriptElements) {
    const std::string body =
        "<head><title>t</title>\n"
        "<script>var a = 1;\nb();</script>\n"
        "</head><body><p>x</p>\n"
        "<script type=\"text/javascript\">\nc();</script>\n"
        "</body></html>";
    const struct {
        const char* name;
        std::string page;
    } pages[] = {
        {"five.html", "<!DOCTYPE html>\n<html>" + body},
        {"four.html", "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">\n"
                      "<html>" + body},
    };
    for (const auto& entry : pages) {
        const xmlNodePtr doc = LoadPage(entry.name, entry.page, "text/html");
        ASSERT_EQ(Count(doc, "qvx-script"), 2) << entry.name;
        std::vector<xmlNodePtr> scripts;
        for (xmlNodePtr at = Find(doc, "qvx-script"); at; at = at->next)
            if (at->type == XML_ELEMENT_NODE) scripts.push_back(at);
        const xmlNodePtr first = Find(doc, "qvx-script");
        EXPECT_EQ(Name(first->parent), "script") << entry.name;
        EXPECT_EQ(Attr(first, "qvx-line"), "1");
        EXPECT_EQ(Attr(first, "qvx-col"), "1");
        // Tokens count lines from where the page's validator stood.
        EXPECT_EQ(Attr(Find(first, "qvx-var"), "qvx-line"), "3") << entry.name;
        xmlNodePtr second = nullptr;
        for (xmlNodePtr script = first->parent->next; script && !second; script = script->next)
            second = Find(script, "qvx-script");
        if (!second) {
            // The second script element sits in the body.
            const xmlNodePtr body = Find(doc, "body");
            second = Find(body, "qvx-script");
        }
        ASSERT_NE(second, nullptr) << entry.name;
        EXPECT_EQ(Name(second->parent), "script");
        EXPECT_EQ(Attr(Find(second, "qvx-id"), "qvx-line"), "7") << entry.name;
    }
}

TEST_F(JscriptValidatorTest, ARedirectedScriptKeepsItsLinksURL) {
    CPage* page = PageWithCopy("old.js", "go();", "text/javascript", 200, m_start);
    std::string before;
    {
        CThreadLock guard(g_theWeb.GetMutex());
        page->SetRedirectURL("http://site.test/new.js", false);
        before = page->GetOwnLink()->GetUrlText();
    }
    CValidator validator;
    validator.LoadDom(page, kLoadDomSource);
    ASSERT_EQ(Count(DocRoot(validator), "qvx-script"), 1);
    CThreadLock guard(g_theWeb.GetMutex());
    EXPECT_EQ(std::string(page->GetOwnLink()->GetUrlText()), before);
    // Equality with the earlier URL would also hold if that had already been the site's root, so
    // the root is ruled out separately.
    EXPECT_NE(std::string(page->GetOwnLink()->GetUrlText()), "http://site.test/");
}

TEST_F(JscriptValidatorTest, InlineScriptsWriteNoTemporaryFile) {
    const std::filesystem::path temp = m_folder.Path() / "tmp";
    std::filesystem::create_directories(temp);
    ::chmod(temp.c_str(), 0555);
    const char* saved = std::getenv("TMPDIR");
    // The text is copied because setenv may invalidate the pointer getenv returned. The pointer is
    // later tested against null alone, so that a variable that was unset is unset again and not
    // left empty.
    const std::string savedText = saved ? saved : "";
    ::setenv("TMPDIR", temp.c_str(), 1);
    const xmlNodePtr first = ParseInline("a();");
    const xmlNodePtr second = ParseInline("b();");
    if (saved) ::setenv("TMPDIR", savedText.c_str(), 1);
    else ::unsetenv("TMPDIR");
    EXPECT_EQ(Compact(first), R"T(script(statement(expr(id "a", "()"))))T");
    EXPECT_EQ(Compact(second), R"T(script(statement(expr(id "b", "()"))))T");
    // Mode 0555 does not stop a process running as root, so the folder is also checked for files
    // left behind.
    EXPECT_TRUE(std::filesystem::is_empty(temp));
    ::chmod(temp.c_str(), 0755);
}

// Reads its text, then sets the crawler state to 3 at the second read of
// the scanner, as a cancelled crawl would.
class CCancellingBuffer : public std::stringbuf {
public:
    explicit CCancellingBuffer(const std::string& text) : std::stringbuf(text) {}

protected:
    std::streamsize xsgetn(char* bytes, std::streamsize count) override {
        // The state changes before the second block is delivered, and the block is still returned
        // as usual. The parse therefore has to stop because the state is looked at, not because
        // the input ran dry.
        if (++m_reads == 2) testhost::SetCrawlerState(kCrawlerCancelRequested);
        return std::stringbuf::xsgetn(bytes, count);
    }

private:
    int m_reads = 0;
};

// Fails as a broken disk would.
class CFailingBuffer : public std::streambuf {
protected:
    // Block reads come here too, since the base class's xsgetn calls uflow, which calls underflow.
    // With its default exception mask an istream sets badbit instead of passing the throw on.
    int_type underflow() override { throw std::ios_base::failure("read failed"); }
};

TEST_F(JscriptValidatorTest, ACancelledCrawlEndsTheParseWithTheTreeClosed) {
    std::string text;
    // The calls come to 34,890 bytes. The text has to be longer than the scanner's first read, or
    // the cancel would not fall inside it.
    for (int i = 0; i < 4000; ++i) text += "f(" + std::to_string(i) + ");\n";
    CCancellingBuffer buffer(text);
    std::istream input(&buffer);
    CJscriptValidator validator(m_owner.get());
    validator.SetElementNamePrefix(L"qvx-");
    validator.NewElement(L"script", 1, 1, 0, 0);
    {
        CJavaScript script(m_start, &input, &validator);
        script.Parse();
    }
    testhost::SetCrawlerState(0);
    while (m_owner->GetOpenElementCount() > 2) validator.CloseElement(0);
    // The loop stops with two elements open, doc and the script; this closes the script, so that
    // the current node is doc for the search below.
    validator.CloseElement(0);
    const xmlNodePtr tree = Find(m_owner->GetCurrentNode().GetNode(), "qvx-script");
    const int statements = Count(tree, "qvx-statement");
    // What the first read held, and nothing after it.
    EXPECT_GT(statements, 100);
    EXPECT_LT(statements, 4000);
    EXPECT_EQ(m_owner->GetOpenElementCount(), 1);
}

TEST_F(JscriptValidatorTest, AFailingInputIsLoggedWithoutTheAnalysis) {
    ScriptEventRecord* record = m_owner->GetScriptEventRecord();
    // With the analysis enabled, an empty record at the end means that it was skipped, not that it
    // was switched off.
    record->m_analysisEnabled = true;
    CFailingBuffer buffer;
    std::istream input(&buffer);
    CJscriptValidator validator(m_owner.get());
    // A script element already holding a named function: an analysis
    // would record it.
    validator.SetElementNamePrefix(L"qvx-");
    validator.NewElement(L"script", 1, 1, 0, 0);
    validator.NewElement(L"function", 1, 1, 0, 0);
    validator.SetAttribute(L"name", L"f");
    validator.NewElement(L"expr", 1, 1, 0, 0);
    validator.AppendText(L"window.open(u)");
    validator.CloseElement(0);
    validator.CloseElement(0);
    CJavaScript script(m_start, &input, &validator);
    EXPECT_NO_THROW(script.Parse());
    EXPECT_EQ(LogCount("CJScriptParserDriver::Parse caught error input in flex scanner failed"), 1u);
    EXPECT_TRUE(record->m_functionActions.empty());
}

TEST_F(JscriptValidatorTest, TheAnalysisRunsOncePerScriptWhenAsked) {
    ScriptEventRecord* record = m_owner->GetScriptEventRecord();
    ParseInline("function f() { window.open('a'); }");
    EXPECT_TRUE(record->m_functionActions.empty());
    record->m_analysisEnabled = true;
    ParseInline("function f() { window.open('a'); }");
    // A script with a syntax error is analysed as far as its tree goes.
    ParseInline("function f() { window.open('b'); } function () {}");
    // The first parse ran with the analysis off and adds nothing; the second and third add one
    // window.open each. Analysing either script twice would lengthen the text.
    EXPECT_EQ(record->m_functionActions, (std::map<NarrowString, NarrowString>{{"f", "window.open window.open"}}));
}

TEST_F(JscriptValidatorTest, AScriptOverTheLimitStaysEmpty) {
    // The limit is 1048576 bytes, as the logged size of 1048577 for one byte more shows.
    const std::string text(static_cast<std::size_t>(kMaxScriptBytes) + 1, ';');
    EXPECT_EQ(Compact(ParseInline(text)), "script");
    EXPECT_EQ(LogCount(" (inline) "), 1u);
    EXPECT_EQ(LogCount(" too large 1048577"), 1u);
    const xmlNodePtr doc = LoadPage("big.js", text, "text/javascript");
    EXPECT_EQ(Compact(ElementChildren(doc).at(0)), "script");
    EXPECT_EQ(LogCount(" too large 1048577"), 2u);
    // At the limit it is parsed.
    EXPECT_EQ(Count(ParseInline(std::string(static_cast<std::size_t>(kMaxScriptBytes) - 2, ' ') + "a;"),
                    "qvx-statement"),
              1);
}

TEST_F(JscriptValidatorTest, HostileNestingEndsQuicklyInBoundedMemory) {
    // Three of the units open a level that is never closed, a+ makes one very long expression, and
    // the semicolon a long run of empty statements. Each is repeated up to the size limit without
    // passing it, so the text is parsed and not turned away.
    for (const std::string unit : {"(", "a+", "{", "[", ";"}) {
        std::string text;
        while (text.size() + unit.size() <= static_cast<std::size_t>(kMaxScriptBytes)) text += unit;
        // Time is left to the test's time-out: a parse that grew faster than
        // linearly with this megabyte would not end within it.
        const long before = testsupport::ResetPeakRssKiB();
        const xmlNodePtr script = ParseInline(text);
        ASSERT_NE(script, nullptr) << unit;
        EXPECT_LT(testsupport::PeakRssKiB() - before, 100 * 1024) << unit;
        EXPECT_EQ(m_owner->GetOpenElementCount(), 1) << unit;
        // Drop the tree before the next one.
        xmlUnlinkNode(script);
        // xmlFreeNode does not take a node out of its parent, hence the unlink first; otherwise
        // doc would keep a pointer to freed memory.
        xmlFreeNode(script);
    }
}

TEST_F(JscriptValidatorTest, UnterminatedLiteralsEndAtTheEndOfInput) {
    const struct {
        const char* script;
        const char* tree;
    } cases[] = {
        {"x = 'abc", R"T(script(statement(expr(id "x", op-assign "=", lit-string "abc"))))T"},
        {"x += /ab", R"T(script(statement(expr(id "x", op-assign "+=", lit-regex "ab"))))T"},
        {"x; /* open", R"T(script(statement(expr(id "x"))))T"},
    };
    // The end of the input stands in for the missing quote, slash or semicolon. The unclosed
    // comment leaves no element, so the third tree holds x alone.
    for (const auto& entry : cases) EXPECT_EQ(Compact(ParseInline(entry.script)), entry.tree) << entry.script;
}

}  // namespace
