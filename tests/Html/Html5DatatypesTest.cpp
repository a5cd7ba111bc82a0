// The HTML5 datatype library: each datatype's valid and invalid values with
// the message, level and detail id they leave, written from the HTML Living
// Standard's microsyntaxes; the pattern scanners against std::regex; values
// of a megabyte.
#include <gtest/gtest.h>

#include <clocale>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Check/Validator.h"
#include "CommaLocale.h"
#include "Html/Html5DatatypesPatterns.h"
#include "Html/Html5Schema.h"
#include "Html/Html5Validator.h"
#include "LoopbackServer.h"
#include "TestFolders.h"

namespace {

// The comma expression runs the set-up call while the file's globals are initialised, which is
// before the fixture's Init loads its tables, and then yields true. Nothing reads the variable; it
// exists to give the call a place at namespace scope.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("html5-datatypes", {}, testsupport::Resources::Shipped), true);

// Copies byte by byte without converting, so UTF-8 in a message stays as it was and can be
// compared with a plain literal.
std::string Narrow(const UtfString& text) { return std::string(text.begin(), text.end()); }

// One value to check. The detail is compared for valid rows too, where it is normally empty; a
// value that passes but leaves a message has to state that message here.
struct Row {
    const char* type;
    std::string value;
    bool valid;
    std::string detail;  // what the report holds afterwards
};

// The tables are loaded once for the suite, while gtest builds a new fixture, and so a new
// validator with its own report, for each test. Within one test the report carries over from call
// to call.
class Html5DatatypesTest : public ::testing::Test {
protected:
    // The tables and the language registry as engine start loads them.
    static void SetUpTestSuite() { CHtml5Validator::Init(); }
    // Undoes Init after the suite's last test, so the tables must not be used by anything that
    // outlives the suite.
    static void TearDownTestSuite() { CHtml5Validator::Term(); }

    // Returns the validator's verdict, 1 for valid and 0 for invalid, and leaves the message in
    // the pending report, where Detail and Level read it. The length travels separately, so zero
    // bytes and empty values can be passed as well; for an empty value the pointer may be null.
    int Check(const char* type, const std::string& value) {
        // A copy without a terminator after it: checkers read exactly length bytes.
        m_value.assign(value.begin(), value.end());
        return m_validator.CheckDatatype(type, "", m_value.data(), static_cast<std::int32_t>(m_value.size()));
    }
    // These readers show what the latest check left behind, so they have to be called before the
    // next one replaces it.
    std::string Detail() const { return Narrow(m_validator.GetPendingReport().detail); }
    std::string DetailId() const { return Narrow(m_validator.GetPendingReport().detailId); }
    int Level() const { return m_validator.GetPendingReport().level; }

    // Uses EXPECT and prints type and value with each failure, so one bad row does not hide those
    // after it. Level, detail id and syntax help are not compared here; tests that care about them
    // check separately.
    void ExpectRows(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            EXPECT_EQ(Check(row.type, row.value), row.valid ? 1 : 0) << row.type << " '" << row.value << "'";
            EXPECT_EQ(Detail(), row.detail) << row.type << " '" << row.value << "'";
        }
    }
    // This goes straight to CheckAutocomplete instead of through CheckDatatype, so the report is
    // emptied by hand. That way a message from the row before cannot be taken for this one's.
    int Autocomplete(const char* value, int kind) {
        m_validator.ResetReport();
        return m_validator.CheckAutocomplete(value, kind);
    }

    // The order matters: members are built from top to bottom and destroyed in reverse, and the
    // validator is given the owner's address, so the owner must come first.
    CValidator m_owner;
    CHtml5Validator m_validator{&m_owner};
    std::vector<char> m_value;
};

// Wordings shared by several rows. The empty-value text speaks of a non-negative number, yet the
// plain float type gives it too.
const std::string kZero = "Only '0' is a permitted zero literal.";
const std::string kEmptyFloat = "The empty string is not a valid non-negative floating point number.";

// Type names are matched with their case: "zero" refuses "5", while "Zero" is an unknown type and,
// like "frob", accepts any value given here. A misspelt type in a row would therefore pass
// silently if the row expects a valid value.
TEST_F(Html5DatatypesTest, DispatchAndInlineChecks) {
    // For css-number-token one leading plus is allowed: "+1.5" passes, "+" is judged as if nothing
    // were there, and "++1" fails at the second plus. The two rel rows fail with an empty message,
    // so verdict and message have to be checked apart. "-0" passes as a non-negative float but not
    // as a non-negative integer.
    ExpectRows({
        {"zero", "0", true, ""},
        {"zero", "00", false, kZero},
        {"zero", "1", false, kZero},
        {"zero", "", false, kZero},
        {"ID", "a b", false, "An ID must not contain whitespace."},
        {"ID", "a\tb", true, ""},
        {"IDREF", "a\nb", true, ""},
        {"ID", "", false, "An ID must not be the empty string."},
        {"hash-name", "#", false, "A hash-name reference must have at least one character after '#'."},
        {"hash-name", "abc", false, "A hash-name reference must start with '#'."},
        {"hash-name", "", false, "The empty string is not a valid hash-name reference."},
        {"hash-name", "#map", true, ""},
        {"non-empty-string", "", false, "Must not be empty."},
        {"non-empty-string", " ", true, ""},
        {"browsing-context", "_blank", false, "Browsing context name cannot started with an underscore."},
        {"browsing-context", "", false, "Browsing context name must be at least one character long."},
        {"browsing-context", "main", true, ""},
        {"float-non-negative", "-0", true, ""},
        {"float-non-negative", "-1", false, "Expected non-negative number."},
        {"float-non-negative", "x", false, "Expected a digit but saw x instead."},
        {"float-positive", "0", false, "Expected non-zero positive number."},
        {"float-positive", "-2.5", false, "Expected non-zero positive number."},
        {"float-positive", "0.5", true, ""},
        {"css-number-token", "+", false, kEmptyFloat},
        {"css-number-token", "+1.5", true, ""},
        {"css-number-token", "++1", false, "Expected a digit but saw + instead."},
        {"integer-non-negative", "-0", false, "Expected a non-negative integer."},
        {"integer-non-negative", "", false, "The empty string is not a valid integer."},
        {"integer-non-negative", "12", true, ""},
        {"a-rel", "nofollow", false, ""},
        {"link-rel", "stylesheet", false, ""},
        {"microdata-property", "name", true, ""},
        {"microdata-property", "", false, "A URL cannot be empty."},
        {"microdata-property", "http://x/?a b", false, "Unexpected character  b in query string"},
        {"microdata-property", "http://x/#a b", false, "Illegal character  b in fragment"},
        {"autocomplete-any", "ON", true, ""},
        {"autocomplete-any", "NAME EMAIL", true, ""},
        {"color", "not a colour", true, ""},
        {"time-datetime", "soon", true, ""},
        {"Zero", "5", true, ""},
        {"frob", "x", true, ""},
    });
}

