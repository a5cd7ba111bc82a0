// The state of one CSS parse, shared by the generated parser and every
// grammar action: the token source, the destinations (validator, engine,
// page), the stacks and counters of the parse and the interned tokens.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Analysis/ElementColors.h"
#include "CssCascade/CssEngine.h"
#include "CssCascade/CssMediaQuery.h"
#include "CssParse/CssScanner.h"
#include "CssParse/CssToken.h"
#include "CssSelect/CssRule.h"
#include "CssSelect/CssSelector.h"
#include "CssSelect/CssValue.h"

class CCssValidator;
class CPage;

// The selector the driver builds while a rule's prelude is read.
using CssParserComplexSelector = CCssEngineTypes::CssComplexSelector;

namespace yy {
class CCssParser;
class location;
}  // namespace yy

// Replays prepared (code, text) pairs as tokens; the engine's value re-parse.
class CCssRescanner : public CCssScanner {
public:
    // The list's components are token components (kind 12): the code is the
    // payload, the text the token's text.
    explicit CCssRescanner(const CCssEngineTypes::CssComponentList* tokens);
    CssToken NextToken(CssLocation& location) override;

private:
    const CCssEngineTypes::CssComponentList* m_tokens;
    std::uint64_t m_next = 0;
};

// The raw component values of the current declaration value, with its
// variable references. The frame handlers belong to the value actions.
class CssRawValueCollector {
public:
    enum FrameKind : int { Value = 0, VarName, VarAfterName, VarFallback, Function, Block, Abandoned };
    struct Frame {
        FrameKind kind = Value;
        CCssEngineTypes::CssComponentList* target = nullptr;
    };

    void Feed(const CssToken& token, bool functionToken);
    void Reset(bool insideSupports);
    // No frame, no value, counters zero: tokens are ignored until the next Reset.
    void Clear();
    void Abandon();
    void AddToken(const CssToken& token, bool functionToken);
    void OnVarName(const CssToken& token, bool functionToken);
    void OnAfterVarName(const CssToken& token, bool functionToken);
    void OnVarFallbackToken(const CssToken& token, bool functionToken);

    std::vector<Frame> m_frames;
    std::int32_t m_referenceCount = 0;
    std::int32_t m_importantCount = 0;
    bool m_insideSupports = false;
    CCssEngineTypes::CssComponentList m_values;
};

class CCssParserDriver {
public:
    using CssRulePtr = std::shared_ptr<CCssEngineTypes::CssRule>;
    using ComponentList = CCssEngineTypes::CssComponentList;

    // Scanner only: media attributes and ParseCssMediaQueryList.
    explicit CCssParserDriver(CCssScanner& scanner);
    // Scanner, engine and page: imported sheets and style attributes.
    CCssParserDriver(CCssScanner& scanner, CCssEngine* engine, CPage* page);
    // Scanner and validator: the engine and page are those of the validator's owner.
    CCssParserDriver(CCssScanner& scanner, CCssValidator* validator);
    // Rescanner and page: value re-parses.
    CCssParserDriver(CCssRescanner& rescanner, CPage* page);
    ~CCssParserDriver();
    CCssParserDriver(const CCssParserDriver&) = delete;
    CCssParserDriver& operator=(const CCssParserDriver&) = delete;

    // ---- Parse ----------------------------------------------------------------------------
    void Parse();
    void CloseOpenBlocks(std::int32_t depth);
    // The token fetch: interns, feeds the raw value collector, withholds.
    int Lex(const CssToken** value, yy::location* location);
    const CssToken* Intern(const CssToken& token);

    // ---- Issues ---------------------------------------------------------------------------
    void ReportIssue(std::uint32_t line, std::uint32_t column, const char* ruleId, const CssToken* token);
    // A report that counts, and a hack report that does not.
    void Report(const CssPosition& pos, const char* ruleId, const CssToken* token);
    void Hack(const CssPosition& pos, const char* ruleId, const CssToken* token);
    void OnSyntaxError(std::uint32_t line, std::uint32_t column);

