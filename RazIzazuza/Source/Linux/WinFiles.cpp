/*
 * Carries Windows-shaped file and folder calls over to POSIX by converting each wide path to a
 * native one and making the matching system call. Most calls are independent of one another and
 * report failure through their result and errno. Temporary names are the exception:
 * GetTempFileName takes a starting number from NextTempNumber, has FormatTempName build the path,
 * and claims it by creating the file. The only shared state is the atomic counter behind that
 * number, so threads may ask for names at the same time.
 */
#include "Linux/WinFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <stdexcept>
#include <string>

#include "Linux/NativePath.h"
#include "Linux/WinCompat.h"

errno_t wfopen_s(FILE** file, const wchar_t* path, const wchar_t* mode) {
    if (!file) return EINVAL;
    *file = nullptr;
    if (!path || !mode) return EINVAL;
    std::string nativePath = ToNativePath(path);
    std::string nativeMode = ToNativePath(mode);
    // glibc reads its own ",ccs=" suffix and would make the stream wide-oriented:
    // only the access letters go to fopen.
    nativeMode = nativeMode.substr(0, nativeMode.find(','));
    FILE* f = std::fopen(nativePath.c_str(), nativeMode.c_str());
    if (!f) return errno;
    // Nine is the length of "ccs=UTF-8". With "r,ccs=UTF-8" fopen received only "r", so the
    // byte-order mark has to be skipped here.
    if (std::wcslen(mode) >= 9 && std::wcsstr(mode, L"ccs=UTF-8")) {
        unsigned char bom[3];
        bool skip = std::fread(bom, 1, 3, f) == 3 && bom[0] == 0xEF && bom[1] == 0xBB && bom[2] == 0xBF;
        if (!skip) {
            // A file shorter than three bytes has set end-of-file, and a write-only stream has set
            // its error flag. Both are cleared before going back to the start, so the caller finds
            // a fresh stream.
            std::clearerr(f);
            std::fseek(f, 0, SEEK_SET);
        }
    }
    *file = f;
    return 0;
}

int wmkdir(const wchar_t* path) { return mkdir(ToNativePath(path).c_str(), 0775); }

bool CreateDirectory(const wchar_t* path, void*) { return wmkdir(path) == 0; }

bool RemoveDirectory(const wchar_t* path) { return rmdir(ToNativePath(path).c_str()) == 0; }

bool SetCurrentDirectory(const wchar_t* path) { return chdir(ToNativePath(path).c_str()) == 0; }

bool DeleteFile(const wchar_t* path) { return unlink(ToNativePath(path).c_str()) == 0; }

bool MoveFileEx(const wchar_t* source, const wchar_t* target, unsigned flags) {
    std::string from = ToNativePath(source);
    std::string to = ToNativePath(target);
    // rename replaces an existing target atomically; removing the target first
    // would lose it whenever the rename then failed.
    (void)flags;
    return rename(from.c_str(), to.c_str()) == 0;
}

std::int64_t filelength(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

unsigned GetTempPath(unsigned length, wchar_t* buffer) {
    std::wstring value;
    const char* env = std::getenv("TMPDIR");
    if (env && *env) {
        try {
            value = FromNativePath(env);
        } catch (const std::range_error&) {
            value.clear();  // not UTF-8: no wide path could reach it
        }
    }
    // Reached when TMPDIR is unset, empty or not convertible.
    if (value.empty()) value = FromNativePath(P_tmpdir);
    if (value.back() != L'/') value += L'/';
    if (buffer && length > 0) wcsncpy_s(buffer, length, value.c_str(), value.size());
    // The terminator is not counted. "/tmp" becomes "/tmp/" and answers 5, so a buffer needs 6; an
    // answer equal to or above length means the text was cut.
    return static_cast<unsigned>(value.size());
}

namespace {

constexpr std::size_t kTempNameSize = 512;
constexpr unsigned kTempNameTries = 100000;

// A start that differs between processes and between calls.
unsigned NextTempNumber() {
    static std::atomic<unsigned> counter{0};
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    unsigned seed = static_cast<unsigned>(ts.tv_nsec) ^ (static_cast<unsigned>(getpid()) << 12) ^
                    (counter.fetch_add(0x9E37u) * 2654435761u);
    // Keeps the number within 1 to 0x7FFFFFFF: it prints as a positive "%d", and 0 stays free to
    // mean failure in GetTempFileName.
    unsigned n = seed & 0x7FFFFFFFu;
    return n == 0 ? 1 : n;
}

bool FormatTempName(wchar_t* buffer, const wchar_t* folder, const wchar_t* prefix, unsigned number) {
    // kTempNameSize is taken as the capacity whatever the caller allocated, and the padding-free
    // bound relies on the 512 characters the header demands.
    int n = swprintf_s(buffer, kTempNameSize, L"%ls%ls%d.tmp", folder ? folder : L"",
                       prefix ? prefix : L"", static_cast<int>(number));
    if (n < 0) {
        buffer[0] = L'\0';
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

}  // namespace

unsigned GetTempFileName(const wchar_t* folder, const wchar_t* prefix, unsigned unique, wchar_t* buffer) {
    if (!buffer) {
        errno = EINVAL;
        return 0;
    }
    // Nothing is created or checked on disk here, so a file of that name may already exist.
    if (unique != 0) return FormatTempName(buffer, folder, prefix, unique) ? unique : 0;

    unsigned number = NextTempNumber();
    for (unsigned attempt = 0; attempt < kTempNameTries; ++attempt) {
        if (!FormatTempName(buffer, folder, prefix, number)) return 0;
        // O_EXCL makes the test and the creation one step, so two processes trying the same number
        // cannot both get it.
        int fd = open(ToNativePath(buffer).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            return number;
        }
        // Only a taken name is worth another number; a missing folder or denied access would fail
        // the same way each time.
        if (errno != EEXIST) break;
        // Wraps from 0x7FFFFFFF to 0, which the next line turns into 1.
        number = (number + 1) & 0x7FFFFFFFu;
        if (number == 0) number = 1;
    }
    int saved = errno;
    buffer[0] = L'\0';
    errno = saved;
    return 0;
}