// Runs failing and passing checks one after another on the same validator, so that anything left
// over from one call would show in the next.
TEST_F(Html5DatatypesTest, EveryCallStartsWithAnEmptyReport) {
    EXPECT_EQ(Check("sandbox-allow-list", "allow-scripts allow-same-origin"), 0);
    EXPECT_EQ(Level(), 3);
    EXPECT_EQ(Check("zero", "1"), 0);
    // Level 3 came from the sandbox value. Seeing 1 here shows that the level is set afresh and
    // not kept from the earlier failure.
    EXPECT_EQ(Level(), 1);
    EXPECT_EQ(Check("zero", "0"), 1);
    EXPECT_EQ(Detail(), "");
    EXPECT_EQ(Check("mime-type", "text"), 0);
    // A mime-type failure fills the syntax help as well as the detail, so the passing check after
    // it has to clear that field too before the report counts as empty.
    EXPECT_FALSE(m_validator.GetPendingReport().syntaxHelp.empty());
    EXPECT_EQ(Check("mime-type", "text/css"), 1);
    EXPECT_TRUE(m_validator.IsReportEmpty());
    // An empty report has level 1, not 0, so the level alone does not tell whether something was
    // reported.
    EXPECT_EQ(Level(), 1);
}

// The shape of a value is checked before its ranges, and ranges from left to right. "2012-1-1"
// gets the format message, and "2012-13-32T25:61Z", wrong in month, day, hour and minute, gets the
// one for the month.
TEST_F(Html5DatatypesTest, DatesAndTimes) {
    const std::string kDay = "Day out of range.";
    const std::string kDatetime =
        "The literal did not satisfy the local datetime format (e.g. 2012-12-31T23:59 or 2012-12-31T23:59.59 or "
        "2012-12-31T23:59.999).";
    // Leap years follow the Gregorian rule: 2000 divides by 400 and has a 29 February, while 1900
    // divides by 100 but not by 400 and has none. The year 9223372036854775806, one below the
    // largest signed 64-bit number, still passes, and twenty nines are too large. Fractions of a
    // second stop at three digits for time, but datetime-tz takes six.
    ExpectRows({
        {"date", "2012-12-31", true, ""},
        {"date", "2000-02-29", true, ""},
        {"date", "2013-02-29", false, kDay},
        {"date", "1900-02-29", false, kDay},
        {"date", "2012-04-31", false, kDay},
        {"date", "2012-01-00", false, kDay},
        {"date", "12345-01-01", true, ""},
        {"date", "0000-01-01", false, "Year cannot be less than 1."},
        {"date", std::string(20, '9') + "-01-01", false, "Year is too large."},
        {"date", "9223372036854775806-01-01", true, ""},
        {"date", "2012-13-01", false, "Month cannot be greater than 12."},
        {"date", "2012-00-10", false, "Month cannot be less than 1."},
        {"date", "2012-1-1", false, "The literal did not satisfy the date format (e.g. 2012-12-31)."},
        {"month", "2012-12", true, ""},
        {"month", "2012-12-01", false, "The literal did not satisfy the month format (e.g. 2012-12)."},
        {"week", "2010-W53", true, ""},
        {"week", "2010-W54", false, "Week cannot be larger than 53."},
        {"week", "2010-W00", false, "Week cannot be less than 1."},
        {"week", "2010-w40", false, "The literal did not satisfy the week format (e.g. 2010-W40)."},
        {"time", "21:30:01.123", true, ""},
        {"time", "23:59:60", false, "Seconds cannot be greater than 59."},
        {"time", "24:00", false, "Hour cannot be greater than 23."},
        {"time", "23:60", false, "Minute cannot be greater than 59."},
        {"time", "21:30:01.1234", false,
         "The literal did not satisfy the time format (e.g. 21:30 or 21:30:01 or 21:30:01.123)."},
        {"datetime", "2012-12-31 23:59Z", true, ""},
        {"datetime", "2012-12-31T23:59", false, kDatetime},
        {"datetime", "2012-12-31T23:59:60Z", false, "Seconds cannot be greater than 59."},
        {"datetime-local", "2012-12-31T23:59", true, ""},
        {"datetime-local", "2012-12-31T23:59Z", false, kDatetime},
        {"datetime-tz", "2012-12-31T23:59+99:99", true, ""},
        {"datetime-tz", "2012-12-31T23:59:59.123456-0800", true, ""},
        {"datetime-tz", "2012-12-31T23:59", false,
         "The literal did not satisfy the datetime with timezone format (e.g. 2012-12-31T23:59+12:00 or "
         "2012-12-31T23:59.59+12:00 or 2012-12-31T23:59.999+12:00)."},
        {"datetime", "2012-13-32T25:61Z", false, "Month cannot be greater than 12."},
        {"date-or-time", "12-31-99", false,
         "The literal did not satisfy the date or time format (e.g. 17:39:57 or 1990-12-31T23:59:60Z or "
         "1996-12-19T16:39:57-08:00)."},
        {"date-or-time", " \t", false,
         "The literal did not satisfy the date or time format (e.g. 17:39:57 or 1990-12-31T23:59:60Z or "
         "1996-12-19T16:39:57-08:00)."},
        {"date-or-time", "hello", true, ""},
    });
}

