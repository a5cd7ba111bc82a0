// What the SGML parser reads: system literals the catalog does not resolve are
// pointed at an empty private file, pages in encodings the parser cannot decode
// are read from a UTF-8 copy, and nothing outside the catalog is ever opened.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/TextConvert.h"
#include "Html/SgmlInput.h"
#include "Html/SgmlKit.h"
#include "TestFolders.h"

namespace fs = std::filesystem;

namespace {

const std::string kSgmlLib = std::string(ZEN_RESOURCES_DIR) + "/Schemas/sgml-lib";
const std::string kSgmlCatalog = kSgmlLib + "/sgml.soc";

std::string Fixture(const char* name) {
    return (fs::path(ZEN_FIXTURES_DIR) / "sgml" / name).string();
}

// Takes the text by value, so the caller's string stays as it was and can be compared with the
// result. The keys come from the same catalog that Parse hands to the parser.
std::string Confined(std::string text, bool sgml = true) {
    ConfinePrologLiterals(text, GetCatalogSystemKeys(kSgmlCatalog), sgml);
    return text;
}

// A rewritten one-line literal of n characters between its quotes.
std::string Blank(std::size_t n, char quote = '"') {
    // The opening quote, "_" and the closing quote take three characters and n - 1 spaces follow,
    // n + 2 in all, as long as the literal with its quotes. For n = 24 that is 3 + 23 = 26. n must
    // be at least 1: at 0 the unsigned n - 1 wraps round, so the case with an empty literal spells
    // out its expected text.
    return std::string(1, quote) + "_" + quote + std::string(n - 1, ' ');
}

// Binary mode hands back the bytes unchanged, which the encoding tests compare one by one. A file
// that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces what the file held before. The stream closes on return, so the bytes are on file before
// a test prepares the page.
void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A listener on 127.0.0.1 that only counts the connections it accepts.
class CCountingListener {
public:
    CCountingListener() {
        m_socket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still 0 from the braces above, so the system picks a free one; getsockname
        // then reads back which.
        bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_socket, 8);
        socklen_t length = sizeof address;
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Started last, when the socket listens and the port is known. The thread uses members of
        // this object, so the destructor has to join it before they go.
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd fd{m_socket, POLLIN, 0};
                // Waits at most 20 ms, so that m_stop is looked at again even when nobody
                // connects. A plain accept would block and the join in the destructor would not
                // return.
                if (poll(&fd, 1, 20) <= 0) continue;
                const int client = accept(m_socket, nullptr, nullptr);
                if (client >= 0) {
                    ++m_accepts;
                    close(client);
                }
            }
        });
    }
    ~CCountingListener() {
        // The order matters: the flag ends the loop, the join waits for the thread to leave it,
        // and only then is the socket closed, so the thread does not poll a closed descriptor.
        m_stop = true;
        m_thread.join();
        close(m_socket);
    }
    int Port() const { return m_port; }
    int Accepts() const { return m_accepts; }

private:
    int m_socket = -1;
    int m_port = 0;
    // Atomic, as is the counter below, because the test's thread and the listener's thread both
    // touch them without a lock.
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepts{0};
    std::thread m_thread;
};

struct Message {
    std::string xml;
    long line;
    long column;
};

// Collects the parser's messages with their places. An error event carries just a position, so the
// entity announced last is kept to turn that position into a line and column.
class CMessageRecorder : public SGMLApplication {
public:
    void openEntityChange(const OpenEntityPtr& entity) override { m_entity = entity; }
    void error(const ErrorEvent& event) override {
        // Resolved at once, while m_entity is still the entity the position belongs to; a later
        // change of entity would give it another meaning.
        const SgmlLocation at = GetSgmlLocation(m_entity, event.pos);
        m_messages.push_back({WideToUtf8(SgmlCharsToWide(event.message)), at.line, at.column});
    }
    bool Has(const char* number) const {
        for (const Message& m : m_messages) {
            // The quotes on both sides make the number match as a whole: "32" does not find a
            // message numbered 323.
            if (m.xml.find(std::string("sp:number=\"") + number + "\"") != std::string::npos) return true;
        }
        return false;
    }
    OpenEntityPtr m_entity;
    std::vector<Message> m_messages;
};

