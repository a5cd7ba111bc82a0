/*
 * Checks an archive that stores graphs of persistent objects, by saving small test classes to a
 * temporary file, loading them again and comparing both values and raw bytes. The stream calls an
 * object's Write and Read, where references lead on to further objects, and a table at the end of
 * the file ties a reference number to a class, a place, a length and a version. The fixture's Save
 * and Load turn a thrown long into a result that can be compared; some tests patch the saved bytes
 * in between, others lay out a file by hand with CArchiveImage. CItem and CSized hold static
 * counters shared between tests, so tests compare differences or put the old values back.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Foundation/ObjStream.h"
#include "Foundation/PersistentObj.h"
#include "TestFolders.h"

// Every allocation's size is noted, so a test can show that a crafted count
// never reaches the allocator.
namespace {
// A high-water mark, not a total: operator new only raises it, and
// CraftedCountsAreRefusedBeforeAnyLargeAllocation sets it back to 0 just before its load.
std::atomic<std::size_t> g_largestAllocation{0};
}

// The replacement pair is consistent (malloc and free); GCC cannot see that
// through inlining.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    // Relaxed order is enough because the mark guards no other data.
    std::size_t seen = g_largestAllocation.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends once this size is stored or another thread
    // has noted one at least as large.
    while (size > seen && !g_largestAllocation.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
    // malloc(0) may return null, which would look like exhausted memory here, so an empty request
    // asks for one byte.
    if (void* memory = std::malloc(size != 0 ? size : 1)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace {

// MakeClassId packs the first character into the highest byte, so "Rule" is 0x52756C65; a
// little-endian file shows the characters reversed, here as k, r, z, q.
constexpr std::int32_t kFileType = MakeClassId("qzrk");
constexpr std::int32_t kCreator = MakeClassId("Zntr");
constexpr long kCodeCorrupt = 0xE000D;

// ---- Small persistent classes of the tests ----------------------------------------------

class CItem : public CPersistentObj {
public:
    // Both constructors count, also for objects a test builds itself, so a test notes the value
    // first and checks the difference.
    static inline int s_constructed = 0;
    CItem() { ++s_constructed; }
    CItem(std::int32_t value, std::string text) : m_value(value), m_text(std::move(text)) { ++s_constructed; }

    void Write(CObjOStream& stream) override {
        stream.WriteInt(m_value).WriteString(m_text);
        // Stores a count and then a four-byte reference per element, null as 0; the loop in Read
        // has to agree with this.
        WriteColl(stream, m_refs);
    }
    void Read(CObjIStream& stream) override {
        stream.ReadInt(m_value);
        // GetVersion(this) gives the version stored with this record, not the class's current 3. A
        // version 1 body has no text, and reading one there would take the collection count for a
        // string length.
        if (stream.GetVersion(this) >= 2) stream.ReadString(m_text);
        std::int32_t count = 0;
        stream.ReadCollCount(count);
        m_refs.clear();
        // The pointers are borrowed, as CLoad frees the objects. In a cycle a referenced object
        // may not have been read yet, so its fields must not be used here.
        for (std::int32_t i = 0; i < count; ++i) m_refs.push_back(stream.ReadObject());
    }
    PersistentClassId GetClassId() const override { return MakeClassId("TItm"); }
    std::int16_t GetVersion() const override { return 3; }

    std::int32_t m_value = 0;
    std::string m_text;
    std::vector<CPersistentObj*> m_refs;
};

// Puts many kinds of value into one body, so a reader that takes a byte too few or too many for
// one field spoils the fields after it.
class CValues : public CPersistentObj {
public:
    void Write(CObjOStream& stream) override {
        // The fields carry no tags, so the order here is the format: Read and the hand-made body
        // in ByteSwappedFileReadsTheSameValues must follow it.
        stream.WriteByte(m_byte).WriteByte(m_flag).WriteShort(m_short).WriteInt(m_int).WriteInt64(m_int64);
        stream.WriteLong(m_long).WriteDouble(m_double).WriteString(m_narrow).WriteUtfString(m_utf);
        stream.WritePooledString(m_pooled).WriteRect(m_rect).WriteBytes(m_bytes).WriteEmptyBitmap().WriteEmptyBlob();
    }
    void Read(CObjIStream& stream) override {
        stream.ReadByte(m_byte).ReadByte(m_flag).ReadShort(m_short).ReadInt(m_int).ReadInt64(m_int64);
        stream.ReadLong(m_long).ReadDouble(m_double).ReadString(m_narrow).ReadUtfString(m_utf);
        stream.ReadPooledString(m_pooled).ReadRect(m_rect).ReadBytes(m_bytes).ReadBitmap().SkipBlob();
    }
    PersistentClassId GetClassId() const override { return MakeClassId("TVal"); }
    std::int16_t GetVersion() const override { return 1; }

    unsigned char m_byte = 0;
    bool m_flag = false;
    std::int16_t m_short = 0;
    std::int32_t m_int = 0;
    std::int64_t m_int64 = 0;
    // Stored as a signed 32-bit value whatever the width of long: 0x100000005 comes back as 5, and
    // -2 stays -2.
    long m_long = 0;
    double m_double = 0;
    std::string m_narrow;
    UtfString m_utf;
    CPooledString m_pooled;
    EngineRect m_rect;
    std::vector<unsigned char> m_bytes;
};

// Writes and reads as many zero bytes as the test asks.
class CSized : public CPersistentObj {
public:
    // Static because the loader builds the object itself, so a test cannot set up an instance
    // before Read runs. Unequal counts make the stored body longer or shorter than its reader
    // wants.
    static inline int s_writeCount = 5;
    static inline int s_readCount = 5;
    void Write(CObjOStream& stream) override {
        for (int i = 0; i < s_writeCount; ++i) stream.WriteByte(static_cast<unsigned char>(0));
    }
    void Read(CObjIStream& stream) override {
        unsigned char byte;
        for (int i = 0; i < s_readCount; ++i) stream.ReadByte(byte);
    }
    PersistentClassId GetClassId() const override { return MakeClassId("TSiz"); }
    std::int16_t GetVersion() const override { return 1; }
};

// Held inside its owner, never made ahead by the reader.
class CHeld : public CPersistentObj {
public:
    void Write(CObjOStream& stream) override { stream.WriteInt(m_value).WriteUtfString(m_name); }
    void Read(CObjIStream& stream) override { stream.ReadInt(m_value).ReadUtfString(m_name); }
    PersistentClassId GetClassId() const override { return MakeClassId("THld"); }
    std::int16_t GetVersion() const override { return 2; }
    bool IsPersistent() const override { return false; }

    std::int32_t m_value = 0;
    UtfString m_name;
};

class COwner : public CPersistentObj {
public:
    void Write(CObjOStream& stream) override {
        stream.WriteObject(&m_held);
        stream.WriteInt(m_after);
    }
    void Read(CObjIStream& stream) override {
        // Passing the address makes the stream fill the existing member instead of creating an
        // object. It then has to return to just behind the four-byte reference, or m_after would
        // be taken from the wrong place.
        stream.ReadObject(&m_held);
        stream.ReadInt(m_after);
    }
    PersistentClassId GetClassId() const override { return MakeClassId("TOwn"); }
    std::int16_t GetVersion() const override { return 1; }

    CHeld m_held;
    std::int32_t m_after = 0;
};

// Not made ahead either: created and read at the reference.
class CLink : public CPersistentObj {
public:
    void Write(CObjOStream& stream) override {
        stream.WriteInt(m_value);
        stream.WriteObject(m_next);
    }
    void Read(CObjIStream& stream) override {
        stream.ReadInt(m_value);
        // The target is read inside this call, so a chain nests one level per link. A link back to
        // an object still being read must yield that same object, or a ring would never end.
        m_next = stream.ReadObject();
    }
    PersistentClassId GetClassId() const override { return MakeClassId("TLnk"); }
    std::int16_t GetVersion() const override { return 1; }
    bool IsPersistent() const override { return false; }

    std::int32_t m_value = 0;
    // Not owned. Links in a ring point at each other, so deleting through this pointer would free
    // an object twice; CLoad frees them from the stream's list.
    CPersistentObj* m_next = nullptr;
};

// A stored bitmap of the asked depth, then a marker.
class CPicture : public CPersistentObj {
public:
    // Read back right after the bitmap: a skip that is off by even one byte yields another number
    // or runs past the body.
    static constexpr std::int32_t kMarker = 0x5A5B5C5D;
    void Write(CObjOStream& stream) override {
        const std::int32_t dataSize = 6;
        stream.WriteInt(dataSize).WriteInt(2).WriteInt(1).WriteInt(m_depth).WriteInt(0);
        if (m_depth <= 8) {
            // Up to depth 8 a palette of four bytes for each of the 2^depth colours comes first: 8
            // bytes at depth 1, 1024 at depth 8, none at 24 or 32.
            for (int i = 0; i < (4 << m_depth); ++i) stream.WriteByte(static_cast<unsigned char>(0xAB));
        }
        for (int i = 0; i < dataSize; ++i) stream.WriteByte(static_cast<unsigned char>(0xCD));
        stream.WriteInt(kMarker);
    }
    void Read(CObjIStream& stream) override { stream.ReadBitmap().ReadInt(m_marker); }
    PersistentClassId GetClassId() const override { return MakeClassId("TPic"); }
    std::int16_t GetVersion() const override { return 1; }

    std::int32_t m_depth = 8;
    std::int32_t m_marker = 0;
};

class CByteBlock : public CPersistentObj {
public:
    void Write(CObjOStream& stream) override { stream.WriteBytes(m_bytes); }
    void Read(CObjIStream& stream) override { stream.ReadBytes(m_bytes); }
    PersistentClassId GetClassId() const override { return MakeClassId("TBlk"); }
    std::int16_t GetVersion() const override { return 1; }
    std::vector<unsigned char> m_bytes;
};

// Frees the record its first reference names once read, as a reader that
// replaces an old record does; the second reference may name the same one.
class CReplacer : public CPersistentObj {
public:
    void Write(CObjOStream& stream) override {
        stream.WriteObject(m_first);
        stream.WriteObject(m_second);
    }
    void Read(CObjIStream& stream) override {
        // Deleting the object also has to take it off the stream's list of created objects,
        // otherwise CLoad would free it again. m_first stays null, since the record it named is
        // gone.
        delete stream.ReadObject();
        m_second = stream.ReadObject();
    }
    PersistentClassId GetClassId() const override { return MakeClassId("TRpl"); }
    std::int16_t GetVersion() const override { return 1; }

    CPersistentObj* m_first = nullptr;
    CPersistentObj* m_second = nullptr;
};

// Has no registration below, so a save that reaches one has to fail with kCodeCorrupt.
class CUnregistered : public CPersistentObj {
public:
    void Write(CObjOStream&) override {}
    void Read(CObjIStream&) override {}
    PersistentClassId GetClassId() const override { return MakeClassId("Nope"); }
    std::int16_t GetVersion() const override { return 1; }
};

// Constructing these statics registers the classes before the tests run, which is what lets a load
// create them by id. A second registration of the same id ends the program.
CPersistentClassRegistration<CItem> s_itemClass;
CPersistentClassRegistration<CValues> s_valuesClass;
CPersistentClassRegistration<CSized> s_sizedClass;
CPersistentClassRegistration<CHeld> s_heldClass;
CPersistentClassRegistration<COwner> s_ownerClass;
CPersistentClassRegistration<CLink> s_linkClass;
CPersistentClassRegistration<CPicture> s_pictureClass;
CPersistentClassRegistration<CByteBlock> s_blockClass;
CPersistentClassRegistration<CReplacer> s_replacerClass;

// ---- Files ------------------------------------------------------------------------------

using Bytes = std::vector<unsigned char>;

// gtest builds a new fixture object for each test, so m_folder and m_path are set up anew. Within
// a test, saves and loads share the one path, and a later Save replaces the earlier document.
class ArchiveTest : public ::testing::Test {
protected:
    static std::wstring Wide(const std::string& path) { return std::wstring(path.begin(), path.end()); }

    // Saves root as the results document does; answers the code thrown, or 0.
    long Save(CPersistentObj* root, const std::string& path, std::int64_t sizeLimit = kArchiveMaxSize) {
        CObjOStream stream(kFileType, kCreator);
        try {
            // A null root has nothing to count, hence the 0. The count is taken inside the try, so
            // a code thrown while counting is reported too.
            stream.Open(Wide(path).c_str(), root ? root->CountObjects() : 0, nullptr);
            stream.SetSizeLimit(sizeLimit);
            stream.WriteObject(root);
            // Close belongs in the try because the save is complete only then: bodies, table and
            // final header are still due after WriteObject.
            stream.Close();
        } catch (long code) {
            stream.Discard();
            return code;
        }
        return 0;
    }
    long Save(CPersistentObj* root) { return Save(root, m_path); }

    // An open and the objects it made, freed with it.
    struct CLoad {
        CLoad(std::int32_t fileType, std::int32_t creator) : stream(fileType, creator) {}
        // Runs before the stream member is destroyed, so the list still exists. It must name heap
        // objects, once each; a CHeld inside its owner has to stay out, since its memory goes with
        // the owner.
        ~CLoad() {
            for (CPersistentObj* object : stream.GetCreatedObjects()) delete object;
        }
        CObjIStream stream;
        CPersistentObj* root = nullptr;
        long code = 0;
    };
    std::unique_ptr<CLoad> Load(const std::string& path, std::int32_t fileType = kFileType,
                                std::int32_t creator = kCreator) {
        // Made before the try, so that a failed load still hands back its code together with the
        // stream, and the destructor frees what is listed there.
        auto load = std::make_unique<CLoad>(fileType, creator);
        try {
            load->stream.Open(Wide(path).c_str(), nullptr);
            // The root's reference comes first behind the header, so the first ReadObject after
            // Open has to be this one.
            load->root = load->stream.ReadObject();
            load->stream.Close();
        } catch (long code) {
            load->code = code;
        }
        return load;
    }
    std::unique_ptr<CLoad> Load() { return Load(m_path); }

    static Bytes ReadAll(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void WriteAll(const std::string& path, const Bytes& bytes) {
        std::filesystem::remove(path);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // memcpy allows odd offsets such as a table at 137. The bytes are taken in host order, so
    // checks on saved files expect a little-endian machine. The caller keeps offset + 4 within the
    // vector.
    static std::int32_t Get32(const Bytes& bytes, std::size_t offset) {
        std::int32_t value;
        std::memcpy(&value, bytes.data() + offset, 4);
        return value;
    }
    static std::int16_t Get16(const Bytes& bytes, std::size_t offset) {
        std::int16_t value;
        std::memcpy(&value, bytes.data() + offset, 2);
        return value;
    }
    static void Put32(Bytes& bytes, std::size_t offset, std::int32_t value) { std::memcpy(bytes.data() + offset, &value, 4); }
    static void Put16(Bytes& bytes, std::size_t offset, std::int16_t value) { std::memcpy(bytes.data() + offset, &value, 2); }
    // The int at 36 is the table's offset. A four-byte count comes first, then 18 bytes per entry:
    // number at +0, class id at +4, offset at +8, length at +12, version at +16. With the table at
    // 137, entry 1 starts at 137 + 4 + 18 = 159.
    static std::size_t TocEntryAt(const Bytes& bytes, int index) {
        return static_cast<std::size_t>(Get32(bytes, 36)) + 4 + 18 * static_cast<std::size_t>(index);
    }

    testsupport::CTempFolder m_folder{"archive-test"};
    const std::string m_path = m_folder.File("doc.qzrk");
};

// Lays out an archive by hand, in either byte order.
class CArchiveImage {
public:
    // Reserving the header as zeros makes Here() a true file offset from the first call on; Finish
    // fills the header in.
    explicit CArchiveImage(bool bigEndian) : m_big(bigEndian) { m_bytes.assign(kArchiveHeaderSize, 0); }

    // Reverses the value for a big-endian image: -12345 is 0xCFC7 and goes out as CF C7 instead of
    // C7 CF. This counts on a little-endian host, whose memory order is otherwise copied as it
    // stands.
    void Put(const void* value, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(value);
        for (std::size_t i = 0; i < size; ++i) m_bytes.push_back(bytes[m_big ? size - 1 - i : i]);
    }
    void Int(std::int32_t value) { Put(&value, 4); }
    void Short(std::int16_t value) { Put(&value, 2); }
    void Int64(std::int64_t value) { Put(&value, 8); }
    void Double(double value) { Put(&value, 8); }
    void Byte(unsigned char value) { m_bytes.push_back(value); }
    // The count follows the image's byte order, while the characters are copied unchanged.
    void Text(const std::string& text) {
        Int(static_cast<std::int32_t>(text.size()));
        m_bytes.insert(m_bytes.end(), text.begin(), text.end());
    }
    std::size_t Here() const { return m_bytes.size(); }
    // The order of the calls decides the numbers: the first Entry becomes 1, and references in the
    // bodies must use that number, as 0 is the null entry.
    void Entry(PersistentClassId classId, std::size_t offset, std::size_t length, std::int16_t version) {
        m_entries.push_back({classId, static_cast<std::int32_t>(offset), static_cast<std::int32_t>(length), version});
    }
    // Pads to padTo bytes (table included), writes the table and the header.
    Bytes Finish(std::int32_t version, std::size_t padTo = 0) {
        // Room for the null entry is added, so a single object gives 4 + 18 * 2 = 40 bytes. With
        // padTo 200 the body is then filled up to 160 and the file ends at exactly 200; a body
        // already long enough is left as it is.
        const std::size_t tocSize = 4 + 18 * (m_entries.size() + 1);
        while (padTo != 0 && m_bytes.size() + tocSize < padTo) m_bytes.push_back(0);
        const std::size_t tocOffset = m_bytes.size();
        Int(static_cast<std::int32_t>(m_entries.size() + 1));
        // Entry 0 stands for null: class, offset and length are -1 and the version is 0. The
        // reader refuses a file with another class there.
        Int(0), Int(-1), Int(-1), Int(-1), Short(0);
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            Int(static_cast<std::int32_t>(i + 1)), Int(m_entries[i].classId), Int(m_entries[i].offset);
            Int(m_entries[i].length), Short(m_entries[i].version);
        }
        // The body is set aside so that Int can write the header into an empty m_bytes in the same
        // byte order; the copy below lays it over the zeros in front. This uses the image up, so
        // Finish is called once.
        Bytes body = std::move(m_bytes);
        m_bytes.clear();
        // Eleven ints fill the first 44 bytes of the header, and the rest stays zero. In a
        // big-endian image the magic and the byte-order field are swapped like the others, which
        // gives the reader something to tell the order by.
        const std::int32_t fields[] = {kArchiveMagic, version, kArchiveGuard, kArchiveByteOrder, kFileType,
                                       kCreator, 1980, kArchiveHeaderSize,
                                       static_cast<std::int32_t>(tocOffset - kArchiveHeaderSize),
                                       static_cast<std::int32_t>(tocOffset),
                                       static_cast<std::int32_t>(tocSize)};
        for (std::int32_t field : fields) Int(field);
        std::copy(m_bytes.begin(), m_bytes.end(), body.begin());
        return body;
    }

private:
    struct Rec {
        PersistentClassId classId;
        std::int32_t offset;
        std::int32_t length;
        std::int16_t version;
    };
    bool m_big;
    Bytes m_bytes;
    std::vector<Rec> m_entries;
};

// ---- Registry ---------------------------------------------------------------------------

TEST(PersistentRegistry, FindsCreatesAndRefusesByIdAndVersion) {
    EXPECT_EQ(MakeClassId("Rule"), 0x52756C65);
    EXPECT_EQ(FindPersistentClass(MakeClassId("TItm")).m_version, 3);
    const int before = CItem::s_constructed;
    std::unique_ptr<CPersistentObj> same(CreatePersistentObject(MakeClassId("TItm"), 3));
    std::unique_ptr<CPersistentObj> older(CreatePersistentObject(MakeClassId("TItm"), 1));
    EXPECT_NE(dynamic_cast<CItem*>(same.get()), nullptr);
    EXPECT_NE(dynamic_cast<CItem*>(older.get()), nullptr);
    // An older stored version still gives an object of the present class, and one create call runs
    // one constructor.
    EXPECT_EQ(CItem::s_constructed, before + 2);

    auto codeOf = [](auto call) -> long {
        try {
            call();
        } catch (long code) {
            return code;
        }
        return 0;
    };
    EXPECT_EQ(codeOf([] { CreatePersistentObject(MakeClassId("TItm"), 4); }), 0xE000F);
    EXPECT_EQ(CItem::s_constructed, before + 2) << "the factory must not run for a newer version";
    EXPECT_EQ(codeOf([] { FindPersistentClass(MakeClassId("MapM")); }), kCodeCorrupt);
    EXPECT_EQ(codeOf([] { CreatePersistentObject(MakeClassId("NetM"), 1); }), kCodeCorrupt);
}

// gtest runs the block in a child process, so the doubled id does not reach the registry the other
// tests use.
TEST(PersistentRegistryDeathTest, SecondRegistrationOfAnIdStopsStartUp) {
    EXPECT_DEATH(
        {
            static PersistentClassNode node;
            CItem prototype;
            RegisterPersistentClass(node, prototype, [] { return static_cast<CPersistentObj*>(new CItem()); });
        },
        "'TItm' \\(0x5449746D\\) is registered twice");
}

// ---- Writing ----------------------------------------------------------------------------

TEST_F(ArchiveTest, SavedRootWithoutReferencesHasTheDocumentedLayout) {
    // The offsets below rest on this count: the reference is at 128, the body fills 132 to 136,
    // and the table starts at 137.
    CSized::s_writeCount = 5;
    CSized root;
    ASSERT_EQ(Save(&root), 0);
    const Bytes file = ReadAll(m_path);

    const Bytes start = {0x46, 0x42, 0x4F, 0x45, 0x02, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x0D, 0x1B, 0x00, 0x00, 0xFF, 0xFE};
    ASSERT_GE(file.size(), 172u);
    EXPECT_TRUE(std::equal(start.begin(), start.end(), file.begin()));
    EXPECT_EQ(Get32(file, 16), kFileType);
    EXPECT_EQ(Get32(file, 20), kCreator);
    EXPECT_EQ(Bytes(file.begin() + 16, file.begin() + 20), (Bytes{'k', 'r', 'z', 'q'}));
    EXPECT_EQ(Get32(file, 24), 1980);
    EXPECT_EQ(Get32(file, 28), 128);
    EXPECT_EQ(Get32(file, 32), 4 + 5);
    EXPECT_EQ(Get32(file, 36), 132 + 5);
    EXPECT_EQ(Get32(file, 40), 40);
    EXPECT_TRUE(std::all_of(file.begin() + 44, file.begin() + 64, [](unsigned char b) { return b == 0; }));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + 64)), "6.51.1980 build 1980");
    // The build text has 20 characters, so the check begins at its terminator and shows zeros up
    // to the end of the header.
    EXPECT_TRUE(std::all_of(file.begin() + 64 + 20, file.begin() + 128, [](unsigned char b) { return b == 0; }));
    EXPECT_EQ(Get32(file, 128), 1);

    const std::size_t toc = 137;
    EXPECT_EQ(Get32(file, toc), 2);
    EXPECT_EQ(Get32(file, toc + 4), 0);
    EXPECT_EQ(Get32(file, toc + 8), -1);
    EXPECT_EQ(Get32(file, toc + 12), -1);
    EXPECT_EQ(Get32(file, toc + 16), -1);
    EXPECT_EQ(Get16(file, toc + 20), 0);
    EXPECT_EQ(Get32(file, toc + 22), 1);
    EXPECT_EQ(Get32(file, toc + 26), MakeClassId("TSiz"));
    EXPECT_EQ(Get32(file, toc + 30), 132);
    EXPECT_EQ(Get32(file, toc + 34), 5);
    EXPECT_EQ(Get16(file, toc + 38), 1);
    EXPECT_EQ(file.size(), toc + 40);
}

TEST_F(ArchiveTest, ObjectWrittenTwiceIsOneEntryAndNullIsZero) {
    CItem root(7, ""), child(8, "c");
    // Objects are numbered when first met, root 1 and child 2, so the list is stored as 2, 2, 0
    // and the child's body is written once.
    root.m_refs = {&child, &child, nullptr};
    ASSERT_EQ(Save(&root), 0);
    const Bytes file = ReadAll(m_path);
    EXPECT_EQ(Get32(file, Get32(file, 36)), 3) << "null entry, root, child";
    // Root body at 132: value, empty text, count, then the three references.
    EXPECT_EQ(Get32(file, 132), 7);
    EXPECT_EQ(Get32(file, 136), 0);
    EXPECT_EQ(Get32(file, 140), 3);
    EXPECT_EQ(Get32(file, 144), 2);
    EXPECT_EQ(Get32(file, 148), 2);
    EXPECT_EQ(Get32(file, 152), 0);
    // The root's body takes 4 + 4 + 4 + 3 * 4 = 24 bytes, so the child's starts at 132 + 24 = 156.
    EXPECT_EQ(Get32(file, TocEntryAt(file, 2) + 8), 156) << "the child's body follows the root's";
}

TEST_F(ArchiveTest, ObjectOfUnregisteredClassFailsTheSave) {
    CUnregistered stray;
    CItem root(1, "r");
    root.m_refs = {&stray};
    // The class has to be known for an object reached through a reference just as for the root;
    // otherwise the file would hold a record that no load could create.
    EXPECT_EQ(Save(&root), kCodeCorrupt);
    EXPECT_EQ(Save(&stray), kCodeCorrupt);
}

TEST_F(ArchiveTest, SaveStopsBeforeOffsetsPassTheirLimit) {
    EXPECT_EQ(kArchiveMaxSize, 0x7FFFFFFF);
    CSized::s_writeCount = 100;
    CSized root;
    // Header, root reference, body and a two-entry table.
    const std::int64_t size = 128 + 4 + 100 + 40;
    // The limit itself is allowed: a file of exactly 272 bytes passes. One byte less fails with
    // the table, which ends the file, while 200 is already passed by the body, which runs from 132
    // to 232.
    EXPECT_EQ(Save(&root, m_path, size), 0);
    EXPECT_EQ(static_cast<std::int64_t>(ReadAll(m_path).size()), size);
    EXPECT_EQ(Save(&root, m_path, size - 1), EFBIG);
    EXPECT_EQ(Save(&root, m_path, 200), EFBIG);
    // Put back for tests that run later in the same process. The checks above are EXPECT, so a
    // failed one does not skip this.
    CSized::s_writeCount = 5;
}

TEST_F(ArchiveTest, UnfinishedSaveIsNeverTakenForADocument) {
    {
        CSized root;
        CObjOStream stream(kFileType, kCreator);
        stream.Open(Wide(m_path).c_str(), 1, nullptr);
        stream.WriteObject(&root);
        stream.Discard();
    }
    const Bytes file = ReadAll(m_path);
    // Header and root reference, no more: WriteObject leaves the body for later, and Discard does
    // not add it.
    ASSERT_EQ(file.size(), 132u);
    EXPECT_EQ(Get32(file, 0), 0) << "provisional magic";
    // Start and length of the object part, then offset and size of the table, are known only at
    // the end and stay -1 until Close. The zero magic already makes the load refuse the file.
    for (std::size_t offset : {28u, 32u, 36u, 40u}) EXPECT_EQ(Get32(file, offset), -1) << offset;
    EXPECT_EQ(Load()->code, 0xE000B);
}

TEST_F(ArchiveTest, CreateFailureReportsErrno) {
    CSized root;
    EXPECT_EQ(Save(&root, m_folder.File("missing/doc.qzrk")), ENOENT);
}

// ---- Reading ----------------------------------------------------------------------------

TEST_F(ArchiveTest, RoundTripKeepsSharedObjectsAndCycles) {
    CItem a(1, "a"), b(2, "b"), c(3, "c");
    // Three shapes at once: b named twice by a, a ring between a and b, and c naming itself.
    // Loading must keep identity, so the checks further down compare addresses, not just values.
    a.m_refs = {&b, &c, &b};
    b.m_refs = {&a};
    c.m_refs = {&c};
    ASSERT_EQ(Save(&a), 0);

    auto load = Load();
    ASSERT_EQ(load->code, 0);
    auto* root = dynamic_cast<CItem*>(load->root);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->m_value, 1);
    EXPECT_EQ(root->m_text, "a");
    ASSERT_EQ(root->m_refs.size(), 3u);
    EXPECT_EQ(root->m_refs[0], root->m_refs[2]);
    auto* readB = dynamic_cast<CItem*>(root->m_refs[0]);
    auto* readC = dynamic_cast<CItem*>(root->m_refs[1]);
    ASSERT_TRUE(readB && readC);
    EXPECT_EQ(readB->m_text, "b");
    EXPECT_EQ(readB->m_refs, std::vector<CPersistentObj*>{root});
    EXPECT_EQ(readC->m_refs, std::vector<CPersistentObj*>{readC});
    EXPECT_EQ(load->stream.GetCreatedObjects().size(), 3u);
    EXPECT_EQ(load->stream.GetVersion(root), 3);
}

TEST_F(ArchiveTest, EveryValueTypeRoundTrips) {
    CValues out;
    out.m_byte = 0xFE;
    out.m_flag = true;
    out.m_short = -12345;
    out.m_int = -7;
    out.m_int64 = -0x123456789ABCLL;
    out.m_long = 0x100000005L;  // only the low 32 bits are kept
    out.m_double = -2.5e-300;
    out.m_narrow = "caf\xC3\xA9 r\xC3\xA8gle \xC3";  // the lone C3 is not UTF-8
    out.m_utf = MakeUtf("\xE2\x82\xAC");
    out.m_pooled.Assign("http://example.test/");
    // The third value does not fit in 32 bits; its low bits are -3000000000 + 4294967296 =
    // 1294967296, which is what right becomes.
    out.m_rect = {-1, 2, -3000000000LL, 4};
    out.m_bytes = {0, 1, 0xFF};
    ASSERT_EQ(Save(&out), 0);

    auto load = Load();
    ASSERT_EQ(load->code, 0);
    auto* in = dynamic_cast<CValues*>(load->root);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->m_byte, 0xFE);
    EXPECT_TRUE(in->m_flag);
    EXPECT_EQ(in->m_short, -12345);
    EXPECT_EQ(in->m_int, -7);
    EXPECT_EQ(in->m_int64, -0x123456789ABCLL);
    EXPECT_EQ(in->m_long, 5);
    EXPECT_EQ(in->m_double, -2.5e-300);
    // Reading drops the incomplete character at the end and keeps the text in front of it,
    // including the space.
    EXPECT_EQ(in->m_narrow, "caf\xC3\xA9 r\xC3\xA8gle ");
    EXPECT_EQ(in->m_utf, MakeUtf("\xE2\x82\xAC"));
    EXPECT_EQ(in->m_pooled.View(), "http://example.test/");
    EXPECT_EQ(in->m_rect.left, -1);
    EXPECT_EQ(in->m_rect.right, static_cast<std::int32_t>(-3000000000LL));
    EXPECT_EQ(in->m_rect.bottom, 4);
    EXPECT_EQ(in->m_bytes, (std::vector<unsigned char>{0, 1, 0xFF}));
}

TEST_F(ArchiveTest, EmptyStringIsFourZeroBytes) {
    // Four nonzero bytes in front show that the zeros at 136 are the text's count and not part of
    // a misplaced value.
    CItem root(0x01020304, "");
    ASSERT_EQ(Save(&root), 0);
    const Bytes file = ReadAll(m_path);
    EXPECT_EQ(Get32(file, 136), 0);
    auto load = Load();
    ASSERT_EQ(load->code, 0);
    EXPECT_EQ(dynamic_cast<CItem*>(load->root)->m_text, "");
}

TEST_F(ArchiveTest, HeldAndNonPersistentObjectsAreReadAtTheirReference) {
    COwner owner;
    owner.m_held.m_value = 42;
    owner.m_held.m_name = MakeUtf("held");
    owner.m_after = 99;
    CLink first, second;
    first.m_value = 1;
    first.m_next = &second;
    second.m_value = 2;
    second.m_next = &first;
    CItem root(5, "root");
    // The ring is named twice. Reading first pulls in second, which leads back to first; the
    // root's third reference then has to give the second that already exists.
    root.m_refs = {&owner, &first, &second};
    ASSERT_EQ(Save(&root), 0);

    auto load = Load();
    ASSERT_EQ(load->code, 0);
    auto* readRoot = dynamic_cast<CItem*>(load->root);
    ASSERT_NE(readRoot, nullptr);
    ASSERT_EQ(readRoot->m_refs.size(), 3u);
    auto* readOwner = dynamic_cast<COwner*>(readRoot->m_refs[0]);
    ASSERT_NE(readOwner, nullptr);
    EXPECT_EQ(readOwner->m_held.m_value, 42);
    EXPECT_EQ(readOwner->m_held.m_name, MakeUtf("held"));
    EXPECT_EQ(readOwner->m_after, 99) << "the stream returns just after the reference";
    EXPECT_EQ(load->stream.GetVersion(&readOwner->m_held), 2);

    auto* readFirst = dynamic_cast<CLink*>(readRoot->m_refs[1]);
    ASSERT_NE(readFirst, nullptr);
    EXPECT_EQ(readFirst->m_value, 1);
    EXPECT_EQ(readFirst->m_next, readRoot->m_refs[2]);
    EXPECT_EQ(dynamic_cast<CLink*>(readFirst->m_next)->m_next, readFirst);

    CItem stranger;
    // A table entry with version 0 is refused, so 0 is free to mean an object the stream does not
    // know.
    EXPECT_EQ(load->stream.GetVersion(&stranger), 0);
    EXPECT_EQ(load->stream.GetVersion(nullptr), 0);
}

// A reference to a record the open already freed would hand out the freed
// object: the document is damaged, and nothing is freed twice.
TEST_F(ArchiveTest, ReferenceToARecordFreedDuringTheOpenIsCorrupt) {
    CItem item(7, "item"), other(8, "other");
    CReplacer replacer;
    replacer.m_first = &item;
    replacer.m_second = &other;
    ASSERT_EQ(Save(&replacer), 0);
    {
        auto load = Load();
        ASSERT_EQ(load->code, 0) << "a reference to another record reads";
        auto* root = dynamic_cast<CReplacer*>(load->root);
        ASSERT_NE(root, nullptr);
        ASSERT_NE(dynamic_cast<CItem*>(root->m_second), nullptr);
        EXPECT_EQ(dynamic_cast<CItem*>(root->m_second)->m_text, "other");
        EXPECT_EQ(load->stream.GetCreatedObjects().size(), 2u) << "the freed record left the list";
    }

    // Both references now carry the same number, and CReplacer::Read deletes the object between
    // reading them.
    replacer.m_second = &item;
    ASSERT_EQ(Save(&replacer), 0);
    auto load = Load();
    EXPECT_EQ(load->code, kCodeCorrupt);
    // The failed load has left nothing in the list, so the destructor of CLoad has nothing to
    // delete a second time.
    EXPECT_TRUE(load->stream.GetCreatedObjects().empty());
}

// Records are read last to first through blocks of the file, a few of them
// held at once: records larger than a block, small ones on either side of a
// block's edge, a file of more blocks than are held, and a short read at the
// end.
TEST_F(ArchiveTest, RecordsAcrossReadBlocksReadBack) {
    // 251 is prime, so the pattern does not repeat at a power of two, and a block put in the wrong
    // place changes the bytes. The seed makes the records differ from one another.
    const auto pattern = [](std::size_t size, unsigned seed) {
        std::vector<unsigned char> bytes(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>((i * 131 + seed) % 251);
        return bytes;
    };
    // The first layout's records add up to 4 MiB and 17 bytes. The second's come to a little under
    // 11 MiB, and the 3000 items with their table entries carry the file over that mark.
    struct Layout {
        std::vector<std::size_t> byteRecords;  // among the items, evenly
        std::uintmax_t atLeast;
    } layouts[] = {
        {{1536 * 1024, 10, 2560 * 1024 + 7}, 4u << 20},
        {{1024 * 1024 + 1, 5, 1200 * 1024, 1024 * 1024 - 3, 3000 * 1024 + 9, 7, 1100 * 1024, 1024 * 1024,
          1800 * 1024 + 1, 2, 1024 * 1024 + 11},
         11u << 20},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.atLeast);
        // Sized at once and not grown afterwards, because root keeps pointers to the elements. The
        // items are held by unique_ptr for the same reason, as their vector does grow.
        std::vector<CByteBlock> blocks(layout.byteRecords.size());
        for (std::size_t b = 0; b < blocks.size(); ++b)
            blocks[b].m_bytes = pattern(layout.byteRecords[b], static_cast<unsigned>(b + 1));
        std::vector<std::unique_ptr<CItem>> items;
        CItem root(0, "root");
        constexpr int kItems = 3000;
        const int every = kItems / static_cast<int>(blocks.size());
        for (int i = 0; i < kItems; ++i) {
            items.push_back(std::make_unique<CItem>(i, "item " + std::to_string(i)));
            root.m_refs.push_back(items.back().get());
            // With 11 blocks the step is 3000 / 11 = 272, and item 2992 would ask for block 11,
            // one past the last; the second condition stops that.
            if (i % every == 0 && static_cast<std::size_t>(i / every) < blocks.size())
                root.m_refs.push_back(&blocks[static_cast<std::size_t>(i / every)]);
        }
        ASSERT_EQ(Save(&root), 0);
        ASSERT_GT(std::filesystem::file_size(m_path), layout.atLeast);

        auto load = Load();
        ASSERT_EQ(load->code, 0);
        auto* read = dynamic_cast<CItem*>(load->root);
        ASSERT_NE(read, nullptr);
        ASSERT_EQ(read->m_refs.size(), root.m_refs.size());
        for (std::size_t i = 0; i < root.m_refs.size(); ++i) {
            if (const auto* block = dynamic_cast<const CByteBlock*>(root.m_refs[i])) {
                const auto* copy = dynamic_cast<const CByteBlock*>(read->m_refs[i]);
                ASSERT_NE(copy, nullptr) << i;
                EXPECT_TRUE(copy->m_bytes == block->m_bytes) << i;
            } else {
                const auto* item = dynamic_cast<const CItem*>(root.m_refs[i]);
                const auto* copy = dynamic_cast<const CItem*>(read->m_refs[i]);
                ASSERT_NE(copy, nullptr) << i;
                EXPECT_EQ(copy->m_value, item->m_value);
                EXPECT_EQ(copy->m_text, item->m_text);
            }
        }
    }

    // Cut inside the last record: the read that runs off the end fails.
    std::filesystem::resize_file(m_path, std::filesystem::file_size(m_path) - 3);
    // The second layout's file is still at m_path. A saved file ends with its table, so the three
    // missing bytes are the last entry's version and one byte of its length.
    EXPECT_NE(Load()->code, 0);
}

TEST_F(ArchiveTest, HeaderAndTableChecksRefuseByCode) {
    CItem root(1, "r"), child(2, "c");
    root.m_refs = {&child};
    ASSERT_EQ(Save(&root), 0);
    const Bytes good = ReadAll(m_path);
    const std::size_t entry0 = TocEntryAt(good, 0);
    // Entry 1 is the root's, a CItem stored with version 3, so patching the version to 4 makes it
    // newer than the class.
    const std::size_t entry1 = TocEntryAt(good, 1);

    // expectedType is what Load asks for; kArchiveAnyFileType drops the check of the type but not
    // that of the creator. In "version 3 before creator" both fields are wrong, and the code
    // 0xE000F shows that the version is judged first.
    struct Case {
        const char* what;
        std::function<void(Bytes&)> patch;
        std::int32_t expectedType;
        long code;
    } cases[] = {
        {"valid", [](Bytes&) {}, kFileType, 0},
        {"wrong magic", [](Bytes& f) { Put32(f, 0, 0); }, kFileType, 0xE000B},
        {"wrong creator, any type", [](Bytes& f) { Put32(f, 20, MakeClassId("Othr")); }, kArchiveAnyFileType, 0xE000B},
        {"other type, any type", [](Bytes& f) { Put32(f, 16, MakeClassId("zzzz")); }, kArchiveAnyFileType, 0},
        {"other type", [](Bytes& f) { Put32(f, 16, MakeClassId("zzzz")); }, kFileType, 0xE000B},
        {"wrong guard", [](Bytes& f) { f[9] = 0x0D; }, kFileType, 0xE000E},
        {"version 3 before creator", [](Bytes& f) { Put32(f, 4, 3); Put32(f, 20, 0); }, kFileType, 0xE000F},
        {"version 0", [](Bytes& f) { Put32(f, 4, 0); }, kFileType, 0xE000F},
        {"entry 0 not null", [&](Bytes& f) { Put32(f, entry0 + 4, MakeClassId("TItm")); }, kFileType, kCodeCorrupt},
        {"entry version 0", [&](Bytes& f) { Put16(f, entry1 + 16, 0); }, kFileType, kCodeCorrupt},
        {"MapM entry", [&](Bytes& f) { Put32(f, entry1 + 4, MakeClassId("MapM")); }, kFileType, kCodeCorrupt},
        {"MapS entry", [&](Bytes& f) { Put32(f, entry1 + 4, MakeClassId("MapS")); }, kFileType, kCodeCorrupt},
        {"NetM entry", [&](Bytes& f) { Put32(f, entry1 + 4, MakeClassId("NetM")); }, kFileType, kCodeCorrupt},
        {"stored version newer", [&](Bytes& f) { Put16(f, entry1 + 16, 4); }, kFileType, 0xE000F},
        {"body past the end", [&](Bytes& f) { Put32(f, entry1 + 12, 1000); }, kFileType, kCodeCorrupt},
        {"negative offset", [&](Bytes& f) { Put32(f, entry1 + 8, -5); }, kFileType, kCodeCorrupt},
        {"huge table count", [&](Bytes& f) { Put32(f, Get32(f, 36), 0x7FFFFFFF); }, kFileType, kCodeCorrupt},
        {"table past the end", [&](Bytes& f) { Put32(f, 36, 1 << 20); }, kFileType, kCodeCorrupt},
        {"objects start past the end", [&](Bytes& f) { Put32(f, 28, 1 << 20); }, kFileType, kCodeCorrupt},
        {"header cut short", [](Bytes& f) { f.resize(50); }, kFileType, EIO},
    };
    for (const Case& c : cases) {
        Bytes file = good;
        c.patch(file);
        WriteAll(m_path, file);
        const int before = CItem::s_constructed;
        auto load = Load(m_path, c.expectedType);
        EXPECT_EQ(load->code, c.code) << c.what;
        // The version must be judged before anything is constructed. The counter was noted after
        // root and child were built, so it has to stand still during the load.
        if (c.code == 0xE000F) {
            EXPECT_EQ(CItem::s_constructed, before) << c.what << ": no object made";
        }
    }
    EXPECT_EQ(Load(m_folder.File("none.qzrk"))->code, ENOENT);
}

TEST_F(ArchiveTest, BodyReadingPastItsLengthIsAnInternalErrorShortIsAccepted) {
    CSized::s_writeCount = 8;
    CSized root;
    ASSERT_EQ(Save(&root), 0);
    // The body has 8 bytes. A ninth exists in the file, the first of the table, so it is the
    // record's length and not the end of the file that stops the read. After 7 or 0 bytes the
    // unread rest is simply passed over.
    struct Case {
        int read;
        long code;
    } cases[] = {{9, 0xE000A}, {8, 0}, {7, 0}, {0, 0}};
    for (const Case& c : cases) {
        CSized::s_readCount = c.read;
        EXPECT_EQ(Load()->code, c.code) << c.read;
    }
    CSized::s_writeCount = CSized::s_readCount = 5;
}

TEST_F(ArchiveTest, ByteSwappedFileReadsTheSameValues) {
    for (bool big : {false, true}) {
        CArchiveImage image(big);
        image.Int(1);
        const std::size_t offset = image.Here();
        // The multi-byte numbers differ from their byte-reversed forms, so a swap that is left out
        // or done twice shows in the checks.
        image.Byte(0xFE), image.Byte(1), image.Short(-12345), image.Int(-7), image.Int64(-0x123456789ABCLL);
        image.Int(-2), image.Double(1.0 / 3), image.Text("caf\xC3\xA9"), image.Text("\xE2\x82\xAC");
        image.Text("pooled"), image.Int(-1), image.Int(2), image.Int(-3), image.Int(4);
        // The length 3 is given because the string begins with a zero byte, which would otherwise
        // end it. The two ints after it stand for the empty bitmap and the empty blob.
        image.Text(std::string("\x00\x01\xFF", 3)), image.Int(0), image.Int(0);
        image.Entry(MakeClassId("TVal"), offset, image.Here() - offset, 1);
        WriteAll(m_path, image.Finish(2));

        auto load = Load();
        ASSERT_EQ(load->code, 0) << "big-endian " << big;
        auto* in = dynamic_cast<CValues*>(load->root);
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(in->m_byte, 0xFE);
        EXPECT_TRUE(in->m_flag);
        EXPECT_EQ(in->m_short, -12345);
        EXPECT_EQ(in->m_int, -7);
        EXPECT_EQ(in->m_int64, -0x123456789ABCLL);
        EXPECT_EQ(in->m_long, -2);
        EXPECT_EQ(in->m_double, 1.0 / 3);
        EXPECT_EQ(in->m_narrow, "caf\xC3\xA9");
        EXPECT_EQ(in->m_utf, MakeUtf("\xE2\x82\xAC"));
        EXPECT_EQ(in->m_pooled.View(), "pooled");
        EXPECT_EQ(in->m_rect.left, -1);
        EXPECT_EQ(in->m_rect.right, -3);
        EXPECT_EQ(in->m_bytes, (std::vector<unsigned char>{0, 1, 0xFF}));
        EXPECT_EQ(load->stream.GetHeader().m_buildNumber, 1980);
    }
}

TEST_F(ArchiveTest, StoredBitmapIsSkippedWithItsPalette) {
    for (std::int32_t depth : {8, 1, 24, 32}) {
        CPicture picture;
        picture.m_depth = depth;
        ASSERT_EQ(Save(&picture), 0);
        auto load = Load();
        ASSERT_EQ(load->code, 0) << depth;
        EXPECT_EQ(dynamic_cast<CPicture*>(load->root)->m_marker, CPicture::kMarker) << depth;
    }
}

TEST_F(ArchiveTest, CraftedCountsAreRefusedBeforeAnyLargeAllocation) {
    // A count can be too large without being huge: in the collection case the count ends at 145,
    // which leaves 55 bytes of the 200, while 40 references would need 160.
    struct Case {
        const char* what;
        PersistentClassId classId;
        std::int16_t version;
        std::function<void(CArchiveImage&)> body;
    } cases[] = {
        {"string count", MakeClassId("TItm"), 3, [](CArchiveImage& i) { i.Int(1), i.Int(0x7FFFFFFF); }},
        {"utf string count", MakeClassId("THld"), 2, [](CArchiveImage& i) { i.Int(1), i.Int(0x7FFFFFFF); }},
        {"byte vector count", MakeClassId("TBlk"), 1, [](CArchiveImage& i) { i.Int(0x7FFFFFFF); }},
        {"negative count", MakeClassId("TBlk"), 1, [](CArchiveImage& i) { i.Int(-1); }},
        {"collection count", MakeClassId("TItm"), 3, [](CArchiveImage& i) { i.Int(1), i.Text("x"), i.Int(40); }},
        {"bitmap size", MakeClassId("TPic"), 1,
         [](CArchiveImage& i) { i.Int(0x7FFFFFFF), i.Int(1), i.Int(1), i.Int(24), i.Int(0); }},
    };
    for (const Case& c : cases) {
        CArchiveImage image(false);
        image.Int(1);
        const std::size_t offset = image.Here();
        c.body(image);
        image.Entry(c.classId, offset, image.Here() - offset, c.version);
        const Bytes file = image.Finish(2, 200);
        ASSERT_EQ(file.size(), 200u) << c.what;
        WriteAll(m_path, file);

        // Cleared after the file is built and written, so the mark reflects the load and not the
        // preparation.
        g_largestAllocation = 0;
        auto load = Load();
        EXPECT_EQ(load->code, kCodeCorrupt) << c.what;
        // The bound of 2 MiB leaves room for ordinary buffers, while an honoured count of
        // 0x7FFFFFFF bytes would ask for almost 2 GiB.
        EXPECT_LT(g_largestAllocation.load(), std::size_t{2} << 20) << c.what;
    }
}

TEST_F(ArchiveTest, DeepChainOfReferencesIsRefusedNotACrash) {
    for (std::size_t length : {std::size_t{100}, std::size_t{100000}}) {
        std::vector<CLink> chain(length);
        for (std::size_t i = 0; i + 1 < length; ++i) {
            chain[i].m_value = static_cast<std::int32_t>(i);
            chain[i].m_next = &chain[i + 1];
        }
        // Saving has to succeed even for the long chain, so the limit on depth concerns reading.
        ASSERT_EQ(Save(&chain[0]), 0);
        auto load = Load();
        if (length == 100) {
            ASSERT_EQ(load->code, 0);
            EXPECT_EQ(load->stream.GetDeepestDepth(), 101);
        } else {
            // Refused by the stack guard deep in the chain, not by anything before it.
            EXPECT_EQ(load->code, kCodeCorrupt);
            EXPECT_GT(load->stream.GetDeepestDepth(), 1000);
            EXPECT_LT(load->stream.GetDeepestDepth(), 100000);
        }
    }
}

TEST_F(ArchiveTest, VersionOneBodiesFollowTheirFirstReference) {
    CArchiveImage image(false);
    // In file version 1 a body lies directly behind the first reference to it, and the entry's
    // offset points at that reference. The root starts at 128 with 43 bytes and the child inside
    // it at 146 with 25, both ending at 171.
    const std::size_t rootRef = image.Here();
    image.Int(1);
    image.Int(7), image.Text("v1"), image.Int(1);
    const std::size_t childRef = image.Here();
    image.Int(2);
    // The last int refers back to the root. It is not the first reference to that object, so no
    // body follows it.
    image.Int(8), image.Text("child"), image.Int(1), image.Int(1);
    const std::size_t end = image.Here();
    // Two versions are in play: the record's 2, by which CItem::Read expects a text, and the
    // file's 1, passed to Finish, which sets where bodies lie.
    image.Entry(MakeClassId("TItm"), rootRef, end - rootRef, 2);
    image.Entry(MakeClassId("TItm"), childRef, end - childRef, 2);
    WriteAll(m_path, image.Finish(1));

    auto load = Load();
    ASSERT_EQ(load->code, 0);
    auto* root = dynamic_cast<CItem*>(load->root);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->m_value, 7);
    EXPECT_EQ(root->m_text, "v1");
    ASSERT_EQ(root->m_refs.size(), 1u);
    auto* child = dynamic_cast<CItem*>(root->m_refs[0]);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->m_text, "child");
    EXPECT_EQ(child->m_refs, std::vector<CPersistentObj*>{root});
}

}  // namespace
