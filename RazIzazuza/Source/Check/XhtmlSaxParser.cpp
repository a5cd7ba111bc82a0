/*
 * Turns libxml2's callbacks for one XML file into ITreeHandler events. Parse installs its own
 * callback table and itself as user data in a libxml2 context, runs the document through it, frees
 * the context and only then rethrows what the handler threw. The event callbacks first check
 * IsLive, then take a position through TakePosition, then call the handler inside a try block,
 * because a C++ exception must not unwind through libxml2's C frames. They share the saved
 * position and the kept exception, so a parser object can serve only one parse at a time.
 */
#include "Check/XhtmlSaxParser.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include <libxml/parserInternals.h>

#include "Foundation/DebugLog.h"
#include "Foundation/TextConvert.h"

namespace {

const char* OrEmpty(const xmlChar* text) {
    return text ? reinterpret_cast<const char*>(text) : "";
}

// Without entity substitution libxml2 hands an attribute's '&' (from "&amp;"
// or "&#38;") over as "&#38;", which its own tree builder turns back; no other
// '&' can reach an attribute value, so every "&#38;" is one '&'.
void DecodeAmpersands(WideString& value) {
    static constexpr wchar_t kEscaped[] = L"&#38;";
    // The array size counts the terminating null, so 6 - 1 gives the 5 characters to skip for each
    // match.
    constexpr std::size_t kLength = sizeof kEscaped / sizeof kEscaped[0] - 1;
    std::size_t at = value.find(kEscaped);
    if (at == WideString::npos) return;
    WideString decoded;
    decoded.reserve(value.size());
    std::size_t from = 0;
    // For "a&#38;b&#38;c" the matches are at 1 and 7: the loop appends "a&", continues from 6,
    // appends "b&" and leaves "c" from 12 for the final append. Searching goes on behind each
    // match, so an '&' just written is never decoded a second time.
    for (; at != WideString::npos; at = value.find(kEscaped, from)) {
        decoded.append(value, from, at - from);
        decoded += L'&';
        from = at + kLength;
    }
    decoded.append(value, from, WideString::npos);
    value.swap(decoded);
}

}  // namespace

CXhtmlSaxParser::CXhtmlSaxParser(ITreeHandler* handler) : m_handler(handler) {}

CXhtmlSaxParser::~CXhtmlSaxParser() {
    m_handler = nullptr;
    m_locator = nullptr;
}

void CXhtmlSaxParser::ParseFile(const wchar_t* path, ITreeHandler* handler) {
    CXhtmlSaxParser parser(handler);
    parser.Parse(path);
}

void CXhtmlSaxParser::Parse(const wchar_t* path) {
    const NarrowString file = WCharsToUtf8String(path ? path : L"");

    // Only these callbacks: without entity and DTD callbacks libxml2 loads no
    // external subset or entity and expands no declared entity; without
    // cdataBlock CDATA arrives through characters.
    std::memset(&m_sax, 0, sizeof m_sax);
    m_sax.setDocumentLocator = &CXhtmlSaxParser::OnSetDocumentLocator;
    m_sax.characters = &CXhtmlSaxParser::OnCharacters;
    m_sax.error = &CXhtmlSaxParser::OnMessage;
    m_sax.fatalError = &CXhtmlSaxParser::OnMessage;
    m_sax.startElementNs = &CXhtmlSaxParser::OnStartElementNs;
    m_sax.endElementNs = &CXhtmlSaxParser::OnEndElementNs;
    // libxml2 uses startElementNs and endElementNs only when the table carries this mark; without
    // it no element events would arrive.
    m_sax.initialized = XML_SAX2_MAGIC;
    // A kept exception would make IsLive turn away every callback of the new parse.
    m_exception = nullptr;

    xmlParserCtxtPtr context = xmlCreateFileParserCtxt(file.c_str());
    if (!context) return;

    // Gives libxml2 its own table back before freeing, so it never frees ours,
    // whatever way the parse ends.
    struct ContextRelease {
        CXhtmlSaxParser* parser;
        xmlSAXHandlerPtr savedSax;
        void operator()(xmlParserCtxtPtr ctxt) const {
            // An entity declaration in the internal subset makes libxml2
            // start a document of its own, which the context does not free.
            if (ctxt->myDoc) {
                xmlFreeDoc(ctxt->myDoc);
                ctxt->myDoc = nullptr;
            }
            ctxt->sax = savedSax;
            ctxt->userData = nullptr;
            xmlFreeParserCtxt(ctxt);
            // TakePosition and KeepException test m_context for null, so it must not outlive the
            // freed context.
            parser->m_context = nullptr;
        }
    };
    std::unique_ptr<xmlParserCtxt, ContextRelease> owner(context, ContextRelease{this, context->sax});
    m_context = context;
    context->sax = &m_sax;
    context->userData = this;

    const int result = xmlParseDocument(context);
    owner.reset();

    // The handler's exception goes before the result code, so a parse it stopped logs no err line.
    // If the handler threw a pointer, such as a CError*, the catcher receives that same pointer
    // and has to free it.
    if (m_exception) {
        std::exception_ptr pending = m_exception;
        m_exception = nullptr;
        std::rethrow_exception(pending);
    }
    if (result != 0) g_theLog.Log(kLogError, "CXhtmlSaxParser::Parse err=%d\n", result);
}

