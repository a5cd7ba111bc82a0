// Building the page DOM by direct calls: the depth cap, end tags, text
// cleaning, element-name prefixes, attribute values, the document language,
// positions, the comparison form and the name filter.
#include "CheckTestSupport.h"

#include <libxml/dict.h>
#include <libxml/xpath.h>

#include <memory>

#include "Analysis/TextAnalysis.h"
#include "Check/DomProp.h"
#include "Check/ImgValidator.h"
#include "Foundation/TextConvert.h"
#include "IssueTestSupport.h"
#include "Prefs/FilterKey.h"
#include "Prefs/RuleSetSeams.h"

namespace {

using namespace checktest;

// A key is spread over two slots of the filter's byte table, its low 12 bits and bits 16 to 27,
// and counts as entered only when both bytes are 0xFF. For 69953 (0x11141) these are slots 0x141
// and 1. Different texts may share slots, so a hit means "possibly there" while a miss is certain.
bool FilterHas(const CValidator& validator, std::uint32_t key) {
    const unsigned char* filter = validator.GetNameFilter();
    return filter[key & 0xFFF] == 0xFF && filter[(key >> 16) & 0xFFF] == 0xFF;
}

// The factor keeps the kinds of text apart: the tests below use 13 for element names, 23 for
// attribute names and 29 for attribute values, so the same word gets a different key in each role.
std::uint32_t Key(const std::string& text, std::uint32_t factor) {
    return ComputeFilterKey(text.data(), text.size(), factor);
}

using DomBuildingTest = CheckFixture;

// The cap of 500 counts the root "doc", so 499 of the 600 divs are built, those with i from 0 to
// 498. The other 101 leave no element and no text, yet each still needs its end tag counted, or
// later content would land at the wrong depth.
TEST_F(DomBuildingTest, SixHundredLevelsBuildFiveHundredAndStayBalanced) {
    CValidator validator;
    OpenDoc(validator);
    for (int i = 0; i < 600; ++i) {
        // The line is i + 2, so the div at level n, counted from 1 below the root, has line n + 1.
        // The descent below relies on this to show that no level was skipped.
        validator.NewElement(L"div", i + 2, 3, 513, 0);
        validator.SetAttribute(L"n", std::to_wstring(i));
        validator.AppendText(L"t" + std::to_wstring(i) + L";");
    }
    // All 600 end tags are sent, also those of the unbuilt divs. Were the unbuilt ones not
    // counted, their end tags would close built ancestors too early and the count would not come
    // back to 1, the root alone.
    for (int i = 0; i < 600; ++i) validator.EndElement(700 - i, 1, 0);
    EXPECT_EQ(validator.GetOpenElementCount(), 1);
    const xmlNodePtr doc = DocRoot(validator);
    EXPECT_EQ(validator.GetCurrentNode().GetNode(), doc);

    int levels = 0;
    xmlNodePtr deepest = nullptr;
    // Follows the first child element down from the root until an element has none, so the loop
    // ends with deepest at the last div built.
    for (xmlNodePtr node = doc; !ElementChildren(node).empty(); node = ElementChildren(node).front()) {
        deepest = ElementChildren(node).front();
        ++levels;
        ASSERT_EQ(Attr(deepest, "qvx-line"), std::to_string(levels + 1));
        ASSERT_EQ(Attr(deepest, "qvx-col"), "3");
    }
    EXPECT_EQ(levels, 499);
    EXPECT_EQ(Attr(deepest, "n"), "498");
    const std::string all = Text(doc);
    // Text is cut at the same level as elements: the last built div has i = 498, and the text of i
    // = 499 is dropped rather than added to its ancestor.
    EXPECT_NE(all.find("t498;"), std::string::npos);
    EXPECT_EQ(all.find("t499;"), std::string::npos);

    // Once the deep part is closed, building works again as before: the new element hangs directly
    // under the root, beside the first div.
    validator.NewElement(L"p", 900, 1, 513, 0);
    EXPECT_EQ(validator.GetCurrentNode().GetNode()->parent, doc);
    validator.EndElement(0, 0, 0);
    EXPECT_EQ(ElementChildren(doc).size(), 2u);
}

TEST_F(DomBuildingTest, ElementsAttributesAndTextAsWritten) {
    CValidator validator;
    OpenDoc(validator);
    const CXmlElement closed = validator.NewElement(L"br", 2, 4, 513, 0);
    // Closing without an end tag, as opposed to EndElement with a position, records 0 for both the
    // end line and the end column.
    validator.CloseElement(0);
    EXPECT_EQ(Attr(closed.GetElement(), "qvx-endtag-line"), "0");
    EXPECT_EQ(Attr(closed.GetElement(), "qvx-endtag-col"), "0");

    const CXmlElement text = validator.NewElement(L"p", 3, 1, 513, 0);
    // The literal is split after the escape because "b" is a hex digit and would otherwise be read
    // as part of it. The control character 1 becomes a space, while tab, line feed and carriage
    // return are kept.
    validator.AppendText(std::wstring(L"a\x0001" L"b\tc\nd\re"));
    validator.SetAttributeDouble(L"ratio", 1.5);
    validator.EndElement(3, 20, 0);
    EXPECT_EQ(Text(text.GetElement()), "a b\tc\nd\re");
    EXPECT_EQ(Attr(text.GetElement(), "ratio"), "1.500000");
    EXPECT_EQ(Attr(text.GetElement(), "qvx-endtag-col"), "20");

    // The second validator builds into the first one's document, at its current place. The prefix
    // belongs to the second alone, so the same name "frame" comes out prefixed from one and bare
    // from the other.
    CImgValidator images(&validator);
    images.SetElementNamePrefix(L"qvx-img-");
    const CXmlElement prefixed = images.NewElement(L"frame", 4, 1, 0, 0);
    images.EndElement(0, 0, 0);
    const CXmlElement plain = validator.NewElement(L"frame", 5, 1, 0, 0);
    validator.EndElement(0, 0, 0);
    EXPECT_EQ(Name(prefixed.GetElement()), "qvx-img-frame");
    EXPECT_EQ(Name(plain.GetElement()), "frame");
    EXPECT_EQ(prefixed.GetElement()->parent, DocRoot(validator));
}

// Under a rule set that names none of them, an element's positions are not
// written (the start is kept in the node), nor the text type of the
// annotations' own elements; the
// selectors read the text type of every element the cascade styles.
TEST_F(DomBuildingTest, EndPositionsAndAnnotationTextTypesAreWrittenOnlyWhereARuleReadsThem) {
    for (const bool read : {false, true}) {
        SCOPED_TRACE(read);
        CRule* rule = testsupport::RegisterTestRule("_ReadsTextFacts", kRuleQuery);
        // The predicate names only one position of each pair, qvx-endtag-line and qvx-col. The
        // checks below show that naming qvx-col is enough to have qvx-line written too.
        rule->m_predicate =
            read ? L"//p[@qvx-text-type = 1 or @qvx-endtag-line = 1 or @qvx-col = 1]" : L"//p[@title]";
        CValidator validator;
        OpenDoc(validator);
        for (const wchar_t* name : {L"p", L"qvx-note", L"qvx-shadow-root"}) {
            SCOPED_TRACE(WideToUtf8(name));
            const CXmlElement element = validator.NewElement(name, 2, 1, 513, 0);
            validator.AppendText(std::wstring(L"Some words."));
            validator.EndElement(2, 20, 0);
            // Only qvx-note depends on the rule here. The p and qvx-shadow-root elements carry the
            // text type in both rounds.
            EXPECT_EQ(HasAttr(element.GetElement(), "qvx-text-type"), read || std::wstring(name) != L"qvx-note");
            EXPECT_EQ(HasAttr(element.GetElement(), "qvx-endtag-line"), read);
            // The start position is kept in the node; as attributes, both,
            // where a rule reads either.
            EXPECT_EQ(StartPosition(element.GetElement()), "2:1");
            EXPECT_EQ(HasAttr(element.GetElement(), "qvx-line"), read);
        }
        // The rule set is shared by the process, so a rule left behind would still be read in the
        // next round and by later tests.
        testsupport::DropTestRule("_ReadsTextFacts");
    }
}

// Attributes keep the order they were written in; writing one again replaces
// its value where it stands, and a prefixed name of the same local part is
// another attribute.
TEST_F(DomBuildingTest, AnAttributeWrittenAgainKeepsItsPlaceAndTakesTheNewValue) {
    // With the dictionary the page check gives its DOM, and without one.
    for (const bool shared : {true, false}) {
        CValidator validator;
        validator.GetDocument().Create();
        // The document takes the dictionary over: libxml2 releases it when the document is freed,
        // so the test must not free it.
        if (xmlDocPtr doc = validator.GetDocument().GetDoc(); shared) doc->dict = xmlDictCreate();
        // The document itself is made the current node, so the next NewElement becomes the root.
        // The cast works because libxml2 gives xmlDoc and xmlNode the same leading fields.
        validator.SetCurrentNode(CXmlNode(reinterpret_cast<xmlNodePtr>(validator.GetDocument().GetDoc())));
        validator.NewElement(L"doc", 1, 1, 3585, 0);
        const CXmlElement element = validator.NewElement(L"p", 7, 2, 513, 0);
        validator.SetAttribute(L"a", L"1");
        validator.SetAttributeLong(L"b", 2);
        // Written after b, yet expected before it: the value is exchanged in place instead of the
        // attribute being removed and appended.
        validator.SetAttribute(L"a", L"a value longer than the shared ones");
        validator.SetAttribute(L"xml:lang", L"en");
        validator.SetAttribute(L"lang", L"de");
        // Replaces the start position 7:2 given to NewElement. As the position was written first,
        // 8 and 3 still stand at the head of the list.
        validator.RestampPosition(8, 3);
        validator.EndElement(9, 4, 0);

        std::vector<std::string> written;
        for (xmlAttrPtr attr = element.GetElement()->properties; attr; attr = attr->next) {
            // xmlNodeGetContent returns a copy that the caller must release with xmlFree. The
            // namespace test adds "xml:" so that xml:lang and lang, which share a local name, can
            // be told apart.
            xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attr));
            written.push_back(std::string(attr->ns ? "xml:" : "") + reinterpret_cast<const char*>(attr->name) + "=" +
                              (value ? reinterpret_cast<const char*>(value) : ""));
            xmlFree(value);
        }
        EXPECT_EQ(written, (std::vector<std::string>{"qvx-line=8", "qvx-col=3", "a=a value longer than the shared ones",
                                                     "b=2", "xml:lang=en", "lang=de", "qvx-endtag-line=9",
                                                     "qvx-endtag-col=4"}))
            << shared;
    }
}

