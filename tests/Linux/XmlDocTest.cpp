/*
 * Exercises a set of document, node, element and node list classes built over libxml2: XPath
 * lookups and evaluation, editing, loading and saving. Most tests parse a short literal, act on it
 * through the classes, and compare values or serialized text as UTF-8. Thrown errors are caught by
 * CatchError and then checked by code and type. A document remembers the node that the last node
 * lookup ran from, so the order of lookups matters within a test. Nodes that were created but
 * never linked into a tree are freed by hand.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/TextConvert.h"
#include "Linux/NativePath.h"
#include "Linux/XmlDoc.h"
#include "Linux/XmlStartPosition.h"
#include "TestFolders.h"
#include "TestHost.h"
#include "Unprivileged.h"

namespace {

using testsupport::CatchError;
using testsupport::CTempFolder;
using testsupport::ErrorPtr;

// The initializer is run for its effect, ahead of the test bodies; the value itself is never read.
[[maybe_unused]] const bool g_xml = testsupport::UseXmlLibrary();

std::string Str(const UtfString& text) { return UtfAsString(text); }

// The trailing slash lets file names be appended directly, and the string also serves as a path to
// a folder in the load tests.
const std::wstring kFixtures = FromNativePath(ZEN_FIXTURES_DIR "/xml/");

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// ---- Lookups -------------------------------------------------------------------------

TEST(XmlLookups, TextAndNumberTable) {
    CXmlDoc doc;
    doc.LoadXML(
        "<r><n>12abc</n><w>abc</w><e/><a/><a/><a/><f>2.999</f><h>2.5</h><m>-1.5</m><d>3.25x</d></r>");
    // Built from a document alone, a CXmlElement stands for the root element.
    CXmlNode root = CXmlElement(doc);

    struct LongCase {
        const wchar_t* xpath;
        std::int64_t expected;
    };
    // Leading digits count and the rest is ignored: "12abc" gives 12 and "abc" gives 0. Fractions
    // are cut toward zero, so 2.999 gives 2 and -1.5 gives -1. Both a missing and an empty element
    // give the default, -7.
    const LongCase longs[] = {
        {L"n", 12}, {L"w", 0}, {L"missing", -7}, {L"e", -7}, {L"f", 2}, {L"m", -1},
    };
    for (const auto& c : longs) EXPECT_EQ(root.GetLong(c.xpath, -7), c.expected) << c.xpath;
    EXPECT_DOUBLE_EQ(root.GetDouble(L"d", 9.0), 3.25);
    EXPECT_DOUBLE_EQ(root.GetDouble(L"e", 9.0), 9.0);

    // For text, an empty element is a real answer and beats the default, whereas the number
    // lookups above treat the same element as absent.
    EXPECT_EQ(root.GetText(L"e", L"dflt"), L"");
    EXPECT_EQ(root.GetText(L"missing", L"dflt"), L"dflt");
    EXPECT_EQ(root.GetUtf8Text("n", "dflt"), "12abc");
    EXPECT_EQ(Str(root.GetUtfText("missing", "dflt")), "dflt");
    EXPECT_EQ(Str(root.GetUtfText("e", "dflt")), "");

    struct EvalCase {
        const wchar_t* expression;
        const char* text;
        std::int64_t number;
    };
    // Numbers are formatted with two decimals, and the integer results agree with reading that
    // text: 2.999 becomes "3.00" and then 3, while 2.5 becomes "2.50" and then 2. GetLong on an
    // element holding 2.999 gives 2 instead. A boolean reads as 0, and an invalid expression gives
    // empty text and 0 without throwing.
    const EvalCase evals[] = {
        {L"count(//a)", "3.00", 3},
        {L"1 = 1", "true", 0},
        {L"2.999", "3.00", 3},
        {L"2.5", "2.50", 2},
        {L"-1.5", "-1.50", -1},
        {L"string(n)", "12abc", 12},
        {L"this is not xpath (", "", 0},
    };
    for (const auto& c : evals) {
        EXPECT_EQ(Str(root.EvalString(c.expression)), c.text) << c.expression;
        EXPECT_EQ(root.EvalLong(c.expression), c.number) << c.expression;
    }
}

TEST(XmlLookups, NullNodeYieldsNothing) {
    const CXmlNode& none = g_nullXmlNode;
    // Even an absolute path finds nothing, since a null node has no document to start from; the
    // constant expression below comes back empty too.
    EXPECT_TRUE(none.SelectSingleNode(L"/").IsNull());
    EXPECT_EQ(none.GetText(L"x", L"d"), L"d");
    EXPECT_EQ(none.GetLong(L"x", 5), 5);
    EXPECT_EQ(Str(none.EvalString(L"1")), "");
    EXPECT_EQ(none.GetNodeType(), 0);
    EXPECT_EQ(none.DeleteNodes(L"//*"), 0);
    // Nothing can be checked afterwards; the call only has to return without touching a node.
    none.AppendText(L"ignored");
    EXPECT_TRUE(none.AppendChild(CXmlNode()).IsNull());
}

TEST(XmlLookups, RelativeDocumentPathRunsFromLastNodeLookup) {
    CXmlDoc doc;
    doc.LoadXML("<r><n><child>first</child></n><m><child>second</child></m></r>");
    // Before any node-relative lookup there is no current node.
    EXPECT_TRUE(doc.SelectSingleNode(L"child").IsNull());

    CXmlNode n = doc.SelectSingleNode(L"/r/n");
    ASSERT_FALSE(n.IsNull());
    // A lookup run from n makes n the starting point of the document's own relative paths, so
    // "child" on the document now finds n's child.
    EXPECT_FALSE(n.SelectSingleNode(L"child").IsNull());
    EXPECT_EQ(Str(doc.SelectSingleNode(L"child").GetContent()), "first");

    CXmlNode m = doc.SelectSingleNode(L"/r/m");
    // Called only for its side effect: a text lookup moves the starting point as well, here to m.
    m.GetText(L"child", L"");
    EXPECT_EQ(Str(doc.SelectSingleNode(L"child").GetContent()), "second");

    // Deleting the current node must not leave the shared context pointing at it.
    EXPECT_EQ(doc.DeleteNodes(L"/r/m"), 1);
    EXPECT_TRUE(doc.SelectSingleNode(L"child").IsNull());
}

TEST(XmlLookups, DocumentErrorsAndPrefixes) {
    CXmlDoc doc;
    doc.LoadXML("<r xmlns:p='urn:p'><p:a/></r>");
    // The document binds urn:p to the prefix p, not q, and XPath knows only prefixes registered
    // with the evaluation, so the expression fails and throws.
    ErrorPtr error = CatchError([&] { doc.SelectSingleNode(L"//q:a"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->GetCode(), 22);
    EXPECT_EQ(error->GetLine(), 1180);
    EXPECT_TRUE(CatchError([&] { doc.SelectSingleNode(L"//*["); }));

    doc.RegisterNamespace(L"q", L"urn:p");
    // The match goes by namespace URI: q and p both stand for urn:p, so q:a finds the element
    // written as p:a.
    EXPECT_FALSE(doc.SelectSingleNode(L"//q:a").IsNull());
    CXmlNodeList docList(doc, L"//q:a");
    EXPECT_TRUE(docList.IsEvaluated());
    EXPECT_EQ(docList.GetCount(), 1);

    // Node-relative lists know no registered prefixes.
    CXmlNodeList nodeList(CXmlElement(doc), L"q:a");
    EXPECT_EQ(nodeList.GetCount(), 0);
    // Where the document lookup threw for an unknown prefix, the list stays empty, and a false
    // flag records that its expression failed.
    EXPECT_FALSE(nodeList.IsEvaluated());
    EXPECT_TRUE(nodeList.GetItem(0).IsNull());
}

TEST(XmlLookups, NodeRelativeListWithStylesheetPrefixFails) {
    CXmlDoc doc;
    doc.LoadXML(
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
        "<xsl:template match='/'/></xsl:stylesheet>");
    doc.RegisterNamespace(L"xsl", L"http://www.w3.org/1999/XSL/Transform");
    EXPECT_EQ(CXmlNodeList(doc, L"/xsl:stylesheet/xsl:template").GetCount(), 1);
    // The prefix is both declared in the markup and registered on the document, yet neither
    // reaches a list that starts from a node.
    CXmlNodeList list(CXmlElement(doc), L"xsl:template");
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_FALSE(list.IsEvaluated());

    // Nothing evaluated at all: flag stays true.
    CXmlNodeList none(g_nullXmlNode, L"*");
    EXPECT_TRUE(none.IsEvaluated());
    EXPECT_EQ(none.GetCount(), 0);
}

TEST(XmlLookups, PseudoAttributeTable) {
    struct Case {
        const char* data;
        const wchar_t* name;
        const wchar_t* expected;
    };
    // The value has to follow the name as an equals sign and a double quote without spaces, and
    // needs a closing quote; otherwise the result is empty.
    const Case cases[] = {
        {"type=\"text/xsl\" href=\"a.xsl\"", L"href", L"a.xsl"},
        {"type=\"text/xsl\" href=\"a.xsl\"", L"ref", L"a.xsl"},  // a plain substring match
        {"type=\"text/xsl\" href=\"a.xsl\"", L"title", L""},
        {"a=\"\" b=\"1\"", L"a", L"\" b="},
        {"href = \"a.xsl\"", L"href", L""},
        {"href=\"x", L"href", L""},
        {"href=\"caf\xC3\xA9\"", L"href", L"caf\u00E9"},
    };
    for (const auto& c : cases) {
        CXmlDoc doc;
        doc.Create();
        CXmlNode pi = doc.CreateProcessingInstruction(L"qvxml-option", FromNativePath(c.data));
        EXPECT_EQ(pi.GetPseudoAttribute(c.name), c.expected) << c.data;
        // Closing the document would not free a node outside its tree. It has to go while the
        // document still exists, because libxml2 consults the owning document when freeing a node.
        xmlFreeNode(pi.GetNode());
    }
}

// ---- The id form ----------------------------------------------------------------------

TEST(XmlElementById, IdsAreComparedNotPastedIntoXPath) {
    CXmlDoc doc;
    doc.LoadXML(
        "<r><p id='plain'/><p id=\"a'b\"/><q id=\"x' or '1'='1\">exact</q><s id='a\"b'/></r>");
    struct Case {
        const char* id;
        const char* tag;  // null: nothing found
    };
    // Pasted between quotes, the third id would read @id='x' or '1'='1', which holds for every
    // element, and q would not be the first one found. Compared as a value, it fits q alone. An
    // empty id finds nothing.
    const Case cases[] = {
        {"plain", "p"}, {"a'b", "p"}, {"x' or '1'='1", "q"}, {"a\"b", "s"}, {"unknown", nullptr}, {"", nullptr},
    };
    for (const auto& c : cases) {
        CXmlElement found(doc, c.id);
        if (!c.tag) {
            EXPECT_TRUE(found.IsNull()) << c.id;
            EXPECT_FALSE(found.IsElement()) << c.id;
            continue;
        }
        ASSERT_TRUE(found.IsElement()) << c.id;
        EXPECT_EQ(Str(found.GetTagName()), c.tag) << c.id;
        UtfString id;
        // Two elements are named p, so the tag alone would not show that the right one was found.
        EXPECT_TRUE(found.GetAttribute(L"id", id));
        EXPECT_EQ(Str(id), c.id);
    }

    // A crafted id matches nothing when no element carries exactly that id.
    CXmlDoc other;
    other.LoadXML("<r><p id='one'/><p id='two'/></r>");
    EXPECT_TRUE(CXmlElement(other, "x' or '1'='1").IsNull());
    EXPECT_TRUE(CXmlElement(other, "one' or @id='two").IsNull());
}

// ---- Editing -------------------------------------------------------------------------

TEST(XmlEditing, DeleteNestedMatches) {
    CXmlDoc doc;
    doc.LoadXML("<r><x><x/></x><x/></r>");
    // The outer x contains another match, so removing it frees that inner node as well. The
    // deletion must neither touch the inner one afterwards nor leave it out of the count.
    EXPECT_EQ(doc.DeleteNodes(L"//x"), 3);
    EXPECT_EQ(CXmlNodeList(doc, L"//x").GetCount(), 0);
    UtfString xml;
    doc.GetXml(xml);
    EXPECT_EQ(Str(xml), "<r/>");

    doc.LoadXML("<r a='1'><x b='2'><y/></x>text</r>");
    CXmlElement root(doc);
    // The four are the attributes a and b, the element y and the text directly under r.
    EXPECT_EQ(root.DeleteNodes(L".//@* | .//y | text()"), 4);
    EXPECT_EQ(doc.DeleteNodes(L"/"), 1);  // the document node itself stays
    // Only r and x are left, and each carries the built-in xml namespace, which makes two.
    // Namespace nodes are not part of the tree, so both elements are still there in the output
    // below.
    EXPECT_EQ(doc.DeleteNodes(L"//namespace::*"), 2);
    // An invalid expression counts as no match here, whereas SelectSingleNode on the document
    // throws for one.
    EXPECT_EQ(doc.DeleteNodes(L"not xpath ("), 0);
    doc.GetXml(xml);
    EXPECT_EQ(Str(xml), "<r>\n  <x/>\n</r>");
}

TEST(XmlEditing, AppendTextAndChildren) {
    CXmlDoc doc;
    doc.LoadXML("<r><e/></r>");
    CXmlNode e = doc.SelectSingleNode(L"/r/e");
    e.AppendText(L"one ");
    e.AppendUtfText(MakeUtf("two"));
    ASSERT_EQ(e.GetFirstChild().GetNodeType(), 3);
    // Both appends must end up in a single text node, so the first child has no sibling.
    EXPECT_TRUE(e.GetFirstChild().GetNextSibling().IsNull());
    EXPECT_EQ(Str(e.GetContent()), "one two");

    CXmlDoc source;
    source.LoadXML("<s><c k='v'>deep</c></s>");
    CXmlNode c = source.SelectSingleNode(L"/s/c");
    // The node belongs to another document, so a copy owned by the target is linked in and
    // returned, and the original stays where it was.
    CXmlNode appended = CXmlElement(doc).AppendChild(c);
    EXPECT_NE(appended.GetNode(), c.GetNode());
    EXPECT_EQ(appended.GetNode()->doc, doc.GetDoc());
    EXPECT_EQ(Str(source.SelectSingleNode(L"/s/c").GetContent()), "deep");  // the source stays
    // The source is closed before the result is serialized, so the copy cannot lean on memory that
    // belonged to it.
    source.Close();
    UtfString xml;
    doc.GetXml(xml);
    EXPECT_EQ(Str(xml), "<r>\n  <e>one two</e>\n  <c k=\"v\">deep</c>\n</r>");

    // Moving within a document relinks instead of corrupting the tree.
    CXmlNode moved = doc.SelectSingleNode(L"/r/c");
    doc.SelectSingleNode(L"/r/e").AppendChild(moved);
    EXPECT_EQ(CXmlNodeList(doc, L"/r/c").GetCount(), 0);
    EXPECT_EQ(CXmlNodeList(doc, L"/r/e/c").GetCount(), 1);
    // A node under its own descendant would make a cycle.
    EXPECT_TRUE(moved.AppendChild(CXmlElement(doc)).IsNull());

    // Into an empty document: the element becomes the root.
    CXmlDoc empty;
    empty.Create();
    CXmlElement fresh(empty, L"top", L"urn:default");
    // libxml2 lays out the leading fields of a document like those of a node, which is what allows
    // this cast and lets the document act as a parent.
    CXmlNode docNode(reinterpret_cast<xmlNodePtr>(empty.GetDoc()));
    EXPECT_EQ(docNode.AppendChild(fresh).GetNode(), fresh.GetNode());
    EXPECT_EQ(CXmlElement(empty).GetNode(), fresh.GetNode());
    EXPECT_EQ(fresh.GetNode()->ns, nullptr);  // a plain attribute, not a namespace
    UtfString value;
    EXPECT_TRUE(fresh.GetAttribute(L"xmlns", value));
    EXPECT_EQ(Str(value), "urn:default");
}

// Start positions live in the nodes, which libxml2's copies leave out: a
// subtree copied into another document keeps each element's.
TEST(XmlEditing, ACopyIntoAnotherDocumentKeepsTheStartPositions) {
    CXmlDoc source;
    // Text and a comment sit among the elements, so pairing originals with copies also has to get
    // past nodes that hold no position.
    source.LoadXML("<s><c>text<d/><!-- x --><e><f/></e></c><g/></s>");
    const char* const paths[] = {"/s/c", "/s/c/d", "/s/c/e", "/s/c/e/f", "/s/g"};
    // Each path gets its own pair, so a mix-up would show: c has (10, 11), d (20, 21), e (30, 31),
    // f (40, 41) and g (50, 51).
    std::int32_t line = 10;
    for (const char* path : paths) {
        ASSERT_TRUE(SetXmlStartPosition(source.SelectSingleNode(Utf8ToWide(path)).GetNode(), line, line + 1));
        line += 10;
    }
    CXmlDoc doc;
    doc.LoadXML("<r/>");
    CXmlElement(doc).AppendChild(source.SelectSingleNode(L"/s/c"));
    std::int32_t column = 0;
    // Starts over at 10, since the copied paths come in the same order as above, without g.
    line = 10;
    for (const char* path : {"/r/c", "/r/c/d", "/r/c/e", "/r/c/e/f"}) {
        SCOPED_TRACE(path);
        const xmlNodePtr copy = doc.SelectSingleNode(Utf8ToWide(path)).GetNode();
        ASSERT_NE(copy, nullptr);
        std::int32_t copiedLine = 0;
        ASSERT_TRUE(GetXmlStartPosition(copy, copiedLine, column));
        EXPECT_EQ(copiedLine, line);
        EXPECT_EQ(column, line + 1);
        line += 10;
    }
    // The source's next sibling was not copied, nor given to the copy's.
    EXPECT_TRUE(doc.SelectSingleNode(L"/r/g").IsNull());
    // (0, 0) reads as none and is not kept; a non-element keeps nothing.
    const xmlNodePtr root = CXmlElement(doc).GetNode();
    EXPECT_FALSE(SetXmlStartPosition(root, 0, 0));
    EXPECT_FALSE(GetXmlStartPosition(root, line, column));
    EXPECT_FALSE(SetXmlStartPosition(doc.SelectSingleNode(L"/r/c").GetNode()->children, 5, 5));
}

TEST(XmlEditing, AppendXmlFragments) {
    CXmlDoc doc;
    doc.LoadXML("<r/>");
    CXmlNode added = doc.AppendXML(CXmlElement(doc), "<f a='1'><g>x</g></f>");
    EXPECT_EQ(Str(added.GetName()), "f");
    EXPECT_EQ(Str(doc.SelectSingleNode(L"/r/f/g").GetContent()), "x");
    ErrorPtr error = CatchError([&] { doc.AppendXML(CXmlElement(doc), "<f>"); });
    ASSERT_TRUE(error);
    // The same code that malformed files and strings give on loading.
    EXPECT_EQ(error->GetCode(), 0xE0006);
    // Without a parent the fragment is not added, and the answer is a null node, not an error.
    EXPECT_TRUE(doc.AppendXML(CXmlElement(), "<f/>").IsNull());
}

TEST(XmlEditing, AttributesTable) {
    CXmlDoc doc;
    doc.LoadXML("<r n='12' w='abc'/>");
    CXmlElement root(doc);
    std::int64_t number = 99;
    EXPECT_TRUE(root.GetAttributeLong(L"n", number));
    EXPECT_EQ(number, 12);
    // An attribute that is present but holds no digits still counts as found and sets 0. A missing
    // one returns false and leaves the variable as it was, hence the reset to 99 in between.
    EXPECT_TRUE(root.GetAttributeLong(L"w", number));
    EXPECT_EQ(number, 0);
    number = 99;
    EXPECT_FALSE(root.GetAttributeLong(L"missing", number));
    EXPECT_EQ(number, 99);

    root.SetAttributeDouble(L"d", 0.5);
    root.SetAttributeLong(L"l", -42);
    // Above 2147483647, the largest signed 32-bit value, so a signed conversion on the way would
    // show up as a negative number.
    root.SetAttributeInt(L"i", 4000000000u);
    root.SetAttributeW(L"t", L"caf\u00E9");
    root.SetAttribute(L"n", "replaced");
    doc.SetAttributeLong(L"/r", L"dl", 7);
    // No element matches this path, and the call passes without an error.
    doc.SetAttribute(L"/missing", L"x", "never");
    const std::pair<const wchar_t*, const char*> expected[] = {
        {L"d", "0.500000"}, {L"l", "-42"}, {L"i", "4000000000"}, {L"t", "caf\xC3\xA9"}, {L"n", "replaced"}, {L"dl", "7"},
    };
    for (const auto& [name, text] : expected) {
        UtfString value;
        EXPECT_TRUE(root.GetAttribute(name, value)) << text;
        EXPECT_EQ(Str(value), text);
    }
    EXPECT_TRUE(root.IsTagName("r"));
    // The whole name has to match, including its case; a shared beginning, as in "rr", is not
    // enough.
    EXPECT_FALSE(root.IsTagName("R"));
    EXPECT_FALSE(root.IsTagName("rr"));
    EXPECT_TRUE(CXmlElement(CXmlNode()).GetTagName().empty());
}

TEST(XmlEditing, GetXmlLeavesOutputAloneWithoutRoot) {
    CXmlDoc doc;
    doc.Create();
    // Preset text, because a document without a root writes nothing. A caller that reuses a string
    // must not take its old content for the document's XML.
    UtfString out = MakeUtf("kept");
    doc.GetXml(out);
    EXPECT_EQ(Str(out), "kept");
    CXmlNode comment = doc.CreateComment(L"unlinked");
    EXPECT_EQ(comment.GetNodeType(), 8);
    EXPECT_TRUE(comment.GetParent().IsNull());
    xmlFreeNode(comment.GetNode());  // never linked, so the caller's to free
    CXmlDoc loaded;
    loaded.LoadXML("<a><b/></a>");
    EXPECT_EQ(Str(CXmlElement(loaded).GetXml()), "<a>\n  <b/>\n</a>");
}

// ---- Loading and saving ----------------------------------------------------------

TEST(XmlLoadSave, LoadFailuresCarryTheirCause) {
    // A check further down expects exactly one message, so none may be left over from an earlier
    // test.
    testhost::Reset();
    const std::wstring missing = kFixtures + L"no-such-file.xml";
    CXmlDoc doc;
    ErrorPtr error = CatchError([&] { doc.LoadDoc(missing); });
    ASSERT_TRUE(error);
    auto* read = dynamic_cast<CReadError*>(error.get());
    ASSERT_TRUE(read);
    // File system failures keep their errno value as the code: 2 is ENOENT here, and the folder
    // below gives 21, EISDIR.
    EXPECT_EQ(read->GetCode(), 2);
    EXPECT_EQ(read->GetPath(), missing);
    EXPECT_FALSE(doc.IsLoaded());

    error = CatchError([&] { doc.LoadDoc(kFixtures); });  // a folder
    ASSERT_TRUE(error);
    EXPECT_EQ(error->GetCode(), 21);

    const std::wstring malformed = kFixtures + L"malformed.xml";
    CTempFolder logFolder("xmldoctest");
    g_theLog.StartLogging(kLogError, logFolder.WideFile("test.log").c_str());
    error = CatchError([&] { doc.LoadDoc(malformed); });
    // Logging covers just this one load and ends before the log is read back.
    g_theLog.StopLogging();
    // The library's own finding, with its place, sits beside the log line.
    const std::string log = ReadFile(logFolder.File("test.log"));
    EXPECT_NE(log.find("CXmlMap::LoadDoc() " + ToNativePath(malformed) + " failed"), std::string::npos) << log;
    EXPECT_NE(log.find("line 4, column"), std::string::npos) << log;
    ASSERT_TRUE(error);
    read = dynamic_cast<CReadError*>(error.get());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->GetCode(), 0xE0006);
    CError::ReportError(error.get(), 0);
    ASSERT_EQ(testhost::Messages().size(), 1u);
    EXPECT_EQ(testhost::Messages()[0].text,
              L"Unable to open the file " + malformed + L".\nThe file contents are corrupt.");

    struct TextCase {
        const char* text;
        const wchar_t* source;
    };
    // An empty source name gives a plain error. With a name, the error is a CReadError that
    // carries the name as its path, so "report data" stands where a file name would.
    const TextCase texts[] = {{"<a>", L""}, {"", L""}, {"<a></b>", L"report data"}};
    for (const auto& c : texts) {
        error = CatchError([&] { doc.LoadXML(c.text, c.source); });
        ASSERT_TRUE(error) << c.text;
        EXPECT_EQ(error->GetCode(), 0xE0006) << c.text;
        auto* named = dynamic_cast<CReadError*>(error.get());
        EXPECT_EQ(named != nullptr, *c.source != 0) << c.text;
        if (named) {
            EXPECT_EQ(named->GetPath(), c.source);
        }
    }
    error = CatchError([&] { doc.LoadWideXML(L"<a b='1'>"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->GetCode(), 0xE0006);
}

TEST(XmlLoadSave, UnreadableFileGivesPermissionCode) {
    CTempFolder folder("xmldoctest");
    // The unprivileged child has to pass through this folder. Were it closed, the folder itself
    // could cause the 13, and the test would say nothing about the file.
    chmod(folder.Path().c_str(), 0755);
    const std::string path = folder.File("locked.xml");
    std::ofstream(path) << "<a/>";
    // Done after writing, since opening the file for output needs the permission that this takes
    // away.
    chmod(path.c_str(), 0);
    // Root reads anything: the load runs in a child without privileges.
    const int code = testsupport::RunUnprivileged([&] {
        CXmlDoc doc;
        ErrorPtr error = CatchError([&] { doc.LoadDoc(FromNativePath(path)); });
        // The outcome travels back as a plain int, so the error is reduced to its code, with 0 for
        // a load that succeeded.
        return error ? static_cast<int>(error->GetCode()) : 0;
    });
    EXPECT_EQ(code, 13);
}

TEST(XmlLoadSave, SaveAndReload) {
    CTempFolder folder("xmldoctest");
    CXmlDoc doc;
    doc.LoadDoc(kFixtures + L"good.xml");
    EXPECT_EQ(doc.SelectSingleNode(L"//item").GetNode()->doc, doc.GetDoc());
    CXmlElement(doc, "one").SetAttributeW(L"name", L"caf\u00E9");

    // "%41" stays in the name: the file name is never read as a URI.
    const std::wstring target = folder.WideFile("saved%41.xml");
    doc.SaveDoc(target);
    // Compared byte for byte: the saved file has an XML declaration and a final line break, and
    // item is not put on an indented line as in the GetXml results above.
    EXPECT_EQ(ReadFile(folder.File("saved%41.xml")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><item id=\"one\" name=\"caf\xC3\xA9\">1</item></root>\n");
    CXmlDoc again;
    again.LoadDoc(target);
    EXPECT_EQ(CXmlElement(again).GetLong(L"item", 0), 1);

    ErrorPtr error = CatchError([&] { doc.SaveDoc(folder.WideFile("missing/saved.xml")); });
    ASSERT_TRUE(error);
    auto* write = dynamic_cast<CWriteError*>(error.get());
    ASSERT_TRUE(write);
    // The parent folder does not exist, so the write fails with ENOENT, reported with the full
    // target path.
    EXPECT_EQ(write->GetCode(), 2);
    EXPECT_EQ(write->GetPath(), folder.WideFile("missing/saved.xml"));

    CXmlDoc empty;
    // Nothing was ever loaded or created here. Saving has to throw, but the test leaves open which
    // code it gives.
    error = CatchError([&] { empty.SaveDoc(folder.WideFile("empty.xml")); });
    ASSERT_TRUE(error);
    EXPECT_NE(error->GetCode(), 0);
}

TEST(XmlLoadSave, ReloadingReplacesTheDocument) {
    CXmlDoc doc;
    doc.LoadXML("<a/>");
    doc.LoadXML("<b/>");
    EXPECT_EQ(Str(CXmlElement(doc).GetTagName()), "b");
    // The way back from libxml2's own pointer to the owning object must also work for a document
    // that replaced an earlier one.
    EXPECT_EQ(CXmlDoc::FromDoc(doc.GetDoc()), &doc);
    doc.Close();
    EXPECT_FALSE(doc.IsLoaded());
    // After Close, lookups answer with a null node and an empty list and do not throw, so callers
    // need not test IsLoaded first.
    EXPECT_TRUE(doc.SelectSingleNode(L"/").IsNull());
    EXPECT_EQ(CXmlNodeList(doc, L"//*").GetCount(), 0);
}

}  // namespace
