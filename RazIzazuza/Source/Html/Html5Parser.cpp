/*
 * Turns the bytes of a page into ITreeHandler callbacks in document order, with the parse errors
 * slotted in where they occur. ParseBytes decodes the page, scans it for places to cut, lets Gumbo
 * build a tree from the kept part and has FindTagErrors gather the known errors into one list
 * sorted by offset. CTreeWalk then moves through the tree and that list side by side. The tree's
 * tag pointers and the byte offsets refer to one page string, which must stay alive and unchanged
 * from the parse to the end of the walk. Elements add errors of their own during the walk, and
 * Report limits the total.
 */
#include "Html/Html5Parser.h"

#include <gumbo.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Foundation/DebugLog.h"
#include "Foundation/TextConvert.h"
#include "Html/Html5Input.h"
#include "Html/Html5ParseErrors.h"
#include "Html/Html5Tokens.h"
#include "Html/Html5TokenizerErrors.h"
#include "Html/Html5TreeErrors.h"

namespace {

using namespace Html5ParseErrors;

// Atomic, so that increments and decrements from several threads lose no update.
std::atomic<long> g_instanceCount{0};

// ElementNamespace and AttributeNamespace return pointers to these arrays. They live as long as
// the program, so a walk frame can keep such a pointer without copying the text.
const char kSvgNamespace[] = "http://www.w3.org/2000/svg";
const char kMathNamespace[] = "http://www.w3.org/1998/Math/MathML";
const char kXLinkNamespace[] = "http://www.w3.org/1999/xlink";
const char kXmlNamespace[] = "http://www.w3.org/XML/1998/namespace";
const char kXmlnsNamespace[] = "http://www.w3.org/2000/xmlns/";

struct CFileCloser {
    // unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Keeps the options by address because the output must be freed through the same deallocator and
// userdata that allocated it. The options therefore have to outlive the pointer.
struct CGumboOutputDeleter {
    const GumboOptions* options;
    void operator()(GumboOutput* output) const { gumbo_destroy_output(options, output); }
};
using GumboOutputPtr = std::unique_ptr<GumboOutput, CGumboOutputDeleter>;

// Keeps every block the tree builder takes for one parse and frees what it
// still holds at the end: the library forgets some (a doctype token inside a
// <noscript> of the head), and a crawl parses pages without end. Blocks come
// from operator new so that heap accounting sees the tree builder's share.
class CGumboArena {
public:
    // Stores its own address as userdata, so the options must go to the parser only after this
    // constructor has run, and the arena must stay alive until the output is destroyed.
    explicit CGumboArena(GumboOptions& options) {
        options.allocator = &Allocate;
        options.deallocator = &Deallocate;
        options.userdata = this;
    }
    // A copy would share the same blocks, while the options and the first and last block would
    // still point at the original's list head.
    CGumboArena(const CGumboArena&) = delete;
    CGumboArena& operator=(const CGumboArena&) = delete;
    // Each Deallocate unlinks the first block, so the loop ends when the list head points at
    // itself again. The + 1 turns a header address into the payload address that Deallocate
    // expects.
    ~CGumboArena() {
        while (m_blocks.next != &m_blocks) Deallocate(this, m_blocks.next + 1);
    }

private:
    // The alignment makes the header's size a multiple of the strictest standard alignment, so the
    // payload right behind it suits any ordinary type. With 8-byte pointers and 16-byte alignment
    // the payload starts 16 bytes into the block.
    struct alignas(std::max_align_t) Block {
        Block* prev;
        Block* next;
    };

    static void* Allocate(void* userdata, std::size_t size) {
        // The nothrow form reports failure as null, the way a C allocator does, instead of
        // throwing through the library's C frames.
        Block* block = static_cast<Block*>(::operator new(sizeof(Block) + size, std::nothrow));
        if (!block) return nullptr;
        Block& head = static_cast<CGumboArena*>(userdata)->m_blocks;
        // Inserts the block between the head and the former first block. The old head.next has to
        // be read and relinked before the last assignment overwrites it.
        block->prev = &head;
        block->next = head.next;
        head.next->prev = block;
        head.next = block;
        return block + 1;
    }
    static void Deallocate(void* /*userdata*/, void* pointer) {
        if (!pointer) return;
        // Steps back from the payload to the header. The pointer must come from Allocate, because
        // the links are read from the bytes in front of it.
        Block* block = static_cast<Block*>(pointer) - 1;
        block->prev->next = block->next;
        block->next->prev = block->prev;
        ::operator delete(block);
    }

