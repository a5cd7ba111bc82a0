/*
 * Builds the texts of engine errors and passes them to the host. The virtual GetMessage writes an
 * error's own message into a 512-character buffer, then the standard text of its code is appended,
 * from a fixed table or, for other codes, from the C library. Subclasses with a message of their
 * own override GetMessage; the others keep the empty base one. Errors are logged as they are
 * constructed, except the static out-of-memory error, which exists before any code runs.
 */
#include "Foundation/Error.h"

#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <vector>

#include "Foundation/DebugLog.h"
#include "Foundation/HostInterface.h"
#include "Foundation/StringFormat.h"
#include "Foundation/TextConvert.h"
#include "Linux/WinCompat.h"

namespace {

// Counts the terminator, so a message holds at most 511 characters.
constexpr long kReportCapacity = 512;
constexpr long kHostTextCapacity = 1281;

struct CodeText {
    std::int64_t code;
    const char* text;
};

// A row holds at most one "%ls"; MakeCodeText fills only the first, so a second would be shown as
// written.
constexpr CodeText kCodeTexts[] = {
    {kErrMemFull,
     "There is not enough free memory to complete this operation.Free some disk space or close some "
     "applications and documents and try again."},
    {kErrDirNotFound, "The application cannot run because the directory '%ls' could not be found."},
    {kErrCorruptContents, "The file contents are corrupt."},
    {kErrInternal,
     "Cannot complete the operation because of an internal error. If the problem persists please "
     "contact Technical Support."},
    {kErrWrongFileType, "The file was produced by a different application."},
    {kErrCorruptOrNewer, "The file is corrupt or was produced by a newer version of the application."},
    {kErrBadGuard, "The file contents are corrupt."},
    {kErrNewerVersion, "The file was produced by an newer version of the application."},
    {kErrTemplateNoMarker,
     "Invalid template file '%ls'. Template files must contain the HTML comment: <!--QUORVANE MAP-->"},
    {kErrTemplateOpen, "Can not open HTML template file '%ls'"},
    {kErrTemplateInvalidSave,
     "Can not save because the HTML template file is invalid. Template files must contain the HTML "
     "comment: <!--QUORVANE MAP-->"},
    {kErrTemplateMissingSave, "Can not save because the HTML template file '%ls' could not be found."},
    {kErrRuleFileLoad, "Failed to load the rule file %ls."},
    {kErrRuleDownload, "Failed to download rules from the update site %ls."},
    {kErrBadScheme, "The address specified was invalid. You can only scan HTTP and HTTPS addresses."},
};

const char* FindCodeText(std::int64_t code) {
    for (const CodeText& row : kCodeTexts) {
        if (row.code == code) return row.text;
    }
    // Null sends MakeCodeText to the C library's text instead.
    return nullptr;
}

// The code's standard text as UTF-8 of at most 511 bytes. "%ls" takes the
// first further argument; it is put in place as text, never read as a format.
NarrowString MakeCodeText(std::int64_t code, va_list args) {
    NarrowString text;
    if (const char* standard = FindCodeText(code)) {
        text = standard;
        std::size_t at = text.find("%ls");
        if (at != NarrowString::npos) {
            // The argument is read only when the row has a "%ls", and from a copy, so the caller's
            // list stays at its first argument. With kErrDirNotFound and L"/tmp/x" the text reads
            // "the directory '/tmp/x' could not be found".
            va_list copy;
            va_copy(copy, args);
            const wchar_t* argument = va_arg(copy, const wchar_t*);
            va_end(copy);
            text.replace(at, 3, argument ? WCharsToUtf8(argument) : NarrowString("(null)"));
        }
    } else {
        char buffer[kReportCapacity] = {};
        // glibc's GNU form: the answer need not be the buffer.
        const char* message = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
        text = message ? message : "";
    }
    // The limit applies after the path is put in, so a long path costs the end of the sentence.
    if (text.size() > static_cast<std::size_t>(kReportCapacity - 1)) text.resize(kReportCapacity - 1);
    return text;
}

// Copies text into the caller's buffer, cut and terminated; the length held.
long CopyBounded(const WideString& text, wchar_t* buffer, long capacity) {
    if (!buffer || capacity <= 0) return 0;
    std::size_t n = std::min(text.size(), static_cast<std::size_t>(capacity - 1));
    std::wmemcpy(buffer, text.data(), n);
    buffer[n] = L'\0';
    return static_cast<long>(n);
}

// A host text formatted with the path, into the caller's buffer.
long HostTextWithPath(unsigned id, const WideString* path, wchar_t* buffer, long capacity) {
    if (!buffer || capacity <= 0) return 0;
    // Terminated before anything can fail, so the caller holds an empty string when the catch
    // answers 0.
    buffer[0] = L'\0';
    try {
        std::vector<wchar_t> format(kHostTextCapacity, L'\0');
        HostLoadString(id, format.data(), kHostTextCapacity);
        // Only a text with a path is used as a format; without one it is copied as it stands, and
        // a percent sign in it stays literal.
        WideString text = path ? FormatWideString(format.data(), path->c_str()) : WideString(format.data());
        return CopyBounded(text, buffer, capacity);
    } catch (...) {
        // A failure here loses only the error's own message; ReportText still goes on to the
        // code's text.
        return 0;
    }
}

}  // namespace

