// The results-archive reader. Nothing read from the file is trusted: every
// count and every body's place is checked against the file's size before it
// sizes an allocation or a seek.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Foundation/DebugLog.h"
#include "Foundation/ObjStream.h"
#include "Foundation/TextConvert.h"
#include "Linux/WinFiles.h"

namespace {

// The stream reading on this thread, told of objects freed meanwhile.
thread_local CObjIStream* t_readingStream = nullptr;

// The outermost scope on a thread sets t_readingStream and clears it again. Scopes nested inside
// it, as when ReadObject calls itself through an object's Read, see the pointer set and leave it
// alone, so it lasts until the outermost read ends, by return or by exception.
struct CReadingScope {
    explicit CReadingScope(CObjIStream* stream) : m_owner(!t_readingStream) {
        if (m_owner) t_readingStream = stream;
    }
    ~CReadingScope() {
        if (m_owner) t_readingStream = nullptr;
    }
    bool m_owner;
};


// Version-2 bodies are read last to first. The C library's buffer refilled
// itself at every backward seek that left it, a megabyte for each record of
// some tens of bytes; blocks of this size, aligned to it, are read once each
// while the walk stays inside them.
constexpr std::int64_t kReadBlockSize = std::int64_t{1} << 20;
// The file is read through the blocks only.
constexpr std::size_t kStdioBufferSize = 4096;

// Callers set errno to 0 before the system call, so a stale code is not reported; EIO covers a
// failure that set none.
long IoErrorCode() { return errno != 0 ? errno : EIO; }

[[noreturn]] void ThrowCorrupt() { throw static_cast<long>(kArchiveCorrupt); }

// Works on the bytes of the value, so the same code serves integers and double.
template <class T>
T SwapBytes(T value) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    std::reverse(bytes, bytes + sizeof(T));
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

}  // namespace

CObjIStream::CObjIStream(std::int32_t fileType, std::int32_t creator) : CObjStream(fileType, creator) {}

CObjIStream::~CObjIStream() = default;

// The order matters: OpenFile resets the position and the table, DropBlocks forgets the file read
// before, and the size must be known before ReadHeader, since Seek checks against it.
void CObjIStream::Open(const wchar_t* path, ArchiveProgressProc progress) {
    m_swap = false;
    OpenFile(path, L"rb", kStdioBufferSize, progress);
    DropBlocks();
    FILE* file = m_file.get();

    struct stat info;
    errno = 0;
    if (fstat(fileno(file), &info) != 0) throw IoErrorCode();
    m_fileSize = info.st_size;

    // Objects made while the header is read have no owner yet, so a failure frees them here before
    // the error goes on to the caller.
    try {
        ReadHeader();
    } catch (...) {
        FreeCreated();
        throw;
    }
}

// Checks the header, loads the table of contents and, for version 2, reads all the table's
// objects. The position ends at the start of the objects for both versions; version 1 bodies are
// read from there as ReadObject meets them.
void CObjIStream::ReadHeader() {
    Seek(0);
    unsigned char bytes[kArchiveHeaderSize];
    ReadRaw(bytes, sizeof bytes);
    // Field 3 of the header, at 3 * 4 = 12, is looked at raw because it decides whether the other
    // fields, and every later number, need their bytes swapped.
    std::int32_t byteOrder;
    std::memcpy(&byteOrder, bytes + 12, sizeof byteOrder);
    m_swap = byteOrder == kArchiveSwappedByteOrder;
    m_header.FromBytes(bytes, m_swap);

    if (m_header.m_magic != kArchiveMagic) throw static_cast<long>(kArchiveWrongApplication);
    if (m_header.m_guard != kArchiveGuard) throw static_cast<long>(kArchiveBadGuard);
    if (m_header.m_version != 1 && m_header.m_version != 2) throw static_cast<long>(kArchiveTooNew);
    if (m_header.m_creator != m_creator) throw static_cast<long>(kArchiveWrongApplication);
    if (m_fileType != kArchiveAnyFileType && m_header.m_fileType != m_fileType) {
        throw static_cast<long>(kArchiveWrongApplication);
    }

    Seek(m_header.m_tocOffset);
    m_toc.Read(*this);
    Seek(m_header.m_objectsStart);
    // The scope is needed because bodies can free objects while they are read; through it
    // ForgetArchiveObject finds this stream.
    if (m_header.m_version == 2) {
        const CReadingScope reading(this);
        m_toc.ReadObjects(*this);
        Seek(m_header.m_objectsStart);
    }
}