    // Head of a circular list that carries no payload. An empty list points at itself, so linking
    // and unlinking need no null checks.
    Block m_blocks{&m_blocks, &m_blocks};
};

const char* ElementNamespace(GumboNamespaceEnum ns) {
    switch (ns) {
        case GUMBO_NAMESPACE_SVG: return kSvgNamespace;
        case GUMBO_NAMESPACE_MATHML: return kMathNamespace;
        default: return "";
    }
}

const char* AttributeNamespace(GumboAttributeNamespaceEnum ns) {
    switch (ns) {
        case GUMBO_ATTR_NAMESPACE_XLINK: return kXLinkNamespace;
        case GUMBO_ATTR_NAMESPACE_XML: return kXmlNamespace;
        case GUMBO_ATTR_NAMESPACE_XMLNS: return kXmlnsNamespace;
        default: return "";
    }
}

// An empty piece becomes a default view whatever its data pointer holds, so callers only need to
// look at the size.
std::string_view PieceView(const GumboStringPiece& piece) {
    return piece.length ? std::string_view(piece.data, piece.length) : std::string_view();
}

// Tells "<p>" from "</p>" by the second character. The size test keeps empty text, as implied
// elements have, from being indexed.
bool IsStartTagText(std::string_view tag) {
    return tag.size() >= 2 && tag[0] == '<' && tag[1] != '/';
}

// Known HTML elements take the library's normalized name. The rest are named from their own start
// tag where there is one, since the tag enum has no name for an unknown element.
std::string ElementName(const GumboElement& element) {
    const std::string_view tag = PieceView(element.original_tag);
    if (element.tag_namespace == GUMBO_NAMESPACE_HTML && element.tag != GUMBO_TAG_UNKNOWN) {
        return gumbo_normalized_tagname(element.tag);
    }
    std::string name;
    if (IsStartTagText(tag)) {
        name = TagName(tag);
    } else if (element.tag != GUMBO_TAG_UNKNOWN) {
        name = gumbo_normalized_tagname(element.tag);
    }
    // SVG has mixed-case names that HTML source may write in any case: "foreignobject" becomes
    // "foreignObject". The lookup returns null when a name needs no such change, and the name
    // found above is then kept.
    if (element.tag_namespace == GUMBO_NAMESPACE_SVG) {
        GumboStringPiece piece{name.c_str(), name.size()};
        if (const char* adjusted = gumbo_normalize_svg_tagname(&piece)) return adjusted;
    }
    return name;
}

// The page value is UTF-8 the tree builder made valid.
std::wstring Utf8ToWideText(const char* text, std::size_t length) {
    std::wstring out;
    out.reserve(length);
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const auto* end = p + length;
    while (p < end) {
        char32_t c = *p++;
        int extra = 0;
        // The lead byte tells how many continuation bytes follow, and the mask keeps its payload
        // bits. For C3 A9, C3 & 1F gives 3 with one byte to come, and (3 << 6) | 29 gives E9,
        // which is "é".
        if (c >= 0xF0) {
            c &= 0x07;
            extra = 3;
        } else if (c >= 0xE0) {
            c &= 0x0F;
            extra = 2;
        } else if (c >= 0xC0) {
            c &= 0x1F;
            extra = 1;
        }
        // The bound on p stops a sequence cut off at the end of the text from reading past it.
        for (; extra > 0 && p < end; --extra) c = (c << 6) | (*p++ & 0x3F);
        out += static_cast<wchar_t>(c);
    }
    return out;
}

std::wstring Utf8ToWideText(std::string_view text) {
    return Utf8ToWideText(text.data(), text.size());
}

struct PendingError {
    // Byte offset into the decoded page. The list is sorted by it, and the walk compares it with
    // the offsets of the tree's nodes.
    std::size_t offset;
    std::string id;
    std::string value;
    // Stays at its default until the list is sorted; FindTagErrors then fills in all positions in
    // one pass.
    SourcePos pos;
    std::string message;  // empty: the identifier's generic text
    // The tree builder's complaint about open elements, which an element's
    // own report of its missing end tag at the same place stands for.
    bool aboutOpenElements = false;
    // Lets StartTagErrorPending tell the tree builder's errors from those of the tokenizer and the
    // page scan.
    bool fromTreeBuilder = false;
};

// Walks the finished tree in document order without recursion.
class CTreeWalk {
public:
    // The pending errors must arrive sorted by offset, because FlushPending stops at the first one
    // that lies too far ahead.
    CTreeWalk(ITreeHandler& handler, std::vector<PendingError> pending)
        : m_handler(handler), m_pending(std::move(pending)) {}

