/*
 * Turns what libcurl hands over during a transfer into the header record, the hash and the local
 * copy, all held in one TransferState. Header lines arrive one by one; a status line clears the
 * record, and the blank line that ends a response moves the redirect walk on. Body bytes are held
 * back until there are enough to sniff, then hashed and written in the mode chosen from them. A
 * callback ends the transfer by returning a count other than the one it was given, and the reason
 * stays in the state. ResetBody comes before a body that is started again, and FinishTransferWrite
 * after the last byte.
 */
#include "Linux/TransferCallbacks.h"

#include <curl/curl.h>

#include <locale.h>
#include <strings.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "Fetch/MimeSniff.h"
#include "Fetch/MimeType.h"
#include "Fetch/UrlParser.h"
#include "Foundation/DateTime.h"
#include "Foundation/DebugLog.h"
#include "Foundation/HostInterface.h"
#include "Foundation/StringFormat.h"
#include "Foundation/StringPool.h"
#include "Linux/BrowserControl.h"
#include "Linux/CurlTransfer.h"

namespace {

// Longest word or text the header callback keeps from one line.
constexpr std::size_t kMaxHeaderWord = 1024;

// The first blank-delimited word after the label, at most kMaxHeaderWord bytes.
std::string WordAfter(const char* at) {
    while (*at && std::isspace(static_cast<unsigned char>(*at))) ++at;
    const char* end = at;
    while (*end && !std::isspace(static_cast<unsigned char>(*end)) && static_cast<std::size_t>(end - at) < kMaxHeaderWord)
        ++end;
    return std::string(at, end);
}

// The rest of the line after the label, leading blanks skipped, without the
// line end; at most kMaxHeaderWord bytes.
std::string RestOfLine(const char* at) {
    while (*at && std::isspace(static_cast<unsigned char>(*at))) ++at;
    const char* end = at;
    while (*end && *end != '\r' && *end != '\n' && static_cast<std::size_t>(end - at) < kMaxHeaderWord) ++end;
    return std::string(at, end);
}

// Points just past the label, or gives null when the line lacks it. Case is ignored because HTTP
// header names have none: HTTP/2 servers send "content-type:".
const char* AfterLabel(const char* line, const char* label) {
    const char* found = FindNoCase(line, label);
    return found ? found + std::strlen(label) : nullptr;
}

// A status line starts with "HTTP/"; a header value that merely contains the
// prefix is an ordinary header.
bool IsStatusLine(const char* line) { return strncasecmp(line, "HTTP/", 5) == 0; }

// The reason phrase of a status line: the text after the code, empty when none.
std::string ReasonPhrase(const char* line) {
    const char* at = line;
    while (*at && *at != ' ') ++at;  // the protocol word
    char phrase[kMaxHeaderWord + 1] = {};
    // The skipped code is not counted by sscanf, so 1 means that a phrase was read: "HTTP/1.1 404
    // Not Found" gives "Not Found", "HTTP/2 200" gives the empty string. The width 1024 must stay
    // one below the size of the buffer, which also holds the closing NUL.
    if (std::sscanf(at, "%*d %1024[^\r\n]", phrase) != 1) return {};
    return phrase;
}

// Names that OnHeader keeps out of the general SetHeader store. AddHeaderField still records them.
bool IsSkippedHeaderName(const std::string& name) {
    static const char* const s_names[] = {"Cookie", "ETag", "Content-Type", "Content-Length",
                                          "Last-Modified", "Expires", "Location"};
    for (const char* skipped : s_names) {
        if (name == skipped) return true;
    }
    return false;
}

bool IsUtf16Charset(const CPooledString& charset) {
    return strcasecmp(charset.c_str(), "utf-16le") == 0 || strcasecmp(charset.c_str(), "utf-16be") == 0;
}

// Picks the write mode from the type, the charset and the first bytes. FlushPending calls it once
// per body, before the first WriteBlock, which relies on the mode being set.
void DecideWriteMode(TransferState& state, const unsigned char* data, std::size_t length) {
    CPageHeaders& headers = state.m_headers;
    const std::size_t sniffLength = std::min(length, kTransferSniffBytes);
    if (headers.GetMimeType().IsEmpty() || headers.GetContentTypeCount() >= 2) {
        MimeSniffResource resource;
        const MimeTypeRecord sniffed =
            SniffMimeType(resource, headers.GetMimeType().Get(), true, data, sniffLength, false);
        const UtfString essence = GetMimeTypeEssence(sniffed);
        if (!essence.empty()) headers.SetMimeType(reinterpret_cast<const char*>(essence.c_str()));
    }

    int unitWidth = 1;
    // A UTF-16 byte order mark, or a UTF-16 charset below, forces kWriteBytes: single CR and LF
    // bytes put between two-byte units would shift everything after them.
    if (length >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF))) unitWidth = 2;
    if (IsUtf16Charset(headers.GetCharset())) unitWidth = 2;

    // Read only after the sniffed type has been stored, so that the choice below follows the
    // corrected type.
    const char* mime = headers.GetMimeType().c_str();
    state.m_breakChar = 0;
    if (unitWidth == 1 && std::strncmp(mime, "text/css", 8) == 0) {
        // CR and LF are counted apart, so a CR LF pair counts twice: 11 such lines give 22 and
        // reach the threshold of 21, while 10 give 20 and do not. Below it the sheet counts as
        // packed and gets a line end after each '}', so "a{}b{}" is stored as two lines.
        int lineEnds = 0;
        for (std::size_t i = 0; i < sniffLength; ++i) {
            if (data[i] == '\r' || data[i] == '\n') ++lineEnds;
        }
        if (lineEnds >= kStyleSheetLineEndThreshold) {
            state.m_writeMode = kWriteText;
        } else {
            state.m_writeMode = kWriteStyleSheet;
            state.m_breakChar = '}';
        }
    } else if (unitWidth == 1 && std::strncmp(mime, "text/", 5) == 0) {
        state.m_writeMode = kWriteText;
    } else {
        state.m_writeMode = kWriteBytes;
    }
}

