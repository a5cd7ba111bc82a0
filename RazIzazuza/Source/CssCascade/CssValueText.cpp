// What a hover style changes of the transitioned size properties, as the
// text the computed-style writer puts on the element.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "CssCascade/CssEngine.h"
#include "CssCascade/CssPropertySlots.h"
#include "CssParse/CssTables.h"

namespace {

using Types = CCssEngineTypes;
using Style = Types::CssComputedStyle;
using List = Types::CssComponentList;
using Value = Types::CssComponentValue;

// Numbers are equal unless one is strictly less or greater than the other.
bool SameNumber(double a, double b) { return !(a < b) && !(a > b); }

// Compares only what the type gives meaning to. Texts are compared by pointer, so they have to be
// interned: equal letters at two addresses count as different.
bool SameComponent(const Value& a, const Value& b) {
    if (a.m_type != b.m_type)
        return false;
    switch (a.m_type) {
    case Types::kCssKeyword:
        return a.GetId() == b.GetId() && a.m_text.GetPointer() == b.m_text.GetPointer();
    case Types::kCssString:
    case Types::kCssUrl:
    case Types::kCssFunctionText:
        return a.m_text.GetPointer() == b.m_text.GetPointer();
    case Types::kCssDimension:
        // Units are not converted, so 1in and 96px differ here; computed lengths have normally
        // been brought to px before.
        return a.m_unit == b.m_unit && SameNumber(a.GetNumber(), b.GetNumber());
    case Types::kCssPercentage:
    case Types::kCssNumber:
    case Types::kCssToken:
        return SameNumber(a.GetNumber(), b.GetNumber());
    case Types::kCssColor:
    case Types::kCssComputedColor:
        return a.GetColor() == b.GetColor();
    case Types::kCssOperator:
    case Types::kCssFunction:
        return a.GetId() == b.GetId();
    default:
        // The attr() forms name their attribute by the text.
        if (a.m_type >= 18 && a.m_type <= 23)
            return a.m_text.GetPointer() == b.m_text.GetPointer();
        // For the remaining types having the same type is enough.
        return true;
    }
}

// Order counts, and the size test comes first so that the loop can index both lists.
bool SameList(const List& a, const List& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!SameComponent(a[i], b[i]))
            return false;
    return true;
}

// The test relies on the order of the component types: those up to kCssUnsetCustom are markers,
// not values. An empty list is a real value only for a custom property.
bool HoldsRealValue(const List& list, std::int32_t id) {
    if (list.empty())
        return id == Types::kCssPropertyCustom;
    return list[0].m_type > Types::kCssUnsetCustom;
}

// One name per property id: the shortest of the table's names for it (the
// physical one), the first in byte order on ties.
const std::string& PropertyName(std::int32_t id) {
    // Built once, at the first call, and indexed by property id. References into it stay valid for
    // the rest of the run.
    static const std::array<std::string, CssPropertySlots::kPropertyIds> names = [] {
        std::array<std::string, CssPropertySlots::kPropertyIds> table;
        for (const auto& [name, nameId] : CCssEngine::LookupPropertyId()) {
            // Ids that do not fit the array are dropped, and the lookup below answers with an
            // empty name for them.
            if (nameId < 0 || static_cast<std::size_t>(nameId) >= table.size())
                continue;
            std::string& slot = table[static_cast<std::size_t>(nameId)];
            // Shortest first, then byte order, makes the choice independent of the order in which
            // the name table is walked.
            if (slot.empty() || name.size() < slot.size() || (name.size() == slot.size() && name < slot))
                slot = name;
        }
        return table;
    }();
    static const std::string none;
    return id >= 0 && static_cast<std::size_t>(id) < names.size() ? names[static_cast<std::size_t>(id)] : none;
}

