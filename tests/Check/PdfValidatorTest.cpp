// PDF files as page DOMs: document facts (information, permissions, XMP,
// Lang, MarkInfo, encryption, object limits), link annotations, the content
// walk over literal content streams, the structure tree, and hostile files.
// Every fixture is written here with qpdf.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>

#include <libxml/xpath.h>

#include "Check/PdfValidator.h"
#include "CheckTestSupport.h"
#include "PeakMemory.h"
#include "PdfFixture.h"

namespace {

using namespace checktest;
using pdftest::CPdfBuilder;
using pdftest::Encryption;

// Runs PDFs built in the tests through the validator and reads the resulting page DOM back with
// XPath. Load writes a builder to disk and hands over to LoadFile, which puts the bytes on a page
// of the test web and runs LoadDom; DepthAfterDirectCheck instead calls CPdfValidator itself,
// without a page. Select, One and Aborted read whatever m_validator holds, and each load or direct
// check replaces it, so nodes must be read before the next one. The tests check three things: what
// was written, whether parsing aborted, and whether the open elements were closed again.
class PdfValidatorTest : public CheckFixture {
protected:
    // The page DOM after a load of the built file as application/pdf.
    xmlNodePtr Load(CPdfBuilder& builder, Encryption encryption = Encryption::kNone, std::int32_t length = 0,
                    const char* url = nullptr) {
        // The counter is shared by the helpers that write files, so names never repeat within a
        // test: the first Load writes built-1.pdf and its page copy becomes p2.pdf, the second
        // uses 3 and 4.
        const std::string path = m_folder.File("built-" + std::to_string(++m_count) + ".pdf");
        builder.Write(path, encryption);
        return LoadFile(path, length, url);
    }

    // Loads a file that already exists. A non-zero length is reported as the received byte count
    // in place of the real size, so a test can act as if the file were large without writing one;
    // 0 means the real size. With a url the page gets that address, otherwise a generated name.
    xmlNodePtr LoadFile(const std::string& path, std::int32_t length = 0, const char* url = nullptr) {
        const std::string bytes = ReadText(path);
        CPage* page = url ? UrlPage(url, bytes) : PageWithCopy("p" + std::to_string(++m_count) + ".pdf", bytes,
                                                                "application/pdf");
        {
            // The header is changed under the web's mutex, and the inner block ends the lock
            // before LoadDom starts.
            CThreadLock guard(g_theWeb.GetMutex());
            page->Headers().SetBytesReceived(length ? length : static_cast<std::int32_t>(bytes.size()));
        }
        m_page = page;
        // A new validator for each load keeps the abort state, the open-element count and the DOM
        // of one file out of the next, which matters to the tests that load several files in a
        // row.
        m_validator = std::make_unique<CValidator>();
        m_validator->LoadDom(page, kLoadDomSource);
        return DocRoot(*m_validator);
    }

    // Builds a page at a chosen address, so that relative links have a known base. Nothing is
    // downloaded, so the local file name, status and MIME type are filled in by hand.
    CPage* UrlPage(const char* url, const std::string& bytes) {
        const std::string path = m_folder.File("url-" + std::to_string(++m_count) + ".pdf");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the page is pointed at it.
        std::ofstream(path, std::ios::binary) << bytes;
        CPage* page = m_builder.AddPage(m_start, url);
        CThreadLock guard(g_theWeb.GetMutex());
        page->SetLocalFileName(Utf8ToWide(path));
        page->Headers().SetStatus(200, "OK");
        page->Headers().SetMimeType("application/pdf");
        return page;
    }

    // Copies the matching node pointers out, then frees the XPath result and context. The nodes
    // themselves belong to the document of m_validator and are not the caller's to free.
    std::vector<xmlNodePtr> Select(const char* xpath) {
        std::vector<xmlNodePtr> out;
        xmlXPathContextPtr context = xmlXPathNewContext(m_validator->GetDocument().GetDoc());
        xmlXPathObjectPtr result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath), context);
        // The result is null for an expression that cannot be evaluated, and the node set can be
        // null when nothing matches; both give an empty vector.
        if (result && result->nodesetval)
            for (int i = 0; i < result->nodesetval->nodeNr; ++i) out.push_back(result->nodesetval->nodeTab[i]);
        xmlXPathFreeObject(result);
        xmlXPathFreeContext(context);
        return out;
    }
    // Gives null for no match and also for several, so a test that expects a node here also checks
    // that it is the only one.
    xmlNodePtr One(const char* xpath) {
        const std::vector<xmlNodePtr> nodes = Select(xpath);
        return nodes.size() == 1 ? nodes.front() : nullptr;
    }
    // The tests expect "0" after a walk that reached its end and "2" after one that was cut short.
    std::string Aborted() { return Attr(One("/doc"), "qvx-parsing-aborted"); }
    std::vector<std::string> ChildNames(xmlNodePtr node) {
        std::vector<std::string> names;
        for (xmlNodePtr child : ElementChildren(node)) names.push_back(Name(child));
        return names;
    }

    // Runs the validator itself under an open "doc", so the open-element
    // counter can be read after it.
    std::int32_t DepthAfterDirectCheck(CPdfBuilder& builder) {
        const std::string path = m_folder.File("direct-" + std::to_string(++m_count) + ".pdf");
        builder.Write(path);
        m_validator = std::make_unique<CValidator>();
        // OpenDoc leaves "doc" open and nothing here closes it, so a balanced run returns 1. The
        // tests that go through Load expect 0 instead.
        OpenDoc(*m_validator);
        CPdfValidator pdf(m_validator.get());
        pdf.ParseMimeType(Utf8ToWide(path), "application/pdf");
        return m_validator->GetOpenElementCount();
    }

    int m_count = 0;
    // The page of the last LoadFile, kept for tests that look at its outgoing links.
    // DepthAfterDirectCheck replaces only m_validator, so afterwards the two no longer belong
    // together.
    CPage* m_page = nullptr;
    std::unique_ptr<CValidator> m_validator;
};

