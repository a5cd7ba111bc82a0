#include "SiteTempFolder.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "Foundation/DebugLog.h"
#include "Linux/NativePath.h"
#include "Prefs/Prefs.h"

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    std::remove(path);
    return 0;
}

}  // namespace

bool CSiteTempFolder::Create(const WideString& parent) {
    const std::string native = ToNativePath(parent);
    std::error_code error;
    if (!std::filesystem::exists(native, error)) m_madeParent = native;
    std::filesystem::create_directories(native, error);
    std::string pattern = native;
    if (!pattern.empty() && pattern.back() != '/') pattern += '/';
    pattern += "ZentropeCmd-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) return false;
    m_path = FromNativePath(std::string(buffer.data()) + "/");
    if (::mkdir((std::string(buffer.data()) + "/res").c_str(), 0700) != 0) {
        const int code = errno;
        ::rmdir(buffer.data());
        m_path.clear();
        errno = code;
        return false;
    }
    CPrefs& prefs = CPrefs::Global();
    m_previousTemp = prefs.m_tmpDir;
    m_previousResources = prefs.m_tmpResourceDir;
    prefs.m_tmpDir = m_path;
    prefs.m_tmpResourceDir = m_path + L"res/";
    return true;
}

CSiteTempFolder::~CSiteTempFolder() {
    if (m_path.empty()) return;
    CPrefs& prefs = CPrefs::Global();
    prefs.m_tmpDir = m_previousTemp;
    prefs.m_tmpResourceDir = m_previousResources;
    const std::string native = ToNativePath(m_path);
    // Depth first, links removed as links.
    if (nftw(native.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS) != 0) {
        g_theLog.Log(kLogError, "CSiteTempFolder: could not remove %hs\n", native.c_str());
    }
    // Only when empty: another run may be using it.
    if (!m_madeParent.empty()) ::rmdir(m_madeParent.c_str());
}
