/*
 * Loads a PDF into memory, opens it with qpdf and writes what the rules need as elements: document
 * info, metadata, pages with their links and content, the structure tree, language and mark info.
 * ParseMimeType is the entry and the place where failures end: the steps below it throw, and it
 * logs, marks the validation as stopped and closes what was left open. The pages must come before
 * the structure tree, whose walk looks up page numbers and images recorded by them. Metadata and
 * page content draw on one allowance of decoded bytes per document.
 */
#include "Check/PdfValidator.h"

#include <fstream>
#include <iterator>
#include <new>
#include <string>

#include "Check/PdfBoundedSink.h"
#include "Check/PdfLibrary.h"
#include "Crawl/Link.h"
#include "Crawl/LocData.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "Fetch/UrlParser.h"
#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/TextConvert.h"
#include "Linux/Thread.h"

namespace {

// The block text kind, for the document title.
constexpr std::int32_t kTitleTextKind = 513;

bool IsAesMethod(QPDF::encryption_method_e method) { return method == QPDF::e_aes || method == QPDF::e_aesv3; }

}  // namespace

// Object number in the high half, generation in the low half: object 12 generation 0 gives
// 0x0000000C00000000. Both the page numbers and the visited elements are keyed by it.
std::uint64_t PdfObjectKey(const QPDFObjGen& og) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(og.getObj())) << 32) |
           static_cast<std::uint32_t>(og.getGen());
}

// qpdf returns names with their slash, which element names and role names must not carry.
std::string PdfNameText(QPDFObjectHandle name) {
    std::string text = name.getName();
    if (!text.empty() && text[0] == '/') text.erase(0, 1);
    return text;
}

CPdfValidator::CPdfValidator(CValidator* owner) : CValidator(owner) { SetKindName("pdf"); }

CPdfValidator::~CPdfValidator() = default;

void CPdfValidator::HashMimeType(const WideString&, const char*) {}

// Does nothing for bytes in memory; documents are checked by the overload that takes a path.
void CPdfValidator::ParseMimeType(const char*, std::size_t, const char*) {}

void CPdfValidator::ParseMimeType(const WideString& path, const char*) {
    // Remembered so that the handler closes only elements opened here and none the caller had
    // open.
    const std::int32_t startDepth = GetOpenElementCount();
    const CPerfTimerScope timing(g_theWeb.GetTimer(kTimerPdfValidator));
    try {
        CheckDocument(path);
        // The document goes before the bytes, because qpdf reads from that buffer without copying
        // it.
        m_document.reset();
        std::string().swap(m_fileBytes);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& error) {
        // A document that hits a limit is logged as an error, other failures only at the detail
        // level.
        if (dynamic_cast<const CPdfLimitError*>(&error))
            g_theLog.Log(kLogError, "CPdfValidator::ParseMimeType %ls limit %hs\n", path.c_str(), error.what());
        else
            g_theLog.Log(kLogDetail, "CPdfValidator::ParseMimeType %ls caught %hs\n", path.c_str(), error.what());
        SetIssueMode(kIssueModeParserStopped);
        GetOwner()->SetIssueMode(kIssueModeParserStopped);
        while (GetOpenElementCount() > startDepth) CloseElement(0);
    }
}

