// The HTML5 validator: reads a page with the engine's HTML5 parser (or, for
// pages served as XHTML, the XHTML SAX parser), builds the page's DOM from the
// tree callbacks, drives the RELAX NG schema one step per callback and turns
// every problem into an issue of a rule derived from the rule set.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Check/TreeHandler.h"
#include "Foundation/EngineTypes.h"
#include "Html/HtmlValidator.h"
#include "Html/TextDecoder.h"

class CPage;
struct TokenList;

// The namespaces the validator names itself.
inline constexpr const char* kXhtmlNamespace = "http://www.w3.org/1999/xhtml";
inline constexpr const char* kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
inline constexpr const char* kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";
inline constexpr const char* kXlinkNamespace = "http://www.w3.org/1999/xlink";
inline constexpr const char* kSvgNamespace = "http://www.w3.org/2000/svg";
inline constexpr const char* kMathMlNamespace = "http://www.w3.org/1998/Math/MathML";
// Where the schema files put autonomous custom elements.
inline constexpr const char* kCustomElementsNamespace = "http://n.validator.nu/custom-elements/";

// No suspension of the schema walk.
inline constexpr std::int32_t kNoSuspendDepth = 0x7FFFFFFE;

class CHtml5Validator : public CHtmlValidator, public ITreeHandler, public ITextDecoder {
public:
    explicit CHtml5Validator(CValidator* owner);
    ~CHtml5Validator() override;

    const char* GetKindName() const override { return "html"; }
    // The DOM and the content hash only: no schema, no comments, no parse errors.
    void HashMimeType(const WideString& path, const char* mimeType) override;
    void ParseMimeType(const WideString& path, const char* mimeType) override;
    using CValidator::ParseMimeType;

    // ---- Which pages, which words -----------------------------------------------------

    static bool IsHtml5(const CPage* page);
    // The doctype's normal form that IsHtml5 compares.
    static NarrowString NormalizeDoctype(const char* doctype);
    static bool IsXhtmlMimeType(const char* mimeType);
    // An HTML or ARIA name or keyword, compared as given.
    static bool IsKnownToken(const char* word);

    // ---- Engine start-up and the schema (process-wide) --------------------------------

    static void Init();
    static void Term();
    // The start pattern of the schema of kind 1 (HTML) or 2 (XHTML); 0 or less
    // when none could be loaded.
    static std::int32_t LoadSchema(int kind);
    // Drops both compiled schemas; the next page loads its kind afresh.
    static void ReleaseSchema();
    // The language subtag registry and the rel token files, below the schema folder.
    static void LoadLanguageRegistry(const wchar_t* relative);
    static void LoadTokenFile(const wchar_t* relative, std::map<std::string, std::int32_t>& table);
    // One error of the schema kit (loader or validator) with its arguments.
    void ErrorHandler(int code, va_list arguments);

    // ---- Tree callbacks ---------------------------------------------------------------

    void startElement(const char* nsUri, const char* localName, std::uint32_t line, std::uint32_t column) override {
        StartElement(nsUri, localName, line, column);
    }
    void attribute(const char* nsUri, const char* localName, const wchar_t* value, std::uint32_t line,
                   std::uint32_t column) override {
        Attribute(nsUri, localName, value, line, column);
    }
    void startTagEnd(const char* nsUri, const char* localName, std::uint32_t, std::uint32_t) override {
        StartTagDone(nsUri, localName);
    }
    void endElement(const char* nsUri, const char* localName, std::uint32_t line, std::uint32_t column) override {
        EndElement(nsUri, localName, line, column);
    }
    void text(const wchar_t* chars, std::size_t count, std::uint32_t line, std::uint32_t column) override {
        Text(chars, count, line, column);
    }
    void comment(const wchar_t* chars, std::size_t count) override { Comment(chars, count); }
    // One parse error of the HTML5 parser.
    void error(const wchar_t* id, const wchar_t* message, std::uint32_t line, std::uint32_t column) override;
    using CHtmlValidator::endElement;
    using CHtmlValidator::error;
    using CHtmlValidator::startElement;

