// ZIP packages: a transform result with the root element ZipPackage becomes a
// ZIP file, one entry per File element.
#include "Linux/ZipPackage.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include <zip.h>

#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/FileHandle.h"
#include "Foundation/TextConvert.h"
#include "Linux/NativePath.h"
#include "Linux/WinCompat.h"
#include "Linux/XmlDoc.h"
#include "Linux/XmlOwners.h"
#include "Prefs/Prefs.h"

namespace {

// Recorded as the line by both Create and Finish when they throw.
constexpr int kCreateLine = 631;

int ErrnoOr(int fallback) {
    return errno != 0 ? errno : fallback;
}

zipFile AsZip(void* zip) {
    return static_cast<zipFile>(zip);
}

// realpath with a null buffer returns memory from malloc, so free has to release it.
struct MallocFree {
    void operator()(char* text) const { std::free(text); }
};

// The file a copy attribute names: only a leading "./" stands for the
// resource folder, and the file must lie inside that folder once every link
// is resolved. Empty when the value is refused (errno EACCES) or the file
// cannot be found (errno from the lookup).
NarrowString ResolveCopyPath(const UtfString& value) {
    // Joins what follows "./" to the root, resolves both and compares them. With the root /opt/res
    // and no links, "./img/a.png" gives /opt/res/img/a.png, while "./../x" resolves to /opt/x and
    // is refused.
    const WideString wide = UtfToWide(value);
    errno = EACCES;
    // A bare "./" names no file, hence the minimum of three characters.
    if (wide.size() < 3 || wide.compare(0, 2, L"./") != 0) return NarrowString();
    WideString root = CPrefs::Global().m_rootDir;
    if (root.empty()) return NarrowString();
    if (root.back() != L'/') root += L'/';
    NarrowString nativeRoot;
    NarrowString nativePath;
    try {
        nativeRoot = ToNativePath(root);
        nativePath = ToNativePath(root + wide.substr(2));
    } catch (const std::exception&) {
        errno = EACCES;
        return NarrowString();
    }
    std::unique_ptr<char, MallocFree> realRoot(::realpath(nativeRoot.c_str(), nullptr));
    std::unique_ptr<char, MallocFree> realPath(::realpath(nativePath.c_str(), nullptr));
    if (!realRoot || !realPath) {
        if (errno == 0) errno = ENOENT;
        return NarrowString();
    }
    // The closing slash makes the prefix end at a folder boundary; without it /opt/res2/a would
    // pass as lying inside /opt/res.
    NarrowString inside = realRoot.get();
    if (inside.empty() || inside.back() != '/') inside += '/';
    const NarrowString resolved = realPath.get();
    if (resolved.size() <= inside.size() || resolved.compare(0, inside.size(), inside) != 0) {
        errno = EACCES;
        return NarrowString();
    }
    return resolved;
}

// The whole file, or false with errno set.
bool ReadWholeFile(const NarrowString& path, std::string& bytes) {
    // The blocks are appended to bytes, so the caller has to pass an empty string.
    CFileHandle file;
    try {
        if (file.fopen(FromNativePath(path), L"rb") != 0) return false;
    } catch (const std::exception&) {
        errno = EINVAL;
        return false;
    }
    char block[65536];
    std::size_t got;
    errno = 0;
    while ((got = std::fread(block, 1, sizeof block, file.Get())) > 0) bytes.append(block, got);
    // fread answers 0 both at the end of the file and on an error; ferror tells them apart.
    return !std::ferror(file.Get());
}

}  // namespace

// ---- CZipPackageWriter ----------------------------------------------------------------

CZipPackageWriter::~CZipPackageWriter() {
    // Deletes an archive that did not reach Finish. Finish leaves m_zip null, so nothing happens
    // after it.
    Abandon();
}

void CZipPackageWriter::Create(const WideString& path) {
    // Must come before the new paths are stored: Abandon deletes the file that m_nativePath still
    // names.
    Abandon();
    m_path = path;
    m_nativePath = ToNativePath(path);
    errno = 0;
    m_zip = zipOpen64(m_nativePath.c_str(), APPEND_STATUS_CREATE);
    if (!m_zip) {
        const int code = ErrnoOr(EIO);
        g_theLog.Log(kLogError, "CXmlDoc::SaveZipPackage() %ls cannot be created errno=%d\n", path.c_str(), code);
        throw new CWriteError(path.c_str(), code, kXmlDocSource, kCreateLine);
    }
}

bool CZipPackageWriter::OpenEntry(const char* name) {
    if (!m_zip) return false;
    // minizip writes one entry at a time, so an entry left open is closed first.
    if (m_entryOpen && !CloseEntry()) return false;
    zip_fileinfo info;
    std::memset(&info, 0, sizeof info);
    errno = 0;
    if (zipOpenNewFileInZip64(AsZip(m_zip), name, &info, nullptr, 0, nullptr, 0, " ", Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, 0) != ZIP_OK)
        return false;
    m_entryOpen = true;
    return true;
}

bool CZipPackageWriter::Write(const void* data, std::size_t length) {
    if (!m_zip || !m_entryOpen) return false;
    const char* bytes = static_cast<const char*>(data);
    errno = 0;
    while (length > 0) {
        // minizip takes the length as an unsigned int, so larger data goes in pieces of at most 1
        // GiB: 2.5 GiB is written as 1, 1 and 0.5 GiB. A length of 0 skips the loop and succeeds.
        const unsigned chunk = length > (1u << 30) ? (1u << 30) : static_cast<unsigned>(length);
        if (zipWriteInFileInZip(AsZip(m_zip), bytes, chunk) != ZIP_OK) return false;
        bytes += chunk;
        length -= chunk;
    }
    return true;
}

