// The callbacks through which a markup parser hands a document to a
// validator, one event at a time. Names are UTF-8; texts are wide.
#pragma once

#include <cstddef>
#include <cstdint>

class ITreeHandler {
public:
    virtual ~ITreeHandler() = default;
    virtual void startElement(const char* nsUri, const char* localName, std::uint32_t line, std::uint32_t column) = 0;
    virtual void attribute(const char* nsUri, const char* localName, const wchar_t* value, std::uint32_t line,
                           std::uint32_t column) = 0;
    // Once after the last attribute of a start tag.
    virtual void startTagEnd(const char* nsUri, const char* localName, std::uint32_t line, std::uint32_t column) = 0;
    virtual void endElement(const char* nsUri, const char* localName, std::uint32_t line, std::uint32_t column) = 0;
    // Not NUL-terminated.
    virtual void text(const wchar_t* chars, std::size_t count, std::uint32_t line, std::uint32_t column) = 0;
    virtual void comment(const wchar_t* chars, std::size_t count) = 0;
    virtual void error(const wchar_t* id, const wchar_t* message, std::uint32_t line, std::uint32_t column) = 0;
};
