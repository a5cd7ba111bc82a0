// The schema kit on large and hostile input: streams of many siblings, deep
// nesting, many attributes and long text grow the pattern store linearly at
// most and fit in 1 GB of address space; a page past its pattern budget gets
// one issue, keeps its whole DOM, and its patterns are dropped afterwards.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Html/Html5Schema.h"
#include "Html/Rnc/RncKit.h"
#include "Html5TestSupport.h"

using namespace html5test;

namespace {

// Feeds hand-made start-tag, attribute, text and end-tag steps straight into the schema engine,
// then loads a real page through the validator, and reads rnv_pattern_count around both. The first
// test forks, so its address-space limit and replaced callbacks stay in the child, which answers
// by exit code. There each shape is streamed from one start pattern at 16, n and 2n, and the new
// patterns of the last two runs are compared. The second test sets a budget before the schema is
// loaded, because its baseline is the count right after that load. The pattern store and the
// budget are process-wide.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("html5-schema-robustness", {}, testsupport::Resources::Shipped), true);

// Ends in a colon because element names reach the engine as namespace, colon, local name.
// Attribute names are passed bare.
constexpr const char* kXhtml = "http://www.w3.org/1999/xhtml:";

// Carries the two pattern states that one walk hands to the engine by address at every step.
// Nothing here looks at whether a step was accepted: the growth test measures patterns, not
// validity.
struct Walk {
    std::int32_t current;
    std::int32_t previous;
    void Open(const std::string& local) {
        rnv_start_tag_open(&current, &previous, (kXhtml + local).c_str());
    }
    void Close(const std::string& local) { rnv_start_tag_close(&current, &previous, (kXhtml + local).c_str()); }
    void End(const std::string& local) { rnv_end_tag(&current, &previous, (kXhtml + local).c_str()); }
    void Attribute(const std::string& name, const std::string& value) {
        rnv_attribute(&current, &previous, name.c_str(), value.c_str());
    }
    void Text(const std::string& text, int mixed) {
        // The length is given explicitly as a 32-bit number. The longest text streamed is 2 * (1
        // << 19) = 1048576 bytes, well within range.
        rnv_text(&current, &previous, text.data(), static_cast<std::int32_t>(text.size()), mixed);
    }
    void Element(const std::string& local) {
        Open(local);
        Close(local);
    }
};

// Into the body of a document.
Walk Body(std::int32_t start) {
    // Both states begin at the same start pattern, so every stream walks the schema from its root
    // and leaves the caller's start value untouched.
    Walk w{start, start};
    w.Element("html");
    w.Element("head");
    w.Element("title");
    w.Text("t", 0);
    w.End("title");
    w.End("head");
    w.Element("body");
    return w;
}

// Sends one whole document whose size depends on n in a single direction: 0 is n sibling
// paragraphs, 1 is n nested elements, 2 is n attributes on one paragraph, and the rest is one text
// of n bytes.
void Stream(std::int32_t start, int shape, int n) {
    Walk w = Body(start);
    const char* const names[] = {"div", "section", "article", "aside", "blockquote"};
    switch (shape) {
        case 0:
            for (int i = 0; i < n; ++i) {
                const std::string k = std::to_string(i);
                w.Open("p");
                // The values carry the index, such as id0 and id1, so no two paragraphs of a
                // stream share an attribute value.
                for (const char* a : {"id", "class", "title", "lang", "dir"}) w.Attribute(a, std::string(a) + k);
                w.Close("p");
                w.Text("x" + k, 0);
                w.End("p");
            }
            break;
        case 1:
            for (int i = 0; i < n; ++i) w.Element(names[i % 5]);
            // Ends run backwards to match the opens. With n = 7 the last element opened is names[6
            // % 5], section, and it is the first to end.
            for (int i = n - 1; i >= 0; --i) w.End(names[i % 5]);
            break;
        case 2:
            w.Open("p");
            for (int i = 0; i < n; ++i) w.Attribute("data-a" + std::to_string(i), "v");
            w.Close("p");
            w.End("p");
            break;
        default:
            w.Element("p");
            w.Text(std::string(static_cast<std::size_t>(n), 'w'), 0);
            w.End("p");
    }
    w.End("body");
    w.End("html");
}

// Accepts any value, as Same calls any two values equal, so the datatype library never decides the
// outcome in the growth test.
int Ignore(const char*, const char* const*, const char*, int) { return 1; }
int Same(const char*, const char*, const char*, int) { return 1; }
void Quiet(int, va_list) {}

}  // namespace

