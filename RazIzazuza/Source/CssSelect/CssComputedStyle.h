// The style of one element while the cascade walks a page: six shared
// property groups, the custom properties in effect, and what the cascade
// derives from them (layout records, display class, resolved colours).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "CssSelect/CssPropertyGroups.h"
#include "Foundation/SmallVector.h"

// Custom properties by interned name. A name the map does not hold reads as
// the unset value.
struct CCssEngineTypes::CssCustomProperties {
    struct NameHash {
        std::size_t operator()(const CCssPooledString& name) const noexcept {
            return std::hash<const void*>()(name.GetPointer());
        }
    };
    using Map = std::unordered_map<CCssPooledString, std::unique_ptr<CssPropertyValue>, NameHash>;

    std::uint64_t m_word = 0;
    Map m_values;
    // The map in use when this one was made: names it does not hold are
    // read there (its own chain first hit wins).
    const CssCustomProperties* m_inherited = nullptr;
    std::uint8_t m_touched = 0;  // a declaration was applied
    // Unique for the process's life, unlike the map's address, which a later
    // map may take once this one is gone.
    const std::uint64_t m_serial = NextSerial();

    CssCustomProperties() { m_values.max_load_factor(1.0f); }
    // The entry of the name, or the process-wide unset value. An inherited
    // entry whose computed value failed reads as unset.
    const CssPropertyValue& Find(const CCssPooledString& name) const;
    // Merges one custom declaration into this (owned) map by the cascade's
    // store rule.
    void ApplyDeclaration(const CCssPooledString& name, const CssValueRef& ref);
    // Identifier 86, specified value one component of kind 1.
    static const CssPropertyValue& UnsetValue();

private:
    static std::uint64_t NextSerial() {
        static std::atomic<std::uint64_t> serial{0};
        return serial.fetch_add(1, std::memory_order_relaxed) + 1;
    }
};

// One box of an element (layout belongs to the cascade).
struct CCssEngineTypes::CssBox {
    std::int32_t m_kind = 2;
    std::int64_t m_left = 0, m_top = 0, m_width = 0, m_height = 0;
    std::int64_t m_paddingLeft = 0, m_paddingTop = 0, m_paddingRight = 0, m_paddingBottom = 0;
    std::int64_t m_borderLeftWidth = 0, m_borderTopWidth = 0, m_borderRightWidth = 0, m_borderBottomWidth = 0;
    std::int64_t m_marginLeft = 0, m_marginTop = 0, m_marginRight = 0, m_marginBottom = 0;

    std::int64_t GetBorderBoxWidth() const {
        return m_paddingLeft + m_borderLeftWidth + m_width + m_paddingRight + m_borderRightWidth;
    }
    std::int64_t GetBorderBoxHeight() const {
        return m_paddingTop + m_borderTopWidth + m_height + m_paddingBottom + m_borderBottomWidth;
    }
    std::int64_t GetMarginBoxWidth() const { return GetBorderBoxWidth() + m_marginLeft + m_marginRight; }
    std::int64_t GetMarginBoxHeight() const { return GetBorderBoxHeight() + m_marginTop + m_marginBottom; }
};

// The layout of a block's inline content (filled by the cascade).
struct CCssEngineTypes::CssLineContext {
    struct Line {
        std::int64_t m_x = 0, m_y = 0, m_width = 0, m_height = 0;
    };
    std::int32_t m_word = 0;
    std::int64_t m_lastMarginBottom = 0;
    std::int64_t m_lastBlockX = 0, m_lastBlockY = 0, m_lastBlockWidth = 0, m_lastBlockHeight = 0;
    std::int64_t m_widestLine = 0, m_contentHeight = 0, m_lineCount = 0;
    std::int64_t m_currentX = 0, m_currentY = 0, m_lineMax = 0, m_linesHeight = 0;
    // Most blocks hold a line or two.
    CSmallVector<Line, 2> m_lines;

    // Every block with inline content makes one: blocks are kept per thread
    // rather than handed back to the heap.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;
};

// The style's layout records: its boxes, its own line context and the one in
// effect (its own or its parent's), its display and layout kind.
struct CCssEngineTypes::CssBoxList {
    // Layout kinds, after the cases of CSS 2.1 section 10.3 (9 is unused).
    enum : std::int32_t {
        kLayoutOther = 0,  // and everything inside such an element
        kLayoutUnsupported = 1,  // tables, flex, grid and the like, and their contents
        kLayoutNone = 2,
        kLayoutInline = 3,
        kLayoutInlineReplaced = 4,
        kLayoutBlock = 5,
        kLayoutBlockReplaced = 6,
        kLayoutFloat = 7,
        kLayoutFloatReplaced = 8,
        kLayoutAbsolute = 10,
        kLayoutInlineBlock = 11,
        kLayoutInlineBlockReplaced = 12,
    };

    // The first box, an all-zero box of kind 2 made when there is none.
    CssBox& GetFirstBox() {
        if (m_boxes.empty())
            m_boxes.emplace_back();
        return m_boxes.front();
    }

    // One box in place: nearly every element has exactly one, and a heap block
    // per element was a cache miss each to make and to free.
    using Boxes = CSmallVector<CssBox, 1>;
    Boxes m_boxes;
    std::int64_t m_boxX = 0;
    std::int64_t m_boxY = 0;
    std::int64_t m_childWidth = 0;   // widest margin box of the children so far
    std::int64_t m_childHeight = 0;  // sum of their margin-box heights
    std::unique_ptr<CssLineContext> m_ownLineContext;
    CssLineContext* m_lineContext = nullptr;
    std::uint16_t m_innerDisplay = 7;
    std::uint16_t m_outerDisplay = 7;
    std::int32_t m_layoutKind = kLayoutOther;
    std::uint8_t m_heightUnknown = 1;  // cleared once a height pass stored a height