// Kept apart from the tests because the same rows run twice, once in the normal locale and once
// where the decimal point is a comma. An exponent needs a decimal point before it, so "1.5e3"
// passes and "1e5" stops at the e. "1.0e999" has the right characters but lies beyond the largest
// double, about 1.8e308, and fails as a number.
std::vector<Row> FloatRows() {
    return {
        {"float", "1.5", true, ""},
        {"float", "-0.25", true, ""},
        {"float", "1.", true, ""},
        {"float", "1.5e3", true, ""},
        {"float", "-", true, ""},
        {"float", "1e5", false, "Expected a decimal point but saw e instead."},
        {"float", "1.5e-3", false, "Expected a digit but saw - instead."},
        {"float", ".5", false, "Expected a minus sign or digit but saw . instead."},
        {"float", "1.5x", false, "Expected a digit but saw x instead."},
        {"float", "1.0e999", false, "Expected a floating point number but saw 1.0e999 instead."},
        {"float", "", false, kEmptyFloat},
        {"float-positive", "0.5", true, ""},
        {"float-non-negative", "-0.5", false, "Expected non-negative number."},
    };
}

// The message names the last unwanted byte, not the first: y for "4x2y", and A9 for the two-byte
// sequence C3 A9. The scan goes by bytes, so a message can hold half a character.
TEST_F(Html5DatatypesTest, IntegersAndFloats) {
    ExpectRows({
        {"integer", "-7", true, ""},
        {"integer", "-", true, ""},
        {"integer", "", false, "The empty string is not a valid integer."},
        {"integer", "+5", false, "Expected a minus sign or digit but saw + instead."},
        {"integer", "4x2y", false, "Expected a digit but saw y instead."},
        {"integer", "1\xC3\xA9", false, "Expected a digit but saw \xA9 instead."},
        {"integer-positive", "0", false, "Expected a non-zero positive integer."},
        {"integer-positive", "00", true, ""},
        {"integer-positive", "-3", false, "Expected a non-negative integer."},
        {"integer-positive", "x", false, "Expected a minus sign or digit but saw x instead."},
    });
    // The run in the ordinary locale, which the comma-locale test below repeats with the same
    // expectations.
    ExpectRows(FloatRows());
}

// A conversion that follows the locale would stop at the point. "0.5" would then read as 0 and be
// refused by float-positive, and "-0.5" would read as minus zero, which float-non-negative
// accepts.
TEST_F(Html5DatatypesTest, FloatsIgnoreACommaLocale) {
    testsupport::CTempFolder folder{"zen-html5-datatypes-locale"};
    // Without the comma locale the rest would prove nothing, so the test ends here if it cannot be
    // set.
    ASSERT_TRUE(testsupport::UseCommaLocale(folder.Path()));
    // A fresh thread follows the process locale; this one may hold a locale of its own.
    std::thread([&] {
        // Confirms that the comma is in force on this thread. If it were not, the rows below would
        // pass without having tested anything.
        EXPECT_STREQ(std::localeconv()->decimal_point, ",");
        ExpectRows(FloatRows());
    }).join();
    // The locale belongs to the whole process, so it is put back for the tests that run later. The
    // thread has been joined by now, so nothing is still reading numbers under the comma.
    std::setlocale(LC_ALL, "C");
}

// Calls the parser that turns a list into numbers directly, with the length given by hand: "1 0,
// 5" has 6 characters. The list is cleared between calls so that each expectation covers one
// call's numbers.
TEST_F(Html5DatatypesTest, IntegerLists) {
    std::vector<std::int32_t> list;
    EXPECT_EQ(m_validator.ParseIntegerList("", "1 0, 5", 6, list), 1);
    // Spaces are skipped even between digits, so "1 0" reads as 10.
    EXPECT_EQ(list, (std::vector<std::int32_t>{10, 5}));
    list.clear();
    EXPECT_EQ(m_validator.ParseIntegerList("", "-5,,+7", 6, list), 1);
    // The empty entry between the two commas adds no number, and a plus sign is accepted here,
    // though the integer datatype refuses "+5".
    EXPECT_EQ(list, (std::vector<std::int32_t>{-5, 7}));
    list.clear();
    m_validator.ResetReport();
    EXPECT_EQ(m_validator.ParseIntegerList("", "2147483647", 10, list), 0);
    // 2147483647 is the largest 32-bit signed value and is already refused. The entry is still
    // added, as 0, so after a failure the list must not be taken for the input's numbers.
    EXPECT_EQ(list, (std::vector<std::int32_t>{0}));
    EXPECT_EQ(Detail(), "Integer too large or too small.");
    list.clear();
    EXPECT_EQ(m_validator.ParseIntegerList("", "5-3", 3, list), 0);
    EXPECT_EQ(Detail(), "Expected a digit but saw - instead.");
    // The stray minus leaves its message and is skipped, and the digits around it run together to
    // 53. The return value of 0 is what tells a caller not to use the list.
    EXPECT_EQ(list, (std::vector<std::int32_t>{53}));
}

