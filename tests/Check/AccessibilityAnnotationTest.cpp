// The accessibility facts the page check writes onto an HTML page's DOM: the
// fixtures of tests/fixtures/acc/ made into a DOM by the real HTML5 validator
// (or the XML validator), read back from the DOM.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "../Analysis/AccTestSupport.h"
#include "Analysis/WordKinds.h"
#include "Analysis/TextAnalysis.h"
#include "IssueTestSupport.h"

namespace {

using acctest::Str;

class AccessibilityAnnotationTest : public acctest::AccFixture {
protected:
    // Attribute texts are classified only under a spelling language.
    static void SetUpTestSuite() {
        FillWordKinds();
        CTextAnalysis::LoadLanguages();
    }
    // Every annotation has a reader: the suite looks at all of them.
    void SetUp() override {
        AccFixture::SetUp();
        testsupport::RegisterAnnotationReader();
    }

    // The attribute's value; none when the element lacks it.
    std::optional<std::string> Attr(const std::string& id, const std::string& name) const {
        const CXmlElement element = ById(id);
        EXPECT_TRUE(element.IsElement()) << id;
        UtfString value;
        if (!element.IsElement() || !element.GetAttribute(Utf8ToWide(name), value)) return std::nullopt;
        return Str(value);
    }

    // The names of the element's attributes that start with the prefix.
    std::vector<std::string> Named(const std::string& id, const std::string& prefix) const {
        std::vector<std::string> names;
        const CXmlElement element = ById(id);
        for (const xmlAttr* attr = element.IsElement() ? element.GetElement()->properties : nullptr; attr;
             attr = attr->next) {
            const std::string name = reinterpret_cast<const char*>(attr->name);
            if (name.rfind(prefix, 0) == 0) names.push_back(name);
        }
        return names;
    }

    long CountMarks() const {
        return CXmlNode(reinterpret_cast<xmlNodePtr>(m_owner->GetDocument().GetDoc()))
            .EvalLong(L"count(//@*[starts-with(name(), 'qvx-acc-') or starts-with(name(), 'qvx-text-classification-')"
                      L" or starts-with(name(), 'qvx-aria-')])");
    }
};

}  // namespace

TEST_F(AccessibilityAnnotationTest, EdgeCasesWriteTheirAttributes) {
    FixtureDom("annotation.html");
    const std::nullopt_t absent = std::nullopt;
    const struct {
        const char* id;
        const char* attribute;
        std::optional<std::string> value;
    } cases[] = {
        // aria-labelledby is numbered and checked, never resolved.
        {"lab", "qvx-aria-labelledby-1", "l1"},
        {"lab", "qvx-aria-labelledby-2", "l9"},
        {"lab", "qvx-aria-labelledby-dangling-ids", "l9"},
        {"lab", "qvx-aria-labelledby-to", absent},
        {"l1", "qvx-aria-labelledby-from", absent},
        // An id only in head is no target, though the page has it.
        {"ctl", "qvx-aria-controls-1", "headid"},
        {"ctl", "qvx-aria-controls-dangling-ids", "headid"},
        {"headid", "qvx-aria-controls-from", absent},
        // headers look only into the cell's own table.
        {"c1", "qvx-headers-dangling-ids", "h2"},
        {"c1", "qvx-headers-to", absent},
        {"c2", "qvx-headers-dangling-ids", absent},
        {"c2", "qvx-headers-to", "columnheader"},
        // A nameless link role.
        {"sl", "qvx-acc-role", "link"},
        {"sl", "qvx-acc-name", ""},
        {"sl", "qvx-acc-role-widget", "1"},
        {"sl", "qvx-acc-role-name-from-content", "1"},
        {"sl", "qvx-text-classification-acc-name", ""},
        {"sl", "qvx-text-classification-acc-description", ""},
        {"plain", "qvx-acc-role", "generic"},
        {"plain", "qvx-acc-name", ""},
        {"search", "qvx-acc-name", "Search"},
        {"search", "qvx-acc-label-not-in-name", "1"},
        {"here", "qvx-acc-label-not-in-name", absent},
        {"list", "qvx-acc-owned-invalid-roles", "button"},
        {"lone", "qvx-acc-radiogroup-unchecked", "1"},
        {"lone", "qvx-acc-radiogroup-single", "1"},
        {"offlabel", "qvx-acc-label-disabled", "1"},
        {"keys", "qvx-text-classification-content", absent},
        {"desc", "qvx-text-classification-content", "word "},
        {"photo", "qvx-text-classification-alt", "placeholder "},
        {"here", "qvx-text-classification-acc-name", "ambiguous "},
        // Several targets: "-to" ends with the last; several sources: "-from" ends with the last.
        {"multi", "qvx-aria-owns-to", "status"},
        {"multi", "qvx-aria-controls-to", "status"},
        {"o1", "qvx-aria-owns-from", "group"},
        {"o1", "qvx-aria-controls-from", "region"},
        {"o2", "qvx-aria-controls-from", "group"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.id) + " " + row.attribute);
        EXPECT_EQ(Attr(row.id, row.attribute), row.value);
    }
    // Generic elements get the four facts and nothing more.
    EXPECT_EQ(Named("plain", "qvx-acc-"),
              (std::vector<std::string>{"qvx-acc-role", "qvx-acc-name", "qvx-acc-description"}));
    EXPECT_EQ(Named("plain", "qvx-text-classification-"), std::vector<std::string>{});
    EXPECT_TRUE(Attr("plain", "qvx-visible-label").has_value());
}

