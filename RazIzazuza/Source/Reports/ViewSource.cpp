/*
 * Writes an HTML page that shows a crawled page's source or rendered DOM with its issues and
 * change records placed at the lines they belong to. A request runs on a worker thread: it opens
 * the stored copy, downloading it if need be, and has a stylesheet produce the surrounding frame.
 * BuildMarks then sorts issues and changes by line and column, and WriteSourcePage puts the
 * decoded source where the frame has its placeholder. The marks carry a printed flag through these
 * steps, so a mark the source never reaches is still written after it. Page data shared with the
 * crawler is read under the web mutex in short blocks.
 */
#include "Reports/ViewSource.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "Check/Validator.h"
#include "Crawl/Issue.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/PageChange.h"
#include "Crawl/Web.h"
#include "Foundation/Charset.h"
#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/Escape.h"
#include "Foundation/FileHandle.h"
#include "Foundation/HostCommon.h"
#include "Foundation/HostInterface.h"
#include "Foundation/PageStatus.h"
#include "Foundation/StringFormat.h"
#include "Foundation/TextConvert.h"
#include "Linux/BrowserControl.h"
#include "Linux/NativePath.h"
#include "Linux/WinCompat.h"
#include "Prefs/Prefs.h"
#include "Prefs/Rule.h"
#include "Prefs/RuleSet.h"
#include "Reports/ReportData.h"
#include "Reports/SiteMap.h"

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";
// Serves two ends: the largest single read of the source, and the amount of pending output that
// triggers a write.
constexpr std::size_t kChunkSize = 1 << 16;
constexpr std::size_t kMinChunkSize = 4096;
constexpr int kLineLimit = 40;

// A failed write is not reported here. GetViewSourcePage2 checks the stream's error flag once,
// after the whole page is written.
void Put(FILE* out, std::string_view text) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), out);
}

void Put(FILE* out, const UtfString& text) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), out);
}

// Why a page has no source to show, for a page whose response was not kept.
UtfString MissingSourceNote(const CPage* page) {
    int status = 0;
    {
        // The lock covers only the status read; the text lookup and formatting below work on the
        // copy.
        CThreadLock guard(g_theWeb.GetMutex());
        status = page->GetStatus();
    }
    // A good status gives no reason to report, so the note is empty and the caller prints nothing.
    if (IsGoodPageStatus(status)) return {};
    const wchar_t* text = HostCommonFindString(GetStatusInfo(status)->textId);
    NarrowString note = "No copy of this response was kept: status " + std::to_string(status);
    if (text && *text) note += " (" + WideToUtf8(text) + ")";
    note += ".\n";
    return XmlEscape(note.c_str(), kXmlEscapeUtf8);
}

