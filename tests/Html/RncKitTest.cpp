// The schema kit on small schemas: the loader's errors as identifiers through
// the validator's error handler, includes that may not leave the schema
// folder, registered datatype libraries, the steps' reports and recoveries,
// the expected patterns, and the shipped schemas loading cleanly.
#include <unistd.h>

#include <climits>

#include "Html/Html5Schema.h"
#include "Html/Html5SchemaErrors.h"
#include "Html/Rnc/RncKit.h"
#include "Html5TestSupport.h"

using namespace html5test;

namespace {

// The tests reach the schema kit in two ways: through the validator's handlers, where an error
// becomes an issue on a loaded page, or through hooks that record what they hear. The hooks are
// globals, so the fixture sets the handlers before each test and puts them back afterwards, and a
// test that listens swaps its own in. Step tests pass a current and a previous pattern through the
// calls, each step starting from what the last one left. The comma expression here makes the flag
// true whatever the set-up call returns.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("rnc-kit-test", {}, testsupport::Resources::Shipped), true);

// What the validation hook heard, when a test listens directly.
struct Heard {
    int code;
    std::vector<std::string> arguments;
};
std::vector<Heard> g_heard;

// Copies the arguments into strings, so a record does not depend on the step's buffers after the
// hook returns.
void ListenValidation(int code, va_list arguments) {
    Heard heard{code, {}};
    // The count must match what the step passed, since reading a further va_arg is undefined. A
    // refused attribute value carries three strings, such as "", "id" and "1x"; the other codes up
    // to kRnvErUfin carry two, except 3, for which none are read.
    const int count = code == kRnvErAval ? 3 : (code <= kRnvErUfin && code != 3) ? 2 : 0;
    for (int i = 0; i < count; ++i) heard.arguments.push_back(va_arg(arguments, const char*));
    g_heard.push_back(heard);
}

std::vector<std::string> g_loaderIds;
// Keeps the formatted identifiers instead of a plain count, so a failed comparison prints which
// errors came. The message format is fetched only because the lookup fills both.
void CountLoader(int code, va_list arguments) {
    const char* idFormat = nullptr;
    const char* messageFormat = nullptr;
    LookupSchemaError(code, idFormat, messageFormat);
    g_loaderIds.push_back(FormatMessageInserts(idFormat, arguments));
}

// These two stand in for a datatype library: 1 is the accepting answer, so whatever the schema
// asks about a type or value succeeds.
int AcceptAll(const char*, const char* const*, const char*, int) { return 1; }
int EqualAll(const char*, const char*, const char*, int) { return 1; }

class RncKitTest : public Html5Fixture {
protected:
    void SetUp() override {
        // Set ahead of the base SetUp so that it is already in place when that runs.
        m_anySchema = false;
        Html5Fixture::SetUp();
        CHtml5SchemaRecorder::Stop();
        fs::copy(fs::path(ZEN_FIXTURES_DIR) / "rnc", m_schemas.Path() / "s", fs::copy_options::recursive);
        // Lies one level above the copied schemas, so "../x.rnc" names a file that exists; its
        // refusal then comes from leaving the folder and not from a missing file.
        std::ofstream(m_schemas.File("x.rnc")) << "start = element x { empty }\n";
        rnl_verror_handler = RnvOnSchemaError;
        rnv_verror_handler = RnvOnValidationError;
        g_heard.clear();
    }
    void TearDown() override {
        // The validator was built on a raw pointer to the owner, so it goes first. Fresh keeps the
        // same order when it replaces the pair.
        m_validator.reset();
        m_owner.reset();
        rnv_verror_handler = RnvOnValidationError;
        rnl_verror_handler = RnvOnSchemaError;
        Html5Fixture::TearDown();
    }

    // A fresh validator (no repeat state) on a page of the start site.
    void Fresh() {
        m_validator.reset();
        // Static, so page names keep counting across tests: kit0.html, kit1.html and so on.
        static int n = 0;
        m_owner = std::make_unique<CValidator>();
        OpenDoc(*m_owner, Page("kit" + std::to_string(n++) + ".html", "<p>x</p>"));
        m_validator = std::make_unique<CHtml5Validator>(m_owner.get());
    }

    std::string Schema(const std::string& name) { return m_schemas.File("s/" + name); }

