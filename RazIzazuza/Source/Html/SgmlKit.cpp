/*
 * Runs OpenSP over one document and hands its events to the caller's application, with a relay in
 * between. The run function builds the event generator from the settings, wraps the application in
 * the relay and lets the generator push callbacks through it. The relay charges each event it
 * counts to a budget, halts the generator once the budget is passed, and turns each parser message
 * into an XML element before forwarding it. Message rewriting is plain text work: find the head of
 * the line, split off the position, escape the parts. The remaining functions convert parser
 * characters, positions and coding system names for callers and keep no state.
 */
#include "Html/SgmlKit.h"

// The kit's own headers need the library's configuration (namespace and wide
// character settings) first.
#include <OpenSP/config.h>
#include <OpenSP/CodingSystemKit.h>

#include <climits>
#include <cstring>
#include <cwctype>
#include <memory>

#include "Foundation/Charset.h"

namespace {

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Reads digits at pos; true when at least one was there.
bool ReadNumber(const WideString& text, std::size_t& pos, unsigned long long& value) {
    // Once value reaches 1000000000000, further digits are skipped but not added, so a very long
    // run of digits cannot overflow. A run of twenty nines gives 9999999999999, its first thirteen
    // digits, and pos still ends behind all twenty.
    const std::size_t start = pos;
    value = 0;
    while (pos < text.size() && IsDigit(text[pos])) {
        if (value < 1000000000000ULL) value = value * 10 + static_cast<unsigned>(text[pos] - L'0');
        ++pos;
    }
    return pos > start;
}

// Escapes both kinds of quote as well, so the same routine serves attribute values and element
// text.
void AppendEscaped(WideString& out, const WideString& text) {
    for (wchar_t c : text) {
        switch (c) {
            case L'&': out += L"&amp;"; break;
            case L'<': out += L"&lt;"; break;
            case L'>': out += L"&gt;"; break;
            case L'"': out += L"&quot;"; break;
            case L'\'': out += L"&apos;"; break;
            default: out += c;
        }
    }
}

// The parsed head of a traditional message line.
struct MessageHead {
    WideString location;
    bool havePosition = false;
    unsigned long long line = 0;
    unsigned long long column = 0;
    WideString number;
    WideString severity;
    std::size_t textStart = 0;
};

// Matches "module.number:S: " (or, without error numbers, "S: ") at pos, where
// pos follows the ":" that ends the location part, or is the line's start.
bool MatchTail(const WideString& line, std::size_t pos, MessageHead& head) {
    std::size_t p = pos;
    unsigned long long module = 0;
    unsigned long long number = 0;
    // For "12.345:E: text" the module number 12 is read and dropped, head.number becomes "345",
    // severity "E", and textStart points at "text".
    if (ReadNumber(line, p, module) && p < line.size() && line[p] == L'.') {
        ++p;
        const std::size_t numberStart = p;
        if (!ReadNumber(line, p, number) || p >= line.size() || line[p] != L':') return false;
        head.number = line.substr(numberStart, p - numberStart);
        ++p;
    } else {
        // ReadNumber may have moved p over digits that no dot follows. Going back to pos makes the
        // severity test below see those digits and fail, so "3:7:" is not taken for a tail.
        p = pos;
        head.number.clear();
    }
    // The bound is p + 1 because both the severity letter and the colon behind it are read.
    if (p + 1 >= line.size() || !std::iswupper(static_cast<wint_t>(line[p])) || line[p + 1] != L':') return false;
    head.severity.assign(1, line[p]);
    p += 2;
    if (p < line.size() && line[p] == L' ') ++p;
    head.textStart = p;
    return true;
}

bool ParseHead(const WideString& line, MessageHead& head) {
    // A message raised outside any entity starts with its module number.
    if (MatchTail(line, 0, head)) return true;
    for (std::size_t colon = line.find(L':'); colon != WideString::npos; colon = line.find(L':', colon + 1)) {
        if (!MatchTail(line, colon + 1, head)) continue;
        // The part before: "file:line:col" or a placeholder such as "(invalid location)".
        WideString prefix = line.substr(0, colon);
        const std::size_t c2 = prefix.rfind(L':');
        // With c2 at 0 there is no room for a line number, and c2 - 1 would wrap round to npos and
        // make rfind search the whole prefix again.
        if (c2 != WideString::npos && c2 > 0) {
            const std::size_t c1 = prefix.rfind(L':', c2 - 1);
            std::size_t p1 = c1 == WideString::npos ? WideString::npos : c1 + 1;
            std::size_t p2 = c2 + 1;
            unsigned long long l = 0;
            unsigned long long c = 0;
            // Both numbers must fill their places completely: the line number ends exactly at the
            // second colon and the column at the end of the prefix. Otherwise the prefix stays
            // whole as the location. Searching from the right leaves colons inside the file name
            // alone.
            if (p1 != WideString::npos && ReadNumber(prefix, p1, l) && p1 == c2 && ReadNumber(prefix, p2, c) &&
                p2 == prefix.size()) {
                head.havePosition = true;
                head.line = l;
                // The parser counts columns from 0, the XML form from 1.
                head.column = c + 1;
                prefix.resize(c1);
            }
        }
        head.location = prefix;
        return true;
    }
    return false;
}

// What one event counts against the budget besides its text: the parser's
// own work and memory per event (an entity reference keeps its origin until
// the run ends) far exceed a character's.
constexpr std::size_t kEventUnits = 16;

// Routes every callback to the application and rewrites messages into the XML
// form. Past the budget the generator is halted and nothing more is handed on.
class CSgmlMessageRelay : public SGMLApplication {
public:
    // Holds references only, so the application and the generator must outlive the relay.
    CSgmlMessageRelay(SGMLApplication& target, EventGenerator& generator, std::size_t budget)
        : m_target(target), m_generator(generator), m_budget(budget) {}

