// Key files are made complete under a temporary name and linked into place,
// so a reader never sees a partial key and two creators never both win.
#include "Linux/FormKeyStore.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/TextConvert.h"
#include "Linux/PrefsStore.h"

namespace {

constexpr mode_t kKeyMode = 0600;
constexpr mode_t kFolderMode = 0700;

// Owns one descriptor and closes it on every way out of a function; a negative one, from a failed
// open, is left alone.
class CFd {
public:
    explicit CFd(int fd) : m_fd(fd) {}
    ~CFd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

[[noreturn]] void ThrowKeyError(const NarrowString& path, int error, const char* what) {
    g_theLog.Log(kLogError, "CFileFormKeyStore::GetKey: %hs %hs (errno %d)\n", what, path.c_str(), error);
    // Thrown as a pointer, so a handler must catch a pointer type. An error of 0 is replaced by
    // kErrInternal.
    throw new CWriteError(Utf8ToWide(path).c_str(), error ? error : static_cast<int>(kErrInternal), __FILE__, __LINE__);
}

// Makes the folder (and missing parents) private to the user.
void PrepareFolder(const NarrowString& folder, const NarrowString& keyPath) {
    // Starting at 1 skips the root slash: for /a/b/c the loop makes /a and /a/b, and the call
    // after it makes the whole path. Results are ignored because mkdir also fails on existing
    // folders; the lstat check decides.
    for (std::size_t at = folder.find('/', 1); at != NarrowString::npos; at = folder.find('/', at + 1)) {
        ::mkdir(folder.substr(0, at).c_str(), kFolderMode);
    }
    ::mkdir(folder.c_str(), kFolderMode);
    struct stat info {};
    // lstat does not follow links, so a symbolic link in the folder's place fails the directory
    // test.
    if (::lstat(folder.c_str(), &info) != 0) ThrowKeyError(keyPath, errno, "has no folder");
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) ThrowKeyError(keyPath, EACCES, "folder refused for");
    // An existing folder may have a wider mode, and the umask can narrow a new one.
    if ((info.st_mode & 07777) != kFolderMode && ::chmod(folder.c_str(), kFolderMode) != 0) {
        ThrowKeyError(keyPath, errno, "folder cannot be made private for");
    }
}

// 0 with the key, ENOENT when there is no file, another errno when the file
// exists but is not a key this store would have made.
int ReadKey(const NarrowString& path, FormKey& key) {
    // O_NOFOLLOW makes a link at the path fail with ELOOP, reported as EACCES, and O_NONBLOCK
    // keeps the open from waiting on a FIFO. The checks below go through the descriptor, so they
    // describe the very file that is read.
    CFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0) return errno == ELOOP ? EACCES : errno;
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) return errno;
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 07777) != kKeyMode ||
        info.st_size != static_cast<off_t>(key.size())) {
        return EACCES;
    }
    std::size_t got = 0;
    // A read may be short or interrupted; only a full key ends the loop with success, and an early
    // end of file gives EIO.
    while (got < key.size()) {
        const ssize_t n = ::read(fd.Get(), key.data() + got, key.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        got += static_cast<std::size_t>(n);
    }
    return 0;
}

// Writes a fresh key beside the final name and links it there; EEXIST when
// another thread or process was first.
int CreateKey(const NarrowString& folder, const NarrowString& path) {
    FormKey fresh{};
    if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) return EIO;
    // mkstemp fills in the X's in place, so temp then holds the real name for link and unlink. It
    // lies in the key's folder because a hard link cannot cross file systems.
    NarrowString temp = folder + "/.form-key-XXXXXX";
    CFd fd(::mkstemp(temp.data()));
    if (fd.Get() < 0) return errno;
    int error = 0;
    // Mode, contents and flush come before the link, since other processes can open the key from
    // then on. link fails with EEXIST rather than replace a key.
    if (::fchmod(fd.Get(), kKeyMode) != 0 ||
        ::write(fd.Get(), fresh.data(), fresh.size()) != static_cast<ssize_t>(fresh.size()) ||
        ::fsync(fd.Get()) != 0) {
        error = errno ? errno : EIO;
    } else if (::link(temp.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    OPENSSL_cleanse(fresh.data(), fresh.size());
    ::unlink(temp.c_str());
    return error;
}

std::mutex g_storeLock;
std::shared_ptr<IFormKeyStore> g_store;

}  // namespace

CFileFormKeyStore::CFileFormKeyStore(NarrowString folder) : m_folder(std::move(folder)) {
    while (m_folder.size() > 1 && m_folder.back() == '/') m_folder.pop_back();
}

NarrowString CFileFormKeyStore::Folder() const {
    return m_folder.empty() ? PrefsStoreFolder() : m_folder;
}

NarrowString CFileFormKeyStore::GetKeyPath(int scope) const {
    return Folder() + "/form-key-" + std::to_string(NormalizeScope(scope));
}

FormKey CFileFormKeyStore::GetKey(int scope) {
    scope = NormalizeScope(scope);
    // Held through the file work too, so threads sharing this store read or make keys one at a
    // time.
    std::lock_guard<std::mutex> guard(m_lock);
    if (auto known = m_keys.find(scope); known != m_keys.end()) return known->second;

    const NarrowString folder = Folder();
    const NarrowString path = GetKeyPath(scope);
    PrepareFolder(folder, path);
    FormKey key{};
    int error = ReadKey(path, key);
    // Only a missing file leads to creation; a refused one is not replaced. After EEXIST the
    // winner's key is read back, so both creators return the same bytes.
    if (error == ENOENT) {
        error = CreateKey(folder, path);
        if (error != 0 && error != EEXIST) ThrowKeyError(path, error, "cannot create");
        error = ReadKey(path, key);
    }
    if (error != 0) ThrowKeyError(path, error, "refused");
    // Reached only with an accepted key, so a failed call is tried afresh next time.
    m_keys[scope] = key;
    return key;
}

void SetFormKeyStore(std::shared_ptr<IFormKeyStore> store) {
    std::lock_guard<std::mutex> guard(g_storeLock);
    g_store = std::move(store);
}

std::shared_ptr<IFormKeyStore> GetFormKeyStore() {
    std::lock_guard<std::mutex> guard(g_storeLock);
    // Made under the lock, so concurrent first callers share one store and its cached keys.
    if (!g_store) g_store = std::make_shared<CFileFormKeyStore>();
    return g_store;
}
