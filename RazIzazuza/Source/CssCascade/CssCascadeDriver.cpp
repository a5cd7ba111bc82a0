// The cascade of one page: the device of the run, the document's initial
// style, and the depth-first walk below the root element that matches,
// shares or computes, lays out and writes every element's styles.
#include <libxml/tree.h>

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "Check/Validator.h"
#include "Crawl/Web.h"
#include "CssCascade/CssApplyContext.h"
#include "CssCascade/CssEngine.h"
#include "CssCascade/CssStyleCache.h"
#include "CssParse/CssTables.h"
#include "CssSelect/CssStatics.h"
#include "Foundation/DebugLog.h"
#include "Foundation/TextConvert.h"
#include "Html/HtmlValidator.h"
#include "Prefs/RuleSet.h"

namespace {

using Types = CCssEngineTypes;
using Style = Types::CssComputedStyle;
using Element = Types::CssElement;

constexpr int kMaxDepth = 999;
constexpr std::uint32_t kNameFilterFactor = 23;

CCssEngine::ElementObserver& Observer() {
    static CCssEngine::ElementObserver observer;
    return observer;
}

struct DriverNames {
    CssHashedName head{std::string_view("head")};
    CssHashedName style{std::string_view("style")};
    CssHashedName script{std::string_view("script")};
    CssHashedName meta{std::string_view("meta")};
    CssHashedName shadowRoot{std::string_view("qvx-shadow-root")};
};

const DriverNames& Names() {
    static const DriverNames names;
    return names;
}

bool IsRealElement(const Element& element) { return element.m_pseudoElement == 0 && element.IsElement(); }

// Whether the sheet's tree scope is the element's.
bool SheetApplies(const Types::CssStyleSheet& sheet, const Element& element) {
    if (sheet.m_owner.IsNull())
        return element.m_shadowRoot == nullptr;
    if (element.m_shadowHost == &element && sheet.m_owner.GetParent() == element)
        return true;
    return element.m_shadowRoot && element.m_shadowRoot->GetNode() == sheet.m_owner.GetNode();
}

// A later sibling that shares this element's styles reads their custom
// properties through the same map, and passes it on to the next sibling
// that shares its own: a map's owner stays until its parent is finished.
void DropStyles(Element& element) {
    if (element.OwnsCustomProperties())
        return;
    element.m_style.reset();
    element.m_hoverStyle.reset();
    element.m_focusStyle.reset();
    element.m_before.reset();
    element.m_after.reset();
}

// Same blocks in the same order; the sharing hashes tell most lists apart.
bool SameMatchedBlocks(const Element& a, const Element& b) {
    if (a.m_sharingHash == 0 || a.m_sharingHash != b.m_sharingHash || !a.m_matchedRules || !b.m_matchedRules)
        return false;
    return Element::SameBlocks(*a.m_matchedRules, *b.m_matchedRules);
}

// The px value of a length list, truncated; false when it is none.
bool PxValue(const Types::CssComponentList& list, std::int64_t& value) {
    if (!list.IsSingle(Types::kCssDimension) || list[0].m_unit != Types::kCssUnitPx)
        return false;
    value = static_cast<std::int64_t>(list[0].GetNumber());
    return true;
}

// A size pass, then the maximum's and the minimum's when the first box
// breaks the computed px limit (modes: size, maximum, minimum).
template <class Pass>
void SizeWithLimits(Style& style, int sizeMode, Pass pass) {
    using Box = Style::BoxGroup;
    const bool width = sizeMode == Types::CssSizeConstraint::kWidth;
    const auto size = [&] {
        const Types::CssBox& box = style.m_context.GetFirstBox();
        return width ? box.m_width : box.m_height;
    };
    pass(sizeMode);
    std::int64_t limit = 0;
    if (PxValue((*style.m_box)[width ? Box::kMaxWidth : Box::kMaxHeight].m_computed, limit) && limit < size())
        pass(sizeMode + 1);
    if (PxValue((*style.m_box)[width ? Box::kMinWidth : Box::kMinHeight].m_computed, limit) && limit > size())
        pass(sizeMode + 2);
}

// Whether a ::before or ::after makes no box. Before its own cascade runs
// the style holds only what was cascaded; "normal", the initial value,
// computes to none on these two, so a page whose "*, ::before, ::after" rule
// sets anything else does not double its styles.
bool IsContentNone(const Style& style) {
    static const std::uint16_t none = CssLookupKeyword("none");
    static const std::uint16_t normal = CssLookupKeyword("normal");
    static const std::uint16_t initial = CssLookupKeyword("initial");
    static const std::uint16_t unset = CssLookupKeyword("unset");
    const Types::CssPropertyValue& content = (*style.m_otherNonInherited)[Style::OtherNonInheritedGroup::kContent];
    const Types::CssComponentList* list = content.m_winner.m_value ? content.m_winner.m_value : &content.m_computed;
    if (list->empty())
        return true;
    if (!list->IsSingle(Types::kCssKeyword))
        return false;
    const std::uint16_t id = (*list)[0].GetId();
    return id == none || id == normal || id == initial || id == unset;
}

// A style that is not shared reads its parent's custom properties and lies on its line.
void StartStyle(Style& style, const Style& parent) {
    if (style.m_ownCustomProperties) {
        // A ::before or ::after got its declarations while its element was
        // matched, before its parent's map was known: chained now, not lost.
        style.m_ownCustomProperties->m_inherited = parent.m_customProperties;
        style.m_customProperties = style.m_ownCustomProperties.get();
    } else {
        style.m_customProperties = parent.m_customProperties;
    }
    style.m_context.m_lineContext = parent.m_context.m_lineContext;
}

void SetSingleValue(Types::CssPropertyValue& value, Types::CssComponentValue component) {
    value.m_specified = Types::CssComponentList();
    value.m_specified.m_values.push_back(std::move(component));
    value.m_computed = value.m_specified;
}

Types::CssComponentValue CanvasColor(const Types::CssApplyContext& context) {
    const Types::CssApplyContext::Rgba& rgba = context.m_canvasColor;
    return Types::CssComponentValue::Color(Types::kCssComputedColor, rgba[0], rgba[1], rgba[2], rgba[3]);
}

}  // namespace