    bool IsOverBudget() const { return m_overBudget; }

    void appinfo(const AppinfoEvent& e) override {
        if (Spend(kEventUnits)) m_target.appinfo(e);
    }
    void startDtd(const StartDtdEvent& e) override {
        if (Spend(kEventUnits)) m_target.startDtd(e);
    }
    void endDtd(const EndDtdEvent& e) override {
        if (Spend(kEventUnits)) m_target.endDtd(e);
    }
    void endProlog(const EndPrologEvent& e) override {
        if (Spend(kEventUnits)) m_target.endProlog(e);
    }
    void startElement(const StartElementEvent& e) override {
        // Attribute values are charged too, since entities can expand inside them just as in
        // character data.
        if (Spend(kEventUnits + AttributeUnits(e))) m_target.startElement(e);
    }
    void endElement(const EndElementEvent& e) override {
        if (Spend(kEventUnits)) m_target.endElement(e);
    }
    void data(const DataEvent& e) override {
        if (Spend(kEventUnits + e.data.len)) m_target.data(e);
    }
    void sdata(const SdataEvent& e) override {
        if (Spend(kEventUnits + e.text.len)) m_target.sdata(e);
    }
    void pi(const PiEvent& e) override {
        if (Spend(kEventUnits + e.data.len)) m_target.pi(e);
    }
    void externalDataEntityRef(const ExternalDataEntityRefEvent& e) override {
        if (Spend(kEventUnits)) m_target.externalDataEntityRef(e);
    }
    void subdocEntityRef(const SubdocEntityRefEvent& e) override {
        if (Spend(kEventUnits)) m_target.subdocEntityRef(e);
    }
    void nonSgmlChar(const NonSgmlCharEvent& e) override {
        if (Spend(kEventUnits)) m_target.nonSgmlChar(e);
    }
    void commentDecl(const CommentDeclEvent& e) override {
        // Adds one unit for each comment in the declaration, however long its text is.
        if (Spend(kEventUnits + e.nComments)) m_target.commentDecl(e);
    }
    void markedSectionStart(const MarkedSectionStartEvent& e) override {
        if (Spend(kEventUnits)) m_target.markedSectionStart(e);
    }
    void markedSectionEnd(const MarkedSectionEndEvent& e) override {
        if (Spend(kEventUnits)) m_target.markedSectionEnd(e);
    }
    void ignoredChars(const IgnoredCharsEvent& e) override {
        if (Spend(kEventUnits + e.data.len)) m_target.ignoredChars(e);
    }
    void generalEntity(const GeneralEntityEvent& e) override {
        if (Spend(kEventUnits)) m_target.generalEntity(e);
    }
    // Costs nothing, as it only tells the target which entity the following positions belong to.
    // It is still held back once the budget is passed.
    void openEntityChange(const OpenEntityPtr& p) override {
        if (!m_overBudget) m_target.openEntityChange(p);
    }

