/*
 * Recognises fixed text shapes in a single left-to-right walk. The date and time matchers chain
 * Cursor steps with &&, so the first failing step ends the match, and a closing AtEnd test refuses
 * trailing bytes. Captures are cleared on entry and filled along the way with views into the
 * caller's value, so they must not outlive it and mean something only after a true result. Shape
 * is all that is judged: "2012-99-99" satisfies MatchDate, and range checks are left to callers,
 * which can turn captured digits into numbers with ReadDecimal.
 */
#include "Html/Html5DatatypesPatterns.h"

#include <limits>

namespace html5datatypes {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A cursor over the value; every step either advances or fails.
struct Cursor {
    std::string_view text;
    // Never exceeds text.size(), which keeps the subtraction in Digits from wrapping.
    std::size_t at = 0;

    bool AtEnd() const { return at == text.size(); }
    bool Peek(char c) const { return at < text.size() && text[at] == c; }
    bool Take(char c) {
        if (!Peek(c)) return false;
        ++at;
        return true;
    }
    std::size_t SkipDigits() {
        const std::size_t start = at;
        while (at < text.size() && IsDigit(text[at])) ++at;
        return at - start;
    }
    // Exactly `count` digits into `group`.
    bool Digits(std::size_t count, std::string_view& group) {
        // Both checks come before any write, so a failure leaves the cursor and the group as they
        // were.
        if (text.size() - at < count) return false;
        for (std::size_t i = 0; i < count; ++i)
            if (!IsDigit(text[at + i])) return false;
        group = text.substr(at, count);
        at += count;
        return true;
    }
    // Four or more digits into `group`.
    bool Year(std::string_view& group) {
        const std::size_t start = at;
        // Unlike in Digits, a failure here has already moved the cursor, so callers give up
        // instead of trying another shape from the same place.
        if (SkipDigits() < 4) return false;
        group = text.substr(start, at - start);
        return true;
    }
};

bool DateHead(Cursor& in, Captures& groups) {
    return in.Year(groups[1]) && in.Take('-') && in.Digits(2, groups[2]) && in.Take('-') && in.Digits(2, groups[3]);
}

// HH:MM(:SS(.f)?)? with the hour, minute and second groups given; the
// fraction is up to `maxFraction` digits (0: one or more) into `fraction`.
bool TimeOfDay(Cursor& in, Captures& groups, std::size_t first, std::size_t maxFraction, std::string_view* fraction) {
    if (!in.Digits(2, groups[first]) || !in.Take(':') || !in.Digits(2, groups[first + 1])) return false;
    // Without a second colon the seconds group stays empty, which is how CheckClock can tell that
    // no seconds were given.
    if (!in.Take(':')) return true;
    if (!in.Digits(2, groups[first + 2])) return false;
    if (!in.Take('.')) return true;
    const std::size_t start = in.at;
    const std::size_t count = in.SkipDigits();
    // With a limit of 3, "12:30:45.123" passes, while "12:30:45." fails with a count of 0 and
    // "12:30:45.1234" with a count of 4.
    if (count == 0 || (maxFraction != 0 && count > maxFraction)) return false;
    if (fraction) *fraction = in.text.substr(start, count);
    return true;
}

}  // namespace

bool MatchDate(std::string_view value, Captures& groups) {
    groups = {};
    Cursor in{value};
    return DateHead(in, groups) && in.AtEnd();
}

bool MatchMonth(std::string_view value, Captures& groups) {
    groups = {};
    Cursor in{value};
    return in.Year(groups[1]) && in.Take('-') && in.Digits(2, groups[2]) && in.AtEnd();
}

bool MatchWeek(std::string_view value, Captures& groups) {
    groups = {};
    Cursor in{value};
    return in.Year(groups[1]) && in.Take('-') && in.Take('W') && in.Digits(2, groups[2]) && in.AtEnd();
}

bool MatchTime(std::string_view value, Captures& groups) {
    groups = {};
    Cursor in{value};
    return TimeOfDay(in, groups, 1, 3, nullptr) && in.AtEnd();
}

