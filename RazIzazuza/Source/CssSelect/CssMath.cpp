// Reduction of math function arguments after the calculation trees of CSS
// Values and Units 4: products and inversions, negations, sums, groups, then
// simplification of values of the same unit. Every step builds new item
// vectors, so a long expression costs time in proportion to its length.
#include "CssSelect/CssMath.h"

#include <unordered_map>

#include "CssSelect/CssPropertyGroups.h"

using Types = CCssEngineTypes;
using Node = Types::CssMathNode;
using NodePtr = std::unique_ptr<Node>;
using Nodes = std::vector<NodePtr>;

namespace {

// Bounds the recursion. BuildMathTree gives the outermost group depth 0 and returns null above 32,
// so 33 nested levels fit; ReduceMathTree recurses once per nested group and is bounded with it.
constexpr int kMaxDepth = 32;

// Runs on over all expressions of the thread and is not set back here, so the cost of one
// expression is the difference of two readings.
thread_local std::uint64_t t_mathSteps = 0;

void Step(std::size_t count = 1) { t_mathSteps += count; }

// Copies the value but leaves m_consumed at 0. For an operator that zero is what marks it as still
// raw, that is, not yet taken up by a reduction step.
NodePtr Leaf(const Types::CssComponentValue& value) {
    auto node = std::make_unique<Node>();
    node->m_value.m_type = value.m_type;
    node->m_value.m_unit = value.m_unit;
    node->m_value.m_text = value.m_text;
    node->m_value.m_payload = value.m_payload;
    return node;
}

// Matches a raw operator of whatever code, while the member of the same name asks for one code. A
// null node is neither a raw operator nor a value item.
bool IsRawOperator(const NodePtr& node) {
    return node && node->m_consumed == 0 && node->m_value.m_type == Types::kCssOperator;
}

// Groups and operator nodes already built count as values too, so a parenthesised factor can stand
// in a product run.
bool IsValueItem(const NodePtr& node) { return node && !IsRawOperator(node); }

bool IsNumericLeaf(const Node& node) { return node.m_value.IsNumeric() && node.m_children.empty(); }

// An inversion of a dimension or percentage left standing, kept with its
// child so that the product can cancel its unit.
bool IsUnitInversion(const Node& node) {
    // An inverted plain number does not count: SimplifyMathNode turns that into a number, so it
    // has no unit to cancel.
    return node.IsOperatorNode(Types::kCssOpDivide) && node.m_children.size() == 1 && node.m_children[0] &&
           (node.m_children[0]->m_value.m_type == Types::kCssDimension ||
            node.m_children[0]->m_value.m_type == Types::kCssPercentage);
}

}  // namespace

std::uint64_t CssMathStepsOnThisThread() { return t_mathSteps; }

// Sets m_consumed to 1 because the code alone is ambiguous: a "+" of the input and a sum node both
// carry kCssOpPlus.
std::unique_ptr<Node> Node::MakeOperator(int code) {
    auto node = std::make_unique<Node>();
    node->m_value = CssComponentValue::Operator(code);
    node->m_consumed = 1;
    return node;
}

// ---- Building --------------------------------------------------------------------------------

std::unique_ptr<Node> Types::BuildMathTree(const CssComponentList& items, std::size_t& index, int depth) {
    // Expects index on the opening parenthesis. A group that closes leaves index on its ")", and
    // the caller's own loop increment then steps past it; an unclosed group leaves index at
    // items.size().
    if (depth > kMaxDepth)
        return nullptr;
    auto group = std::make_unique<Node>();
    group->m_value.m_type = kCssGroup;
    ++index;
    for (; index < items.size(); ++index) {
        Step();
        const CssComponentValue& item = items[index];
        if (item.m_type == kCssOperator && item.GetId() == kCssOpOpen) {
            if (NodePtr nested = BuildMathTree(items, index, depth + 1))
                group->m_children.push_back(std::move(nested));
            // An unclosed inner group ran to the end: so does this one.
            if (index >= items.size())
                break;
        } else if (item.m_type == kCssOperator && item.GetId() == kCssOpClose) {
            return group;
        } else {
            group->m_children.push_back(Leaf(item));
        }
    }
    // Running out of items closes the group implicitly, so "(1 + 2" gives the same tree as "(1 +
    // 2)".
    return group;
}