    void Run(const GumboNode* document);

private:
    // One open node of the walk. next is the index of the child to visit next, and the name and
    // namespace are kept so that the end callback gets the same values as the start callback.
    struct Frame {
        const GumboNode* node;
        unsigned next;
        std::string name;
        const char* ns;
    };

    void OpenElement(const GumboNode* node, const std::string& name, const char* ns);
    void CloseElement(const Frame& frame);
    void Report(const std::string& id, const std::string& value, SourcePos pos, const std::string& message = {});
    void FlushPending(std::size_t offset);
    bool StartTagErrorPending(std::size_t offset) const;
    void ReportFosterParentedText(const GumboNode* node);

    ITreeHandler& m_handler;
    std::vector<PendingError> m_pending;
    // Errors before this index have been reported or dropped. It only moves forward, so no pending
    // error is handled twice.
    std::size_t m_nextPending = 0;
    // Places where an element reported its missing end tag; each such place
    // stands for one complaint of the tree builder there.
    std::unordered_set<std::size_t> m_unclosedAt;
    // Stops rising at kMaxErrors + 1, which marks that the closing notice has been sent.
    std::size_t m_reported = 0;
    // The ids seen so far outside templates; the first use of an id is entered here and later ones
    // are reported.
    std::unordered_set<std::string> m_ids;
    // Above zero while the walk is inside the content of a template, where duplicate ids are not
    // checked.
    int m_templateDepth = 0;
};

void CTreeWalk::Report(const std::string& id, const std::string& value, SourcePos pos, const std::string& message) {
    // The nesting guard's notice always gets through.
    if (id == "errTooDeeplyNested") {
        m_handler.error(L"errTooDeeplyNested", Utf8ToWideText(std::string(DescribeError(id)) + "\n" + value).c_str(),
                        pos.line, pos.column);
        return;
    }
    // A hostile page must not flood the results: one last report says so.
    if (m_reported > kMaxErrors) return;
    // Were the limit 100, reports 1 to 100 would pass, the 101st would be replaced by the notice,
    // and the test above would drop the rest.
    if (m_reported++ == kMaxErrors) {
        const std::string text = DescribeError("errTooManyErrors");
        m_handler.error(L"errTooManyErrors", Utf8ToWideText(text).c_str(), pos.line, pos.column);
        return;
    }
    std::string text = message.empty() ? std::string(DescribeError(id)) : message;
    if (!value.empty()) text += "\n" + value;
    m_handler.error(Utf8ToWideText(id).c_str(), Utf8ToWideText(text).c_str(), pos.line, pos.column);
}

// Looks ahead without consuming anything: is there a tree builder error at exactly this offset
// that is not about open elements? CloseElement asks this to avoid a second report for the same
// tag.
bool CTreeWalk::StartTagErrorPending(std::size_t offset) const {
    for (std::size_t k = m_nextPending; k < m_pending.size() && m_pending[k].offset <= offset; ++k) {
        if (m_pending[k].offset == offset && m_pending[k].fromTreeBuilder && !m_pending[k].aboutOpenElements) return true;
    }
    return false;
}

// Reports what is pending up to and including the offset. Callers run it before the callback for a
// node, so the handler hears of an error before the content that follows it.
void CTreeWalk::FlushPending(std::size_t offset) {
    while (m_nextPending < m_pending.size() && m_pending[m_nextPending].offset <= offset) {
        const PendingError& error = m_pending[m_nextPending++];
        // erase returns 1 only the first time, so one missing end tag report swallows one
        // complaint at that place. A second complaint there is still reported.
        if (error.aboutOpenElements &&
            m_unclosedAt.erase(error.offset) != 0) {
            continue;
        }
        Report(error.id, error.value, error.pos, error.message);
    }
}

// Whether the text at index of children was read while a table was open
// but put outside it: moved before the table, or into an element that was.
bool IsFosterParented(const GumboNode* parent, const GumboVector& children, unsigned index) {
    const auto* node = static_cast<const GumboNode*>(children.data[index]);
    // The flag on the parent covers text inside an element that was itself moved out of the table.
    if ((node->parse_flags | parent->parse_flags) & GUMBO_INSERTION_FOSTER_PARENTED) return true;
    const std::size_t offset = node->v.text.start_pos.offset;
    // Moved content sits right before its table; look a short way ahead.
    for (unsigned k = index + 1; k < children.length && k < index + 16; ++k) {
        const auto* sibling = static_cast<const GumboNode*>(children.data[k]);
        if (sibling->type != GUMBO_NODE_ELEMENT) continue;
        // Moved text stands before the table in the tree but after its start tag in the source.
        // For "<table>x" the table starts at 0 and the text at 7, so 0 < 7 gives true; for
        // "x<table>" it is 1 < 0, hence false.
        if (sibling->v.element.tag == GUMBO_TAG_TABLE) return sibling->v.element.start_pos.offset < offset;
        // Several moved nodes can stand in a row before the table, so those are stepped over. An
        // element that was not moved ends the search.
        if (!(sibling->parse_flags & GUMBO_INSERTION_FOSTER_PARENTED)) return false;
    }
    return false;
}

// Text moved out of a table: the standard makes each of its characters a
// parse error. The tree builder does not record these.
void CTreeWalk::ReportFosterParentedText(const GumboNode* node) {
    const GumboText& text = node->v.text;
    const std::string_view chars(text.text);
    // Text of white space alone is let pass. Once another character is present, the spaces count
    // too: "a b" gives three reports, all placed at the start of the text.
    if (chars.find_first_not_of(" \t\n\f\r") == std::string_view::npos) return;
    const SourcePos pos{text.start_pos.line, text.start_pos.column};
    for (char c : chars) {
        // Skips UTF-8 continuation bytes so that one character gives one report, however many
        // bytes it takes.
        if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
        // Once the notice of too many errors is out, the rest of a long text need not be gone
        // through.
        if (m_reported > kMaxErrors) return;
        Report("errNonSpaceInTable", std::string(), pos, "Text seen directly in `table`; it is moved out of the table.");
    }
}

// Calls the handler in a fixed order: startElement, one attribute call per attribute, the errors
// inside the tag, then startTagEnd. Errors up to the tag's first byte come out before
// startElement.
void CTreeWalk::OpenElement(const GumboNode* node, const std::string& name, const char* ns) {
    const GumboElement& element = node->v.element;
    FlushPending(element.start_pos.offset);
    m_handler.startElement(ns, name.c_str(), element.start_pos.line, element.start_pos.column);
    for (unsigned i = 0; i < element.attributes.length; ++i) {
        const auto* attr = static_cast<const GumboAttribute*>(element.attributes.data[i]);
        const char* localName = attr->name;
        // Only namespaced attributes lose their prefix, so "xlink:href" is passed as "href". An
        // ordinary HTML attribute with a colon in its name keeps it whole.
        if (attr->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) {
            if (const char* colon = std::strchr(localName, ':')) localName = colon + 1;
        }
        const std::wstring value = Utf8ToWideText(attr->value, std::strlen(attr->value));
        m_handler.attribute(AttributeNamespace(attr->attr_namespace), localName, value.c_str(), attr->name_start.line,
                            attr->name_start.column);
    }

    SourcePos tagEnd{element.start_pos.line, element.start_pos.column};
    const std::string_view tag = PieceView(element.original_tag);
    // Elements the tree builder made or copied have no start tag of their own.
    if (!(node->parse_flags & GUMBO_INSERTION_BY_PARSER) && IsStartTagText(tag)) {
        // The tag's own syntax errors, found with the page's tokenizer errors.
        FlushPending(element.start_pos.offset + tag.size() - 1);
        std::vector<Finding> findings;
        if (m_templateDepth == 0) {
            for (unsigned i = 0; i < element.attributes.length; ++i) {
                const auto* attr = static_cast<const GumboAttribute*>(element.attributes.data[i]);
                if (attr->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE || std::strcmp(attr->name, "id") != 0) continue;
                // The attribute's name points into the page, so comparing addresses shows whether
                // it was written in this very tag.
                const char* nameAt = attr->original_name.data;
                if (nameAt < tag.data() || nameAt >= tag.data() + tag.size()) continue;  // merged from another tag
                // insert reports false for an id already in the set. The offset counts from the
                // tag's start: in "<p id=a>" the name is at 3.
                if (!m_ids.insert(attr->value).second) {
                    findings.push_back(Finding{"errDuplicateId", attr->value, static_cast<std::size_t>(nameAt - tag.data())});
                }
            }
        }
        std::stable_sort(findings.begin(), findings.end(),
                         [](const Finding& a, const Finding& b) { return a.offset < b.offset; });
        // Counts on from the element's own position through the tag text. The findings are sorted
        // first, so the counter is asked for rising offsets and the tag's end comes last.
        CPositionCounter counter(tag, 0, tagEnd);
        for (const Finding& finding : findings) Report(finding.id, finding.value, counter.At(finding.offset));
        tagEnd = counter.At(tag.size());
    }
    m_handler.startTagEnd(ns, name.c_str(), tagEnd.line, tagEnd.column);
    // Raised only after the template's own tag is handled, so its own id is still checked while
    // the ids of its content are not.
    if (node->type == GUMBO_NODE_TEMPLATE) ++m_templateDepth;
}

// Reports a missing end tag if there is one, then calls endElement in every case, so each
// startElement gets its partner. The offset test before the flush keeps 0 - 1 from wrapping to the
// largest value, which would release all pending errors at once.
void CTreeWalk::CloseElement(const Frame& frame) {
    const GumboNode* node = frame.node;
    const GumboElement& element = node->v.element;
    // Undoes the increment that OpenElement made for this template.
    if (node->type == GUMBO_NODE_TEMPLATE) --m_templateDepth;
    // Errors at the closing place wait: this element may stand for them.
    if (element.end_pos.offset > 0) FlushPending(element.end_pos.offset - 1);
    SourcePos end{element.end_pos.line, element.end_pos.column};
    // The adoption agency takes an element off the stack without an end.
    const bool endKnown = end.line != 0;
    // With no known end, the element's start position stands in, so that the handler still gets a
    // real place.
    if (!endKnown) end = SourcePos{element.start_pos.line, element.start_pos.column};

    const std::string_view tag = PieceView(element.original_tag);
    const bool html = element.tag_namespace == GUMBO_NAMESPACE_HTML;
    // A trailing slash closes only SVG and MathML elements. HTML ignores it, so "<div/>" still
    // needs its end tag and is not exempt below.
    const bool selfClosed = tag.size() >= 2 && tag.substr(tag.size() - 2) == "/>";
    if (endKnown && !(node->parse_flags & GUMBO_INSERTION_BY_PARSER) && IsStartTagText(tag) &&
        !(html && (IsVoidElement(frame.name) || HasOptionalEndTag(frame.name))) && !(!html && selfClosed)) {
        // The tree builder also points at the end tag that closed an outer
        // element, so the end tag's own name decides.
        const std::string_view endTag = PieceView(element.original_end_tag);
        // In "<div><span></div>" the span ends at offset 11 with "</div>" as its end tag. The
        // names differ, so the span is reported there, and noting 11 in m_unclosedAt makes the
        // next flush drop the tree builder's own complaint.
        const bool ownEndTag = endTag.size() >= 2 && endTag[1] == '/' && TagName(endTag) == TagName(tag);
        // A start tag that closed it has its own complaint already.
        if (!ownEndTag && !StartTagErrorPending(element.end_pos.offset)) {
            Report("errListUnclosedStartTags", frame.name, end);
            m_unclosedAt.insert(element.end_pos.offset);
        }
    }
    m_handler.endElement(frame.ns, frame.name.c_str(), end.line, end.column);
}

// Keeps its own stack of frames, so a deeply nested page cannot exhaust the call stack. The
// document frame at the bottom only supplies children and gets no callbacks.
void CTreeWalk::Run(const GumboNode* document) {
    std::vector<Frame> stack;
    stack.push_back(Frame{document, 0, std::string(), ""});
    while (!stack.empty()) {
        // This reference dies when the push_back below makes the vector grow, so nothing may use
        // it after that call.
        Frame& frame = stack.back();
        const GumboVector& children =
            frame.node->type == GUMBO_NODE_DOCUMENT ? frame.node->v.document.children : frame.node->v.element.children;
        // All children are done. CloseElement reads the frame, so it has to run before pop_back.
        if (frame.next >= children.length) {
            if (frame.node->type != GUMBO_NODE_DOCUMENT) CloseElement(frame);
            stack.pop_back();
            continue;
        }
        // The index moves on before the child is pushed, so the walk resumes with the next sibling
        // when it returns to this frame.
        const auto* child = static_cast<const GumboNode*>(children.data[frame.next++]);
        switch (child->type) {
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE: {
                std::string name = ElementName(child->v.element);
                const char* ns = ElementNamespace(child->v.element.tag_namespace);
                OpenElement(child, name, ns);
                stack.push_back(Frame{child, 0, std::move(name), ns});
                break;
            }
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
            case GUMBO_NODE_CDATA: {
                const GumboText& text = child->v.text;
                FlushPending(text.start_pos.offset);
                // next has already moved on, so the current child is at next - 1.
                if (child->type == GUMBO_NODE_TEXT && IsFosterParented(frame.node, children, frame.next - 1)) {
                    ReportFosterParentedText(child);
                }
                const std::wstring chars = Utf8ToWideText(text.text, std::strlen(text.text));
                m_handler.text(chars.data(), chars.size(), text.start_pos.line, text.start_pos.column);
                break;
            }
            case GUMBO_NODE_COMMENT: {
                const GumboText& text = child->v.text;
                FlushPending(text.start_pos.offset);
                const std::wstring chars = Utf8ToWideText(text.text, std::strlen(text.text));
                m_handler.comment(chars.data(), chars.size());
                break;
            }
            default:
                break;
        }
    }
    // Releases what lies behind the last node, such as errors at the end of the page.
    FlushPending(std::string::npos);
}

// Searches direct children only and returns the first match. A null parent gives null, so the
// result of one search can feed another.
const GumboNode* FindChild(const GumboNode* parent, GumboTag tag) {
    if (!parent) return nullptr;
    const GumboVector& children = parent->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        const auto* child = static_cast<const GumboNode*>(children.data[i]);
        if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == tag) return child;
    }
    return nullptr;
}