// A start tag of many attributes: each name once, with its last value, in the
// order first written, also one written beside the tag's own writes.
TEST_F(DomBuildingTest, AStartTagOfManyAttributesWritesEachNameOnce) {
    CValidator validator;
    validator.GetDocument().Create();
    validator.GetDocument().GetDoc()->dict = xmlDictCreate();
    validator.SetCurrentNode(CXmlNode(reinterpret_cast<xmlNodePtr>(validator.GetDocument().GetDoc())));
    validator.NewElement(L"doc", 1, 1, 3585, 0);
    const CXmlElement element = validator.NewElement(L"p", 2, 1, 513, 0);
    // From here to EndStartTag the writes belong to one start tag. The repeats are sent before it
    // ends, so they meet names written in the same tag.
    validator.BeginStartTag();
    std::vector<std::string> expected = {"qvx-line=2", "qvx-col=1"};
    for (int i = 0; i < 40; ++i) {
        validator.SetAttribute(L"a" + std::to_wstring(i), L"v");
        // The expected list holds the final values from the start: 0, 30 and 39 are rewritten
        // after the loop, so they read "again" although the loop writes "v".
        expected.push_back("a" + std::to_string(i) + "=" + (i == 0 || i == 30 || i == 39 ? "again" : "v"));
        if (i == 20) {
            // This write goes to the element directly, between a20 and a21, and must keep that
            // place. Rewriting it later through SetAttribute must find it and not add a second
            // "beside".
            validator.SetElementAttribute(CXmlNode(element.GetElement()), L"beside", L"b");
            expected.push_back("beside=again");
        }
    }
    // Covers the first and last names, one from after the direct write, and the directly written
    // one itself.
    for (const wchar_t* name : {L"a0", L"a30", L"a39", L"beside"}) validator.SetAttribute(name, L"again");
    validator.EndStartTag();

    std::vector<std::string> written;
    for (xmlAttrPtr attr = element.GetElement()->properties; attr; attr = attr->next) {
        xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attr));
        written.push_back(reinterpret_cast<const char*>(attr->name) + std::string("=") +
                          (value ? reinterpret_cast<const char*>(value) : ""));
        xmlFree(value);
    }
    EXPECT_EQ(written, expected);
}