// Each conversion in the format must be %lld, as every argument is passed as long long; arguments
// the format does not use are ignored. snprintf returns the length it wanted, so a format must
// keep its result under 160 characters.
NarrowString Format(const char* format, std::int64_t a, std::int64_t b = 0, std::int64_t c = 0,
                     std::int64_t d = 0) {
    char buffer[160];
    const int length = std::snprintf(buffer, sizeof buffer, format, static_cast<long long>(a),
                                     static_cast<long long>(b), static_cast<long long>(c), static_cast<long long>(d));
    return NarrowString(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
}

// Reads a page's bytes chunk by chunk and hands them on as whole characters
// of valid UTF-8, whatever the page's encoding. Ill-formed input becomes
// U+FFFD, one per byte (or per code unit of UTF-16 and UTF-32).
class CSourceDecoder {
public:
    // `buffer` holds the bytes read; its contents on entry do not matter.
    CSourceDecoder(FILE* file, CharsetId charset, NarrowString& buffer) : m_file(file), m_buffer(buffer) {
        // A small page is read in one piece no larger than itself.
        struct stat info {};
        if (file && ::fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0) {
            // The extra byte makes the first read come back short, which marks the end at once. A
            // 10,000-byte file asks for 10,001, gets 10,000 and needs no second read. A 100-byte
            // file asks for 4096, and anything of 65,535 bytes or more is read in pieces of
            // 65,536.
            m_chunk = std::clamp<std::size_t>(static_cast<std::size_t>(info.st_size) + 1, kMinChunkSize, kChunkSize);
        }
        // Leaving m_cd closed is what makes Next choose DecodeUtf8.
        if (charset == kCharsetUtf8) return;
        // Windows-1252 agrees with ASCII on the lower 128 codes, so it also serves pages with no
        // usable charset.
        if (charset == kCharsetNone || charset == kCharsetUnsupported || charset == kCharsetUsAscii)
            charset = kCharsetWindows1252;
        m_cd = CIconv(kIconvUtf8Name, GetCharsetIconvName(charset).c_str());
        // The converter for a named charset may not exist on this system; the text is then read as
        // Windows-1252.
        if (!m_cd.IsOpen()) m_cd = CIconv(kIconvUtf8Name, GetCharsetIconvName(kCharsetWindows1252).c_str());
        if (charset == kCharsetUtf16BE || charset == kCharsetUtf16LE) m_unit = 2;
        if (charset == kCharsetUtf32BE || charset == kCharsetUtf32LE) m_unit = 4;
    }

    // The next piece of text; false once the file is used up.
    bool Next(NarrowString& out) {
        out.clear();
        // Repeats while nothing came out, because a read can end inside a character and yield no
        // text yet. An empty result therefore means the end.
        while (!m_done && out.empty()) {
            if (!m_end) {
                // Bytes left over from the last round sit at the front, and the new ones are read
                // in behind them.
                m_buffer.resize(m_pending + m_chunk);
                const std::size_t got = std::fread(m_buffer.data() + m_pending, 1, m_chunk, m_file);
                if (got < m_chunk) m_end = true;
                m_pending += got;
            }
            const std::size_t used = m_cd.IsOpen() ? DecodeIconv(out) : DecodeUtf8(out);
            // Moves the undecoded tail to the front. If a chunk ends in E2 82, the first two bytes
            // of a three-byte character, those two are kept, m_pending becomes 2, and the next
            // read adds the third byte at offset 2.
            std::memmove(m_buffer.data(), m_buffer.data() + used, m_pending - used);
            m_pending -= used;
            // Set only after a decoding round that knew the end was reached; that round turns a
            // cut-off last character into U+FFFD instead of waiting for more.
            if (m_end) m_done = true;
        }
        return !out.empty();
    }

private:
    // Bytes of a well-formed sequence starting at `at`; 0 when ill-formed, -1
    // when the bytes end before the sequence could be told.
    static int SequenceAt(const unsigned char* at, std::size_t left) {
        // Needs at least one byte at `at`; DecodeUtf8 calls it only while some are left.
        const unsigned char lead = at[0];
        int length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // C0 and C1 could only start overlong forms, and leads above F4 lie beyond U+10FFFF, so
        // both fall through to ill-formed.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // Some leads narrow the range of the second byte: E0 and F0 to rule out overlong
            // forms, ED to rule out surrogates, F4 to stay within U+10FFFF. So E0 80 80 is
            // ill-formed, because 80 is below A0.
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return 0;
        }
        for (int k = 1; k < length; ++k) {
            // Reached only if the bytes so far were well formed, so -1 means that more input could
            // still complete the character.
            if (static_cast<std::size_t>(k) >= left) return -1;
            const unsigned char next = at[k];
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return 0;
        }
        return length;
    }

    // Returns how many bytes were used. Fewer than m_pending means the rest is the start of a
    // character that Next must keep.
    std::size_t DecodeUtf8(NarrowString& out) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(m_buffer.data());
        std::size_t at = 0;
        while (at < m_pending) {
            // Runs of ASCII are copied in one step, without checking each byte as a sequence.
            std::size_t run = at;
            while (run < m_pending && bytes[run] < 0x80) ++run;
            out.append(m_buffer.data() + at, run - at);
            at = run;
            if (at == m_pending) break;
            const int length = SequenceAt(bytes + at, m_pending - at);
            // An unfinished character waits for the next read; at the end of the file it falls
            // through and is replaced.
            if (length < 0 && !m_end) break;
            if (length <= 0) {
                out += kReplacement;
                // Steps over one byte only, so the following byte gets its own chance: E2 41
                // becomes U+FFFD and then A.
                ++at;
                continue;
            }
            out.append(m_buffer.data() + at, static_cast<std::size_t>(length));
            at += static_cast<std::size_t>(length);
        }
        return at;
    }

    std::size_t DecodeIconv(NarrowString& out) {
        char* in = m_buffer.data();
        std::size_t left = m_pending;
        char converted[8192];
        while (left > 0) {
            char* to = converted;
            std::size_t room = sizeof converted;
            errno = 0;
            const std::size_t result = iconv(m_cd.Get(), &in, &left, &to, &room);
            // Output made before an error is valid, so it is kept before the result is looked at.
            out.append(converted, static_cast<std::size_t>(to - converted));
            if (result != static_cast<std::size_t>(-1)) continue;
            // The output buffer was full; iconv has moved `in` and `left` on, so the loop
            // continues from there.
            if (errno == E2BIG) continue;
            // EINVAL is an incomplete character at the end of the input, kept for the next read
            // unless there is none.
            if (errno == EINVAL && !m_end) break;
            out += kReplacement;
            // Skipping a whole code unit keeps UTF-16 and UTF-32 aligned. At the very end fewer
            // bytes than a unit may be left, hence the minimum.
            const std::size_t skip = std::min(m_unit, left);
            in += skip;
            left -= skip;
        }
        if (m_end) {
            char* to = converted;
            std::size_t room = sizeof converted;
            // A call without input makes iconv write out whatever its conversion state still
            // holds; it is done once, after the last bytes.
            iconv(m_cd.Get(), nullptr, nullptr, &to, &room);
            out.append(converted, static_cast<std::size_t>(to - converted));
        }
        return m_pending - left;
    }

    FILE* m_file;
    std::size_t m_chunk = kChunkSize;
    CIconv m_cd;
    std::size_t m_unit = 1;
    // Borrowed from the caller, so the buffer must outlive the decoder and be left alone between
    // calls to Next.
    NarrowString& m_buffer;
    std::size_t m_pending = 0;
    bool m_end = false;
    bool m_done = false;
};

