#include "Foundation/FileUtil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "Linux/WinCompat.h"

namespace fs = std::filesystem;

namespace {

// Copies get times this far ahead so that later freshness checks treat them
// as newer than anything fetched meanwhile.
constexpr time_t kCopyTimeAheadSeconds = 2592000;

// The native form of a wide path; false for a path no file can have (bad
// code points), so that such a path never reaches the file system altered.
bool NativePath(const wchar_t* path, std::string& native) {
    if (!path)
        return false;
    try {
        native = ToNativePath(path);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

int CopyResult(const std::wstring& text, wchar_t* output, std::size_t size) {
    return wcscpy_s(output, size, text.c_str());
}

// ---- Tree copy -----------------------------------------------------------------------

class CTreeCopy {
public:
    explicit CTreeCopy(bool move) : m_move(move) {}

    // Copies source (file, link or folder tree) to destination; false when
    // anything failed. Everything that can be copied is.
    bool Copy(const std::string& source, const std::string& destination) {
        struct stat info = {};
        if (lstat(source.c_str(), &info) != 0)
            return false;
        if (S_ISDIR(info.st_mode))
            return CopyFolder(source, destination, info);
        if (S_ISLNK(info.st_mode))
            return CopyLink(source, destination) && FileCopied(source, destination);
        if (S_ISREG(info.st_mode))
            return CopyFile(source, destination, info) && FileCopied(source, destination);
        // Devices, pipes and sockets hold no data to copy; reading a pipe would block.
        return false;
    }

private:
    bool CopyFolder(const std::string& source, const std::string& destination, const struct stat& info) {
        std::error_code error;
        const fs::path from(source), to(destination);
        // A destination inside the source would copy itself for ever.
        const fs::path fromReal = fs::weakly_canonical(from, error);
        const fs::path toReal = error ? fs::path() : fs::weakly_canonical(to, error);
        if (error || IsWithin(toReal, fromReal))
            return false;

        struct stat existing = {};
        if (lstat(destination.c_str(), &existing) == 0) {
            if (!S_ISDIR(existing.st_mode))
                return false;
        } else if (mkdir(destination.c_str(), 0700) != 0) {
            return false;
        }

        std::vector<std::string> names;
        for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error))
            names.push_back(it->path().filename().string());
        bool ok = !error;
        for (const std::string& name : names)
            ok = Copy(source + "/" + name, destination + "/" + name) && ok;

        // Mode and times last: a read-only source folder must not stop its own
        // contents from being written, and writing them changes the times.
        ok = CopyAttributes(source, destination) && ok;
        ok = chmod(destination.c_str(), info.st_mode & 07777) == 0 && ok;
        ok = SetTimes(destination, info.st_atim, info.st_mtim) && ok;
        return ok;
    }

    static bool IsWithin(const fs::path& inner, const fs::path& outer) {
        auto o = outer.begin(), i = inner.begin();
        for (; o != outer.end(); ++o, ++i) {
            if (o->empty() && std::next(o) == outer.end())
                break;  // trailing separator
            if (i == inner.end() || *o != *i)
                return false;
        }
        return true;
    }

    bool CopyFile(const std::string& source, const std::string& destination, const struct stat& info) {
        // Never write through a link that stands where the copy goes.
        struct stat existing = {};
        if (lstat(destination.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode) &&
            unlink(destination.c_str()) != 0)
            return false;
        std::error_code error;
        if (!fs::copy_file(source, destination, fs::copy_options::overwrite_existing, error) || error)
            return false;
        bool ok = CopyAttributes(source, destination);
        ok = chmod(destination.c_str(), info.st_mode & 07777) == 0 && ok;
        ok = SetTimes(destination, info.st_atim, info.st_mtim) && ok;
        return ok;
    }

    bool CopyLink(const std::string& source, const std::string& destination) {
        std::vector<char> target(4096);
        for (;;) {
            const ssize_t length = readlink(source.c_str(), target.data(), target.size());
            if (length < 0)
                return false;
            if (static_cast<std::size_t>(length) < target.size()) {
                target.resize(static_cast<std::size_t>(length));
                break;
            }
            target.resize(target.size() * 2);
        }
        const std::string text(target.begin(), target.end());
        struct stat existing = {};
        if (lstat(destination.c_str(), &existing) == 0) {
            if (S_ISDIR(existing.st_mode) || unlink(destination.c_str()) != 0)
                return false;
        }
        if (symlink(text.c_str(), destination.c_str()) != 0)
            return false;
        struct stat info = {};
        if (lstat(source.c_str(), &info) == 0)
            SetTimes(destination, info.st_atim, info.st_mtim);  // not every file system allows it
        return true;
    }

    // Extended attributes: "user." ones must arrive where the destination can
    // hold them; other namespaces are copied when the system lets us.
    static bool CopyAttributes(const std::string& source, const std::string& destination) {
        ssize_t size = llistxattr(source.c_str(), nullptr, 0);
        if (size <= 0)
            return size == 0 || errno == ENOTSUP;
        std::vector<char> names(static_cast<std::size_t>(size));
        size = llistxattr(source.c_str(), names.data(), names.size());
        if (size < 0)
            return false;
        bool ok = true;
        for (const char* name = names.data(); name < names.data() + size; name += std::strlen(name) + 1) {
            const bool user = std::strncmp(name, "user.", 5) == 0;
            std::vector<char> value;
            ssize_t length = lgetxattr(source.c_str(), name, nullptr, 0);
            if (length >= 0) {
                value.resize(static_cast<std::size_t>(length));
                length = lgetxattr(source.c_str(), name, value.data(), value.size());
            }
            if (length < 0 ||
                lsetxattr(destination.c_str(), name, value.data(), static_cast<std::size_t>(length), 0) != 0) {
                if (user && errno != ENOTSUP)
                    ok = false;
            }
        }
        return ok;
    }

    static bool SetTimes(const std::string& path, const struct timespec& access, const struct timespec& modification) {
        const struct timespec times[2] = {access, modification};
        return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
    }

    // Runs once for every file (or link) of the tree right after its copy.
    bool FileCopied(const std::string& source, const std::string& destination) {
        if (m_move)
            return unlink(source.c_str()) == 0;
        struct timespec ahead = {};
        ahead.tv_sec = time(nullptr) + kCopyTimeAheadSeconds;
        return SetTimes(destination, ahead, ahead);
    }

    bool m_move;
};

// ---- Emptying ------------------------------------------------------------------------

// Works on descriptors and never follows a link, so a link inside the folder
// (or a folder swapped for one meanwhile) cannot lead the deletion elsewhere.
void EmptyFolderAt(int folder) {
    const int listing = dup(folder);
    if (listing < 0)
        return;
    DIR* dir = fdopendir(listing);
    if (!dir) {
        close(listing);
        return;
    }
    std::vector<std::string> names;
    while (const struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.')  // hidden entries stay, "." and ".." too
            names.emplace_back(entry->d_name);
    }
    closedir(dir);

    for (const std::string& name : names) {
        struct stat info = {};
        if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            const int sub = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                EmptyFolderAt(sub);
                close(sub);
            }
            unlinkat(folder, name.c_str(), AT_REMOVEDIR);  // fails while hidden entries remain
        } else {
            unlinkat(folder, name.c_str(), 0);
        }
    }
}

}  // namespace

