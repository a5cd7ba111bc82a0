// The data types of the CSS engine: component values and units, property
// groups and their initial values, computed styles, element wrappers, math
// trees and rule objects. They are nested in CCssEngineTypes, which the
// engine class derives from, so every one reads as CCssEngine::Name. The
// definitions live in the headers of this folder; this one only names them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/EngineTypes.h"

class CPage;
class CssHashedName;

class CCssEngineTypes {
public:
    // Kinds of component value.
    enum CssValueType : std::uint8_t {
        kCssInvalid = 0,
        kCssUnsetCustom = 1,  // a custom property that nothing set
        kCssPending = 2,      // a shorthand's part still to come from var() substitution
        kCssKeyword = 3,
        kCssString = 4,
        kCssUrl = 5,
        kCssDimension = 6,
        kCssPercentage = 7,
        kCssNumber = 8,
        kCssColor = 9,          // as specified
        kCssComputedColor = 10,  // made by the engine
        kCssFunctionText = 11,  // a function kept as written
        kCssToken = 12,
        kCssOperator = 13,
        kCssFunction = 15,
        kCssGroup = 16,  // only inside math trees
    };

    // Unit identifiers that code tests by name; the rest come from LookupUnit.
    enum CssUnit : std::uint8_t {
        kCssUnitNone = 0,
        kCssUnitEm = 2,
        kCssUnitPx = 44,
        kCssUnitLastLength = 45,
        kCssUnitDeg = 47,
        kCssUnitS = 53,
        kCssUnitMs = 54,
        kCssUnitDpi = 61,
        kCssUnitDppx = 63,
        kCssUnitPercent = 67,
        kCssUnitNumber = 68,
    };

    // Operator codes of kind 13.
    enum CssOperator : std::uint16_t {
        kCssOpPlus = 1,
        kCssOpMinus = 2,
        kCssOpTimes = 3,
        kCssOpDivide = 4,
        kCssOpOpen = 5,
        kCssOpClose = 6,
        kCssOpComma = 7,
    };

    // Cascade words: the origin is the top byte.
    static constexpr std::uint64_t kCssNewCascadeWord = 0x0400000000000000ULL;
    static constexpr std::uint64_t kCssInitialCascadeWord = 0x0100000000000000ULL;
    static constexpr int CascadeOrigin(std::uint64_t word) { return static_cast<int>(word >> 56); }

    // Property identifiers outside the groups.
    static constexpr std::int32_t kCssPropertyAll = 1;
    static constexpr std::int32_t kCssPropertyUnknown = 85;
    static constexpr std::int32_t kCssPropertyCustom = 86;
    static constexpr std::int32_t kCssPropertyTextShadow = 76;

    // Element facts: bits of a wrapper's requested and present words.
    enum CssElementFact : std::uint32_t {
        kCssFactClass = 0x0001,
        kCssFactId = 0x0002,
        kCssFactHref = 0x0004,
        kCssFactHidden = 0x0008,
        kCssFactDisabled = 0x0010,
        kCssFactReadonly = 0x0020,
        kCssFactChecked = 0x0040,
        kCssFactRequired = 0x0080,
        kCssFactSelected = 0x0100,
        kCssFactContentEditable = 0x0200,
        kCssFactLang = 0x0400,
        kCssFactType = 0x0800,
        kCssFactAttributes = 0x8000,
    };

    struct CssComponentValue;
    struct CssComponentList;
    struct CssValueRef;
    struct CssPropertyValue;
    struct CssInitialValue;
    template <class V, std::size_t N>
    struct CssPropertyGroup;
    template <class V>
    struct CssBoxProps;
    template <class V>
    struct CssBackgroundProps;
    template <class V>
    struct CssSurroundProps;
    template <class V>
    struct CssOtherNonInheritedProps;
    template <class V>
    struct CssTextInheritedProps;
    template <class V>
    struct CssOtherInheritedProps;
    struct CssInitialValues;
    struct CssCustomProperties;
    struct CssBox;
    struct CssLineContext;
    struct CssBoxList;
    struct CssSizeConstraint;
    struct CssIntrinsicSize;
    struct CssResolvedColor;
    class CssComputedStyle;
    struct CssCachedAttribute;
    class CssElement;
    struct CssMathNode;
    class CssRule;
    class CssStyleRule;
    class CssStyleDeclaration;
    struct CssDeclaration;
    class CssAtImportRule;
    class CssAtMediaRule;
    class CssAtSupportsRule;
    class CssComplexSelector;
    class CssSimpleSelector;
    class CssElementSelector;
    class CssAttrSelector;
    class CssClassSelector;
    class CssIdSelector;
    class CssPseudoSelector;
    class CssCompoundSelector;
    struct CssApplyContext;
    class CssStyleCache;
    struct CssValueContext;
    struct CssMediaQuery;
    struct CssStyleSheet;

