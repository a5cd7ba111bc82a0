// Headers, issues, location data and change records through the results
// archive into a real file and back: the current records field by field, and
// older records from small writers that report the old version.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Crawl/Issue.h"
#include "Crawl/IssueRuleSeam.h"
#include "Crawl/Link.h"
#include "Crawl/LocData.h"
#include "Crawl/PageChange.h"
#include "Crawl/PageHeaders.h"
#include "Foundation/ObjStream.h"
#include "TestFolders.h"
#include "ArchiveTestSupport.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

using testsupport::kCreator;
using testsupport::kFileType;

UtfString U(const char* text) { return MakeUtf(text); }
// Copies the viewed characters into a std::string, so that the comparisons don't depend on how
// long the pooled text lives and a failed check prints readable text.
std::string Text(const CPooledString& text) { return std::string(text.View()); }

// The least of a rule an issue needs: an object the archive can reference.
class CTestRule : public CPersistentObj {
public:
    // Read and Write must stay mirror images: the single integer is the whole record, and the
    // round-trip test recognises its rule by it.
    void Read(CObjIStream& stream) override { stream.ReadInt(m_id); }
    void Write(CObjOStream& stream) override { stream.WriteInt(m_id); }
    PersistentClassId GetClassId() const override { return MakeClassId("TRul"); }
    std::int16_t GetVersion() const override { return 1; }
    std::int32_t m_id = 0;
};
// Registers the class during static initialisation, before any test runs, so that the archive can
// turn a stored 'TRul' record back into a CTestRule.
CPersistentClassRegistration<CTestRule> s_testRuleClass;

// CRule stays opaque here: the test's rules travel as CRule* handles.
CRule* AsRule(CTestRule* rule) { return reinterpret_cast<CRule*>(rule); }
// Goes back to CTestRule first and lets the compiler convert that to the base class. A direct
// reinterpret_cast to CPersistentObj would skip any pointer adjustment the base conversion needs.
CPersistentObj* RuleToObject(CRule* rule) { return reinterpret_cast<CTestRule*>(rule); }
// The dynamic_cast turns an object of another class into null, and null stays null, so a reference
// of the wrong kind never becomes a rule handle.
CRule* ObjectToRule(CPersistentObj* object) { return AsRule(dynamic_cast<CTestRule*>(object)); }

// 'PHdr' in the record's field order, stopping after the fields of the
// version it reports.
class CHeadersWriter : public CPersistentObj {
public:
    // The cookie switch is separate from the version because version 1 records come in two
    // layouts, with and without the cookie list. From version 2 on the list is written whatever
    // the switch says.
    CHeadersWriter(std::int16_t version, bool cookiesInVersion1) : m_version(version), m_cookiesInV1(cookiesInVersion1) {}
    // Nothing is ever read into a writer: its record carries the class id of the real class, so
    // loading creates that class instead.
    void Read(CObjIStream&) override {}
    void Write(CObjOStream& stream) override {
        // Status, content length, last-modified and expires. The widths matter as much as the
        // order, since the record holds plain values one after another: a short, an int and two
        // 64-bit integers.
        stream.WriteShort(404).WriteInt(1234).WriteInt64(5555).WriteInt64(6666);
        stream.WritePooledString(CPooledString("http://h.test/next"));
        stream.WritePooledString(CPooledString("text/html"));
        stream.WritePooledString(CPooledString("utf-8"));
        stream.WritePooledString(CPooledString("Not Here"));
        stream.WritePooledString(CPooledString("\"e1\""));
        stream.WriteByte(static_cast<unsigned char>(0));  // flag bit 0 clear
        // No check looks at this byte, but it has to be there: without it the download time that
        // follows would be read one byte too early.
        stream.WriteByte(static_cast<unsigned char>(0));
        stream.WriteInt(77);
        // A count comes first, then that many strings. A version 1 record without cookies ends
        // right after the download time.
        if (m_version >= 2 || m_cookiesInV1) {
            stream.WriteInt(2);
            stream.WriteUtfString(U("a=1;"));
            stream.WriteUtfString(U("b=2;"));
        }
        // Each early return marks the end of one version's record. Version 1 and 2 stop here,
        // version 3 after the extra flag byte, version 4 after the header map, and version 5 adds
        // the received byte count.
        if (m_version < 3) return;
        stream.WriteByte(static_cast<unsigned char>(1));  // flag bit 1 set
        if (m_version < 4) return;
        // The second status, then the header map as a count of 2 and name/value pairs, written
        // here in ascending name order.
        stream.WriteShort(-3);
        stream.WriteInt(2);
        stream.WritePooledString(CPooledString("a-name")).WritePooledString(CPooledString("1"));
        stream.WritePooledString(CPooledString("z-name")).WritePooledString(CPooledString("2"));
        if (m_version < 5) return;
        stream.WriteInt(999);
    }
    // Reporting the real class's id is what makes the file load as CPageHeaders, with m_version
    // deciding how many fields its reader expects.
    PersistentClassId GetClassId() const override { return CPageHeaders::kClassId; }
    std::int16_t GetVersion() const override { return m_version; }

private:
    std::int16_t m_version;
    bool m_cookiesInV1;
};

