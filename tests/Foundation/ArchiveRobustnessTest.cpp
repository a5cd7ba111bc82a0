// Opening damaged results documents: every outcome is either a document or a
// thrown code. Run it under the AddressSanitizer build to catch what a plain
// run would miss.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Foundation/ObjStream.h"
#include "Foundation/PersistentObj.h"
#include "TestFolders.h"

namespace {

constexpr std::int32_t kFileType = MakeClassId("qzrk");
constexpr std::int32_t kCreator = MakeClassId("Zntr");

class CRobustItem : public CPersistentObj {
public:
    void Write(CObjOStream& stream) override {
        stream.WriteInt(m_value).WriteString(m_text).WriteUtfString(m_utf).WriteRect(m_rect);
        stream.WriteEmptyBitmap().WriteEmptyBlob();
        WriteColl(stream, m_refs);
    }
    void Read(CObjIStream& stream) override {
        stream.ReadInt(m_value);
        if (stream.GetVersion(this) >= 2) stream.ReadString(m_text);
        stream.ReadUtfString(m_utf).ReadRect(m_rect).ReadBitmap().SkipBlob();
        std::int32_t count = 0;
        stream.ReadCollCount(count);
        m_refs.clear();
        for (std::int32_t i = 0; i < count; ++i) m_refs.push_back(stream.ReadObject());
    }
    bool IsValid() override { return m_value >= 0; }
    PersistentClassId GetClassId() const override { return MakeClassId("RItm"); }
    std::int16_t GetVersion() const override { return 2; }

    std::int32_t m_value = 0;
    std::string m_text;
    UtfString m_utf;
    EngineRect m_rect;
    std::vector<CPersistentObj*> m_refs;
};

class CRobustHeld : public CPersistentObj {
public:
    void Write(CObjOStream& stream) override { stream.WriteInt(m_value).WritePooledString(m_name).WriteBytes(m_bytes); }
    void Read(CObjIStream& stream) override { stream.ReadInt(m_value).ReadPooledString(m_name).ReadBytes(m_bytes); }
    PersistentClassId GetClassId() const override { return MakeClassId("RHld"); }
    std::int16_t GetVersion() const override { return 1; }
    bool IsPersistent() const override { return false; }

    std::int32_t m_value = 0;
    CPooledString m_name;
    std::vector<unsigned char> m_bytes;
};

class CRobustOwner : public CPersistentObj {
public:
    void Write(CObjOStream& stream) override {
        stream.WriteObject(&m_held);
        stream.WriteInt64(m_when).WriteDouble(m_ratio).WriteShort(m_small).WriteByte(m_flag);
    }
    void Read(CObjIStream& stream) override {
        stream.ReadObject(&m_held);
        stream.ReadInt64(m_when).ReadDouble(m_ratio).ReadShort(m_small).ReadByte(m_flag);
    }
    PersistentClassId GetClassId() const override { return MakeClassId("ROwn"); }
    std::int16_t GetVersion() const override { return 1; }

    CRobustHeld m_held;
    std::int64_t m_when = 0;
    double m_ratio = 0;
    std::int16_t m_small = 0;
    bool m_flag = false;
};

class CRobustLink : public CPersistentObj {
public:
    void Write(CObjOStream& stream) override {
        stream.WriteLong(m_value);
        stream.WriteObject(m_next);
    }
    void Read(CObjIStream& stream) override {
        stream.ReadLong(m_value);
        m_next = stream.ReadObject();
    }
    PersistentClassId GetClassId() const override { return MakeClassId("RLnk"); }
    std::int16_t GetVersion() const override { return 1; }
    bool IsPersistent() const override { return false; }

