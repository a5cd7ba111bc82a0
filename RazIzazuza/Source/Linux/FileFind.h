// A directory search over glob(3), matches in byte order whatever the locale.
#pragma once

#include <glob.h>

#include <string>

class CFileFind {
public:
    CFileFind();
    virtual ~CFileFind();
    CFileFind(const CFileFind&) = delete;
    CFileFind& operator=(const CFileFind&) = delete;

    // Starts a search (the wide pattern goes through ToNativePath); true when at
    // least one path matched. The first match becomes current, a folder with its
    // trailing "/".
    bool FindFile(const wchar_t* pattern);
    // Makes the next match current (no trailing "/"); true while more follow,
    // false for the last one and when no search is open.
    bool FindNextFile();
    std::wstring GetFilePath() const;
    // The current path after its last "/" (the whole path when it holds none).
    std::wstring GetFileName() const;
    bool IsDirectory() const;
    bool IsDots() const;
    void Close();

private:
    glob_t m_glob;
    int m_index = -1;
    std::wstring m_path;
};