// 'Issu' of version 1 (no location-data reference), or version 2 whose
// referrer reference points at an object of another class.
class CIssueWriter : public CPersistentObj {
public:
    CIssueWriter(std::int16_t version, CPersistentObj* referrer) : m_version(version), m_referrer(referrer) {}
    void Read(CObjIStream&) override {}
    void Write(CObjOStream& stream) override {
        // The rule reference comes first and is null, so these records load without touching the
        // rule converters' result for a real object.
        stream.WriteObject(nullptr);
        stream.WriteObject(m_referrer);
        // Two locations, 11 and 12, behind their count; the next line does the same for the one
        // text.
        stream.WriteInt(2).WriteInt64(11).WriteInt64(12);
        stream.WriteInt(1).WriteUtfString(U("arg"));
        if (m_version >= 2) stream.WriteObject(nullptr);
    }
    PersistentClassId GetClassId() const override { return CIssue::kClassId; }
    std::int16_t GetVersion() const override { return m_version; }

private:
    std::int16_t m_version;
    CPersistentObj* m_referrer;
};

// 'LocN' version 1: per entry the key and the text.
class CLocMapV1Writer : public CPersistentObj {
public:
    void Read(CObjIStream&) override {}
    void Write(CObjOStream& stream) override {
        stream.WriteInt(2);
        // The key with the top bit set is written before key 1 on purpose: the file is out of
        // order, so a map that begins with 1 after loading must have sorted the entries itself.
        // The cast is there because the stream takes a signed 64-bit value.
        stream.WriteInt64(static_cast<std::int64_t>(0x8000000000000001ULL)).WriteUtfString(U("high"));
        stream.WriteInt64(1).WriteUtfString(U("low"));
    }
    PersistentClassId GetClassId() const override { return CLocDataMap::kClassId; }
    std::int16_t GetVersion() const override { return 1; }
};

// Each test saves a record to the one file in the temporary folder and loads it again. A later
// Save replaces the document, while objects from earlier loads stay valid until TearDown deletes
// them.
class CrawlRecordsArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::Reset();
        // The converters are shared by the whole process, not held by an issue. They have to be in
        // place before an issue with a rule is saved or loaded, and TearDown clears them so that
        // they don't reach into other tests.
        SetIssueRuleConverters(&RuleToObject, &ObjectToRule);
    }
    void TearDown() override {
        // Each pointer may be in the list just once, and nothing in it may also be owned by
        // another object, or it would be deleted twice.
        for (CPersistentObj* object : m_owned) delete object;
        SetIssueRuleConverters(nullptr, nullptr);
    }

    // 0 on success, else the archive's code.
    long Save(CPersistentObj* root) { return testsupport::SaveDocument(m_path, root); }

    // The document's build number, as an older program would have stamped it.
    void StampBuildNumber(std::int32_t build) {
        // Call this after Save and before Load. The mode "r+b" needs an existing file and keeps
        // its contents, so just the four bytes at offset 24 change.
        FILE* file = std::fopen(fs::path(m_path).c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fseek(file, 24, SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(&build, sizeof build, 1, file), 1u);
        ASSERT_EQ(std::fclose(file), 0);
    }

    // Reads the root back. Objects nobody owns (the root, rules, links) are
    // freed by the fixture; the issue's map goes with its issue.
    template <class T>
    T* Load() {
        CPersistentObj* root = nullptr;
        std::vector<CPersistentObj*> created;
        if (!testsupport::LoadDocument(m_path, root, created)) return nullptr;
        // A location map inside an issue is left out because the issue deletes it. A map that is
        // itself the root has no such owner and must be listed, as when the version 1 map is
        // loaded directly.
        for (CPersistentObj* object : created) {
            if (!dynamic_cast<CLocDataMap*>(object) || object == root) m_owned.push_back(object);
        }
        // A root of another class gives a test failure and null. Callers still have to check for
        // null before using the result.
        auto* typed = dynamic_cast<T*>(root);
        EXPECT_NE(typed, nullptr);
        return typed;
    }

    // The code an open fails with, 0 when it succeeds.
    long LoadFailure() {
        CObjIStream stream(kFileType, kCreator);
        long result = 0;
        // The archive reports errors by throwing a long, which is why Load can't serve here: it
        // would give null and lose the code.
        try {
            stream.Open(m_path.c_str(), nullptr);
            stream.ReadObject();
            stream.Close();
        } catch (long code) {
            result = code;
        }
        // Objects created before the failure still have to be freed. Unlike Load this makes no
        // exception for location maps; the document read this way has none.
        for (CPersistentObj* object : stream.GetCreatedObjects()) delete object;
        return result;
    }

    testsupport::CTempFolder m_folder{"crawl-records"};
    // Built from m_folder, so it must be declared after it: members are initialised in declaration
    // order.
    const std::wstring m_path = (m_folder.Path() / "doc.qzrk").wstring();
    std::vector<CPersistentObj*> m_owned;
};

