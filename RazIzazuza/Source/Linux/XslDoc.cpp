// CXslDoc and the transforms of CXmlDoc into a file or a string.
#include "Linux/XslDoc.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <libxslt/imports.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/variables.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltutils.h>

#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/FileHandle.h"
#include "Foundation/TextConvert.h"
#include "Linux/NativePath.h"
#include "Linux/WinCompat.h"
#include "Linux/XmlOwners.h"

namespace {

constexpr const char* kXsltNamespaceUri = "http://www.w3.org/1999/XSL/Transform";

// Errno tells of the watched call only if it was set to 0 before it; fallback stands in when a
// failure left it at 0.
int ErrnoOr(int fallback) {
    return errno != 0 ? errno : fallback;
}

// The output file of a transform, opened at the first byte: a result with no
// text leaves whatever lay at the path untouched.
struct CLazyOutputFile {
    NarrowString native;
    CFileHandle file;
    // The first error, kept for the caller: once it is set, Write refuses all further bytes.
    int code = 0;
    // Set once the open succeeds, also over an existing file, which "wb" has emptied by then. On
    // failure WriteResultFile deletes the file only if this is set.
    bool created = false;

    // libxml2's write callback: answers the number of bytes taken, or -1 to report a failure to
    // the output buffer. The context is the CLazyOutputFile itself, which must outlive that
    // buffer.
    static int Write(void* context, const char* bytes, int length) {
        auto* self = static_cast<CLazyOutputFile*>(context);
        if (self->code != 0) return -1;
        if (length <= 0) return 0;
        if (!self->file.IsOpen()) {
            errno = 0;
            self->file = CFileHandle(std::fopen(self->native.c_str(), "wb"));
            if (!self->file.IsOpen()) {
                self->code = ErrnoOr(EIO);
                return -1;
            }
            self->created = true;
        }
        errno = 0;
        const auto size = static_cast<std::size_t>(length);
        if (std::fwrite(bytes, 1, size, self->file.Get()) != size) {
            self->code = ErrnoOr(EIO);
            return -1;
        }
        return length;
    }
};

// Serialises the result as xsl:output describes straight into path, replacing
// the file: no copy of the whole text is held. CWriteError on failure, with
// nothing left behind of a file this call created.
void WriteResultFile(const WideString& path, xmlDocPtr result, xsltStylesheetPtr sheet, int line) {
    CLazyOutputFile output{ToNativePath(path), CFileHandle(), 0, false};
    const xmlChar* encoding = nullptr;
    // Takes the encoding from the sheet or, if it names none, from an imported sheet that does; it
    // stays null when none does.
    XSLT_GET_IMPORT_PTR(encoding, sheet, encoding)
    xmlCharEncodingHandlerPtr encoder =
        encoding ? xmlFindCharEncodingHandler(reinterpret_cast<const char*>(encoding)) : nullptr;
    // The tree's text is UTF-8 already, so this encoding needs no converter.
    if (encoder && xmlStrEqual(AsXmlChars(encoder->name), AsXmlChars("UTF-8"))) encoder = nullptr;
    xmlOutputBufferPtr buffer = xmlOutputBufferCreateIO(&CLazyOutputFile::Write, nullptr, &output, encoder);
    if (!buffer) throw new CMemFullError(kXmlDocSource, line);
    errno = 0;
    const int serialised = xsltSaveResultTo(buffer, result, sheet);
    // Closing flushes what the buffer still holds.
    const int flushed = xmlOutputBufferClose(buffer);
    int code = output.code;
    // The callback's own code comes first; errno counts only where serialising or flushing failed
    // without one.
    if (code == 0 && (serialised < 0 || flushed < 0)) code = ErrnoOr(EIO);
    // No byte reached Write, so nothing was opened and an old file at path still stands, but the
    // caller gets an error all the same.
    if (code == 0 && !output.created) {
        g_theLog.Log(kLogError, "CXmlDoc::Transform() nothing to write to %ls\n", path.c_str());
        throw new CWriteError(path.c_str(), ErrnoOr(EIO), kXmlDocSource, line);
    }
    errno = 0;
    // Bytes may still sit in stdio's buffer after fwrite, so a full disk can show up only at this
    // close.
    if (output.file.IsOpen() && output.file.fclose() != 0 && code == 0) code = ErrnoOr(EIO);
    if (code != 0) {
        if (output.file.IsOpen()) output.file.fclose();
        if (output.created) ::unlink(output.native.c_str());
        throw new CWriteError(path.c_str(), code, kXmlDocSource, line);
    }
}

// Deletes the file when the scope ends, however it ends.
struct TempFileRemover {
    // An empty path means there is nothing to delete.
    WideString path;
    ~TempFileRemover() {
        if (!path.empty()) DeleteFile(path.c_str());
    }
};

}  // namespace

