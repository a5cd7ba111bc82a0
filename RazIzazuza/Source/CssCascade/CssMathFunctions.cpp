// calc(), min(), max() and clamp() of a computed value: the arguments,
// already resolved, reduced to one number of one unit, or the value left
// invalid (calc, min, max) or as it stands (clamp).
#include <algorithm>
#include <limits>
#include <utility>

#include "CssCascade/CssEngine.h"
#include "CssSelect/CssMath.h"

namespace {

using Types = CCssEngineTypes;
using List = Types::CssComponentList;
using Value = Types::CssComponentValue;

// The items of a math value: a marker's arguments, else what follows it.
struct MathItems {
    const List* list = nullptr;
    std::size_t begin = 0;
};

MathItems ItemsOf(const List& list) {
    if (!list.empty() && list[0].m_type == Types::kCssFunction)
        return list[0].m_children ? MathItems{list[0].m_children.get(), 0} : MathItems{&list, 1};
    return {&list, 0};
}

// A numeric leaf with nothing below it.
bool IsMathValue(const Types::CssMathNode* node) {
    return node && node->m_children.empty() &&
           (node->m_value.m_type == Types::kCssDimension || node->m_value.m_type == Types::kCssPercentage ||
            node->m_value.m_type == Types::kCssNumber);
}

Value ValueOfUnit(std::uint8_t unit, double number) {
    if (unit == Types::kCssUnitPercent)
        return Value::Percentage(number);
    if (unit == Types::kCssUnitNumber)
        return Value::Number(number);
    return Value::Dimension(number, unit);
}

void SetSingle(List& list, Value value) {
    list.m_values.clear();
    list.m_values.push_back(std::move(value));
}

void SetInvalid(List& list) { SetSingle(list, Value()); }

// The unit key under which a sum adds terms (numbers have their own).
std::uint8_t SumUnit(const Value& term) {
    return term.m_type == Types::kCssNumber ? std::uint8_t{Types::kCssUnitNumber} : term.m_unit;
}

// The commonest calc(), numeric terms joined by + and -, added without
// building its tree, with the tree's exact answer: a zero number takes the
// property's unit, a minus negates the term after it, and the terms (all of
// one unit, else the tree is asked) are added from the last to the first.
// False when the items have any other shape.
bool SumOfTerms(const List& list, std::size_t begin, const Types::CssInitialValue& descriptor, Value& result) {
    const std::size_t end = list.size();
    if (begin >= end || (end - begin) % 2 == 0)
        return false;
    const auto term = [&](std::size_t at, bool negate, Value& out) {
        const Value& item = list[at];
        if (!item.IsNumeric() || item.m_children)
            return false;
        out.m_type = item.m_type;
        out.m_unit = item.m_unit;
        out.m_payload = item.m_payload;
        if (out.m_type == Types::kCssNumber && out.GetNumber() == 0.0 && descriptor.m_lengthKind != 0) {
            out.m_type = Types::kCssDimension;
            out.m_unit = descriptor.m_unit;
        }
        if (negate)
            out.SetNumber(-out.GetNumber());
        return true;
    };
    Value first;
    if (!term(begin, false, first))
        return false;
    if (end - begin == 1) {
        result = std::move(first);
        return true;
    }
    // Operators and terms checked first: the sum runs backwards.
    for (std::size_t at = begin + 1; at < end; at += 2) {
        const Value& op = list[at];
        if (op.m_type != Types::kCssOperator || (op.GetId() != Types::kCssOpPlus && op.GetId() != Types::kCssOpMinus))
            return false;
    }
    double total = 0.0;
    for (std::size_t at = end - 1;; at -= 2) {
        Value each;
        if (!term(at, at > begin && list[at - 1].GetId() == Types::kCssOpMinus, each) ||
            SumUnit(each) != SumUnit(first))
            return false;
        total += each.GetNumber();
        if (at == begin)
            break;
    }
    first.SetNumber(total);
    result = std::move(first);
    return true;
}

// min() with `less`, max() without.
void ComputeExtreme(Types::CssPropertyValue& value, const Types::CssInitialValue& descriptor, bool less) {
    double best = less ? std::numeric_limits<double>::max() : std::numeric_limits<double>::lowest();
    std::uint8_t unit = 0;
    bool single = true;
    std::size_t count = 0;
    for (const List& argument : CCssEngine::SplitArguments(value.m_computed)) {
        const auto node = CCssEngine::EvaluateMathList(argument, descriptor);
        if (!IsMathValue(node.get()))
            continue;
        const double number = node->m_value.GetNumber();
        if (count++ == 0)
            unit = node->m_value.m_unit;
        else if (node->m_value.m_unit != unit)
            single = false;
        if (less ? number < best : number > best)
            best = number;
    }
    if (count > 0 && single)
        SetSingle(value.m_computed, ValueOfUnit(unit, best));
    else
        SetInvalid(value.m_computed);
}

}  // namespace

