// The two walks of the PDF validator: each page's content stream operator by
// operator into the page's "Page" element, and the logical structure tree
// into "StructTreeRoot". Elements are located at line = page number and
// column = marked-content identifier, so an issue points to the page and the
// tagged content.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "Check/PdfLibrary.h"

#include "Check/PdfBoundedSink.h"
#include "Check/PdfOperands.h"
#include "Check/PdfValidator.h"
#include "Foundation/TextConvert.h"

namespace {

// Changes A to Z alone, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through unharmed.
std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool HasHighByte(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

// A real is cut toward zero, so "3.9" gives 3; an operand of another kind counts as 0.
std::int64_t OperandAsLong(const CPdfOperand& operand) {
    if (operand.m_kind == CPdfOperand::kInteger) return std::strtoll(operand.m_value.c_str(), nullptr, 10);
    if (operand.m_kind == CPdfOperand::kReal) return static_cast<std::int64_t>(std::strtod(operand.m_value.c_str(), nullptr));
    return 0;
}

}  // namespace

// ---- Content walk ----------------------------------------------------------------------------

struct CPdfValidator::ContentWalk {
    // Borrowed from WalkPageContent's caller; it must outlive the walk.
    QPDFPageObjectHelper* m_page = nullptr;
    std::int32_t m_pageNumber = 0;
    // Page number in the low half, marked-content identifier in the high half.
    std::uint64_t m_location = 0;
    // The latest complete top-level operand; an array or a dictionary counts as one.
    CPdfOperand m_lastOperand;
    // The latest name operand anywhere earlier on the page; operators keep it.
    std::string m_lastName;
    bool m_hasName = false;
    // Elements the walk opened and has not closed, so stray closers cannot
    // reach "Page" and an unclosed sequence ends with its page.
    std::int32_t m_opened = 0;
    // Set at the first lookup even when no XObject dictionary was found, so the resources are
    // searched once per page.
    bool m_resourcesRead = false;
    QPDFObjectHandle m_xobjects;
};

// Connects qpdf's tokenizer to the validator. Tokens go into the assembler, finished operands are
// remembered in the walk, and an operator is handled at once with what the walk remembers. Nothing
// is passed on downstream, since the tokens are only read.
class CPdfContentFilter : public QPDFObjectHandle::TokenFilter {
public:
    CPdfContentFilter(CPdfValidator& validator, CPdfValidator::ContentWalk& walk)
        : m_validator(validator), m_walk(walk) {}

