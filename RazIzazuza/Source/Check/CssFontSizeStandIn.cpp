// STAND-IN for the CSS font-size reading; see the header.
#include "Check/CssFontSizeStandIn.h"

#include <cstdlib>
#include <cstring>
#include <string>

double CssTextFontSizeInPixels(const UtfString& text) {
    // The copy supplies the terminating zero that strtod needs.
    const std::string value(reinterpret_cast<const char*>(text.data()), text.size());
    const char* start = value.c_str();
    while (*start == ' ' || *start == '\t' || *start == '\n' || *start == '\r' || *start == '\f') ++start;
    char* end = nullptr;
    const double number = std::strtod(start, &end);
    // Stands when there is no number or its unit is missing or unknown: "medium", "2em" and "12"
    // all give 16 pixels.
    double points = 12.0;
    if (end != start) {
        std::string unit(end);
        while (!unit.empty() && (unit.back() == ' ' || unit.back() == '\t')) unit.pop_back();
        for (char& c : unit)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // Pixels need no conversion and skip the points.
        if (unit == "px") return number;
        if (unit == "pt") points = number;
        else if (unit == "pc") points = number * 12.0;
        else if (unit == "in") points = number * 72.0;
        else if (unit == "cm") points = number * 72.0 / 2.54;
        else if (unit == "mm") points = number * 72.0 / 25.4;
    }
    // "1in" is 72 points and so 96 pixels.
    return points * 96.0 / 72.0;
}