// Prepares and parses one page in SGML mode the way the validator does.
CMessageRecorder Parse(const fs::path& page, const std::string& charset = "utf-8") {
    // The input has to live until the parser has run: it owns the private folder, which is deleted
    // along with it.
    SgmlInput input = PrepareSgmlInput(page.string(), charset, kSgmlCatalog, true);
    SgmlRunSettings settings;
    settings.catalog = kSgmlCatalog;
    settings.searchDirs = input.searchDirs;
    // The folders of the input stay in front, and the library comes after them, once as configured
    // and once with symbolic links resolved.
    settings.searchDirs.push_back(kSgmlLib);
    settings.searchDirs.push_back(fs::canonical(kSgmlLib).string());
    CMessageRecorder recorder;
    RunSgmlParser(recorder, input.systemId, settings);
    return recorder;
}

}  // namespace

// Each case gives a prolog and the exact text expected back. A break inside a literal stays in
// place: "_" goes on the first line if it fits there, else on the next. A PUBLIC identifier, plain
// entity text, a quote inside a comment and a doctype after the first tag are left alone. An
// entity whose text itself spells SYSTEM with a quoted address loses its whole value, 25
// characters turned into 25 spaces.
TEST(SgmlInput, SystemLiteralsOutsideTheCatalogPointAtTheEmptyFile) {
    struct Case {
        std::string page;
        std::string expected;
    } cases[] = {
        {"<!DOCTYPE html SYSTEM \"http://127.0.0.1:9/x.dtd\">\n<html>",
         "<!DOCTYPE html SYSTEM " + Blank(24) + ">\n<html>"},
        {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\"><p>",
         "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\"><p>"},
        {"<!doctype html public \"-//X//Y\" '/etc/x.dtd'>", "<!doctype html public \"-//X//Y\" " + Blank(10, '\'') + ">"},
        {"<!DOCTYPE html SYSTEM \"\">", "<!DOCTYPE html SYSTEM \"\">"},
        {"<!DOCTYPE html SYSTEM \"http://a\n/b\">", "<!DOCTYPE html SYSTEM \"_\"      \n   >"},
        {"<!DOCTYPE html SYSTEM \"\nhttp://a/b\">", "<!DOCTYPE html SYSTEM  \n\"_\"        >"},
        {"<!DOCTYPE html [<!ENTITY % e SYSTEM \"/etc/hostname\"> %e;]>",
         "<!DOCTYPE html [<!ENTITY % e SYSTEM " + Blank(13) + "> %e;]>"},
        {"<!DOCTYPE html [<!NOTATION n PUBLIC \"-//N//\" \"/x/y\">]>",
         "<!DOCTYPE html [<!NOTATION n PUBLIC \"-//N//\" " + Blank(4) + ">]>"},
        {"<!DOCTYPE html [<![ INCLUDE [<!ENTITY e SYSTEM \"/a/b\">]]>]>",
         "<!DOCTYPE html [<![ INCLUDE [<!ENTITY e SYSTEM " + Blank(4) + ">]]>]>"},
        {"<!DOCTYPE html [<!ENTITY e \"text http://x/\">]>", "<!DOCTYPE html [<!ENTITY e \"text http://x/\">]>"},
        {"<!DOCTYPE html [<!ENTITY % p \"SYSTEM &#34;http://x&#34;\">]>",
         "<!DOCTYPE html [<!ENTITY % p \"                         \">]>"},
        {"<!DOCTYPE html -- \" -- SYSTEM \"/etc/x\">", "<!DOCTYPE html -- \" -- SYSTEM " + Blank(6) + ">"},
        {"<!-- \"a\" --><?pi \"b\"><!DOCTYPE html SYSTEM \"/etc/x\">",
         "<!-- \"a\" --><?pi \"b\"><!DOCTYPE html SYSTEM " + Blank(6) + ">"},
        {"<html><!DOCTYPE html SYSTEM \"/etc/x\">", "<html><!DOCTYPE html SYSTEM \"/etc/x\">"},
    };
    for (const Case& c : cases) {
        const std::string result = Confined(c.page);
        EXPECT_EQ(result, c.expected) << c.page;
        // Equal length keeps whatever follows a literal at its old offset, so message positions
        // still fit the original page.
        EXPECT_EQ(result.size(), c.page.size());
    }
}

