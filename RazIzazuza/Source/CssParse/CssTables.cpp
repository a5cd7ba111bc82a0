// The name tables of the CSS language; see the header.
#include "CssParse/CssTables.h"

#include <array>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "CssParse/CssPropertyTable.h"
#include "CssParse/CssScanner.h"
#include "CssParse/CssToken.h"
#include "CssParse/CssValueChecks.h"

namespace {

// The is_transparent mark, with std::equal_to<>, lets find take a string_view without building a
// std::string for each lookup. It works because the hash of a view equals that of a string with
// the same text.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

// The keys are owned strings, so the tables do not depend on the lifetime of the text they were
// filled from.
template <typename Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

// Gives a pointer into the map, or null when the key is missing. The pointer stays good because
// the tables are not changed after they are built.
template <typename Map>
const typename Map::mapped_type* Find(const Map& map, std::string_view key) {
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

// ---- Keywords ------------------------------------------------------------------------------

// The name of each id, in id order; shared ids carry their other names below.
constexpr const char* kKeywordNames[kCssLastKeywordId + 1] = {
    nullptr, "inherit", "initial", "unset", "revert", "auto", "default", "none", "normal", "visible", "hidden",
    "currentcolor", "invert", "transparent", "paused", "running", "reverse", "alternate", "alternate-reverse", "top",
    "bottom", "left", "right", "center", "context-menu", "help", "pointer", "progress", "wait", "cell", "crosshair",
    "text", "vertical-text", "alias", "copy", "move", "no-drop", "not-allowed", "e-resize", "n-resize", "ne-resize",
    "nw-resize", "s-resize", "se-resize", "sw-resize", "w-resize", "ew-resize", "ns-resize", "nesw-resize",
    "nwse-resize", "col-resize", "row-resize", "all-scroll", "zoom-in", "zoom-out", "grab", "grabbing", "inline-start",
    "inline-end", "break-word", "break-spaces", "anywhere", "block", "inline", "run-in", "flow", "flow-root", "table",
    "flex", "grid", "ruby", "list-item", "table-row-group", "table-header-group", "table-footer-group", "table-row",
    "table-cell", "table-column-group", "table-column", "table-caption", "ruby-base", "ruby-text",
    "ruby-base-container", "ruby-text-container", "contents", "inline-block", "inline-table", "inline-flex",
    "inline-grid", "clip", "caption", "icon", "menu", "message-box", "small-caption", "status-bar", "static",
    "relative", "absolute", "fixed", "sticky", "always", "avoid", "recto", "verso", "justify", "start", "end",
    "match-parent", "justify-all", "underline", "overline", "line-through", "blink", "spelling-error",
    "grammar-error", "solid", "double", "dotted", "dashed", "wavy", "from-font", "pan-x", "pan-left", "pan-right",
    "pan-y", "pan-up", "pan-down", "pinch-zoom", "manipulation", "jump-start", "jump-end", "jump-none", "jump-both",
    "ease", "ease-in", "ease-out", "ease-in-out", "linear", "step-start", "step-end", "contain", "all", "nowrap", "pre",
    "pre-wrap", "pre-line", "keep-all", "break-all", "scroll", "local", "border-box", "padding-box", "content-box",
    "repeat", "repeat-x", "repeat-y", "no-repeat", "space", "round", "cover", "thin", "medium", "thick", "groove",
    "ridge", "inset", "outset", "smaller", "larger", "xx-small", "x-small", "small", "large", "x-large", "xx-large",
    "xxx-large", "bold", "bolder", "lighter", "infinite", "preserve-parent-color", "hover", "portrait", "landscape",
    "coarse", "fine", "progressive", "interlace", "no-preference", "browser", "standard", "opaque", "enabled",
    "reduce", "srgb", "light",
};

// Used in both directions: as further names that read as an id, and as the one name an id is
// written back as.
struct KeywordAlias {
    const char* name;
    CssKeywordId id;
};
// These names get no id of their own. "min-content" reads as 5, the id of "auto"; "-webkit-flex"
// as 68, that of "flex"; and "-webkit-inline-box" as 87, that of "inline-flex". The numbers follow
// the order of kKeywordNames and must move with it.
constexpr KeywordAlias kKeywordAliases[] = {
    {"min-content", 5}, {"max-content", 5}, {"fit-content", 5}, {"stretch", 5},
    {"-webkit-box", 68}, {"-webkit-flex", 68}, {"-webkit-inline-box", 87}, {"-webkit-inline-flex", 87},
};
// The name a shared id is written back as.
constexpr KeywordAlias kKeywordWrittenAs[] = {{"stretch", 5}, {"-webkit-box", 68}, {"-webkit-inline-flex", 87}};

// ---- Value sets ----------------------------------------------------------------------------

struct ValueSetRow {
    // A set may have several rows, one for each level. Set 5 takes "normal" at 2 and "none" at 3.
    int set;
    // Stored for each keyword of the row. It must not be 0, which CssValueSet::Add reads as not in
    // the set.
    double level;
    // Separated by blanks. Each name must also be a keyword or an alias, for the constructor
    // passes over unknown ones without a word.
    const char* names;
};
// The numbers run from 1 to 28 with no row for 7, which CssGetValueSet answers with the shared
// empty set.
constexpr ValueSetRow kValueSets[] = {
    {1, 2, "inherit initial unset"}, {1, 4, "revert"},
    {2, 1, "auto"},
    {3, 1, "none"},
    {4, 1, "normal"},
    {5, 2, "normal"}, {5, 3, "none"},
    {6, 1, "invert"},
    {8, 2, "top bottom left right center"},
    {9, 2, "auto default none context-menu help pointer progress wait cell crosshair text vertical-text alias copy "
           "move no-drop not-allowed e-resize n-resize ne-resize nw-resize s-resize se-resize sw-resize w-resize "
           "ew-resize ns-resize nesw-resize nwse-resize col-resize row-resize all-scroll zoom-in zoom-out grab "
           "grabbing"},
    {10, 2, "none left right"}, {10, 4, "inline-start inline-end"},
    {11, 1, "auto none preserve-parent-color"},
    {12, 3, "normal break-word anywhere"},
    {13, 2, "static relative absolute fixed"}, {13, 3, "sticky"},
    {14, 2, "auto always avoid left right recto verso"},
    {15, 1, "left right center justify"}, {15, 3, "start end match-parent justify-all auto"},
    {16, 1, "none underline overline line-through blink"},
    {16, 3, "spelling-error grammar-error solid double dotted dashed wavy"}, {16, 4, "auto from-font"},
    {17, 3, "auto none pan-x pan-left pan-right pan-y pan-up pan-down pinch-zoom manipulation"},
    {18, 4, "auto none text contain all"},
    {19, 1, "normal nowrap pre pre-wrap pre-line"}, {19, 3, "break-spaces"},
    {20, 3, "normal keep-all break-all break-word"},
    {21, 2, "scroll fixed none top bottom left right center repeat repeat-x repeat-y no-repeat"},
    {21, 3, "local border-box padding-box content-box text space round auto cover contain"},
    {22, 1, "thin medium thick none hidden dotted dashed solid double groove ridge inset outset"},
    {23, 1, "normal bold bolder lighter"},
    {24, 1, "auto none dotted dashed solid double groove ridge inset outset"},
    {25, 4, "none hover"},
    {26, 4, "portrait landscape"},
    {27, 4, "none coarse fine"},
    {28, 4, "progressive interlace"},
};
// Sizes the array of sets and bounds CssGetValueSet. The constructor indexes the array by row
// number without a check, so a row with a higher number needs this raised first.
constexpr int kLastValueSet = 28;

// ---- Functions -----------------------------------------------------------------------------

struct FunctionRow {
    // One kind covers a family of functions: "rotate(" and "scalex(" are both 10, and a reader of
    // the kind cannot tell them apart.
    std::uint16_t kind;
    const char* names;  // separated by blanks
};
// The opening parenthesis is part of each name, so a lookup of "calc(" gives 1 and one of "calc"
// gives 0. It also keeps the function "invert(" apart from the keyword "invert".
constexpr FunctionRow kFunctions[] = {
    {1, "calc("}, {2, "min("}, {3, "max("}, {4, "clamp("}, {5, "linear-gradient("}, {6, "repeating-linear-gradient("},
    {7, "radial-gradient("}, {8, "repeating-radial-gradient("}, {9, "repeating-conic-gradient("},
    {10, "matrix( matrix3d( perspective( rotate( rotate3d( rotatex( rotatey( rotatez( scale( scale3d( scalex( "
         "scaley( scalez( skew( skewx( skewy( translate( translate3d( translatex( translatey( translatez("},
    {11, "mix( round( mod( rem( sin( cos( tan( asin( acos( atan( atan2( pow( sqrt( hypot( log( exp( abs( sign("},
    {12, "blur( brightness( contrast( drop-shadow( grayscale( hue-rotate( invert( opacity( sepia( saturate("},
    {13, "color( color-mix( color-contrast( device-cmyk( hsl( hsla( hwb( lab( lch( oklab( oklch( rgb( rgba("},
    {14, "conic-gradient( image( image-set( cross-fade( element( paint("},
    {15, "counter( counters( symbol("},
    {16, "stylistic( styleset( character-variant( swash( ornaments( annotation("},
    {17, "inset( xywh( rect( circle( ellipse( polygon( path("},
    {18, "attr( env( url( var("},
    {19, "fit-content( minmax( repeat("},
    {20, "linear( cubic-bezier( steps("},
    {21, "scroll( view("},
};
// Must be the highest kind in kFunctions: it sizes the names below and bounds CssFunctionName.
constexpr int kLastFunctionKind = 21;
// Indexed by kind, so the order is fixed. A family has a single written name: "rotate(" is read as
// 10 and written back as "scalex(". Slot 0 is a filler, since 0 stands for an unknown function.
constexpr const char* kFunctionWrittenAs[kLastFunctionKind + 1] = {
    nullptr, "calc(", "min(", "max(", "clamp(", "linear-gradient(", "repeating-linear-gradient(", "radial-gradient(",
    "repeating-radial-gradient(", "repeating-conic-gradient(", "scalex(", "sqrt(", "invert(", "oklch(", "paint(",
    "counters(", "annotation(", "path(", "var(", "fit-content(", "steps(", "view(",
};

// ---- Pseudo-classes and pseudo-elements ----------------------------------------------------

struct PseudoEntry {
    // The colons and the opening parenthesis belong to the key. ":host" and ":host(" are thus two
    // entries with the same id, 63.
    const char* name;
    // Used as an index into the 256 pseudoNames, so it must stay below 256.
    CssPseudoId id;
    // Belongs to the spelling, not to the id: ":before" has 2 and "::before" has 3, though both
    // are 79.
    double level;
};
// The order matters where an id is shared: the first entry gives the printed name unless
// kPseudoWrittenAs names another. Some numbers, such as 17 and 23, have no entry and print as
// ":notfound".
constexpr PseudoEntry kPseudos[] = {
    {":is(", 4, 4}, {":not(", 5, 3}, {":where(", 6, 4}, {":has(", 7, 4}, {":dir(", 8, 4}, {":lang(", 9, 2},
    {":any-link", 10, 4}, {":link", 11, 1}, {":visited", 12, 1}, {":local-link", 13, 4}, {":target", 14, 3},
    {":target-within", 15, 4}, {":scope", 16, 3}, {":hover", 18, 2}, {":active", 19, 1}, {":focus", 20, 2},
    {":focus-within", 21, 4}, {":focus-visible", 22, 4}, {":current", 24, 4}, {":past", 25, 4}, {":future", 26, 4},
    {":playing", 27, 4}, {":paused", 28, 4}, {":enabled", 29, 3}, {":disabled", 30, 3}, {":read-only", 31, 4},
    {":read-write", 32, 4}, {":placeholder-shown", 33, 4}, {":default", 34, 4}, {":checked", 35, 3},
    {":indeterminate", 36, 3}, {":blank", 37, 4}, {":valid", 38, 4}, {":invalid", 39, 4}, {":in-range", 40, 4},
    {":out-of-range", 41, 4}, {":required", 42, 4}, {":optional", 43, 4}, {":user-invalid", 44, 4},
    {":user-valid", 45, 4}, {":root", 46, 3}, {":empty", 47, 3}, {":nth-child(", 48, 3}, {":nth-last-child(", 49, 3},
    {":first-child", 50, 2}, {":last-child", 51, 3}, {":only-child", 52, 3}, {":nth-of-type(", 53, 3},
    {":nth-last-of-type(", 54, 3}, {":first-of-type", 55, 3}, {":last-of-type", 56, 3}, {":only-of-type", 57, 3},
    {":nth-col(", 58, 4}, {":nth-last-col(", 59, 4}, {":first", 60, 4}, {":left", 61, 4}, {":right", 62, 4},
    {":host", 63, 4}, {":host(", 63, 4}, {":host-context(", 64, 4}, {":autofill", 65, 4}, {":defined", 66, 4},
    {":modal", 67, 4}, {":fullscreen", 68, 4}, {"::first-line", 73, 3}, {":first-line", 73, 1},
    {"::first-letter", 74, 3}, {":first-letter", 74, 1}, {"::selection", 75, 3}, {"::target-text", 76, 3},
    {"::spelling-error", 77, 3}, {"::grammar-error", 78, 3}, {"::before", 79, 3}, {":before", 79, 2},
    {"::after", 80, 3}, {":after", 80, 2}, {"::marker", 81, 4}, {"::placeholder", 82, 3},
    {"::file-selector-button", 83, 4}, {"::backdrop", 84, 3}, {"::cue", 85, 1}, {"::cue(", 85, 1},
    {"::cue-region", 86, 1}, {"::cue-region(", 86, 1}, {"::slotted", 87, 3},
};
// The name a shared id is printed as.
constexpr PseudoEntry kPseudoWrittenAs[] = {
    {":host(", 63, 4}, {":first-line", 73, 1}, {"::first-letter", 74, 3}, {"::before", 79, 3},
    {"::after", 80, 3}, {"::cue", 85, 1}, {"::cue-region(", 86, 1},
};

// ---- Media features, system fonts ----------------------------------------------------------

constexpr const char* kMediaFeatures =
    "width min-width max-width height min-height max-height aspect-ratio min-aspect-ratio max-aspect-ratio "
    "orientation horizontal-viewport-segments vertical-viewport-segments resolution min-resolution max-resolution "
    "scan grid update overflow-block overflow-inline color min-color max-color color-index min-color-index "
    "max-color-index monochrome min-monochrome max-monochrome color-gamut pointer hover any-pointer any-hover "
    "device-width min-device-width max-device-width device-height min-device-height max-device-height "
    "device-aspect-ratio min-device-aspect-ratio max-device-aspect-ratio display-mode dynamic-range "
    "video-color-gamut video-dynamic-range video-width video-height video-resolution environment-blending scripting "
    "inverted-colors prefers-reduced-motion prefers-reduced-transparency prefers-contrast prefers-color-scheme "
    "forced-colors prefers-reduced-data -qvx-scripting -qvx-presentational-hint -qvx-quirks-mode "
    "-qvx-document-encoding -qvx-document-type";

// These words are keywords as well; this list only answers CssIsSystemFontText.
constexpr const char* kSystemFonts = "caption icon menu message-box small-caption status-bar";

// ---- Named colours -------------------------------------------------------------------------

struct ColorRow {
    // In lower case, as the lookup compares exactly.
    const char* name;
    std::uint8_t red, green, blue;
};
// The named colours of the standard, opaque.
constexpr ColorRow kStandardColors[] = {
    {"aliceblue", 240, 248, 255}, {"antiquewhite", 250, 235, 215}, {"aqua", 0, 255, 255},
    {"aquamarine", 127, 255, 212}, {"azure", 240, 255, 255}, {"beige", 245, 245, 220}, {"bisque", 255, 228, 196},
    {"black", 0, 0, 0}, {"blanchedalmond", 255, 235, 205}, {"blue", 0, 0, 255}, {"blueviolet", 138, 43, 226},
    {"brown", 165, 42, 42}, {"burlywood", 222, 184, 135}, {"cadetblue", 95, 158, 160}, {"chartreuse", 127, 255, 0},
    {"chocolate", 210, 105, 30}, {"coral", 255, 127, 80}, {"cornflowerblue", 100, 149, 237},
    {"cornsilk", 255, 248, 220}, {"crimson", 220, 20, 60}, {"cyan", 0, 255, 255}, {"darkblue", 0, 0, 139},
    {"darkcyan", 0, 139, 139}, {"darkgoldenrod", 184, 134, 11}, {"darkgray", 169, 169, 169}, {"darkgreen", 0, 100, 0},
    {"darkgrey", 169, 169, 169}, {"darkkhaki", 189, 183, 107}, {"darkmagenta", 139, 0, 139},
    {"darkolivegreen", 85, 107, 47}, {"darkorange", 255, 140, 0}, {"darkorchid", 153, 50, 204},
    {"darkred", 139, 0, 0}, {"darksalmon", 233, 150, 122}, {"darkseagreen", 143, 188, 143},
    {"darkslateblue", 72, 61, 139}, {"darkslategray", 47, 79, 79}, {"darkslategrey", 47, 79, 79},
    {"darkturquoise", 0, 206, 209}, {"darkviolet", 148, 0, 211}, {"deeppink", 255, 20, 147},
    {"deepskyblue", 0, 191, 255}, {"dimgray", 105, 105, 105}, {"dimgrey", 105, 105, 105},
    {"dodgerblue", 30, 144, 255}, {"firebrick", 178, 34, 34}, {"floralwhite", 255, 250, 240},
    {"forestgreen", 34, 139, 34}, {"fuchsia", 255, 0, 255}, {"gainsboro", 220, 220, 220},
    {"ghostwhite", 248, 248, 255}, {"gold", 255, 215, 0}, {"goldenrod", 218, 165, 32}, {"gray", 128, 128, 128},
    {"green", 0, 128, 0}, {"greenyellow", 173, 255, 47}, {"grey", 128, 128, 128}, {"honeydew", 240, 255, 240},
    {"hotpink", 255, 105, 180}, {"indianred", 205, 92, 92}, {"indigo", 75, 0, 130}, {"ivory", 255, 255, 240},
    {"khaki", 240, 230, 140}, {"lavender", 230, 230, 250}, {"lavenderblush", 255, 240, 245},
    {"lawngreen", 124, 252, 0}, {"lemonchiffon", 255, 250, 205}, {"lightblue", 173, 216, 230},
    {"lightcoral", 240, 128, 128}, {"lightcyan", 224, 255, 255}, {"lightgoldenrodyellow", 250, 250, 210},
    {"lightgray", 211, 211, 211}, {"lightgreen", 144, 238, 144}, {"lightgrey", 211, 211, 211},
    {"lightpink", 255, 182, 193}, {"lightsalmon", 255, 160, 122}, {"lightseagreen", 32, 178, 170},
    {"lightskyblue", 135, 206, 250}, {"lightslategray", 119, 136, 153}, {"lightslategrey", 119, 136, 153},
    {"lightsteelblue", 176, 196, 222}, {"lightyellow", 255, 255, 224}, {"lime", 0, 255, 0},
    {"limegreen", 50, 205, 50}, {"linen", 250, 240, 230}, {"magenta", 255, 0, 255}, {"maroon", 128, 0, 0},
    {"mediumaquamarine", 102, 205, 170}, {"mediumblue", 0, 0, 205}, {"mediumorchid", 186, 85, 211},
    {"mediumpurple", 147, 112, 219}, {"mediumseagreen", 60, 179, 113}, {"mediumslateblue", 123, 104, 238},
    {"mediumspringgreen", 0, 250, 154}, {"mediumturquoise", 72, 209, 204}, {"mediumvioletred", 199, 21, 133},
    {"midnightblue", 25, 25, 112}, {"mintcream", 245, 255, 250}, {"mistyrose", 255, 228, 225},
    {"moccasin", 255, 228, 181}, {"navajowhite", 255, 222, 173}, {"navy", 0, 0, 128}, {"oldlace", 253, 245, 230},
    {"olive", 128, 128, 0}, {"olivedrab", 107, 142, 35}, {"orange", 255, 165, 0}, {"orangered", 255, 69, 0},
    {"orchid", 218, 112, 214}, {"palegoldenrod", 238, 232, 170}, {"palegreen", 152, 251, 152},
    {"paleturquoise", 175, 238, 238}, {"palevioletred", 219, 112, 147}, {"papayawhip", 255, 239, 213},
    {"peachpuff", 255, 218, 185}, {"peru", 205, 133, 63}, {"pink", 255, 192, 203}, {"plum", 221, 160, 221},
    {"powderblue", 176, 224, 230}, {"purple", 128, 0, 128}, {"rebeccapurple", 102, 51, 153}, {"red", 255, 0, 0},
    {"rosybrown", 188, 143, 143}, {"royalblue", 65, 105, 225}, {"saddlebrown", 139, 69, 19},
    {"salmon", 250, 128, 114}, {"sandybrown", 244, 164, 96}, {"seagreen", 46, 139, 87}, {"seashell", 255, 245, 238},
    {"sienna", 160, 82, 45}, {"silver", 192, 192, 192}, {"skyblue", 135, 206, 235}, {"slateblue", 106, 90, 205},
    {"slategray", 112, 128, 144}, {"slategrey", 112, 128, 144}, {"snow", 255, 250, 250}, {"springgreen", 0, 255, 127},
    {"steelblue", 70, 130, 180}, {"tan", 210, 180, 140}, {"teal", 0, 128, 128}, {"thistle", 216, 191, 216},
    {"tomato", 255, 99, 71}, {"turquoise", 64, 224, 208}, {"violet", 238, 130, 238}, {"wheat", 245, 222, 179},
    {"white", 255, 255, 255}, {"whitesmoke", 245, 245, 245}, {"yellow", 255, 255, 0}, {"yellowgreen", 154, 205, 50},
};
// Fixed values: nothing follows the platform's settings.
constexpr ColorRow kSystemColors[] = {
    {"-webkit-focus-ring-color", 0, 95, 204}, {"activetext", 255, 0, 0}, {"activeborder", 180, 180, 180},
    {"activecaption", 153, 180, 209}, {"appworkspace", 171, 171, 171}, {"background", 195, 0, 82},
    {"buttonborder", 133, 133, 133}, {"buttonface", 221, 221, 221}, {"buttonhighlight", 255, 255, 255},
    {"buttonshadow", 160, 160, 160}, {"buttontext", 0, 0, 0}, {"canvas", 255, 255, 255}, {"canvastext", 0, 0, 0},
    {"captiontext", 0, 0, 0}, {"graytext", 128, 128, 128}, {"field", 255, 255, 255}, {"fieldtext", 0, 0, 0},
    {"highlight", 181, 213, 255}, {"highlighttext", 255, 255, 255}, {"inactiveborder", 244, 247, 252},
    {"inactivecaption", 191, 205, 219}, {"inactivecaptiontext", 0, 0, 0}, {"infobackground", 255, 255, 225},
    {"infotext", 0, 0, 0}, {"linktext", 0, 0, 238}, {"mark", 255, 255, 0}, {"marktext", 0, 0, 0},
    {"menu", 240, 240, 240}, {"menutext", 0, 0, 0}, {"scrollbar", 200, 200, 200}, {"threeddarkshadow", 105, 105, 105},
    {"threedface", 240, 240, 240}, {"threedhighlight", 255, 255, 255}, {"threedlightshadow", 227, 227, 227},
    {"threedshadow", 0, 0, 0}, {"visitedtext", 85, 26, 139}, {"window", 255, 255, 255},
    {"windowframe", 100, 100, 100}, {"windowtext", 0, 0, 0},
};

}  // namespace

namespace {

// Built once and then only read. Property definitions hold pointers to the sets in this same
// object, so it must not be copied or moved once it is filled.
struct CssTables {
    // Its address carries meaning: a property whose values point here accepts every identifier.
    // Nothing may be added to it.
    CssValueSet emptySet;
    TextMap<CssPseudoRow> pseudos;
    TextMap<CssKeywordId> keywords;
    // Indexed by set number. Slots 0 and 7 stay empty and are not given out by CssGetValueSet.
    std::array<CssValueSet, kLastValueSet + 1> valueSets;
    TextMap<CssPropertyDef> properties;
    // The number of rows before equal keys fall together; next to properties.size() it shows
    // whether some key came twice.
    std::size_t propertyEntries = 0;
    TextMap<std::uint32_t> mediaFeatures;
    // Colour words as ColorWord packs them, for standard and system names alike.
    TextMap<std::uint32_t> colors;
    std::unordered_set<std::string, TextHash, std::equal_to<>> systemFonts;
    TextMap<std::uint16_t> functions;
    // Id-indexed names for writing values back as text.
    std::array<const char*, kCssLastKeywordId + 1> keywordNames{};
    // Null where an id has no pseudo. With 256 slots an id cut to its low eight bits is always in
    // range.
    std::array<const char*, 256> pseudoNames{};