// Never constructed at run time: constant-initialised, so it exists before any
// code runs and needs no memory to be thrown.
struct CSafeErrorHolder {
    static constinit CMemFullError s_error;
};
// constinit stops the build if this initialiser ceases to be a constant expression. The tagged
// constructor also skips the log call, which could not run before g_theLog exists.
constinit CMemFullError CSafeErrorHolder::s_error{CMemFullError::SafeErrorTag{}, "RazIzazuza/Source/Error", 71};

// ---- CError ----------------------------------------------------------------------------

CError::CError(std::int64_t code, const char* sourceFile, int line, int severity)
    : m_code(code), m_severity(severity), m_sourceFile(sourceFile), m_line(line) {
    // Logged at construction, whether or not the error is ever thrown or shown. The file name is
    // kept as a bare pointer, so it must outlive the error, as a string literal does.
    g_theLog.Log(kLogError, "######### CError::CError err=%ld sev=%d file=%hs line=%d\n", static_cast<long>(code),
                 severity, sourceFile ? sourceFile : "", line);
}

CError::~CError() = default;

long CError::GetMessage(wchar_t* buffer, long capacity) const {
    // ReportText appends to this buffer, so even an empty message needs its terminator.
    if (buffer && capacity > 0) buffer[0] = L'\0';
    return 0;
}

namespace {

WideString ReportText(const CError* error, va_list args) {
    wchar_t message[kReportCapacity] = {};
    error->GetMessage(message, kReportCapacity);
    const WideString wideCodeText = Utf8ToWide(MakeCodeText(error->GetCode(), args));
    wcscat_s(message, kReportCapacity, wideCodeText.c_str());
    return WideString(message);
}

// Exists to start a va_list, which GetReportText cannot do because it takes no variable arguments.
WideString ReportTextOf(const CError* error, ...) {
    va_list args;
    va_start(args, error);
    WideString text = ReportText(error, args);
    va_end(args);
    return text;
}

}  // namespace

long CError::ReportError(const CError* error, unsigned type, ...) {
    if (!error || error->GetCode() == 0) return 2;
    try {
        va_list args;
        va_start(args, type);
        const WideString message = ReportText(error, args);
        va_end(args);
        return HostReportMessage(message.c_str(), type);
    } catch (...) {
        // Building the text allocates and may throw, for instance while reporting a lack of
        // memory; that counts as nothing shown.
        return 2;
    }
}

WideString CError::GetReportText(const CError* error) {
    if (!error) return {};
    // The empty argument gives a "%ls" in the code's text something valid to read.
    // kErrRuleFileLoad then reads "Failed to load the rule file ."
    return ReportTextOf(error, L"");
}

WideString CError::GetMessageString(const CError* error) {
    if (!error) return {};
    wchar_t message[kReportCapacity] = {};
    error->GetMessage(message, kReportCapacity);
    return WideString(message);
}

void CError::Delete(CError* error) {
    // The safe error has static storage and must never reach delete; the test lets handlers pass
    // it here like any other error.
    if (!error || error == &CSafeErrorHolder::s_error) return;
    delete error;
}

// ---- Subclasses ------------------------------------------------------------------------

CMemFullError::CMemFullError(const char* sourceFile, int line) : CError(kErrMemFull, sourceFile, line) {}

CMemFullError* CMemFullError::GetSafeError(const char* sourceFile, int line) {
    if (sourceFile) {
        g_theLog.Log(kLogError, "######### CMemFullError::GetSafeError file=%hs line=%d\n", sourceFile, line);
    }
    // The same object is returned to every caller, so its own file and line stay as initialised
    // and the caller's place appears only in the log.
    return &CSafeErrorHolder::s_error;
}

CLastError::CLastError(std::int64_t lastError, const char* sourceFile, int line)
    : CError(lastError != 0 ? lastError : kErrInternal, sourceFile, line) {}

CReadError::CReadError(const wchar_t* path, std::int64_t code, const char* sourceFile, int line)
    : CError(code, sourceFile, line), m_path(path ? path : L"") {}

long CReadError::GetMessage(wchar_t* buffer, long capacity) const {
    return HostTextWithPath(50058, &m_path, buffer, capacity);
}

CWriteError::CWriteError(const wchar_t* path, std::int64_t code, const char* sourceFile, int line)
    : CError(code, sourceFile, line), m_path(path ? path : L"") {}

long CWriteError::GetMessage(wchar_t* buffer, long capacity) const {
    return HostTextWithPath(50059, &m_path, buffer, capacity);
}

long CXslTransformError::GetMessage(wchar_t* buffer, long capacity) const {
    return HostTextWithPath(50069, nullptr, buffer, capacity);
}

namespace {
// Keeps the message and the code's text on separate lines: "Disk full" becomes "Disk full\n", an
// empty text becomes "\n", and a text that already ends in a line feed is unchanged.
WideString WithLineEnd(WideString text) {
    if (text.empty() || text.back() != L'\n') text += L'\n';
    return text;
}
}  // namespace

CMsgError::CMsgError(const char* message, std::int64_t code, const char* sourceFile, int line)
    : CError(code, sourceFile, line), m_message(WithLineEnd(Utf8CharsToWide(message ? message : ""))) {}

CMsgError::CMsgError(const UtfString& message, std::int64_t code, const char* sourceFile, int line)
    : CError(code, sourceFile, line), m_message(WithLineEnd(UtfToWide(message))) {}

long CMsgError::GetMessage(wchar_t* buffer, long capacity) const {
    return CopyBounded(m_message, buffer, capacity);
}
