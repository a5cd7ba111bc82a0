// The datatype library's dispatch and the checks small enough to make there.
#include "Html/Html5Datatypes.h"

#include <algorithm>
#include <cstring>
#include <iterator>

using namespace html5datatypes;

namespace {

// Checks an attribute value against a datatype given by name. CheckDatatype resets the report,
// finds the name's Row by binary search in a sorted table, and switches on it: short rules are
// decided in place and the others go to a checker of their own. A result of 1 means valid and 0
// invalid, and the rules that refuse a value here with a message set the detail just before
// returning. A new datatype needs a table entry in its sorted place, a new entry count and, if no
// existing Row fits, a Row with its case.
enum class Row {
    ARel, AutocompleteAny, BrowsingContext, BrowsingContextOrKeyword, Charset, Circle, Valid, CssNumberToken,
    CustomElementName, Date, DateOrTime, Datetime, DatetimeLocal, DatetimeTz, Float, FloatNonNegative,
    FloatPositive, HashName, Id, Idrefs, IriRef, Integer, IntegerNonNegative, IntegerPositive, IntegrityMetadata,
    Iri, IriRefHttpOrHttps, KeyLabelList, Language, MediaCondition, MediaQuery, MetaCharset, MicrodataProperty,
    MimeType, MimeTypeList, Month, NonEmptyString, Polyline, Rectangle, Refresh, SandboxAllowList,
    ScriptDocumentation, SimpleColor, StringWithoutLineBreaks, SvgPathData, Time, Week, XmlName, Zero,
};

// Several names may share one Row: ID and IDREF both use Id, and script-type uses the MimeType
// check.
struct Entry {
    const char* name;
    Row row;
};

// In strcmp order, for the binary search.
constexpr Entry kRows[] = {
    {"ID", Row::Id},
    {"IDREF", Row::Id},
    {"IDREFS", Row::Idrefs},
    {"a-rel", Row::ARel},
    {"autocomplete-any", Row::AutocompleteAny},
    {"browsing-context", Row::BrowsingContext},
    {"browsing-context-or-keyword", Row::BrowsingContextOrKeyword},
    {"charset", Row::Charset},
    {"circle", Row::Circle},
    {"color", Row::Valid},
    {"content-security-policy", Row::Valid},
    {"css-number-token", Row::CssNumberToken},
    {"custom-element-name", Row::CustomElementName},
    {"date", Row::Date},
    {"date-or-time", Row::DateOrTime},
    {"datetime", Row::Datetime},
    {"datetime-local", Row::DatetimeLocal},
    {"datetime-tz", Row::DatetimeTz},
    {"email-address", Row::Valid},
    {"email-address-list", Row::Valid},
    {"float", Row::Float},
    {"float-non-negative", Row::FloatNonNegative},
    {"float-positive", Row::FloatPositive},
    {"hash-name", Row::HashName},
    {"image-candidate-strings", Row::Valid},
    {"image-candidate-strings-width-required", Row::Valid},
    {"image-candidate-url", Row::IriRef},
    {"integer", Row::Integer},
    {"integer-non-negative", Row::IntegerNonNegative},
    {"integer-positive", Row::IntegerPositive},
    {"integrity-metadata", Row::IntegrityMetadata},
    {"iri", Row::Iri},
    {"iri-ref", Row::IriRef},
    {"iri-ref-http-or-https", Row::IriRefHttpOrHttps},
    {"keylabellist", Row::KeyLabelList},
    {"language", Row::Language},
    {"link-rel", Row::ARel},
    {"media-condition", Row::MediaCondition},
    {"media-query", Row::MediaQuery},
    {"meta-charset", Row::MetaCharset},
    {"microdata-property", Row::MicrodataProperty},
    {"mime-type", Row::MimeType},
    {"mime-type-list", Row::MimeTypeList},
    {"month", Row::Month},
    {"non-empty-string", Row::NonEmptyString},
    {"polyline", Row::Polyline},
    {"rectangle", Row::Rectangle},
    {"refresh", Row::Refresh},
    {"sandbox-allow-list", Row::SandboxAllowList},
    {"script-documentation", Row::ScriptDocumentation},
    {"script-type", Row::MimeType},
    {"simple-color", Row::SimpleColor},
    {"source-size-list", Row::Valid},
    {"string", Row::Valid},
    {"string-without-line-breaks", Row::StringWithoutLineBreaks},
    {"svg-pathdata", Row::SvgPathData},
    {"time", Row::Time},
    {"time-datetime", Row::Valid},
    {"week", Row::Week},
    {"xml-name", Row::XmlName},
    {"zero", Row::Zero},
};
// The count has to be changed together with the table, so an entry lost or added by accident stops
// the build.
static_assert(std::size(kRows) == 61);

// Compares with string_view because strcmp cannot be used in a constant expression; both order by
// unsigned bytes, so the result holds for the search. Capitals therefore come before small
// letters, and "date-or-time" before "datetime" because '-' sorts below 't'. The strict comparison
// also rejects duplicate names.
constexpr bool IsSorted() {
    for (std::size_t i = 1; i < std::size(kRows); ++i)
        if (!(std::string_view(kRows[i - 1].name) < std::string_view(kRows[i].name))) return false;
    return true;
}
// A misplaced entry fails here at compile time; otherwise the binary search could miss names that
// are in the table.
static_assert(IsSorted());

const Entry* FindRow(const char* name) {
    const Entry* end = std::end(kRows);
    // Finds the first entry not below the name, which is not yet a match: "dates" lands on
    // "datetime".
    const Entry* found = std::lower_bound(std::begin(kRows), end, name, [](const Entry& entry, const char* key) {
        return std::strcmp(entry.name, key) < 0;
    });
    // The end test comes first because a name above "zero" leaves no entry to read. The strcmp
    // then turns a near miss into null. Matching is case-sensitive.
    return found != end && std::strcmp(found->name, name) == 0 ? found : nullptr;
}

}  // namespace

