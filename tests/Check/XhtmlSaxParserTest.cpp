// The SAX parse of XML files into tree callbacks: events with their
// positions, what never reaches the handler, hostile and broken files, and a
// handler that throws.
#include <gtest/gtest.h>

#include <libxml/xmlmemory.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "Check/XhtmlSaxParser.h"
#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/TextConvert.h"
#include "TestFolders.h"

namespace {

// libxml2's blocks still allocated, counted through its allocator hooks,
// which are set before the library allocates anything.
std::atomic<long> g_xmlBlocks{0};

// Only a successful allocation is counted, so that each counted block is matched by one free.
void* CountedMalloc(std::size_t size) {
    void* block = std::malloc(size);
    if (block) ++g_xmlBlocks;
    return block;
}
// With a null block realloc acts as malloc and adds a block. Resizing or moving an existing block
// leaves the count alone, and so does a failed resize, after which the old block is still
// allocated.
void* CountedRealloc(void* block, std::size_t size) {
    void* moved = std::realloc(block, size);
    if (!block && moved) ++g_xmlBlocks;
    return moved;
}
// Freeing null is allowed and releases nothing, so it must not lower the count.
void CountedFree(void* block) {
    if (block) --g_xmlBlocks;
    std::free(block);
}
// strdup takes its memory from malloc and the copy is later released through CountedFree, so it
// has to be counted here as well.
char* CountedStrdup(const char* text) {
    char* copy = strdup(text);
    if (copy) ++g_xmlBlocks;
    return copy;
}
// Set during static initialisation; xmlMemSetup returns 0 on success. A block allocated before the
// hooks were in place would be missing from the count but still subtracted when freed, and the
// before and after figures could no longer be compared.
const bool g_countingSet = xmlMemSetup(CountedFree, CountedMalloc, CountedRealloc, CountedStrdup) == 0;

// One handler callback as plain data. What a callback does not supply stays empty, and a comment
// carries 0:0 because its callback has no position.
struct Event {
    std::string what;  // "start", "attr", "tagend", "end", "text", "error", "comment"
    std::string nsUri;
    std::string name;
    std::wstring text;  // attribute value, character data or error message
    std::uint32_t line = 0;
    std::uint32_t column = 0;
};

// Turns each callback into an Event and appends it to m_events in order of arrival. The strings
// are copied, so the events can be examined after the parse has ended. Starts, Ends, Of and Text
// are filters over that one list, while Add is the single way in and also the place where a
// planned exception is thrown.
class CRecorder : public ITreeHandler {
public:
    void startElement(const char* nsUri, const char* localName, std::uint32_t line, std::uint32_t column) override {
        // The names become std::string, which cannot be built from a null pointer, so an element
        // without a namespace has to arrive with an empty string.
        Add({"start", nsUri, localName, L"", line, column});
    }
    void attribute(const char* nsUri, const char* localName, const wchar_t* value, std::uint32_t line,
                   std::uint32_t column) override {
        Add({"attr", nsUri, localName, value, line, column});
    }
    void startTagEnd(const char* nsUri, const char* localName, std::uint32_t line, std::uint32_t column) override {
        Add({"tagend", nsUri, localName, L"", line, column});
    }
    void endElement(const char* nsUri, const char* localName, std::uint32_t line, std::uint32_t column) override {
        Add({"end", nsUri, localName, L"", line, column});
    }
    void text(const wchar_t* chars, std::size_t count, std::uint32_t line, std::uint32_t column) override {
        // The length comes from count, so the characters need no terminator.
        Add({"text", "", "", std::wstring(chars, count), line, column});
    }
    void comment(const wchar_t* chars, std::size_t count) override {
        Add({"comment", "", "", std::wstring(chars, count), 0, 0});
    }
    void error(const wchar_t* id, const wchar_t* message, std::uint32_t line, std::uint32_t column) override {
        // Once an id differs from its message the flag stays false, so one check after the parse
        // covers all its errors.
        m_errorIdsMatch = m_errorIdsMatch && std::wstring(id) == message;
        Add({"error", "", "", message, line, column});
    }