// A doctype other than the plain one, where the tree builder let it pass.
template <typename Add>
void AddLegacyDoctype(const std::string& page, const GumboOutput& output, Add& add) {
    const GumboDocument& doc = output.document->v.document;
    if (!doc.has_doctype) return;
    const std::string_view name = doc.name ? doc.name : "";
    const std::string_view publicId = doc.public_identifier ? doc.public_identifier : "";
    const std::string_view systemId = doc.system_identifier ? doc.system_identifier : "";
    // The plain doctype and the legacy-compat form are both accepted by the standard and need no
    // report.
    if (name == "html" && publicId.empty() && (systemId.empty() || systemId == "about:legacy-compat")) return;
    // The first doctype of the page; what precedes it can only be space and comments.
    std::size_t at = 0;
    while ((at = page.find("<!", at)) != std::string::npos) {
        // Comments are jumped over whole, so a doctype written inside one is not taken for the
        // real one. For "<!-- x -->" at 0 the end mark is at 7 and the search goes on from 10.
        if (page.compare(at, 4, "<!--") == 0) {
            const std::size_t close = page.find("-->", at + 4);
            if (close == std::string::npos) return;
            at = close + 3;
            continue;
        }
        // Takes the seven characters after "<!" and lowers them, so "<!DOCTYPE html" gives
        // "doctype". Near the end of the page substr simply returns fewer.
        std::string word = page.substr(at + 2, 7);
        for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (word == "doctype") break;
        at += 2;
    }
    if (at != std::string::npos) add(at, "errQuirkyDoctype", std::string(), std::string(Html5TreeErrors::QuirkyDoctypeText()));
}