void CObjIStream::Close() {
    if (!m_file) return;
    errno = 0;
    // release comes first so that m_file cannot close the FILE a second time, even when fclose
    // fails. The buffer goes only afterwards, because fclose may still use it.
    const int closed = std::fclose(m_file.release());
    m_buffer.reset();
    DropBlocks();
    if (closed != 0) throw IoErrorCode();
}

// Moves only m_position; the file is touched when ReadRaw next needs a block. The end itself is a
// valid target: in a file of 100 bytes, 100 is accepted and 101 throws.
void CObjIStream::Seek(std::int64_t offset, int origin) {
    if (!m_file) ThrowCorrupt();
    std::int64_t target = offset;
    if (origin == SEEK_CUR) {
        target = m_position + offset;
    } else if (origin == SEEK_END) {
        target = m_fileSize + offset;
    }
    if (target < 0 || target > m_fileSize) ThrowCorrupt();
    m_position = target;
}

// Checks that count units of unitSize bytes can still follow. Dividing what remains, instead of
// multiplying the count, cannot overflow: with 100 bytes left and units of 18, 100 / 18 = 5, so 5
// passes and 6 throws.
void CObjIStream::CheckRemaining(std::int64_t count, std::int64_t unitSize) const {
    if (count < 0) ThrowCorrupt();
    const std::int64_t remaining = m_fileSize - m_position;
    if (remaining < 0 || (count != 0 && count > remaining / unitSize)) ThrowCorrupt();
}

// Must run for each newly opened file. A block is recognised by its start offset alone, so an old
// one would pass for the new file's, and its memory was sized for the old file. A length of 0
// makes the next ReadRaw call FillBlock.
void CObjIStream::DropBlocks() {
    for (ReadBlock& block : m_blocks) block = ReadBlock();
    m_blockUses = 0;
    m_block = nullptr;
    m_blockStart = 0;
    m_blockLength = 0;
}

// Makes the block around m_position the current one, reading it only when no slot holds it.
void CObjIStream::FillBlock() {
    // Rounds down to a block boundary, which the mask can do because the block size is a power of
    // two: position 2500000 gives start 2097152.
    const std::int64_t start = m_position & ~(kReadBlockSize - 1);
    ReadBlock* slot = &m_blocks[0];
    for (ReadBlock& block : m_blocks) {
        if (block.m_length > 0 && block.m_start == start) {
            slot = &block;
            break;
        }
        // Without a match the slot used longest ago is replaced. Uses are counted per call of
        // FillBlock, not per read inside the current block.
        if (block.m_lastUse < slot->m_lastUse) slot = &block;
    }
    slot->m_lastUse = ++m_blockUses;
    if (slot->m_length == 0 || slot->m_start != start) {
        // A file smaller than a block is one block of its own size.
        const std::int64_t capacity = std::min(kReadBlockSize, std::max<std::int64_t>(m_fileSize, 1));
        // The capacity is the same for every slot while one file is open, so a slot's memory is
        // allocated once and reused. Only its first m_length bytes are meaningful.
        if (!slot->m_bytes)
            slot->m_bytes = std::make_unique_for_overwrite<unsigned char[]>(static_cast<std::size_t>(capacity));
        slot->m_start = start;
        slot->m_length = 0;
        const int descriptor = fileno(m_file.get());
        // pread may deliver less than asked, so the loop goes on until the block is full or the
        // file ends. It takes its own offset and leaves the FILE's position and buffer out of it.
        while (slot->m_length < capacity) {
            errno = 0;
            const ssize_t got = pread(descriptor, slot->m_bytes.get() + slot->m_length,
                                      static_cast<std::size_t>(capacity - slot->m_length),
                                      static_cast<off_t>(start + slot->m_length));
            if (got < 0 && errno == EINTR) continue;
            // The slot may have been the current block and is now partly overwritten, so both it
            // and m_block are given up. Position -1 makes later reads fail until a Seek sets a new
            // place.
            if (got < 0) {
                const long code = IoErrorCode();
                slot->m_length = 0;
                m_block = nullptr;
                m_blockLength = 0;
                m_position = -1;
                throw code;
            }
            if (got == 0) break;
            slot->m_length += got;
        }
    }
    m_block = slot->m_bytes.get();
    m_blockStart = slot->m_start;
    m_blockLength = slot->m_length;
}

