// Shape coordinates, refresh values, sandbox keywords, script documentation,
// simple colours, single-line strings and SVG path data.
#include "Html/Html5Datatypes.h"
#include "Html/Html5DatatypesPatterns.h"

#include <algorithm>
#include <string>
#include <vector>

#include "Foundation/AsciiCase.h"
#include "Html/Html5Schema.h"
#include "Html/HtmlStrings.h"

using namespace html5datatypes;

namespace {

// Returns 0 so that a check can set its detail and fail in one return statement.
int Refuse(CHtml5Validator& validator, const char* message) {
    SetDetail(validator, message);
    return 0;
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Compares exactly, so the value has to be lowercased before it is split, as CheckSandboxAllowList
// does.
bool Holds(const TokenList& list, const char* token) {
    return std::find(list.tokens.begin(), list.tokens.end(), MakeUtf(token)) != list.tokens.end();
}

// One SVG path parameter from `at`: [+-]? then "." digits, or digits ("." digits)?;
// a flag is exactly one digit. Empty when nothing could be read.
std::string_view ReadPathParameter(std::string_view bytes, std::size_t& at, bool flag) {
    const std::size_t start = at;
    const std::size_t n = bytes.size();
    // A flag takes a single digit even when more follow, so the run "015" in arc data splits into
    // the flags 0 and 1 and the number 5.
    if (flag) {
        if (at < n && IsAsciiDigit(bytes[at])) ++at;
        return bytes.substr(start, at - start);
    }
    if (at < n && (bytes[at] == '+' || bytes[at] == '-')) ++at;
    const auto digits = [&] {
        while (at < n && IsAsciiDigit(bytes[at])) ++at;
    };
    // A number holds at most one point, so "1.5.5" reads as "1.5" and then ".5". A sign also
    // starts a new number: "10-5" is "10" and "-5".
    if (at < n && bytes[at] == '.') {
        ++at;
        digits();
    } else {
        digits();
        if (at < n && bytes[at] == '.') {
            ++at;
            digits();
        }
    }
    return bytes.substr(start, at - start);
}

}  // namespace

// ParseIntegerList has set the detail for malformed or out-of-range items, so its failure is
// passed on as it is. Count and radius are looked at only after that; "5,5,0" passes, as a radius
// of 0 is not negative.
int CHtml5Validator::CheckCircle(const char* parameters, const char* value, std::int32_t length) {
    std::vector<std::int32_t> list;
    if (ParseIntegerList(parameters, value, length, list) == 0) return 0;
    if (list.size() != 3) return Refuse(*this, "A circle must have three comma-separated integers.");
    if (list[2] < 0) return Refuse(*this, "The radius of the circle cannot be negative.");
    return 1;
}

int CHtml5Validator::CheckPolyline(const char* parameters, const char* value, std::int32_t length) {
    std::vector<std::int32_t> list;
    if (ParseIntegerList(parameters, value, length, list) == 0) return 0;
    // Six integers make three points. The parity test below then refuses a count such as 7, which
    // leaves a point without its second coordinate.
    if (list.size() <= 5) return Refuse(*this, "A polyline must have at least six comma-separated integers.");
    if (list.size() % 2 != 0)
        return Refuse(*this, "A polyline must have an even number of comma-separated integers.");
    return 1;
}

int CHtml5Validator::CheckRectangle(const char* parameters, const char* value, std::int32_t length) {
    std::vector<std::int32_t> list;
    if (ParseIntegerList(parameters, value, length, list) == 0) return 0;
    if (list.size() != 4) return Refuse(*this, "A rectangle must have four comma-separated integers.");
    // The strict comparisons refuse a rectangle without width or height: "0,0,0,10" fails here
    // because 0 >= 0.
    if (list[0] >= list[2]) return Refuse(*this, "The first integer must be less than the third.");
    if (list[1] >= list[3]) return Refuse(*this, "The second integer must be less than the fourth.");
    return 1;
}

// Reads digits, then optionally a semicolon, spaces and "url=" with an address. For "5;
// url=page.html" the scan stops at index 1, the semicolon and space are skipped, and "page.html"
// goes to CheckUrl, whose result is returned.
int CHtml5Validator::CheckRefresh(const char* parameters, const char* value, std::int32_t length) {
    const std::string_view bytes = Bytes(value, length);
    std::size_t at = 0;
    bool digit = false;
    bool valid = true;
    for (; at < bytes.size(); ++at) {
        // A semicolon at index 0 is not a separator; it falls through to the test below and is
        // refused as a wrong byte.
        if (bytes[at] == ';' && at > 0) break;
        if (IsAsciiDigit(bytes[at])) {
            digit = true;
        } else {
            SetSawDetail(*this, "Expected a digit or semicolon but saw ", &bytes[at]);
            valid = false;
        }
    }
    // True only for an empty value, as the first byte of a longer one either sets digit or clears
    // valid.
    if (valid && !digit) return Refuse(*this, "Expected a timeout value.");
    if (!valid) return 0;
    if (at == bytes.size()) return 1;
    ++at;
    while (at < bytes.size() && IsHtmlSpace(bytes[at])) ++at;
    const std::string_view rest = bytes.substr(at);
    // The length test comes first because it guards the read of rest[3]. Lowercasing lets "URL="
    // through as well.
    if (rest.size() < 4 || LowerAsciiCopy(std::string(rest.substr(0, 3))) != "url" || rest[3] != '=') {
        // Nothing to name when the value ends here.
        SetSawDetail(*this, "Expected url= after semicolon but saw", rest.empty() ? nullptr : &rest[0]);
        return 0;
    }
    const std::string_view url = rest.substr(4);
    return CheckUrl(parameters, url.empty() ? "" : url.data(), static_cast<std::int32_t>(url.size()), false, false);
}

// Accepts a token by the first rule that fits: registered keyword, then leading colon, then
// absolute URL, the last two only when enabled. The first token that fits none ends the check, and
// a list without tokens passes. The keyword lookup is exact, so letter case must be settled by the
// caller.
int CHtml5Validator::CheckRegisteredTokens(const TokenList& list, const std::map<std::string, std::int32_t>& keywords,
                                           bool acceptColonPrefixed, CHtml5Validator& validator) {
    for (const UtfString& entry : list.tokens) {
        const std::string token = UtfAsString(entry);
        if (keywords.count(token)) continue;
        if (acceptColonPrefixed && token.starts_with(":")) continue;
        if (list.allowAbsoluteUrls &&
            validator.CheckUrl("", token.data(), static_cast<std::int32_t>(token.size()), true, false))
            continue;
        SetDetail(validator, "The string '" + token + "' is not a registered keyword or absolute URL. ");
        return 0;
    }
    return 1;
}

int CHtml5Validator::CheckSandboxAllowList(const char*, const char* value, std::int32_t length) {
    // Lowercased as a whole before splitting, so that "Allow-Scripts" reaches both the keyword
    // lookup and the literals below as "allow-scripts".
    const std::string lowered = LowerAsciiCopy(std::string(Bytes(value, length)));
    TokenList list;
    SplitTokens(list, lowered.data(), lowered.size(), false);
    if (CheckRegisteredTokens(list, g_sandboxTokens, false, *this) == 0) return 0;
    if (Holds(list, "allow-scripts") && Holds(list, "allow-same-origin")) {
        SetDetail(*this, "Setting both 'allow-scripts' and 'allow-same-origin' is not recommended, because it "
                         "effectively enables an embedded page to break out of all sandboxing.");
    } else if (Holds(list, "allow-top-navigation") && Holds(list, "allow-top-navigation-by-user-activation")) {
        SetDetail(*this, "Setting both 'allow-top-navigation' and 'allow-top-navigation-by-user-activation' is not "
                         "allowed. If both are set, only 'allow-top-navigation' is used.");
    } else {
        return 1;
    }
    // Only the two combinations above get here, once their detail is set; an unregistered token
    // has already returned. If a value holds both pairs, just the scripts pair is reported.
    EditPendingReport().level = 3;
    return 0;
}

// Runs a three-state scan that allows nothing but HTML spaces outside comments. A slash in Between
// must be followed by a star or a second slash, or it is refused and named in the detail. An empty
// value passes.
int CHtml5Validator::CheckScriptDocumentation(const char*, const char* value, std::int32_t length) {
    enum class State { Between, Block, Line } state = State::Between;
    const std::string_view bytes = Bytes(value, length);
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        const char c = bytes[at];
        const char next = at + 1 < bytes.size() ? bytes[at + 1] : '\0';
        const bool hasNext = at + 1 < bytes.size();
        switch (state) {
            case State::Between:
                if (IsHtmlSpace(c)) break;
                if (c == '/' && hasNext && (next == '*' || next == '/')) {
                    state = next == '*' ? State::Block : State::Line;
                    ++at;
                    break;
                }
                SetDetail(*this, "Expected space, tab, newline, or slash but found '" + std::string(1, c) +
                                     "' instead.");
                return 0;
            case State::Block:
                if (c == '*' && hasNext && next == '/') {
                    state = State::Between;
                    ++at;
                }
                break;
            case State::Line:
                if (c == '\n' || c == '\r') state = State::Between;
                break;
        }
    }
    return 1;
}

