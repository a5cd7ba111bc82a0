// libcurl's three callbacks fed by hand: header lines into the response record,
// body blocks into the local copy, and the cancel check.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "Foundation/DateTime.h"
#include "Foundation/HostInterface.h"
#include "Foundation/StringPool.h"
#include "Linux/BrowserControl.h"
#include "Linux/TransferCallbacks.h"
#include "MinimalBrowserControl.h"
#include "TestHost.h"

namespace {

// Counted in 100 ns ticks since 1601: 784111777 Unix seconds plus the 11644473600 between 1601 and
// 1970 make 12428585377 seconds, times 10,000,000.
constexpr EngineTimestamp kNov1994 = 124285853770000000;  // Sun, 06 Nov 1994 08:49:37 GMT

// libcurl aborts a transfer when a header callback returns anything but the size it was given, so
// each line must be reported as fully taken. The copy is there because the callback takes a
// writable buffer. A failed ASSERT leaves only this helper, and the calling test goes on.
void FeedHeader(TransferState& state, const std::string& line) {
    std::string copy = line;
    ASSERT_EQ(CBrowserControl::OnHeader(copy.data(), 1, copy.size(), &state), copy.size());
}

// Adds the line end that libcurl delivers with each header line. An empty string therefore becomes
// the bare CR LF that closes a header block.
void FeedHeaders(TransferState& state, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) FeedHeader(state, line + "\r\n");
}

// Makes a std::string so that comparisons go by content and failures print readable text.
std::string Text(const CPooledString& text) { return text.c_str(); }

// ---- Header lines --------------------------------------------------------------------

TEST(OnHeader, FirstContentTypeWinsAndRecordHoldsTheResponse) {
    TransferState state;
    FeedHeaders(state, {"HTTP/1.1 200 Fine Thanks", "Content-Type: text/html; charset=ISO-8859-1",
                        "Content-Type: image/png", "Content-Length: 1234", "ETag: \"abc\" extra",
                        "X-Thing: v"});
    const CPageHeaders& headers = state.m_headers;
    EXPECT_EQ(Text(headers.GetStatusText()), "Fine Thanks");
    EXPECT_EQ(Text(headers.GetMimeType()), "text/html");
    // The second Content-Type neither replaces the type nor raises the count.
    EXPECT_EQ(headers.GetContentTypeCount(), 1);
    EXPECT_EQ(headers.GetContentLength(), 1234);
    // The tag keeps its quotes, and what follows the closing quote is cut off.
    EXPECT_EQ(Text(headers.GetETag()), "\"abc\"");
    // Other lines keep their value as it came, leading blank and line end too.
    EXPECT_EQ(Text(headers.GetHeader(MakeUtf("x-thing"))), " v\r\n");
    // Content-Type has its own field in the record and cannot be found through the general lookup
    // by name.
    EXPECT_TRUE(headers.GetHeader(MakeUtf("content-type")).IsEmpty());
    EXPECT_EQ(state.m_headerFields.count("X-Thing"), 1u);
    // This second store drops the line end but keeps the leading blank, unlike the value in the
    // record above.
    EXPECT_EQ(state.m_headerFields.find("X-Thing")->second, " v");
}

TEST(OnHeader, StatusLineOnlyWhereALineStartsWithIt) {
    TransferState state;
    // A status line starts the record afresh. If the text inside X-Note or x-other counted as one,
    // the type and cookie read before it would be lost and the status text would change, which the
    // three checks would show.
    FeedHeaders(state, {"HTTP/1.1 200 OK", "Content-Type: text/plain", "Set-Cookie: a=1",
                        "X-Note: HTTP/1.1 200 OK", "x-other: http/1.0 404 Gone"});
    EXPECT_EQ(Text(state.m_headers.GetMimeType()), "text/plain");
    ASSERT_EQ(state.m_headers.GetCookies().size(), 1u);
    EXPECT_EQ(Text(state.m_headers.GetStatusText()), "OK");
}