    // ---- Inline steps of the grammar ----------------------------------------------------------
    void TraceReduction(int production);
    void OnSheetStart();
    void OnSheetEnd();
    void AbandonStatement();
    void SkipStatement();
    void SkipBlock();
    void SkipByCurrentToken();
    void CloseBlock();
    void RemoveInnermostBlock();
    void RemoveInnermostBlockOfKind(std::int32_t kind);
    void EndLayerBlock();
    void EndMarginRule();
    void EmptyPrefix() { m_descriptorPrefix.clear(); }
    void InvalidateSelectors();
    void Combinator(int code, const char* name);
    void ExplicitDescendant(const CssPosition& pos);
    void BadClassSelector(const CssPosition& pos);
    void SetAttributeName(const CssToken* name);
    void CloseNestedList();
    void AddOperator(int code);
    void ResetValue();
    void MarkImportant();
    void RestoreComponentList() {
        if (m_functionFrames.empty())
            m_currentList = &m_componentList;
    }
    void SetLastQueryQualifier(std::int32_t qualifier);
    void SetLastFeatureOperator(std::int32_t op);
    void Feature(const CssPosition& pos, const CssToken* name, int comparison, int secondComparison, int level,
                 const CssToken* value);
    void BooleanFeature(const CssPosition& pos, const CssToken* name);
    CssPosition LastBegin() const { return m_lastLocation.begin; }

    // ---- Actions of the constructs (at-rules, rules, media, selectors, values) ---------------
    void OnCharsetRule(const CssPosition& pos, const CssToken* token);
    void OnUnknownAtRule(const CssPosition& pos, const CssToken* token);
    void BeginCounterStyleRule(const CssPosition& pos, const CssToken* name);
    void BeginFontFaceRule(const CssPosition& pos);
    void BeginImportRule(const CssPosition& pos);
    void ImportTarget(const CssPosition& pos, const CssToken* target);
    void BeginLayerBlock(const CssPosition& pos);
    void BeginPropertyRule(const CssPosition& pos, const CssToken* name);
    void BeginPageRule();
    void BeginMarginRule();
    void BeginSupportsRule();
    void BeginViewportRule(const CssPosition& pos);
    void PushSupportsCondition();
    void SupportsConditionFails();
    void CombineSupportsConditions(int op);
    void BeginStyleRule(const CssLocation& location);
    void EndStyleRule();
    void BeginSelector(const CssPosition& pos);
    void EndSelector();
    void BeginDeclaration(const CssPosition& pos, const CssToken* property, bool inSupports);
    void EndDeclaration(const CssPosition& pos, bool inSupports);
    void BeginMediaRule(const CssPosition& pos);
    void EndMediaRule();
    void NextMediaQuery();
    void ParseMediaType(const CssPosition& pos, const CssToken* type);
    void ParseMediaFeature(const CssPosition& pos, const CssToken* name, int comparison, int secondComparison,
                           const ComponentList& value, int level);
    void AddMediaFeatureAttribute(const CssToken* name, const CssToken* value);
    void ParseIdSelector(const CssPosition& pos, const CssToken* token);
    void ParseClassSelector(const CssPosition& pos, const CssToken* token, int kind);
    void ParseTypeSelector(const CssPosition& pos, const CssToken* token);
    void ParseAttributeSelector(const CssPosition& pos, const CssToken* name, int op, const CssToken* value);
    void ParsePseudoSelector(const CssPosition& pos, const CssToken* token, int colons);
    void BeginNestedSelector();
    void ParsePseudoIdentArgument(const CssToken* token);
    void ParsePseudoStringArgument(const CssToken* token);
    void ParseNthArgument(const CssToken* a, const CssToken* b, int sign);
    void ParseStringValue(const CssPosition& pos, const CssToken* token);
    void ParseIdentValue(const CssPosition& pos, const CssToken* token);
    void ParseUrlValue(const CssPosition& pos, const CssToken* token);
    void ParseHexColorValue(const CssPosition& pos, const CssToken* token);
    void ParseNumberValue(const CssPosition& pos, const CssToken* token);
    void ParsePercentageValue(const CssPosition& pos, const CssToken* token);
    void ParseDimensionValue(const CssPosition& pos, const CssToken* token);
    void ParseRatioValue(const CssToken* first, const CssToken* second);
    void ParseVarReference(const CssToken* name, bool hasFallback);
    void ParseAttrFunction(const CssPosition& pos, const CssToken* name, const CssToken* type);
    void ParseInternalAttrFunction(const CssPosition& pos, const CssToken* text, const CssToken* name);
    void BeginFunctionValue(const CssPosition& pos, const CssToken* function);
    void EnterFunctionArguments();
    void EndFunctionValue(const CssPosition& pos, const CssToken* token);
    void ParseRgbFunction(const CssPosition& pos, const char* name, const CssToken* a, const CssToken* b,
                          const CssToken* c, const CssToken* alpha);
    void ParseHslFunction(const CssPosition& pos, const char* name, const CssToken* a, const CssToken* b,
                          const CssToken* c, const CssToken* alpha);
    void ParseHwbFunction(const CssPosition& pos, const char* name, const CssToken* a, const CssToken* b,
                          const CssToken* c, const CssToken* alpha);
    void ParseLabFunction(const CssPosition& pos, const char* name, const CssToken* a, const CssToken* b,
                          const CssToken* c, const CssToken* alpha);
    void ParseLchFunction(const CssPosition& pos, const char* name, const CssToken* a, const CssToken* b,
                          const CssToken* c, const CssToken* alpha);
    std::vector<CCssEngineTypes::CssMediaQuery>* GetEnclosingMediaList(bool innermostOnly);

