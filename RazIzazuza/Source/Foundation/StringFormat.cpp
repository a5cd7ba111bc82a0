/*
 * Replaces, formats and searches text, with a few helpers for colours, host strings and stack
 * space beside them. The text-for-text replacements share one template that builds the result in a
 * fresh string. Formatting first rewrites "%hs" with those same replacers, then tries a stack
 * buffer and grows only when the text does not fit; the variadic forms just wrap the va_list ones.
 * Formatting and case-blind search call GetUtf8Locale first, since the C library converts and
 * folds characters by the current locale.
 */
#include "Foundation/StringFormat.h"

#include <pthread.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#include "Foundation/HostInterface.h"
#include "Foundation/TextConvert.h"
#include "Linux/WinCompat.h"

// ---- Replace-all family --------------------------------------------------------------

namespace {

template <class Text>
unsigned ReplaceAllIn(Text& text, const Text& search, const Text& replacement) {
    // An empty search text would match at each position without moving on, so the loop below would
    // not end.
    if (search.empty() || search.size() > text.size()) return 0;
    std::size_t pos = text.find(search);
    if (pos == Text::npos) return 0;
    // One new text instead of replacing in place: linear however many matches.
    Text out;
    // A quarter of extra room is only an estimate for a longer replacement; append still grows the
    // text when that is too little.
    out.reserve(text.size() + (replacement.size() > search.size() ? text.size() / 4 : 0));
    std::size_t from = 0;
    unsigned count = 0;
    while (pos != Text::npos) {
        out.append(text, from, pos - from);
        out.append(replacement);
        // Resumes behind the match in the old text, so inserted text is not searched. Replacing
        // "aa" by "a" in "aaaaa" matches at 0 and 2, copies the last "a" and gives "aaa" with a
        // count of 2.
        from = pos + search.size();
        ++count;
        pos = text.find(search, from);
    }
    out.append(text, from, Text::npos);
    text.swap(out);
    return count;
}

}  // namespace

unsigned ReplaceAll(std::wstring& text, const std::wstring& search, const std::wstring& replacement) {
    return ReplaceAllIn(text, search, replacement);
}

unsigned ReplaceAllWide(std::wstring& text, const wchar_t* search, const wchar_t* replacement) {
    if (!search) return 0;
    // A null replacement counts as an empty one and so deletes each match.
    return ReplaceAll(text, std::wstring(search), std::wstring(replacement ? replacement : L""));
}

unsigned ReplaceAllUtf8(std::string& text, const char* search, const char* replacement) {
    if (!search) return 0;
    return ReplaceAllIn(text, std::string(search), std::string(replacement ? replacement : ""));
}

unsigned ReplaceAllNarrow(UtfString& text, const UtfString& search, const UtfString& replacement) {
    return ReplaceAllIn(text, search, replacement);
}

unsigned ReplaceAllNarrow(NarrowString& text, const NarrowString& search, const NarrowString& replacement) {
    return ReplaceAllIn(text, search, replacement);
}

unsigned StringReplaceAll(UtfString& text, const char* search, const char* replacement) {
    if (!search) return 0;
    return ReplaceAllNarrow(text, MakeUtf(search), MakeUtf(replacement ? replacement : ""));
}

unsigned ReplaceChar(UtfString& text, unsigned char find, unsigned char put) {
    unsigned count = 0;
    for (unsigned char& c : text) {
        if (c == find) {
            c = put;
            ++count;
        }
    }
    return count;
}

// ---- Formatting ----------------------------------------------------------------------

namespace {

constexpr std::size_t kFirstNarrowSize = 1024;
constexpr std::size_t kFirstWideSize = 512;
// Far beyond any text the engine builds; only a runaway format gets here.
constexpr std::size_t kMaxWideSize = std::size_t{1} << 28;

// The format with every "%hs" read as "%s"; points at format itself when it holds none.
const char* NarrowFormat(const char* format, std::string& rewritten) {
    // The usual format is returned uncopied. Otherwise the answer points into rewritten, which
    // must then outlive its use and stay unchanged.
    if (!std::strstr(format, "%hs")) return format;
    rewritten = format;
    ReplaceAllUtf8(rewritten, "%hs", "%s");
    return rewritten.c_str();
}

const wchar_t* WideFormat(const wchar_t* format, std::wstring& rewritten) {
    if (!std::wcsstr(format, L"%hs")) return format;
    rewritten = format;
    ReplaceAllWide(rewritten, L"%hs", L"%s");
    return rewritten.c_str();
}

// Measures with a stack buffer first; a longer text is formatted again at its size.
bool FormatNarrowInto(std::string& out, const char* format, va_list args) {
    GetUtf8Locale();
    char first[kFirstNarrowSize];
    va_list attempt;
    // vsnprintf uses up the list it is given, so each attempt gets its own copy and args stays
    // good for the second pass and for the caller.
    va_copy(attempt, args);
    int length = std::vsnprintf(first, sizeof first, format, attempt);
    va_end(attempt);
    if (length < 0) return false;
    // The length leaves out the terminator, so 1023 characters still fit the 1024-byte buffer,
    // while 1024 were cut short and need the second pass.
    if (static_cast<std::size_t>(length) < sizeof first) {
        out.assign(first, static_cast<std::size_t>(length));
        return true;
    }
    // One more than the text, for the terminator that vsnprintf writes; the final resize takes it
    // off again.
    out.resize(static_cast<std::size_t>(length) + 1);
    va_copy(attempt, args);
    int again = std::vsnprintf(out.data(), out.size(), format, attempt);
    va_end(attempt);
    if (again != length) return false;
    out.resize(static_cast<std::size_t>(length));
    return true;
}

}  // namespace

