// What the archive's two streams share: the header, the table of contents and
// the error reports.
#include "Foundation/ObjStream.h"

#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Foundation/DebugLog.h"
#include "Foundation/StringFormat.h"
#include "Linux/WinFiles.h"

static_assert(std::endian::native == std::endian::little,
              "the archive writes little-endian numbers by storing them in machine order");

namespace {

constexpr int kHeaderIntFields = 11;  // offsets 0 to 40

// Swaps as unsigned, which leaves the sign bit to move like the others.
std::int32_t Swap32(std::int32_t value) {
    return static_cast<std::int32_t>(__builtin_bswap32(static_cast<std::uint32_t>(value)));
}

}  // namespace

// ---- ObjFileHeader ----------------------------------------------------------------------

ObjFileHeader::ObjFileHeader() = default;

// The order of the fields is the file format and must match FromBytes. The eleven numbers take 11
// * 4 = 44 bytes, the reserved bytes follow at 44 and the version text at 64.
void ObjFileHeader::ToBytes(unsigned char (&bytes)[kArchiveHeaderSize]) const {
    const std::int32_t fields[kHeaderIntFields] = {
        m_magic,       m_version,      m_guard,         m_byteOrder, m_fileType, m_creator,
        m_buildNumber, m_objectsStart, m_objectsLength, m_tocOffset, m_tocLength,
    };
    std::memcpy(bytes, fields, sizeof fields);
    std::memcpy(bytes + 44, m_reserved, sizeof m_reserved);
    std::memcpy(bytes + 64, m_versionText, sizeof m_versionText);
}

void ObjFileHeader::FromBytes(const unsigned char (&bytes)[kArchiveHeaderSize], bool swap) {
    std::int32_t fields[kHeaderIntFields];
    std::memcpy(fields, bytes, sizeof fields);
    if (swap) {
        // The byte-order field is swapped with the rest; the reserved bytes and the text are plain
        // bytes and stay as they are.
        for (std::int32_t& field : fields) field = Swap32(field);
    }
    m_magic = fields[0];
    m_version = fields[1];
    m_guard = fields[2];
    m_byteOrder = fields[3];
    m_fileType = fields[4];
    m_creator = fields[5];
    m_buildNumber = fields[6];
    m_objectsStart = fields[7];
    m_objectsLength = fields[8];
    m_tocOffset = fields[9];
    m_tocLength = fields[10];
    std::memcpy(m_reserved, bytes + 44, sizeof m_reserved);
    std::memcpy(m_versionText, bytes + 64, sizeof m_versionText);
    // A file need not hold a terminator, so one is forced.
    m_versionText[sizeof m_versionText - 1] = 0;
}

// Writes at the FILE's present position; the caller has to seek to the start first.
void ObjFileHeader::Write(FILE* file) const {
    unsigned char bytes[kArchiveHeaderSize];
    ToBytes(bytes);
    errno = 0;
    if (std::fwrite(bytes, 1, sizeof bytes, file) != sizeof bytes) {
        throw static_cast<long>(errno != 0 ? errno : EIO);
    }
}

// ---- TocEntry ---------------------------------------------------------------------------

TocEntry::TocEntry(CPersistentObj* object) : m_index(-1), m_object(object) {
    // Class and version are copied at once; CObjOStream::Close fills in offset and length when it
    // writes the body. A null object leaves the members at their defaults.
    if (object) {
        m_classId = object->GetClassId();
        m_version = object->GetVersion();
    }
}

// Four numbers of four bytes and one of two make 18 bytes an entry. Read must take them in the
// same order.
void TocEntry::Write(CObjOStream& stream) const {
    stream.WriteInt(m_index).WriteInt(m_classId).WriteInt(m_offset).WriteInt(m_length).WriteShort(m_version);
}