    // ---- Declaration checks, rule context and the colour hook --------------------------------
    // False for an unknown name or one the enclosing at-rule does not have.
    bool CheckPropertyName(const CssPosition& pos, const CssToken* token);
    // False when the value was rejected (the value list is then invalid).
    bool CheckPropertyValue(const CssPosition& pos, const CssToken* token);
    bool CheckValueCount(const CssPosition& pos);
    // Every enclosing @supports and @media holds.
    bool EnclosingConditionsHold() const;
    // `name` in lower case.
    bool IsCurrentProperty(std::string_view name) const;
    // A colour of a declaration value, for the contrast checks and the tree.
    void RecordValueColor(std::uint32_t color);

    // ---- Test trace (off by default): "p<N>", "error L:C", "report <id> L:C <text>" ---------
    void SetTrace(std::vector<std::string>* trace) { m_trace = trace; }
    void Trace(std::string line) {
        if (m_trace)
            m_trace->push_back(std::move(line));
    }

    // ---- Members, in the order of the parse's state ------------------------------------------
    CCssScanner& m_scanner;
    CCssValidator* m_validator = nullptr;
    std::int32_t m_errorCount = 0;
    std::uint8_t m_charsetAllowed = 1;
    std::uint8_t m_importAllowed = 1;
    std::uint8_t m_skipFlag = 1;
    std::int32_t m_cssLevel = 4;
    std::int32_t m_valueCount = 0;
    std::int32_t m_cssWideKeywordCount = 0;
    std::int32_t m_systemFontKeywordCount = 0;
    std::int32_t m_uncheckedValueCount = 0;
    std::int32_t m_selectorDepth = 0;
    const CssToken* m_currentToken = nullptr;
    const CssToken* m_propertyToken = nullptr;
    std::list<const CssToken*> m_mediaTypeList;
    std::list<const CssToken*> m_mediaFeatureList;
    std::vector<CssRulePtr> m_openBlocks;
    std::vector<CssParserComplexSelector*> m_selectorStack;
    CssRawValueCollector m_rawValues;
    ComponentList m_componentList;
    ComponentList* m_currentList = &m_componentList;
    CssParserComplexSelector m_complexSelector;
    std::vector<CCssEngineTypes::CssMediaQuery> m_mediaQueries;
    std::string m_descriptorPrefix;
    CCssEngine* m_engine = nullptr;
    CPage* m_page = nullptr;
    CElementColors m_colors;
    std::unordered_set<CssToken, CssTokenHash> m_tokens;
    CssLocation m_lastLocation;

    int m_nthSign = 0;

    // ---- Selector parsing ----------------------------------------------------------------
    // Ends the nested complex selector on top of the stack at a `,` of its list
    // and starts the next one.
    void NextNestedSelector();
    // False (and reported) for a name that cannot be an id or a class.
    bool CheckIdSelectorName(const CssPosition& pos, const CssToken* token);
    bool CheckClassSelectorName(const CssPosition& pos, const CssToken* token, int kind);

    // ---- Style rules and declarations ----------------------------------------------------------
    // A selector prelude the grammar could not read: reported once per rule.
    void SelectorError(const CssPosition& pos);
    void BeginKeyframesRule();
    void EndKeyframesRule();
    // A broken @keyframes rule: a broken prelude drops its statement; an error
    // inside its block drops the rest of that block only, so that the rule
    // after it is read whole.
    void AbandonKeyframesRule();
    // Error recovery left a declaration without its end.
    void ResetRawValues() { m_rawValues.Clear(); }
    // The style rule's entry stands where the engine takes rules.
    bool InEngineContext() const;
    // The element depth of the open `qvx-rule` (0 outside a rule).
    std::int32_t m_ruleElementDepth = 0;
    bool m_selectorErrorReported = false;
    bool m_ruleSelectorsInvalid = false;

