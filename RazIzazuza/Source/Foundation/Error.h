// Error objects the engine throws (as pointers), their standard texts and the
// one reporter that shows them to the user.
#pragma once

#include <cstdint>

#include "Foundation/EngineTypes.h"

// Codes with standard texts; other codes are C library error numbers.
enum : std::int64_t {
    kErrMemFull = 0xE0003,
    kErrDirNotFound = 0xE0004,
    kErrCorruptContents = 0xE0006,
    kErrInternal = 0xE000A,
    kErrWrongFileType = 0xE000B,
    kErrCorruptOrNewer = 0xE000D,
    kErrBadGuard = 0xE000E,
    kErrNewerVersion = 0xE000F,
    kErrTemplateNoMarker = 0xE0015,
    kErrTemplateOpen = 0xE0016,
    kErrTemplateInvalidSave = 0xE0017,
    kErrTemplateMissingSave = 0xE0018,
    kErrRuleFileLoad = 0xE001F,
    kErrRuleDownload = 0xE0020,
    kErrBadScheme = 0xE002B,
};

class CError {
public:
    CError(std::int64_t code, const char* sourceFile, int line, int severity = 0);
    virtual ~CError();
    CError(const CError&) = delete;
    CError& operator=(const CError&) = delete;

    // Writes the error's own message (terminated, at most capacity - 1
    // characters) and answers its length. The base message is empty.
    virtual long GetMessage(wchar_t* buffer, long capacity) const;

    std::int64_t GetCode() const { return m_code; }
    int GetSeverity() const { return m_severity; }
    const char* GetSourceFile() const { return m_sourceFile; }
    int GetLine() const { return m_line; }

    // Shows the error's own message followed by its code's standard text
    // (whose "%ls", if any, takes the further const wchar_t* arguments)
    // through HostReportMessage with `type`. Answers the host's result, or 2
    // when nothing was shown (code 0, or no error). Never throws.
    static long ReportError(const CError* error, unsigned type, ...);
    // The text ReportError shows for an error without further arguments.
    static WideString GetReportText(const CError* error);
    // The error's own message (at most 511 characters).
    static WideString GetMessageString(const CError* error);
    // Deletes the error unless it is null or the static safe error.
    static void Delete(CError* error);

protected:
    struct SafeErrorTag {};
    // Constant-initialised: the static safe error is never built at run time.
    constexpr CError(SafeErrorTag, std::int64_t code, const char* sourceFile, int line)
        : m_code(code), m_severity(0), m_sourceFile(sourceFile), m_line(line) {}

private:
    std::int64_t m_code;
    int m_severity;
    const char* m_sourceFile;
    int m_line;
};

class CMemFullError : public CError {
public:
    CMemFullError(const char* sourceFile, int line);

    // The process-wide preallocated out-of-memory error; logs where it was
    // asked for when `sourceFile` is given.
    static CMemFullError* GetSafeError(const char* sourceFile = nullptr, int line = 0);

private:
    friend struct CSafeErrorHolder;
    constexpr CMemFullError(SafeErrorTag tag, const char* sourceFile, int line)
        : CError(tag, kErrMemFull, sourceFile, line) {}
};

class CSilentError : public CError {
public:
    CSilentError(std::int64_t code, const char* sourceFile, int line) : CError(code, sourceFile, line) {}
};

class CFileNotFoundError : public CError {
public:
    CFileNotFoundError(std::int64_t code, const char* sourceFile, int line) : CError(code, sourceFile, line) {}
};

class CTemplateError : public CError {
public:
    CTemplateError(std::int64_t code, const char* sourceFile, int line) : CError(code, sourceFile, line) {}
};

class CWarning : public CError {
public:
    CWarning(std::int64_t code, const char* sourceFile, int line) : CError(code, sourceFile, line) {}
};

class CInternalError : public CError {
public:
    CInternalError(std::int64_t code, const char* sourceFile, int line) : CError(code, sourceFile, line) {}
};

// Built from the platform's last error (GetLastError). A last error of 0 would
// make an error that is never shown, so it becomes kErrInternal.
class CLastError : public CError {
public:
    CLastError(std::int64_t lastError, const char* sourceFile, int line);
};

// "Unable to open the file <path>.\n" followed by the code's text.
class CReadError : public CError {
public:
    CReadError(const wchar_t* path, std::int64_t code, const char* sourceFile, int line);
    long GetMessage(wchar_t* buffer, long capacity) const override;
    const WideString& GetPath() const { return m_path; }

private:
    WideString m_path;
};

// "Unable to save the file <path>.\n" followed by the code's text.
class CWriteError : public CError {
public:
    CWriteError(const wchar_t* path, std::int64_t code, const char* sourceFile, int line);
    long GetMessage(wchar_t* buffer, long capacity) const override;
    const WideString& GetPath() const { return m_path; }

private:
    WideString m_path;
};

// "Invalid XSL.\n" followed by the code's text.
class CXslTransformError : public CError {
public:
    CXslTransformError(std::int64_t code, const char* sourceFile, int line) : CError(code, sourceFile, line) {}
    long GetMessage(wchar_t* buffer, long capacity) const override;
};

// A free message (UTF-8 in, kept wide), always ending with "\n".
class CMsgError : public CError {
public:
    CMsgError(const char* message, std::int64_t code, const char* sourceFile, int line);
    CMsgError(const UtfString& message, std::int64_t code, const char* sourceFile, int line);
    long GetMessage(wchar_t* buffer, long capacity) const override;
    const WideString& GetText() const { return m_message; }

private:
    WideString m_message;
};
