// The cascade's contexts and layout records: the assumed devices, the value
// context's containing block, and a new style's boxes.
#include <gtest/gtest.h>

#include <memory>

#include "CssCascade/CssApplyContext.h"
#include "CssParse/CssTables.h"
#include "CssSelect/CssComputedStyle.h"

namespace {

using Types = CCssEngineTypes;

TEST(CssApplyContextTest, TheDevicesSetTheirPointerHoverAndPixelRatio) {
    // A new context starts in mode 1 with a fine pointer, hover and a ratio of 1. Changing the
    // device must change all of these together.
    Types::CssApplyContext context;
    EXPECT_EQ(context.m_mode, 1);
    EXPECT_EQ(context.m_defaultFontSize, 16);
    EXPECT_EQ(context.m_defaultColor, (Types::CssApplyContext::Rgba{0, 0, 0, 255}));
    EXPECT_EQ(context.m_canvasColor, (Types::CssApplyContext::Rgba{255, 255, 255, 255}));
    EXPECT_EQ(context.m_pointerKeyword, CssLookupKeyword("fine"));
    EXPECT_EQ(context.m_hoverKeyword, CssLookupKeyword("hover"));
    EXPECT_EQ(context.m_devicePixelRatio, 1.0);
    context.SetDevice(Types::CssApplyContext::kModeMobile);
    EXPECT_EQ(context.m_mode, 2);
    EXPECT_EQ(context.m_pointerKeyword, CssLookupKeyword("coarse"));
    EXPECT_EQ(context.m_hoverKeyword, CssLookupKeyword("none"));
    EXPECT_EQ(context.m_devicePixelRatio, 2.0);
    // Two lookups that both gave 0 would compare equal as well, so the stored keywords are also
    // checked against 0.
    EXPECT_NE(context.m_pointerKeyword, 0);
    EXPECT_NE(context.m_hoverKeyword, 0);
}

TEST(CssApplyContextTest, ANewStyleHasNoBoxUntilTheFirstIsAskedFor) {
    std::unique_ptr<Types::CssComputedStyle> style(new Types::CssComputedStyle());
    Types::CssBoxList& boxes = style->m_context;
    EXPECT_TRUE(boxes.m_boxes.empty());
    EXPECT_EQ(boxes.m_heightUnknown, 1);
    // Nothing to read yet: the containing block's size is 0, its height unknown.
    Types::CssValueContext value;
    // The value context only points at the box list inside the style, so the style must outlive
    // it. Changes made to the boxes later show through it.
    value.m_containingBlock = &boxes;
    EXPECT_EQ(value.GetContainingWidth(), 0);
    EXPECT_TRUE(value.IsContainingHeightUnknown());

    Types::CssBox& first = boxes.GetFirstBox();
    ASSERT_EQ(boxes.m_boxes.size(), 1u);
    EXPECT_EQ(first.m_kind, 2);
    EXPECT_EQ(first.GetMarginBoxWidth(), 0);
    // Only the first call makes a box; later ones return the same one, so the reference stays
    // good.
    EXPECT_EQ(&boxes.GetFirstBox(), &first);
    EXPECT_EQ(boxes.m_boxes.size(), 1u);

    // Each edge has its own power of two, so a missing or doubled one shows in the sum: 100 + 1 +
    // 2 = 103 and + 4 = 107 across, 50 + 8 + 16 = 74 and + 32 = 106 down.
    first.m_width = 100;
    first.m_height = 50;
    first.m_paddingLeft = 1;
    first.m_borderRightWidth = 2;
    first.m_marginLeft = 4;
    first.m_paddingTop = 8;
    first.m_borderBottomWidth = 16;
    first.m_marginBottom = 32;
    // Writing m_height does not make the height known; the flag is cleared separately.
    boxes.m_heightUnknown = 0;
    EXPECT_EQ(first.GetBorderBoxWidth(), 103);
    EXPECT_EQ(first.GetMarginBoxWidth(), 107);
    EXPECT_EQ(first.GetBorderBoxHeight(), 74);
    EXPECT_EQ(first.GetMarginBoxHeight(), 106);
    // The containing size is the content box, 100 by 50, without padding or border.
    EXPECT_EQ(value.GetContainingWidth(), 100);
    EXPECT_EQ(value.GetContainingHeight(), 50);
    EXPECT_FALSE(value.IsContainingHeightUnknown());
}

}  // namespace