    CssTables();
};

// Red is in the lowest byte, then green, blue and an alpha of 255 on top. "tomato", with 255, 99
// and 71, gives 0xFF4763FF.
std::uint32_t ColorWord(const ColorRow& row) {
    return row.red | (static_cast<std::uint32_t>(row.green) << 8) | (static_cast<std::uint32_t>(row.blue) << 16) |
           0xFF000000u;
}

// In the order the readers rely on: the sets exist before the property rows
// that point at them.
CssTables::CssTables() {
    pseudos.max_load_factor(1.0f);
    for (const PseudoEntry& entry : kPseudos)
        pseudos.emplace(entry.name, CssPseudoRow{entry.level, entry.id});
    // The first spelling of an id is kept here, so 73 gets "::first-line" for the moment.
    for (const PseudoEntry& entry : kPseudos)
        if (!pseudoNames[entry.id])
            pseudoNames[entry.id] = entry.name;
    // These overwrite the choice made above: 73 ends up as ":first-line".
    for (const PseudoEntry& entry : kPseudoWrittenAs)
        pseudoNames[entry.id] = entry.name;

    // Starts at 1 because slot 0 holds a null pointer, from which no string may be built. For the
    // same reason kKeywordNames needs a name for each id up to kCssLastKeywordId.
    for (CssKeywordId id = 1; id <= kCssLastKeywordId; ++id) {
        keywords.emplace(kKeywordNames[id], id);
        keywordNames[id] = kKeywordNames[id];
    }
    // Aliases are added for reading only; the written name of their id is not touched here.
    for (const KeywordAlias& alias : kKeywordAliases)
        keywords.emplace(alias.name, alias.id);
    // Must follow the loop over the ids, which would otherwise put the plain names back. After
    // this, id 5 is written as "stretch" although "auto" reads as 5 too.
    for (const KeywordAlias& alias : kKeywordWrittenAs)
        keywordNames[alias.id] = alias.name;

    // The keywords, aliases included, must be complete by now: a name that is not found is left
    // out of its set, and with an empty keyword table all sets would stay empty.
    for (const ValueSetRow& row : kValueSets)
        CssForEachWord(row.names, [&](std::string_view name) {
            const auto found = keywords.find(name);
            if (found != keywords.end())
                valueSets[static_cast<std::size_t>(row.set)].Add(found->second, row.level);
        });

    properties.max_load_factor(1.0f);
    // The sets are handed over as arguments. Fetching them through CssGetValueSet at this point
    // would enter Tables() again while its static object is still being built, which is undefined
    // behaviour.
    const auto entries = CssPropertyTableEntries(emptySet, valueSets.data(), valueSets.size());
    propertyEntries = entries.size();
    // emplace does not replace, so of two rows with the same key the earlier one counts.
    for (const auto& entry : entries)
        properties.emplace(entry.first, entry.second);

    // An id is the position in the list, from 1: "width" is 1 and "min-width" 2, while 0 is left
    // for unknown names. New features belong at the end, because the style rule actions compare
    // against the fixed id 61.
    std::uint32_t featureId = 0;
    CssForEachWord(kMediaFeatures, [&](std::string_view name) { mediaFeatures.emplace(std::string(name), ++featureId); });

    for (const ColorRow& row : kStandardColors)
        colors.emplace(row.name, ColorWord(row));
    // All bits are zero, the alpha too. The word is therefore the same as the one given for an
    // unknown name.
    colors.emplace("transparent", 0u);
    // Comes after the standard colours, so a name in both lists would keep its standard value.
    for (const ColorRow& row : kSystemColors)
        colors.emplace(row.name, ColorWord(row));

    CssForEachWord(kSystemFonts, [&](std::string_view name) { systemFonts.emplace(name); });

    // Each name of a row becomes a key of its own with the kind of the row.
    for (const FunctionRow& row : kFunctions)
        CssForEachWord(row.names, [&](std::string_view name) { functions.emplace(std::string(name), row.kind); });
}

// The tables are built at the first call, from whatever function it comes, and the language makes
// sure that this happens once even when threads meet here. Because it is a local static, code that
// runs during static initialisation can use the tables too.
const CssTables& Tables() {
    static const CssTables tables;
    return tables;
}

}  // namespace

// The first level given for a keyword stays, and a repeated name does not count twice. The level
// must not be 0: such a keyword would raise the size and still look absent. Id 0, the answer for
// an unknown name, is refused, as are ids past the last keyword.
void CssValueSet::Add(CssKeywordId id, double level) {
    if (id == 0 || id > kCssLastKeywordId || m_levels[id] != 0)
        return;
    m_levels[id] = level;
    ++m_size;
}

// Not required before a lookup, since each one builds the tables if need be. Calling it early
// moves that cost away from the first parse.
void CssInitTables() {
    Tables();
}

// The comparison is exact and the keys are in lower case, so the caller lowers the name first, as
// AcceptsKeyword does. Unknown names give 0.
CssKeywordId CssLookupKeyword(std::string_view name) {
    const CssKeywordId* id = Find(Tables().keywords, name);
    return id ? *id : 0;
}

// Pass the name with its opening parenthesis. Returns the kind of the family, or 0 when the
// function is unknown.
std::uint16_t CssLookupFunction(std::string_view name) {
    const std::uint16_t* kind = Find(Tables().functions, name);
    return kind ? *kind : 0;
}

// The key needs its colons, and the parenthesis of the functional form. Null means unknown; a row
// that is found belongs to the tables and must not be freed.
const CssPseudoRow* CssLookupPseudo(std::string_view key) {
    return Find(Tables().pseudos, key);
}

// Null for an unknown property. The definition is shared by all callers and lives as long as the
// tables.
const CssPropertyDef* CssLookupProperty(std::string_view key) {
    return Find(Tables().properties, key);
}

std::uint32_t CssLookupMediaFeature(std::string_view name) {
    const std::uint32_t* id = Find(Tables().mediaFeatures, name);
    return id ? *id : 0;
}

bool CssIsSystemFontText(std::string_view name) {
    const auto& fonts = Tables().systemFonts;
    return fonts.find(name) != fonts.end();
}

// The word is written in both cases, with 0 on a miss. As "transparent" is also 0, only the return
// value tells the two apart.
bool CssFindColorName(std::string_view name, std::uint32_t& word) {
    const std::uint32_t* found = Find(Tables().colors, name);
    word = found ? *found : 0;
    return found != nullptr;
}

// Takes names only. Text that starts with '#' is turned away with a word of 0, the same result as
// a miss, and without a search.
bool CssLookupColorName(const std::string& text, std::uint32_t& word) {
    if (!text.empty() && text[0] == '#') {
        word = 0;
        return false;
    }
    return CssFindColorName(text, word);
}

// Always the same object, so callers may compare its address, as AcceptsKeyword does.
const CssValueSet& CssEmptyValueSet() {
    return Tables().emptySet;
}

const CssValueSet& CssGetValueSet(int number) {
    const CssTables& tables = Tables();
    // Number 7 has an array slot but no row. Returning emptySet rather than that slot matters,
    // because AcceptsKeyword goes by the address: the shared set accepts every identifier, an
    // empty slot would not.
    if (number < 1 || number > kLastValueSet || number == 7)
        return tables.emptySet;
    return tables.valueSets[static_cast<std::size_t>(number)];
}

// Not an exact inverse of CssLookupKeyword, as names that share an id come back as one:
// "min-content" is read as 5 and returned as "stretch".
std::string CssKeywordName(int id) {
    if (id < 1 || id > kCssLastKeywordId)
        return "unknown";
    return Tables().keywordNames[static_cast<std::size_t>(id)];
}

// The name comes back with its parenthesis open, ready for the arguments, except for the closed
// "unknown()" given for a kind out of range.
std::string CssFunctionName(int kind) {
    if (kind < 1 || kind > kLastFunctionKind)
        return "unknown()";
    return kFunctionWrittenAs[kind];
}

std::string CssPseudoClassName(int id) {
    // Only the low eight bits count, so a word with other data above the id can be passed as it
    // is: 267 is 256 + 11 and gives ":link".
    const char* name = Tables().pseudoNames[static_cast<std::size_t>(id & 0xFF)];
    return name ? name : ":notfound";
}

// The tests go from general to special. Without a value set no keyword is accepted, and a token
// that is not an identifier is refused before its text is looked at.
bool CssPropertyDef::AcceptsKeyword(const CssToken& token) const {
    if (!values || token.id != CssTokenCode::IDENT)
        return false;
    // Compares the address, not the content. This one set means that any identifier will do, for
    // instance where names are free.
    if (values == &CssEmptyValueSet())
        return true;
    // Vendor extensions pass without a look at the set, since the tables list only a few of them.
    if (CssIsVendorExtension(token))
        return true;
    // The lookup is exact, hence the lowering: "AUTO" is found as "auto". An unknown name becomes
    // id 0, which Add keeps out of each set.
    return values->Contains(CssLookupKeyword(CssAsciiLower(token.GetText())));
}

// The counts are of distinct keys, not of table rows, with propertyEntries as the exception.
CssTableCounts CssGetTableCounts() {
    const CssTables& tables = Tables();
    CssTableCounts counts;
    // Taken from the map used for reading, so aliases such as "min-content" are counted along with
    // the plain names.
    counts.keywordNames = tables.keywords.size();
    counts.functionNames = tables.functions.size();
    counts.pseudoNames = tables.pseudos.size();
    counts.propertyKeys = tables.properties.size();
    counts.propertyEntries = tables.propertyEntries;
    counts.mediaFeatures = tables.mediaFeatures.size();
    // Covers the standard colours, the system colours and "transparent".
    counts.colorNames = tables.colors.size();
    counts.systemFonts = tables.systemFonts.size();
    return counts;
}

// Calls visit once for each key of the chosen table, in the order of the hash map, which callers
// must not rely on. The context is passed through untouched. An unknown table name visits nothing,
// and media features and system fonts cannot be chosen.
void CssForEachTableName(const char* table, void (*visit)(std::string_view name, void* context), void* context) {
    const CssTables& tables = Tables();
    // A null table is turned into an empty name, which matches none of the tables; a string_view
    // must not be built from a null pointer.
    const std::string_view which = table ? table : "";
    // Generic because the maps differ in their value type. The name given to visit is a view of
    // the key, which lives as long as the tables.
    auto each = [&](const auto& map) {
        for (const auto& entry : map)
            visit(entry.first, context);
    };
    if (which == "keyword")
        each(tables.keywords);
    else if (which == "function")
        each(tables.functions);
    else if (which == "pseudo")
        each(tables.pseudos);
    else if (which == "property")
        each(tables.properties);
    else if (which == "color")
        each(tables.colors);
}
