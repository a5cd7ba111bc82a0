// Values with a grammar of their own: media conditions, MIME types and their
// lists, the legacy encoding declaration, and URLs.
#include "Html/Html5Datatypes.h"

#include <list>
#include <string>
#include <string_view>
#include <utility>

#include "CssParse/CssParserDriver.h"
#include "Fetch/MimeType.h"
#include "Fetch/UrlParser.h"
#include "Fetch/UrlParserQuick.h"
#include "Foundation/AsciiCase.h"

using namespace html5datatypes;

namespace {

// Goes into the report's syntaxHelp, beside the detail that names the actual failure.
constexpr const char* kMimeSyntaxHelp =
    "Syntax of MIME type: A media-type as defined in RFC 2616; that is, typically, a required type, followed by a "
    "`/` character, followed by a required subtype, optionally followed by one or more instances of a `;` character "
    "followed by a parameter. Examples: `text/css`, `text/css;charset=utf-8`.";

// Every relative reference resolves against it.
constexpr const char* kUrlBase = "http://base.invalid/a/b";
// Must stay equal to the scheme of kUrlBase: the quick check gets this one and the full parser
// gets the whole base, and both paths have to agree on a relative reference.
constexpr std::string_view kUrlBaseScheme = "http";

// RFC 2616 token characters.
bool IsHttpTokenChar(char byte) {
    const unsigned char c = static_cast<unsigned char>(byte);
    // Leaves the printable ASCII characters without the space; control bytes and bytes above 126
    // are no token characters.
    if (c < 33 || c > 126) return false;
    return std::string_view("()<>@,;:\\\"/[]?={}").find(byte) == std::string_view::npos;
}

// The byte at `at`, or none past the end.
const char* ByteAt(std::string_view bytes, std::size_t at) { return at < bytes.size() ? &bytes[at] : nullptr; }

// The MIME scan up to its first failure; false with the message written.
bool ScanMimeType(CHtml5Validator& validator, std::string_view bytes) {
    // One index moves forward through type, slash, subtype, optional spaces, semicolon, optional
    // spaces, parameter name, equals sign and the start of the value. Each stage relies on the one
    // before having left the index on the first byte it did not take.
    const std::size_t n = bytes.size();
    std::size_t at = 0;
    while (at < n && IsHttpTokenChar(bytes[at])) ++at;
    // The tests run from left to right, so the bounds are checked before each byte is read. A
    // slash counts only if a token character follows it.
    if (at >= n || bytes[at] != '/' || at + 1 >= n || !IsHttpTokenChar(bytes[at + 1])) {
        // Picks the byte to blame. For "text html" it is the space at index 4; for "text/;" the
        // slash is fine, so it is the semicolon at index 5; for "text" the value has ended and no
        // byte is named.
        const std::size_t named = at < n && bytes[at] == '/' ? at + 1 : at;
        SetSawDetail(validator, "Expected a token character or '/' but saw ", ByteAt(bytes, named));
        return false;
    }
    ++at;
    while (at < n && IsHttpTokenChar(bytes[at])) ++at;
    while (at < n && bytes[at] == ' ') ++at;
    // A value without parameters ends here. Trailing spaces were skipped above, so "text/css "
    // gives true, and CheckMimeType refuses it by its own test.
    if (at == n) return true;
    if (bytes[at] != ';') {
        SetSawDetail(validator, "Expected an ';' character but saw ", &bytes[at]);
        return false;
    }
    ++at;
    while (at < n && bytes[at] == ' ') ++at;
    while (at < n && IsHttpTokenChar(bytes[at])) ++at;
    // The same pattern as for the slash: an equals sign counts only if a token character or a
    // quote follows. "text/css;charset" ends too early, so no byte is named.
    if (at >= n || bytes[at] != '=' || at + 1 >= n || !(IsHttpTokenChar(bytes[at + 1]) || bytes[at + 1] == '"')) {
        const std::size_t named = at < n && bytes[at] == '=' ? at + 1 : at;
        SetSawDetail(validator, "Expected a token character or '=' but saw ", ByteAt(bytes, named));
        return false;
    }
    at += 1;
    // The index now stands on the first byte of the value, which the test above proved to exist. A
    // quoted value needs a second quote somewhere after it.
    if (bytes[at] == '"' && bytes.find('"', at + 1) == std::string_view::npos) {
        SetSawDetail(validator, "Expected a closing quote but saw ", nullptr);
        return false;
    }
    return true;
}

}  // namespace

