// What one fetch of an address returned: status, the response headers the
// crawl cares about, cookies, every header by name and a few measurements.
// A page embeds one; the browser control returns one by value per request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "Foundation/EngineTypes.h"
#include "Foundation/PersistentObj.h"
#include "Foundation/PooledStringMap.h"
#include "Foundation/StringPool.h"

// The engine's own page statuses beside the HTTP codes.
enum PageStatusCode : int {
    kPageStatusTimedOut = 900,
    kPageStatusCertificate = 901,
    kPageStatusHostNotFound = 902,
    kPageStatusInvalidUrl = 903,
    kPageStatusCannotConnect = 904,
    kPageStatusTooManyRedirects = 905,
    kPageStatusTooLarge = 906,
    kPageStatusIncomplete = 907,
    kPageStatusUnvisited = 1000,
    kPageStatusHtmlError = 1002,
    kPageStatusUserPage = 1003,
    kPageStatusBlocked = 1004,
};

// 200-399 and 1000-1004 count as not failed everywhere in the engine.
inline bool IsGoodPageStatus(int status) {
    return (status >= 200 && status <= 399) || (status >= 1000 && status <= 1004);
}

// Header flag bits.
inline constexpr std::uint8_t kHeaderFlagCaseInsensitive = 0x01;  // set for "Microsoft-IIS" servers
inline constexpr std::uint8_t kHeaderFlagIbmServer = 0x02;        // "IBM_HTTP_Server"

// Where a Content-Type value came from (SetContentType's source).
enum ContentTypeSource : int {
    kContentTypeFromResponse = 0,  // the HTTP response
    kContentTypeFromHttpEquiv = 1, // an http-equiv declaration in the page
    kContentTypeFromOther = 2,     // ranks lowest
};

// Charset priorities: a charset is replaced only by one of equal or higher
// priority.
enum CharsetPriority : int {
    kCharsetPriorityNone = 0,
    kCharsetPriorityOther = 1,
    kCharsetPriorityMeta = 3,
    kCharsetPriorityHttp = 4,
    kCharsetPriorityBom = 5,
};

class CPageHeaders : public CPersistentObj {
public:
    static constexpr PersistentClassId kClassId = MakeClassId("PHdr");
    static constexpr std::int16_t kVersion = 5;
    static constexpr EngineTimestamp kNoExpiry = std::numeric_limits<std::int64_t>::max();

    CPageHeaders();
    CPageHeaders(const CPageHeaders& other);
    CPageHeaders& operator=(const CPageHeaders& other);
    ~CPageHeaders() override;

    // Back to the initial values for a new response; the charset priority
    // stays.
    void ResetResponseHeaders();

    // Stores the value under the name with ASCII letters lowered; a later
    // value replaces an earlier one.
    void SetHeader(const UtfString& name, const UtfString& value);
    // The value stored under exactly this name, or an empty text.
    const CPooledString& GetHeader(const UtfString& name) const;
    const CPooledStringMap& GetHeaderMap() const { return m_headers; }

    // Parses a Content-Type value; an unparsable value changes nothing.
    // Source 0 counts the value and always sets the MIME type; source 1 sets
    // it only when none is set. A charset parameter goes to SetCharset with
    // priority 4 (source 0), 3 (source 1), 1 (source 2) or 0.
    void SetContentType(const UtfString& value, int source);
    // Replaces the charset unless the one set has a higher priority. A known
    // encoding label becomes its encoding name; others are kept, lower case.
    void SetCharset(const UtfString& label, int priority);
    // The charset when the markup parser can decode it or it names a Windows
    // code page; otherwise a shared empty text.
    const CPooledString& GetKnownCharset() const;

    // The "content-language" value with every "," made a NUL, blanks trimmed
    // at both ends and ASCII letters lowered: as a C string, the first
    // language. Empty without the header.
    UtfString ParseContentLanguage() const;

    void AddCookie(const char* text);
    const std::vector<UtfString>& GetCookies() const { return m_cookies; }
    // Bytes the cookie list counts in memory estimates.
    std::size_t SizeofCookies() const;

    int GetStatus() const { return m_status; }
    // A non-empty text becomes the status text. Without one, statuses the
    // engine counts as good keep the text they have and the others take the
    // page-status table's text.
    void SetStatus(int status, const char* text);
    int GetSecondStatus() const { return m_secondStatus; }
    void SetSecondStatus(int status) { m_secondStatus = status; }

    EngineTimestamp GetLastModified() const { return m_lastModified; }
    void SetLastModified(EngineTimestamp time) { m_lastModified = time; }
    EngineTimestamp GetExpires() const { return m_expires; }
    void SetExpires(EngineTimestamp time) { m_expires = time; }
    const CPooledString& GetLocation() const { return m_location; }
    void SetLocation(const char* text) { m_location.Assign(text); }
    const CPooledString& GetMimeType() const { return m_mimeType; }
    void SetMimeType(const char* text) { m_mimeType.Assign(text); }
    const CPooledString& GetCharset() const { return m_charset; }
    int GetCharsetPriority() const { return m_charsetPriority; }
    void SetCharsetPriority(int priority) { m_charsetPriority = priority; }
    const CPooledString& GetStatusText() const { return m_statusText; }
    void SetStatusText(const char* text) { m_statusText.Assign(text); }
    const CPooledString& GetETag() const { return m_etag; }
    void SetETag(const char* text) { m_etag.Assign(text); }
    std::int32_t GetContentLength() const { return m_contentLength; }
    void SetContentLength(std::int32_t length) { m_contentLength = length; }
    std::int32_t GetBytesReceived() const { return m_bytesReceived; }
    void SetBytesReceived(std::int32_t count) { m_bytesReceived = count; }
    void AddBytesReceived(std::int32_t count) { m_bytesReceived += count; }
    std::int32_t GetDownloadTime() const { return m_downloadTime; }
    void SetDownloadTime(std::int32_t milliseconds) { m_downloadTime = milliseconds; }
    std::int32_t GetContentTypeCount() const { return m_contentTypeCount; }
    std::uint8_t GetFlags() const { return m_flags; }
    void SetFlags(std::uint8_t flags) { m_flags = flags; }
    void SetFlag(std::uint8_t bits, bool on) { m_flags = on ? (m_flags | bits) : (m_flags & ~bits); }

    void Read(CObjIStream& stream) override;
    void Write(CObjOStream& stream) override;
    PersistentClassId GetClassId() const override { return kClassId; }
    std::int16_t GetVersion() const override { return kVersion; }
    bool IsPersistent() const override { return false; }

private:
    EngineTimestamp m_lastModified = 0;
    EngineTimestamp m_expires = kNoExpiry;
    CPooledString m_location;
    CPooledString m_mimeType;
    CPooledString m_charset;
    CPooledString m_statusText;
    CPooledString m_etag;
    std::vector<UtfString> m_cookies;
    CPooledStringMap m_headers;
    std::int32_t m_status = kPageStatusUnvisited;
    std::int32_t m_secondStatus = kPageStatusUnvisited;
    std::int32_t m_charsetPriority = 0;
    std::int32_t m_contentLength = 0;
    std::int32_t m_bytesReceived = 0;
    std::int32_t m_downloadTime = 0;
    std::int32_t m_contentTypeCount = 0;
    std::uint8_t m_flags = 0;
};
