// What the cascade tests share: sheets parsed by the real driver into a
// browser engine and a page engine, pages loaded by the HTML5 validator, and
// one element's cascade as the driver runs it (browser sheet, the page's
// sheets in stack order, then the style attribute).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../CssSelect/CssSelectorTestSupport.h"
#include "../Html/Html5TestSupport.h"
#include "CssCascade/CssApplyContext.h"
#include "CssCascade/CssEngine.h"
#include "CssCascade/CssPropertySlots.h"
#include "CssParse/CssParserDriver.h"
#include "CssParse/CssScanner.h"
#include "IssueTestSupport.h"

namespace cascadetest {

using Types = CCssEngineTypes;
using Element = Types::CssElement;
using Style = Types::CssComputedStyle;
using Context = Types::CssApplyContext;

inline void ParseInto(CCssEngine& engine, const std::string& text, CPage* page = nullptr) {
    CCssScanner scanner(text, nullptr);
    CCssParserDriver driver(scanner, &engine, page);
    ParseCssStyleSheet(driver);
}

inline std::int32_t PropertyId(const std::string& name) {
    const auto& names = CCssEngine::LookupPropertyId();
    const auto found = names.find(name);
    return found == names.end() ? Types::kCssPropertyUnknown : found->second;
}

inline Types::CssPropertyValue& Slot(Style& style, const std::string& property) {
    const CssPropertySlots::Slot slot = CssPropertySlots::Find(PropertyId(property));
    EXPECT_GE(slot.group, 0) << property;
    return CssPropertySlots::Value(style, slot);
}

// The winner's value as text; a list of raw tokens as the tokens' texts.
inline std::string WinnerText(const Types::CssValueRef& ref) {
    if (!ref.m_value)
        return std::string();
    if (ref.m_value->empty() || (*ref.m_value)[0].m_type != Types::kCssToken)
        return Types::ValueListToText(*ref.m_value);
    std::string text;
    for (const Types::CssComponentValue& token : ref.m_value->m_values)
        text += token.GetText();
    return text;
}

// Calls the function with every property of the six groups.
template <class Function>
void ForEachProperty(Style& style, Function function) {
    for (std::int32_t id = 0; id < static_cast<std::int32_t>(CssPropertySlots::kPropertyIds); ++id) {
        const CssPropertySlots::Slot slot = CssPropertySlots::Find(id);
        if (slot.group >= 0)
            function(id, CssPropertySlots::Value(style, slot));
    }
}

// The touched flags of the six groups in their order, as "010000".
inline std::string Touched(const Style& style) {
    std::string flags;
    for (const std::uint8_t flag : {style.m_box->m_modified, style.m_background->m_modified,
                                    style.m_surround->m_modified, style.m_otherNonInherited->m_modified,
                                    style.m_textInherited->m_modified, style.m_otherInherited->m_modified})
        flags += flag ? '1' : '0';
    return flags;
}

// A browser style sheet (origin 1) and the page's sheets (origin 4), parsed
// into engines of their own as start-up and the page check do.
struct CSheets {
    CCssEngine browser;
    CCssEngine page;

    CSheets(const std::string& browserText, const std::vector<std::string>& pageTexts) {
        browser.SetOrigin(1);
        browser.SetEnabled(true);
        ParseInto(browser, browserText);
        page.SetEnabled(true);
        for (const std::string& text : pageTexts)
            ParseInto(page, text);
    }

    // The element's matching and style attribute as the driver runs them;
    // the attribute's rule, or null.
    std::shared_ptr<Types::CssRule> Cascade(Element& element, Context& context) {
        cssselecttest::FillAncestorFilter(context, element);
        if (!element.m_style)
            element.m_style = std::make_unique<Style>();
        for (const Types::CssStyleSheet& sheet : browser.GetStyleSheets())
            page.MatchRules(element, sheet, context, 1);
        std::uint32_t position = 2;
        for (const Types::CssStyleSheet& sheet : page.GetStyleSheets())
            page.MatchRules(element, sheet, context, position++);
        CCssEngine::ApplyDeferredMatches(element);
        std::shared_ptr<Types::CssRule> attribute;
        page.ApplyStyleAttribute(*element.m_style, element, context, attribute);
        return attribute;
    }
};

// Pages of a test site built by the HTML5 validator's DOM builder.
class CCascadeFixture : public html5test::Html5Fixture {
protected:
    void SetUp() override {
        Html5Fixture::SetUp();
        // Start-up's part: which properties are shorthands.
        Types::BuildPropertyTables();
        // Every computed-style attribute has a reader, so each is written.
        m_reader = testsupport::RegisterAnnotationReader();
    }
    void TearDown() override {
        testsupport::DropTestRule(m_reader);
        Html5Fixture::TearDown();
    }

    std::unique_ptr<CValidator> LoadBody(const std::string& body) {
        static int n = 0;
        return Load(Page("cascade" + std::to_string(n++) + ".html",
                         "<!DOCTYPE html><html><head><title>t</title></head><body>" + body + "</body></html>"));
    }
    static std::unique_ptr<cssselecttest::WrappedDom> Wrap(CValidator& owner) {
        return std::make_unique<cssselecttest::WrappedDom>(owner.GetDocument().SelectSingleNode(L"/doc/html"));
    }

    std::string m_reader;
};

// The same with the HTML5 validator and the CSS engine started for the
// suite, as whole page checks need them.
class CCheckedPageFixture : public CCascadeFixture {
protected:
    static void SetUpTestSuite() {
        CHtml5Validator::Init();
        CCssEngine::Init();
    }
    static void TearDownTestSuite() {
        CCssEngine::Term();
        CHtml5Validator::Term();
    }
};

}  // namespace cascadetest
