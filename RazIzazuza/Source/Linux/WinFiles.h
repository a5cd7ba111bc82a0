// Windows-shaped wide-character file and folder calls. Every wide path goes
// through ToNativePath first (a path it rejects throws std::range_error and
// nothing is touched); a failing boolean call leaves errno for GetLastError.
#pragma once

#include <cstdint>
#include <cstdio>

#ifndef ZEN_ERRNO_T_DEFINED
#define ZEN_ERRNO_T_DEFINED
typedef int errno_t;
#endif

enum : unsigned { MOVEFILE_REPLACE_EXISTING = 1 };

// Opens the file with the access letters of mode (what follows a "," is not
// passed to fopen). A mode holding "ccs=UTF-8" skips a leading EF BB BF when the
// file has one; nothing translates newlines and no byte-order mark is written.
// 0, or errno when fopen failed (the handle is then null).
errno_t wfopen_s(FILE** file, const wchar_t* path, const wchar_t* mode);

// Mode 0775; the system call's result, 0 or -1.
int wmkdir(const wchar_t* path);
bool CreateDirectory(const wchar_t* path, void* securityAttributes = nullptr);
bool RemoveDirectory(const wchar_t* path);
bool SetCurrentDirectory(const wchar_t* path);
bool DeleteFile(const wchar_t* path);
// With MOVEFILE_REPLACE_EXISTING the target is removed first (failure ignored);
// true when the rename succeeded.
bool MoveFileEx(const wchar_t* source, const wchar_t* target, unsigned flags);
// Size of the open file in bytes, -1 on failure.
std::int64_t filelength(int fd);

// $TMPDIR (or the system's temporary folder when unset or empty), always ending
// in "/", copied into the buffer with wcsncpy_s. Answers the length of the whole
// value in characters, whether or not it fitted.
unsigned GetTempPath(unsigned length, wchar_t* buffer);

// Writes "<folder><prefix><number>.tmp" into buffer (at least 512 characters).
// A non-zero number only formats and is answered. With 0 the file is created
// exclusively (mode 0600), trying further numbers until one is free, and the
// number used is answered. 0 on failure (errno tells why; buffer empty).
unsigned GetTempFileName(const wchar_t* folder, const wchar_t* prefix, unsigned unique,
                         wchar_t* buffer);
