/*
 * Unpacks the XML parts of an Office package into the page's DOM, so that they can be searched
 * there. ParseMimeType picks the main part from the MIME type, and ParsePackage opens the zip and
 * extracts that part with its relationships. For workbooks and presentations, ExtractSubParts then
 * searches the DOM just built for the sheets or slides and extracts each of them the same way.
 * Every entry passes through ExtractXmlFile, which counts its size against one budget for the
 * package. Running out of budget ends the walk but keeps what was already attached.
 */
#include "Check/OpenXmlValidator.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <minizip/unzip.h>

#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/TextConvert.h"
#include "Linux/NativePath.h"

namespace {

constexpr char kSource[] = "OpenXmlValidator";
constexpr std::int64_t kErrZipEntry = 109;

constexpr char kWorksheetType[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
constexpr char kSlideType[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide";

// Thrown when the package has spent its budget; ends the walk quietly.
struct PackageBudgetReached {};

void LogBudgetReached() {
    g_theLog.Log(kLogError, "COpenXmlValidator::ExtractXmlFile: package budget reached\n");
}

// The XPath over the page DOM that selects the Targets of the main part's
// internal relationships of one type.
WideString SubPartXPath(const char* type) {
    // External targets are left out because they do not name an entry of this package.
    return L"/doc//*[ @Type='" + Utf8ToWide(type) + L"' and not(@TargetMode='External') ]/@Target";
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Tells a character that is no hex digit from the digit 0.
    return -1;
}

// Closes the current entry when it leaves scope.
class CEntryCloser {
public:
    explicit CEntryCloser(unzFile zip) : m_zip(zip) {}
    CEntryCloser(const CEntryCloser&) = delete;
    CEntryCloser& operator=(const CEntryCloser&) = delete;
    // Runs on every way out of ExtractXmlFile, exceptions included, so the entry is closed before
    // the next one is opened on the same handle.
    ~CEntryCloser() { unzCloseCurrentFile(m_zip); }

private:
    unzFile m_zip;
};

struct ZipCloser {
    // unique_ptr does not call this for a null handle, so a failed open needs no check.
    void operator()(void* zip) const { unzClose(static_cast<unzFile>(zip)); }
};

}  // namespace

COpenXmlValidator::COpenXmlValidator(CValidator* owner) : CValidator(owner) { SetKindName("openxml"); }

void COpenXmlValidator::HashMimeType(const WideString&, const char*) {}

void COpenXmlValidator::ParseMimeType(const char*, std::size_t, const char*) {}

void COpenXmlValidator::ParseMimeType(const WideString& path, const char* mimeType) {
    // A missing type becomes an empty text, which matches none of the branches, and the package is
    // not opened.
    const char* type = mimeType ? mimeType : "";
    if (std::strstr(type, "spreadsheetml"))
        ParsePackage(path, "xl/workbook.xml", SubPartXPath(kWorksheetType));
    else if (std::strstr(type, "presentationml"))
        ParsePackage(path, "ppt/presentation.xml", SubPartXPath(kSlideType));
    else if (std::strstr(type, "wordprocessingml"))
        ParsePackage(path, "word/document.xml", WideString());
}

void COpenXmlValidator::ParsePackage(const WideString& path, const char* mainPart, const WideString& subPartXPath) {
    // The budget is per package, so the count starts again for each file.
    m_packageBytes = 0;
    std::unique_ptr<void, ZipCloser> zip;
    try {
        std::string native;
        try {
            native = ToNativePath(path);
        } catch (const std::exception&) {
            throw new CLastError(EINVAL, kSource, 134);
        }
        // Cleared so that a value left by an earlier call is not taken for the reason of this
        // failure; if the open sets none, EIO stands in.
        errno = 0;
        zip.reset(unzOpen64(native.c_str()));
        if (!zip) throw new CLastError(errno != 0 ? errno : EIO, kSource, 134);
        // Must come first: the XPath for the sub-parts searches the relationships that this call
        // attaches.
        ExtractPart(zip.get(), mainPart);
        if (!subPartXPath.empty()) {
            const std::string main(mainPart);
            const std::size_t slash = main.rfind('/');
            // Keeps the slash, so "xl/workbook.xml" gives "xl/" and a relative target can simply
            // be appended.
            const std::string folder = slash == std::string::npos ? std::string() : main.substr(0, slash + 1);
            ExtractSubParts(zip.get(), folder.c_str(), subPartXPath);
        }
    } catch (CError* error) {
        CError::Delete(error);
    } catch (const PackageBudgetReached&) {
        LogBudgetReached();
    }
}

void COpenXmlValidator::ExtractPart(void* zip, const char* partName) {
    std::string relationships(partName);
    const std::size_t slash = relationships.rfind('/');
    // "xl/workbook.xml" becomes "xl/_rels/workbook.xml" and, with the suffix,
    // "xl/_rels/workbook.xml.rels". A name without a folder, such as "a.xml", becomes
    // "_rels/a.xml.rels".
    relationships.insert(slash == std::string::npos ? 0 : slash, slash == std::string::npos ? "_rels/" : "/_rels");
    relationships += ".rels";

    NewElement(L"part", 1, 1, 0, 0);
    SetAttributeUtf8(L"path", partName);
    ExtractXmlFile(zip, partName);
    // Opened while "part" is still open, so the relationships sit inside the part they belong to;
    // the two closes below end "rel" first, then "part".
    NewElement(L"rel", 1, 1, 0, 0);
    SetAttributeUtf8(L"path", relationships.c_str());
    ExtractXmlFile(zip, relationships.c_str());
    CloseElement(0);
    CloseElement(0);
}

void COpenXmlValidator::ExtractSubParts(void* zip, const char* folder, const WideString& xpath) {
    // Names first: the list's nodes belong to the DOM that grows below.
    std::vector<std::string> names;
    {
        const CXmlNodeList targets(GetDocument(), xpath);
        const long count = targets.GetCount();
        for (long i = 0; i < count; ++i) {
            const UtfString target = targets.GetItem(i).GetContent();
            std::string name = ResolveTarget(folder, UtfAsString(target));
            if (!name.empty()) names.push_back(std::move(name));
        }
    }
    std::size_t extracted = 0;
    for (const std::string& name : names) {
        // Tested before the extraction, so exactly kOpenXmlMaxSubParts parts are taken and one
        // more ends the walk in the same way as a spent byte budget.
        if (extracted == kOpenXmlMaxSubParts) throw PackageBudgetReached();
        ExtractPart(zip, name.c_str());
        ++extracted;
    }
}

std::string COpenXmlValidator::ResolveTarget(const std::string& folder, const std::string& target) {
    if (target.empty()) return std::string();
    // A leading slash means the package root, and zip entry names carry none, so it is dropped.
    // Otherwise the target is relative: "worksheets/sheet1.xml" under "xl/" gives
    // "xl/worksheets/sheet1.xml".
    const std::string joined = target[0] == '/' ? target.substr(1) : folder + target;
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = joined.find('/', start);
        const std::string segment = joined.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const bool last = end == std::string::npos;
        if (segment == "..") {
            // A target that climbs above the root has no name in the package; the empty result
            // makes the caller skip it. "../a.xml" under "ppt/" still resolves, to "a.xml".
            if (segments.empty()) return std::string();
            segments.pop_back();
        } else if (segment != ".") {
            segments.push_back(segment);
        }
        if (last) break;
        start = end + 1;
    }
    std::string name;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i) name += '/';
        name += segments[i];
    }
    std::string decoded;
    decoded.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        // An escape needs two hex digits inside the name: "my%20sheet.xml" gives "my sheet.xml",
        // while "%zz" or a "%" at the very end is kept as it stands.
        const int high = name[i] == '%' && i + 2 < name.size() ? HexValue(name[i + 1]) : -1;
        const int low = high >= 0 ? HexValue(name[i + 2]) : -1;
        if (low >= 0) {
            decoded += static_cast<char>(high * 16 + low);
            // Skips the two digits; the loop's own step passes the percent sign.
            i += 2;
        } else {
            decoded += name[i];
        }
    }
    // A NUL would cut the name short of what the relationship says.
    if (decoded.find('\0') != std::string::npos) return std::string();
    return decoded;
}

