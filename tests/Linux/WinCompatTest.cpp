/*
 * Checks the Windows-style calls that the engine uses on Linux: bounded copies, formatting, path
 * splitting, rectangles, and process, thread and time functions. The string copies and the path
 * calls answer 0, or 34 when the text was cut, and still leave a terminated string. The formatting
 * calls answer a length or -1, depending on the function. Buffers are filled with marker
 * characters beforehand, so a test can tell an untouched buffer from an emptied one and notice a
 * write past the given size.
 */
#include <gtest/gtest.h>

#include <langinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <cwchar>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Linux/WinCompat.h"

namespace {

// ---- Bounded copies ------------------------------------------------------------------

TEST(BoundedCopyTest, NarrowCopiesAnswerZeroOrCutAndStayTerminated) {
    struct Case {
        const char* name;
        std::size_t size;
        const char* start;  // destination before the call
        const char* source;
        // This count includes the terminator: 3 keeps "ab" of "abcdef". That cut was asked for, so
        // the answer is 0, while a cut forced by the size answers 34.
        std::size_t count;  // for strncpy_s
        int which;          // 0 strcpy_s, 1 strcat_s, 2 strncpy_s
        errno_t result;
        const char* after;
    } cases[] = {
        {"9 bytes into 10", 10, "", "123456789", 0, 0, 0, "123456789"},
        {"10 bytes into 10", 10, "", "1234567890", 0, 0, 34, "123456789"},
        {"empty source", 4, "xyz", "", 0, 0, 0, ""},
        {"append fits", 6, "ab", "cde", 0, 1, 0, "abcde"},
        {"append cut", 5, "ab", "cde", 0, 1, 34, "abcd"},
        {"append to full", 3, "ab", "c", 0, 1, 34, "ab"},
        {"count cuts alone", 10, "", "abcdef", 3, 2, 0, "ab"},
        {"size cuts", 4, "", "abcdef", 10, 2, 34, "abc"},
        {"source fits", 10, "", "abc", 10, 2, 0, "abc"},
    };
    for (const Case& c : cases) {
        char buffer[16];
        // The largest size is 10 of 16, so buffer[c.size] lies inside the array and still holds Q
        // unless a call wrote too far.
        std::memset(buffer, 'Q', sizeof buffer);
        std::strcpy(buffer, c.start);
        errno_t r = c.which == 0   ? strcpy_s(buffer, c.size, c.source)
                    : c.which == 1 ? strcat_s(buffer, c.size, c.source)
                                   : strncpy_s(buffer, c.size, c.source, c.count);
        EXPECT_EQ(r, c.result) << c.name;
        EXPECT_STREQ(buffer, c.after) << c.name;
        EXPECT_EQ(buffer[c.size], 'Q') << c.name << ": wrote past the size";
    }
}

TEST(BoundedCopyTest, WideCopiesAnswerCutWheneverTheSourceDidNotFit) {
    struct Case {
        const char* name;
        std::size_t size;
        const wchar_t* start;
        const wchar_t* source;
        int which;  // 0 wcscpy_s, 1 wcsncpy_s, 2 wcscat_s, 3 wcsncat_s
        errno_t result;
        const wchar_t* after;
    } cases[] = {
        {"copy 5 into 4", 4, L"", L"abcde", 0, 34, L"abc"},
        {"copy 3 into 4", 4, L"", L"abc", 0, 0, L"abc"},
        {"counted copy 4 into 4", 4, L"", L"abcd", 1, 34, L"abc"},
        {"counted copy fits", 8, L"", L"abcd", 1, 0, L"abcd"},
        {"append cut", 5, L"ab", L"cde", 2, 34, L"abcd"},
        {"append fits", 6, L"ab", L"cde", 2, 0, L"abcde"},
        {"counted append into full", 4, L"abc", L"d", 3, 34, L"abc"},
        {"counted append cut", 5, L"a", L"bcde", 3, 34, L"abcd"},
        {"counted append of nothing into full", 4, L"abc", L"", 3, 0, L"abc"},
    };
    for (const Case& c : cases) {
        wchar_t buffer[16];
        std::wmemset(buffer, L'Q', 16);
        std::wcscpy(buffer, c.start);
        // The counts 2 and 1 passed to the counted calls have no effect: "abcd" is copied whole
        // with a count of 2, and "bcde" is appended until the size cuts it. Appending an empty
        // source to a full buffer answers 0, since nothing was lost.
        errno_t r = c.which == 0   ? wcscpy_s(buffer, c.size, c.source)
                    : c.which == 1 ? wcsncpy_s(buffer, c.size, c.source, 2)
                    : c.which == 2 ? wcscat_s(buffer, c.size, c.source)
                                   : wcsncat_s(buffer, c.size, c.source, 1);
        EXPECT_EQ(r, c.result) << c.name;
        EXPECT_STREQ(buffer, c.after) << c.name;
        EXPECT_EQ(buffer[c.size], L'Q') << c.name << ": wrote past the size";
    }
}

TEST(BoundedCopyTest, WideCopyZeroFillsTheRestOfTheBuffer) {
    wchar_t buffer[6];
    std::wmemset(buffer, L'Q', 6);
    EXPECT_EQ(wcscpy_s(buffer, 6, L"ab"), 0);
    // Index 2 is the terminator; 3 to 5 would still hold Q if the copy stopped there.
    for (int i = 2; i < 6; ++i) EXPECT_EQ(buffer[i], L'\0') << i;
}

TEST(BoundedCopyTest, MemmoveRefusesACountAboveTheSize) {
    char buffer[8] = "abcdefg";
    // Five bytes into four are refused outright, unlike the string copies, which keep what fits.
    EXPECT_EQ(memmove_s(buffer, 4, "12345", 5), 34);
    EXPECT_STREQ(buffer, "abcdefg");
    // Overlapping move forward.
    EXPECT_EQ(memmove_s(buffer + 1, 7, buffer, 4), 0);
    // The bytes "abcd" land one place further on. Copying them one by one from the front would
    // overwrite the source before it was read and give "aaaaafg".
    EXPECT_STREQ(buffer, "aabcdfg");
}

TEST(BoundedCopyTest, BadArgumentsWriteNothing) {
    char narrow[4] = "abc";
    // A size of 0 leaves no room even for a terminator, so this is a bad argument and not a cut.
    EXPECT_EQ(strcpy_s(narrow, 0, "x"), EINVAL);
    EXPECT_STREQ(narrow, "abc");
    EXPECT_EQ(strcpy_s(nullptr, 4, "x"), EINVAL);
    wchar_t wide[4] = L"abc";
    EXPECT_EQ(wcscpy_s(wide, 0, L"x"), EINVAL);
    EXPECT_STREQ(wide, L"abc");
}

TEST(BoundedCopyTest, TokenizerAndCharacterSearch) {
    char text[] = "a, b,,c";
    char* context = nullptr;
    std::vector<std::string> tokens;
    // The text is cut in place and the position is kept in context, so later calls pass nullptr. A
    // run of separators counts as one, which is why ",," gives no empty token.
    for (char* t = strtok_s(text, ", ", &context); t; t = strtok_s(nullptr, ", ", &context)) tokens.push_back(t);
    EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b", "c"}));

    wchar_t wide[] = L"x/y/z";
    EXPECT_EQ(WcsChr(wide, L'/'), wide + 1);
    EXPECT_EQ(WcsChrConst(wide, L'q'), nullptr);
}

// ---- Formatting ----------------------------------------------------------------------

int CallVsnprintf(char* buffer, std::size_t size, const char* format, ...) {
    // vsnprintf_s takes a va_list, so the test needs this variadic wrapper to reach it. The size
    // is passed as the count too.
    va_list args;
    va_start(args, format);
    int r = vsnprintf_s(buffer, size, size, format, args);
    va_end(args);
    return r;
}

TEST(FormatCallTest, ResultCodesFollowEachCallsConvention) {
    char narrow[16];
    // Ten characters need eleven bytes: a size of 10 keeps nine of them and answers -1, a size of
    // 11 answers 10.
    EXPECT_EQ(CallVsnprintf(narrow, 10, "%s", "0123456789"), -1);
    EXPECT_STREQ(narrow, "012345678");
    EXPECT_EQ(CallVsnprintf(narrow, 11, "%s", "0123456789"), 10);
    EXPECT_STREQ(narrow, "0123456789");

    // On a cut this call answers the full length, 7, although four digits fit. A caller has to
    // compare the answer with the size.
    EXPECT_EQ(snprintf_s(narrow, 5, 5, "%d", 1234567), 7);
    EXPECT_STREQ(narrow, "1234");

    wchar_t wide[16];
    EXPECT_EQ(swprintf_s(wide, 5, L"%ls", L"abcdef"), -1);
    // After a failed wide print the test relies on the terminator in the last place alone, not on
    // the text before it.
    EXPECT_EQ(wide[4], L'\0');
    EXPECT_EQ(swprintf_s(wide, 16, L"%d-%ls", 7, L"x"), 3);
    EXPECT_STREQ(wide, L"7-x");
    EXPECT_EQ(snwprintf_s(wide, 16, 3, L"%ls", L"abcdef"), 6);  // count ignored
}

TEST(FormatCallTest, ConvertsBetweenNarrowAndWideAsUtf8WhateverTheProcessLocale) {
    // The process runs under "C"; the calls bring their own UTF-8 locale.
    std::thread worker([] {
        // A new thread starts without a locale of its own, so an earlier test cannot have prepared
        // it, and the calls must bring in UTF-8 themselves.
        char narrow[32];
        // Three letters, two bytes for U+00E9 and three for U+20AC make 8. The count of 0 does not
        // limit the output.
        EXPECT_EQ(snprintf_s(narrow, sizeof narrow, 0, "%ls", L"caf\u00e9\u20ac"), 8);
        EXPECT_STREQ(narrow, "caf\xC3\xA9\xE2\x82\xAC");
        wchar_t wide[32];
        // Here %s takes narrow UTF-8 text; the answer of 6 counts wide characters, brackets
        // included, not bytes.
        EXPECT_EQ(swprintf_s(wide, 32, L"[%s]", "caf\xC3\xA9"), 6);
        EXPECT_STREQ(wide, L"[caf\u00e9]");
    });
    worker.join();
}

TEST(FormatCallTest, Utf8LocaleIsCreatedFromWhatTheMachineHas) {
    GetUtf8Locale();
    // A null argument asks for the thread's locale without changing it. LC_GLOBAL_LOCALE would
    // mean that none had been set for this thread.
    locale_t current = uselocale(static_cast<locale_t>(nullptr));
    ASSERT_NE(current, LC_GLOBAL_LOCALE);
    const char* name = nl_langinfo_l(CODESET, current);
    EXPECT_STREQ(name, "UTF-8");
    // Cached: a second call makes the same object current.
    GetUtf8Locale();
    EXPECT_EQ(uselocale(static_cast<locale_t>(nullptr)), current);
}

TEST(FormatCallTest, TimeOfDayIsHoursMinutesSeconds) {
    wchar_t buffer[16];
    ASSERT_EQ(wstrtime_s(buffer, 16), 0);
    ASSERT_EQ(std::wcslen(buffer), 8u);
    EXPECT_EQ(buffer[2], L':');
    EXPECT_EQ(buffer[5], L':');
    // Cut to two characters, yet the answer is 0: unlike the copies, this call does not report a
    // cut.
    ASSERT_EQ(wstrtime_s(buffer, 3), 0);
    EXPECT_EQ(std::wcslen(buffer), 2u);
}

// ---- Paths ---------------------------------------------------------------------------

TEST(PathSplitTest, WideSplitTakesTheLastComponentOnly) {
    // The folder keeps its closing slash and the extension its dot, so the parts joined again give
    // the path. The extension starts at the last dot of the last component: /a.b/c has none, and
    // archive.tar.gz yields .gz.
    struct Case {
        const wchar_t* path;
        const wchar_t* folder;
        const wchar_t* name;
        const wchar_t* extension;
    } cases[] = {
        {L"/x/y.z", L"/x/", L"y", L".z"},
        {L"/a.b/c", L"/a.b/", L"c", L""},
        {L"name", L"", L"name", L""},
        {L"/a/b/report.xml", L"/a/b/", L"report", L".xml"},
        {L"archive.tar.gz", L"", L"archive.tar", L".gz"},
        {L"/folder/", L"/folder/", L"", L""},
        {L"", L"", L"", L""},
    };
    for (const Case& c : cases) {
        // Non-empty starting values show that parts absent from the path are emptied, the drive in
        // each case.
        wchar_t drive[8] = L"D", folder[32] = L"F", name[32] = L"N", extension[32] = L"E";
        EXPECT_EQ(wsplitpath_s(c.path, drive, 8, folder, 32, name, 32, extension, 32), 0);
        EXPECT_STREQ(drive, L"");
        EXPECT_STREQ(folder, c.folder) << c.path;
        EXPECT_STREQ(name, c.name) << c.path;
        EXPECT_STREQ(extension, c.extension) << c.path;
    }
}

TEST(PathSplitTest, WideSplitSkipsNullBuffersAndReportsACut) {
    wchar_t name[4];
    EXPECT_EQ(wsplitpath_s(L"/x/y.z", nullptr, 0, nullptr, 0, name, 4, nullptr, 0), 0);
    EXPECT_STREQ(name, L"y");
    // Four places hold three characters and the terminator, so "longname" becomes "lon" and the
    // cut is reported.
    EXPECT_EQ(wsplitpath_s(L"/x/longname.z", nullptr, 0, nullptr, 0, name, 4, nullptr, 0), 34);
    EXPECT_STREQ(name, L"lon");
}

TEST(PathSplitTest, NarrowSplitFillsOnlyTheName) {
    char drive[8] = "D", folder[16] = "F", name[16] = "N", extension[16] = "E";
    EXPECT_EQ(splitpath_s("/a.b/report.v2.xml", drive, 8, folder, 16, name, 16, extension, 16), 0);
    EXPECT_STREQ(name, "report.v2");
    // The narrow split leaves the other three buffers as they were, where the wide one empties or
    // fills them.
    EXPECT_STREQ(drive, "D");
    EXPECT_STREQ(folder, "F");
    EXPECT_STREQ(extension, "E");
    EXPECT_EQ(splitpath_s("/a.b/c", nullptr, 0, nullptr, 0, name, 16, nullptr, 0), 0);
    EXPECT_STREQ(name, "c");
}

TEST(PathSplitTest, MakePathJoinsWithoutSeparators) {
    wchar_t buffer[16];
    // The drive is dropped, and neither a slash nor a dot is added: "/x", "f" and "txt" join to
    // "/xftxt". Callers must pass the folder with its slash and the extension with its dot.
    EXPECT_EQ(wmakepath_s(buffer, 16, L"C:", L"/x", L"f", L"txt"), 0);
    EXPECT_STREQ(buffer, L"/xftxt");
    EXPECT_EQ(wmakepath_s(buffer, 16, nullptr, nullptr, L"f", nullptr), 0);
    EXPECT_STREQ(buffer, L"f");
    EXPECT_EQ(wmakepath_s(buffer, 4, nullptr, L"/tmp/", L"f", L".txt"), 34);
    EXPECT_STREQ(buffer, L"/tm");
}

// ---- Rectangles ----------------------------------------------------------------------

TEST(EngineRectTest, UnionTestsOnlyTheFirstForEmptiness) {
    // The first row has a first rectangle of zero width, so the result is the second one alone. In
    // the next row the second is empty but still counts: its point at 5, 5 stretches the union to
    // 5, 5.
    struct Case {
        EngineRect a, b, expected;
    } cases[] = {
        {{0, 0, 0, 5}, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {{0, 0, 2, 2}, {5, 5, 5, 5}, {0, 0, 5, 5}},
        {{-3, 1, 2, 2}, {0, -4, 1, 9}, {-3, -4, 2, 9}},
        {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // The nines would show any edge that UnionRect failed to write.
        EngineRect out{9, 9, 9, 9};
        UnionRect(&out, &c.a, &c.b);
        EXPECT_EQ(out.left, c.expected.left);
        EXPECT_EQ(out.top, c.expected.top);
        EXPECT_EQ(out.right, c.expected.right);
        EXPECT_EQ(out.bottom, c.expected.bottom);
    }
    // The destination may be one of the inputs.
    EngineRect a{0, 0, 2, 2};
    EngineRect b{1, 1, 4, 3};
    UnionRect(&a, &a, &b);
    EXPECT_EQ(a.right, 4);
    EXPECT_EQ(a.bottom, 3);
}

TEST(EngineRectTest, SetOffsetAndInflate) {
    EngineRect r;
    SetRect(&r, 1, 2, 3, 4);
    OffsetRect(&r, 10, -20);
    EXPECT_EQ(r.left, 11);
    EXPECT_EQ(r.top, -18);
    EXPECT_EQ(r.right, 13);
    EXPECT_EQ(r.bottom, -16);
    // Each edge moves outward by the given amount: left 11 to 10, right 13 to 14, top -18 to -20,
    // bottom -16 to -14. The width thus grows by 2 and the height by 4.
    InflateRect(&r, 1, 2);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, -20);
    EXPECT_EQ(r.right, 14);
    EXPECT_EQ(r.bottom, -14);
    SetRectEmpty(&r);
    EXPECT_TRUE(IsEngineRectEmpty(r));
    EXPECT_EQ(r.right, 0);
}

// ---- Process, thread and time --------------------------------------------------------

TEST(ProcessTest, ThreadIdIsTheKernelThreadId) {
    EXPECT_EQ(GetCurrentProcessId(), static_cast<int>(getpid()));
    EXPECT_EQ(GetCurrentThreadId(), static_cast<std::uint32_t>(syscall(SYS_gettid)));
    std::uint32_t main = GetCurrentThreadId();
    std::uint32_t other = 0;
    std::uint32_t otherKernel = 0;
    std::thread worker([&] {
        // Asked on a second thread as well, because an id cached for the whole process would be
        // right on the first thread and wrong here.
        other = GetCurrentThreadId();
        otherKernel = static_cast<std::uint32_t>(syscall(SYS_gettid));
    });
    worker.join();
    EXPECT_EQ(other, otherKernel);
    EXPECT_NE(other, main);
}

TEST(ProcessTest, LastErrorIsErrno) {
    errno = ENOENT;
    // The errno value comes back as it is, not translated into a Windows error code.
    EXPECT_EQ(GetLastError(), ENOENT);
}

TEST(ProcessTest, LongSleepDoesNotWrap) {
    // 4,294,968 ms would wrap to under a millisecond if counted in 32-bit microseconds.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Sleep(4294968u);
        // _exit ends the forked copy at once, without running the test program's exit handlers or
        // flushing its copied output buffers.
        _exit(0);
    }
    // As 32-bit microseconds, 4,294,968,000 less 4,294,967,296 leaves 704, so a wrapped sleep
    // would be long over after 300 ms.
    Sleep(300);
    int status = 0;
    // With WNOHANG an answer of 0 means that the child exists and has not ended.
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the long sleep ended at once";
    // The child would otherwise sleep on for more than an hour; the second waitpid then collects
    // it so that no zombie stays behind.
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
}

}  // namespace
