// The HTML 4/XHTML validator: runs a page through the SGML parser against the
// W3C DTDs, builds the page's DOM from the parser's events and turns every
// parser message into an issue of a rule derived from the rule set.
#pragma once

#include <cstdint>

#include "Check/Validator.h"
#include "Foundation/EngineTypes.h"
#include "Html/SgmlKit.h"

class CRule;

class CHtmlValidator : public CValidator, public SGMLApplication {
public:
    // Writes into owner's DOM (the factory passes the owner of the asking validator).
    explicit CHtmlValidator(CValidator* owner);
    ~CHtmlValidator() override;

    const char* GetKindName() const override { return "html"; }
    void HashMimeType(const WideString& path, const char* mimeType) override;
    void ParseMimeType(const WideString& path, const char* mimeType) override;
    using CValidator::ParseMimeType;

    // ---- Parser events -----------------------------------------------------------------

    void error(const ErrorEvent& event) override;
    void openEntityChange(const OpenEntityPtr& entity) override;
    void startDtd(const StartDtdEvent& event) override;
    void startElement(const StartElementEvent& event) override;
    void endElement(const EndElementEvent& event) override;
    void data(const DataEvent& event) override;
    void sdata(const SdataEvent& event) override;
    void pi(const PiEvent& event) override;
    void commentDecl(const CommentDeclEvent& event) override;

    // ---- Parse set-up ------------------------------------------------------------------

    // One empty "qvx-window" holding one empty "qvx-screen", ahead of the page.
    void AddWindowElements();
    // XML mode (else SGML), from page flag 32, the document type and the MIME type.
    bool IsXmlDocument() const;
    // The identifier of the page for the parser, with its encoding.
    NarrowString MakeSystemId(const WideString& path);

    // Whether the markup parser can read the named encoding: iconv opens it or
    // the SGML parser's coding-system kit knows it. The empty name and "unicode"
    // are refused.
    static bool IsKnownEncoding(const char* name);
    static bool IsKnownEncoding(const UtfString& name);
    // True for names longer than 7 bytes starting "WINDOWS-" or "windows-".
    static bool IsWindowsEncoding(const char* name);
    static bool IsWindowsEncoding(const UtfString& name);
    // The parser's name of a page character set, or empty (the parser chooses).
    // Pages in a set the parser cannot decode are read from a UTF-8 copy, named
    // "UTF-8" here.
    static NarrowString GetSgmlEncoding(const NarrowString& charset);

    // The text kind of an element (TextKind values) by its exact, lower-case
    // name; 769 for any name not listed.
    static std::int32_t GetElementFlags(const NarrowString& name);
    static std::int32_t GetElementFlags(const char* name);
    static std::int32_t GetElementFlagsW(const WideString& name);

    // Parser text as wide text, U+0080-U+009F read as Windows-1252.
    static WideString CharStringToWide(const SGMLApplication::CharString& text) { return SgmlCharsToWide(text); }

    // ---- Messages ----------------------------------------------------------------------

    // One parser message ("sp:message" element), parsed.
    struct SgmlMessage {
        WideString text;
        WideString location;
        std::int32_t line = 0;
        std::int32_t column = 0;
        WideString severity;
        WideString number;
    };
    // A message without line or column takes both from the event's location.
    static SgmlMessage ParseSgmlMessage(const WideString& message, const SgmlLocation& location);
    // The rule of a message, derived on first use from "W3cHtml" + key +
    // "-BaseRule", else "W3cHtmlError", and kept in the global rule set; null
    // when neither base exists.
    static CRule* FindMessageRule(const UtfString& key, const UtfString& message, bool fixedKey);
    // The quoted parts of a message, each after the separator.
    static UtfString GetQuotedParts(const UtfString& message, const char* separator);

    // ---- DOM and page facts ------------------------------------------------------------

    // Lowers case-insensitive attribute values; class lists become one class
    // alone or each class wrapped in single spaces. Names are lower case.
    static void NormalizeAttributeValue(const WideString& element, const WideString& attribute, UtfString& value);
    static void NormalizeAttribute(const WideString& element, const WideString& attribute, WideString& value);
    // An a@href of a page on the crawl's start site becomes a kind-1 link out.
    void AddAnchorLink(const NarrowString& url, std::uint64_t locationKey);
    // Text and comments (but "#..." ones) of an element, for style and script.
    WideString GetElementText(const CXmlNode& node) const;

protected:
    void ParseFile(const WideString& path);
    void AddData(const WideString& text, Position position);
    SgmlLocation Locate(Position position) const { return GetSgmlLocation(m_openEntity, position); }
    // Moves issue locations at or after line to (line, min(column, c)).
    void RepositionIssues(long line, long column);
    // Style and script validation, style-sheet imports and the title at an end tag.
    void EndElementFacts(const WideString& name, const SgmlLocation& at);
    // The first spelling the page gave an id, name or for value.
    WideString UnifyAnchorSpelling(const WideString& value);
    void StoreTextHash();
    // The parse stopped at its budget: one issue at the page's start.
    void ReportNotFullyValidated();

    std::uint64_t m_lastLine = 1;
    OpenEntityPtr m_openEntity;
    Position m_lastEmptyStart = 0;
    bool m_emptyStartPending = false;
    // Where the last repositioning left every place of its flags at or before.
    std::int64_t m_repositionedTo = INT64_MAX;
    std::uint32_t m_repositionFlags = 0;
    std::vector<CRule*> m_newlyPlaced;
    bool m_hashOnly = false;
    bool m_inScript = false;
    bool m_sgmlMode = false;
    bool m_titleSeen = false;
    std::int32_t m_baseDepth = 0;
    WideString m_path;
};
