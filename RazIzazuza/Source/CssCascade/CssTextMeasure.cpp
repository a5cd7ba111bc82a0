// Text measured without font data (an average character width from the font
// size and weight) and inline content placed on the lines of a block.
#include <libxml/tree.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

#include "CssCascade/CssEngine.h"
#include "CssCascade/CssGeometryMath.h"

namespace {

using Types = CCssEngineTypes;
using Style = Types::CssComputedStyle;
using Text = Style::TextInheritedGroup;
using namespace cssgeometry;

// What measuring needs of a text, combinable left to right: a subtree's
// summary is its children's joined, so an element's text is read once.
struct TextSummary {
    // Counted in code points, not bytes, since Summarise skips UTF-8 continuation bytes.
    std::int64_t nonBlank = 0;   // characters that are not white space
    std::int64_t blankRuns = 0;  // maximal runs of white space
    std::int64_t firstWord = 0;  // length of the leading word (0: starts blank)
    std::int64_t lastWord = 0;   // length of the trailing word (0: ends blank)
    // Covers the words at both ends too. Join can only lengthen those, so a running maximum stays
    // correct.
    std::int64_t longestWord = 0;
    // True only when there is no text at all. A text of nothing but spaces is not empty, and Join
    // relies on the difference to pass the other side through untouched.
    bool empty = true;
    bool startsBlank = false;
    bool endsBlank = false;
};

// Only these five ASCII bytes separate words. A no-break space is the bytes C2 A0 in UTF-8, so it
// counts as one word character.
bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// One pass with a running word length. " ab c" gives nonBlank 3, blankRuns 2, firstWord 0,
// lastWord 1 and longestWord 2. Null and "" both give the empty summary.
TextSummary Summarise(const unsigned char* text) {
    TextSummary summary;
    if (!text || !*text)
        return summary;
    summary.empty = false;
    summary.startsBlank = IsBlank(*text);
    std::int64_t word = 0;
    bool inBlank = false;
    bool seenBlank = false;
    for (const unsigned char* p = text; *p; ++p) {
        if (IsBlank(*p)) {
            if (!inBlank) {
                ++summary.blankRuns;
                // Only the first blank closes the leading word; it stores 0 when the text starts
                // blank.
                if (!seenBlank)
                    summary.firstWord = word;
                summary.longestWord = std::max(summary.longestWord, word);
                word = 0;
                inBlank = true;
                seenBlank = true;
            }
            continue;
        }
        inBlank = false;
        // A UTF-8 sequence counts once: continuation bytes add nothing.
        if ((*p & 0xC0) == 0x80)
            continue;
        ++summary.nonBlank;
        ++word;
    }
    // Without any blank the whole text is one word, so firstWord and lastWord are equal. Join
    // needs this to carry a word on across several pieces.
    if (!seenBlank)
        summary.firstWord = word;
    // A blank resets word to 0, so a text that ends blank gets lastWord 0 here.
    summary.lastWord = word;
    summary.longestWord = std::max(summary.longestWord, word);
    summary.endsBlank = inBlank;
    return summary;
}

// Gives the summary that the two texts written one after the other would have, so a word split by
// an element boundary is still measured as one. The order of the arguments matters.
TextSummary Join(const TextSummary& a, const TextSummary& b) {
    if (a.empty)
        return b;
    if (b.empty)
        return a;
    TextSummary joined;
    joined.empty = false;
    joined.startsBlank = a.startsBlank;
    joined.endsBlank = b.endsBlank;
    joined.nonBlank = SaturatingAdd(a.nonBlank, b.nonBlank);
    // White space on both sides of the seam is one run: "ab " and " c" have one run each and
    // together also one, not two.
    joined.blankRuns = SaturatingAdd(a.blankRuns, b.blankRuns) - (a.endsBlank && b.startsBlank ? 1 : 0);
    // The word that spans the seam. If either side is blank there, its part is 0 and merged is
    // just the other side's word.
    const std::int64_t merged = SaturatingAdd(a.lastWord, b.firstWord);
    // A side without blanks is a single word, so the seam word reaches its outer edge. "foo" and
    // "bar baz" join to firstWord 6, lastWord 3 and longestWord 6.
    joined.firstWord = a.blankRuns == 0 ? merged : a.firstWord;
    joined.lastWord = b.blankRuns == 0 ? merged : b.lastWord;
    joined.longestWord = std::max({a.longestWord, b.longestWord, merged});
    return joined;
}

bool IsTextNode(xmlNodePtr node) { return node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE; }

// Keyed by node address, so an entry holds only while the tree stays unchanged. The entries live
// from the first open scope to the end of the last one.
struct SummaryCache {
    int scopes = 0;
    std::unordered_map<xmlNodePtr, TextSummary> elements;
};

SummaryCache& Cache() {
    // One cache per thread, so neither the scope count nor the map needs a lock.
    thread_local SummaryCache cache;
    return cache;
}

// All descendant text of the node, without recursion (deep trees are
// hostile input) and, inside a scope, each element's subtree read once.
TextSummary SummariseNode(xmlNodePtr root) {
    if (!root)
        return {};
    if (IsTextNode(root))
        return Summarise(root->content);
    SummaryCache& cache = Cache();
    // Outside a scope nothing would clear the entries, so the map is neither read nor filled.
    const bool keep = cache.scopes > 0;
    if (keep) {
        const auto found = cache.elements.find(root);
        if (found != cache.elements.end())
            return found->second;
    }
    // Stands in for a recursive call: one frame per open element, holding the summary of the
    // children read so far.
    struct Frame {
        xmlNodePtr node;
        xmlNodePtr next;  // the child to visit next
        TextSummary summary;
    };
    std::vector<Frame> stack;
    stack.push_back({root, root->children, {}});
    TextSummary result;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        xmlNodePtr child = frame.next;
        if (!child) {
            // Copied out because pop_back destroys the frame it lives in.
            const TextSummary done = frame.summary;
            if (keep)
                cache.elements.emplace(frame.node, done);
            stack.pop_back();
            if (stack.empty())
                result = done;
            else
                stack.back().summary = Join(stack.back().summary, done);
            continue;
        }
        // Advanced before a child is pushed: push_back may move the frames and leave this
        // reference dangling, and the parent must resume at the next sibling.
        frame.next = child->next;
        if (IsTextNode(child)) {
            // Text is joined in document order. Nodes that are neither text nor elements, such as
            // comments, add nothing.
            frame.summary = Join(frame.summary, Summarise(child->content));
        } else if (child->type == XML_ELEMENT_NODE) {
            if (keep) {
                const auto found = cache.elements.find(child);
                if (found != cache.elements.end()) {
                    frame.summary = Join(frame.summary, found->second);
                    continue;
                }
            }
            stack.push_back({child, child->children, {}});
        }
    }
    return result;
}