// Hands out the position saved last time, then saves the locator's current one for the next event.
// With the locator at 1:10 in the first callback and 2:4 in the second, the events get 1:1 and
// 1:10, before the adjustment for '>'. Live callbacks must come through here even when there is no
// handler, or the next event would be given too early a start.
void CXhtmlSaxParser::TakePosition(std::uint32_t& line, std::uint32_t& column) {
    line = m_savedLine;
    column = m_savedColumn;
    if (m_context && m_context->input && m_context->input->cur && *m_context->input->cur == '>') ++column;
    if (m_locator && m_context) {
        m_savedLine = static_cast<std::uint32_t>(m_locator->getLineNumber(m_context));
        m_savedColumn = static_cast<std::uint32_t>(m_locator->getColumnNumber(m_context));
    }
}

// Must be called from inside a catch block, since current_exception is empty elsewhere.
// xmlStopParser only asks libxml2 to end; callbacks that still arrive before it returns are turned
// away by IsLive.
void CXhtmlSaxParser::KeepException() {
    if (!m_exception) m_exception = std::current_exception();
    if (m_context) xmlStopParser(m_context);
}

void CXhtmlSaxParser::OnSetDocumentLocator(void* self, xmlSAXLocatorPtr locator) {
    static_cast<CXhtmlSaxParser*>(self)->m_locator = locator;
}

void CXhtmlSaxParser::OnCharacters(void* self, const xmlChar* bytes, int length) {
    CXhtmlSaxParser* parser = static_cast<CXhtmlSaxParser*>(self);
    if (!parser->IsLive()) return;
    try {
        std::uint32_t line, column;
        parser->TakePosition(line, column);
        // The bytes are not null-terminated, so the length decides. libxml2 may deliver one run of
        // text in several calls, each of which becomes a text event of its own.
        const WideString text = UtfBytesToWide(bytes, length > 0 ? static_cast<std::size_t>(length) : 0);
        if (parser->m_handler) parser->m_handler->text(text.data(), text.size(), line, column);
    } catch (...) {
        parser->KeepException();
    }
}

void CXhtmlSaxParser::OnMessage(void* self, const char* format, ...) {
    CXhtmlSaxParser* parser = static_cast<CXhtmlSaxParser*>(self);
    if (!parser->IsLive()) return;
    try {
        std::uint32_t line, column;
        parser->TakePosition(line, column);
        char buffer[512];
        va_list args;
        va_start(args, format);
        // The size of 511 includes the terminator, so a message of 600 characters is cut to 510.
        // The handler receives the same text as both id and message.
        std::vsnprintf(buffer, 511, format ? format : "", args);
        va_end(args);
        buffer[511] = '\0';
        const WideString id = CharsToWide(buffer);
        const WideString message = CharsToWide(buffer);
        if (parser->m_handler) parser->m_handler->error(id.c_str(), message.c_str(), line, column);
    } catch (...) {
        parser->KeepException();
    }
}

void CXhtmlSaxParser::OnStartElementNs(void* self, const xmlChar* localName, const xmlChar* prefix,
                                       const xmlChar* uri, int namespaceCount, const xmlChar** namespaces,
                                       int attributeCount, int defaultedCount, const xmlChar** attributes) {
    CXhtmlSaxParser* parser = static_cast<CXhtmlSaxParser*>(self);
    if (!parser->IsLive()) return;
    try {
        std::uint32_t line, column;
        parser->TakePosition(line, column);
        ITreeHandler* handler = parser->m_handler;
        if (!handler) return;
        const char* name = OrEmpty(localName);
        const char* nsUri = OrEmpty(uri);
        handler->startElement(nsUri, name, line, column);
        // Namespace declarations arrive in the separate namespaces array, so xmlns attributes are
        // not passed to the handler.
        if (attributes && attributeCount > 0) {
            // Five pointers each: local name, prefix, URI, value start, value end.
            for (int i = 0; i < attributeCount; ++i) {
                const xmlChar** record = attributes + 5 * i;
                // The value points into the parser's buffer without a terminator; its length is
                // end minus start, 2 for id="x1". A missing or empty value gives 0 and reaches the
                // handler as an empty string.
                const std::size_t length = record[3] && record[4] > record[3]
                                               ? static_cast<std::size_t>(record[4] - record[3])
                                               : 0;
                WideString value = UtfBytesToWide(record[3], length);
                DecodeAmpersands(value);
                handler->attribute(OrEmpty(record[2]), OrEmpty(record[0]), value.c_str(), line, column);
            }
        }
        handler->startTagEnd(nsUri, name, line, column);
    } catch (...) {
        parser->KeepException();
    }
}

void CXhtmlSaxParser::OnEndElementNs(void* self, const xmlChar* localName, const xmlChar* prefix,
                                     const xmlChar* uri) {
    CXhtmlSaxParser* parser = static_cast<CXhtmlSaxParser*>(self);
    if (!parser->IsLive()) return;
    try {
        std::uint32_t line, column;
        parser->TakePosition(line, column);
        if (parser->m_handler) parser->m_handler->endElement(OrEmpty(uri), OrEmpty(localName), line, column);
    } catch (...) {
        parser->KeepException();
    }
}