int CHtml5Validator::CheckDatatype(const char* name, const char* parameters, const char* value,
                                   std::int32_t length) {
    // Done before any return, so that the early exits also leave a reset report.
    ResetReport();
    const Entry* entry = name ? FindRow(name) : nullptr;
    // A null or unknown datatype name accepts any value and does not report an error.
    if (!entry) return 1;
    const std::string_view bytes = Bytes(value, length);
    // A checker may read `value` only when it has bytes.
    const char* data = bytes.empty() ? "" : value;
    // Taken from the view and not from the length argument, so that data and size describe the
    // same bytes.
    const std::int32_t size = static_cast<std::int32_t>(bytes.size());
    // Receives the parsed value from CheckFloat; the rows that test the sign read it only after
    // the parse has succeeded.
    double number = 0;
    switch (entry->row) {
        // These names are in the table but no rule is applied to them here, so the result is the
        // same as for an unknown name.
        case Row::Valid:
            return 1;
        case Row::ARel:
            return 0;
        case Row::Zero:
            // Compares the text, not the number, so "00", "+0" and "0.0" are refused.
            if (bytes == "0") return 1;
            SetDetail(*this, "Only '0' is a permitted zero literal.");
            return 0;
        case Row::NonEmptyString:
            if (!bytes.empty()) return 1;
            SetDetail(*this, "Must not be empty.");
            return 0;
        case Row::BrowsingContext:
            // The empty case must be handled first, since bytes[0] below is not valid on an empty
            // view.
            if (bytes.empty()) {
                SetDetail(*this, "Browsing context name must be at least one character long.");
                return 0;
            }
            // Only the first character matters: "_top" is refused and "my_frame" passes. Names
            // that may also be keywords have a separate row.
            if (bytes[0] != '_') return 1;
            SetDetail(*this, "Browsing context name cannot started with an underscore.");
            return 0;
        case Row::HashName:
            // The order of the tests matters: the empty test protects bytes[0], and the size test
            // then catches a lone "#". "#map" passes all three.
            if (bytes.empty())
                SetDetail(*this, "The empty string is not a valid hash-name reference.");
            else if (bytes[0] != '#')
                SetDetail(*this, "A hash-name reference must start with '#'.");
            else if (bytes.size() == 1)
                SetDetail(*this, "A hash-name reference must have at least one character after '#'.");
            else
                return 1;
            return 0;
        case Row::Id:
            // IDREF shares this row, so a bad reference is reported with the same wording as a bad
            // ID.
            if (bytes.empty())
                SetDetail(*this, "An ID must not be the empty string.");
            else if (bytes.find(' ') != std::string_view::npos)
                SetDetail(*this, "An ID must not contain whitespace.");
            else
                return 1;
            return 0;
        case Row::MicrodataProperty:
            // A non-empty value without space, dot or colon is accepted as a plain name. Anything
            // else, the empty string included, has to pass as a URL.
            if (!bytes.empty() && bytes.find_first_of(" .:") == std::string_view::npos) return 1;
            return CheckUrl(parameters, data, size, false, false);
        case Row::IntegerNonNegative:
            // The sign is tested before the digits, so "-5" gets this message and not one from the
            // integer check. "-0" is refused too.
            if (!bytes.empty() && bytes[0] == '-') {
                SetDetail(*this, "Expected a non-negative integer.");
                return 0;
            }
            return CheckInteger(parameters, data, size);
        case Row::FloatNonNegative:
            // When the text is not a float, the checker's own result stands and the range message
            // below is not set.
            if (CheckFloat(data, size, number) == 0) return 0;
            if (number >= 0) return 1;
            SetDetail(*this, "Expected non-negative number.");
            return 0;
        case Row::FloatPositive:
            if (CheckFloat(data, size, number) == 0) return 0;
            // Strictly greater, so a value that parses as 0 fails here although it passes the
            // non-negative row.
            if (number > 0) return 1;
            SetDetail(*this, "Expected non-zero positive number.");
            return 0;
        case Row::CssNumberToken:
            // One leading plus is skipped, so "+1.5" is checked as "1.5". The non-empty test keeps
            // data + 1 and size - 1 within the value.
            if (!bytes.empty() && bytes[0] == '+') return CheckFloat(data + 1, size - 1, number);
            return CheckFloat(data, size, number);
        case Row::Float:
            return CheckFloat(data, size, number);
        case Row::AutocompleteAny: {
            // Works on a copy because the caller's bytes are const, and the copy also supplies the
            // terminator that CheckAutocomplete's length-free call relies on. Only ASCII letters
            // are lowered, so the bytes of UTF-8 characters stay unchanged.
            std::string lowered(bytes);
            for (char& c : lowered)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            return CheckAutocomplete(lowered.c_str(), -1);
        }
        case Row::BrowsingContextOrKeyword:
            // From here on most rows hand over the whole value and return the checker's verdict
            // unchanged.
            return CheckBrowsingContextOrKeyword(parameters, data, size);
        case Row::Charset:
            return CheckCharset(parameters, data, size);
        case Row::Circle:
            return CheckCircle(parameters, data, size);
        case Row::CustomElementName:
            // Turns the bool into the 1 and 0 that the other rows return.
            return IsValidCustomElementName(data, bytes.size(), true) ? 1 : 0;
        case Row::Date:
            return CheckDate(parameters, data, size);
        case Row::DateOrTime:
            return CheckDateOrTime(parameters, data, size);
        case Row::Datetime:
            return CheckDatetime(parameters, data, size);
        case Row::DatetimeLocal:
            return CheckDatetimeLocal(parameters, data, size);
        case Row::DatetimeTz:
            return CheckDatetimeTz(parameters, data, size);
        case Row::Idrefs:
            return CheckIdrefs(parameters, data, size);
        case Row::Integer:
            return CheckInteger(parameters, data, size);
        case Row::IntegerPositive:
            return CheckPositiveInteger(parameters, data, size);
        case Row::IntegrityMetadata:
            return CheckIntegrityMetadata(parameters, data, size);
        case Row::Iri:
            // The three IRI rows share one checker and differ only in its two flags: the first is
            // set just for iri, the second just for iri-ref-http-or-https, and plain iri-ref sets
            // neither.
            return CheckUrl(parameters, data, size, true, false);
        case Row::IriRef:
            return CheckUrl(parameters, data, size, false, false);
        case Row::IriRefHttpOrHttps:
            return CheckUrl(parameters, data, size, false, true);
        case Row::KeyLabelList:
            return CheckKeyLabelList(parameters, data, size);
        case Row::Language:
            return CheckLanguage(parameters, data, size);
        case Row::MediaCondition:
            return CheckMediaCondition(parameters, data, size);
        case Row::MediaQuery:
            return CheckMediaQuery(parameters, data, size);
        case Row::MetaCharset:
            return CheckMetaCharset(parameters, data, size);
        case Row::MimeType:
            return CheckMimeType(parameters, data, size);
        case Row::MimeTypeList:
            return CheckMimeTypeList(parameters, data, size);
        case Row::Month:
            return CheckMonth(parameters, data, size);
        case Row::Polyline:
            return CheckPolyline(parameters, data, size);
        case Row::Rectangle:
            return CheckRectangle(parameters, data, size);
        case Row::Refresh:
            return CheckRefresh(parameters, data, size);
        case Row::SandboxAllowList:
            return CheckSandboxAllowList(parameters, data, size);
        case Row::ScriptDocumentation:
            return CheckScriptDocumentation(parameters, data, size);
        case Row::SimpleColor:
            return CheckSimpleColor(parameters, data, size);
        case Row::StringWithoutLineBreaks:
            return CheckStringWithoutLineBreaks(parameters, data, size);
        case Row::SvgPathData:
            return CheckSvgPathData(parameters, data, size);
        case Row::Time:
            return CheckTime(parameters, data, size);
        case Row::Week:
            return CheckWeek(parameters, data, size);
        case Row::XmlName:
            return CheckXmlName(parameters, data, size);
    }
    // Each Row has a case that returns, so this is reached only when a Row is added without one;
    // its values would then pass as valid.
    return 1;
}
