// The results archive: a 128-byte header, the object bodies and a table of
// contents, written by CObjOStream and read back by CObjIStream.
//
// Every failure is thrown as a bare long: a system error number (errno, EIO
// when the C library left none), or one of the archive codes of
// Foundation/PersistentObj.h. After a failure the writer's caller calls
// Discard; a failed Open has freed what it read, and after a failed
// ReadObject the reader's caller calls FreeCreated.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <unordered_set>
#include <memory>
#include <string>
#include <vector>

#include "Foundation/EngineTypes.h"
#include "Foundation/PersistentObj.h"
#include "Foundation/StringPool.h"
#include "Linux/EngineRect.h"

// Progress of a save or an open: (current, total).
using ArchiveProgressProc = void (*)(unsigned current, unsigned total);

inline constexpr std::int32_t kArchiveMagic = 0x454F4246;      // "FBOE"
inline constexpr std::int32_t kArchiveVersion = 2;
inline constexpr std::int32_t kArchiveGuard = 0x1B0D0A00;      // bytes 00 0A 0D 1B
inline constexpr std::int32_t kArchiveByteOrder = static_cast<std::int32_t>(0xFEFF0000u);
inline constexpr std::int32_t kArchiveSwappedByteOrder = 0x0000FFFE;
inline constexpr std::int32_t kArchiveAnyFileType = 0x2A2A2A2A; // '****'
inline constexpr std::int32_t kArchiveHeaderSize = 128;
inline constexpr std::int32_t kTocEntrySize = 18;
// Offsets are 32-bit: no byte of a results file may lie past this position.
inline constexpr std::int64_t kArchiveMaxSize = 0x7FFFFFFF;

struct ObjFileHeader {
    // Zero except objects start, objects length and the table's offset and
    // length, which are -1.
    ObjFileHeader();

    // The 128 bytes in machine order, and back.
    void Write(FILE* file) const;
    void ToBytes(unsigned char (&bytes)[kArchiveHeaderSize]) const;
    void FromBytes(const unsigned char (&bytes)[kArchiveHeaderSize], bool swap);

    std::int32_t m_magic = 0;
    std::int32_t m_version = 0;
    std::int32_t m_guard = 0;
    std::int32_t m_byteOrder = 0;
    std::int32_t m_fileType = 0;
    std::int32_t m_creator = 0;
    std::int32_t m_buildNumber = 0;
    std::int32_t m_objectsStart = -1;
    std::int32_t m_objectsLength = -1;
    std::int32_t m_tocOffset = -1;
    std::int32_t m_tocLength = -1;
    unsigned char m_reserved[20] = {};
    char m_versionText[64] = {};
};

class CObjIStream;
class CObjOStream;

// One table-of-contents entry: 18 bytes in the file, plus the object in memory
// (not owned).
struct TocEntry {
    // The null entry {0, -1, -1, -1, 0}.
    TocEntry() = default;
    // Index, offset and length -1; class id and version from the object (-1 and
    // 0 for null).
    explicit TocEntry(CPersistentObj* object);

    // Reads and checks the five fields: 0xE000D for a malformed entry, an
    // unregistered class or a body lying outside the file.
    void Read(CObjIStream& stream);
    void Write(CObjOStream& stream) const;

    std::int32_t m_index = 0;
    PersistentClassId m_classId = -1;
    std::int32_t m_offset = -1;
    std::int32_t m_length = -1;
    std::int16_t m_version = 0;
    CPersistentObj* m_object = nullptr;
    // The entry's object was destroyed while the document was read.
    bool m_destroyed = false;
};

// The table of contents: the entries in index order and a map from object to
// index. It never owns the objects.
class CToc {
public:
    // Holds the null entry only.
    CToc();
    virtual ~CToc();
    CToc(const CToc&) = delete;
    CToc& operator=(const CToc&) = delete;

    // Copies the entry to the end, maps its object to the new position and
    // answers that position.
    long AddEntry(const TocEntry& entry);
    // The index of an object, -1 when not listed; null finds entry 0.
    long FindIndex(const CPersistentObj* object) const;
    // The entry at an index; null for a negative index or one past the end.
    // Valid until the next AddEntry.
    TocEntry* GetEntry(long index);
    const TocEntry* GetEntry(long index) const;
    // Attaches an object to an entry and maps it to the entry's index.
    void SetObject(TocEntry& entry, CPersistentObj* object);
    long GetCount() const { return static_cast<long>(m_entries.size()); }
    long GetMapCount() const { return static_cast<long>(m_mapped); }
    void Reserve(std::size_t count);
    // Back to the null entry only.
    void Clear();