    // The charge comes before the rewriting, so a message that passes the budget costs no
    // conversion work and does not reach the target.
    void error(const ErrorEvent& e) override {
        if (!Spend(kSgmlMessageUnits + e.message.len)) return;
        // The message's own characters, not the Windows-1252 reading of parser text.
        WideString traditional;
        traditional.reserve(e.message.len);
        for (std::size_t i = 0; i < e.message.len; ++i) traditional += static_cast<wchar_t>(e.message.ptr[i]);
        const WideString xml = SgmlMessageToXml(traditional);
        m_buffer.assign(xml.begin(), xml.end());
        // The copy keeps the event's other fields, and only the text is redirected to m_buffer.
        // That text is valid until the next message overwrites the buffer, so a target that wants
        // to keep it must copy it during the call.
        ErrorEvent relayed = e;
        relayed.message.ptr = m_buffer.data();
        relayed.message.len = m_buffer.size();
        m_target.error(relayed);
    }

private:
    // One unit for each attribute plus the length of its value. An element with the CDATA value
    // "abc" and a tokenized value of five characters gives 2 + 3 + 5 = 10, so its start event
    // costs 26 in all. Attributes of other types count only their one unit.
    static std::size_t AttributeUnits(const StartElementEvent& e) {
        std::size_t units = e.nAttributes;
        for (std::size_t i = 0; i < e.nAttributes; ++i) {
            const Attribute& attribute = e.attributes[i];
            if (attribute.type == Attribute::tokenized) units += attribute.tokens.len;
            if (attribute.type != Attribute::cdata) continue;
            for (std::size_t c = 0; c < attribute.nCdataChunks; ++c) units += attribute.cdataChunks[c].data.len;
        }
        return units;
    }

    // Charges first and then decides, so the event that crosses the limit is itself dropped. With
    // a budget of 100, six plain events of 16 units reach 96 and pass; the seventh makes 112 and
    // halts the run. A total equal to the budget still passes.
    bool Spend(std::size_t units) {
        if (m_overBudget) return false;
        m_spent += units;
        if (m_budget == 0 || m_spent <= m_budget) return true;
        // Set for good: the early return above then refuses callbacks that still arrive after the
        // halt, and halt is called only once.
        m_overBudget = true;
        m_generator.halt();
        return false;
    }

    SGMLApplication& m_target;
    EventGenerator& m_generator;
    std::size_t m_budget;
    std::size_t m_spent = 0;
    bool m_overBudget = false;
    // A member rather than a local of error, so its storage is reused from message to message.
    std::basic_string<SGMLApplication::Char> m_buffer;
};

}  // namespace

// Gives one wide character for each parser character, so offsets stay the same in both. A null
// pointer gives an empty string whatever the length.
WideString SgmlCharsToWide(const SGMLApplication::Char* text, std::size_t length) {
    WideString out;
    if (!text) return out;
    out.resize(length);
    for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<wchar_t>(Windows1252C1ToUnicode(text[i]));
    return out;
}

WideString SgmlMessageToXml(const WideString& message) {
    WideString line = message.substr(0, message.find_first_of(L"\r\n"));
    MessageHead head;
    WideString text;
    // Without a recognizable head the whole first line becomes the text, the location and severity
    // stay empty, and the position attributes are left out.
    if (ParseHead(line, head)) {
        text = line.substr(head.textStart);
    } else {
        text = line;
    }
    WideString out = L"<sp:message sp:location=\"";
    AppendEscaped(out, head.location);
    out += L'"';
    if (head.havePosition) {
        out += L" sp:line=\"" + std::to_wstring(head.line) + L"\" sp:column=\"" + std::to_wstring(head.column) + L'"';
    }
    out += L" sp:severity=\"";
    AppendEscaped(out, head.severity);
    out += L"\" sp:number=\"";
    AppendEscaped(out, head.number);
    out += L"\">";
    AppendEscaped(out, text);
    out += L"</sp:message>";
    return out;
}