// Appends to the local copy within m_outputLimit. False means the transfer must end, with either
// m_writeFailed or m_stop telling why. Without an output file it succeeds and counts nothing.
bool WriteOut(TransferState& state, const char* bytes, std::size_t count) {
    if (!state.m_output || count == 0) return true;
    bool full = false;
    // With a limit of 10 and 8 bytes written, a block of 5 is cut to 2 and the transfer stops. A
    // block that exactly fills the limit still succeeds; only a further byte sets m_stop, so a
    // body of just the limit's size ends normally.
    if (state.m_outputLimit != 0 && count > state.m_outputLimit - state.m_outputBytes) {
        count = static_cast<std::size_t>(state.m_outputLimit - state.m_outputBytes);
        full = true;
    }
    if (count != 0 && std::fwrite(bytes, 1, count, state.m_output) != count) {
        state.m_writeFailed = true;
        state.m_writeError = errno;
        return false;
    }
    state.m_outputBytes += count;
    if (full) {
        state.m_stop = state.m_limitStop;
        return false;
    }
    return true;
}

// Hashes and writes one block in the decided mode.
bool WriteBlock(TransferState& state, const unsigned char* data, std::size_t length) {
    const bool textMode = state.m_writeMode == kWriteText || state.m_writeMode == kWriteStyleSheet;
    // The hash takes the bytes as received, before line ends are changed and before WriteOut cuts
    // at the limit.
    state.m_hash = HashBytes(state.m_hash, data, length, textMode);

    if (state.m_writeMode == kWriteBytes) return WriteOut(state, reinterpret_cast<const char*>(data), length);

    std::string out;
    out.reserve(length + length / 8 + 4);
    if (state.m_writeMode == kWriteText) {
        // A CR writes nothing by itself; the byte after it decides. "a\r\nb" gets its CR LF from
        // the LF, "a\rb" gets it just before the b. m_previousChar carries the last byte into the
        // next block, so a pair split between two blocks still gives one line end.
        std::int32_t previous = state.m_previousChar;
        for (std::size_t i = 0; i < length; ++i) {
            const unsigned char c = data[i];
            if (c == '\n') {
                out += "\r\n";
            } else if (c != '\r') {
                if (previous == '\r') out += "\r\n";
                out += static_cast<char>(c);
            }
            previous = c;
        }
        state.m_previousChar = previous;
    } else {
        for (std::size_t i = 0; i < length; ++i) {
            out += static_cast<char>(data[i]);
            if (data[i] == static_cast<unsigned char>(state.m_breakChar)) out += "\r\n";
        }
    }
    return WriteOut(state, out.data(), out.size());
}

// Decides the mode on the held bytes and writes them. The swap empties m_pending, so they cannot
// be written a second time.
bool FlushPending(TransferState& state) {
    std::string pending;
    pending.swap(state.m_pending);
    const auto* bytes = reinterpret_cast<const unsigned char*>(pending.data());
    DecideWriteMode(state, bytes, pending.size());
    return WriteBlock(state, bytes, pending.size());
}

}  // namespace

