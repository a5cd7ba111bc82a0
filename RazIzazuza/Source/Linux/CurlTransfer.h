// The helpers of the browser control's HTTP transfers (DownloadPage,
// DownloadForm, DownloadHeaders and SetupCurl are CBrowserControl members
// defined in CurlTransfer.cpp).
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <string>

#include "Crawl/PageHeaders.h"

class CPage;

// The page status a failed curl_easy_perform leaves in the headers.
int CurlErrToHttpStatus(CURL* handle, CURLcode error);

// After a successful perform: the status code from the handle, and for a page
// the redirect target when libcurl followed one.
void ReadTransferInfo(CURL* handle, CPageHeaders& headers, CPage* page);

// The server-response time-out: PageTimeout / 1000 seconds, at most 2.
long ServerResponseTimeoutSeconds(std::int64_t pageTimeoutMs);

// The URL with any user name and password taken out, for log lines.
std::string RedactUrlCredentials(const char* url);

// Frees the one request-header list; Term calls it.
void FreeSharedRequestHeaders();

// The one "Accept" line every request sends.
inline constexpr const char* kTransferAcceptHeader =
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
