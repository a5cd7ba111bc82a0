// Element wrappers over DOMs that the HTML5 validator builds from pages:
// text entries, language, shadow host and root, facts read once, the
// attribute cache, hashed names and class lists, and attributes as the DOM
// lookups read them.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "../Html/Html5TestSupport.h"
#include "CssCascade/CssEngine.h"
#include "CssSelect/CssElement.h"
#include "CssSelectorTestSupport.h"

using namespace html5test;

namespace {

// Initialised before main runs, so the private environment is in place before any fixture loads a
// page. The comma expression only supplies a value for the variable, which nothing reads.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("css-element-test", {}, testsupport::Resources::Shipped), true);

using Element = CCssEngine::CssElement;

using cssselecttest::WrappedDom;

// Pages go through the validator, while later changes go straight to the libxml2 nodes, behind the
// wrapper's back. That difference is how the tests tell a cached answer from a fresh read.
class CssElementTest : public Html5Fixture {
protected:
    // The caller must keep the returned validator for as long as it uses the document or wrappers
    // over it.
    std::unique_ptr<CValidator> LoadBody(const std::string& body) {
        // Shared by all tests of the process, so each call loads a page under its own name:
        // element0.html, element1.html and so on.
        static int n = 0;
        return Load(Page("element" + std::to_string(n++) + ".html",
                         "<!DOCTYPE html><html><head><title>t</title></head><body>" + body + "</body></html>"));
    }