// Covers types that look words up in tables or split the value at white space.
TEST_F(Html5DatatypesTest, NamesEncodingsAndTokenLists) {
    // For charset the name is lowered before the lookup, which is why "Latin1" is quoted as
    // 'latin1'. A label of another encoding gets the preferred name as advice, but iso-2022-cn
    // stands for "replacement", which is not offered and is itself refused. In custom element
    // names the bytes C2 B7 are U+00B7, which is allowed, and CD BE are U+037E, which falls in a
    // gap between the allowed ranges. The name with 5000 letters fails at its last character, so
    // it is read to the end.
    ExpectRows({
        {"browsing-context-or-keyword", "_BLANK", true, ""},
        {"browsing-context-or-keyword", "_blankx", false, "Reserved keyword _blankx used."},
        {"browsing-context-or-keyword", "frame1", true, ""},
        {"charset", "UTF-8", true, ""},
        {"charset", "utf8", false,
         "'utf8' is not a preferred encoding name. The preferred label for this encoding is 'utf-8'."},
        {"charset", "Latin1", false,
         "'latin1' is not a preferred encoding name. The preferred label for this encoding is 'windows-1252'."},
        {"charset", "iso-2022-cn", false, "'iso-2022-cn' is not a valid character encoding name."},
        {"charset", "replacement", false, "'replacement' is not a valid character encoding name."},
        {"charset", "hz-gb-2312", true, ""},
        {"charset", "a.b:c", false, "Value contained ':', which is not a valid character in an encoding name."},
        {"IDREFS", " ", false, "Must list at least one valid ID."},
        {"IDREFS", " a b ", true, ""},
        {"integrity-metadata", "", true, ""},
        {"integrity-metadata", "sha384-abc sha512-def", true, ""},
        {"integrity-metadata", "SHA256-abc", false, "Values must start with 'sha256-' or 'sha384-' or 'sha512-'."},
        {"integrity-metadata", "sha256-", false, "Values must start with 'sha256-' or 'sha384-' or 'sha512-'."},
        {"keylabellist", "a b c", true, ""},
        {"keylabellist", "a a", false, "Duplicate key label. Each key label must be unique."},
        {"keylabellist", "\xC3\xA9", false,
         "Key label has multiple characters. Each key label must be a single character."},
        {"keylabellist", "  ", false, "Key label is blank or empty."},
        {"custom-element-name", "my-element", true, ""},
        {"custom-element-name", "x-", true, ""},
        {"custom-element-name", "myelement", false, "Custom element names must contain a hyphen."},
        {"custom-element-name", "My-x", false, "Must begin with a lowercase ASCII letter."},
        {"custom-element-name", "my-Element", false, "Invalid character in custom element name."},
        {"custom-element-name", "font-face", false,
         "Custom element names matching SVG and MathML elements are not allowed."},
        {"custom-element-name", "my-\xC2\xB7", true, ""},
        {"custom-element-name", "my-\xCD\xBE", false, "Invalid character in custom element name."},
        {"custom-element-name", "my-" + std::string(5000, 'a') + "!", false,
         "Invalid character in custom element name."},
    });
    // Quietly for the element callback.
    EXPECT_FALSE(m_validator.IsValidCustomElementName("My-x", 4, false));
    // The report still holds the message of the last row above. A call that reported would have
    // replaced it with the one about beginning with a lowercase ASCII letter.
    EXPECT_EQ(Detail(), "Invalid character in custom element name.");
}

// The kind passed with each value decides which tokens fit: "email" is refused with 13 and
// accepted with 6, while "off" is refused with 6.
TEST_F(Html5DatatypesTest, Autocomplete) {
    // Order counts as well. After home a contact field such as tel may follow, but name may not,
    // and "home fax" ends without the field that fax still needs. "name email" fails with kind 10
    // yet passes with -1. Different wordings can share one id: the messages for "email" with 13
    // and "off" with 6 both carry autocomplete-token-not-allowed-for-type.
    const struct {
        const char* value;
        int kind;
        const char* detail;
        const char* id;
    } rows[] = {
        {"email", 13, "`email` is not allowed for this input type.", "autocomplete-token-not-allowed-for-type"},
        {"name email", 10, "`email` is not allowed after `name`.", "autocomplete-token-not-allowed-after"},
        {"home tel", 10, "", ""},
        {"username webauthn", 10, "", ""},
        {"section-blue shipping name", 10, "", ""},
        {"off", 6, "`off` is not allowed with input type=hidden.", "autocomplete-token-not-allowed-for-type"},
        {"email", 6, "", ""},
        {"on off", 10, "`on` is not allowed with other autocomplete tokens.", "autocomplete-token-single"},
        {"shipping frobnicate", 10, "Expected field name after `shipping`.", "autocomplete-token-missing-type"},
        {"home fax", 10, "Expected field name after `fax`.", "autocomplete-token-missing-type"},
        {"home name", 10, "`name` is not allowed after `home`.", "autocomplete-token-not-allowed-after"},
        {"frobnicate", 10, "'frobnicate' is not an autocomplete token.", "autocomplete-not-token"},
        {" ", 10, "Autocomplete cannot be empty.", "autocomplete-empty"},
        {"name email", -1, "", ""},
        {"username", 12, "`username` is not allowed for this input type.", "autocomplete-token-not-allowed-for-type"},
        {"username", 14, "", ""},
    };
    for (const auto& row : rows) {
        // The table has no verdict column: a row with an empty message must pass and any other
        // must fail. A value that fails without a message could not be written as a row here.
        EXPECT_EQ(Autocomplete(row.value, row.kind), *row.detail ? 0 : 1) << row.value << " " << row.kind;
        EXPECT_EQ(Detail(), row.detail) << row.value << " " << row.kind;
        EXPECT_EQ(DetailId(), row.id) << row.value << " " << row.kind;
    }
}

