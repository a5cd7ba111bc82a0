// The HTML5 validator's process-wide tables and schemas: the registry and
// token files as read, the built-in tokens, the datatype library's two
// callbacks, and each kind of schema read once and kept.
#include "Html5TestSupport.h"

#include "Html/Html5Schema.h"

using namespace html5test;

namespace {

// Checks the tables that CHtml5Validator::Init fills and the schemas that it reads on demand,
// against a temporary schema folder that each test fills as it needs. The tables are process-wide,
// so a test calls Term, points the preference at its folder and only then calls Init. The last
// test loads real pages of both kinds, deletes the schema files and loads again to prove that
// nothing is read twice.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("html5-schema-tables", {}, testsupport::Resources::Shipped), true);

class Html5SchemaTablesTest : public Html5Fixture {
protected:
    void SetUp() override {
        m_anySchema = false;
        Html5Fixture::SetUp();
        CHtml5SchemaRecorder::Stop();
        // Write opens files with a plain stream, which creates no folders, so the tree has to
        // exist first.
        fs::create_directories(m_schemas.Path() / "nu" / "schema" / "data");
    }
    void TearDown() override {
        // Done while the preference still points at the temporary folder; the base TearDown then
        // puts the old folder back.
        CHtml5Validator::Term();
        Html5Fixture::TearDown();
    }
    void Write(const std::string& relative, const std::string& text) {
        std::ofstream(m_schemas.Path() / relative, std::ios::binary) << text;
    }
    testsupport::CTempFolder m_schemas{"zen-html5-tables"};
};

}  // namespace

TEST_F(Html5SchemaTablesTest, DataFilesAsRead) {
    Write("nu/schema/data/language-subtag-registry.txt",
          "File-Date: 2025-03-10\n%%\nType: language\nSubtag: EN\nDeprecated: 2000-01-01\n%%\n"
          "Subtag: zz\n%%\nType: region\nSubtag: DE\n%%\nType: grandfathered\nTag: i-old\nDeprecated: 2001-01-01\n");
    Write("nu/schema/data/a-rel.txt", "NoFollow  \r\nfriend\n");
    CHtml5Validator::Term();
    UseSchemaFolder(m_schemas.Dir());
    CHtml5Validator::Init();
    // A record's type is a bit, and Deprecated adds the same bit shifted left by 8. EN is stored
    // in lower case as 1 | 1 << 8 = 0x101, and DE, a region still in use, is plain 8.
    EXPECT_EQ(g_languageSubtags["en"], 0x101);
    EXPECT_EQ(g_languageSubtags["de"], 8);
    // This record has no Type line and is dropped. The check uses count because indexing would
    // insert the key.
    EXPECT_EQ(g_languageSubtags.count("zz"), 0u);
    // The grandfathered record has a Tag but no Subtag line, so it leaves just its deprecation
    // bit.
    EXPECT_EQ(g_languageSubtags[""], 32 << 8);
    EXPECT_EQ(g_aRelTokens.count("nofollow"), 1u);
    EXPECT_EQ(g_aRelTokens.count("friend"), 1u);
    // There are 14 built-in tokens and the file brings two, one of them built in already. Trailing
    // blanks, the carriage return and capitals in the file do not make a new token.
    EXPECT_EQ(g_aRelTokens.size(), 15u);
    EXPECT_TRUE(CHtml5Validator::IsKnownToken("friend"));
}

TEST_F(Html5SchemaTablesTest, BuiltInTokensWithoutFiles) {
    CHtml5Validator::Term();
    UseSchemaFolder(m_schemas.Dir());
    CHtml5Validator::Init();
    // Has to come before any indexing of the map, which would add an entry.
    EXPECT_TRUE(g_languageSubtags.empty());
    EXPECT_EQ(g_aRelTokens.size(), 14u);
    EXPECT_EQ(g_linkRelTokens.size(), 19u);
    EXPECT_EQ(g_sandboxTokens.size(), 12u);
    EXPECT_EQ(g_autocompleteTokens.size(), 65u);
    EXPECT_EQ(g_contactTokens.size(), 10u);
    EXPECT_EQ(g_autocompleteTokens["email"], 14);
    EXPECT_TRUE(CHtml5Validator::IsKnownToken("email"));
    EXPECT_TRUE(CHtml5Validator::IsKnownToken("allow-popups"));
    // The lookup is case-sensitive, so callers have to pass lower case.
    EXPECT_FALSE(CHtml5Validator::IsKnownToken("Email"));
    // No schema here: the start pattern is 0 and stays 0 for the kind.
    EXPECT_EQ(g_schemaStart, 0);
}

TEST_F(Html5SchemaTablesTest, DatatypeLibraryCallbacks) {
    // Case is ignored but length is not: five bytes of UTF-8 match utf-8, while six bytes with a
    // trailing blank do not.
    EXPECT_EQ(Html5DatatypeEqual("string", "utf-8", "UTF-8", 5), 1);
    EXPECT_EQ(Html5DatatypeEqual("string", "utf-8", "UTF-8 ", 6), 0);
    EXPECT_EQ(Html5DatatypeEqual("mime-type", "a", "whatever", 8), 1);
    // A precondition of the next check: with no validator at work, the value is refused.
    ASSERT_EQ(g_currentHtml5Validator, nullptr);
    // The parameter list ends at a null pointer, so this is an empty one.
    const char* const none[] = {nullptr};
    EXPECT_EQ(Html5DatatypeAllows("string", none, "x", 1), 0);
}

TEST_F(Html5SchemaTablesTest, EachKindIsReadOnceAndKept) {
    // The shipped schemas are copied because the test deletes them halfway through.
    fs::copy(fs::path(ZEN_RESOURCES_DIR) / "Schemas" / "nu", m_schemas.Path() / "nu",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    UseSchemaFolder(m_schemas.Dir());
    CHtml5Validator::Init();
    const std::string bad = "<head><title>t</title></head><body><span><div>x</div></span></body></html>";
    const std::string html = "<!DOCTYPE html><html>" + bad;
    const std::string xhtml = "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\">" + bad;
    auto issues = [&](const std::string& name, const std::string& markup, const char* type) {
        auto owner = Load(Page(name, markup, type));
        // Gives 1 when the rule was reported at all and 0 otherwise, not the number of places.
        return IssuesOf(*owner).count("W3cHtml5Error-RnvErElem-div");
    };
    EXPECT_EQ(issues("a.xhtml", xhtml, "application/xhtml+xml"), 1u);
    EXPECT_EQ(issues("b.html", html, "text/html"), 1u);
    // The files are gone: pages of both kinds still meet their schemas.
    fs::remove_all(m_schemas.Path() / "nu");
    // The kinds alternate, so each of these two pages has to switch back to a schema whose files
    // no longer exist.
    EXPECT_EQ(issues("c.html", html, "text/html"), 1u);
    EXPECT_EQ(issues("d.xhtml", xhtml, "application/xhtml+xml"), 1u);
    EXPECT_EQ(g_schemaKind, 2);
}
