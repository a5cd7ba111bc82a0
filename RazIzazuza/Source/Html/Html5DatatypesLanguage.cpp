// Language tags: the shape by its pattern, then the first two subtags in the
// registry loaded at engine start.
#include "Html/Html5Datatypes.h"
#include "Html/Html5DatatypesPatterns.h"

#include <string>

#include "Foundation/AsciiCase.h"
#include "Html/Html5Schema.h"

using namespace html5datatypes;

namespace {

// Bits of the registry's values. One subtag can carry several of them, so they are tested with
// masks and not compared.
constexpr std::int32_t kLanguage = 0x01;
constexpr std::int32_t kExtlangScriptRegionVariant = 0x02 | 0x04 | 0x08 | 0x10;
constexpr std::int32_t kDeprecatedLanguage = 0x100;

// The key must already be in lower case. An unknown subtag gives 0, which has no bit set and so
// fails every mask test without a case of its own.
std::int32_t SubtagBits(const std::string& lowered) {
    const auto found = g_languageSubtags.find(lowered);
    return found == g_languageSubtags.end() ? 0 : found->second;
}

}  // namespace

// The prefixes with a fixed answer are settled before the pattern is tried. After a match both
// subtags are looked up, even if the first one failed.
int CHtml5Validator::CheckLanguage(const char*, const char* value, std::int32_t length) {
    const std::string_view bytes = Bytes(value, length);
    if (bytes.empty()) {
        SetDetail(*this, "The empty string is not a valid language tag.");
        return 0;
    }
    // Private-use tags have no registered subtags to look up, so they pass here. The comparison is
    // exact: X- in upper case goes on to the pattern.
    if (bytes.starts_with("x-")) return 1;
    if (bytes.starts_with("i-")) {
        SetDetail(*this, "The grandfathered language tag '" + std::string(bytes) + "' is deprecated.");
        return 0;
    }
    if (bytes[0] == '-') {
        SetDetail(*this, "Language tag must not start with HYPHEN-MINUS.");
        return 0;
    }
    Captures groups;
    if (!MatchLanguage(bytes, groups)) {
        SetDetail(*this, "The language subtag '" + std::string(bytes) +
                             "' is not a valid IANA language part of a language tag.");
        return 0;
    }
    int valid = 1;
    const std::string primary = LowerAsciiCopy(std::string(groups[1]));
    const std::int32_t bits = SubtagBits(primary);
    // Deprecation is tested first, so a subtag that carries both this bit and the language bit is
    // still refused, with its own message and level 3.
    if (bits & kDeprecatedLanguage) {
        SetDetail(*this, "The language subtag '" + primary + "' is deprecated.");
        EditPendingReport().level = 3;
        valid = 0;
    } else if (!(bits & kLanguage)) {
        SetDetail(*this, "The language subtag '" + primary + "' is not a valid IANA language part of a language tag.");
        valid = 0;
    }
    // If both subtags fail, this message replaces the one for the primary subtag, but a level set
    // above stays.
    if (!groups[2].empty()) {
        // The group still has its separator as first byte: -US becomes us. The test for an empty
        // group keeps substr in range.
        const std::string second = LowerAsciiCopy(std::string(groups[2].substr(1)));
        // These single letters open an extension or private-use part in BCP 47 and are not subtags
        // of their own, so they skip the lookup.
        const bool singleton = second == "t" || second == "u" || second == "x";
        if (!singleton && !(SubtagBits(second) & kExtlangScriptRegionVariant)) {
            SetDetail(*this, "The language subtag '" + second +
                                 "' is not a valid IANA region, script or language variant.");
            valid = 0;
        }
    }
    return valid;
}
