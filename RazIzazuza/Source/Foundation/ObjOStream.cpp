// The results-archive writer.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Foundation/DebugLog.h"
#include "Foundation/HostInterface.h"
#include "Foundation/ObjStream.h"
#include "Linux/WinFiles.h"

namespace {

// Large enough that saving a big web costs few system calls.
constexpr std::size_t kWriteBufferSize = 1 << 20;

// Like the reader's: callers clear errno first, and EIO stands in when a failure leaves it 0.
long IoErrorCode() { return errno != 0 ? errno : EIO; }

}  // namespace

CObjOStream::CObjOStream(std::int32_t fileType, std::int32_t creator) : CObjStream(fileType, creator) {}

// Destroying the stream closes the file without writing bodies or table. Only Close makes a
// complete archive.
CObjOStream::~CObjOStream() { Discard(); }

void CObjOStream::Open(const wchar_t* path, long expectedCount, ArchiveProgressProc progress) {
    OpenFile(path, L"wb", kWriteBufferSize, progress);

    // Holds the place at the start of the file; WriteToc writes the header again over it once
    // offsets and lengths are known.
    WriteHeader();
    m_header.m_objectsStart = kArchiveHeaderSize;
    // The margin leaves room for entries beyond the expected ones: 1000 expected objects reserve
    // 1400 places.
    if (expectedCount > 0) m_toc.Reserve(static_cast<std::size_t>(expectedCount) + 400);
}

void CObjOStream::WriteHeader() {
    unsigned char bytes[kArchiveHeaderSize];
    m_header.ToBytes(bytes);
    WriteRaw(bytes, sizeof bytes);
}

// Writes the bodies, then the table, then the final header. When a step before the fclose throws,
// the file is still open and Discard or the destructor drops it.
void CObjOStream::Close() {
    if (!m_file) return;
    // The count is read anew each time round because a body's references append entries; the loop
    // therefore reaches every object that can be reached from the first ones. Entry 0, the null
    // one, has no object.
    for (long i = 0; i < m_toc.GetCount(); ++i) {
        // Bodies may add entries, so the entry is looked up again after Write.
        if (CPersistentObj* object = m_toc.GetEntry(i)->m_object) {
            // The cast loses nothing as long as m_sizeLimit, which WriteRaw enforces, stays within
            // 32 bits.
            const std::int32_t offset = static_cast<std::int32_t>(m_position);
            m_toc.GetEntry(i)->m_offset = offset;
            object->Write(*this);
            m_toc.GetEntry(i)->m_length = static_cast<std::int32_t>(m_position - offset);
        }
        // The total can grow from call to call as bodies add entries.
        if (m_progress) m_progress(static_cast<unsigned>(i), static_cast<unsigned>(m_toc.GetCount()));
    }
    m_header.m_objectsLength = static_cast<std::int32_t>(m_position - kArchiveHeaderSize);
    WriteToc();

    errno = 0;
    // Flushed separately, so that buffered data that cannot be written is reported while the file
    // is still held. After release below, m_file no longer closes it.
    if (std::fflush(m_file.get()) != 0) throw IoErrorCode();
    errno = 0;
    const int closed = std::fclose(m_file.release());
    m_buffer.reset();
    if (closed != 0) throw IoErrorCode();
}

void CObjOStream::Discard() { DropFile(); }

void CObjOStream::WriteToc() {
    m_header.m_magic = kArchiveMagic;
    m_header.m_version = kArchiveVersion;
    m_header.m_guard = kArchiveGuard;
    m_header.m_byteOrder = kArchiveByteOrder;
    m_header.m_fileType = m_fileType;
    m_header.m_creator = m_creator;
    m_header.m_buildNumber = static_cast<std::int32_t>(HostGetBuildNumber());
    // Replaced by the real values once the table has been written.
    m_header.m_tocOffset = -1;
    m_header.m_tocLength = -1;
    std::memset(m_header.m_versionText, 0, sizeof m_header.m_versionText);
    const UtfString version = HostGetVersionString() + MakeUtf(" ") + HostGetBuildName();
    // Copies at most one byte less than the field holds, so the zeroing above leaves a terminator.
    std::memcpy(m_header.m_versionText, version.data(),
                std::min(version.size(), sizeof m_header.m_versionText - 1));

    // The table follows the last body, so its offset is simply the position reached so far.
    const std::int64_t tocOffset = m_position;
    m_toc.Write(*this);
    m_header.m_tocOffset = static_cast<std::int32_t>(tocOffset);
    m_header.m_tocLength = static_cast<std::int32_t>(m_position - tocOffset);
    g_theLog.Log(kLogTrace, "CObjOStream::WriteToc size=%ld bytes\n", static_cast<long>(m_header.m_tocLength));

    errno = 0;
    if (std::fseek(m_file.get(), 0, SEEK_SET) != 0) throw IoErrorCode();
    // Goes directly to the FILE: overwriting the start must not advance m_position or count toward
    // the size limit.
    m_header.Write(m_file.get());
}

