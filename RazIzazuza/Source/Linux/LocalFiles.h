// Helpers behind CBrowserControl's local copies and local files
// (GetLocalFile, GetLocalFileHeaders, MimeTypeFromUrl and
// MimeTypeFromExtension are CBrowserControl members defined in
// LocalFiles.cpp).
#pragma once

#include <string>

#include "Crawl/PageHeaders.h"
#include "Fetch/UrlParser.h"
#include "Foundation/EngineTypes.h"

// The extension of a parsed URL with its dot, from the last path segment of a
// special-scheme URL; cached in the record. Query and fragment never count.
const UtfString& GetUrlExtension(CUrlParser& url);

// The extension a local copy is named with, from a URL extension without its
// dot: "exe" and "com" become "bin", "js" "qvxjs", none "htm"; case counts.
std::string LocalCopyExtension(const std::string& urlExtension);

// The path with "." and ".." segments and repeated "/" resolved, symbolic
// links of the existing part followed; empty when it cannot be worked out.
std::string CanonicalLocalPath(const std::string& path);

// Whether `path` lies inside `folder` once both are canonical.
bool IsPathInsideFolder(const std::string& folder, const std::string& path);

// The file an upload URL's decoded path part names inside the upload folder;
// empty when it would lie outside the folder (or holds a NUL) or there is no
// folder.
std::string ResolveUploadPath(const std::string& uploadFolder, const std::string& urlPath);

// Headers of the local file at path for the URL that names it: 404 when it
// cannot be read, else 200 with its size and modification time; the type
// comes from the URL.
CPageHeaders LocalFileHeadersOf(const char* url, const std::string& path);

// Whether the local file looks like text: a byte-order mark or no zero byte in
// its first 128 bytes (an empty MIME type then becomes "text/plain"). A file
// that cannot be read, or holds zeros, is text only while content sniffing is
// off.
bool IsTextFile(const wchar_t* path, NarrowString& mimeType);
