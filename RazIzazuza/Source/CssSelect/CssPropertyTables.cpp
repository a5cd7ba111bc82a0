// The descriptors of the initial-values table and the initial style's values.
#include <mutex>

#include "CssSelect/CssStatics.h"

namespace {

using Types = CCssEngineTypes;
using Value = Types::CssComponentValue;
using List = Types::CssComponentList;
using Descriptor = Types::CssInitialValue;

enum class Initial : std::uint8_t {
    Keyword,     // keyword id and its name
    Medium,      // keyword "medium", computed as 3px
    Dimension,   // number and unit
    Number,
    Black,       // the computed colour opaque black
    Serif,       // keyword "serif" outside the keyword table
    Font,        // 16px, then "serif"
};

// One property's initial value in constant form. unit goes to the descriptor as the unit for
// unitless numbers, while numberUnit belongs to the initial value itself; the two can differ, as
// in the duration rows.
struct Row {
    bool shorthand;
    std::int32_t lengthKind;
    std::uint8_t unit;
    Initial kind;
    // One field serves both uses; the small keyword ids are exact in a double, so the cast back in
    // AppendInitial loses nothing.
    double number;      // keyword id, or the number
    std::uint8_t numberUnit;
    const char* name;   // keyword text
};

// The defaults describe a longhand that takes no lengths; lengthKind and unit are passed for
// properties that also accept lengths, such as width.
constexpr Row Keyword(int id, const char* name, bool shorthand = false, int lengthKind = 0, int unit = 0) {
    return {shorthand, lengthKind, static_cast<std::uint8_t>(unit), Initial::Keyword, double(id), 0, name};
}
constexpr Row Px(double number, bool shorthand, int lengthKind) {
    return {shorthand, lengthKind, 44, Initial::Dimension, number, 44, nullptr};
}
// Holds just the keyword. The 3px it computes to is added by FillGroup.
constexpr Row Medium(bool shorthand = false) { return {shorthand, 1, 44, Initial::Medium, 162, 0, "medium"}; }
// A zero duration. The parameter is the descriptor's unit, and the value's own unit is always 54;
// lengthKind stays 0 because a time is not a length.
constexpr Row Ms0(bool shorthand, int unit) {
    return {shorthand, 0, static_cast<std::uint8_t>(unit), Initial::Dimension, 0, 54, nullptr};
}
constexpr Row Number(double number) { return {false, 0, 0, Initial::Number, number, 68, nullptr}; }

// Keyword initial values carry their own names, so their text form is the
// value of this table and never depends on the keyword table.
constexpr Row kBox[15] = {
    Keyword(5, "auto", false, 4, 44), Keyword(5, "auto", false, 3, 44), Keyword(5, "auto", false, 3, 44),
    Keyword(5, "auto", false, 4, 44), Keyword(5, "auto", false, 4, 44), Keyword(5, "auto", false, 3, 44),
    Px(0, false, 4),                  Px(0, false, 3),                  Keyword(7, "none", false, 4, 44),
    Keyword(7, "none", false, 3, 44), Keyword(153, "content-box"),      Keyword(63, "inline"),
    Keyword(7, "none"),               Number(1),                        Keyword(96, "static"),
};

// Rows are matched to members by position alone, so they must follow the enum of
// CssBackgroundProps: the last row, Medium(), is kOutlineWidth. A swapped pair would still
// compile.
constexpr Row kBackground[9] = {
    Keyword(13, "transparent", true), Keyword(13, "transparent"), Keyword(7, "none"),
    Keyword(154, "repeat"),           Keyword(5, "auto", false, 5, 44), Keyword(12, "invert", true),
    Keyword(12, "invert"),            Keyword(7, "none"),          Medium(),
};

// Follows the enum of CssSurroundProps. The rows Px(0, true, 3) at positions 21 and 26 are the
// margin and padding shorthands, each followed by its four sides.
constexpr Row kSurround[31] = {
    Keyword(13, "transparent", true), Keyword(11, "currentcolor", true), Keyword(7, "none", true), Medium(true),
    Keyword(13, "transparent", true), Keyword(13, "transparent", true), Keyword(13, "transparent", true),
    Keyword(13, "transparent", true), Keyword(11, "currentcolor"),      Keyword(7, "none"),
    Medium(),                         Keyword(11, "currentcolor"),      Keyword(7, "none"),
    Medium(),                         Keyword(11, "currentcolor"),      Keyword(7, "none"),
    Medium(),                         Keyword(11, "currentcolor"),      Keyword(7, "none"),
    Medium(),                         Keyword(7, "none"),               Px(0, true, 3),
    Px(0, false, 3),                  Px(0, false, 3),                  Px(0, false, 3),
    Px(0, false, 3),                  Px(0, true, 3),                   Px(0, false, 3),
    Px(0, false, 3),                  Px(0, false, 3),                  Px(0, false, 3),
};

// The two rows Ms0(true, 0), at positions 0 and 11, are the animation and transition shorthands;
// the duration longhands follow each with 53 as the descriptor's unit.
constexpr Row kOtherNonInherited[14] = {
    Ms0(true, 0),          Ms0(false, 53),        Number(1),           Keyword(7, "none"),
    Keyword(15, "running"), Keyword(8, "normal"), Keyword(9, "visible", true), Keyword(9, "visible"),
    Keyword(9, "visible"),  Keyword(7, "none", true), Keyword(7, "none"), Ms0(true, 0),
    Ms0(false, 53),         Keyword(142, "all"),
};

// The first three rows are written out because no helper builds their kinds. The second is the
// font shorthand, whose initial value is a list of two values.
constexpr Row kTextInherited[12] = {
    {false, 0, 0, Initial::Black, 0, 0, nullptr}, {true, 0, 0, Initial::Font, 0, 0, nullptr},
    {false, 0, 0, Initial::Serif, 0, 0, nullptr}, Px(16, false, 2),
    Number(400),                                  Keyword(8, "normal", false, 1, 44),
    Keyword(8, "normal", false, 1, 44),           Keyword(8, "normal", false, 1, 44),
    Keyword(106, "start"),                        Px(0, false, 3),
    Keyword(7, "none"),                           Keyword(8, "normal"),
};

constexpr Row kOtherInherited[2] = {Keyword(5, "auto"), Keyword(9, "visible")};

// The origin sits in the top 8 bits of m_cascade. The mask clears the old origin and keeps the
// lower 56 bits, so a second call replaces the origin and does not mix the two.
void SetOrigin(List& list, std::uint64_t origin) {
    list.m_cascade = (list.m_cascade & 0x00FFFFFFFFFFFFFFULL) | (origin << 56);
}

// Adds to the list without clearing it, so the caller has to pass one that is still empty.
void AppendInitial(List& list, const Row& row) {
    switch (row.kind) {
    case Initial::Keyword:
    case Initial::Medium: list.m_values.push_back(Value::Keyword(static_cast<int>(row.number), row.name)); break;
    case Initial::Dimension: list.m_values.push_back(Value::Dimension(row.number, row.numberUnit)); break;
    case Initial::Number: list.m_values.push_back(Value::Number(row.number)); break;
    case Initial::Black: list.m_values.push_back(Value::Color(Types::kCssComputedColor, 0, 0, 0, 255)); break;
    // Falls through on purpose: the font's list becomes 16px followed by the keyword serif, in
    // that order.
    case Initial::Font: list.m_values.push_back(Value::Dimension(16, Types::kCssUnitPx)); [[fallthrough]];
    case Initial::Serif: list.m_values.push_back(Value::Keyword(0, "serif")); break;
    }
}

// Walks the style group, the descriptor part and the rows with one index. Descriptor ids are not
// written here; they come from InitInitialValues, which has to run before.
template <class Group, class Part, std::size_t N>
void FillGroup(Group& group, Part& part, const Row (&rows)[N], bool inherited) {
    // Catches a row too many or too few at compile time, but not rows in the wrong order.
    static_assert(Group::kCount == N && Part::kCount == N);
    for (std::size_t i = 0; i < N; ++i) {
        const Row& row = rows[i];
        Types::CssPropertyValue& member = group[i];
        Descriptor& descriptor = part[i];
        descriptor.m_inherited = inherited ? 1 : 0;
        descriptor.m_shorthand = row.shorthand ? 1 : 0;
        descriptor.m_lengthKind = row.lengthKind;
        descriptor.m_unit = row.unit;
        // A shorthand's initial value goes into the descriptor alone. Its member in the style gets
        // the origin and no values, as the longhands carry them.
        if (row.shorthand) {
            SetOrigin(member.m_specified, 1);
            AppendInitial(descriptor.m_initial, row);
            SetOrigin(descriptor.m_initial, 1);
            continue;
        }
        AppendInitial(member.m_specified, row);
        // The origin is set before the specified list is assigned to the computed list and the
        // descriptor, so both take over a finished list.
        SetOrigin(member.m_specified, 1);
        // Here specified and computed differ: the keyword medium stays the specified value while
        // 3px is the computed one. This list is built separately and so needs its own origin.
        if (row.kind == Initial::Medium) {
            member.m_computed.m_values.push_back(Value::Dimension(3, Types::kCssUnitPx));
            SetOrigin(member.m_computed, 1);
        } else {
            member.m_computed = member.m_specified;
        }
        descriptor.m_initial = member.m_specified;
    }
    // Marks the values as final, since specified and computed lists were both filled above.
    group.m_resolved = 1;
}

}  // namespace