// Appends "<name>body</name>" parsed as XML; a body that does not parse goes
// in as plain text, so one odd rule text never costs the page.
void AppendMarkup(CXmlDoc& doc, const CXmlElement& parent, const char* name, const UtfString& body) {
    // The name is pasted into the tags as it stands, so it must be a plain element name.
    const UtfString open = MakeUtf(std::string("<") + name + ">");
    const UtfString close = MakeUtf(std::string("</") + name + ">");
    try {
        doc.AppendXML(parent, open + body + close);
        return;
    } catch (CError* error) {
        // The parse error is expected and dropped; the lines below add the same body as text.
        CError::Delete(error);
    }
    CXmlElement element(doc, Utf8ToWide(name));
    parent.AppendChild(element).AppendUtfText(body);
}

// The column's four class bits: 0 the downloaded source, 1 the rendered DOM.
std::uint32_t ColumnClass(LocationKey key) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(key) >> 60);
}

std::int32_t KeyLine(LocationKey key) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(key)); }
std::int32_t KeyColumn(LocationKey key) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(key) >> 32));
}

// A view-source template as loaded, readied and compiled once per thread,
// so that every page does not read and compile it again. An edited file is
// read afresh; the parameters are the caller's, set anew for each page.
struct CachedSheet {
    WideString path;
    // Time to the nanosecond and size are compared together to notice an edited file.
    struct timespec modified {};
    off_t size = 0;
    std::unique_ptr<CXslDoc> sheet;
};

CXslDoc& ViewSourceSheet(const WideString& path) {
    // One cache per thread, so no lock is needed. The sheets sit behind unique_ptr, so a returned
    // reference survives growth of the vector; GetViewSourcePage2 relies on that when it asks for
    // a second sheet while using the first.
    thread_local std::vector<CachedSheet> cache;
    struct stat info {};
    const bool known = ::stat(ToNativePath(path).c_str(), &info) == 0;
    // If the file's state cannot be read, a cached sheet is not reused, and loading is tried
    // again.
    for (CachedSheet& entry : cache) {
        if (entry.path != path) continue;
        if (known && entry.size == info.st_size && entry.modified.tv_sec == info.st_mtim.tv_sec &&
            entry.modified.tv_nsec == info.st_mtim.tv_nsec) {
            // Without this, a parameter set for the last page would carry over to one that does
            // not set it, such as viewSourceType after a DOM view.
            entry.sheet->ClearParams();
            return *entry.sheet;
        }
        entry.sheet.reset();
    }
    // Outdated entries are emptied in the loop and erased only here, since erasing during the loop
    // would invalidate its iterators. The new entry then stays the only one for its path.
    std::erase_if(cache, [](const CachedSheet& entry) { return !entry.sheet; });
    auto sheet = std::make_unique<CXslDoc>();
    sheet->LoadDoc(path);
    sheet->RegisterNamespaces();
    // The whole page is UTF-8: the source is decoded while it is copied.
    sheet->SetAttribute(L"/xsl:stylesheet/xsl:output", L"encoding", "UTF-8");
    // Added last, so a sheet whose loading throws never enters the cache.
    cache.push_back(CachedSheet{path, info.st_mtim, info.st_size, std::move(sheet)});
    return *cache.back().sheet;
}

// The bytes the source copy writes otherwise than as they are, or that end a
// highlight.
bool IsSourceSpecial(unsigned char c) {
    // WriteSourceLines copies everything else in bulk, so a character that gets its own treatment
    // there must be listed here too.
    return c == '\n' || c == '<' || c == '>' || c == '&' || c == ';' || c == '}';
}

