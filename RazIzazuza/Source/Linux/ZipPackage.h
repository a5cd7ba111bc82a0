// The ZIP writer behind CXmlDoc::SaveZipPackage: a transform result whose root
// element is ZipPackage becomes a ZIP file, one entry per File element.
#pragma once

#include <cstddef>

#include "Foundation/EngineTypes.h"

// One ZIP file being written with minizip. Unless Finish succeeds, the
// destructor closes and removes the file, so an error never leaves half a
// package behind.
class CZipPackageWriter {
public:
    CZipPackageWriter() noexcept = default;
    CZipPackageWriter(const CZipPackageWriter&) = delete;
    CZipPackageWriter& operator=(const CZipPackageWriter&) = delete;
    ~CZipPackageWriter();

    // Creates (replaces) the file; CWriteError(path, errno or EIO) on failure.
    void Create(const WideString& path);
    // Entries carry an all-zero information record, the comment " ", deflate
    // at zlib's default level, no ZIP64. False on failure.
    bool OpenEntry(const char* name);
    bool Write(const void* data, std::size_t length);
    bool CloseEntry();
    // Writes the central directory with an empty comment; CWriteError on
    // failure (the file is then removed).
    void Finish();
    // Closes and removes the file.
    void Abandon() noexcept;

private:
    void* m_zip = nullptr;
    WideString m_path;
    NarrowString m_nativePath;
    bool m_entryOpen = false;
};

// The declaration written before every XML entry: 56 bytes, ending in a line feed.
inline constexpr char kZipEntryXmlDeclaration[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
