// Schema errors to HTML5 issues: each kit error becomes an identifier and a
// message; valid custom elements, valid data-* names and ARIA attributes of
// hidden elements are dropped; missing items are listed; repeats at one
// position are recorded once.
#include "Html/Html5SchemaErrors.h"

#include <cstdio>
#include <cstring>

#include "Foundation/DebugLog.h"
#include "Foundation/StringFormat.h"
#include "Analysis/AccAria.h"
#include "Html/Html5Validator.h"
#include "Html/HtmlStrings.h"
#include "Html/Rnc/RncKit.h"

namespace {

// One row of the code table. LookupSchemaError finds it by code, and FormatMessageInserts then
// fills both formats from the same argument list, so the inserts of either format must match the
// arguments the kit passes for that code.
struct ErrorRow {
    int code;
    // Often carries an insert of its own, so errors about different names get different
    // identifiers. Where an argument could be an awkward character it is written in hex: for
    // 0x101e with the argument 0x7b the identifier is RncErLexp-7b while the message shows the
    // character '{'.
    const char* id;
    const char* message;
};

// The codes 0 to 5 name the namespace as argument 1 and the local name as argument 2. Their
// formats use only %2, which still makes the formatter read argument 1 as a string first. A row
// with an integer argument must say so with x or c, since any other letter is read as a string
// pointer.
const ErrorRow kErrorRows[] = {
    {0x0, "RnvErElem-%2!s!", "Element `%2!s!` not allowed as child element in this context."},
    {0x1, "RnvErAkey-%2!s!", "Attribute `%2!s!` not allowed on element."},
    {0x2, "RnvErAval-%2!s!", "Bad value for attribute `%2!s!`."},
    {0x3, "RnvErEmis", "Element is missing a required child element."},
    {0x4, "RnvErAmis-%2!s!", "Element `%2!s!` is missing one or more required attributes."},
    {0x5, "RnvErUfin-%2!s!", "Element `%2!s!` is missing one or more required child elements."},
    {0x6, "RnvErText", "Invalid data or text not allowed."},
    {0x7, "RnvErNotx", "Text not allowed."},
    {0x8, "RnvErLimit", "The page is too large for schema validation; the rest of the page was not validated."},
    {0x1000, "RncErIo-%1!s!", "I/O error: %1!s!\n"},
    {0x100a, "RncErUtf", "Invalid UTF-8 sequence"},
    {0x1014, "RncErXesc", "Unterminated escape"},
    {0x101e, "RncErLexp-%1!x!", "Lexical error: '%1!c!' expected"},
    {0x101f, "RncErLlit", "Lexical error: unterminated literal"},
    {0x1020, "RncErLill-%1!x!", "Lexical error: illegal character \\x{%1!x!}"},
    {0x1028, "RncErSexp-%1!s!-%2!s!", "Syntax error: %1!s! expected, %2!s! found"},
    {0x1029, "RncErSill-%1!s!", "Syntax error: %1!s! unexpected "},
    {0x102a, "RncErNotgr", "Included schema is not a grammar"},
    {0x1032, "RncErExt-%1!s!", "Cannot open external grammar '%1!s!'"},
    {0x1033, "RncErDupns-%1!s!", "Duplicate namespace prefix '%1!s!'"},
    {0x1034, "RncErDupdt-%1!s!", "Duplicate datatype prefix '%1!s!'"},
    {0x1037, "RncErNons-%1!s!", "Undeclared namespace prefix '%1!s!'"},
    {0x1038, "RncErNodt-%1!s!", "Undeclared datatype prefix '%1!s!'"},
    {0x1039, "RncErNcex", "First argument for '-' is not '*' or 'prefix:*'"},
    {0x103a, "RncEr2Heads", "Repeated define or start"},
    {0x103b, "RncErCombine", "Conflicting combine methods in define or start"},
    {0x103c, "RncErOvride-%1!s!", "'%1!s!' overrides nothing"},
    {0x103d, "RncErExpt", "First argument for '-' is not data"},
    {0x103e, "RncErIncont", "Include inside include"},
    {0x1046, "RncErNostart", "Missing start"},
    {0x1047, "RncErUndef-%1!s!", "Undefined reference to '%1!s!'"},
    {0x2000, "RndErLoopSt", "Loop in start pattern"},
    {0x2001, "RndErLoopel-%1!s!", "Loop in pattern for element '%1!s!'"},
    {0x2002, "RndErCtype-%1!s!", "Content of element '%1!s!' does not have a content-type"},
    {0x2003, "RndErBadStart", "Bad path in start pattern"},
    {0x2004, "RndErBadMore-%1!s!", "Bad path before '*' or '+' in element '%1!s!'"},
    {0x2005, "RndErBadExpt-%1!s!", "Bad path after '-' in element '%1!s!'"},
    {0x2006, "RndErBadList-%1!s!", "Bad path after 'list' in element '%1!s!'"},
    {0x2007, "RndErBadAttr-%1!s!-%2!s!", "Bad path in attribute '%1!s!' of element '%2!s!'"},
    {0x2008, "RndErNcExpt", "'*' or 'prefix:*' inside the exception of a name class that it cannot narrow"},
    {0x2009, "RndErXmlns-%1!s!", "Attribute '%1!s!' would be a namespace declaration"},
    {0x200a, "RndErOpenAttr-%1!s!", "Attribute with an open name class not under '*' or '+' in element '%1!s!'"},
    {0x200b, "RndErDupAttr-%1!s!", "Two attribute patterns of one group allow the same name in element '%1!s!'"},
    {0x200c, "RndErIlvElem-%1!s!", "Both sides of '&' allow the same element in element '%1!s!'"},
    {0x200d, "RndErIlvText-%1!s!", "Both sides of '&' allow text in element '%1!s!'"},
    {0x8000, "RxErBadch", "Bad character"},
    {0x8001, "RxErUnfin", "Unfinished expression"},
    {0x8002, "RxErNolsq", "'[' expected"},
    {0x8003, "RxErNorsq", "']' expected"},
    {0x8004, "RxErNolcu", "'{' expected"},
    {0x8005, "RxErNorcu", "'}' expected"},
    {0x8006, "RxErNopla", "'(' expected"},
    {0x8007, "RxErNorpa", "')' expected"},
    {0x8008, "RxErBadcl", "Unknown class"},
    {0x8009, "RxErNodgt", "Digit expected"},
    {0x800a, "RxErDnuob", "Reversed bounds"},
    {0x800b, "RxErNotrc", "Range or class expected"},
    {0x10000, "XsdErTyp-%1!s!", "Unknown type %1!s!"},
    {0x10001, "XsdErPar-%1!s!", "Unknown parameter %1!s!"},
    {0x10002, "XsdErParVal-%1!s!-%2!s!", "Invalid parameter value %1!s!=\"%2!s!\""},
    {0x10003, "XsdErVal-%1!s!-%2!s!", "Invalid typed value \"%1!s!\" for type %2!s!"},
    {0x10004, "XsdErNpat", "No more than 16 patterns per type are supported"},
    {0x10005, "XsdErWs",
     "The builtin derived datatype that specifies the desired value for the whiteSpace facet should be used instead "
     "of 'whiteSpace'"},
    {0x10006, "XsdErEnum", "'Value' should be used instead of 'enumeration'"},
    {0x20000, "DrvErNodtl-%1!s!", "No datatype library for URL '%1!s!'"},
};

// The part every W3C namespace name starts with.
constexpr const char* kW3cPrefix = "http://www.w3.org/";

// An insert is kept apart from the literal text because the arguments can only be read once the
// types of all inserts are known. For "a%2!s!b" the literal is "ab" and the insert is number 2,
// type s, at 1.
struct Insert {
    int number;
    char type;
    std::size_t at;  // where it goes in the literal text
};

}  // namespace

