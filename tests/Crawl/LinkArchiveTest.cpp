// Links through the results archive: the current record field by field, and
// older records written by small writers that report the old version.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Crawl/Link.h"
#include "Foundation/ObjStream.h"
#include "ArchiveTestSupport.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

using testsupport::kCreator;
using testsupport::kFileType;

// Writes a 'Link' body of a chosen version with the fields in the record's
// order, each with a value of its own.
class CLinkWriter : public CPersistentObj {
public:
    explicit CLinkWriter(std::int16_t version) : m_version(version) {}
    void Read(CObjIStream&) override {}
    // Each version adds its fields after those of the version before, so the early returns cut the
    // record where an older writer would have ended it. The order of the calls is the record's
    // layout: moving one shifts what the reader takes for the later fields.
    void Write(CObjOStream& stream) override {
        stream.WriteObject(nullptr);
        stream.WriteObject(nullptr);
        stream.WriteObject(nullptr);
        stream.WriteShort(3).WriteShort(4).WriteShort(12).WriteInt(6);
        stream.WriteByte(static_cast<unsigned char>(0));
        stream.WritePooledString(CPooledString("http://h.test/u"));
        stream.WritePooledString(CPooledString("u"));
        stream.WriteByte(static_cast<unsigned char>(47));
        if (m_version < 2) return;
        stream.WriteByte(static_cast<unsigned char>(1));
        if (m_version < 3) return;
        stream.WritePooledString(CPooledString("http://h.test/u/"));
        if (m_version < 4) return;
        stream.WriteInt64(0x0000000900000008);
        if (m_version < 5) return;
        stream.WritePooledString(CPooledString("Label"));
        stream.WriteInt(-5);
    }
    // Reporting the class id of CLink makes the reader create a CLink from these bytes, so this
    // class is never read back and its Read can stay empty.
    PersistentClassId GetClassId() const override { return CLink::kClassId; }
    std::int16_t GetVersion() const override { return m_version; }

private:
    std::int16_t m_version;
};

class LinkArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::Reset();
        std::string pattern = (fs::temp_directory_path() / "link-archive-XXXXXX").string();
        // mkdtemp replaces the X characters in the string itself, so the pattern holds the real
        // directory name only after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        m_path = (m_dir / "doc.qzrk").wstring();
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // FAIL returns from the enclosing function and needs it to return void, so the error code is
    // reported here and not handed back. The root remains the caller's; the tests pass objects on
    // the stack.
    void Save(CPersistentObj* root) {
        if (long code = testsupport::SaveDocument(m_path, root)) FAIL() << "save failed with " << std::hex << code;
    }

    // Reads the document back; the link read is the caller's.
    std::unique_ptr<CLink> Load() {
        CPersistentObj* root = nullptr;
        std::vector<CPersistentObj*> created;
        // A failed load gives a null pointer, which the ASSERT_TRUE in each test turns into a stop
        // before the link is used.
        if (!testsupport::LoadDocument(m_path, root, created)) return nullptr;
        auto* link = dynamic_cast<CLink*>(root);
        EXPECT_NE(link, nullptr);
        return std::unique_ptr<CLink>(link);
    }

    fs::path m_dir;
    std::wstring m_path;
};

TEST_F(LinkArchiveTest, TheCurrentRecordReadsBackFieldByField) {
    CLinkWriter writer(5);
    Save(&writer);
    auto link = Load();
    ASSERT_TRUE(link);
    EXPECT_EQ(link->GetFromPage(), nullptr);
    EXPECT_EQ(link->GetTargetPage(), nullptr);
    EXPECT_EQ(link->GetKind(), 3);
    EXPECT_EQ(link->GetLocality(), 4);
    EXPECT_EQ(link->GetScheme(), 12);
    EXPECT_EQ(link->GetDepth(), 6);
    // An exact comparison: the version 2 byte of 1 sets the ignored flag, and nothing else in the
    // record may set another.
    EXPECT_EQ(link->GetFlags(), kLinkFlagIgnored);
    EXPECT_EQ(std::string(link->GetUrl().View()), "http://h.test/u");
    EXPECT_EQ(std::string(link->GetText().View()), "u");
    EXPECT_EQ(std::string(link->GetAlias().View()), "http://h.test/u/");
    EXPECT_EQ(link->m_location, 0x0000000900000008);
    EXPECT_EQ(std::string(link->GetLabel().View()), "Label");
    EXPECT_EQ(link->m_labelHash, -5);
}