void COpenXmlValidator::ExtractXmlFile(void* zipHandle, const char* entryName) {
    const unzFile zip = static_cast<unzFile>(zipHandle);
    // A part that is not in the package is passed over quietly, and the walk goes on. An entry
    // that is there but cannot be opened or read throws, which ends the whole package.
    if (unzLocateFile(zip, entryName, 0) != UNZ_OK) return;
    if (unzOpenCurrentFile(zip) != UNZ_OK) throw new CError(kErrZipEntry, kSource, 245);
    const CEntryCloser closer(zip);
    try {
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            throw new CError(kErrZipEntry, kSource, 250);
        const ZPOS64_T size = info.uncompressed_size;
        // An entry of exactly the limit is refused too. It is skipped without being charged to the
        // budget, so later parts can still be read.
        if (size >= static_cast<ZPOS64_T>(kOpenXmlMaxEntrySize)) {
            g_theLog.Log(kLogError, "COpenXmlValidator::ExtractXmlFile: file too large %ld\n",
                         static_cast<long>(size));
            return;
        }
        // Checked before the buffer is allocated. A total that just equals the budget is still
        // allowed.
        if (m_packageBytes + size > kOpenXmlPackageBudget) throw PackageBudgetReached();
        // Charged by the declared size before reading, so an entry that then fails to parse has
        // still used its share.
        m_packageBytes += size;

        // Never more than the declared size, whatever the compressed data holds.
        UtfString buffer(static_cast<std::size_t>(size), 0);
        const int read = size == 0 ? 0 : unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(size));
        if (read < 0) throw new CError(kErrZipEntry, kSource, 266);
        // The entry may deliver fewer bytes than it declared; the unfilled tail must not reach the
        // XML parser.
        buffer.resize(static_cast<std::size_t>(read));

        // Both byte orders count: FF FE and FE FF. Such text must not be cut at a NUL, since plain
        // letters in UTF-16 contain zero bytes.
        const bool utf16 = buffer.size() >= 2 && ((buffer[0] == 0xFF && buffer[1] == 0xFE) ||
                                                  (buffer[0] == 0xFE && buffer[1] == 0xFF));
        if (!utf16) {
            // libxml2 takes a UTF-16 part whole, with its mark; other text
            // loses a UTF-8 mark and ends at its first NUL.
            if (buffer.size() >= 3 && buffer[0] == 0xEF && buffer[1] == 0xBB && buffer[2] == 0xBF) buffer.erase(0, 3);
            const std::size_t nul = buffer.find(static_cast<unsigned char>(0));
            if (nul != UtfString::npos) buffer.resize(nul);
        }
        CXmlDoc part;
        part.LoadXML(buffer);
        AttachDocument(part);
    } catch (const std::bad_alloc&) {
        g_theLog.Log(kLogError, "COpenXmlValidator::ExtractXmlFile: caught unexpected std::bad_alloc\n");
    } catch (CMemFullError* error) {
        // The library's out-of-memory; only that entry is lost.
        CError::Delete(error);
        g_theLog.Log(kLogError, "COpenXmlValidator::ExtractXmlFile: caught unexpected CMemoryException\n");
    }
}