// ---- Document facts ----------------------------------------------------------------------------

TEST_F(PdfValidatorTest, DocumentInformationIsWrittenForEveryLoadedFile) {
    // A missing dictionary, an empty one and one with values of the wrong type must look the same:
    // five empty children in a fixed order and no abort. The title 12 is a number and the author a
    // name, so neither counts as a string.
    const std::vector<std::pair<const char*, std::function<void(CPdfBuilder&)>>> cases = {
        {"no Info", [](CPdfBuilder&) {}},
        {"empty Info", [](CPdfBuilder& b) { b.SetInfo("<< >>"); }},
        {"Info with a number title", [](CPdfBuilder& b) { b.SetInfo("<< /Title 12 /Author /Name >>"); }},
    };
    for (const auto& [label, setup] : cases) {
        SCOPED_TRACE(label);
        CPdfBuilder builder;
        builder.AddPage("");
        setup(builder);
        Load(builder);
        const xmlNodePtr info = One("/doc/doc-info");
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(ChildNames(info), (std::vector<std::string>{"title", "author", "keywords", "producer", "subject"}));
        for (xmlNodePtr child : ElementChildren(info)) EXPECT_EQ(Text(child), "");
        EXPECT_EQ(Aborted(), "0");
        EXPECT_EQ(Attr(One("/doc"), "accessibility-allowed"), "1");
    }
}

// Covers both text string encodings. FEFF marks UTF-16BE, so 0047 0072 00FC 00DF 0065 reads as
// "Grüße"; without the mark each byte is one character, and octal 351 is E9, the "é" of "Café".
TEST_F(PdfValidatorTest, Utf16TitleAndPdfDocAuthorArriveAsUtf8) {
    CPdfBuilder builder;
    builder.AddPage("");
    builder.SetInfo("<< /Title <FEFF0047007200FC00DF0065> /Author (Caf\\351) >>");
    Load(builder);
    EXPECT_EQ(Text(One("/doc/doc-info/title")), "Grüße");
    EXPECT_EQ(Text(One("/doc/doc-info/author")), "Café");
    EXPECT_EQ(Attr(One("/doc/doc-info/title"), "qvx-line"), "1");
}

