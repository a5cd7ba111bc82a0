// The rough layout bookkeeping around one element: where its box starts in
// its parent, what its content adds to the parent's lines, the fragments of
// an inline element broken over lines, and what the closed box leaves for
// the next block.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "CssCascade/CssEngine.h"
#include "CssParse/CssTables.h"

namespace {

using Types = CCssEngineTypes;
using BoxList = Types::CssBoxList;

constexpr std::uint16_t kOuterInline = 63;

// This is a range test, so it depends on the order of the layout kind enumerators: a kind inserted
// between kLayoutBlock and kLayoutAbsolute counts as a block in FinishChildren.
bool IsBlockKind(std::int32_t kind) { return kind >= BoxList::kLayoutBlock && kind <= BoxList::kLayoutAbsolute; }

}  // namespace

// Stores the box's start in m_boxX and m_boxY, which FinishBox later copies to the parent line for
// the next block, so an element must be positioned before it is finished.
void CCssEngine::PositionBox(CssLineContext* parentLine, CssBoxList& boxList, CssBoxList& parentBoxList) {
    std::int64_t x = parentBoxList.m_boxX;
    std::int64_t y = parentBoxList.m_boxY;
    // Children start inside the parent's borders; a parent without boxes has no border to step
    // over.
    if (!parentBoxList.m_boxes.empty()) {
        x += parentBoxList.m_boxes.front().m_borderLeftWidth;
        y += parentBoxList.m_boxes.front().m_borderTopWidth;
    }
    const CssBox& box = boxList.GetFirstBox();
    // Without a parent line, the reads below take the defaults of a fresh context.
    const CssLineContext empty;
    const CssLineContext& line = parentLine ? *parentLine : empty;
    // Adjacent vertical margins collapse into the larger one.
    const std::int64_t margin = std::max(line.m_lastMarginBottom, box.m_marginTop);
    if (boxList.m_outerDisplay == kOuterInline) {
        x += line.m_currentX;
        y += line.m_currentY;
    } else {
        if (line.m_lastBlockY + line.m_lastBlockWidth != 0)
            y = line.m_lastBlockY + line.m_lastBlockHeight;
        // The last block's height is a border-box height, without its bottom margin, so the gap is
        // still to be added. After a block at y 100, 50 high, with bottom margin 20, a top margin
        // of 12 gives 150 + 20 = 170.
        y += margin;
    }
    x += box.m_marginLeft;
    boxList.m_boxX = x;
    boxList.m_boxY = y;
}

// Block kinds merge their line totals into the parent, an inline block enters the parent's line as
// one run, and other kinds change nothing here.
void CCssEngine::FinishChildren(CssLineContext* parentLine, CssComputedStyle& style, CssLineContext* elementLine,
                                CssBoxList& parentBoxList) {
    if (!parentLine || !elementLine)
        return;
    CssBoxList& boxes = style.m_context;
    const std::int32_t kind = boxes.m_layoutKind;
    if (IsBlockKind(kind)) {
        // Stacked content shares the width but adds up in height: widest lines of 300 and 450 give
        // 450, heights of 40 and 60 give 100.
        parentLine->m_widestLine = std::max(parentLine->m_widestLine, elementLine->m_widestLine);
        parentLine->m_contentHeight += elementLine->m_contentHeight;
        parentLine->m_lineCount += elementLine->m_lineCount;
        return;
    }
    if (kind != CssBoxList::kLayoutInlineBlock && kind != CssBoxList::kLayoutInlineBlockReplaced)
        return;
    if (boxes.m_boxes.empty())
        return;
    const std::int64_t width = boxes.m_boxes.front().GetBorderBoxWidth();
    if (width <= 0)
        return;
    // Static, so each keyword is looked up once, on the first call that gets this far.
    static const std::uint16_t nowrap = CssLookupKeyword("nowrap");
    static const std::uint16_t pre = CssLookupKeyword("pre");
    const CssComponentList& whiteSpace =
        (*style.m_textInherited)[CssComputedStyle::TextInheritedGroup::kWhiteSpace].m_computed;
    const bool keptTogether =
        whiteSpace.IsSingle(kCssKeyword) && (whiteSpace[0].GetId() == nowrap || whiteSpace[0].GetId() == pre);
    PlaceRun(parentLine, width, elementLine->m_contentHeight, boxes, parentBoxList, !keptTogether);
}