    static void RemoveAttribute(Element& element, const char* name) {
        xmlUnsetProp(element.GetElement(), reinterpret_cast<const xmlChar*>(name));
    }
    // xmlSetProp replaces an existing value or adds the attribute. Nothing tells the wrapper, so
    // answers it has already stored stay as they were.
    static void SetAttribute(Element& element, const char* name, const char* value) {
        xmlSetProp(element.GetElement(), reinterpret_cast<const xmlChar*>(name),
                   reinterpret_cast<const xmlChar*>(value));
    }
};


// i4 and i5 differ in the case of the type alone. The div in the holder has no id, because its
// test strips all attributes and reaches it through its parent.
const char* const kEntryPage =
    "<form><input id='i0'><input id='i1' type='text'><input id='i2' type='email'><input id='i3' type='search'>"
    "<input id='i4' type='CHECKBOX'><input id='i5' type='checkbox'><textarea id='t'></textarea></form>"
    "<div id='ce' contenteditable='false'></div><section id='holder'><div></div></section>";

TEST_F(CssElementTest, TextEntriesTakeTypedText) {
    auto owner = LoadBody(kEntryPage);
    WrappedDom dom(owner->GetDocument());
    // The validator lowers the type; a rendered snapshot's DOM keeps it as written.
    SetAttribute(*dom.ById("i4"), "type", "CHECKBOX");
    // A missing type counts as text entry. The type is compared with its case, so CHECKBOX is an
    // entry and checkbox is not. An element with contenteditable counts even when the value is
    // 'false'.
    const struct {
        const char* id;
        bool entry;
    } cases[] = {{"i0", true}, {"i1", true}, {"i2", true},  {"i3", true},
                 {"i4", true}, {"i5", false}, {"t", true},  {"ce", true}};
    for (const auto& c : cases) {
        Element* element = dom.ById(c.id);
        ASSERT_NE(element, nullptr) << c.id;
        EXPECT_EQ(element->IsTextEntry(), c.entry) << c.id;
    }

    // Kept as a reference because m_siblings is compared with the address of this very vector
    // below; a copy would have another address.
    const std::vector<Element*>& held = dom.ChildrenOf(dom.ById("holder"));
    ASSERT_EQ(held.size(), 1u);
    Element& plain = *held[0];
    // Without the source locations the validator gives every element.
    while (plain.GetElement()->properties)
        xmlRemoveProp(plain.GetElement()->properties);
    EXPECT_EQ(plain.m_localName.View(), "div");
    EXPECT_EQ(plain.m_index, 0);
    EXPECT_EQ(plain.m_siblings, &held);
    EXPECT_FALSE(plain.IsTextEntry());
    // Two bit sets work together: the requested bit says the fact was looked up, the present bit
    // says it was found. Requested without present means the answer is a known no, and the DOM is
    // not asked again.
    EXPECT_TRUE(plain.m_requestedBits & CCssEngine::kCssFactAttributes);
    EXPECT_FALSE(plain.m_presentBits & CCssEngine::kCssFactAttributes);
    // The presence of attributes was read once: an attribute added later is not seen.
    SetAttribute(plain, "contenteditable", "true");
    EXPECT_FALSE(plain.IsTextEntry());
    CssHashedName value;
    // The recorded lack of attributes also answers this lookup, although the DOM has the attribute
    // by now.
    EXPECT_FALSE(plain.GetCachedAttribute(CssHashedName("contenteditable"), value));
}

TEST_F(CssElementTest, LanguageAndShadowsComeFromAncestors) {
    auto owner = LoadBody(
        "<div lang='de'><p><span id='s1'>x</span></p><p lang=''><span id='s2'>y</span></p></div>"
        "<div id='host' qvx-shadow-host='1'><p id='inHost'><qvx-shadow-root id='root'><b id='deep'>z</b>"
        "</qvx-shadow-root></p></div><p id='outside'>w</p>");
    WrappedDom dom(owner->GetDocument());
    // Neither the span nor its paragraph has a lang attribute, so the value comes from the div two
    // levels up.
    EXPECT_EQ(dom.ById("s1")->GetLang().View(), "de");
    // The lookup leaves its result on the ancestors it passed, here the paragraph, so later
    // lookups below it can stop sooner. The fact bit is a separate matter and stays with the div
    // that carries the attribute.
    EXPECT_EQ(dom.ById("s1")->m_parent->m_lang.View(), "de");
    EXPECT_FALSE(dom.ById("s1")->HasFact(CCssEngine::kCssFactLang));
    EXPECT_TRUE(dom.ById("s1")->m_parent->m_parent->HasFact(CCssEngine::kCssFactLang));
    // An empty lang attribute is an answer of its own: it ends the search at the paragraph, so the
    // div's 'de' does not reach s2.
    EXPECT_TRUE(dom.ById("s2")->GetLang().IsEmpty());
    EXPECT_TRUE(dom.ById("outside")->GetLang().IsEmpty());

    Element* host = dom.ById("host");
    ASSERT_NE(host, nullptr);
    // An element marked as host is its own shadow host, and its descendants point to it. The same
    // holds for the shadow root below.
    EXPECT_EQ(host->m_shadowHost, host);
    EXPECT_EQ(dom.ById("inHost")->m_shadowHost, host);
    // This paragraph is inside the host but above the root element, so it has a host and no root.
    // The deep element lies under both.
    EXPECT_EQ(dom.ById("inHost")->m_shadowRoot, nullptr);
    Element* root = dom.ById("root");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->m_shadowRoot, root);
    EXPECT_EQ(dom.ById("deep")->m_shadowRoot, root);
    EXPECT_EQ(dom.ById("deep")->m_shadowHost, host);
    // A sibling after the host inherits nothing from it, since both pointers are passed down from
    // parent to child alone.
    EXPECT_EQ(dom.ById("outside")->m_shadowHost, nullptr);
    EXPECT_EQ(dom.ById("outside")->m_shadowRoot, nullptr);
}

