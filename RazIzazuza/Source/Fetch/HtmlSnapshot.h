// The rendered DOM of a script-driven page: whether a page needs one, and
// writing the rendered markup into the page's DOM snapshot file (HTML5 through
// the re-indenter, everything else through HTML Tidy).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Foundation/EngineTypes.h"

class CValidator;
class IOffscreenView;

class CHtmlSnapshot {
public:
    explicit CHtmlSnapshot(CValidator* validator, bool hasHtml) : m_hasHtml(hasHtml), m_validator(validator) {}
    virtual ~CHtmlSnapshot() = default;
    CHtmlSnapshot(const CHtmlSnapshot&) = delete;
    CHtmlSnapshot& operator=(const CHtmlSnapshot&) = delete;

    // The whole text to save, UTF-8.
    virtual std::string GetHtmlText() = 0;

    // True when the page's parsed DOM has a script, onload or onclick and the
    // rendered text was written whole into the DOM snapshot file.
    bool GetDomSnapshot(bool isHtml5);
    // Copies shadow roots into the light DOM, drops audio in head and
    // evaluates to the document element's markup.
    static std::string GetShadowDomScript();

    // Both replace the page's DOM snapshot file; true only when the whole
    // output was written.
    bool SaveTidiedDom(const std::string& text);
    bool SaveReindentedDom(const std::string& text);

protected:
    // The page's DOM snapshot file; empty without a browser control or page.
    WideString GetDomPath() const;

    bool m_hasHtml;
    CValidator* m_validator;
};

// The markup a web view handed back, behind the page's own doctype.
class CWebViewHtmlSnapshot : public CHtmlSnapshot {
public:
    struct InitData {
        bool m_hasHtml = true;
        IOffscreenView* m_webView = nullptr;
        std::string m_html;
    };
    static CWebViewHtmlSnapshot* Create(InitData init, CValidator* validator);
    std::string GetHtmlText() override;

private:
    CWebViewHtmlSnapshot(InitData init, CValidator* validator)
        : CHtmlSnapshot(validator, init.m_hasHtml), m_webView(init.m_webView), m_html(std::move(init.m_html)) {}

    IOffscreenView* m_webView;
    std::string m_html;
};

// Whether the page is likely built by its scripts (worth waiting for).
bool IsScriptHeavyPage(CValidator* validator);

// ---- The re-indenter and Tidy, on text ----------------------------------------------

// Class of the tag whose name starts at position: 1 void, 2 pre, 3 script or
// style, 4 inline, 5 block.
int ClassifySnapshotTag(std::string_view text, std::size_t position);
// Appends the re-indented text to out.
void ReindentSnapshot(std::string_view text, std::string& out);

// Tidy's layout of the text; false (out untouched) when Tidy counts an error.
// errorCount, when given, gets Tidy's error count.
bool TidySnapshotText(const std::string& text, std::string& out, unsigned* errorCount = nullptr);

// Replaces the file with the text: an existing file is removed first; true
// only when every byte was written and the file closed.
bool WriteWholeFile(const WideString& path, std::string_view text);
