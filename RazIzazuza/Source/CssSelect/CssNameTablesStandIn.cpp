// STAND-IN for the CSS keyword and function tables; see the header.
#include "CssSelect/CssNameTablesStandIn.h"

// Ids without a case of their own, such as 6, 10 and 14, come back as "unknown" and not as an
// error or an empty string.
std::string CssKeywordName(int id) {
    switch (id) {
    case 1: return "inherit";
    case 2: return "initial";
    case 3: return "unset";
    case 4: return "revert";
    case 5: return "stretch";
    case 7: return "none";
    case 8: return "normal";
    case 9: return "visible";
    case 11: return "currentcolor";
    case 12: return "invert";
    case 13: return "transparent";
    case 15: return "running";
    case 63: return "inline";
    case 96: return "static";
    case 106: return "start";
    case 142: return "all";
    case 153: return "content-box";
    case 154: return "repeat";
    case 162: return "medium";
    default: return "unknown";
    }
}

// The four known names end with an open parenthesis, so whoever writes one out has to add the
// arguments and the closing one. The fallback is already a closed pair.
std::string CssFunctionName(int id) {
    switch (id) {
    case 1: return "calc(";
    case 2: return "min(";
    case 3: return "max(";
    case 4: return "clamp(";
    default: return "unknown()";
    }
}

// The position in the table is the id minus 4: id 4 gives ":is(" and id 18 gives ":hover". The
// empty entries hold places, so removing one would shift the names of all later ids.
std::string CssPseudoClassName(int id) {
    // The first name of each id, in id order from 4 to 87; "" marks a gap.
    static const char* const kNames[] = {
        ":is(", ":not(", ":where(", ":has(", ":dir(", ":lang(", ":any-link", ":link", ":visited", ":local-link",
        ":target", ":target-within", ":scope", "", ":hover", ":active", ":focus", ":focus-within", ":focus-visible",
        "", ":current", ":past", ":future", ":playing", ":paused", ":enabled", ":disabled", ":read-only",
        ":read-write", ":placeholder-shown", ":default", ":checked", ":indeterminate", ":blank", ":valid", ":invalid",
        ":in-range", ":out-of-range", ":required", ":optional", ":user-invalid", ":user-valid", ":root", ":empty",
        ":nth-child(", ":nth-last-child(", ":first-child", ":last-child", ":only-child", ":nth-of-type(",
        ":nth-last-of-type(", ":first-of-type", ":last-of-type", ":only-of-type", ":nth-col(", ":nth-last-col(",
        ":first", ":left", ":right", ":host", ":host-context(", ":autofill", ":defined", ":modal", ":fullscreen", "",
        "", "", "", ":first-line", ":first-letter", "::selection", "::target-text", "::spelling-error",
        "::grammar-error", ":before", ":after", "::marker", "::placeholder", "::file-selector-button", "::backdrop",
        "::cue", "::cue-region", "::slotted",
    };
    constexpr int kFirst = 4;
    // Taken from the array itself, so a name added at the end widens the accepted range without
    // another edit. With 84 entries the last id is 87.
    constexpr int kCount = static_cast<int>(sizeof(kNames) / sizeof(kNames[0]));
    // The two range tests must come first, since the third reads the array. Id 17 is in range but
    // falls on an empty entry, so it too gives ":notfound".
    if (id < kFirst || id >= kFirst + kCount || kNames[id - kFirst][0] == '\0')
        return ":notfound";
    return kNames[id - kFirst];
}