// Covers the fields every version of the writer stores. The flags are masked to one bit because
// the IBM bit depends on the version, and each test checks that one itself.
void ExpectWriterFields(const CPageHeaders& headers) {
    EXPECT_EQ(headers.GetStatus(), 404);
    EXPECT_EQ(headers.GetContentLength(), 1234);
    EXPECT_EQ(headers.GetLastModified(), 5555);
    EXPECT_EQ(headers.GetExpires(), 6666);
    EXPECT_EQ(Text(headers.GetLocation()), "http://h.test/next");
    EXPECT_EQ(Text(headers.GetMimeType()), "text/html");
    EXPECT_EQ(Text(headers.GetCharset()), "utf-8");
    EXPECT_EQ(Text(headers.GetStatusText()), "Not Here");
    EXPECT_EQ(Text(headers.GetETag()), "\"e1\"");
    EXPECT_EQ(headers.GetFlags() & kHeaderFlagCaseInsensitive, 0);
    EXPECT_EQ(headers.GetDownloadTime(), 77);
}

TEST_F(CrawlRecordsArchiveTest, CurrentHeadersReadBackFieldByField) {
    CHeadersWriter writer(5, false);
    ASSERT_EQ(Save(&writer), 0);
    const CPageHeaders* read = Load<CPageHeaders>();
    ASSERT_NE(read, nullptr);
    ExpectWriterFields(*read);
    EXPECT_EQ(read->GetCookies(), (std::vector<UtfString>{U("a=1;"), U("b=2;")}));
    EXPECT_EQ(read->GetFlags() & kHeaderFlagIbmServer, kHeaderFlagIbmServer);
    EXPECT_EQ(read->GetSecondStatus(), -3);
    ASSERT_EQ(read->GetHeaderMap().Size(), 2u);
    EXPECT_EQ(Text(read->GetHeader(U("z-name"))), "2");
    EXPECT_EQ(read->GetBytesReceived(), 999);
}

TEST_F(CrawlRecordsArchiveTest, HeadersRoundTripWithCookiesAndTheHeaderMapInNameOrder) {
    CPageHeaders headers;
    headers.SetStatus(-2, "Odd");
    headers.SetSecondStatus(1003);
    headers.SetContentLength(42);
    // The two times differ by 1, so swapping them shows. They also lie far above 2^53, where a
    // double can't tell such neighbours apart, so a detour through floating point would show too.
    headers.SetLastModified(133000000000000000);
    headers.SetExpires(133000000000000001);
    headers.SetLocation("http://h.test/b");
    // The label "latin1" is resolved when the type is set: web encoding rules map it to
    // windows-1252, and that name is what the file must give back.
    headers.SetContentType(U("text/html; charset=latin1"), kContentTypeFromResponse);
    headers.SetETag("W/\"x\"");
    headers.SetFlags(kHeaderFlagIbmServer);
    headers.SetDownloadTime(250);
    headers.SetBytesReceived(4096);
    headers.AddCookie("s=1;");
    headers.AddCookie("t=\xC3\xA9;");
    // Names go in with mixed case and out of order. They come back in lower case and sorted,
    // cache-control, vary, x-z, while values such as "Accept" keep their case.
    headers.SetHeader(U("X-Z"), U("3"));
    headers.SetHeader(U("Cache-Control"), U("no-cache"));
    headers.SetHeader(U("Vary"), U("Accept"));
    ASSERT_EQ(Save(&headers), 0);

    const CPageHeaders* read = Load<CPageHeaders>();
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetStatus(), -2);
    EXPECT_EQ(Text(read->GetStatusText()), "Odd");
    EXPECT_EQ(read->GetSecondStatus(), 1003);
    EXPECT_EQ(read->GetContentLength(), 42);
    EXPECT_EQ(read->GetLastModified(), 133000000000000000);
    EXPECT_EQ(read->GetExpires(), 133000000000000001);
    EXPECT_EQ(Text(read->GetLocation()), "http://h.test/b");
    EXPECT_EQ(Text(read->GetMimeType()), "text/html");
    EXPECT_EQ(Text(read->GetCharset()), "windows-1252");
    EXPECT_EQ(Text(read->GetETag()), "W/\"x\"");
    EXPECT_EQ(read->GetFlags(), kHeaderFlagIbmServer);
    EXPECT_EQ(read->GetDownloadTime(), 250);
    EXPECT_EQ(read->GetBytesReceived(), 4096);
    EXPECT_EQ(read->GetCookies(), headers.GetCookies());
    std::vector<std::string> names;
    for (const auto& [name, value] : read->GetHeaderMap()) names.push_back(std::string(name.View()) + "=" + Text(value));
    EXPECT_EQ(names, (std::vector<std::string>{"cache-control=no-cache", "vary=Accept", "x-z=3"}));
}

