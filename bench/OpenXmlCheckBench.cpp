// The package validator over a typical word-processing document (about
// 30 KB of XML) and a ten-sheet workbook (about 1 MB of XML): inflate, parse
// and copy into a fresh page DOM. Bytes are the package's uncompressed XML.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "Check/OpenXmlValidator.h"
#include "Foundation/TextConvert.h"
#include "Linux/ZipPackage.h"
#include "TestFolders.h"

namespace {

// Initialised for its effect, before main starts the benchmarks. The value itself is not read.
[[maybe_unused]] const bool g_xml = testsupport::UseXmlLibrary();

using Entries = std::vector<std::pair<std::string, std::string>>;

constexpr char kRelTypes[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Builds a relationships part from pairs of short type and target. Ids count from rId1 in the
// order given, and the type is appended to kRelTypes, so "styles" becomes an address ending in
// /relationships/styles. Nothing is escaped: the strings must hold no quotes, ampersands or angle
// brackets.
std::string Rels(const std::vector<std::pair<std::string, std::string>>& typesAndTargets) {
    std::string xml = std::string(kZipEntryXmlDeclaration) +
                      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    int id = 0;
    for (const auto& [type, target] : typesAndTargets)
        xml += "<Relationship Id=\"rId" + std::to_string(++id) + "\" Type=\"" + kRelTypes + type + "\" Target=\"" +
               target + "\"/>";
    return xml + "</Relationships>";
}

Entries Docx() {
    std::string body;
    // A paragraph adds a little over 180 bytes, so the loop ends after about 160 of them. The
    // wrapping added below brings the part to roughly 30 KB.
    for (int i = 0; body.size() < 29000; ++i) {
        const std::string n = std::to_string(i);
        body += "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t>Paragraph " + n +
                "</w:t></w:r><w:r><w:t xml:space=\"preserve\"> of the report, with some words.</w:t></w:r></w:p>";
    }
    return {{"word/document.xml",
             std::string(kZipEntryXmlDeclaration) +
                 "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
                 body + "</w:body></w:document>"},
            {"word/_rels/document.xml.rels", Rels({{"styles", "styles.xml"}, {"settings", "settings.xml"}})}};
}

Entries Workbook() {
    Entries entries{{"xl/workbook.xml", std::string(kZipEntryXmlDeclaration) +
                                            "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/"
                                            "main\"><sheets/></workbook>"}};
    std::vector<std::pair<std::string, std::string>> relationships;
    for (int s = 1; s <= 10; ++s) {
        // The name is relative to the xl folder, as the relationship target needs it. The entry
        // itself gets the prefix further down: target worksheets/sheet3.xml stands for entry
        // xl/worksheets/sheet3.xml.
        const std::string name = "worksheets/sheet" + std::to_string(s) + ".xml";
        relationships.emplace_back("worksheet", name);
        std::string sheet = std::string(kZipEntryXmlDeclaration) +
                            "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
        // Rows are added until the sheet reaches 100,000 bytes, so ten sheets give about 1 MB. The
        // sheet number goes into each value, so the sheets are not copies of each other: row 2 of
        // sheet 3 holds 2 * 7 + 3 = 17 in all four columns.
        for (int row = 1; sheet.size() < 100000; ++row) {
            const std::string r = std::to_string(row);
            sheet += "<row r=\"" + r + "\">";
            for (const char* column : {"A", "B", "C", "D"})
                sheet += std::string("<c r=\"") + column + r + "\" t=\"n\"><v>" + std::to_string(row * 7 + s) + "</v></c>";
            sheet += "</row>";
        }
        entries.emplace_back("xl/" + name, sheet + "</sheetData></worksheet>");
    }
    // Comes after the loop, because only then does the list name all ten sheets.
    entries.emplace_back("xl/_rels/workbook.xml.rels", Rels(relationships));
    return entries;
}

void BM_OpenXmlCheck(benchmark::State& state) {
    const bool workbook = state.range(0) == 1;
    const Entries entries = workbook ? Workbook() : Docx();
    const char* type = workbook ? "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"
                                : "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    testsupport::CTempFolder folder("zen-openxml-bench");
    const std::wstring path = folder.WideFile("package.zip");
    // Counts the entries before compression, so the reported rate is for XML handled and not for
    // the size of the ZIP file.
    std::int64_t xmlBytes = 0;
    {
        // The block finishes and destroys the writer before the timed loop reads the package.
        // Within it each entry is opened, written and closed before the next one is opened.
        CZipPackageWriter writer;
        writer.Create(path);
        for (const auto& [name, data] : entries) {
            writer.OpenEntry(name.c_str());
            writer.Write(data.data(), data.size());
            writer.CloseEntry();
            xmlBytes += static_cast<std::int64_t>(data.size());
        }
        writer.Finish();
    }
    // The package stays on disk and only the validator, its owner and the document are new. Each
    // pass therefore reads the same file again and fills an empty document.
    for (auto _ : state) {
        CValidator owner;
        owner.GetDocument().Create();
        // The cast relies on libxml2 documents and nodes sharing their leading fields. The
        // document has to be created first, as its pointer is taken here.
        owner.SetCurrentNode(CXmlNode(reinterpret_cast<xmlNodePtr>(owner.GetDocument().GetDoc())));
        owner.NewElement(L"doc", 1, 1, 0, 0);
        COpenXmlValidator validator(&owner);
        validator.ParseMimeType(path, type);
        benchmark::DoNotOptimize(owner.GetDocument().GetDoc());
    }
    state.SetLabel(workbook ? "1 MB ten-sheet workbook" : "30 KB document");
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * xmlBytes);
}
BENCHMARK(BM_OpenXmlCheck)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