// Writes the whole document in a fixed order and throws at the first failure that cannot be
// skipped; elements may then still be open.
void CPdfValidator::CheckDocument(const WideString& path) {
    // The members may still hold the previous document's data, whose object keys could match
    // unrelated objects of this one.
    m_markedContent.clear();
    m_pageNumbers.clear();
    m_visitedElements.clear();
    m_decodedBytes = 0;
    m_roleMap = QPDFObjectHandle();

    // From memory: qpdf's file source seeks before every read, which costs a
    // system call per object.
    {
        const NarrowString name = WideToUtf8(path);
        std::ifstream in(name, std::ios::binary);
        if (!in) throw CPdfError("cannot open " + name);
        m_fileBytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    m_document = std::make_unique<QPDF>();
    QPDF& pdf = *m_document;
    pdf.setSuppressWarnings(true);
    // The name given here serves only as a label in qpdf's messages.
    pdf.processMemoryFile("page.pdf", m_fileBytes.data(), m_fileBytes.size());

    int revision = 0;
    int permissions = 0;
    int version = 0;
    QPDF::encryption_method_e streamMethod = QPDF::e_none;
    QPDF::encryption_method_e stringMethod = QPDF::e_none;
    QPDF::encryption_method_e fileMethod = QPDF::e_none;
    // One AES method among the three is enough to refuse the document; files encrypted with RC4 go
    // on.
    if (pdf.isEncrypted(revision, permissions, version, streamMethod, stringMethod, fileMethod) &&
        (IsAesMethod(streamMethod) || IsAesMethod(stringMethod) || IsAesMethod(fileMethod)))
        throw CPdfError("AES encryption is not opened");

    std::int64_t length = 0;
    if (CPage* page = GetOwner()->GetPage()) {
        // The page's headers are read under the crawler's mutex, which is released again before
        // the longer work below. Without an owner page the length counts as 0.
        CThreadLock guard(g_theWeb.GetMutex());
        length = page->Headers().GetBytesReceived();
    }
    const std::size_t objectLimit = length >= kPdfLargeFileLength ? kMaxPdfObjectsLargeFile : kMaxPdfObjects;
    if (pdf.getObjectCount() > objectLimit) throw CPdfError("too many objects");

    QPDFObjectHandle catalog = pdf.getRoot();
    QPDFObjectHandle structRoot = catalog.getKey("/StructTreeRoot");
    // From here on an uninitialized handle means that there is no usable structure tree.
    if (!structRoot.isDictionary()) structRoot = QPDFObjectHandle();
    if (structRoot.isInitialized()) {
        QPDFObjectHandle roleMap = structRoot.getKey("/RoleMap");
        if (roleMap.isDictionary()) m_roleMap = roleMap;
    }

    SetAttributeBool(L"accessibility-allowed", pdf.allowAccessibility() ? 1 : 0);

    StructContext rootContext;
    rootContext.m_element = structRoot;
    WriteDocumentInfo(rootContext);
    WriteMetadata(catalog);
    // The structure walk reads what the page walks stored.
    WritePages();
    if (structRoot.isInitialized()) {
        NewElement(L"StructTreeRoot", 1, 1, 0, 0);
        m_visitedElements.clear();
        // The root counts as visited from the start, so a kid pointing back to it is not written
        // as an element.
        if (structRoot.isIndirect()) m_visitedElements.insert(PdfObjectKey(structRoot.getObjGen()));
        WalkStructure(rootContext);
        CloseElement(0);
    }
    WriteLang(catalog);
    WriteMarkInfo(catalog);
}

// All five elements are written even when the entry, or the whole info dictionary, is missing;
// they are then empty.
void CPdfValidator::WriteDocumentInfo(StructContext& rootContext) {
    QPDFObjectHandle info = m_document->getTrailer().getKey("/Info");
    const bool hasInfo = info.isDictionary();
    NewElement(L"doc-info", 1, 1, 0, 0);
    static const struct {
        const char* key;
        const wchar_t* element;
        std::int32_t kind;
    } kEntries[] = {
        {"/Title", L"title", kTitleTextKind}, {"/Author", L"author", 0},   {"/Keywords", L"keywords", 0},
        {"/Producer", L"producer", 0},        {"/Subject", L"subject", 0},
    };
    for (const auto& entry : kEntries) {
        std::string text;
        if (hasInfo) {
            QPDFObjectHandle value = info.getKey(entry.key);
            if (value.isString()) text = value.getUTF8Value();
        }
        AddTextElement(rootContext, entry.element, text, entry.kind);
    }
    CloseElement(0);
}

// A document without a metadata stream gets no element. A packet that is too large or is not
// well-formed XML leaves an empty one, and the check goes on.
void CPdfValidator::WriteMetadata(QPDFObjectHandle catalog) {
    QPDFObjectHandle metadata = catalog.getKey("/Metadata");
    if (!metadata.isStream()) return;
    NewElement(L"Metadata", 1, 1, 0, 0);
    std::string packet;
    if (ReadStream(metadata, kMaxPdfXmpBytes, "XMP", packet)) {
        // Prefixes become part of plain names, so rules need no namespaces.
        static const std::pair<const char*, const char*> kPrefixes[] = {
            {"dc:", "dc-"}, {"rdf:", "rdf-"}, {"x:", "x-"}, {"xmp:", "xmp-"}, {"pdfuaid:", "pdfuaid-"}};
        for (const auto& [from, to] : kPrefixes) {
            const std::size_t fromLength = std::char_traits<char>::length(from);
            // Each replacement is as long as its prefix, so nothing shifts and the search can
            // resume at the next byte: "dc:title" becomes "dc-title".
            for (std::size_t at = packet.find(from); at != std::string::npos; at = packet.find(from, at + 1))
                packet.replace(at, fromLength, to);
        }
        try {
            CXmlDoc xmp;
            xmp.LoadXML(UtfString(packet.begin(), packet.end()));
            AttachDocument(xmp);
        } catch (CError* error) {
            CError::Delete(error);
        }
    }
    CloseElement(0);
}

// Numbers start at 1, which leaves 0 free to mean an unknown page in GetPgPageNumber. The whole
// map is filled first, then each page is written with its links and content inside its own
// element.
void CPdfValidator::WritePages() {
    NewElement(L"Pages", 1, 1, 0, 0);
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(*m_document).getAllPages();
    for (std::size_t i = 0; i < pages.size(); ++i)
        m_pageNumbers.emplace(PdfObjectKey(pages[i].getObjectHandle().getObjGen()), static_cast<std::int32_t>(i + 1));
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // Warnings are only wanted for their side effect of being dropped.
        m_document->getWarnings();
        const std::int32_t number = static_cast<std::int32_t>(i + 1);
        NewElement(L"Page", number, 1, 0, 0);
        AddAnnotationLinks(pages[i], number);
        WalkPageContent(pages[i], number);
        CloseElement(0);
    }
    CloseElement(0);
}