    // The rules of the issues that loading the schema gave.
    std::set<std::string> LoadIssues(const std::string& path, std::int32_t* start = nullptr) {
        // A new owner for each load means the issues collected below come from this schema alone.
        // They form a set of rule names, so repeats of one rule and their places are not seen.
        Fresh();
        const std::int32_t p = rnl_fn(path.c_str());
        if (start) *start = p;
        std::set<std::string> rules;
        for (const auto& [id, places] : IssuesOf(*m_owner)) rules.insert(id);
        return rules;
    }

    // Expected identifiers are written plainly in the tests and pass through the validator's own
    // mangling here, so both sides of a comparison have the same form.
    static std::string Rule(const std::string& id) { return "W3cHtml5Error-" + CHtml5Validator::MangleIssueId(id.c_str()); }

    testsupport::CTempFolder m_schemas{"zen-rnc-kit"};
    // Declared before the validator, so that by reverse destruction the owner outlives it even
    // without TearDown.
    std::unique_ptr<CValidator> m_owner;
    std::unique_ptr<CHtml5Validator> m_validator;
};

}  // namespace

TEST_F(RncKitTest, LoaderErrorsBecomeIdentifiers) {
    // The loads must leave the working directory as they found it, failed ones included; the path
    // is compared again after the last case.
    char before[PATH_MAX];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    // The identifier for an unreadable file carries the full path given to the loader, whereas the
    // include errors carry the name as the schema wrote it.
    const std::string missing = m_schemas.File("s/none.rnc");
    const struct Case {
        std::string file;
        std::string id;
    } cases[] = {
        {"none.rnc", "RncErIo-" + missing},
        {"undef.rnc", "RncErUndef-x"},
        {"nostart.rnc", "RncErNostart"},
        {"nons.rnc", "RncErNons-p"},
        {"nodtl.rnc", "DrvErNodtl-urn:none"},
        {"inc-missing.rnc", "RncErExt-missing.rnc"},
        {"inc-absolute.rnc", "RncErExt-/etc/hostname"},
        {"inc-parent.rnc", "RncErExt-../x.rnc"},
        {"inc-self.rnc", "RncErExt-inc-self.rnc"},
        {"inc-scheme.rnc", "RncErExt-http://example.org/x.rnc"},
        {"loop-start.rnc", "RndErLoopSt"},
        {"xsd-foo.rnc", "XsdErTyp-foo"},
        {"bad-pattern.rnc", "RxErNorsq"},
        // An escaped letter after a name neither joins it nor starts one,
        // also where an annotation is skipped.
        {"escaped-name-char.rnc", "RncErLill-62"},
    };
    for (const Case& c : cases) {
        // Begins at -1, so the 0 expected below has to come from the load.
        std::int32_t start = -1;
        // Comparing whole sets also catches a second, different error set off by the first.
        EXPECT_EQ(LoadIssues(Schema(c.file), &start), std::set<std::string>{Rule(c.id)}) << c.file;
        EXPECT_EQ(start, 0) << c.file;
    }
    // The 0x1000 message keeps its line feed out of the rule's text.
    EXPECT_EQ(Narrow(g_theRuleSet.FindRule(Rule("RncErNostart"))->m_description), "Missing start");
    char after[PATH_MAX];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);
}