// Accepts two kinds of entry: the null one, with index 0 and exactly the filler values checked
// below, and a real one, in which none of those fillers may appear.
void TocEntry::Read(CObjIStream& stream) {
    stream.ReadInt(m_index).ReadInt(m_classId).ReadInt(m_offset).ReadInt(m_length).ReadShort(m_version);
    // The object is not stored; it is attached later through SetObject.
    m_object = nullptr;
    if (m_index == 0) {
        if (m_classId != -1 || m_offset != -1 || m_length != -1 || m_version != 0) {
            throw static_cast<long>(kArchiveCorrupt);
        }
        return;
    }
    if (m_index == -1 || m_classId == -1 || m_offset == -1 || m_length == -1 || m_version == 0) {
        throw static_cast<long>(kArchiveCorrupt);
    }
    FindPersistentClass(m_classId);
    // A body must lie inside the file before anything seeks to it.
    if (m_offset < 0 || m_length < 0 ||
        static_cast<std::int64_t>(m_offset) + m_length > stream.GetFileSize()) {
        // The sum is formed in 64 bits, since two valid 32-bit values can exceed 32 together:
        // 2000000000 + 500000000 is past 2147483647.
        throw static_cast<long>(kArchiveCorrupt);
    }
}

// ---- CToc -------------------------------------------------------------------------------

CToc::CToc() { m_entries.emplace_back(); }

CToc::~CToc() = default;

// Puts the null entry back at position 0, so real objects start at 1. The slots refer to positions
// in m_entries and must be emptied with it.
void CToc::Clear() {
    m_entries.clear();
    m_entries.emplace_back();
    m_slots.clear();
    m_mapped = 0;
}

void CToc::Reserve(std::size_t count) {
    m_entries.reserve(count);
    // Sizes the map too, so that it is not rebuilt while the table fills: 1400 entries give 4096
    // slots, the first doubling of 64 that reaches 2800.
    GrowSlots(count);
}

namespace {

// Addresses of aligned objects share their low bits. The multiplication spreads the differences
// and the shift takes the upper half. The mask works only because the number of slots is a power
// of two.
std::size_t HashObject(const CPersistentObj* object, std::size_t mask) {
    const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(object));
    return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
}

}  // namespace

// Linear probing: finds the object's slot or the empty one where it would go. A slot holds the
// position plus one, and 0 means empty. The map must not be empty and needs a free slot, or the
// search would not end; the half-full rule in GrowSlots provides one.
std::size_t CToc::FindSlot(const CPersistentObj* object) const {
    const std::size_t mask = m_slots.size() - 1;
    std::size_t slot = HashObject(object, mask);
    while (m_slots[slot] != 0 && m_entries[m_slots[slot] - 1].m_object != object)
        slot = (slot + 1) & mask;
    return slot;
}

// At most half full, so probes stay short.
void CToc::GrowSlots(std::size_t count) {
    // Starting at 64 and doubling keeps the size a power of two: 32 objects fit in 64 slots, 33
    // need 66 and get 128.
    std::size_t size = m_slots.empty() ? 64 : m_slots.size();
    while (size < 2 * count)
        size *= 2;
    if (size == m_slots.size())
        return;
    // Each object's slot depends on the size, so every mapping is placed anew, by the object its
    // entry holds now. Entry and map must therefore agree whenever this runs.
    std::vector<std::uint32_t> old(size, 0);
    old.swap(m_slots);
    for (const std::uint32_t value : old) {
        if (value != 0)
            m_slots[FindSlot(m_entries[value - 1].m_object)] = value;
    }
}

void CToc::MapObject(const CPersistentObj* object, long position) {
    // Growing comes before the search because it moves the slots.
    GrowSlots(m_mapped + 1);
    std::uint32_t& slot = m_slots[FindSlot(object)];
    // An object already mapped is redirected to the new position and not counted twice.
    if (slot == 0)
        ++m_mapped;
    slot = static_cast<std::uint32_t>(position) + 1;
}