// The px value of a one-length list as a double, 0 otherwise.
double PxNumber(const Types::CssComponentList& list) {
    return IsSinglePx(list) ? list[0].GetNumber() : 0.0;
}

}  // namespace

// Scopes may nest; only their number is kept, and the summaries are shared by all scopes open on
// the thread.
CCssEngine::TextSummaryScope::TextSummaryScope() { ++Cache().scopes; }

CCssEngine::TextSummaryScope::~TextSummaryScope() {
    SummaryCache& cache = Cache();
    // Dropped with the last scope, since a node freed later could have its address reused and
    // would then find the summary of another element.
    if (--cache.scopes == 0)
        cache.elements = {};
}

CCssEngine::TextSize CCssEngine::MeasureText(const CXmlNode& node, const CssComputedStyle& style,
                                             std::uint64_t available) {
    // A larger unsigned value cast directly would turn negative and be measured as no room at all.
    const std::int64_t limit = std::numeric_limits<std::int64_t>::max();
    return MeasureTextIn(node, style, available > static_cast<std::uint64_t>(limit)
                                          ? limit
                                          : static_cast<std::int64_t>(available));
}

CCssEngine::TextSize CCssEngine::MeasureTextIn(const CXmlNode& node, const CssComputedStyle& style,
                                               std::int64_t available) {
    // The size is an estimate: characters times an average width, cut into lines of the available
    // room. With characters 10 px wide, 25 of them in 100 px total 250, which gives width 100 and
    // floor(2.5) + 1 = 3 lines.
    const TextSummary summary = SummariseNode(node.GetNode());
    // Leading white space is skipped; every other run counts as one character.
    const std::int64_t characters = summary.nonBlank + summary.blankRuns - (summary.startsBlank ? 1 : 0);
    // Also reached by text that is only white space: one run, less the leading one, leaves 0.
    if (characters <= 0)
        return {};
    // Malformed text, such as a lone continuation byte between two spaces, has characters but no
    // word; the minimum of 1 keeps a width for it.
    const std::int64_t longestWord = std::max<std::int64_t>(1, summary.longestWord);

    const Text& text = *style.m_textInherited;
    const double fontSize = PxNumber(text[Text::kFontSize].m_computed);
    const Types::CssComponentList& lineHeight = text[Text::kLineHeight].m_computed;
    // Used when line-height is neither a length nor a number, a keyword for example. A number
    // multiplies the font size and a px length is taken as it is.
    double lh = fontSize * 1.1866;
    if (!lineHeight.empty() && lineHeight[0].m_type == Types::kCssDimension)
        lh = PxNumber(lineHeight);
    else if (!lineHeight.empty() && lineHeight[0].m_type == Types::kCssNumber)
        lh = fontSize * lineHeight[0].GetNumber();
    const Types::CssComponentList& weight = text[Text::kFontWeight].m_computed;
    // 600 counts as bold, 500 does not.
    const bool bold = !weight.empty() && weight[0].IsNumeric() && weight[0].GetNumber() > 500;
    // At 16 px a character is about 10.7 px wide in bold and 9.7 px otherwise.
    const double characterWidth = bold ? fontSize / 1.489 : fontSize / 1.658;

    double room = static_cast<double>(available);
    // An available width of 0 asks for the narrowest size, so the longest word sets the room.
    if (available == 0)
        room = static_cast<double>(RoundToInt64(static_cast<double>(longestWord) * characterWidth));
    const double total = static_cast<double>(characters) * characterWidth;
    TextSize size;
    size.width = RoundToInt64(std::min(room, total));
    // The test keeps a zero room, as a font size of 0 gives, out of the division.
    const double lines = room < 1 ? 0.0 : std::floor(total / room) + 1;
    size.height = RoundToInt64(lh * lines);
    return size;
}