TEST_F(CrawlRecordsArchiveTest, OlderHeadersStopAfterTheirFields) {
    CHeadersWriter v3(3, false);
    ASSERT_EQ(Save(&v3), 0);
    const CPageHeaders* read = Load<CPageHeaders>();
    ASSERT_NE(read, nullptr);
    ExpectWriterFields(*read);
    EXPECT_EQ(read->GetCookies().size(), 2u);
    EXPECT_EQ(read->GetFlags(), kHeaderFlagIbmServer);
    EXPECT_TRUE(read->GetHeaderMap().Empty());
    // A version 3 record ends before the second status, so 1000 is the value of a field that was
    // not stored, as 0 is for the received bytes.
    EXPECT_EQ(read->GetSecondStatus(), 1000);
    EXPECT_EQ(read->GetBytesReceived(), 0);

    CHeadersWriter v1(1, false);
    ASSERT_EQ(Save(&v1), 0);
    read = Load<CPageHeaders>();
    ASSERT_NE(read, nullptr);
    ExpectWriterFields(*read);
    EXPECT_TRUE(read->GetCookies().empty());
    EXPECT_EQ(read->GetFlags() & kHeaderFlagIbmServer, 0);
}

TEST_F(CrawlRecordsArchiveTest, AVersionOneRecordOfBuild175CarriesItsCookies) {
    CHeadersWriter writer(1, true);
    ASSERT_EQ(Save(&writer), 0);
    // The version number alone can't tell this record from the version 1 record without cookies;
    // the build number in the document is what tells the reader to expect the list.
    StampBuildNumber(175);
    const CPageHeaders* read = Load<CPageHeaders>();
    ASSERT_NE(read, nullptr);
    ExpectWriterFields(*read);
    EXPECT_EQ(read->GetCookies(), (std::vector<UtfString>{U("a=1;"), U("b=2;")}));
    EXPECT_EQ(read->GetSecondStatus(), 1000);
}

