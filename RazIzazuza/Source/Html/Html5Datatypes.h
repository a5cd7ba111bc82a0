// What the checkers of the HTML5 datatype library share: the value as bytes
// and the one way they write their message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Html/Html5Validator.h"

namespace html5datatypes {

inline std::string_view Bytes(const char* value, std::int32_t length) {
    return value && length > 0 ? std::string_view(value, static_cast<std::size_t>(length)) : std::string_view();
}

inline bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
// Tab, line feed, form feed, carriage return, space.
inline bool IsHtmlSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Replaces the message of the pending report; the last one written stands.
inline void SetDetail(CHtml5Validator& validator, std::string_view text) {
    validator.EditPendingReport().detail.assign(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}
// text, the one offending byte as it is (none when the value ended early),
// then " instead.".
inline void SetSawDetail(CHtml5Validator& validator, std::string_view text, const char* byte) {
    std::string message(text);
    if (byte) message += *byte;
    message += " instead.";
    SetDetail(validator, message);
}

}  // namespace html5datatypes
