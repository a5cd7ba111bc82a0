// CXmlDoc: loading, saving and document-level XPath; the libraries' start-up.
#include "Linux/XmlDoc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include <libexslt/exslt.h>
#include <libxml/xmlsave.h>
#include <libxslt/security.h>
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

// libxml2 and libxslt report through printf-style callbacks, often a line in
// several fragments; whole lines go to the debug log.
thread_local std::string t_pendingMessage;

// Fragments gather per thread until a newline arrives, so messages from two threads do not mix.
// "error: " followed by "bad name\n" is logged as the single line "error: bad name". Empty lines
// are dropped.
void LogLibraryMessage(void*, const char* format, ...) {
    char fragment[2048];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(fragment, sizeof fragment, format, args);
    va_end(args);
    if (length <= 0) return;
    t_pendingMessage.append(fragment);
    std::size_t end;
    while ((end = t_pendingMessage.find('\n')) != std::string::npos) {
        std::string line = t_pendingMessage.substr(0, end);
        t_pendingMessage.erase(0, end + 1);
        if (!line.empty()) g_theLog.Log(kLogError, "libxml: %hs\n", line.c_str());
    }
}

// The first error of a parse is its cause; the later ones are mostly echoes.
thread_local NarrowString t_firstParseError;

// XPath errors are read from the context once the call has failed.
void KeepStructuredError(void*, xmlErrorPtr) {}

void KeepFirstParseError(void*, xmlErrorPtr error) {
    // Warnings rank below XML_ERR_ERROR and are passed over, so a warning cannot take the place of
    // the error that made the parse fail.
    if (t_firstParseError.empty() && error && error->level >= XML_ERR_ERROR)
        t_firstParseError = DescribeXmlError(error);
}

ParserContextOwner NewQuietParser() {
    ParserContextOwner parser(xmlNewParserCtxt());
    // A structured handler on the parser receives its errors in place of the generic callback, so
    // a failed parse is logged once by LogParseFailure and not line by line.
    if (parser) parser->sax->serror = KeepFirstParseError;
    // The text is shared by the parses of a thread; without the reset a failure could be reported
    // with the cause of an earlier one.
    t_firstParseError.clear();
    return parser;
}

// Owned here from InitXmlLibrary to TermXmlLibrary; libxslt only keeps the pointer.
xsltSecurityPrefsPtr g_defaultSecurityPrefs = nullptr;

void LogParseFailure(const xmlError* lastError) {
    // The parser's last error stands in when the handler kept nothing. If that is empty too,
    // nothing is logged.
    NarrowString text = t_firstParseError.empty() ? DescribeXmlError(lastError) : t_firstParseError;
    if (!text.empty()) g_theLog.Log(kLogError, "libxml2: %hs\n", text.c_str());
}