namespace {

// Whether the file's last path part is the implied document type's file,
// whose locations are not the page's. Compared in place: every element's
// location passes here.
bool IsImpliedDoctypeFile(const SGMLApplication::CharString& file) {
    const std::size_t length = std::strlen(kImpliedDoctypeFile);
    if (!file.ptr || file.len < length) return false;
    const SGMLApplication::Char* name = file.ptr + (file.len - length);
    // The name must be the whole path or follow a slash: "/x/implied-doctype" matches,
    // "my-implied-doctype" does not. The length test comes first because name[-1] exists only in a
    // longer path.
    if (file.len > length && name[-1] != '/') return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (name[i] != static_cast<unsigned char>(kImpliedDoctypeFile[i])) return false;
    }
    return true;
}

}  // namespace

SgmlLocation GetSgmlLocation(const SGMLApplication::OpenEntityPtr& entity, SGMLApplication::Position position) {
    SgmlLocation result;
    if (!entity) return result;
    const SGMLApplication::Location location(entity, position);
    // Tested before the casts below, since ULONG_MAX does not fit in a long.
    if (location.lineNumber == ULONG_MAX || location.columnNumber == ULONG_MAX) return result;
    if (IsImpliedDoctypeFile(location.filename)) return result;
    result.line = static_cast<long>(location.lineNumber);
    result.column = static_cast<long>(location.columnNumber);
    return result;
}

bool IsSgmlCodingSystem(const char* name) {
    if (!name || !*name) return false;
    // The kit is built anew for each call and lives until the return, so the result of the look-up
    // is tested while its kit still exists.
    std::unique_ptr<OpenSP::CodingSystemKit> kit(OpenSP::CodingSystemKit::make(nullptr));
    return kit && kit->makeCodingSystem(name, false) != nullptr;
}

bool RunSgmlParser(SGMLApplication& application, const NarrowString& systemId, const SgmlRunSettings& settings,
                   bool* overBudget) {
    // Cleared first so that the caller also gets a defined value when no generator can be made.
    if (overBudget) *overBudget = false;
    ParserEventGeneratorKit kit;
    // The options are set before makeEventGenerator, because they shape the generator made from
    // the kit. MatchTail reads the error numbers switched on here.
    kit.setOption(ParserEventGeneratorKit::showErrorNumbers);
    kit.setOption(ParserEventGeneratorKit::outputCommentDecls);
    kit.setOption(ParserEventGeneratorKit::restrictFileReading);
    kit.setOption(ParserEventGeneratorKit::addCatalog, settings.catalog.c_str());
    for (const NarrowString& folder : settings.searchDirs) {
        kit.setOption(ParserEventGeneratorKit::addSearchDir, folder.c_str());
    }
    if (settings.xml) kit.setOption(ParserEventGeneratorKit::enableWarning, "xml");
    // Copies, because the kit takes an array of non-const char pointers.
    NarrowString prefix = settings.prefixId;
    NarrowString file = systemId;
    char* files[] = {prefix.data(), file.data()};
    const bool prefixed = !prefix.empty();
    // With a prefix both entries are passed, the prefix first; without one the array is entered at
    // its second element, so only the page is read.
    std::unique_ptr<EventGenerator> generator(kit.makeEventGenerator(prefixed ? 2 : 1, prefixed ? files : files + 1));
    if (!generator) return false;
    generator->inhibitMessages(true);
    // Declared after the generator, so it is destroyed before the generator it refers to.
    CSgmlMessageRelay relay(application, *generator, settings.budget);
    // The number of errors that run returns is not used: a result of true means that the parser
    // ran, not that the markup was free of errors.
    generator->run(relay);
    if (overBudget) *overBudget = relay.IsOverBudget();
    return true;
}
