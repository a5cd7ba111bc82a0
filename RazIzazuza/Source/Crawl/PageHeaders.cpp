/*
 * Keeps what a response said about a page, such as headers, MIME type, charset, cookies and
 * status, and moves it to and from a document. A content type is split into a MIME type and a
 * charset, and the charset goes through SetCharset, where a priority decides between competing
 * sources. Write and Read must keep the same field order, because the record carries no field
 * names. Fields added later are read only when the record's version has them, so older documents
 * still load.
 */
#include "Crawl/PageHeaders.h"

#include "Fetch/MimeType.h"
#include "Foundation/AsciiCase.h"
#include "Foundation/DebugLog.h"
#include "Foundation/HostInterface.h"
#include "Foundation/ObjStream.h"
#include "Foundation/PageStatus.h"
#include "Foundation/TextConvert.h"
#include "Html/EncodingNames.h"
#include "Html/HtmlStrings.h"
#include "Html/HtmlValidator.h"

namespace {

CPersistentClassRegistration<CPageHeaders> s_pageHeadersClass;

// The build whose version-1 records also carry the cookie list.
constexpr std::int32_t kCookieQuirkBuild = 175;
// What a text held inside the string object itself counts for.
constexpr std::size_t kInlineTextCost = 22;

bool IsBlank(unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

void WriteCookies(CObjOStream& stream, const std::vector<UtfString>& cookies) {
    long count = 0;
    for (auto it = cookies.begin(); it != cookies.end(); ++it) ++count;
    if (count != static_cast<long>(cookies.size())) {
        ReportArchiveError(stream, "CountColl: corrupt collection coll.size=%ld, i=%ld\n", count,
                           static_cast<long>(cookies.size()));
    }
    stream.WriteInt(static_cast<std::int32_t>(count));
    long written = 0;
    // The count is already in the stream at this point, so the loop stops at that number and a
    // shortfall throws; a reader would otherwise take the bytes that follow for cookies.
    for (auto it = cookies.begin(); it != cookies.end() && written < count; ++it, ++written) {
        stream.WriteUtfString(*it);
    }
    if (written != count) {
        ThrowArchiveError(stream, "WriteColl: corrupt collection coll.size=%ld, i=%ld\n", count, written);
    }
}

void ReadCookies(CObjIStream& stream, std::vector<UtfString>& cookies) {
    std::int32_t count = 0;
    stream.ReadCollCount(count);
    cookies.clear();
    cookies.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        UtfString text;
        stream.ReadUtfString(text);
        cookies.push_back(std::move(text));
    }
}

}  // namespace

CPageHeaders::CPageHeaders() = default;
CPageHeaders::CPageHeaders(const CPageHeaders& other) = default;
CPageHeaders& CPageHeaders::operator=(const CPageHeaders& other) = default;
CPageHeaders::~CPageHeaders() = default;

// Returns every field to its initial value except the charset priority. The charset itself becomes
// empty, and SetCharset compares priorities only while a charset is present, so the next label is
// accepted whatever its priority.
void CPageHeaders::ResetResponseHeaders() {
    const std::int32_t priority = m_charsetPriority;
    *this = CPageHeaders();
    m_charsetPriority = priority;
}

// The name is stored in lowercase, so "ETag" and "etag" share one slot and the later value
// replaces the earlier one.
void CPageHeaders::SetHeader(const UtfString& name, const UtfString& value) {
    auto slot = m_headers.Emplace(MakeLowerAscii(name)).first;
    slot->second.Assign(value);
}

// The name is looked up as given, so callers must pass it in lowercase to match what SetHeader
// stored. A missing header gives a reference to a shared empty text, which stays valid after the
// call.
const CPooledString& CPageHeaders::GetHeader(const UtfString& name) const {
    static const CPooledString s_none;
    auto found = m_headers.Find(name);
    return found == m_headers.end() ? s_none : found->second;
}