// ---- CXslDoc --------------------------------------------------------------------------

CXslDoc::CXslDoc() : m_stylesheet(nullptr) {}

// Runs before the base class destructor, so the compiled sheet goes while the document it points
// into still exists.
CXslDoc::~CXslDoc() {
    FreeStylesheet();
}

void CXslDoc::FreeStylesheet() {
    if (!m_stylesheet) return;
    // The document belongs to the CXmlDoc base and is freed there, once.
    m_stylesheet->doc = nullptr;
    xsltFreeStylesheet(m_stylesheet);
    m_stylesheet = nullptr;
}

// The sheet goes first, for the same reason as in the destructor. The parameters stay for the next
// document; ClearParams drops them.
void CXslDoc::Close() {
    FreeStylesheet();
    CXmlDoc::Close();
}

void CXslDoc::LoadDoc(const WideString& path, int flags) {
    CXmlDoc::LoadDoc(path, flags);
}

// Has to run before the first GetStylesheet, because the sheet kept from then on is compiled with
// the URIs the declarations hold at that moment.
void CXslDoc::RegisterNamespaces() {
    RegisterNamespace(L"xsl", CharsToWide(kXsltNamespaceUri));
    RegisterNamespace(L"my", CharsToWide(kMyNamespaceUri));
    // The prefix in this path resolves through the registration above. A root named xsl:transform
    // is not matched, so its declarations stay as written.
    CXmlNode root = SelectSingleNode(L"/xsl:stylesheet");
    if (!root.IsNull() && root.GetNode()->type == XML_ELEMENT_NODE) {
        // From the declaration the root's own name uses, along the declarations
        // written after it in the same start tag.
        for (xmlNsPtr ns = root.GetNode()->ns; ns; ns = ns->next) {
            if (!ns->prefix || std::strcmp(reinterpret_cast<const char*>(ns->prefix), "exslt-xp") != 0) continue;
            // The new string is made before the old one is freed, so running out of memory leaves
            // the declaration intact. It has to come from libxml2's allocator, since libxml2 frees
            // href along with the document.
            xmlChar* uri = xmlStrdup(AsXmlChars(kExsltCommonNamespaceUri));
            if (!uri) continue;
            xmlFree(const_cast<xmlChar*>(ns->href));
            ns->href = uri;
        }
    }
    m_xslNamespaces = 1;
}

// One map holds both kinds under the UTF-8 name, so a later call replaces value and kind together:
// SetParam of "n" to "5", then SetLongParam of "n" to 5, leaves just the expression 5. A name
// therefore reaches the transform by one route, not both.
void CXslDoc::StoreParam(const WideString& name, std::string value, bool isText) {
    m_params[WideToUtf8(name)] = Param{std::move(value), isText};
}

void CXslDoc::SetParam(const WideString& name, const WideString& text) {
    StoreParam(name, UtfAsString(WideToUtf(text)), true);
}

// The text is taken up to its first null character.
void CXslDoc::SetUtfParam(const WideString& name, const UtfString& text) {
    StoreParam(name, std::string(reinterpret_cast<const char*>(text.c_str())), true);
}

void CXslDoc::SetTextParam(const WideString& name, const UtfString& text) {
    SetUtfParam(name, text);
}

void CXslDoc::SetLongParam(const WideString& name, std::int64_t value) {
    char text[32];
    // The longest 64-bit value, -9223372036854775808, needs 21 bytes with its terminator, so the
    // buffer cannot cut a number short.
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(value));
    StoreParam(name, text, false);
}

// Only the low byte counts: 1 and -1 give "true()", 0 and 256 give "false()".
void CXslDoc::SetBoolParam(const WideString& name, int flag) {
    StoreParam(name, (flag & 0xFF) != 0 ? "true()" : "false()", false);
}

