// CFileHandle: one open C file, closed when the owner goes.
#include "Foundation/FileHandle.h"

#include "Foundation/DebugLog.h"
#include "Linux/WinFiles.h"

CFileHandle& CFileHandle::operator=(CFileHandle&& other) noexcept {
    if (this != &other) {
        // Closes the file held so far, which would otherwise leak when m_file is overwritten.
        fclose();
        m_file = other.m_file;
        other.m_file = nullptr;
    }
    return *this;
}

CFileHandle::~CFileHandle() {
    // The result is lost here; an owner that must know whether the last writes succeeded calls
    // fclose itself.
    fclose();
}

int CFileHandle::fopen(const WideString& path, const WideString& mode) {
    fclose();
    FILE* file = nullptr;
    const errno_t code = wfopen_s(&file, path.c_str(), mode.c_str());
    if (code != 0) {
        g_theLog.Log(kLogError, "CFileHandle::fopen %ls failed %d\n", path.c_str(), static_cast<int>(code));
        return code;
    }
    m_file = file;
    return 0;
}

int CFileHandle::fclose() {
    if (!m_file) return 0;
    FILE* file = m_file;
    // Cleared before closing, so a second call finds nothing to close.
    m_file = nullptr;
    return std::fclose(file);
}

FILE* CFileHandle::Release() noexcept {
    FILE* file = m_file;
    m_file = nullptr;
    return file;
}