bool MatchDatetime(std::string_view value, DatetimeZone zone, Captures& groups) {
    groups = {};
    Cursor in{value};
    if (!DateHead(in, groups) || !(in.Take('T') || in.Take(' '))) return false;
    const bool offset = zone == DatetimeZone::Offset;
    // Only the offset zone captures the fraction, in group 7, and lets it have any length; the
    // other two stop at three digits.
    if (!TimeOfDay(in, groups, 4, offset ? 0 : 3, offset ? &groups[7] : nullptr)) return false;
    switch (zone) {
        case DatetimeZone::Local:
            return in.AtEnd();
        case DatetimeZone::Utc:
            return in.Take('Z') && in.AtEnd();
        case DatetimeZone::Offset:
            break;
    }
    if (in.Take('Z')) return in.AtEnd();
    const std::size_t sign = in.at;
    std::string_view hours;
    if (!(in.Take('+') || in.Take('-')) || !in.Digits(2, hours)) return false;
    // Starts at the sign, so "+05:30" gives "+05" here and "30" in group 9. After a Z both groups
    // stay empty.
    groups[8] = value.substr(sign, 3);
    // The result is ignored because the colon is optional: "+0530" matches too.
    in.Take(':');
    return in.Digits(2, groups[9]) && in.AtEnd();
}

bool MatchBlank(std::string_view value) {
    for (const char c : value)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    return true;
}

bool MatchTwoDigitTriple(std::string_view value) {
    Captures groups;
    Cursor in{value};
    return in.Digits(2, groups[1]) && in.Take('-') && in.Digits(2, groups[2]) && in.Take('-') &&
           in.Digits(2, groups[3]) && in.AtEnd();
}

bool MatchIntegrity(std::string_view value, Captures& groups) {
    groups = {};
    std::size_t at = 0;
    while (at < value.size() &&
           (value[at] == ' ' || value[at] == '\t' || value[at] == '\r' || value[at] == '\n' || value[at] == '\f'))
        ++at;
    const std::string_view rest = value.substr(at);
    if (!(rest.starts_with("sha256-") || rest.starts_with("sha384-") || rest.starts_with("sha512-"))) return false;
    // Each of the three prefixes is seven bytes long, so "sha256-abc" leaves "abc".
    const std::string_view tail = rest.substr(7);
    // "." takes every byte but the two line terminators.
    if (tail.empty() || tail.find_first_of("\r\n") != std::string_view::npos) return false;
    groups[1] = tail;
    return true;
}

bool MatchLanguage(std::string_view value, Captures& groups) {
    groups = {};
    std::size_t at = 0;
    while (at < value.size() && IsAlpha(value[at])) ++at;
    if (at < 2 || at > 8) return false;
    groups[1] = value.substr(0, at);
    for (int subtag = 0; at < value.size(); ++subtag) {
        if (value[at] != '-') return false;
        const std::size_t start = at++;
        while (at < value.size() && (IsAlpha(value[at]) || IsDigit(value[at]))) ++at;
        // The length includes the hyphen at start, so 2 to 9 means one to eight letters or digits.
        if (at - start < 2 || at - start > 9) return false;
        // Later subtags overwrite group 3: "zh-Hans-CN" gives "zh", "-Hans" and "-CN".
        groups[subtag == 0 ? 2 : 3] = value.substr(start, at - start);
    }
    return true;
}

bool MatchSvgPathCharacters(std::string_view value) {
    static constexpr std::string_view kAllowed = "MmZzLlHhVvCcSsQqTtAa0123456789.,+-\r\n\t ";
    for (const char c : value)
        if (kAllowed.find(c) == std::string_view::npos) return false;
    return true;
}

std::int64_t ReadDecimal(std::string_view digits) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t number = 0;
    for (const char c : digits) {
        if (!IsDigit(c)) break;
        const int digit = c - '0';
        // Tested before multiplying, as signed overflow is undefined. 9223372036854775807 is still
        // read exactly; with a final 8 the bound is 922337203685477579, the 922337203685477580
        // read so far exceeds it, and kMax is returned.
        if (number > (kMax - digit) / 10) return kMax;
        number = number * 10 + digit;
    }
    return number;
}

}  // namespace html5datatypes