// The restrictions on name classes, duplicate attributes and interleave;
// schemas that keep within them still load.
TEST_F(RncKitTest, RestrictedSchemasAreRefused) {
    // Most refused schemas stand near one that differs in a single point and loads. Excluding n:*
    // is refused from n:* but allowed from *; "* - b" overlaps an attribute a, while "* - a" does
    // not. Two attributes a clash in a group or an interleave, but not as alternatives of a
    // choice. An open attribute name needs the repeating *. The "unused" definitions show that a
    // pattern the start never reaches is checked too.
    const struct Case {
        const char* schema;
        const char* id;  // null: loads
    } cases[] = {
        {"start = element * - (*) { empty }", "RndErNcExpt"},
        {"namespace n = \"urn:n\"\nstart = element n:* - (n:x | *) { empty }", "RndErNcExpt"},
        {"namespace n = \"urn:n\"\nstart = element n:* - (n:* | n:x) { empty }", "RndErNcExpt"},
        {"namespace n = \"urn:n\"\nstart = element * - (n:* | n:x) { empty }", nullptr},
        {"start = element foo { attribute xmlns { text } }", "RndErXmlns-xmlns"},
        {"namespace x = \"http://www.w3.org/2000/xmlns\"\nstart = element foo { attribute x:a { text } }",
         "RndErXmlns-a"},
        {"start = element foo { empty }\nunused = attribute * - (xmlns | a) { text }", "RndErXmlns-*"},
        {"start = element foo { empty }\nunused = attribute * - a { text }", nullptr},
        {"start = element foo { empty }\nunused = attribute xmlns { text }", "RndErXmlns-xmlns"},
        {"start = element xmlns { attribute a { text } }", nullptr},
        {"start = element foo { attribute * { text } }", "RndErOpenAttr-foo"},
        {"start = element foo { attribute * { text }* }", nullptr},
        {"start = element foo { attribute a { text }, attribute a { text } }", "RndErDupAttr-foo"},
        {"start = element foo { attribute a { text } & (attribute b { text } | attribute a { text }) }",
         "RndErDupAttr-foo"},
        {"start = element foo { attribute * - b { text }*, attribute a { text } }", "RndErDupAttr-foo"},
        {"start = element foo { attribute * - a { text }*, attribute a { text } }", nullptr},
        {"start = element foo { attribute a { text } | attribute a { string } }", nullptr},
        {"start = element foo { element a { empty } & element a { text } }", "RndErIlvElem-foo"},
        {"start = element foo { element * - b { empty } & element a { empty } }", "RndErIlvElem-foo"},
        {"start = element foo { element a { empty } & element b { empty } }", nullptr},
        {"start = element foo { mixed { text } }", "RndErIlvText-foo"},
        {"start = element foo { mixed { element a { empty } } }", nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each schema gets its own file, restricted0.rnc onwards, so none overwrites an earlier
        // one.
        const std::string file = m_schemas.File("restricted" + std::to_string(n++) + ".rnc");
        std::ofstream(file) << c.schema << "\n";
        std::int32_t start = -1;
        const std::set<std::string> issues = LoadIssues(file, &start);
        if (c.id) {
            EXPECT_EQ(issues, std::set<std::string>{Rule(c.id)}) << c.schema;
            EXPECT_EQ(start, 0) << c.schema;
        } else {
            EXPECT_EQ(issues, std::set<std::string>{}) << c.schema;
            EXPECT_GT(start, 0) << c.schema;
        }
    }
}

// The load without the library has to come first: the same file gives 0 with one error, then a
// positive start once "urn:test" is registered.
TEST_F(RncKitTest, RegisteredLibraryMakesItsTypesLoad) {
    std::int32_t start = -1;
    EXPECT_EQ(LoadIssues(Schema("test-library.rnc"), &start), std::set<std::string>{Rule("DrvErNodtl-urn:test")});
    EXPECT_EQ(start, 0);
    // Equality goes before acceptance.
    drv_add_dtl("urn:test", EqualAll, AcceptAll);
    EXPECT_TRUE(LoadIssues(Schema("test-library.rnc"), &start).empty());
    EXPECT_GT(start, 0);
}

TEST_F(RncKitTest, IncludeOverridesResolveBesideTheIncludingFile) {
    std::int32_t start = 0;
    EXPECT_TRUE(LoadIssues(Schema("override.rnc"), &start).empty());
    ASSERT_GT(start, 0);
    // Swapped in after the load, so only the steps below are recorded; TearDown puts the handler
    // back.
    rnv_verror_handler = ListenValidation;
    std::int32_t current = start, previous = start;
    rnv_start_tag_open(&current, &previous, "doc");
    rnv_start_tag_close(&current, &previous, "doc");
    rnv_start_tag_open(&current, &previous, "entry");
    rnv_start_tag_close(&current, &previous, "entry");
    rnv_end_tag(&current, &previous, "entry");
    EXPECT_TRUE(g_heard.empty());
    // An entry went through without a report and an item is now refused, which tells the
    // overriding definition from the one it replaces.
    rnv_start_tag_open(&current, &previous, "item");
    ASSERT_EQ(g_heard.size(), 1u);
    EXPECT_EQ(g_heard[0].code, kRnvErElem);
}

TEST_F(RncKitTest, ShippedSchemasLoadCleanly) {
    rnl_verror_handler = CountLoader;
    g_loaderIds.clear();
    // Must precede the loads, because a schema that names an unregistered library is refused with
    // DrvErNodtl.
    drv_add_dtl(kHtml5DatatypeLibrary, Html5DatatypeEqual, Html5DatatypeAllows);
    // The staged tree, and the installed layout (share/zentrope/Schemas/nu) elsewhere.
    const fs::path installed = m_schemas.Path() / "share" / "zentrope" / "Schemas";
    fs::create_directories(installed);
    fs::copy(fs::path(ZEN_SOURCE_DIR) / "resources" / "Schemas" / "nu", installed / "nu", fs::copy_options::recursive);
    char before[PATH_MAX];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    // Two folders with two drivers each make four loads. The folder strings end in a slash because
    // the driver name is simply appended.
    for (const std::string& folder : {std::string(ZEN_RESOURCES_DIR) + "/Schemas/nu/schema/",
                                     (installed / "nu" / "schema").string() + "/"}) {
        for (const char* driver : {"html5-all.rnc", "xhtml5-all.rnc"})
            EXPECT_GT(rnl_fn((folder + driver).c_str()), 0) << folder << driver;
    }
    // Comparing with an empty list, and not just testing for emptiness, prints the identifiers on
    // failure.
    EXPECT_EQ(g_loaderIds, std::vector<std::string>{});
    char after[PATH_MAX];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);
}