std::string FormatStringV(const char* format, va_list args) {
    if (!format) return {};
    std::string rewritten;
    std::string out;
    // A failed second pass can leave a partly filled buffer in out, so it is emptied.
    if (!FormatNarrowInto(out, NarrowFormat(format, rewritten), args)) out.clear();
    return out;
}

UtfString FormatUtfStringV(const char* format, va_list args) { return MakeUtf(FormatStringV(format, args)); }

std::wstring FormatWideStringV(const wchar_t* format, va_list args) {
    if (!format) return {};
    std::wstring rewritten;
    const wchar_t* wideFormat = WideFormat(format, rewritten);
    GetUtf8Locale();

    // vswprintf cannot measure: it answers -1 both when short of room (errno
    // untouched) and when an argument does not convert (EILSEQ).
    wchar_t first[kFirstWideSize];
    std::vector<wchar_t> grown;
    wchar_t* buffer = first;
    std::size_t size = kFirstWideSize;
    for (;;) {
        va_list attempt;
        va_copy(attempt, args);
        // A successful call need not reset errno, so an old value could be mistaken for this
        // call's failure.
        errno = 0;
        int length = std::vswprintf(buffer, size, wideFormat, attempt);
        int error = errno;
        va_end(attempt);
        if (length >= 0) return std::wstring(buffer, static_cast<std::size_t>(length));
        if (error == EILSEQ) break;
        // An error other than EILSEQ ends in an empty text. No error means too little room, so the
        // size doubles from 512 to 1024, 2048 and so on; the last attempt is made at kMaxWideSize.
        if (error != 0 || size >= kMaxWideSize) return {};
        size *= 2;
        // The old content can go, because each attempt formats from the start.
        grown.assign(size, L'\0');
        buffer = grown.data();
    }

    // A narrow argument that is not UTF-8: format the bytes narrow, then decode
    // them dropping what does not read.
    std::string narrow;
    // In wide and narrow formats alike "%s" takes narrow text and "%ls" wide, so the converted
    // format reads the same arguments. args is still unread, as the loop worked on copies.
    if (!FormatNarrowInto(narrow, WideToUtf8(std::wstring(wideFormat)).c_str(), args)) return {};
    return UtfToWide(MakeUtf(narrow));
}

std::string FormatString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = FormatStringV(format, args);
    va_end(args);
    return out;
}

UtfString FormatUtfString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    UtfString out = FormatUtfStringV(format, args);
    va_end(args);
    return out;
}

std::wstring FormatWideString(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring out = FormatWideStringV(format, args);
    va_end(args);
    return out;
}

// ---- Search --------------------------------------------------------------------------

const char* FindNoCase(const char* text, const char* search) {
    if (!text || !search || !*text) return nullptr;
    GetUtf8Locale();
    std::size_t length = std::strlen(search);
    for (const char* at = text; *at; ++at) {
        // The comparison stops at the terminator, so it does not run past the end of text. It
        // folds single bytes, so under UTF-8 letters beyond ASCII match only in the same case;
        // FindNoCaseW folds those too.
        if (strncasecmp(at, search, length) == 0) return at;
    }
    return nullptr;
}

const wchar_t* FindNoCaseW(const wchar_t* text, const wchar_t* search) {
    if (!text || !search || !*text) return nullptr;
    GetUtf8Locale();  // case folding beyond ASCII, the same on every thread
    std::size_t length = std::wcslen(search);
    for (const wchar_t* at = text; *at; ++at) {
        if (wcsncasecmp(at, search, length) == 0) return at;
    }
    return nullptr;
}

// ---- Small services ------------------------------------------------------------------

std::uint32_t AdjustColorBrightness(std::uint32_t colour, int delta) {
    std::uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        // Signed and wide, so that sums below 0 or above 255 reach the clamp intact. For
        // 0x00F01020 and a delta of 32 the channels become 0x40, 0x30 and 272 cut to 255, giving
        // 0x00FF3040.
        std::int64_t channel = static_cast<std::int64_t>((colour >> shift) & 0xFF) + delta;
        channel = std::clamp<std::int64_t>(channel, 0, 255);
        out |= static_cast<std::uint32_t>(channel) << shift;
    }
    return out;
}

UtfString GetResourceString(int id) {
    wchar_t text[512];
    HostLoadString(static_cast<unsigned>(id), text, 512);
    // Ends the text after at most 511 characters, whatever the call left in the last place.
    text[511] = L'\0';
    return WCharsToUtf(text);
}

namespace {

// Lowest usable address of the calling thread's stack, 0 when unknown. Read once
// per thread: for the main thread glibc parses /proc/self/maps to answer.
std::uintptr_t StackLowEnd() {
    thread_local std::uintptr_t low = 0;
    // Separate from low, so a thread whose stack could not be read is not asked again on each
    // call.
    thread_local bool known = false;
    if (!known) {
        known = true;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* address = nullptr;
            std::size_t size = 0;
            if (pthread_attr_getstack(&attr, &address, &size) == 0) low = reinterpret_cast<std::uintptr_t>(address);
            pthread_attr_destroy(&attr);
        }
    }
    return low;
}

}  // namespace

bool CheckStackSpace(int kibibytes) {
    if (kibibytes <= 0) return true;
    std::uintptr_t low = StackLowEnd();
    // An unknown stack counts as large enough, so the check refuses only on evidence.
    if (low == 0) return true;
    auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    // Keeps the unsigned subtraction below from wrapping to a huge value. With low at 0x10000 and
    // the frame at 0x30000, 128 KiB remain: 128 passes and 129 fails.
    if (here <= low) return false;
    return here - low >= static_cast<std::uintptr_t>(kibibytes) * 1024u;
}