    void handleToken(QPDFTokenizer::Token const& token) override {
        switch (m_operands.Add(token)) {
        case CPdfOperandAssembler::kOperand:
            m_walk.m_lastOperand = std::move(m_operands.Operand());
            if (m_walk.m_lastOperand.m_kind == CPdfOperand::kName) {
                m_walk.m_lastName = m_walk.m_lastOperand.m_value;
                m_walk.m_hasName = true;
            }
            break;
        // An exception from here or from the assembler ends the tokenizing and with it the whole
        // document.
        case CPdfOperandAssembler::kOperator: m_validator.HandleOperator(m_walk, m_operands.Operator()); break;
        case CPdfOperandAssembler::kInlineImage:
            // The image data token runs up to and includes its "EI".
            m_validator.HandleOperator(m_walk, "EI");
            break;
        default: break;
        }
    }

private:
    CPdfValidator& m_validator;
    CPdfValidator::ContentWalk& m_walk;
    CPdfOperandAssembler m_operands;
};

// Works in two stages: all content streams of the page are decoded into the sink, then the joined
// bytes are tokenized. A page that breaks a limit or cannot be decoded therefore throws before its
// first operator is handled. The walk state is fresh for each page, so no name, location or
// resource carries over. The caller must have the "Page" element open.
void CPdfValidator::WalkPageContent(QPDFPageObjectHelper& page, std::int32_t pageNumber) {
    ContentWalk walk;
    walk.m_page = &page;
    walk.m_pageNumber = pageNumber;

    CPdfBoundedSink content(kMaxPdfPageContentBytes, "page content", kMaxPdfDecodedBytes - m_decodedBytes);
    ReadPageContent(page, content);
    CPdfContentFilter filter(*this, walk);
    Pl_QPDFTokenizer tokenizer("page content", &filter);
    content.WriteTo(tokenizer);
    while (walk.m_opened > 0) CloseContentElement(walk);
}

// Takes /Contents as one stream or as an array of streams; array items that are no streams are
// skipped. Anything else leaves the sink empty, and the page then has no operators.
void CPdfValidator::ReadPageContent(QPDFPageObjectHelper& page, CPdfBoundedSink& sink) {
    // qpdf's own pipeContents gathers every decoded stream in an unbounded
    // buffer before it writes a byte on, so the streams are piped one by one.
    QPDFObjectHandle contents = page.getObjectHandle().getKey("/Contents");
    std::vector<QPDFObjectHandle> streams;
    if (contents.isStream()) {
        streams.push_back(contents);
    } else if (contents.isArray()) {
        const int count = contents.getArrayNItems();
        for (int i = 0; i < count; ++i) {
            QPDFObjectHandle item = contents.getArrayItem(i);
            if (item.isStream()) streams.push_back(item);
        }
    }
    for (QPDFObjectHandle& stream : streams) {
        bool ok = false;
        bool filtered = false;
        try {
            // A thrown error leaves ok false; the checks after the handlers tell a limit from
            // damage.
            ok = stream.pipeStreamData(&sink, &filtered, 0, qpdf_dl_specialized, true);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
        }
        // The limit is tested before ok, because a stream stopped by the sink also counts as
        // failed. ChargeDecoded throws by itself when the file's allowance ran out, so the throw
        // below it names the cap of the page.
        if (sink.IsOverCap()) {
            ChargeDecoded(sink);
            throw CPdfLimitError(sink.GetCapName());
        }
        if (!ok) throw CPdfError("content stream cannot be decoded");
        // Streams of one page join as if written with a line break between.
        const unsigned char newline = '\n';
        // Without the break a stream ending in "q" and the next one starting with "Q" would read
        // as the single word "qQ".
        if (sink.GetSize() > 0 && sink.LastByte() != '\n') sink.write(&newline, 1);
    }
    ChargeDecoded(sink);
}

void CPdfValidator::OpenContentElement(ContentWalk& walk, const WideString& name) {
    NewElement(name, static_cast<std::int32_t>(static_cast<std::uint32_t>(walk.m_location)),
               static_cast<std::int32_t>(static_cast<std::uint32_t>(walk.m_location >> 32)), 0, 0);
    ++walk.m_opened;
}

void CPdfValidator::CloseContentElement(ContentWalk& walk) {
    if (walk.m_opened == 0) return;
    CloseElement(0);
    --walk.m_opened;
}

// Turns one operator into elements or text, using the last operand and name in the walk. Operators
// not listed here change nothing in the DOM.
void CPdfValidator::HandleOperator(ContentWalk& walk, const std::string& op) {
    const CPdfOperand& last = walk.m_lastOperand;
    // Writes an empty element at the current location, for painting that has no content of its
    // own.
    const auto marker = [&](const wchar_t* name) {
        OpenContentElement(walk, name);
        CloseContentElement(walk);
    };
    if (op == "BMC" || op == "BDC") {
        const std::uint32_t page = static_cast<std::uint32_t>(walk.m_pageNumber);
        // The identifier is found only in a dictionary written inline; with a property list given
        // by name the last operand is a name and there is none.
        const CPdfOperand* mcid = last.m_kind == CPdfOperand::kDictionary ? last.Find("MCID") : nullptr;
        if (mcid) {
            // A sequence without an identifier keeps the location of the one before it, so a BMC
            // after identifier 7 still reports column 7. The other branch sets the bare page
            // number, which happens before the first identifier of the page.
            walk.m_location =
                (static_cast<std::uint64_t>(static_cast<std::uint32_t>(OperandAsLong(*mcid))) << 32) | page;
        } else if (static_cast<std::uint32_t>(walk.m_location) != page) {
            walk.m_location = page;
        }
        if (!walk.m_hasName) throw CPdfError("marked content before any name on the page");
        // A lone slash is a valid PDF name with no characters, but an element needs a name.
        const std::string name = walk.m_lastName.empty() ? "empty" : LowerAscii(walk.m_lastName);
        OpenContentElement(walk, Utf8ToWide(name));
        if (op == "BDC" && last.m_kind == CPdfOperand::kDictionary) {
            for (std::size_t i = 0; i < last.m_keys.size(); ++i) {
                // Values are written in PDF syntax, so a language string appears as "(en-US)" with
                // its parentheses. Raw bytes of 0x80 and above need not be valid UTF-8; such a
                // value becomes empty while its attribute stays.
                const std::string& raw = last.m_items[i].m_raw;
                SetAttributeUtf8(Utf8ToWide(LowerAscii(last.m_keys[i])), HasHighByte(raw) ? "" : raw.c_str());
            }
        }
    } else if (op == "EMC" || op == "EI") {
        // EMC ends a marked sequence and EI the image opened by BI. Both close the innermost
        // element the walk opened.
        CloseContentElement(walk);
    } else if (op == "Do") {
        // A form XObject is not an image: it gets no element, and its own content is not walked.
        if (IsImageXObject(walk, last)) {
            marker(L"image");
            SetImageFlag(walk.m_location);
        }
    } else if (op == "BI") {
        // Left open until the inline image token arrives and is handled as "EI".
        OpenContentElement(walk, L"image");
        SetImageFlag(walk.m_location);
    } else if (op == "TJ") {
        // The array mixes strings with spacing numbers, and AddStringText ignores the numbers:
        // [(Wo) -20 (rd)] adds "Word".
        if (last.m_kind == CPdfOperand::kArray)
            for (const CPdfOperand& item : last.m_items) AddStringText(item);
    } else if (op == "Tj") {
        AddStringText(last);
    } else if (op == "'" || op == "\"") {
        // Both operators move to the next line before they show text. The string is the last
        // operand even for the double quote, which takes two numbers before it.
        AppendTextChars("\n");
        AddStringText(last);
    } else if (op == "b" || op == "b*") {
        // Closing, filling and stroking in one operator gives a "fill" element nested in a
        // "stroke" element.
        OpenContentElement(walk, L"stroke");
        marker(L"fill");
        CloseContentElement(walk);
    } else if (op == "f" || op == "f*") {
        marker(L"fill");
    } else if (op == "s") {
        marker(L"stroke");
    }
}

// Looks the operand up as a key of the page's XObject resources and tells whether the entry is an
// image. A missing key yields a null object and so false.
bool CPdfValidator::IsImageXObject(ContentWalk& walk, const CPdfOperand& operand) {
    if (operand.m_kind != CPdfOperand::kName) return false;
    if (!walk.m_resourcesRead) {
        walk.m_resourcesRead = true;
        // getAttribute also finds resources inherited from a parent node of the page tree, which
        // getKey on the page would miss.
        QPDFObjectHandle resources = walk.m_page->getAttribute("/Resources", false);
        if (resources.isDictionary()) {
            QPDFObjectHandle xobjects = resources.getKey("/XObject");
            if (xobjects.isDictionary()) walk.m_xobjects = xobjects;
        }
    }
    // Still the default handle when the page has no XObject dictionary; getKey must not be called
    // on it.
    if (!walk.m_xobjects.isInitialized()) return false;
    QPDFObjectHandle object = walk.m_xobjects.getKey("/" + operand.m_value);
    if (object.isStream()) object = object.getDict();
    if (!object.isDictionary()) return false;
    return object.getKey("/Subtype").isNameAndEquals("/Image");
}

// Only literal strings add text; hex strings, numbers and other operands are passed over.
void CPdfValidator::AddStringText(const CPdfOperand& operand) {
    if (operand.m_kind != CPdfOperand::kLiteralString) return;
    const std::string text = PdfTextToUtf8(operand.m_value);
    AppendTextUtf8(text.c_str());
}

// ---- Structure walk --------------------------------------------------------------------------

void CPdfValidator::WalkStructure(StructContext& context) {
    if (!context.m_element.isDictionary()) return;
    QPDFObjectHandle kids = context.m_element.getKey("/K");
    const bool isArray = kids.isArray();
    // K may be an array, a single integer or a single dictionary; a missing or different K counts
    // as no kids.
    const int count = isArray ? kids.getArrayNItems() : (kids.isInteger() || kids.isDictionary()) ? 1 : 0;
    for (int i = 0; i < count; ++i) {
        QPDFObjectHandle kid = isArray ? kids.getArrayItem(i) : kids;
        if (kid.isInteger()) {
            // An integer kid is a marked-content identifier, which is unique only within its page,
            // so without a page there is nothing to look up.
            if (!context.m_element.hasKey("/Pg")) continue;
            const std::int32_t page = GetPgPageNumber(context.m_element.getKey("/Pg"));
            // Must have the same layout as ContentWalk::m_location, identifier high and page low,
            // or no image would be found.
            const std::uint64_t key =
                (static_cast<std::uint64_t>(static_cast<std::uint32_t>(kid.getIntValue())) << 32) |
                static_cast<std::uint32_t>(page);
            const auto found = m_markedContent.find(key);
            if (found != m_markedContent.end() && found->second) AddTextElement(context, L"Image", std::string(), 0);
            continue;
        }
        if (!kid.isDictionary()) continue;
        // A kid met again (a K pointing back up the tree) is not written twice.
        const bool tracked = kid.isIndirect();
        if (tracked && m_visitedElements.count(PdfObjectKey(kid.getObjGen()))) continue;
        StructContext kidContext;
        kidContext.m_element = kid;
        if (!StartStructElement(kidContext)) continue;
        // Entered before its kids are walked, so a descendant pointing back here is stopped, and
        // only after the element was started, so a refused kid is not recorded.
        if (tracked) m_visitedElements.insert(PdfObjectKey(kid.getObjGen()));
        SetStructAttribute(kidContext, L"Title", "/T");
        SetStructAttribute(kidContext, L"ActualText", "/ActualText");
        SetStructAttribute(kidContext, L"Alt", "/Alt");
        SetStructAttribute(kidContext, L"Lang", "/Lang");
        WalkStructure(kidContext);
        CloseElement(0);
    }
}

// True means the new element is left open and the caller must close it; false means that nothing
// stays open.
bool CPdfValidator::StartStructElement(StructContext& context) {
    std::string type;
    if (!GetKeyText(context, "/S", type) || type.empty()) return false;
    const std::string role = LowerAscii(MapRole(type));
    if (role.empty()) return false;
    const std::int32_t before = GetOpenElementCount();
    const CXmlElement element = NewElement(Utf8ToWide(role), StructPageNumber(context), 1, 0, 0);
    if (!element.IsElement()) {
        // Refused past the depth cap: counted as open all the same.
        if (GetOpenElementCount() > before) CloseElement(0);
        return false;
    }
    // Keeps the type as the document wrote it: a Chapter mapped to Sect becomes element "sect"
    // with class "Chapter".
    SetAttributeStr(L"class", type);
    return true;
}

// A missing key sets no attribute, while a key whose value has no text form sets an empty one, so
// rules can tell the two apart.
void CPdfValidator::SetStructAttribute(StructContext& context, const wchar_t* attributeName, const char* key) {
    std::string text;
    if (!GetKeyText(context, key, text)) return;
    WideString name(attributeName);
    for (wchar_t& c : name)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    // Stored as it is: the DOM escapes on output.
    SetAttributeStr(name, text);
}

// The result says whether the key is present, not whether its value could be converted: an array,
// for example, returns true with empty text.
bool CPdfValidator::GetKeyText(const StructContext& context, const char* key, std::string& text) const {
    QPDFObjectHandle element = context.m_element;
    if (!element.isDictionary() || !element.hasKey(key)) return false;
    QPDFObjectHandle value = element.getKey(key);
    char digits[64];
    if (value.isString()) {
        text = value.getUTF8Value();
    } else if (value.isName()) {
        text = PdfNameText(value);
    } else if (value.isInteger()) {
        std::snprintf(digits, sizeof digits, "%lld", value.getIntValue());
        text = digits;
    } else if (value.isReal()) {
        // Six decimals are written, so 0.5 becomes "0.500000"; snprintf cuts a longer number to
        // fit the buffer.
        std::snprintf(digits, sizeof digits, "%f", value.getNumericValue());
        text = digits;
    } else if (value.isBool()) {
        text = value.getBoolValue() ? "true" : "false";
    } else {
        text.clear();
    }
    return true;
}

// Translates a structure type through the document's role map; a type without an entry, or whose
// entry is no name, stays as it is.
std::string CPdfValidator::MapRole(const std::string& type) const {
    std::string result = type;
    if (m_roleMap.isInitialized()) {
        QPDFObjectHandle roleMap = m_roleMap;
        QPDFObjectHandle mapped = roleMap.getKey("/" + type);
        // One step only: a mapped name is not looked up again.
        if (mapped.isName()) result = PdfNameText(mapped);
    }
    for (char c : {' ', '<', '>', '&'}) {
        const std::size_t at = result.find(c);
        if (at != std::string::npos) result.erase(at, 1);
    }
    return result;
}

// Computed once and kept in the context. An element without /Pg gets page 1, as does the root
// context of a document without a structure tree; a /Pg that names no known page gives 0.
std::int32_t CPdfValidator::StructPageNumber(StructContext& context) const {
    if (context.m_pageNumber >= 0) return context.m_pageNumber;
    QPDFObjectHandle element = context.m_element;
    if (!element.isDictionary() || !element.hasKey("/Pg")) context.m_pageNumber = 1;
    else context.m_pageNumber = GetPgPageNumber(element.getKey("/Pg"));
    return context.m_pageNumber;
}