// Copies piece by piece across block borders. Reading 10 bytes at 1048570 takes 6 from the first
// block and 4 from the one starting at 1048576. A count of 0 reads nothing, even at the end of the
// file.
void CObjIStream::ReadRaw(void* bytes, std::size_t count) {
    if (!m_file) throw static_cast<long>(EBADF);
    auto* out = static_cast<unsigned char*>(bytes);
    while (count > 0) {
        if (m_position < m_blockStart || m_position >= m_blockStart + m_blockLength) {
            if (m_position >= 0) FillBlock();
            // Still outside the block after FillBlock means that the file ends before this
            // position.
            if (m_position < 0 || m_position >= m_blockStart + m_blockLength) {
                // A read that ends early leaves the stream's position unknown.
                m_position = -1;
                throw static_cast<long>(EIO);
            }
        }
        const std::size_t at = static_cast<std::size_t>(m_position - m_blockStart);
        const std::size_t take = std::min(count, static_cast<std::size_t>(m_blockLength) - at);
        std::memcpy(out, m_block + at, take);
        out += take;
        count -= take;
        m_position += static_cast<std::int64_t>(take);
    }
}

// For counts of bytes: a negative one, or one larger than the rest of the file, throws before the
// caller allocates.
std::int32_t CObjIStream::ReadCount() {
    std::int32_t count = 0;
    ReadInt(count);
    CheckRemaining(count, 1);
    return count;
}

CObjIStream& CObjIStream::ReadByte(unsigned char& value) {
    ReadRaw(&value, 1);
    return *this;
}

CObjIStream& CObjIStream::ReadByte(char& value) {
    ReadRaw(&value, 1);
    return *this;
}

CObjIStream& CObjIStream::ReadByte(bool& value) {
    unsigned char byte = 0;
    // Read through an unsigned char because a bool must not hold a byte other than 0 or 1; any
    // nonzero byte counts as true.
    ReadRaw(&byte, 1);
    value = byte != 0;
    return *this;
}

CObjIStream& CObjIStream::ReadShort(std::int16_t& value) {
    ReadRaw(&value, sizeof value);
    // In a swapped file the value 1 is stored as 00 01, arrives here as 256 and becomes 1 again.
    if (m_swap) value = SwapBytes(value);
    return *this;
}

CObjIStream& CObjIStream::ReadInt(std::int32_t& value) {
    ReadRaw(&value, sizeof value);
    if (m_swap) value = SwapBytes(value);
    return *this;
}

CObjIStream& CObjIStream::ReadInt64(std::int64_t& value) {
    ReadRaw(&value, sizeof value);
    if (m_swap) value = SwapBytes(value);
    return *this;
}

// A long takes four bytes in the archive whatever its width in memory. Going through a signed
// 32-bit value keeps negative numbers negative.
CObjIStream& CObjIStream::ReadLong(long& value) {
    std::int32_t low = 0;
    ReadInt(low);
    value = low;
    return *this;
}