// Yields the flat top level, with each parenthesis folded into one group node. The seven items of
// "2 * (3 + 4)" become three nodes: the leaf 2, the raw "*" and a group of 3, "+" and 4.
std::vector<std::unique_ptr<Node>> Types::MakeMathNodes(const CssComponentList& items) {
    Nodes nodes;
    nodes.reserve(items.size());
    for (std::size_t index = 0; index < items.size(); ++index) {
        Step();
        const CssComponentValue& item = items[index];
        if (item.m_type == kCssOperator && item.GetId() == kCssOpOpen)
            nodes.push_back(BuildMathTree(items, index, 0));
        else
            nodes.push_back(Leaf(item));
    }
    return nodes;
}

// Tells success from an expression left open. ReduceMathTree can return a non-null root that is
// still an operator, as for 2px + 3%, so testing the pointer alone is not enough.
bool Types::IsResolvedMath(const CssMathNode* root) {
    return root && root->m_consumed == 1 && root->m_value.IsNumeric() && root->m_children.empty();
}

// ---- Reducing --------------------------------------------------------------------------------

std::unique_ptr<Node> Types::ReduceMathTree(const CssComponentList& items, const CssInitialValue& property,
                                            std::vector<std::unique_ptr<CssMathNode>>& nodes) {
    // 1. Products: runs of value (* or /) value ..., each "/" with its item an inversion.
    Nodes products;
    // The nodes are moved out of the caller's vector, which step 1 leaves empty. That holds even
    // when the result is null, so a second attempt needs fresh nodes from MakeMathNodes.
    products.reserve(nodes.size());
    const std::size_t count = nodes.size();
    for (std::size_t i = 0; i < count;) {
        Step();
        // A run starts only with a complete value, operator, value triple. In "2 *" the "*" stays
        // in the list, becomes a childless product under the sum, and SimplifyMathNode answers
        // null for it.
        const bool run = IsValueItem(nodes[i]) && i + 2 < count && IsRawOperator(nodes[i + 1]) &&
                         (nodes[i + 1]->m_value.GetId() == kCssOpTimes || nodes[i + 1]->m_value.GetId() == kCssOpDivide) &&
                         IsValueItem(nodes[i + 2]);
        if (!run) {
            products.push_back(std::move(nodes[i]));
            ++i;
            continue;
        }
        NodePtr product = Node::MakeOperator(kCssOpTimes);
        product->AddChild(std::move(nodes[i]));
        std::size_t j = i + 1;
        // Takes operator and value in pairs, so a chain becomes one flat product instead of nested
        // ones. "6 / 2 * 3" gives a product of 6, the inversion of 2, and 3; as the division sits
        // in its own factor, the result is 6 * 0.5 * 3 = 9.
        while (j + 1 < count && IsRawOperator(nodes[j]) &&
               (nodes[j]->m_value.GetId() == kCssOpTimes || nodes[j]->m_value.GetId() == kCssOpDivide) &&
               IsValueItem(nodes[j + 1])) {
            Step();
            if (nodes[j]->m_value.GetId() == kCssOpDivide) {
                NodePtr invert = Node::MakeOperator(kCssOpDivide);
                invert->AddChild(std::move(nodes[j + 1]));
                product->AddChild(std::move(invert));
            } else {
                product->AddChild(std::move(nodes[j + 1]));
            }
            j += 2;
        }
        products.push_back(std::move(product));
        i = j;
    }
    nodes.clear();

    // 2. Negations: a "-" before an item wraps that item.
    Nodes list;
    list.reserve(products.size());
    for (std::size_t i = 0; i < products.size(); ++i) {
        Step();
        // Products must be built before this step so that the minus wraps a whole product. "5 - 3
        // * 2" becomes 5 and the negation of (3 * 2), which sums to 5 + -6 = -1. A "-" at the end
        // has nothing to wrap and stays raw.
        if (products[i] && products[i]->IsRawOperator(kCssOpMinus) && i + 1 < products.size()) {
            NodePtr negate = Node::MakeOperator(kCssOpMinus);
            if (products[i + 1])
                negate->AddChild(std::move(products[i + 1]));
            list.push_back(std::move(negate));
            ++i;
        } else {
            list.push_back(std::move(products[i]));
        }
    }
    products.clear();

    // 3. One item left: parentheses around one value come off.
    NodePtr root;
    bool unwrapped = false;
    // Peels one layer per round: "((5px))" goes from group to group to the leaf 5px. A group with
    // several children, such as "(1 + 2)", stops the loop and is left for step 5.
    while (list.size() == 1 && list[0] && (list[0]->IsOperatorNode(kCssOpTimes) || list[0]->IsGroup()) &&
           list[0]->m_children.size() == 1 && list[0]->m_children[0]) {
        NodePtr child = std::move(list[0]->m_children[0]);
        // The child may become the root, and IsResolvedMath accepts only a consumed root.
        child->m_consumed = 1;
        list[0] = std::move(child);
        unwrapped = true;
    }
    // A group may not become the root itself, because ReduceMathGroups reduces the children of the
    // node it gets and not that node. It goes under a sum instead.
    if (unwrapped && !list[0]->IsGroup()) {
        root = std::move(list[0]);
    } else {
        // 4. The sum of the terms.
        root = Node::MakeOperator(kCssOpPlus);
        for (NodePtr& item : list) {
            Step();
            if (!item)
                continue;
            // The "+" signs can go because adding is what the enclosing sum node does; subtraction
            // is already held in the negations.
            if (item->IsRawOperator(kCssOpPlus))
                continue;
            // An operand that takes no part in arithmetic, such as a keyword, ends the reduction
            // with null. Operators left over from steps 1 and 2 pass here and fail later in
            // SimplifyMathNode.
            if (item->m_value.m_type == kCssOperator || IsNumericLeaf(*item) || item->IsGroup())
                root->AddChild(std::move(item));
            else
                return nullptr;
        }
    }
    list.clear();

    // 5. Groups below the root, 6. simplification, 7. the result.
    ReduceMathGroups(items, property, *root);
    // The answer may point to a node below the root, so its value is copied before clearing the
    // children destroys it. For 1px + 2px the answer is the merged child 3px, and the root turns
    // from a sum into that leaf.
    if (Node* answer = SimplifyMathNode(items, *root, property); answer && answer != root.get()) {
        CssComponentValue value = answer->m_value;
        root->m_children.clear();
        root->m_value = std::move(value);
    } else if (answer) {
        // A solved product holds its result in m_value but still has its factors; they must go,
        // since IsResolvedMath wants no children. A root still open keeps just its operator.
        root->m_children.clear();
    }
    return root;
}