TEST(OnHeader, RedirectThenOkKeepsOnlyTheLastResponse) {
    TransferState state;
    // The second status line must clear what the redirect left behind. A kept Location would make
    // the final page look like another redirect, and since the first Content-Type wins, a kept
    // text/plain would block text/html.
    FeedHeaders(state, {"HTTP/1.1 302 Found", "Location: /next", "Content-Type: text/plain", "Set-Cookie: a=1",
                        "Server: Apache/2.4", "", "HTTP/1.1 200 OK", "Content-Type: text/html"});
    const CPageHeaders& headers = state.m_headers;
    EXPECT_EQ(Text(headers.GetStatusText()), "OK");
    EXPECT_TRUE(headers.GetLocation().IsEmpty());
    EXPECT_EQ(Text(headers.GetMimeType()), "text/html");
    EXPECT_TRUE(headers.GetCookies().empty());
    EXPECT_EQ(headers.GetFlags(), 0);
    // The cookie engine still sees every line of every response.
    EXPECT_EQ(state.m_headerFields.count("Set-Cookie"), 1u);
}

TEST(OnHeader, Http2StatusWithoutReasonLeavesTheTextEmpty) {
    TransferState state;
    // HTTP/2 sends no reason phrase. The 301 line comes first so that a leftover "Moved" would
    // show, and with no blank line between the two, the status line alone has to start the new
    // response.
    FeedHeaders(state, {"HTTP/1.1 301 Moved", "HTTP/2 200", "content-type: text/css"});
    EXPECT_TRUE(state.m_headers.GetStatusText().IsEmpty());
    EXPECT_EQ(Text(state.m_headers.GetMimeType()), "text/css");
}

TEST(OnHeader, ServerFlags) {
    struct Case {
        const char* server;
        std::uint8_t flags;
    };
    const Case cases[] = {
        // Only a server known to fold case has its URLs compared without it.
        {"Server: Apache/2.4", 0},
        {"Server: apache", 0},
        {"Server: IBM_HTTP_Server", kHeaderFlagIbmServer},
        {"Server: nginx/1.22", 0},
        {"Server: Microsoft-IIS/10.0", kHeaderFlagCaseInsensitive},
        {"Server: microsoft-iis/8.5", kHeaderFlagCaseInsensitive},
    };
    for (const Case& c : cases) {
        // A fresh state for each case keeps one server's flags from reaching the next.
        TransferState state;
        FeedHeaders(state, {"HTTP/1.1 200 OK", c.server});
        EXPECT_EQ(state.m_headers.GetFlags(), c.flags) << c.server;
    }
}

TEST(OnHeader, CookiesEnterAsTheirFirstPair) {
    TransferState state;
    FeedHeaders(state, {"HTTP/1.1 200 OK", "Set-Cookie: id=7; Path=/", "Set-Cookie: two=2; HttpOnly"});
    const auto& cookies = state.m_headers.GetCookies();
    ASSERT_EQ(cookies.size(), 2u);
    // The stored text runs through the first semicolon and includes it, so "id=7; Path=/" becomes
    // "id=7;" and the attributes are left out.
    EXPECT_EQ(UtfAsString(cookies[0]), "id=7;");
    EXPECT_EQ(UtfAsString(cookies[1]), "two=2;");
    // Both lines reach the cookie engine, not only the last.
    EXPECT_EQ(state.m_headerFields.count("Set-Cookie"), 2u);
}

TEST(OnHeader, ContentLengthSaturates) {
    TransferState state;
    // 99999999999 does not fit the 32-bit length, whose top is 2147483647. The value is held at
    // that top and does not wrap to a wrong or negative size.
    FeedHeaders(state, {"HTTP/1.1 200 OK", "Content-Length: 99999999999"});
    EXPECT_EQ(state.m_headers.GetContentLength(), INT32_MAX);
}

// ---- Dates ---------------------------------------------------------------------------

