// Rule objects: the cache's memory estimate, and what a style rule releases.
#include <gtest/gtest.h>

#include <memory>

#include "CssCascade/CssEngine.h"
#include "CssSelect/CssRule.h"

namespace {

using Value = CCssEngine::CssComponentValue;

// Checks two things about rule objects: the size each one reports, and the string-pool references
// it gives back when destroyed. Sizes are sums of fixed costs, 48 for a block, 112 for each
// declaration and 32 for each of its top-level components. The release test compares pool counts
// with a baseline taken first, since the pool is shared by the whole process.
CCssEngine::CssDeclaration Declaration(std::int32_t property, const char* name, std::initializer_list<Value> values) {
    CCssEngine::CssDeclaration declaration;
    declaration.m_property = property;
    if (name)
        declaration.m_name.Assign(name);
    for (const Value& value : values)
        declaration.m_value.m_values.push_back(value);
    return declaration;
}

// A negative answer is read as 0 so that differences come out right: from -1 to 1 would look like
// two new references where one was added.
std::int32_t RefCount(const char* text) {
    const std::int32_t count = GetCssStringPool().GetRefCount(MakeUtf(text));
    return count < 0 ? 0 : count;
}

TEST(CssRuleTest, MemorySizesAreFixedCostEstimates) {
    EXPECT_EQ(CCssEngine::CssRule(5, 1).GetMemorySize(), 48u);
    EXPECT_EQ(CCssEngine::CssAtMediaRule().GetMemorySize(), 48u);
    EXPECT_EQ(CCssEngine::CssAtImportRule().GetMemorySize(), 48u);
    EXPECT_EQ(CCssEngine::CssAtSupportsRule().GetMemorySize(), 48u);
    EXPECT_EQ(CCssEngine::CssAtSupportsRule().m_type, 12);
    EXPECT_EQ(CCssEngine::CssAtMediaRule().m_active, 1);

    CCssEngine::CssStyleDeclaration block;
    EXPECT_EQ(block.GetMemorySize(), 48u);
    block.m_declarations.push_back(Declaration(82, nullptr, {Value::Dimension(1, 44)}));
    EXPECT_EQ(block.GetMemorySize(), 48u + 112u + 32u);

    auto rule = std::make_shared<CCssEngine::CssStyleRule>(1);
    EXPECT_EQ(rule->m_type, 1);
    rule->m_declarations = block;
    // Asking through the base type shows that the style rule's own size is reached: 128 for the
    // rule plus 192 for its block, not the plain 48.
    const CCssEngine::CssRule& base = *rule;
    EXPECT_EQ(base.GetMemorySize(), 128u + 192u);

    // A function's arguments are not counted: one component, 32.
    Value function = Value::Function(1);
    function.m_children = std::make_unique<CCssEngine::CssComponentList>();
    for (int i = 0; i < 3; ++i)
        function.m_children->m_values.push_back(Value::Number(i));
    CCssEngine::CssStyleDeclaration functions;
    functions.m_declarations.push_back(Declaration(82, nullptr, {function}));
    EXPECT_EQ(functions.GetMemorySize(), 48u + 112u + 32u);
}

TEST(CssRuleTest, DestroyingAStyleRuleReleasesItsPoolReferences) {
    const char* name = "--css-rule-test";
    const char* text = "css-rule-test-text";
    const std::int32_t names = RefCount(name), texts = RefCount(text);
    {
        std::shared_ptr<CCssEngine::CssRule> rule = std::make_shared<CCssEngine::CssStyleRule>(0);
        auto& style = static_cast<CCssEngine::CssStyleRule&>(*rule);
        // The local value holds the text twice, once itself and once in its child. The declaration
        // stores a copy of both and one more component with the same text, which makes three, so
        // the count rises by five.
        Value url(5, text);
        url.m_children = std::make_unique<CCssEngine::CssComponentList>();
        url.m_children->m_values.push_back(Value(4, text));
        style.m_declarations.m_declarations.push_back(Declaration(86, name, {url, Value(4, text)}));
        style.m_firstShared = std::make_shared<int>(1);
        // A weak pointer leaves the rule as the only owner, so it expires exactly when the rule
        // lets go.
        std::weak_ptr<void> shared = style.m_firstShared;
        EXPECT_EQ(RefCount(name), names + 1);
        EXPECT_EQ(RefCount(text), texts + 5);  // the rule's three and the local value's two
        EXPECT_EQ(rule->GetMemorySize(), 128u + 48u + 112u + 64u);
        rule.reset();
        EXPECT_TRUE(shared.expired());
        EXPECT_EQ(RefCount(name), names);
        // The local value is still in scope and keeps its two references until the block ends.
        EXPECT_EQ(RefCount(text), texts + 2);
    }
    EXPECT_EQ(RefCount(name), names);
    EXPECT_EQ(RefCount(text), texts);
}

}  // namespace
