// The validator for style sheets: downloaded CSS files and style text inside
// a page. It binds the CSS scanner and parse driver to itself, so that what
// they find becomes issues of the page under the W3cCss rules and the parsed
// rules reach the page's CSS engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Check/Validator.h"

class CRule;

class CCssValidator : public CValidator {
public:
    // An owner of its own, or a validator writing into `owner`'s DOM.
    CCssValidator();
    explicit CCssValidator(CValidator* owner);

    const char* GetKindName() const override { return "css"; }
    void ParseMimeType(const WideString& path, const char* mimeType) override;
    // Style text of the page, in UTF-8; parsed once while the engine's cache
    // keeps it.
    void ParseMimeType(const char* text, std::size_t length, const char* mimeType) override;
    using CValidator::ParseMimeType;

    // The rule for a problem kind when it is enabled, else null.
    CRule* GetErrorRule(int kind) const;
    // The rule of that id when it exists and is active, else null.
    static CRule* GetRule(const char* ruleId);
    static const char* GetErrorRuleId(int kind);
    // A problem of the scanner or the charset detection.
    void AddError(int kind, std::int32_t line, std::int32_t column, const std::string& text);

    // The cache key of a style text: "qvx-cache-hash:" and its djb2 hash.
    static std::string CacheKey(const char* text, std::size_t length);
};

// The font size of a text's first CSS token: points, and pixels at 96 dpi.
double CssTextFontSizeInPoints(const WideString& text);
double CssTextFontSizeInPixels(const WideString& text);