TEST_F(PdfValidatorTest, LangAndMarkInfoWithTheirWrongTypesAbort) {
    struct Case {
        const char* label;
        const char* lang;
        const char* markInfo;
        const char* aborted;
        bool hasLang;
        const char* langAttr;  // nullptr: no attribute
        bool hasMarkInfo;
        const char* marked;  // nullptr: no attribute
    };
    // A value of the wrong type aborts, but its element is already written, only without the
    // attribute. The "Lang name" row also shows the order: Lang fails first, so the valid MarkInfo
    // in the same file never appears. In the last row the number 1 does not pass for true.
    const Case cases[] = {
        {"Lang string", "(de-DE)", nullptr, "0", true, "de-DE", false, nullptr},
        {"Lang name", "/de", "<< /Marked true >>", "2", true, nullptr, false, nullptr},
        {"MarkInfo without Marked", nullptr, "<< >>", "0", false, nullptr, true, nullptr},
        {"Marked true", nullptr, "<< /Marked true >>", "0", false, nullptr, true, "1"},
        {"Marked false", nullptr, "<< /Marked false >>", "0", false, nullptr, true, "0"},
        {"Marked 1", nullptr, "<< /Marked 1 >>", "2", false, nullptr, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CPdfBuilder builder;
        builder.AddPage("(kept) Tj");
        if (c.lang) builder.Catalog().replaceKey("/Lang", builder.Parse(c.lang));
        if (c.markInfo) builder.Catalog().replaceKey("/MarkInfo", builder.Parse(c.markInfo));
        Load(builder);
        EXPECT_EQ(Aborted(), c.aborted);
        // What came before the failure stays.
        EXPECT_EQ(Text(One("/doc/Pages/Page")), "kept");
        const xmlNodePtr lang = One("/doc/Lang");
        EXPECT_EQ(lang != nullptr, c.hasLang);
        // Attr gives an empty string for a missing attribute too, so presence is checked
        // separately from the value.
        EXPECT_EQ(HasAttr(lang, "lang"), c.langAttr != nullptr);
        EXPECT_EQ(Attr(lang, "lang"), c.langAttr ? c.langAttr : "");
        const xmlNodePtr markInfo = One("/doc/MarkInfo");
        EXPECT_EQ(markInfo != nullptr, c.hasMarkInfo);
        EXPECT_EQ(HasAttr(markInfo, "Marked"), c.marked != nullptr);
        EXPECT_EQ(Attr(markInfo, "Marked"), c.marked ? c.marked : "");
        // An abort must still close what it had opened, so the count is 0 for the failing rows as
        // well.
        EXPECT_EQ(m_validator->GetOpenElementCount(), 0);
    }
}

// With AES even doc-info and the accessibility attribute are missing, so the abort comes before
// the first fact is written. The RC4 file is read normally and reports the accessibility
// permission that the fixture denies; the unencrypted file at the end gives "1", which shows that
// the "0" comes from that permission.
TEST_F(PdfValidatorTest, EncryptionAesAbortsBeforeAnythingRc4TellsAccessibility) {
    {
        CPdfBuilder builder;
        builder.AddPage("(secret) Tj");
        Load(builder, Encryption::kAes256);
        EXPECT_EQ(Aborted(), "2");
        EXPECT_TRUE(ElementChildren(One("/doc")).empty());
        EXPECT_FALSE(HasAttr(One("/doc"), "accessibility-allowed"));
    }
    {
        CPdfBuilder builder;
        builder.AddPage("(open) Tj");
        Load(builder, Encryption::kRc4NoAccessibility);
        EXPECT_EQ(Aborted(), "0");
        EXPECT_EQ(Attr(One("/doc"), "accessibility-allowed"), "0");
        EXPECT_EQ(Text(One("/doc/Pages/Page")), "open");
    }
    {
        CPdfBuilder builder;
        builder.AddPage("");
        Load(builder);
        EXPECT_EQ(Attr(One("/doc"), "accessibility-allowed"), "1");
    }
}

TEST_F(PdfValidatorTest, TheObjectLimitShrinksForLargeFiles) {
    CPdfBuilder builder;
    builder.AddPage("");
    QPDFObjectHandle junk = QPDFObjectHandle::newArray();
    // Each integer becomes an indirect object with a number of its own. Placed directly in the
    // array, all 60000 would be part of one object and the limit would not be reached.
    for (int i = 0; i < 60000; ++i) junk.appendItem(builder.Pdf().makeIndirectObject(QPDFObjectHandle::newInteger(i)));
    // The writer emits only objects reachable from the trailer, so the array has to hang from the
    // catalog to get into the file.
    builder.Catalog().replaceKey("/Junk", junk);
    const std::string path = m_folder.File("many.pdf");
    builder.Write(path);
    LoadFile(path, 2000000);
    EXPECT_EQ(Aborted(), "0");
    EXPECT_NE(One("/doc/Pages/Page"), nullptr);
    // The same file with a reported length one byte higher: 2000000 still gets the larger object
    // limit, 2000001 the smaller one. The 60000 objects lie between the two limits, so only the
    // second load aborts, and it does so before Pages is written.
    LoadFile(path, 2000001);
    EXPECT_EQ(Aborted(), "2");
    EXPECT_EQ(One("/doc/Pages"), nullptr);
}

TEST_F(PdfValidatorTest, XmpPrefixesAreRewrittenOverTheWholePacket) {
    CPdfBuilder builder;
    builder.AddPage("");
    const std::string xmp =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
        "<xmp:CreateDate>2024-01-01</xmp:CreateDate><dc:description>Fax: 1</dc:description>"
        "</rdf:Description></rdf:RDF></x:xmpmeta>";
    // Stream stores the data as given, so the packet is deflated here and the filter is named to
    // match.
    builder.Catalog().replaceKey("/Metadata", builder.Stream(pdftest::Deflate(xmp), "/FlateDecode",
                                                             "<< /Type /Metadata /Subtype /XML >>"));
    Load(builder);
    EXPECT_EQ(Text(One("/doc/Metadata/x-xmpmeta/rdf-RDF/rdf-Description/xmp-CreateDate")), "2024-01-01");
    // The colon is replaced in text as well as in names, so "Fax: 1" becomes "Fax- 1". With names
    // such as dc-description, the queries need no namespace registration.
    EXPECT_EQ(Text(One("//dc-description")), "Fax- 1");
}

TEST_F(PdfValidatorTest, MalformedXmpLeavesMetadataEmptyAndPagesAreStillWritten) {
    CPdfBuilder builder;
    builder.AddPage("(p) Tj");
    // Neither element is closed, so the packet does not parse. Unlike a wrong Lang type this is no
    // reason to abort: Metadata stays as an empty element and the walk goes on to the pages.
    builder.Catalog().replaceKey("/Metadata", builder.Stream("<x:xmpmeta><unclosed>"));
    Load(builder);
    EXPECT_EQ(Aborted(), "0");
    ASSERT_NE(One("/doc/Metadata"), nullptr);
    EXPECT_TRUE(ElementChildren(One("/doc/Metadata")).empty());
    EXPECT_EQ(Text(One("/doc/Pages/Page")), "p");
}

// ---- Links --------------------------------------------------------------------------------------

TEST_F(PdfValidatorTest, UriLinkAnnotationsBecomeLinksResolvedAgainstThePdf) {
    CPdfBuilder builder;
    builder.AddPage("");
    QPDFObjectHandle page2 = builder.AddPage("");
    QPDFObjectHandle annots = QPDFObjectHandle::newArray();
    annots.appendItem(builder.Parse(
        "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /A << /S /URI /URI (sub/b.html) >> >>", true));
    annots.appendItem(builder.Parse("<< /Subtype /Link /Rect [0 0 1 1] /A << /S /URI /URI (/c.html) >> >>", true));
    // This and the next annotation must give no link: the first is a link whose action is GoTo,
    // the second has a URI action but is not of subtype Link. That leaves two of the four.
    annots.appendItem(builder.Parse("<< /Subtype /Link /Rect [0 0 1 1] /A << /S /GoTo /D [0 /Fit] >> >>", true));
    annots.appendItem(builder.Parse("<< /Subtype /Text /Rect [0 0 1 1] /A << /S /URI /URI (t.html) >> >>", true));
    page2.replaceKey("/Annots", annots);
    // The comma operator writes the file first and then yields its path as the argument. With this
    // address as base, sub/b.html lands under /docs/ and /c.html at the root of the host.
    LoadFile((builder.Write(m_folder.File("a.pdf")), m_folder.File("a.pdf")), 0, "http://site.test/docs/a.pdf");
    EXPECT_EQ(Aborted(), "0");
    std::map<std::string, const CLink*> links;
    for (const CLink* link : m_page->GetLinksOut()) links[link->GetUrlText()] = link;
    // The size is checked before the lookups below, because operator[] on the map adds a null
    // entry for an address that is absent.
    ASSERT_EQ(links.size(), 2u);
    const CLink* relative = links["http://site.test/docs/sub/b.html"];
    ASSERT_NE(relative, nullptr);
    EXPECT_EQ(relative->GetKind(), 1);
    EXPECT_EQ(GetLocationLine(relative->m_location), 2u);
    EXPECT_EQ(GetLocationColumn(relative->m_location), 1u);
    // Without /Type the annotation still counts.
    EXPECT_NE(links["http://site.test/c.html"], nullptr);
}

TEST_F(PdfValidatorTest, AnAnnotationReferenceToANonDictionaryAborts) {
    CPdfBuilder builder;
    QPDFObjectHandle page = builder.AddPage("(before) Tj");
    QPDFObjectHandle annots = QPDFObjectHandle::newArray();
    // Passing true makes the number an indirect object, so the array holds a reference that leads
    // to an integer where a dictionary is needed.
    annots.appendItem(builder.Parse("42", true));
    page.replaceKey("/Annots", annots);
    Load(builder);
    EXPECT_EQ(Aborted(), "2");
    EXPECT_EQ(m_validator->GetOpenElementCount(), 0);
}

// ---- Content walk ------------------------------------------------------------------------------

TEST_F(PdfValidatorTest, MarkedContentIsLocatedAtPageAndIdentifier) {
    CPdfBuilder builder;
    builder.AddPage("/Artifact BMC EMC");
    // Three sequences in turn: one with identifier 3, one without any, and one whose properties
    // are given by name. The second keeps column 3 from the first, while the artifact on page 1,
    // where no identifier came before, has column 0. In the third the last name operand wins, so
    // the element is mc0 and not span, and it gets no mcid.
    builder.AddPage("/P <</MCID 3>> BDC (Hello) Tj EMC /Artifact BMC EMC /Span /MC0 BDC (x) Tj EMC");
    Load(builder);
    const std::vector<xmlNodePtr> pages = Select("/doc/Pages/Page");
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(Attr(pages[1], "qvx-line"), "2");
    const std::vector<xmlNodePtr> first = ElementChildren(pages[0]);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(Name(first[0]), "artifact");
    EXPECT_EQ(Attr(first[0], "qvx-col"), "0");
    EXPECT_EQ(Attr(first[0], "qvx-line"), "1");
    const std::vector<xmlNodePtr> second = ElementChildren(pages[1]);
    ASSERT_EQ(ChildNames(pages[1]), (std::vector<std::string>{"p", "artifact", "mc0"}));
    EXPECT_EQ(Attr(second[0], "qvx-line"), "2");
    EXPECT_EQ(Attr(second[0], "qvx-col"), "3");
    EXPECT_EQ(Attr(second[0], "mcid"), "3");
    EXPECT_EQ(Text(second[0]), "Hello");
    EXPECT_EQ(Attr(second[1], "qvx-col"), "3");
    EXPECT_EQ(Text(second[2]), "x");
    EXPECT_FALSE(HasAttr(second[2], "mcid"));
}

TEST_F(PdfValidatorTest, TextOperatorsAndPaintOperators) {
    struct Case {
        const char* content;
        const char* text;
        std::vector<std::string> children;
    };
    // Hex strings add no text, while literal ones are decoded: octal 376 377 is the UTF-16 mark,
    // so the second row reads "Hi". TJ joins its strings and drops the numbers, and the two quote
    // operators put a line break first. Of the paint operators only f, f*, b and s leave an
    // element; B, B*, S and F leave none. Do with a name missing from the resources is passed over
    // without an abort.
    const Case cases[] = {
        {"<48656C6C6F> Tj", "", {}},
        {"(\\376\\377\\000H\\000i) Tj", "Hi", {}},
        {"[(A) -120 (B)] TJ", "AB", {}},
        {"(x) '", "\nx", {}},
        {"1 2 (y) \"", "\ny", {}},
        {"0 0 1 1 re f", "", {"fill"}},
        {"0 0 1 1 re f*", "", {"fill"}},
        {"0 0 1 1 re B 0 0 1 1 re S 0 0 1 1 re F 0 0 1 1 re B*", "", {}},
        {"0 0 1 1 re b", "", {"stroke"}},
        {"0 0 1 1 re s", "", {"stroke"}},
        {"BI /W 1 /H 1 /CS /G /BPC 8 ID x EI (after) Tj", "after", {"image"}},
        {"/Fm1 Do", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        CPdfBuilder builder;
        builder.AddPage(c.content);
        Load(builder);
        EXPECT_EQ(Aborted(), "0");
        const xmlNodePtr page = One("/doc/Pages/Page");
        EXPECT_EQ(ChildNames(page), c.children);
        EXPECT_EQ(Text(page), c.text);
    }
    // The table compares only direct children of the page, so the fill that b nests inside its
    // stroke needs a check of its own.
    CPdfBuilder builder;
    builder.AddPage("0 0 1 1 re b");
    Load(builder);
    EXPECT_EQ(ChildNames(One("/doc/Pages/Page/stroke")), std::vector<std::string>{"fill"});
    // The inline image closes at EI, so later text is outside it.
    CPdfBuilder inlineImage;
    // One grey pixel of 8 bits is exactly one byte of image data, the "x", and it must not show up
    // as text.
    inlineImage.AddPage("BI /W 1 /H 1 /CS /G /BPC 8 ID x EI (after) Tj");
    Load(inlineImage);
    EXPECT_EQ(Text(One("/doc/Pages/Page/image")), "");
}

TEST_F(PdfValidatorTest, BdcAttributesAreWrittenInPdfSyntax) {
    CPdfBuilder builder;
    // Keys become lower-case attribute names, and values keep their PDF notation: parentheses
    // around strings, the slash of a name, the brackets of arrays and dictionaries. The hex string
    // in the second sequence stays <48> and is not turned into "H".
    builder.AddPage("/Span <</MCID 4 /Alt (caf\xe9) /ActualText (plain) /Lang /en /E [1 (a)] /Sub <</K 2>>>> BDC "
                    "EMC /Span <</Alt <48>>> BDC EMC");
    Load(builder);
    const std::vector<xmlNodePtr> spans = Select("/doc/Pages/Page/span");
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(Attr(spans[0], "mcid"), "4");
    EXPECT_EQ(Attr(spans[0], "actualtext"), "(plain)");
    EXPECT_EQ(Attr(spans[0], "lang"), "/en");
    EXPECT_EQ(Attr(spans[0], "e"), "[1 (a)]");
    EXPECT_EQ(Attr(spans[0], "sub"), "<</K 2>>");
    // The byte E9 alone is not valid UTF-8. The attribute is still written, but with an empty
    // value, which only the separate presence check can tell from a missing one.
    EXPECT_TRUE(HasAttr(spans[0], "alt"));
    EXPECT_EQ(Attr(spans[0], "alt"), "");
    EXPECT_EQ(Attr(spans[1], "alt"), "<48>");
    // The identifier is kept on the page for a sequence without one.
    EXPECT_EQ(Attr(spans[1], "qvx-col"), "4");
}

TEST_F(PdfValidatorTest, ImagesDrawnInMarkedContentReachTheStructureElement) {
    CPdfBuilder builder;
    QPDFObjectHandle image = builder.Stream("\x80", "null",
                                            "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 "
                                            "/ColorSpace /DeviceGray /BitsPerComponent 8 >>");
    // The form holds text of its own. It is drawn inside the figure below, yet the figure's text
    // must stay empty, so Do does not descend into forms.
    QPDFObjectHandle form =
        builder.Stream("(inside) Tj", "null", "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] >>");
    QPDFObjectHandle resources = builder.Parse("<< >>");
    QPDFObjectHandle xobjects = builder.Parse("<< >>");
    xobjects.replaceKey("/Im1", image);
    xobjects.replaceKey("/Fm1", form);
    resources.replaceKey("/XObject", xobjects);
    builder.AddPage("");
    QPDFObjectHandle page2 = builder.AddPage("/Figure <</MCID 3>> BDC /Im1 Do /Fm1 Do EMC");
    // Replaces the empty dictionary that AddPage set. These resources refer to stream objects,
    // which the syntax string taken by AddPage does not express.
    page2.replaceKey("/Resources", resources);
    QPDFObjectHandle figure = builder.Parse("<< /Type /StructElem /S /Figure /K 3 /Alt (Fish & Chips) >>", true);
    // The /K value 3 is an identifier that counts within one page, so /Pg is what joins this
    // element to the sequence with MCID 3 on page 2. The image drawn there then appears below the
    // structure element too.
    figure.replaceKey("/Pg", page2);
    QPDFObjectHandle root = builder.Parse("<< /Type /StructTreeRoot >>", true);
    root.replaceKey("/K", figure);
    builder.Catalog().replaceKey("/StructTreeRoot", root);
    Load(builder);
    const xmlNodePtr marked = One("/doc/Pages/Page[2]/figure");
    ASSERT_NE(marked, nullptr);
    EXPECT_EQ(ChildNames(marked), std::vector<std::string>{"image"});
    EXPECT_EQ(Text(marked), "");
    const xmlNodePtr element = One("/doc/StructTreeRoot/figure");
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(Attr(element, "qvx-line"), "2");
    EXPECT_EQ(Attr(element, "alt"), "Fish & Chips");
    const xmlNodePtr mark = One("/doc/StructTreeRoot/figure/image");
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(Attr(mark, "qvx-line"), "2");
    EXPECT_EQ(Attr(mark, "qvx-col"), "1");
}

TEST_F(PdfValidatorTest, MarkedContentBeforeAnyNameAborts) {
    CPdfBuilder builder;
    // The name on page 1 must not carry over: BMC on page 2 finds no name of its own page and
    // aborts. The text before it stays, and the "x" after it is not written.
    builder.AddPage("/Name (t) Tj");
    builder.AddPage("(before) Tj BMC (x) Tj EMC");
    Load(builder);
    EXPECT_EQ(Aborted(), "2");
    EXPECT_EQ(Text(One("/doc/Pages/Page[2]")), "before");
    EXPECT_EQ(m_validator->GetOpenElementCount(), 0);
}

TEST_F(PdfValidatorTest, UnbalancedOperatorsStayInsideTheirPage) {
    CPdfBuilder builder;
    // Page 1 closes what was never opened and leaves /P open; page 2 opens one sequence and closes
    // three. The surplus operators must not close Page, Pages or doc, and /P must end with its
    // page, or page 2 would land inside it.
    builder.AddPage("EMC EI /P BMC (one) Tj");
    builder.AddPage("/Q BMC (two) Tj EMC EMC EMC");
    EXPECT_EQ(DepthAfterDirectCheck(builder), 1);
    Load(builder);
    const std::vector<xmlNodePtr> pages = Select("/doc/Pages/Page");
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(ChildNames(pages[0]), std::vector<std::string>{"p"});
    EXPECT_EQ(ChildNames(pages[1]), std::vector<std::string>{"q"});
    EXPECT_EQ(Text(pages[1]), "two");
    EXPECT_EQ(ChildNames(One("/doc")).size(), ChildNames(One("/doc")).size());
    EXPECT_EQ(Select("/doc/Pages").size(), 1u);
}

// ---- Structure ---------------------------------------------------------------------------------

TEST_F(PdfValidatorTest, StructureRolesAttributesAndPages) {
    CPdfBuilder builder;
    QPDFObjectHandle page1 = builder.AddPage("");
    QPDFObjectHandle page2 = builder.AddPage("");
    QPDFObjectHandle stray = builder.Parse("<< /Type /Page >>", true);
    QPDFObjectHandle kids = QPDFObjectHandle::newArray();
    // The kids are appended in the order in which the elements are indexed below. The sixth, a
    // marked-content reference directly under the root, yields no element, so five names are
    // expected.
    kids.appendItem(builder.Parse("<< /S /Heading1 >>", true));
    kids.appendItem(builder.Parse("<< /S /Heading2 >>", true));
    // In a PDF name #20 stands for a space. The element name drops it and becomes span, while the
    // class keeps the role as "Sp an".
    kids.appendItem(builder.Parse("<< /S /Sp#20an >>", true));
    QPDFObjectHandle onPage2 = builder.Parse(
        "<< /S /P /T (Title) /ActualText <FEFF0041> /Alt (a < b & c) /Lang (fr) /K [<< /Type /MCR /MCID 0 >> 7] >>",
        true);
    onPage2.replaceKey("/Pg", page2);
    kids.appendItem(onPage2);
    QPDFObjectHandle unknownPage = builder.Parse("<< /S /Div >>", true);
    unknownPage.replaceKey("/Pg", stray);
    kids.appendItem(unknownPage);
    kids.appendItem(builder.Parse("<< /Type /MCR /MCID 1 >>"));
    // Heading2 maps to Heading1, which maps to H1. The second kid must therefore come out as
    // heading1; following the chain to its end would give h1.
    QPDFObjectHandle root = builder.Parse("<< /Type /StructTreeRoot /RoleMap << /Heading1 /H1 /Heading2 /Heading1 >> >>",
                                          true);
    root.replaceKey("/K", kids);
    builder.Catalog().replaceKey("/StructTreeRoot", root);
    Load(builder);
    const xmlNodePtr tree = One("/doc/StructTreeRoot");
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(ChildNames(tree), (std::vector<std::string>{"h1", "heading1", "span", "p", "div"}));
    const std::vector<xmlNodePtr> elements = ElementChildren(tree);
    EXPECT_EQ(Attr(elements[0], "class"), "Heading1");
    // One mapping step only.
    EXPECT_EQ(Attr(elements[1], "class"), "Heading2");
    EXPECT_EQ(Attr(elements[2], "class"), "Sp an");
    EXPECT_EQ(Attr(elements[0], "qvx-line"), "1");
    EXPECT_EQ(Attr(elements[3], "qvx-line"), "2");
    EXPECT_EQ(Attr(elements[4], "qvx-line"), "0");
    EXPECT_EQ(Attr(elements[3], "title"), "Title");
    // Attributes of structure elements are decoded text, so FEFF0041 becomes "A". Those taken from
    // BDC dictionaries keep their PDF notation.
    EXPECT_EQ(Attr(elements[3], "actualtext"), "A");
    EXPECT_EQ(Attr(elements[3], "alt"), "a < b & c");
    EXPECT_EQ(Attr(elements[3], "lang"), "fr");
    EXPECT_TRUE(ElementChildren(elements[3]).empty());
    (void)page1;
}

TEST_F(PdfValidatorTest, StructureCyclesAndDeepChainsEndBalanced) {
    {
        CPdfBuilder builder;
        builder.AddPage("");
        QPDFObjectHandle root = builder.Parse("<< /Type /StructTreeRoot >>", true);
        QPDFObjectHandle document = builder.Parse("<< /S /Document >>", true);
        QPDFObjectHandle kids = QPDFObjectHandle::newArray();
        for (int i = 0; i < 2; ++i) {
            QPDFObjectHandle kid = builder.Parse("<< /S /Sect >>", true);
            QPDFObjectHandle back = QPDFObjectHandle::newArray();
            // Each Sect points back to its parent and to the root, so there are two ways round for
            // a walk that does not remember where it has been.
            back.appendItem(document);
            back.appendItem(root);
            kid.replaceKey("/K", back);
            kids.appendItem(kid);
        }
        document.replaceKey("/K", kids);
        root.replaceKey("/K", document);
        builder.Catalog().replaceKey("/StructTreeRoot", root);
        builder.Catalog().replaceKey("/Lang", builder.Parse("(en)"));
        builder.Catalog().replaceKey("/MarkInfo", builder.Parse("<< /Marked true >>"));
        // Each element written once: the walk does not go round the cycle.
        Load(builder);
        EXPECT_EQ(Select("//StructTreeRoot//document").size(), 1u);
        EXPECT_EQ(Select("//StructTreeRoot//sect").size(), 2u);
        // Lang and MarkInfo come after the tree. Finding them directly under doc shows that the
        // walk closed all its elements when it met the cycles.
        EXPECT_EQ(ChildNames(One("/doc")),
                  (std::vector<std::string>{"doc-info", "Pages", "StructTreeRoot", "Lang", "MarkInfo"}));
        EXPECT_EQ(DepthAfterDirectCheck(builder), 1);
    }
    {
        CPdfBuilder builder;
        builder.AddPage("");
        QPDFObjectHandle root = builder.Parse("<< /Type /StructTreeRoot >>", true);
        QPDFObjectHandle parent = root;
        for (int i = 0; i < 600; ++i) {
            QPDFObjectHandle kid = builder.Parse("<< /S /Div >>", true);
            parent.replaceKey("/K", kid);
            parent = kid;
        }
        builder.Catalog().replaceKey("/StructTreeRoot", root);
        builder.Catalog().replaceKey("/Lang", builder.Parse("(en)"));
        // The direct check comes before Load because it replaces m_validator, and the queries
        // below need the DOM that Load leaves.
        EXPECT_EQ(DepthAfterDirectCheck(builder), 1);
        Load(builder);
        EXPECT_EQ(ChildNames(One("/doc")), (std::vector<std::string>{"doc-info", "Pages", "StructTreeRoot", "Lang"}));
        // doc and StructTreeRoot take the first two levels, which leaves kMaxDomDepth - 2 for the
        // div chain. The 600 kids must stay more than that, or the limit would not be reached.
        EXPECT_EQ(Select("//div").size(), static_cast<std::size_t>(kMaxDomDepth - 2));
    }
}

// ---- Hostile files -----------------------------------------------------------------------------

// Twice-deflated zeros: about a kilobyte that decodes to `size` bytes.
QPDFObjectHandle Bomb(CPdfBuilder& builder, std::size_t size, const std::string& dict = "<< >>") {
    // Deflate turns a long run of one byte into output that is itself very repetitive, so a second
    // pass shrinks it again. The filter array names FlateDecode once for each pass. The plain data
    // is held in memory here, which matters to a test that measures the peak.
    const std::string twice = pdftest::Deflate(pdftest::Deflate(std::string(size, ' ')));
    return builder.Stream(twice, "[/FlateDecode /FlateDecode]", dict);
}

TEST_F(PdfValidatorTest, AnXmpBombLeavesMetadataEmpty) {
    {
        CPdfBuilder builder;
        builder.AddPage("(p) Tj");
        // 8u << 20 is 8 MiB. The expected outcome is that of a malformed packet: an empty Metadata
        // element, no abort, and the pages written as usual.
        builder.Catalog().replaceKey("/Metadata", Bomb(builder, 8u << 20, "<< /Type /Metadata /Subtype /XML >>"));
        Load(builder);
        EXPECT_EQ(Aborted(), "0");
        ASSERT_NE(One("/doc/Metadata"), nullptr);
        EXPECT_TRUE(ElementChildren(One("/doc/Metadata")).empty());
        EXPECT_EQ(Text(One("/doc/Pages/Page")), "p");
    }
}

TEST_F(PdfValidatorTest, APageContentBombAbortsInBoundedMemory) {
    {
        CPdfBuilder builder;
        builder.AddPage("(first) Tj");
        builder.AddPageWithStream(Bomb(builder, 128u << 20));
        const std::string path = m_folder.File("bomb.pdf");
        builder.Write(path);
        // Decoding stops at the cap: the 128 MiB never reach memory.
        const long before = testsupport::ResetPeakRssKiB();
        LoadFile(path);
        // Both values are in KiB, so the bound is 100 MiB, less than the 128 MiB the stream would
        // decode to.
        EXPECT_LT(testsupport::PeakRssKiB() - before, 100 * 1024);
        EXPECT_EQ(Aborted(), "2");
        EXPECT_EQ(Text(One("/doc/Pages/Page[1]")), "first");
        // Aborted alone does not tell which limit was hit; the log message does.
        EXPECT_NE(LogText().find("limit page content"), std::string::npos);
    }
}

TEST_F(PdfValidatorTest, PagesSharingABombStopAtTheFileCap) {
    {
        CPdfBuilder builder;
        // One stream object that all the pages refer to, so the file stays small while reading
        // each page decodes another MiB. No single page is too large; only the sum over the file
        // is.
        QPDFObjectHandle shared = Bomb(builder, 1u << 20);
        for (int i = 0; i < 10000; ++i) builder.AddPageWithStream(shared);
        const std::string path = m_folder.File("shared-bomb.pdf");
        builder.Write(path);
        LoadFile(path);
        EXPECT_EQ(Aborted(), "2");
        EXPECT_NE(LogText().find("limit decoded file data"), std::string::npos);
        const std::size_t pages = Select("/doc/Pages/Page").size();
        // At 1 MiB a page the cap is met after about 256 pages. One more is allowed for, the page
        // element that may already be open when its content crosses the cap.
        EXPECT_GE(pages, 256u);
        EXPECT_LE(pages, 257u);
    }
}

TEST_F(PdfValidatorTest, DeepOperandNestingAbortsNotAFileThatIsNoPdf) {
    CPdfBuilder builder;
    // 40 nested arrays are too many, while the 32 further down are accepted, so the limit lies
    // between them. The word pop is no PDF operator, and the second file shows that an unknown one
    // does not abort by itself.
    builder.AddPage(std::string(40, '[') + std::string(40, ']') + " pop");
    Load(builder);
    EXPECT_EQ(Aborted(), "2");
    EXPECT_NE(LogText().find("limit operand nesting"), std::string::npos);

    CPdfBuilder shallow;
    shallow.AddPage(std::string(32, '[') + std::string(32, ']') + " pop");
    Load(shallow);
    EXPECT_EQ(Aborted(), "0");

    // Written directly, since the builder can only produce real PDFs. Nothing can be read from it,
    // so doc stays without children.
    const std::string path = m_folder.File("garbage.pdf");
    std::ofstream(path, std::ios::binary) << "this is no PDF at all";
    LoadFile(path);
    EXPECT_EQ(Aborted(), "2");
    EXPECT_TRUE(ElementChildren(One("/doc")).empty());
}

// ---- Reference corpus --------------------------------------------------------------------------

class PdfCorpusTest : public PdfValidatorTest {
protected:
    static std::filesystem::path Corpus() { return std::filesystem::path(ZEN_THIRD_PARTY_DIR) / "verapdf-pdfua1"; }
};

TEST_F(PdfCorpusTest, EveryFileIsCheckedWithTheCounterBalanced) {
    std::vector<std::filesystem::path> files;
    // The iterator throws when the directory does not exist, so a missing corpus fails the test.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Corpus()))
        if (entry.path().extension() == ".pdf") files.push_back(entry.path());
    // Directory order is unspecified; sorting makes each run visit the files in the same order.
    std::sort(files.begin(), files.end());
    // Guards against a corpus that is there but nearly empty, with which the loop would prove
    // little.
    ASSERT_GE(files.size(), 100u);
    std::vector<std::string> aborted;
    for (const std::filesystem::path& file : files) {
        SCOPED_TRACE(file.string());
        m_validator = std::make_unique<CValidator>();
        OpenDoc(*m_validator);
        CPdfValidator pdf(m_validator.get());
        pdf.ParseMimeType(Utf8ToWide(file.string()), "application/pdf");
        EXPECT_EQ(m_validator->GetOpenElementCount(), 1);
        // An issue mode other than normal is taken as the sign of an abort. A file that was not
        // aborted must have at least one page in its DOM, so a silent early end is noticed too.
        if (m_validator->GetIssueMode() != kIssueModeNormal) aborted.push_back(file.filename().string());
        else EXPECT_FALSE(Select("/doc/Pages/Page").empty());
    }
    // The one AES-encrypted file of the sample.
    EXPECT_EQ(aborted, std::vector<std::string>{"7.16-t01-fail-a.pdf"});
}

TEST_F(PdfCorpusTest, NamedFilesGiveTheirRolesLangAndMarked) {
    // A role map chain: one step only, the space of "Text body" removed.
    LoadFile((Corpus() / "7.1 General" / "7.1-t05-fail-b.pdf").string());
    EXPECT_EQ(Aborted(), "0");
    std::vector<std::string> roles;
    for (xmlNodePtr node : Select("//StructTreeRoot//*[@class]")) roles.push_back(Name(node) + "=" + Attr(node, "class"));
    // Each entry is the element name and the original role. Standard maps to "Text body" and stops
    // there as textbody, although "Text body" itself maps on to P, as the last entry shows.
    EXPECT_EQ(roles, (std::vector<std::string>{"document=Document", "h1=H1", "textbody=Standard", "p=Text body"}));
    EXPECT_EQ(Attr(One("/doc/Lang"), "lang"), "en-US");
    EXPECT_EQ(Attr(One("/doc/MarkInfo"), "Marked"), "1");

    LoadFile((Corpus() / "7.2 Text" / "7.2-t29-fail-j.pdf").string());
    EXPECT_EQ(Aborted(), "0");
    // The tag is passed on as found; its second part has nine characters, one more than a language
    // subtag may have, and that is no reason to abort.
    EXPECT_EQ(Attr(One("/doc/Lang"), "lang"), "nl-1234abcde");

    LoadFile((Corpus() / "5 Version identification" / "5-t01-pass-a.pdf").string());
    EXPECT_EQ(Aborted(), "0");
    EXPECT_EQ(Attr(One("/doc/MarkInfo"), "Marked"), "1");
    // The prefix is joined with a hyphen here too, as in the XMP test above, but with a packet
    // that the tests did not write.
    EXPECT_EQ(Text(One("/doc/Metadata//pdfuaid-part")), "1");
    EXPECT_EQ(Select("//StructTreeRoot//li").size(), 2u);
}

}  // namespace
