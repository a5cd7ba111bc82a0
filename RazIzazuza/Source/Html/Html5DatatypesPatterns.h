// Hand-written matchers for the fixed value shapes of the HTML5 datatype
// library. Each accepts exactly the language of the anchored pattern named in
// its comment and yields the same capture groups (a group that took no part
// reads empty), in one pass over the value: a backtracking regex engine
// recurses per character and runs out of stack on values of a megabyte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace html5datatypes {

// Groups 1..9; index 0 is unused.
using Captures = std::array<std::string_view, 10>;

// ^([0-9]{4,})-([0-9]{2})-([0-9]{2})$
bool MatchDate(std::string_view value, Captures& groups);
// ^([0-9]{4,})-([0-9]{2})$
bool MatchMonth(std::string_view value, Captures& groups);
// ^([0-9]{4,})-W([0-9]{2})$
bool MatchWeek(std::string_view value, Captures& groups);
// ^([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:\.[0-9]{1,3})?)?$
bool MatchTime(std::string_view value, Captures& groups);

enum class DatetimeZone {
    Utc,    // ...(?:\.[0-9]{1,3})?)?Z$
    Local,  // ...(?:\.[0-9]{1,3})?)?$
    // ...(?:\.([0-9]+))?)?(?:Z|(?:([+-][0-9]{2}):?([0-9]{2})))$
    Offset,
};
// ^([0-9]{4,})-([0-9]{2})-([0-9]{2})[T ]([0-9]{2}):([0-9]{2})(?::([0-9]{2}) then the zone's tail.
bool MatchDatetime(std::string_view value, DatetimeZone zone, Captures& groups);

// ^[ \t\r\n]*$
bool MatchBlank(std::string_view value);
// ^[0-9]{2}-[0-9]{2}-[0-9]{2}$
bool MatchTwoDigitTriple(std::string_view value);
// ^[ \t\r\n\f]*(?:sha256|sha384|sha512)-(.+$)
bool MatchIntegrity(std::string_view value, Captures& groups);
// ^([a-zA-Z]{2,8})(-[a-zA-Z0-9]{1,8})?(-[a-zA-Z0-9]{1,8})*$  (group 3 is the last repetition)
bool MatchLanguage(std::string_view value, Captures& groups);
// ^[MmZzLlHhVvCcSsQqTtAa0-9.,\+\-\r\n\t ]*$
bool MatchSvgPathCharacters(std::string_view value);

// Base 10 up to the first non-digit, saturating at INT64_MAX; empty gives 0.
std::int64_t ReadDecimal(std::string_view digits);

}  // namespace html5datatypes
