/*
 * Works out where a page's content sits on disk and what type and headers a local file has.
 * GetLocalFile is the centre: a file link yields its own path, an upload link a path checked
 * against the upload folder, and other links a name in the temporary folder; the name found is
 * kept on the page and reused. Headers for a file URL come from stat plus a type guessed from the
 * URL's extension, first by the MIME registry, then by the extension table. Path checks compare
 * canonical forms, so "..", repeated slashes and symbolic links are resolved before anything is
 * compared.
 */
#include "Linux/LocalFiles.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "Fetch/MimeType.h"
#include "Foundation/DateTime.h"
#include "Foundation/DebugLog.h"
#include "Foundation/FileHandle.h"
#include "Foundation/StringFormat.h"
#include "Foundation/TextConvert.h"
#include "Linux/BrowserControl.h"
#include "Linux/CurlTransfer.h"
#include "Linux/FetchSeams.h"
#include "Linux/TransferCallbacks.h"
#include "Prefs/Prefs.h"

namespace {

// Local files also know these two beside the engine's own extensions.
const char* LocalExtensionMimeType(const NarrowString& extension) {
    if (extension == ".jpe") return "image/jpeg";
    if (extension == ".icns") return "image/icns";
    return KnownExtensionMimeType(extension);
}

NarrowString TempFolder() {
    return WideToUtf8(CPrefs::Global().m_tmpDir);
}

// A null link and a link of kind 17 both answer false, whatever scheme the latter has, so
// GetScheme() is not asked for them.
bool IsLocalScheme(const CLink* link) {
    return link && link->GetKind() != kLinkKind17 &&
           (link->GetScheme() == kSchemeFile || link->GetScheme() == kSchemeUpload);
}

}  // namespace

const UtfString& GetUrlExtension(CUrlParser& url) {
    if (url.m_extension.empty() && IsSpecialScheme(url.m_scheme) && !url.m_pathSegments.empty()) {
        const UtfString& segment = url.m_pathSegments.back();
        const auto dot = segment.rfind('.');
        // The dot stays in the result and the last one counts: "a.tar.gz" gives ".gz". Without a
        // dot the field stays empty and the next call looks again.
        if (dot != UtfString::npos) url.m_extension = segment.substr(dot);
    }
    return url.m_extension;
}

std::string LocalCopyExtension(const std::string& urlExtension) {
    if (urlExtension.empty()) return "htm";
    if (urlExtension == "exe" || urlExtension == "com") return "bin";
    if (urlExtension == "js") return "qvxjs";
    return urlExtension;
}

std::string CanonicalLocalPath(const std::string& path) {
    if (path.empty()) return {};
    std::error_code error;
    // weakly_canonical accepts a path whose tail does not exist yet, and the error_code form
    // reports failure without throwing.
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    if (error) return {};
    return canonical.lexically_normal().string();
}

bool IsPathInsideFolder(const std::string& folder, const std::string& path) {
    std::string base = CanonicalLocalPath(folder);
    const std::string target = CanonicalLocalPath(path);
    // A path that cannot be resolved counts as outside. The loop after this drops trailing slashes
    // but leaves "/" itself whole.
    if (base.empty() || target.empty()) return false;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (target == base) return true;
    // The closing slash keeps "/srv/up" from matching "/srv/upload/x". The root already ends in
    // one, and a second would match nothing.
    const std::string prefix = base == "/" ? base : base + "/";
    return target.compare(0, prefix.size(), prefix) == 0;
}

std::string ResolveUploadPath(const std::string& uploadFolder, const std::string& urlPath) {
    // A std::string can carry a NUL that a C file call would stop at, so the path checked and the
    // path opened would differ.
    if (uploadFolder.empty() || urlPath.find('\0') != std::string::npos) return {};
    std::string joined = uploadFolder;
    if (joined.back() != '/') joined += '/';
    joined += urlPath;
    // The check runs on the joined path, so "../x" is resolved against the folder first and then
    // refused.
    if (!IsPathInsideFolder(uploadFolder, joined)) return {};
    return CanonicalLocalPath(joined);
}

CPageHeaders LocalFileHeadersOf(const char* url, const std::string& path) {
    CPageHeaders headers;
    // Starts out as not found; only a successful stat below turns the status into 200.
    headers.SetStatus(404, nullptr);
    headers.SetMimeType(CBrowserControl::MimeTypeFromUrl(url).c_str());
    headers.SetDownloadTime(0);
    struct stat info = {};
    if (!path.empty() && ::stat(path.c_str(), &info) == 0) {
        const std::int32_t size = SaturatingAdd32(0, static_cast<std::uint64_t>(info.st_size));
        headers.SetContentLength(size);
        headers.SetBytesReceived(size);
        headers.SetLastModified(TimeToFileTime(static_cast<std::int64_t>(info.st_mtime)));
        headers.SetStatus(200, nullptr);
    }
    return headers;
}