// Both groups have the same type, so slot i is the same property in each. The skipped slots are
// indexes into that group, not property ids.
template <class Group>
void DescribeGroup(const List& transitions, const Group& normal, const Group& hover,
                   std::initializer_list<std::size_t> skipped, std::string& text) {
    // A hover group that was not modified cannot differ from the normal one, which saves comparing
    // its slots.
    if (!hover.m_modified)
        return;
    for (std::size_t i = 0; i < Group::kCount; ++i) {
        bool skip = false;
        for (const std::size_t slot : skipped)
            skip = skip || slot == i;
        if (!skip)
            CCssEngine::DescribeTransitionChange(transitions, normal[i], hover[i], text);
    }
}

}  // namespace

// Appends the name, the normal value and the hover value, each followed by a space, for every
// transition entry that covers this property. Two matching entries give two records.
void CCssEngine::DescribeTransitionChange(const CssComponentList& transitions, const CssPropertyValue& normal,
                                          const CssPropertyValue& hover, std::string& text) {
    static const std::uint16_t kNone = CssLookupKeyword("none");
    static const std::uint16_t kAll = CssLookupKeyword("all");
    // Only "none" on its own switches transitions off; inside a longer list it is looked up like
    // any other name.
    if (transitions.IsSingle(kCssKeyword) && transitions[0].GetId() == kNone)
        return;
    if (!IsLengthProperty(normal.m_id))
        return;
    const CssComponentList& from = normal.m_computed;
    const CssComponentList& to = hover.m_computed;
    // A change is reported only when both ends hold a value, since a transition needs a start and
    // an end.
    if (SameList(from, to) || !HoldsRealValue(from, normal.m_id) || !HoldsRealValue(to, normal.m_id))
        return;
    const PropertyNameTable& names = LookupPropertyId();
    for (const CssComponentValue& entry : transitions.m_values) {
        std::string name;
        // "all" names no property, so the table's short name is written. Otherwise the name stays
        // as the entry spells it, even if it is an alias.
        if (entry.m_type == kCssKeyword && entry.GetId() == kAll) {
            name = PropertyName(normal.m_id);
        } else {
            if (entry.m_type == kCssKeyword)
                name = entry.GetText();
            else if (entry.m_type == kCssString)
                name = std::string(entry.m_text.View());
            // Names are matched by id, so different spellings of one property all match; unknown
            // names and those of other properties are passed over.
            const auto found = names.find(name);
            if (found == names.end() || found->second != normal.m_id)
                continue;
        }
        text += name;
        text += ' ';
        text += ValueListToText(from);
        text += ' ';
        text += ValueListToText(to);
        text += ' ';
    }
}

// The hover style comes first here, while DescribeGroup takes the normal one first. Both styles
// must hold all six groups, as each is dereferenced.
std::string CCssEngine::DescribeTransitionChanges(const CssComputedStyle& hoverStyle,
                                                  const CssComputedStyle& normalStyle) {
    using Surround = CssComputedStyle::SurroundGroup;
    using Other = CssComputedStyle::OtherNonInheritedGroup;
    // The transition list is taken from the normal style; one set only by the hover style has no
    // influence.
    const CssComponentList& transitions = (*normalStyle.m_otherNonInherited)[Other::kTransitionProperty].m_computed;
    std::string text;
    DescribeGroup(transitions, *normalStyle.m_box, *hoverStyle.m_box, {}, text);
    DescribeGroup(transitions, *normalStyle.m_background, *hoverStyle.m_background, {}, text);
    // The slots in braces are left out even when they changed, here and in the group after it. The
    // order of the calls is the order of the records in the text.
    DescribeGroup(transitions, *normalStyle.m_surround, *hoverStyle.m_surround,
                  {Surround::kBorderColor, Surround::kBorderStyle, Surround::kBorderWidth}, text);
    DescribeGroup(transitions, *normalStyle.m_otherNonInherited, *hoverStyle.m_otherNonInherited,
                  {Other::kOverflow, Other::kTextDecoration, Other::kTransition}, text);
    DescribeGroup(transitions, *normalStyle.m_textInherited, *hoverStyle.m_textInherited, {}, text);
    DescribeGroup(transitions, *normalStyle.m_otherInherited, *hoverStyle.m_otherInherited, {}, text);
    return text;
}