void CCssEngine::SetElementObserverForTests(ElementObserver observer) { Observer() = std::move(observer); }

void CCssEngine::ApplyStyleSheets(int deviceMode, CValidator* validator) {
    CssApplyContext context;
    context.SetUpRun(deviceMode);
    context.m_validator = dynamic_cast<CHtmlValidator*>(validator);
    ApplyToDocument(context, validator);
}

void CCssEngine::ApplyToDocument(CssApplyContext& context, CValidator* validator) {
    CPerfTimerScope timer(g_theWeb.GetTimer(kTimerApplyCss));
    if (!m_enabled || !validator)
        return;
    const CssHashedName language = GetDocumentLanguage(*validator);
    const CXmlNode html = validator->GetDocument().SelectSingleNode(L"/doc/html");
    if (html.IsNull())
        return;
    const TextSummaryScope textSummaries;
    context.m_styleCache = std::make_unique<CssStyleCache>();
    // Strings of the last page's dictionary are not this page's.
    ForgetDictionary();
    // The page's load found them already.
    m_readers = validator->GetAnnotationReaders();
    m_readNames.Clear();
    auto root = std::make_unique<CssElement>(html, nullptr, nullptr, 0);
    if (root->IsElement()) {
        auto documentStyle = std::make_unique<CssComputedStyle>();
        MakeDocumentStyle(*documentStyle, context);
        root->m_lang = language;
        CascadeElement(context, *root, *documentStyle, documentStyle->m_context, 0);
    }
    for (const WideString& name : m_names) {
        const NarrowString bytes = WideToUtf8(name);
        validator->EnterFilterKey(bytes.data(), bytes.size(), kNameFilterFactor);
    }
}

