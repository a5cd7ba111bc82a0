#include "SiteTempFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Foundation/DebugLog.h"
#include "Linux/NativePath.h"
#include "Prefs/Prefs.h"

namespace {

constexpr char kFolderPrefix[] = "ZentropeCmd-";
// Records the process that made the folder: "<pid> <start time>\n".
constexpr char kOwnerFile[] = "owner";

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    std::remove(path);
    return 0;
}

bool RemoveTree(const std::string& path) {
    // Depth first, links removed as links.
    return nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

// The process's start time in clock ticks after boot (field 22 of its stat
// file); empty when there is no such process. With the pid it names one
// process even after the pid was given to another.
std::string ProcessStartTime(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return {};
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // Fields 3 to 22 follow the command name.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 22) return field;
    }
    return {};
}

std::string OwnerRecord() { return std::to_string(::getpid()) + " " + ProcessStartTime(::getpid()) + "\n"; }

// A private folder of an earlier run whose process is gone: a real folder
// (not a link) of this user named as we name them, holding the owner record
// we write.
bool IsStaleFolder(int parent, const char* name) {
    if (std::strncmp(name, kFolderPrefix, sizeof kFolderPrefix - 1) != 0 ||
        std::strlen(name) != sizeof kFolderPrefix - 1 + 6)
        return false;
    struct stat info {};
    if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::getuid())
        return false;
    const int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return false;
    const int owner = ::openat(folder, kOwnerFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ::close(folder);
    if (owner < 0) return false;
    char buffer[64] = {};
    const ssize_t length = ::read(owner, buffer, sizeof buffer - 1);
    ::close(owner);
    if (length <= 0) return false;
    long pid = 0;
    char start[32] = {};
    if (std::sscanf(buffer, "%ld %31s", &pid, start) != 2 || pid <= 0) return false;
    return ProcessStartTime(pid) != start;
}

// Removes what runs killed before their clean-up left in the folder.
void RemoveStaleFolders(const std::string& parent) {
    DIR* folder = ::opendir(parent.c_str());
    if (!folder) return;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(folder)) {
        if (IsStaleFolder(::dirfd(folder), entry->d_name)) stale.push_back(entry->d_name);
    }
    ::closedir(folder);
    for (const std::string& name : stale) {
        const std::string path = parent + (parent.ends_with('/') ? "" : "/") + name;
        g_theLog.Log(kLogInfo, "CSiteTempFolder: removing %hs of a run that ended without clean-up\n", path.c_str());
        if (!RemoveTree(path)) g_theLog.Log(kLogError, "CSiteTempFolder: could not remove %hs\n", path.c_str());
    }
}

}  // namespace

bool CSiteTempFolder::Create(const WideString& parent) {
    const std::string native = ToNativePath(parent);
    std::error_code error;
    if (!std::filesystem::exists(native, error)) m_madeParent = native;
    std::filesystem::create_directories(native, error);
    if (error) {
        errno = error.value();
        return false;
    }
    RemoveStaleFolders(native);
    std::string pattern = native;
    if (!pattern.empty() && pattern.back() != '/') pattern += '/';
    pattern += kFolderPrefix;
    pattern += "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) return false;
    const std::string folder = buffer.data();
    const std::string record = OwnerRecord();
    const int owner = ::open((folder + "/" + kOwnerFile).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool recorded = owner >= 0 && ::write(owner, record.data(), record.size()) == static_cast<ssize_t>(record.size());
    int code = errno;
    if (owner >= 0) ::close(owner);
    if (recorded && ::mkdir((folder + "/res").c_str(), 0700) == 0) {
        m_path = FromNativePath(folder + "/");
    } else {
        if (recorded) code = errno;
        RemoveTree(folder);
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
    if (!RemoveTree(native)) g_theLog.Log(kLogError, "CSiteTempFolder: could not remove %hs\n", native.c_str());
    // Only when empty: another run may be using it.
    if (!m_madeParent.empty()) ::rmdir(m_madeParent.c_str());
}