void Types::ReduceMathGroups(const CssComponentList& items, const CssInitialValue& property, CssMathNode& node) {
    for (NodePtr& child : node.m_children) {
        Step();
        if (!child)
            continue;
        if (child->IsGroup()) {
            // The reduction of the group's own items reduced the groups below it too.
            Nodes inner = std::move(child->m_children);
            // The result can be null, for instance for a group with a keyword in it. The null
            // stays as the child and makes SimplifyMathNode give up at every level above.
            child = ReduceMathTree(items, property, inner);
            if (child)
                child->m_consumed = 1;
        } else {
            ReduceMathGroups(items, property, *child);
        }
    }
}

// ---- Simplifying -----------------------------------------------------------------------------

Types::CssMathNode* Types::SimplifyMathNode(const CssComponentList& items, CssMathNode& node,
                                            const CssInitialValue& property) {
    if (node.m_value.IsNumeric() && node.m_children.empty()) {
        // Gives a unitless zero the unit of its neighbours. With a property unit of px, "0 + 5px"
        // becomes 0px + 5px and merges to 5px; as a plain number the zero would stay a second
        // term.
        if (node.m_value.m_type == kCssNumber && node.m_value.GetNumber() == 0.0 && property.m_lengthKind != 0)
            node.m_value = CssComponentValue::Dimension(0.0, property.m_unit);
        return &node;
    }
    if (node.m_value.m_type != kCssOperator)
        return &node;

    // A zero factor or divisor stays the number 0: only a zero that stands for
    // the whole value or a term takes the property's unit (10px / 0 is 0px).
    const bool factors = node.IsOperatorNode(kCssOpTimes) || node.IsOperatorNode(kCssOpDivide);
    // Children are simplified before their parent, so the switch below sees operands that are
    // either final values or operators left open. One null answer ends the whole expression.
    for (NodePtr& child : node.m_children) {
        Step();
        if (!child)
            return nullptr;
        // In "0 * 5px" the zero has to stay a number. As 0px it would make a product of two
        // lengths, which SimplifyMathProduct cannot express as one value.
        Node* answer = factors && IsNumericLeaf(*child) ? child.get() : SimplifyMathNode(items, *child, property);
        if (!answer)
            return nullptr;
        if (answer != child.get()) {
            // Copied first, since the answer lives among the children that the next statement
            // destroys.
            CssComponentValue value = answer->m_value;
            child->m_children.clear();
            child->m_value = std::move(value);
        } else if (!IsUnitInversion(*child)) {
            // Makes a solved product a real leaf, which SimplifyMathSum requires of its terms. An
            // inversion such as 1 / 2px keeps its child because the product above still has to
            // read the 2px.
            child->m_children.clear();
        }
    }

    switch (node.m_value.GetId()) {
    case kCssOpPlus:
        // A sum has no children when it comes from empty parentheses, or from an inner group that
        // stayed open and lost its terms in ReduceMathTree. Either way there is no value to give.
        if (node.m_children.empty())
            return nullptr;
        SimplifyMathSum(node);
        // With one term left the answer is that child, not this node, and the caller copies its
        // value up. With several, the sum stays an operator and counts as unresolved.
        return node.m_children.size() == 1 ? node.m_children[0].get() : &node;
    case kCssOpMinus: {
        if (node.m_children.empty())
            return nullptr;
        Node& child = *node.m_children[0];
        if (child.m_value.IsNumeric()) {
            CssComponentValue value = child.m_value;
            value.SetNumber(-value.GetNumber());
            node.m_children.clear();
            node.m_value = std::move(value);
            return &node;
        }
        if (child.IsOperatorNode(kCssOpMinus))
            return nullptr;
        return &node;
    }
    case kCssOpTimes: {
        if (node.m_children.empty())
            return nullptr;
        // Plain numbers multiply into the first of them.
        Step(node.m_children.size());
        Node* first = nullptr;
        std::size_t numbers = 0;
        for (const NodePtr& factor : node.m_children)
            if (factor->m_value.m_type == kCssNumber && ++numbers == 1)
                first = factor.get();
        // For 2 * 3px * 4 the first number becomes 8 and the 4 is dropped, leaving 8 and 3px, from
        // which SimplifyMathProduct makes 24px.
        if (numbers >= 2) {
            Step(2 * node.m_children.size());
            double product = 1.0;
            // Multiplies from the last factor to the first. Floating-point results depend on the
            // order, so turning the loop round can change the last digits.
            for (auto at = node.m_children.rbegin(); at != node.m_children.rend(); ++at)
                if ((*at)->m_value.m_type == kCssNumber)
                    product *= (*at)->m_value.GetNumber();
            first->m_value.SetNumber(product);
            Nodes kept;
            kept.reserve(node.m_children.size());
            for (NodePtr& factor : node.m_children)
                if (factor.get() == first || factor->m_value.m_type != kCssNumber)
                    kept.push_back(std::move(factor));
            node.m_children = std::move(kept);
        }
        // The result can be ignored: on failure m_value is still the product operator, which a sum
        // does not merge and IsResolvedMath refuses.
        SimplifyMathProduct(node);
        return &node;
    }
    case kCssOpDivide: {
        if (node.m_children.empty())
            return nullptr;
        Node& child = *node.m_children[0];
        // A number is inverted at once, 4 to 0.25. A dimension or percentage falls through and
        // stays an inversion, as there is no unit for "one per px".
        if (child.m_value.m_type == kCssNumber) {
            CssComponentValue value = child.m_value;
            const double number = value.GetNumber();
            // Division by zero gives 0, not an infinity.
            value.SetNumber(number == 0.0 ? 0.0 : 1.0 / number);
            node.m_children.clear();
            node.m_value = std::move(value);
            return &node;
        }
        if (child.IsOperatorNode(kCssOpDivide) && !IsUnitInversion(child))
            return nullptr;
        return &node;
    }
    default: return nullptr;
    }
}