// An empty value is kept without a text node: libxml2's readers, XPath and
// the serialiser must still see an attribute whose value is "", and writing
// it again in either direction must hold.
TEST_F(DomBuildingTest, EmptyValuesReadAsPresentAndEmptyEverywhere) {
    CValidator validator;
    validator.GetDocument().Create();
    const xmlDocPtr document = validator.GetDocument().GetDoc();
    document->dict = xmlDictCreate();
    validator.SetCurrentNode(CXmlNode(reinterpret_cast<xmlNodePtr>(document)));
    validator.NewElement(L"doc", 1, 1, 3585, 0);
    const xmlNodePtr element = validator.NewElement(L"p", 2, 1, 513, 0).GetElement();
    validator.SetAttribute(L"e", L"");
    validator.SetAttribute(L"f", L"");
    validator.SetAttribute(L"g", L"x");
    validator.EndElement(2, 9, 0);
    const xmlAttrPtr empty = xmlHasProp(element, reinterpret_cast<const xmlChar*>("e"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->children, nullptr);  // no text node of its own
    // Both directions of rewriting: f goes from empty to filled and has to gain a text node, g
    // goes from filled to empty.
    SetDomProp(element, "f", "filled");
    SetDomProp(element, "g", "");

    EXPECT_TRUE(HasAttr(element, "e"));
    EXPECT_EQ(Attr(element, "e"), "");
    EXPECT_EQ(Attr(element, "f"), "filled");
    EXPECT_EQ(Attr(element, "g"), "");

    const std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> context(xmlXPathNewContext(document),
                                                                                   &xmlXPathFreeContext);
    // The expressions are relative, so @e is looked up on the p element only because it is the
    // context node.
    context->node = element;
    // An expression that fails to evaluate gives -1, which matches neither expected value, so a
    // failure can't pass as false.
    const auto truth = [&](const char* expression) {
        xmlXPathObjectPtr result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression), context.get());
        const int value = result ? xmlXPathCastToBoolean(result) : -1;
        xmlXPathFreeObject(result);
        return value;
    };
    // Presence and emptiness are asked separately, since a missing attribute would make both @e =
    // '' and @e != '' false. The count is 2 because only e and g are empty by now; f has been
    // filled.
    const std::pair<const char*, int> cases[] = {
        {"@e = ''", 1},         {"boolean(@e)", 1},          {"string-length(@e) = 0", 1},
        {"not(@e)", 0},         {"@e != ''", 0},             {"count(@*[. = '']) = 2", 1},
        {"@f = 'filled'", 1},   {"@g = ''", 1},              {"concat('[', @e, ']') = '[]'", 1},
    };
    for (const auto& [expression, expected] : cases) EXPECT_EQ(truth(expression), expected) << expression;

    xmlBufferPtr buffer = xmlBufferCreate();
    xmlNodeDump(buffer, document, element, 0, 0);
    // The text is copied into the string before the buffer that owns it is freed.
    const std::string dumped(reinterpret_cast<const char*>(xmlBufferContent(buffer)));
    xmlBufferFree(buffer);
    EXPECT_NE(dumped.find(" e=\"\""), std::string::npos) << dumped;
    EXPECT_NE(dumped.find(" g=\"\""), std::string::npos) << dumped;
}