// Opens for reading, waiting out a file another process still holds.
void OpenWithRetry(CFileHandle& file, const WideString& path) {
    if (path.empty()) return;
    int code = file.fopen(path, L"rb");
    // Only a denied access is retried, up to ten times 200 ms apart, about two seconds in all. Any
    // other failure, such as a missing file, returns at once.
    for (int attempt = 0; code == EACCES && attempt < 10; ++attempt) {
        Sleep(200);
        code = file.fopen(path, L"rb");
    }
}

}  // namespace

// ---- Request ---------------------------------------------------------------------------

CViewPage::CViewPage(CPage* page, std::uint8_t kind, CValidator* validator, WideString reportBase)
    : m_page(page), m_kind(kind), m_validator(validator), m_reportBase(std::move(reportBase)) {}

// The suffixes must match the names built in GetViewSourcePage2. They are searched for anywhere,
// because the page's address follows them after a question mark.
bool CViewPage::IsViewSourceUrl(const char* url) {
    return url && (std::strstr(url, ".view.htm") || std::strstr(url, ".dom.htm"));
}

// The result is read straight after RunThread, so this relies on that call coming back only once
// Run has finished.
WideString CViewPage::GetViewSourcePage(CViewPage& request) {
    CViewPageThread worker(request);
    worker.RunThread();
    return worker.GetResult();
}

void CViewPageThread::Run() {
    try {
        // The validator's document is about to be transformed on this thread, so it is assigned to
        // it before any use.
        if (CValidator* validator = m_request.GetValidator())
            validator->GetDocument().SetOwnerThread(GetCurrentThreadId());
        m_result = m_request.GetViewSourcePage2();
    } catch (CError* error) {
        // The error is kept rather than deleted, so that it can be taken up outside this thread.
        m_pendingError.store(error);
    }
}

// ---- Writing a page ----------------------------------------------------------------------

WideString CViewPage::GetViewSourcePage2() {
    const CPrefs& prefs = CPrefs::Global();
    CBrowserControl* browser = HostGetBrowserControl();
    const int fileKind = m_kind == kViewDom ? kLocalFileDom : kLocalFileCopy;
    // A function rather than a value, because the path is asked for again after a download.
    // Without a browser control there is no DOM file, and the empty path leaves the source closed.
    auto localFile = [&] {
        if (browser) return browser->GetLocalFile(m_page, fileKind);
        return fileKind == kLocalFileCopy ? m_page->GetLocalFileName() : WideString();
    };
    // The page object's address makes the name differ between live pages. A second request for the
    // same page and kind overwrites the first file.
    const WideString outputPath =
        FormatWideString(L"%ls%p%ls", prefs.m_tmpDir.c_str(), static_cast<void*>(m_page),
                         m_kind == kViewDom ? L".dom.htm" : L".view.htm");

    CFileHandle source;
    OpenWithRetry(source, localFile());
    CFileHandle out;
    out.fopen(outputPath, L"wb");

    if (!source.IsOpen()) {
        int status = 0;
        int locality = 0;
        NarrowString mimeType;
        {
            // Values are copied under the lock, which is released before the download below.
            CThreadLock guard(g_theWeb.GetMutex());
            status = m_page->GetStatus();
            locality = m_page->GetOwnLink() ? m_page->GetOwnLink()->GetLocality() : 0;
            mimeType = m_page->GetEffectiveMimeType().c_str();
        }
        const bool blocked = locality == kLocalityRobotsBlocked || locality == kLocalityPrefsBlocked;
        // A download is tried only for a page that is not blocked by robots rules or preferences,
        // has a good status and a known type. Even if it brings nothing, the page is still
        // written, with a note or only its marks.
        if (!blocked && IsGoodPageStatus(status) && CValidator::IsKnownMimeType(mimeType.c_str()) && browser) {
            browser->DownloadPage(m_page);
            const WideString path = localFile();
            if (!path.empty()) source.fopen(path, L"rb");
        }
        if (!source.IsOpen()) {
            g_theLog.Log(kLogError,
                         "CViewPage::GetViewSourcePage2 fopen failed due to blocked link or HTTP error=%d\n", status);
        }
    }

    const CPerfTimerScope timing(g_theWeb.GetTimer(kTimerViewPage));

    CXslDoc& frameSheet = ViewSourceSheet(prefs.m_reportTemplateDir + L"_ViewSource.htm.xsl");
    ReportCategoryMap categories;
    SetReportXslParams(categories, frameSheet);
    const WideString graphicsDir = FormatWideString(L"%lsReport/", m_reportBase.c_str());
    frameSheet.SetParam(L"graphicsDirUrl", graphicsDir);
    frameSheet.SetBoolParam(L"saveViewSource", prefs.m_saveViewSource.m_value != 0);
    // Set only for the DOM; for the downloaded source the parameter stays absent.
    if (m_kind == kViewDom) frameSheet.SetUtfParam(L"viewSourceType", MakeUtf("DOM"));

    // Borrowed from this thread's cache and used by PrintIssue, so it has to be set before any
    // mark is printed.
    m_issueStyle = &ViewSourceSheet(prefs.m_reportTemplateDir + L"_ViewSourceIssue.htm.xsl");
    m_issueStyle->SetParam(L"graphicsDirUrl", graphicsDir);

    NarrowString url;
    {
        CThreadLock guard(g_theWeb.GetMutex());
        if (m_page->GetOwnLink()) url = m_page->GetOwnLink()->GetUrlText();
    }
    NarrowString frame;
    CXmlDoc* dom = m_validator ? &m_validator->GetDocument() : nullptr;
    if (dom && dom->IsLoaded()) {
        frame = dom->TransformToBytes(frameSheet);
    } else {
        // Without a DOM the frame still names the page.
        CXmlDoc bare;
        bare.Create();
        CXmlElement root(bare, L"doc");
        xmlDocSetRootElement(bare.GetDoc(), root.GetNode());
        root.SetUtfAttribute(L"qvx-fullurl", MakeUtf(url));
        frame = bare.TransformToBytes(frameSheet);
    }

    if (out.IsOpen()) {
        ViewSourceMarks marks = BuildMarks();
        WriteSourcePage(source.Get(), out.Get(), frame, marks);
        // Read before closing, because the stream is gone afterwards. fclose is checked as well:
        // it writes the last buffered bytes and can fail on its own.
        const bool failed = std::ferror(out.Get()) != 0;
        if (out.fclose() != 0 || failed) {
            g_theLog.Log(kLogError, "CViewPage::GetViewSourcePage2 writing %ls failed %d\n", outputPath.c_str(),
                         errno);
        }
    }
    source.fclose();
    RegisterTempFile(outputPath);
    // The part after the question mark is the page's own address, not part of the file name.
    return outputPath + L"?" + Utf8ToWide(url);
}