    // Entry count, then the entries.
    void Write(CObjOStream& stream) const;
    // Replaces the entries with the table at the stream's position.
    void Read(CObjIStream& stream);
    // Version 2: makes the persistent objects of the table, then reads their
    // bodies from the last entry to the first.
    void ReadObjects(CObjIStream& stream);

private:
    long Position(const TocEntry& entry) const { return static_cast<long>(&entry - m_entries.data()); }

    // The slot of the object, or the empty slot where it would go.
    std::size_t FindSlot(const CPersistentObj* object) const;
    void MapObject(const CPersistentObj* object, long position);
    void UnmapPosition(const CPersistentObj* object, long position);
    void GrowSlots(std::size_t count);

    std::vector<TocEntry> m_entries;
    // Object → position, hashed (a save looks up every reference it writes)
    // and flat: each slot holds only the entry's position plus 1 (0 = empty),
    // the key being that entry's object. A results document has hundreds of
    // thousands of objects.
    std::vector<std::uint32_t> m_slots;
    std::size_t m_mapped = 0;
};

// What both streams share, in the archive's order of fields.
class CObjStream {
public:
    CObjStream(std::int32_t fileType, std::int32_t creator);
    virtual ~CObjStream();
    CObjStream(const CObjStream&) = delete;
    CObjStream& operator=(const CObjStream&) = delete;

    const ObjFileHeader& GetHeader() const { return m_header; }
    CToc& GetToc() { return m_toc; }
    const CToc& GetToc() const { return m_toc; }
    bool IsOpen() const { return m_file != nullptr; }
    // How deep the object references went.
    long GetDeepestDepth() const { return m_deepestDepth; }

protected:
    struct CFileCloser {
        void operator()(FILE* file) const;
    };
    // Raises the nesting depth and asks the stack check for room (0xE000D).
    void EnterObject();
    void LeaveObject() { --m_depth; }
    // The file and its buffer, released without reporting errors.
    void DropFile();
    // A fresh start on the file opened with the mode ("rb", "wb") behind a
    // buffer of the size; throws the errno as a long when it cannot open.
    void OpenFile(const wchar_t* path, const wchar_t* mode, std::size_t bufferSize, ArchiveProgressProc progress);

    std::int32_t m_fileType;
    std::int32_t m_creator;
    std::unique_ptr<FILE, CFileCloser> m_file;
    ObjFileHeader m_header;
    CToc m_toc;
    long m_depth = 0;
    long m_deepestDepth = 0;
    ArchiveProgressProc m_progress = nullptr;
    // The stream's position, kept here so no read or write asks the C library.
    std::int64_t m_position = 0;
    std::unique_ptr<char[]> m_buffer;
};

class CObjOStream : public CObjStream {
public:
    CObjOStream(std::int32_t fileType, std::int32_t creator);
    // Discards a file that was neither closed nor discarded.
    ~CObjOStream() override;

    // Creates or empties the file, writes the provisional header (zero magic,
    // so an unfinished save is never taken for a document) and reserves the
    // table for expectedCount + 400 entries when expectedCount is not 0.
    void Open(const wchar_t* path, long expectedCount, ArchiveProgressProc progress);
    // Writes every body in index order (including entries added meanwhile), the
    // table of contents and the final header; flushes and closes. Nothing
    // without a file.
    void Close();
    // Closes without writing anything further; never throws.
    void Discard();
    // Fills the final header, writes the table and rewrites the header.
    void WriteToc();
    // Writes the provisional header at the current position.
    void WriteHeader();