// Three outcomes: a charset the parser reads under the given name, one that is converted and then
// read as UTF-8, and an empty or unknown label, which gives no name and no conversion.
// windows-1252 belongs to the first and is read as ISO-8859-1.
TEST(SgmlInput, EncodingsTheParserCannotReadAreTranscoded) {
    struct Case {
        const char* charset;
        const char* name;
        bool transcoded;
    } cases[] = {
        {"utf-8", "UTF-8", false},       {"windows-1252", "ISO-8859-1", false}, {"shift_jis", "SHIFT_JIS", false},
        {"windows-1251", "UTF-8", true}, {"iso-8859-15", "UTF-8", true},        {"utf-16le", "UTF-8", true},
        {"utf-16", "UTF-8", true},       {"unicode", "UTF-8", true},            {"", "", false},
        {"x-foo", "", false},
    };
    for (const Case& c : cases) {
        const SgmlEncoding encoding = ChooseSgmlEncoding(c.charset);
        EXPECT_EQ(encoding.name, c.name) << c.charset;
        // A non-empty transcodeFrom is what marks a page for conversion.
        EXPECT_EQ(!encoding.transcodeFrom.empty(), c.transcoded) << c.charset;
    }
}

TEST(SgmlInput, AnUnchangedPageIsParsedWhereItLies) {
    const std::string page = Fixture("html401.html");
    const SgmlInput input = PrepareSgmlInput(page, "UTF-8", kSgmlCatalog, true);
    // The encoding travels in front of the path, inside the system identifier itself.
    EXPECT_EQ(input.systemId, "<OSFILE encoding='UTF-8'>" + page);
    // No folder means that no copy was made.
    EXPECT_FALSE(input.folder);
    EXPECT_EQ(input.searchDirs, std::vector<std::string>{fs::path(page).parent_path().string()});
    // With an unknown charset there is no encoding to state, so the identifier is the bare path.
    EXPECT_EQ(PrepareSgmlInput(page, "x-foo", kSgmlCatalog, true).systemId, page);
}

TEST(SgmlInput, ACopyLivesInAPrivateFolderForTheRunOnly) {
    testsupport::CTempFolder folder("sgml-input");
    const fs::path page = folder.Path() / "p.html";
    // "Ж" in windows-1251, after a doctype that names a file outside the catalog.
    WriteFile(page, "<!DOCTYPE html SYSTEM \"/etc/x\">\n<p>\xC6</p>\n");
    // Declared outside the block because the path is still needed after the input, and its folder,
    // are gone.
    std::string copyPath;
    {
        const SgmlInput input = PrepareSgmlInput(page.string(), "windows-1251", kSgmlCatalog, true);
        ASSERT_TRUE(input.folder);
        const fs::path work = input.folder->GetPath();
        // Only the owner may read, write or enter the folder.
        EXPECT_EQ(fs::status(work).permissions() & fs::perms::all, fs::perms::owner_all);
        // This empty file is what the "_" in a rewritten literal names.
        EXPECT_EQ(fs::file_size(work / "_"), 0u);
        copyPath = (work / "page").string();
        EXPECT_EQ(input.systemId, "<OSFILE encoding='UTF-8'>" + copyPath);
        // Both changes show in the copy: "/etc/x" with its quotes is 8 characters and becomes "_"
        // with its quotes plus 5 spaces, and the byte C6 becomes the two UTF-8 bytes D0 96.
        EXPECT_EQ(ReadFile(copyPath), "<!DOCTYPE html SYSTEM \"_\"     >\n<p>\xD0\x96</p>\n");
        // The folder of the original page is not in the list, so "_" is looked up in the private
        // folder first.
        EXPECT_EQ(input.searchDirs, std::vector<std::string>{work.string()});
    }
    // The end of the block destroyed the input, and its folder went with it.
    EXPECT_FALSE(fs::exists(fs::path(copyPath).parent_path()));
    EXPECT_EQ(ReadFile(page.string()), "<!DOCTYPE html SYSTEM \"/etc/x\">\n<p>\xC6</p>\n");
}

TEST(SgmlInput, AByteOrderMarkDecidesOverTheLabel) {
    testsupport::CTempFolder folder("sgml-bom");
    const fs::path page = folder.Path() / "p.html";
    // The length is given because the text holds zero bytes, at which a plain literal would end.
    // The 10 bytes are the mark FF FE and four UTF-16 little-endian characters; the copy below
    // holds them as UTF-8 without the mark.
    WriteFile(page, std::string("\xFF\xFE<\0p\0>\0\x16\x04", 10));
    const SgmlInput input = PrepareSgmlInput(page.string(), "iso-8859-1", kSgmlCatalog, true);
    ASSERT_TRUE(input.folder);
    EXPECT_EQ(ReadFile(input.folder->GetPath() + "/page"), "<p>\xD0\x96");
}