// The marks hold pointers into the page's issue and change lists, so those lists must not change
// until the page is written.
ViewSourceMarks CViewPage::BuildMarks() const {
    ViewSourceMarks marks;
    const std::uint32_t wanted = m_kind == kViewDom ? 1 : 0;
    for (const CIssue& issue : m_page->GetIssues()) {
        if (issue.GetLocations().empty()) {
            AddMark(marks, 1, 1, &issue, nullptr);
            continue;
        }
        for (LocationKey key : issue.GetLocations()) {
            // An issue located only in the other view leaves no mark here.
            if (ColumnClass(key) == wanted) AddMark(marks, KeyLine(key), KeyColumn(key), &issue, nullptr);
        }
    }
    if (m_validator) {
        // Change records are taken from the page behind the validator, and unlike issues they are
        // not filtered by class.
        if (CPage* owner = m_validator->GetOwner()->GetPage()) {
            for (const CChange& change : owner->GetChanges()) {
                AddMark(marks, KeyLine(change.GetValue()), KeyColumn(change.GetValue()), nullptr, &change);
            }
        }
    }
    return marks;
}

void CViewPage::AddMark(ViewSourceMarks& marks, std::int32_t line, std::int32_t column, const CIssue* issue,
                        const CChange* change) {
    column = static_cast<std::int32_t>(static_cast<std::uint32_t>(column) & kLocationColumnMask);
    LineMarks& lineMarks = marks[line];
    lineMarks.m_line = line;
    if (column > lineMarks.m_lastColumn) lineMarks.m_lastColumn = column;
    // Issues at the same place share one entry, and their order there gives the index that
    // PrintMarks counts. The map is sorted by column, which the single forward pass in
    // WriteSourceLines depends on.
    ColumnMarks& columnMarks = lineMarks.m_columns[column];
    columnMarks.m_column = column;
    if (issue) columnMarks.m_issues.push_back(issue);
    if (change) columnMarks.m_changes.push_back(change);
}

// ---- The page body -----------------------------------------------------------------------

