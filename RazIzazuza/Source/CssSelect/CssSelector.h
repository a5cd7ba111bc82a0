// Parsed CSS selectors: simple selectors, compounds and complex selectors,
// their cached specificity, filter hashes and XPath text, and matching
// against element wrappers (directly, or through the XPath text when the
// direct test cannot decide).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <libxml/xpath.h>

#include "CssCascade/CssApplyContext.h"
#include "CssSelect/CssElement.h"
#include "Foundation/SmallVector.h"
#include "Foundation/DebugLog.h"

// Specificity sentinels; all are negative as signed 32-bit numbers.
inline constexpr std::uint32_t kCssSpecificityNotComputed = 0x90000000u;
inline constexpr std::uint32_t kCssSpecificityInvalid = 0xA0000000u;
inline constexpr std::uint32_t kCssSpecificityUnmatchable = 0xB0000000u;

// Longest XPath text a selector may keep.
inline constexpr std::size_t kCssMaxXPathLength = 8192;

// Combinator codes of a compound (how it relates to the compound on its right).
enum : std::int32_t {
    kCssCombinatorNone = 0,
    kCssCombinatorDescendant = 1,
    kCssCombinatorChild = 2,
    kCssCombinatorNextSibling = 3,
    kCssCombinatorSubsequentSibling = 4,
    kCssCombinatorColumn = 5,
};

// Operators (low four bits) and case modes of an attribute selector's flags.
enum : std::uint32_t {
    kCssAttrPresent = 1,
    kCssAttrEquals = 2,
    kCssAttrIncludes = 3,  // ~=
    kCssAttrDash = 4,      // |=
    kCssAttrPrefix = 5,    // ^=
    kCssAttrSuffix = 6,    // $=
    kCssAttrSubstring = 7, // *=
    kCssAttrOperatorMask = 0x0F,
    kCssAttrCaseInsensitive = 0x10,
    kCssAttrCaseSensitive = 0x20,
};

// Kind codes of GetTypeFlags.
enum : int {
    kCssSimpleType = 1,
    kCssSimpleAttr = 16,
    kCssSimpleClass = 32,
    kCssSimplePseudo = 48,
    kCssSimpleId = 256,
};

class CCssEngineTypes::CssSimpleSelector {
public:
    CssSimpleSelector() = default;
    CssSimpleSelector(const CssSimpleSelector&) = default;
    CssSimpleSelector& operator=(const CssSimpleSelector&) = default;
    virtual int GetTypeFlags() const = 0;
    // 0 no, 1 undecided, 2 yes.
    virtual int Matches(const CssApplyContext& context, CssElement& element) const = 0;
    virtual ~CssSimpleSelector() = default;
    virtual std::string ToText() const = 0;
    virtual std::size_t GetMemorySize() const = 0;
};

class CCssEngineTypes::CssElementSelector : public CssSimpleSelector {
public:
    CssElementSelector() = default;
    explicit CssElementSelector(const std::string& name) : m_name(name) {}
    int GetTypeFlags() const override { return kCssSimpleType; }
    int Matches(const CssApplyContext& context, CssElement& element) const override;
    std::string ToText() const override { return std::string(m_name.View()); }
    std::size_t GetMemorySize() const override { return 24; }

    CssHashedName m_name;  // "*" for the universal selector
};

class CCssEngineTypes::CssAttrSelector : public CssSimpleSelector {
public:
    int GetTypeFlags() const override { return kCssSimpleAttr; }
    int Matches(const CssApplyContext& context, CssElement& element) const override;
    std::string ToText() const override;
    std::size_t GetMemorySize() const override { return 48; }
    bool IsCaseInsensitive() const;
    std::uint32_t GetOperator() const { return m_flags & kCssAttrOperatorMask; }

    CssHashedName m_name;
    CssHashedName m_value;  // empty for a presence test
    std::uint32_t m_flags = 0;
};

class CCssEngineTypes::CssClassSelector : public CssSimpleSelector {
public:
    int GetTypeFlags() const override { return kCssSimpleClass; }
    int Matches(const CssApplyContext& context, CssElement& element) const override;
    std::string ToText() const override { return "." + std::string(m_name.View()); }
    std::size_t GetMemorySize() const override { return 24; }

    CssHashedName m_name;
};

class CCssEngineTypes::CssIdSelector : public CssSimpleSelector {
public:
    int GetTypeFlags() const override { return kCssSimpleId; }
    int Matches(const CssApplyContext& context, CssElement& element) const override;
    std::string ToText() const override { return "#" + std::string(m_name.View()); }
    std::size_t GetMemorySize() const override { return 24; }

    CssHashedName m_name;
};

using CssNestedSelectorList = std::vector<std::unique_ptr<CCssEngineTypes::CssComplexSelector>>;

class CCssEngineTypes::CssPseudoSelector : public CssSimpleSelector {
public:
    int GetTypeFlags() const override { return kCssSimplePseudo; }
    int Matches(const CssApplyContext& context, CssElement& element) const override;
    std::string ToText() const override;
    std::size_t GetMemorySize() const override;
    // Creates the empty nested list when there is none yet.
    CssNestedSelectorList& EnsureNestedList();

    std::int8_t m_id = 0;
    std::int32_t m_a = 0;
    std::int32_t m_b = 0;
    std::vector<CssHashedName> m_arguments;  // :lang ranges, lower-case
    // Shared by every copy of the selector; may be null until the cached
    // values are computed.
    std::shared_ptr<CssNestedSelectorList> m_nested;
};

