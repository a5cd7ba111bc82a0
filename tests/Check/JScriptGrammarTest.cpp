// The script grammar through the real tree builder into a page DOM: what
// each construct leaves in the tree, where syntax errors fall, how the parse
// recovers or ends, and the positions statements and tokens carry.
#include "JScriptTreeSupport.h"

namespace {

using namespace jscripttest;

// Feeds short scripts through ParseInline and compares the resulting tree, written by Compact,
// with an expected text. The tests also look at what that text leaves out: the logged syntax
// errors, the elements still open in the owner, and the qvx-line and qvx-col attributes. Within
// one test, successive scripts go into the same open document and the same log, so the table test
// takes its error counts as differences. Each TEST_F gets a new fixture object, hence a fresh
// owner.
class JScriptGrammarTest : public ScriptTreeFixture {};

// One script with the tree it must leave and the number of syntax errors it must log. An empty
// tree also stands for a null result, since Compact gives an empty text for null.
struct TreeCase {
    const char* script;
    const char* tree;
    int errors;  // syntax errors logged
};

TEST_F(JScriptGrammarTest, ConstructsLeaveTheirElements) {
    const TreeCase cases[] = {
        {"var x = 1;", R"T(script(statement(var "var", id "x", lit-int "1")))T", 0},
        {"function f(a, b) { return a + b; }",
         R"T(script(function[name=f](id "f", id "a", param "a", id "b", param "b", )T"
         R"T(block(statement(expr(id "a", op-add "+", id "b"))))))T",
         0},
        {"if (x) y(); else z();",
         R"T(script(statement[keyword=if](expr(id "x"), statement(expr(id "y", "()")), statement(expr(id "z", "()")))))T",
         0},
        {"x = {a: 1, 'b': 2};", R"T(script(statement(expr(id "x", op-assign "=", lit-int "1", lit-int "2"))))T", 0},
        {"q = () => { go(); };",
         R"T(script(statement(expr(id "q", op-assign "=", block(statement(expr(id "go", "()")))))))T", 0},
        {"a(1).b;", R"T(script(statement(expr(id "a", "(", lit-int "1", ").", id "b"))))T", 0},
        {"a[1].b(2);",
         R"T(script(statement(expr(id "a", "[", expr(lit-int "1"), "].", id "b", "(", lit-int "2", ")"))))T", 0},
        {"for (var k in o) f();",
         R"T(script(statement(var "var", id "k", expr(id "o"), statement(expr(id "f", "()")))))T", 0},
        {"new this.x.Y(1);", R"T(script(statement(expr(id "x", id "Y", "(", lit-int "1", ")"))))T", 0},
        {"throw e;", R"T(script(statement(id "e"), statement))T", 0},
        {"(function () { go(); })();",
         R"T(script(statement(expr(expr(function(block(statement(expr(id "go", "()"))))), "()"))))T", 0},
        {"// a\n/* b */", R"T(script(comment "// a", "\n", comment "/* b */"))T", 0},
        {"x = -1 + !y; z = typeof w;",
         R"T(script(statement(expr(id "x", op-assign "=", lit-int "1", op-add "+", id "y")), )T"
         R"T(statement(expr(id "z", op-assign "=", id "w"))))T",
         0},
        {"while (a < b) a++; do x--; while (x);",
         R"T(script(statement[keyword=while](expr(id "a", op-lt "<", id "b"), statement(expr(id "a", op-inc "++"))), )T"
         R"T(statement(statement(expr(id "x", op-dec "--")), expr(id "x")), statement))T",
         0},
        {"switch (v) { case 1: x = 'a' ? b : c; break; default: y = z % 2; }",
         R"T(script(statement[keyword=switch](expr(id "v"), statement(block(statement(lit-int "1", )T"
         R"T(statement(expr(id "x", op-assign "=", lit-string "a", op-conditional "?", id "b", id "c"))), statement, )T"
         R"T(statement(statement(expr(id "y", op-assign "=", id "z", op-mod "%", lit-int "2"))))))))T",
         0},
        {"try { a(); } catch (e) { b(); } finally { c(); }",
         R"T(script(statement(block(statement(expr(id "a", "()"))), block(statement(expr(id "b", "()"))), )T"
         R"T(block(statement(expr(id "c", "()"))))))T",
         0},
        {"let s = [1, 2.5, \"t\", true, null];",
         R"T(script(statement(let "let", id "s", "[", lit-int "1", lit-float "2.5", lit-string "t", lit-bool "true", )T"
         R"T(lit-null "null", "]")))T",
         0},
        {"x += /a\\/b/g;", R"T(script(statement(expr(id "x", op-assign "+=", lit-regex "a\/bg"))))T", 0},
        {"IF (x) y();", R"T(script(statement[keyword=IF](expr(id "x"), statement(expr(id "y", "()")))))T", 0},
        // After a call or an index only "." may follow.
        {"a(1)[2];", R"T(script(statement(expr(id "a", "(", lit-int "1", ")")), statement(expr("[", lit-int "2", "]"))))T",
         1},
        {"a[1](2);", R"T(script(statement(expr(id "a", "[", expr(lit-int "1"), "]")), statement(expr(expr(lit-int "2")))))T",
         1},
        // "k in o" is a relational expression: the ")" is the error.
        {"for (k in o) f();", R"T(script(statement(expr(id "k", op-in "in", id "o")), statement(expr(id "f", "()"))))T", 1},
        {"class A {}", R"T(script(statement, statement(expr(id "A")), statement(block)))T", 1},
        {"debugger;", R"T(script(statement, statement))T", 1},
        // "{" at a statement start is a block: the ":" is the error.
        {"{a: 1}", R"T(script(statement(block(statement(expr(id "a")), statement, statement(expr(lit-int "1"))))))T", 1},
        // No statement is open: the parse ends and the rest is not read.
        {"function () {} x = 1;", R"T(script(function))T", 1},
        {"function f(a b) {} x = 1;", R"T(script(function[name=f](id "f", id "a", param "a")))T", 1},
        {"", "", 0},
        {"// only\n/* comments */", R"T(script(comment "// only", "\n", comment "/* comments */"))T", 0},
    };
    for (const TreeCase& entry : cases) {
        const std::size_t errorsBefore = LogCount("CJScriptParser line ");
        const std::size_t driverErrorsBefore = LogCount("CJScriptCompiler::Error ");
        const xmlNodePtr script = ParseInline(entry.script);
        EXPECT_EQ(Compact(script), entry.tree) << entry.script;
        EXPECT_EQ(LogCount("CJScriptParser line ") - errorsBefore, static_cast<std::size_t>(entry.errors))
            << entry.script;
        // One syntax error is logged twice, once by the parser and once by the driver, so both
        // counts must grow by the same number.
        EXPECT_EQ(LogCount("CJScriptCompiler::Error ") - driverErrorsBefore, static_cast<std::size_t>(entry.errors))
            << entry.script;
        // A leftover open element would take in the next script's tree, so the cases stay
        // independent while this holds.
        EXPECT_EQ(m_owner->GetOpenElementCount(), 1) << "only doc stays open: " << entry.script;
    }
}

TEST_F(JScriptGrammarTest, AMissingSemicolonIsOneErrorAtTheNextLineAndTwoStatements) {
    const xmlNodePtr script = ParseInline("x = 1\ny = 2;");
    // The literal is reduced before the parser reads past the line break.
    EXPECT_EQ(Compact(script), R"T(script(statement(expr(id "x", op-assign "=", lit-int "1", "\n")), )T"
                               R"T(statement(expr(id "y", op-assign "=", lit-int "2"))))T");
    EXPECT_EQ(LogCount("CJScriptParser line 2: syntax error"), 1u);
    EXPECT_EQ(LogCount("CJScriptParser line "), 1u);
}

TEST_F(JScriptGrammarTest, ErrorsInsideExpressionsDoNotNestTheRestOfTheScript) {
    // Each line breaks off inside a call's arguments.
    std::string text;
    // The 2 cannot follow the argument 1 without a comma, so each of the 700 lines logs one error.
    // A recovery that left the broken call open would put each later line one level deeper.
    for (int i = 0; i < 700; ++i) text += "f(1 2);\n";
    text += "last();";
    const xmlNodePtr script = ParseInline(text);
    const std::vector<xmlNodePtr> statements = checktest::ElementChildren(script);
    // 700 broken lines and the last call make at least 701 statements; recovery may add more. The
    // check also keeps back() off an empty list.
    ASSERT_GE(statements.size(), 701u);
    EXPECT_EQ(Compact(statements.back()), R"T(statement(expr(id "last", "()")))T");
    // Count looks at all depths while the list holds direct children, so a statement nested in
    // another would raise the first number alone.
    EXPECT_EQ(Count(script, "qvx-statement"), static_cast<int>(statements.size()));
    EXPECT_EQ(LogCount("CJScriptParser line "), 700u);
}

TEST_F(JScriptGrammarTest, TheHandlerExpressionReadsAsItsCall) {
    const xmlNodePtr script =
        ParseInline("document.getElementById('b').onclick = function() { window.open('u.html'); };");
    const xmlNodePtr function = Find(script, "qvx-function");
    ASSERT_NE(function, nullptr);
    // The element's text joins the texts of its tokens, and the string literal holds its text
    // without quotes, hence the bare u.html. Find goes depth first and returns the expr of the
    // call in the body.
    EXPECT_EQ(checktest::Text(Find(function, "qvx-expr")), "window.open(u.html)");
    EXPECT_EQ(Count(script, "qvx-statement"), 2);
}

TEST_F(JScriptGrammarTest, PositionsFollowTheBaseAndTheStatementEnds) {
    // Handed over at line 10, column 5 by the page's validator.
    const xmlNodePtr script = ParseInline("var a = 1;\n\nif (a)\n  b();", 10, 5);
    ASSERT_NE(script, nullptr);
    // The script element carries 1, 1 and not the base 10, 5; the base shows in the elements below
    // it.
    EXPECT_EQ(checktest::Attr(script, "qvx-line"), "1");
    EXPECT_EQ(checktest::Attr(script, "qvx-col"), "1");
    const std::vector<xmlNodePtr> statements = checktest::ElementChildren(script);
    ASSERT_EQ(statements.size(), 2u);
    // A statement moves to its ";", an if to the "(" of its condition.
    EXPECT_EQ(checktest::Attr(statements[0], "qvx-line"), "10");
    EXPECT_EQ(checktest::Attr(statements[1], "qvx-line"), "12");
    const xmlNodePtr b = Find(statements[1], "qvx-statement");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(checktest::Attr(b, "qvx-line"), "13");
    const xmlNodePtr id = Find(b, "qvx-id");
    EXPECT_EQ(checktest::Attr(id, "qvx-line"), "13");
    // Columns are not counted: b stands in column 3 of its line, yet its id carries the base
    // column 5.
    EXPECT_EQ(checktest::Attr(id, "qvx-col"), "5");
    // A block comment carries its first line, the token after it the last.
    const xmlNodePtr later = ParseInline("/* a\nb\nc */ x;", 3, 1);
    EXPECT_EQ(checktest::Attr(Find(later, "qvx-comment"), "qvx-line"), "3");
    EXPECT_EQ(checktest::Attr(Find(later, "qvx-id"), "qvx-line"), "5");
    // A line break inside a string does not count.
    const xmlNodePtr string = ParseInline("s = 'a\nb';\nt;", 1, 1);
    const std::vector<xmlNodePtr> parts = checktest::ElementChildren(string);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(checktest::Attr(Find(parts[1], "qvx-id"), "qvx-line"), "2");
}

}  // namespace