// Wraps the value in an @media rule with an empty block, so that the style sheet parser can read
// it as it would in a real sheet. Syntax errors end the check; deprecated names are looked for in
// the lists the parser filled.
int CHtml5Validator::CheckMediaQuery(const char*, const char* value, std::int32_t length) {
    static const char* const kDeprecatedTypes[] = {"aural", "braille", "embossed", "handheld",
                                                   "projection", "speech", "tty", "tv"};
    static const char* const kDeprecatedFeatures[] = {
        "device-width",        "min-device-width",        "max-device-width",
        "device-height",       "min-device-height",       "max-device-height",
        "device-aspect-ratio", "min-device-aspect-ratio", "max-device-aspect-ratio"};
    // Scanner and driver only: nothing is fetched, written or reported.
    CCssScanner scanner("@media " + std::string(Bytes(value, length)) + " {}", nullptr);
    CCssParserDriver driver(scanner);
    ParseCssStyleSheet(driver);
    // Unknown and deprecated names are counted too, but are no syntax error.
    if (driver.m_errorCount > driver.m_mediaCheckErrors) {
        SetDetail(*this, "Syntax error in media query");
        return 0;
    }
    int result = 1;
    // Compares in lower case, since these names are case-insensitive in CSS. It goes on after a
    // hit, so with several deprecated names the message names the last one.
    const auto flag = [&](const std::list<const CssToken*>& names, const auto& deprecated, const char* message) {
        for (const CssToken* name : names) {
            const std::string lowered = LowerAsciiCopy(name->GetText());
            for (const char* entry : deprecated) {
                if (lowered != entry) continue;
                SetDetail(*this, message + lowered + "'");
                result = 0;
            }
        }
    };
    flag(driver.m_mediaTypeList, kDeprecatedTypes, "Deprecated media type '");
    // Runs after the types, so a deprecated feature's message replaces that of a deprecated type.
    flag(driver.m_mediaFeatureList, kDeprecatedFeatures, "Deprecated media feature '");
    return result;
}

// Adds two rules to the media query check. That check runs first and gets the untrimmed value, and
// its message stands if it fails.
int CHtml5Validator::CheckMediaCondition(const char* parameters, const char* value, std::int32_t length) {
    if (CheckMediaQuery(parameters, value, length) == 0) return 0;
    std::string_view bytes = Bytes(value, length);
    while (!bytes.empty() && IsHtmlSpace(bytes.front())) bytes.remove_prefix(1);
    while (!bytes.empty() && IsHtmlSpace(bytes.back())) bytes.remove_suffix(1);
    // Lower case makes "ALL" count as "all". Only the bare keyword is refused; a longer query that
    // contains it does not match.
    const std::string condition = LowerAsciiCopy(std::string(bytes));
    if (condition == "all") {
        SetDetail(*this, "Media condition must not be 'all'");
        return 0;
    }
    if (condition.empty()) {
        SetDetail(*this, "Media condition is empty");
        return 0;
    }
    return 1;
}

int CHtml5Validator::CheckMetaCharset(const char*, const char* value, std::int32_t length) {
    const std::string_view bytes = Bytes(value, length);
    const MimeTypeRecord record = ParseMimeTypeRecord(bytes);
    // The essence is type and subtype without parameters, so a charset in the value does not
    // disturb the comparison.
    if (record.IsEmpty() || GetMimeTypeEssence(record) != MakeUtf("text/html")) {
        SetDetail(*this, "The legacy encoding declaration did not start with text/html;");
        return 0;
    }
    const auto charset = record.m_parameters.find(MakeUtf("charset"));
    if (charset == record.m_parameters.end()) {
        SetDetail(*this, "The legacy encoding declaration did not contain charset= after the semicolon.");
        return 0;
    }
    // The encoding name is compared without regard to ASCII case, so charset=UTF-8 passes.
    if (MakeLowerAscii(charset->second) == MakeUtf("utf-8")) return 1;
    SetDetail(*this, "charset= must be followed by utf-8.");
    return 0;
}

int CHtml5Validator::CheckMimeType(const char*, const char* value, std::int32_t length) {
    const std::string_view bytes = Bytes(value, length);
    bool valid = ScanMimeType(*this, bytes);
    // Tested whatever the scan said, so for a value with both faults this message is the one that
    // stands. The test for empty must come first, because back() needs a byte.
    if (!bytes.empty() && bytes.back() == ' ') {
        SetDetail(*this, "Unexpected trailing whitespace.");
        valid = false;
    }
    if (valid) return 1;
    EditPendingReport().syntaxHelp = MakeUtf(kMimeSyntaxHelp);
    return 0;
}