std::int64_t CCssEngine::PlaceRun(CssLineContext* line, std::int64_t width, std::int64_t height,
                                  CssBoxList& runBoxList, CssBoxList& containerBoxList, bool canWrap) {
    if (!line)
        return 0;
    // Places the run on the current line and returns 0, or breaks first. After a break the run is
    // not yet on a line: the result is the width less the room of every line taken, and that is
    // what remains to be placed.
    CssLineContext& context = *line;
    const std::int64_t room = containerBoxList.m_boxes.empty() ? 0 : containerBoxList.m_boxes.front().m_width;
    const bool inlineBlock = runBoxList.m_layoutKind == CssBoxList::kLayoutInlineBlock ||
                             runBoxList.m_layoutKind == CssBoxList::kLayoutInlineBlockReplaced;
    std::int64_t leftMargin = 0;
    std::int64_t rightMargin = 0;
    bool newLine;
    if (inlineBlock) {
        const CssBox& box = runBoxList.GetFirstBox();
        leftMargin = box.m_marginLeft;
        rightMargin = box.m_marginRight;
        // An inline block wider than the room stays on a line that is still empty, because a new
        // line would not help it: 120 px in 100 px at position 0 overflows instead of breaking.
        newLine = (context.m_currentX != 0 || room >= width) && canWrap &&
                  SaturatingAdd(SaturatingAdd(context.m_currentX, leftMargin), width) > room;
    } else {
        // An exact fit stays on the line.
        newLine = canWrap && SaturatingAdd(context.m_currentX, width) > room;
    }

    if (newLine) {
        // A text run wider than the line takes every full line in one step:
        // one call per line made a long word in a 1 px box loop for ever.
        std::int64_t lines = 1;
        std::int64_t rest = SaturatingSub(width, room);
        if (!inlineBlock && room > 0 && rest > room) {
            const std::int64_t more = (rest - 1) / room;
            lines += more;
            rest -= more * room;
        }
        // Taken before m_currentY moves below, since the new records start from the old position.
        const std::int64_t firstY = SaturatingAdd(context.m_currentY, height);
        const std::int64_t added = SaturatingMul(lines, height);
        context.m_lineMax = room;
        context.m_currentX = 0;
        context.m_currentY = SaturatingAdd(context.m_currentY, added);
        context.m_linesHeight = SaturatingAdd(context.m_linesHeight, added);
        context.m_contentHeight = SaturatingAdd(context.m_contentHeight, added);
        context.m_lineCount = SaturatingAdd(context.m_lineCount, lines);
        std::int64_t kept = 0;
        // The number of records is capped while m_lineCount counts every line.
        for (; kept < lines && context.m_lines.size() < kMaxLineRecords; ++kept)
            context.m_lines.push_back({0, SaturatingAdd(firstY, SaturatingMul(kept, height)), 0, height});
        if (kept < lines && !context.m_lines.empty()) {
            CssLineContext::Line& last = context.m_lines.back();
            // Lines beyond the cap are folded into the last record. With 3 lines of height 20 and
            // space for one record, that record ends up 60 high.
            last.m_height = SaturatingAdd(last.m_height, SaturatingMul(lines - kept, height));
        }
        return rest;
    }

    // The first run of a block arrives without a break, so the first line is opened here. Later
    // lines are opened by the branch above.
    if (context.m_lines.empty()) {
        context.m_lines.push_back({context.m_currentX, context.m_currentY, 0, height});
        context.m_linesHeight = height;
        context.m_contentHeight = SaturatingAdd(context.m_contentHeight, height);
        context.m_lineCount = SaturatingAdd(context.m_lineCount, 1);
    }
    // Both margins take up space on the line, though only the left one counted in the break test.
    const std::int64_t placed = SaturatingAdd(SaturatingAdd(width, leftMargin), rightMargin);
    context.m_currentX = SaturatingAdd(context.m_currentX, placed);
    CssLineContext::Line& last = context.m_lines.back();
    if (static_cast<std::int64_t>(context.m_lines.size()) < context.m_lineCount) {
        // The last record stands for several lines: it keeps the widest.
        last.m_width = std::max(last.m_width, SaturatingSub(context.m_currentX, last.m_x));
    } else {
        last.m_width = SaturatingAdd(last.m_width, placed);
        last.m_height = std::max(last.m_height, height);
    }
    context.m_lineMax = std::max(context.m_lineMax, context.m_currentX);
    context.m_widestLine = context.m_lineMax;
    return 0;
}