// Scans the table from the top, so the first row with the code wins. The pointers handed back
// refer to string literals and stay valid for the life of the program.
void LookupSchemaError(int code, const char*& idFormat, const char*& messageFormat) {
    for (const ErrorRow& row : kErrorRows) {
        if (row.code == code) {
            idFormat = row.id;
            messageFormat = row.message;
            return;
        }
    }
    // The fallback formats have no inserts, so nothing is read from the argument list of an
    // unknown code, whose layout cannot be known here.
    idFormat = "RnvUnexpected";
    messageFormat = "Unexpected error.";
}

// Works in three passes: split the format into literal text and inserts, read the arguments in
// number order, then join the two. The order matters because a variable argument list can only be
// read forwards and each read needs the right type, while inserts may appear in the format in
// another order or more than once. A null format counts as empty.
NarrowString FormatMessageInserts(const char* format, va_list arguments) {
    std::string literal;
    std::vector<Insert> inserts;
    int highest = 0;
    for (const char* at = format ? format : ""; *at;) {
        // A percent sign not followed by a digit falls through and is copied as ordinary text.
        if (at[0] == '%' && at[1] >= '0' && at[1] <= '9') {
            int number = 0;
            const char* digits = at + 1;
            while (*digits >= '0' && *digits <= '9') number = std::min(number * 10 + (*digits++ - '0'), 100);
            // The arrays below have ten slots and use 1 to 9, so this test also keeps every index
            // in range. "%0" and "%12!s!" both give an empty result for the whole format.
            if (number < 1 || number > 9) return "";
            // An insert with no type between exclamation marks, such as plain "%1", is a string.
            char type = 's';
            at += 2;
            if (*at == '!') {
                const char* letter = at + 1;
                // Skips flags and widths to reach the type letter, so "!04x!" gives x. The width
                // itself is not applied.
                while (*letter && !((*letter >= 'a' && *letter <= 'z') || (*letter >= 'A' && *letter <= 'Z')))
                    ++letter;
                if (*letter) type = *letter;
                const char* close = std::strchr(at + 1, '!');
                // Without a closing exclamation mark the rest of the format is taken as part of
                // the insert.
                at = close ? close + 1 : at + std::strlen(at);
            }
            inserts.push_back({number, type, literal.size()});
            highest = std::max(highest, number);
            continue;
        }
        literal += *at++;
    }
    // The arguments in number order; an unused number takes a string.
    const char* strings[10] = {};
    unsigned int numbers[10] = {};
    va_list copy;
    // Reading from a copy leaves the caller's list at its start, which lets FormatMessageAndId
    // pass the same list twice.
    va_copy(copy, arguments);
    // Gaps are read too: with only %2 used, number 1 is taken as a string so that the next read
    // lands on argument 2. If one number is used several times, the type of its last insert
    // decides how it is read, so all its uses must agree on string or integer.
    for (int n = 1; n <= highest; ++n) {
        char type = 's';
        for (const Insert& insert : inserts)
            if (insert.number == n) type = insert.type;
        // Characters travel through a variable argument list as integers, so x and c share one
        // read.
        if (type == 'x' || type == 'c') numbers[n] = va_arg(copy, unsigned int);
        else strings[n] = va_arg(copy, const char*);
    }
    va_end(copy);
    std::string out;
    std::size_t from = 0;
    for (const Insert& insert : inserts) {
        // The literal text between the previous insert and this one. Inserts were stored in format
        // order, so the difference is never negative.
        out.append(literal, from, insert.at - from);
        char buffer[32];
        if (insert.type == 'x') {
            std::snprintf(buffer, sizeof buffer, "%x", numbers[insert.number]);
            out += buffer;
        } else if (insert.type == 'c') {
            out += static_cast<char>(numbers[insert.number]);
        } else {
            // A null string argument is shown as text, because appending a null pointer to a
            // string is undefined.
            out += strings[insert.number] ? strings[insert.number] : "(null)";
        }
        from = insert.at;
    }
    out.append(literal, from, std::string::npos);
    // The limit counts bytes and applies to the finished text, inserts included.
    if (out.size() > 2047) out.resize(2047);
    return out;
}

