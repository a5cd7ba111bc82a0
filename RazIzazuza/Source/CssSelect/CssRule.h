// Rule objects of parsed style sheets, with the memory estimate the
// style-sheet cache budgets by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "CssCascade/CssMediaQuery.h"
#include "CssSelect/CssValue.h"

struct CCssEngineTypes::CssDeclaration {
    std::int32_t m_property = 0;  // 85 unknown, 86 custom
    CCssPooledString m_name;      // a custom property's name; empty otherwise
    CssComponentList m_value;
};

class CCssEngineTypes::CssStyleDeclaration {
public:
    CssStyleDeclaration() = default;
    virtual ~CssStyleDeclaration() = default;
    // 48, and per declaration 112 plus 32 per top-level component.
    virtual std::size_t GetMemorySize() const;

    std::vector<CssDeclaration> m_declarations;
};

// The base of all rules: a style rule (type 1) or an at-rule by its
// identifier. Rules are held by shared references.
class CCssEngineTypes::CssRule {
public:
    CssRule(std::int32_t type, std::int32_t active) : m_type(type), m_active(active) {}
    virtual ~CssRule();
    CssRule(const CssRule&) = delete;
    CssRule& operator=(const CssRule&) = delete;
    // A fixed-cost estimate, not a real size.
    virtual std::size_t GetMemorySize() const { return 48; }

    std::int32_t m_type;
    std::int32_t m_active;  // a style rule is indexed only while 1
    std::shared_ptr<void> m_firstShared;
    std::shared_ptr<void> m_secondShared;
};

class CCssEngineTypes::CssStyleRule : public CssRule {
public:
    explicit CssStyleRule(std::int32_t active);
    ~CssStyleRule() override;
    // 128, each selector's estimate and the declaration block's size.
    std::size_t GetMemorySize() const override;
    // One more declaration of that property holding the list with its words.
    void AppendLonghand(std::int32_t propertyId, CssComponentList list);
    // Sets m_sharingLimits from the declarations; once, when the rule is closed.
    void ComputeSharingLimits();
    // Makes m_applied from the declarations; once, when the rule is closed.
    void PrepareForCascade();

    // What keeps an element that matched the rule from taking another's styles.
    enum : std::uint8_t {
        kRelativeToParent = 1,  // a value resolved against the parent's (%, em, var(), math ...)
        kReadsAttributes = 2,   // an attr() value: equal rules, different values
    };

    // A declaration as the cascade stores it, so that applying a matched
    // rule reads these few words rather than each declaration's value.
    struct Applied {
        enum : std::int8_t { kAll = -1, kCustom = -2 };
        const CssDeclaration* m_declaration;
        std::uint64_t m_cascade;  // the value's origin and sequence
        std::uint64_t m_parser;
        CPage* m_source;
        std::int8_t m_group;  // the property's group in a style, or kAll or kCustom
        std::uint8_t m_index;
    };

    std::int32_t m_value = 0;
    std::uint8_t m_sharingLimits = 0;
    // The count of declarations m_applied stands for; any other count means
    // the declarations changed since, and are applied one by one.
    std::size_t m_appliedOf = static_cast<std::size_t>(-1);
    std::vector<Applied> m_applied;
    std::vector<std::unique_ptr<CssComplexSelector>> m_selectors;
    CssStyleDeclaration m_declarations;
    std::shared_ptr<void> m_shared;
};

// The parser's at-rules, opened on its block stack.
class CCssEngineTypes::CssAtImportRule : public CssRule {
public:
    CssAtImportRule() : CssRule(3, 1) {}

    std::vector<CssMediaQuery> m_mediaQueries;
};

class CCssEngineTypes::CssAtMediaRule : public CssRule {
public:
    CssAtMediaRule() : CssRule(4, 1) {}

    std::vector<CssMediaQuery> m_mediaQueries;
};

class CCssEngineTypes::CssAtSupportsRule : public CssRule {
public:
    CssAtSupportsRule() : CssRule(12, 1) {}

    std::uint8_t m_conditionResult = 1;
    std::vector<std::uint8_t> m_conditionStack;
};