    void StartElement(const char* nsUri, const char* localName, std::uint32_t line, std::uint32_t column);
    void Attribute(const char* nsUri, const char* localName, const wchar_t* value, std::uint32_t line,
                   std::uint32_t column);
    void StartTagDone(const char* nsUri, const char* localName);
    void EndElement(const char* nsUri, const char* localName, std::uint32_t line, std::uint32_t column);
    using CValidator::EndElement;
    void Text(const wchar_t* chars, std::size_t count, std::uint32_t line, std::uint32_t column);
    void Comment(const wchar_t* chars, std::size_t count);
    // The page bytes in the page's character set as UTF-16; false when the page
    // names no character set the label table knows.
    bool Decode(std::u16string& out, const unsigned char* bytes, std::size_t length) override;

    // ---- Issues -----------------------------------------------------------------------

    // Files the problem under a rule derived from one of the five base rules,
    // marks the current element and empties the pending report.
    void AddIssue(const char* id, UtfString& message, std::int32_t line, std::int32_t column);
    static bool IsParseErrorId(const char* id);
    // The derived rule id's tail: the identifier mangled byte by byte.
    static std::string MangleIssueId(const char* id);

    // ---- Names ------------------------------------------------------------------------

    NarrowString MakeRnvName(const char* nsUri, const char* localName, bool attribute) const;
    static WideString MakeDomAttributeName(const char* nsUri, const char* localName);
    bool ShouldValidateElement(const WideString& name);

    // ---- Checks of the side work and the datatype library -----------------------------

    int CheckXmlName(const char* parameters, const char* value, std::int32_t length);
    int CheckInputAutocomplete(const char* type, const char* value);
    // The datatype library's one entry: empties the pending report, runs the
    // named check; 1 valid, 0 not valid with its message in the report. An
    // unknown name is valid.
    int CheckDatatype(const char* name, const char* parameters, const char* value, std::int32_t length);
    // kind: -1 any control, else the input type's kind (6 hidden, 10 text-like, 12..18).
    int CheckAutocomplete(const char* value, int control);
    bool IsValidCustomElementName(const char* value, std::size_t length, bool report);

    // The checkers behind CheckDatatype: parameters are not read, value holds
    // length bytes (not terminated).
    int CheckBrowsingContextOrKeyword(const char* parameters, const char* value, std::int32_t length);
    int CheckCharset(const char* parameters, const char* value, std::int32_t length);
    int CheckIdrefs(const char* parameters, const char* value, std::int32_t length);
    int CheckIntegrityMetadata(const char* parameters, const char* value, std::int32_t length);
    int CheckKeyLabelList(const char* parameters, const char* value, std::int32_t length);
    int CheckDate(const char* parameters, const char* value, std::int32_t length);
    int CheckDateOrTime(const char* parameters, const char* value, std::int32_t length);
    int CheckDatetime(const char* parameters, const char* value, std::int32_t length);
    int CheckDatetimeLocal(const char* parameters, const char* value, std::int32_t length);
    int CheckDatetimeTz(const char* parameters, const char* value, std::int32_t length);
    int CheckMonth(const char* parameters, const char* value, std::int32_t length);
    int CheckTime(const char* parameters, const char* value, std::int32_t length);
    int CheckWeek(const char* parameters, const char* value, std::int32_t length);
    bool CheckYear(std::int64_t year);
    bool CheckDay(std::int64_t year, std::int64_t month, std::int64_t day);
    int CheckInteger(const char* parameters, const char* value, std::int32_t length);
    int CheckPositiveInteger(const char* parameters, const char* value, std::int32_t length);
    // number: the parsed value, 0 whenever the scan refuses the value.
    int CheckFloat(const char* value, std::int32_t length, double& number);
    // Appends every converted item, also when the list as a whole is refused.
    int ParseIntegerList(const char* parameters, const char* value, std::int32_t length,
                         std::vector<std::int32_t>& list);
    int CheckLanguage(const char* parameters, const char* value, std::int32_t length);
    int CheckMediaQuery(const char* parameters, const char* value, std::int32_t length);
    int CheckMediaCondition(const char* parameters, const char* value, std::int32_t length);
    int CheckMetaCharset(const char* parameters, const char* value, std::int32_t length);
    int CheckMimeType(const char* parameters, const char* value, std::int32_t length);
    int CheckMimeTypeList(const char* parameters, const char* value, std::int32_t length);
    int CheckUrl(const char* parameters, const char* value, std::int32_t length, bool absoluteRequired,
                 bool httpRequired);
    int CheckCircle(const char* parameters, const char* value, std::int32_t length);
    int CheckPolyline(const char* parameters, const char* value, std::int32_t length);
    int CheckRectangle(const char* parameters, const char* value, std::int32_t length);
    int CheckRefresh(const char* parameters, const char* value, std::int32_t length);
    int CheckSandboxAllowList(const char* parameters, const char* value, std::int32_t length);
    int CheckScriptDocumentation(const char* parameters, const char* value, std::int32_t length);
    int CheckSimpleColor(const char* parameters, const char* value, std::int32_t length);
    int CheckStringWithoutLineBreaks(const char* parameters, const char* value, std::int32_t length);
    int CheckSvgPathData(const char* parameters, const char* value, std::int32_t length);
    // Every token a keyword (or ":"-prefixed, or with the list's switch an
    // absolute URL); else 0 naming the first other token.
    static int CheckRegisteredTokens(const TokenList& list, const std::map<std::string, std::int32_t>& keywords,
                                     bool acceptColonPrefixed, CHtml5Validator& validator);
    void SetNamespaceMarker(const CXmlElement& element, const char* nsUri);