// Removes the object's mapping when it is to that position; later slots of
// the probe run move back so that no lookup stops early.
void CToc::UnmapPosition(const CPersistentObj* object, long position) {
    if (m_slots.empty())
        return;
    const std::size_t mask = m_slots.size() - 1;
    std::size_t hole = FindSlot(object);
    // The object is not mapped, or another entry has taken it over; that mapping must stay.
    if (m_slots[hole] != static_cast<std::uint32_t>(position) + 1)
        return;
    m_slots[hole] = 0;
    --m_mapped;
    // Merely emptying the slot would cut off objects placed behind it. With the hole at 5, an
    // object in slot 6 whose home is 5 moves into 5 and the hole becomes 6; one in slot 7 with
    // home 7 stays. The first empty slot ends the run.
    for (std::size_t slot = (hole + 1) & mask; m_slots[slot] != 0; slot = (slot + 1) & mask) {
        const std::size_t home = HashObject(m_entries[m_slots[slot] - 1].m_object, mask);
        // Stays when its home lies cyclically in (hole, slot].
        const bool stays = hole < slot ? (home > hole && home <= slot) : (home > hole || home <= slot);
        if (!stays) {
            m_slots[hole] = m_slots[slot];
            m_slots[slot] = 0;
            hole = slot;
        }
    }
}

// Returns the position, which is the index that references in the file use. Entries without an
// object are stored but not mapped.
long CToc::AddEntry(const TocEntry& entry) {
    const long position = GetCount();
    m_entries.push_back(entry);
    if (entry.m_object) MapObject(entry.m_object, position);
    return position;
}

// Answers 0 for null, the null entry's index, and -1 for an object not in the table: an empty
// slot's 0 minus one.
long CToc::FindIndex(const CPersistentObj* object) const {
    if (!object) return 0;
    if (m_slots.empty()) return -1;
    const std::uint32_t value = m_slots[FindSlot(object)];
    return static_cast<long>(value) - 1;
}

TocEntry* CToc::GetEntry(long index) {
    // The pointer returned is good only until an entry is added, since the vector may then move
    // its elements.
    if (index < 0 || index >= GetCount()) return nullptr;
    return &m_entries[static_cast<std::size_t>(index)];
}

const TocEntry* CToc::GetEntry(long index) const {
    if (index < 0 || index >= GetCount()) return nullptr;
    return &m_entries[static_cast<std::size_t>(index)];
}

// The entry must be an element of this table, not a copy, because its position is worked out from
// it.
void CToc::SetObject(TocEntry& entry, CPersistentObj* object) {
    const long position = Position(entry);
    // Has to happen while the entry still holds the old object: the map's search compares through
    // the entry and would miss it afterwards.
    if (entry.m_object && entry.m_object != object) UnmapPosition(entry.m_object, position);
    entry.m_object = object;
    if (object) MapObject(object, position);
}

void CToc::Write(CObjOStream& stream) const {
    // The count includes the null entry: a table with two objects stores 3.
    stream.WriteInt(static_cast<std::int32_t>(m_entries.size()));
    for (const TocEntry& entry : m_entries) entry.Write(stream);
    g_theLog.Log(kLogTrace, "CToc::Write %d toc entries, %d map entries\n", static_cast<int>(m_entries.size()),
                 static_cast<int>(m_mapped));
}

void CToc::Read(CObjIStream& stream) {
    // Even the null entry goes, because the file brings its own at position 0.
    m_entries.clear();
    m_slots.clear();
    m_mapped = 0;
    long count = 0;
    stream.ReadLong(count);
    if (count <= 0) return;
    // Comes before Reserve so that a false count cannot ask for more memory than the file could
    // justify.
    stream.CheckRemaining(count, kTocEntrySize);
    Reserve(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) {
        TocEntry entry;
        entry.Read(stream);
        AddEntry(entry);
    }
}

