/*
 * Builds the page DOM from an XML file. ParseMimeType runs CXhtmlSaxParser with this object as the
 * handler, and the parser calls back into startElement, attribute, text and endElement, which pass
 * the data to inherited DOM-building calls. Those calls are given no target element, so the result
 * depends on the parser's strict event order.
 */
#include "Check/XmlValidator.h"

#include "Check/XhtmlSaxParser.h"
#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/TextConvert.h"

CXmlValidator::CXmlValidator(CValidator* owner) : CValidator(owner) { SetKindName("xml"); }

void CXmlValidator::HashMimeType(const WideString&, const char*) {}

void CXmlValidator::ParseMimeType(const WideString& path, const char*) {
    try {
        CXhtmlSaxParser::ParseFile(path.c_str(), static_cast<ITreeHandler*>(this));
    } catch (CError* error) {
        g_theLog.Log(kLogError, "CXmlValidator::ParseMimeType %ls caught error %ls\n", path.c_str(),
                     CError::GetMessageString(error).c_str());
        // The error arrives as an owned pointer and is freed last, after its message was read.
        // What was built before it stays.
        CError::Delete(error);
    }
}

void CXmlValidator::ParseMimeType(const char*, std::size_t, const char*) {}

void CXmlValidator::startElement(const char*, const char* localName, std::uint32_t line, std::uint32_t column) {
    NewElement(Utf8CharsToWide(localName), static_cast<std::int32_t>(line), static_cast<std::int32_t>(column), 0, 0);
}

void CXmlValidator::attribute(const char*, const char* localName, const wchar_t* value, std::uint32_t,
                              std::uint32_t) {
    SetAttributeStr(Utf8CharsToWide(localName), WCharsToUtf8String(value ? value : L""));
}

void CXmlValidator::startTagEnd(const char*, const char*, std::uint32_t, std::uint32_t) {}

void CXmlValidator::endElement(const char*, const char*, std::uint32_t line, std::uint32_t column) {
    EndElement(static_cast<std::int32_t>(line), static_cast<std::int32_t>(column), 0);
}

void CXmlValidator::text(const wchar_t* chars, std::size_t count, std::uint32_t, std::uint32_t) {
    if (chars && count) AppendText(WideString(chars, count));
}

// CXhtmlSaxParser registers no comment callback, so its parses never get here.
void CXmlValidator::comment(const wchar_t* chars, std::size_t count) {
    if (chars) AddComment(WideString(chars, count));
}

void CXmlValidator::error(const wchar_t*, const wchar_t*, std::uint32_t, std::uint32_t) {}
