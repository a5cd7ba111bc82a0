/*
 * Keeps one glob(3) result and walks it match by match. FindFile runs the pattern, drops
 * undecodable names, sorts the rest and makes the first current; FindNextFile then moves along the
 * array, and the getters describe the path last made current. m_index is -1 while no search is
 * open and otherwise the next match to hand out, which also tells Close whether there is a result
 * to free.
 */
#include "Linux/FileFind.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "Linux/NativePath.h"

namespace {

// Leaves out the slash that GLOB_MARK puts on folders, but keeps the root "/" whole.
std::size_t UnmarkedLength(const char* path) {
    std::size_t n = std::strlen(path);
    if (n > 1 && path[n - 1] == '/') --n;
    return n;
}

// Byte order of the paths without glob's folder mark: rule files load in this
// order, so it must not follow the locale's collation.
bool IsDecodable(const char* path) {
    try {
        FromNativePath(path);
        return true;
    } catch (const std::range_error&) {
        return false;
    }
}

bool ByteOrderLess(const char* a, const char* b) {
    std::size_t na = UnmarkedLength(a);
    std::size_t nb = UnmarkedLength(b);
    int c = std::memcmp(a, b, std::min(na, nb));
    // When one path begins the other, the shorter sorts first: "abc" before "abcd".
    return c != 0 ? c < 0 : na < nb;
}

}  // namespace

CFileFind::CFileFind() { std::memset(&m_glob, 0, sizeof m_glob); }

CFileFind::~CFileFind() { Close(); }

bool CFileFind::FindFile(const wchar_t* pattern) {
    std::string native = ToNativePath(pattern);
    Close();
    int rc = glob(native.c_str(), GLOB_MARK | GLOB_NOSORT, nullptr, &m_glob);
    m_index = 0;
    // A name that is not UTF-8 has no wide path the engine could open: leave it out.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m_glob.gl_pathc; ++i) {
        if (IsDecodable(m_glob.gl_pathv[i])) {
            m_glob.gl_pathv[kept++] = m_glob.gl_pathv[i];
        } else {
            // globfree will walk only the kept entries, so a dropped string has to be freed here.
            std::free(m_glob.gl_pathv[i]);
        }
    }
    m_glob.gl_pathc = kept;
    if (m_glob.gl_pathv) m_glob.gl_pathv[kept] = nullptr;
    if (m_glob.gl_pathc > 0) {
        std::sort(m_glob.gl_pathv, m_glob.gl_pathv + m_glob.gl_pathc, ByteOrderLess);
        m_path = FromNativePath(m_glob.gl_pathv[0]);
    }
    return rc == 0 && m_glob.gl_pathc > 0;
}

bool CFileFind::FindNextFile() {
    if (m_index < 0 || static_cast<std::size_t>(m_index) >= m_glob.gl_pathc) return false;
    // After FindFile the index is still 0, so the first call gives the first match again, now
    // without its slash. Three matches return true, true, false, each with a valid current path.
    std::string current(m_glob.gl_pathv[m_index], UnmarkedLength(m_glob.gl_pathv[m_index]));
    m_path = FromNativePath(current);
    ++m_index;
    return static_cast<std::size_t>(m_index) < m_glob.gl_pathc;
}

std::wstring CFileFind::GetFilePath() const { return m_path; }

std::wstring CFileFind::GetFileName() const {
    std::size_t slash = m_path.rfind(L'/');
    return slash == std::wstring::npos ? m_path : m_path.substr(slash + 1);
}

bool CFileFind::IsDirectory() const {
    struct stat st;
    return !m_path.empty() && stat(ToNativePath(m_path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CFileFind::IsDots() const {
    std::wstring name = GetFileName();
    return name == L"." || name == L"..";
}

void CFileFind::Close() {
    if (m_index >= 0) globfree(&m_glob);
    std::memset(&m_glob, 0, sizeof m_glob);
    m_index = -1;
}
