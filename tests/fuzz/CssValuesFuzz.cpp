// The bytes as a custom property's value, "p { --a: <bytes>; --b: var(--a)
// var(--a) }", then for every property of the groups: those tokens parsed
// again as its value and computed, and var(--b) substituted and computed.
// No crash; a computed list is never longer than the substitution limit
// allows for the tokens it came from.
#include <cstdlib>
#include <memory>
#include <string>

#include "CssCascade/CssApplyContext.h"
#include "CssCascade/CssEngine.h"
#include "CssCascade/CssPropertySlots.h"
#include "CssParse/CssParserDriver.h"
#include "CssParse/CssScanner.h"
#include "CssSelect/CssComputedStyle.h"
#include "CssSelect/CssStatics.h"
#include "FuzzSupport.h"
#include "Linux/XmlDoc.h"

namespace {

using Types = CCssEngineTypes;
using List = Types::CssComponentList;

// Carries the token lists from Parse to the property loop. Parse runs the wrapped input through a
// temporary engine and copies out the custom properties and the var() reference. The loop then
// takes each property that has a slot, gives it the reparsed tokens and the reference in turn as
// the winning declaration, and computes both against the same font size and custom properties.
struct CParsed {
    Types::CssCustomProperties customs;
    List reference;  // var(--b)
};

// The engine ends with this function, so the lists are copied into parsed. The input is pasted in
// unescaped: a semicolon or brace in it can end --a early and add declarations or rules of its
// own.
void Parse(const std::string& value, CParsed& parsed) {
    CCssEngine engine;
    engine.SetOrigin(4);
    engine.SetEnabled(true);
    const std::string text = "p { --a: " + value + "; --b: var(--a) var(--a); width: var(--b) }";
    CCssScanner scanner(text, nullptr);
    CCssParserDriver driver(scanner, &engine, nullptr);
    ParseCssStyleSheet(driver);
    for (const auto& sheet : engine.GetStyleSheets())
        for (const auto& rule : sheet.Read().m_rules) {
            // The cast below is unchecked, so other rule types must be skipped first.
            if (rule->m_type != 1)
                continue;
            for (const auto& declaration : static_cast<const Types::CssStyleRule&>(*rule).m_declarations.m_declarations) {
                if (declaration.m_property == Types::kCssPropertyCustom) {
                    auto entry = std::make_unique<Types::CssPropertyValue>(Types::kCssPropertyCustom);
                    entry->m_specified = declaration.m_value;
                    // A name declared again replaces the earlier entry, so the last --a wins.
                    parsed.customs.m_values[declaration.m_name] = std::move(entry);
                } else if (parsed.reference.empty()) {
                    // The first ordinary declaration with a value is kept, and later ones are
                    // ignored.
                    parsed.reference = declaration.m_value;
                }
            }
        }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-css-values");
    Types::BuildPropertyTables();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::RunGuarded([&] {
        CParsed parsed;
        Parse(std::string(reinterpret_cast<const char*>(data), size), parsed);
        const auto found = parsed.customs.m_values.find(CCssPooledString("--a"));
        // The input can break the sheet so that --a is never stored, and the token list is then
        // empty.
        const List tokens = found == parsed.customs.m_values.end() ? List() : found->second->m_specified;

        Types::CssApplyContext context;
        Types::CssElement root(CXmlNode(), nullptr, nullptr, 0);
        Types::CssElement element(CXmlNode(), &root, nullptr, 0);
        Types::CssPropertyValue fontSize(42);
        fontSize.m_computed.m_values.push_back(Types::CssComponentValue::Dimension(16, Types::kCssUnitPx));
        Types::CssValueContext valueContext;
        // The context keeps plain pointers, so fontSize and parsed must outlive the loop.
        valueContext.m_fontSize = &fontSize;
        valueContext.m_customProperties = &parsed.customs;

        for (std::int32_t id = 1; id < static_cast<std::int32_t>(CssPropertySlots::kPropertyIds); ++id) {
            const CssPropertySlots::Slot slot = CssPropertySlots::Find(id);
            // Not every id in the range has a slot, and a negative group marks one without.
            if (slot.group < 0)
                continue;
            const Types::CssInitialValue& descriptor = CssPropertySlots::Descriptor(slot);
            Types::CssPropertyValue parent(id);
            // The parent holds the property's initial value, which gives the computation a defined
            // parent value to read.
            parent.m_computed = descriptor.m_initial;
            List reparsed;
            CCssEngine::ReparseValue(reparsed, tokens, descriptor, nullptr);
            for (const List* declared : {&reparsed, &parsed.reference}) {
                if (declared->empty())
                    continue;
                Types::CssPropertyValue value(id);
                // The winner points at the list without copying it, so reparsed has to live until
                // the value is computed.
                value.m_winner.m_value = declared;
                CCssEngine::SetSpecifiedValue(value, parent, descriptor);
                CCssEngine::ComputeValue(value, context, element, parent, descriptor, valueContext);
                // The bound counts the tokens of --a for both lists: with 3 tokens a result may
                // hold up to kMost + 4 values.
                if (value.m_computed.size() > CCssEngine::CssVarBudget::kMost + tokens.size() + 1)
                    std::abort();
                // The text is dropped, as the call is only there to run the conversion on the
                // computed list.
                Types::ValueListToText(value.m_computed);
            }
        }
    });
    return 0;
}