void FormatMessageAndId(va_list arguments, const char* idFormat, const char* messageFormat, NarrowString& id,
                        NarrowString& message) {
    id = FormatMessageInserts(idFormat, arguments);
    message = FormatMessageInserts(messageFormat, arguments);
    // A %c insert with the value 0 puts a NUL inside the string. The message ends there, as it
    // would for a reader of C strings.
    const std::size_t nul = message.find('\0');
    if (nul != NarrowString::npos) message.resize(nul);
}

// The separator is part of what is matched, so a namespace name standing alone is left as it is.
// The XLink name followed by ':' or '^' and then href becomes xlink:href, and the SVG name
// followed by '^' and then path becomes path.
void StripNamespaceUris(NarrowString& text) {
    const std::pair<const char*, const char*> rows[] = {
        {kXmlNamespace, "xml:"}, {kXmlnsNamespace, "xmlns:"}, {kXlinkNamespace, "xlink:"},
        {kXhtmlNamespace, ""},   {kSvgNamespace, ""},         {kMathMlNamespace, ""}};
    for (const char separator : {':', '^'})
        for (const auto& [uri, replacement] : rows) ReplaceAllNarrow(text, std::string(uri) + separator, replacement);
}

// Expects a name that already starts with "data-", as ErrorHandler ensures. The prefix is not
// tested here, and an empty name passes. On failure the message may be untouched, so the caller
// must start with an empty one to tell whether a reason was given.
bool CheckDataAttributeName(const char* name, NarrowString& message) {
    const std::string_view text = name ? name : "";
    // The bare prefix is refused without a reason, which leaves the caller's general message in
    // place.
    if (text == "data-") return false;
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // Tested before the general character rule so that data-Foo gets the specific uppercase
        // message and not the NCName one.
        if (c >= 'A' && c <= 'Z') {
            message = "data-* attributes must not have uppercase characters from the range A-Z in the name.";
            return false;
        }
        // The colon is absent, as an NCName may not contain one: data-a:b is refused here.
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                             c == '_' || c == 0xB7 || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) ||
                             c >= 0xF8;
        if (!allowed) {
            message = "data-* attribute names must be XML 1.0 4th ed. plus Namespaces NCNames.";
            return false;
        }
    }
    return true;
}