// The limit is checked before anything is written. fwrite_unlocked takes no lock, so one thread at
// a time may use the stream. Success only means that the bytes were buffered; a late failure shows
// in Close.
void CObjOStream::WriteRaw(const void* bytes, std::size_t count) {
    if (!m_file) throw static_cast<long>(EBADF);
    // Offsets in the file are 32-bit: stop rather than write wrapped ones.
    if (m_position + static_cast<std::int64_t>(count) > m_sizeLimit) throw static_cast<long>(EFBIG);
    errno = 0;
    if (count != 0 && fwrite_unlocked(bytes, 1, count, m_file.get()) != count) throw IoErrorCode();
    m_position += static_cast<std::int64_t>(count);
}

// The length in front of strings and byte arrays, which the reader takes back with ReadCount. It
// is checked before the narrowing to 32 bits.
void CObjOStream::WriteCount(std::size_t count) {
    if (count > static_cast<std::size_t>(kArchiveMaxSize)) throw static_cast<long>(EFBIG);
    WriteInt(static_cast<std::int32_t>(count));
}

CObjOStream& CObjOStream::WriteByte(unsigned char value) {
    WriteRaw(&value, 1);
    return *this;
}

CObjOStream& CObjOStream::WriteShort(std::int16_t value) {
    WriteRaw(&value, sizeof value);
    return *this;
}

CObjOStream& CObjOStream::WriteInt(std::int32_t value) {
    WriteRaw(&value, sizeof value);
    return *this;
}

CObjOStream& CObjOStream::WriteInt64(std::int64_t value) {
    WriteRaw(&value, sizeof value);
    return *this;
}

// Stores the low 32 bits, the width ReadLong reads, so the value must fit in them.
CObjOStream& CObjOStream::WriteLong(long value) { return WriteInt(static_cast<std::int32_t>(value)); }

CObjOStream& CObjOStream::WriteDouble(double value) {
    WriteRaw(&value, sizeof value);
    return *this;
}

CObjOStream& CObjOStream::WriteString(const std::string& value) {
    WriteCount(value.size());
    WriteRaw(value.data(), value.size());
    return *this;
}

CObjOStream& CObjOStream::WriteUtfString(const UtfString& value) {
    WriteCount(value.size());
    WriteRaw(value.data(), value.size());
    return *this;
}

CObjOStream& CObjOStream::WritePooledString(const CPooledString& value) { return WriteUtfString(value.Get()); }

CObjOStream& CObjOStream::WriteRect(const EngineRect& value) {
    // ReadRect depends on this order.
    return WriteLong(static_cast<long>(value.left))
        .WriteLong(static_cast<long>(value.top))
        .WriteLong(static_cast<long>(value.right))
        .WriteLong(static_cast<long>(value.bottom));
}

CObjOStream& CObjOStream::WriteBytes(const std::vector<unsigned char>& value) {
    WriteCount(value.size());
    WriteRaw(value.data(), value.size());
    return *this;
}

// The zero size that SkipBitmap takes as no bitmap.
CObjOStream& CObjOStream::WriteEmptyBitmap() { return WriteInt(0); }

// The zero length after which SkipBlob moves no further.
CObjOStream& CObjOStream::WriteEmptyBlob(const void*) { return WriteInt(0); }

// Writes only the object's index; Close writes the body later, so the object must stay alive until
// then. The first object gets 1, because entry 0 is the null one, and writing it again stores 1
// again.
CObjOStream& CObjOStream::WriteObject(CPersistentObj* object) {
    struct CDepth {
        long& depth;
        ~CDepth() { --depth; }
    } leave{m_depth};
    EnterObject();

    const long known = m_toc.FindIndex(object);
    // Null ends here too: FindIndex answers 0 for it.
    if (known >= 0) return WriteInt(static_cast<std::int32_t>(known));

    // A class no reader could create would make the whole document unreadable.
    FindPersistentClass(object->GetClassId());
    TocEntry entry(object);
    // The count before the entry is added is the position AddEntry will give it, and so the index
    // readers look it up by.
    entry.m_index = static_cast<std::int32_t>(m_toc.GetCount());
    WriteInt(entry.m_index);
    m_toc.AddEntry(entry);
    return *this;
}