void CCssEngine::MakeDocumentStyle(CssComputedStyle& style, CssApplyContext& context) {
    // Own groups holding the initial style's values.
    const CssComputedStyle copy(g_cssInitialStyle);
    style.ShareGroupsFrom(copy);

    CssComputedStyle scratch;
    CssPropertyValue& scratchBackground = (*scratch.m_background)[CssComputedStyle::BackgroundGroup::kBackgroundColor];
    SetSingleValue(scratchBackground, CanvasColor(context));
    scratchBackground.m_computed.m_cascade = kCssInitialCascadeWord;
    (*scratch.m_box)[CssComputedStyle::BoxGroup::kPosition].m_computed =
        (*g_cssInitialStyle.m_box)[CssComputedStyle::BoxGroup::kPosition].m_specified;
    CssResolvedColor& scratchColor = scratch.m_colors[CssComputedStyle::kBackgroundColor];
    scratchColor.m_color = context.m_canvasColor[0] | (context.m_canvasColor[1] << 8) |
                           (context.m_canvasColor[2] << 16) |
                           (static_cast<std::uint32_t>(context.m_canvasColor[3]) << 24);
    scratchColor.m_cascade = scratchBackground.m_computed.m_cascade;
    scratchColor.m_parser = scratchBackground.m_computed.m_parser;
    scratchColor.m_source = scratchBackground.m_computed.m_source;

    CssBoxList& boxes = style.m_context;
    CssBox canvas;
    canvas.m_kind = 4;
    canvas.m_width = context.m_viewportWidth;
    canvas.m_height = context.m_viewportHeight;
    boxes.m_boxes.push_back(canvas);
    boxes.m_innerDisplay = 66;  // flow-root
    boxes.m_outerDisplay = 2;
    boxes.m_layoutKind = CssBoxList::kLayoutBlock;
    boxes.m_ownLineContext = std::make_unique<CssLineContext>();
    boxes.m_lineContext = boxes.m_ownLineContext.get();

    using Surround = CssComputedStyle::SurroundGroup;
    using Box = CssComputedStyle::BoxGroup;
    const auto px = [](std::int64_t n) { return CssComponentValue::Dimension(static_cast<double>(n), kCssUnitPx); };
    for (std::size_t side : {Surround::kBorderBottomWidth, Surround::kBorderLeftWidth, Surround::kBorderRightWidth,
                             Surround::kBorderTopWidth})
        SetSingleValue((*style.m_surround)[side], px(0));
    SetSingleValue((*style.m_box)[Box::kWidth], px(context.m_viewportWidth));
    SetSingleValue((*style.m_box)[Box::kHeight], px(context.m_viewportHeight));
    SetSingleValue((*style.m_background)[CssComputedStyle::BackgroundGroup::kBackgroundColor],
                   CanvasColor(context));
    SetSingleValue((*style.m_box)[Box::kDisplay],
                   CssComponentValue::Keyword(CssLookupKeyword("block"), "block"));

    CssElement document{CXmlNode(), nullptr, nullptr, 0};
    document.m_pseudoElement = 84;
    ComputeValues(style, context, document, scratch, style.m_context, nullptr, true);
    style.m_colors[CssComputedStyle::kBackgroundColor] = ComputeBackgroundColor(style, scratch);
}

