/*
 * Gives files and folders the permissions that the process's umask allows. The mask is found once
 * and kept; ApplyUserModes walks a tree and sets the resulting mode on folders and regular files.
 * Its callback reports failures through g_failed, so one lock covers the whole walk.
 */
#include "Foundation/FileModes.h"

#include <ftw.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// "Umask:\t0022" of /proc/self/status; umask itself can only be read by
// setting it, which would race with files made on other threads.
bool ReadProcUmask(mode_t& mask) {
    FILE* status = std::fopen("/proc/self/status", "re");
    if (!status) return false;
    char line[256];
    bool found = false;
    while (std::fgets(line, sizeof line, status)) {
        unsigned value = 0;
        if (std::strncmp(line, "Umask:", 6) == 0 && std::sscanf(line + 6, "%o", &value) == 1) {
            mask = static_cast<mode_t>(value & 0777);
            found = true;
            break;
        }
    }
    std::fclose(status);
    return found;
}

bool g_failed = false;

int ApplyOne(const char* path, const struct stat* info, int type, struct FTW*) {
    // chmod follows links and would change the target, perhaps outside the tree.
    if (type == FTW_SL || type == FTW_SLN) return 0;
    const bool folder = type == FTW_D || type == FTW_DP || type == FTW_DNR;
    if (!folder && !S_ISREG(info->st_mode)) return 0;
    // A failure is only noted, because a non-zero return would end the walk.
    if (chmod(path, UserFileMode(folder)) != 0) g_failed = true;
    return 0;
}

}  // namespace

mode_t UserCreationMask() {
    static const mode_t mask = [] {
        mode_t value = 022;
        if (!ReadProcUmask(value)) {
            value = umask(022);
            umask(value);
        }
        return value;
    }();
    return mask;
}

// With mask 022 files get 0644 and folders 0755.
mode_t UserFileMode(bool folder) { return (folder ? 0777 : 0666) & ~UserCreationMask(); }

bool ApplyUserModes(const char* path) {
    static std::mutex lock;
    std::lock_guard guard(lock);
    g_failed = false;
    if (nftw(path, ApplyOne, 16, FTW_PHYS) != 0) return false;
    return !g_failed;
}