// m_headerBytes, the output limit and the redirect walk are left as they are: the header cap
// counts across all responses of the transfer, not per body.
void TransferState::ResetBody(std::uint64_t hashStart) {
    m_writeMode = kWriteUndecided;
    m_breakChar = 0;
    m_previousChar = -1;
    m_hash = hashStart;
    m_pending.clear();
    m_writeFailed = false;
    m_outputBytes = 0;
    m_stop = TransferStop::kNone;
    m_headers.SetBytesReceived(0);
}

std::int32_t SaturatingAdd32(std::int32_t value, std::uint64_t add) {
    // Both operands are at most INT32_MAX before they are added, so the 64-bit sum cannot
    // overflow: 2147483000 plus 1000 gives 2147484000, which comes back as 2147483647.
    const std::int64_t sum = static_cast<std::int64_t>(value) +
                             static_cast<std::int64_t>(std::min<std::uint64_t>(add, INT32_MAX));
    return static_cast<std::int32_t>(std::min<std::int64_t>(sum, INT32_MAX));
}

// On false, out keeps its old value.
bool ParseHttpDate(const char* line, const char* label, EngineTimestamp& out) {
    const char* at = AfterLabel(line, label);
    if (!at) return false;
    // libcurl reads the three forms HTTP allows (RFC 1123, RFC 850, asctime)
    // without the locale; -1 is its "unreadable".
    const time_t seconds = curl_getdate(at, nullptr);
    if (seconds == -1) return false;
    out = TimeToFileTime(static_cast<std::int64_t>(seconds));
    return true;
}

namespace {

// A fragment is never sent to the server, so addresses that differ only in it are the same request
// and must compare equal in the walk.
std::string WithoutFragment(std::string url) {
    const std::size_t hash = url.find('#');
    if (hash != std::string::npos) url.erase(hash);
    return url;
}

}  // namespace

void StartRedirectWalk(TransferState& state, const char* url) {
    if (url) state.m_startUrl = WithoutFragment(url);
    state.m_currentUrl = state.m_startUrl;
    // The start counts as requested, so a redirect straight back to it is already a cycle.
    state.m_requestedUrls = {state.m_currentUrl};
    state.m_redirectLoop = false;
    state.m_knownTarget = nullptr;
}

// Mirrors in the state the redirect that curl is about to follow. It answers true for anything
// that is not a usable redirect: another code such as 304, no Location, or a target that does not
// parse. The walk then stays where it is.
bool AdvanceRedirectWalk(TransferState& state) {
    const int code = state.m_responseCode;
    if (code != 301 && code != 302 && code != 303 && code != 307 && code != 308) return true;
    const std::string location = state.m_headers.GetLocation().c_str();
    if (location.empty()) return true;
    // A relative Location is resolved against the address that sent it, not against the start of
    // the walk.
    const CUrlParser target(location.c_str(), state.m_currentUrl.c_str());
    if (!target.IsUsable()) return true;
    const std::string next = WithoutFragment(UtfAsString(target.m_href));
    // Moved before the cycle check, so that after a cycle m_currentUrl names the repeated address.
    // For A to B to A the second insert of A fails and the walk ends at A.
    state.m_currentUrl = next;
    if (state.m_requestedUrls.insert(next).second) return true;
    state.m_redirectLoop = true;
    return false;
}

bool FollowAnsweredRedirects(TransferState& state) {
    if (!state.m_page || CFirstResponseOnly::IsOn()) return false;
    // The steps below are only a trial. Both values are put back when the chain ends at an address
    // without an answer; otherwise curl's own redirect to these addresses would look like a cycle.
    const std::string current = state.m_currentUrl;
    const std::set<std::string> requested = state.m_requestedUrls;
    for (;;) {
        const std::string next = g_theWeb.AwaitRedirectAnswer(state.m_currentUrl);
        if (next.empty()) break;
        state.m_currentUrl = next;
        // The set also holds the start, hence the minus 1: 15 redirects make 16 entries and pass,
        // a 16th makes 17 and ends the walk.
        if (!state.m_requestedUrls.insert(next).second ||
            static_cast<long>(state.m_requestedUrls.size()) - 1 > kTransferMaxRedirects) {
            state.m_redirectLoop = true;
            return true;
        }
        state.m_knownTarget = state.m_page->GetAnsweredRedirectTarget(next.c_str());
        if (state.m_knownTarget) return true;
    }
    // The known part leads to an address nobody asked yet; curl goes on from
    // where the walk was.
    state.m_currentUrl = current;
    state.m_requestedUrls = requested;
    return false;
}