TEST_F(DomBuildingTest, ContentLanguageGoesToDocAndTheAnalyser) {
    CPage* page = PageWithCopy("lang.xml", "<a/>", "application/xml");
    {
        // The page's headers are changed under the web's lock, which ends with this block, before
        // the languages are loaded and the validator uses the page.
        CThreadLock guard(g_theWeb.GetMutex());
        page->Headers().SetHeader(MakeUtf("Content-Language"), MakeUtf("DE, en"));
    }
    // A spelling catalogue that knows "de".
    GetRuleGlobalPrefs().m_appDictionaryDir = Utf8ToWide(std::string(ZEN_FIXTURES_DIR) + "/spelling/");
    // The folder has to be set before this call, and the call made before the document language is
    // set, so that "de" can be found as a known language.
    CTextAnalysis::LoadLanguages();
    CValidator validator;
    validator.SetPage(page);
    OpenDoc(validator);
    // The direct way to set the language: it writes the root's lang attribute and also picks the
    // analyser's language. Loading the DOM below must give the same attribute without this call.
    validator.SetDocumentLanguage(CXmlElement(CXmlNode(DocRoot(validator))));
    // The headers keep the first language of the list, lower-cased.
    EXPECT_EQ(Attr(DocRoot(validator), "lang"), "de");
    const CSpellLanguage* language = validator.GetTextAnalysis().m_language;
    ASSERT_NE(language, nullptr);
    EXPECT_EQ(language->m_xmlLang, L"de");

    CValidator loaded;
    loaded.LoadDom(page, kLoadDomFactsOnly);
    EXPECT_EQ(Attr(DocRoot(loaded), "lang"), "de");

    CPage* bare = PageWithCopy("bare.xml", "<a/>", "application/xml");
    CValidator other;
    other.LoadDom(bare, kLoadDomFactsOnly);
    // Without a Content-Language header the attribute is absent, not present and empty.
    EXPECT_FALSE(HasAttr(DocRoot(other), "lang"));
}

