// A tree handler that keeps every callback of the HTML5 parser, and short
// ways to run the parser over a page held in memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Check/TreeHandler.h"
#include "Html/TextDecoder.h"

namespace testsupport {

struct Html5Event {
    enum Kind { Start, Attribute, TagEnd, End, Text, Comment, Error } kind;
    std::string ns;
    std::string name;   // element or attribute name; error id
    std::string value;  // attribute value, text, comment or error text (UTF-8)
    std::uint32_t line = 0;
    std::uint32_t column = 0;
};

class CHtml5Recorder : public ITreeHandler {
public:
    void startElement(const char* nsUri, const char* localName, std::uint32_t line, std::uint32_t column) override;
    void attribute(const char* nsUri, const char* localName, const wchar_t* value, std::uint32_t line,
                   std::uint32_t column) override;
    void startTagEnd(const char* nsUri, const char* localName, std::uint32_t line, std::uint32_t column) override;
    void endElement(const char* nsUri, const char* localName, std::uint32_t line, std::uint32_t column) override;
    void text(const wchar_t* chars, std::size_t count, std::uint32_t line, std::uint32_t column) override;
    void comment(const wchar_t* chars, std::size_t count) override;
    void error(const wchar_t* id, const wchar_t* message, std::uint32_t line, std::uint32_t column) override;

    std::vector<Html5Event> m_events;
};

// "start p 1:1", "attr class=a 1:4", "tagend p", "end p 1:22", "text hi 1:12",
// "comment x", "error errDuplicateId 1:16 x" (the error text's second line).
std::string Describe(const Html5Event& event);
std::vector<std::string> Describe(const std::vector<Html5Event>& events);

std::vector<Html5Event> ParseHtml5(std::string_view page, ITextDecoder* decoder = nullptr);
// The errors alone.
std::vector<Html5Event> Html5Errors(const std::vector<Html5Event>& events);

}  // namespace testsupport
