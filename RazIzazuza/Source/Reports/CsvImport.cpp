/*
 * Reads a comma-separated file twice and hangs its values on the crawled pages. ImportCsvData
 * opens the file, empties old data on request, raises the running flag and switches the thread's
 * locale; ImportCsvStream then drives both passes through RunPass. Pass 0 gathers the column names
 * and largest numbers in a shared CsvColumn vector, and pass 1 needs them to build each page's XML
 * fragment. Lines come from CCsvLineReader in a writable buffer, because NextCsvField cuts them up
 * in place.
 */
#include "Reports/CsvImport.h"

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <memory>
#include <sstream>

#include <langinfo.h>
#include <locale.h>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/Escape.h"
#include "Foundation/StringFormat.h"
#include "Foundation/TextConvert.h"

namespace {

constexpr const char* kCsvSource = "CsvImport.cpp";
// Longer lines are no data anybody wrote by hand or exported: skipped.
constexpr std::size_t kMaxCsvLine = 16u << 20;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

FilePtr OpenCsv(const WideString& path) {
    FilePtr file(std::fopen(WideToUtf8(path).c_str(), "rb"));
    // errno may still be 0 here, so EIO stands in and the error carries a real code.
    if (!file) throw new CReadError(path.c_str(), errno != 0 ? errno : EIO, kCsvSource, __LINE__);
    return file;
}

// The user's locale made current on this thread only: checks and saves on
// other threads keep formatting numbers their own way.
class CUserLocale {
public:
    CUserLocale() {
        m_locale = newlocale(LC_ALL_MASK, "", nullptr);
        // Without a usable user locale C.UTF-8 is tried; if that fails too, m_locale stays null
        // and the thread's locale is left as it was.
        if (!m_locale) m_locale = newlocale(LC_ALL_MASK, "C.UTF-8", nullptr);
        if (m_locale) m_previous = uselocale(m_locale);
    }
    ~CUserLocale() {
        if (!m_locale) return;
        // The previous locale goes back first, since a locale object must not be freed while the
        // thread still uses it.
        uselocale(m_previous);
        freelocale(m_locale);
    }
    CUserLocale(const CUserLocale&) = delete;
    CUserLocale& operator=(const CUserLocale&) = delete;

private:
    locale_t m_locale = nullptr;
    locale_t m_previous = nullptr;
};

// Reads lines that end at a CR or an LF (kept), whole however long.
class CCsvLineReader {
public:
    // Keeps a reference to path and does not own the file, so both must outlive the reader.
    CCsvLineReader(FILE* file, const WideString& path) : m_file(file), m_path(path) {}

    // False at the end of the file.
    bool Next(NarrowString& line) {
        line.clear();
        bool tooLong = false;
        for (;;) {
            if (m_pos == m_end && !Fill()) break;
            const char* start = m_buffer + m_pos;
            const std::size_t available = m_end - m_pos;
            const char* stop = static_cast<const char*>(std::memchr(start, '\n', available));
            // The search for a CR stops at the LF, so the earlier of the two ends the line. A CR
            // LF pair thus gives the line up to the CR, then a line of a lone LF, in which
            // NextCsvField finds no field.
            const char* cr = static_cast<const char*>(std::memchr(start, '\r', stop ? static_cast<std::size_t>(stop - start) : available));
            if (cr) stop = cr;
            const std::size_t take = stop ? static_cast<std::size_t>(stop - start) + 1 : available;
            if (!tooLong) {
                if (line.size() + take > kMaxCsvLine) {
                    // The rest of an overlong line is still read, but dropped, up to its line end,
                    // so the next call starts on a fresh line.
                    tooLong = true;
                    line.clear();
                } else {
                    line.append(start, take);
                }
            }
            m_pos += take;
            if (stop) break;
        }
        if (tooLong) {
            g_theLog.Log(kLogError, "ImportCsvFile: skipped a line of more than 16 MiB in %ls\n", m_path.c_str());
            line.clear();
            // True with an empty line makes RunPass skip it; false would end the pass.
            return true;
        }
        return !line.empty();
    }

private:
    bool Fill() {
        m_pos = 0;
        m_end = std::fread(m_buffer, 1, sizeof m_buffer, m_file);
        // fread gives 0 both at the end of the file and on failure; ferror tells them apart.
        if (m_end == 0 && std::ferror(m_file))
            throw new CReadError(m_path.c_str(), errno != 0 ? errno : EIO, kCsvSource, __LINE__);
        return m_end > 0;
    }