int CHtml5Validator::CheckSimpleColor(const char*, const char* value, std::int32_t length) {
    const std::string_view bytes = Bytes(value, length);
    // One hash and six digits; testing the length first also guards the read of bytes[0].
    if (bytes.size() != 7) return Refuse(*this, "Incorrect length for color string.");
    if (bytes[0] != '#') return Refuse(*this, "Expected color string to start with # character.");
    std::string message;
    for (const char c : bytes.substr(1)) {
        if (IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) continue;
        // Collects instead of stopping, so "#12g4z6" names both g and z in one detail.
        message += c;
        message += " is not a valid hexadecimal digit.";
    }
    if (message.empty()) return 1;
    SetDetail(*this, message);
    return 0;
}

int CHtml5Validator::CheckStringWithoutLineBreaks(const char*, const char* value, std::int32_t length) {
    const std::string_view bytes = Bytes(value, length);
    // The first break decides the message, so "a\r\n" is reported as a carriage return.
    const std::size_t at = bytes.find_first_of("\r\n");
    if (at == std::string_view::npos) return 1;
    return Refuse(*this, bytes[at] == '\n' ? "Line feed not allowed." : "Carriage return not allowed.");
}

// Checks the character set first, then walks the commands. Later details are set only while valid
// holds, so the first problem found is the one reported even though the walk goes on to the end.
// For letters other than A and a, parameters are read just to step over them.
int CHtml5Validator::CheckSvgPathData(const char*, const char* value, std::int32_t length) {
    const std::string_view bytes = Bytes(value, length);
    bool valid = true;
    if (!MatchSvgPathCharacters(bytes)) {
        SetDetail(*this, "Unexpected character in SVG path.");
        valid = false;
    }
    const std::size_t n = bytes.size();
    std::size_t at = 0;
    while (at < n) {
        const char letter = bytes[at];
        if (!IsAsciiLetter(letter)) {
            ++at;
            continue;
        }
        ++at;
        const bool arc = letter == 'A' || letter == 'a';
        std::size_t count = 0;
        // Ends because each non-empty parameter moves the position forward, and an empty one, as
        // at the next letter or the end, breaks out.
        for (;;) {
            while (at < n && (IsHtmlSpace(bytes[at]) || bytes[at] == ',')) ++at;
            // The count is of parameters already read, so 3 and 4 mark the fourth and fifth. "A1 1
            // 0 015 5" reads as 1, 1, 0, 0, 1, 5, 5, which makes seven.
            const bool flag = arc && (count == 3 || count == 4);
            const std::string_view parameter = ReadPathParameter(bytes, at, flag);
            if (parameter.empty()) break;
            if (flag && valid && parameter != "0" && parameter != "1") {
                SetDetail(*this, std::string(count == 3 ? "Expected 0 or 1 for large-arc-flag for A command, got "
                                                        : "Expected 0 or 1 for sweep-flag for A command, got ") +
                                     std::string(parameter));
                valid = false;
            }
            ++count;
        }
        // A multiple of seven is accepted because one arc command may carry several sets of
        // parameters.
        if (arc && valid && count % 7 != 0) {
            SetDetail(*this, "Expected 7 parameters following A command.");
            valid = false;
        }
    }
    return valid ? 1 : 0;
}
