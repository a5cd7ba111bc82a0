/*
 * Checks how CXslDoc stores style sheet parameters and how CXmlDoc applies a sheet, to a file or
 * to a string. A typical test loads a fixture sheet with LoadStyle, runs it on the shared document
 * from DataDoc, and compares exact output or the type, code and line of the error that CatchError
 * hands back. Output goes into a CTempFolder, whose listing also shows whether a failed transform
 * left something behind. Expected strings depend on both the fixture sheets and the text and
 * element count of DataDoc, so a change to either has to be carried into them.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "Foundation/Error.h"
#include "Linux/NativePath.h"
#include "Linux/XslDoc.h"
#include "FileSizeLimit.h"
#include "TestFolders.h"

namespace {

using testsupport::CatchError;
using testsupport::CTempFolder;
using testsupport::ErrorPtr;

// Nothing reads the value: the initialiser is here to make the UseXmlLibrary call run before the
// tests do.
[[maybe_unused]] const bool g_xml = testsupport::UseXmlLibrary();

// Ends in a slash because LoadStyle appends the bare file name to it.
const std::wstring kFixtures = FromNativePath(ZEN_FIXTURES_DIR "/xml/");

// Binary mode keeps the bytes as written, which the encoding checks need. A file that cannot be
// opened reads as an empty string, so a missing output shows up as a mismatch with the expected
// text.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Registration follows the load because it works on the loaded sheet. Tests that put the xsl:
// prefix in a path, or rely on a remapped prefix, need this second step; plain transforms also run
// without it.
void LoadStyle(CXslDoc& style, const char* name) {
    style.LoadDoc(kFixtures + FromNativePath(name));
    style.RegisterNamespaces();
}

// Built on first use and never deleted, so no destructor runs at exit. The tests share this one
// document, so none may change it. It has three elements, r and two a, which is where the 3 in
// "r|3|0" comes from.
CXmlDoc& DataDoc() {
    static CXmlDoc* doc = [] {
        auto* d = new CXmlDoc;
        d->LoadXML("<r>caf\xC3\xA9<a/><a/></r>");
        return d;
    }();
    return *doc;
}

// ---- Parameters ----------------------------------------------------------------------

TEST(XslParams, StoredValuesAndArray) {
    CXslDoc style;
    std::vector<const char*> empty = style.GetParams();
    // Two closing nulls are present even without parameters, so the sizes below follow 2 *
    // parameters + 2.
    ASSERT_EQ(empty.size(), 2u);
    EXPECT_EQ(empty[0], nullptr);
    EXPECT_EQ(empty[1], nullptr);

    // Any value with a nonzero low byte stores as true(): 2 is 0x02, while 0x100 ends in 0x00 and
    // stores as false().
    style.SetBoolParam(L"two", 2);
    style.SetBoolParam(L"high", 0x100);  // only the low byte counts
    style.SetLongParam(L"n", -5);
    // Setting a name again replaces its value and adds no second pair, so three names are stored
    // in the end.
    style.SetLongParam(L"n", 12);
    UtfString value;
    // Starts as true so that the EXPECT_FALSE below proves the call wrote to it.
    bool isText = true;
    ASSERT_TRUE(style.GetParamValue(L"two", value, &isText));
    EXPECT_EQ(UtfAsString(value), "true()");
    EXPECT_FALSE(isText);
    ASSERT_TRUE(style.GetParamValue(L"high", value));
    EXPECT_EQ(UtfAsString(value), "false()");
    ASSERT_TRUE(style.GetParamValue(L"n", value));
    EXPECT_EQ(UtfAsString(value), "12");
    EXPECT_FALSE(style.GetParamValue(L"unset", value));

    // The pairs come back in name order (high, n, two), not in the order they were set. Three
    // pairs and two nulls make 8.
    std::vector<const char*> params = style.GetParams();
    ASSERT_EQ(params.size(), 8u);
    EXPECT_STREQ(params[0], "high");
    EXPECT_STREQ(params[1], "false()");
    EXPECT_STREQ(params[2], "n");
    EXPECT_STREQ(params[3], "12");
    EXPECT_STREQ(params[4], "two");
    EXPECT_STREQ(params[5], "true()");
    EXPECT_EQ(params[6], nullptr);
    EXPECT_EQ(params[7], nullptr);

    // Text goes to its own array, unquoted.
    style.SetParam(L"n", L"now text");
    // Giving n a text value takes it out of this array: two pairs and two nulls leave 6, and the
    // text array has one pair and two nulls, 4.
    EXPECT_EQ(style.GetParams().size(), 6u);
    std::vector<const char*> text = style.GetTextParams();
    ASSERT_EQ(text.size(), 4u);
    EXPECT_STREQ(text[1], "now text");
}

// Each setter must deliver its text as data. If the value were pasted into an XPath expression,
// the quotes in these cases would end the literal early and change or break the expression.
TEST(XslParams, TextArrivesUnchanged) {
    struct Case {
        const char* setter;
        std::string expected;
    };
    // Holds both kinds of quote, and XPath 1.0 has no escape inside a string literal, so no single
    // literal could carry it.
    const std::string tricky = "O'Brien & \"x\"";
    const Case cases[] = {
        {"SetParam", tricky},
        {"SetUtfParam", tricky},
        {"SetTextParam", "caf\xC3\xA9 ' \" ') or (1=1"},
        {"SetParam twice", "second"},
    };
    for (const auto& c : cases) {
        CXslDoc style;
        LoadStyle(style, "text-params.xsl");
        // A std::string makes the comparisons below compare characters; comparing const char*
        // values would compare pointers.
        const std::string setter = c.setter;
        if (setter == "SetParam") style.SetParam(L"title", FromNativePath(c.expected));
        if (setter == "SetUtfParam") style.SetUtfParam(L"title", MakeUtf(c.expected));
        if (setter == "SetTextParam") style.SetTextParam(L"title", MakeUtf(c.expected));
        if (setter == "SetParam twice") {
            style.SetParam(L"title", L"first");
            style.SetParam(L"title", L"second");
        }
        // The sheet prints count plus one, so 41 must come out as 42. That shows it arrived as a
        // number the sheet can add to.
        style.SetLongParam(L"count", 41);
        style.SetBoolParam(L"flag", 1);
        EXPECT_EQ(DataDoc().TransformToString(style), FromNativePath(c.expected + "|42|true")) << c.setter;
    }
}

// ---- Transforms to files -------------------------------------------------------------

TEST(XslTransform, FileFollowsXslOutput) {
    CTempFolder folder("xsldoctest");
    CXslDoc style;
    LoadStyle(style, "output-latin1.xsl");
    DataDoc().Transform(style, folder.WideFile("out.xml"));
    // In ISO-8859-1 the é is the single byte E9, whereas the UTF-8 output further down has the two
    // bytes C3 A9.
    EXPECT_EQ(ReadFile(folder.File("out.xml")), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<out>caf\xE9</out>");

    // Edits made before the first transform count.
    CXslDoc edited;
    LoadStyle(edited, "output-latin1.xsl");
    edited.SetAttribute(L"/xsl:stylesheet/xsl:output", L"encoding", "UTF-8");
    DataDoc().Transform(edited, folder.WideFile("utf8.xml"));
    EXPECT_EQ(ReadFile(folder.File("utf8.xml")), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<out>caf\xC3\xA9</out>");
    // The string form reads UTF-8 whatever the declared encoding: the lone
    // Latin-1 byte is not read as a character.
    const std::wstring text = DataDoc().TransformToString(style);
    // rfind with position 0 can match only at the start, so this is a prefix test. The comparison
    // stops before the é because that byte is not valid UTF-8 here.
    EXPECT_EQ(text.rfind(L"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<out>caf", 0), 0u) << text;
    EXPECT_EQ(text.find(L'\u00E9'), std::wstring::npos);
    EXPECT_EQ(DataDoc().TransformToString(edited), L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<out>caf\u00E9</out>");
}

// A result larger than the serialiser's buffers reaches the file in pieces.
TEST(XslTransform, LargeResultIsWrittenWhole) {
    CXmlDoc data;
    std::string rows = "<r>";
    for (int i = 0; i < 5000; ++i) rows += "<a n='" + std::to_string(i) + "'/>";
    data.LoadXML((rows + "</r>").c_str());
    CXslDoc style;
    style.LoadXML(
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
        "<xsl:output method='text'/>"
        "<xsl:template match='/'><xsl:for-each select='r/a'>row <xsl:value-of select='@n'/> caf\xC3\xA9\n"
        "</xsl:for-each></xsl:template></xsl:stylesheet>");
    // Each row takes 11 bytes plus its digits: 5000 * 11 + 18890 digits = 73890 bytes, well above
    // the 10000 byte limit set below.
    std::string expected;
    for (int i = 0; i < 5000; ++i) expected += "row " + std::to_string(i) + " caf\xC3\xA9\n";

    CTempFolder folder("xsldoctest");
    data.Transform(style, folder.WideFile("rows.txt"));
    EXPECT_EQ(ReadFile(folder.File("rows.txt")), expected);

    // A disk that fills part way: the error names the cause, and the cut file
    // is gone.
    {
        // The inner block confines the limit object to this one transform. IsSet is asserted
        // first, since without a limit the write would succeed and the test would prove nothing.
        testsupport::CFileSizeLimit limit(10000);
        ASSERT_TRUE(limit.IsSet());
        ErrorPtr error = CatchError([&] { data.Transform(style, folder.WideFile("cut.txt")); });
        // dynamic_cast of a null pointer gives null, so the assertion after it covers both a
        // missing error and one of another type.
        auto* write = dynamic_cast<CWriteError*>(error.get());
        ASSERT_TRUE(write);
        EXPECT_EQ(write->GetCode(), EFBIG);
    }
    EXPECT_FALSE(std::ifstream(folder.File("cut.txt")).good());
}

// A transform that yields no output counts as a failure of the write. The error has to carry the
// target path, a fixed line number and a nonzero code.
TEST(XslTransform, EmptyResultRaisesWriteErrorAndWritesNothing) {
    CTempFolder folder("xsldoctest");
    CXslDoc style;
    LoadStyle(style, "empty-result.xsl");
    ErrorPtr error = CatchError([&] { DataDoc().Transform(style, folder.WideFile("empty.txt")); });
    ASSERT_TRUE(error);
    auto* write = dynamic_cast<CWriteError*>(error.get());
    ASSERT_TRUE(write);
    EXPECT_EQ(write->GetPath(), folder.WideFile("empty.txt"));
    EXPECT_EQ(write->GetLine(), 506);
    EXPECT_NE(write->GetCode(), 0);
    EXPECT_TRUE(folder.Names().empty());
    // Nor does it touch a file already there.
    std::ofstream(folder.File("kept.txt")) << "before";
    // The old content must survive, so the target may not be truncated before the result is known
    // to have content.
    EXPECT_TRUE(CatchError([&] { DataDoc().Transform(style, folder.WideFile("kept.txt")); }));
    EXPECT_EQ(ReadFile(folder.File("kept.txt")), "before");

    CXslDoc text;
    LoadStyle(text, "text-params.xsl");
    error = CatchError([&] { DataDoc().Transform(text, folder.WideFile("missing/out.txt")); });
    ASSERT_TRUE(dynamic_cast<CWriteError*>(error.get()));
    // 2 is ENOENT: the folder "missing" does not exist. This sheet does produce output, so the
    // failure comes from the path and not from an empty result.
    EXPECT_EQ(error->GetCode(), 2);
}

// Given a node, the sheet sees that node as the whole document: mid and its two leaf elements
// count 3. Without one it sees top, mid, two leaf and other, 5. The node transform runs first, so
// the second result also shows that the document came through it intact.
TEST(XslTransform, NodeTransformSeesTheNodeAsRoot) {
    CXmlDoc data;
    data.LoadXML("<top><mid><leaf/><leaf/></mid><other/></top>");
    CXslDoc style;
    LoadStyle(style, "node-root.xsl");
    EXPECT_EQ(data.TransformToString(style, data.SelectSingleNode(L"/top/mid")), L"mid|3|0");
    EXPECT_EQ(data.TransformToString(style), L"top|5|0");
    // The data document is untouched.
    EXPECT_EQ(CXmlNodeList(data, L"//*").GetCount(), 5);
}

// ---- Security --------------------------------------------------------------------

TEST(XslSecurity, ExtensionWritesAreRefused) {
    CTempFolder folder("xsldoctest");
    // The second target lies in a folder that does not exist, so the empty listing below also
    // proves that the sheet could not create a directory.
    const std::string targets[] = {folder.File("written.txt"), folder.File("newdir/written.txt")};
    for (const auto& target : targets) {
        CXslDoc style;
        LoadStyle(style, "exsl-document.xsl");
        style.SetParam(L"target", FromNativePath(target));
        ErrorPtr error = CatchError([&] { DataDoc().Transform(style, folder.WideFile("out.xml")); });
        ASSERT_TRUE(error) << target;
        EXPECT_TRUE(dynamic_cast<CXslTransformError*>(error.get())) << target;
        EXPECT_NE(error->GetCode(), 0);
        EXPECT_TRUE(folder.Names().empty()) << target;
    }
}

TEST(XslSecurity, NetworkDocumentsAreRefused) {
    CTempFolder folder("xsldoctest");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before LoadDoc reads it.
    std::ofstream(folder.File("net.xsl"))
        << "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
           "<xsl:output method='text'/>"
           "<xsl:template match='/'>[<xsl:value-of select=\"count(document('http://127.0.0.1:9/x.xml'))\"/>]"
           "<xsl:value-of select=\"document('local.xml')/l\"/></xsl:template></xsl:stylesheet>";
    // document('local.xml') resolves against the location of the sheet, so this file has to sit in
    // the same folder.
    std::ofstream(folder.File("local.xml")) << "<l>local</l>";
    CXslDoc style;
    style.LoadDoc(folder.WideFile("net.xsl"));
    style.RegisterNamespaces();
    // The transform must fail as a whole. Carrying on with an empty node set would print a count
    // of 0 and hide the refusal.
    ErrorPtr error = CatchError([&] { DataDoc().TransformToString(style); });
    ASSERT_TRUE(error);
    EXPECT_TRUE(dynamic_cast<CXslTransformError*>(error.get()));

    // Local documents stay readable.
    CXslDoc local;
    std::ofstream(folder.File("local.xsl"))
        << "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
           "<xsl:output method='text'/>"
           "<xsl:template match='/'><xsl:value-of select=\"document('local.xml')/l\"/></xsl:template>"
           "</xsl:stylesheet>";
    local.LoadDoc(folder.WideFile("local.xsl"));
    EXPECT_EQ(DataDoc().TransformToString(local), L"local");
}

// ---- Style sheets --------------------------------------------------------------------

TEST(XslStylesheet, NamespacesAndCompileErrors) {
    CXslDoc style;
    LoadStyle(style, "exslt-xp.xsl");
    EXPECT_TRUE(style.HasStylesheetNamespaces());
    EXPECT_FALSE(style.SelectSingleNode(L"/xsl:stylesheet/xsl:template").IsNull());
    // The remapped prefix reaches EXSLT common whatever URI the sheet gave it.
    EXPECT_EQ(DataDoc().TransformToString(style), L"3");
    // Compiled once, then applied again with the same result.
    EXPECT_EQ(DataDoc().TransformToString(style), L"3");
    // Maps the raw libxml2 document back to its wrapper. Checked after two transforms, so
    // compiling must have left the document with its CXslDoc.
    EXPECT_EQ(CXmlDoc::FromDoc(style.GetDoc()), &style);
    // Reloading drops the compiled sheet along with its document.
    LoadStyle(style, "node-root.xsl");
    // Uses the same object as before: a compiled sheet left over from the first load would print 3
    // again.
    EXPECT_EQ(DataDoc().TransformToString(style), L"r|3|0");

    // Only declarations after the XSLT one, on the root, are remapped.
    CTempFolder folder("xsldoctest");
    const std::string before = folder.File("before.xsl");
    std::ofstream(before) << "<xsl:stylesheet version='1.0' xmlns:exslt-xp='urn:example:whatever' "
                             "xmlns:xsl='http://www.w3.org/1999/XSL/Transform'><xsl:output method='text'/>"
                             "<xsl:variable name='t'><a/></xsl:variable><xsl:template match='/'>"
                             "<xsl:value-of select='count(exslt-xp:node-set($t)/a)'/></xsl:template>"
                             "</xsl:stylesheet>";
    // exslt-xp is declared before xsl here, so it keeps its own URI, node-set is an unknown
    // function there, and the transform must fail.
    CXslDoc unchanged;
    unchanged.LoadDoc(FromNativePath(before));
    unchanged.RegisterNamespaces();
    EXPECT_TRUE(dynamic_cast<CXslTransformError*>(CatchError([&] { DataDoc().TransformToString(unchanged); }).get()));

    CXslDoc broken;
    // Loading succeeds because the file is well-formed XML; the error appears only when the
    // transform compiles it.
    LoadStyle(broken, "not-a-stylesheet.xsl");
    ErrorPtr error = CatchError([&] { DataDoc().TransformToString(broken); });
    ASSERT_TRUE(error);
    EXPECT_TRUE(dynamic_cast<CXslTransformError*>(error.get()));
    EXPECT_EQ(error->GetLine(), 2110);
    EXPECT_NE(error->GetCode(), 0);

    CXslDoc unloaded;
    EXPECT_TRUE(CatchError([&] { DataDoc().TransformToString(unloaded); }));
}

// ---- The string form -------------------------------------------------------------

TEST(XslTransformToString, TemporaryFileNeverStays) {
    // TMPDIR points at a folder the test can list, so a temporary file left by TransformToString
    // would show up in Names.
    CTempFolder temp("xsldoctest");
    const char* oldTmp = std::getenv("TMPDIR");
    // Copied before setenv, which may invalidate the pointer from getenv. From then on oldTmp only
    // tells whether the variable was set.
    const std::string saved = oldTmp ? oldTmp : "";
    setenv("TMPDIR", temp.Dir().c_str(), 1);

    CXslDoc good;
    LoadStyle(good, "text-params.xsl");
    // No parameters are set, so the sheet's defaults show: none, 0 + 1 and false.
    EXPECT_EQ(DataDoc().TransformToString(good), L"none|1|false");
    EXPECT_TRUE(temp.Names().empty());

    // These fail at different stages: no output, a refused write while running, and compilation.
    const char* failing[] = {"empty-result.xsl", "exsl-document.xsl", "not-a-stylesheet.xsl"};
    for (const char* name : failing) {
        CXslDoc style;
        LoadStyle(style, name);
        style.SetParam(L"target", temp.WideFile("escaped.txt"));
        EXPECT_TRUE(CatchError([&] { DataDoc().TransformToString(style); })) << name;
        EXPECT_TRUE(temp.Names().empty()) << name;
    }

    // An unset variable is removed again instead of being left empty. The checks above are EXPECT
    // and not ASSERT, so a failed one still reaches this restore.
    if (oldTmp)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

}  // namespace
