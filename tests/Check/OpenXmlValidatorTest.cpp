// Office Open XML packages as page DOMs: which parts are copied and in what
// order, how relationship targets name them, damaged and hostile packages,
// and packages written by independent writers.
#include <cstring>
#include <fstream>

#include "Check/OpenXmlValidator.h"
#include "CheckTestSupport.h"
#include "OpenXmlTestSupport.h"
#include "PeakMemory.h"
#include "ProgramRun.h"

namespace {

using namespace checktest;
using namespace openxmltest;

// Builds packages in the fixture's folder, loads them into m_validator and offers XPath helpers
// that read the document which came out. Check and CheckBytes go through a page and LoadDom,
// ParseDirectly goes straight to the package parser. Each of the three replaces m_validator, so
// findings from one package must be read before the next one is loaded.
class OpenXmlValidatorTest : public CheckFixture {
protected:
    // The page check of a package answered with `type`.
    void Check(const std::string& name, const Entries& entries, const char* type) {
        const std::string scratch = m_folder.File("scratch-" + name);
        WritePackage(scratch, entries);
        CheckBytes(name, ReadText(scratch), type);
    }
    void CheckBytes(const std::string& name, const std::string& bytes, const char* type) {
        // The bytes become the page's local copy, and LoadDom works from that copy and the type. A
        // new validator each time means that no parts or issues are left from an earlier package.
        CPage* page = PageWithCopy(name, bytes, type);
        m_validator = std::make_unique<CValidator>();
        m_validator->LoadDom(page, kLoadDomSource);
    }
    // The validator alone on a package file, whatever the factory would pick.
    void ParseDirectly(const std::string& name, const Entries& entries, const char* type) {
        const std::string path = m_folder.File(name);
        WritePackage(path, entries);
        // OpenDoc has to run before the parser, which puts its parts under the doc element of this
        // validator. No page takes part, so any string can be given as the type, such as one that
        // names two formats at once.
        m_validator = std::make_unique<CValidator>();
        OpenDoc(*m_validator);
        COpenXmlValidator openXml(m_validator.get());
        openXml.ParseMimeType(Utf8ToWide(path), type);
    }

    std::vector<std::string> Strings(const std::string& xpath) const {
        std::vector<std::string> out;
        const CXmlNodeList nodes(m_validator->GetDocument(), Utf8ToWide(xpath));
        for (long i = 0; i < nodes.GetCount(); ++i) out.push_back(UtfAsString(nodes.GetItem(i).GetContent()));
        return out;
    }
    long Count(const std::string& xpath) const {
        return CXmlNodeList(m_validator->GetDocument(), Utf8ToWide(xpath)).GetCount();
    }
    std::vector<std::string> PartPaths() const { return Strings("/doc/part/@path"); }
    // The part's own content: its elements other than "rel".
    long ContentOf(const std::string& path) const {
        // The star matches elements, so text, comments and processing instructions do not count.
        // Zero means an empty part or no such part at all; a test that cares which must look at
        // the part paths too. The path goes into a single-quoted literal and so must not hold a
        // single quote.
        return Count("/doc/part[@path='" + path + "']/*[not(self::rel)]");
    }

