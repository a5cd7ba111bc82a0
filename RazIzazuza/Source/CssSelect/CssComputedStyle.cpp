#include "CssSelect/CssComputedStyle.h"

#include <cstdlib>
#include <new>
#include <vector>

#include "CssSelect/CssComputedStyleBlocks.h"
#include "CssSelect/CssStatics.h"

using Style = CCssEngineTypes::CssComputedStyle;
using Custom = CCssEngineTypes::CssCustomProperties;

// ---- Custom properties -------------------------------------------------------------------------

const CCssEngineTypes::CssPropertyValue& Custom::UnsetValue() {
    static const CssPropertyValue unset = [] {
        CssPropertyValue value(kCssPropertyCustom);
        CssComponentValue component;
        component.m_type = kCssUnsetCustom;
        value.m_specified.m_values.push_back(std::move(component));
        value.m_specified.m_cascade = kCssInitialCascadeWord;
        return value;
    }();
    return unset;
}

const CCssEngineTypes::CssPropertyValue& Custom::Find(const CCssPooledString& name) const {
    // Chained rather than copied: an element's first custom declaration
    // costs its own declarations, not every custom property in scope.
    for (const CssCustomProperties* map = this; map; map = map->m_inherited) {
        const auto found = map->m_values.find(name);
        if (found == map->m_values.end())
            continue;
        const CssComponentList& computed = found->second->m_computed;
        if (map != this && !computed.empty() && computed[0].m_type == kCssInvalid)
            return UnsetValue();
        return *found->second;
    }
    return UnsetValue();
}

// ---- Group allocation -------------------------------------------------------------------------

namespace {

// Every element makes six groups and gives most of them up at once for shared
// ones: blocks of up to some kilobytes, kept per thread (CssBlocks).
template <class T>
struct CGroupAllocator {
    using value_type = T;
    CGroupAllocator() noexcept = default;
    template <class U>
    CGroupAllocator(const CGroupAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n != 1)
            return static_cast<T*>(::operator new(n * sizeof(T)));
        CssBlocks::CBlockCache<T>* cache = CssBlocks::CBlockCache<T>::ThisThread();
        if (cache && cache->count)
            return static_cast<T*>(cache->blocks[--cache->count]);
        return static_cast<T*>(::operator new(sizeof(T)));
    }
    void deallocate(T* block, std::size_t n) noexcept { CssBlocks::Release<T>(block, n * sizeof(T)); }
    template <class U>
    bool operator==(const CGroupAllocator<U>&) const noexcept { return true; }
    template <class U>
    bool operator!=(const CGroupAllocator<U>&) const noexcept { return false; }
};

// Fresh groups given up unwritten, kept whole for the next style of this
// thread: most elements give up four of their six at once, and a page's
// styles dropped before their groups were written give up all six.
template <class Group>
struct CFreshGroups {
    static constexpr std::size_t kMaxGroups = 1024;
    std::vector<std::shared_ptr<Group>> groups;
    static inline thread_local bool t_gone = false;
    ~CFreshGroups() { t_gone = true; }
    static CFreshGroups* ThisThread() {
        if (t_gone)
            return nullptr;
        static thread_local CFreshGroups fresh;
        return &fresh;
    }
};

template <class Group>
std::shared_ptr<Group> MakeGroup() {
    CFreshGroups<Group>* fresh = CFreshGroups<Group>::ThisThread();
    if (fresh && !fresh->groups.empty()) {
        std::shared_ptr<Group> group = std::move(fresh->groups.back());
        fresh->groups.pop_back();
        return group;
    }
    return std::allocate_shared<Group>(CGroupAllocator<Group>());
}

// The words that differ from a fresh value's, or-ed together: zero when fresh.
std::uint64_t Changes(const CCssEngineTypes::CssValueRef& ref) {
    return reinterpret_cast<std::uintptr_t>(ref.m_value) | reinterpret_cast<std::uintptr_t>(ref.m_source) |
           (ref.m_cascade ^ CCssEngineTypes::kCssNewCascadeWord) | ref.m_parser;
}

std::uint64_t Changes(const CCssEngineTypes::CssComponentList& list) {
    return list.m_values.size() | reinterpret_cast<std::uintptr_t>(list.m_source) |
           (list.m_cascade ^ CCssEngineTypes::kCssNewCascadeWord) | list.m_parser;
}

