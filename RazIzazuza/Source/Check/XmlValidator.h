// The validator of XML files: a SAX parse of the downloaded file whose
// events build the page DOM through the validator's DOM-building operations,
// so the rule set's XPath rules run over XML files too. Element and attribute
// names lose their prefixes and namespaces; well-formedness errors raise no
// issue.
#pragma once

#include "Check/TreeHandler.h"
#include "Check/Validator.h"

class CXmlValidator : public CValidator, public ITreeHandler {
public:
    explicit CXmlValidator(CValidator* owner);

    const char* GetKindName() const override { return "xml"; }
    void HashMimeType(const WideString& path, const char* mimeType) override;
    // Parses the local copy at `path`; the type is not consulted.
    void ParseMimeType(const WideString& path, const char* mimeType) override;
    void ParseMimeType(const char* text, std::size_t length, const char* mimeType) override;
    using CValidator::ParseMimeType;

    void startElement(const char* nsUri, const char* localName, std::uint32_t line, std::uint32_t column) override;
    void attribute(const char* nsUri, const char* localName, const wchar_t* value, std::uint32_t line,
                   std::uint32_t column) override;
    void startTagEnd(const char* nsUri, const char* localName, std::uint32_t line, std::uint32_t column) override;
    void endElement(const char* nsUri, const char* localName, std::uint32_t line, std::uint32_t column) override;
    void text(const wchar_t* chars, std::size_t count, std::uint32_t line, std::uint32_t column) override;
    void comment(const wchar_t* chars, std::size_t count) override;
    void error(const wchar_t* id, const wchar_t* message, std::uint32_t line, std::uint32_t column) override;
};