// Adds up terms of equal unit into the first of them and keeps the order of the rest: 1px + 2% +
// 3px becomes 4px + 2%. Units are not converted into each other, and operators left open stay as
// separate terms.
void Types::SimplifyMathSum(CssMathNode& node) {
    // Terms of each unit (67 percentages, 68 numbers), in order.
    std::unordered_map<std::uint8_t, std::vector<std::size_t>> byUnit;
    byUnit.max_load_factor(1.0f);
    Step(2 * node.m_children.size());
    for (std::size_t i = 0; i < node.m_children.size(); ++i) {
        const CssComponentValue& value = node.m_children[i]->m_value;
        if (node.m_children[i]->m_children.empty() && value.IsNumeric())
            byUnit[value.m_type == kCssNumber ? std::uint8_t{kCssUnitNumber} : value.m_unit].push_back(i);
    }
    std::vector<bool> removed(node.m_children.size(), false);
    bool any = false;
    // The map's iteration order is unspecified but has no effect here, because each unit writes to
    // its own terms and the order of the output comes from the children.
    for (const auto& [unit, terms] : byUnit) {
        if (terms.size() < 2)
            continue;
        double total = 0.0;
        for (auto at = terms.rbegin(); at != terms.rend(); ++at)
            total += node.m_children[*at]->m_value.GetNumber();
        node.m_children[terms.front()]->m_value.SetNumber(total);
        for (std::size_t k = 1; k < terms.size(); ++k)
            removed[terms[k]] = true;
        any = true;
    }
    if (!any)
        return;
    Nodes kept;
    kept.reserve(node.m_children.size());
    for (std::size_t i = 0; i < node.m_children.size(); ++i)
        if (!removed[i])
            kept.push_back(std::move(node.m_children[i]));
    node.m_children = std::move(kept);
}