    // ---- Values and units ----------------------------------------------------------------

    // The unit's identifier, 0 when the name is no unit (ASCII case ignored).
    static int LookupUnit(const std::string& name);
    // One dimension of a length unit (1 to 45), or the number 0.
    static bool IsLengthValue(const CssComponentList& list);
    // One dimension of unit 61, 62 or 63.
    static bool IsResolutionValue(const CssComponentList& list);
    // Where a computed value came from, for the origin attributes of the DOM.
    static std::string DescribeValueOrigin(const CssComponentList& list);
    // The packed colour of a visible shadow, or 0.
    static std::uint32_t GetTextShadowColor(const CssPropertyValue& shadow, const CssPropertyValue& color,
                                            const CssPropertyValue& background);
    // The texts of a list's components joined by blanks (by commas when
    // forced).
    static std::string ValueListToText(const CssComponentList& list, bool forceCommas = false);

    // ---- Initial values ------------------------------------------------------------------

    // Identifiers and flags only, every value empty; the table's constructor.
    static void InitInitialValues(CssInitialValues& table);
    // Fills the initial values into the table and into the initial style.
    // Runs once; later calls do nothing.
    static void BuildPropertyTables();

    // ---- Math functions ------------------------------------------------------------------

    // The group that opens at items[index] (a "(" operator), or null past the
    // depth limit. On return index is on the closing ")" or past the end.
    static std::unique_ptr<CssMathNode> BuildMathTree(const CssComponentList& items, std::size_t& index, int depth);
    // Reduces one expression's top-level nodes; null when it cannot.
    static std::unique_ptr<CssMathNode> ReduceMathTree(const CssComponentList& items, const CssInitialValue& property,
                                                       std::vector<std::unique_ptr<CssMathNode>>& nodes);
    static void ReduceMathGroups(const CssComponentList& items, const CssInitialValue& property, CssMathNode& node);
    static CssMathNode* SimplifyMathNode(const CssComponentList& items, CssMathNode& node,
                                         const CssInitialValue& property);
    static void SimplifyMathSum(CssMathNode& node);
    static bool SimplifyMathProduct(CssMathNode& node);
    // The top-level nodes of one argument: a leaf per item, a group per "(".
    static std::vector<std::unique_ptr<CssMathNode>> MakeMathNodes(const CssComponentList& items);
    // A reduction's root that holds one value: consumed, numeric, no children.
    static bool IsResolvedMath(const CssMathNode* root);

    // ---- Selectors -----------------------------------------------------------------------

    // XPath fragments of one selector (UTF-8). The complex selector arguments are
    // unused and kept for the callers' uniform shape.
    static const CssElementSelector& ElementSelectorToXPath(const CssCompoundSelector& compound);
    static UtfString ClassSelectorToXPath(const CssComplexSelector& complex, const CssClassSelector& selector);
    static UtfString IdSelectorToXPath(const CssComplexSelector& complex, const CssIdSelector& selector);
    static UtfString AttrSelectorToXPath(const CssComplexSelector& complex, const CssAttrSelector& selector,
                                          std::int32_t& requiredMask);
    static UtfString PseudoSelectorToXPath(const CssComplexSelector& complex, const CssPseudoSelector& selector,
                                            const std::string& typeName, std::int32_t& requiredMask);
    // An XPath 1.0 literal: no escapes, a control byte or the delimiter as "?".
    static UtfString QuoteXPathString(const CssHashedName& name, char prefix, char suffix);

    // Direct matching helpers.
    static bool MatchesPrefix(const CssHashedName& part, std::string_view text, bool foldCase);
    static bool MatchesSuffix(const CssHashedName& part, std::string_view text, bool foldCase);
    static bool MatchesLangRange(const CssHashedName& range, std::string_view language);
    static int IsFocusable(CssElement& element);
    static int IsEnabledControl(CssElement& element);
    static bool IsDisabledControl(CssElement& element);
    static bool IsDisabledFieldset(CssElement& element, const CssApplyContext* context = nullptr);
};

// An interned name and its djb2 hash, compared by the text's pointer.
class CssHashedName;