void CPdfValidator::WriteLang(QPDFObjectHandle catalog) {
    QPDFObjectHandle lang = catalog.getKey("/Lang");
    if (lang.isNull()) return;
    NewElement(L"Lang", 1, 1, 0, 0);
    // Thrown with the "Lang" element open; the handler in ParseMimeType closes it.
    if (!lang.isString()) throw CPdfError("catalog Lang is not a string");
    SetAttributeStr(L"lang", lang.getUTF8Value());
    CloseElement(0);
}

// A MarkInfo without Marked gives an element without the attribute, which differs from Marked
// being false.
void CPdfValidator::WriteMarkInfo(QPDFObjectHandle catalog) {
    QPDFObjectHandle markInfo = catalog.getKey("/MarkInfo");
    if (markInfo.isNull()) return;
    NewElement(L"MarkInfo", 1, 1, 0, 0);
    if (markInfo.isDictionary() && markInfo.hasKey("/Marked")) {
        QPDFObjectHandle marked = markInfo.getKey("/Marked");
        if (!marked.isBool()) throw CPdfError("MarkInfo Marked is not a boolean");
        SetAttributeBool(L"Marked", marked.getBoolValue() ? 1 : 0);
    }
    CloseElement(0);
}

std::int32_t CPdfValidator::GetPgPageNumber(const QPDFObjectHandle& pageObject) const {
    const QPDFObjGen og = pageObject.getObjGen();
    // Object number 0 belongs to direct objects, which cannot be found by key.
    if (og.getObj() == 0) return 0;
    const auto found = m_pageNumbers.find(PdfObjectKey(og));
    return found != m_pageNumbers.end() ? found->second : 0;
}