TEST(SgmlInput, NothingOutsideTheCatalogIsEverOpened) {
    CCountingListener listener;
    testsupport::CTempFolder folder("sgml-confine");
    const std::string url = "http://127.0.0.1:" + std::to_string(listener.Port()) + "/x.dtd";
    const std::string outside = Fixture("outside.dtd");
    // Were the file missing, a parser that tried to open it could not be told from one that did
    // not.
    ASSERT_TRUE(fs::exists(outside));
    // Four routes to an outside file: the doctype itself, a parameter entity, a parameter entity
    // whose declaration is put together from another one, and a path on disk in place of an
    // address.
    const std::string pages[] = {
        "<!DOCTYPE html SYSTEM \"" + url + "\">\n<html>x</html>\n",
        "<!DOCTYPE html [<!ENTITY % e SYSTEM \"" + url + "\"> %e;]>\n<html>x</html>\n",
        "<!DOCTYPE html [<!ENTITY % p \"SYSTEM &#34;" + url + "&#34;\"><!ENTITY % e %p;> %e;]>\n<html>x</html>\n",
        "<!DOCTYPE html SYSTEM \"" + outside + "\">\n<html>x</html>\n",
    };
    for (const std::string& text : pages) {
        const fs::path page = folder.Path() / "p.html";
        WriteFile(page, text);
        const CMessageRecorder recorder = Parse(page);
        // Requires the expected message, so that the loops below have something to check.
        ASSERT_TRUE(recorder.Has("323")) << text;
        for (const Message& m : recorder.m_messages) {
            // Messages must not repeat the outside address or path either, which shows that the
            // parser did not get to see it.
            EXPECT_EQ(m.xml.find("127.0.0.1"), std::string::npos) << m.xml;
            EXPECT_EQ(m.xml.find("outside.dtd"), std::string::npos) << m.xml;
        }
        // The message stands where it stands for the original: at the "]" that
        // ends the internal subset, else at the declaration's ">".
        const std::string firstLine = text.substr(0, text.find('\n'));
        const bool subset = firstLine.find('[') != std::string::npos;
        for (const Message& m : recorder.m_messages) {
            if (m.xml.find("sp:number=\"323\"") == std::string::npos) continue;
            EXPECT_EQ(m.line, 1);
            // Columns count from 1, so the closing ">" stands at the length of the first line and
            // the "]" before it one column earlier.
            EXPECT_EQ(m.column, static_cast<long>(firstLine.size()) - (subset ? 1 : 0)) << text;
        }
    }
    // The listener was running during all four parses, so an attempt to fetch the address would
    // have had something to connect to.
    EXPECT_EQ(listener.Accepts(), 0);
}

TEST(SgmlInput, ACatalogSystemIdentifierStillResolves) {
    testsupport::CTempFolder folder("sgml-catalog");
    const fs::path page = folder.Path() / "p.html";
    WriteFile(page, "<!DOCTYPE HTML SYSTEM \"http://www.w3.org/TR/html4/strict.dtd\">\n"
                    "<html><head><title>t</title></head><body><p>x</p></body></html>\n");
    const CMessageRecorder recorder = Parse(page);
    // The page is valid against the document type found through the catalog, so every message
    // counts as a failure.
    for (const Message& m : recorder.m_messages) ADD_FAILURE() << m.xml;
}

