// Shorthand declarations split into the longhands the cascade works with,
// appended to the same rule right after the shorthand. Each applier knows
// only part of its shorthand's grammar; what it cannot place either is
// ignored or makes it give up on the whole declaration.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "CssCascade/CssEngine.h"
#include "CssCascade/CssPropertySlots.h"
#include "CssParse/CssTables.h"
#include "CssSelect/CssStatics.h"

namespace {

using Types = CCssEngineTypes;
using Value = Types::CssComponentValue;
using List = Types::CssComponentList;
using Style = Types::CssComputedStyle;

// Keyword ids of the keyword table; ranges are tested with the first and the
// last member.
enum : std::uint16_t {
    kKwInherit = 1, kKwRevert = 4, kKwAuto = 5, kKwNone = 7, kKwNormal = 8, kKwCurrentColor = 11,
    kKwInvert = 12, kKwPaused = 14, kKwRunning = 15, kKwReverse = 16, kKwAlternateReverse = 18, kKwTop = 19,
    kKwCenter = 23, kKwCaption = 90, kKwMenu = 92, kKwStatusBar = 95, kKwStart = 106, kKwEnd = 107,
    kKwUnderline = 110,
    kKwGrammarError = 115, kKwSolid = 116, kKwWavy = 120, kKwFromFont = 121, kKwJumpStart = 130,
    kKwJumpBoth = 133, kKwEase = 134, kKwStepEnd = 140, kKwContain = 141, kKwRepeat = 154, kKwRound = 159,
    kKwCover = 160, kKwThin = 161, kKwMedium = 162, kKwThick = 163, kKwBold = 177, kKwLighter = 179,
};

// Property ids of the shorthands and of the longhands they fill.
enum : std::int32_t {
    kAnimation = 2, kAnimationDuration = 3, kAnimationIterationCount = 4, kAnimationName = 5,
    kAnimationPlayState = 6, kBackground = 7, kBackgroundColor = 8, kBackgroundImage = 9,
    kBackgroundRepeat = 10, kBackgroundSize = 11, kBorder = 12, kBorderLeft = 13, kBorderRight = 17,
    kBorderTop = 21, kBorderBottom = 25, kBorderColor = 29, kBorderStyle = 30, kBorderWidth = 31, kFont = 40,
    kFontFamily = 41, kFontSize = 42, kFontWeight = 43, kMargin = 48, kOutline = 58, kOutlineColor = 59,
    kOutlineStyle = 60, kOutlineWidth = 61, kOverflow = 62, kOverflowX = 63, kOverflowY = 64, kPadding = 65,
    kTextDecoration = 73, kTextDecorationLine = 74, kTransition = 78, kTransitionDuration = 79,
    kTransitionProperty = 80,
};

// The most longhands one shorthand appends (border).
constexpr std::size_t kMostLonghands = 12;

// Only longhands of the groups reach these two.
const List& InitialValue(std::int32_t id) { return CssPropertySlots::Descriptor(CssPropertySlots::Find(id)).m_initial; }

Types::CssPropertyValue& StyleValue(Style& style, std::int32_t id) {
    return CssPropertySlots::Value(style, CssPropertySlots::Find(id));
}

Value PendingMarker() {
    Value marker;
    marker.m_type = Types::kCssPending;
    return marker;
}

List Single(const Value& value) {
    List list;
    list.m_values.push_back(value);
    return list;
}

bool IsKeywordIn(const Value& value, std::uint16_t first, std::uint16_t last) {
    return value.m_type == Types::kCssKeyword && value.GetId() >= first && value.GetId() <= last;
}

bool IsTime(const Value& value) {
    return value.m_type == Types::kCssDimension &&
           (value.m_unit == Types::kCssUnitS || value.m_unit == Types::kCssUnitMs);
}

// The parser reads the word "menu" as the system colour of that name, since
// a colour name wins over a keyword; in a font value it is the system font.
bool IsMenuColor(const Value& value) {
    static const std::uint32_t menu = [] {
        std::uint32_t word = 0;
        CssFindColorName("menu", word);
        return word;
    }();
    return value.m_type == Types::kCssColor && value.GetColor() == menu;
}

// One shorthand declaration being split. The longhands are held back until
// the split is done: appending them to the rule may move the shorthand's
// own list.
class CExpansion {
public:
    CExpansion(const List& value, Style* style) : m_value(value), m_style(style) {}

