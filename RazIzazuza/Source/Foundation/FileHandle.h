// Owner of one open C file opened from a wide path.
#pragma once

#include <cstdio>

#include "Foundation/EngineTypes.h"

class CFileHandle {
public:
    CFileHandle() noexcept : m_file(nullptr) {}
    explicit CFileHandle(FILE* file) noexcept : m_file(file) {}
    CFileHandle(CFileHandle&& other) noexcept : m_file(other.m_file) { other.m_file = nullptr; }
    CFileHandle& operator=(CFileHandle&& other) noexcept;
    CFileHandle(const CFileHandle&) = delete;
    CFileHandle& operator=(const CFileHandle&) = delete;
    virtual ~CFileHandle();

    // Opens through wfopen_s, closing any file held first. 0, or the errno of
    // the failed open, which is also written to the debug log.
    int fopen(const WideString& path, const WideString& mode);
    // 0, or EOF when closing (flushing) failed. Nothing when no file is open.
    int fclose();

    FILE* Get() const { return m_file; }
    operator FILE*() const { return m_file; }
    bool IsOpen() const { return m_file != nullptr; }
    // Gives up ownership without closing.
    FILE* Release() noexcept;

private:
    FILE* m_file;
};