bool CZipPackageWriter::CloseEntry() {
    if (!m_zip || !m_entryOpen) return false;
    // Cleared before the attempt, so OpenEntry and Finish do not try a failed close again.
    m_entryOpen = false;
    errno = 0;
    return zipCloseFileInZip(AsZip(m_zip)) == ZIP_OK;
}

// Good for one call per Create: m_zip is null afterwards, on success and on failure, and a second
// call throws.
void CZipPackageWriter::Finish() {
    if (!m_zip) throw new CWriteError(m_path.c_str(), EIO, kXmlDocSource, kCreateLine);
    bool ok = true;
    errno = 0;
    if (m_entryOpen) ok = CloseEntry();
    // zipClose stands to the left of && so that it runs even after a failed entry; it writes the
    // central directory and releases the handle.
    ok = zipClose(AsZip(m_zip), nullptr) == ZIP_OK && ok;
    // Read before unlink can change errno.
    const int code = ErrnoOr(EIO);
    m_zip = nullptr;
    if (!ok) {
        ::unlink(m_nativePath.c_str());
        throw new CWriteError(m_path.c_str(), code, kXmlDocSource, kCreateLine);
    }
}

void CZipPackageWriter::Abandon() noexcept {
    if (!m_zip) return;
    // The outcome is ignored because the file is deleted anyway and the destructor, which calls
    // this, has nobody to report to.
    zipClose(AsZip(m_zip), nullptr);
    m_zip = nullptr;
    m_entryOpen = false;
    ::unlink(m_nativePath.c_str());
}

// ---- The package description ----------------------------------------------------------

UtfString CXmlNode::GetPackagePath() const {
    // Walks from the node towards the root and puts each name in front: a File named a.txt within
    // an element named docs gives docs/a.txt. The first element without a name attribute ends the
    // walk, so names above it are left out.
    UtfString path;
    // Non-elements (the document node) carry no name: the walk ends there.
    for (xmlNodePtr walk = m_node; walk && walk->type == XML_ELEMENT_NODE; walk = walk->parent) {
        XmlCharPtr name(xmlGetNoNsProp(walk, AsXmlChars("name")));
        if (!name) break;
        if (!path.empty()) path.insert(0, 1, '/');
        path.insert(0, name.get());
    }
    return path;
}

void CXmlDoc::SaveZipPackage(const WideString& outputPath) {
    // When fail throws below, this object's destructor removes the unfinished archive.
    CZipPackageWriter zip;
    zip.Create(outputPath);
    // Reads errno, so nothing between the failing call and this one may change it.
    auto fail = [](int line) {
        const int code = ErrnoOr(EIO);
        g_theLog.Log(kLogError, "CXmlDoc::SaveZipPackage() failed at %d errno=%d\n", line, code);
        throw new CXslTransformError(code, kXmlDocSource, line);
    };

    // Without a context no entry is written, and Finish closes an empty archive.
    if (m_xpathContext) {
        XPathObjectOwner files(xmlXPathEvalExpression(AsXmlChars("/ZipPackage//File"), m_xpathContext));
        const int count = (files && files->type == XPATH_NODESET && files->nodesetval) ? files->nodesetval->nodeNr : 0;
        for (int i = 0; i < count; ++i) {
            xmlNodePtr file = files->nodesetval->nodeTab[i];
            if (!file) continue;
            const UtfString name = CXmlNode(file).GetPackagePath();
            const char* entryName = reinterpret_cast<const char*>(name.c_str());

            // Having a child settles the case: a copy attribute on the same element is then not
            // looked at.
            if (file->children) {
                // The first child and its subtree, as UTF-8 XML.
                XmlBufferOwner buffer(xmlBufferCreate());
                if (!buffer) continue;
                xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer.get(), "UTF-8", XML_SAVE_NO_XHTML);
                if (!save) continue;
                xmlSaveTree(save, file->children);
                // Closing flushes the saved text into buffer, whose content and length are not
                // final before that.
                xmlSaveClose(save);
                if (!zip.OpenEntry(entryName)) fail(641);
                // The size less 1 leaves out the array's terminating null.
                if (!zip.Write(kZipEntryXmlDeclaration, sizeof kZipEntryXmlDeclaration - 1)) fail(650);
                if (!zip.Write(xmlBufferContent(buffer.get()), static_cast<std::size_t>(xmlBufferLength(buffer.get()))) ||
                    !zip.CloseEntry())
                    fail(654);
                continue;
            }

            XmlCharPtr copy(xmlGetNoNsProp(file, AsXmlChars("copy")));
            // A File with neither a child nor a copy attribute gets no entry.
            if (!copy) continue;
            const NarrowString source = ResolveCopyPath(UtfString(copy.get()));
            if (source.empty()) {
                // Logging may change errno, which fail reads, so the code is kept across it.
                const int code = errno;
                g_theLog.Log(kLogError, "CXmlDoc::SaveZipPackage() refused copy=\"%hs\"\n",
                             reinterpret_cast<const char*>(copy.get()));
                errno = code;
                fail(676);
            }
            // Read whole before the entry is opened, so no entry is begun for a file that cannot
            // be read.
            std::string bytes;
            if (!ReadWholeFile(source, bytes)) fail(676);
            if (!zip.OpenEntry(entryName)) fail(697);
            if (!zip.Write(bytes.data(), bytes.size()) || !zip.CloseEntry()) fail(701);
        }
    }
    zip.Finish();
}
