// Integers, floating-point numbers and the comma-separated integer lists of
// the shape datatypes.
#include "Html/Html5Datatypes.h"
#include "Html/Html5DatatypesPatterns.h"

#include <charconv>
#include <string>
#include <system_error>

using namespace html5datatypes;

// Accepts an optional leading minus followed by digits. The first byte is tested apart from the
// rest because a sign is allowed only there: "-12" passes, while "+12" stops at once and "1-2"
// fails at index 1.
int CHtml5Validator::CheckInteger(const char*, const char* value, std::int32_t length) {
    const std::string_view bytes = Bytes(value, length);
    if (bytes.empty()) {
        SetDetail(*this, "The empty string is not a valid integer.");
        return 0;
    }
    if (bytes[0] != '-' && !IsAsciiDigit(bytes[0])) {
        SetSawDetail(*this, "Expected a minus sign or digit but saw ", &bytes[0]);
        return 0;
    }
    int valid = 1;
    // A wrong byte does not end the loop, so a detail is set for each one and the result stays 0
    // whatever follows.
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        if (IsAsciiDigit(bytes[i])) continue;
        SetSawDetail(*this, "Expected a digit but saw ", &bytes[i]);
        valid = 0;
    }
    return valid;
}

int CHtml5Validator::CheckPositiveInteger(const char* parameters, const char* value, std::int32_t length) {
    const std::string_view bytes = Bytes(value, length);
    if (bytes.size() == 1) {
        if (bytes[0] == '0') {
            SetDetail(*this, "Expected a non-zero positive integer.");
            return 0;
        }
        if (bytes[0] == '-') {
            SetDetail(*this, "Expected a non-negative integer.");
            return 0;
        }
        if (IsAsciiDigit(bytes[0])) return 1;
        SetSawDetail(*this, "Expected a minus sign or digit but saw ", &bytes[0]);
        return 0;
    }
    if (bytes.size() > 1 && bytes[0] == '-') {
        SetDetail(*this, "Expected a non-negative integer.");
        return 0;
    }
    // An empty value also arrives here, since both tests above need at least one byte, and
    // CheckInteger refuses it with its own detail.
    return CheckInteger(parameters, value, length);
}

int CHtml5Validator::CheckFloat(const char* value, std::int32_t length, double& number) {
    // Set first so that the caller reads 0 after each failing return.
    number = 0;
    const std::string_view bytes = Bytes(value, length);
    if (bytes.empty()) {
        SetDetail(*this, "The empty string is not a valid non-negative floating point number.");
        return 0;
    }
    const std::size_t end = bytes.size();
    std::size_t at = bytes[0] == '-' ? 1 : 0;
    // Cleared by a wrong byte ahead of the exponent while the scan goes on: ".5" clears it at the
    // point, the point and the 5 are still consumed, and 0 is returned only after the scan.
    bool valid = true;
    if (at < end) {
        // Integer part; neither it nor the fraction stops the scan.
        if (!IsAsciiDigit(bytes[at])) {
            SetSawDetail(*this, "Expected a minus sign or digit but saw ", &bytes[at]);
            valid = false;
        }
        while (at < end && IsAsciiDigit(bytes[at])) ++at;
        if (at < end) {
            if (bytes[at] == '.') {
                ++at;
            } else {
                // The byte is not consumed, so the steps below see it again: "12x" gets this
                // detail and then the digit one, which returns 0.
                SetSawDetail(*this, "Expected a decimal point but saw ", &bytes[at]);
                valid = false;
            }
            while (at < end && IsAsciiDigit(bytes[at])) ++at;
            if (at < end && (bytes[at] == 'e' || bytes[at] == 'E')) ++at;
            for (; at < end; ++at) {
                if (IsAsciiDigit(bytes[at])) continue;
                SetSawDetail(*this, "Expected a digit but saw ", &bytes[at]);
                return 0;
            }
        }
    }
    if (!valid) return 0;
    // from_chars ignores the process locale, unlike strtod; a lone "-" reads as 0.
    double parsed = 0;
    // The shape is already checked, so this only converts: "1.5e3" gives 1500. The explicit end
    // pointer means the value needs no terminating null.
    const std::from_chars_result result = std::from_chars(bytes.data(), bytes.data() + end, parsed);
    if (result.ec == std::errc::result_out_of_range) {
        SetDetail(*this, "Expected a floating point number but saw " + std::string(bytes) + " instead.");
        return 0;
    }
    if (result.ec == std::errc()) number = parsed;
    return 1;
}

// Appends to the list without clearing it. Commas end an item, HTML spaces are dropped and empty
// items add nothing, so "10, 20,,-5" yields 10, 20 and -5.
int CHtml5Validator::ParseIntegerList(const char*, const char* value, std::int32_t length,
                                      std::vector<std::int32_t>& list) {
    const std::string_view bytes = Bytes(value, length);
    int valid = 1;
    std::string token;
    const auto flush = [&] {
        if (token.empty()) return;
        const bool negative = token[0] == '-';
        const std::size_t digits = token[0] == '-' || token[0] == '+' ? 1 : 0;
        const std::int64_t magnitude = ReadDecimal(std::string_view(token).substr(digits));
        // Cannot overflow: ReadDecimal stops at INT64_MAX, whose negative still fits in 64 bits.
        const std::int64_t item = negative ? -magnitude : magnitude;
        if (item < -2147483647 || item > 2147483646) {
            SetDetail(*this, "Integer too large or too small.");
            // The 0 holds the place of the refused item, so later items keep their positions.
            list.push_back(0);
            valid = 0;
        } else {
            list.push_back(static_cast<std::int32_t>(item));
        }
        token.clear();
    };
    for (const char c : bytes) {
        if (c == ',') {
            flush();
        } else if (IsHtmlSpace(c)) {
            continue;
        } else if (IsAsciiDigit(c) || ((c == '+' || c == '-') && token.empty())) {
            token += c;
        } else {
            SetSawDetail(*this, "Expected a digit but saw ", &c);
            valid = 0;
        }
    }
    // The last item has no comma after it to trigger the flush.
    flush();
    return valid;
}