void CViewPage::WriteSourcePage(FILE* source, FILE* out, const NarrowString& frame, ViewSourceMarks& marks) {
    // Head and tail are views into the frame, not copies, so the frame has to stay unchanged until
    // the end of this method.
    std::string_view head = frame;
    std::string_view tail;
    bool sourceMode = false;
    if (const std::size_t open = frame.find("<source-code>"); open != NarrowString::npos) {
        sourceMode = true;
        head = std::string_view(frame).substr(0, open);
        const std::size_t close = frame.find("</source-code>", open);
        // 14 is the length of the closing tag, as 13 is for the issue list below. If the closing
        // tag is missing, the tail stays empty.
        if (close != NarrowString::npos) tail = std::string_view(frame).substr(close + 14);
    } else if (const std::size_t list = frame.find("<issue-list>"); list != NarrowString::npos) {
        head = std::string_view(frame).substr(0, list);
        const std::size_t close = frame.find("</issue-list>", list);
        if (close != NarrowString::npos) tail = std::string_view(frame).substr(close + 13);
    }

    Put(out, head);
    // Without a source placeholder the issues are listed instead. If the frame has neither
    // placeholder, the head is the whole frame and the list follows it.
    if (!sourceMode) {
        PrintIssueList(out, 1, 1, m_page->GetIssues(), false);
        Put(out, tail);
        return;
    }
    if (source) {
        WriteSourceLines(source, out, marks);
    } else if (const UtfString why = MissingSourceNote(m_page); !why.empty()) {
        Put(out, why);
    }
    // What the source never reached still shows, inside the page.
    for (auto& [line, lineMarks] : marks) {
        for (auto& [column, columnMarks] : lineMarks.m_columns) {
            // Left over are marks on lines past the end or past the line limit, and those beyond
            // the end of a last line without a newline.
            if (columnMarks.m_printed) continue;
            columnMarks.m_printed = true;
            PrintMarks(out, line, columnMarks, marks);
        }
    }
    Put(out, tail);
}

void CViewPage::PrintMarks(FILE* out, std::int32_t line, ColumnMarks& columnMarks, ViewSourceMarks& all) {
    int index = 0;
    for (const CIssue* issue : columnMarks.m_issues) PrintIssue(out, line, columnMarks.m_column, index++, *issue);
    PrintChanges(out, columnMarks.m_changes, all);
}