CObjIStream& CObjIStream::ReadDouble(double& value) {
    ReadRaw(&value, sizeof value);
    if (m_swap) value = SwapBytes(value);
    return *this;
}

CObjIStream& CObjIStream::ReadString(std::string& value) {
    const std::int32_t count = ReadCount();
    UtfString text(static_cast<std::size_t>(count), 0);
    ReadRaw(text.data(), text.size());
    // Rule ids, names and URLs may hold any character: keep the bytes, drop
    // only what is not UTF-8.
    MakeValidUtf8(text);
    value.assign(reinterpret_cast<const char*>(text.data()), text.size());
    return *this;
}

CObjIStream& CObjIStream::ReadUtfString(UtfString& value) {
    const std::int32_t count = ReadCount();
    // Reads straight into the caller's string, so a failed read leaves it changed; ReadString
    // assigns only after the whole text has arrived.
    value.assign(static_cast<std::size_t>(count), 0);
    ReadRaw(value.data(), value.size());
    MakeValidUtf8(value);
    return *this;
}

CObjIStream& CObjIStream::ReadPooledString(CPooledString& value) {
    UtfString text;
    ReadUtfString(text);
    value.Assign(text.c_str(), -1);
    return *this;
}

CObjIStream& CObjIStream::ReadRect(EngineRect& value) {
    // The order is the one WriteRect stores: left, top, right, bottom.
    long left = 0, top = 0, right = 0, bottom = 0;
    ReadLong(left).ReadLong(top).ReadLong(right).ReadLong(bottom);
    value.left = left;
    value.top = top;
    value.right = right;
    value.bottom = bottom;
    return *this;
}

CObjIStream& CObjIStream::ReadBytes(std::vector<unsigned char>& value) {
    const std::int32_t count = ReadCount();
    value.resize(static_cast<std::size_t>(count));
    ReadRaw(value.data(), value.size());
    return *this;
}

// Only steps over the stored bitmap; no pixels reach the caller.
CObjIStream& CObjIStream::ReadBitmap() { return SkipBitmap(); }

CObjIStream& CObjIStream::SkipBitmap() {
    std::int32_t dataSize = 0;
    ReadInt(dataSize);
    // A size of 0 is what WriteEmptyBitmap stores, and nothing follows it. A negative size is
    // treated the same way here, while SkipBlob rejects a negative length.
    if (dataSize <= 0) return *this;
    std::int32_t width = 0, height = 0, depth = 0, flags = 0;
    ReadInt(width).ReadInt(height).ReadInt(depth).ReadInt(flags);
    // Must come before the shift below, which is undefined for a negative depth.
    if (depth < 0) ThrowCorrupt();
    // Up to depth 8 a table of four bytes for each of the 2^depth values precedes the data: 8
    // bytes at depth 1, 1024 at depth 8.
    if (depth <= 8) Seek(std::int64_t{4} << depth, SEEK_CUR);
    Seek(dataSize, SEEK_CUR);
    return *this;
}

CObjIStream& CObjIStream::SkipBlob() {
    std::int32_t length = 0;
    ReadInt(length);
    if (length < 0) ThrowCorrupt();
    if (length != 0) Seek(length, SEEK_CUR);
    return *this;
}

// For counts of elements that take at least four bytes each: with 100 bytes left, 25 is the
// largest count accepted.
CObjIStream& CObjIStream::ReadCollCount(std::int32_t& count) {
    ReadInt(count);
    CheckRemaining(count, 4);
    return *this;
}