    std::unique_ptr<CValidator> m_validator;
};

// ---- Package shapes --------------------------------------------------------------------------

TEST_F(OpenXmlValidatorTest, AWordDocumentGivesItsMainPartAndItsRelationshipsOnly) {
    Check("report.docx",
          {{"[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
           {"_rels/.rels", Rels({{"officeDocument", "word/document.xml"}})},
           {"word/document.xml", Document(Paragraph("Hello") + "<!-- note --><?mark here?>")},
           {"word/_rels/document.xml.rels", Rels({{"styles", "styles.xml"}})},
           {"word/styles.xml", "<w:styles xmlns:w=\"" + std::string(kWordNs) + "\"/>"}},
          kDocxType);
    EXPECT_STREQ(m_validator->GetKindName(), "openxml");
    EXPECT_NE(dynamic_cast<COpenXmlValidator*>(m_validator->CreateValidator(kDocxType).get()), nullptr);
    EXPECT_EQ(PartPaths(), std::vector<std::string>{"word/document.xml"});
    // The two are the root element of the document and rel, in that order, as the positional paths
    // below rely on.
    EXPECT_EQ(Count("/doc/part/*"), 2);
    // XPath expressions with the w prefix work only once the prefix is bound on this document, so
    // this must come before them, and again for each new validator.
    m_validator->GetDocument().RegisterNamespace(L"w", Utf8ToWide(kWordNs));
    EXPECT_EQ(Strings("/doc/part[1]/*[1][self::w:document]/w:body/w:p/w:r/w:t"), std::vector<std::string>{"Hello"});
    EXPECT_EQ(Count("/doc/part/w:document/w:body/comment()"), 1);
    EXPECT_EQ(Count("/doc/part/w:document/w:body/processing-instruction('mark')"), 1);
    EXPECT_EQ(Count("/doc/part//w:*[@qvx-line or @qvx-col]"), 0);
    EXPECT_EQ(Strings("/doc/part/*[2][self::rel]/@path"), std::vector<std::string>{"word/_rels/document.xml.rels"});
    EXPECT_EQ(Strings("/doc/part/@qvx-line"), std::vector<std::string>{"1"});
    EXPECT_EQ(Strings("/doc/part/rel/@qvx-col"), std::vector<std::string>{"1"});
    EXPECT_EQ(Count("/doc/part/rel/*[local-name()='Relationships']/*[@Target='styles.xml']"), 1);
    EXPECT_EQ(Count("//*[local-name()='styles']"), 0);
    EXPECT_TRUE(m_validator->GetIssueMap().empty());
}

TEST_F(OpenXmlValidatorTest, AWorkbookGivesItsWorksheetsInRelationshipOrder) {
    Entries entries = WorkbookPackage(
        {{"worksheets/sheet3.xml", Sheet("three")}, {"worksheets/sheet1.xml", Sheet("one")},
         {"worksheets/sheet2.xml", Sheet("two")}});
    // Only sheet 1 has relationships of its own; they are not followed.
    entries.push_back({"xl/worksheets/_rels/sheet1.xml.rels", Rels({{"worksheet", "sheet2.xml"}})});
    Check("book.xlsx", entries, kXlsxType);
    EXPECT_EQ(PartPaths(), (std::vector<std::string>{"xl/workbook.xml", "xl/worksheets/sheet3.xml",
                                                     "xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml"}));
    EXPECT_EQ(Strings("/doc/part/*[local-name()='worksheet']//*[local-name()='t']"),
              (std::vector<std::string>{"three", "one", "two"}));
    // Each part gets a rel element that names the relationships entry belonging to it, whether or
    // not the package has that entry. Sheet 3 has none, so its rel is there with a path and no
    // children, while sheet 1's holds one root element.
    EXPECT_EQ(Strings("/doc/part/rel/@path"),
              (std::vector<std::string>{"xl/_rels/workbook.xml.rels", "xl/worksheets/_rels/sheet3.xml.rels",
                                        "xl/worksheets/_rels/sheet1.xml.rels",
                                        "xl/worksheets/_rels/sheet2.xml.rels"}));
    EXPECT_EQ(Count("/doc/part[@path='xl/worksheets/sheet1.xml']/rel/*"), 1);
    EXPECT_EQ(Count("/doc/part[@path='xl/worksheets/sheet3.xml']/rel/*"), 0);
}

TEST_F(OpenXmlValidatorTest, APresentationGivesItsSlidesInRelationshipOrder) {
    Check("deck.pptx",
          {{"ppt/presentation.xml", Presentation()},
           {"ppt/_rels/presentation.xml.rels",
            Rels({{"slideMaster", "slideMasters/slideMaster1.xml"}, {"slide", "slides/slide2.xml"},
                  {"slide", "slides/slide1.xml"}})},
           {"ppt/slides/slide1.xml", Slide("first")},
           {"ppt/slides/slide2.xml", Slide("second")},
           {"ppt/slideMasters/slideMaster1.xml", Slide("master")}},
          kPptxType);
    EXPECT_EQ(PartPaths(),
              (std::vector<std::string>{"ppt/presentation.xml", "ppt/slides/slide2.xml", "ppt/slides/slide1.xml"}));
    EXPECT_EQ(Strings("/doc/part//*[local-name()='cSld']/@name"), (std::vector<std::string>{"second", "first"}));
}

TEST_F(OpenXmlValidatorTest, TheTypeDecidesTheMainPartInItsSearchOrder) {
    Entries both = WorkbookPackage({{"worksheets/sheet1.xml", Sheet("one")}});
    both.push_back({"word/document.xml", Document(Paragraph("word"))});
    // The type names both formats, with wordprocessingml first, and the package has both main
    // parts. The workbook wins, so the order in which the parser tries the formats decides, not
    // the place in the type string.
    ParseDirectly("both.zip", both, "application/x-wordprocessingml+spreadsheetml");
    EXPECT_EQ(PartPaths(), (std::vector<std::string>{"xl/workbook.xml", "xl/worksheets/sheet1.xml"}));
    // The fixed main-part name, not the package relationships, and case matters.
    ParseDirectly("zip.zip", both, "application/zip");
    EXPECT_TRUE(ElementChildren(DocRoot(*m_validator)).empty());
    ParseDirectly("upper.zip", both, "application/x-SpreadsheetML");
    EXPECT_TRUE(ElementChildren(DocRoot(*m_validator)).empty());
    ParseDirectly("elsewhere.docx", {{"word/main.xml", Document("")}, {"_rels/.rels", Rels({{"officeDocument", "word/main.xml"}})}},
                  kDocxType);
    // The part element is written under the fixed name even though the package has no such entry,
    // so it is listed but has no content.
    EXPECT_EQ(PartPaths(), std::vector<std::string>{"word/document.xml"});
    EXPECT_EQ(ContentOf("word/document.xml"), 0);
}

TEST_F(OpenXmlValidatorTest, AFileThatIsNoZipLeavesDocEmptyAndTheCheckGoesOn) {
    CheckBytes("fake.docx", "<html><body>not a package</body></html>", kDocxType);
    EXPECT_EQ(Count("/doc/part"), 0);
    EXPECT_TRUE(m_validator->GetIssueMap().empty());
    EXPECT_EQ(m_validator->GetOpenElementCount(), 0);
    // The page facts are still written after the failed parse.
    EXPECT_TRUE(HasAttr(DocRoot(*m_validator), "qvx-endtag-line"));
}

TEST_F(OpenXmlValidatorTest, ByteOrderMarksOfUtf8AndUtf16PartsAreRead) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::string utf8 = bom + Sheet("eight");
    // UTF-16LE with its mark, the text beyond ASCII included.
    const std::u16string wide = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><worksheet xmlns=\"" +
                                std::u16string(kSheetNs, kSheetNs + std::strlen(kSheetNs)) +
                                u"\"><sheetData><row><c><is><t>sixt\u00E9en</t></is></c></row></sheetData></worksheet>";
    // The text is laid out byte by byte with the low half first, whatever the byte order of the
    // machine: U+00E9 becomes E9 00 and the letter s becomes 73 00. The two-byte mark at the front
    // tells the parser so.
    std::string utf16 = "\xFF\xFE";
    for (char16_t c : wide) {
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
    }
    Check("marks.xlsx",
          WorkbookPackage({{"worksheets/sheet1.xml", utf8}, {"worksheets/sheet2.xml", utf16},
                           {"worksheets/sheet3.xml", Sheet("after")}}),
          kXlsxType);
    // The literal is cut after the two bytes of the accented letter because a hex escape takes in
    // every hex digit that follows it, and the letter e is one. The third sheet shows that the
    // walk goes on after both encodings.
    EXPECT_EQ(Strings("/doc/part//*[local-name()='t']"),
              (std::vector<std::string>{"eight", "sixt\xC3\xA9" "en", "after"}));
}

TEST_F(OpenXmlValidatorTest, EntriesOfFiveMillionBytesOrMoreAreLeftEmpty) {
    // The tags take 3 and 4 bytes, so size - 7 letters make the whole entry exactly size bytes:
    // 4999999 gives 4999992 letters. A size below 7 would wrap round, as the type is unsigned.
    const auto sized = [](std::size_t size) { return "<r>" + std::string(size - 7, 'a') + "</r>"; };
    Check("under.docx", {{"word/document.xml", sized(4999999)}}, kDocxType);
    EXPECT_EQ(Count("/doc/part/r"), 1);
    EXPECT_EQ(LogCount("file too large"), 0u);

    // Exactly 5,000,000 bytes is already too much, one byte less is not. An oversized sheet loses
    // its content alone: the walk goes on and the next sheet is copied, unlike after a sheet that
    // fails to parse.
    Check("limit.xlsx",
          WorkbookPackage({{"worksheets/sheet1.xml", sized(5000000)}, {"worksheets/sheet2.xml", Sheet("next")}}),
          kXlsxType);
    EXPECT_EQ(ContentOf("xl/worksheets/sheet1.xml"), 0);
    EXPECT_EQ(ContentOf("xl/worksheets/sheet2.xml"), 1);
    EXPECT_EQ(LogCount("COpenXmlValidator::ExtractXmlFile: file too large 5000000\n"), 1u);
}

// The ZIP file with the local data of `entry` replaced by a byte that no
// inflate accepts (a reserved block type).
std::string WithBadDeflate(std::string zip, const std::string& entry) {
    // This is the signature of a ZIP local file header. In such a header the name length stands at
    // offset 26, the length of the extra field at 28 and the name at 30; the entry's data follows
    // right after the name and the extra field.
    const std::string header = std::string("PK\x03\x04", 4);
    for (std::size_t at = zip.find(header); at != std::string::npos; at = zip.find(header, at + 1)) {
        // Header numbers are little-endian. The casts to unsigned char keep a byte of 0x80 or more
        // from being sign-extended: the 24 letters of xl/worksheets/sheet2.xml are stored as 18 00
        // and give 0x18 | 0 << 8 = 24.
        const auto u16 = [&](std::size_t offset) {
            return static_cast<std::size_t>(static_cast<unsigned char>(zip[at + offset])) |
                   static_cast<std::size_t>(static_cast<unsigned char>(zip[at + offset + 1])) << 8;
        };
        const std::size_t nameLength = u16(26);
        if (zip.compare(at + 30, nameLength, entry) != 0) continue;
        // In the first byte of deflate data the lowest bit marks the last block and the next two
        // give the block type. 0xFF sets both type bits, which is the reserved type 3. The rest of
        // the archive, its directory included, stays as it was, so the entry is still found.
        zip[at + 30 + nameLength + u16(28)] = '\xFF';
        return zip;
    }
    // A name missing from the archive must stop the test here, otherwise it would go on with an
    // undamaged package.
    throw std::runtime_error("no entry " + entry);
}

TEST_F(OpenXmlValidatorTest, ADamagedSecondWorksheetEndsTheWalkQuietly) {
    std::string deep;
    for (int i = 0; i < 10000; ++i) deep += "<d>";
    for (int i = 0; i < 10000; ++i) deep += "</d>";
    struct Case {
        const char* name;
        std::string sheet2;
        bool damageDeflate;
    };
    const Case cases[] = {
        {"bad-deflate", Sheet("two"), true},
        {"not-well-formed", "<worksheet><sheetData></worksheet>", false},
        {"ten-thousand-deep", deep, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Entries entries = WorkbookPackage({{"worksheets/sheet1.xml", Sheet("one")},
                                                 {"worksheets/sheet2.xml", c.sheet2},
                                                 {"worksheets/sheet3.xml", Sheet("three")}});
        const std::string scratch = m_folder.File(std::string(c.name) + ".zip");
        WritePackage(scratch, entries);
        std::string bytes = ReadText(scratch);
        if (c.damageDeflate) bytes = WithBadDeflate(bytes, "xl/worksheets/sheet2.xml");
        CheckBytes(std::string(c.name) + ".xlsx", bytes, kXlsxType);
        // Sheet 1 came before the fault and stays. Sheet 2 has no content, with nothing half
        // copied, and sheet 3 does not even get a part element, since the walk has ended.
        EXPECT_EQ(Strings("/doc/part//*[local-name()='t']"), std::vector<std::string>{"one"});
        EXPECT_EQ(ContentOf("xl/worksheets/sheet2.xml"), 0);
        EXPECT_EQ(Count("/doc/part[@path='xl/worksheets/sheet3.xml']"), 0);
        EXPECT_TRUE(m_validator->GetIssueMap().empty());
        EXPECT_EQ(m_validator->GetOpenElementCount(), 0);
    }
}

// ---- Relationship targets ----------------------------------------------------------------------

TEST_F(OpenXmlValidatorTest, TargetsAreResolvedAsPackagePartNames) {
    // Seven relationships give four sheets. Seen from xl/, the second is taken from the package
    // root, the third goes up one folder and back in, and %20 in the fourth becomes a space. The
    // fifth climbs above the root and is dropped although etc/x.xml exists. The sixth, flagged
    // true, adds no second copy of s1, and the last has the type image.
    Entries entries{{"xl/workbook.xml", Workbook()},
                    {"xl/worksheets/s1.xml", Sheet("s1")},
                    {"xl/worksheets/s2.xml", Sheet("s2")},
                    {"xl/worksheets/s3.xml", Sheet("s3")},
                    {"xl/worksheets/s 4.xml", Sheet("s4")},
                    {"etc/x.xml", Sheet("outside")},
                    {"xl/_rels/workbook.xml.rels",
                     Rels({{"worksheet", "worksheets/s1.xml"},
                           {"worksheet", "/xl/worksheets/s2.xml"},
                           {"worksheet", "../xl/worksheets/s3.xml"},
                           {"worksheet", "worksheets/s%204.xml"},
                           {"worksheet", "../../etc/x.xml"},
                           {"worksheet", "worksheets/s1.xml", true},
                           {"image", "worksheets/s2.xml"}})}};
    Check("targets.xlsx", entries, kXlsxType);
    EXPECT_EQ(PartPaths(), (std::vector<std::string>{"xl/workbook.xml", "xl/worksheets/s1.xml", "xl/worksheets/s2.xml",
                                                     "xl/worksheets/s3.xml", "xl/worksheets/s 4.xml"}));
    EXPECT_EQ(Strings("/doc/part//*[local-name()='t']"), (std::vector<std::string>{"s1", "s2", "s3", "s4"}));
}

TEST(OpenXmlTargetTest, NamesResolveFromTheRootOrTheSourceFolder) {
    // An empty name means that the target names no part. From xl/, one ../ reaches the root and
    // gives sheet.xml, while a second has nowhere to go, as has a ../ at the start of a target
    // taken from the root. %2F is decoded to a slash, %zz and the cut-off %4 stay as written, and
    // %00 voids the whole target.
    const struct {
        const char* folder;
        const char* target;
        const char* name;
    } cases[] = {
        {"xl/", "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
        {"xl/", "/xl/worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
        {"ppt/", "./slides/../slides/slide1.xml", "ppt/slides/slide1.xml"},
        {"xl/", "../sheet.xml", "sheet.xml"},
        {"xl/", "../../sheet.xml", ""},
        {"xl/", "/../sheet.xml", ""},
        {"xl/", "a%2Fb%zz%4", "xl/a/b%zz%4"},
        {"xl/", "s%00.xml", ""},
        {"xl/", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(COpenXmlValidator::ResolveTarget(c.folder, c.target), c.name) << c.folder << " " << c.target;
}

// ---- Real packages from independent writers --------------------------------------------------

class OpenXmlWriterTest : public OpenXmlValidatorTest {
protected:
    // Runs Debian's python3 on the script with the output path; skips when
    // the writer's module is missing.
    bool WriteWith(const std::string& module, const std::string& script, const std::string& path) {
        const std::string scriptPath = m_folder.File("write-" + module + ".py");
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before python3 runs it.
        std::ofstream(scriptPath) << script;
        // Importing the module in a run of its own separates a missing module, which returns false
        // quietly, from a script that fails, which is reported by the expectation below before
        // false is returned.
        const testsupport::ProgramResult probe =
            testsupport::RunProgram({"/usr/bin/python3", "-c", "import " + module}, {});
        if (probe.exitCode != 0) return false;
        const testsupport::ProgramResult run = testsupport::RunProgram({"/usr/bin/python3", scriptPath, path}, {});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return run.exitCode == 0;
    }
};

TEST_F(OpenXmlWriterTest, AnOpenpyxlWorkbookGivesEveryWorksheetWithItsCells) {
    const std::string path = m_folder.File("written.xlsx");
    if (!WriteWith("openpyxl",
                   "import sys, openpyxl\n"
                   "book = openpyxl.Workbook()\n"
                   "first = book.active\nfirst.title = 'First'\nfirst['A1'] = 11\n"
                   "second = book.create_sheet('Second')\nsecond['B2'] = 22\n"
                   "third = book.create_sheet('Third')\nthird['C3'] = 33\n"
                   "book.save(sys.argv[1])\n",
                   path))
        GTEST_SKIP() << "python3-openpyxl is not installed";
    CheckBytes("written.xlsx", ReadText(path), kXlsxType);
    EXPECT_EQ(PartPaths(), (std::vector<std::string>{"xl/workbook.xml", "xl/worksheets/sheet1.xml",
                                                     "xl/worksheets/sheet2.xml", "xl/worksheets/sheet3.xml"}));
    EXPECT_EQ(Strings("/doc/part/*[local-name()='worksheet']//*[local-name()='c']/@r"),
              (std::vector<std::string>{"A1", "B2", "C3"}));
    EXPECT_EQ(Strings("/doc/part/*[local-name()='worksheet']//*[local-name()='v']"),
              (std::vector<std::string>{"11", "22", "33"}));
}

TEST_F(OpenXmlWriterTest, APythonDocxDocumentGivesItsParagraphText) {
    const std::string path = m_folder.File("written.docx");
    if (!WriteWith("docx",
                   "import sys, docx\n"
                   "document = docx.Document()\n"
                   "document.add_paragraph('Written by an independent hand')\n"
                   "document.save(sys.argv[1])\n",
                   path))
        GTEST_SKIP() << "python3-docx is not installed";
    CheckBytes("written.docx", ReadText(path), kDocxType);
    EXPECT_EQ(PartPaths(), std::vector<std::string>{"word/document.xml"});
    m_validator->GetDocument().RegisterNamespace(L"w", Utf8ToWide(kWordNs));
    EXPECT_EQ(Strings("/doc/part/w:document/w:body/w:p[1]//w:t"),
              std::vector<std::string>{"Written by an independent hand"});
    EXPECT_GT(Count("/doc/part/rel/*[local-name()='Relationships']/*"), 0);
}

TEST_F(OpenXmlValidatorTest, AnExternalEntityBringsNoLocalFileIntoTheDom) {
    const std::string secret = m_folder.File("secret.txt");
    std::ofstream(secret) << "top-secret-local-text\n";
    Check("entity.docx",
          {{"word/document.xml", std::string(kZipEntryXmlDeclaration) + "<!DOCTYPE w:document [<!ENTITY e SYSTEM \"file://" +
                                     secret + "\">]>\n<w:document xmlns:w=\"" + kWordNs +
                                     "\"><w:body><w:p><w:r><w:t>before &e; after</w:t></w:r></w:p></w:body></w:document>"}},
          kDocxType);
    // The part must have been parsed, or the missing text below would prove nothing.
    EXPECT_EQ(Count("/doc/part/*[local-name()='document']"), 1);
    EXPECT_EQ(Text(DocRoot(*m_validator)).find("top-secret"), std::string::npos);
}

// ---- Name filter -------------------------------------------------------------------------------

TEST_F(OpenXmlValidatorTest, CopiedNamesEnterTheNameFilter) {
    Check("filter.docx", {{"word/document.xml", Document(Paragraph("x"))}}, kDocxType);
    RuleFilterCodes body{};
    ComputeFilterCodes(L"body", body);
    EXPECT_TRUE(m_validator->MayMatchFilter(body));
    RuleFilterCodes absent{};
    ComputeFilterCodes(L"docPr cNvPr", absent);
    EXPECT_FALSE(m_validator->MayMatchFilter(absent));
}

// ---- Hostile packages ------------------------------------------------------------------------

TEST_F(OpenXmlValidatorTest, ThousandsOfWorksheetsEndAtThePackageBudget) {
    // One sheet of 1 MiB, named 5,000 times.
    std::string cells;
    const std::string cell = "<c t=\"inlineStr\"><is><t>" + std::string(100, 'x') + "</t></is></c>";
    std::string sheet = std::string(kZipEntryXmlDeclaration) + "<worksheet xmlns=\"" + kSheetNs + "\"><sheetData><row>";
    const std::string end = "</row></sheetData></worksheet>";
    while (sheet.size() + cell.size() + end.size() <= (1u << 20)) sheet += cell;
    // Spaces between the last cell and the row's end tag fill the sheet to exactly 1 MiB, so the
    // number of sheets that fit can be foretold to within a few.
    sheet += std::string((1u << 20) - sheet.size() - end.size(), ' ') + end;
    ASSERT_EQ(sheet.size(), 1u << 20);
    std::vector<Relationship> relationships(5000, Relationship{"worksheet", "worksheets/sheet1.xml"});
    const Entries entries{{"xl/workbook.xml", Workbook()},
                          {"xl/_rels/workbook.xml.rels", Rels(relationships)},
                          {"xl/worksheets/sheet1.xml", sheet}};
    m_env.RestartLog();
    // The peak is reset after the package strings are built, so the growth measured covers the
    // writing, loading and copying done in Check and not the strings above.
    const long before = testsupport::ResetPeakRssKiB();
    Check("many.xlsx", entries, kXlsxType);
    const long grown = testsupport::PeakRssKiB() - before;
    // This counts parts with a worksheet in them. The workbook part and the empty part at which
    // the budget ran out are the other two: 31 sheets would mean 33 parts.
    const long sheets = Count("/doc/part[*[local-name()='worksheet']]");
    EXPECT_GE(sheets, 30);
    EXPECT_LE(sheets, 32);
    // The part at which the budget ran out is the last one.
    EXPECT_EQ(Count("/doc/part"), sheets + 2);
    EXPECT_EQ(LogCount("COpenXmlValidator::ExtractXmlFile: package budget reached\n"), 1u);
    EXPECT_LT(grown, 512L * 1024);
    EXPECT_EQ(m_validator->GetOpenElementCount(), 0);
}

TEST_F(OpenXmlValidatorTest, AThousandWorksheetsAtMost) {
    // The sheet is so small that 1,500 copies stay far below the size limit, so here the count
    // ends the walk: the workbook plus 1,000 worksheet parts. The log line is the same one,
    // written once although 500 relationships were left.
    std::vector<Relationship> relationships(1500, Relationship{"worksheet", "worksheets/sheet1.xml"});
    Check("wide.xlsx",
          {{"xl/workbook.xml", Workbook()},
           {"xl/_rels/workbook.xml.rels", Rels(relationships)},
           {"xl/worksheets/sheet1.xml", Sheet("tiny")}},
          kXlsxType);
    EXPECT_EQ(Count("/doc/part"), 1001);
    EXPECT_EQ(LogCount("COpenXmlValidator::ExtractXmlFile: package budget reached\n"), 1u);
}

TEST_F(OpenXmlValidatorTest, AnEntryIsReadOnlyUpToItsDeclaredSize) {
    // Declares 1,000 bytes; its data inflates to a whole GiB of spaces.
    const std::string head = "<w:document xmlns:w=\"" + std::string(kWordNs) + "\"><w:body/></w:document>";
    RawEntry bomb{"word/document.xml", DeflatedSpaces(head, 1024), 8, 1000, 0};
    // The compressed data is small in itself, so a large growth of memory below would have to come
    // from inflating it.
    ASSERT_LT(bomb.stored.size(), 4u << 20);
    const long before = testsupport::ResetPeakRssKiB();
    CheckBytes("bomb.docx", RawZip({bomb, StoredEntry("word/_rels/document.xml.rels", Rels({}))}), kDocxType);
    EXPECT_LT(testsupport::PeakRssKiB() - before, 64L * 1024);
    // What was read parsed: the document, then spaces up to byte 1,000.
    EXPECT_EQ(Count("/doc/part/*[local-name()='document']/*[local-name()='body']"), 1);
    EXPECT_EQ(Count("/doc/part/rel/*"), 1);
}

}  // namespace