// Compiles m_doc itself, not a copy, so the sheet is valid only while the document lives. The
// pointer stays this object's property; callers must not free it.
xsltStylesheetPtr CXslDoc::GetStylesheet() {
    if (m_stylesheet) return m_stylesheet;
    if (!m_doc) throw new CXslTransformError(kErrCorruptContents, kXmlDocSource, 2110);
    m_stylesheet = xsltParseStylesheetDoc(m_doc);
    if (!m_stylesheet) {
        g_theLog.Log(kLogError, "CXslDoc::GetStylesheet() the style sheet does not compile\n");
        throw new CXslTransformError(kErrCorruptContents, kXmlDocSource, 2110);
    }
    return m_stylesheet;
}

// Keeps the expressions only. With the number 7 stored as "n" and a text stored as "t", the result
// is "n", "7", null, null, and GetTextParams yields the pair for "t".
std::vector<const char*> CXslDoc::GetParams() const {
    std::vector<const char*> params;
    for (const auto& [name, param] : m_params) {
        if (param.isText) continue;
        params.push_back(name.c_str());
        params.push_back(param.value.c_str());
    }
    params.push_back(nullptr);
    params.push_back(nullptr);
    return params;
}

std::vector<const char*> CXslDoc::GetTextParams() const {
    std::vector<const char*> params;
    for (const auto& [name, param] : m_params) {
        if (!param.isText) continue;
        params.push_back(name.c_str());
        params.push_back(param.value.c_str());
    }
    // An empty set still yields these two nulls, which is why ApplyStylesheet tests for a size
    // above 2.
    params.push_back(nullptr);
    params.push_back(nullptr);
    return params;
}

// On false, value and isText keep what they held.
bool CXslDoc::GetParamValue(const WideString& name, UtfString& value, bool* isText) const {
    auto found = m_params.find(WideToUtf8(name));
    if (found == m_params.end()) return false;
    value = MakeUtf(found->second.value);
    if (isText) *isText = found->second.isText;
    return true;
}

// ---- Transforms -----------------------------------------------------------------------

namespace {

// Applies the style sheet under the transform security preferences. The
// result document, never null.
xmlDocPtr ApplyStylesheet(CXslDoc& style, xmlDocPtr source) {
    xsltStylesheetPtr sheet = style.GetStylesheet();
    if (!source) throw new CXslTransformError(kErrCorruptContents, kXmlDocSource, 485);

    // Declared before the context and so destroyed after it: the context holds a bare pointer to
    // these preferences.
    SecurityPrefsOwner prefs(NewTransformSecurityPrefs());
    TransformContextOwner context(xsltNewTransformContext(sheet, source));
    if (!prefs || !context) throw new CMemFullError(kXmlDocSource, 485);
    if (xsltSetCtxtSecurityPrefs(prefs.get(), context.get()) != 0) throw new CMemFullError(kXmlDocSource, 485);

    // Text values are bound as strings, never read as XPath.
    std::vector<const char*> textParams = style.GetTextParams();
    if (textParams.size() > 2 && xsltQuoteUserParams(context.get(), textParams.data()) != 0) {
        g_theLog.Log(kLogError, "CXmlDoc::Transform() a text parameter was refused\n");
        throw new CXslTransformError(kErrCorruptContents, kXmlDocSource, 485);
    }
    // These values are evaluated as XPath when the transform starts, so 42 arrives as a number and
    // true() as a boolean. The vector and the map strings behind it must last through the call
    // below.
    std::vector<const char*> params = style.GetParams();
    XmlDocOwner result(xsltApplyStylesheetUser(sheet, source, params.data(), nullptr, nullptr, context.get()));
    // A refused action (writing a file, the network) stops the transform.
    if (!result || context->state != XSLT_STATE_OK) {
        g_theLog.Log(kLogError, "CXmlDoc::Transform() the transform gave no result\n");
        throw new CXslTransformError(kErrCorruptContents, kXmlDocSource, 485);
    }
    // Ownership passes to the caller; on the error paths above the owner frees a partial result.
    return result.release();
}

}  // namespace