class HttpDates : public ::testing::TestWithParam<const char*> {
protected:
    // Remembers the time zone of the process before a test changes it. The text is copied because
    // a later setenv may invalidate the pointer from getenv, and the flag tells an unset TZ from
    // an empty one.
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        m_hadZone = zone != nullptr;
        if (zone) m_zone = zone;
    }
    void TearDown() override {
        if (m_hadZone) {
            setenv("TZ", m_zone.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        // The C library caches zone data, so it has to read TZ again after the variable is
        // restored. Otherwise later tests in this process could still run in the last zone used
        // here.
        tzset();
    }
    bool m_hadZone = false;
    std::string m_zone;
};

TEST_P(HttpDates, ThreeFormsGiveTheSameUtcTime) {
    const std::string date = GetParam();
    // Header dates are in UTC whatever the local zone is. A reader that went through local time
    // would pass under UTC but be five hours off in New York, where standard time applies on this
    // November day.
    for (const char* zone : {"UTC", "America/New_York"}) {
        setenv("TZ", zone, 1);
        tzset();
        for (const char* label : {"Last-Modified:", "last-modified:"}) {
            TransferState state;
            // Both fields get the same date, so one pass checks the two header names against one
            // expected instant.
            FeedHeaders(state, {"HTTP/1.1 200 OK", std::string(label) + " " + date, "expires: " + date});
            EXPECT_EQ(state.m_headers.GetLastModified(), kNov1994) << zone << " " << label << " " << date;
            EXPECT_EQ(state.m_headers.GetExpires(), kNov1994) << zone << " " << label << " " << date;
        }
    }
}

// Each form becomes a test of its own. The second has a two-digit year, 94, that must be read as
// 1994, and the third names no zone and must still be taken as UTC.
INSTANTIATE_TEST_SUITE_P(Rfc9110, HttpDates,
                         ::testing::Values("Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                                           "Sun Nov  6 08:49:37 1994"));

// The dates servers send, with what the header reader made of them before it
// left the parsing to libcurl: the same instants, and the same refusals.
TEST(ParseHttpDate, ReadsWhatItReadBefore) {
    // The result and the value are checked apart because 0 seconds is a proper date, the start of
    // 1970, while "Expires: 0" is refused. The 2038 date lies one second past the signed 32-bit
    // range, and the 2016 one falls on a leap day.
    const struct {
        const char* line;
        bool read;
        std::int64_t unixSeconds;
    } cases[] = {
        {"Expires: Sun, 06 Nov 1994 08:49:37 GMT\r\n", true, 784111777},
        {"Expires:Sun, 06 Nov 1994 08:49:37 GMT", true, 784111777},
        {"Expires: Sunday, 06-Nov-94 08:49:37 GMT\r\n", true, 784111777},
        {"Expires: Sun Nov  6 08:49:37 1994\r\n", true, 784111777},
        {"expires: sun, 06 nov 1994 08:49:37 gmt", true, 784111777},
        {"Expires: Thu, 01 Jan 1970 00:00:00 GMT", true, 0},
        {"Expires: Tue, 19 Jan 2038 03:14:08 GMT", true, 2147483648},
        {"Expires: Mon, 29 Feb 2016 12:00:00 GMT", true, 1456747200},
        {"Expires: 0", false, 0},
        {"Expires: -1", false, 0},
        {"Expires: yesterday", false, 0},
        {"Expires: ", false, 0},
        {"Expires:", false, 0},
    };
    for (const auto& c : cases) {
        // 7 is a marker that none of the dates produces. If it is still there after a refusal, the
        // output was left untouched.
        EngineTimestamp out = 7;
        EXPECT_EQ(ParseHttpDate(c.line, "Expires:", out), c.read) << c.line;
        EXPECT_EQ(out, c.read ? TimeToFileTime(c.unixSeconds) : 7) << c.line;
    }
    // A year of six digits is read, past what the ticks count: the furthest
    // instant they hold.
    EngineTimestamp out = 7;
    // This year is about 6.2e12 seconds after 1601, or 6.2e19 ticks, which no 64-bit integer can
    // hold. The result must be clamped, since a wrapped value could turn a far future expiry into
    // a past one.
    EXPECT_TRUE(ParseHttpDate("Expires: Sun, 06 Nov 199449 08:49:37 GMT", "Expires:", out));
    EXPECT_EQ(out, std::numeric_limits<EngineTimestamp>::max());
}

TEST(ParseHttpDate, UnreadableDatesChangeNothing) {
    TransferState state;
    FeedHeaders(state, {"HTTP/1.1 200 OK", "Last-Modified: yesterday", "Expires: 0"});
    EXPECT_EQ(state.m_headers.GetLastModified(), 0);
    // A missing expiry is told apart by its own constant, kNoExpiry, whereas an unknown
    // modification time is simply 0.
    EXPECT_EQ(state.m_headers.GetExpires(), CPageHeaders::kNoExpiry);
    EngineTimestamp out = 7;
    // The date itself is readable, but the line does not start with the label asked for, so it is
    // refused and the output keeps its 7.
    EXPECT_FALSE(ParseHttpDate("Date: Sun, 06 Nov 1994 08:49:37 GMT", "Expires:", out));
    EXPECT_EQ(out, 7);
}

// ---- Realms --------------------------------------------------------------------------

TEST(Realm, OnlyAsTheFirstParameter) {
    struct Case {
        const char* value;
        const char* realm;
    };
    // The realm is taken only when it directly follows the scheme, so the Digest value with its
    // nonce first gives nothing. Blanks around "=" are accepted, quotes are optional, and a
    // missing closing quote lets the realm run to the end. The parameter name is matched in lower
    // case only: "Realm" is not found.
    const Case cases[] = {
        {"Basic realm=\"Staff Area\"", "Staff Area"},
        {" Basic realm=intra", "intra"},
        {"Basic realm = \"x y\", charset=\"UTF-8\"", "x y"},
        {"Digest nonce=\"abc\", realm=\"r\"", ""},
        {"Basic Realm=\"R\"", ""},
        {"Basic realm=\"unterminated", "unterminated"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(UtfAsString(RealmFromAuthenticateValue(c.value)), c.realm) << c.value;

    CPageHeaders headers;
    // The value has the leading blank and line end that OnHeader leaves on stored headers, so the
    // lookup is tried on the form it meets in a real transfer.
    headers.SetHeader(MakeUtf("WWW-Authenticate"), MakeUtf(" Basic realm=\"Staff Area\"\r\n"));
    EXPECT_EQ(CBrowserControl::GetRealmFromHeaders(headers), "Staff Area");
}

// ---- Body blocks ---------------------------------------------------------------------

// A local copy in the private temporary folder.
class OnWriteTest : public ::testing::Test {
protected:
    // Runs once, before the first test of this suite, so the temporary folder can be relied on in
    // each SetUp.
    static void SetUpTestSuite() { fetchtest::PrepareProcess(); }
    void SetUp() override {
        // The running test's name is part of the path, which keeps the tests of this suite from
        // sharing a file.
        m_path = fetchtest::TempFolder() + "onwrite-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin";
    }
    void TearDown() override { std::remove(m_path.c_str()); }

    // What one transfer leaves behind: the bytes on disk, then the hash, write mode, type and byte
    // count from the transfer state.
    struct Outcome {
        std::string copy;
        std::uint64_t hash;
        int mode;
        std::string mime;
        std::int32_t bytes;
    };

    // Feeds the body in blocks of the given sizes (the rest in one block).
    Outcome Run(const std::string& contentType, const std::string& body, const std::vector<std::size_t>& blocks = {}) {
        TransferState state;
        // The hash is carried from block to block, so it needs its start value before the first
        // OnWrite.
        state.m_hash = HashInit();
        // With an empty type the record stays without one, and the type then has to come from
        // sniffing the body.
        if (!contentType.empty()) state.m_headers.SetContentType(MakeUtf(contentType), kContentTypeFromResponse);
        FILE* file = std::fopen(m_path.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        state.m_output = file;
        std::size_t offset = 0;
        for (std::size_t size : blocks) {
            // Cuts the block to what is left, so a list of sizes may add up to more than the body.
            // Once the body is used up, further entries become empty blocks, for which 0 is the
            // full count.
            size = std::min(size, body.size() - offset);
            std::string block = body.substr(offset, size);
            EXPECT_EQ(CBrowserControl::OnWrite(block.data(), 1, block.size(), &state), block.size());
            offset += size;
        }
        if (offset < body.size()) {
            std::string rest = body.substr(offset);
            EXPECT_EQ(CBrowserControl::OnWrite(rest.data(), 1, rest.size(), &state), rest.size());
        }
        // Short bodies are held back until there is enough to sniff, so this call writes what is
        // still waiting. Without it such a copy would be missing from the file.
        EXPECT_TRUE(FinishTransferWrite(state));
        // Closing pushes out the stdio buffer. It has to come before the file is read back below,
        // or the copy could look cut short.
        std::fclose(file);
        return {fetchtest::ReadFileBytes(m_path), state.m_hash, state.m_writeMode,
                state.m_headers.GetMimeType().c_str(), state.m_headers.GetBytesReceived()};
    }

    std::string m_path;
};

TEST_F(OnWriteTest, LineEndsAndStyleSheetBreaks) {
    const std::string manyLines = [] {
        std::string css;
        for (int i = 0; i < 11; ++i) css += "a{x:1}\r\n";
        return css;
    }();
    struct Case {
        const char* label;
        std::string type;
        std::string body;
        std::string copy;
        int mode;
    };
    // In text, a lone LF or CR becomes CR LF, CR CR LF counts as one break, and a CR at the very
    // end is dropped. A style sheet on one line gets a break after each "}", but one with many
    // line ends is treated as plain text. UTF-16 is copied byte for byte, since an inserted
    // single-byte CR would shift its two-byte units; those strings carry explicit lengths because
    // of their zero bytes.
    const Case cases[] = {
        {"mixed ends", "text/html", "a\r\nb\nc\rd", "a\r\nb\r\nc\r\nd", kWriteText},
        {"CR CR LF", "text/html", "a\r\r\nb", "a\r\nb", kWriteText},
        {"trailing CR", "text/plain", "a\r", "a", kWriteText},
        {"one-line css", "text/css", "a{x:1}b{y:2}", "a{x:1}\r\nb{y:2}\r\n", kWriteStyleSheet},
        {"21 line ends", "text/css", manyLines + "b{}\n", manyLines + "b{}\r\n", kWriteText},
        {"FF FE html", "text/html", std::string("\xFF\xFE<\0h\0\n\0", 8), std::string("\xFF\xFE<\0h\0\n\0", 8), kWriteBytes},
        {"utf-16le html", "text/html; charset=utf-16le", std::string("<\0\n\0", 4), std::string("<\0\n\0", 4), kWriteBytes},
        {"image", "image/png", "\x89PNG\r\n\x1a\n", "\x89PNG\r\n\x1a\n", kWriteBytes},
        {"untyped markup is sniffed", "", "<html><body>x\n</body></html>", "<html><body>x\r\n</body></html>", kWriteText},
    };
    for (const Case& c : cases) {
        const Outcome outcome = Run(c.type, c.body);
        EXPECT_EQ(outcome.copy, c.copy) << c.label;
        EXPECT_EQ(outcome.mode, c.mode) << c.label;
        // Counts the bytes received, not those written: the one-line style sheet arrives as 12
        // bytes and is stored as 16.
        EXPECT_EQ(outcome.bytes, static_cast<std::int32_t>(c.body.size())) << c.label;
        const bool text = c.mode != kWriteBytes;
        // The hash covers the body as it arrived, before line ends are changed, and is told
        // whether the body was handled as text. Hashing the stored copy instead would give another
        // value wherever breaks were added.
        EXPECT_EQ(outcome.hash, HashBytes(HashInit(), c.body.data(), c.body.size(), text)) << c.label;
    }
    // The sniffed type is also put into the header record, where later readers find it as if the
    // server had sent it.
    EXPECT_EQ(Run("", "<html><p>hi</p></html>").mime, "text/html");
}

TEST_F(OnWriteTest, OneBodySplitThreeWaysGivesOneHashModeAndType) {
    // Untyped, so the type comes from sniffing: a style-sheet-looking text
    // whose line ends come late, beyond the first small blocks.
    std::string body = "<!DOCTYPE html><html><head><title>t</title></head><body>";
    for (int i = 0; i < 60; ++i) body += "line " + std::to_string(i) + "\r\n";
    // The long run without a line end brings the body to 2601 bytes, so it does not fit in the
    // first blocks of the split below.
    body += std::string(2000, 'x') + "\n</body></html>";
    const Outcome whole = Run("", body);
    // With one byte per call each CR LF pair is split between two calls. The state has to remember
    // a pending CR, or the pair would come out as two breaks.
    const Outcome tiny = Run("", body, std::vector<std::size_t>(body.size(), 1));
    // These sizes add up to 2417, and the remaining 184 bytes go in one last block. The first
    // block ends inside the doctype, too early to settle the type.
    const Outcome chunks = Run("", body, {7, 7, 100, 1400, 3, 900});
    for (const Outcome* other : {&tiny, &chunks}) {
        EXPECT_EQ(other->hash, whole.hash);
        EXPECT_EQ(other->mode, whole.mode);
        EXPECT_EQ(other->mime, whole.mime);
        EXPECT_EQ(other->copy, whole.copy);
    }
    EXPECT_EQ(whole.mime, "text/html");
    EXPECT_EQ(whole.mode, kWriteText);

    // A style sheet whose 21st line end lies past its first 7-byte chunk.
    std::string css;
    // At four bytes a line, the 21st line end is byte 84, the last of the twelfth chunk. Choosing
    // the mode from the first chunk alone would take this for a style sheet that needs breaks.
    for (int i = 0; i < 25; ++i) css += "p{}\n";
    const Outcome cssWhole = Run("text/css", css);
    // Rounding up gives 15 chunks for 100 bytes: fourteen full ones and a last one of two bytes.
    const Outcome cssChunked = Run("text/css", css, std::vector<std::size_t>(css.size() / 7 + 1, 7));
    EXPECT_EQ(cssWhole.mode, kWriteText);
    EXPECT_EQ(cssChunked.mode, kWriteText);
    EXPECT_EQ(cssChunked.copy, cssWhole.copy);
    EXPECT_EQ(cssChunked.hash, cssWhole.hash);
}

TEST_F(OnWriteTest, FailedWritesGiveAShortCount) {
    for (const char* type : {"text/html", "text/css", "image/png"}) {
        TransferState state;
        state.m_headers.SetContentType(MakeUtf(type), kContentTypeFromResponse);
        // On Linux, each write to this device fails as if the disk were full.
        FILE* full = std::fopen("/dev/full", "wb");
        ASSERT_NE(full, nullptr);
        // Without buffering the failure shows in the write itself. A buffered stream could accept
        // the data and fail only on closing, after OnWrite had reported success. The call must
        // come before any output on the stream.
        std::setvbuf(full, nullptr, _IONBF, 0);
        state.m_output = full;
        std::string body(4000, 'a');
        // libcurl takes a count below the given size as a write error and ends the transfer, so a
        // short count is how a full disk stops a download. Each of the three types is tried
        // because they are written in different modes.
        EXPECT_LT(CBrowserControl::OnWrite(body.data(), 1, body.size(), &state), body.size()) << type;
        std::fclose(full);
    }
    // A body that ends before the sniff size fails when it is flushed.
    TransferState state;
    state.m_headers.SetContentType(MakeUtf("text/html"), kContentTypeFromResponse);
    FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    std::setvbuf(full, nullptr, _IONBF, 0);
    state.m_output = full;
    std::string small = "hello";
    // Five bytes are only held for sniffing, so the block is accepted in full even though the disk
    // is full. The error can surface only in FinishTransferWrite, whose result must therefore be
    // checked as well.
    EXPECT_EQ(CBrowserControl::OnWrite(small.data(), 1, small.size(), &state), small.size());
    EXPECT_FALSE(FinishTransferWrite(state));
    std::fclose(full);
}

// ---- Progress ------------------------------------------------------------------------

TEST(OnProgress, CancelsOnlyWhenTheHostAsks) {
    // The crawler state belongs to the whole process. It is reset before the cases and again after
    // them, so that no other test starts with a cancel request pending.
    testhost::Reset();
    const struct {
        int hostState;
        int answer;
    } cases[] = {{kCrawlerIdle, 0}, {kCrawlerScanning, 0}, {kCrawlerCancelRequested, 1},
                 {kCrawlerShuttingDown, 1}, {kCrawlerPaused, 0}};
    for (const auto& c : cases) {
        testhost::SetCrawlerState(c.hostState);
        // A nonzero answer makes libcurl abort the transfer. The null pointer and zero amounts
        // show that the answer depends on the host state alone, and a paused crawler lets the
        // running transfer go on.
        EXPECT_EQ(CBrowserControl::OnProgress(nullptr, 0, 0, 0, 0), c.answer) << c.hostState;
    }
    testhost::Reset();
}

}  // namespace