    FILE* m_file;
    const WideString& m_path;
    char m_buffer[65536];
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
};

void Rewind(FILE* file, const WideString& path) {
    if (std::fseek(file, 0, SEEK_SET) != 0) throw new CReadError(path.c_str(), errno != 0 ? errno : EIO, kCsvSource, __LINE__);
    std::clearerr(file);
}

int RunPass(FILE* file, const WideString& path, std::vector<CsvColumn>& columns, int pass) {
    CCsvLineReader reader(file, path);
    NarrowString line;
    int count = 0;
    while (reader.Next(line)) {
        if (line.empty()) continue;
        const int result = ImportCsvLine(line.data(), columns, pass);
        if (result < 0) break;
        // Pass 0 adds nothing here, as its lines answer 0 or -1.
        count += result;
    }
    return count;
}

// The thread's locale (localeconv shares one buffer between threads).
const char* ThousandsSeparator() { return nl_langinfo(THOUSEP); }

bool IsNumber(const char* value) {
    while (*value == '\t' || *value == '\n' || *value == '\f' || *value == '\r' || *value == ' ') ++value;
    if (!*value) return false;
    // An item the locale leaves empty gives 0, which no character in the loop below can equal.
    const auto first = [](nl_item item) {
        const char* text = nl_langinfo(item);
        return text ? static_cast<unsigned char>(text[0]) : 0;
    };
    const unsigned char point = first(RADIXCHAR);
    const unsigned char separator = first(THOUSEP);
    const unsigned char plus = first(POSITIVE_SIGN);
    const unsigned char minus = first(NEGATIVE_SIGN);
    for (; *value; ++value) {
        const auto c = static_cast<unsigned char>(*value);
        // A byte beyond ASCII makes the field text, so a number grouped with a multi-byte
        // separator is escaped and keeps that separator.
        if (c >= 0x80) return false;
        if ((c < '0' || c > '9') && c != point && c != separator && c != plus && c != minus) return false;
    }
    return true;
}

NarrowString FormatMax(double value) {
    std::ostringstream out;
    // The classic locale gives the maximum a point as decimal mark, whatever the user's locale.
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

// Only text is folded, so prefix must be lower case. A shorter text stops at its terminator, which
// matches no prefix character.
bool StartsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix; ++text, ++prefix) {
        const char a = (*text >= 'A' && *text <= 'Z') ? static_cast<char>(*text + 32) : *text;
        if (a != *prefix) return false;
    }
    return true;
}

void AppendEscaped(NarrowString& out, const char* text) {
    const UtfString escaped = XmlEscape(text, kXmlEscapeUtf8);
    out.append(reinterpret_cast<const char*>(escaped.data()), escaped.size());
}

}  // namespace

NarrowString StripThousandsSeparator(const char* text) {
    const char* separator = ThousandsSeparator();
    const std::size_t length = separator ? std::strlen(separator) : 0;
    // An empty separator would match at each position without moving p, and the loop would not
    // end.
    if (length == 0) return text;
    NarrowString out;
    for (const char* p = text; *p;) {
        if (std::strncmp(p, separator, length) == 0) {
            p += length;
        } else {
            out += *p++;
        }
    }
    return out;
}

char* NextCsvField(char*& rest) {
    char* p = rest;
    if (!p) return nullptr;
    // Nothing is left on the line. A comma right before the line end therefore yields no empty
    // last field, while two commas in a row do yield an empty field between them.
    if (*p == '\0' || *p == '\n' || (*p == '\r' && (p[1] == '\n' || p[1] == '\0'))) {
        rest = nullptr;
        return nullptr;
    }
    if (*p == '"') {
        char* field = p + 1;
        // out never passes in, so the unescaped text can overwrite the line itself. From "a ""b"",
        // c" x,7 the field is a "b", c; the x is dropped and rest points at the 7.
        char* out = field;
        char* in = field;
        for (;;) {
            if (*in == '\0') {
                // No closing quote: the field runs to the end of the line.
                *out = '\0';
                rest = nullptr;
                return field;
            }
            if (*in == '"') {
                if (in[1] == '"') {
                    *out++ = '"';
                    in += 2;
                    continue;
                }
                break;
            }
            *out++ = *in++;
        }
        *out = '\0';
        char* comma = std::strchr(in + 1, ',');
        rest = comma ? comma + 1 : nullptr;
        return field;
    }
    while (*p == ' ' || *p == '\t') ++p;
    char* field = p;
    char* comma = std::strchr(field, ',');
    if (comma) {
        *comma = '\0';
        rest = comma + 1;
        return field;
    }
    rest = nullptr;
    if (*field) {
        for (char* q = field + 1; *q; ++q)
            if (*q == '\r' || *q == '\n') *q = '\0';
    }
    return field;
}