namespace {

// The pattern the next step starts from, and the one to fall back on or to ask what was expected
// after a step has failed.
struct StepRun {
    std::int32_t current;
    std::int32_t previous;
};

}  // namespace

TEST_F(RncKitTest, MissingAttributesAreListedInPatternOrder) {
    const std::int32_t start = rnl_fn(Schema("img.rnc").c_str());
    ASSERT_GT(start, 0);
    rnv_verror_handler = ListenValidation;
    StepRun s{start, start};
    rnv_start_tag_open(&s.current, &s.previous, "img");
    // Opening the tag cannot report a missing attribute, as attributes may still follow; only the
    // close can tell.
    EXPECT_TRUE(g_heard.empty());
    rnv_start_tag_close(&s.current, &s.previous, "img");
    ASSERT_EQ(g_heard.size(), 1u);
    EXPECT_EQ(g_heard[0].code, kRnvErAmis);
    EXPECT_EQ(g_heard[0].arguments, (std::vector<std::string>{"", "img"}));
    // Asks the previous pattern, since the current one has already moved on as though the
    // attributes had been given. The results are left in the globals rnx_exp and rnx_n_exp.
    rnx_expected(s.previous, 1);
    std::vector<std::string> texts;
    for (int i = 0; i < rnx_n_exp; ++i) {
        // The text belongs to the caller, so it is copied into the list and then released with
        // rnx_free.
        char* text = rnx_p2str(rnx_exp[i]);
        texts.push_back(text ? text : "<none>");
        rnx_free(text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"attribute ^alt", "attribute ^src"}));
    // As if given: the element may end.
    rnv_end_tag(&s.current, &s.previous, "img");
    EXPECT_EQ(g_heard.size(), 1u);

}