// What no reader reads is not written: a link's role, name and (where it
// has one) description make its name and purpose in the crawl, and the
// selectors read whether an element is a block or a heading (its text type),
// whatever the rules; the rest of its accessibility facts, those of other
// elements, other text types and the end positions and text facts only where
// a rule names them.
TEST_F(AccessibilityAnnotationTest, OnlyTheAnnotationsSomeReaderReadsAreWritten) {
    const char* const kNames[] = {
        "qvx-line", "qvx-acc-role", "qvx-acc-name", "qvx-acc-description", "qvx-visible-label",
        "qvx-acc-role-widget", "qvx-acc-role-name-from-content", "qvx-acc-owner-role",
        "qvx-text-classification-acc-name", "qvx-endtag-line", "qvx-endtag-col", "qvx-text-type",
        "qvx-longest-word", "qvx-text-classification",
    };
    const auto written = [&](const char* id = "link") {
        DomOf("read.html", "<!DOCTYPE html><html><head><title>t</title></head><body>"
                           "<ul><li id=item><a id=link href=a.html>Next page</a></li></ul>"
                           "<p><a id=titled href=b.html title='The next chapter'>Next</a></p></body></html>");
        std::vector<std::string> names;
        for (const char* name : kNames)
            if (Attr(id, name)) names.push_back(name);
        return names;
    };
    using Names = std::vector<std::string>;
    const Names engine = {"qvx-acc-role", "qvx-acc-name"};
    testsupport::DropTestRule("_ReadsEveryAnnotation");
    // The suite's HTML5 rules read none of the others, nor those of an element that is no link.
    EXPECT_EQ(written(), engine);
    // A link's description goes into its purpose: written where there is one.
    EXPECT_EQ(written("titled"), (Names{"qvx-acc-role", "qvx-acc-name", "qvx-acc-description"}));
    EXPECT_EQ(Attr("titled", "qvx-acc-description"), "The next chapter");
    // The start position is kept in the node instead, where the engine finds it.
    const std::uint64_t kept = m_owner->GetElementLocation(ById("link"), nullptr, false);
    EXPECT_EQ(kept & 0xFFFFFFFF, 1u);
    // A list item is a block: the selectors' ::first-line reads its text type.
    EXPECT_EQ(written("item"), Names{"qvx-text-type"});
    EXPECT_EQ(Attr("item", "qvx-text-type"), std::to_string(kTextKindBlock));

    CRule* rule = testsupport::RegisterTestRule("_ReadsTwo", kRuleQuery);
    rule->m_predicate = L"//a[@qvx-acc-role-widget and @qvx-endtag-line > 100000 and @qvx-text-type]";
    EXPECT_EQ(written(), (Names{"qvx-acc-role", "qvx-acc-name", "qvx-acc-role-widget", "qvx-endtag-line",
                                "qvx-text-type"}));
    EXPECT_EQ(Attr("link", "qvx-text-type"), std::to_string(kTextKindLink));
    testsupport::DropTestRule("_ReadsTwo");

    testsupport::RegisterAnnotationReader();
    EXPECT_EQ(written(), (Names{kNames, kNames + std::size(kNames)}));
    // Written out, it is the one that was kept.
    EXPECT_EQ(Attr("link", "qvx-line"), std::to_string(kept & 0xFFFFFFFF));
    EXPECT_EQ(Attr("link", "qvx-col"), std::to_string((kept >> 32) & 0xFFFFFFF));
    EXPECT_EQ(m_owner->GetElementLocation(ById("link"), nullptr, false), kept);
}

