/*
 * Exercises the error classes and the status table by feeding fixed codes, texts and paths through
 * them and comparing the results exactly. Most error cases build a CError subclass, send it
 * through CError::ReportError and read back what the test host recorded in place of a real message
 * box. The rest look at message strings, at the lifetime of the shared out-of-memory error and at
 * the lines that constructors write to the log. The host's message list and g_theLog are state
 * shared by the whole process, so the fixture clears the first before a test and closes the second
 * after it. The status cases need neither, so they run without the fixture.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/PageStatus.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

// A failed ASSERT returns from the test body at once, so the log is closed in TearDown and not
// just in the test that opened it. Otherwise later tests would go on writing to that test's file.
class ErrorTest : public ::testing::Test {
protected:
    void SetUp() override { testhost::Reset(); }
    void TearDown() override { g_theLog.StopLogging(); }
};

// Reports the error and answers the one message the host received.
testhost::Message ReportOne(const CError& error, unsigned type, const wchar_t* argument = nullptr) {
    EXPECT_EQ(CError::ReportError(&error, type, argument), 0);  // the test host's answer
    // This is a local vector, so the Reset below does not touch it.
    std::vector<testhost::Message> messages = testhost::Messages();
    EXPECT_EQ(messages.size(), 1u);
    // Empties the host's list so that callers can report in a loop and still find exactly one
    // message each time.
    testhost::Reset();
    // EXPECT does not stop the function, so the empty case has to be handled before front() is
    // called.
    return messages.empty() ? testhost::Message{} : messages.front();
}

TEST_F(ErrorTest, ReporterJoinsOwnMessageAndCodeText) {
    // A read error has a message of its own, built from the path. The reporter puts that first,
    // then a line break, then the text for the code.
    CReadError read(L"/d/x.qzrk", 0xE000B, "t", 1);
    testhost::Message m = ReportOne(read, 0x30);
    EXPECT_EQ(m.text, L"Unable to open the file /d/x.qzrk.\nThe file was produced by a different application.");
    EXPECT_EQ(m.flags, 0x30u);

    // A plain CError has no message of its own, so the code's text stands alone. Codes with a
    // placeholder take the argument, a code without a text is shown in decimal (0xE0005 is
    // 917509), and small codes such as 2 and 22 are errno values that get the system's text.
    struct Case {
        std::int64_t code;
        const wchar_t* argument;
        const wchar_t* text;
    } cases[] = {
        {0xE001F, L"/r/a.rules.xml", L"Failed to load the rule file /r/a.rules.xml."},
        {0xE0005, nullptr, L"Unknown error 917509"},
        {0xE0003, nullptr,
         L"There is not enough free memory to complete this operation.Free some disk space or close some "
         L"applications and documents and try again."},
        {0xE000F, nullptr, L"The file was produced by an newer version of the application."},
        {0xE0016, L"/t/m.htm", L"Can not open HTML template file '/t/m.htm'"},
        // The argument is put in as text, never read as a format.
        {0xE0004, L"/x/%n%s%ls", L"The application cannot run because the directory '/x/%n%s%ls' could not be found."},
        {0xE0020, L"https://r\u00E9gles.test/", L"Failed to download rules from the update site https://r\u00E9gles.test/."},
        {2, nullptr, L"No such file or directory"},
        {22, nullptr, L"Invalid argument"},
    };
    for (const Case& c : cases) {
        CError error(c.code, "t", 1);
        testhost::Message got = ReportOne(error, 0x10040, c.argument);
        // std::hex makes a failure print the code in the form the table uses.
        EXPECT_EQ(got.text, c.text) << std::hex << c.code;
        EXPECT_EQ(got.flags, 0x10040u);
    }
}

TEST_F(ErrorTest, OwnMessagesOfTheSubclasses) {
    // Code 13 is EACCES on Linux, hence the system text on the second line. The Japanese character
    // checks that the path gets through the formatting unharmed.
    EXPECT_EQ(ReportOne(CWriteError(L"/o/\u65E5.xml", 13, "t", 1), 0x10).text,
              L"Unable to save the file /o/\u65E5.xml.\nPermission denied");
    EXPECT_EQ(ReportOne(CXslTransformError(0xE0006, "t", 1), 0x10).text,
              L"Invalid XSL.\nThe file contents are corrupt.");
    EXPECT_EQ(ReportOne(CMsgError("bad thing", 0xE000A, "t", 1), 0).text,
              L"bad thing\nCannot complete the operation because of an internal error. If the problem persists "
              L"please contact Technical Support.");

    // The message has to end in one line break, because the code's text is appended straight after
    // it. "x" gains a break, "y\n" already has one and gets no second, and an empty text becomes a
    // lone break. The bytes are read as UTF-8, so C3 A9 comes out as the single character U+00E9.
    struct Case {
        const char* text;
        const wchar_t* message;
    } cases[] = {{"x", L"x\n"}, {"y\n", L"y\n"}, {"", L"\n"}, {"\xC3\xA9t\xC3\xA9", L"\u00E9t\u00E9\n"}};
    for (const Case& c : cases) {
        CMsgError error(c.text, 0xE000A, "t", 1);
        EXPECT_EQ(CError::GetMessageString(&error), c.message) << c.text;
    }
    // An error without its own message gives an empty string, with no line break, so its report
    // starts directly with the code's text.
    CInternalError plain(0xE000A, "t", 1);
    EXPECT_EQ(CError::GetMessageString(&plain), L"");

    // The caller's buffer bounds the message and it stays terminated.
    CReadError read(L"/a/b", 2, "t", 1);
    wchar_t small[8];
    // The filler makes a missing terminator visible, since EXPECT_STREQ would then run on into '#'
    // characters.
    std::fill(std::begin(small), std::end(small), L'#');
    // Eight elements hold seven characters and the terminator. The return value counts the
    // characters without the terminator.
    EXPECT_EQ(read.GetMessage(small, 8), 7);
    EXPECT_STREQ(small, L"Unable ");
    // With size 0 there is no room even for a terminator, so the answer is 0 characters.
    EXPECT_EQ(read.GetMessage(small, 0), 0);
}

TEST_F(ErrorTest, LongMessagesAreCutTo511Characters) {
    // The path is 2001 characters long, far over the limit by itself.
    std::wstring longPath = L"/" + std::wstring(2000, L'p');
    CReadError read(longPath.c_str(), 0xE000B, "t", 1);
    std::wstring text = ReportOne(read, 0x10).text;
    EXPECT_EQ(text.size(), 511u);
    // The 24 characters of fixed text are still in front, so the cut takes the end of the message
    // and not its start.
    EXPECT_EQ(text.substr(0, 24), L"Unable to open the file ");

    // Here the length comes from the argument given to ReportError and not from the error's own
    // message, so the limit must hold on that route as well.
    CError error(0xE001F, "t", 1);
    std::wstring shown = ReportOne(error, 0x10, longPath.c_str()).text;
    EXPECT_EQ(shown.size(), 511u);
    EXPECT_EQ(shown.substr(0, 30), L"Failed to load the rule file /");
}

// Code 0 means there is nothing to tell the user. ReportError then answers 2 without asking the
// host, whose own answer would have been 0, and this holds even for a CMsgError that carries a
// text. A null error pointer is treated the same way.
TEST_F(ErrorTest, CodeZeroIsNeverShown) {
    CSilentError silent(0, "t", 1);
    CReadError read(L"/x", 0, "t", 1);
    CMsgError msg("text", 0, "t", 1);
    EXPECT_EQ(CError::ReportError(&silent, 0x10), 2);
    EXPECT_EQ(CError::ReportError(&read, 0x10), 2);
    EXPECT_EQ(CError::ReportError(&msg, 0x10), 2);
    EXPECT_EQ(CError::ReportError(nullptr, 0x10), 2);
    EXPECT_TRUE(testhost::Messages().empty());
}

// A zero code would make the report silent, as the test above shows. CLastError therefore turns 0
// into 0xE000A, the internal error, so that a failure whose errno was not set still reaches the
// user. Other codes pass through unchanged.
TEST_F(ErrorTest, LastErrorNeverCarriesZero) {
    EXPECT_EQ(CLastError(0, "t", 1).GetCode(), 0xE000A);
    EXPECT_EQ(CLastError(2, "t", 1).GetCode(), 2);
    errno = 0;
    CLastError fromErrno(errno, "t", 1);
    EXPECT_EQ(fromErrno.GetCode(), 0xE000A);
    EXPECT_EQ(ReportOne(fromErrno, 0x10).text,
              L"Cannot complete the operation because of an internal error. If the problem persists please "
              L"contact Technical Support.");
}

// Errors are thrown as pointers and released by the handler through CError::Delete. The
// out-of-memory error is one shared object, so Delete has to leave it alone while still freeing
// errors made with new. Handlers can then treat both kinds alike.
TEST_F(ErrorTest, SafeErrorIsSharedAndNeverFreed) {
    CMemFullError* safe = CMemFullError::GetSafeError();
    ASSERT_NE(safe, nullptr);
    // The source file and line passed here do not end up in the object: the checks below find its
    // own fixed values.
    EXPECT_EQ(safe, CMemFullError::GetSafeError("x", 1));
    EXPECT_EQ(safe->GetCode(), 0xE0003);
    EXPECT_EQ(safe->GetSeverity(), 0);
    EXPECT_STREQ(safe->GetSourceFile(), "RazIzazuza/Source/Error");
    EXPECT_EQ(safe->GetLine(), 71);

    CError::Delete(safe);
    CError::Delete(nullptr);
    // Reading the code after Delete shows that the shared object is still alive and unchanged.
    EXPECT_EQ(CMemFullError::GetSafeError()->GetCode(), 0xE0003);

    try {
        throw CMemFullError::GetSafeError();
    } catch (CError* caught) {
        EXPECT_EQ(caught, safe);
        CError::Delete(caught);
    }
    try {
        throw static_cast<CError*>(new CReadError(L"/p", 2, "t", 1));
    } catch (CError* caught) {
        EXPECT_EQ(caught->GetCode(), 2);
        CError::Delete(caught);  // a leak here fails the sanitiser build
    }
}

// A constructed error writes one log line with its code in decimal, so 0xE000A appears as
// err=917514. GetSafeError writes a line of its own when it is given a source file and none when
// called without arguments.
TEST_F(ErrorTest, ConstructionAndSafeErrorLog) {
    const testsupport::CTempFolder folder("zen-error");
    const fs::path log = folder.Path() / "error.log";
    g_theLog.StartLogging(kLogError, log.wstring().c_str());
    CMemFullError::GetSafeError("Fetch/Thing.cpp", 12);
    CMemFullError::GetSafeError();
    { CInternalError error(0xE000A, "Crawl/Crawler.cpp", 7); }
    { CMemFullError error("XmlDoc.cpp", 99); }
    // Logging stops before the file is read, so that the lines are complete on disk.
    g_theLog.StopLogging();

    std::ifstream in(log, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string marker = "************ERROR************";
    std::vector<std::string> expected = {
        marker + "######### CMemFullError::GetSafeError file=Fetch/Thing.cpp line=12\n",
        marker + "######### CError::CError err=917514 sev=0 file=Crawl/Crawler.cpp line=7\n",
        marker + "######### CError::CError err=917507 sev=0 file=XmlDoc.cpp line=99\n",
    };
    // The search for each line starts where the previous match ended, which makes the order of the
    // lines part of the check. Whatever stands before the marker on a line is not compared.
    std::size_t at = 0;
    for (const std::string& line : expected) {
        std::size_t found = bytes.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\nin:\n" << bytes;
        at = found + line.size();
    }
    // Exactly three line breaks means that the call without arguments added nothing.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 3);
}

// A status with its own row gets that row. Among the rest, 4xx and 5xx codes share text 50071,
// statuses that count as not failed get the 200 row, and all others tested get icon 5. The values
// 199, 399, 599, 600 and 1005 sit at the edges of these groups, so a shifted range check shows up
// here.
TEST(PageStatusTest, TableRowsAndUnlistedStatuses) {
    struct Case {
        int status, icon;
        unsigned textId, bitmapId;
    } cases[] = {
        // Listed rows.
        {-1, 4, 50039, 50052}, {401, 8, 50042, 50056}, {403, 8, 50042, 50056}, {404, 6, 50040, 50054},
        {407, 8, 50042, 50056}, {408, 7, 50037, 50053}, {410, 6, 50040, 50054}, {415, 9, 50041, 50052},
        {500, 4, 50070, 50052}, {503, 4, 50043, 50052}, {504, 7, 50037, 50053}, {1002, 3, 50038, 50051},
        {900, 7, 50037, 50053}, {901, 4, 50045, 50052}, {902, 4, 50039, 50052}, {903, 4, 50046, 50052},
        {904, 4, 50047, 50052}, {1000, 9, 50036, 50055}, {1004, 10, 50048, 50049}, {200, 1, 0, 50050},
        {905, 4, 50072, 50052}, {906, 4, 50073, 50052}, {907, 4, 50074, 50052},
        // HTTP errors once shown as DNS failures, and unlisted ones: "HTTP Error".
        {400, 4, 50071, 50052}, {402, 4, 50071, 50052}, {405, 4, 50071, 50052}, {406, 4, 50071, 50052},
        {409, 4, 50071, 50052}, {411, 4, 50071, 50052}, {412, 4, 50071, 50052}, {413, 4, 50071, 50052},
        {414, 4, 50071, 50052}, {501, 4, 50071, 50052}, {502, 4, 50071, 50052}, {505, 4, 50071, 50052},
        {429, 4, 50071, 50052}, {599, 4, 50071, 50052},
        // Statuses the engine treats as not failed: the 200 row.
        {301, 1, 0, 50050}, {302, 1, 0, 50050}, {399, 1, 0, 50050}, {1003, 1, 0, 50050}, {1001, 1, 0, 50050},
        // Anything else.
        {42, 5, 50070, 50052}, {600, 5, 50070, 50052}, {199, 5, 50070, 50052}, {1005, 5, 50070, 50052},
    };
    for (const Case& c : cases) {
        const StatusInfo* info = GetStatusInfo(c.status);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->icon, c.icon) << c.status;
        EXPECT_EQ(info->textId, c.textId) << c.status;
        EXPECT_EQ(info->bitmapId, c.bitmapId) << c.status;
        // The icon's name is "errIcon" followed by the icon number from the row, so status 404
        // with icon 6 gives "errIcon6".
        EXPECT_EQ(GetStatusIconName(c.status), "errIcon" + std::to_string(c.icon));
    }
    EXPECT_EQ(GetStatusIconName(404), "errIcon6");
    // GetIconName takes the icon number itself and not a page status.
    EXPECT_EQ(GetIconName(0), "errIcon0");
    EXPECT_EQ(GetIconName(10), "errIcon10");
}

}  // namespace
