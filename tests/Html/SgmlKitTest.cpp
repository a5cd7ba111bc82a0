// The layer over the SGML parser: messages in their XML form, parser text as
// wide text, event locations, and real runs against the W3C catalogs.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Foundation/TextConvert.h"
#include "Html/SgmlKit.h"
#include "TestFolders.h"

namespace fs = std::filesystem;

namespace {

// Both catalogs and the library's search folders are built from this one root, so it has to be a
// folder that holds sgml.soc and xml.soc.
const std::string kSgmlLib = std::string(ZEN_RESOURCES_DIR) + "/Schemas/sgml-lib";

std::string Fixture(const char* name) {
    return (fs::path(ZEN_FIXTURES_DIR) / "sgml" / name).string();
}

// One captured event. An element stores 0 as its type; a message stores the type that the parser
// gave its error event.
struct Recorded {
    std::string text;
    long line;
    long column;
    int type;
};

// Keeps what the parser hands over, with each event's location.
class CRecorder : public SGMLApplication {
public:
    // An event carries a bare position, which GetSgmlLocation can resolve only together with an
    // entity. The latest one is kept here, and both handlers below resolve their position at once,
    // before another change can replace it.
    void openEntityChange(const OpenEntityPtr& entity) override { m_entity = entity; }
    void startElement(const StartElementEvent& event) override {
        const SgmlLocation at = GetSgmlLocation(m_entity, event.pos);
        m_elements.push_back({WideToUtf8(SgmlCharsToWide(event.gi)), at.line, at.column, 0});
    }
    void error(const ErrorEvent& event) override {
        const SgmlLocation at = GetSgmlLocation(m_entity, event.pos);
        // The text goes in as the parser delivers it, while line and column are worked out from
        // the position. The run tests can therefore compare two separate accounts of the same
        // place.
        m_messages.push_back({WideToUtf8(SgmlCharsToWide(event.message)), at.line, at.column, event.type});
    }
    OpenEntityPtr m_entity;
    std::vector<Recorded> m_elements;
    std::vector<Recorded> m_messages;
};

// The xml flag picks the catalog as well as the parser's mode, so the two cannot disagree. The
// library folder is listed as spelled and with its links resolved, so both forms of its path are
// covered. fs::canonical throws if the folder is absent.
SgmlRunSettings Settings(bool xml, const std::string& pageFolder) {
    SgmlRunSettings settings;
    settings.catalog = kSgmlLib + (xml ? "/xml.soc" : "/sgml.soc");
    settings.xml = xml;
    settings.searchDirs = {kSgmlLib, fs::canonical(kSgmlLib).string(), pageFolder};
    return settings;
}

}  // namespace

TEST(SgmlKit, TraditionalMessagesBecomeMessageElements) {
    // The traditional form counts columns from 0 and the XML form from 1, so 4:9 becomes column
    // 10. Of the dotted pair 1396.108 just the 108 is kept. The second row drops the follow-up
    // line, rows without a place get no line or column attribute, and a:b.html shows that a file
    // name may itself hold a colon.
    struct Case {
        const wchar_t* message;
        const wchar_t* xml;
    } cases[] = {
        {L"p.html:4:9:1396.108:E: there is no attribute \"ALIGN\"\n",
         L"<sp:message sp:location=\"p.html\" sp:line=\"4\" sp:column=\"10\" sp:severity=\"E\" sp:number=\"108\">"
         L"there is no attribute &quot;ALIGN&quot;</sp:message>"},
        {L"/d/p.html:4:32:77.325:E: reference to entity \"bogus\" for which no system identifier could be "
         L"generated\n/d/p.html:4:26: entity was defined here\n",
         L"<sp:message sp:location=\"/d/p.html\" sp:line=\"4\" sp:column=\"33\" sp:severity=\"E\" sp:number=\"325\">"
         L"reference to entity &quot;bogus&quot; for which no system identifier could be generated</sp:message>"},
        {L"(invalid location):5.2208:E: cannot find \"x\"; tried",
         L"<sp:message sp:location=\"(invalid location)\" sp:severity=\"E\" sp:number=\"2208\">"
         L"cannot find &quot;x&quot;; tried</sp:message>"},
        {L"140.2208:W: a < b & 'c' > d",
         L"<sp:message sp:location=\"\" sp:severity=\"W\" sp:number=\"2208\">a &lt; b &amp; &apos;c&apos; &gt; "
         L"d</sp:message>"},
        {L"a:b.html:1:0:9.344:I: no document type declaration; implying \"HTML\"",
         L"<sp:message sp:location=\"a:b.html\" sp:line=\"1\" sp:column=\"1\" sp:severity=\"I\" sp:number=\"344\">"
         L"no document type declaration; implying &quot;HTML&quot;</sp:message>"},
    };
    for (const Case& c : cases) EXPECT_EQ(SgmlMessageToXml(c.message), c.xml) << WideToUtf8(c.message);
}

TEST(SgmlKit, ParserTextReadsTheC1RangeAsWindows1252) {
    // 0x80, 0x92 and 0x9F map to U+20AC, U+2019 and U+0178. The five codes that Windows-1252
    // leaves unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) keep their value, as does everything from
    // 0xA0 up.
    const SGMLApplication::Char text[] = {0x80, 0x81, 0x8D, 0x8F, 0x90, 0x92, 0x9D, 0x9F, 0xA0, 0x416, 0x1F600};
    // The array has no terminator, so the count of elements is passed.
    const WideString wide = SgmlCharsToWide(text, sizeof text / sizeof text[0]);
    EXPECT_EQ(wide, (WideString{0x20AC, 0x81, 0x8D, 0x8F, 0x90, 0x2019, 0x9D, 0x178, 0xA0, 0x416, 0x1F600}));
}