// Reads only: far cheaper than building a group anew. Each member costs a
// few or-ed words (a comparison of whole groups with a fresh one reads
// twice the bytes, and the kilobytes it reads push the next element's data
// out of the cache). Empty lists that once held values count as fresh.
template <class Group>
bool IsFresh(const Group& group) {
    if (group.m_modified || group.m_resolved)
        return false;
    for (std::size_t i = 0; i < group.size(); ++i) {
        const CCssEngineTypes::CssPropertyValue& member = group[i];
        if (Changes(member.m_uaWinner) | Changes(member.m_winner) | Changes(member.m_specified) |
            Changes(member.m_computed))
            return false;
    }
    return true;
}

// Keeps a group that only the caller holds for the next style when it is in
// its freshly built state.
template <class Group>
[[gnu::noinline]] void KeepIfFresh(std::shared_ptr<Group>& group) noexcept {
    CFreshGroups<Group>* fresh = CFreshGroups<Group>::ThisThread();
    if (fresh && fresh->groups.size() < CFreshGroups<Group>::kMaxGroups && IsFresh(*group)) {
        // Called from the destructor: a list that cannot grow just lets the
        // group go (the group stays where it is when growing fails).
        try {
            fresh->groups.push_back(std::move(group));
        } catch (const std::bad_alloc&) {
        }
    }
}

// Drops the style's reference to a group it is about to replace; a group in
// its freshly built state that no other style holds waits for the next style.
// Most groups a style gives up are shared: they are let go inline.
template <class Group>
void GiveUpGroup(std::shared_ptr<Group>& group) noexcept {
    if (group.use_count() == 1)
        KeepIfFresh(group);
    group.reset();
}

}  // namespace

// ---- Styles ------------------------------------------------------------------------------------

Style::CssComputedStyle()
    : m_box(MakeGroup<BoxGroup>()),
      m_background(MakeGroup<BackgroundGroup>()),
      m_surround(MakeGroup<SurroundGroup>()),
      m_otherNonInherited(MakeGroup<OtherNonInheritedGroup>()),
      m_textInherited(MakeGroup<TextInheritedGroup>()),
      m_otherInherited(MakeGroup<OtherInheritedGroup>()),
      m_customProperties(&g_cssEmptyCustomProperties) {}

Style::CssComputedStyle(SharedGroups, const CssComputedStyle& source)
    : m_box(source.m_box),
      m_background(source.m_background),
      m_surround(source.m_surround),
      m_otherNonInherited(source.m_otherNonInherited),
      m_textInherited(source.m_textInherited),
      m_otherInherited(source.m_otherInherited),
      m_customProperties(source.m_customProperties) {}

std::unique_ptr<Style> Style::SharingGroupsOf(const CssComputedStyle& source) {
    // Made with the source's groups: there are no groups of its own to give up.
    return std::unique_ptr<CssComputedStyle>(new CssComputedStyle(SharedGroups{}, source));
}

Style::CssComputedStyle(const CssComputedStyle& source) : CssComputedStyle() {
    *m_box = *source.m_box;
    *m_background = *source.m_background;
    *m_surround = *source.m_surround;
    *m_otherNonInherited = *source.m_otherNonInherited;
    *m_textInherited = *source.m_textInherited;
    *m_otherInherited = *source.m_otherInherited;
    m_customProperties = source.m_customProperties;
    m_visibilityClass = source.m_visibilityClass;
    m_flags = source.m_flags;
}

void* CCssEngineTypes::CssLineContext::operator new(std::size_t size) {
    return CssBlocks::Allocate<CssLineContext>(size);
}

void CCssEngineTypes::CssLineContext::operator delete(void* block, std::size_t size) noexcept {
    CssBlocks::Release<CssLineContext>(block, size);
}

void* Style::operator new(std::size_t size) { return CssBlocks::Allocate<CssComputedStyle>(size); }

void Style::operator delete(void* block, std::size_t size) noexcept {
    CssBlocks::Release<CssComputedStyle>(block, size);
}

