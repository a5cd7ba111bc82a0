// The parse errors the HTML5 layer finds itself, by reading the page text
// beside the tree builder: the attribute errors of a start tag, the start
// tags the tree builder drops, and the nesting limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Html5ParseErrors {

// Deeper nesting is cut off before the tree builder sees it.
inline constexpr std::size_t kMaxNesting = 4096;
// Parse errors reported per page; one more report says there were more.
inline constexpr std::size_t kMaxErrors = 1000;
// Attributes of one tag that the tree builder reads; the rest of the tag is
// blanked before it sees them. It compares each attribute's name with
// every earlier one's, so a tag of many thousands would stall the check.
inline constexpr std::size_t kMaxTagAttributes = 256;

struct SourcePos {
    std::uint32_t line = 1;
    std::uint32_t column = 1;
};

// One error found in the text; offset is a byte offset into what was read.
struct Finding {
    std::string id;
    std::string value;  // the page value that the error is about
    std::size_t offset = 0;
};

// The generic first line of an error's text.
const char* DescribeError(std::string_view id);

// Whether a lower-case HTML element name closes without an end tag (void) or
// may leave its end tag out.
bool IsVoidElement(std::string_view name);
bool HasOptionalEndTag(std::string_view name);

// Reads one start tag ("<" up to and including its ">", or to the end of the
// text) the way the tokenizer does, and lists its attribute errors in source
// order. Offsets are relative to tag.
std::vector<Finding> ReadStartTag(std::string_view tag);

// Lower-case name of the tag written at the start of tag ("<name" or "</name").
std::string TagName(std::string_view tag);

// What one pass over the whole page finds.
struct ScanResult {
    std::vector<std::size_t> bodyTags;      // offsets of body start tags
    std::vector<std::size_t> framesetTags;  // offsets of frameset start tags
    // Offset of the first start tag that begins the body (a body tag or
    // anything that cannot go in the head); npos when none.
    std::size_t bodyBegins = std::string::npos;
    // Offset of the start tag that would nest one level too deep; npos when
    // the page stays within the limit.
    std::size_t cutOffset = std::string::npos;
    std::string cutName;
    std::size_t maxDepth = 0;  // deepest nesting of elements that need an end tag
    // Tags of more than kMaxTagAttributes attributes: the text from the
    // first attribute past the limit up to the tag's closing "/>" or ">".
    struct AttributeCut {
        std::size_t from = 0;
        std::size_t to = 0;
        std::string name;  // the tag's, after a "/" for an end tag
    };
    std::vector<AttributeCut> attributeCuts;
};

// Start tags outside comments, raw text and RCDATA, and the nesting they make.
ScanResult ScanPage(std::string_view page, std::size_t maxNesting = kMaxNesting);
// Blanks the scan's attribute cuts in the page, keeping its length and line
// breaks, so that every offset and position stays where it was.
void BlankAttributeCuts(std::string& page, const ScanResult& scan);

// Counts lines and columns as the tree builder does: 1-based, one column per
// character, a tab one column, CR LF one line break.
class CPositionCounter {
public:
    CPositionCounter(std::string_view text, std::size_t offset, SourcePos pos)
        : m_text(text), m_offset(offset), m_pos(pos) {}
    // Offsets must not go backwards.
    SourcePos At(std::size_t offset);

private:
    std::string_view m_text;
    std::size_t m_offset;
    SourcePos m_pos;
};

}  // namespace Html5ParseErrors
