/*
 * Maps Windows-shaped C-runtime calls onto glibc and POSIX. The copy calls cut a text that is too
 * long and report the cut in their result, and the path calls lean on them for bounds and result
 * codes. The formatting calls first pass through GetUtf8Locale, which shares one lazily created
 * locale between threads and makes it current for the caller. The variadic wide formatters end in
 * vsnwprintf_s. The thread number is cached per thread and dropped in a forked child.
 */
#include "Linux/WinCompat.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>

// The header spells the value out as a plain number; this stops the build on a platform where
// ERANGE differs, since callers may compare with either.
static_assert(kTextCut == ERANGE, "the cut result is the C library's ERANGE");

// ---- Bounded copies ------------------------------------------------------------------

errno_t strcpy_s(char* destination, std::size_t size, const char* source) {
    if (!destination || size == 0) return EINVAL;
    // A null source still leaves an empty string behind, so a caller that ignores the result does
    // not read old contents.
    if (!source) {
        destination[0] = '\0';
        return EINVAL;
    }
    std::size_t length = std::strlen(source);
    // One place is kept for the terminator. With size 4 and source "abcdef", length is 6 and n is
    // 3: the buffer holds "abc" and the answer is kTextCut. "abc" itself fits and answers 0.
    std::size_t n = std::min(length, size - 1);
    std::memcpy(destination, source, n);
    destination[n] = '\0';
    return length < size ? 0 : kTextCut;
}

errno_t strcat_s(char* destination, std::size_t size, const char* source) {
    if (!destination || size == 0) return EINVAL;
    std::size_t current = strnlen(destination, size);
    // No terminator within size means there is nowhere to append. The last character is given up
    // so that the buffer ends as a string again.
    if (current == size) {
        destination[size - 1] = '\0';
        return kTextCut;
    }
    // Unlike strcpy_s, a null source leaves the existing text as it was.
    if (!source) return EINVAL;
    // With size 8 and "abcde" in place, room is 2: appending "xyz" gives "abcdexy" and kTextCut.
    std::size_t room = size - 1 - current;
    std::size_t length = std::strlen(source);
    std::size_t n = std::min(length, room);
    std::memcpy(destination + current, source, n);
    destination[current + n] = '\0';
    return length <= room ? 0 : kTextCut;
}

errno_t strncpy_s(char* destination, std::size_t size, const char* source, std::size_t count) {
    if (!destination || size == 0) return EINVAL;
    if (!source) {
        destination[0] = '\0';
        return EINVAL;
    }
    // The limit includes the terminator. With size 10, count 4 and source "abcdef", four bytes are
    // copied and the fourth is then overwritten, leaving "abc".
    std::size_t limit = std::min(count, size);
    if (limit == 0) {
        destination[0] = '\0';
    } else {
        std::strncpy(destination, source, limit);
        destination[limit - 1] = '\0';
    }
    // The source is measured up to size, not count, so it must be terminated or readable for size
    // bytes even when count is small.
    return strnlen(source, size) < size ? 0 : kTextCut;
}

char* strtok_s(char* text, const char* delimiters, char** context) {
    return strtok_r(text, delimiters, context);
}

errno_t wcscpy_s(wchar_t* destination, std::size_t size, const wchar_t* source) {
    if (!destination || size == 0) return EINVAL;
    if (!source) {
        destination[0] = L'\0';
        return EINVAL;
    }
    // wcsncpy writes exactly size characters, padding with zeros, so size must be the real
    // capacity even when the text is short.
    std::wcsncpy(destination, source, size);
    destination[size - 1] = L'\0';
    return wcsnlen(source, size) < size ? 0 : kTextCut;
}

errno_t wcsncpy_s(wchar_t* destination, std::size_t size, const wchar_t* source, std::size_t) {
    return wcscpy_s(destination, size, source);
}

errno_t wcscat_s(wchar_t* destination, std::size_t size, const wchar_t* source) {
    if (!destination || size == 0) return EINVAL;
    std::size_t current = wcsnlen(destination, size);
    if (current == size) {
        destination[size - 1] = L'\0';
        return kTextCut;
    }
    if (!source) return EINVAL;
    std::size_t room = size - 1 - current;
    std::size_t length = std::wcslen(source);
    std::size_t n = std::min(length, room);
    std::wmemcpy(destination + current, source, n);
    destination[current + n] = L'\0';
    // Written even when the appended text ends earlier, so here too size must not exceed the real
    // capacity.
    destination[size - 1] = L'\0';
    return length <= room ? 0 : kTextCut;
}

