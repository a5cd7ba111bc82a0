// STAND-IN for the CSS keyword and function tables; see the header.
#include "CssSelect/CssNameTablesStandIn.h"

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

std::string CssFunctionName(int id) {
    switch (id) {
    case 1: return "calc(";
    case 2: return "min(";
    case 3: return "max(";
    case 4: return "clamp(";
    default: return "unknown()";
    }
}
