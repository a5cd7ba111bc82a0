// Response headers: initial values, status texts, content type and charset
// priorities, header names, the content language and the reset between
// responses.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "Crawl/PageHeaders.h"
#include "Foundation/PageStatus.h"
#include "TestHost.h"

namespace {

// Copies the pooled text into a std::string, so that EXPECT_EQ compares contents and prints both
// sides when they differ.
std::string Text(const CPooledString& text) { return std::string(text.View()); }
// A const char* carries no length, so a value with a zero byte inside cannot come through here.
// The language test builds that one with the sized UtfString constructor.
UtfString U(const char* text) { return MakeUtf(text); }

// Runs the host reset before each test body. The tests build their own CPageHeaders locally, so no
// header state passes from one to the next.
class PageHeadersTest : public ::testing::Test {
protected:
    void SetUp() override { testhost::Reset(); }
};

// Both statuses start at 1000, which the last test of this file counts as good. A good status
// alone therefore does not show that a response has arrived.
TEST_F(PageHeadersTest, ANewRecordIsUnvisitedWithNoExpiryAndCaseSensitiveUrls) {
    const CPageHeaders headers;
    EXPECT_EQ(headers.GetStatus(), 1000);
    EXPECT_EQ(headers.GetSecondStatus(), 1000);
    // No 64-bit time is later than this value, so a plain "is it past" comparison cannot report a
    // new record as expired.
    EXPECT_EQ(headers.GetExpires(), std::numeric_limits<std::int64_t>::max());
    // Only a server known to fold case sets the flag.
    EXPECT_EQ(headers.GetFlags(), 0);
    EXPECT_EQ(headers.GetLastModified(), 0);
    EXPECT_EQ(headers.GetCharsetPriority(), 0);
    EXPECT_EQ(headers.GetContentLength(), 0);
    EXPECT_EQ(headers.GetBytesReceived(), 0);
    EXPECT_EQ(headers.GetContentTypeCount(), 0);
    EXPECT_TRUE(headers.GetStatusText().IsEmpty());
    EXPECT_TRUE(headers.GetCookies().empty());
    EXPECT_TRUE(headers.GetHeaderMap().Empty());
}

// Three sources compete for the text. A non-empty text passed in wins (404 with "Gone"). With null
// or "", a good status leaves the stored text alone and any other takes the table's. The rows sit
// on the edges: 399 keeps "Moved" while 400 gives "HTTP Error", and 1004 keeps it while 1005 gives
// "Server Error".
TEST_F(PageHeadersTest, SetStatusTakesTheTableTextOnlyForFailures) {
    struct Case {
        int status;
        const char* text;
        const char* expected;
    };
    // 418 is an HTTP error the table does not list: it shows the table's
    // "HTTP Error" row; a status outside HTTP and the engine's own codes
    // falls to "Server Error".
    const Case cases[] = {
        {404, nullptr, "Not Found"},   {418, nullptr, "HTTP Error"},  {42, nullptr, "Server Error"},
        {900, nullptr, "Timed Out"},   {301, nullptr, "Moved"},       {1004, nullptr, "Moved"},
        {200, "", "Moved"},            {1000, nullptr, "Moved"},      {404, "Gone", "Gone"},
        {904, nullptr, "Cannot connect"}, {1002, nullptr, "Moved"},   {399, nullptr, "Moved"},
        {400, nullptr, "HTTP Error"},  {1005, nullptr, "Server Error"},
    };
    for (const Case& c : cases) {
        CPageHeaders headers;
        // Stored first so that a row expecting "Moved" proves the text was left untouched. On an
        // empty record such a row could not tell "kept" from "never written".
        headers.SetStatusText("Moved");
        headers.SetStatus(c.status, c.text);
        EXPECT_EQ(headers.GetStatus(), c.status);
        EXPECT_EQ(Text(headers.GetStatusText()), c.expected) << "status " << c.status;
    }
}

// Charsets compete by number: the response gives 4, a byte order mark 5. A new charset is refused
// only when its priority is strictly below the stored one.
TEST_F(PageHeadersTest, ContentTypesAndCharsetsApplyInTurnByPriority) {
    CPageHeaders headers;
    headers.SetContentType(U("text/html; charset=ISO-8859-1"), kContentTypeFromResponse);
    EXPECT_EQ(Text(headers.GetMimeType()), "text/html");
    // The label ISO-8859-1 is stored as windows-1252, the decoder browsers use for it, so callers
    // cannot expect the declared name back.
    EXPECT_EQ(Text(headers.GetCharset()), "windows-1252");
    EXPECT_EQ(headers.GetCharsetPriority(), 4);
    EXPECT_EQ(headers.GetContentTypeCount(), 1);

    // Three separate rules make this call change nothing: its charset priority is 3 against the
    // stored 4, the MIME type is already set, and only response values raise the count.
    headers.SetContentType(U("text/plain; charset=utf-8"), kContentTypeFromHttpEquiv);
    EXPECT_EQ(Text(headers.GetCharset()), "windows-1252");
    EXPECT_EQ(headers.GetCharsetPriority(), 4);
    EXPECT_EQ(Text(headers.GetMimeType()), "text/html");
    EXPECT_EQ(headers.GetContentTypeCount(), 1);

    headers.SetCharset(U("utf-8"), kCharsetPriorityBom);
    EXPECT_EQ(Text(headers.GetCharset()), "utf-8");
    // A known label is stored under its standard name, here iso-8859-2 for latin2. The unknown
    // X-Foo below is not dropped but kept in lower case, and it holds priority 5 like the others.
    headers.SetCharset(U("latin2"), kCharsetPriorityBom);
    EXPECT_EQ(Text(headers.GetCharset()), "iso-8859-2");
    headers.SetCharset(U("X-Foo"), kCharsetPriorityBom);
    EXPECT_EQ(Text(headers.GetCharset()), "x-foo");
    EXPECT_EQ(headers.GetCharsetPriority(), 5);

    // Lower priorities no longer count; an equal one still replaces.
    headers.SetCharset(U("utf-8"), kCharsetPriorityHttp);
    EXPECT_EQ(Text(headers.GetCharset()), "x-foo");
    headers.SetCharset(U("KOI8-R"), kCharsetPriorityBom);
    EXPECT_EQ(Text(headers.GetCharset()), "koi8-r");
}

// The MIME type and the charset follow different rules. The type depends on the source and on
// whether one is already set, while the charset goes by priority.
TEST_F(PageHeadersTest, ContentTypeSourcesDecideMimeTypeCountAndPriority) {
    CPageHeaders headers;
    headers.SetContentType(U("text/html"), kContentTypeFromResponse);
    headers.SetContentType(U("application/xhtml+xml"), kContentTypeFromHttpEquiv);
    EXPECT_EQ(Text(headers.GetMimeType()), "text/html");
    EXPECT_EQ(headers.GetContentTypeCount(), 1);

    // No slash, nothing at all, no subtype, no type: each is refused whole. Even from the
    // response, a malformed later value neither wipes the good type nor raises the count.
    for (const char* bad : {"bogus", "", "text/", "/html"}) {
        headers.SetContentType(U(bad), kContentTypeFromResponse);
        EXPECT_EQ(Text(headers.GetMimeType()), "text/html") << bad;
        EXPECT_EQ(headers.GetContentTypeCount(), 1) << bad;
    }

    // Every valid value from the response counts and replaces the type.
    headers.SetContentType(U("Image/PNG"), kContentTypeFromResponse);
    // The type is stored in lower case, so it can be compared with lower-case literals.
    EXPECT_EQ(Text(headers.GetMimeType()), "image/png");
    EXPECT_EQ(headers.GetContentTypeCount(), 2);

    struct Case {
        int source;
        const char* mime;
        int priority;
    };
    // Without a MIME type an http-equiv declaration sets it.
    const Case cases[] = {{0, "text/css", 4}, {1, "text/css", 3}, {2, "text/css", 1}, {7, "text/css", 0}};
    for (const Case& c : cases) {
        CPageHeaders fresh;
        // The missing blank after the semicolon, the quotes and the capitals are deliberate: all
        // four sources must still yield koi8-r.
        fresh.SetContentType(U("text/css;charset=\"KOI8-R\""), c.source);
        EXPECT_EQ(Text(fresh.GetMimeType()), c.mime) << c.source;
        EXPECT_EQ(Text(fresh.GetCharset()), "koi8-r") << c.source;
        EXPECT_EQ(fresh.GetCharsetPriority(), c.priority) << c.source;
        EXPECT_EQ(fresh.GetContentTypeCount(), c.source == 0 ? 1 : 0) << c.source;
    }
}

// Here windows-9999 is returned by the form of its name, while x-foo gives an empty text although
// SetCharset stored it. A non-empty answer is thus no proof that a decoder exists.
TEST_F(PageHeadersTest, GetKnownCharsetAnswersOnlyDecodableOrWindowsNames) {
    struct Case {
        const char* label;
        const char* known;
    };
    const Case cases[] = {{"windows-1252", "windows-1252"}, {"utf-8", "utf-8"}, {"x-foo", ""},
                          {"windows-9999", "windows-9999"}, {"", ""}};
    for (const Case& c : cases) {
        CPageHeaders headers;
        headers.SetCharset(U(c.label), kCharsetPriorityBom);
        EXPECT_EQ(Text(headers.GetKnownCharset()), c.known) << c.label;
    }
}

// Names are folded on storing, so X-Powered-By and x-powered-by share one entry, the later value
// wins and the map holds two headers. Values are stored as received, with the leading blanks still
// there.
TEST_F(PageHeadersTest, HeaderNamesAreStoredLowerCaseAndTheFirstLanguageIsParsed) {
    CPageHeaders headers;
    EXPECT_TRUE(headers.ParseContentLanguage().empty());

    headers.SetHeader(U("Content-Language"), U("  DE-de, en"));
    headers.SetHeader(U("X-Powered-By"), U("a"));
    headers.SetHeader(U("x-powered-by"), U("b"));
    ASSERT_EQ(headers.GetHeaderMap().Size(), 2u);
    EXPECT_EQ(Text(headers.GetHeader(U("content-language"))), "  DE-de, en");
    EXPECT_EQ(Text(headers.GetHeader(U("x-powered-by"))), "b");
    // Lookup does not fold the name it is given, so callers must pass it in lower case.
    EXPECT_TRUE(headers.GetHeader(U("Content-Language")).IsEmpty());

    const UtfString language = headers.ParseContentLanguage();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(language.c_str())), "de-de");
    // The comma becomes a zero byte and the rest stays. "  DE-de, en" loses its two leading
    // blanks, leaving 5 + 1 + 3 = 9 characters. Read through c_str() this is "de-de", but size()
    // is 9 and a comparison with U("de-de") fails.
    EXPECT_EQ(language, UtfString(reinterpret_cast<const unsigned char*>("de-de\0 en"), 9));

    // With no comma there is no zero byte, and tab, blank and line end are trimmed from both
    // sides, so the whole string equals "fr".
    headers.SetHeader(U("content-language"), U("\t FR\r\n"));
    EXPECT_EQ(headers.ParseContentLanguage(), U("fr"));
}

