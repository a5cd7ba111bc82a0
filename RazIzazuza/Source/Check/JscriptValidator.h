// The script validator: script files, and script text embedded in pages,
// parsed into a "qvx-script" tree in the page's DOM (statements, functions,
// identifiers, literals, operators, comments and line breaks) for rules and
// the event analysis to read. It raises no issue and adds no link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <vector>

#include "Check/JScriptLexer.h"
#include "Check/JScriptParseDriver.h"
#include "Check/Validator.h"

// Scripts longer than this are not parsed: their tree stays empty.
inline constexpr std::int64_t kMaxScriptBytes = 1024 * 1024;

class CJscriptValidator : public CValidator {
public:
    explicit CJscriptValidator(CValidator* owner);

    const char* GetKindName() const override { return "jscript"; }
    void HashMimeType(const WideString& path, const char* mimeType) override;
    // A script file, parsed whatever the script preference says.
    void ParseMimeType(const WideString& path, const char* mimeType) override;
    // Script text of the page (UTF-8), parsed from memory when the script
    // preference is on.
    void ParseMimeType(const char* text, std::size_t length, const char* mimeType) override;
    using CValidator::ParseMimeType;

private:
    // `name` names the script in the log: the file's path, or "(inline)".
    void ParseScript(std::istream& input, std::int64_t size, const WideString& name);
    CPage* GetCheckedPage() const;
};

// One parse of one script into the validator's tree.
class CJavaScript {
public:
    CJavaScript(CPage* page, std::istream* input, CJscriptValidator* validator)
        : m_input(input), m_page(page), m_validator(validator) {}
    virtual ~CJavaScript() = default;
    CJavaScript(const CJavaScript&) = delete;
    CJavaScript& operator=(const CJavaScript&) = delete;

    void Parse();

private:
    std::istream* m_input = nullptr;
    CPage* m_page = nullptr;
    CJscriptValidator* m_validator = nullptr;
};

// The driver that turns the grammar's calls into the script tree. Without a
// validator it builds nothing.
class CJScriptCompiler : public CJScriptParserDriver {
public:
    CJScriptCompiler(std::istream* input, std::int32_t line, std::int32_t column, CPage* page,
                     CValidator* validator, ScriptEventRecord* record);

    CJScriptScanner& GetScannerObject() { return m_scanner; }

    void BeginParse() override;
    void EndParse() override;
    void AddLink(const char* text, int kind) override;
    void Comment(const CJScriptLocation& location, const char* text) override;
    void TextElement(const char* name, const CJScriptLocation& location, const char* text) override;
    void AppendText(const char* text) override;
    void SetAttribute(const char* name, const char* value) override;
    void NewElement(const char* name, const CJScriptLocation& location, const char* text) override;
    void EndElement(const char* name) override;
    void BeginStatement(const CJScriptLocation& location) override;
    void RestampPosition(const CJScriptLocation& location) override;
    void EndStatement() override;
    void Error(const CJScriptLocation& location) override;

private:
    CJScriptScanner m_scanner;
    CPage* m_page = nullptr;
    CValidator* m_validator = nullptr;
    ScriptEventRecord* m_record = nullptr;
    // The open-element count before each open statement.
    std::vector<std::int32_t> m_statementDepths;
};