// These results depend on the registry file that the private environment provides and the suite's
// Init loads, so replacing that file can change which subtags are known or deprecated.
TEST_F(Html5DatatypesTest, LanguageTagsAgainstTheShippedRegistry) {
    // Stops at once if no registry was loaded; otherwise the failures below would look like faults
    // in the tag checks.
    ASSERT_FALSE(g_languageSubtags.empty());
    // Case does not matter, so en-US and en-us both pass, and x-klingon passes without klingon
    // being a registered subtag. A valid tag must also leave no message, not even a note.
    for (const char* tag : {"en", "en-US", "en-us", "zh-Hant", "de-CH-1996", "x-klingon", "en-u", "en-US-abcdefgh"}) {
        EXPECT_EQ(Check("language", tag), 1) << tag;
        EXPECT_EQ(Detail(), "") << tag;
    }
    // The level is part of each row because a deprecated subtag such as iw is reported with 3,
    // while an unknown one gives 1. An underscore does not separate subtags, so en_US is looked up
    // whole as a language. A bare x is no language either, although it may begin a longer tag.
    const struct {
        const char* tag;
        const char* detail;
        int level;
    } rows[] = {
        {"i-navajo", "The grandfathered language tag 'i-navajo' is deprecated.", 1},
        {"-en", "Language tag must not start with HYPHEN-MINUS.", 1},
        {"en_US", "The language subtag 'en_US' is not a valid IANA language part of a language tag.", 1},
        {"x", "The language subtag 'x' is not a valid IANA language part of a language tag.", 1},
        {"EN-XX", "The language subtag 'xx' is not a valid IANA region, script or language variant.", 1},
        {"iw", "The language subtag 'iw' is deprecated.", 3},
        {"iw-XX", "The language subtag 'xx' is not a valid IANA region, script or language variant.", 3},
        {"", "The empty string is not a valid language tag.", 1},
    };
    // Deprecated tags also return 0, so the verdict alone does not tell them from unknown ones;
    // the detail does.
    for (const auto& row : rows) {
        EXPECT_EQ(Check("language", row.tag), 0) << row.tag;
        EXPECT_EQ(Detail(), row.detail) << row.tag;
        EXPECT_EQ(Level(), row.level) << row.tag;
    }
}

// Brings together the types whose values have a grammar of their own: media queries, MIME types
// and URLs.
TEST_F(Html5DatatypesTest, MediaConditionsMimeTypesCharsetsAndUrls) {
    // This text arrives in the report's syntaxHelp field, not in its detail, so it is compared
    // after the table and not in a row.
    const std::string kHelp =
        "Syntax of MIME type: A media-type as defined in RFC 2616; that is, typically, a required type, followed by "
        "a `/` character, followed by a required subtype, optionally followed by one or more instances of a `;` "
        "character followed by a parameter. Examples: `text/css`, `text/css;charset=utf-8`.";
    // Names in media messages are lowered, so TV is quoted as 'tv', and with two deprecated
    // features the later one is reported. A MIME message that reaches the end of the value has no
    // character to name, which leaves two spaces in "saw  instead". In a MIME list one trailing
    // comma is accepted, but an empty item between two commas is not. iri needs a scheme, whereas
    // iri-ref and iri-ref-http-or-https also take relative addresses such as page.html.
    ExpectRows({
        {"media-query", "screen and (min-width: 30em)", true, ""},
        {"media-query", "handheld", false, "Deprecated media type 'handheld'"},
        {"media-query", "print, TV", false, "Deprecated media type 'tv'"},
        {"media-query", "(device-width: 320px)", false, "Deprecated media feature 'device-width'"},
        {"media-query", "(device-width: 1px) and (max-device-height: 2px)", false,
         "Deprecated media feature 'max-device-height'"},
        {"media-query", "screen and (", false, "Syntax error in media query"},
        {"media-query", "screen {", false, "Syntax error in media query"},
        // Unknown names only fail to match.
        {"media-query", "foo, (min-colour: 2)", true, ""},
        {"media-condition", "Handheld", false, "Deprecated media type 'handheld'"},
        {"media-condition", " ALL ", false, "Media condition must not be 'all'"},
        {"media-condition", " ", false, "Media condition is empty"},
        {"media-condition", "(min-width: 30em)", true, ""},
        {"meta-charset", "TEXT/HTML;CHARSET=UTF-8", true, ""},
        {"meta-charset", "text/html; charset=iso-8859-1", false, "charset= must be followed by utf-8."},
        {"meta-charset", "text/html", false,
         "The legacy encoding declaration did not contain charset= after the semicolon."},
        {"meta-charset", "text/plain; charset=utf-8", false,
         "The legacy encoding declaration did not start with text/html;"},
        {"mime-type", "text/css;charset=utf-8", true, ""},
        {"mime-type", "text/css; charset=\"utf-8\"", true, ""},
        {"mime-type", "/css", true, ""},
        {"mime-type", "text", false, "Expected a token character or '/' but saw  instead."},
        {"mime-type", "te(t/css", false, "Expected a token character or '/' but saw ( instead."},
        {"mime-type", "text/css x", false, "Expected an ';' character but saw x instead."},
        {"mime-type", "text/css;a b", false, "Expected a token character or '=' but saw   instead."},
        {"mime-type", "text/css;a=\"b", false, "Expected a closing quote but saw  instead."},
        {"mime-type", "text/css ", false, "Unexpected trailing whitespace."},
        {"mime-type-list", "image/png,", true, ""},
        // A failing item that begins with "." leaves its message but not the verdict.
        {"mime-type-list", ".pdf,.doc", true, "Expected a token character or '/' but saw  instead."},
        {"mime-type-list", "image/png, image/gif", true, ""},
        {"mime-type-list", "", false, ""},
        {"mime-type-list", "image/png,,image/gif", false, "Expected a token character or '/' but saw  instead."},
        {"iri", "   ", false, "A URL cannot be empty."},
        {"iri", "a/b", false, "The string is not an absolute URL."},
        {"iri", "a1:b", false, "The string is not an absolute URL."},
        {"iri", "http://example.com/", true, ""},
        {"iri-ref", "a/b", true, ""},
        {"iri-ref", "javascript:a b", true, ""},
        {"iri-ref", "data:,x#f", false, "Fragment is not allowed for data: URLs according to RFC 2397."},
        {"iri-ref-http-or-https", "ftp://x/", false, "Must contain only 'http' or 'https' URLs."},
        {"iri-ref-http-or-https", "page.html", true, ""},
        {"iri-ref", "a b", false, "Unexpected character  b in path"},
        // The form feed stays for the parser to judge.
        {"iri-ref", "a \f", false, "Trailing white space or control characters"},
        {"image-candidate-url", "a.png", true, ""},
    });
    EXPECT_EQ(Check("mime-type", "text/css "), 0);
    // ExpectRows does not look at the syntax help, so one failing value is checked again for it.
    // The help must come through in full, backquotes included.
    EXPECT_EQ(Narrow(m_validator.GetPendingReport().syntaxHelp), kHelp);
}