    CObjOStream& WriteByte(unsigned char value);
    CObjOStream& WriteByte(char value) { return WriteByte(static_cast<unsigned char>(value)); }
    CObjOStream& WriteByte(bool value) { return WriteByte(static_cast<unsigned char>(value ? 1 : 0)); }
    CObjOStream& WriteShort(std::int16_t value);
    CObjOStream& WriteInt(std::int32_t value);
    CObjOStream& WriteInt64(std::int64_t value);
    // Its low 32 bits.
    CObjOStream& WriteLong(long value);
    CObjOStream& WriteDouble(double value);
    // 32-bit byte count, then the bytes, no terminator.
    CObjOStream& WriteString(const std::string& value);
    CObjOStream& WriteUtfString(const UtfString& value);
    CObjOStream& WritePooledString(const CPooledString& value);
    // Each coordinate's low 32 bits: left, top, right, bottom.
    CObjOStream& WriteRect(const EngineRect& value);
    CObjOStream& WriteBytes(const std::vector<unsigned char>& value);
    // Only the absence of a bitmap is ever written: a 32-bit 0.
    CObjOStream& WriteEmptyBitmap();
    // A 32-bit 0; the value is ignored.
    CObjOStream& WriteEmptyBlob(const void* ignored = nullptr);
    // Writes a reference: the object's index, registering the object in the
    // table when it is new (its body is written by Close). Null writes 0. An
    // object whose class is not registered fails the save with 0xE000D.
    CObjOStream& WriteObject(CPersistentObj* object);

    long Tell() const { return static_cast<long>(m_position); }

    // The largest position the file may reach (kArchiveMaxSize); lowered only by
    // tests so the EFBIG path can be reached without writing 2 GiB.
    void SetSizeLimit(std::int64_t limit) { m_sizeLimit = limit; }

private:
    void WriteRaw(const void* bytes, std::size_t count);
    void WriteCount(std::size_t count);

    std::int64_t m_sizeLimit = kArchiveMaxSize;
};

class CObjIStream : public CObjStream {
public:
    CObjIStream(std::int32_t fileType, std::int32_t creator);
    ~CObjIStream() override;

    // Opens the file and reads the header and the table; in a version-2 file
    // every persistent object then exists and has been read. Leaves the stream
    // at the objects start.
    void Open(const wchar_t* path, ArchiveProgressProc progress);
    void ReadHeader();
    // Closes the file; a failing close throws its error. Nothing without a file.
    void Close();

    CObjIStream& ReadByte(unsigned char& value);
    CObjIStream& ReadByte(char& value);
    CObjIStream& ReadByte(bool& value);
    CObjIStream& ReadShort(std::int16_t& value);
    CObjIStream& ReadInt(std::int32_t& value);
    CObjIStream& ReadInt64(std::int64_t& value);
    // Sign-extended from 32 bits.
    CObjIStream& ReadLong(long& value);
    CObjIStream& ReadDouble(double& value);
    // Keeps every byte, then cleans the text with MakeValidUtf8.
    CObjIStream& ReadString(std::string& value);
    CObjIStream& ReadUtfString(UtfString& value);
    // Interned up to the first zero byte.
    CObjIStream& ReadPooledString(CPooledString& value);
    CObjIStream& ReadRect(EngineRect& value);
    CObjIStream& ReadBytes(std::vector<unsigned char>& value);
    // Skips a stored bitmap; the engine keeps none.
    CObjIStream& ReadBitmap();
    CObjIStream& SkipBitmap();
    // Reads a 32-bit length and skips that many bytes.
    CObjIStream& SkipBlob();
    // A collection's element count: 0xE000D when negative or when the file
    // cannot hold that many 4-byte references.
    CObjIStream& ReadCollCount(std::int32_t& count);

    // Reads a reference. Without an object: the referenced object (created and
    // read when needed) or null. With one: that instance is attached to the
    // stored index and filled. Refuses nesting deeper than the stack allows
    // (0xE000D).
    CPersistentObj* ReadObject(CPersistentObj* object = nullptr);
    CPersistentObj* ReadObjectV1(CPersistentObj* object);
    CPersistentObj* ReadObjectV2(CPersistentObj* object);

    // The stored version of an object's entry; 0 when the object has none.
    std::int16_t GetVersion(const CPersistentObj* object) const;

    // A failing seek, or one outside the file, throws 0xE000D.
    void Seek(std::int64_t offset, int origin = SEEK_SET);
    long Tell() const { return static_cast<long>(m_position); }
    std::int64_t GetFileSize() const { return m_fileSize; }
    // Throws 0xE000D unless count items of unitSize bytes fit between the
    // current position and the end of the file.
    void CheckRemaining(std::int64_t count, std::int64_t unitSize) const;

