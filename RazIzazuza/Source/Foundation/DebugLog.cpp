/*
 * Formats diagnostic messages and writes them to one log file, and measures elapsed time while
 * logging is on. Log passes its arguments to LogV, which drops a message by the level mask without
 * locking, converts and formats it, then takes m_lock to write it. StartLogging and StopLogging
 * change the mask and the file under that same lock, which also guards the two URL notes and the
 * path. The timers read only the mask of g_theLog.
 */
#include "Foundation/DebugLog.h"

#include <time.h>

#include <cstring>

#include "Foundation/HostInterface.h"
#include "Foundation/StringFormat.h"
#include "Foundation/TextConvert.h"
#include "Linux/WinCompat.h"
#include "Prefs/Prefs.h"

// Built before, and destroyed after, the engine's other static objects, so
// their constructors and destructors may log.
__attribute__((init_priority(101))) CLogContext g_theLog;

namespace {

constexpr std::size_t kNoteCopyLimit = 4096;

void CopyNote(char (&note)[8192], const char* url) {
    // The 4096 limit leaves room for the terminator in the 8192-byte note; a null url gives an
    // empty note.
    std::size_t n = url ? strnlen(url, kNoteCopyLimit) : 0;
    std::memcpy(note, url ? url : "", n);
    note[n] = '\0';
}

}  // namespace

CLogContext::CLogContext() = default;

CLogContext::~CLogContext() {
    // Clearing the mask first turns new messages away before they format anything; taking the lock
    // then waits for a line still being written.
    m_levelMask.store(0);
    CThreadLock guard(m_lock);
    m_file.reset();
}

long CLogContext::Log(int level, const char* format, ...) {
    // Checked here as well, so a call while logging is off costs no va_start.
    if ((level & m_levelMask.load(std::memory_order_relaxed)) == 0) return 0;
    va_list args;
    va_start(args, format);
    long written = LogV(level, format, args);
    va_end(args);
    return written;
}

long CLogContext::LogV(int level, const char* format, va_list args) {
    // Before any conversion: logging off must cost nothing.
    if ((level & m_levelMask.load(std::memory_order_relaxed)) == 0 || !format) return 0;
    try {
        WideString wideFormat = Utf8CharsToWide(format);
        va_list copy;
        // Formatting consumes the copy, so the caller's args stays usable and the caller still
        // ends it.
        va_copy(copy, args);
        WideString message = FormatWideStringV(wideFormat.c_str(), copy);
        va_end(copy);

        CThreadLock guard(m_lock);
        // The file is tested under the lock because StopLogging may have closed it since the mask
        // was checked.
        if (!m_file) return 0;
        wchar_t timeOfDay[32] = {};
        wstrtime_s(timeOfDay, 32);
        WideString line = FormatWideString(L"[%ls %lu] ", timeOfDay,
                                           static_cast<unsigned long>(GetCurrentThreadId()));
        if (level & kLogError) line += L"************ERROR************";
        line += message;
        // Written as UTF-8 bytes: a wide stream under the "C" locale would stop
        // at the first character outside ASCII.
        NarrowString bytes = WideToUtf8(line);
        std::fwrite(bytes.data(), 1, bytes.size(), m_file.get());
        // Flushing each line keeps it out of stdio's buffer, where a crash would lose it.
        std::fflush(m_file.get());
        // Counts wide characters, prefix included, not the UTF-8 bytes written.
        return static_cast<long>(line.size());
    } catch (...) {
        return 0;
    }
}

void CLogContext::StartLogging(int mask, const wchar_t* path) {
    CThreadLock guard(m_lock);
    // Set before the Log call below, which would otherwise drop its own line. With a file already
    // open, only the mask changes and path is ignored.
    m_levelMask.store(mask);
    if (!m_file) {
        try {
            // The data folder is only asked for (and made) when it is used.
            m_logPath = path ? WideString(path) : CPrefs::GetAppDataDir() + L"Brisken.log";
            FILE* file = nullptr;
            if (wfopen_s(&file, m_logPath.c_str(), L"w") == 0) m_file.reset(file);
        } catch (...) {
            m_file.reset();
        }
    }
    NarrowString version;
    try {
        version = UtfAsString(HostGetVersionString());
    } catch (...) {
    }
    // LogV takes m_lock again on this thread, so the lock must be re-entrant.
    Log(kLogInfo, "Start logging %hs webview=%d\n", version.c_str(), CPrefs::GetWebView());
}

void CLogContext::StopLogging() {
    CThreadLock guard(m_lock);
    CDebugContext context;
    context.m_detail = -1;
    try {
        // Runs while the file and mask are still in place, so that what it logs can be written.
        CPrefs::Dump(context);
    } catch (...) {
    }
    m_file.reset();
    m_levelMask.store(0);
}

void CLogContext::SetStartUrl(const char* url) {
    CThreadLock guard(m_lock);
    CopyNote(m_startNote, url);
}

void CLogContext::SetCurrentUrl(const char* url) {
    CThreadLock guard(m_lock);
    CopyNote(m_currentNote, url);
}

NarrowString CLogContext::GetStartUrl() {
    CThreadLock guard(m_lock);
    return NarrowString(m_startNote);
}

NarrowString CLogContext::GetCurrentUrl() {
    CThreadLock guard(m_lock);
    return NarrowString(m_currentNote);
}

WideString CLogContext::GetLogPath() {
    CThreadLock guard(m_lock);
    return m_logPath;
}

// ---- CPerfTimer ------------------------------------------------------------------------

std::uint64_t CPerfTimer::Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(now.tv_nsec);
}

void CPerfTimer::Start() {
    if (g_theLog.GetLevelMask() != 0) m_start = Now();
}

void CPerfTimer::Stop() {
    // Adds to the total, so repeated Start and Stop pairs accumulate.
    if (g_theLog.GetLevelMask() != 0) m_total += Now() - m_start;
}

void CPerfTimer::Add(const CPerfTimer& other) {
    m_start += other.m_start;
    m_total += other.m_total;
}

std::int64_t CPerfTimer::GetMillisecs() const {
    // The clock's timebase is 1/1: ticks are nanoseconds.
    return static_cast<std::int64_t>(m_total / 1000000ULL);
}