TEST(SgmlKit, CodingSystemsAreTheKitsOwn) {
    for (const char* known : {"UTF-8", "UTF-16", "ISO-8859-1", "ISO-8859-9", "SHIFT_JIS", "EUC-JP", "BIG5", "KOI8-R"}) {
        EXPECT_TRUE(IsSgmlCodingSystem(known)) << known;
    }
    // A real encoding name is not enough: WINDOWS-1251 and UTF-16LE are refused, and so is the
    // empty name.
    for (const char* unknown : {"WINDOWS-1251", "MS-DOS", "ISO-8859-15", "UTF-16LE", "US-ASCII", "", "x-foo"}) {
        EXPECT_FALSE(IsSgmlCodingSystem(unknown)) << unknown;
    }
}

TEST(SgmlKit, RunDeliversElementsAndNumberedMessagesAtTheirPlaces) {
    CRecorder recorder;
    const std::string page = Fixture("html401.html");
    // The OSFILE prefix is a storage manager tag of the parser's system identifiers; here it also
    // names the encoding in which the file is read.
    ASSERT_TRUE(RunSgmlParser(recorder, "<OSFILE encoding='UTF-8'>" + page, Settings(false, fs::path(page).parent_path())));
    ASSERT_GE(recorder.m_elements.size(), 6u);
    EXPECT_EQ(recorder.m_elements[0].text, "HTML");
    std::vector<std::string> messages;
    for (const Recorded& m : recorder.m_messages) messages.push_back(m.text);
    ASSERT_FALSE(messages.empty());
    // The search starts at sp:line because the sp:location before it would hold the fixture's
    // path, which differs between machines.
    EXPECT_NE(messages[0].find("sp:line=\"4\" sp:column=\"10\" sp:severity=\"E\" sp:number=\"108\">there is no "
                               "attribute &quot;ALIGN&quot;</sp:message>"),
              std::string::npos)
        << messages[0];
    // The same place by the other route: GetSgmlLocation must agree with the attributes in the
    // text, both counting columns from 1.
    EXPECT_EQ(recorder.m_messages[0].line, 4);
    EXPECT_EQ(recorder.m_messages[0].column, 10);
    // Without this flag the loop would pass even if no message mentioned SPAN.
    bool spanSeen = false;
    for (const Recorded& m : recorder.m_messages) {
        if (m.text.find("&quot;SPAN&quot;") == std::string::npos) continue;
        spanSeen = true;
        EXPECT_NE(m.text.find("sp:line=\"6\" sp:column=\"7\""), std::string::npos) << m.text;
        EXPECT_NE(m.text.find("sp:number=\"79\""), std::string::npos) << m.text;
    }
    EXPECT_TRUE(spanSeen);
}

TEST(SgmlKit, AMessageWithoutPlaceComesAtLineOneColumnOne) {
    CRecorder recorder;
    const std::string missing = Fixture("no-such-page.html");
    // A page that cannot be opened does not make the run answer false; the failure arrives as
    // message 2208. Its text has no line, yet the location worked out for it falls back to 1 and
    // 1.
    ASSERT_TRUE(RunSgmlParser(recorder, missing, Settings(false, fs::path(missing).parent_path())));
    ASSERT_FALSE(recorder.m_messages.empty());
    const Recorded& first = recorder.m_messages[0];
    EXPECT_EQ(first.text.find("sp:line"), std::string::npos) << first.text;
    EXPECT_NE(first.text.find("sp:number=\"2208\""), std::string::npos) << first.text;
    EXPECT_EQ(first.line, 1);
    EXPECT_EQ(first.column, 1);
}

// Without the adapter's rewritten prolog, the parser's own restriction still
// keeps it in the catalog and the page's folder: the kernel reports no open
// in a folder outside them, whatever the page names.
TEST(SgmlKit, TheParserOpensNoFileOutsideItsFolders) {
    testsupport::CTempFolder pages("sgml-kit-pages");
    testsupport::CTempFolder outside("sgml-kit-outside");
    const std::string dtd = (outside.Path() / "outside.dtd").string();
    fs::copy_file(Fixture("outside.dtd"), dtd);
    std::ofstream(outside.Path() / "text.txt") << "secret";
    const std::string text = (outside.Path() / "text.txt").string();
    // Three routes to an outside file: the external DTD subset, a parameter entity expanded inside
    // the internal subset, and a general entity used in the content.
    const std::string markups[] = {
        "<!DOCTYPE html SYSTEM \"" + dtd + "\">\n<html>x</html>\n",
        "<!DOCTYPE html [<!ENTITY % e SYSTEM \"" + dtd + "\"> %e;]>\n<html>x</html>\n",
        "<!DOCTYPE html [<!ENTITY t SYSTEM \"" + text + "\">]>\n<html>&t;</html>\n",
    };
    for (const std::string& markup : markups) {
        SCOPED_TRACE(markup);
        const std::string page = (pages.Path() / "page.html").string();
        std::ofstream(page, std::ios::binary | std::ios::trunc) << markup;
        // The watch starts after the test has written its own outside files, so those opens are
        // not counted, and a new one per markup keeps the cases apart. Without IN_NONBLOCK the
        // read below would hang in the passing case, when no event is waiting.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, outside.Path().c_str(), IN_OPEN | IN_ACCESS), 0);
        CRecorder recorder;
        ASSERT_TRUE(RunSgmlParser(recorder, page, Settings(false, pages.Path().string())));
        alignas(inotify_event) char events[4096];
        const ssize_t length = ::read(watch, events, sizeof events);
        ::close(watch);
        // With nothing queued the read answers -1; a positive length means that at least one open
        // or access was recorded.
        EXPECT_LE(length, 0) << "a file outside the parser's folders was opened";
    }
}