// Every error known before the walk, in source order: the dropped body and
// frameset start tags and the nesting cut, the tokenizer's errors, and the
// tree builder's errors that the first group does not already name.
std::vector<PendingError> FindTagErrors(const std::string& page, std::size_t parsedLength, const ScanResult& scan,
                                        const GumboOutput& output) {
    std::vector<PendingError> found;
    // Appends without a position. The order of the calls matters, because the stable sort below
    // keeps it for errors at the same offset.
    auto add = [&](std::size_t offset, std::string id, std::string value, std::string message = {}) {
        found.push_back(PendingError{offset, std::move(id), std::move(value), SourcePos{}, std::move(message)});
    };
    const GumboNode* html = output.root;
    const GumboNode* body = FindChild(html, GUMBO_TAG_BODY);
    const char* bodyTag = body ? body->v.element.original_tag.data : nullptr;
    const std::size_t bodyStart = body ? body->v.element.start_pos.offset : std::string::npos;
    for (std::size_t offset : scan.bodyTags) {
        // Tags behind the cut were not parsed, and the tag that made the tree's body is no error.
        // That tag is known by its address, since the tree points into the page.
        if (offset >= scan.cutOffset || page.data() + offset == bodyTag) continue;
        if (body && bodyStart < offset) add(offset, "errFooSeenWhenFooOpen-body", "body");
    }

    // A frameset in the tree either follows the head or replaced a body; any
    // other frameset start tag was dropped.
    const GumboNode* frameset = FindChild(html, GUMBO_TAG_FRAMESET);
    for (std::size_t offset : scan.framesetTags) {
        if (offset >= scan.cutOffset) continue;
        const bool built = frameset && frameset->v.element.original_tag.data == page.data() + offset;
        // A frameset that made it into the tree is an error only if the body began before it; a
        // dropped one only if the tree's body starts before it.
        const bool error = built ? scan.bodyBegins < offset : (body && bodyStart < offset);
        if (error) add(offset, "errFramesetStart", "frameset");
    }
    if (scan.cutOffset != std::string::npos) add(scan.cutOffset, "errTooDeeplyNested", scan.cutName);
    for (const ScanResult::AttributeCut& cut : scan.attributeCuts)
        if (cut.from < parsedLength) add(cut.from, "errTooManyAttributes", cut.name);
    AddLegacyDoctype(page, output, add);

    // Taken before the other sources are added, so it holds only the offsets of the first group. A
    // tree builder error at one of these would name the same tag twice.
    std::unordered_set<std::size_t> layerTags;
    for (const PendingError& e : found) layerTags.insert(e.offset);
    for (Html5TreeErrors::TreeError& e : Html5TreeErrors::Collect(output, page)) {
        if (layerTags.count(e.offset)) continue;
        // Has to be worked out before the next line moves the identifier away.
        const bool aboutOpen = e.id.rfind("errEndTagWithOpenElements-", 0) == 0 || e.id == "errEofWithUnclosedElements";
        add(e.offset, std::move(e.id), std::string(), std::move(e.message));
        found.back().aboutOpenElements = aboutOpen;
        found.back().fromTreeBuilder = true;
    }
    // One more than the limit is asked for, so that a page over the limit still triggers the
    // closing notice.
    for (const Html5TokenizerErrors::TokenError& e :
         Html5TokenizerErrors::Scan(std::string_view(page).substr(0, parsedLength), kMaxErrors + 1)) {
        add(e.offset, Html5TokenizerErrors::IdOf(e), e.subject, Html5TokenizerErrors::MessageOf(e));
    }

    std::stable_sort(found.begin(), found.end(),
                     [](const PendingError& a, const PendingError& b) { return a.offset < b.offset; });
    // The list is sorted by now, so one counter can go through the page once from front to back.
    CPositionCounter counter(page, 0, SourcePos{});
    for (PendingError& e : found) e.pos = counter.At(e.offset);
    return found;
}

}  // namespace

