// The contexts of a cascade run: the assumed device with the ancestor filter
// and the per-sibling-list position counts that matching makes on demand,
// and what one element's value computation reads.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "CssSelect/CssTypes.h"
#include "Foundation/SmallVector.h"

class CHtmlValidator;

struct CCssEngineTypes::CssApplyContext {
    // Mode word bits.
    static constexpr std::int32_t kModeDesktop = 1;
    static constexpr std::int32_t kModeMobile = 2;
    static constexpr std::int32_t kModeVisited = 0x20;  // never set by the cascade

    CssApplyContext();
    ~CssApplyContext();
    CssApplyContext(const CssApplyContext&) = delete;
    CssApplyContext& operator=(const CssApplyContext&) = delete;

    // Before the element's children are matched / after: counts the bytes of
    // each of its filter hashes up or down; a byte at 255 stays there.
    void CountUp(CssElement& element);
    void CountDown(CssElement& element);
    bool MayHaveAncestorHash(std::uint32_t hash) const {
        return m_filter[hash & 0xFFF] != 0 && m_filter[(hash >> 16) & 0xFFF] != 0;
    }
    // Fills the element's filter hashes when they are not known yet: the
    // id's hash x 19, each class hash, the local name's hash x 13.
    static const CSmallVector<std::uint32_t, 4>& GetFilterHashes(CssElement& element);

    // Of-type position (0-based) and count of its name for the element, from
    // counts made once per sibling list.
    struct TypePosition {
        std::uint32_t index = 0;
        std::uint32_t count = 0;
    };
    TypePosition GetTypePosition(const CssElement& element) const;
    // A sibling list's counts go with the list: another may take its address.
    void ForgetSiblings(const std::vector<CssElement*>& siblings) { m_typePositions.erase(&siblings); }

    // Colours are R, G, B, A; alpha 255 is opaque.
    using Rgba = std::array<std::uint8_t, 4>;

    // The device-dependent fields for the desktop (1) or the mobile (2) device;
    // the viewport stays the caller's.
    void SetDevice(std::int32_t mode);
    // The device and viewport of a cascade run: the canvas preferences when
    // both are set (mobile up to 1024 wide), else bit value 2 of the mode.
    void SetUpRun(std::int32_t deviceMode);

    std::int32_t m_mode = kModeDesktop;  // the device; matching takes selectors within it
    std::int64_t m_viewportWidth = 0;
    std::int64_t m_viewportHeight = 0;
    std::int64_t m_defaultFontSize = 16;
    double m_devicePixelRatio = 1.0;
    Rgba m_defaultColor{0, 0, 0, 255};
    Rgba m_canvasColor{255, 255, 255, 255};
    std::uint16_t m_pointerKeyword = 0;  // "fine" or "coarse"
    std::uint16_t m_hoverKeyword = 0;    // "hover" or "none"
    std::array<std::uint8_t, 4096> m_filter{};  // the ancestor filter
    CHtmlValidator* m_validator = nullptr;
    // What rem units resolve against below the root: the root element's
    // computed font size in px, 0 until read from the root's style.
    double m_rootFontSize = 0;
    // url() resolutions of this run: the image facts (or null) by url text,
    // declaration location and validator, so each declaration's url is
    // looked up and recorded once however many elements it styles.
    std::unordered_map<std::string, const void*> m_resolvedUrls;
    // Finished styles that later elements of the same inputs take over;
    // made for a page's run.
    std::unique_ptr<CssStyleCache> m_styleCache;

private:
    mutable std::unordered_map<const std::vector<CssElement*>*, std::vector<TypePosition>> m_typePositions;
};

// What one element's value computation reads: the element's colour and font
// size, its containing block's boxes and its custom properties.
struct CCssEngineTypes::CssValueContext {
    // The first box's content size; 0 while the containing block has none.
    std::int64_t GetContainingWidth() const;
    std::int64_t GetContainingHeight() const;
    bool IsContainingHeightUnknown() const;

    const CssPropertyValue* m_color = nullptr;
    const CssPropertyValue* m_fontSize = nullptr;
    const CssBoxList* m_containingBlock = nullptr;
    const CssCustomProperties* m_customProperties = nullptr;
    CHtmlValidator* m_validator = nullptr;
};