TEST_F(CrawlRecordsArchiveTest, AnIssueRoundTripsWithItsRuleReferrerAndLocationData) {
    auto* rule = new CTestRule();
    rule->m_id = 31;
    // The issue refers to its rule and referrer without owning them, so the fixture has to delete
    // both.
    m_owned.push_back(rule);
    auto* referrer = new CLink();
    m_owned.push_back(referrer);

    // With its top bit set this key would be negative as a signed number and sort before 1. The
    // expected order 1, 2, high holds only for unsigned comparison.
    const auto high = static_cast<LocationKey>(0x8000000000000001ULL);
    CLocDataMap data;
    data[high] = CLocData(U("dom place"));
    data[1] = CLocData(U("first"));
    data[2].SetAttributes(7, 8);
    CIssue issue;
    issue.SetRule(AsRule(rule));
    issue.SetReferrer(referrer);
    issue.AddText(U("one"));
    issue.AddText(U("tw\xC3\xB6"));
    issue.AddLocations(data);
    ASSERT_EQ(issue.GetLocations(), (std::vector<LocationKey>{1, 2, high}));
    ASSERT_EQ(Save(&issue), 0);

    CIssue* read = Load<CIssue>();
    ASSERT_NE(read, nullptr);
    auto* readRule = reinterpret_cast<CTestRule*>(read->GetRule());
    ASSERT_NE(readRule, nullptr);
    EXPECT_EQ(readRule->m_id, 31);
    EXPECT_NE(read->GetReferrer(), nullptr);
    EXPECT_EQ(read->GetLocations(), (std::vector<LocationKey>{1, 2, high}));
    EXPECT_EQ(read->GetTexts(), issue.GetTexts());
    ASSERT_NE(read->GetLocationData(), nullptr);
    std::vector<LocationKey> keys;
    for (const auto& entry : *read->GetLocationData()) keys.push_back(entry.first);
    EXPECT_EQ(keys, (std::vector<LocationKey>{1, 2, high}));

    CLocData out;
    // The result packs the second attribute above a low byte of 1. Key 2 was given 8, so 8 * 256 +
    // 1 = 2049; a text-only entry has the default 100, so 100 * 256 + 1 = 25601.
    EXPECT_EQ(read->GetLocation(1, out), 25601);
    EXPECT_EQ(out.GetText(), U("first"));
    EXPECT_EQ(read->GetLocation(2, out), (8 << 8) | 1);
    EXPECT_EQ(out.GetFirstAttribute(), 7);
    EXPECT_EQ(read->GetLocation(high, out), 25601);
    EXPECT_EQ(out.GetText(), U("dom place"));
    EXPECT_EQ(read->CountObjects(), 5);
}

TEST_F(CrawlRecordsArchiveTest, OlderIssuesAndLocationMapsReadWithDefaults) {
    CIssueWriter issueV1(1, nullptr);
    ASSERT_EQ(Save(&issueV1), 0);
    const CIssue* issue = Load<CIssue>();
    ASSERT_NE(issue, nullptr);
    EXPECT_EQ(issue->GetRule(), nullptr);
    EXPECT_EQ(issue->GetReferrer(), nullptr);
    EXPECT_EQ(issue->GetLocations(), (std::vector<LocationKey>{11, 12}));
    EXPECT_EQ(issue->GetTexts(), std::vector<UtfString>{U("arg")});
    EXPECT_EQ(issue->GetLocationData(), nullptr);

    CLocMapV1Writer mapV1;
    ASSERT_EQ(Save(&mapV1), 0);
    const CLocDataMap* map = Load<CLocDataMap>();
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->Size(), 2u);
    EXPECT_EQ(map->begin()->first, 1);
    for (const auto& [key, datum] : *map) {
        EXPECT_EQ(datum.GetText(), key == 1 ? U("low") : U("high"));
        // Version 1 entries hold no attributes, so both values are the defaults, 2 and 100.
        EXPECT_EQ(datum.GetFirstAttribute(), 2);
        EXPECT_EQ(datum.GetSecondAttribute(), 100);
    }
}

TEST_F(CrawlRecordsArchiveTest, AChangeRecordKeepsItsValueAndTextOnly) {
    CChange change;
    // Needs 41 bits, so a value cut to 32 bits on the way would not compare equal.
    change.SetValue(0x123456789AB);
    change.SetText("edited");
    change.SetNumber(7);
    ASSERT_EQ(Save(&change), 0);
    const CChange* read = Load<CChange>();
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetValue(), 0x123456789AB);
    EXPECT_EQ(Text(read->GetText()), "edited");
    // The 7 set before saving is not part of the record, so the loaded object shows the initial 0.
    EXPECT_EQ(read->GetNumber(), 0);
}

TEST_F(CrawlRecordsArchiveTest, ReferencesOfTheWrongKindFailCleanly) {
    // A rule cannot be saved while nobody can turn it into an object.
    SetIssueRuleConverters(nullptr, nullptr);
    CTestRule rule;
    CIssue issue;
    issue.SetRule(AsRule(&rule));
    EXPECT_EQ(Save(&issue), kArchiveCorrupt);
    // Put back before the second half, so that the failure expected there comes from the referrer
    // and not from missing converters.
    SetIssueRuleConverters(&RuleToObject, &ObjectToRule);

    // A referrer that is not a link refuses the document.
    CChange notALink;
    CIssueWriter writer(2, &notALink);
    // Saving succeeds because the writer stores any object as the referrer. The class is checked
    // on reading, which is where the document is refused.
    ASSERT_EQ(Save(&writer), 0);
    EXPECT_EQ(LoadFailure(), kArchiveCorrupt);
}

}  // namespace
