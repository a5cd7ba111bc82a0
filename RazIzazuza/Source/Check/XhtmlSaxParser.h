// A SAX parse of one XML file over libxml2 that hands every element, attribute
// and run of character data to an ITreeHandler with a source position.
// Comments, processing instructions, DTDs and entity declarations produce no
// events and are never loaded.
#pragma once

#include <libxml/parser.h>

#include <cstdint>
#include <exception>

#include "Check/TreeHandler.h"

class CXhtmlSaxParser {
public:
    explicit CXhtmlSaxParser(ITreeHandler* handler);
    virtual ~CXhtmlSaxParser();
    CXhtmlSaxParser(const CXhtmlSaxParser&) = delete;
    CXhtmlSaxParser& operator=(const CXhtmlSaxParser&) = delete;

    // Parses the file at `path` into `handler` on the calling thread.
    static void ParseFile(const wchar_t* path, ITreeHandler* handler);

    // A file that cannot be opened gives no events. A file that is not
    // well-formed gives the events up to the fault, handler errors for the
    // fault and the error-level line "CXhtmlSaxParser::Parse err=%d". An
    // exception the handler throws stops the parse and is rethrown here once
    // libxml2's context is freed.
    void Parse(const wchar_t* path);

private:
    static void OnSetDocumentLocator(void* self, xmlSAXLocatorPtr locator);
    static void OnCharacters(void* self, const xmlChar* bytes, int length);
    static void OnMessage(void* self, const char* format, ...);
    static void OnStartElementNs(void* self, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri,
                                 int namespaceCount, const xmlChar** namespaces, int attributeCount,
                                 int defaultedCount, const xmlChar** attributes);
    static void OnEndElementNs(void* self, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri);

    // The position of the event a callback reports: where the previous
    // callback left off, since libxml2's locator stands at the end of the
    // construct that triggered the current one.
    void TakePosition(std::uint32_t& line, std::uint32_t& column);
    // Whether events may still reach the handler (no exception kept).
    bool IsLive() const { return !m_exception; }
    // Keeps the first exception in flight and stops libxml2.
    void KeepException();

    ITreeHandler* m_handler;
    xmlSAXLocatorPtr m_locator = nullptr;
    xmlParserCtxtPtr m_context = nullptr;
    xmlSAXHandler m_sax{};
    std::uint32_t m_savedLine = 1;
    std::uint32_t m_savedColumn = 1;
    std::exception_ptr m_exception;
};
