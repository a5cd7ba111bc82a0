// The parse errors of the HTML tokenizer, found by one pass over the page
// text that follows the tokenizer's states. The tree builder's answers that
// steer the tokenizer (raw text after script, style, title, ...; CDATA only
// in SVG and MathML) are guessed from the start tags themselves.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Html5TokenizerErrors {

struct TokenError {
    const char* code;     // the standard's name, e.g. "eof-in-tag"
    std::size_t offset;   // byte offset of the character it occurs at; the text's size at end of file
    std::string subject;  // the tag, attribute or reference it is about; may be empty
    bool atValueStart = false;  // a bad character that begins an unquoted attribute value
};

// Errors in source order; at most limit of them (the pass still ends at the
// end of the text). The text must be valid UTF-8.
std::vector<TokenError> Scan(std::string_view page, std::size_t limit = static_cast<std::size_t>(-1));

// "errEofInTag" for "eof-in-tag"; the attribute errors the layer reported
// before keep their older identifiers.
std::string IdOf(const TokenError& error);
// One sentence saying what is wrong; the subject goes beside it.
std::string MessageOf(const TokenError& error);
// The codes Scan can give.
std::vector<std::string_view> Codes();
// Whether id is a tokenizer error's own identifier (not the older ones).
bool IsId(std::string_view id);

}  // namespace Html5TokenizerErrors
