// The link extractor's driver: turns the link grammar's calls into what one
// parse of a downloaded page yields (base, canonical, refresh and parameter
// links, the client-side redirect, the robots-meta verdict, the charset, meta
// values, the title, the document type and the check's anchor names).
// Anchor, image, frame and area addresses are counted and logged only: the
// page check records those links.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "Crawl/HtmlLexer.h"
#include "Crawl/HtmlParseDriver.h"
#include "Foundation/EngineTypes.h"

class CLink;
class CPage;
class CValidator;

// The scanner's view of the page being parsed: the charset of its headers
// (read and offered under the web mutex) and its XML-markup flag.
class CPageScanAdapter : public CHtmlScanPage {
public:
    explicit CPageScanAdapter(CPage* page) : m_page(page) {}

    NarrowString GetCharsetLabel() override;
    // The label is converted from the page's current charset first.
    void SetCharset(const char* label, int priority) override;
    void SetXmlMarkup() override;

private:
    CPage* m_page = nullptr;
};

// What a meta refresh directive asks for.
struct CRefreshDirective {
    unsigned long m_delay = 0;
    // The serialised URL; the page's own URL when the directive names none.
    UtfString m_url;
};

class CHtmlCompiler : public CHtmlParserDriver {
public:
    // A fixed location (line and column not 0) is given to every link made
    // instead of the location of its text.
    CHtmlCompiler(CHtmlScanner* scanner, CPage* page, CValidator* check, std::int32_t fixedLine = 0,
                  std::int32_t fixedColumn = 0);
    ~CHtmlCompiler() override;

    void SetTagLocation(const CHtmlLocation& location) override;
    void AttrURL(const char* text, int kind, const CHtmlLocation& location) override;
    void AttrISMAP() override;
    void AddAnchor(const char* text) override;
    void AttrRel(const char* text) override;
    void AttrRev(const char* text) override;
    void AttrTitle(const char* text) override;
    void AttrMetaName(const char* text) override;
    void AttrMetaHttpEquiv(const char* text) override;
    void AttrMetaContent(const char* text) override;
    void AttrMetaCharset(const char* text) override;
    void AddMeta(const CHtmlLocation& location) override;
    void AttrParamName(const char* text) override;
    void AttrParamValue(const char* text) override;
    void AddParam(const CHtmlLocation& location) override;
    void AddURL(const char* text, int kind, const CHtmlLocation& location) override;
    void AddURL(const UtfString& text, int kind, const CHtmlLocation& location) override;
    void AddURL() override;
    void EndApplet() override;
    void SetTitle(const char* text) override;
    void BeginScript() override;
    void ExpectedHtml(int code) override;
    void SetDoctype(const char* text) override;
    void AttrOnClick() override;

    // After a completed parse: a link or meta directive still pending is
    // used as if its tag had ended.
    void FlushPending();

    // Links made so far (counted, whether kept or not).
    std::int64_t GetItemCount() const { return m_item; }
    // The document-type text the page declared (UTF-8); empty when none.
    const UtfString& GetDoctype() const { return m_doctype; }

    // The declarative refresh steps of the HTML standard over `content`
    // (UTF-8) for a page at `pageUrl`. False when the directive is not valid.
    static bool ParseRefresh(const char* content, const char* pageUrl, CRefreshDirective& refresh);

private:
    // An address attribute of the open tag. Only a base or a canonical link
    // element becomes a link here (the page check records the others), so
    // the link is classified only then.
    struct CPendingLink {
        std::string m_rel;
        bool m_hasUrl = false;
        UtfString m_url;
        int m_kind = 0;
    };
    struct CPendingMeta {
        std::string m_name;
        std::string m_content;
    };
    struct CPendingParam {
        std::string m_name;
        std::string m_value;
    };

    // The page's current charset label, read under the web mutex.
    NarrowString PageCharset() const;
    UtfString Convert(const char* text) const;
    // The fixed location when there is one, else the given begin.
    std::int64_t LinkLocation(const CHtmlLocation& location) const;
    // Counts a made link and, past the first second, shows the count.
    void CountItem();
    void HandleRefresh(const UtfString& content, const CHtmlLocation& location);
    // Browsers resolve against the first <base href>; later ones are only links.
    void AddBaseLink(CLink* link);

    CPage* m_page = nullptr;
    CValidator* m_check = nullptr;
    std::unique_ptr<CPendingLink> m_pendingLink;
    std::unique_ptr<CPendingMeta> m_pendingMeta;
    std::unique_ptr<CPendingParam> m_pendingParam;
    std::int64_t m_item = 0;
    std::time_t m_startTime = 0;
    std::int32_t m_tagLine = 0;
    std::int32_t m_tagColumn = 0;
    std::int32_t m_fixedLine = 0;
    std::int32_t m_fixedColumn = 0;
    UtfString m_doctype;
    bool m_sawBase = false;
};
