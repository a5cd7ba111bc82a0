// STAND-IN for value computation, display, layout, effective colours and
// the computed-style writer, until they arrive: the cascade driver calls
// these in their final places, and they do only the least the driver and
// its tests need.
#pragma once

#include <cstdint>
#include <vector>

#include "CssSelect/CssComputedStyle.h"
#include "CssSelect/CssElement.h"

class CCssEngine;
class CPage;
class CValidator;

namespace CssComputeStandIn {

using Types = CCssEngineTypes;

// The cascaded value, else the parent's (inherited properties) or the
// initial one.
void SetSpecifiedValue(Types::CssPropertyValue& value, const Types::CssPropertyValue& parent,
                       const Types::CssInitialValue& descriptor);
// Computed := specified in every group not yet computed, which is then
// marked computed; then the driver's position flags and colours.
void ComputeValues(Types::CssComputedStyle& style, Types::CssApplyContext& context, Types::CssElement& element,
                   const Types::CssComputedStyle& parent, Types::CssBoxList& containingBlock, CValidator* validator,
                   bool isRoot);
// The element's winners reach the hover or focus style where they are greater.
void MergeStateCascade(Types::CssComputedStyle& state, const Types::CssComputedStyle& element);
// Layout kind 0; the style's current line context stays its parent's.
Types::CssLineContext* ResolveDisplayTypes(Types::CssComputedStyle& style, Types::CssElement& element,
                                           const Types::CssComputedStyle& parent, CPage* page);
// 4 under a computed "display: none" or a parent at 4; 0 otherwise.
void ComputeVisibilityState(Types::CssComputedStyle& style, const Types::CssComputedStyle& parent);

// No colour.
Types::CssResolvedColor ComputeBackgroundColor(const Types::CssComputedStyle& style,
                                               const Types::CssComputedStyle& parent);
Types::CssResolvedColor BlendOverBackground(const Types::CssPropertyValue& value,
                                            const Types::CssResolvedColor& background,
                                            const Types::CssPropertyValue& opacity);

// Geometry: nothing is laid out.
void PositionBox(Types::CssLineContext* parentLine, Types::CssBoxList& boxList, Types::CssBoxList& parentBoxList);
void SizeWidth(Types::CssLineContext* parentLine, Types::CssElement& element, Types::CssComputedStyle& style,
               Types::CssBoxList& containerBoxList, int mode);
void SizeHeight(Types::CssLineContext* parentLine, Types::CssElement& element, Types::CssComputedStyle& style,
                Types::CssBoxList& containerBoxList, int mode);
void FinishBox(Types::CssLineContext* parentLine, Types::CssBoxList& boxList, Types::CssBoxList& parentBoxList);
void FinishChildren(Types::CssLineContext* parentLine, Types::CssComputedStyle& style,
                    Types::CssLineContext* elementLine, Types::CssBoxList& parentBoxList);
std::vector<Types::CssBox> InlineFragments(const Types::CssLineContext* parentLine, std::int64_t startLine,
                                           std::int64_t startX);
void AddBox(Types::CssBoxList& boxList, const Types::CssBox& box);
struct TextSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};
TextSize MeasureText(const CXmlNode& node, const Types::CssComputedStyle& style, std::uint64_t available);
// What did not fit: nothing is ever left over.
std::int64_t PlaceRun(Types::CssLineContext* line, std::int64_t width, std::int64_t height,
                      Types::CssBoxList& runBoxList, Types::CssBoxList& containerBoxList, bool canWrap);

// Writes nothing onto the DOM.
void WriteComputedStyle(Types::CssElement& element, CCssEngine& engine, const Types::CssComputedStyle& parent);

}  // namespace CssComputeStandIn