void InstanceTracker::IncrementInstanceCount() {
    ++g_instanceCount;
}

void InstanceTracker::DecrementInstanceCount() {
    --g_instanceCount;
}

long InstanceTracker::GetInstanceCount() {
    return g_instanceCount.load();
}

void CHtml5Parser::Init() {
    Html5Tokens::Load();
}

void CHtml5Parser::Term() {
    Html5Tokens::Unload();
}

bool CHtml5Parser::IsInitialized() {
    return Html5Tokens::IsLoaded();
}

bool CHtml5Parser::IsHtmlToken(const char* word) {
    return Html5Tokens::IsKnownElementName(word) || Html5Tokens::IsKnownAttributeName(word);
}

// Reads the whole file into memory and passes it to ParseBytes. An empty file counts as read and
// is parsed as an empty page.
bool CHtml5Parser::ParseFile(const wchar_t* path, bool /*flag*/) {
    // A null path turns into an empty one, which fopen rejects, so it ends in the logged failure
    // below.
    const NarrowString nativePath = WideToUtf8(path ? WideString(path) : WideString());
    std::unique_ptr<std::FILE, CFileCloser> file(std::fopen(nativePath.c_str(), "rb"));
    std::vector<unsigned char> bytes;
    bool ok = file != nullptr;
    if (ok) {
        unsigned char chunk[65536];
        std::size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
        // fread returns 0 both at the end of the file and on an error; only ferror tells them
        // apart.
        ok = !std::ferror(file.get());
    }
    if (!ok) {
        // Saved first, because later calls may overwrite errno.
        const int error = errno;
        g_theLog.Log(kLogError, "CHtml5Parser::ParseFile: can't read %ls (errno %d: %hs)\n", path ? path : L"",
                     error, std::strerror(error));
        return false;
    }
    ParseBytes(bytes.data(), bytes.size());
    return true;
}