// Each value set here differs from its initial one, so a field left out of the reset shows up in
// the checks below.
TEST_F(PageHeadersTest, AResetStartsTheNextResponseAfreshButKeepsTheCharsetPriority) {
    CPageHeaders headers;
    headers.SetContentType(U("text/html; charset=utf-8"), kContentTypeFromResponse);
    headers.SetStatus(301, "Moved Permanently");
    headers.SetSecondStatus(7);
    headers.SetLocation("http://h.test/b");
    headers.SetETag("\"e1\"");
    headers.AddCookie("a=1;");
    headers.SetHeader(U("Server"), U("x"));
    headers.SetContentLength(10);
    headers.SetBytesReceived(11);
    headers.SetDownloadTime(12);
    headers.SetLastModified(13);
    headers.SetExpires(14);
    headers.SetFlags(kHeaderFlagIbmServer);

    headers.ResetResponseHeaders();
    const CPageHeaders fresh;
    EXPECT_EQ(headers.GetStatus(), 1000);
    EXPECT_EQ(headers.GetSecondStatus(), 1000);
    EXPECT_EQ(headers.GetExpires(), fresh.GetExpires());
    EXPECT_EQ(headers.GetLastModified(), 0);
    EXPECT_EQ(headers.GetFlags(), 0);
    EXPECT_EQ(headers.GetContentLength(), 0);
    EXPECT_EQ(headers.GetBytesReceived(), 0);
    EXPECT_EQ(headers.GetDownloadTime(), 0);
    EXPECT_EQ(headers.GetContentTypeCount(), 0);
    for (const CPooledString* text : {&headers.GetLocation(), &headers.GetMimeType(), &headers.GetCharset(),
                                      &headers.GetStatusText(), &headers.GetETag()}) {
        EXPECT_TRUE(text->IsEmpty());
    }
    EXPECT_TRUE(headers.GetCookies().empty());
    EXPECT_TRUE(headers.GetHeaderMap().Empty());
    // The 4 from the old response stays although the charset text is gone. The priority means
    // something only beside a non-empty charset, so code that compares it must test the charset
    // too.
    EXPECT_EQ(headers.GetCharsetPriority(), 4);

    // With no charset set, the kept priority blocks nothing.
    headers.SetCharset(U("koi8-r"), kCharsetPriorityMeta);
    EXPECT_EQ(Text(headers.GetCharset()), "koi8-r");
}