// Returns true once m_value holds the result; the factors stay in place for the caller to clear.
// On false m_value is unchanged, so the node remains an open product.
bool Types::SimplifyMathProduct(CssMathNode& node) {
    if (node.m_children.empty()) {
        node.m_value = CssComponentValue::Number(1.0);
        return true;
    }
    struct UnitCount {
        int factors = 0;
        int inverses = 0;
        std::uint8_t type = 0;
    };
    std::unordered_map<std::uint8_t, UnitCount> units;
    units.max_load_factor(1.0f);
    Step(node.m_children.size());
    double product = 1.0;
    // Gathers the number and the balance of units in one pass. 10px * 6px / 3px gives 10 * 6 / 3 =
    // 20 with two factors and one inverse of px, so one px is left and the result is 20px.
    for (const NodePtr& factor : node.m_children) {
        const CssComponentValue& value = factor->m_value;
        if (value.IsNumeric()) {
            product *= value.GetNumber();
            if (value.m_type != kCssNumber) {
                UnitCount& count = units[value.m_unit];
                ++count.factors;
                count.type = value.m_type;
            }
        } else if (IsUnitInversion(*factor)) {
            // An inverted dimension cancels one factor of its unit.
            const CssComponentValue& inverted = factor->m_children[0]->m_value;
            const double divisor = inverted.GetNumber();
            // Follows the rule for plain numbers: a zero divisor makes the product 0.
            product = divisor == 0.0 ? 0.0 : product / divisor;
            UnitCount& count = units[inverted.m_unit];
            ++count.inverses;
            if (!count.type)
                count.type = inverted.m_type;
        } else {
            // Anything else, an inversion of what stayed open included.
            return false;
        }
    }
    int remaining = 0;
    std::uint8_t unit = 0, type = 0;
    for (const auto& [key, count] : units) {
        // More inverses than factors would leave a unit below the line, as in 2 / 1px, which no
        // component value can hold.
        if (count.inverses > count.factors)
            return false;
        const int left = count.factors - count.inverses;
        if (left > 0) {
            // unit and type may be overwritten by a later entry, but they are read only when
            // remaining is 1, and then a single unit has set them.
            remaining += left;
            unit = key;
            type = count.type;
        }
    }
    // All units cancelled, so 10px / 2px is the plain number 5.
    if (remaining == 0) {
        node.m_value = CssComponentValue::Number(product);
        return true;
    }
    // Two or more units left, as in 2px * 3px or 2px * 3%, have no single-value form.
    if (remaining != 1)
        return false;
    CssComponentValue value;
    value.m_type = type;
    value.m_unit = unit;
    value.SetNumber(product);
    node.m_value = std::move(value);
    return true;
}