errno_t wcsncat_s(wchar_t* destination, std::size_t size, const wchar_t* source, std::size_t) {
    return wcscat_s(destination, size, source);
}

errno_t memmove_s(void* destination, std::size_t size, const void* source, std::size_t count) {
    // Tested before the pointers, so an empty move succeeds even with null arguments.
    if (count == 0) return 0;
    if (!destination || !source) return EINVAL;
    // All or nothing, unlike the string copies, which keep the part that fits.
    if (size < count) return kTextCut;
    std::memmove(destination, source, count);
    return 0;
}

wchar_t* WcsChr(wchar_t* text, wchar_t c) { return std::wcschr(text, c); }

const wchar_t* WcsChrConst(const wchar_t* text, wchar_t c) { return std::wcschr(text, c); }

// ---- Formatting ----------------------------------------------------------------------

namespace {

// Set once and never freed: threads keep the locale current after the call that installed it.
std::atomic<locale_t> g_utf8Locale{static_cast<locale_t>(nullptr)};
std::mutex g_utf8LocaleMutex;

}  // namespace

locale_t GetUtf8Locale() {
    // The acquire load pairs with the release store below, so once the locale exists, callers get
    // it without taking the mutex.
    locale_t locale = g_utf8Locale.load(std::memory_order_acquire);
    if (!locale) {
        std::lock_guard<std::mutex> lock(g_utf8LocaleMutex);
        // Looked up again under the mutex, since another thread may have created it while this one
        // waited.
        locale = g_utf8Locale.load(std::memory_order_relaxed);
        if (!locale) {
            locale = newlocale(LC_ALL_MASK, "en_US.UTF-8", static_cast<locale_t>(nullptr));
            if (!locale) locale = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
            // Only success is stored; after a failure the next call tries to create the locale
            // again.
            if (locale) g_utf8Locale.store(locale, std::memory_order_release);
        }
    }
    // uselocale with a null argument only asks for the current locale and changes nothing.
    if (!locale) return uselocale(static_cast<locale_t>(nullptr));
    return uselocale(locale);
}

int snprintf_s(char* buffer, std::size_t size, std::size_t, const char* format, ...) {
    GetUtf8Locale();
    va_list args;
    va_start(args, format);
    int result = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    if (buffer && size > 0) buffer[size - 1] = '\0';
    return result;
}

int vsnprintf_s(char* buffer, std::size_t size, std::size_t, const char* format, va_list args) {
    GetUtf8Locale();
    int result = std::vsnprintf(buffer, size, format, args);
    if (buffer && size > 0) buffer[size - 1] = '\0';
    // A cut text answers -1 here, while snprintf_s gives the full length. For 12345 printed with
    // "%d" into 4 bytes both leave "123", but this one answers -1 and snprintf_s answers 5.
    return (result >= 0 && static_cast<std::size_t>(result) < size) ? result : -1;
}

int vsnwprintf_s(wchar_t* buffer, std::size_t size, std::size_t, const wchar_t* format, va_list args) {
    // The narrow calls can measure with a null buffer and size 0; vswprintf reports no needed
    // length, so that use is refused here.
    if (!buffer || size == 0) return -1;
    GetUtf8Locale();
    int result = std::vswprintf(buffer, size, format, args);
    buffer[size - 1] = L'\0';
    return result < 0 ? -1 : result;
}

int swprintf_s(wchar_t* buffer, std::size_t size, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    int result = vsnwprintf_s(buffer, size, size, format, args);
    va_end(args);
    return result;
}

int snwprintf_s(wchar_t* buffer, std::size_t size, std::size_t count, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    int result = vsnwprintf_s(buffer, size, count, format, args);
    va_end(args);
    return result;
}

errno_t wstrtime_s(wchar_t* buffer, std::size_t size) {
    if (!buffer || size == 0) return EINVAL;
    time_t now = time(nullptr);
    struct tm local;
    char text[16] = "";
    if (localtime_r(&now, &local)) strftime(text, sizeof text, "%H:%M:%S", &local);
    // The full text has 8 characters. A size of 6 leaves the first five, such as "12:34", and
    // still answers 0. If the local time cannot be had, the buffer becomes empty.
    std::size_t n = std::min(std::strlen(text), size - 1);
    for (std::size_t i = 0; i < n; ++i) buffer[i] = static_cast<unsigned char>(text[i]);
    buffer[n] = L'\0';
    return 0;
}