// A media value is only to be judged. This one carries a whole import rule behind the query, which
// must not lead to a request.
TEST_F(Html5DatatypesTest, MediaQueryValueIsNeverFetched) {
    loopback::CLoopbackServer server;
    // The address really answers, so a fetch would go through and be counted; with a dead address
    // a count of 0 would prove less.
    server.Serve("/x.css", loopback::Reply::Text("text/css", "p { color: red }"));
    const std::string value = "screen {} @import url(" + server.HttpUrl("/x.css") + ");";
    // The verdicts are left unchecked on purpose: this test is about the requests, and both types
    // have to leave the server alone.
    Check("media-query", value);
    Check("media-condition", value);
    EXPECT_EQ(server.RequestCount(), 0u);
}

// Area shapes, refresh values, sandbox keywords, script comments, colours and SVG paths, each with
// the message of the rule that a value breaks.
TEST_F(Html5DatatypesTest, ShapesRefreshSandboxScriptsColoursAndPaths) {
    const std::string kSandboxScripts =
        "Setting both 'allow-scripts' and 'allow-same-origin' is not recommended, because it effectively enables an "
        "embedded page to break out of all sandboxing.";
    // A rectangle needs strictly smaller first values, so "10,0,10,20" fails on 10 against 10.
    // Five polyline numbers are both too few and odd, and the minimum of six is what gets
    // reported; seven get the message about the even number. A refresh URL is checked like any
    // other, so "5;URL=a b" gives the path message. Colour messages add up: "#gg0000" has two bad
    // digits and holds the sentence twice.
    ExpectRows({
        {"circle", "10,10,5", true, ""},
        {"circle", "10,10,-5", false, "The radius of the circle cannot be negative."},
        {"circle", "10,10", false, "A circle must have three comma-separated integers."},
        {"circle", "10,x,5", false, "Expected a digit but saw x instead."},
        {"polyline", "1,2,3,4,5", false, "A polyline must have at least six comma-separated integers."},
        {"polyline", "1,2,3,4,5,6,7", false, "A polyline must have an even number of comma-separated integers."},
        {"polyline", "1,2,3,4,5,6", true, ""},
        {"rectangle", "0,0,10,10", true, ""},
        {"rectangle", "10,0,10,20", false, "The first integer must be less than the third."},
        {"rectangle", "0,20,10,20", false, "The second integer must be less than the fourth."},
        {"rectangle", "0,0,10", false, "A rectangle must have four comma-separated integers."},
        {"refresh", "5", true, ""},
        {"refresh", "5; url=page.html", true, ""},
        {"refresh", "5;URL=a b", false, "Unexpected character  b in path"},
        {"refresh", "5;u rl=x", false, "Expected url= after semicolon but sawu instead."},
        {"refresh", "5x", false, "Expected a digit or semicolon but saw x instead."},
        {"refresh", "5 ;url=x", false, "Expected a digit or semicolon but saw   instead."},
        {"refresh", "", false, "Expected a timeout value."},
        {"refresh", "5;", false, "Expected url= after semicolon but saw instead."},
        {"refresh", "5;url=", false, "A URL cannot be empty."},
        {"sandbox-allow-list", "allow-forms Allow-Scripts", true, ""},
        {"sandbox-allow-list", "", true, ""},
        {"sandbox-allow-list", "allow-scripts allow-same-origin", false, kSandboxScripts},
        {"sandbox-allow-list", "allow-top-navigation allow-top-navigation-by-user-activation", false,
         "Setting both 'allow-top-navigation' and 'allow-top-navigation-by-user-activation' is not allowed. If both "
         "are set, only 'allow-top-navigation' is used."},
        {"sandbox-allow-list", "allow-foo", false,
         "The string 'allow-foo' is not a registered keyword or absolute URL. "},
        {"sandbox-allow-list", "http://example.com/", false,
         "The string 'http://example.com/' is not a registered keyword or absolute URL. "},
        {"script-documentation", "/* open", true, ""},
        {"script-documentation", " // note\n/* a */ ", true, ""},
        {"script-documentation", "x", false, "Expected space, tab, newline, or slash but found 'x' instead."},
        {"script-documentation", "/", false, "Expected space, tab, newline, or slash but found '/' instead."},
        {"script-documentation", "// a\nb", false, "Expected space, tab, newline, or slash but found 'b' instead."},
        {"simple-color", "#00FF00", true, ""},
        {"simple-color", "#00ff0", false, "Incorrect length for color string."},
        {"simple-color", "000ff00", false, "Expected color string to start with # character."},
        {"simple-color", "#00ff0g", false, "g is not a valid hexadecimal digit."},
        {"simple-color", "#gg0000", false, "g is not a valid hexadecimal digit.g is not a valid hexadecimal digit."},
        {"string-without-line-breaks", "a\r\nb", false, "Carriage return not allowed."},
        {"string-without-line-breaks", "a\nb", false, "Line feed not allowed."},
        {"string-without-line-breaks", "", true, ""},
        {"svg-pathdata", "M0 0L10 10Z", true, ""},
        {"svg-pathdata", "M0,0 A10,10,0,1,0,20,20 30,30,0,1,1,40,40", true, ""},
        {"svg-pathdata", "A", true, ""},
        {"svg-pathdata", "M0,0 A10,10 0 2 1 20,20", false, "Expected 0 or 1 for large-arc-flag for A command, got 2"},
        {"svg-pathdata", "M0,0 A10,10 0 1 3 20,20", false, "Expected 0 or 1 for sweep-flag for A command, got 3"},
        {"svg-pathdata", "M0,0 A10 10 0 1 1 20", false, "Expected 7 parameters following A command."},
        {"svg-pathdata", "M0 0 L10 10 e", false, "Unexpected character in SVG path."},
        {"svg-pathdata", "M0 0 A1 1 0 1 1 2\f", false, "Unexpected character in SVG path."},
    });
    // The table does not compare levels. Both sandbox values fail with 0, but the pair of keywords
    // that should not be combined is reported with 3 and an unknown keyword with 1.
    EXPECT_EQ(Check("sandbox-allow-list", "allow-scripts allow-same-origin"), 0);
    EXPECT_EQ(Level(), 3);
    EXPECT_EQ(Check("sandbox-allow-list", "allow-foo"), 0);
    EXPECT_EQ(Level(), 1);
}