void CPdfValidator::AddTextElement(StructContext& context, const wchar_t* name, const std::string& text,
                                   std::int32_t kind) {
    WideString lowered(name);
    for (wchar_t& c : lowered)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    // The line is the page of the structure element in the context, not of the text itself.
    NewElement(lowered, StructPageNumber(context), 1, kind, 0);
    if (!text.empty()) AppendTextUtf8(text.c_str());
    CloseElement(0);
}

// Adds the targets of link annotations that carry a URI action; other annotations and actions are
// passed over. Each link is located at its page's number.
void CPdfValidator::AddAnnotationLinks(QPDFPageObjectHelper& page, std::int32_t pageNumber) {
    QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
    if (!annots.isArray()) return;
    CPage* ownerPage = GetOwner()->GetPage();
    // Relative targets are resolved against the address of the checked document, when that is
    // known.
    const CLink* own = ownerPage ? ownerPage->GetOwnLink() : nullptr;
    const std::string base = own ? own->GetUrlText() : "";
    const int count = annots.getArrayNItems();
    for (int i = 0; i < count; ++i) {
        QPDFObjectHandle annotation = annots.getArrayItem(i);
        if (!annotation.isDictionary()) {
            // A reference to a missing object resolves to null and is skipped, as is a direct
            // value of another type; a reference to an existing object of another type stops the
            // check.
            if (annotation.isIndirect() && !annotation.isNull())
                throw CPdfError("annotation reference to a non-dictionary");
            continue;
        }
        if (!annotation.getKey("/Subtype").isNameAndEquals("/Link")) continue;
        QPDFObjectHandle action = annotation.getKey("/A");
        if (!action.isDictionary() || !action.getKey("/S").isNameAndEquals("/URI")) continue;
        QPDFObjectHandle uri = action.getKey("/URI");
        if (!uri.isString()) continue;
        const std::string text = uri.getUTF8Value();
        const CUrlParser resolved(text.c_str(), base.empty() ? nullptr : base.c_str(), CUrlParser::UrlModePlain);
        if (!resolved.IsUsable() || resolved.m_href.empty()) continue;
        AddLink(reinterpret_cast<const char*>(resolved.m_href.c_str()), 1,
                MakeLocationKey(static_cast<std::uint32_t>(pageNumber), 1), false, 12, "*/*");
    }
}

// Decodes one stream into `out`. False means that the stream passed its own cap, and `out` is then
// unchanged. Unlike ReadPageContent, a damaged stream still counts as read, with the bytes decoded
// before the damage.
bool CPdfValidator::ReadStream(QPDFObjectHandle stream, std::size_t cap, const char* capName, std::string& out) {
    CPdfBoundedSink sink(cap, capName, kMaxPdfDecodedBytes - m_decodedBytes);
    bool filtered = false;
    try {
        stream.pipeStreamData(&sink, &filtered, 0, qpdf_dl_generalized, true);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        // Damage inside the stream: what was decoded is kept.
    }
    // Charged before the cap is tested: it throws when the file's allowance ran out, so the false
    // below concerns the stream's cap alone.
    ChargeDecoded(sink);
    if (sink.IsOverCap()) return false;
    out = sink.TakeData();
    return true;
}

// A sink keeps no more than the allowance it was given, so the total cannot pass
// kMaxPdfDecodedBytes and the subtractions that compute the next allowance cannot wrap.
void CPdfValidator::ChargeDecoded(const CPdfBoundedSink& sink) {
    m_decodedBytes += sink.GetSize();
    if (sink.IsOverFileCap()) throw CPdfLimitError("decoded file data");
}
