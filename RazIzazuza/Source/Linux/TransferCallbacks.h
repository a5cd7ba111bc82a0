// The per-transfer record that libcurl's callbacks fill, and the helpers the
// header and write callbacks share. The callbacks themselves are static
// members of CBrowserControl (OnProgress, OnHeader, OnWrite).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "Crawl/PageHeaders.h"
#include "Foundation/EngineTypes.h"
#include "Foundation/FileHandle.h"

class CPage;

// How the write callback stores a body.
enum TransferWriteMode : std::int32_t {
    kWriteUndecided = 0,
    kWriteBytes = 1,     // as received
    kWriteText = 2,      // line ends made CR LF
    kWriteStyleSheet = 3 // a line end after each break character
};

// Bytes the write callback gathers before it sniffs the type and picks the
// mode, so that chunked bodies are judged on the same bytes as plain ones.
inline constexpr std::size_t kTransferSniffBytes = 1445;
// A style sheet whose first bytes hold this many CR or LF is kept as lines.
inline constexpr int kStyleSheetLineEndThreshold = 21;

// The most a local copy may hold; a response that would make it larger ends
// with status 906.
inline constexpr std::uint64_t kTransferBodyCap = 64ull * 1024 * 1024;
// The most header bytes one transfer takes in, interim and redirect
// responses included.
inline constexpr std::uint64_t kTransferHeaderCap = 256 * 1024;
// Redirects one walk follows; past them the walk ends as a cycle would.
inline constexpr long kTransferMaxRedirects = 15;

// Why a callback stopped a transfer (libcurl then reports a write error).
enum class TransferStop : std::int32_t {
    kNone = 0,
    kBodyTooLarge = 1,     // the copy reached its cap
    kBodyLimitReached = 2, // the copy holds all the caller reads: complete
    kHeadersTooLarge = 3,  // past kTransferHeaderCap
};

struct TransferState {
    std::int32_t m_writeMode = kWriteUndecided;
    char m_breakChar = 0;
    std::int32_t m_previousChar = -1;
    // Every response header line with a colon, all of them: a name may come
    // back several times (Set-Cookie).
    std::multimap<std::string, std::string> m_headerFields;
    std::uint64_t m_hash = 0;
    // Null for a headers-only transfer.
    FILE* m_output = nullptr;
    CPageHeaders m_headers;

    // Body bytes held back until kTransferSniffBytes have come (or the body
    // ends) while the mode is undecided.
    std::string m_pending;
    // Set when a write to the local copy failed, with its errno.
    bool m_writeFailed = false;
    int m_writeError = 0;

    // Bytes the copy may hold (0: no limit) and what reaching it means:
    // kBodyTooLarge, or kBodyLimitReached for a caller that reads only a
    // head of the body.
    std::uint64_t m_outputLimit = 0;
    TransferStop m_limitStop = TransferStop::kBodyTooLarge;
    std::uint64_t m_outputBytes = 0;
    std::uint64_t m_headerBytes = 0;
    TransferStop m_stop = TransferStop::kNone;

    // Redirect walk of this transfer: the address of the current request and
    // every address requested so far (without fragments). A redirect back to
    // one of them ends the transfer before it is sent again.
    std::string m_startUrl;
    std::string m_currentUrl;
    std::set<std::string> m_requestedUrls;
    int m_responseCode = 0;
    bool m_redirectLoop = false;
    // The page a whole-page transfer is for (null otherwise), and whether the
    // page of the crawl whose answer ended the walk (see
    // CPage::GetAnsweredRedirectTarget).
    CPage* m_page = nullptr;
    CPage* m_knownTarget = nullptr;

    // Starts a new body on the same record: the copy's bytes, hash, mode and
    // count go back to their start (the file itself is rewound by the caller).
    void ResetBody(std::uint64_t hashStart);
};

// Reads an HTTP date (RFC 1123, RFC 850 or asctime form) after `label`, which
// is looked for without regard to case. The date is taken as UTC.
bool ParseHttpDate(const char* line, const char* label, EngineTimestamp& out);

// Starts the redirect walk at url (null: again at the last start).
void StartRedirectWalk(TransferState& state, const char* url);
// At the end of one response's headers: follows a redirect in the walk. False
// when its target was requested already by this transfer (a cycle).
bool AdvanceRedirectWalk(TransferState& state);
// Before a page's transfer asks for the walk's current address: follows the
// redirects the crawl was answered already from there on, as the header
// callback would. True when they end the walk without a request: at a page
// the crawl has answered (m_knownTarget), or in a cycle or a chain too long
// (m_redirectLoop). False leaves the walk where it was, with the calling
// thread asking the first address of it that has no answer (another walk's
// request for an address is waited for instead of made again).
bool FollowAnsweredRedirects(TransferState& state);

// Clears a headers record for a new response.
void ResetResponseHeaders(CPageHeaders& headers);

// The realm of a 401 response: only when "realm" is the first parameter after
// the scheme word; empty otherwise.
UtfString RealmFromAuthenticateValue(const char* value);

// Decides the mode when still undecided and writes what is held back; the
// transfer calls it once the body has ended. False when the write failed.
bool FinishTransferWrite(TransferState& state);

// Adds to a 32-bit counter without passing INT32_MAX.
std::int32_t SaturatingAdd32(std::int32_t value, std::uint64_t add);