struct FdCloser {
    int fd;
    // Runs on the throwing paths of LoadDoc as well. libxml2 does not close a descriptor given to
    // xmlCtxtReadFd, so this is its only close.
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

// ---- Shared helpers -------------------------------------------------------------------

xmlXPathContextPtr NewQuietXPathContext(xmlDocPtr doc) {
    xmlXPathContextPtr context = xmlXPathNewContext(doc);
    if (context) {
        // With a handler set, XPath errors do not reach the generic callback and the log; the
        // details stay in the context's lastError.
        context->error = KeepStructuredError;
        context->userData = nullptr;
    }
    return context;
}

xsltSecurityPrefsPtr NewTransformSecurityPrefs() {
    xsltSecurityPrefsPtr prefs = xsltNewSecurityPrefs();
    if (!prefs) return nullptr;
    // Reading local files is not restricted, so style sheets can still include their neighbours.
    // The setters answer 0 on success; a single failure discards the whole set, so the caller gets
    // all four bans or null. The caller owns the result.
    if (xsltSetSecurityPrefs(prefs, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid) != 0 ||
        xsltSetSecurityPrefs(prefs, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid) != 0 ||
        xsltSetSecurityPrefs(prefs, XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid) != 0 ||
        xsltSetSecurityPrefs(prefs, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid) != 0) {
        xsltFreeSecurityPrefs(prefs);
        return nullptr;
    }
    return prefs;
}

NarrowString DescribeXmlError(const xmlError* error) {
    if (!error || error->code == XML_ERR_OK) return NarrowString();
    // libxml2 ends its messages with a newline, which is stripped below so that callers can add
    // their own.
    NarrowString message = error->message ? error->message : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    char place[64];
    std::snprintf(place, sizeof place, "line %d, column %d: ", error->line, error->int2);
    return place + message;
}

// ---- Library start-up -----------------------------------------------------------------

void InitXmlLibrary() {
    xmlInitGlobals();
    xsltInit();
    xmlCheckVersion(20913);
    exsltRegisterAll();
    xmlSetGenericErrorFunc(nullptr, LogLibraryMessage);
    // The call above sets the handler for the calling thread; this one sets the default for
    // threads that start later.
    xmlThrDefSetGenericErrorFunc(nullptr, LogLibraryMessage);
    xsltSetGenericErrorFunc(nullptr, LogLibraryMessage);
    // Style sheets compiled later must not fetch their imports over the network.
    if (!g_defaultSecurityPrefs) {
        // Built only while none is held, so a repeated start-up neither leaks the set nor replaces
        // it.
        g_defaultSecurityPrefs = NewTransformSecurityPrefs();
        xsltSetDefaultSecurityPrefs(g_defaultSecurityPrefs);
    }
}

// Call this last, once documents are closed and no thread uses the libraries. The default is unset
// before its preferences are freed, so libxslt never holds a dead pointer, and libxslt is cleaned
// up before the libxml2 it is built on.
void TermXmlLibrary() {
    xsltSetDefaultSecurityPrefs(nullptr);
    if (g_defaultSecurityPrefs) {
        xsltFreeSecurityPrefs(g_defaultSecurityPrefs);
        g_defaultSecurityPrefs = nullptr;
    }
    xsltCleanupGlobals();
    xmlCleanupParser();
}

// ---- CXmlDoc --------------------------------------------------------------------------

CXmlDoc::CXmlDoc()
    : m_doc(nullptr),
      m_xpathContext(nullptr),
      m_ownerThread(0),
      m_domFlag(0),
      m_xslNamespaces(0),
      m_xmlNamespaces(0) {}

CXmlDoc::~CXmlDoc() {
    Close();
}

// Finds the CXmlDoc that owns a libxml2 document through the back pointer set in Adopt and cleared
// in Close. The cast requires that _private holds nothing but a CXmlDoc pointer or null; the m_doc
// comparison then confirms the link from both sides.
CXmlDoc* CXmlDoc::FromDoc(xmlDocPtr doc) {
    if (!doc) return nullptr;
    CXmlDoc* owner = static_cast<CXmlDoc*>(doc->_private);
    return (owner && owner->m_doc == doc) ? owner : nullptr;
}

// Takes over the document, also when it throws: owned frees it if no XPath context can be made.
// Callers run Close first, because the old pointers are simply overwritten. Errors here are thrown
// as pointers, so handlers must catch them by pointer.
void CXmlDoc::Adopt(xmlDocPtr doc) {
    XmlDocOwner owned(doc);
    xmlXPathContextPtr context = NewQuietXPathContext(doc);
    if (!context) throw new CMemFullError(kXmlDocSource, 165);
    m_doc = owned.release();
    m_xpathContext = context;
    m_doc->_private = this;
}

// The context refers to the document, so it goes first. May be called repeatedly. Nodes in the
// tree are freed with it, so node pointers obtained earlier must not be used afterwards.
void CXmlDoc::Close() {
    if (m_xpathContext) {
        xmlXPathFreeContext(m_xpathContext);
        m_xpathContext = nullptr;
    }
    if (m_doc) {
        m_doc->_private = nullptr;
        xmlFreeDoc(m_doc);
        m_doc = nullptr;
    }
}

// The new document has no root element yet, so GetXml writes nothing until one is added.
void CXmlDoc::Create() {
    Close();
    m_ownerThread = GetCurrentThreadId();
    xmlDocPtr doc = xmlNewDoc(AsXmlChars("1.0"));
    if (!doc) throw new CMemFullError(kXmlDocSource, 165);
    Adopt(doc);
}

void CXmlDoc::LoadDoc(const WideString& path, int flags) {
    // The old document goes before the new one is tried: after a failed load the object is empty,
    // not unchanged.
    Close();
    m_ownerThread = GetCurrentThreadId();
    const NarrowString native = ToNativePath(path);

    // Opened here so that a failure carries the open's own errno.
    FdCloser file{::open(native.c_str(), O_RDONLY | O_CLOEXEC)};
    int code = 0;
    struct stat info;
    // The fallback to EIO keeps code non-zero on failure, as 0 means success below. The directory
    // test is needed because opening a directory read-only succeeds on Linux.
    if (file.fd < 0)
        code = errno ? errno : EIO;
    else if (::fstat(file.fd, &info) != 0)
        code = errno ? errno : EIO;
    else if (S_ISDIR(info.st_mode))
        code = EISDIR;
    if (code != 0) {
        g_theLog.Log(kLogError, "CXmlMap::LoadDoc() %ls failed errno=%d\n", path.c_str(), code);
        throw new CReadError(path.c_str(), code, kXmlDocSource, 231);
    }

    ParserContextOwner parser = NewQuietParser();
    if (!parser) throw new CMemFullError(kXmlDocSource, 231);
    // Bit 0 of flags permits network access: 0 gives XML_PARSE_NONET, 1 gives no options.
    const int options = (flags & 1) ? 0 : XML_PARSE_NONET;
    // The path is passed along only as the document's address, against which relative references
    // are resolved; the bytes come from the descriptor.
    xmlDocPtr doc = xmlCtxtReadFd(parser.get(), file.fd, native.c_str(), nullptr, options);
    if (!doc) {
        g_theLog.Log(kLogError, "CXmlMap::LoadDoc() %ls failed errno=%d\n", path.c_str(),
                     static_cast<int>(kErrCorruptContents));
        // lastError lives inside the parser, so it is logged before the throw releases it.
        LogParseFailure(&parser->lastError);
        throw new CReadError(path.c_str(), kErrCorruptContents, kXmlDocSource, 231);
    }
    Adopt(doc);
}

void CXmlDoc::SaveDoc(const WideString& path) {
    // Always throws, so the code after a call to fail can rely on the condition it tested. A code
    // of 0 becomes EIO, so the exception never reports success.
    auto fail = [&](int code) {
        if (code == 0) code = EIO;
        g_theLog.Log(kLogError, "CXmlMap::SaveDoc() %ls failed errno=%d\n", path.c_str(), code);
        throw new CWriteError(path.c_str(), code, kXmlDocSource, 264);
    };
    // Checked before the file is opened, since "wb" would empty an existing file.
    if (!m_doc) fail(EINVAL);
    // Written through our own FILE: libxml2 would unescape "%xx" in a file name.
    errno = 0;
    FILE* raw = std::fopen(ToNativePath(path).c_str(), "wb");
    if (!raw) fail(errno);
    CFileHandle file(raw);
    xmlOutputBufferPtr output = xmlOutputBufferCreateFile(file.Get(), nullptr);
    if (!output) fail(ENOMEM);
    errno = 0;
    // Closes and frees output on success and failure alike, so it must not be touched again.
    // Closing it only flushes the FILE, which stays with the handle.
    const int written = xmlSaveFormatFileTo(output, m_doc, "UTF-8", 0);
    // Saved at once, before another call can change errno.
    int code = errno;
    if (written < 0) fail(code);
    errno = 0;
    // Buffered bytes may reach the disk only at fclose, so a full disk can first show up there;
    // its result counts as part of the save.
    if (std::ferror(file.Get()) || file.fclose() != 0) fail(errno);
}

void CXmlDoc::LoadXML(const UtfString& text, const WideString& source) {
    Close();
    m_ownerThread = GetCurrentThreadId();
    ParserContextOwner parser = NewQuietParser();
    if (!parser) throw new CMemFullError(kXmlDocSource, 295);
    xmlDocPtr doc = nullptr;
    // The parser takes the length as an int. A longer text is not parsed: doc stays null and the
    // load fails as corrupt contents, with no parser message to log.
    if (text.size() <= static_cast<std::size_t>(INT32_MAX))
        doc = xmlCtxtReadMemory(parser.get(), reinterpret_cast<const char*>(text.data()),
                                static_cast<int>(text.size()), nullptr, nullptr, 0);
    if (!doc) {
        g_theLog.Log(kLogError, "CXmlMap::LoadXML() failed errno=%d\n",
                     static_cast<int>(kErrCorruptContents));
        LogParseFailure(&parser->lastError);
        // The source only names the origin of the text for the error; nothing is read from it.
        if (!source.empty()) throw new CReadError(source.c_str(), kErrCorruptContents, kXmlDocSource, 295);
        throw new CError(kErrCorruptContents, kXmlDocSource, 295);
    }
    Adopt(doc);
}

void CXmlDoc::LoadXML(const char* text, const WideString& source) {
    // Null becomes empty text, which has no root element and so fails like other malformed input.
    LoadXML(text ? CharsToUtf(text) : UtfString(), source);
}

void CXmlDoc::LoadWideXML(const WideString& text, const WideString& source) {
    LoadXML(WCharsToUtf(text.c_str()), source);
}

void CXmlDoc::GetXml(UtfString& out) const {
    xmlNodePtr root = m_doc ? xmlDocGetRootElement(m_doc) : nullptr;
    // With no document or no root, out keeps its old contents, as it does when the dump fails, so
    // the caller should clear it beforehand.
    if (!root) return;
    XmlBufferOwner buffer(xmlBufferCreate());
    if (!buffer) return;
    // Dumps the root element only, with formatting on: no XML declaration and no comments beside
    // the root, unlike SaveDoc, which writes the whole document unformatted.
    const int written = xmlNodeDump(buffer.get(), m_doc, root, 0, 1);
    if (written > 0) out.assign(xmlBufferContent(buffer.get()), xmlBufferLength(buffer.get()));
}

CXmlNode CXmlDoc::SelectSingleNode(const WideString& xpath) const {
    if (!m_xpathContext) return CXmlNode();
    const UtfString expression = WideToUtf(xpath);
    XPathObjectOwner result(xmlXPathEvalExpression(expression.c_str(), m_xpathContext));
    // A null result means the expression itself failed, for example through bad syntax or an
    // unregistered prefix. Finding nothing is no error and gives a null node.
    if (!result) throw new CError(22, kXmlDocSource, 1180);
    // An expression that yields a number or text, such as count(//a), also ends in the null node.
    if (result->type == XPATH_NODESET && result->nodesetval && result->nodesetval->nodeNr > 0)
        return CXmlNode(result->nodesetval->nodeTab[0]);
    return CXmlNode();
}

void CXmlDoc::SetAttribute(const WideString& xpath, const WideString& name, const UtfString& value) {
    CXmlNode node = SelectSingleNode(xpath);
    // No match is silently ignored, but a faulty expression still throws from SelectSingleNode.
    // The other setters all end in this overload.
    if (node.IsNull()) return;
    const UtfString utfName = WideToUtf(name);
    // Replaces an existing attribute of that name. The value is taken as plain text and escaped on
    // output, so callers must not escape it themselves.
    xmlSetProp(node.GetNode(), utfName.c_str(), value.c_str());
}

void CXmlDoc::SetAttribute(const WideString& xpath, const WideString& name, const char* value) {
    // A null value sets an empty attribute; it does not remove it.
    SetAttribute(xpath, name, value ? CharsToUtf(value) : UtfString());
}

void CXmlDoc::SetAttributeW(const WideString& xpath, const WideString& name, const WideString& value) {
    SetAttribute(xpath, name, WCharsToUtf(value.c_str()));
}

void CXmlDoc::SetAttributeLong(const WideString& xpath, const WideString& name, std::int64_t value) {
    char text[128];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    SetAttribute(xpath, name, CharsToUtf(text));
}

long CXmlDoc::DeleteNodes(const WideString& xpath) {
    if (!m_xpathContext) return 0;
    const UtfString expression = WideToUtf(xpath);
    xmlXPathObjectPtr result = xmlXPathEvalExpression(expression.c_str(), m_xpathContext);
    // Unlike SelectSingleNode, a faulty expression is not thrown but answered as 0, the same as no
    // document.
    if (!result) return 0;
    return DeleteMatchedNodes(result);
}

// XPath resolves prefixes through the context, not through the declarations in the document. Close
// frees the context, so prefixes must be registered again after each load, and a call before the
// first load has no effect.
void CXmlDoc::RegisterNamespace(const WideString& prefix, const WideString& namespaceUri) {
    if (!m_xpathContext) return;
    const UtfString utfPrefix = WideToUtf(prefix);
    const UtfString utfUri = WideToUtf(namespaceUri);
    xmlXPathRegisterNs(m_xpathContext, utfPrefix.c_str(), utfUri.c_str());
}

void CXmlDoc::RegisterXmlNamespaces() {
    RegisterNamespace(L"xml", L"http://www.w3.org/XML/1998/namespace");
    RegisterNamespace(L"xlink", L"http://www.w3.org/1999/xlink");
    m_xmlNamespaces = 1;
}

CXmlNode CXmlDoc::AppendXML(const CXmlElement& parent, const UtfString& fragment) {
    CXmlDoc scratch;
    // Parsed as a complete document, so the fragment needs exactly one root element: bare text or
    // two sibling elements throw. This comes before the parent check, so a malformed fragment
    // throws even for a null parent.
    scratch.LoadXML(fragment);
    xmlNodePtr parentNode = parent.GetNode();
    xmlNodePtr root = xmlDocGetRootElement(scratch.m_doc);
    if (!parentNode || !root) return CXmlNode();
    // Copied rather than moved: the scratch document's names live in its own
    // dictionary, which is freed with it.
    xmlNodePtr copy = xmlDocCopyNode(root, parentNode->doc, 1);
    if (!copy) throw new CMemFullError(kXmlDocSource, 295);
    xmlNodePtr added = xmlAddChild(parentNode, copy);
    if (!added) {
        // xmlAddChild takes ownership only when it succeeds; a refused copy is still ours to free.
        xmlFreeNode(copy);
        return CXmlNode();
    }
    return CXmlNode(added);
}

CXmlNode CXmlDoc::AppendXML(const CXmlElement& parent, const char* fragment) {
    return AppendXML(parent, fragment ? CharsToUtf(fragment) : UtfString());
}

CXmlNode CXmlDoc::CreateComment(const WideString& text) {
    if (!m_doc) return CXmlNode();
    const UtfString utfText = WideToUtf(text);
    // The node knows its document but is not linked into the tree. The caller has to insert it:
    // Close frees only what hangs in the tree.
    return CXmlNode(xmlNewDocComment(m_doc, utfText.c_str()));
}

CXmlNode CXmlDoc::CreateProcessingInstruction(const WideString& target, const WideString& data) {
    if (!m_doc) return CXmlNode();
    const UtfString utfTarget = WideToUtf(target);
    const UtfString utfData = WideToUtf(data);
    // Unlinked like the node from CreateComment, and under the same duty to insert it.
    return CXmlNode(xmlNewDocPI(m_doc, utfTarget.c_str(), utfData.c_str()));
}