// An empty or unparsable value changes nothing and is not counted. For "Text/HTML; charset=UTF-8"
// from the response, the essence goes to the MIME type and "utf-8" to SetCharset with the HTTP
// priority. A declaration in the page sets the MIME type only while none is known, but its charset
// is still offered.
void CPageHeaders::SetContentType(const UtfString& value, int source) {
    if (value.empty()) return;
    const MimeTypeRecord record = ParseMimeTypeRecord(value);
    if (record.IsEmpty()) return;

    if (source == kContentTypeFromResponse) ++m_contentTypeCount;
    // A declaration inside the page never overrides what the server said.
    if (source != kContentTypeFromHttpEquiv || m_mimeType.IsEmpty()) m_mimeType.Assign(GetMimeTypeEssence(record));

    const auto charset = record.m_parameters.find(MakeUtf("charset"));
    if (charset == record.m_parameters.end()) return;
    int priority = kCharsetPriorityNone;
    switch (source) {
        case kContentTypeFromResponse: priority = kCharsetPriorityHttp; break;
        case kContentTypeFromHttpEquiv: priority = kCharsetPriorityMeta; break;
        case kContentTypeFromOther: priority = kCharsetPriorityOther; break;
        default: break;
    }
    SetCharset(MakeLowerAscii(charset->second), priority);
}

// A stored charset yields to a label of equal or higher priority, so among equals the last one
// wins. The two encoding tables run in parallel: the index found in the labels picks the name. An
// unlisted label is kept in lowercase.
void CPageHeaders::SetCharset(const UtfString& label, int priority) {
    if (!m_charset.IsEmpty() && m_charsetPriority > priority) return;
    const UtfString lowered = MakeLowerAscii(label);
    const int index = FindStringIndex(g_encodingLabels, lowered);
    if (index >= 0) {
        m_charset.Assign(g_encodingLabelNames[index]);
    } else {
        m_charset.Assign(lowered);
    }
    m_charsetPriority = priority;
}

// SetCharset may have stored a label nobody recognises; this returns the charset only when the
// validator knows it, and an empty text otherwise.
const CPooledString& CPageHeaders::GetKnownCharset() const {
    static const CPooledString s_none;
    if (m_charset.IsEmpty()) return s_none;
    if (CHtmlValidator::IsKnownEncoding(m_charset.c_str()) || CHtmlValidator::IsWindowsEncoding(m_charset.c_str())) {
        return m_charset;
    }
    return s_none;
}

UtfString CPageHeaders::ParseContentLanguage() const {
    const CPooledString& value = GetHeader(MakeUtf("content-language"));
    if (value.IsEmpty()) return {};
    const UtfString& text = value.Get();
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && IsBlank(text[first])) ++first;
    while (last > first && IsBlank(text[last - 1])) --last;
    UtfString result = MakeLowerAscii(text.substr(first, last - first));
    // Each comma becomes a zero character, so the length stays the same and the result holds
    // several texts in a row. " EN, de " is trimmed and lowered to "en, de", then becomes "en", a
    // zero and " de"; the blank after the comma stays.
    for (unsigned char& c : result) {
        if (c == ',') c = 0;
    }
    return result;
}

void CPageHeaders::AddCookie(const char* text) {
    m_cookies.push_back(text ? MakeUtf(text) : UtfString());
}

std::size_t CPageHeaders::SizeofCookies() const {
    std::size_t total = 0;
    for (const UtfString& cookie : m_cookies) {
        // A short text lives inside the string object, so its data address falls within the
        // object's own bytes and it counts as 22. A longer one counts its heap capacity: one short
        // cookie and one of capacity 47 give 22 + 47 = 69.
        const auto object = reinterpret_cast<std::uintptr_t>(&cookie);
        const auto data = reinterpret_cast<std::uintptr_t>(cookie.data());
        const bool heldInside = data >= object && data < object + sizeof cookie;
        total += heldInside ? kInlineTextCost : cookie.capacity();
    }
    return total;
}

// A given text is used for any status. Without one, a bad status takes its text from the host's
// string table, and the previous text stays when the status is good or its row has no text id.
void CPageHeaders::SetStatus(int status, const char* text) {
    m_status = status;
    if (text && *text) {
        m_statusText.Assign(text);
        return;
    }
    // Good statuses keep what the server said (its reason phrase).
    if (IsGoodPageStatus(status)) return;
    const StatusInfo* row = GetStatusInfo(status);
    if (row->textId == 0) return;
    wchar_t buffer[512];
    HostLoadString(row->textId, buffer, static_cast<long>(sizeof buffer / sizeof buffer[0]));
    m_statusText.Assign(WCharsToUtf8(buffer).c_str());
}

