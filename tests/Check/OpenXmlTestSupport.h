// Office Open XML packages for the tests: the XML of the parts that matter,
// packages written with the engine's own ZIP writer, and raw ZIP files for
// entries no honest writer makes (wrong sizes, damaged data).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Foundation/TextConvert.h"
#include "Linux/ZipPackage.h"

namespace openxmltest {

// Builds Office packages for tests in two ways. The XML helpers return whole parts as strings,
// which are gathered in Entries and written by WritePackage through CZipPackageWriter. RawZip
// instead lays out the ZIP records byte by byte from RawEntry values and copies the declared size
// and CRC unchecked, so they may contradict the data; StoredEntry fills them truthfully as a
// starting point. DeflatedSpaces makes data for an entry that unpacks to far more than it stores.
// The XML helpers paste arguments in unescaped, so callers must escape markup characters in text.
inline constexpr char kDocxType[] = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
inline constexpr char kXlsxType[] = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
inline constexpr char kPptxType[] = "application/vnd.openxmlformats-officedocument.presentationml.presentation";

inline constexpr char kWordNs[] = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr char kSheetNs[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr char kSlideNs[] = "http://schemas.openxmlformats.org/presentationml/2006/main";
inline constexpr char kRelsNs[] = "http://schemas.openxmlformats.org/package/2006/relationships";
// Ends in a slash because Rels appends the last segment of the type directly.
inline constexpr char kRelTypes[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

struct Entry {
    std::string name;
    std::string data;
};
using Entries = std::vector<Entry>;

struct Relationship {
    std::string type;  // the last segment: "worksheet", "slide", "image" ...
    std::string target;
    // Only external targets get a TargetMode attribute; leaving it out means the target is a part
    // of the package.
    bool external = false;
};

inline std::string Rels(const std::vector<Relationship>& relationships) {
    std::string xml = std::string(kZipEntryXmlDeclaration) + "<Relationships xmlns=\"" + kRelsNs + "\">";
    int id = 0;
    // Ids follow list order from rId1, so reordering the relationships renumbers them.
    for (const Relationship& r : relationships) {
        xml += "<Relationship Id=\"rId" + std::to_string(++id) + "\" Type=\"" + kRelTypes + r.type + "\" Target=\"" +
               r.target + "\"" + (r.external ? " TargetMode=\"External\"" : "") + "/>";
    }
    return xml + "</Relationships>";
}

// Here `body` is markup, such as the result of Paragraph, and not plain text.
inline std::string Document(const std::string& body) {
    return std::string(kZipEntryXmlDeclaration) + "<w:document xmlns:w=\"" + kWordNs + "\"><w:body>" + body +
           "</w:body></w:document>";
}

inline std::string Paragraph(const std::string& text) { return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>"; }

// The sheet list is empty, so only the workbook's relationships lead to the worksheets.
inline std::string Workbook() {
    return std::string(kZipEntryXmlDeclaration) + "<workbook xmlns=\"" + kSheetNs + "\"><sheets/></workbook>";
}

// A worksheet whose cell A1 holds `text` inline.
inline std::string Sheet(const std::string& text) {
    // An inline string keeps the text in the cell itself, so the package needs no shared strings
    // part.
    return std::string(kZipEntryXmlDeclaration) + "<worksheet xmlns=\"" + kSheetNs +
           "\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + text +
           "</t></is></c></row></sheetData></worksheet>";
}

inline std::string Presentation() {
    return std::string(kZipEntryXmlDeclaration) + "<p:presentation xmlns:p=\"" + kSlideNs + "\"/>";
}

// The name attribute is the only place this slide holds text; it has no shapes.
inline std::string Slide(const std::string& name) {
    return std::string(kZipEntryXmlDeclaration) + "<p:sld xmlns:p=\"" + kSlideNs + "\"><p:cSld name=\"" + name +
           "\"/></p:sld>";
}

// A workbook whose worksheets are named by the relationships in this order.
inline Entries WorkbookPackage(const std::vector<std::pair<std::string, std::string>>& targetsAndSheets) {
    Entries entries{{"xl/workbook.xml", Workbook()}};
    std::vector<Relationship> relationships;
    for (const auto& [target, sheet] : targetsAndSheets) {
        relationships.push_back({"worksheet", target});
        // Targets are relative to the workbook's folder: "worksheets/sheet1.xml" becomes the entry
        // "xl/worksheets/sheet1.xml".
        entries.push_back({"xl/" + target, sheet});
    }
    entries.push_back({"xl/_rels/workbook.xml.rels", Rels(relationships)});
    return entries;
}

// Writes the entries with the engine's ZIP writer.
inline void WritePackage(const std::string& path, const Entries& entries) {
    CZipPackageWriter writer;
    writer.Create(Utf8ToWide(path));
    for (const Entry& entry : entries) {
        // Each entry must be opened, written and closed before the next. The first step that fails
        // throws with the entry's name, and Finish is then not reached.
        if (!writer.OpenEntry(entry.name.c_str()) || !writer.Write(entry.data.data(), entry.data.size()) ||
            !writer.CloseEntry())
            throw std::runtime_error("zip entry " + entry.name);
    }
    writer.Finish();
}

// One entry of a raw ZIP file: its bytes as stored, the method (0 stored,
// 8 deflate), and the uncompressed size and CRC the directory declares.
struct RawEntry {
    std::string name;
    std::string stored;
    std::uint16_t method = 0;
    // May differ from the real unpacked size. The compressed size can't be set this way, as RawZip
    // takes it from stored.size().
    std::uint32_t declaredSize = 0;
    std::uint32_t crc = 0;
};

inline RawEntry StoredEntry(const std::string& name, const std::string& data) {
    return {name, data, 0, static_cast<std::uint32_t>(data.size()),
            static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                             static_cast<uInt>(data.size())))};
}

// Low byte first, as ZIP wants: 0x1234 becomes 34 12. Bits above the lowest 16 are dropped.
inline void Put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

inline void Put32(std::string& out, std::uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// Headers with their data go to `file` while the matching directory records collect in
// `directory`, which has to follow the last entry.
inline std::string RawZip(const std::vector<RawEntry>& entries) {
    std::string file;
    std::string directory;
    for (const RawEntry& e : entries) {
        // Taken before anything of this entry is appended, so the directory points at the start of
        // its local header.
        const std::uint32_t offset = static_cast<std::uint32_t>(file.size());
        // These fields stand in the same order in the local header and the directory record, so
        // both declare the same values.
        const auto common = [&](std::string& out) {
            Put16(out, 20);  // version needed
            Put16(out, 0);   // flags
            Put16(out, e.method);
            Put16(out, 0);     // time
            Put16(out, 0x21);  // date: 1980-01-01
            Put32(out, e.crc);
            Put32(out, static_cast<std::uint32_t>(e.stored.size()));
            Put32(out, e.declaredSize);
            Put16(out, static_cast<std::uint32_t>(e.name.size()));
            Put16(out, 0);  // extra field
        };
        // Written low byte first, this gives 50 4B 03 04, the "PK" mark of a local header.
        Put32(file, 0x04034b50);
        common(file);
        file += e.name;
        file += e.stored;
        Put32(directory, 0x02014b50);
        Put16(directory, 20);  // version made by
        common(directory);
        Put16(directory, 0);  // comment
        Put16(directory, 0);  // disk
        Put16(directory, 0);  // internal attributes
        Put32(directory, 0);  // external attributes
        Put32(directory, offset);
        directory += e.name;
    }
    // Must be read before the directory is appended, as the end record stores where it begins.
    const std::uint32_t directoryOffset = static_cast<std::uint32_t>(file.size());
    file += directory;
    Put32(file, 0x06054b50);
    Put16(file, 0);
    Put16(file, 0);
    // The count appears twice, for this disk and for the whole archive, which are the same here.
    Put16(file, static_cast<std::uint32_t>(entries.size()));
    Put16(file, static_cast<std::uint32_t>(entries.size()));
    Put32(file, static_cast<std::uint32_t>(directory.size()));
    Put32(file, directoryOffset);
    Put16(file, 0);
    return file;
}

// Raw deflate data of `head` followed by `megabytes` MiB of spaces, small
// however large: once the window is all spaces, each flushed MiB compresses
// to the same bytes, which are repeated.
inline std::string DeflatedSpaces(const std::string& head, int megabytes) {
    z_stream stream{};
    // Negative window bits give raw deflate without the zlib header and checksum, the form ZIP
    // method 8 stores.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    const std::string mib(1 << 20, ' ');
    const auto run = [&](const std::string& input, int flush) {
        std::string out;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        stream.avail_in = static_cast<uInt>(input.size());
        // A completely filled buffer can mean that more output is waiting, so the loop ends only
        // when a call leaves room.
        do {
            char buffer[1 << 16];
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(buffer, sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0);
        return out;
    };
    // A sync flush ends on a byte boundary, so pieces can be joined as strings. This first run
    // also fills the 32 KB window with spaces.
    std::string data = run(head + mib, Z_SYNC_FLUSH);
    const std::string repeated = run(mib, Z_SYNC_FLUSH);
    // Comparing two successive runs confirms that a piece can be repeated without compressing it
    // again.
    if (run(mib, Z_SYNC_FLUSH) != repeated) throw std::runtime_error("deflate output is not periodic");
    // For 5 megabytes: one with the head, two from this loop and the two added below. The sum
    // holds from 3 upwards.
    for (int i = 3; i < megabytes; ++i) data += repeated;
    data += repeated + repeated;
    // Empty input with Z_FINISH adds the final block, without which a reader would find the stream
    // cut short.
    data += run(std::string(), Z_FINISH);
    deflateEnd(&stream);
    return data;
}

}  // namespace openxmltest