    // Every object this stream created, in creation order. After a failed open
    // they are all the caller has left to free.
    const std::vector<CPersistentObj*>& GetCreatedObjects() const { return m_created; }
    // Takes an object off that list (its reader freed or kept it).
    void ForgetCreated(CPersistentObj* object);
    // Takes every object of the set off that list in one pass.
    void ForgetCreated(const std::unordered_set<const void*>& objects);
    // An object destroyed while the document is read: off that list, and its
    // entry's later references are a damaged document.
    void ForgetDestroyed(CPersistentObj* object);
    bool IsCreated(const void* object) const;
    // An object the stream did not create that keeps objects it created (a
    // document's root): a failed read makes it let go of them first.
    void AddHolder(CPersistentObj* holder);
    // After a failed read: the holders and the created objects let go of one
    // another, then every created object is freed once. Open does it itself.
    void FreeCreated();

private:
    friend class CToc;
    void ReadRaw(void* bytes, std::size_t count);
    std::int32_t ReadCount();
    CPersistentObj* CreateForEntry(long index);
    void Progress(unsigned current, unsigned total) const {
        if (m_progress) m_progress(current, total);
    }

    // Makes the file block holding the next byte the current one: a block
    // still held, else the one least recently used, read anew.
    void FillBlock();
    void DropBlocks();

    // One aligned block of the file as read.
    struct ReadBlock {
        std::unique_ptr<unsigned char[]> m_bytes;
        std::int64_t m_start = 0;
        std::int64_t m_length = 0;  // 0: holds nothing
        std::uint64_t m_lastUse = 0;
    };
    // A record's references lead back to the blocks of the records it names
    // (the site, the start page) and on to its own: a few blocks held at once
    // read each about once where a single one was read again at every jump.
    static constexpr std::size_t kHeldBlocks = 8;

    bool m_swap = false;
    std::int64_t m_fileSize = 0;
    std::array<ReadBlock, kHeldBlocks> m_blocks;
    std::uint64_t m_blockUses = 0;
    // The current block's bytes and place, which ReadRaw reads through.
    const unsigned char* m_block = nullptr;
    std::int64_t m_blockStart = 0;
    std::int64_t m_blockLength = 0;
    std::vector<CPersistentObj*> m_created;
    // The same objects, for a quick "is it one of ours".
    std::unordered_set<CPersistentObj*> m_createdIndex;
    std::vector<CPersistentObj*> m_holders;
};

// Drops, without freeing, what the stream created from an owning pointer or
// a list of owning pointers.
template <class T>
void ReleaseIfCreated(const CObjIStream& stream, std::unique_ptr<T>& pointer) {
    if (stream.IsCreated(pointer.get())) (void)pointer.release();
}
template <class T>
void ReleaseIfCreated(const CObjIStream& stream, std::vector<T*>& list) {
    std::erase_if(list, [&stream](const T* object) { return stream.IsCreated(object); });
}

// Writes the message to the debug log at error level and returns.
void ReportArchiveError(CObjStream& stream, const char* format, ...);
// Writes the message to the debug log at error level and throws 0xE000A.
[[noreturn]] void ThrowArchiveError(CObjStream& stream, const char* format, ...);

// A counted collection of object pointers: the walked count, then one reference
// per element.
template <class TCollection>
void WriteColl(CObjOStream& stream, const TCollection& collection, ArchiveProgressProc progress = nullptr) {
    long count = 0;
    for (auto it = collection.begin(); it != collection.end(); ++it) ++count;
    if (count != static_cast<long>(collection.size())) {
        ReportArchiveError(stream, "CountColl: corrupt collection coll.size=%ld, i=%ld\n", count,
                           static_cast<long>(collection.size()));
    }
    stream.WriteInt(static_cast<std::int32_t>(count));
    long written = 0;
    for (auto it = collection.begin(); it != collection.end() && written < count; ++it) {
        stream.WriteObject(*it);
        if (progress) progress(static_cast<unsigned>(written), static_cast<unsigned>(count));
        ++written;
    }
    if (written != count) {
        ThrowArchiveError(stream, "WriteColl: corrupt collection coll.size=%ld, i=%ld\n", count, written);
    }
}