bool IsTextFile(const wchar_t* path, NarrowString& mimeType) {
    // This is also the answer wherever the bytes settle nothing: open failure, empty file, or
    // zeros without a byte-order mark.
    const bool sniffingOff = CPrefs::Global().m_useContentSniffing.m_value == 0;
    CFileHandle file;
    const int error = file.fopen(path ? path : L"", L"rb");
    if (error != 0) return sniffingOff;  // the open logged the failure
    unsigned char bytes[128];
    const std::size_t got = std::fread(bytes, 1, sizeof bytes, file.Get());
    file.fclose();
    if (got == 0) return sniffingOff;
    // The length tests keep a file of one or two bytes from being judged by array elements fread
    // never filled. The mark outranks the zero test because UTF-16 text is full of zeros: "A" is
    // FF FE 41 00.
    const bool byteOrderMark = (got >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) ||
                               (got >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) ||
                               (got >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE);
    bool hasZero = false;
    for (std::size_t i = 0; i < got; ++i) hasZero = hasZero || bytes[i] == 0;
    if (byteOrderMark || !hasZero) {
        if (mimeType.empty()) mimeType = "text/plain";
        return true;
    }
    return sniffingOff;
}

// ---- CBrowserControl -----------------------------------------------------------------

WideString CBrowserControl::GetLocalFile(CPage* page, int kind) {
    if (!page) return {};
    // Held to the end, so looking up the page's name, deriving one and storing it happen as one
    // step for others using this mutex.
    CThreadLock lock(g_theWeb.GetMutex());
    const CLink* link = page->GetOwnLink();
    WideString localPath = page->GetLocalFileName();
    if (localPath.empty() && link) {
        if (link->GetKind() != kLinkKind17 && link->GetScheme() == kSchemeFile) {
            localPath = UtfToWide(link->GetLocalPath());
        } else if (link->GetKind() != kLinkKind17 && link->GetScheme() == kSchemeUpload) {
            // Decoded like a file URL's path, so names with blanks or non-ASCII
            // letters are found; the folder check below runs on the result.
            const NarrowString pathPart = UtfAsString(PercentDecode(link->GetParsedUrlPart()));
            // An empty result leaves localPath empty, so nothing is stored on the page and a later
            // call tries again.
            const NarrowString resolved = ResolveUploadPath(WideToUtf8(CPrefs::Global().m_uploadDir), pathPart);
            if (resolved.empty()) {
                g_theLog.Log(kLogError, "CBrowserControl::GetLocalFile refused upload URL %hs outside the upload folder\n",
                             RedactUrlCredentials(link->GetUrlText()).c_str());
            } else {
                g_theLog.Log(kLogInfo, "CBrowserControl::GetLocalFile resolved upload URL %hs to %hs\n",
                             RedactUrlCredentials(link->GetUrlText()).c_str(), pathPart.c_str());
                localPath = Utf8ToWide(resolved);
            }
        } else {
            const NarrowString extension = LocalCopyExtension(UtfAsString(link->GetFileExtension()));
            // The page's address makes the name distinct among live pages. No separator is added
            // after the folder, so the preference has to end in a slash.
            localPath = Utf8ToWide(FormatString("%s%p.%s", TempFolder().c_str(), static_cast<const void*>(page),
                                                extension.c_str()));
        }
        if (!localPath.empty()) page->SetLocalFileName(localPath);
    }

    if (kind == kLocalFileDom) {
        // The DOM copy of a user's own file never lands beside that file.
        if (IsLocalScheme(link)) {
            return Utf8ToWide(FormatString("%s%p.dom", TempFolder().c_str(), static_cast<const void*>(page)));
        }
        // The suffix is appended, not exchanged: "x.htm" becomes "x.htm.dom".
        return localPath.empty() ? localPath : localPath + L".dom";
    }
    return localPath;
}

CPageHeaders CBrowserControl::GetLocalFileHeaders(const char* url) {
    return LocalFileHeadersOf(url, UtfAsString(CUrlParser::FileUrlToPath(url ? url : "")));
}

NarrowString CBrowserControl::MimeTypeFromUrl(const char* url) {
    CUrlParser parsed(url ? url : "");
    const UtfString& extension = GetUrlExtension(parsed);
    if (extension.empty()) return "text/html";
    const NarrowString withDot = UtfAsString(extension);
    // The registry is asked without the dot, the table below with it. substr(1) is valid because
    // the empty extension has already returned.
    const NarrowString preferred = GetMimeTypeRegistry()->PreferredMimeType(withDot.substr(1));
    if (!preferred.empty()) return preferred;
    return MimeTypeFromExtension(withDot);
}

NarrowString CBrowserControl::MimeTypeFromExtension(const NarrowString& extension) {
    const char* type = LocalExtensionMimeType(extension);
    return type ? NarrowString(type) : NarrowString();
}