// An XML page with no document type declaration gets one without an
// identifier, named after its document element, read before it; the page
// itself is parsed where it lies.
TEST(SgmlInput, AnXmlPageWithoutDoctypeIsPrecededByADeclarationOfItsRoot) {
    testsupport::CTempFolder folder("sgml-implied");
    const fs::path page = folder.Path() / "p.xhtml";
    struct Case {
        std::string markup;
        bool sgml;
        std::string declaration;  // empty: none is read before the page
    };
    // The root is found past an XML declaration and a comment, and keeps its prefix, as in
    // svg:svg. No declaration is made for a page that has a doctype, has no element at all, or is
    // read as SGML.
    const Case cases[] = {
        {"<html xmlns=\"http://www.w3.org/1999/xhtml\"><p/></html>", false, "<!DOCTYPE html>"},
        {"<?xml version=\"1.0\"?>\n<!-- c -->\n<svg:svg xmlns:svg=\"x\"/>", false, "<!DOCTYPE svg:svg>"},
        {"<!DOCTYPE html>\n<html/>", false, ""},
        {"text only", false, ""},
        {"<html><p></html>", true, ""},
    };
    for (const Case& c : cases) {
        WriteFile(page, c.markup);
        const SgmlInput input = PrepareSgmlInput(page.string(), "utf-8", kSgmlLib + (c.sgml ? "/sgml.soc" : "/xml.soc"), c.sgml);
        // Holds for every case: the declaration is a separate file read first, and the page is not
        // copied for it.
        EXPECT_EQ(input.systemId, "<OSFILE encoding='UTF-8'>" + page.string()) << c.markup;
        if (c.declaration.empty()) {
            EXPECT_EQ(input.prefixId, "") << c.markup;
            continue;
        }
        ASSERT_TRUE(input.folder) << c.markup;
        const std::string declaration = input.folder->GetPath() + "/" + kImpliedDoctypeFile;
        EXPECT_EQ(input.prefixId, "<OSFILE encoding='UTF-8'>" + declaration) << c.markup;
        EXPECT_EQ(ReadFile(declaration), c.declaration) << c.markup;
        // The private folder must be among the search folders, but its place in the list is left
        // open here.
        EXPECT_NE(std::find(input.searchDirs.begin(), input.searchDirs.end(), input.folder->GetPath()),
                  input.searchDirs.end());
    }
}

// Entities of the page that would expand its references past the limit lose
// their values (lengths and line breaks kept); smaller ones stay. A reference
// to an entity being expanded, or a declaration after a damaged one, cannot
// hide the expansion.
TEST(SgmlInput, EntitiesExpandingPastTheLimitAreBlanked) {
    const std::string head = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" [\n";
    // Each entity ten of the one before: &c; is 1,000 characters, &e; 100,000.
    std::string upToC = "<!ENTITY a \"aaaaaaaaaa\">\n";
    std::string tenfold;
    for (char c = 'b'; c <= 'e'; ++c) {
        // A reference, so b and c are appended to upToC while d and e go to tenfold.
        std::string& subset = c <= 'c' ? upToC : tenfold;
        subset += std::string("<!ENTITY ") + c + " \"";
        for (int i = 0; i < 10; ++i) subset += std::string("&") + static_cast<char>(c - 1) + ";";
        subset += "\">\n";
    }
    // Puts a, b and c in front, which makes tenfold the whole chain from a to e.
    tenfold = upToC + tenfold;
    struct Case {
        std::string subset;
        std::string body;
        bool refused;
    } cases[] = {
        {tenfold, "<p title=\"&e;\">x</p>", true},
        // Declared is as good as used.
        {tenfold, "<p>x</p>", true},
        {upToC, "<p title=\"&c;\">&c;</p>", false},
        {upToC, "<p>&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;</p>", true},
        {"<!ENTITY x \"&y;\">\n<!ENTITY y \"&x;\">\n", "<p>&x;</p>", true},
        {"<!ENTITY z \"zz\"z\">\n" + tenfold, "<p>&e;</p>", true},
        {"<!ENTITY co \"Zeta &amp; Sons\">\n", "<p title=\"&co;\">&co; &nbsp;</p>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subset + c.body);
        const std::string page = head + c.subset + "]>\n" + c.body + "\n";
        std::string text = page;
        // Starts as the opposite of the expected answer, so the check fails unless the call sets
        // it in both directions.
        bool refused = !c.refused;
        ConfinePrologLiterals(text, GetCatalogSystemKeys(kSgmlCatalog), true, nullptr, 10000, &refused);
        EXPECT_EQ(refused, c.refused);
        ASSERT_EQ(text.size(), page.size());
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(page.begin(), page.end(), '\n'));
        // The value of b is made of &a; references, so their absence shows that it was blanked.
        // Pages without that entity skip this check.
        if (page.find("&a;") != std::string::npos) {
            EXPECT_EQ(text.find("&a;") == std::string::npos, c.refused);
        }
        if (!c.refused) {
            EXPECT_EQ(text, page);
        }
    }
}