    // Gives the list the shorthand's words and keeps it for the rule; a
    // longhand of the style still waiting for its part takes it.
    void Append(std::int32_t id, List list) {
        list.CopyWords(m_value);
        if (m_style) {
            Types::CssPropertyValue& slot = StyleValue(*m_style, id);
            if (!slot.m_specified.empty() && slot.m_specified[0].m_type == Types::kCssPending)
                slot.m_specified = list;
        }
        m_longhands[m_count++] = {id, std::move(list)};
    }

    void AppendTo(Types::CssStyleRule& rule) {
        for (std::size_t i = 0; i < m_count; ++i)
            rule.AppendLonghand(m_longhands[i].first, std::move(m_longhands[i].second));
    }

    // Empty lists take the longhand's initial value.
    template <std::size_t N>
    void AppendAll(const std::int32_t (&ids)[N], std::array<List, N>& lists) {
        for (std::size_t i = 0; i < N; ++i) {
            if (lists[i].empty())
                lists[i].m_values = InitialValue(ids[i]).m_values;
            Append(ids[i], std::move(lists[i]));
        }
    }

    const List& m_value;

private:
    Style* m_style;
    std::array<std::pair<std::int32_t, List>, kMostLonghands> m_longhands;
    std::size_t m_count = 0;
};

enum class Start { kClassify, kEmpty, kFilled };

// The common first steps: one CSS-wide keyword goes to every list, a pending
// value puts the marker in every list, an empty value leaves them empty.
template <std::size_t N>
Start BeginLists(const List& value, std::array<List, N>& lists) {
    if (value.empty())
        return Start::kEmpty;
    if (value.size() == 1 && IsKeywordIn(value[0], kKwInherit, kKwRevert)) {
        for (List& list : lists)
            list.m_values.assign(1, value[0]);
        return Start::kFilled;
    }
    if (CssPropertySlots::StartsPending(value)) {
        for (List& list : lists)
            list.m_values.assign(1, PendingMarker());
        return Start::kFilled;
    }
    return Start::kClassify;
}

void ExpandAnimation(CExpansion& e) {
    enum { kDuration, kCount, kName, kPlayState };
    static constexpr std::int32_t kIds[] = {kAnimationDuration, kAnimationIterationCount, kAnimationName,
                                            kAnimationPlayState};
    std::array<List, 4> lists;
    if (BeginLists(e.m_value, lists) == Start::kClassify) {
        for (const Value& value : e.m_value.m_values) {
            if (value.m_type == Types::kCssKeyword) {
                const std::uint16_t id = value.GetId();
                if (id == kKwNormal || (id >= kKwReverse && id <= kKwAlternateReverse))
                    continue;
                lists[id == kKwPaused || id == kKwRunning ? kPlayState : kName].m_values.push_back(value);
            } else if (value.m_type == Types::kCssString) {
                lists[kName].m_values.push_back(value);
            } else if (IsTime(value)) {
                if (lists[kDuration].empty())
                    lists[kDuration].m_values.push_back(value);
            } else if (value.m_type == Types::kCssNumber) {
                lists[kCount].m_values.push_back(value);
            }
        }
    }
    e.AppendAll(kIds, lists);
}

void ExpandBackground(CExpansion& e) {
    enum { kColor, kImage, kRepeat, kSize };
    static constexpr std::int32_t kIds[] = {kBackgroundColor, kBackgroundImage, kBackgroundRepeat,
                                            kBackgroundSize};
    enum class State { kPlain, kAfterSlash, kAfterComma };
    std::array<List, 4> lists;
    if (BeginLists(e.m_value, lists) == Start::kClassify) {
        State state = State::kPlain;
        for (const Value& value : e.m_value.m_values) {
            switch (value.m_type) {
            case Types::kCssOperator:
                if (value.GetId() == Types::kCssOpDivide)
                    state = State::kAfterSlash;
                else if (value.GetId() == Types::kCssOpComma)
                    state = State::kAfterComma;
                else
                    return;
                break;
            case Types::kCssKeyword: {
                const std::uint16_t id = value.GetId();
                if (id == kKwAuto || id == kKwContain || id == kKwCover) {
                    if (state == State::kAfterSlash)
                        lists[kSize].m_values.push_back(value);
                } else if (id == kKwNone) {
                    lists[kImage].m_values.push_back(value);
                    state = State::kPlain;
                } else if (id == kKwCurrentColor) {
                    lists[kColor].m_values.push_back(value);
                    state = State::kPlain;
                } else if (id >= kKwTop && id <= kKwCenter) {
                    state = State::kPlain;
                } else if (id >= kKwRepeat && id <= kKwRound) {
                    lists[kRepeat].m_values.push_back(value);
                    state = State::kPlain;
                }
                break;
            }
            case Types::kCssUrl:
            case Types::kCssFunction:
            case Types::kCssFunctionText:
                lists[kImage].m_values.push_back(value);
                state = State::kPlain;
                break;
            case Types::kCssColor:
            case Types::kCssComputedColor:
                lists[kColor].m_values.push_back(value);
                state = State::kPlain;
                break;
            case Types::kCssDimension:
            case Types::kCssPercentage:
            case Types::kCssNumber:
                if (state == State::kAfterSlash) {
                    lists[kSize].m_values.push_back(value);
                    state = State::kPlain;
                }
                break;
            default:
                return;
            }
        }
    }
    e.AppendAll(kIds, lists);
}

void ExpandBorder(CExpansion& e, std::int32_t shorthand) {
    enum { kColor, kStyle, kWidth };
    std::array<List, 3> lists;
    if (BeginLists(e.m_value, lists) != Start::kFilled) {
        bool leftOver = false;
        // A second width, colour or style is left over.
        auto takeFirst = [&leftOver](List& list, const Value& value) {
            if (list.empty())
                list.m_values.push_back(value);
            else
                leftOver = true;
        };
        for (const Value& value : e.m_value.m_values) {
            if (value.IsNumeric() || IsKeywordIn(value, kKwThin, kKwThick))
                takeFirst(lists[kWidth], value);
            else if (value.IsColor())
                takeFirst(lists[kColor], value);
            else if (IsKeywordIn(value, kKwCurrentColor, kKwInvert))
                lists[kColor].m_values.push_back(value);
            else if (value.m_type == Types::kCssKeyword)
                takeFirst(lists[kStyle], value);
            else
                leftOver = true;
        }
        if (leftOver)
            return;
        static const Value kCurrentColor = Value::Keyword(kKwCurrentColor, "currentcolor");
        static const Value kNone = Value::Keyword(kKwNone, "none");
        static const Value kMedium = Value::Keyword(kKwMedium, "medium");
        if (lists[kColor].empty())
            lists[kColor].m_values.push_back(kCurrentColor);
        if (lists[kStyle].empty())
            lists[kStyle].m_values.push_back(kNone);
        if (lists[kWidth].empty())
            lists[kWidth].m_values.push_back(kMedium);
        if (lists[kStyle].size() == 1 && IsKeywordIn(lists[kStyle][0], kKwNone, kKwNone))
            lists[kWidth].m_values.assign(1, Value::Dimension(0, Types::kCssUnitPx));
    }
    if (shorthand == kBorder) {
        // Every colour, then every style, then every width, each side in
        // the order left, right, top, bottom.
        static constexpr std::int32_t kSides[] = {kBorderLeft, kBorderRight, kBorderTop, kBorderBottom};
        for (std::int32_t part = 0; part < 3; ++part)
            for (const std::int32_t side : kSides)
                e.Append(side + 1 + part, lists[static_cast<std::size_t>(part)]);
        return;
    }
    const std::int32_t first = shorthand == kOutline ? kOutlineColor : shorthand + 1;
    for (std::int32_t part = 0; part < 3; ++part)
        e.Append(first + part, std::move(lists[static_cast<std::size_t>(part)]));
}

void ExpandBoxSides(CExpansion& e, std::int32_t shorthand) {
    struct Sides {
        std::int32_t top, right, bottom, left;
    };
    Sides sides{};
    switch (shorthand) {
    case kBorderColor: sides = {kBorderTop + 1, kBorderRight + 1, kBorderBottom + 1, kBorderLeft + 1}; break;
    case kBorderStyle: sides = {kBorderTop + 2, kBorderRight + 2, kBorderBottom + 2, kBorderLeft + 2}; break;
    case kBorderWidth: sides = {kBorderTop + 3, kBorderRight + 3, kBorderBottom + 3, kBorderLeft + 3}; break;
    case kMargin: sides = {52, 51, 49, 50}; break;
    default: sides = {67, 68, 69, 66}; break;
    }
    const List& value = e.m_value;
    if (CssPropertySlots::StartsPending(value) || value.size() == 1) {
        const List whole = CssPropertySlots::StartsPending(value) ? Single(PendingMarker()) : value;
        for (const std::int32_t side : {sides.bottom, sides.left, sides.right, sides.top})
            e.Append(side, whole);
        return;
    }
    const std::size_t count = value.size();
    if (count < 2 || count > 4)
        return;
    e.Append(sides.left, Single(value[count == 4 ? 3 : 1]));
    e.Append(sides.right, Single(value[1]));
    e.Append(sides.top, Single(value[0]));
    e.Append(sides.bottom, Single(value[count >= 3 ? 2 : 0]));
}

void ExpandFont(CExpansion& e) {
    enum { kFamily, kSize, kWeight };
    static constexpr std::int32_t kIds[] = {kFontFamily, kFontSize, kFontWeight};
    std::array<List, 3> lists;
    const Start start = BeginLists(e.m_value, lists);
    if (start == Start::kEmpty)
        return;
    if (start == Start::kClassify) {
        int state = 0;
        const std::size_t count = e.m_value.size();
        for (std::size_t i = 0; i < count; ++i) {
            const Value& value = e.m_value[i];
            switch (value.m_type) {
            case Types::kCssKeyword:
                if (state == 0) {
                    if (IsKeywordIn(value, kKwCaption, kKwStatusBar)) {
                        lists[kFamily].m_values.assign(1, value);
                        lists[kSize].m_values.assign(1, Value::Dimension(16, Types::kCssUnitPx));
                        lists[kWeight].m_values.assign(1, Value::Number(400));
                        state = 3;
                    } else if (IsKeywordIn(value, kKwBold, kKwLighter)) {
                        lists[kWeight].m_values.push_back(value);
                        state = 1;
                    }
                } else if (i + 1 == count) {
                    lists[kFamily].m_values.assign(1, value);
                    state = 3;
                }
                break;
            case Types::kCssString:
                // Only the last family of a list is kept.
                lists[kFamily].m_values.assign(1, value);
                state = 3;
                break;
            case Types::kCssColor:
                if (state == 0 && IsMenuColor(value)) {
                    static const Value kMenu = Value::Keyword(kKwMenu, "menu");
                    lists[kFamily].m_values.assign(1, kMenu);
                    lists[kSize].m_values.assign(1, Value::Dimension(16, Types::kCssUnitPx));
                    lists[kWeight].m_values.assign(1, Value::Number(400));
                    state = 3;
                } else {
                    state = 2;
                }
                break;
            case Types::kCssDimension:
            case Types::kCssPercentage:
                if (state <= 1) {
                    lists[kSize].m_values.push_back(value);
                    state = 3;
                }
                break;
            case Types::kCssNumber:
                if (state > 1)
                    break;
                if (value.GetNumber() <= 0) {
                    lists[kSize].m_values.assign(1, Value::Dimension(0, Types::kCssUnitPx));
                    state = 3;
                } else {
                    lists[kWeight].m_values.push_back(value);
                    state = 1;
                }
                break;
            default:
                state = 2;
                break;
            }
        }
        if (lists[kSize].empty() || lists[kFamily].empty() || state != 3)
            return;
        if (lists[kWeight].empty())
            lists[kWeight].m_values.push_back(Value::Number(400));
    }
    e.AppendAll(kIds, lists);
}

void ExpandOverflow(CExpansion& e) {
    const List& value = e.m_value;
    if (CssPropertySlots::StartsPending(value) || value.size() == 1) {
        const List whole = CssPropertySlots::StartsPending(value) ? Single(PendingMarker()) : value;
        e.Append(kOverflowX, whole);
        e.Append(kOverflowY, whole);
    } else if (value.size() == 2) {
        e.Append(kOverflowX, Single(value[0]));
        e.Append(kOverflowY, Single(value[1]));
    }
}

void ExpandTextDecoration(CExpansion& e) {
    static constexpr std::int32_t kIds[] = {kTextDecorationLine};
    std::array<List, 1> lists;
    if (BeginLists(e.m_value, lists) == Start::kClassify) {
        // Colour, style and thickness are recognised but not kept.
        for (const Value& value : e.m_value.m_values) {
            if (value.m_type == Types::kCssKeyword) {
                const std::uint16_t id = value.GetId();
                if (id == kKwNone || (id >= kKwUnderline && id <= kKwGrammarError))
                    lists[0].m_values.push_back(value);
                else if (id != kKwCurrentColor && !(id >= kKwSolid && id <= kKwWavy) && id != kKwAuto &&
                         id != kKwFromFont)
                    return;
            } else if (value.m_type == Types::kCssNumber) {
                if (std::trunc(value.GetNumber()) != 0)
                    return;
            } else if (!value.IsColor() && value.m_type != Types::kCssDimension &&
                       value.m_type != Types::kCssPercentage) {
                return;
            }
        }
    }
    e.AppendAll(kIds, lists);
}

void ExpandTransition(CExpansion& e) {
    enum { kProperty, kDuration };
    static constexpr std::int32_t kIds[] = {kTransitionProperty, kTransitionDuration};
    std::array<List, 2> lists;
    if (BeginLists(e.m_value, lists) == Start::kClassify) {
        int times = 0;
        for (const Value& value : e.m_value.m_values) {
            if (value.m_type == Types::kCssKeyword) {
                const std::uint16_t id = value.GetId();
                const bool ignored = (id >= kKwEase && id <= kKwStepEnd) || id == kKwStart || id == kKwEnd ||
                                     (id >= kKwJumpStart && id <= kKwJumpBoth);
                if (!ignored && lists[kProperty].empty())
                    lists[kProperty].m_values.push_back(value);
            } else if (IsTime(value)) {
                // The second time is the delay, which is not kept.
                if (++times > 2)
                    return;
                if (times == 1)
                    lists[kDuration].m_values.push_back(value);
            } else if (value.m_type != Types::kCssNumber) {
                return;
            }
        }
    }
    e.AppendAll(kIds, lists);
}

bool IsShorthand(std::int32_t id) {
    switch (id) {
    case kAnimation:
    case kBackground:
    case kBorder:
    case kBorderLeft:
    case kBorderRight:
    case kBorderTop:
    case kBorderBottom:
    case kOutline:
    case kBorderColor:
    case kBorderStyle:
    case kBorderWidth:
    case kMargin:
    case kPadding:
    case kFont:
    case kOverflow:
    case kTextDecoration:
    case kTransition: return true;
    default: return false;
    }
}

}  // namespace

void CCssEngine::ExpandShorthand(CssStyleRule& rule, std::size_t declaration, CssComputedStyle* style) {
    std::vector<CssDeclaration>& declarations = rule.m_declarations.m_declarations;
    if (declaration >= declarations.size())
        return;
    const std::int32_t id = declarations[declaration].m_property;
    if (!IsShorthand(id))
        return;
    CExpansion expansion(declarations[declaration].m_value, style);
    switch (id) {
    case kAnimation: ExpandAnimation(expansion); break;
    case kBackground: ExpandBackground(expansion); break;
    case kFont: ExpandFont(expansion); break;
    case kOverflow: ExpandOverflow(expansion); break;
    case kTextDecoration: ExpandTextDecoration(expansion); break;
    case kTransition: ExpandTransition(expansion); break;
    case kBorderColor:
    case kBorderStyle:
    case kBorderWidth:
    case kMargin:
    case kPadding: ExpandBoxSides(expansion, id); break;
    default: ExpandBorder(expansion, id); break;
    }
    expansion.AppendTo(rule);
}
