// Dates and times: the shape by its pattern, then the ranges in a fixed order.
#include "Html/Html5Datatypes.h"
#include "Html/Html5DatatypesPatterns.h"

#include <limits>

using namespace html5datatypes;

namespace {

constexpr const char* kDatetimeFormat =
    "The literal did not satisfy the local datetime format (e.g. 2012-12-31T23:59 or 2012-12-31T23:59.59 or "
    "2012-12-31T23:59.999).";

int Refuse(CHtml5Validator& validator, const char* message) {
    SetDetail(validator, message);
    return 0;
}

bool CheckMonthNumber(CHtml5Validator& validator, std::int64_t month) {
    // The comma drops the int from Refuse and yields false, so one statement both sets the detail
    // and fails a bool check.
    if (month <= 0) return Refuse(validator, "Month cannot be less than 1."), false;
    if (month >= 13) return Refuse(validator, "Month cannot be greater than 12."), false;
    return true;
}

// Hour, minute and (when captured) seconds from groups first..first+2.
bool CheckClock(CHtml5Validator& validator, const Captures& groups, std::size_t first) {
    if (ReadDecimal(groups[first]) >= 24) return Refuse(validator, "Hour cannot be greater than 23."), false;
    if (ReadDecimal(groups[first + 1]) >= 60) return Refuse(validator, "Minute cannot be greater than 59."), false;
    // The seconds group is empty for "23:59". When present it may reach 59, so "23:59:60" is
    // refused.
    if (!groups[first + 2].empty() && ReadDecimal(groups[first + 2]) >= 60)
        return Refuse(validator, "Seconds cannot be greater than 59."), false;
    return true;
}

// The && chain fixes the order year, month, day and stops at the first failure, so a single detail
// is set and CheckDay gets a month from 1 to 12.
bool CheckCalendarDate(CHtml5Validator& validator, const Captures& groups) {
    const std::int64_t year = ReadDecimal(groups[1]);
    const std::int64_t month = ReadDecimal(groups[2]);
    return validator.CheckYear(year) && CheckMonthNumber(validator, month) &&
           validator.CheckDay(year, month, ReadDecimal(groups[3]));
}

// Shared by the three datetime checks, which differ only in zone and message. The shape has to
// match first, since the groups are usable only then. The clock is read from group 4 on because
// groups 1 to 3 hold the date.
int CheckDatetimeOf(CHtml5Validator& validator, const char* value, std::int32_t length, DatetimeZone zone,
                    const char* format) {
    Captures groups;
    if (!MatchDatetime(Bytes(value, length), zone, groups)) return Refuse(validator, format);
    return CheckCalendarDate(validator, groups) && CheckClock(validator, groups, 4) ? 1 : 0;
}

}  // namespace

bool CHtml5Validator::CheckYear(std::int64_t year) {
    if (year <= 0) return Refuse(*this, "Year cannot be less than 1."), false;
    // ReadDecimal returns this maximum for a year too long for 64 bits, so it stands for overflow
    // here. A year of "0000" is caught by the test above.
    if (year == std::numeric_limits<std::int64_t>::max()) return Refuse(*this, "Year is too large."), false;
    return true;
}

bool CHtml5Validator::CheckDay(std::int64_t year, std::int64_t month, std::int64_t day) {
    // 1900 is not a leap year, being divisible by 100 but not by 400; 2000 is one.
    const bool leap = year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
    const bool thirty = month == 4 || month == 6 || month == 9 || month == 11;
    // February refuses days from 30 in a leap year and from 29 otherwise, so "2012-02-29" passes
    // and "2011-02-29" fails. A day of "00" fails on the last test.
    const bool bad = day >= 32 || (thirty && day == 31) || (month == 2 && day >= (leap ? 30 : 29)) || day <= 0;
    if (bad) Refuse(*this, "Day out of range.");
    return !bad;
}

int CHtml5Validator::CheckDate(const char*, const char* value, std::int32_t length) {
    Captures groups;
    if (!MatchDate(Bytes(value, length), groups))
        return Refuse(*this, "The literal did not satisfy the date format (e.g. 2012-12-31).");
    // The pattern alone would let "2012-13-40" through; the month is refused here.
    return CheckCalendarDate(*this, groups) ? 1 : 0;
}

int CHtml5Validator::CheckMonth(const char*, const char* value, std::int32_t length) {
    Captures groups;
    if (!MatchMonth(Bytes(value, length), groups))
        return Refuse(*this, "The literal did not satisfy the month format (e.g. 2012-12).");
    return CheckYear(ReadDecimal(groups[1])) && CheckMonthNumber(*this, ReadDecimal(groups[2])) ? 1 : 0;
}

int CHtml5Validator::CheckWeek(const char*, const char* value, std::int32_t length) {
    Captures groups;
    if (!MatchWeek(Bytes(value, length), groups))
        return Refuse(*this, "The literal did not satisfy the week format (e.g. 2010-W40).");
    if (!CheckYear(ReadDecimal(groups[1]))) return 0;
    const std::int64_t week = ReadDecimal(groups[2]);
    // The pattern takes two digits of any value, so "2010-W00" and "2010-W99" get this far and are
    // refused by these bounds.
    if (week <= 0) return Refuse(*this, "Week cannot be less than 1.");
    if (week >= 54) return Refuse(*this, "Week cannot be larger than 53.");
    return 1;
}

int CHtml5Validator::CheckTime(const char*, const char* value, std::int32_t length) {
    Captures groups;
    if (!MatchTime(Bytes(value, length), groups))
        return Refuse(*this,
                      "The literal did not satisfy the time format (e.g. 21:30 or 21:30:01 or 21:30:01.123).");
    // The clock groups start at 1, as no date precedes them in this shape.
    return CheckClock(*this, groups, 1) ? 1 : 0;
}

int CHtml5Validator::CheckDatetime(const char*, const char* value, std::int32_t length) {
    // This zone demands a closing Z: "2012-12-31T23:59Z" passes, and without the Z the value is
    // refused as a format error.
    return CheckDatetimeOf(*this, value, length, DatetimeZone::Utc, kDatetimeFormat);
}

int CHtml5Validator::CheckDatetimeLocal(const char*, const char* value, std::int32_t length) {
    // The value must end right after the time, so a trailing Z or offset is refused.
    return CheckDatetimeOf(*this, value, length, DatetimeZone::Local, kDatetimeFormat);
}

int CHtml5Validator::CheckDatetimeTz(const char*, const char* value, std::int32_t length) {
    // Takes either a Z or a signed offset, with or without its colon: "2012-12-31T23:59+1200"
    // matches as well.
    return CheckDatetimeOf(*this, value, length, DatetimeZone::Offset,
                           "The literal did not satisfy the datetime with timezone format (e.g. "
                           "2012-12-31T23:59+12:00 or 2012-12-31T23:59.59+12:00 or 2012-12-31T23:59.999+12:00).");
}

int CHtml5Validator::CheckDateOrTime(const char*, const char* value, std::int32_t length) {
    const std::string_view bytes = Bytes(value, length);
    // Works by exclusion: a blank value, the empty one included, and a triple such as "12-31-99"
    // are refused, and other values return 1 without their fields being read.
    if (!MatchBlank(bytes) && !MatchTwoDigitTriple(bytes)) return 1;
    return Refuse(*this,
                  "The literal did not satisfy the date or time format (e.g. 17:39:57 or 1990-12-31T23:59:60Z or "
                  "1996-12-19T16:39:57-08:00).");
}