using CssSimpleSelectorList = std::vector<std::shared_ptr<CCssEngineTypes::CssSimpleSelector>>;

class CCssEngineTypes::CssCompoundSelector {
public:
    // Builders: append a new shared copy of the prototype to the list.
    static void AddElementSelector(CssSimpleSelectorList& list, const CssElementSelector& prototype);
    static void AddAttrSelector(CssSimpleSelectorList& list, const CssAttrSelector& prototype);
    static void AddClassSelector(CssSimpleSelectorList& list, const CssClassSelector& prototype);
    static void AddIdSelector(CssSimpleSelectorList& list, const CssIdSelector& prototype);
    static void AddPseudoSelector(CssSimpleSelectorList& list, const CssPseudoSelector& prototype);

    std::string ToText() const;
    // Required and forbidden fact bits, class count, filter hashes and name.
    void ComputeCachedValues();
    // The pre-test on name, facts and class count.
    bool MayMatch(CssElement& element) const;
    // The compound's simple selectors on the element: 0, 1 or 2.
    int Run(const CssApplyContext& context, CssElement& element) const;
    std::size_t GetMemorySize() const;

    // What MayMatch and the plain test read lie together in front: a
    // compound tested and rejected costs a line or two of the cache.
    CssHashedName m_elementName;
    std::int32_t m_requiredBits = 0;
    std::int32_t m_forbiddenBits = 0;
    std::int32_t m_classCount = 0;
    std::int32_t m_combinator = kCssCombinatorNone;
    // Set when the name is "*": the name test reads this, not the name.
    bool m_anyElement = false;
    // Set when the compound holds type, class and id selectors only: its
    // test then reads these copies of the names, kept in the compound,
    // instead of each selector from wherever the heap put it.
    bool m_plain = false;
    CSmallVector<CssHashedName, 1> m_plainIds;
    CSmallVector<CssHashedName, 2> m_plainClasses;
    CssSimpleSelectorList m_selectors;
    std::vector<std::uint32_t> m_filterHashes;
    std::uint32_t m_elementNameHash = 0;
    // The name bits (see CssNameBit) an element needs to match: of the type,
    // id and classes, and of the attributes tested.
    std::uint64_t m_nameBits = 0;
    std::uint64_t m_attributeNameBits = 0;
};

class CCssEngineTypes::CssComplexSelector {
public:
    CssComplexSelector() = default;
    // Copies everything but the owner and the compiled expressions.
    CssComplexSelector(const CssComplexSelector& other);
    CssComplexSelector& operator=(const CssComplexSelector& other);
    ~CssComplexSelector();

    // Parser calls.
    static void AddCompound(CssComplexSelector& complex);
    static void AddCombinator(CssComplexSelector& complex, int code);
    static void Finish(CssComplexSelector& complex);

    std::string ToText() const;
    std::size_t GetMemorySize() const;

    void UpdateCachedValues(bool zeroSpecificity);
    std::uint32_t ComputeSpecificity();
    void ComputeAncestorHashes();
    // The XPath translation; may clear the required-data mask.
    static UtfString ToXPath(const CssComplexSelector& complex, std::int32_t& requiredMask);

    bool Matches(const CssApplyContext& context, CssElement& element);
    int QuickMatch(const CssApplyContext& context, CssElement& element) const;
    int MatchCombinator(const CssApplyContext& context, CssElement& element, std::size_t index, int depth) const;
    // Whether the cached XPath text selects anything from the element.
    bool EvaluateXPath(CssElement& element);

    bool IsMatchable() const { return static_cast<std::int32_t>(m_specificity) >= 0; }
    // Selectors of one shape (the same compounds, combinators and simple
    // selectors with the same names, values and arguments) give one answer
    // for an element; sheets repeat selectors over many rules.
    std::uint64_t ShapeHash() const;
    bool SameShape(const CssComplexSelector& other) const;

    std::vector<CssCompoundSelector> m_compounds;
    std::array<std::uint32_t, 4> m_ancestorHashes{};
    WideString m_xpath;
    CPerfTimer m_matchTimer;
    std::uint64_t m_calls = 0;
    std::uint64_t m_matches = 0;
    std::uint64_t m_xpathRuns = 0;
    CssStyleRule* m_owner = nullptr;
    std::uint32_t m_specificity = kCssSpecificityNotComputed;
    std::int32_t m_requiredMask = 0;

    // Process-wide XPath evaluations and those that found a node.
    static std::uint32_t s_xpathEvaluations;
    static std::uint32_t s_xpathMatches;

private:
    struct CompiledXPath {
        struct Free {
            void operator()(xmlXPathCompExprPtr expression) const { xmlXPathFreeCompExpr(expression); }
        };
        std::unique_ptr<xmlXPathCompExpr, Free> expression;
    };
    struct MatchMemo;
    // Compiles without a document, quietly; null when libxml2 refuses.
    static xmlXPathCompExprPtr CompileXPath(const UtfString& text);
    // The UTF-8 text to compile, the placeholder filled with the name.
    UtfString XPathFor(const WideString& elementName) const;
    int MatchCombinatorMemo(const CssApplyContext& context, CssElement& element, std::size_t index, int depth,
                            MatchMemo* memo) const;
    int RunCandidates(const CssApplyContext& context, CssElement& element, std::size_t index, int depth,
                      MatchMemo* memo) const;

    // Compiled once per substituted element name (one entry when the text
    // has no placeholder); a failed compile is kept as null.
    std::unique_ptr<std::unordered_map<std::string, CompiledXPath>> m_compiled;
    bool m_compileFailureLogged = false;
};