TEST_F(CssElementTest, FactsAndAttributesAreReadFromTheDomOnce) {
    auto owner = LoadBody("<input id='f' disabled checked hidden type='text' name='n'>");
    WrappedDom dom(owner->GetDocument());
    Element& input = *dom.ById("f");
    // Required is asked for while the attribute is absent, so the no is recorded and the attribute
    // added below comes too late.
    input.ComputeFacts(CCssEngine::kCssFactDisabled | CCssEngine::kCssFactChecked | CCssEngine::kCssFactRequired);
    EXPECT_TRUE(input.HasFact(CCssEngine::kCssFactDisabled));
    EXPECT_TRUE(input.HasFact(CCssEngine::kCssFactChecked));
    EXPECT_FALSE(input.HasFact(CCssEngine::kCssFactRequired));
    SetAttribute(input, "required", "");
    // Hidden has not been asked for yet, so its later removal must still be seen.
    EXPECT_FALSE(input.m_requestedBits & CCssEngine::kCssFactHidden);
    RemoveAttribute(input, "disabled");
    RemoveAttribute(input, "checked");
    input.ComputeFacts(CCssEngine::kCssFactDisabled | CCssEngine::kCssFactChecked);
    EXPECT_TRUE(input.HasFact(CCssEngine::kCssFactDisabled));
    RemoveAttribute(input, "hidden");
    // A mixed request: the hidden fact is read for the first time, after the attribute was
    // removed, while the other two keep the answers from their first read.
    input.ComputeFacts(CCssEngine::kCssFactHidden | CCssEngine::kCssFactDisabled | CCssEngine::kCssFactChecked);
    EXPECT_FALSE(input.HasFact(CCssEngine::kCssFactHidden));  // read now, after its removal
    EXPECT_TRUE(input.HasFact(CCssEngine::kCssFactChecked));  // not read again
    input.ComputeFacts(CCssEngine::kCssFactRequired | CCssEngine::kCssFactSelected);
    EXPECT_FALSE(input.HasFact(CCssEngine::kCssFactRequired));  // added after its one read

    // Id and classes through the facts.
    input.ComputeFacts(CCssEngine::kCssFactId | CCssEngine::kCssFactClass);
    EXPECT_EQ(input.m_id.View(), "f");
    EXPECT_TRUE(input.HasFact(CCssEngine::kCssFactId));
    // The input has no class attribute, so the request is recorded without the present bit.
    EXPECT_FALSE(input.HasFact(CCssEngine::kCssFactClass));

    // An absent attribute: false twice, read once.
    const CssHashedName absent("data-x");
    CssHashedName value("untouched");
    EXPECT_FALSE(input.GetCachedAttribute(absent, value));
    SetAttribute(input, "data-x", "1");
    EXPECT_FALSE(input.GetCachedAttribute(absent, value));
    EXPECT_EQ(value.View(), "untouched");

    // "type" goes to the front of the cache; values come back by pointer.
    const CssHashedName name("name"), type("type");
    EXPECT_TRUE(input.GetCachedAttribute(name, value));
    EXPECT_EQ(value.View(), "n");
    EXPECT_TRUE(input.GetCachedAttribute(type, value));
    EXPECT_EQ(value, CssHashedName("text"));
    // The absent data-x takes up an entry of its own, which makes at least three together with
    // name and type.
    ASSERT_GE(input.m_attributes.size(), 3u);
    EXPECT_EQ(input.m_attributes[0].m_name, type);

    // Beyond a handful of names the cache answers through its index, still once per name.
    std::vector<CssHashedName> names;
    for (int i = 0; i < 12; ++i) {
        names.emplace_back("data-n" + std::to_string(i));
        SetAttribute(input, ("data-n" + std::to_string(i)).c_str(), std::to_string(i).c_str());
    }
    // Each value is changed in the DOM right after its first read, so the second pass below gets
    // the old number only if the cache answers.
    for (int i = 0; i < 12; ++i) {
        EXPECT_TRUE(input.GetCachedAttribute(names[i], value));
        EXPECT_EQ(value.View(), std::to_string(i));
        SetAttribute(input, ("data-n" + std::to_string(i)).c_str(), "changed");
    }
    // This name goes to the front as well, even though the attribute is absent. The entries behind
    // it move, and the backward pass that follows checks that the earlier names still find their
    // own values.
    const CssHashedName link("link");
    EXPECT_FALSE(input.GetCachedAttribute(link, value));
    EXPECT_EQ(input.m_attributes[0].m_name, link);
    for (int i = 11; i >= 0; --i) {
        EXPECT_TRUE(input.GetCachedAttribute(names[i], value));
        EXPECT_EQ(value.View(), std::to_string(i));
    }
    // No longer at the front since link was added, yet still found with its first value.
    EXPECT_TRUE(input.GetCachedAttribute(type, value));
    EXPECT_EQ(value.View(), "text");
    EXPECT_FALSE(input.GetCachedAttribute(absent, value));
}