void CViewPage::WriteSourceLines(FILE* source, FILE* out, ViewSourceMarks& marks) {
    CharsetId charset = kCharsetWindows1252;
    int status = 0;
    bool clean = false;
    {
        CThreadLock guard(g_theWeb.GetMutex());
        const CPooledString& known = m_page->Headers().GetKnownCharset();
        if (!known.IsEmpty()) charset = GetCharsetFromLabel(known.c_str(), nullptr);
        status = m_page->GetStatus();
        clean = m_page->GetIssues().empty();
    }
    // The cut applies only when view-source pages are being saved and the page has a good status
    // and no issues at all. Zero means no limit.
    const int lineLimit = CPrefs::Global().m_saveViewSource.m_value != 0 && clean && IsGoodPageStatus(status)
                              ? kLineLimit
                              : 0;

    std::int32_t line = 1;
    std::int32_t column = 1;
    // True while the current line's paragraph is open in the output.
    bool paragraph = false;
    bool highlight = false;
    // Set when an issue was just printed: the highlight must wait until the line number has been
    // written, so it is opened at the next step instead of at once.
    bool pending = false;
    LineMarks* lineMarks = nullptr;
    // Points into the current line's marks and is meaningful only while lineMarks is set.
    std::map<std::int32_t, ColumnMarks>::iterator next;
    auto startLine = [&] {
        const auto found = marks.find(line);
        lineMarks = found == marks.end() ? nullptr : &found->second;
        if (lineMarks) next = lineMarks->m_columns.begin();
    };
    // Written in large pieces: most characters are copied one by one. The
    // buffers stay with the thread: freed after every page, buffers this large
    // would hand the top of the heap back to the system, to be faulted in again
    // for the next page.
    thread_local NarrowString pendingOut;
    thread_local NarrowString text;
    thread_local NarrowString readBuffer;
    pendingOut.clear();
    auto flush = [&] {
        Put(out, pendingOut);
        pendingOut.clear();
    };
    auto emit = [&](std::string_view text) {
        pendingOut += text;
        if (pendingOut.size() >= kChunkSize) flush();
    };
    auto closeHighlight = [&] {
        if (!highlight) return;
        emit("</span>");
        highlight = false;
    };
    startLine();

    CSourceDecoder decoder(source, charset, readBuffer);
    bool cut = false;
    while (!cut && decoder.Next(text)) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t length =
                std::min<std::size_t>(static_cast<std::size_t>(Utf8SequenceLength(bytes[at])), text.size() - at);
            const unsigned char c = bytes[at];

            // A stretch of ordinary characters on a line without marks is copied whole.
            if (!lineMarks && !pending && column != 1 && !IsSourceSpecial(c)) {
                // Column 1 is kept out of this shortcut because the line's opening tags come
                // first, and a pending highlight because its span must be opened.
                std::size_t end = at;
                std::int32_t characters = 0;
                while (end < text.size() && !IsSourceSpecial(bytes[end])) {
                    // Continuation bytes are not counted, so a two-byte é moves the column by one,
                    // in step with the slow path.
                    characters += (bytes[end] & 0xC0) != 0x80 ? 1 : 0;
                    ++end;
                }
                emit(std::string_view(text).substr(at, end - at));
                column += characters;
                at = end;
                continue;
            }

            if (lineMarks) {
                while (next != lineMarks->m_columns.end() && next->first < column) ++next;
                if (next != lineMarks->m_columns.end() && next->first == column) {
                    // An issue is a block of its own, so the line's paragraph is closed around it
                    // and reopened after. At column 1 none is open yet, and the code below opens
                    // it.
                    if (paragraph) {
                        closeHighlight();
                        emit("</code></p>");
                    }
                    next->second.m_printed = true;
                    // PrintMarks writes straight to the file, so the buffered text has to go out
                    // first or the issue would appear ahead of it.
                    flush();
                    PrintMarks(out, line, next->second, marks);
                    // Line 1 holds the issues without a place: nothing to point at.
                    if (!next->second.m_issues.empty() && line >= 2) pending = true;
                    if (paragraph) emit("<p><code>");
                }
            }
            if (column == 1) {
                emit(Format("<p><code>%lld</code><code>", line));
                paragraph = true;
            }
            if (pending) {
                emit(Format("<span class='err' id='htm-l%lldc%lld' title='Line %lld Column %lld'>", line, column,
                            line, column));
                highlight = true;
                pending = false;
            }

            if (c == '\n') {
                // A newline at column 1 means an empty line, which gets some spaces as content.
                if (column == 1) emit("          ");
                closeHighlight();
                emit("</code></p>");
                if (lineMarks) {
                    for (auto& [markColumn, columnMarks] : lineMarks->m_columns) {
                        // Marks beyond the line's end follow its paragraph. For the line "ab" the
                        // newline is at column 3: a mark at 3 was printed on reaching it, one at 9
                        // is printed here. A mark at column 0 is passed over and comes out with
                        // the leftovers in WriteSourcePage.
                        if (markColumn <= column || columnMarks.m_printed) continue;
                        columnMarks.m_printed = true;
                        flush();
                        PrintMarks(out, line, columnMarks, marks);
                    }
                }
                if (lineLimit != 0 && line >= lineLimit) {
                    emit("<p>...</p>\n&lt;/html&gt;\n");
                    // The break leaves only the inner loop; this flag also stops the decoding and
                    // the closing step below.
                    cut = true;
                    break;
                }
                ++line;
                column = 1;
                paragraph = false;
                startLine();
            } else {
                switch (c) {
                    case '<': emit("&lt;"); break;
                    case '>': emit("&gt;"); break;
                    case '&': emit("&amp;"); break;
                    default: emit(std::string_view(text).substr(at, length)); break;
                }
                // The character is written first, so the highlight includes the one that ends it.
                if (c == ';' || c == '}' || c == '>') closeHighlight();
                ++column;
            }
            at += length;
        }
    }
    // Only a last line without a newline is still open here; after a newline or a cut the
    // paragraph is already closed.
    if (!cut && paragraph) {
        closeHighlight();
        emit("</code></p>\n");
    }
    // The buffer outlives this call and is cleared by the next one, so the rest must be written
    // now.
    flush();
}

// ---- Issues and change records -------------------------------------------------------------