    // ---- The pending report -----------------------------------------------------------

    struct PendingReport {
        UtfString detail;
        UtfString detailId;
        UtfString locationName;
        UtfString syntaxHelp;
        std::int16_t level = 1;
    };
    const PendingReport& GetPendingReport() const { return m_report; }
    PendingReport& EditPendingReport() { return m_report; }
    bool IsReportEmpty() const {
        return m_report.detail.empty() && m_report.detailId.empty() && m_report.locationName.empty() &&
               m_report.syntaxHelp.empty();
    }
    void ResetReport();
    bool IsXhtml() const { return m_isXhtml; }
    std::int32_t GetSuspendDepth() const { return m_suspendDepth; }

    // Lets the next page without a schema tell the host again.
    static void ResetSchemaNotice();

private:
    void ParseFileWith(const WideString& path);
    void AppendRnvText(const UtfString& text);
    bool IsSuspended() const;
    bool IsNotAllowed() const;
    // Line | ((column | location flags) << 32).
    std::uint64_t MakeKey(std::uint32_t line, std::uint32_t column) const;
    void NoteSchemaMissing(const WideString& path, std::int32_t pattern);

    // Side work, by callback.
    void LangAttribute(const UtfString& value, bool& validate);
    void RoleAttribute(UtfString& value, bool& validate);
    void IdAttribute(const UtfString& value);
    void EmbedAttributeName(const char* localName, std::uint32_t line, std::uint32_t column);
    void EndElementWork(const char* localName, std::uint32_t line, std::uint32_t column);
    void TextContentIssue(const char* localName, std::uint32_t line, std::uint32_t column);
    void TitleItem(const char* nsUri, const char* localName);

    PendingReport m_report;
    UtfString m_rnvText;
    bool m_rnvMixed = false;
    std::int32_t m_startPattern = 0;
    std::int32_t m_previousPattern = 0;
    std::int32_t m_rnvCurrent = 0;
    std::int32_t m_rnvPrevious = 0;
    std::int32_t m_notAllowedDepth = 0;
    std::int64_t m_lastErrorLocation = 0;
    std::int32_t m_lastErrorCode = -1;
    std::uint64_t m_bodyStartLocation = 0;
    bool m_isXhtml = false;
    bool m_langSeen = false;
    // The element whose attributes are arriving and its name, converted once;
    // reset at every start and end tag, so the node is always still alive.
    xmlNodePtr m_attributeElement = nullptr;
    WideString m_attributeElementName;
    bool m_domOnly = false;
    // No schema loaded for this page: the DOM is built, the schema walk skipped.
    bool m_noSchema = false;
    std::int32_t m_suspendDepth = kNoSuspendDepth;
    // Shadow roots open around the current node (rendered snapshots only).
    std::int32_t m_shadowRoots = 0;
    CHtml5Validator* m_previousCurrent = nullptr;
};

// The validator the schema hooks and datatype callbacks reach; the last one
// made that is still alive.
extern CHtml5Validator* g_currentHtml5Validator;

// Byte by byte: letters and "_" stay, ":" with allowColon, "-", "." and digits
// after the first byte; everything else (every byte of a multi-byte
// character) becomes "_".
NarrowString MakeXmlNameUtf8(const char* name, bool allowColon);