TEST_F(CssElementTest, HashedNamesAndClassLists) {
    // The hash starts at 5381 and for each character multiplies by 33 and adds its code: 5381 * 33
    // + 97 = 177670 for "a". The empty text keeps the start value, while a default-built name has
    // 0, so the two can be told apart.
    EXPECT_EQ(CssHashedName("a").m_hash, 177670u);
    EXPECT_EQ(CssHashedName("").m_hash, 5381u);
    EXPECT_EQ(CssHashedName().m_hash, 0u);
    // Equal texts share one pooled string, so names made from a literal and from a std::string
    // have the same pointer.
    EXPECT_EQ(CssHashedName("a").GetPointer(), CssHashedName(std::string("a")).GetPointer());
    EXPECT_NE(CssHashedName("a"), CssHashedName("b"));

    auto owner = LoadBody("<p id='two' class='a b'>x</p><p id='one' class='x'>y</p><p id='raw'>z</p>"
                          "<p id='open'>w</p><p id='none'>v</p>");
    WrappedDom dom(owner->GetDocument());
    auto classes = [](Element& element) {
        std::vector<std::string> out;
        for (const CssHashedName& name : element.GetClasses())
            out.emplace_back(name.View());
        return out;
    };
    using Words = std::vector<std::string>;
    EXPECT_EQ(classes(*dom.ById("two")), (Words{"a", "b"}));
    EXPECT_EQ(classes(*dom.ById("one")), (Words{"x"}));
    // Set directly on the node, so the leading, doubled and trailing blanks are in the value that
    // the class splitter reads. Runs of blanks must give no empty names.
    SetAttribute(*dom.ById("raw"), "class", " a  b ");
    EXPECT_EQ(classes(*dom.ById("raw")), (Words{"a", "b"}));
    SetAttribute(*dom.ById("open"), "class", " a  b");
    EXPECT_EQ(classes(*dom.ById("open")), (Words{"a"}));
    EXPECT_TRUE(classes(*dom.ById("none")).empty());
    // GetClasses settles the class fact as well, so no ComputeFacts call is needed before these
    // checks.
    EXPECT_FALSE(dom.ById("none")->HasFact(CCssEngine::kCssFactClass));
    EXPECT_TRUE(dom.ById("one")->HasFact(CCssEngine::kCssFactClass));
    EXPECT_EQ(dom.ById("two")->GetClasses()[0], CssHashedName("a"));
}

// Names made again come back as the pool's one text, also after another name
// of the same low hash bits was made in between, and on another thread.
TEST_F(CssElementTest, NamesMadeAgainAreThePooledName) {
    std::vector<std::string> texts;
    for (int i = 0; i < 4096; ++i)
        texts.push_back("name-" + std::to_string(i));
    // Pairs of texts that share the low nine bits of their hash.
    std::vector<std::pair<std::string, std::string>> alike;
    // Maps the low nine bits of a hash to the first text seen with them.
    std::unordered_map<std::uint32_t, std::string> byBits;
    for (const std::string& text : texts) {
        // Nine bits allow 512 values, so at least 4096 - 512 = 3584 of the texts meet an earlier
        // one. Pairs are therefore certain to exist, and the list reaches its limit of 64.
        const std::uint32_t bits = CssHashedName::Hash(text) & 511u;
        // try_emplace keeps the existing entry on a repeat, so entry->second is the earlier text
        // and the pair holds two different names.
        auto [entry, added] = byBits.try_emplace(bits, text);
        if (!added && alike.size() < 64)
            alike.emplace_back(entry->second, text);
    }
    ASSERT_FALSE(alike.empty());
    for (const auto& [first, second] : alike) {
        const CssHashedName a(first);
        const CssHashedName b(second);
        // The order matters: the first name, its look-alike, then the first again. The name a is
        // still alive at this point, so the pool must return its text and not a second copy.
        const CssHashedName again(first);
        EXPECT_EQ(again, a);
        EXPECT_EQ(again.View(), first);
        EXPECT_NE(again, b);
        EXPECT_EQ(CssHashedName(second).View(), second);
    }
    // Stays alive until the comparison, so the pooled text cannot go away when the other thread's
    // temporary name does. join() comes before there is read.
    const CssHashedName here(texts[7]);
    const UtfString* there = nullptr;
    std::thread([&] { there = CssHashedName(texts[7]).GetPointer(); }).join();
    EXPECT_EQ(there, here.GetPointer());
}