std::unique_ptr<CCssEngine::CssMathNode> CCssEngine::EvaluateMathList(const CssComponentList& list,
                                                                      const CssInitialValue& descriptor) {
    const MathItems items = ItemsOf(list);
    if (items.begin >= items.list->size())
        return nullptr;
    CssComponentList own;
    const CssComponentList* source = items.list;
    if (items.begin > 0) {
        own.m_values.assign(items.list->m_values.begin() + static_cast<std::ptrdiff_t>(items.begin),
                            items.list->m_values.end());
        source = &own;
    }
    std::vector<std::unique_ptr<CssMathNode>> nodes = MakeMathNodes(*source);
    return ReduceMathTree(*source, descriptor, nodes);
}

std::vector<CCssEngine::CssComponentList> CCssEngine::SplitArguments(const CssComponentList& list) {
    std::vector<CssComponentList> arguments;
    const MathItems items = ItemsOf(list);
    if (items.begin >= items.list->size())
        return arguments;
    arguments.emplace_back();
    int depth = 0;
    for (std::size_t i = items.begin; i < items.list->size(); ++i) {
        const CssComponentValue& item = (*items.list)[i];
        if (item.m_type == kCssOperator) {
            if (item.GetId() == kCssOpOpen)
                ++depth;
            else if (item.GetId() == kCssOpClose && depth > 0)
                --depth;
            else if (item.GetId() == kCssOpComma && depth == 0) {
                arguments.emplace_back();
                continue;
            }
        }
        arguments.back().m_values.push_back(item);
    }
    return arguments;
}

void CCssEngine::ComputeCalc(CssPropertyValue& value, const CssInitialValue& descriptor) {
    const MathItems items = ItemsOf(value.m_computed);
    Value sum;
    if (SumOfTerms(*items.list, items.begin, descriptor, sum)) {
        SetSingle(value.m_computed, ValueOfUnit(sum.m_unit, sum.GetNumber()));
        return;
    }
    const auto node = EvaluateMathList(value.m_computed, descriptor);
    if (IsMathValue(node.get()))
        SetSingle(value.m_computed, ValueOfUnit(node->m_value.m_unit, node->m_value.GetNumber()));
    else
        SetInvalid(value.m_computed);
}

void CCssEngine::ComputeMin(CssPropertyValue& value, const CssInitialValue& descriptor) {
    ComputeExtreme(value, descriptor, true);
}

void CCssEngine::ComputeMax(CssPropertyValue& value, const CssInitialValue& descriptor) {
    ComputeExtreme(value, descriptor, false);
}

void CCssEngine::ComputeClamp(CssPropertyValue& value, const CssInitialValue& descriptor) {
    const std::vector<CssComponentList> arguments = SplitArguments(value.m_computed);
    if (arguments.size() != 3)
        return;
    double numbers[3];
    std::uint8_t unit = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto node = EvaluateMathList(arguments[i], descriptor);
        if (!IsMathValue(node.get()) || (i > 0 && node->m_value.m_unit != unit))
            return;
        unit = node->m_value.m_unit;
        numbers[i] = node->m_value.GetNumber();
    }
    const double clamped = std::max(numbers[0], std::min(numbers[1], numbers[2]));
    SetSingle(value.m_computed, ValueOfUnit(unit, clamped));
}