void ResetResponseHeaders(CPageHeaders& headers) {
    headers.ResetResponseHeaders();
}

UtfString RealmFromAuthenticateValue(const char* value) {
    if (!value) return {};
    const unsigned char* at = reinterpret_cast<const unsigned char*>(value);
    while (*at && std::isspace(*at)) ++at;
    while (*at && !std::isspace(*at)) ++at;  // the scheme word
    while (*at && std::isspace(*at)) ++at;
    // Only a realm directly after the scheme is read. Basic realm="My Site" gives My Site; a
    // Digest value that begins with qop gives the empty string.
    if (std::strncmp(reinterpret_cast<const char*>(at), "realm", 5) != 0) return {};
    at += 5;
    while (*at && std::isspace(*at)) ++at;
    if (*at != '=') return {};
    ++at;
    while (*at && std::isspace(*at)) ++at;
    // A quoted realm runs to the next quote, or to the end of the text when there is none; an
    // unquoted one ends at the first blank.
    const unsigned char* start = at;
    if (*at == '"') {
        start = ++at;
        while (*at && *at != '"') ++at;
    } else {
        while (*at && !std::isspace(*at)) ++at;
    }
    return UtfString(start, at);
}

// A body shorter than kTransferSniffBytes has been held back entirely until now. The result of the
// flush shows in m_writeFailed and m_stop, which are tested next. A stop for kBodyLimitReached
// also answers false, so the caller has to look at m_stop to tell it from a failure.
bool FinishTransferWrite(TransferState& state) {
    if (state.m_writeMode == kWriteUndecided && !state.m_pending.empty()) FlushPending(state);
    return !state.m_writeFailed && state.m_stop == TransferStop::kNone;
}

// ---- The callbacks -------------------------------------------------------------------

int CBrowserControl::OnProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A non-zero answer makes libcurl abort the transfer.
    const int hostState = HostGetCrawlerState();
    return (hostState == kCrawlerCancelRequested || hostState == kCrawlerShuttingDown) ? 1 : 0;
}