    long m_value = 0;
    CPersistentObj* m_next = nullptr;
};

CPersistentClassRegistration<CRobustItem> s_itemClass;
CPersistentClassRegistration<CRobustHeld> s_heldClass;
CPersistentClassRegistration<CRobustOwner> s_ownerClass;
CPersistentClassRegistration<CRobustLink> s_linkClass;

using Bytes = std::vector<unsigned char>;

class ArchiveRobustnessTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_document = SaveDocument();
        ASSERT_GT(m_document.size(), 300u);
    }

    // A small document that reaches every kind of value and reference.
    Bytes SaveDocument() {
        CRobustItem root, second;
        CRobustOwner owner;
        CRobustLink first, last;
        root.m_value = 1;
        root.m_text = "r\xC3\xA8gle";
        root.m_utf = MakeUtf("http://example.test/a?b=c");
        root.m_rect = {1, -2, 300, 400};
        second.m_value = 2;
        second.m_text = "second";
        owner.m_held.m_value = 3;
        owner.m_held.m_name.Assign("text/html");
        owner.m_held.m_bytes = {1, 2, 3, 4, 5};
        owner.m_when = 133000000000000000LL;
        owner.m_ratio = 0.75;
        owner.m_small = -4;
        owner.m_flag = true;
        first.m_value = 10;
        first.m_next = &last;
        last.m_value = 11;
        last.m_next = &first;
        root.m_refs = {&second, &owner, &first, &second, nullptr};
        second.m_refs = {&root, &last};

        CObjOStream stream(kFileType, kCreator);
        stream.Open(std::wstring(m_path.begin(), m_path.end()).c_str(), root.CountObjects(), nullptr);
        stream.WriteObject(&root);
        stream.Close();
        std::ifstream in(m_path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Opens the bytes as a document: true when it opened, false when a code
    // was thrown. Anything else escapes and fails the test. A document that
    // opens is saved again and the copy must open with the same objects; a
    // refusal must carry one of the archive's codes.
    bool Open(const Bytes& bytes) {
        {
            // A fresh file rather than a truncated one: ext4 flushes truncated files on close.
            std::filesystem::remove(m_path);
            std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        CObjIStream stream(kFileType, kCreator);
        bool opened = true;
        CPersistentObj* root = nullptr;
        try {
            stream.Open(std::wstring(m_path.begin(), m_path.end()).c_str(), nullptr);
            root = stream.ReadObject();
            stream.Close();
        } catch (long code) {
            opened = false;
            EXPECT_TRUE(IsArchiveCode(code)) << "code " << code;
        }
        if (opened) ExpectCopyOpensAlike(root);
        for (CPersistentObj* object : stream.GetCreatedObjects()) delete object;
        return opened;
    }

    static bool IsArchiveCode(long code) {
        // EIO: a read that ran past the end of the file.
        return code == kArchiveInternalError || code == kArchiveWrongApplication || code == kArchiveCorrupt ||
               code == kArchiveBadGuard || code == kArchiveTooNew || code == EIO;
    }

    // Every object reachable from root with what it holds, in reach order.
    static std::string Describe(CPersistentObj* root) {
        std::map<CPersistentObj*, int> seen;
        std::string text;
        std::vector<CPersistentObj*> queue{root};
        for (std::size_t i = 0; i < queue.size(); ++i) {
            CPersistentObj* object = queue[i];
            if (!object) {
                text += "null;";
                continue;
            }
            const auto [at, fresh] = seen.emplace(object, static_cast<int>(seen.size()));
            text += "#" + std::to_string(at->second);
            if (!fresh) {
                text += ";";
                continue;
            }
            if (auto* item = dynamic_cast<CRobustItem*>(object)) {
                text += " item " + std::to_string(item->m_value) + " " + item->m_text + " " + UtfAsString(item->m_utf);
                queue.insert(queue.end(), item->m_refs.begin(), item->m_refs.end());
            } else if (auto* owner = dynamic_cast<CRobustOwner*>(object)) {
                text += " owner " + std::to_string(owner->m_held.m_value) + " " + owner->m_held.m_name.c_str() + " " +
                        std::to_string(owner->m_held.m_bytes.size()) + " " + std::to_string(owner->m_when);
            } else if (auto* link = dynamic_cast<CRobustLink*>(object)) {
                text += " link " + std::to_string(link->m_value);
                queue.push_back(link->m_next);
            } else {
                text += " other";
            }
            text += ";";
        }
        return text;
    }

    void ExpectCopyOpensAlike(CPersistentObj* root) {
        if (!root) return;  // a null root reference opens as nothing
        const std::string copyPath = m_folder.File("copy.qzrk");
        std::filesystem::remove(copyPath);
        {
            CObjOStream out(kFileType, kCreator);
            out.Open(std::wstring(copyPath.begin(), copyPath.end()).c_str(), root->CountObjects(), nullptr);
            out.WriteObject(root);
            out.Close();
        }
        CObjIStream in(kFileType, kCreator);
        CPersistentObj* again = nullptr;
        try {
            in.Open(std::wstring(copyPath.begin(), copyPath.end()).c_str(), nullptr);
            again = in.ReadObject();
            in.Close();
        } catch (long code) {
            ADD_FAILURE() << "the saved copy of an opened document was refused: code " << code;
        }
        if (again) {
            EXPECT_EQ(Describe(again), Describe(root));
        }
        for (CPersistentObj* object : in.GetCreatedObjects()) delete object;
    }

    // 1,000 documents with one byte changed each, from a fixed seed.
    void Corrupt(const Bytes& document, unsigned seed, int& opened, int& refused) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<std::size_t> position(0, document.size() - 1);
        std::uniform_int_distribution<int> delta(1, 255);
        for (int i = 0; i < 1000; ++i) {
            Bytes damaged = document;
            const std::size_t at = position(random);
            damaged[at] = static_cast<unsigned char>(damaged[at] + delta(random));
            (Open(damaged) ? opened : refused)++;
        }
    }

    testsupport::CTempFolder m_folder{"archive-robust"};
    const std::string m_path = m_folder.File("doc.qzrk");
    Bytes m_document;
};

TEST_F(ArchiveRobustnessTest, EveryTruncationOpensOrThrowsACode) {
    ASSERT_TRUE(Open(m_document));
    int refused = 0;
    for (std::size_t length = 0; length < m_document.size(); ++length) {
        if (!Open(Bytes(m_document.begin(), m_document.begin() + static_cast<std::ptrdiff_t>(length)))) ++refused;
    }
    // The table of contents sits at the end, so no cut-short document opens.
    EXPECT_EQ(refused, static_cast<int>(m_document.size()));
}

TEST_F(ArchiveRobustnessTest, SeededOneByteCorruptionsOpenOrThrowACode) {
    int opened = 0, refused = 0;
    Corrupt(m_document, 20240917u, opened, refused);
    EXPECT_EQ(opened + refused, 1000);
    EXPECT_GT(refused, 0);
    EXPECT_GT(opened, 0) << "bytes inside text and numbers change values, not structure";
}

TEST_F(ArchiveRobustnessTest, SeededCorruptionsOfAVersionOneReadingOpenOrThrowACode) {
    // The same bytes read with version-1 rules: bodies are expected after
    // references, so nearly every read meets nonsense.
    Bytes document = m_document;
    const std::int32_t version = 1;
    std::memcpy(document.data() + 4, &version, 4);
    Open(document);
    int opened = 0, refused = 0;
    Corrupt(document, 7u, opened, refused);
    EXPECT_EQ(opened + refused, 1000);
}

}  // namespace