int ReplaceFileExtension(const wchar_t* path, const wchar_t* extension, wchar_t* output, std::size_t size) {
    std::wstring text = path ? path : L"";
    const std::wstring newExtension = extension ? extension : L"";
    // Only the last component has an extension: a full stop in a folder name
    // must not move the file into another folder.
    const std::size_t slash = text.rfind(L'/');
    const std::size_t dot = text.rfind(L'.');
    if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash)) {
        const bool ownStop = !newExtension.empty() && newExtension[0] == L'.';
        text.erase(ownStop ? dot : dot + 1);
        text += newExtension;
    }
    return CopyResult(text, output, size);
}

int PathGetBaseName(const wchar_t* path, wchar_t* output, std::size_t size) {
    if (output && size > 0)
        output[0] = 0;
    return wsplitpath_s(path ? path : L"", nullptr, 0, nullptr, 0, output, size, nullptr, 0);
}

int PathGetFileName(const wchar_t* path, wchar_t* output, std::size_t size) {
    std::wstring text = path ? path : L"";
    // As POSIX basename: trailing slashes are ignored, "/" stays "/", "" is ".".
    if (text.empty()) {
        text = L".";
    } else {
        const std::size_t last = text.find_last_not_of(L'/');
        if (last == std::wstring::npos) {
            text = L"/";
        } else {
            text.erase(last + 1);
            const std::size_t slash = text.rfind(L'/');
            if (slash != std::wstring::npos)
                text.erase(0, slash + 1);
        }
    }
    return CopyResult(text, output, size);
}

int PathGetDirectory(const wchar_t* path, wchar_t* output, std::size_t size) {
    std::wstring text = path ? path : L"";
    const std::size_t slash = text.rfind(L'/');
    if (slash != std::wstring::npos)
        text.erase(slash + 1);
    return CopyResult(text, output, size);
}

std::int64_t GetFileSize(const wchar_t* path) {
    std::string native;
    struct stat info = {};
    if (!NativePath(path, native) || stat(native.c_str(), &info) != 0)
        return -1;
    return static_cast<std::int64_t>(info.st_size);
}

bool FileExists(const wchar_t* path) {
    std::string native;
    struct stat info = {};
    return NativePath(path, native) && stat(native.c_str(), &info) == 0;
}

int CopyFileTree(const wchar_t* source, const wchar_t* destination, bool move) {
    std::string from, to;
    if (!NativePath(source, from) || !NativePath(destination, to) || from.empty() || to.empty())
        return -1;
    try {
        return CTreeCopy(move).Copy(from, to) ? 0 : -1;
    } catch (const std::exception&) {
        return -1;  // allocation failure inside the file-system library
    }
}

int CopyFiles(const wchar_t* source, const wchar_t* destination) {
    return CopyFileTree(source, destination, false);
}

int MoveFiles(const wchar_t* source, const wchar_t* destination) {
    return CopyFileTree(source, destination, true);
}

bool CopyFolder(const wchar_t* source, const wchar_t* destination) {
    return CopyFiles(source, destination) != 0;
}

void EmptyFolder(const wchar_t* folder) {
    std::string native;
    if (!NativePath(folder, native) || native.empty())
        return;
    const int fd = open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    try {
        EmptyFolderAt(fd);
    } catch (const std::exception&) {
        // Reports nothing: what could be deleted is gone.
    }
    close(fd);
}