CCssEngine::CssBoxList::Boxes CCssEngine::InlineFragments(const CssLineContext* parentLine, std::int64_t startLine,
                                                          std::int64_t startX) {
    CssBoxList::Boxes fragments;
    if (!parentLine || parentLine->m_lines.empty())
        return fragments;
    const auto& lines = parentLine->m_lines;
    const std::int64_t count = static_cast<std::int64_t>(lines.size());
    CssBox fragment;
    // The element is still on the line it began on, so its only fragment runs from startX to the
    // current position.
    if (count == 1 || startLine >= count) {
        const CssLineContext::Line& last = lines.back();
        fragment.m_left = startX;
        fragment.m_top = last.m_y;
        fragment.m_height = last.m_height;
        fragment.m_width = parentLine->m_currentX - startX;
        fragments.push_back(fragment);
        return fragments;
    }
    // The element began on the line that was last when it started: the
    // startLine-th, counted from 1 (the first one when there was none).
    const std::size_t first = static_cast<std::size_t>(startLine > 0 ? startLine - 1 : 0);
    // With three lines, startLine 2 and startX 120, the first fragment lies on lines[1], 280 wide
    // if that line's width is 400, and lines[2] follows as a continuation.
    fragment.m_left = startX;
    fragment.m_top = lines[first].m_y;
    fragment.m_height = lines[first].m_height;
    fragment.m_width = lines[first].m_width - startX;
    fragments.push_back(fragment);
    for (std::size_t i = first + 1; i < lines.size(); ++i) {
        CssBox continuation;
        // Kind 1 tells a continuation from the first fragment, and AddBox appends it, since only
        // kind 2 updates in place.
        continuation.m_kind = 1;
        continuation.m_left = lines[i].m_x;
        continuation.m_top = lines[i].m_y;
        continuation.m_width = lines[i].m_width;
        continuation.m_height = lines[i].m_height;
        fragments.push_back(continuation);
    }
    return fragments;
}

// A box of kind 2 only moves and resizes the first box, whose kind, margins and borders stay; in
// an empty list it is appended like the others.
void CCssEngine::AddBox(CssBoxList& boxList, const CssBox& box) {
    if (!boxList.m_boxes.empty() && box.m_kind == 2) {
        CssBox& first = boxList.m_boxes.front();
        first.m_left = box.m_left;
        first.m_top = box.m_top;
        first.m_width = box.m_width;
        first.m_height = box.m_height;
        return;
    }
    boxList.m_boxes.push_back(box);
}

void CCssEngine::FinishBox(CssLineContext* parentLine, CssBoxList& boxList, CssBoxList& parentBoxList) {
    CssBoxList::AddChildBox(parentBoxList, boxList);
    const CssBox& box = boxList.GetFirstBox();
    const std::int32_t kind = boxList.m_layoutKind;
    // Other kinds leave the record alone, so the next block is still placed below the last one
    // recorded.
    if (!parentLine || (kind != CssBoxList::kLayoutBlock && kind != CssBoxList::kLayoutBlockReplaced))
        return;
    parentLine->m_lastBlockX = boxList.m_boxX;
    parentLine->m_lastBlockY = boxList.m_boxY;
    parentLine->m_lastBlockWidth = box.GetBorderBoxWidth();
    parentLine->m_lastBlockHeight = box.GetBorderBoxHeight();
    parentLine->m_lastMarginBottom = box.m_marginBottom;
}
