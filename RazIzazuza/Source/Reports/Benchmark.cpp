/*
 * Turns counts of issues into per-page tallies, page tallies into the summary of a check, and
 * finished checks into bounded recent, day, week and month lists. AddRuleCount fills a page's
 * tally, AddPage reduces that tally to page counts, and AddBenchmark files the finished summary.
 * ToXml and ParseXml carry the lists to and from one XML text, used by both the preferences and
 * the object stream. m_current is the list for reports: it is a copy of m_recent unless a report
 * form parse has replaced it alone.
 */
#include "Reports/Benchmark.h"

#include <ctime>
#include <string>

#include "Foundation/DateTime.h"
#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/Escape.h"
#include "Foundation/ObjStream.h"
#include "Linux/XmlDoc.h"
#include "Prefs/Prefs.h"
#include "Prefs/Rule.h"
#include "Prefs/RuleClass.h"
#include "Prefs/RuleSet.h"

namespace {

CPersistentClassRegistration<CBenchmarkSet> s_benchmarkSetClass;

constexpr int kMaxCountedPriority = 5;

// Guards every `priority - 1` index in the Add methods: priority 0 would otherwise wrap to a huge
// std::size_t.
bool IsCountedPriority(long priority) { return priority >= 1 && priority <= kMaxCountedPriority; }

// UTC keeps the day, week and month limits independent of the machine's time zone.
std::tm UtcTime(EngineTimestamp stamp) {
    const std::time_t seconds = static_cast<std::time_t>(FileTimeToTime(stamp));
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    return parts;
}

enum class Period { kDay, kWeek, kMonth };

bool SamePeriod(EngineTimestamp a, EngineTimestamp b, Period period) {
    const std::tm x = UtcTime(a);
    const std::tm y = UtcTime(b);
    if (x.tm_year != y.tm_year) return false;
    switch (period) {
        case Period::kDay: return x.tm_yday == y.tm_yday;
        // Weeks are blocks of seven days from 1 January, not calendar weeks. 7 January has tm_yday
        // 6 and gives 0, 8 January has 7 and gives 1, so these two days are in different weeks.
        case Period::kWeek: return x.tm_yday / 7 == y.tm_yday / 7;
        case Period::kMonth: return x.tm_mon == y.tm_mon;
    }
    return false;
}

// Keeps the newest benchmark of each period. Only the last entry is compared, so benchmarks must
// arrive in time order. One entry is added per call, so dropping one from the front is enough to
// hold the limit: with a limit of 7, an eighth day pushes out the oldest.
void Fold(std::deque<CBenchmark>& list, const CBenchmark& benchmark, std::size_t limit, Period period) {
    if (!list.empty() && SamePeriod(list.back().m_time, benchmark.m_time, period)) list.pop_back();
    list.push_back(benchmark);
    if (list.size() > limit) list.pop_front();
}

void Append(UtfString& out, const char* text) { out += reinterpret_cast<const unsigned char*>(text); }
void Append(UtfString& out, const std::string& text) { out.append(text.begin(), text.end()); }

// The value goes between apostrophes as it is, so the caller must escape text that could hold
// markup. The trailing space separates it from the next attribute.
void AppendAttribute(UtfString& out, const char* name, const std::string& value) {
    Append(out, name);
    Append(out, "='");
    Append(out, value);
    Append(out, "' ");
}

void WriteList(UtfString& out, const char* name, const std::deque<CBenchmark>& list, bool withClasses,
               bool historyOnly) {
    Append(out, "<");
    Append(out, name);
    Append(out, ">");
    for (const CBenchmark& benchmark : list) {
        if (!historyOnly || benchmark.m_scopeFlag) benchmark.WriteXml(out, withClasses);
    }
    Append(out, "</");
    Append(out, name);
    Append(out, ">");
}

// Appends to the list without clearing or trimming it, so a caller that wants a replacement must
// clear the list first.
void ReadList(const CXmlDoc& doc, const wchar_t* xpath, std::deque<CBenchmark>& list) {
    CXmlNodeList nodes(doc, xpath);
    for (long i = 0; i < nodes.GetCount(); ++i) {
        CBenchmark benchmark;
        benchmark.ReadXml(nodes.GetItem(i));
        list.push_back(benchmark);
    }
}

}  // namespace