// Collects bytes up to each comma and gives every item to CheckMimeType. An item that starts with
// a dot, such as .png, is a file extension and does not make the list invalid.
int CHtml5Validator::CheckMimeTypeList(const char* parameters, const char* value, std::int32_t length) {
    int valid = 1;
    bool checked = false;
    std::string item;
    const auto check = [&] {
        checked = true;
        if (CheckMimeType(parameters, item.data(), static_cast<std::int32_t>(item.size())) == 0 &&
            !item.starts_with("."))
            valid = 0;
        item.clear();
    };
    for (const char c : Bytes(value, length)) {
        // Whitespace is dropped wherever it stands, so an item never reaches CheckMimeType with
        // the trailing space it refuses.
        if (IsHtmlSpace(c)) continue;
        if (c == ',')
            check();
        else
            item += c;
    }
    // The last item has no comma after it and is checked here. An empty item between commas fails,
    // as in "a/b,,c/d", but a single comma after the last item is accepted. With no item and no
    // comma the list is invalid.
    if (!item.empty())
        check();
    else if (!checked)
        return 0;
    return valid;
}

// Trims the value, looks for a scheme, then gets scheme and fragment from the quick check or, if
// that does not settle it, from the full parser. The rules below the parse work on those two
// results and do not care which path supplied them.
int CHtml5Validator::CheckUrl(const char*, const char* value, std::int32_t length, bool absoluteRequired,
                              bool httpRequired) {
    std::string_view bytes = Bytes(value, length);
    // Form feed stays: the URL parser's own rules decide about it.
    const auto isTrimmed = [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; };
    while (!bytes.empty() && isTrimmed(bytes.front())) bytes.remove_prefix(1);
    while (!bytes.empty() && isTrimmed(bytes.back())) bytes.remove_suffix(1);
    if (bytes.empty()) {
        SetDetail(*this, "A URL cannot be empty.");
        return 0;
    }
    bool hasScheme = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        // A colon counts as the end of a scheme only after at least one byte. "mailto:a" has a
        // scheme; "/a:b" has none, because the slash ends the search first.
        if (c == ':' && i > 0) {
            hasScheme = true;
            break;
        }
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ':')) break;
    }
    // Taken after the trimming, so only inner spaces count. It is used last, which lets the more
    // specific messages come first.
    const bool hasSpace = bytes.find(' ') != std::string_view::npos;
    if (!hasScheme && absoluteRequired) {
        SetDetail(*this, "The string is not an absolute URL.");
        return 0;
    }
    // Script text may hold spaces and is no address to resolve, so it is accepted before the
    // parser and the rules below.
    if (bytes.starts_with("javascript:")) return 1;
    // Most addresses on a page are plain ASCII; those need no parse to be found clean.
    SUrlQuickResult quick;
    // This view owns nothing. It points into quick or parsedScheme, so both are declared outside
    // the branches and must outlive its last use.
    std::string_view scheme;
    bool hasFragment = false;
    UtfString parsedScheme;
    if (QuickUrlIsClean(bytes, kUrlBaseScheme, quick)) {
        scheme = quick.scheme;
        hasFragment = quick.hasFragment;
    } else {
        const UtfString base = MakeUtf(kUrlBase);
        CUrlParser url(MakeUtf(std::string(bytes)), &base, CUrlParser::UrlModeValidate);
        if (url.m_errorState != CUrlParser::UrlOk) {
            // The parser's message already has the type of the detail, so it is moved in directly
            // and not through SetDetail.
            EditPendingReport().detail = std::move(url.m_message);
            return 0;
        }
        parsedScheme = std::move(url.m_scheme);
        scheme = std::string_view(reinterpret_cast<const char*>(parsedScheme.data()), parsedScheme.size());
        // A fragment of a single byte does not count as one; it takes at least two.
        hasFragment = url.m_fragment.size() > 1;
    }
    if (scheme == "data" && hasFragment) {
        SetDetail(*this, "Fragment is not allowed for data: URLs according to RFC 2397.");
        return 0;
    }
    // A relative reference takes the scheme of the base, which is http, and so passes here.
    // Whether it is allowed at all was decided by absoluteRequired.
    if (httpRequired && scheme != "http" && scheme != "https") {
        SetDetail(*this, "Must contain only 'http' or 'https' URLs.");
        return 0;
    }
    if (!hasSpace) return 1;
    SetDetail(*this, "Whitespace in path or query or fragment component. Use %20 in place of spaces.");
    return 0;
}