// Works in two passes. All objects are created and attached first, so that a reference in any body
// finds its target at once, whichever body is read first.
void CToc::ReadObjects(CObjIStream& stream) {
    const long count = GetCount();
    for (long i = 0; i < count; ++i) {
        TocEntry& entry = m_entries[static_cast<std::size_t>(i)];
        // The null entry has no class.
        if (entry.m_classId == -1) continue;
        CPersistentObj* object = stream.CreateForEntry(i);
        if (object && !object->IsPersistent()) {
            // Held inside an owner, which passes its own instance when it reads.
            stream.ForgetCreated(object);
            delete object;
            object = nullptr;
        }
        // For an object held in an owner this leaves the entry empty until the owner's Read hands
        // its instance to ReadObject.
        SetObject(entry, object);
    }
    // Last to first: an object held inside its owner has an entry after the
    // owner's, so it is passed before the owner's body attaches the instance.
    unsigned done = 0;
    for (long i = count - 1; i >= 0; --i) {
        const TocEntry& entry = m_entries[static_cast<std::size_t>(i)];
        // Looked up only now, since reading an earlier body may have freed this object and emptied
        // its entry.
        if (CPersistentObj* object = entry.m_object) {
            const std::int32_t offset = entry.m_offset;
            const std::int32_t length = entry.m_length;
            stream.Seek(offset);
            object->Read(stream);
            const long position = stream.Tell();
            // A body may stop short of its length but not run past it: with offset 500 and length
            // 40, position 540 is accepted and 541 throws.
            if (position > static_cast<std::int64_t>(offset) + length) {
                ThrowArchiveError(stream, "CToc::ReadObjects file pos %ld beyond object (pos=%ld, len=%ld)\n", position,
                                  static_cast<long>(offset), static_cast<long>(length));
            }
        }
        // Counts entries without an object too, so the progress reaches the total.
        stream.Progress(++done, static_cast<unsigned>(count));
    }
}

// ---- CObjStream -------------------------------------------------------------------------

void CObjStream::CFileCloser::operator()(FILE* file) const {
    if (file) std::fclose(file);
}

CObjStream::CObjStream(std::int32_t fileType, std::int32_t creator) : m_fileType(fileType), m_creator(creator) {}

CObjStream::~CObjStream() { DropFile(); }

void CObjStream::DropFile() {
    // The buffer must outlive the FILE that writes through it.
    m_file.reset();
    m_buffer.reset();
}

void CObjStream::OpenFile(const wchar_t* path, const wchar_t* mode, std::size_t bufferSize,
                          ArchiveProgressProc progress) {
    // Everything left from an earlier file is reset before the new one opens, so a stream can be
    // opened again, and a failed open leaves it with no file.
    DropFile();
    m_toc.Clear();
    m_header = ObjFileHeader();
    m_depth = 0;
    m_deepestDepth = 0;
    m_position = 0;
    m_progress = progress;

    FILE* file = nullptr;
    const errno_t error = wfopen_s(&file, path, mode);
    if (error != 0 || !file) throw static_cast<long>(error != 0 ? error : EIO);
    // Owned before the buffer is allocated, so the file is closed even if that allocation throws.
    m_file.reset(file);
    m_buffer.reset(new char[bufferSize]);
    // setvbuf has to come before the first read or write on the FILE, and it does not take
    // ownership of the buffer.
    std::setvbuf(file, m_buffer.get(), _IOFBF, bufferSize);
}

// Counts one level of nested objects, for reading and writing alike. The caller lowers m_depth
// again, while m_deepestDepth keeps the maximum. Nesting that leaves too little stack ends as a
// corrupt archive instead of a crash.
void CObjStream::EnterObject() {
    ++m_depth;
    if (m_depth > m_deepestDepth) m_deepestDepth = m_depth;
    if (!CheckStackSpace(256)) throw static_cast<long>(kArchiveCorrupt);
}

// ---- Error reports ----------------------------------------------------------------------

void ReportArchiveError(CObjStream& stream, const char* format, ...) {
    // Only logs, then returns to the caller; ThrowArchiveError logs the same way but does not
    // return.
    va_list args;
    va_start(args, format);
    g_theLog.LogV(kLogError, format, args);
    va_end(args);
}

void ThrowArchiveError(CObjStream& stream, const char* format, ...) {
    // Repeats the logging rather than calling ReportArchiveError, because arguments received
    // through an ellipsis cannot be passed on to another one.
    va_list args;
    va_start(args, format);
    g_theLog.LogV(kLogError, format, args);
    va_end(args);
    throw static_cast<long>(kArchiveInternalError);
}