// ---- CBenchmark -----------------------------------------------------------------------

CBenchmark::CBenchmark() : m_time(GetCurrentFileTime() / kTicksPerSecond * kTicksPerSecond) {}

// Adds to what is there, and negative counts take away again. Other priorities are dropped
// silently.
void CBenchmark::AddPriorityCount(std::int16_t priority, const std::int32_t counts[2]) {
    if (!IsCountedPriority(priority)) return;
    Counts& total = m_priorityTotals[static_cast<std::size_t>(priority - 1)];
    total.first += counts[0];
    total.second += counts[1];
}

void CBenchmark::AddClassCount(std::int16_t priority, const std::string& classId, const std::int32_t counts[2]) {
    if (!IsCountedPriority(priority)) return;
    // operator[] creates a missing class with zero counts. An entry whose count falls back to zero
    // stays in the map, which is why AddPage tests the value and not just the presence.
    Counts& entry = m_classCounts[static_cast<std::size_t>(priority - 1)][classId];
    entry.first += counts[0];
    entry.second += counts[1];
}

void CBenchmark::AddRuleCount(const CRule& rule, std::int32_t n) {
    const auto priority = static_cast<std::int16_t>(rule.GetPriority());
    // Only the second count is used in a page's tally. With n = 3 and a rule in two classes, the
    // priority total grows by 3 once and each of the two classes grows by 3.
    const std::int32_t counts[2] = {0, n};
    AddPriorityCount(priority, counts);
    for (const CRuleCategoryRef* reference : rule.GetCategoryRefs()) AddClassCount(priority, reference->m_classId, counts);
}

// Here each number counts pages, not issues: a page adds at most one to a count. Take class A with
// issues of priorities 2 and 4 and class B with priority 3. The second count rises for A at 2 and
// 4 and for B at 3; the first rises for A at 2 and B at 3. In the priority totals the second rises
// at 2, 3 and 4, the first only at 2.
void CBenchmark::AddPage(const CBenchmark* tally) {
    ++m_pageCount;
    if (!tally) return;
    // 6 means nothing found yet; a lower number is a worse priority.
    int worst = 6;
    for (const auto& [classId, ruleClass] : g_theRuleSet.m_classes) {
        int lowest = 6;
        for (int p = 1; p <= kMaxCountedPriority; ++p) {
            const auto& counts = tally->m_classCounts[static_cast<std::size_t>(p - 1)];
            const auto found = counts.find(classId);
            if (found == counts.end() || found->second.second <= 0) continue;
            ++m_classCounts[static_cast<std::size_t>(p - 1)][classId].second;
            if (p < lowest) lowest = p;
        }
        if (lowest < 6) {
            ++m_classCounts[static_cast<std::size_t>(lowest - 1)][classId].first;
            if (lowest < worst) worst = lowest;
        }
    }
    // These totals come from the tally's own priority counts, so issues outside the rule set's
    // classes raise them too, while `worst` looks only at the rule set's classes.
    for (int p = 1; p <= kMaxCountedPriority; ++p) {
        if (tally->m_priorityTotals[static_cast<std::size_t>(p - 1)].second > 0) {
            ++m_priorityTotals[static_cast<std::size_t>(p - 1)].second;
        }
    }
    if (worst < 6) ++m_priorityTotals[static_cast<std::size_t>(worst - 1)].first;
}

