// The bounds on the attributes the SGML parser reads: per tag, and different
// names per element over the page. What lies past them is blanked with every
// line break kept; comments, marked sections and script text are not tags.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "Html/SgmlAttributeLimit.h"

using SgmlAttributeLimit::BlankExcessAttributes;
using SgmlAttributeLimit::kMaxNamesPerElement;
using SgmlAttributeLimit::kMaxTagAttributes;

namespace {

// " a0=v a1=v ..." (from `first`), a line break after every hundredth.
std::string Attributes(int count, int first = 0, const char* prefix = "a") {
    std::string text;
    for (int i = first; i < first + count; ++i)
        text += (i % 100 == 99 ? "\n" : " ") + std::string(prefix) + std::to_string(i) + "=v";
    return text;
}

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

}  // namespace

TEST(SgmlAttributeLimit, ATagKeepsItsFirstAttributes) {
    constexpr int kLimit = static_cast<int>(kMaxTagAttributes);
    struct Case {
        const char* name;
        std::string tag;
        bool sgml;
        bool cut;
    } cases[] = {
        {"at the limit", "<p" + Attributes(kLimit) + ">", true, false},
        {"one past", "<p" + Attributes(kLimit + 1) + ">", true, true},
        {"a quoted > inside", "<p title=\"x > y\"" + Attributes(kLimit + 44) + ">", true, true},
        {"empty-element tag", "<br" + Attributes(kLimit + 44) + " />", false, true},
        {"end tag", "</p" + Attributes(kLimit + 44) + ">", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string page = "<body>\n" + c.tag + "\n<em id=after>x</em>";
        std::string text = page;
        EXPECT_EQ(BlankExcessAttributes(text, c.sgml), c.cut);
        ASSERT_EQ(text.size(), page.size());
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(page.begin(), page.end(), '\n'));
        const bool quoted = Has(page, "title=");
        // The first attributes stay; the first one past the limit does not.
        EXPECT_TRUE(Has(text, quoted ? " a0=v" : " a1=v"));
        const std::string last = " a" + std::to_string(kLimit - (quoted ? 2 : 1)) + "=v";
        EXPECT_TRUE(Has(text, last)) << last;
        const std::string past = " a" + std::to_string(kLimit - (quoted ? 1 : 0)) + "=";
        EXPECT_EQ(Has(page, past), c.cut);
        EXPECT_FALSE(Has(text, past));
        if (Has(page, "/>")) {
            EXPECT_TRUE(Has(text, " />"));
        }
        EXPECT_TRUE(Has(text, "\n<em id=after>x</em>"));
        if (!c.cut) {
            EXPECT_EQ(text, page);
        }
    }
}

TEST(SgmlAttributeLimit, AnElementKeepsItsFirstNames) {
    constexpr int kLimit = static_cast<int>(kMaxNamesPerElement);
    std::string page;
    // One new name per paragraph, then names seen before, upper-cased.
    for (int i = 0; i < kLimit + 20; ++i) page += "<p n" + std::to_string(i) + "=\"1\">t</p>\n";
    page += "<p N0=1 N5=1>t</p>\n";
    // Another element has names of its own.
    page += "<div n" + std::to_string(kLimit + 5) + "=1>t</div>\n";
    for (const bool sgml : {true, false}) {
        SCOPED_TRACE(sgml ? "sgml" : "xml");
        std::string text = page;
        EXPECT_TRUE(BlankExcessAttributes(text, sgml));
        EXPECT_TRUE(Has(text, "<p n" + std::to_string(kLimit - 1) + "=\"1\">"));
        EXPECT_TRUE(Has(text, "<p " + std::string(std::to_string(kLimit).size() + 5, ' ') + ">t</p>"));
        EXPECT_FALSE(Has(text, " n" + std::to_string(kLimit) + "="));
        // Case folds in SGML only: in XML "N0" is a new name past the limit.
        EXPECT_EQ(Has(text, "<p N0=1 N5=1>"), sgml);
        EXPECT_TRUE(Has(text, "<div n" + std::to_string(kLimit + 5) + "=1>"));
    }
}

TEST(SgmlAttributeLimit, TextThatHoldsNoTagsIsLeftAlone) {
    const std::string tag = "<p" + Attributes(300) + ">";
    struct Case {
        const char* name;
        std::string page;
        bool sgml;
    } cases[] = {
        {"comment", "<!-- " + tag + " -->", true},
        {"marked section", "<![CDATA[" + tag + "]]>", false},
        {"script", "<script type=\"text/javascript\">var s = '" + tag + "';</script>", true},
        {"style", "<style>/* " + tag + " */</style>", true},
        {"declaration", "<!ENTITY x \"" + tag.substr(0, 200) + "\">", true},
        {"typical", "<p class=a id=b>x <a href=\"/p.html\" title='t'>l</a><br/></p>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.page + "\n<p>after</p>";
        EXPECT_FALSE(BlankExcessAttributes(text, c.sgml));
        EXPECT_EQ(text, c.page + "\n<p>after</p>");
    }
    // In XML script content is markup.
    std::string xml = "<script>" + tag + "</script>";
    EXPECT_TRUE(BlankExcessAttributes(xml, false));
}
