/*
 * Checks the MIME type parser from raw text to stored record, and the functions that read such a
 * record. Most tests feed a string to ParseMimeTypeRecord, turn the stored strings into
 * std::string through small helpers, and compare the result with expected values. The essence test
 * instead fills a record by hand, which lets it reach half-filled states. The group test runs
 * parsed records through IsMimeTypeInGroup. The tests share no state, so their order does not
 * matter.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Fetch/MimeType.h"

namespace {

using Params = std::map<std::string, std::string>;

// Copying into a std::map of plain strings lets a whole parameter set be compared, and printed on
// failure, in one EXPECT_EQ.
Params ParamsOf(const MimeTypeRecord& record) {
    Params out;
    for (const auto& [name, value] : record.m_parameters) out.emplace(UtfAsString(name), UtfAsString(value));
    return out;
}

std::string EssenceOf(const MimeTypeRecord& record) { return UtfAsString(GetMimeTypeEssence(record)); }

// An empty essence marks an input that must be rejected as a whole; the loop then also checks that
// both halves of the record are empty.
struct ParseCase {
    std::string input;
    std::string essence;
    Params parameters;
};

TEST(MimeTypeParse, TypeSubtypeAndParameters) {
    // For duplicate names the first stored value wins: in "a/b;a=1;A=2" the second name is
    // lower-cased to a, which is already present, so 1 stays. After a closing quote the rest up to
    // the next semicolon is skipped, so a="1"bc=2;d=3 gives a=1 and d=3. The literal after \x7F is
    // split because the hex escape would otherwise take the b as a further digit.
    const ParseCase cases[] = {
        {"Text/HTML; Charset=\"UTF-8\"", "text/html", {{"charset", "UTF-8"}}},
        {"text/html\x0C", "text/html", {}},
        {"\x0C\t\r\n text/html \x0C", "text/html", {}},
        {"text/html \x0C;charset=x", "text/html", {{"charset", "x"}}},
        {"a/b;   x=1", "a/b", {{"x", "1"}}},
        {"a/b;x=AbC", "a/b", {{"x", "AbC"}}},
        {"a/b;a=1;A=2", "a/b", {{"a", "1"}}},
        {"a/b;x=1 \t;y=2", "a/b", {{"x", "1"}, {"y", "2"}}},
        {"a/b;;x=1", "a/b", {{"x", "1"}}},
        {"a/b;flag;x=1", "a/b", {{"x", "1"}}},
        {"a/b;x=1;flag", "a/b", {{"x", "1"}}},
        {"a/b;x=1;flag=", "a/b", {{"x", "1"}}},
        {"a/b;x=a\tb", "a/b", {{"x", "a\tb"}}},
        {"a/b;x=caf\xC3\xA9", "a/b", {{"x", "caf\xC3\xA9"}}},
        // Quoted values.
        {"x/x;test=\"\\", "x/x", {{"test", "\\"}}},
        {"x/x;test=\"a\\\"b\";n=2", "x/x", {{"n", "2"}, {"test", "a\"b"}}},
        {"x/x;test=\"a;b\"", "x/x", {{"test", "a;b"}}},
        {"text/html;charset=\"gbk\"x", "text/html", {{"charset", "gbk"}}},
        {"x/x;a=\"1\"bc=2;d=3", "x/x", {{"a", "1"}, {"d", "3"}}},
        {"text/html;charset=\"gbk", "text/html", {{"charset", "gbk"}}},
        // Empty values are never stored, so a later parameter of that name wins.
        {"text/html;charset=", "text/html", {}},
        {"text/html;charset=\"\"", "text/html", {}},
        {"text/html;charset=\"\";charset=GBK", "text/html", {{"charset", "GBK"}}},
        {"text/html;charset=;charset=GBK", "text/html", {{"charset", "GBK"}}},
        // Invalid names and values are dropped without stopping the rest.
        {"a/b;x=a\x7F" "b;y=1", "a/b", {{"y", "1"}}},
        {"a/b;x=\"a\x7F\"", "a/b", {}},
        {"a/b;x=a\x01", "a/b", {}},
        {"a/b;x y=1;z=2", "a/b", {{"z", "2"}}},
        {"a/b;x\xC3\xA9=1", "a/b", {}},
        {"a/b;=1", "a/b", {}},
        // The empty record.
        {"", "", {}},
        {" \x0C ", "", {}},
        {"text", "", {}},
        {"bogus", "", {}},
        {"te xt/html", "", {}},
        {"t\"xt/html", "", {}},
        {"/html", "", {}},
        {"text/", "", {}},
        {"text/;charset=x", "", {}},
        {"text/ html", "", {}},
        {"\xC4\x80/html", "", {}},
        {"text/\xC4\x80", "", {}},
        {"text/ht ml;charset=x", "", {}},
    };
    for (const ParseCase& c : cases) {
        MimeTypeRecord record = ParseMimeTypeRecord(c.input);
        EXPECT_EQ(EssenceOf(record), c.essence) << c.input;
        EXPECT_EQ(ParamsOf(record), c.parameters) << c.input;
        // An empty essence alone does not prove an empty record, since one missing half is enough
        // to cause it. For "text/" this makes sure that no "text" stays behind in m_type.
        if (c.essence.empty()) {
            EXPECT_TRUE(record.m_type.empty() && record.m_subtype.empty()) << c.input;
        }
    }
}

TEST(MimeTypeParse, TypeAndSubtypeLowerCasedValuesKeepCase) {
    MimeTypeRecord record = ParseMimeTypeRecord("Text/HTML; Charset=\"UTF-8\"");
    EXPECT_EQ(UtfAsString(record.m_type), "text");
    EXPECT_EQ(UtfAsString(record.m_subtype), "html");
    // The lookup uses the lower-case name although the input says Charset, because names are
    // stored lower-cased.
    auto found = record.m_parameters.find(MakeUtf("charset"));
    ASSERT_NE(found, record.m_parameters.end());
    EXPECT_EQ(UtfAsString(found->second), "UTF-8");

    // The same bytes through the UtfString overload.
    EXPECT_EQ(ParseMimeTypeRecord(MakeUtf("Text/HTML; Charset=\"UTF-8\"")), record);
}

TEST(MimeTypeParse, ParametersAreOrderedByName) {
    // The upper-case B also shows that sorting works on the lower-cased name: by raw bytes it
    // would come before a, but the expected order is a, b, m, z.
    MimeTypeRecord record = ParseMimeTypeRecord("a/b;z=1;B=2;m=3;a=4");
    std::vector<std::string> names;
    for (const auto& entry : record.m_parameters) names.push_back(UtfAsString(entry.first));
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "m", "z"}));
}

TEST(MimeTypeParse, EmbeddedNulByteIsNotAToken) {
    // The length must be passed explicitly. Read as a C string, the bytes would end at the NUL and
    // give the valid type a/b; as five bytes, the NUL lands inside the subtype and the whole input
    // is rejected.
    const unsigned char bytes[] = {'a', '/', 'b', 0x00, 'c'};
    EXPECT_EQ(EssenceOf(ParseMimeTypeRecord(bytes, sizeof bytes)), "");
    EXPECT_EQ(EssenceOf(ParseMimeTypeRecord(nullptr, 0)), "");
}

TEST(MimeTypeEssence, EmptyWhenTypeOrSubtypeMissing) {
    MimeTypeRecord record;
    EXPECT_EQ(EssenceOf(record), "");
    // With only the type set the essence must be empty, not "text/".
    record.m_type = MakeUtf("text");
    EXPECT_EQ(EssenceOf(record), "");
    record.m_subtype = MakeUtf("plain");
    EXPECT_EQ(EssenceOf(record), "text/plain");
}

// XML matches text/xml, application/xml or a subtype ending in +xml, even if nothing precedes the
// suffix, as in x/+xml. A +xml in a parameter value does not count. Near misses such as
// application/xmlx, application/oggx and audiox/mpeg guard against prefix matching.
TEST(MimeTypeGroups, XmlAndAudioOrVideo) {
    struct Case {
        const char* text;
        bool xml;
        bool audioOrVideo;
    } cases[] = {
        {"image/svg+xml", true, false},
        {"x/+xml", true, false},
        {"x/x;x=x+xml", false, false},
        {"text/xml", true, false},
        {"application/xml", true, false},
        {"application/XHTML+XML", true, false},
        {"text/html", false, false},
        {"application/xmlx", false, false},
        {"application/ogg", false, true},
        {"audio/mpeg", false, true},
        {"video/mp4", false, true},
        {"Video/X-Anything", false, true},
        {"application/oggx", false, false},
        {"audiox/mpeg", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        MimeTypeRecord record = ParseMimeTypeRecord(c.text);
        EXPECT_EQ(IsMimeTypeInGroup(record, MimeTypeGroup::Xml), c.xml) << c.text;
        EXPECT_EQ(IsMimeTypeInGroup(record, MimeTypeGroup::AudioOrVideo), c.audioOrVideo) << c.text;
    }
}

}  // namespace
