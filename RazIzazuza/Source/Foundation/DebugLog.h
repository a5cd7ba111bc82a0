// The process-wide diagnostic log, the timing record that runs only while the
// log is on, and the context handed to dump routines.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "Foundation/EngineTypes.h"
#include "Linux/Thread.h"

// Levels: a call uses exactly one bit; the mask selects what is written.
enum : int {
    kLogTrace = 1,
    kLogInfo = 2,
    kLogError = 4,
    kLogDetail = 8,
    kLogTimings = 16,
    kLogStartup = 128,
};

class CLogContext {
public:
    CLogContext();
    virtual ~CLogContext();
    CLogContext(const CLogContext&) = delete;
    CLogContext& operator=(const CLogContext&) = delete;

    // printf-style in the wide dialect ("%hs" narrow UTF-8, "%ls" wide, "%ld"
    // long); the format is UTF-8 and carries its own "\n". One line is
    // "[HH:MM:SS tid] " + "************ERROR************" for level 4 +
    // the message, written as UTF-8. Answers the characters written, 0 when
    // nothing was. Never throws.
    long Log(int level, const char* format, ...);
    long LogV(int level, const char* format, va_list args);

    // Sets the mask; opens (emptying) the log at `path`, or at the per-user
    // data folder's "Brisken.log" when `path` is null, unless a file is open;
    // then writes the level-2 "Start logging" line.
    void StartLogging(int mask, const wchar_t* path);
    // Dumps the preferences at level 8, closes the file, mask 0. The path stays.
    void StopLogging();

    void Init() {}
    void Term() { StopLogging(); }

    // Copies at most 4096 bytes, always terminated. No log line shows them.
    void SetStartUrl(const char* url);
    void SetCurrentUrl(const char* url);
    NarrowString GetStartUrl();
    NarrowString GetCurrentUrl();

    // 0 = logging off.
    int GetLevelMask() const { return m_levelMask.load(std::memory_order_relaxed); }
    bool IsOn() const { return GetLevelMask() != 0; }
    WideString GetLogPath();

private:
    struct CFileCloser {
        void operator()(FILE* file) const { std::fclose(file); }
    };

    std::atomic<int> m_levelMask{0};
    std::unique_ptr<FILE, CFileCloser> m_file;
    CThreadCriticalSection m_lock;
    WideString m_logPath;
    char m_startNote[8192] = {};
    char m_currentNote[8192] = {};
};

extern CLogContext g_theLog;

// Ticks of the monotonic clock (nanoseconds); counts only while the log is on.
struct CPerfTimer {
    std::uint64_t m_start = 0;
    std::uint64_t m_total = 0;

    void Start();
    void Stop();
    void Add(const CPerfTimer& other);
    std::int64_t GetMillisecs() const;

    // The monotonic clock's current tick count.
    static std::uint64_t Now();
};

// Runs a timer for its own lifetime, so every way out stops it.
class CPerfTimerScope {
public:
    explicit CPerfTimerScope(CPerfTimer& timer) : m_timer(timer) { m_timer.Start(); }
    ~CPerfTimerScope() { m_timer.Stop(); }
    CPerfTimerScope(const CPerfTimerScope&) = delete;
    CPerfTimerScope& operator=(const CPerfTimerScope&) = delete;

private:
    CPerfTimer& m_timer;
};

// Handed to dump routines: detail -1 asks for every value, 0 only for values
// that differ from their defaults.
class CDebugContext {
public:
    CDebugContext() = default;
    virtual ~CDebugContext() = default;

    int m_detail = 0;
    long m_reserved[4] = {};
};