void CBenchmark::WriteXml(UtfString& out, bool withClasses) const {
    Append(out, "<benchmark ");
    AppendAttribute(out, "timestamp", std::to_string(static_cast<std::uint64_t>(m_time)));
    AppendAttribute(out, "scope", std::to_string(m_scope));
    // The label is not read back: ReadXml restores the time from the timestamp alone.
    AppendAttribute(out, "label", UtfAsString(FormatIsoDate(m_time)));
    AppendAttribute(out, "pages", std::to_string(m_pageCount));
    Append(out, ">");
    // All five priorities are written even when zero, while the class section below holds only
    // classes that have an entry.
    for (int p = 1; p <= kMaxCountedPriority; ++p) {
        const Counts& total = m_priorityTotals[static_cast<std::size_t>(p - 1)];
        Append(out, "<issues ");
        AppendAttribute(out, "maxpriority", std::to_string(p));
        AppendAttribute(out, "pages", std::to_string(total.first));
        AppendAttribute(out, "pagestotal", std::to_string(total.second));
        Append(out, "/>");
    }
    if (withClasses) {
        Append(out, "<classes>");
        for (int p = 1; p <= kMaxCountedPriority; ++p) {
            for (const auto& [classId, counts] : m_classCounts[static_cast<std::size_t>(p - 1)]) {
                Append(out, "<issues ");
                AppendAttribute(out, "maxpriority", std::to_string(p));
                // Class ids come from rule files and documents.
                AppendAttribute(out, "classid", UtfAsString(XmlEscape(classId.c_str(), kXmlEscapeUtf8)));
                AppendAttribute(out, "pages", std::to_string(counts.first));
                AppendAttribute(out, "pagestotal", std::to_string(counts.second));
                Append(out, "/>");
            }
        }
        Append(out, "</classes>");
    }
    Append(out, "</benchmark>");
}

// Replaces the whole content, including the time the constructor set. The history flag is set
// because it is not part of the XML, so a benchmark that was read is written again with the
// history.
void CBenchmark::ReadXml(const CXmlNode& benchmark) {
    for (auto& counts : m_classCounts) counts.clear();
    m_priorityTotals = {};
    m_time = benchmark.GetLong(L"@timestamp", 0);
    m_scope = static_cast<std::int32_t>(benchmark.GetLong(L"@scope", 0));
    m_pageCount = benchmark.GetLong(L"@pages", 0);
    m_scopeFlag = 1;
    // A priority outside 1 to 6 would index past the arrays: such entries are
    // skipped.
    CXmlNodeList totals(benchmark, L"issues");
    for (long i = 0; i < totals.GetCount(); ++i) {
        const CXmlNode node = totals.GetItem(i);
        const std::int64_t p = node.GetLong(L"@maxpriority", 0);
        if (p < 1 || p > 6) continue;
        // Assigns instead of adding, so the last of several entries with the same priority wins.
        // Priority 6 fits the last slot, though WriteXml does not write it.
        m_priorityTotals[static_cast<std::size_t>(p - 1)] = {static_cast<std::int32_t>(node.GetLong(L"@pages", 0)),
                                                             static_cast<std::int32_t>(node.GetLong(L"@pagestotal", 0))};
    }
    CXmlNodeList classes(benchmark, L"classes/issues");
    for (long i = 0; i < classes.GetCount(); ++i) {
        const CXmlNode node = classes.GetItem(i);
        const std::int64_t p = node.GetLong(L"@maxpriority", 0);
        if (p < 1 || p > 6) continue;
        std::string classId = node.GetUtf8Text("@classid", "");
        // Falls back to the `class` attribute when `classid` gives nothing.
        if (classId.empty()) classId = node.GetUtf8Text("@class", "");
        m_classCounts[static_cast<std::size_t>(p - 1)][classId] = {
            static_cast<std::int32_t>(node.GetLong(L"@pages", 0)),
            static_cast<std::int32_t>(node.GetLong(L"@pagestotal", 0))};
    }
}

// ---- CBenchmarkSet --------------------------------------------------------------------