// Puts the table into a neutral state with ids but no initial values; those arrive with
// BuildPropertyTables. The CssInitialValues constructor calls this, so the table must be
// constructed before it is filled, or the values would be wiped.
void CCssEngineTypes::InitInitialValues(CssInitialValues& table) {
    auto reset = [](auto& part) {
        part.m_resolved = 0;
        part.m_modified = 0;
        for (std::size_t i = 0; i < part.size(); ++i) {
            Descriptor& descriptor = part[i];
            // part is a reference, so its type has to be stripped of the reference before the
            // static kIds can be named.
            descriptor.m_id = std::remove_reference_t<decltype(part)>::kIds[i];
            descriptor.m_inherited = 0;
            descriptor.m_shorthand = 0;
            descriptor.m_lengthKind = 0;
            descriptor.m_unit = 0;
            descriptor.m_initial = CssComponentList();
        }
    };
    reset(table.m_box);
    reset(table.m_background);
    reset(table.m_surround);
    reset(table.m_otherNonInherited);
    reset(table.m_textInherited);
    reset(table.m_otherInherited);
    table.m_customProperty = Descriptor();
    table.m_customProperty.m_id = kCssPropertyCustom;
}

void CCssEngineTypes::BuildPropertyTables() {
    // It appends to the initial style's lists: a second run would double them.
    static std::once_flag built;
    // Threads that arrive during the first run wait until it ends, so each caller returns to
    // complete tables.
    std::call_once(built, [] {
        CssInitialValues& table = g_cssInitialValues;
        CssComputedStyle& style = g_cssInitialStyle;
        // The groups are reached through the style's members, so g_cssInitialStyle must already
        // hold all six. The last two calls pass true, which marks text, cursor and visibility
        // properties as inherited.
        FillGroup(*style.m_box, table.m_box, kBox, false);
        FillGroup(*style.m_background, table.m_background, kBackground, false);
        FillGroup(*style.m_surround, table.m_surround, kSurround, false);
        FillGroup(*style.m_otherNonInherited, table.m_otherNonInherited, kOtherNonInherited, false);
        FillGroup(*style.m_textInherited, table.m_textInherited, kTextInherited, true);
        FillGroup(*style.m_otherInherited, table.m_otherInherited, kOtherInherited, true);
        style.m_customProperties = &g_cssEmptyCustomProperties;
        // Custom properties have no row and no member in a group, so their descriptor is filled by
        // hand: inherited, with a single value of type kCssUnsetCustom in place of a real one.
        Descriptor& custom = table.m_customProperty;
        custom.m_inherited = 1;
        custom.m_initial = CssComponentList();
        CssComponentValue unset;
        unset.m_type = kCssUnsetCustom;
        custom.m_initial.m_values.push_back(std::move(unset));
        SetOrigin(custom.m_initial, 1);
    });
}