    // ---- At-rules and media queries ------------------------------------------------------------
    // import-end: the import waits for its media list, then the rule closes.
    void EndImportRule();
    void CheckMediaType(const CssPosition& pos, const CssToken* type);
    void CheckMediaFeature(const CssPosition& pos, const CssToken* name, int comparison, int secondComparison,
                           const ComponentList& value);
    // The address of the open @import rule, kept for its end.
    const CssToken* m_importTarget = nullptr;
    CssPosition m_importTargetPos;
    std::size_t m_mediaNamesAtImportTarget = 0;
    // The reports of the media type and feature checks among the error count:
    // the rest are syntax errors.
    std::int32_t m_mediaCheckErrors = 0;
    // The media attribute names written on the open @media or @import element.
    std::unordered_set<std::string> m_mediaAttributeNames;
    // An @media rule whose prelude or block fails to parse (production 61):
    // its block, when its start ran, ends here instead of holding the rest of
    // the sheet.
    void AbandonMediaRule(const CssPosition& pos);
    struct MediaRuleStart {
        CssPosition pos;
        std::size_t blocks = 0;      // open blocks below the rule's own
        std::int32_t elements = 0;   // the validator's depth below its element
    };
    std::vector<MediaRuleStart> m_mediaRuleStarts;

    // ---- Component values and functions ----
    // An open generic function: the list it was appended to and its argument
    // list, which is the current list until its ")".
    struct CssFunctionFrame {
        ComponentList* enclosing = nullptr;
        ComponentList* arguments = nullptr;
    };
    std::vector<CssFunctionFrame> m_functionFrames;
    // `name` as the attribute's name; `type` the type word (none: plain attr()).
    void AddAttrValue(const CssPosition& pos, const std::string& name, const CssToken* type);

private:
    void Init();
    // The backticked text of a reported token.
    std::string LocationText(const char* ruleId, const CssToken& token) const;
    void FinishColorFunction(const char* name, bool spaces, const CssToken* a, const CssToken* b, const CssToken* c,
                             const CssToken* alpha, bool valid, std::uint32_t word);
    void BadColorNotComputable(const CssPosition& pos);
    // The element depth of the validator's owner (0 without one).
    std::int32_t GetElementDepth() const;
    void CloseValidatorElement();

    std::vector<std::string>* m_trace = nullptr;
    bool m_fetchedAny = false;
    bool m_sheetBegun = false;
    bool m_sheetEnded = false;
    bool m_nestingExceeded = false;
    // The open levels outside the @keyframes rule being read, and whether its
    // block has opened; set as Lex hands its tokens over.
    bool m_inKeyframes = false;
    bool m_keyframesBlockOpen = false;
    std::size_t m_keyframesNesting = 0;

    // ---- Style rules and declarations ----------------------------------------------------------
    bool PresentationalHint();
    void ResetComplexSelector(CssParserComplexSelector& selector);
    void WriteRuleColors();

    // ---- Component values and functions ----
    // The property check, then the component on the current list.
    void CheckAndAppend(const CssPosition& pos, const CssToken* token, CCssEngineTypes::CssComponentValue value);
    // A child element of the current one holding `text`.
    void WriteValueElement(const WideString& name, const CssPosition& pos, const std::string& text);
    // "value", the text and, with units, "units" and a font's "point-size".
    void DescribeNumber(const CssToken* token, const char* units);
};

// Every rule id the CSS front end reports under.
extern const std::array<const char*, 29> kCssIssueRuleIds;

// A value list reduced to one invalid component; its consumer skips it.
void CssResetToInvalid(CCssEngineTypes::CssComponentList& list);

// CIE Lab (D50) to an sRGB colour word; out-of-gamut channels are clamped.
std::uint32_t CssLabToSrgb(double lightness, double a, double b, double alpha);

// Parses all the scanner's tokens.
void ParseCssStyleSheet(CCssParserDriver& driver);
// "@media " + text + " {}" parsed alone; the queries that the parse kept.
std::vector<CCssEngineTypes::CssMediaQuery>* ParseCssMediaQueryList(const char* text);

// Levels of ( [ { and functions past which the token fetch ends the sheet.
inline constexpr int kCssMaxNesting = 256;
