#include "Foundation/NetUtil.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <string>

#include "Foundation/DebugLog.h"
#include "Foundation/TextConvert.h"
#include "Linux/NativePath.h"

bool CNetUtil::RenameTempFile(const wchar_t* tempPath, const wchar_t* finalPath) {
    long error = EINVAL;
    try {
        // rename replaces an existing target in one step; removing the target
        // first would lose it whenever the rename then fails.
        const std::string from = ToNativePath(tempPath);
        const std::string to = ToNativePath(finalPath);
        if (std::rename(from.c_str(), to.c_str()) == 0)
            return true;
        error = errno;
    } catch (const std::exception&) {
        // A path no file can have: reported below like any other failure.
    }
    g_theLog.Log(kLogError, "CNetUtil::RenameTempFile %hs to %hs failed %ld\n",
                 WCharsToUtf8String(tempPath ? tempPath : L"").c_str(),
                 WCharsToUtf8String(finalPath ? finalPath : L"").c_str(), error);
    // Callers read the cause; the log line above may have changed errno.
    errno = static_cast<int>(error);
    return false;
}