// ---- The scanners against the patterns they replace ---------------------------------

using html5datatypes::Captures;

// Ties one hand-written scanner to the regular expression it must agree with. The number of groups
// says how many captures are compared, the seeds are values to start from, and the alphabet
// supplies the characters for edits and random values.
struct PatternCase {
    const char* name;
    const char* pattern;
    int groups;
    bool (*match)(std::string_view, Captures&);
    std::vector<std::string> seeds;
    std::string alphabet;
};

// MatchDatetime needs a zone besides the value, so three small wrappers give it the signature that
// PatternCase::match expects. The unqualified name is found through the namespace of the zone
// argument.
bool Datetime(std::string_view v, Captures& g) { return MatchDatetime(v, html5datatypes::DatetimeZone::Utc, g); }
bool DatetimeLocal(std::string_view v, Captures& g) {
    return MatchDatetime(v, html5datatypes::DatetimeZone::Local, g);
}
bool DatetimeTz(std::string_view v, Captures& g) { return MatchDatetime(v, html5datatypes::DatetimeZone::Offset, g); }
// These scanners report no captures, so the wrappers ignore the second parameter and their table
// rows have 0 groups. A string_view does not lead the lookup to their namespace, hence the full
// names.
bool Blank(std::string_view v, Captures&) { return html5datatypes::MatchBlank(v); }
bool Triple(std::string_view v, Captures&) { return html5datatypes::MatchTwoDigitTriple(v); }
bool SvgChars(std::string_view v, Captures&) { return html5datatypes::MatchSvgPathCharacters(v); }

// A changed scanner needs its pattern here changed with it, or the comparison fails. Group counts
// follow the brackets: datetime-tz has 9, and for "2012-12-31T23:59+12:00" group 8 is "+12" and
// group 9 is "00". In the language pattern the repeated group keeps its last round, so
// "zh-Hant-x-abcdefgh" must give "-abcdefgh" as group 3.
std::vector<PatternCase> Patterns() {
    // Shared by the date and time rows, so an edit can turn one form into a near miss of another,
    // for example by swapping T, a space or a Z.
    const std::string dateAlphabet = "0123456789-:T Z.+W";
    return {
        {"date", "^([0-9]{4,})-([0-9]{2})-([0-9]{2})$", 3, html5datatypes::MatchDate,
         {"2012-12-31", "12345-01-01"}, dateAlphabet},
        {"month", "^([0-9]{4,})-([0-9]{2})$", 2, html5datatypes::MatchMonth, {"2012-12"}, dateAlphabet},
        {"week", "^([0-9]{4,})-W([0-9]{2})$", 2, html5datatypes::MatchWeek, {"2010-W40"}, dateAlphabet + "w"},
        {"time", "^([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:\\.[0-9]{1,3})?)?$", 3, html5datatypes::MatchTime,
         {"21:30", "21:30:01", "21:30:01.123"}, dateAlphabet},
        {"datetime",
         "^([0-9]{4,})-([0-9]{2})-([0-9]{2})[T ]([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:\\.[0-9]{1,3})?)?Z$", 6,
         Datetime, {"2012-12-31T23:59Z", "2012-12-31 23:59:01.5Z"}, dateAlphabet},
        {"datetime-local",
         "^([0-9]{4,})-([0-9]{2})-([0-9]{2})[T ]([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:\\.[0-9]{1,3})?)?$", 6,
         DatetimeLocal, {"2012-12-31T23:59", "2012-12-31 23:59:01.123"}, dateAlphabet},
        {"datetime-tz",
         "^([0-9]{4,})-([0-9]{2})-([0-9]{2})[T ]([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:\\.([0-9]+))?)?(?:Z|(?:([+-]["
         "0-9]{2}):?([0-9]{2})))$",
         9, DatetimeTz, {"2012-12-31T23:59+12:00", "2012-12-31T23:59:59.123456-0800", "2012-12-31T23:59Z"},
         dateAlphabet},
        {"blank", "^[ \\t\\r\\n]*$", 0, Blank, {"", " \t\r\n"}, " \t\r\n\fa"},
        {"triple", "^[0-9]{2}-[0-9]{2}-[0-9]{2}$", 0, Triple, {"12-31-99"}, "0123456789-"},
        {"integrity", "^[ \\t\\r\\n\\f]*(?:sha256|sha384|sha512)-(.+$)", 1, html5datatypes::MatchIntegrity,
         {"sha256-abc", " sha384-x", "sha512-a\nb"}, "sha2568-4 \t\r\n\f"},
        {"language", "^([a-zA-Z]{2,8})(-[a-zA-Z0-9]{1,8})?(-[a-zA-Z0-9]{1,8})*$", 3, html5datatypes::MatchLanguage,
         {"en", "en-US", "de-CH-1996", "zh-Hant-x-abcdefgh"}, "enUSZ19-_"},
        {"svg", "^[MmZzLlHhVvCcSsQqTtAa0-9.,\\+\\-\\r\\n\\t ]*$", 0, SvgChars, {"M0,0 L1.5-2Z"},
         "MmZzAa09.,+-\r\n\t \fe"},
    };
}