// The selector filter reads the id, the classes and the attribute names in
// one walk; each must come out as the lookups one by one give it, whatever
// stands before it, in a namespace or as several nodes.
TEST_F(CssElementTest, NamesReadInOneWalkAreTheNamesReadOneByOne) {
    using Doc = std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)>;
    // The document is parsed without XML_PARSE_NOENT, so &ent; remains a reference node and the
    // fifth element's id and class consist of several nodes. Other elements put qvx- or namespaced
    // attributes ahead of the plain id, or leave both values empty.
    const std::string text =
        "<!DOCTYPE r [<!ENTITY ent 'E'>]>"
        "<r xmlns:x='urn:x'>"
        "<e qvx-a='1' qvx-id='q' id='x' class=' c  d '/>"
        "<e class='one' data-k='1'/>"
        "<e x:id='n' x:class='m' id='real' class='plain'/>"
        "<e id='' class=''/>"
        "<e id='&ent;' class=' &ent;  k ' title='t'/>"
        "<e qvx-only='1'/>"
        "</r>";
    const Doc doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "n.xml", nullptr, XML_PARSE_NONET),
                  xmlFreeDoc);
    ASSERT_TRUE(doc);
    // Holds all that one reading order yields; the defaulted comparison covers every field.
    struct Read {
        std::string id;
        std::vector<std::string> classes;
        std::uint64_t nameBits = 0;
        std::uint64_t attributeBits = 0;
        bool idFact = false;
        bool classFact = false;
        bool operator==(const Read&) const = default;
    };
    // With bitsFirst the name bits are asked for before anything is stored, so one walk has to
    // fill in the id and classes as well. Otherwise the single lookups run first and the bits come
    // last.
    const auto read = [](Element& element, bool bitsFirst) {
        Read out;
        if (bitsFirst)
            out.nameBits = element.GetNameBits();
        out.id = std::string(element.GetId().View());
        for (const CssHashedName& name : element.GetClasses())
            out.classes.emplace_back(name.View());
        out.attributeBits = element.GetAttributeNameBits();
        if (!bitsFirst)
            out.nameBits = element.GetNameBits();
        out.idFact = element.HasFact(CCssEngine::kCssFactId);
        out.classFact = element.HasFact(CCssEngine::kCssFactClass);
        return out;
    };
    int count = 0;
    for (xmlNodePtr node = xmlFirstElementChild(xmlDocGetRootElement(doc.get())); node;
         node = xmlNextElementSibling(node), ++count) {
        // Two wrappers over the same node, because a wrapper stores what it has read; with one,
        // the second reading would merely repeat the first.
        Element walked(CXmlNode(node), nullptr, nullptr, 0);
        Element asked(CXmlNode(node), nullptr, nullptr, 0);
        const Read once = read(walked, true);
        const Read oneByOne = read(asked, false);
        EXPECT_TRUE(once == oneByOne) << "element " << count << ": id '" << once.id << "' against '" << oneByOne.id
                                      << "', " << once.classes.size() << " classes against "
                                      << oneByOne.classes.size();
    }
    // Guards against a loop that ended early or never ran, in which case the checks inside would
    // have passed unnoticed.
    ASSERT_EQ(count, 6);
    Element first(CXmlNode(xmlFirstElementChild(xmlDocGetRootElement(doc.get()))), nullptr, nullptr, 0);
    // Called for its side effect: the walk stores the id and classes that are read next. The id
    // must be 'x', not the 'q' of qvx-id that stands before it.
    first.GetNameBits();
    EXPECT_EQ(first.GetId().View(), "x");
    ASSERT_EQ(first.GetClasses().size(), 2u);
    EXPECT_EQ(first.GetClasses()[1].View(), "d");
}

