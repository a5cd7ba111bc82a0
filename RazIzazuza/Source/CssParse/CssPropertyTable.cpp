// The entries of the property table: every property, descriptor and media
// feature key with its level, and the value checks of the keys that have one.
#include "CssParse/CssPropertyTable.h"

#include <string_view>
#include <unordered_map>

namespace {

// One group gives the same prefix and level to a whole list of names, and CssPropertyTableEntries
// turns each name into one table entry. The level is not part of the key, so a name listed under
// two levels with the same prefix produces two entries with equal keys.
struct LevelGroup {
    // Joined directly to each name, so it has to carry its own dot: "@page." and "quotes" give
    // "@page.quotes". An empty prefix leaves the bare property name. CheckPropertyName builds its
    // lookup key the same way from m_descriptorPrefix, so the two spellings must agree.
    const char* prefix;
    double level;
    // Names separated by spaces. The compiler joins adjacent literals without adding anything, so
    // each piece that is followed by another must end in a space; without it the last name of one
    // piece and the first of the next would fuse into a single wrong key.
    const char* keys;
};

// The order of the groups is the order of the entries produced, which is what gives an earlier
// entry precedence over a repeated one. A name is known to the table only if it is listed here;
// adding it to kChecks alone creates no entry. The same name may stand under several prefixes, as
// "color" does under "", "@page." and "mf.", and each is a separate key with its own level and
// checks.
constexpr LevelGroup kKeys[] = {
    {"", 1.0,
     "mask-clip mask-composite mask-image mask-mode mask-origin mask-position mask-repeat mask-size mask-type "
     "mask-border mask-border-mode mask-border-outset mask-border-repeat mask-border-slice mask-border-source "
     "mask-border-width font-style font-variant font-weight font-size font-family font color color-adjust "
     "forced-color-adjust print-color-adjust color-scheme text-align text-indent text-transform text-decoration "
     "background-image background-repeat background-attachment background-color background border-top-width "
     "border-right-width border-left-width border-bottom-width border-width border-color border-style border-top "
     "border-right border-left border-bottom border overflow-anchor word-spacing letter-spacing vertical-align "
     "line-height margin-top margin-bottom margin-left margin-right margin padding-top padding-bottom padding-left "
     "padding-right padding float width height clear display direction unicode-bidi white-space list-style-type "
     "list-style-image list-style-position list-style overscroll-behavior overscroll-behavior-x "
     "overscroll-behavior-y overscroll-behavior-block overscroll-behavior-inline block-size inline-size "
     "min-block-size min-inline-size max-block-size max-inline-size margin-block-start margin-block-end "
     "margin-inline-start margin-inline-end margin-block margin-inline inset-block-start inset-block-end "
     "inset-inline-start inset-inline-end inset-block inset-inline inset padding-block-start padding-block-end "
     "padding-inline-start padding-inline-end padding-block padding-inline border-block-start-width "
     "border-block-end-width border-inline-start-width border-inline-end-width border-block-width "
     "border-inline-width border-block-start-style border-block-end-style border-inline-start-style "
     "border-inline-end-style border-block-style border-inline-style border-block-start-color "
     "border-block-end-color border-inline-start-color border-inline-end-color border-block-color "
     "border-inline-color border-block-start border-block-end border-inline-start border-inline-end border-block "
     "border-inline border-start-start-radius border-start-end-radius border-end-start-radius "
     "border-end-end-radius overflow-block overflow-inline offset-anchor offset-distance offset-path "
     "offset-position offset-rotate offset shape-image-threshold shape-margin shape-outside math-depth math-shift "
     "math-style"},
    {"", 2.0,
     "font-stretch font-size-adjust text-shadow scale translate rotate background-position border-top-color "
     "border-right-color border-left-color border-bottom-color border-top-style border-right-style "
     "border-left-style border-bottom-style outline outline-width outline-style outline-color cursor min-width "
     "max-width min-height max-height position z-index top right left bottom overflow clip visibility content "
     "quotes counter-reset counter-increment speak-header volume pause-before pause-after pause cue-before "
     "cue-after cue play-during voice-family elevation speech-rate pitch pitch-range stress richness "
     "speak-punctuation speak-numeral speak azimuth table-layout caption-side border-collapse border-spacing "
     "empty-cells page-break-before page-break-after page-break-inside page orphans widows backdrop-filter"},
    {"", 2.1, "marker-offset"},
    {"", 3.0,
     "color-interpolation color-rendering fill-opacity fill-rule image-rendering shape-rendering stroke-dasharray "
     "stroke-dashoffset stroke-linecap stroke-linejoin stroke-miterlimit stroke-opacity stroke-width text-anchor "
     "text-rendering marker marker-end marker-mid marker-start kerning clip-path clip-rule mask fill stroke "
     "color-profile pointer-events stop-opacity stop-color glyph-orientation-horizontal "
     "glyph-orientation-vertical enable-background paint-order vector-effect font-feature-settings font-kerning "
     "font-language-override font-synthesis font-synthesis-small-caps font-synthesis-style "
     "font-synthesis-weight font-variant-caps font-variant-position font-variant-east-asian font-variant-emoji "
     "font-variant-ligatures font-variant-numeric font-variant-alternates counter-set marker-side will-change "
     "contain contain-intrinsic-block-size contain-intrinsic-height contain-intrinsic-inline-size "
     "contain-intrinsic-size contain-intrinsic-width container-name container-type content-visibility "
     "touch-action background-blend-mode isolation mix-blend-mode scroll-behavior scroll-padding "
     "scroll-padding-block scroll-padding-block-end scroll-padding-block-start scroll-padding-bottom "
     "scroll-padding-inline scroll-padding-inline-end scroll-padding-inline-start scroll-padding-left "
     "scroll-padding-right scroll-padding-top scroll-snap-align scroll-margin scroll-margin-block "
     "scroll-margin-block-end scroll-margin-block-start scroll-margin-bottom scroll-margin-inline "
     "scroll-margin-inline-end scroll-margin-inline-start scroll-margin-left scroll-margin-right "
     "scroll-margin-top scroll-snap-stop scroll-snap-type scrollbar-color scrollbar-gutter scrollbar-width grid "
     "grid-area grid-auto-columns grid-auto-flow grid-auto-rows grid-column grid-column-end grid-column-gap "
     "grid-column-start grid-gap grid-row grid-row-end grid-row-gap grid-row-start grid-template "
     "grid-template-areas grid-template-columns grid-template-rows row-gap gap justify-items justify-self "
     "place-content place-items place-self overflow-clip-margin overflow-wrap word-wrap word-break hyphens "
     "line-break text-align-all text-align-last text-justify text-decoration-color text-decoration-line "
     "text-decoration-skip text-decoration-style text-emphasis text-emphasis-color text-emphasis-position "
     "text-emphasis-style text-size-adjust text-underline-position tab-size hanging-punctuation "
     "text-combine-upright text-orientation marquee-direction marquee-play-count marquee-speed marquee-style "
     "overflow-style animation animation-composition animation-delay animation-direction animation-duration "
     "animation-fill-mode animation-iteration-count animation-name animation-play-state "
     "animation-timing-function transition transition-behavior transition-delay transition-duration "
     "transition-property transition-timing-function align-content align-items align-self flex flex-basis "
     "flex-direction flex-wrap flex-flow flex-grow flex-shrink justify-content order transform-style "
     "backface-visibility perspective perspective-origin transform-origin transform-box transform object-fit "
     "object-position image-orientation image-resolution background-clip background-origin background-size "
     "box-shadow box-decoration-break border-image border-image-source border-image-slice border-image-width "
     "border-image-outset border-image-repeat border-top-right-radius border-bottom-right-radius "
     "border-bottom-left-radius border-top-left-radius border-radius box-sizing resize outline-offset ime-mode "
     "text-overflow caret caret-color caret-shape float-defer float-offset float-reference box-suppress speak-as "
     "rest-before rest-after rest voice-volume voice-balance voice-range voice-rate voice-pitch voice-stress "
     "voice-duration opacity ruby-align ruby-merge ruby-overhang ruby-position writing-mode baseline-shift "
     "baseline-source dominant-baseline alignment-baseline initial-letter initial-letter-align "
     "initial-letter-wrap inline-sizing columns column-count column-fill column-gap column-rule "
     "column-rule-color column-rule-style column-rule-width column-span column-width break-after break-before "
     "break-inside icon nav-up nav-right nav-down nav-left overflow-x overflow-y ruby-span filter "
     "color-interpolation-filters flood-color flood-opacity lighting-color all"},
    {"", 4.0,
     "font-optical-sizing font-palette appearance user-select text-decoration-skip-box text-decoration-skip-ink "
     "text-decoration-skip-inset text-decoration-skip-self text-decoration-skip-spaces text-decoration-thickness "
     "text-underline-offset hyphenate-character hyphenate-limit-chars background-position-x "
     "background-position-y aspect-ratio accent-color"},
    {"", 5.0, "font-variation-settings"},
    {"@page.", 1.0,
     "color font font-family font-size font-style font-variant font-weight height letter-spacing line-height "
     "max-height max-width min-height min-width text-align text-decoration text-indent text-transform white-space "
     "width word-spacing"},
    {"@page.", 2.0, "content outline outline-color outline-style outline-width quotes visibility"},
    {"@page.", 3.0,
     "background background-attachment background-color background-image background-position background-repeat "
     "bleed border border-bottom border-bottom-color border-bottom-style border-bottom-width border-color "
     "border-left border-left-color border-left-style border-left-width border-right border-right-color "
     "border-right-style border-right-width border-style border-top border-top-color border-top-style "
     "border-top-width border-width counter-increment counter-reset direction margin margin-bottom margin-left "
     "margin-right margin-top marks padding padding-bottom padding-left padding-right padding-top page size "
     "unicode-bidi z-index"},
    {"@font-face.", 3.0,
     "ascent-override descent-override font-display font-family font-language-override font-named-instance "
     "font-size font-stretch font-style font-variant font-weight line-gap-override size-adjust src unicode-range"},
    {"@font-face.", 5.0, "font-feature-settings font-variation-settings"},
    {"@counter-style.", 3.0, "additive-symbols fallback negative pad prefix range speak-as suffix symbols system"},
    {"@viewport.", 1.0, "min-width max-width width min-height max-height height zoom min-zoom max-zoom user-zoom "
                        "orientation"},
    {"@property.", 1.0, "syntax inherits initial-value"},
    {"@color-profile.", 3.0, "rendering-intent name src"},
    {"mf.", 3.0,
     "any-hover any-pointer aspect-ratio color color-gamut color-index device-aspect-ratio device-height "
     "device-width dynamic-range environment-blending forced-colors grid height horizontal-viewport-segments hover "
     "inverted-colors monochrome orientation overflow-block overflow-inline pointer prefers-color-scheme "
     "prefers-contrast prefers-reduced-motion prefers-reduced-transparency resolution scan scripting update "
     "vertical-viewport-segments video-color-gamut video-dynamic-range view-mode width"},
    {"handheld.", 3.0, "background-clip"},
    // Entries repeated in the list; the first entry of a key wins.
    {"", 1.0, "overscroll-behavior-x overscroll-behavior-y overscroll-behavior-block overscroll-behavior-inline"},
    {"", 2.0, "scale"},
};

// Count masks.
constexpr std::int32_t kOne = 2, kOneTwo = 6, kOneThree = 14, kOneFour = 30, kAny = 0;
// Two different ways of having no listed keywords: kEmpty makes the entry point to the shared
// empty set, while kNone leaves it with a null pointer. Because kNone is 0, the element at index 0
// of the value sets can't be selected from a row, and usable set numbers start at 1.
constexpr int kEmpty = -1, kNone = 0;

// The value checks shared by several keys. Unlike LevelGroup there is no prefix field, so the keys
// are written out in full, for example "@page.font-style". One row can therefore serve a property
// and its descriptor together, while "z-index" and "@page.z-index" have separate rows with
// different flags and counts.
struct CheckRow {
    // Bits telling which kinds of value are accepted and which sign limits apply, as tested in
    // CheckPropertyValue. A row with flags 0 is still useful: the values themselves are not
    // examined beyond the hack test, but CheckValueCount goes on to use counts. That is how
    // "font-style" accepts only one value.
    std::uint32_t flags;
    int set;  // value set number, kEmpty or kNone
    // Bit n set means that n values are allowed, so kOneThree = 14 = 2 + 4 + 8 accepts one, two or
    // three. kAny is 0 and switches the limit off, apart from the rule that a CSS-wide keyword
    // stands alone. CheckValueCount reads the mask only for counts from 1 to 4; five or more
    // values are refused under any mask, so a higher bit would have no effect.
    std::int32_t counts;
    // Full keys, split on the same separators as the lists in kKeys. They have to match prefix
    // plus name exactly; a misspelled key raises no error here, and the intended property is
    // simply left without checks.
    const char* keys;
};

// Rows are found by key and not by position, so their order matters only if a key is listed twice,
// in which case the earlier row is used. The largest set number here is 28, so the caller has to
// supply at least 29 sets for every row to get its keywords.
constexpr CheckRow kChecks[] = {
    {0, kNone, kOne,
     "font-style font-stretch font-size-adjust border-top-style border-right-style border-left-style "
     "border-bottom-style outline-offset list-style-type list-style-position visibility pause-before pause-after "
     "speak table-layout caption-side border-collapse empty-cells overflow-x overflow-y @page.font-style "
     "@page.visibility mf.color-gamut mf.dynamic-range mf.environment-blending mf.forced-colors "
     "mf.horizontal-viewport-segments mf.inverted-colors mf.overflow-block mf.overflow-inline "
     "mf.prefers-color-scheme mf.prefers-contrast mf.prefers-reduced-motion mf.prefers-reduced-transparency "
     "mf.scripting mf.update mf.vertical-viewport-segments mf.video-color-gamut mf.video-dynamic-range"},
    {0, kNone, kOneTwo, "overflow pause cue-before cue-after"},
    {0, kNone, kOneFour, "border-style cue"},
    {0, 3, kAny, "background-image"},
    {0x1, 1, kOne, "all"},
    {0x1, 10, kOne, "float"},
    {0x1, 11, kOne, "forced-color-adjust"},
    {0x1, 12, kOne, "overflow-clip-margin overflow-wrap word-wrap"},
    {0x1, 13, kAny, "position"},
    {0x1, 14, kOne, "page-break-before page-break-after page-break-inside"},
    {0x1, 15, kOne, "text-align text-align-all text-align-last @page.text-align"},
    {0x1, 17, kAny, "touch-action"},
    {0x1, 18, kAny, "user-select"},
    {0x1, 19, kOne, "white-space @page.white-space"},
    {0x1, 20, kAny, "word-break"},
    {0x1, 24, kOne, "outline-style @page.outline-style"},
    {0x1, 25, kOne, "mf.any-hover mf.hover"},
    {0x1, 26, kOne, "mf.orientation"},
    {0x1, 27, kOne, "mf.any-pointer mf.pointer"},
    {0x1, 28, kOne, "mf.scan"},
    {0x1, kEmpty, kAny,
     "font-variant color-scheme appearance text-decoration-line text-decoration-skip text-decoration-skip-box "
     "text-decoration-skip-ink text-decoration-skip-inset text-decoration-skip-self text-decoration-skip-spaces "
     "text-decoration-style @page.font-variant"},
    {0x1, kEmpty, kOne, "color-adjust print-color-adjust"},
    {0x3, kEmpty, kAny, "font-family @page.font-family"},
    {0x8, kNone, kAny, "@page.z-index"},
    {0x8, kNone, kOne, "mf.color mf.color-index mf.grid mf.monochrome"},
    {0x9, 2, kOne, "z-index"},
    {0x9, 23, kOne, "font-weight @page.font-weight"},
    {0x15, 9, kAny, "cursor"},
    {0x40, kNone, kOne, "mf.height mf.width"},
    {0x41, 4, kOne, "word-spacing letter-spacing"},
    {0x41, kEmpty, kAny, "@page.letter-spacing"},
    {0x61, 2, kOne, "margin-top margin-bottom margin-left margin-right top right left bottom"},
    {0x61, 2, kOneFour, "margin"},
    {0x61, 8, kAny, "background-position background-position-x background-position-y"},
    {0x61, kEmpty, kAny, "text-indent @page.text-indent"},
    {0x7b, kEmpty, kCssFontRule, "font @page.font"},
    {0x400, kNone, kOne, "mf.resolution"},
    {0x800, kNone, kAny, "stop-color text-emphasis-color"},
    {0x800, kNone, kOne,
     "color text-decoration-color background-color border-top-color border-right-color border-left-color "
     "border-bottom-color @page.color"},
    {0x800, kNone, kOneFour, "border-color"},
    {0x801, 6, kOne, "outline-color @page.outline-color"},
    {0x801, 16, kAny, "text-decoration @page.text-decoration"},
    {0x875, 21, kAny, "background"},
    {0x2000, kNone, kOneTwo, "mf.aspect-ratio"},
    {0x4000, kNone, kAny, "fill-opacity stroke-opacity flood-opacity"},
    {0x4000, kNone, kOne, "stop-opacity opacity"},
    {0x100040, kNone, kOneTwo, "border-spacing"},
    {0x100041, 22, kOne, "border-top-width border-right-width border-left-width border-bottom-width"},
    {0x100041, 22, kOneFour, "border-width"},
    {0x100041, kEmpty, kOne, "outline-width @page.outline-width"},
    {0x100060, kNone, kAny, "border-radius"},
    {0x100060, kNone, kOne, "padding-top padding-bottom padding-left padding-right"},
    {0x100060, kNone, kOneTwo,
     "border-top-right-radius border-bottom-right-radius border-bottom-left-radius border-top-left-radius"},
    {0x100060, kNone, kOneFour, "padding"},
    {0x100061, kEmpty, kOne, "font-size width min-width max-width min-height max-height height @page.font-size"},
    {0x100070, kNone, kAny, "stroke-width"},
    {0x100070, kNone, kOne, "stroke-dashoffset"},
    {0x100071, 3, kAny, "stroke-dasharray"},
    {0x100071, 5, kAny, "line-height @page.line-height"},
    {0x100841, 22, kOneThree, "border-top border-right border-left border-bottom border"},
    {0x200010, kNone, kOne, "orphans widows"},
    {0x400000, kNone, kAny,
     "glyph-orientation-horizontal glyph-orientation-vertical marquee-direction marquee-play-count marquee-speed "
     "marquee-style overflow-style ime-mode play-during azimuth icon ruby-span mf.device-aspect-ratio "
     "mf.device-height mf.device-width mf.view-mode marker-offset"},
    {0x400000, kNone, kOne,
     "speak-header volume elevation speech-rate pitch pitch-range stress richness speak-punctuation "
     "speak-numeral"},
};

}  // namespace