    // Accounts a closed child box (its first box made when missing).
    static void AddChildBox(CssBoxList& containerBoxList, CssBoxList& childBoxList);
    // A copy of the template becomes the owned and current line context.
    static CssLineContext* OpenLineContext(CssBoxList& boxList, const CssLineContext& lineTemplate);
};

// What a width or height property asks of a box.
struct CCssEngineTypes::CssSizeConstraint {
    enum : std::int32_t { kWidth = 1, kMaxWidth = 2, kMinWidth = 3, kHeight = 4, kMaxHeight = 5, kMinHeight = 6 };
    std::int32_t m_mode = 0;
    std::int64_t m_size = 0;  // px
};

// The size a replaced element brings of its own.
struct CCssEngineTypes::CssIntrinsicSize {
    std::int64_t m_width = 0;
    std::int64_t m_height = 0;
    double m_ratio = 0;
};

// A colour with the words of the value it was resolved from.
struct CCssEngineTypes::CssResolvedColor {
    std::uint64_t m_color = 0;  // the colour in the low 32 bits
    std::uint64_t m_cascade = kCssNewCascadeWord;
    std::uint64_t m_parser = 0;
    CPage* m_source = nullptr;
    bool operator==(const CssResolvedColor& other) const = default;
};

class CCssEngineTypes::CssComputedStyle {
public:
    using BoxGroup = CssBoxProps<CssPropertyValue>;
    using BackgroundGroup = CssBackgroundProps<CssPropertyValue>;
    using SurroundGroup = CssSurroundProps<CssPropertyValue>;
    using OtherNonInheritedGroup = CssOtherNonInheritedProps<CssPropertyValue>;
    using TextInheritedGroup = CssTextInheritedProps<CssPropertyValue>;
    using OtherInheritedGroup = CssOtherInheritedProps<CssPropertyValue>;

    // Colour slots of m_colors.
    enum : std::size_t {
        kParentBackgroundColor, kBackgroundColor, kBorderBottomColor, kBorderLeftColor, kBorderRightColor,
        kBorderTopColor, kTextColor, kTextShadowColor, kOutlineColor,
    };

    // Six fresh groups, every other field at its default.
    CssComputedStyle();
    // Six fresh groups holding copies of the source's, its custom properties
    // in effect, visibility class and flags; the rest at defaults.
    CssComputedStyle(const CssComputedStyle& source);
    CssComputedStyle& operator=(const CssComputedStyle&) = delete;
    ~CssComputedStyle();
    // Styles are made and dropped by the hundred per page: blocks are kept
    // per thread rather than handed back to the heap.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;

    // A style referring to the source's groups and custom properties in
    // effect, every other field at its default: made without six fresh
    // groups of its own, which sharing would only give up again.
    static std::unique_ptr<CssComputedStyle> SharingGroupsOf(const CssComputedStyle& source);
    // Refers to the other style's groups and custom properties in effect.
    void ShareGroupsFrom(const CssComputedStyle& other);
    // Replaces every group nothing was applied to by the initial style's or
    // the parent's, where its condition allows.
    void ShareUnmodifiedGroups(const CssComputedStyle& parent);

    // ---- Cascade steps ----
    // Merges a matched rule's declarations: per property the greatest
    // cascade word wins. Only the low 24 bits of the specificity and the low
    // 12 of the sheet position count.
    void ApplyDeclarations(const CssStyleRule& block, std::uint32_t specificity, std::uint32_t sheetPosition);
    // Specified values of every group not yet computed and of the own
    // custom properties.
    void ComputeSpecifiedValues(const CssComputedStyle& parent);
    void ComputePositionFlags(const CssElement& element, const CssComputedStyle& parent, bool isRoot);
    void ResolveColors(const CssComputedStyle& parent, bool isRoot);
    // The colours of `resolved` (of an element other than the root) where
    // they were resolved from what these would be: the same groups, flags and
    // parent background. Else, or without it, they are resolved here.
    void TakeOrResolveColors(const CssComputedStyle* resolved, const CssComputedStyle& parent);

    // The entry of a custom property of the style's own map, made (with the
    // map, on the first call) when missing. The own map holds only what was
    // declared on the style; the rest is read through the map it replaced.
    CssPropertyValue& GetOwnCustomProperty(const CCssPooledString& name);
    CssCustomProperties& GetOwnCustomProperties();
    const CssPropertyValue& GetCustomProperty(const CCssPooledString& name) const {
        return m_customProperties->Find(name);
    }

    std::shared_ptr<BoxGroup> m_box;
    std::shared_ptr<BackgroundGroup> m_background;
    std::shared_ptr<SurroundGroup> m_surround;
    std::shared_ptr<OtherNonInheritedGroup> m_otherNonInherited;
    std::shared_ptr<TextInheritedGroup> m_textInherited;
    std::shared_ptr<OtherInheritedGroup> m_otherInherited;
    const CssCustomProperties* m_customProperties;
    std::unique_ptr<CssCustomProperties> m_ownCustomProperties;
    CssBoxList m_context;
    std::array<CssResolvedColor, 9> m_colors;
    std::int32_t m_visibilityClass = 0;
    std::array<std::uint8_t, 3> m_flags = {1, 0, 1};

private:
    struct SharedGroups {};
    // The source's groups and custom properties in effect, every other
    // field at its default.
    CssComputedStyle(SharedGroups, const CssComputedStyle& source);
};