// A document type may default attributes the element does not carry: facts,
// values and the host mark must still see them. Without one, a namespaced
// attribute counts as present but gives no plain value.
TEST_F(CssElementTest, AttributesAreReadAsTheDomLookupsReadThem) {
    using Doc = std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)>;
    // xmlReadMemory returns null for text it cannot parse, so callers assert the result before
    // using it.
    const auto parse = [](const std::string& text) {
        return Doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "d.xml", nullptr, XML_PARSE_NONET),
                   xmlFreeDoc);
    };
    // Without XML_PARSE_DTDATTR the parser leaves the defaults in the DTD and adds no attribute
    // nodes to the element, so a walk over the element's own attributes would miss them.
    const Doc typed = parse("<!DOCTYPE r [<!ATTLIST e href CDATA 'h.html' lang CDATA 'fr' qvx-shadow-host CDATA '1'>]>"
                            "<r><e id='d' class='c'/></r>");
    ASSERT_TRUE(typed);
    Element defaulted(CXmlNode(xmlFirstElementChild(xmlDocGetRootElement(typed.get()))), nullptr, nullptr, 0);
    // Already set when the constructor returns, so the host mark was read from the default at that
    // point.
    EXPECT_EQ(defaulted.m_shadowHost, &defaulted);
    defaulted.ComputeFacts(CCssEngine::kCssFactHref | CCssEngine::kCssFactHidden);
    EXPECT_TRUE(defaulted.HasFact(CCssEngine::kCssFactHref));
    EXPECT_FALSE(defaulted.HasFact(CCssEngine::kCssFactHidden));
    CssHashedName value;
    ASSERT_TRUE(defaulted.GetCachedAttribute(CssHashedName("href"), value));
    EXPECT_EQ(value.View(), "h.html");
    EXPECT_EQ(defaulted.GetLang().View(), "fr");
    EXPECT_EQ(defaulted.GetId().View(), "d");

    const Doc plain = parse("<r xmlns:x='urn:x'><f x:id='n' x:class='m' x:href='q' title='t'/></r>");
    ASSERT_TRUE(plain);
    Element spaced(CXmlNode(xmlFirstElementChild(xmlDocGetRootElement(plain.get()))), nullptr, nullptr, 0);
    // This document has no DTD, so there is no default host mark to find.
    EXPECT_EQ(spaced.m_shadowHost, nullptr);
    spaced.ComputeFacts(CCssEngine::kCssFactHref | CCssEngine::kCssFactHidden);
    // The fact comes from x:href, although a plain lookup of href gives nothing below. A present
    // bit is thus no promise that a value can be read.
    EXPECT_TRUE(spaced.HasFact(CCssEngine::kCssFactHref));
    EXPECT_FALSE(spaced.HasFact(CCssEngine::kCssFactHidden));
    EXPECT_TRUE(spaced.GetId().IsEmpty());
    EXPECT_TRUE(spaced.GetClasses().empty());
    EXPECT_FALSE(spaced.GetCachedAttribute(CssHashedName("href"), value));
    ASSERT_TRUE(spaced.GetCachedAttribute(CssHashedName("title"), value));
    EXPECT_EQ(value.View(), "t");
}

}  // namespace