// A node is transformed alone, as the root of a document of its own.
xmlDocPtr CXmlDoc::ApplyTo(CXslDoc& style, const CXmlNode& node) {
    // A null node stands for the whole document.
    xmlDocPtr source = m_doc;
    CXmlDoc scratch;
    if (!node.IsNull()) {
        scratch.Create();
        // The copy is deep and belongs to scratch, which frees it on return; the result is a
        // separate document and survives. The style sheet sees none of the node's former ancestors
        // or siblings.
        xmlNodePtr copy = xmlDocCopyNode(node.GetNode(), scratch.m_doc, 1);
        if (!copy) throw new CMemFullError(kXmlDocSource, 485);
        xmlDocSetRootElement(scratch.m_doc, copy);
        source = scratch.m_doc;
    }
    return ApplyStylesheet(style, source);
}

// Serialises in memory as xsl:output describes, without the ZipPackage case of Transform. A result
// with no text gives an empty string here, where Transform raises CWriteError.
NarrowString CXmlDoc::TransformToBytes(CXslDoc& style, const CXmlNode& node) {
    XmlDocOwner result(ApplyTo(style, node));
    xmlChar* bytes = nullptr;
    int length = 0;
    const int status = xsltSaveResultToString(&bytes, &length, result.get(), style.GetStylesheet());
    // Takes the buffer before status is looked at, so it is freed on the error path too.
    XmlCharPtr owned(bytes);
    if (status != 0) {
        g_theLog.Log(kLogError, "CXmlDoc::TransformToBytes() the result could not be serialised\n");
        throw new CXslTransformError(kErrCorruptContents, kXmlDocSource, 506);
    }
    if (!bytes || length <= 0) return {};
    return NarrowString(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

// Runs the transform first and then lets the result's root element choose between a ZIP package
// and plain serialised output.
void CXmlDoc::Transform(CXslDoc& style, const WideString& outputPath, const CXmlNode& node) {
    XmlDocOwner result(ApplyTo(style, node));

    bool isPackage = false;
    {
        // This block ends the XPath objects, which point into the result, before the document is
        // handed on below.
        XPathContextOwner context(NewQuietXPathContext(result.get()));
        if (!context) throw new CMemFullError(kXmlDocSource, 485);
        // A name without a prefix matches only a ZipPackage element that is in no namespace.
        XPathObjectOwner found(xmlXPathEvalExpression(AsXmlChars("/ZipPackage"), context.get()));
        isPackage = found && found->type == XPATH_NODESET && found->nodesetval &&
                    found->nodesetval->nodeNr > 0 && found->nodesetval->nodeTab[0]->type == XML_ELEMENT_NODE;
    }
    if (isPackage) {
        CXmlDoc package;
        package.Adopt(result.release());
        package.SaveZipPackage(outputPath);
        return;
    }

    // ApplyTo has compiled the sheet already, so GetStylesheet just fetches it here.
    WriteResultFile(outputPath, result.get(), style.GetStylesheet(), 506);
}

// Lets Transform write a temporary file, reads that back whole and decodes it. A result with no
// text therefore raises Transform's CWriteError instead of giving an empty string.
WideString CXmlDoc::TransformToString(CXslDoc& style, const CXmlNode& node) {
    wchar_t folder[1025] = {};
    GetTempPath(1025, folder);
    WideString folderText = folder;
    if (folderText.empty()) folderText = L"/tmp/";
    if (folderText.back() != L'/') folderText += L'/';

    wchar_t name[512] = {};
    errno = 0;
    if (GetTempFileName(folderText.c_str(), L"XSL", 0, name) == 0 || name[0] == 0)
        throw new CWriteError(folderText.c_str(), ErrnoOr(EIO), kXmlDocSource, 390);
    // Declared ahead of the file handle below, so on every exit the handle is destroyed before the
    // file is deleted.
    TempFileRemover remover{name};

    Transform(style, remover.path, node);

    CFileHandle file;
    const int code = file.fopen(remover.path, L"rb");
    if (code != 0 || !file.IsOpen())
        throw new CReadError(remover.path.c_str(), code != 0 ? code : EIO, kXmlDocSource, 390);
    const std::int64_t size = filelength(fileno(file.Get()));
    if (size < 0) throw new CReadError(remover.path.c_str(), ErrnoOr(EIO), kXmlDocSource, 390);
    UtfString bytes(static_cast<std::size_t>(size), 0);
    errno = 0;
    // A short read counts as a failure, so no truncated text is returned.
    if (size > 0 && std::fread(bytes.data(), 1, bytes.size(), file.Get()) != bytes.size())
        throw new CReadError(remover.path.c_str(), ErrnoOr(EIO), kXmlDocSource, 390);
    file.fclose();
    return UtfToWide(bytes);
}