TEST_F(RncKitTest, EachFailedStepReportsAndRecovers) {
    const std::int32_t start = rnl_fn(Schema("rows.rnc").c_str());
    ASSERT_GT(start, 0);
    rnv_verror_handler = ListenValidation;
    StepRun s{start, start};
    // With nothing heard it gives code -1, so a missing report fails the comparison instead of
    // calling back() on an empty vector, which is undefined.
    auto last = [&]() { return g_heard.empty() ? Heard{-1, {}} : g_heard.back(); };

    rnv_start_tag_open(&s.current, &s.previous, "doc");
    // Attribute name no pattern takes: ignored.
    const std::int32_t open = s.current;
    // The name splits at its last colon: "urn:x:foo" is reported as "urn:x" and "foo". A name
    // without a colon, like "id" below, has an empty namespace.
    rnv_attribute(&s.current, &s.previous, "urn:x:foo", "1");
    EXPECT_EQ(last().code, kRnvErAkey);
    EXPECT_EQ(last().arguments, (std::vector<std::string>{"urn:x", "foo"}));
    EXPECT_EQ(s.current, open);
    // A value the only matching pattern refuses: ignored too.
    rnv_attribute(&s.current, &s.previous, "id", "1x");
    EXPECT_EQ(last().code, kRnvErAval);
    EXPECT_EQ(last().arguments, (std::vector<std::string>{"", "id", "1x"}));
    EXPECT_EQ(s.current, open);
    rnv_attribute(&s.current, &s.previous, "id", "ok");
    // The running total shows that a step was silent: it stays at two through the good id and the
    // closing of the tag.
    EXPECT_EQ(g_heard.size(), 2u);
    rnv_start_tag_close(&s.current, &s.previous, "doc");
    EXPECT_EQ(g_heard.size(), 2u);

    // Text where no characters are allowed: the pattern stays.
    const std::int32_t before = s.current;
    // The length is passed separately, 5 for "words". The last argument is 1 for text directly in
    // doc, between its child elements, and 0 for the text of a and b.
    rnv_text(&s.current, &s.previous, "words", 5, 1);
    EXPECT_EQ(last().code, kRnvErNotx);
    EXPECT_EQ(s.current, before);
    rnv_text(&s.current, &s.previous, " \n ", 3, 1);
    EXPECT_EQ(g_heard.size(), 3u);

    // An element not allowed here: not-allowed until the caller restores.
    rnv_start_tag_open(&s.current, &s.previous, "x");
    EXPECT_EQ(last().code, kRnvErElem);
    EXPECT_EQ(last().arguments, (std::vector<std::string>{"", "x"}));
    EXPECT_EQ(s.current, kRnvNotAllowed);
    // Without this the next open would start from the not-allowed pattern, and the a that is
    // allowed here could not match.
    s.current = s.previous;

    rnv_start_tag_open(&s.current, &s.previous, "a");
    rnv_start_tag_close(&s.current, &s.previous, "a");
    rnv_text(&s.current, &s.previous, "any text", 8, 0);
    rnv_end_tag(&s.current, &s.previous, "a");
    EXPECT_EQ(g_heard.size(), 4u);

    // Data refusing the text: reported, the element still ends well.
    rnv_start_tag_open(&s.current, &s.previous, "b");
    rnv_start_tag_close(&s.current, &s.previous, "b");
    rnv_text(&s.current, &s.previous, "abc", 3, 0);
    EXPECT_EQ(last().code, kRnvErText);
    // The refused "abc" leaves the element able to take a good value, and the blanks around 12 do
    // no harm.
    rnv_text(&s.current, &s.previous, " 12 ", 4, 0);
    EXPECT_EQ(g_heard.size(), 5u);
    rnv_end_tag(&s.current, &s.previous, "b");
    EXPECT_EQ(g_heard.size(), 5u);

    // The parent ends before its last child: as if complete.
    rnv_end_tag(&s.current, &s.previous, "doc");
    EXPECT_EQ(last().code, kRnvErUfin);
    EXPECT_EQ(last().arguments, (std::vector<std::string>{"", "doc"}));
    // What was still due is read from the previous pattern, since the current one already counts
    // doc as complete.
    rnx_expected(s.previous, 1);
    // Stops the test here if the list is empty, because the next line reads its first entry.
    ASSERT_EQ(rnx_n_exp, 1);
    char* text = rnx_p2str(rnx_exp[0]);
    EXPECT_STREQ(text, "element ^c");
    rnx_free(text);
    EXPECT_EQ(s.current, 1);  // empty: the document may end
    // Six reports in all: unknown attribute, refused value, stray text, unexpected element,
    // refused data and unfinished content.
    EXPECT_EQ(g_heard.size(), 6u);
}

TEST_F(RncKitTest, MissingAttributesThroughTheHandler) {
    // Repeats the folder layout of the shipped schemas, so the validator finds this small schema
    // under the driver's usual name.
    const fs::path folder = m_schemas.Path() / "app" / "nu" / "schema";
    fs::create_directories(folder);
    std::ofstream(folder / "html5-all.rnc")
        << "default namespace = \"http://www.w3.org/1999/xhtml\"\n"
           "start = element html { element head { element title { text } },\n"
           "  element body { element img { attribute alt { text }, attribute src { text } }* } }\n";
    // The preference is global, so it is put back as soon as the page is loaded, ahead of the
    // checks.
    const WideString saved = CPrefs::Global().m_appSchemaDir;
    CPrefs::Global().m_appSchemaDir = Utf8ToWide((m_schemas.Path() / "app").string() + "/");
    // Released on both sides of the load: first so that a schema held from before is not used,
    // then so that this small one does not reach later tests.
    CHtml5Validator::ReleaseSchema();
    // The img lacks both required attributes and the rest of the page fits the schema.
    auto owner = Load(Page("img.html", "<!DOCTYPE html><html><head><title>t</title></head><body><img></body></html>"));
    CPrefs::Global().m_appSchemaDir = saved;
    CHtml5Validator::ReleaseSchema();
    // Two missing attributes still make one issue for the element; their names go into the
    // location text.
    EXPECT_EQ(IssuesOf(*owner).count("W3cHtml5Error-RnvErAmis-img"), 1u);
    EXPECT_EQ(Text(*owner, L"string(//img/@qvx-html-error-detail)"), "Missing ");
    // Each name is put in back quotes and followed by a space, so the text ends in a blank.
    EXPECT_EQ(Text(*owner, L"string(//img/@qvx-html-error-location-name)"), "`alt` `src` ");
}