void CBenchmarkSet::AddBenchmark(const CBenchmark& benchmark) {
    // Recent checks are not folded: two checks on one day take two of the eight places here but
    // only one in the day list.
    m_recent.push_back(benchmark);
    if (m_recent.size() > kRecentLimit) m_recent.pop_front();
    Fold(m_day, benchmark, kDayLimit, Period::kDay);
    Fold(m_week, benchmark, kWeekLimit, Period::kWeek);
    Fold(m_month, benchmark, kMonthLimit, Period::kMonth);
    // Replaces whatever a report form parse had put in m_current.
    m_current = m_recent;
}

// The report form writes every entry of m_current under `recent`. The history form leaves out
// entries whose flag is zero, and writes classes for the recent list only, so the longer lists
// come back without class counts.
void CBenchmarkSet::ToXml(UtfString& out, int form) const {
    out.clear();
    Append(out, "<benchmarks>");
    if (form == kReportForm) {
        WriteList(out, "recent", m_current, true, false);
    } else {
        WriteList(out, "recent", m_recent, true, true);
        WriteList(out, "day", m_day, false, true);
        WriteList(out, "week", m_week, false, true);
        WriteList(out, "month", m_month, false, true);
    }
    Append(out, "</benchmarks>");
}

void CBenchmarkSet::ParseXml(const UtfString& text, int form) {
    CXmlDoc doc;
    // Parsing comes before any list is touched, so a text that fails here leaves the set as it
    // was.
    doc.LoadXML(text);
    if (form == kReportForm) {
        // Only m_current changes in this form. It reads the same path as the history form, so a
        // text written as history serves too, and its day, week and month parts are ignored.
        m_current.clear();
        ReadList(doc, L"/benchmarks/recent/benchmark", m_current);
        return;
    }
    ReadList(doc, L"/benchmarks/recent/benchmark", m_recent);
    ReadList(doc, L"/benchmarks/day/benchmark", m_day);
    ReadList(doc, L"/benchmarks/week/benchmark", m_week);
    ReadList(doc, L"/benchmarks/month/benchmark", m_month);
    m_current = m_recent;
}

void CBenchmarkSet::LoadFromPrefs() {
    PrefsStoreReadUtfStr(m_benchmarks);
    if (m_benchmarks.m_value.empty()) return;
    // A damaged store entry must not stop the preferences from loading.
    try {
        ParseXml(m_benchmarks.m_value, kHistoryForm);
    } catch (CError* error) {
        g_theLog.Log(kLogError, "CBenchmarkSet::LoadFromPrefs: unreadable \"Benchmarks\" (0x%lX), history left empty\n",
                     static_cast<long>(error->GetCode()));
        // The error is thrown as a pointer and must be released here, after its code has been read
        // for the log.
        CError::Delete(error);
        // Clears every list, since some may already have been filled when the error came.
        m_current.clear();
        m_recent.clear();
        m_day.clear();
        m_week.clear();
        m_month.clear();
    }
}

// The text stays in m_benchmarks, and Read takes a text there as the sign that this set has its
// own history.
void CBenchmarkSet::SaveToPrefs() {
    ToXml(m_benchmarks.m_value, kHistoryForm);
    m_benchmarks.Save();
}

void CBenchmarkSet::Read(CObjIStream& stream) {
    UtfString text;
    stream.ReadUtfString(text);
    if (text.empty()) return;
    // A malformed set fails the document's read.
    try {
        // A set without a stored text takes the document's whole history. One with a stored text
        // keeps its own lists and takes only the recent entries into m_current.
        ParseXml(text, m_benchmarks.m_value.empty() ? kHistoryForm : kReportForm);
    } catch (CError* error) {
        CError::Delete(error);
        // Reports the failure as a plain long code, so the CError must be deleted before the throw
        // leaves this handler.
        throw static_cast<long>(kErrCorruptContents);
    }
}

void CBenchmarkSet::Write(CObjOStream& stream) {
    UtfString text;
    // Written as history whatever the set holds; the choice of what to take is made in Read.
    ToXml(text, kHistoryForm);
    stream.WriteUtfString(text);
}