int ImportCsvLine(char* line, std::vector<CsvColumn>& columns, int pass) {
    if (!line || line[0] == '#' || line[0] == ',') return 0;
    char* rest = line;
    const char* first = NextCsvField(rest);
    if (!first) return 0;
    // A first field that is neither a path nor an http or https address marks a header, which pass
    // 1 ignores.
    if (first[0] != '/' && !StartsWithNoCase(first, "http")) {
        if (pass != 0) return 0;
        if (!columns.empty()) return -1;
        columns.push_back({first, 0.0});
        while (const char* field = NextCsvField(rest)) columns.push_back({field, 0.0});
        return 0;
    }
    const CSite* site = g_theWeb.GetStartSite();
    CPage* startPage = site ? site->GetStartPage() : nullptr;
    if (!startPage) return 0;
    CLink link(startPage, first, 0);
    CPage* page = g_theWeb.FindPageByLink(&link);
    // A line that names no known page is skipped in both passes, so its numbers do not raise a
    // column's maximum.
    if (!page) return 0;
    NarrowString fragment;
    if (pass == 1) {
        fragment = "<data>";
        // Only the start page's fragment lists the column names; column 0 is left out because it
        // heads the addresses.
        if (page->GetOwnLink() && page->GetOwnLink()->GetLocality() == kLocalityStart) {
            fragment += "<cols>";
            for (std::size_t i = 1; i < columns.size(); ++i) {
                fragment += "<col>";
                AppendEscaped(fragment, columns[i].m_name.c_str());
                fragment += "</col>";
            }
            fragment += "</cols>";
        }
        fragment += "<row>";
    }
    bool carriesData = false;
    bool wroteValue = false;
    std::size_t i = 1;
    // Values count from 1, as the address was field 0. When no header came first, the first value
    // finds columns empty: slot 0 gets an empty name and slot 1 the name No_Header.
    for (const char* value = NextCsvField(rest); value; value = NextCsvField(rest), ++i) {
        while (columns.size() <= i) columns.push_back({columns.size() == i ? "No_Header" : "", 0.0});
        CsvColumn& column = columns[i];
        if (pass == 0) {
            // With a point as separator and a comma as decimal mark, 1.234,5 becomes 1234,5, which
            // strtod reads as 1234.5 in the same locale. The maximum starts at 0 and so stays 0
            // for a column of negative numbers.
            const NarrowString digits = StripThousandsSeparator(value);
            column.m_max = std::max(column.m_max, std::strtod(digits.c_str(), nullptr));
            continue;
        }
        // The two title columns change the page itself. They also get a value in the fragment, but
        // a line with nothing else does not store it.
        if (column.m_name == "Short_Title") {
            page->SetShortTitleText(value);
        } else if (column.m_name == "Full_Title") {
            page->SetTitle(value);
        } else {
            carriesData = true;
        }
        fragment += "<val max='" + FormatMax(column.m_max) + "'>";
        if (IsNumber(value)) {
            fragment += StripThousandsSeparator(value);
        } else {
            AppendEscaped(fragment, value);
        }
        fragment += "</val>";
        wroteValue = true;
    }
    if (pass != 1) return 0;
    fragment += "</row></data>";
    // Data already on the page is kept, whether from an earlier line or an earlier import, yet the
    // line still counts. If one column holds 5 for /a and 20 for /b, /a stores 5 with a maximum of
    // 20.
    if (carriesData && page->GetImportedData().empty())
        page->SetImportedData(UtfString(reinterpret_cast<const unsigned char*>(fragment.data()), fragment.size()));
    return wroteValue ? 1 : 0;
}

// A column's maximum must be known before its first value is written, hence two passes. The last
// rewind leaves the file at its start.
int ImportCsvStream(FILE* file, const WideString& path) {
    std::vector<CsvColumn> columns;
    int count = RunPass(file, path, columns, 0);
    Rewind(file, path);
    count += RunPass(file, path, columns, 1);
    Rewind(file, path);
    return count;
}

int ImportCsvFile(const WideString& path) {
    FilePtr file = OpenCsv(path);
    return ImportCsvStream(file.get(), path);
}

int ImportCsvData(const WideString& path, long flags) {
    if (!FindNoCaseW(path.c_str(), L".csv")) return 0;
    // Open before anything is emptied: a file that cannot be read loses nothing.
    FilePtr file = OpenCsv(path);
    if (flags & 2) g_theWeb.ForEachPage([](CPage* page) { page->SetImportedData(UtfString()); });
    // The destructor lowers the flag on each way out, also when a read error is thrown.
    struct ImportRunning {
        ImportRunning() { SetCsvImportRunning(true); }
        ~ImportRunning() { SetCsvImportRunning(false); }
    } running;
    // Must live through both passes: the number test, the separator and strtod all follow the
    // thread's locale.
    const CUserLocale locale;
    const int count = ImportCsvStream(file.get(), path);
    if (count > 0) {
        const CSite* site = g_theWeb.GetStartSite();
        CPage* start = site ? site->GetStartPage() : nullptr;
        // Once an import gave values, a start page without data of its own gets a placeholder
        // element.
        if (start && start->GetImportedData().empty()) {
            static const unsigned char kNoData[] = "<nodata/>";
            start->SetImportedData(UtfString(kNoData));
        }
    }
    return count;
}
