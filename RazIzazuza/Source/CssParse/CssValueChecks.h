// Tests on a single CSS token that the declaration checks, the value
// actions and the media-query checks share.
#pragma once

#include <string>

struct CssToken;

// The lookup text of a token: custom property names unchanged, every other
// text with A to Z lower-cased.
std::string CssNormalizedName(const CssToken& token);
// A text with A to Z lower-cased (other bytes unchanged).
std::string CssAsciiLower(std::string text);

bool CssIsHack(const CssToken& token);
// inherit, initial, unset or revert.
bool CssIsWideKeyword(const CssToken& token);
bool CssIsSystemFontName(const CssToken& token);
// A named colour, currentcolor, invert or transparent.
bool CssIsColorKeyword(const CssToken& token);
// The font size a token gives, in points, against a 12-point default.
double CssFontSizeInPoints(const CssToken& token);