void CHtml5Parser::ParseBytes(const unsigned char* bytes, std::size_t length) {
    std::string page = Html5Input::DecodePage(bytes, length, m_textDecoder);
    const ScanResult scan = ScanPage(page);
    BlankAttributeCuts(page, scan);
    // Without a cut the scan's offset is npos, so min gives the whole page. Otherwise the tree
    // builder stops at the cut.
    const std::size_t parsedLength = std::min(page.size(), scan.cutOffset);

    GumboOptions options = kGumboDefaultOptions;
    // The order of declaration matters. Locals are destroyed in reverse, so the output goes back
    // through the arena first, then the arena frees what is left, while the options are still
    // alive.
    const CGumboArena arena(options);
    // Makes a tab advance the column by one, so that columns count characters.
    options.tab_stop = 1;
    // Each recorded error copies the open-element stack: no more are recorded
    // than can be reported, and on deep pages fewer, so that the copies stay
    // within a fixed budget.
    const std::size_t budget = std::max<std::size_t>(64, (std::size_t{1} << 18) / (scan.maxDepth + 8));
    // For a depth of 4000 the budget is 262144 / 4008 = 65 errors. For 10000 the division gives
    // 26, and the floor of 64 applies.
    options.max_errors = static_cast<int>(std::min(kMaxErrors + 1, budget));
    GumboOutputPtr output(gumbo_parse_with_options(&options, page.data(), parsedLength), CGumboOutputDeleter{&options});
    // Without a tree or a handler there is nothing to call back, so the page passes silently.
    if (!output || !m_treeHandler) return;

    CTreeWalk walk(*m_treeHandler, FindTagErrors(page, parsedLength, scan, *output));
    walk.Run(output->document);
}