void CPageHeaders::Write(CObjOStream& stream) {
    g_theLog.Log(kLogTrace, "CPageHeaders::Write '%hs'\n", m_location.c_str());
    stream.WriteShort(static_cast<std::int16_t>(m_status));
    stream.WriteInt(m_contentLength);
    stream.WriteInt64(m_lastModified);
    stream.WriteInt64(m_expires);
    stream.WritePooledString(m_location);
    stream.WritePooledString(m_mimeType);
    stream.WritePooledString(m_charset);
    stream.WritePooledString(m_statusText);
    stream.WritePooledString(m_etag);
    stream.WriteByte(static_cast<unsigned char>(m_flags & kHeaderFlagCaseInsensitive ? 1 : 0));
    // Read consumes this zero as its ignored byte; dropping it on one side only would shift every
    // field after it.
    stream.WriteByte(static_cast<unsigned char>(0));
    stream.WriteInt(m_downloadTime);
    WriteCookies(stream, m_cookies);
    stream.WriteByte(static_cast<unsigned char>(m_flags & kHeaderFlagIbmServer ? 1 : 0));
    stream.WriteShort(static_cast<std::int16_t>(m_secondStatus));

    long count = 0;
    for (auto it = m_headers.begin(); it != m_headers.end(); ++it) ++count;
    stream.WriteInt(static_cast<std::int32_t>(count));
    for (const auto& [name, value] : m_headers) {
        stream.WritePooledString(name);
        stream.WritePooledString(value);
    }
    stream.WriteInt(m_bytesReceived);
}

void CPageHeaders::Read(CObjIStream& stream) {
    g_theLog.Log(kLogTrace, "CPageHeaders::Read\n");
    const std::int16_t version = stream.GetVersion(this);
    // Fields an older record lacks keep their initial values.
    *this = CPageHeaders();
    if (version < 1) return;

    std::int16_t shortValue = 0;
    stream.ReadShort(shortValue);
    m_status = shortValue;
    stream.ReadInt(m_contentLength);
    stream.ReadInt64(m_lastModified);
    stream.ReadInt64(m_expires);
    stream.ReadPooledString(m_location);
    stream.ReadPooledString(m_mimeType);
    stream.ReadPooledString(m_charset);
    stream.ReadPooledString(m_statusText);
    stream.ReadPooledString(m_etag);
    unsigned char flag = 0;
    stream.ReadByte(flag);
    SetFlag(kHeaderFlagCaseInsensitive, flag != 0);
    unsigned char ignored = 0;
    stream.ReadByte(ignored);
    stream.ReadInt(m_downloadTime);

    m_cookies.clear();
    // Version 1 alone does not tell whether cookies follow: build 175 wrote them, other version 1
    // builds did not. Reading a list that is not there would consume bytes belonging to whatever
    // comes next.
    if (version >= 2 || (version == 1 && stream.GetHeader().m_buildNumber == kCookieQuirkBuild)) {
        ReadCookies(stream, m_cookies);
    }
    if (version < 3) return;
    stream.ReadByte(flag);
    SetFlag(kHeaderFlagIbmServer, flag != 0);
    if (version < 4) return;
    stream.ReadShort(shortValue);
    m_secondStatus = shortValue;

    std::int32_t count = 0;
    // Each entry is two length-prefixed texts, so at least eight bytes.
    stream.ReadCollCount(count);
    stream.CheckRemaining(count, 8);
    m_headers.Clear();
    for (std::int32_t i = 0; i < count; ++i) {
        CPooledString name;
        CPooledString value;
        stream.ReadPooledString(name);
        stream.ReadPooledString(value);
        // Names are taken as stored, without lowering them again; if a name occurs twice, the
        // later value remains.
        m_headers.Emplace(name).first->second = value;
    }
    if (version < 5) return;
    stream.ReadInt(m_bytesReceived);
}