TEST(Html5SchemaRobustness, LargeStreamsGrowThePatternStoreLinearlyInOneGigabyte) {
    const std::string html = std::string(ZEN_RESOURCES_DIR) + "/Schemas/nu/schema/html5-all.rnc";
    const struct Shape {
        int shape;
        int n;
    } shapes[] = {{0, 25000}, {1, 2048}, {2, 2500}, {3, 1 << 19}};
    // A lowered hard limit cannot be raised again without privilege, so it is set in a child. The
    // child leaves through _exit and uses no test macros: a failed one would return into the
    // parent's test run inside the child.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit limit{1ull << 30, 1ull << 30};
        setrlimit(RLIMIT_AS, &limit);
        rnv_verror_handler = Quiet;
        drv_add_dtl(kHtml5DatatypeLibrary, Same, Ignore);
        const std::int32_t start = rnl_fn(html.c_str());
        if (start <= 0) _exit(10);
        for (const Shape& s : shapes) {
            // Warm: the patterns any page of the shape needs.
            Stream(start, s.shape, 16);
            // Taken after the run of 16, so patterns that a shape needs at any size do not count
            // as growth.
            const std::int64_t before = rnv_pattern_count();
            Stream(start, s.shape, s.n);
            const std::int64_t one = rnv_pattern_count() - before;
            Stream(start, s.shape, 2 * s.n);
            // Counts what the 2n run added beyond the n run. With one = 1000 the bound is 2300 +
            // 64 = 2364, while quadratic growth would give about 4000. The 64 keeps the bound
            // usable when one is near zero.
            const std::int64_t two = rnv_pattern_count() - before - one;
            // Patterns made for 2n at most 2.3 times those for n, plus a constant.
            if (two > one * 23 / 10 + 64) _exit(20 + s.shape);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code. Code 10 means the schema did not load, and 20
    // to 23 name the shape that grew too fast.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

namespace {

class Html5SchemaBudgetTest : public Html5Fixture {
protected:
    void SetUp() override {
        // Has to come before the base SetUp, which reads the flag to decide whether to switch to
        // the schema that takes everything.
        m_anySchema = false;
        Html5Fixture::SetUp();
        CHtml5SchemaRecorder::Stop();
        CHtml5Validator::Init();
    }
    void TearDown() override {
        // The budget outlives the fixture, so without this it would apply to later tests in the
        // same process.
        rnv_set_pattern_budget(0);
        Html5Fixture::TearDown();
    }
};

}  // namespace

TEST_F(Html5SchemaBudgetTest, APagePastItsBudgetGetsOneIssueAndItsWholeDom) {
    std::string body;
    // Each round holds one p inside a span, which is the nesting fault, and one td, hence the
    // counts of 300 below.
    for (int i = 0; i < 300; ++i) body += "<div><span><p>x</p></span></div><section><h2>h</h2><table><tr><td>c</td></tr></table></section>";
    const std::string page = "<!DOCTYPE html><html><head><title>t</title></head><body>" + body + "</body></html>";
    rnv_set_pattern_budget(50);
    CHtml5Validator::ReleaseSchema();
    ASSERT_GT(CHtml5Validator::LoadSchema(1), 0);
    // The baseline holds the freshly loaded schema alone, before the page adds patterns of its
    // own.
    const std::int64_t schema = rnv_pattern_count();
    auto owner = Load(Page("big.html", page));
    const IssueTable issues = IssuesOf(*owner);
    EXPECT_EQ(issues.count("W3cHtml5Error-RnvErLimit"), 1u);
    // The count above shows that the rule is present; the size here shows that it was reported at
    // a single place.
    EXPECT_EQ(issues.at("W3cHtml5Error-RnvErLimit").size(), 1u);
    // The walk stopped: of the 300 nesting faults only those before the limit count.
    const auto nesting = issues.find("W3cHtml5Error-RnvErElem-p");
    EXPECT_LT(nesting == issues.end() ? 0u : nesting->second.size(), 3u);
    EXPECT_EQ(Narrow(g_theRuleSet.FindRule("W3cHtml5Error-RnvErLimit")->m_description),
              "The page is too large for schema validation; the rest of the page was not validated.");
    EXPECT_EQ(Count(*owner, L"/doc/html/body/div/span/p"), 300);
    EXPECT_EQ(Count(*owner, L"//td"), 300);
    // The page's patterns are still in the store at this point; they go with the next LoadSchema.
    ASSERT_GT(rnv_pattern_count(), schema + 50);
    // The next page drops what the last one made.
    CHtml5Validator::LoadSchema(1);
    EXPECT_EQ(rnv_pattern_count(), schema);
}
