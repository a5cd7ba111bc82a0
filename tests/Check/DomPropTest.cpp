// The annotation writer: whatever path a write takes (appended through the
// dictionary, or libxml2's own), each name ends up once on the element with
// the last value written, after the element's own attributes.
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Check/DomProp.h"

namespace {

struct DocFree {
    void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// A parsed document keeps its names in a dictionary; NODICT gives one
// without.
Doc Parse(const std::string& xml, bool dictionary) {
    return Doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "x.xml", nullptr,
                             dictionary ? 0 : XML_PARSE_NODICT));
}

// The element's attributes in order, as name and value.
std::vector<std::pair<std::string, std::string>> Attributes(xmlNodePtr node) {
    std::vector<std::pair<std::string, std::string>> out;
    for (xmlAttrPtr attr = node->properties; attr; attr = attr->next) {
        std::string name = reinterpret_cast<const char*>(attr->name);
        if (attr->ns && attr->ns->prefix)
            name = reinterpret_cast<const char*>(attr->ns->prefix) + (":" + name);
        xmlChar* value = xmlNodeListGetString(attr->doc, attr->children, 1);
        out.emplace_back(name, value ? reinterpret_cast<const char*>(value) : "");
        xmlFree(value);
    }
    return out;
}

TEST(DomPropTest, EachNameEndsUpOnceWithItsLastValue) {
    for (const bool dictionary : {true, false}) {
        SCOPED_TRACE(dictionary ? "with a dictionary" : "without one");
        Doc doc = Parse("<p id='a' qvx-line='3'/>", dictionary);
        ASSERT_TRUE(doc);
        ASSERT_EQ(doc->dict != nullptr, dictionary);
        xmlNodePtr p = xmlDocGetRootElement(doc.get());
        {
            CDomPropWriter out(p);
            out.Set("qvx-a", "1");
            out.Set("qvx-line", "7");  // the element's own
            out.Set("qvx-b", "");
            out.Set("qvx-a", "2");  // written before by this writer
            out.Set("xml:lang", "en");
            out.Set("qvx-c", "last");
        }
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"id", "a"}, {"qvx-line", "7"}, {"qvx-a", "2"}, {"qvx-b", ""}, {"xml:lang", "en"}, {"qvx-c", "last"}};
        EXPECT_EQ(Attributes(p), expected);
        // A second writer on the same element still sees every name.
        CDomPropWriter again(p);
        again.Set("qvx-c", "again");
        again.Set("qvx-d", "new");
        const auto after = Attributes(p);
        ASSERT_EQ(after.size(), expected.size() + 1);
        EXPECT_EQ(after[5], std::make_pair(std::string("qvx-c"), std::string("again")));
        EXPECT_EQ(after[6], std::make_pair(std::string("qvx-d"), std::string("new")));
    }
}

// More names than the writer's name set has bits: each written twice, the
// second write finds the first.
TEST(DomPropTest, ManyDictionaryNamesStayDistinct) {
    Doc doc = Parse("<p/>", true);
    ASSERT_TRUE(doc);
    xmlNodePtr p = xmlDocGetRootElement(doc.get());
    std::vector<std::string> names;
    for (int n = 0; n < 200; ++n)
        names.push_back("qvx-n" + std::to_string(n));
    CDomPropWriter out(p);
    for (int round = 0; round < 2; ++round)
        for (std::size_t n = 0; n < names.size(); ++n) {
            const std::string value = std::to_string(round * 1000 + static_cast<int>(n));
            out.Set(names[n].c_str(), value.c_str(), DomSharedName(out.Dict(), names[n].c_str()));
        }
    const auto written = Attributes(p);
    ASSERT_EQ(written.size(), names.size());
    for (std::size_t n = 0; n < names.size(); ++n) {
        EXPECT_EQ(written[n].first, names[n]);
        EXPECT_EQ(written[n].second, std::to_string(1000 + static_cast<int>(n)));
    }
}

// An element's name that the dictionary does not own cannot be compared by
// address: writing its text again replaces it, also when the writers of
// several elements share what they learnt of the dictionary.
TEST(DomPropTest, ANameOutsideTheDictionaryIsStillFound) {
    Doc doc = Parse("<r><p qvx-a='0'/><q qvx-a='0'/></r>", true);
    ASSERT_TRUE(doc);
    xmlNodePtr p = xmlFirstElementChild(xmlDocGetRootElement(doc.get()));
    xmlNodePtr q = xmlNextElementSibling(p);
    // q's name becomes a copy of its own (libxml2 frees it with the node).
    q->properties->name = xmlStrdup(q->properties->name);
    ASSERT_FALSE(xmlDictOwns(doc->dict, q->properties->name));

    CDomPropWriter::OwnedNames owned;
    for (xmlNodePtr node : {p, q}) {
        CDomPropWriter out(node, &owned);
        out.Set("qvx-a", "1", DomSharedName(doc->dict, "qvx-a"));
        out.Set("qvx-b", "2", DomSharedName(doc->dict, "qvx-b"));
        const std::vector<std::pair<std::string, std::string>> expected = {{"qvx-a", "1"}, {"qvx-b", "2"}};
        EXPECT_EQ(Attributes(node), expected) << reinterpret_cast<const char*>(node->name);
    }
}

// Attributes appended beside a writer (by libxml2's path or another writer)
// are learnt before its next write: a name written both ways stays one
// attribute, and nothing appended meanwhile is cut off the list.
TEST(DomPropTest, AttributesAppendedBesideTheWriterAreLearnt) {
    Doc doc = Parse("<p id='a'/>", true);
    ASSERT_TRUE(doc);
    xmlNodePtr p = xmlDocGetRootElement(doc.get());
    const auto shared = [&](const char* name) { return DomSharedName(doc->dict, name); };
    CDomPropWriter out(p);
    out.Set("qvx-a", "1", shared("qvx-a"));
    SetDomProp(p, "qvx-b", "beside");
    out.Set("qvx-b", "2", shared("qvx-b"));
    {
        CDomPropWriter other(p);
        other.Set("qvx-c", "other", shared("qvx-c"));
    }
    out.Set("qvx-d", "4", shared("qvx-d"));
    out.Set("qvx-c", "3", shared("qvx-c"));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"id", "a"}, {"qvx-a", "1"}, {"qvx-b", "2"}, {"qvx-c", "3"}, {"qvx-d", "4"}};
    EXPECT_EQ(Attributes(p), expected);
}

TEST(DomPropTest, PrefixedNamesAreNotSharedNames) {
    Doc doc = Parse("<p/>", true);
    ASSERT_TRUE(doc);
    EXPECT_EQ(DomSharedName(doc->dict, "xml:lang"), nullptr);
    EXPECT_EQ(DomSharedName(nullptr, "qvx-a"), nullptr);
    EXPECT_EQ(DomSharedName(doc->dict, "qvx-a"), xmlDictLookup(doc->dict, BAD_CAST "qvx-a", -1));
}

}  // namespace