// Makes the object of a table entry, or answers null when there is no such entry or no object
// could be made. Until it is forgotten the object belongs to this stream and FreeCreated deletes
// it. Attaching it to the entry is left to the caller.
CPersistentObj* CObjIStream::CreateForEntry(long index) {
    const TocEntry* entry = m_toc.GetEntry(index);
    if (!entry) return nullptr;
    CPersistentObj* object = CreatePersistentObject(entry->m_classId, entry->m_version);
    if (object) {
        // The list keeps the order of creation and the set gives quick lookup; both must name the
        // same objects.
        m_created.push_back(object);
        m_createdIndex.insert(object);
    }
    return object;
}

void CObjIStream::ForgetCreated(CPersistentObj* object) {
    // The set decides whether the object is ours. While FreeCreated runs, the list has been
    // swapped away and only the set changes, which is how its loop learns of objects already
    // freed.
    if (m_createdIndex.erase(object) == 0) return;
    // Searched from the back, where the newest objects are. base() of a reverse iterator points
    // one element further on, hence the std::next before it.
    const auto found = std::find(m_created.rbegin(), m_created.rend(), object);
    if (found != m_created.rend()) m_created.erase(std::next(found).base());
}

// Drops many objects in one pass over the list instead of one search for each.
void CObjIStream::ForgetCreated(const std::unordered_set<const void*>& objects) {
    std::erase_if(m_created, [this, &objects](CPersistentObj* object) {
        return objects.count(object) != 0 && m_createdIndex.erase(object) != 0;
    });
}

// Called through ForgetArchiveObject for an object that is being freed while this stream reads.
void CObjIStream::ForgetDestroyed(CPersistentObj* object) {
    ForgetCreated(object);
    // Its entry would hand the freed object to the next reference.
    TocEntry* entry = m_toc.GetEntry(m_toc.FindIndex(object));
    if (!entry || entry->m_object != object) return;
    // Also removes the address from the table's map, so a new object allocated at the same address
    // is not taken for this one.
    m_toc.SetObject(*entry, nullptr);
    // A later reference to the entry then throws as corrupt instead of creating a second object.
    entry->m_destroyed = true;
}

// Compares the address only and never looks inside the object. It must be the address of the
// CPersistentObj part, since a cast from void* adjusts nothing.
bool CObjIStream::IsCreated(const void* object) const {
    return object && m_createdIndex.count(static_cast<CPersistentObj*>(const_cast<void*>(object))) != 0;
}

// Null and repeated holders are ignored, so FreeCreated calls each holder once.
void CObjIStream::AddHolder(CPersistentObj* holder) {
    if (holder && std::find(m_holders.begin(), m_holders.end(), holder) == m_holders.end()) m_holders.push_back(holder);
}

void CObjIStream::FreeCreated() {
    // Objects freed by an owner that still frees what it holds leave the list
    // as they go, so nothing is freed twice.
    CObjIStream* const outer = t_readingStream;
    t_readingStream = this;
    std::vector<CPersistentObj*> created;
    created.swap(m_created);
    // All the ReleaseCreated calls come before the first delete below, so none of them runs on an
    // object that loop has already freed.
    for (CPersistentObj* holder : m_holders) holder->ReleaseCreated(*this);
    for (CPersistentObj* object : created) object->ReleaseCreated(*this);
    for (CPersistentObj* object : created) {
        // An object missing from the set was freed by an owner deleted earlier in this loop.
        if (m_createdIndex.erase(object) == 0) continue;
        delete object;
    }
    if (!created.empty()) {
        g_theLog.Log(kLogTrace, "CObjIStream: freed %ld objects of a document that failed to open\n",
                     static_cast<long>(created.size()));
    }
    m_createdIndex.clear();
    m_holders.clear();
    // The table's entries still point at the freed objects.
    m_toc.Clear();
    t_readingStream = outer;
}

// The version stored with the object in the file, not the one its class has now; 0 when the object
// is not in the table. It is available inside Read because the readers attach the object to its
// entry first.
std::int16_t CObjIStream::GetVersion(const CPersistentObj* object) const {
    const TocEntry* entry = m_toc.GetEntry(m_toc.FindIndex(object));
    return entry ? entry->m_version : 0;
}


