// XML files as page DOMs: names without prefixes, text with CDATA, nothing of
// comments or processing instructions, and files that break off, are hostile
// or are not well-formed.
#include <chrono>

#include "CheckTestSupport.h"

namespace {

using namespace checktest;

// Stores the content as a page's local copy, loads it with a new validator and hands back the node
// that DocRoot finds. The validator stays in the fixture so that a test can ask for its state
// after the load. Use the nodes of one Load before calling the next, which replaces the validator.
class XmlValidatorTest : public CheckFixture {
protected:
    // The page's DOM after a load of the file as application/xml.
    xmlNodePtr Load(const std::string& name, const std::string& content) {
        CPage* page = PageWithCopy(name, content, "application/xml");
        // A new validator for each load keeps issues and open elements of an earlier file out of
        // the results.
        m_validator = std::make_unique<CValidator>();
        m_validator->LoadDom(page, kLoadDomSource);
        return DocRoot(*m_validator);
    }
    std::unique_ptr<CValidator> m_validator;
};

TEST_F(XmlValidatorTest, ElementsNestAsInTheFileWithTheirPositions) {
    const xmlNodePtr doc = Load("nest.xml", "<a>\n  <b/>\n</a>");
    ASSERT_EQ(ElementChildren(doc).size(), 1u);
    const xmlNodePtr a = ElementChildren(doc).front();
    ASSERT_EQ(Name(a), "a");
    ASSERT_EQ(ElementChildren(a).size(), 1u);
    const xmlNodePtr b = ElementChildren(a).front();
    EXPECT_EQ(Name(b), "b");
    EXPECT_EQ(Attr(a, "qvx-line"), "1");
    EXPECT_EQ(Attr(b, "qvx-line"), "2");
    EXPECT_LT(std::stoi(Attr(b, "qvx-endtag-line")), std::stoi(Attr(a, "qvx-endtag-line")));
    EXPECT_STREQ(m_validator->GetKindName(), "xml");
    EXPECT_EQ(m_validator->GetOpenElementCount(), 0);
}

TEST_F(XmlValidatorTest, PrefixesAndDeclarationsAreDroppedCdataIsText) {
    const xmlNodePtr doc = Load("ns.xml",
                                "<p:root xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" q:kind=\"k\" plain=\"v\">"
                                "<p:c><![CDATA[<i>x</i> & y]]></p:c><e><!-- note --><?pi data?></e></p:root>");
    const xmlNodePtr root = ElementChildren(doc).front();
    EXPECT_EQ(Name(root), "root");
    EXPECT_EQ(Attr(root, "kind"), "k");
    EXPECT_EQ(Attr(root, "plain"), "v");
    EXPECT_FALSE(HasAttr(root, "xmlns:p"));
    // The declarations must not survive as namespace definitions on the node either.
    EXPECT_EQ(root->nsDef, nullptr);
    const std::vector<xmlNodePtr> children = ElementChildren(root);
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(Name(children[0]), "c");
    EXPECT_EQ(Text(children[0]), "<i>x</i> & y");
    // The comment and the instruction leave nothing behind, not even an empty text node.
    EXPECT_EQ(children[1]->children, nullptr);
}

TEST_F(XmlValidatorTest, AFileCutOffInTextKeepsWhatCameAndClosesItAll) {
    const xmlNodePtr doc = Load("cut.xml", "<a><b>some text");
    const xmlNodePtr a = ElementChildren(doc).front();
    ASSERT_EQ(Name(a), "a");
    const xmlNodePtr b = ElementChildren(a).front();
    EXPECT_EQ(Name(b), "b");
    // Only part of the text is required, which leaves open how much of the last run arrives before
    // the break.
    EXPECT_NE(Text(b).find("some"), std::string::npos);
    EXPECT_EQ(m_validator->GetOpenElementCount(), 0);
    // The parser sends no end events for a cut-off file, so the validator has to close "b" and "a"
    // itself; the null node and the zero count show that it did.
    EXPECT_TRUE(m_validator->GetCurrentNode().IsNull());
    // A file that is not well-formed is logged but files no issue.
    EXPECT_TRUE(m_validator->GetIssueMap().empty());
    EXPECT_EQ(LogCount("CXhtmlSaxParser::Parse err="), 1u);
    // The page facts land on "doc", not inside the open elements.
    EXPECT_TRUE(HasAttr(doc, "qvx-endtag-line"));
}

TEST_F(XmlValidatorTest, AnEmptyFileLeavesOnlyDoc) {
    const xmlNodePtr doc = Load("empty.xml", "");
    EXPECT_TRUE(ElementChildren(doc).empty());
    EXPECT_EQ(LogCount("CXhtmlSaxParser::Parse err="), 1u);
}

TEST_F(XmlValidatorTest, EntityExpansionStaysSmallAndExternalFilesStayOut) {
    std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
    for (int i = 1; i <= 9; ++i)
        laughs += "<!ENTITY lol" + std::to_string(i) + " \"" +
                  [&] {
                      // Ten references to the level below: lol2 is ten times lol1, and lol9 would
                      // be 10^9 copies of "lol".
                      std::string refs;
                      for (int j = 0; j < 10; ++j) refs += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
                      return refs;
                  }() +
                  "\">\n";
    laughs += "]>\n<lolz>&lol9;</lolz>\n";
    const auto started = std::chrono::steady_clock::now();
    const xmlNodePtr doc = Load("laughs.xml", laughs);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_LT(Text(doc).size(), 1000u);

    const std::string secret = std::string(ZEN_FIXTURES_DIR) + "/xml/secret.txt";
    const std::string secretText = ReadText(secret);
    // An empty first line would be found in any string, and the last check would then fail for the
    // wrong reason.
    ASSERT_FALSE(secretText.empty());
    const xmlNodePtr external = Load("external.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY s SYSTEM \"file://" +
                                                         secret + "\">]>\n<r>&s;</r>\n");
    // If the file has no line break, find returns npos and substr takes the whole text.
    const std::string firstLine = secretText.substr(0, secretText.find('\n'));
    EXPECT_EQ(Text(external).find(firstLine), std::string::npos);
}

TEST_F(XmlValidatorTest, DeepFilesStopAtTheParsersLimit) {
    std::string deep;
    for (int i = 0; i < 600; ++i) deep += "<d>";
    for (int i = 0; i < 600; ++i) deep += "</d>";
    const xmlNodePtr doc = Load("deep.xml", deep);
    int levels = 0;
    // Follows the first child downwards and counts the nested elements; "doc" itself is not
    // counted.
    for (xmlNodePtr node = doc; !ElementChildren(node).empty(); node = ElementChildren(node).front()) ++levels;
    EXPECT_GT(levels, 100);
    EXPECT_LT(levels, 499);
    EXPECT_EQ(m_validator->GetOpenElementCount(), 0);
}

// In each case "keep" is complete before the fault, so it has to be the first child of "r" however
// the rest is handled.
TEST_F(XmlValidatorTest, FilesThatAreNotWellFormedKeepWhatCameBeforeTheFault) {
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"unclosed", "<r><keep/><a>"},
        {"mismatched", "<r><keep/><a></b></r>"},
        {"two-roots", "<r><keep/></r><r2/>"},
        {"undefined-entity", "<r><keep/>&nope;</r>"},
        {"lt-in-attribute", "<r><keep/><a x=\"<\"/></r>"},
        {"bad-utf8", "<r><keep/>\xC3\x28</r>"},
        {"nul-byte", std::string("<r><keep/>a\0b</r>", 17)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh log makes the count of 1 below apply to this case alone.
        m_env.RestartLog();
        const xmlNodePtr doc = Load(std::string(c.name) + ".xml", c.content);
        ASSERT_FALSE(ElementChildren(doc).empty());
        const xmlNodePtr r = ElementChildren(doc).front();
        EXPECT_EQ(Name(r), "r");
        ASSERT_FALSE(ElementChildren(r).empty());
        EXPECT_EQ(Name(ElementChildren(r).front()), "keep");
        EXPECT_EQ(LogCount("CXhtmlSaxParser::Parse err="), 1u);
        EXPECT_EQ(m_validator->GetOpenElementCount(), 0);
        EXPECT_TRUE(m_validator->GetIssueMap().empty());
    }
}

}  // namespace