    // Element names in start order.
    std::vector<std::string> Starts() const { return Names("start"); }
    // An element ends after the ones inside it, so inner names come before outer ones here.
    std::vector<std::string> Ends() const { return Names("end"); }
    std::vector<Event> Of(const std::string& what) const {
        std::vector<Event> found;
        for (const Event& event : m_events)
            if (event.what == what) found.push_back(event);
        return found;
    }
    // All character data, joined.
    std::wstring Text() const {
        std::wstring all;
        for (const Event& event : Of("text")) all += event.text;
        return all;
    }
    // Whether any event carries the text (in a name, value, message).
    bool Mentions(const std::wstring& needle) const {
        // Attribute values, character data, comments and error messages all lie in the text field,
        // which is the one searched.
        for (const Event& event : m_events)
            if (event.text.find(needle) != std::wstring::npos) return true;
        return false;
    }

    std::vector<Event> m_events;
    bool m_errorIdsMatch = true;
    // When set, the given start event (0-based) throws through `m_throw`.
    int m_throwAtStart = -1;
    // Must be set whenever m_throwAtStart is 0 or more, since Add calls it without a check.
    void (*m_throw)() = nullptr;

private:
    void Add(Event event) {
        // The starts recorded so far give the index of the new one. With m_throwAtStart at 2 and
        // "r" and "a" recorded, the start of "b" throws before it is stored, so it never shows up
        // in m_events.
        if (event.what == "start" && m_throwAtStart >= 0 && static_cast<int>(Of("start").size()) == m_throwAtStart)
            m_throw();
        m_events.push_back(std::move(event));
    }
    std::vector<std::string> Names(const std::string& what) const {
        std::vector<std::string> names;
        for (const Event& event : Of(what)) names.push_back(event.name);
        return names;
    }
};

// Writes the bytes of a test to a file, parses it into a recorder and keeps an error log beside
// it. A test can thus compare what the handler was told with what was logged.
class XhtmlSaxParserTest : public ::testing::Test {
protected:
    void SetUp() override { g_theLog.StartLogging(kLogError, m_folder.WideFile("run.log").c_str()); }
    void TearDown() override { g_theLog.StopLogging(); }

    std::wstring Write(const std::string& name, const std::string& bytes) {
        // Binary mode keeps line ends, NUL bytes and broken UTF-8 exactly as the test wrote them.
        std::ofstream(m_folder.File(name), std::ios::binary) << bytes;
        return m_folder.WideFile(name);
    }
    CRecorder Parse(const std::string& bytes) {
        CRecorder recorder;
        // The same page.xml is overwritten on each call; the recorder holds its own copies and
        // does not depend on the file.
        CXhtmlSaxParser::ParseFile(Write("page.xml", bytes).c_str(), &recorder);
        return recorder;
    }
    // The lines the parse logged so far (logging goes on in a fresh file).
    std::vector<std::string> ParseErrorLines() {
        // Logging stops before the file is read and resumes under a new name, so each call returns
        // only the lines of parses since the call before. The names run from run.log to run1.log,
        // run2.log and so on.
        g_theLog.StopLogging();
        std::ifstream in(m_folder.File(m_logName));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            if (line.find("CXhtmlSaxParser::Parse err=") != std::string::npos) lines.push_back(line);
        m_logName = "run" + std::to_string(++m_logCount) + ".log";
        g_theLog.StartLogging(kLogError, m_folder.WideFile(m_logName).c_str());
        return lines;
    }