// The original is changed after the copy under the same header name and in the same cookie list.
// Shared storage would show as "2" for x-a or as two cookies.
TEST_F(PageHeadersTest, ACopyIsFullAndIndependent) {
    CPageHeaders original;
    original.SetStatus(404, nullptr);
    original.SetContentType(U("text/html; charset=utf-8"), kContentTypeFromResponse);
    original.AddCookie("a=1;");
    original.SetHeader(U("X-A"), U("1"));
    original.SetContentLength(5);
    original.SetFlags(kHeaderFlagIbmServer);

    CPageHeaders copy(original);
    original.SetHeader(U("X-A"), U("2"));
    original.AddCookie("b=2;");
    original.SetStatus(200, "OK");

    EXPECT_EQ(copy.GetStatus(), 404);
    EXPECT_EQ(Text(copy.GetStatusText()), "Not Found");
    EXPECT_EQ(Text(copy.GetMimeType()), "text/html");
    EXPECT_EQ(Text(copy.GetCharset()), "utf-8");
    EXPECT_EQ(copy.GetCharsetPriority(), 4);
    EXPECT_EQ(copy.GetContentTypeCount(), 1);
    ASSERT_EQ(copy.GetCookies().size(), 1u);
    EXPECT_EQ(Text(copy.GetHeader(U("x-a"))), "1");
    EXPECT_EQ(copy.GetContentLength(), 5);
    EXPECT_EQ(copy.GetFlags(), kHeaderFlagIbmServer);
}