// ---- Paths ---------------------------------------------------------------------------

namespace {

errno_t CopyPart(wchar_t* buffer, std::size_t size, const std::wstring& part) {
    // A part the caller did not ask for counts as success, whereas wcsncpy_s would answer EINVAL.
    if (!buffer || size == 0) return 0;
    return wcsncpy_s(buffer, size, part.c_str(), part.size());
}

}  // namespace

errno_t wsplitpath_s(const wchar_t* path, wchar_t* drive, std::size_t driveSize, wchar_t* folder,
                     std::size_t folderSize, wchar_t* name, std::size_t nameSize, wchar_t* extension,
                     std::size_t extensionSize) {
    // Emptied before path is looked at, so a null path leaves empty strings; the drive is not
    // written again.
    for (auto [buffer, size] : {std::pair{drive, driveSize}, std::pair{folder, folderSize},
                                std::pair{name, nameSize}, std::pair{extension, extensionSize}}) {
        if (buffer && size > 0) buffer[0] = L'\0';
    }
    if (!path) return EINVAL;
    std::wstring whole(path);
    std::size_t slash = whole.rfind(L'/');
    std::size_t nameStart = slash == std::wstring::npos ? 0 : slash + 1;
    std::size_t dot = whole.rfind(L'.');
    // A dot inside the folder does not start an extension: "/a.d/b" gives "/a.d/", "b" and "". A
    // leading dot in the name does: "/a/.rc" gives an empty name and ".rc".
    if (dot == std::wstring::npos || dot < nameStart) dot = whole.size();

    errno_t result = 0;
    // The list is built before the loop runs, so all three parts are copied even if the folder is
    // cut; the first non-zero code is answered.
    for (errno_t r : {CopyPart(folder, folderSize, whole.substr(0, nameStart)),
                      CopyPart(name, nameSize, whole.substr(nameStart, dot - nameStart)),
                      CopyPart(extension, extensionSize, whole.substr(dot))}) {
        if (result == 0) result = r;
    }
    return result;
}

errno_t splitpath_s(const char* path, char*, std::size_t, char*, std::size_t, char* name,
                    std::size_t nameSize, char*, std::size_t) {
    if (!path) return EINVAL;
    if (!name || nameSize == 0) return 0;
    std::string whole(path);
    std::size_t slash = whole.rfind('/');
    std::string last = slash == std::string::npos ? whole : whole.substr(slash + 1);
    std::size_t dot = last.rfind('.');
    // "/a/b.tar.gz" gives "b.tar": only the last extension goes.
    if (dot != std::string::npos) last.resize(dot);
    return strcpy_s(name, nameSize, last.c_str());
}

errno_t wmakepath_s(wchar_t* buffer, std::size_t size, const wchar_t*, const wchar_t* folder,
                    const wchar_t* name, const wchar_t* extension) {
    std::wstring joined;
    // Null parts are skipped. The caller supplies the separators: "/a/", "b" and ".c" give
    // "/a/b.c".
    for (const wchar_t* part : {folder, name, extension}) {
        if (part) joined += part;
    }
    return wcsncpy_s(buffer, size, joined.c_str(), joined.size());
}

// ---- Process, thread and time --------------------------------------------------------

namespace {

// Zero means not asked yet; gettid never answers 0 for a running thread.
thread_local std::uint32_t t_threadId = 0;

// A forked child's only thread has a new id.
void ForgetThreadIdInChild() { t_threadId = 0; }

// Registered during static initialisation, and only for the child side of fork; the parent's
// cached number stays valid.
[[maybe_unused]] const int g_atForkRegistered = pthread_atfork(nullptr, nullptr, ForgetThreadIdInChild);

}  // namespace

int GetCurrentProcessId() { return static_cast<int>(getpid()); }

std::uint32_t GetCurrentThreadId() {
    if (t_threadId == 0) t_threadId = static_cast<std::uint32_t>(gettid());
    return t_threadId;
}

void Sleep(std::uint32_t milliseconds) {
    struct timespec wait;
    wait.tv_sec = static_cast<time_t>(milliseconds / 1000);
    // 2500 ms becomes 2 s and 500000000 ns; the remainder keeps tv_nsec below one second, as
    // nanosleep requires.
    wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // nanosleep writes the time left back into wait, so an interrupted sleep goes on with the rest
    // instead of starting over.
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

// Must be read straight after the failing call, before another library call changes errno.
int GetLastError() { return errno; }

void TraceLocation(const char*, int) {}