TEST_F(LinkArchiveTest, ALinkRoundTripsWithoutItsTrustFlag) {
    CLink link(nullptr, "http://h.test/x y", kLinkImage);
    link.m_alias.Assign("http://h.test/x%20y/");
    link.m_label.Assign("Sch\xC3\xB6n");
    link.m_labelHash = 0x12345678;
    // A negative value checks that all 64 bits and the sign survive the archive.
    link.m_location = -3;
    link.m_depth = 2;
    link.SetFlags(kLinkFlagIgnored, true);
    // The trust flag must be set before saving, or its absence after reading would prove nothing.
    // Only the ignored flag was set by hand; the other two were already there on the new link.
    ASSERT_EQ(link.GetFlags(), kLinkFlagExists | kLinkFlagIgnored | kLinkFlagNotTrustworthy);
    Save(&link);
    auto read = Load();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->GetKind(), kLinkImage);
    EXPECT_EQ(read->GetLocality(), link.GetLocality());
    EXPECT_EQ(read->GetScheme(), kSchemeHttp);
    EXPECT_EQ(read->GetDepth(), 2);
    EXPECT_EQ(read->GetFlags(), kLinkFlagExists | kLinkFlagIgnored);
    EXPECT_EQ(read->GetUrl(), link.GetUrl());
    EXPECT_EQ(read->GetText(), link.GetText());
    EXPECT_EQ(read->GetAlias(), link.GetAlias());
    EXPECT_EQ(read->GetLabel(), link.GetLabel());
    EXPECT_EQ(read->m_labelHash, 0x12345678);
    EXPECT_EQ(read->m_location, -3);
}

// The record ends before the byte for the ignored flag, so that flag must read as clear, and the
// alias, location, label and hash keep their empty or zero values.
TEST_F(LinkArchiveTest, AVersionOneRecordLeavesTheLaterFieldsEmpty) {
    CLinkWriter writer(1);
    Save(&writer);
    auto link = Load();
    ASSERT_TRUE(link);
    EXPECT_EQ(std::string(link->GetUrl().View()), "http://h.test/u");
    EXPECT_EQ(std::string(link->GetText().View()), "u");
    EXPECT_EQ(link->GetKind(), 3);
    EXPECT_TRUE(link->GetAlias().IsEmpty());
    EXPECT_EQ(link->m_location, 0);
    EXPECT_TRUE(link->GetLabel().IsEmpty());
    EXPECT_EQ(link->m_labelHash, 0);
    EXPECT_FALSE(link->TestFlags(kLinkFlagIgnored));
    EXPECT_FALSE(link->TestFlags(kLinkFlagExists));
}

TEST_F(LinkArchiveTest, VersionsTwoToFourStopAfterTheirFields) {
    for (std::int16_t version : {2, 3, 4}) {
        // The passes share one document path, so each save has to replace the document of the pass
        // before.
        CLinkWriter writer(version);
        Save(&writer);
        auto link = Load();
        ASSERT_TRUE(link);
        EXPECT_TRUE(link->TestFlags(kLinkFlagIgnored)) << version;
        // Version 2 ends after the ignored byte, so the alias is empty there and filled for 3 and
        // 4. The location on the next line arrives only with 4.
        EXPECT_EQ(link->GetAlias().IsEmpty(), version < 3) << version;
        EXPECT_EQ(link->m_location, version < 4 ? 0 : 0x0000000900000008) << version;
        // The label belongs to version 5, so it stays empty in all three passes.
        EXPECT_TRUE(link->GetLabel().IsEmpty()) << version;
    }
}

}  // namespace
