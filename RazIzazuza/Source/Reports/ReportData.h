// The report data set: one XML file describing a finished check (statistics,
// benchmarks, scan settings, rule classes and rules, and every mapped page in
// site-tree order with its issues and links), streamed page by page. Its
// element names, attribute order and value forms are read by the report
// templates and must not change.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "Foundation/EngineTypes.h"
#include "Prefs/RuleClass.h"

class CSiteMap;
class CXslDoc;

// Report data flag bits (beside the save flags).
enum : long {
    kXmlDataSkipHighIds = 0x200,
    kXmlDataSiteOnly = 0x400,
    kXmlDataLinks = 0x1000,
    kXmlDataTypes = 0x4000,
    kXmlDataKeepOffsite = 0x8000,
    kXmlDataNoPages = 0x10000,
    kXmlDataNoRules = 0x20000,
    kXmlDataAscii = 0x40000,
    kXmlDataMeta = 0x80000,
    kXmlDataTitles = 0x100000,
    kXmlDataTitleWidth = 0x200000,
};

// The UTF-8 (or ASCII) output file of the report writers. Write failures are
// kept and reported by Close.
class utfofstream {
public:
    utfofstream() = default;
    ~utfofstream();
    utfofstream(const utfofstream&) = delete;
    utfofstream& operator=(const utfofstream&) = delete;

    // Creates or empties the file; false with errno set when it cannot.
    bool Open(const WideString& path);
    bool IsOpen() const { return m_file != nullptr; }
    const WideString& GetPath() const { return m_path; }
    // In ASCII mode every character from 0x80 up is written as a numeric
    // reference and ill-formed bytes are dropped.
    void SetAscii(bool ascii) { m_ascii = ascii; }
    bool IsAscii() const { return m_ascii; }

    void Write(const char* text, std::size_t length);
    utfofstream& operator<<(const char* text);
    utfofstream& operator<<(const std::string& text) {
        Write(text.data(), text.size());
        return *this;
    }
    utfofstream& operator<<(const UtfString& text) {
        Write(reinterpret_cast<const char*>(text.data()), text.size());
        return *this;
    }
    utfofstream& operator<<(long long value);
    utfofstream& operator<<(long value) { return *this << static_cast<long long>(value); }
    utfofstream& operator<<(int value) { return *this << static_cast<long long>(value); }
    // The default stream format: at most 6 significant digits.
    utfofstream& operator<<(double value);

    // Flushes and closes; the first error (errno, EIO when unknown) or 0.
    int Close();

private:
    static constexpr std::size_t kBufferSize = 1 << 16;

    void WriteRaw(const char* bytes, std::size_t length);
    void Flush();

    FILE* m_file = nullptr;
    std::string m_buffer;
    WideString m_path;
    bool m_ascii = false;
    int m_error = 0;
};

// Opens the file and writes the header; CWriteError when it cannot be opened.
utfofstream* OpenXml(CSiteMap* map, const WideString& path, long flags);
// Writes the end tag, flushes, closes and deletes the stream; a failed write
// anywhere throws CWriteError (path, errno).
void CloseXml(utfofstream* stream);

// Category keys in the rule set's id order (signed bytes: 0x80 and up sort first).
using ReportCategoryMap = std::map<std::string, int, CRuleIdLess>;

// Sets the parameters every report stylesheet gets and fills the category map
// (1 active class, 2 splittable category, 0 off).
void SetReportXslParams(ReportCategoryMap& categories, CXslDoc& xsl);
