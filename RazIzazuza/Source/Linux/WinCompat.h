// The Windows-shaped C-runtime and system calls the engine is written against:
// bounded copies with the _s result codes, formatting under one cached UTF-8
// locale, path splitting, process and thread numbers, sleeping.
// Including this header brings the whole platform layer.
#pragma once

#include <locale.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "Linux/EngineRect.h"
#include "Linux/FileFind.h"
#include "Linux/NativePath.h"
#include "Linux/WinFiles.h"

#ifndef ZEN_ERRNO_T_DEFINED
#define ZEN_ERRNO_T_DEFINED
typedef int errno_t;
#endif

// Result code of a bounded copy that did not fit.
inline constexpr errno_t kTextCut = 34;  // ERANGE

// ---- Bounded copies ------------------------------------------------------------------
// Sizes count destination characters, terminator included. The destination is
// always left terminated; 34 means the source was cut. A null destination or a
// size of 0 answers 22 (EINVAL) and writes nothing.

errno_t strcpy_s(char* destination, std::size_t size, const char* source);
errno_t strcat_s(char* destination, std::size_t size, const char* source);
// Copies at most min(count, size) - 1 bytes; 34 only when the source is not
// shorter than size (a cut made by count alone answers 0).
errno_t strncpy_s(char* destination, std::size_t size, const char* source, std::size_t count);
char* strtok_s(char* text, const char* delimiters, char** context);

// The wide copies fill the rest of the buffer with zeros (wcsncpy).
errno_t wcscpy_s(wchar_t* destination, std::size_t size, const wchar_t* source);
// count is ignored: the source is copied up to its terminator or the size.
errno_t wcsncpy_s(wchar_t* destination, std::size_t size, const wchar_t* source, std::size_t count);
// count is ignored. Appends as much as fits; 34 when not all of it did.
errno_t wcsncat_s(wchar_t* destination, std::size_t size, const wchar_t* source, std::size_t count);
errno_t wcscat_s(wchar_t* destination, std::size_t size, const wchar_t* source);
// 34 when size is smaller than count (nothing copied); overlap allowed.
errno_t memmove_s(void* destination, std::size_t size, const void* source, std::size_t count);

wchar_t* WcsChr(wchar_t* text, wchar_t c);
const wchar_t* WcsChrConst(const wchar_t* text, wchar_t c);

// ---- Formatting ----------------------------------------------------------------------
// Each call first makes the cached UTF-8 locale current for the calling thread,
// so "%ls" in a narrow format and "%s" in a wide one convert as UTF-8. count is
// ignored. The buffer always ends terminated.

// The length the full text has, also when it was cut (vsnprintf's result).
int snprintf_s(char* buffer, std::size_t size, std::size_t count, const char* format, ...);
// The length when below size, else -1.
int vsnprintf_s(char* buffer, std::size_t size, std::size_t count, const char* format, va_list args);
// vswprintf's result: -1 when the text did not fit or could not be converted.
int swprintf_s(wchar_t* buffer, std::size_t size, const wchar_t* format, ...);
int snwprintf_s(wchar_t* buffer, std::size_t size, std::size_t count, const wchar_t* format, ...);
int vsnwprintf_s(wchar_t* buffer, std::size_t size, std::size_t count, const wchar_t* format,
                 va_list args);
// The local time of day as "%H:%M:%S", cut to size - 1 characters.
errno_t wstrtime_s(wchar_t* buffer, std::size_t size);

// Makes the process-wide UTF-8 locale ("en_US.UTF-8", else "C.UTF-8", created on
// first use) current for the calling thread and leaves it so. While neither can
// be created the thread keeps its locale. Answers the thread's previous locale.
locale_t GetUtf8Locale();

// ---- Paths ---------------------------------------------------------------------------

// Splits the last component of path: folder (trailing "/" kept), name, and
// extension (from the name's last "."). The drive is always empty. Null buffers
// are skipped. 0, or 34 when a part did not fit its buffer.
errno_t wsplitpath_s(const wchar_t* path, wchar_t* drive, std::size_t driveSize, wchar_t* folder,
                     std::size_t folderSize, wchar_t* name, std::size_t nameSize, wchar_t* extension,
                     std::size_t extensionSize);
// Fills only the name buffer: the part after the last "/", cut before its last
// ".". 0, or 34 when it did not fit.
errno_t splitpath_s(const char* path, char* drive, std::size_t driveSize, char* folder,
                    std::size_t folderSize, char* name, std::size_t nameSize, char* extension,
                    std::size_t extensionSize);
// Joins folder, name and extension as they are (no "/" or "." added; drive ignored).
errno_t wmakepath_s(wchar_t* buffer, std::size_t size, const wchar_t* drive, const wchar_t* folder,
                    const wchar_t* name, const wchar_t* extension);

// ---- Process, thread and time --------------------------------------------------------

int GetCurrentProcessId();
// The kernel's thread id (gettid): stable for the thread's life, distinct among living threads.
std::uint32_t GetCurrentThreadId();
// Sleeps the whole time however long (interruptions resume).
void Sleep(std::uint32_t milliseconds);
// The calling thread's errno.
int GetLastError();

// A hook the engine calls with its own file name and line; does nothing.
void TraceLocation(const char* file, int line);