// A page that writes attributes of the annotation's names itself gets each
// once, with the annotation's value.
TEST_F(AccessibilityAnnotationTest, APagesOwnMarksAreReplacedNotRepeated) {
    FixtureDom("own-marks.html");
    const struct {
        const char* id;
        const char* attribute;
        const char* value;
    } cases[] = {
        {"own", "qvx-acc-role", "link"},
        {"own", "qvx-visible-label", "Next page"},
        {"pic", "qvx-acc-role", "image"},
        {"pic", "qvx-acc-name", "A red door"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.id) + " " + row.attribute);
        EXPECT_EQ(Attr(row.id, row.attribute), row.value);
        const std::vector<std::string> named = Named(row.id, row.attribute);
        EXPECT_EQ(std::count(named.begin(), named.end(), row.attribute), 1);
    }
}

// Only pages of the HTML validators are annotated or classified.
TEST_F(AccessibilityAnnotationTest, AnXmlPageGetsNeitherMarksNorClassification) {
    FixtureDom("annotation.xhtml", "application/xhtml+xml");
    EXPECT_GT(CountMarks(), 10);
    EXPECT_EQ(Attr("photo", "qvx-text-classification-alt"), "placeholder ");
    FixtureDom("annotation.xhtml", "application/xml");
    EXPECT_EQ(CountMarks(), 0);
}

// Ids are compared as text: an apostrophe resolves, a token shaped like an
// expression selects only the element with exactly that id, and of two
// elements with one id the first is the target.
TEST_F(AccessibilityAnnotationTest, ReferenceTokensAreComparedAsText) {
    FixtureDom("references.html");
    const std::nullopt_t absent = std::nullopt;
    const struct {
        const char* id;
        const char* attribute;
        std::optional<std::string> value;
    } cases[] = {
        {"src", "qvx-aria-controls-to", "note"},
        {"src", "qvx-aria-controls-dangling-ids", absent},
        {"it's", "qvx-aria-controls-from", "group"},
        {"crafted", "qvx-aria-controls-to", "status"},
        {"x']|//p[@id='l1", "qvx-aria-controls-from", "region"},
        {"l1", "qvx-aria-controls-from", absent},
        {"late", "qvx-aria-controls-to", "note"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.id) + " " + row.attribute);
        EXPECT_EQ(Attr(row.id, row.attribute), row.value);
    }
    const CXmlNodeList twins(m_owner->GetDocument(), L"//p[@id = 'dup']");
    ASSERT_EQ(twins.GetCount(), 2);
    EXPECT_TRUE(CXmlElement(twins.GetItem(0)).HasAttribute(L"qvx-aria-controls-from"));
    EXPECT_FALSE(CXmlElement(twins.GetItem(1)).HasAttribute(L"qvx-aria-controls-from"));
}

// Many references on one page: every one resolves.
TEST_F(AccessibilityAnnotationTest, ThousandsOfReferencesAllResolve) {
    std::string body;
    for (int i = 0; i < 2000; ++i) {
        const std::string n = std::to_string(i);
        body += "<div role=\"group\" aria-controls=\"t" + n + "\">s</div><p id=\"t" + n + "\" role=\"note\">t</p>";
    }
    DomOf("many.html", "<!DOCTYPE html><html><head><title>t</title></head><body>" + body + "</body></html>");
    const CXmlNode doc(reinterpret_cast<xmlNodePtr>(m_owner->GetDocument().GetDoc()));
    EXPECT_EQ(doc.EvalLong(L"count(//p[@qvx-aria-controls-from = 'group'])"), 2000);
    EXPECT_EQ(doc.EvalLong(L"count(//div[@qvx-aria-controls-to = 'note'])"), 2000);
    EXPECT_EQ(doc.EvalLong(L"count(//@qvx-aria-controls-dangling-ids)"), 0);
}

// The annotated elements are exactly those the tree's element list selects.
TEST_F(AccessibilityAnnotationTest, EveryElementOfTheTreeListAndNoOtherGetsARole) {
    for (const char* fixture : {"annotation.html", "roles.html", "tree.html", "names.html", "queries.html"}) {
        SCOPED_TRACE(fixture);
        FixtureDom(fixture);
        const CXmlNodeList listed(m_owner->GetDocument(), acctest::kElementsXPath);
        const CXmlNodeList annotated(m_owner->GetDocument(), L"//*[@qvx-acc-role]");
        ASSERT_GT(listed.GetCount(), 10);
        ASSERT_EQ(annotated.GetCount(), listed.GetCount());
        for (long i = 0; i < listed.GetCount(); ++i)
            EXPECT_EQ(annotated.GetItem(i).GetNode(), listed.GetItem(i).GetNode()) << i;
    }
}