void CCssEngine::CascadeElement(CssApplyContext& context, CssElement& element, CssComputedStyle& parentStyle,
                                CssBoxList& boxList, int depth) {
    const DriverNames& names = Names();
    const bool real = IsRealElement(element);
    if (depth > kMaxDepth)
        return;
    if (real && element.m_localName.View().substr(0, 4) == "qvx-" && element.m_shadowRoot != &element)
        return;

    // Only a ::before or ::after has its style already. Others wait for the
    // sharing decision: a shared style makes no groups just to give them up.
    if (element.m_style)
        StartStyle(*element.m_style, parentStyle);
    CssLineContext* parentLine = parentStyle.m_context.m_lineContext;

    // Matches are held until the sharing decision: a shared style needs none.
    std::shared_ptr<CssRule> attributeRule;
    std::vector<CssHeldSheet>& held = m_heldSheets;
    std::vector<CssElement::CssDeferredMatch>& heldAttribute = m_heldMatches;
    held.clear();
    heldAttribute.clear();
    if (real && parentStyle.m_visibilityClass != 4) {
        MatchRules(element, g_cssBrowserStyleSheet, context, 1, &held);
        std::uint32_t position = 2;
        for (const CssStyleSheet& sheet : m_sheets)
            if (SheetApplies(sheet, element))
                MatchRules(element, sheet, context, position++, &held);
        HoldStyleAttribute(element, context, attributeRule, heldAttribute);
        if (attributeRule)
            m_attributeRules.push_back(attributeRule);
    }

    // Equal blocks in equal order give equal styles, unless a value depends
    // on the parent's or on attributes the blocks read.
    const std::uint8_t limits =
        element.m_matchedLimits |
        (attributeRule ? static_cast<const CssStyleRule&>(*attributeRule).m_sharingLimits : std::uint8_t{0});
    const CssElement* source = nullptr;
    // An element further away shares when everything its values are computed
    // from is the same: its parent's groups and custom properties, its
    // containing block's size, and its blocks.
    std::optional<CssStyleCache::Inputs> inputs;
    if (!(limits & CssStyleRule::kReadsAttributes)) {
        if (element.m_parent && !(limits & CssStyleRule::kRelativeToParent) &&
            SameMatchedBlocks(element, *element.m_parent)) {
            source = element.m_parent;
        } else if (element.m_siblings && element.m_index > 0 &&
                   static_cast<std::size_t>(element.m_index) <= element.m_siblings->size()) {
            CssElement* sibling = (*element.m_siblings)[static_cast<std::size_t>(element.m_index) - 1];
            if (SameMatchedBlocks(element, *sibling))
                source = sibling;
        }
        if (!source && real && depth > 0 && element.m_matchedRules && context.m_styleCache) {
            inputs.emplace(parentStyle, boxList, attributeRule.get());
            source = context.m_styleCache->Find(element, *inputs);
        }
    }
    if (source)
        element.ShareStylesFrom(*source);
    if (!element.m_style) {
        // Computed, or the source had no style to share.
        element.m_style = std::make_unique<CssComputedStyle>();
        StartStyle(*element.m_style, parentStyle);
    }
    CssComputedStyle* style = element.m_style.get();
    // A shared style reads its source's custom properties, but lies on its own parent's line.
    style->m_context.m_lineContext = parentLine;
    ApplyHeldMatches(element, held, heldAttribute, source);
    held.clear();
    heldAttribute.clear();
    if (source) {
        const std::pair<CssComputedStyle*, const CssComputedStyle*> pairs[] = {
            {style, source->m_style.get()},
            {element.m_focusStyle.get(), source->m_focusStyle.get()},
            {element.m_hoverStyle.get(), source->m_hoverStyle.get()},
        };
        for (const auto& [shared, sourceStyle] : pairs) {
            if (!shared)
                continue;
            shared->ComputePositionFlags(element, parentStyle, false);
            // A sibling's or a cousin's colours may be these; a parent's may be
            // the root's, resolved apart.
            shared->TakeOrResolveColors(source != element.m_parent ? sourceStyle : nullptr, parentStyle);
        }
        ++s_stylesShared;
    } else {
        ++s_stylesComputed;
        CHtmlValidator* validator = context.m_validator;
        style->ShareUnmodifiedGroups(parentStyle);
        style->ComputeSpecifiedValues(parentStyle);
        ComputeValues(*style, context, element, parentStyle, boxList, validator, depth == 0);
        for (CssComputedStyle* state : {element.m_focusStyle.get(), element.m_hoverStyle.get()}) {
            if (!state)
                continue;
            MergeStateCascade(*state, *style);
            state->ShareUnmodifiedGroups(parentStyle);
            state->ComputeSpecifiedValues(parentStyle);
            ComputeValues(*state, context, element, parentStyle, boxList, validator, depth == 0);
        }
    }

    // Display.
    CPage* page = context.m_validator ? context.m_validator->GetPage() : nullptr;
    CssLineContext* ownLine = ResolveDisplayTypes(*style, element, parentStyle, page);
    ComputeVisibilityState(*style, parentStyle);
    const bool laidOut = style->m_visibilityClass != 4 && style->m_context.m_layoutKind > CssBoxList::kLayoutUnsupported;

    // Horizontal geometry.
    if (laidOut) {
        // The position adds the margins: the edges must be there first.
        FillBoxEdges(*style);
        PositionBox(parentLine, style->m_context, boxList);
        SizeWithLimits(*style, CssSizeConstraint::kWidth, [&](int mode) {
            SizeWidth(parentLine, element, *style, boxList, mode);
        });
    }

    // Content: ::before, the children, ::after.
    if (real) {
        const std::int32_t kind = style->m_context.m_layoutKind;
        CssBoxList& childBoxes = kind == CssBoxList::kLayoutOther || kind == CssBoxList::kLayoutInline ||
                                         kind == CssBoxList::kLayoutInlineReplaced
                                     ? boxList
                                     : style->m_context;
        ApplyDeferredMatches(element);
        if (element.m_before && element.m_before->m_style && !IsContentNone(*element.m_before->m_style))
            CascadeElement(context, *element.m_before, *style, childBoxes, depth + 1);

        context.CountUp(element);
        const std::int64_t startLine = parentLine ? parentLine->m_lineCount : 0;
        const std::int64_t startX = parentLine ? parentLine->m_currentX : 0;
        // Every child element's wrapper is made before the first is matched:
        // ":last-child" and the of-type counts need the whole sibling list.
        std::vector<std::unique_ptr<CssElement>> owned;
        std::vector<CssElement*> children;
        // Sized first: grown one push at a time, each list reallocated a few
        // times per parent, a heap block that is a cache miss each.
        std::size_t elementChildren = 0;
        for (xmlNodePtr node = element.GetFirstChild().GetNode(); node; node = node->next)
            elementChildren += node->type == XML_ELEMENT_NODE;
        owned.reserve(elementChildren);
        children.reserve(elementChildren);
        for (CXmlNode node = element.GetFirstChild(); !node.IsNull(); node = node.GetNextSibling()) {
            if (node.GetNodeType() != XML_ELEMENT_NODE)
                continue;
            owned.push_back(std::make_unique<CssElement>(node, &element, &children, static_cast<int>(owned.size())));
            children.push_back(owned.back().get());
            if (owned.back()->m_localName == names.shadowRoot)
                break;
        }
        std::size_t next = 0;
        for (CXmlNode node = element.GetFirstChild(); !node.IsNull(); node = node.GetNextSibling()) {
            const int type = node.GetNodeType();
            if (type == XML_TEXT_NODE) {
                if (childBoxes.m_boxes.empty() || childBoxes.m_boxes.front().m_width <= 0)
                    continue;
                const CssComponentList& whiteSpace =
                    (*style->m_textInherited)[CssComputedStyle::TextInheritedGroup::kWhiteSpace].m_computed;
                const std::string space = whiteSpace.IsSingle(kCssKeyword) ? whiteSpace[0].GetText() : std::string();
                const bool canWrap = space != "nowrap" && space != "pre";
                const TextSize size = MeasureText(node, *style, ~0ULL);
                std::int64_t left = size.width;
                while (left > 0) {
                    const std::int64_t rest = PlaceRun(ownLine, left, size.height, style->m_context,
                                                                          childBoxes, canWrap);
                    if (rest >= left)
                        break;
                    left = rest;
                }
                continue;
            }
            if (type != XML_ELEMENT_NODE)
                continue;
            CssElement& child = *owned[next++];
            const CssHashedName& name = child.m_localName;
            if (name != names.head && name != names.style && name != names.script && name != names.meta)
                CascadeElement(context, child, *style, childBoxes, depth + 1);
            // Written already, and only the last child's styles are read
            // again (by the next sibling's sharing): earlier ones go now, so
            // a page of 100,000 siblings never holds 100,000 styles (owners
            // of custom properties excepted, see DropStyles).
            if (next >= 2)
                DropStyles(*owned[next - 2]);
            if (name == names.shadowRoot)
                break;
        }
        context.CountDown(element);
        context.ForgetSiblings(children);

        if (element.m_after && element.m_after->m_style && !IsContentNone(*element.m_after->m_style))
            CascadeElement(context, *element.m_after, *style, childBoxes, depth + 1);

        FinishChildren(parentLine, *style, ownLine, boxList);
        if (style->m_visibilityClass != 4 && kind == CssBoxList::kLayoutInline && parentLine)
            for (const CssBox& fragment : InlineFragments(parentLine, startLine, startX))
                AddBox(style->m_context, fragment);
        children.clear();
        owned.clear();
    }

    // Vertical geometry.
    if (laidOut) {
        SizeWithLimits(*style, CssSizeConstraint::kHeight, [&](int mode) {
            SizeHeight(parentLine, element, *style, boxList, mode);
        });
        FinishBox(parentLine, style->m_context, boxList);
    }

    if (element.m_focusMark == 0)
        element.m_focusStyle.reset();
    // Finished as a later cousin would take it.
    if (inputs && !source)
        context.m_styleCache->Add(element, *inputs, parentStyle);
    if (real) {
        WriteComputedStyle(element, *this, parentStyle);
        if (Observer())
            Observer()(element, depth);
    }
}