// Short values are shared through the document's dictionary, whose lookups
// slow down as it fills: a page of many distinct ones (line numbers, short
// addresses) keeps every value while the dictionary stops growing.
TEST_F(DomBuildingTest, ManyDistinctShortValuesAreKeptWhileTheDictionaryStaysBounded) {
    // 40000 elements with a line number and an address of their own make 80000 different texts,
    // more than the 65600 entries allowed at the end. Storing each of them in the dictionary would
    // therefore fail the last check.
    constexpr int kElements = 40000;
    CValidator validator;
    validator.GetDocument().Create();
    const xmlDocPtr document = validator.GetDocument().GetDoc();
    document->dict = xmlDictCreate();  // as a page's load makes it
    validator.SetCurrentNode(CXmlNode(reinterpret_cast<xmlNodePtr>(document)));
    validator.NewElement(L"doc", 1, 1, 3585, 0);
    for (int i = 0; i < kElements; ++i) {
        validator.NewElement(L"a", 2000 + i, 7, 513, 0);
        validator.SetAttribute(L"href", L"p/" + std::to_wstring(i));
        validator.EndElement(2000 + i, 30, 0);
    }
    const xmlNodePtr doc = DocRoot(validator);
    const std::vector<xmlNodePtr> links = ElementChildren(doc);
    ASSERT_EQ(links.size(), static_cast<std::size_t>(kElements));
    // Samples from the start, the middle and the very end, to show that values written late, when
    // the dictionary may no longer take new ones, are still kept in full.
    for (const int i : {0, 9000, 20000, kElements - 1}) {
        EXPECT_EQ(Attr(links[static_cast<std::size_t>(i)], "qvx-line"), std::to_string(2000 + i));
        EXPECT_EQ(Attr(links[static_cast<std::size_t>(i)], "href"), "p/" + std::to_string(i));
    }
    EXPECT_LE(xmlDictSize(document->dict), 65536 + 64);
}

TEST_F(DomBuildingTest, ElementWithoutPositionTakesItsParents) {
    CValidator validator;
    OpenDoc(validator);
    const CXmlElement parent = validator.NewElement(L"section", 12, 5, 513, 0);
    // Created on the document directly instead of through NewElement, so no position is recorded
    // for it and the lookup has to go up to its parent.
    CXmlElement child(validator.GetDocument(), L"span");
    const CXmlNode appended = parent.AppendChild(child);
    EXPECT_EQ(validator.GetElementLocation(appended, nullptr, false), (std::uint64_t{5} << 32) | 12u);
    EXPECT_EQ(validator.GetElementLocation(parent, nullptr, false), (std::uint64_t{5} << 32) | 12u);
}

TEST_F(DomBuildingTest, ComparisonFormDropsCaseSpacesAndTrailingWhiteSpace) {
    // Spaces go wherever they stand, but other white space goes only at the end: the newline here
    // is dropped, while the tab between two letters in the next case stays.
    EXPECT_EQ(NormalizeSpaces(L" Read More \n"), L"readmore");
    EXPECT_EQ(NormalizeSpaces(L"A\tB "), L"a\tb");
    EXPECT_EQ(NormalizeSpaces(L""), L"");
}