// Turns one kit error into at most one issue. The switch may fill m_report, extend the identifier,
// replace the message or mark the error as dropped, and AddIssue runs only at the end.
void CHtml5Validator::ErrorHandler(int code, va_list arguments) {
    const std::int32_t line = GetCurrentLine();
    const std::int32_t column = static_cast<std::int32_t>(static_cast<std::uint32_t>(GetCurrentColumn()) |
                                                          GetLocationFlags());
    const std::int64_t key = static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(column))
                                                        << 32) |
                                                       static_cast<std::uint32_t>(line));
    // Bad values are exempt because code and position alone cannot tell two different bad values
    // apart, and the second would be lost.
    const bool repeat = code == m_lastErrorCode && key == m_lastErrorLocation && code != kRnvErAval;
    if (repeat)
        g_theLog.Log(kLogTrace, "CHtml5Validator::ErrorHandler ignore repeat error %d at line %d col %d\n", code, line,
                     column);
    // Only the latest error is remembered. The sequence A, B, A at one position therefore records
    // A twice.
    m_lastErrorCode = code;
    m_lastErrorLocation = key;

    const char* idFormat = nullptr;
    const char* messageFormat = nullptr;
    LookupSchemaError(code, idFormat, messageFormat);
    NarrowString id, message;
    {
        // The arguments are read again further down for the names, and a va_list that a callee has
        // read from may not be reused, hence a copy for each reading.
        va_list copy;
        va_copy(copy, arguments);
        FormatMessageAndId(copy, idFormat, messageFormat, id, message);
        va_end(copy);
    }
    StripNamespaceUris(message);

    // Empty strings instead of null let the string functions below run without tests of their own.
    const char* ns = "";
    const char* local = "";
    const char* value = "";
    // Only these codes are known to pass a namespace and a local name first, with the value third
    // for kRnvErAval. Reading other codes this way would interpret arguments of other types as
    // pointers.
    if (code == kRnvErElem || code == kRnvErAkey || code == kRnvErAval || code == kRnvErAmis || code == kRnvErUfin) {
        va_list copy;
        va_copy(copy, arguments);
        ns = va_arg(copy, const char*);
        local = va_arg(copy, const char*);
        if (code == kRnvErAval) value = va_arg(copy, const char*);
        va_end(copy);
        ns = ns ? ns : "";
        local = local ? local : "";
        value = value ? value : "";
    }

    bool dropped = false;
    const xmlNodePtr current = GetCurrentNode().GetNode();
    switch (code) {
        case kRnvErElem:
            // A name like my-widget is forgiven only in the XHTML namespace. The hyphen test is a
            // cheap filter before the full name check.
            if (std::strcmp(ns, kXhtmlNamespace) == 0 && std::strchr(local, '-') &&
                IsValidCustomElementName(local, std::strlen(local), true))
                dropped = true;
            break;
        case kRnvErAkey: {
            if (*ns) message = std::string("Attribute `") + ns + ":" + local + "` not allowed on element.";
            // The namespace goes in front, so the prefix tests below match only attributes without
            // a namespace: a data-x in some foreign namespace is still reported.
            const std::string qualified = *ns ? std::string(ns) + ":" + local : std::string(local);
            if (qualified.rfind("data-", 0) == 0) {
                NarrowString why;
                if (CheckDataAttributeName(qualified.c_str(), why)) dropped = true;
                else if (!why.empty()) message = why;
            } else if (qualified.rfind("aria-", 0) == 0 &&
                       CAccAria::IsPresentationalOrHidden(CXmlElement(CXmlNode(current)), false)) {
                dropped = true;
            }
            // Names outside the W3C namespaces extend the identifier to keep them apart. The empty
            // namespace takes this path too, so attribute foo without a namespace ends as
            // "RnvErAkey-foo-".
            if (!std::strstr(ns, kW3cPrefix)) id += std::string("-") + ns;
            break;
        }
        case kRnvErAval: {
            // Whatever a datatype check such as CheckXmlName left as the detail. It is copied
            // first because the role branch puts its own sentence in front.
            const UtfString checkerMessage = m_report.detail;
            char location[128];
            // The value is cut to 50 bytes, and the buffer size bounds the whole text if the
            // attribute name is long.
            std::snprintf(location, sizeof location, "`%s=%.50s`", local, value);
            m_report.locationName = MakeUtf(location);
            if (std::strcmp(local, "role") == 0) {
                m_report.detail = MakeUtf("This ARIA role is not allowed on this element. ") + checkerMessage;
                m_report.detailId = MakeUtf("aria-attr-invalid-role");
            } else {
                // A detail from the checker is more precise, so the general text is used only when
                // there is none.
                if (m_report.detail.empty()) m_report.detail = MakeUtf("Bad value.");
                if (CAccAria::IsAriaAttribute(local))
                    m_report.detailId = MakeUtf(*value ? "aria-attr-invalid-value" : "aria-attr-invalid-empty");
            }
            break;
        }
        case kRnvErAmis:
        case kRnvErUfin: {
            // The detail is only the first half of a sentence; the names collected in locationName
            // complete it.
            m_report.detail = MakeUtf("Missing ");
            m_report.locationName.clear();
            NarrowString listed;
            // Asks what the pattern before the failed step would have accepted, since the current
            // pattern no longer tells. The answer arrives in the kit's globals rnx_exp and
            // rnx_n_exp, so it must be used before another call fills them.
            rnx_expected(m_previousPattern, 1);
            for (int i = 0; i < rnx_n_exp; ++i) {
                char* raw = rnx_p2str(rnx_exp[i]);
                if (!raw) continue;
                NarrowString text = raw;
                // The kit allocated the string, so it goes back through the kit's own release
                // function once copied.
                rnx_free(raw);
                // The forms with a caret must come first: "attribute ^alt" becomes alt, whereas
                // removing "attribute " first would leave ^alt.
                for (const char* drop : {"attribute ^", "element ^", "attribute ", "element "})
                    ReplaceAllNarrow(text, drop, "");
                StripNamespaceUris(text);
                if (text.rfind("aria-", 0) == 0) {
                    ReplaceAllNarrow(id, "RnvErAmis-", "RnvErAmis-aria-");
                    if (CAccAria::IsPresentationalOrHidden(CXmlElement(CXmlNode(current)), true)) continue;
                }
                if (!text.empty() && listed.find(text) == NarrowString::npos) listed += "`" + text + "` ";
            }
            m_report.locationName = MakeUtf(listed.c_str());
            // Nothing is left to name, for example when every missing item was an ARIA attribute
            // of a hidden element, so there is no issue.
            if (listed.empty()) dropped = true;
            break;
        }
        // Sets the flag and still falls through to AddIssue, so the user is told that validation
        // stopped.
        case kRnvErLimit: m_noSchema = true; break;
        default: break;
    }
    // Tested after the switch, so even a repeat or a dropped error has already updated m_report or
    // m_noSchema.
    if (dropped || repeat) return;
    UtfString text = MakeUtf(message.c_str());
    AddIssue(id.c_str(), text, line, column);
}