void CViewPage::PrintIssue(FILE* out, std::int32_t line, std::int32_t column, int index, const CIssue& issue) {
    std::uint32_t keyColumn = static_cast<std::uint32_t>(column);
    // BuildMarks masked the column, so the DOM class is put back to form the key under which the
    // issue stored its details.
    if (m_kind == kViewDom) keyColumn |= kLocationDomFlag;
    const LocationKey key = static_cast<LocationKey>((static_cast<std::uint64_t>(keyColumn) << 32) |
                                                     static_cast<std::uint32_t>(line));
    CLocData datum;
    issue.GetLocation(key, datum);

    NarrowString mimeType;
    {
        CThreadLock guard(g_theWeb.GetMutex());
        mimeType = m_page->Headers().GetMimeType().c_str();
    }
    const NarrowString kind = CValidator::GetValidatorKind(mimeType.c_str());
    NarrowString label;
    // For these document kinds the line number of a location counts pages.
    if (kind == "openxml" || kind == "ifilter" || kind == "pdf") {
        label = Format("Page %lld", line);
    } else if (column < 0) {
        // A negative column carries an element number below its sign bit: 0x80000003 reads as
        // Element 3.
        label = Format("Element %lld Line %lld", column & 0x7FFFFFFF, line);
    } else {
        label = Format("Line %lld", line);
    }

    const CRule* rule = issue.GetRule();
    CXmlDoc doc;
    doc.Create();
    CXmlElement root(doc, L"issue");
    xmlDocSetRootElement(doc.GetDoc(), root.GetNode());
    root.SetUtfAttribute(L"ruleid", MakeUtf(rule ? rule->m_ruleId : std::string()));
    // An issue without a rule still gets a record, with an empty rule id and priority 6.
    root.SetAttributeLong(L"priority", rule ? rule->GetPriority() : 6);

    CXmlElement location(doc, L"location");
    root.AppendChild(location);
    location.SetAttributeLong(L"line", line);
    location.SetAttributeLong(L"col", column);
    location.SetAttributeLong(L"index", index);
    location.SetUtfAttribute(L"label", MakeUtf(label));
    // This text belongs to the one location; the detail element added to the root further down
    // holds the texts of the issue as a whole.
    if (!datum.GetText().empty()) AppendMarkup(doc, location, "detail", MarkupToHtml(datum.GetText(), 2));

    if (rule) {
        AppendMarkup(doc, root, "desc",
                     MarkupToHtml(rule->m_description, 0) + MakeUtf(" ") + MarkupToHtml(rule->m_siteWideTexts[0], 0));
        if (!rule->m_help.empty() || !rule->m_siteWideTexts[1].empty())
            AppendMarkup(doc, root, "help", rule->m_help + MakeUtf(" ") + rule->m_siteWideTexts[1]);
    }
    if (!issue.GetTexts().empty()) {
        UtfString details;
        for (const UtfString& text : issue.GetTexts()) details += text + MakeUtf(" ");
        AppendMarkup(doc, root, "detail", details);
    }
    if (rule) {
        for (const CRuleCategoryRef* reference : rule->GetCategoryRefs()) {
            // References that are null or belong to a category switched off for this rule are left
            // out.
            if (!reference || !g_theRuleSet.IsCategoryEnabled(rule, *reference)) continue;
            CXmlElement element(doc, L"categoryref");
            root.AppendChild(element);
            element.SetUtfAttribute(L"refname", MakeUtf(reference->m_referenceName));
            element.SetUtfAttribute(L"refsection", MakeUtf(reference->m_referenceSection));
            element.SetUtfAttribute(L"refurl", MakeUtf(reference->m_referenceUrl));
        }
    }
    // The member sheet is the fallback when no cached one has been set.
    Put(out, doc.TransformToBytes(m_issueStyle ? *m_issueStyle : m_issueSheet));
}

void CViewPage::PrintIssueList(FILE* out, std::int32_t line, std::int32_t column, const std::vector<CIssue>& issues,
                               bool atPosition) {
    int index = 0;
    for (const CIssue& issue : issues) {
        if (atPosition) {
            PrintIssue(out, line, column, index++, issue);
            continue;
        }
        std::int32_t previous = 0;
        for (LocationKey key : issue.GetLocations()) {
            if (KeyLine(key) == previous) continue;
            previous = KeyLine(key);
            PrintIssue(out, previous, KeyColumn(key), index, issue);
        }
        ++index;
    }
}

// A record's text is split at carriage returns, and only pieces with content are numbered. Record
// 3 with "a", an empty piece and "b" is shown as 3+1 and 3+2.
void CViewPage::PrintChanges(FILE* out, const std::vector<const CChange*>& changes, ViewSourceMarks&) {
    for (const CChange* change : changes) {
        const std::string_view text = change->GetText().c_str();
        int piece = 0;
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t end = text.find('\r', start);
            if (end == std::string_view::npos) end = text.size();
            if (end > start) {
                Put(out, Format("<p><code class='dhtml'>%lld+%lld</code> <code class='dhtml'>", change->GetNumber(),
                                ++piece));
                Put(out, XmlEscape(NarrowString(text.substr(start, end - start)).c_str(), kXmlEscapeUtf8));
                Put(out, "</code></p>");
            }
            // Steps past the carriage return. After the last piece, `end` is the text's size, so
            // `start` goes beyond it and the loop stops.
            start = end + 1;
        }
    }
}