TEST_F(DomBuildingTest, ElementNamesEnterTheFilterWithTheRuleSetsKeys) {
    CValidator validator;
    OpenDoc(validator);
    RuleFilterCodes codes{};
    // The rule side computes its key from the query text and the DOM side from the element name.
    // The filter works only if both arrive at the same number, which the comparison with Key
    // checks.
    ComputeFilterCodes(L"div", codes);
    EXPECT_FALSE(FilterHas(validator, codes[0]));
    validator.NewElement(L"div", 2, 1, 513, 0);
    EXPECT_EQ(codes[0], Key("div", 13));
    EXPECT_TRUE(FilterHas(validator, codes[0]));
    // With no bytes to hash, the key is 5381 times the factor: 5381 * 13 = 69953, and likewise for
    // 23 and 29. A change to the start value or to how the factor enters shows here first.
    EXPECT_EQ(Key("", 13), 69953u);
    EXPECT_EQ(Key("", 23), 123763u);
    EXPECT_EQ(Key("", 29), 156049u);
}

TEST_F(DomBuildingTest, OnlyListedAttributeNamesHashTheirValues) {
    // The comparison is case-sensitive, so only the lower-case name is listed.
    EXPECT_FALSE(CValidator::IsHashedValueAttribute("Rel"));
    EXPECT_TRUE(CValidator::IsHashedValueAttribute("rel"));
    EXPECT_TRUE(CValidator::IsHashedValueAttribute("qvx-type"));
    EXPECT_FALSE(CValidator::IsHashedValueAttribute("id"));
}

TEST_F(DomBuildingTest, AttachedDocumentEntersItsNamesAndBecomesTheLastChild) {
    CValidator validator;
    OpenDoc(validator);
    validator.NewElement(L"first", 2, 1, 0, 0);
    validator.EndElement(0, 0, 0);
    // A copy is needed because the filter is changed in place by the attach, and the two states
    // are compared byte by byte below.
    std::vector<unsigned char> before(validator.GetNameFilter(), validator.GetNameFilter() + kNameFilterSize);

    CXmlDoc outside;
    outside.LoadXML("<sheet id=\"s1\"><entry type=\"text/css\" lang=\"xx\"/></sheet>");
    validator.AttachDocument(outside);

    const std::vector<std::uint32_t> keys = {Key("sheet", 13), Key("entry", 13),   Key("id", 23),
                                             Key("type", 23),  Key("lang", 23),    Key("text/css", 29)};
    for (std::uint32_t key : keys) EXPECT_TRUE(FilterHas(validator, key)) << key;
    // The names id and lang enter the filter but their values do not, unlike "text/css", the value
    // of type, which is expected above.
    EXPECT_FALSE(FilterHas(validator, Key("s1", 29)));
    EXPECT_FALSE(FilterHas(validator, Key("xx", 29)));
    int changed = 0;
    for (std::size_t i = 0; i < kNameFilterSize; ++i) changed += before[i] != validator.GetNameFilter()[i];
    // Six keys of two slots each change at most 12 bytes, fewer where slots coincide or were
    // already set. More would mean that something else from the attached document had entered.
    EXPECT_LE(changed, 12);
    const std::vector<xmlNodePtr> children = ElementChildren(DocRoot(validator));
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(Name(children.back()), "sheet");
}

TEST_F(DomBuildingTest, AbsentKeysSkipARuleAndAZeroFirstKeyNeverDoes) {
    CValidator validator;
    OpenDoc(validator);
    validator.NewElement(L"table", 2, 1, 513, 0);
    validator.SetAttributeStr(L"rel", "nofollow");
    RuleFilterCodes missing{};
    // Neither the element nor the attribute occurs in the document, so the rule can be skipped
    // without running its query.
    ComputeFilterCodes(L"video @controls", missing);
    EXPECT_FALSE(validator.MayMatchFilter(missing));
    RuleFilterCodes present{};
    // One of the names is enough: there is no video, but the table keeps the rule from being
    // skipped.
    ComputeFilterCodes(L"video table", present);
    EXPECT_TRUE(validator.MayMatchFilter(present));
    RuleFilterCodes value{};
    // An attribute test with a value can match because rel is among the names whose values are
    // hashed, so "nofollow" entered the filter with it.
    ComputeFilterCodes(L"@rel=nofollow", value);
    EXPECT_TRUE(validator.MayMatchFilter(value));
    // All codes are zero, which stands for a rule without usable keys. It has to run, since the
    // filter can't rule it out.
    RuleFilterCodes always{};
    EXPECT_TRUE(validator.MayMatchFilter(always));
}

}  // namespace