// Called by libcurl once per header line, for every response of the transfer, redirects included.
// Returning 0 instead of n aborts it.
std::size_t CBrowserControl::OnHeader(char* text, std::size_t size, std::size_t count, void* user) {
    const std::size_t n = size * count;
    auto& state = *static_cast<TransferState*>(user);
    // An endless header stream (or endless interim responses) ends here.
    state.m_headerBytes += n;
    if (state.m_headerBytes > kTransferHeaderCap) {
        state.m_stop = TransferStop::kHeadersTooLarge;
        return 0;
    }
    CPageHeaders& headers = state.m_headers;
    // The line as a C text: a NUL inside it ends it.
    const std::string copy(text, strnlen(text, n));
    const char* line = copy.c_str();

    if (IsStatusLine(line)) {
        // Zeroed first, so that a status line without a readable number does not leave the code of
        // the previous response. The reset must come before anything of this response is stored.
        // m_headerFields is not cleared here and gathers the fields of all responses.
        state.m_responseCode = 0;
        std::sscanf(line, "%*s %d", &state.m_responseCode);
        const std::string phrase = ReasonPhrase(line);
        ResetResponseHeaders(headers);
        headers.SetStatusText(phrase.c_str());
    }

    if (const char* at = AfterLabel(line, "Content-Length:")) {
        char* end = nullptr;
        const long long length = std::strtoll(at, &end, 10);
        // Without digits the stored length is left alone. A larger value is clamped: 5000000000
        // becomes 2147483647.
        if (end != at) {
            headers.SetContentLength(static_cast<std::int32_t>(std::clamp<long long>(length, INT32_MIN, INT32_MAX)));
        }
    }
    if (const char* at = AfterLabel(line, "Content-Type:")) {
        if (headers.GetContentTypeCount() == 0) headers.SetContentType(MakeUtf(RestOfLine(at)), kContentTypeFromResponse);
    }
    if (const char* at = AfterLabel(line, "Location:")) headers.SetLocation(WordAfter(at).c_str());
    if (const char* at = AfterLabel(line, "ETag:")) headers.SetETag(WordAfter(at).c_str());
    if (const char* at = AfterLabel(line, "Server:")) {
        const std::string server = WordAfter(at);
        // Only servers known to fold case may have their URLs compared without it; most do not.
        if (FindNoCase(server.c_str(), "Microsoft-IIS")) headers.SetFlag(kHeaderFlagCaseInsensitive, true);
        if (FindNoCase(server.c_str(), "IBM_HTTP_Server")) headers.SetFlag(kHeaderFlagIbmServer, true);
    }
    EngineTimestamp when = 0;
    if (FindNoCase(line, "Last-Modified:") && ParseHttpDate(line, "Last-Modified:", when)) headers.SetLastModified(when);
    if (FindNoCase(line, "Expires:") && ParseHttpDate(line, "Expires:", when)) headers.SetExpires(when);
    // The label is also the tail of "Set-Cookie:". WordAfter stops at the first blank, so "a=1;
    // Path=/" is kept as "a=1;" and the attributes are dropped.
    if (const char* at = AfterLabel(line, "Cookie:")) {
        const std::string cookie = WordAfter(at);
        if (!cookie.empty()) headers.AddCookie(cookie.c_str());
    }

    // The blank line ends one response's headers, so its code and Location are both known here and
    // curl has not yet sent the next request.
    if (copy == "\r\n" || copy == "\n") {
        const std::string before = state.m_currentUrl;
        const bool advanced = AdvanceRedirectWalk(state);
        // A page that redirects to itself leaves the address unchanged, so the failed advance has
        // to count as a redirect too. The answer is noted before any of the returns below, as
        // other walks may be waiting for it in AwaitRedirectAnswer.
        const bool redirected = !advanced || state.m_currentUrl != before;
        if (state.m_page) g_theWeb.NoteRedirectAnswer(before, redirected ? state.m_currentUrl : std::string());
        if (!advanced) {
            g_theLog.Log(kLogDetail, "CBrowserControl::OnHeader redirect cycle back to %hs\n",
                         RedactUrlCredentials(state.m_currentUrl.c_str()).c_str());
            return 0;
        }
        // The crawl has that page's answer already: no second download.
        if (state.m_page && state.m_currentUrl != before) {
            state.m_knownTarget = state.m_page->GetAnsweredRedirectTarget(state.m_currentUrl.c_str());
            if (state.m_knownTarget) {
                g_theLog.Log(kLogDetail, "CBrowserControl::OnHeader redirect to downloaded page %hs\n",
                             RedactUrlCredentials(state.m_currentUrl.c_str()).c_str());
                return 0;
            }
            // Another walk went this way already: no second request.
            if (FollowAnsweredRedirects(state)) {
                g_theLog.Log(kLogDetail, "CBrowserControl::OnHeader redirect answered already, ends at %hs\n",
                             RedactUrlCredentials(state.m_currentUrl.c_str()).c_str());
                return 0;
            }
        }
    }

    const std::size_t colon = copy.find(':');
    if (colon != std::string::npos) {
        const std::string name = copy.substr(0, colon);
        const std::string value = copy.substr(colon + 1);
        if (!IsSkippedHeaderName(name)) headers.SetHeader(MakeUtf(name), MakeUtf(value));
        AddHeaderField(state, name, value);
    }
    return n;
}

// Drops the line end but keeps the blank after the colon: "X-A: 1" is stored with the value " 1".
void CBrowserControl::AddHeaderField(TransferState& state, const std::string& name, const std::string& value) {
    std::string kept = value;
    if (kept.size() > 2 && kept.compare(kept.size() - 2, 2, "\r\n") == 0) kept.resize(kept.size() - 2);
    state.m_headerFields.emplace(name, std::move(kept));
}

std::size_t CBrowserControl::OnWrite(char* data, std::size_t size, std::size_t count, void* user) {
    const std::size_t n = size * count;
    auto& state = *static_cast<TransferState*>(user);
    state.m_headers.SetBytesReceived(SaturatingAdd32(state.m_headers.GetBytesReceived(), n));
    // Here 0 equals the count given, so libcurl does not take it for an error.
    if (n == 0) return 0;

    if (state.m_writeMode == kWriteUndecided) {
        // The bytes are reported as taken although nothing is written yet. With two chunks of 1000
        // the first is only held; the second brings the total past 1445 and all 2000 are decided
        // on and written together.
        state.m_pending.append(data, n);
        if (state.m_pending.size() < kTransferSniffBytes) return n;
        return FlushPending(state) ? n : 0;
    }
    return WriteBlock(state, reinterpret_cast<const unsigned char*>(data), n) ? n : 0;
}