// A short cookie counts a flat 22 bytes whatever its length, while a long one counts its capacity.
// With "a=1;" and 200 characters the sum is therefore at least 222.
TEST_F(PageHeadersTest, CookiesCountTheirAllocationOrTwentyTwoBytes) {
    CPageHeaders headers;
    EXPECT_EQ(headers.SizeofCookies(), 0u);
    headers.AddCookie("a=1;");
    EXPECT_EQ(headers.SizeofCookies(), 22u);
    const std::string longCookie(200, 'c');
    headers.AddCookie(longCookie.c_str());
    EXPECT_GE(headers.SizeofCookies(), 22u + 200u);
    // Capacity depends on the string's growth policy, so the exact sum is built from the stored
    // string instead of a fixed number.
    EXPECT_EQ(headers.SizeofCookies(), 22u + headers.GetCookies()[1].capacity());
    EXPECT_EQ(headers.GetCookies()[0], U("a=1;"));
}

// The good ranges are 200 to 399 and 1000 to 1004, tried on both sides of every edge. SetStatus
// switches to the table text at the same upper edges.
TEST_F(PageHeadersTest, GoodStatusesAreTheSuccessAndEngineRanges) {
    for (int status : {200, 301, 399, 1000, 1002, 1003, 1004}) EXPECT_TRUE(IsGoodPageStatus(status)) << status;
    for (int status : {-1, 199, 400, 404, 900, 904, 999, 1005}) EXPECT_FALSE(IsGoodPageStatus(status)) << status;
}

}  // namespace
