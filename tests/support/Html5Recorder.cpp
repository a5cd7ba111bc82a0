/*
 * Keeps the HTML5 parser's callbacks as a flat list of events, in the order they arrive, and
 * renders them as short strings that tests can compare. ParseHtml5 runs a parser over a page in
 * memory with a recorder as its handler and returns the recorder's list. Describe and Html5Errors
 * then work on such a list without the parser. Every string is copied into its event, so a list
 * does not depend on the parser's buffers.
 */
#include "Html5Recorder.h"

#include "Foundation/TextConvert.h"
#include "Html/Html5Parser.h"

namespace testsupport {

namespace {

// The count alone bounds the text, so chars need no terminating zero; callers with a terminated
// string pass its std::wcslen.
std::string ToUtf8(const wchar_t* chars, std::size_t count) {
    return WideToUtf8(std::wstring(chars, count));
}

std::string Position(const Html5Event& event) {
    return std::to_string(event.line) + ":" + std::to_string(event.column);
}

}  // namespace

void CHtml5Recorder::startElement(const char* nsUri, const char* localName, std::uint32_t line, std::uint32_t column) {
    m_events.push_back(Html5Event{Html5Event::Start, nsUri, localName, "", line, column});
}

void CHtml5Recorder::attribute(const char* nsUri, const char* localName, const wchar_t* value, std::uint32_t line,
                               std::uint32_t column) {
    m_events.push_back(
        Html5Event{Html5Event::Attribute, nsUri, localName, ToUtf8(value, std::wcslen(value)), line, column});
}

void CHtml5Recorder::startTagEnd(const char* nsUri, const char* localName, std::uint32_t line, std::uint32_t column) {
    m_events.push_back(Html5Event{Html5Event::TagEnd, nsUri, localName, "", line, column});
}

void CHtml5Recorder::endElement(const char* nsUri, const char* localName, std::uint32_t line, std::uint32_t column) {
    m_events.push_back(Html5Event{Html5Event::End, nsUri, localName, "", line, column});
}

void CHtml5Recorder::text(const wchar_t* chars, std::size_t count, std::uint32_t line, std::uint32_t column) {
    m_events.push_back(Html5Event{Html5Event::Text, "", "", ToUtf8(chars, count), line, column});
}

// The callback brings no position, so the event carries 0:0 and Describe prints none for a
// comment.
void CHtml5Recorder::comment(const wchar_t* chars, std::size_t count) {
    m_events.push_back(Html5Event{Html5Event::Comment, "", "", ToUtf8(chars, count), 0, 0});
}

void CHtml5Recorder::error(const wchar_t* id, const wchar_t* message, std::uint32_t line, std::uint32_t column) {
    // The id is stored as the name and the message as the value, the two fields Describe reads for
    // an error.
    m_events.push_back(Html5Event{Html5Event::Error, "", ToUtf8(id, std::wcslen(id)),
                                  ToUtf8(message, std::wcslen(message)), line, column});
}

std::string Describe(const Html5Event& event) {
    switch (event.kind) {
        case Html5Event::Start: return "start " + event.name + " " + Position(event);
        case Html5Event::Attribute: return "attr " + event.name + "=" + event.value + " " + Position(event);
        case Html5Event::TagEnd: return "tagend " + event.name;
        case Html5Event::End: return "end " + event.name + " " + Position(event);
        case Html5Event::Text: return "text " + event.value + " " + Position(event);
        case Html5Event::Comment: return "comment " + event.value;
        case Html5Event::Error: {
            // Everything after the first line feed is kept: "Duplicate\nx" gives "x". Without a
            // line feed the part is empty and the description ends in a space.
            const std::size_t lf = event.value.find('\n');
            const std::string second = lf == std::string::npos ? std::string() : event.value.substr(lf + 1);
            return "error " + event.name + " " + Position(event) + " " + second;
        }
    }
    // Reached only when kind holds none of the enum's values.
    return std::string();
}

std::vector<std::string> Describe(const std::vector<Html5Event>& events) {
    std::vector<std::string> out;
    for (const Html5Event& event : events) out.push_back(Describe(event));
    return out;
}

std::vector<Html5Event> ParseHtml5(std::string_view page, ITextDecoder* decoder) {
    CHtml5Recorder recorder;
    CHtml5Parser parser(&recorder, decoder);
    parser.ParseBytes(reinterpret_cast<const unsigned char*>(page.data()), page.size());
    // The list is a member of a local object, so it is copied out before the recorder is
    // destroyed.
    return recorder.m_events;
}

std::vector<Html5Event> Html5Errors(const std::vector<Html5Event>& events) {
    std::vector<Html5Event> out;
    for (const Html5Event& event : events) {
        if (event.kind == Html5Event::Error) out.push_back(event);
    }
    return out;
}

}  // namespace testsupport
