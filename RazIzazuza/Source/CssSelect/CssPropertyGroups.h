// The 84 properties of an element's style in six groups, the unit of
// sharing between computed styles, and the table of their descriptors with
// the initial values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "CssSelect/CssValue.h"

// One property of one element. The identifier is fixed at construction:
// assignment copies everything else.
struct CCssEngineTypes::CssPropertyValue {
    std::int32_t m_id = 0;
    CssValueRef m_uaWinner;  // the browser origin's winner, what "revert" falls back to
    CssValueRef m_winner;    // the cascaded value
    CssComponentList m_specified;
    CssComponentList m_computed;

    CssPropertyValue() = default;
    explicit CssPropertyValue(std::int32_t id) : m_id(id) {}
    CssPropertyValue(const CssPropertyValue& other) = default;
    CssPropertyValue& operator=(const CssPropertyValue& other) {
        if (this != &other) {
            m_uaWinner = other.m_uaWinner;
            m_winner = other.m_winner;
            m_specified = other.m_specified;
            m_computed = other.m_computed;
        }
        return *this;
    }
};

// One descriptor of the initial-values table.
struct CCssEngineTypes::CssInitialValue {
    std::int32_t m_id = 0;
    std::uint8_t m_inherited = 0;
    std::uint8_t m_shorthand = 0;
    std::int32_t m_lengthKind = 0;  // 0: takes no lengths
    std::uint8_t m_unit = 0;        // the unit of unitless numbers
    CssComponentList m_initial;
};

// A group: two flag bytes, then one value per member in fixed order.
template <class V, std::size_t N>
struct CCssEngineTypes::CssPropertyGroup {
    static constexpr std::size_t kCount = N;
    std::uint8_t m_resolved = 0;  // values resolved and computed; never resolved again
    std::uint8_t m_modified = 0;  // a declaration was applied; the group is not shared
    std::array<V, N> m_values;

    explicit CssPropertyGroup(const std::int32_t (&ids)[N]) {
        for (std::size_t i = 0; i < N; ++i)
            m_values[i].m_id = ids[i];
    }
    CssPropertyGroup(const CssPropertyGroup&) = default;
    // Members keep their own identifiers (see CssPropertyValue).
    CssPropertyGroup& operator=(const CssPropertyGroup&) = default;

    V& operator[](std::size_t index) { return m_values[index]; }
    const V& operator[](std::size_t index) const { return m_values[index]; }
    static constexpr std::size_t size() { return N; }
};

template <class V>
struct CCssEngineTypes::CssBoxProps : CssPropertyGroup<V, 15> {
    enum : std::size_t {
        kBottom, kLeft, kRight, kTop, kHeight, kWidth, kMinHeight, kMinWidth, kMaxHeight, kMaxWidth,
        kBoxSizing, kDisplay, kFloat, kOpacity, kPosition,
    };
    static constexpr std::int32_t kIds[15] = {32, 45, 71, 77, 44, 82, 53, 54, 55, 56, 34, 38, 39, 57, 70};
    CssBoxProps() : CssPropertyGroup<V, 15>(kIds) {}
};

template <class V>
struct CCssEngineTypes::CssBackgroundProps : CssPropertyGroup<V, 9> {
    enum : std::size_t {
        kBackground, kBackgroundColor, kBackgroundImage, kBackgroundRepeat, kBackgroundSize,
        kOutline, kOutlineColor, kOutlineStyle, kOutlineWidth,
    };
    static constexpr std::int32_t kIds[9] = {7, 8, 9, 10, 11, 58, 59, 60, 61};
    CssBackgroundProps() : CssPropertyGroup<V, 9>(kIds) {}
};

template <class V>
struct CCssEngineTypes::CssSurroundProps : CssPropertyGroup<V, 31> {
    enum : std::size_t {
        kBorder, kBorderColor, kBorderStyle, kBorderWidth, kBorderBottom, kBorderLeft, kBorderRight, kBorderTop,
        kBorderBottomColor, kBorderBottomStyle, kBorderBottomWidth, kBorderLeftColor, kBorderLeftStyle,
        kBorderLeftWidth, kBorderRightColor, kBorderRightStyle, kBorderRightWidth, kBorderTopColor,
        kBorderTopStyle, kBorderTopWidth, kBoxShadow, kMargin, kMarginBottom, kMarginLeft, kMarginRight,
        kMarginTop, kPadding, kPaddingBottom, kPaddingLeft, kPaddingRight, kPaddingTop,
    };
    static constexpr std::int32_t kIds[31] = {12, 29, 30, 31, 25, 13, 17, 21, 26, 27, 28, 14, 15, 16, 18, 19,
                                              20, 22, 23, 24, 33, 48, 49, 50, 51, 52, 65, 69, 66, 68, 67};
    CssSurroundProps() : CssPropertyGroup<V, 31>(kIds) {}
};

template <class V>
struct CCssEngineTypes::CssOtherNonInheritedProps : CssPropertyGroup<V, 14> {
    enum : std::size_t {
        kAnimation, kAnimationDuration, kAnimationIterationCount, kAnimationName, kAnimationPlayState, kContent,
        kOverflow, kOverflowX, kOverflowY, kTextDecoration, kTextDecorationLine, kTransition,
        kTransitionDuration, kTransitionProperty,
    };
    static constexpr std::int32_t kIds[14] = {2, 3, 4, 5, 6, 36, 62, 63, 64, 73, 74, 78, 79, 80};
    CssOtherNonInheritedProps() : CssPropertyGroup<V, 14>(kIds) {}
};

template <class V>
struct CCssEngineTypes::CssTextInheritedProps : CssPropertyGroup<V, 12> {
    enum : std::size_t {
        kColor, kFont, kFontFamily, kFontSize, kFontWeight, kLineHeight, kLetterSpacing, kWordSpacing,
        kTextAlign, kTextIndent, kTextShadow, kWhiteSpace,
    };
    static constexpr std::int32_t kIds[12] = {35, 40, 41, 42, 43, 47, 46, 83, 72, 75, 76, 81};
    CssTextInheritedProps() : CssPropertyGroup<V, 12>(kIds) {}
};

template <class V>
struct CCssEngineTypes::CssOtherInheritedProps : CssPropertyGroup<V, 2> {
    enum : std::size_t { kCursor, kVisibility };
    static constexpr std::int32_t kIds[2] = {37, 84};
    CssOtherInheritedProps() : CssPropertyGroup<V, 2>(kIds) {}
};

// Six parts that mirror the groups; the sixth has a third descriptor, the
// one of custom properties.
struct CCssEngineTypes::CssInitialValues {
    CssBoxProps<CssInitialValue> m_box;
    CssBackgroundProps<CssInitialValue> m_background;
    CssSurroundProps<CssInitialValue> m_surround;
    CssOtherNonInheritedProps<CssInitialValue> m_otherNonInherited;
    CssTextInheritedProps<CssInitialValue> m_textInherited;
    CssOtherInheritedProps<CssInitialValue> m_otherInherited;
    CssInitialValue m_customProperty;

    CssInitialValues() { InitInitialValues(*this); }
    CssInitialValues(const CssInitialValues&) = delete;
    CssInitialValues& operator=(const CssInitialValues&) = delete;

    // Entry i of the sixth part: "cursor", "visibility", then custom properties.
    const CssInitialValue& OtherInheritedEntry(std::size_t index) const {
        return index < m_otherInherited.size() ? m_otherInherited[index] : m_customProperty;
    }
};
