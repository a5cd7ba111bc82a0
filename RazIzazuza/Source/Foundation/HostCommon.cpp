/*
 * Looks up status texts by id in a fixed sorted table, builds message lines and works out progress
 * figures. Formatting a status goes through the bounded load, which goes through the lookup, so an
 * unknown id still yields a text. CHostProgress alone keeps state: a current value that rises
 * until Reset, and a sub-range laid over what remains above it.
 */
#include "Foundation/HostCommon.h"

#include <algorithm>
#include <cwchar>
#include <iterator>

#include "Foundation/StringFormat.h"
#include "Foundation/TextConvert.h"

namespace {

struct HostString {
    unsigned id;
    const wchar_t* text;
};

// Sorted by id.
constexpr HostString kHostStrings[] = {
    {50003, L"Links Found: %d  Checked: %d  \n(about %s remaining)"},
    {50004, L"Analyzing %s"},
    {50005, L"Downloading %s"},
    {50006, L"Server load delay (%d seconds remaining)"},
    {50007, L"Looking for robots.txt..."},
    {50008, L"at the of or to and in it &"},
    {50010, L"Analyzing link %d"},
    {50013, L"Generating results..."},
    {50035, L"User created page"},
    {50036, L"Unvisited"},
    {50037, L"Timed Out"},
    {50038, L"HTML Error"},
    {50039, L"Cannot find server or DNS Error"},
    {50040, L"Not Found"},
    {50041, L"Unknown File Type"},
    {50042, L"Unauthorized"},
    {50043, L"Server Unavailable"},
    {50045, L"SSL certificate has expired or is invalid"},
    {50046, L"Invalid URL"},
    {50047, L"Cannot connect"},
    {50048, L"Blocked by Robots.txt or Blocked Links"},
    {50058, L"Unable to open the file %ls.\n"},
    {50059, L"Unable to save the file %ls.\n"},
    {50063, L"Saving results..."},
    {50069, L"Invalid XSL.\n"},
    {50070, L"Server Error"},
    {50071, L"HTTP Error"},
    {50072, L"Too many redirects"},
    {50073, L"Response too large"},
    {50074, L"Incomplete or damaged response"},
};

}  // namespace

const wchar_t* HostCommonFindString(unsigned id) {
    // The search stops at the first id not below the wanted one: 50009 lands on 50010, hence the
    // equality test. An unsorted table would lose entries.
    auto it = std::lower_bound(std::begin(kHostStrings), std::end(kHostStrings), id,
                               [](const HostString& s, unsigned v) { return s.id < v; });
    return (it != std::end(kHostStrings) && it->id == id) ? it->text : nullptr;
}

long HostCommonLoadString(unsigned id, wchar_t* buffer, long capacity) {
    if (!buffer || capacity <= 0) return 0;
    std::wmemset(buffer, L'\0', static_cast<size_t>(capacity));
    const wchar_t* text = HostCommonFindString(id);
    if (!text) text = L"TODO";
    // One place is kept for the terminator: capacity 5 cuts "Analyzing %s" to "Anal" and the
    // answer is 4.
    size_t n = std::min(std::wcslen(text), static_cast<size_t>(capacity - 1));
    std::wmemcpy(buffer, text, n);
    buffer[n] = L'\0';
    return static_cast<long>(n);
}

const char* HostCommonMessageKind(unsigned flags) {
    // Bits outside the mask are ignored, so 0x41 is still "info"; a kind of zero counts as an
    // error.
    switch (flags & 0xF0) {
    case 0x40: return "info";
    case 0x30: return "warning";
    default: return "error";
    }
}

bool HostCommonIsProblem(unsigned flags) { return (flags & 0xF0) != 0x40; }

std::string HostCommonMessageLine(const wchar_t* text, unsigned flags) {
    return std::string("<message type='") + HostCommonMessageKind(flags) + "'>" +
           WCharsToUtf8String(text ? text : L"") + "</message>\n";
}

std::wstring HostCommonFormatStatus(int id, va_list args) {
    wchar_t format[512];
    if (HostCommonLoadString(static_cast<unsigned>(id), format, 512) == 0) return {};
    // The engine's wide formatting: "%s" reads UTF-8 bytes whatever the process locale.
    std::wstring out = FormatWideStringV(format, args);
    if (out.size() > 511) out.resize(511);
    return out;
}

// With 10 checked, 50 found and 30 seconds elapsed, 40 * 30 / 10 gives 120. Multiplying first
// keeps the division from losing the fraction early.
std::int64_t HostCommonTimeRemaining(std::int64_t checked, std::int64_t found, std::int64_t elapsed) {
    if (checked <= 0) return 10;
    std::int64_t remaining = (found - checked) * elapsed / checked;
    return remaining <= 10 ? 10 : remaining;
}

std::int64_t CHostProgress::Show(std::int64_t percent) {
    m_current = std::max(m_current, percent);
    return m_current;
}

// Both ends are measured from the current value at this moment; a later Show does not move them.
// At 40, SetRange(50, 100) gives 70 to 100.
void CHostProgress::SetRange(std::int64_t a, std::int64_t b) {
    m_low = m_current + (100 - m_current) * a / 100;
    m_high = m_current + (100 - m_current) * b / 100;
}

// Stores nothing: in the range 70 to 100, 50 percent answers 85, and the current value stays until
// Show is called.
std::int64_t CHostProgress::SubValue(std::int64_t percent) const {
    return std::max(m_low + (m_high - m_low) * percent / 100, m_current);
}

void CHostProgress::Reset() {
    m_current = 0;
    m_low = 0;
    m_high = 100;
}
