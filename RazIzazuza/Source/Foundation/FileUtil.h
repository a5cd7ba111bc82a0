// Path splitting and extension replacement on wide paths, file tests, and
// recursive copy, move and emptying of folders. Nothing here throws; bounded
// outputs are always left terminated and cut to fit (result 34 when cut).
#pragma once

#include <cstddef>
#include <cstdint>

// Replaces the extension of the path's last component; the new extension may
// come with or without its full stop. A path whose last component has no full
// stop is copied unchanged.
int ReplaceFileExtension(const wchar_t* path, const wchar_t* extension, wchar_t* output, std::size_t size);
// The file name without its extension.
int PathGetBaseName(const wchar_t* path, wchar_t* output, std::size_t size);
// The file name with its extension (POSIX basename: a trailing slash is
// ignored, an empty path gives ".").
int PathGetFileName(const wchar_t* path, wchar_t* output, std::size_t size);
// The path up to and including its last slash; a path without one whole.
int PathGetDirectory(const wchar_t* path, wchar_t* output, std::size_t size);

// Size in bytes, -1 when the entry cannot be examined.
std::int64_t GetFileSize(const wchar_t* path);
// True for any entry, folders included.
bool FileExists(const wchar_t* path);

// Copies a file or a whole folder tree with modes, "user." extended attributes,
// times and symbolic links (as links). Each copied file then gets access and
// modification times of now + 30 days. 0 on success, -1 on failure (part of
// the tree may be copied).
int CopyFiles(const wchar_t* source, const wchar_t* destination);
// As CopyFiles, removing each source file once it is copied; the emptied
// source folders stay.
int MoveFiles(const wchar_t* source, const wchar_t* destination);
int CopyFileTree(const wchar_t* source, const wchar_t* destination, bool move);
// CopyFiles; answers true when the copy failed.
bool CopyFolder(const wchar_t* source, const wchar_t* destination);

// Deletes everything inside the folder except entries whose names begin with a
// full stop (and sub-folders still holding such entries). Symbolic links are
// removed, never followed. The folder itself stays.
void EmptyFolder(const wchar_t* folder);