// Calls each once per word, in list order and before returning, which is why callers can pass
// lambdas that capture locals by reference. The views point into the list's own characters and
// stay valid only as long as those do. For "a, b" the callback gets "a" and then "b"; an empty
// list or one made up of separators gives no call.
void CssForEachWord(std::string_view list, const std::function<void(std::string_view)>& each) {
    std::size_t pos = 0;
    while (pos < list.size()) {
        // Skips a whole run of separators, so doubled spaces or a comma followed by a space don't
        // produce empty words.
        while (pos < list.size() && (list[pos] == ' ' || list[pos] == ','))
            ++pos;
        std::size_t end = pos;
        while (end < list.size() && list[end] != ' ' && list[end] != ',')
            ++end;
        // False only when the list ended in separators: pos has then reached the end, and without
        // this test the callback would receive an empty word.
        if (end > pos)
            each(list.substr(pos, end - pos));
        // Continuing from the end of the word guarantees progress, since end is either past the
        // old position or already at the end of the list.
        pos = end;
    }
}

// Works in two passes: it first indexes kChecks by key, then walks kKeys and joins each name with
// its row, if there is one. For "margin" this gives level 1.0, flags 0x61, counts 30 and a pointer
// to valueSets[2]. The entries keep pointers into emptySet and valueSets without owning them, so
// both must outlive the entries and must not be moved while these are in use.
std::vector<std::pair<std::string, CssPropertyDef>> CssPropertyTableEntries(
    const CssValueSet& emptySet, const CssValueSet* valueSets, std::size_t setCount) {
    // Views and row pointers can be stored without copying because both refer to the constant
    // tables above, which exist for the whole run of the program.
    std::unordered_map<std::string_view, const CheckRow*> checks;
    // emplace leaves an existing key alone, so the first row that names a key is the one that
    // counts.
    for (const CheckRow& row : kChecks)
        CssForEachWord(row.keys, [&](std::string_view key) { checks.emplace(key, &row); });
    std::vector<std::pair<std::string, CssPropertyDef>> entries;
    // Only a capacity hint that avoids repeated growth. More names than this still work, so the
    // number need not be kept in step with the lists.
    entries.reserve(660);
    // Walking the groups in table order keeps a repeated key behind its first occurrence in the
    // result.
    for (const LevelGroup& group : kKeys) {
        CssForEachWord(group.keys, [&](std::string_view name) {
            std::string key = group.prefix;
            key.append(name);
            CssPropertyDef def;
            def.level = group.level;
            // Looked up with the prefixed key, so a descriptor never picks up the checks of the
            // plain property of the same name. Without a row, as for "mask-clip", flags, counts
            // and values stay as CssPropertyDef initializes them and only the level is set.
            const auto found = checks.find(key);
            if (found != checks.end()) {
                const CheckRow& row = *found->second;
                def.flags = row.flags;
                def.counts = row.counts;
                // kEmpty has to be tested before the range check: converted to std::size_t, -1
                // becomes the largest possible value and would end up as null instead of the empty
                // set. A set number at or beyond setCount also becomes null, so a short array is
                // not read past its end.
                def.values = row.set == kEmpty ? &emptySet : row.set == kNone || static_cast<std::size_t>(row.set) >= setCount ? nullptr
                                                                        : &valueSets[row.set];
            }
            // Repeated keys are appended and not filtered out, so "scale" occurs twice in the
            // result. Code that builds a map from the entries has to insert without overwriting
            // for the first one to win. The key is moved only here, after the lookup that needed
            // it.
            entries.emplace_back(std::move(key), def);
        });
    }
    return entries;
}
