// What every host (the two programs and the test host) shares: the status
// text table, the message line and the progress arithmetic.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

// The text of a status id, or null when the table has none.
const wchar_t* HostCommonFindString(unsigned id);

// HostLoadString's contract: clear the buffer, copy the id's text ("TODO" when
// the table lacks it) bounded and terminated, answer the length held.
long HostCommonLoadString(unsigned id, wchar_t* buffer, long capacity);

// "info", "warning" or "error" for a HostReportMessage flag word.
const char* HostCommonMessageKind(unsigned flags);
// True when a message of these flags is a warning or an error.
bool HostCommonIsProblem(unsigned flags);
// "<message type='%s'>%s</message>\n", the text as UTF-8.
std::string HostCommonMessageLine(const wchar_t* text, unsigned flags);

// The text of a status id formatted with printf arguments into at most 512
// wide characters; empty when the id's text is empty.
std::wstring HostCommonFormatStatus(int id, va_list args);

// Seconds left: (found - checked) x elapsed / checked, 10 when that is 10 or less.
std::int64_t HostCommonTimeRemaining(std::int64_t checked, std::int64_t found, std::int64_t elapsed);

// The overall progress with its sub-range (signed 64-bit, truncating division).
class CHostProgress {
public:
    std::int64_t Current() const { return m_current; }
    std::int64_t Low() const { return m_low; }
    std::int64_t High() const { return m_high; }
    // Progress never goes down; answers the value now shown.
    std::int64_t Show(std::int64_t percent);
    // low = cur + (100 - cur) x a / 100, high likewise with b.
    void SetRange(std::int64_t a, std::int64_t b);
    // The value for p percent of the sub-range, never below the current one.
    std::int64_t SubValue(std::int64_t percent) const;
    void Reset();

private:
    std::int64_t m_current = 0;
    std::int64_t m_low = 0;
    std::int64_t m_high = 100;
};