void ForgetArchiveObject(CPersistentObj* object) {
    // Without a read in progress on this thread there is no table to correct.
    if (t_readingStream) t_readingStream->ForgetDestroyed(object);
}

CPersistentObj* CObjIStream::ReadObject(CPersistentObj* object) {
    // The guard exists before EnterObject runs, because EnterObject raises m_depth before it can
    // throw and the count must come down again.
    const CReadingScope reading(this);
    struct CDepth {
        long& depth;
        ~CDepth() { --depth; }
    } leave{m_depth};
    EnterObject();
    return m_header.m_version == 1 ? ReadObjectV1(object) : ReadObjectV2(object);
}

// A reference is an index of four bytes and the body lies elsewhere, so reading a body ends by
// going back to just behind the reference. With an object given, that instance is filled; without
// one, the entry's object is returned or created.
CPersistentObj* CObjIStream::ReadObjectV2(CPersistentObj* object) {
    std::int32_t index = 0;
    ReadInt(index);
    const std::int64_t returnPosition = m_position;

    if (object) {
        // A reference that names no entry, or another class's, would leave the
        // object unread while the open succeeds, with every record the table
        // made owned by nothing.
        TocEntry* entry = m_toc.GetEntry(index);
        if (!entry || entry->m_classId != object->GetClassId()) ThrowCorrupt();
        const std::int32_t offset = entry->m_offset;
        m_toc.SetObject(*entry, object);
        Seek(offset);
        object->Read(*this);
        Seek(returnPosition);
        return object;
    }

    // Index 0 is the null pointer, as WriteObject stores it.
    if (index == 0) return nullptr;
    TocEntry* entry = m_toc.GetEntry(index);
    // Dropping a reference past the table would leave its object unowned.
    if (!entry || entry->m_destroyed) ThrowCorrupt();
    // Where a version 2 reference normally ends, since ReadObjects creates the objects before it
    // reads any body. What follows serves entries left without one.
    if (entry->m_object) return entry->m_object;

    const std::int32_t offset = entry->m_offset;
    CPersistentObj* created = CreateForEntry(index);
    if (!created) return nullptr;
    // Attached before its body is read, so a body that refers back to this object gets the pointer
    // instead of reading it again without end.
    m_toc.SetObject(*m_toc.GetEntry(index), created);
    Seek(offset);
    created->Read(*this);
    if (!created->IsValid()) ThrowCorrupt();
    Seek(returnPosition);
    return created;
}

// In version 1 the body comes directly after the first reference to an object, so there is usually
// no seek and no return position.
CPersistentObj* CObjIStream::ReadObjectV1(CPersistentObj* object) {
    std::int32_t index = 0;
    ReadInt(index);

    if (object) {
        // The body follows the reference here, so without an entry there is no
        // way to tell where the caller's next field starts.
        TocEntry* entry = m_toc.GetEntry(index);
        if (!entry) ThrowCorrupt();
        m_toc.SetObject(*entry, object);
        object->Read(*this);
        return object;
    }

    if (index == 0) return nullptr;
    TocEntry* entry = m_toc.GetEntry(index);
    if (!entry) return nullptr;
    if (entry->m_destroyed) ThrowCorrupt();
    if (entry->m_object) return entry->m_object;

    // The entry's offset is that of the reference, and the body starts behind its four bytes:
    // offset 300 puts the body at 304. A reference met elsewhere first has to move there.
    if (entry->m_index != 0 && m_position != static_cast<std::int64_t>(entry->m_offset) + 4) {
        Seek(static_cast<std::int64_t>(entry->m_offset) + 4);
    }
    CPersistentObj* created = CreateForEntry(index);
    if (!created) return nullptr;
    // As in version 2, attached before Read so that circular references end.
    m_toc.SetObject(*m_toc.GetEntry(index), created);
    created->Read(*this);
    if (!created->IsValid()) ThrowCorrupt();
    return created;
}
