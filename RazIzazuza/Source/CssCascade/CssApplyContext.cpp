/*
 * Holds what selector matching and value computation ask of a cascade run: the assumed device, a
 * counting filter of ancestor hashes, and of-type positions cached per sibling list. SetUpRun
 * comes first, since it picks the viewport and clears the filter. CountUp and CountDown then
 * bracket the matching of an element's children, both going through the same stored hashes. The
 * value context only reads the containing block it points at.
 */
#include "CssCascade/CssApplyContext.h"

#include "CssCascade/CssStyleCache.h"
#include "CssParse/CssTables.h"
#include "CssSelect/CssComputedStyle.h"
#include "CssSelect/CssElement.h"
#include "Prefs/Prefs.h"

using Context = CCssEngineTypes::CssApplyContext;

Context::CssApplyContext() {
    SetDevice(kModeDesktop);
}
Context::~CssApplyContext() = default;

// Only the exact mobile value selects mobile; a mode word with further bits set, such as 0x22,
// falls back to desktop.
void Context::SetDevice(std::int32_t mode) {
    static const std::uint16_t fine = CssLookupKeyword("fine");
    static const std::uint16_t coarse = CssLookupKeyword("coarse");
    static const std::uint16_t hover = CssLookupKeyword("hover");
    static const std::uint16_t none = CssLookupKeyword("none");
    const bool mobile = mode == kModeMobile;
    m_mode = mobile ? kModeMobile : kModeDesktop;
    m_devicePixelRatio = mobile ? 2.0 : 1.0;
    m_pointerKeyword = mobile ? coarse : fine;
    m_hoverKeyword = mobile ? none : hover;
}

void Context::SetUpRun(std::int32_t deviceMode) {
    const std::int64_t width = CPrefs::Global().m_canvasWidth.m_value;
    const std::int64_t height = CPrefs::Global().m_canvasHeight.m_value;
    std::int32_t mode = kModeDesktop;
    if (width > 0 && height > 0) {
        mode = width <= 1024 ? kModeMobile : kModeDesktop;
        m_viewportWidth = width;
        m_viewportHeight = height;
    } else if (deviceMode & kModeMobile) {
        mode = kModeMobile;
        m_viewportWidth = 360;
        m_viewportHeight = 800;
    } else {
        m_viewportWidth = 1280;
        m_viewportHeight = 1024;
    }
    m_filter.fill(0);
    SetDevice(mode);
}

const CSmallVector<std::uint32_t, 4>& Context::GetFilterHashes(CssElement& element) {
    // A list already filled is returned unchanged, so CountDown lowers the very bytes CountUp
    // raised.
    if (!element.m_filterHashes.empty() || !element.IsElement())
        return element.m_filterHashes;
    const CssHashedName& id = element.GetId();
    if (!id.IsEmpty())
        element.m_filterHashes.push_back(id.m_hash * 19u);
    for (const CssHashedName& name : element.GetClasses())
        element.m_filterHashes.push_back(name.m_hash);
    element.m_filterHashes.push_back(element.m_localName.m_hash * 13u);
    return element.m_filterHashes;
}

void Context::CountUp(CssElement& element) {
    // Each hash marks two bytes, picked by its bits 0-11 and 16-27: 0x12345678 counts at 0x678 and
    // 0x234.
    for (const std::uint32_t hash : GetFilterHashes(element))
        for (const std::uint32_t at : {hash & 0xFFFu, (hash >> 16) & 0xFFFu})
            if (m_filter[at] != 255)
                ++m_filter[at];
}

void Context::CountDown(CssElement& element) {
    // A byte at 255 has lost its true count. Lowering it could reach 0 while an ancestor still
    // needs it, and a match would be missed; left alone it only costs needless checks.
    for (const std::uint32_t hash : GetFilterHashes(element))
        for (const std::uint32_t at : {hash & 0xFFFu, (hash >> 16) & 0xFFFu})
            if (m_filter[at] != 255 && m_filter[at] != 0)
                --m_filter[at];
}

Context::TypePosition Context::GetTypePosition(const CssElement& element) const {
    const std::vector<CssElement*>* siblings = element.m_siblings;
    if (!siblings || element.m_index < 0 || static_cast<std::size_t>(element.m_index) >= siblings->size())
        return {0, 1};
    auto [entry, added] = m_typePositions.try_emplace(siblings);
    std::vector<TypePosition>& positions = entry->second;
    // A changed length forces a recount, but a list altered at the same length does not, so
    // ForgetSiblings has to drop it.
    if (added || positions.size() != siblings->size()) {
        // One pass for the positions, one for the counts per name.
        positions.assign(siblings->size(), TypePosition());
        std::unordered_map<const UtfString*, std::uint32_t> seen;
        seen.reserve(siblings->size());
        // For p, div, p the indexes come out as 0, 0, 1 and the counts as 2, 1, 2. Names are told
        // apart by pointer, so equal names must share one string.
        for (std::size_t i = 0; i < siblings->size(); ++i)
            positions[i].index = seen[(*siblings)[i]->m_localName.GetPointer()]++;
        for (std::size_t i = 0; i < siblings->size(); ++i)
            positions[i].count = seen[(*siblings)[i]->m_localName.GetPointer()];
    }
    return positions[static_cast<std::size_t>(element.m_index)];
}

// ---- Value context ------------------------------------------------------------------------------

using ValueContext = CCssEngineTypes::CssValueContext;

std::int64_t ValueContext::GetContainingWidth() const {
    return m_containingBlock && !m_containingBlock->m_boxes.empty() ? m_containingBlock->m_boxes.front().m_width : 0;
}

std::int64_t ValueContext::GetContainingHeight() const {
    return m_containingBlock && !m_containingBlock->m_boxes.empty() ? m_containingBlock->m_boxes.front().m_height : 0;
}

bool ValueContext::IsContainingHeightUnknown() const {
    return !m_containingBlock || m_containingBlock->m_heightUnknown != 0;
}
