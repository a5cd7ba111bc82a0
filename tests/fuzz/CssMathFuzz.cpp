// Math arguments read from bytes (numbers, dimensions, percentages, words,
// operators and parentheses, see CssMathText.h), built into trees and
// reduced for a length property and a unitless one. A resolved root holds
// one numeric value without children; the builder never reads past the list.
#include <cstdlib>
#include <string_view>

#include "CssMathText.h"
#include "CssSelect/CssMath.h"
#include "CssSelect/CssPropertyGroups.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-css-math");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const CCssEngine::CssComponentList items =
        testsupport::ParseMathText(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const int lengthKind : {0, 3}) {
        CCssEngine::CssInitialValue property;
        property.m_lengthKind = lengthKind;
        property.m_unit = lengthKind ? 44 : 0;
        auto nodes = CCssEngine::MakeMathNodes(items);
        const auto root = CCssEngine::ReduceMathTree(items, property, nodes);
        if (CCssEngine::IsResolvedMath(root.get())) {
            if (!root->m_value.IsNumeric() || !root->m_children.empty())
                std::abort();
            root->m_value.ToText();
        }
        for (std::size_t index = 0; index < items.size(); ++index) {
            if (items[index].m_type != CCssEngine::kCssOperator || items[index].GetId() != CCssEngine::kCssOpOpen)
                continue;
            std::size_t end = index;
            CCssEngine::BuildMathTree(items, end, 0);
            if (end > items.size() || (end < items.size() && items[end].GetId() != CCssEngine::kCssOpClose))
                std::abort();
        }
    }
    return 0;
}