// Values stay within 64 characters because std::regex may recurse with the length of its input.
// Long values have a test of their own below, without the regular expressions.
TEST(Html5DatatypePatternsTest, ScannersAgreeWithTheirPatternsOnShortValues) {
    // The fixed seed gives the same sequence of values on every run, so a failure can be repeated.
    std::mt19937 random(20261214);
    for (const PatternCase& pattern : Patterns()) {
        const std::regex oracle(pattern.pattern);
        int matches = 0;
        for (int n = 0; n < 4000; ++n) {
            std::string value;
            if (n % 2 == 0) {
                // A seed with a few edits keeps most values near the language.
                value = pattern.seeds[random() % pattern.seeds.size()];
                // Between 0 and 3 edits, so some seeds go through unchanged and are sure to
                // exercise the matching side.
                for (int edits = static_cast<int>(random() % 4); edits > 0; --edits) {
                    const char c = pattern.alphabet[random() % pattern.alphabet.size()];
                    // The position may equal the size, one past the last character. An insertion
                    // then appends, while erasing and replacing have nothing to act on and are
                    // skipped.
                    const std::size_t at = value.empty() ? 0 : random() % (value.size() + 1);
                    switch (random() % 3) {
                        case 0: value.insert(at, 1, c); break;
                        case 1: if (at < value.size()) value.erase(at, 1); break;
                        default: if (at < value.size()) value[at] = c; break;
                    }
                }
            } else {
                // Lengths run from 0 to 64, so the empty value comes up too. Such random text
                // seldom matches a strict format and mainly tests refusals.
                const std::size_t length = random() % 65;
                for (std::size_t i = 0; i < length; ++i) value += pattern.alphabet[random() % pattern.alphabet.size()];
            }
            // Keeps the limit for edited seeds as well, should a longer seed be added to the
            // table.
            if (value.size() > 64) value.resize(64);
            std::smatch found;
            // The patterns bring their own anchors, so a search does the work of a whole match.
            // The found groups point into value, which must stay unchanged until they have been
            // compared.
            const bool expected = std::regex_search(value, found, oracle);
            Captures groups;
            // Compares the verdicts first. An ASSERT is used because after one disagreement the
            // remaining thousands of values would mostly repeat it.
            ASSERT_EQ(pattern.match(value, groups), expected) << pattern.name << " '" << value << "'";
            // After a refusal the captures have no agreed content, so they are compared for
            // matches alone.
            if (!expected) continue;
            ++matches;
            // Group 0, the whole match, is left out. An optional group that took no part counts as
            // empty, as the seconds do for "21:30", so a scanner must leave such a capture empty.
            for (int g = 1; g <= pattern.groups; ++g)
                ASSERT_EQ(std::string(groups[g]), found[g].matched ? found[g].str() : std::string())
                    << pattern.name << " '" << value << "' group " << g;
        }
        // Guards the test itself: if the seeds or the alphabet stopped producing matches, the loop
        // would compare refusals and never look at a capture.
        EXPECT_GT(matches, 100) << pattern.name;
    }
}

// ---- Values of a megabyte -------------------------------------------------------------

TEST_F(Html5DatatypesTest, MegabyteValuesAreCheckedWithoutRecursion) {
    // 1 << 20 is 1048576 characters. A checker that called itself once per character or per item
    // could run out of stack at this size.
    const std::size_t kSize = 1 << 20;
    std::string path = "M0 0";
    while (path.size() < kSize) path += " L10,20 30.5-4 A1 1 0 1 0 5 5";
    // Prints the detail on failure, because the path itself would be too long to be of use.
    EXPECT_EQ(Check("svg-pathdata", path), 1) << Detail();
    // The unwanted character comes last, so the whole path has to be read before the verdict can
    // change.
    path += "e";
    EXPECT_EQ(Check("svg-pathdata", path), 0);
    EXPECT_EQ(Detail(), "Unexpected character in SVG path.");

    EXPECT_EQ(Check("integrity-metadata", "sha256-" + std::string(kSize, 'a')), 1);
    // The second token is the bad one. Accepting the value on the strength of its long first token
    // would miss it.
    EXPECT_EQ(Check("integrity-metadata", "sha256-" + std::string(kSize, 'a') + " md5-x"), 0);

    // The shape is right, so the year must be found too large without its million digits
    // overflowing a number on the way.
    EXPECT_EQ(Check("date", std::string(kSize, '9') + "-01-01"), 0);
    EXPECT_EQ(Detail(), "Year is too large.");
    // The x in the last place spoils the shape, so the format message is due although the year is
    // far too large as well. Reaching that place must not set off repeated attempts over the long
    // run of digits.
    EXPECT_EQ(Check("date", std::string(kSize, '1') + "-01-0x"), 0);
    EXPECT_EQ(Detail(), "The literal did not satisfy the date format (e.g. 2012-12-31).");
    // datetime-tz sets no limit on the digits of the fraction, so even this one is valid.
    EXPECT_EQ(Check("datetime-tz", "2012-12-31T23:59:59." + std::string(kSize, '1') + "Z"), 1);

    // Builds one tag from a great many subtags, which loads the repeated part of the language
    // scanner rather than a single long run.
    std::string tag = "en";
    while (tag.size() < kSize) tag += "-abc12";
    EXPECT_EQ(Check("language", tag), 0);
    // The tag has a valid shape and fails in the registry lookup, so the long value went through
    // the scanner and on to the subtags.
    EXPECT_EQ(Detail(), "The language subtag 'abc12' is not a valid IANA region, script or language variant.");

    // A million digits before the point exceed the range of a double, so the float is refused just
    // as "1.0e999" is.
    EXPECT_EQ(Check("float", std::string(kSize, '1') + ".5"), 0);
    // The integer type judges characters and does not need the number itself, so no length is too
    // great. ParseIntegerList, in contrast, converts and has a limit.
    EXPECT_EQ(Check("integer", "-" + std::string(kSize, '7')), 1);
}

}  // namespace