    testsupport::CTempFolder m_folder{"zen-sax"};
    std::string m_logName = "run.log";
    int m_logCount = 0;
};

// ---- Events and positions -----------------------------------------------------------

TEST_F(XhtmlSaxParserTest, FirstEventPositionDependsOnWhereTheParserStands) {
    // After "<a>" libxml2 stands on nothing further; the event is reported
    // where the previous callback left off (the start), moved past a '>'.
    const CRecorder open = Parse("<a>x</a>");
    ASSERT_FALSE(open.m_events.empty());
    EXPECT_EQ(open.m_events[0].what, "start");
    EXPECT_EQ(open.m_events[0].line, 1u);
    EXPECT_EQ(open.m_events[0].column, 2u);

    const CRecorder empty = Parse("<a/>");
    ASSERT_FALSE(empty.m_events.empty());
    EXPECT_EQ(empty.m_events[0].line, 1u);
    EXPECT_EQ(empty.m_events[0].column, 1u);
}

TEST_F(XhtmlSaxParserTest, PositionsLagOneCallback) {
    // Each event is reported where the previous callback left the parser,
    // that is near where its own construct begins, not where it ends.
    const CRecorder recorder = Parse("<r>\n  <a k=\"v\">t</a>\n</r>");
    std::vector<std::string> seen;
    for (const Event& event : recorder.m_events)
        seen.push_back(event.what + ":" + event.name + "@" + std::to_string(event.line) + ":" +
                       std::to_string(event.column));
    EXPECT_EQ(seen, (std::vector<std::string>{"start:r@1:2", "tagend:r@1:2", "text:@1:3", "start:a@2:4",
                                              "attr:k@2:4", "tagend:a@2:4", "text:@2:11", "end:a@2:13",
                                              "text:@2:17", "end:r@3:1"}));
    EXPECT_TRUE(recorder.Of("error").empty());
}

TEST_F(XhtmlSaxParserTest, NestedEmptyElementEndsFirst) {
    const CRecorder recorder = Parse("<a><b/></a>");
    EXPECT_EQ(recorder.Starts(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(recorder.Ends(), (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(ParseErrorLines().empty());
}

TEST_F(XhtmlSaxParserTest, NamespacesGiveLocalNamesAndUris) {
    const CRecorder recorder =
        Parse("<q:root xmlns:q=\"urn:q\" xmlns:z=\"urn:z\" z:attr=\"1 &amp; 2\" plain=\"p\"><q:c/></q:root>");
    const std::vector<Event> starts = recorder.Of("start");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].name, "root");
    EXPECT_EQ(starts[0].nsUri, "urn:q");
    EXPECT_EQ(starts[1].name, "c");
    EXPECT_EQ(starts[1].nsUri, "urn:q");
    // Declarations are no attributes; prefixes never reach the handler.
    const std::vector<Event> attributes = recorder.Of("attr");
    // The root tag holds four name and value pairs; two are namespace declarations, which leaves
    // two attributes.
    ASSERT_EQ(attributes.size(), 2u);
    EXPECT_EQ(attributes[0].name, "attr");
    EXPECT_EQ(attributes[0].nsUri, "urn:z");
    // libxml2 hands "&amp;" over escaped; the handler gets the value itself.
    EXPECT_EQ(attributes[0].text, L"1 & 2");
    EXPECT_EQ(attributes[1].name, "plain");
    // In XML an attribute without a prefix is in no namespace, whatever namespace its element has.
    EXPECT_EQ(attributes[1].nsUri, "");
    // Ends are listed in closing order, so index 0 is "c" and index 1 is the root.
    EXPECT_EQ(recorder.Of("end")[1].nsUri, "urn:q");
    EXPECT_EQ(recorder.Of("tagend")[0].name, "root");
}

TEST_F(XhtmlSaxParserTest, CdataIsTextCommentsAndInstructionsVanish) {
    const CRecorder recorder = Parse(
        "<?xml version=\"1.0\"?><!-- head --><r><c><![CDATA[<b>&amp;</b>]]> \xC3\xA9</c>"
        "<e><!-- gone --><?pi data?></e></r>");
    // Inside CDATA nothing is decoded: "&amp;" stays five characters and "<b>" opens no element.
    // The space and the accented letter after the section are joined on, however many text events
    // they came in.
    EXPECT_EQ(recorder.Text(), L"<b>&amp;</b> \u00e9");
    EXPECT_TRUE(recorder.Of("comment").empty());
    EXPECT_FALSE(recorder.Mentions(L"gone"));
    EXPECT_FALSE(recorder.Mentions(L"data"));
    EXPECT_EQ(recorder.Starts(), (std::vector<std::string>{"r", "c", "e"}));
    EXPECT_TRUE(recorder.Of("error").empty());
}

// References must be decoded exactly once. In b, "&#38;" becomes "&" and "&amp;#38;" becomes
// "&#38;", giving "&&#38;"; a second pass would wrongly shorten that to "&&".
TEST_F(XhtmlSaxParserTest, AttributeValuesAsWritten) {
    const CRecorder recorder = Parse(
        "<!DOCTYPE r [<!ATTLIST r kind CDATA \"plain\">]>"
        "<r a=\"x&amp;y\" b=\"&#38;&amp;#38;\" c=\"&lt;&#233;\"/>");
    std::vector<std::string> attributes;
    for (const Event& event : recorder.Of("attr")) attributes.push_back(event.name + "=" + WideToUtf8(event.text));
    // The internal subset's default is among them.
    EXPECT_EQ(attributes, (std::vector<std::string>{"a=x&y", "b=&&#38;", "c=<\xC3\xA9", "kind=plain"}));
}

// ---- Broken and missing files -------------------------------------------------------

TEST_F(XhtmlSaxParserTest, CutOffInTextKeepsWhatCameBefore) {
    const CRecorder recorder = Parse("<r><p>some text");
    EXPECT_EQ(recorder.Starts(), (std::vector<std::string>{"r", "p"}));
    // No end events are made up for the elements still open, so a handler has to close "r" and "p"
    // itself.
    EXPECT_TRUE(recorder.Ends().empty());
    EXPECT_EQ(recorder.Text(), L"some text");
    EXPECT_FALSE(recorder.Of("error").empty());
    // The log gets one line for each failed parse, while the handler may get several errors.
    EXPECT_EQ(ParseErrorLines().size(), 1u);
}

// A file of zero bytes is still parsed, so it fails with an error event and a log line, unlike the
// missing file in the next test.
TEST_F(XhtmlSaxParserTest, EmptyFileGivesOnlyAnError) {
    const CRecorder recorder = Parse("");
    EXPECT_TRUE(recorder.Starts().empty());
    EXPECT_EQ(recorder.Of("error").size(), 1u);
    const std::vector<std::string> lines = ParseErrorLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("err=-1"), std::string::npos);
}

// When the file cannot be found the handler hears nothing at all, not even an error, so a caller
// cannot tell this case from its events.
TEST_F(XhtmlSaxParserTest, MissingFileGivesNothing) {
    CRecorder recorder;
    CXhtmlSaxParser::ParseFile(m_folder.WideFile("absent.xml").c_str(), &recorder);
    EXPECT_TRUE(recorder.m_events.empty());
    EXPECT_TRUE(ParseErrorLines().empty());
}

// One malformed document. The bytes are a std::string because it carries its own length: built
// from a plain literal, the NUL case would end at "<r><a>x".
struct BrokenCase {
    const char* label;
    std::string bytes;
    std::vector<std::string> starts;  // the elements before the fault
};

TEST_F(XhtmlSaxParserTest, NotWellFormedKeepsElementsBeforeTheFault) {
    const BrokenCase cases[] = {
        {"unclosed tag", "<r><a><b>x</b></r>", {"r", "a", "b"}},
        {"mismatched end tag", "<r><a></b></r>", {"r", "a"}},
        {"two roots", "<r/><s/>", {"r"}},
        {"undefined entity", "<r><a>&nope;</a></r>", {"r", "a"}},
        {"'<' in an attribute value", "<r><a k=\"x<y\"/></r>", {"r"}},
        {"bad UTF-8", "<r><a>ok</a><b>\xC3\x28</b></r>", {"r", "a", "b"}},
        {"NUL byte", std::string("<r><a>x\0y</a></r>", 18), {"r", "a"}},
    };
    for (const BrokenCase& c : cases) {
        const CRecorder recorder = Parse(c.bytes);
        const std::vector<std::string> starts = recorder.Starts();
        // Checked before the comparison below, whose range would otherwise run past the end of a
        // shorter list. Only the beginning is compared, since elements reported after the fault
        // are allowed. With '<' in an attribute value "r" alone is required, because the fault
        // lies inside the tag of "a".
        ASSERT_GE(starts.size(), c.starts.size()) << c.label;
        EXPECT_EQ(std::vector<std::string>(starts.begin(), starts.begin() + c.starts.size()), c.starts) << c.label;
        EXPECT_FALSE(recorder.Of("error").empty()) << c.label;
        EXPECT_TRUE(recorder.m_errorIdsMatch) << c.label;
        // Reading the log also moves it to a fresh file, so each case counts only its own line.
        EXPECT_EQ(ParseErrorLines().size(), 1u) << c.label;
    }
}

TEST_F(XhtmlSaxParserTest, LongMessagesAreCut) {
    const std::string name(400, 'n');
    // The two names differ in the last letter, and a message that quotes both would need more than
    // 800 characters.
    const CRecorder recorder = Parse("<r><" + name + "a></" + name + "b></r>");
    const std::vector<Event> errors = recorder.Of("error");
    ASSERT_FALSE(errors.empty());
    std::size_t longest = 0;
    for (const Event& error : errors) longest = std::max(longest, WideToUtf8(error.text).size());
    // The limit is measured in UTF-8 bytes, not in wide characters.
    EXPECT_EQ(longest, 510u);
}

// ---- Hostile files ------------------------------------------------------------------

TEST_F(XhtmlSaxParserTest, BillionLaughsStaysUnexpanded) {
    std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
    for (int i = 1; i <= 9; ++i) {
        doc += "<!ENTITY lol" + std::to_string(i) + " \"";
        // Each level refers ten times to the one below, with lol1 pointing at the plain "lol".
        // Fully expanded, lol9 would be 10^9 copies, or three thousand million characters.
        for (int j = 0; j < 10; ++j) doc += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
        doc += "\">\n";
    }
    doc += "]>\n<lolz>&lol9;</lolz>";
    const auto started = std::chrono::steady_clock::now();
    const CRecorder recorder = Parse(doc);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_LT(recorder.Text().size(), 100u);
    // Two copies in a row would already show that some level had been expanded.
    EXPECT_FALSE(recorder.Text().find(L"lollol") != std::wstring::npos);
}

TEST_F(XhtmlSaxParserTest, ExternalEntitiesAndSubsetsAreNeverRead) {
    const std::string secret = std::string(ZEN_FIXTURES_DIR) + "/xml/secret.txt";
    {
        std::ifstream in(secret);
        // The file must be readable here, or the checks below would pass simply because there was
        // nothing to read.
        ASSERT_TRUE(in.good()) << secret;
    }
    // The same file is named in four ways: as an entity with a file URL, as an entity with a bare
    // path, as the external subset, and through a parameter entity used inside the internal
    // subset.
    const std::string docs[] = {
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + secret + "\">]><r>&e;</r>",
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + secret + "\">]><r><a>&e;</a></r>",
        "<!DOCTYPE r SYSTEM \"file://" + secret + "\"><r>x</r>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file://" + secret + "\"> %p;]><r>x</r>",
    };
    for (const std::string& doc : docs) {
        const CRecorder recorder = Parse(doc);
        // Error messages are searched too, so the text may not leak through them either. The
        // phrase has to occur in the fixture file for this check to mean anything.
        EXPECT_FALSE(recorder.Mentions(L"outside the resource folder")) << doc;
    }
    // Where libxml2 does build the element, it holds no text of the file.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Parse(docs[i]).Starts().size(), std::size_t(i == 1 ? 2 : 1)) << docs[i];
}

TEST_F(XhtmlSaxParserTest, DeepNestingStopsAtTheLibraryLimit) {
    std::string doc;
    for (int i = 0; i < 600; ++i) doc += "<e>";
    doc += "deep";
    for (int i = 0; i < 600; ++i) doc += "</e>";
    const CRecorder recorder = Parse(doc);
    // The bounds leave room around the library's limit; what matters is that the parse stops far
    // short of 600.
    EXPECT_GE(recorder.Starts().size(), 250u);
    EXPECT_LE(recorder.Starts().size(), 260u);
    // "deep" lies inside the innermost element, beyond the limit, so empty text shows that the
    // parse did not carry on past it.
    EXPECT_EQ(recorder.Text(), L"");
    EXPECT_FALSE(recorder.Of("error").empty());
    EXPECT_EQ(ParseErrorLines().size(), 1u);
}

// ---- A handler that throws ----------------------------------------------------------

void ThrowEngineError() {
    // The error travels as a pointer to a heap object, so whoever catches it has to release it
    // with CError::Delete.
    throw new CInternalError(kErrInternal, __FILE__, __LINE__);
}

// Thrown by value, unlike the engine error above, so both kinds of exception are taken through the
// parser.
void ThrowBadAlloc() {
    throw std::bad_alloc();
}

TEST_F(XhtmlSaxParserTest, HandlerExceptionStopsTheParseAndIsRethrown) {
    const std::wstring path = Write("thrown.xml", "<r><a>one</a><b>two</b><c/></r>");
    // Without the hooks the count would never move, and the leak check at the end would pass
    // without proving anything.
    ASSERT_TRUE(g_countingSet);
    {
        // Warm up what libxml2 keeps for the process.
        CRecorder recorder;
        CXhtmlSaxParser::ParseFile(path.c_str(), &recorder);
    }
    // The baseline is taken after one complete parse. Otherwise blocks that libxml2 allocates once
    // and keeps would look like leaks.
    const long blocksBefore = g_xmlBlocks.load();
    {
        CRecorder recorder;
        recorder.m_throwAtStart = 2;  // at "b"
        recorder.m_throw = &ThrowEngineError;
        // The parser lives in this inner block, so it and the recorder are gone before the final
        // count.
        CXhtmlSaxParser parser(&recorder);
        CError* caught = nullptr;
        try {
            parser.Parse(path.c_str());
        } catch (CError* error) {
            caught = error;
        }
        ASSERT_NE(caught, nullptr);
        CError::Delete(caught);
        // Nothing after the throw reached the handler.
        EXPECT_EQ(recorder.Starts(), (std::vector<std::string>{"r", "a"}));
        // The last thing recorded is the end of "a"; neither the start of "b" nor an error event
        // follows it.
        EXPECT_EQ(recorder.m_events.back().what, "end");
        // An exception from the handler is not logged as a parse error, even though it cuts the
        // document short.
        EXPECT_TRUE(ParseErrorLines().empty());

        // The same parser object parses again with its own table.
        recorder.m_throwAtStart = -1;
        // Without clearing, Starts would list the elements of the aborted parse ahead of those of
        // the new one.
        recorder.m_events.clear();
        parser.Parse(path.c_str());
        EXPECT_EQ(recorder.Starts(), (std::vector<std::string>{"r", "a", "b", "c"}));
    }
    {
        CRecorder recorder;
        // Index 1 is "a", so only "r" has been recorded when the exception leaves ParseFile.
        recorder.m_throwAtStart = 1;
        recorder.m_throw = &ThrowBadAlloc;
        EXPECT_THROW(CXhtmlSaxParser::ParseFile(path.c_str(), &recorder), std::bad_alloc);
        EXPECT_EQ(recorder.Starts(), (std::vector<std::string>{"r"}));
    }
    // Every parser context was freed.
    EXPECT_EQ(g_xmlBlocks.load(), blocksBefore);
}

}  // namespace
