// View-source pages: one HTML file per page and view that shows the page's
// source (or its rendered DOM) line by line, each issue printed where it was
// found and the text there highlighted. The look comes from two report
// templates: "_ViewSource.htm.xsl" makes the frame from the page's DOM,
// "_ViewSourceIssue.htm.xsl" one fragment per issue. The written file is
// UTF-8 whatever the page's own encoding.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "Foundation/EngineTypes.h"
#include "Linux/Thread.h"
#include "Linux/XslDoc.h"

class CChange;
class CIssue;
class CPage;
class CValidator;

// Views.
enum : std::uint8_t {
    kViewSource = 1,  // the downloaded file, ".view.htm"
    kViewDom = 2,     // the rendered DOM snapshot, ".dom.htm"
};

// What one source position shows: its issues and change records in the order
// they were added.
struct ColumnMarks {
    std::int32_t m_column = 0;
    bool m_printed = false;
    std::vector<const CIssue*> m_issues;
    std::vector<const CChange*> m_changes;
};

struct LineMarks {
    std::int32_t m_line = 0;
    // The largest column of any mark on the line.
    std::int32_t m_lastColumn = 0;
    std::map<std::int32_t, ColumnMarks> m_columns;
};

using ViewSourceMarks = std::map<std::int32_t, LineMarks>;

// One request: the caller keeps it alive for the call. The issue sheet stays
// loaded until the request goes.
class CViewPage {
public:
    CViewPage(CPage* page, std::uint8_t kind, CValidator* validator, WideString reportBase = L"../");
    CViewPage(const CViewPage&) = delete;
    CViewPage& operator=(const CViewPage&) = delete;

    // True when the address holds ".view.htm" or ".dom.htm" (case matters).
    static bool IsViewSourceUrl(const char* url);

    // Writes the page on the calling thread; the written file's path, "?" and
    // the page's address. Template and transform errors are thrown.
    static WideString GetViewSourcePage(CViewPage& request);
    WideString GetViewSourcePage2();

    // The column's class bits are dropped; exactly one of issue and change is given.
    static void AddMark(ViewSourceMarks& marks, std::int32_t line, std::int32_t column, const CIssue* issue,
                        const CChange* change);
    // The page's issues (and, with a validator, its change records) that
    // belong to this view.
    ViewSourceMarks BuildMarks() const;

    // Writes the frame with the source (may be null: no lines) in place of its
    // "<source-code>" element, or with the issue list in place of
    // "<issue-list>" (or after the frame when it has neither).
    void WriteSourcePage(FILE* source, FILE* out, const NarrowString& frame, ViewSourceMarks& marks);
    void PrintIssue(FILE* out, std::int32_t line, std::int32_t column, int index, const CIssue& issue);
    // Without atPosition, each issue once per line it has a place on.
    void PrintIssueList(FILE* out, std::int32_t line, std::int32_t column, const std::vector<CIssue>& issues,
                        bool atPosition);
    void PrintChanges(FILE* out, const std::vector<const CChange*>& changes, ViewSourceMarks& marks);

    // The issue template for callers of the writers themselves, who load it
    // first; GetViewSourcePage2 uses a shared one.
    CXslDoc& GetIssueSheet() { return m_issueSheet; }
    CPage* GetPage() const { return m_page; }
    std::uint8_t GetKind() const { return m_kind; }
    CValidator* GetValidator() const { return m_validator; }

private:
    void PrintMarks(FILE* out, std::int32_t line, ColumnMarks& marks, ViewSourceMarks& all);
    void WriteSourceLines(FILE* source, FILE* out, ViewSourceMarks& marks);

    CPage* m_page;
    std::uint8_t m_kind;
    CValidator* m_validator;
    CXslDoc m_issueSheet;
    // The shared issue template GetViewSourcePage2 readied; else m_issueSheet.
    CXslDoc* m_issueStyle = nullptr;
    WideString m_reportBase;
};

class CViewPageThread : public CWorkerThread {
public:
    explicit CViewPageThread(CViewPage& request) : m_request(request) {}
    void Run() override;
    const WideString& GetResult() const { return m_result; }

private:
    CViewPage& m_request;
    WideString m_result;
};
