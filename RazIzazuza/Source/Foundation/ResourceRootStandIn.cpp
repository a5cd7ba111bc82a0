// STAND-IN for the preferences' application resource folder; see the header.
#include "Foundation/ResourceRootStandIn.h"

#include <mutex>

#include "Linux/NativePath.h"

namespace {

// Guards g_rootDir. The getter returns a copy made under the lock, so a later change of folder
// does not touch a text already handed out.
std::mutex g_rootLock;
WideString g_rootDir;

WideString DefaultRootDir() {
    return FromNativePath(ZEN_RESOURCES_DIR);
}

WideString WithSlash(WideString folder) {
    if (folder.empty() || folder.back() != L'/') folder += L'/';
    return folder;
}

}  // namespace

WideString GetResourceRootDir() {
    std::lock_guard<std::mutex> guard(g_rootLock);
    // WithSlash never gives an empty text, so an empty g_rootDir can only mean that no folder has
    // been set yet.
    if (g_rootDir.empty()) g_rootDir = WithSlash(DefaultRootDir());
    return g_rootDir;
}

void SetResourceRootDir(const WideString& folder) {
    std::lock_guard<std::mutex> guard(g_rootLock);
    g_rootDir = folder.empty() ? WithSlash(DefaultRootDir()) : WithSlash(folder);
}