Style::~CssComputedStyle() {
    m_context.m_ownLineContext.reset();
    m_context.m_boxes.clear();
    m_ownCustomProperties.reset();
    m_customProperties = nullptr;
    // A group nothing was written to outlives the style as the next style's
    // fresh group instead of being destroyed and built again.
    GiveUpGroup(m_otherInherited);
    GiveUpGroup(m_textInherited);
    GiveUpGroup(m_otherNonInherited);
    GiveUpGroup(m_surround);
    GiveUpGroup(m_background);
    GiveUpGroup(m_box);
}

void Style::ShareGroupsFrom(const CssComputedStyle& other) {
    if (this == &other)
        return;
    // Fresh groups given up are kept for the next style rather than
    // destroyed and built again; a style made by SharingGroupsOf has none.
    GiveUpGroup(m_box);
    m_box = other.m_box;
    GiveUpGroup(m_background);
    m_background = other.m_background;
    GiveUpGroup(m_surround);
    m_surround = other.m_surround;
    GiveUpGroup(m_otherNonInherited);
    m_otherNonInherited = other.m_otherNonInherited;
    GiveUpGroup(m_textInherited);
    m_textInherited = other.m_textInherited;
    GiveUpGroup(m_otherInherited);
    m_otherInherited = other.m_otherInherited;
    m_ownCustomProperties.reset();
    m_customProperties = other.m_customProperties;
}

namespace {

bool IsOpaqueColor(const CCssEngineTypes::CssComponentList& list) {
    return list.IsSingleColor() && list[0].GetAlpha() == 255;
}

}  // namespace

void Style::ShareUnmodifiedGroups(const CssComputedStyle& parent) {
    const CssComputedStyle& initial = g_cssInitialStyle;
    if (!m_box->m_modified) {
        const CssComponentValue& opacity = FirstCssValue((*initial.m_box)[BoxGroup::kOpacity].m_computed);
        if (!(opacity.IsNumeric() && opacity.GetNumber() < 1.0)) {
            GiveUpGroup(m_box);
            m_box = initial.m_box;
        }
    }
    if (!m_background->m_modified) {
        const BackgroundGroup& group = *initial.m_background;
        if (IsOpaqueColor(group[BackgroundGroup::kBackgroundColor].m_computed) &&
            IsOpaqueColor(group[BackgroundGroup::kOutlineColor].m_computed)) {
            GiveUpGroup(m_background);
            m_background = initial.m_background;
        }
    }
    if (!m_surround->m_modified) {
        const SurroundGroup& group = *initial.m_surround;
        if (IsOpaqueColor(group[SurroundGroup::kBorderBottomColor].m_computed) &&
            IsOpaqueColor(group[SurroundGroup::kBorderLeftColor].m_computed) &&
            IsOpaqueColor(group[SurroundGroup::kBorderRightColor].m_computed) &&
            IsOpaqueColor(group[SurroundGroup::kBorderTopColor].m_computed)) {
            GiveUpGroup(m_surround);
            m_surround = initial.m_surround;
        }
    }
    if (!m_otherNonInherited->m_modified) {
        GiveUpGroup(m_otherNonInherited);
        m_otherNonInherited = initial.m_otherNonInherited;
    }
    if (!m_textInherited->m_modified &&
        IsOpaqueColor((*parent.m_textInherited)[TextInheritedGroup::kColor].m_computed)) {
        GiveUpGroup(m_textInherited);
        m_textInherited = parent.m_textInherited;
    }
    if (!m_otherInherited->m_modified) {
        GiveUpGroup(m_otherInherited);
        m_otherInherited = parent.m_otherInherited;
    }
}

CCssEngineTypes::CssCustomProperties& Style::GetOwnCustomProperties() {
    if (!m_ownCustomProperties) {
        auto own = std::make_unique<CssCustomProperties>();
        own->m_inherited = m_customProperties;
        m_ownCustomProperties = std::move(own);
        m_customProperties = m_ownCustomProperties.get();
    }
    return *m_ownCustomProperties;
}

CCssEngineTypes::CssPropertyValue& Style::GetOwnCustomProperty(const CCssPooledString& name) {
    std::unique_ptr<CssPropertyValue>& entry = GetOwnCustomProperties().m_values[name];
    if (!entry)
        entry = std::make_unique<CssPropertyValue>(kCssPropertyCustom);
    return *entry;
}
