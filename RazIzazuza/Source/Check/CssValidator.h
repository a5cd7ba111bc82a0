// The validator for style sheets: downloaded CSS files and style text inside
// a page. It binds the CSS scanner and parse driver to itself, so that what
// they find becomes issues of the page under the W3cCss rules and the parsed
// rules reach the page's CSS engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Check/Validator.h"

class CRule;
template <std::size_t N>
class CDictStrings;

// The attribute names of the parsed style sheet's tree.
enum class CssTreeName : std::uint8_t {
    kValue,
    kUnits,
    kPointSize,
    kNumValues,
    kRgb,
    kNumComponents,
    kCombinator,
    kAttribute,
    kAttributeValueEquals,
    kAttributeValueIncludes,
    kAttributeValueDashmatch,
    kAttributeValuePrefix,
    kAttributeValueSuffix,
    kAttributeValueContains,
    kId,
    kClass,
    kElement,
    kPseudo,
    kMqLevel,
    kCounterStyleName,
    kPropertyName,
    kControlLuminosityRatio,
    kTextLuminosityRatio,
    kColor,
    kBackgroundColor,
    kCount
};

class CCssValidator : public CValidator {
public:
    // An owner of its own, or a validator writing into `owner`'s DOM.
    CCssValidator();
    explicit CCssValidator(CValidator* owner);
    ~CCssValidator() override;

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

    // Attributes of the parsed sheet's tree on the open element, as
    // SetAttributeStr, SetAttributeLong and SetAttributeDouble write them but
    // without wide names: a sheet writes dozens per rule, and the tree's own
    // names are entered in the document's dictionary once per document.
    // `value` ends at its first NUL; `length` is the whole text, which the
    // name filter takes.
    void SetTreeAttribute(CssTreeName name, const char* value, std::size_t length);
    void SetTreeAttribute(CssTreeName name, const std::string& value) {
        SetTreeAttribute(name, value.c_str(), value.size());
    }
    // A name of the page's CSS (media types and features), in UTF-8.
    void SetTreeAttribute(const char* name, const std::string& value);
    void SetTreeNumber(CssTreeName name, long long value);
    // "rgb(r,g,b)" of a colour word's channels, red in the low byte.
    void SetTreeColor(CssTreeName name, std::uint32_t color);
    // Six decimals, as printf's "%f".
    void SetTreeDouble(CssTreeName name, double value);

    // The cache key of a style text: "qvx-cache-hash:" and its djb2 hash.
    static std::string CacheKey(const char* text, std::size_t length);

private:
    // The open element, or null past the depth cap or outside an element.
    xmlNodePtr TreeElement() const;

    using TreeNames = CDictStrings<static_cast<std::size_t>(CssTreeName::kCount)>;
    std::unique_ptr<TreeNames> m_treeNames;
};

// The font size of a text's first CSS token: points, and pixels at 96 dpi.
double CssTextFontSizeInPoints(const WideString& text);
double CssTextFontSizeInPixels(const WideString& text);
