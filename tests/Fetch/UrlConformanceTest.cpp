// The URL parser against the public URL test data (urltestdata.json of web-platform-tests).
//
// Every case is parsed as the data's own harness does: the base alone first (a failing
// base means the case must fail), then the input against it in plain mode. Known
// departures are counted per class; any other difference must be listed below with the
// rule that gives our answer, and a listed case that no longer differs fails too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Fetch/UrlParser.h"

namespace {

// Runs each object in the JSON data through the parser and sorts every mismatch into a counted
// departure class, a listed exception or a test failure. The file text first goes through
// ReplaceLoneSurrogates so that the JSON reader accepts it. Compare then parses one case and
// records the fields that differ in an Outcome, and ClassOf looks at the entry and that Outcome
// only when something differed. The per-class totals are checked at the end against fixed numbers,
// so a class name must be spelled the same in ClassOf, kExpectedPerClass and the test's own
// counter map.
const std::string kDataPath = std::string(ZEN_THIRD_PARTY_DIR) + "/wpt-url/urltestdata.json";

// Differences that follow from this parser's own rules rather than from the classes
// counted below; keyed by input and base ("" for none).
struct KnownDifference {
    // Matched byte for byte, as decoded from the JSON; together with base it forms the lookup key.
    const char* input;
    const char* base;
    // An entry with an empty rule is ignored when the list is loaded, so its case still fails as
    // unlisted.
    const char* rule;
};

// None today; a new one goes here with its rule.
const std::vector<KnownDifference> kKnownDifferences = {};

// How many cases each departure class holds: a class that grows or shrinks
// means the parser's behaviour moved.
const std::map<std::string, int> kExpectedPerClass = {{"no IDNA", 26},
                                                      {"ldap is special", 0},
                                                      {"^ in a path", 2},
                                                      {"noncharacter in the input", 8},
                                                      {"U+0000 in the input", 16}};

// The cast matters because std::isxdigit is undefined for negative values, which a plain char can
// hold for bytes from 0x80 up.
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Lower-cases the two hex digits of every percent-escape.
std::string LowerEscapes(std::string text) {
    // Adding to i instead of subtracting from size() keeps the bound right for texts shorter than
    // two characters, where the unsigned subtraction would wrap.
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        if (text[i] == '%' && IsHex(text[i + 1]) && IsHex(text[i + 2])) {
            text[i + 1] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + 1])));
            text[i + 2] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + 2])));
            // Steps over the two digits just handled, so "%C3%BC" becomes "%c3%bc" while letters
            // outside an escape keep their case.
            i += 2;
        }
    }
    return text;
}

// Reports no error: a file that can't be opened gives an empty string, which the JSON parser would
// reject by throwing. The test therefore probes the path before calling this.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Needs four characters from pos on, which callers check first. std::stoul throws if the text
// there doesn't start as a hex number.
unsigned HexQuad(const std::string& text, std::size_t pos) {
    return static_cast<unsigned>(std::stoul(text.substr(pos, 4), nullptr, 16));
}

// The JSON reader refuses lone surrogate escapes; the browser harness sees them as
// U+FFFD, so they become that here.
std::string ReplaceLoneSurrogates(const std::string& json) {
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        // A backslash as the very last character has no partner and is copied like ordinary text.
        if (json[i] != '\\' || i + 1 >= json.size()) {
            out += json[i];
            continue;
        }
        if (json[i + 1] != 'u' || i + 5 >= json.size()) {
            out.append(json, i, 2);
            ++i;
            continue;
        }
        unsigned unit = HexQuad(json, i + 2);
        bool high = unit >= 0xD800 && unit <= 0xDBFF;
        bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high && i + 11 < json.size() && json[i + 6] == '\\' && json[i + 7] == 'u') {
            unsigned next = HexQuad(json, i + 8);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                out.append(json, i, 12);
                i += 11;
                continue;
            }
        }
        if (high || low) {
            out += "\\uFFFD";
        } else {
            out.append(json, i, 6);
        }
        // Together with the loop's own step this moves past the six characters of the escape.
        i += 5;
    }
    return out;
}

// Takes the length from the lead byte and does not validate, which is enough for strings that come
// out of the JSON reader. For example EF BF BF starts as 0x0F, grows to 0x3FF and ends as 0xFFFF.
std::u32string DecodeUtf8(const std::string& text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
        // The size test stops a sequence cut off at the end of the text from reading past it.
        for (int k = 1; k < length && i + k < text.size(); ++k) {
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        out += c;
        i += static_cast<std::size_t>(length);
    }
    return out;
}

bool HasNoncharacter(const std::string& text) {
    for (char32_t c : DecodeUtf8(text)) {
        // The mask finds the last two code points of every plane: 0x1FFFE & 0xFFFE is 0xFFFE, and
        // so is 0x1FFFF & 0xFFFE.
        if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) return true;
    }
    return false;
}

// What an input names as its host, roughly: after "//", before the path, past any
// credentials, without a port.
std::string RoughHost(const std::string& url) {
    std::size_t start = url.find("//");
    // Without "//" there is no rough host, and the empty result never counts as needing IDNA.
    if (start == std::string::npos) return std::string();
    start += 2;
    std::size_t end = url.find_first_of("/?#\\", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The last @ ends the credentials, so "a@b@h" gives "h".
    std::size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    return authority;
}

bool NeedsIdna(const std::string& host) {
    // The percent-decoded form is tested as well because an escaped host such as "%C3%BC.example"
    // is pure ASCII until it is decoded.
    for (const std::string& text : {host, UtfAsString(PercentDecode(MakeUtf(host)))}) {
        for (unsigned char c : text) {
            if (c >= 0x80) return true;
        }
        std::string lower;
        for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::size_t pos = 0;
        while ((pos = lower.find("xn--", pos)) != std::string::npos) {
            // The prefix counts only at the start of a label, in any letter case: "a.XN--b"
            // matches, "axn--b" does not and the search goes on after it.
            if (pos == 0 || lower[pos - 1] == '.' || lower[pos - 1] == '[') return true;
            pos += 4;
        }
    }
    return false;
}

std::string LowerAscii(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string ExpectedHref(const nlohmann::json& entry) {
    std::string href = entry.at("href").get<std::string>();
    const std::string hash = entry.at("hash").get<std::string>();
    const std::string search = entry.at("search").get<std::string>();
    std::string tail;
    if (hash.empty()) {
        if (!href.empty() && href.back() == '#') href.pop_back();
    } else {
        tail = href.substr(href.size() - hash.size());
        href.resize(href.size() - hash.size());
    }
    if (search.empty() && !href.empty() && href.back() == '?') href.pop_back();
    return href + tail;
}

struct Outcome {
    std::vector<std::string> differences;  // "field: ours | expected"
    std::uint32_t state = 0;               // ours, for the input
};

// Throws if input or base is absent from the entry; base may be null, but the key must exist.
Outcome Compare(const nlohmann::json& entry) {
    Outcome outcome;
    const std::string input = entry.at("input").get<std::string>();
    const bool hasBase = !entry.at("base").is_null();
    const std::string base = hasBase ? entry.at("base").get<std::string>() : std::string();
    const bool expectFailure = entry.contains("failure") && entry.at("failure").get<bool>();

    bool baseFailed = false;
    if (hasBase) {
        CUrlParser baseAlone(base.c_str());
        // Relies on the order of the parser's states: UrlNoBase and everything above it count as
        // failure, while lower states still leave a result to compare.
        baseFailed = baseAlone.m_errorState >= CUrlParser::UrlNoBase;
    }
    // The text is passed as a C string, so it ends at the first U+0000; ClassOf has a class for
    // such cases.
    CUrlParser url(input.c_str(), hasBase ? base.c_str() : nullptr, CUrlParser::UrlModePlain);
    outcome.state = url.m_errorState;
    const bool failed = baseFailed || url.m_errorState >= CUrlParser::UrlNoBase;
    // When both sides fail there is nothing more to compare and the case counts as equal. When
    // only one fails, the message names the side that failed, and the fields are not compared.
    if (failed || expectFailure) {
        if (failed != expectFailure) {
            outcome.differences.push_back(std::string("failure: ") + (failed ? "ours" : "expected") +
                                          " (state " + std::to_string(url.m_errorState) + ", href " +
                                          UtfAsString(url.m_href) + ")");
        }
        return outcome;
    }
    auto check = [&](const char* field, const std::string& ours, const std::string& expected) {
        // Both sides are normalised, so %C3 and %c3 count as the same escape.
        std::string a = LowerEscapes(ours);
        std::string b = LowerEscapes(expected);
        if (a != b) outcome.differences.push_back(std::string(field) + ": " + a + " | " + b);
    };
    check("href", UtfAsString(url.m_href), ExpectedHref(entry));
    // The data keeps the colon in protocol, the parser's scheme does not.
    check("protocol", UtfAsString(url.m_scheme) + ":", entry.at("protocol").get<std::string>());
    check("username", UtfAsString(url.m_username), entry.at("username").get<std::string>());
    check("password", UtfAsString(url.m_password), entry.at("password").get<std::string>());
    check("hostname", UtfAsString(url.GetHostText()), entry.at("hostname").get<std::string>());
    check("host", UtfAsString(url.GetHost()), entry.at("host").get<std::string>());
    check("port", UtfAsString(url.m_port), entry.at("port").get<std::string>());
    check("pathname", UtfAsString(url.m_pathText), entry.at("pathname").get<std::string>());
    check("search", UtfAsString(url.m_query), entry.at("search").get<std::string>());
    check("hash", UtfAsString(url.m_fragment), entry.at("hash").get<std::string>());
    if (entry.contains("origin")) {
        check("origin", UtfAsString(url.GetOrigin()), entry.at("origin").get<std::string>());
    }
    return outcome;
}

// The class a difference belongs to, or "" when it belongs to none.
std::string ClassOf(const nlohmann::json& entry, const Outcome& outcome) {
    // The first match wins, so the order of the tests decides where a case with several traits is
    // counted, and changing it shifts the expected numbers.
    const std::string input = entry.at("input").get<std::string>();
    const std::string base = entry.at("base").is_null() ? std::string() : entry.at("base").get<std::string>();
    if (input.find('\0') != std::string::npos || base.find('\0') != std::string::npos) {
        return "U+0000 in the input";
    }
    // The character alone is not enough: the parser must also have stopped with its invalid UTF-8
    // state, or the difference is left for the later tests.
    if (HasNoncharacter(input) && outcome.state == CUrlParser::UrlInvalidUtf8) {
        return "noncharacter in the input";
    }
    std::vector<std::string> hosts = {RoughHost(input), RoughHost(base)};
    // The data's own hostname helps where the rough reading finds no host, such as an input
    // without "//".
    if (entry.contains("hostname")) hosts.push_back(entry.at("hostname").get<std::string>());
    for (const std::string& host : hosts) {
        if (NeedsIdna(host)) return "no IDNA";
    }
    // Without a colon, find returns npos and the whole input is taken as the scheme.
    std::string scheme = LowerAscii(input.substr(0, input.find(':')));
    if (scheme == "ldap" || LowerAscii(base).rfind("ldap:", 0) == 0) return "ldap is special";
    if (input.find('^') != std::string::npos && entry.contains("pathname") &&
        LowerAscii(entry.at("pathname").get<std::string>()).find("%5e") != std::string::npos) {
        return "^ in a path";
    }
    return std::string();
}

}  // namespace

TEST(UrlConformance, MatchesThePublicTestDataExceptListedDepartures) {
    std::ifstream probe(kDataPath);
    if (!probe) {
        const char* ci = std::getenv("CI");
        // FAIL and GTEST_SKIP both leave the test at once, so a missing file breaks a CI run but
        // only skips a local one.
        if (ci && std::string(ci) == "true") FAIL() << "URL test data missing: " << kDataPath;
        GTEST_SKIP() << "URL test data not found at " << kDataPath;
    }
    nlohmann::json data = nlohmann::json::parse(ReplaceLoneSurrogates(ReadFile(kDataPath)));
    ASSERT_TRUE(data.is_array());

    std::map<std::pair<std::string, std::string>, std::string> listed;
    for (const KnownDifference& known : kKnownDifferences) {
        if (*known.rule) listed[{known.input, known.base}] = known.rule;
    }
    std::set<std::pair<std::string, std::string>> listedSeen;
    // Starts every class at zero so that one without any case is still compared at the end;
    // otherwise a class that emptied would pass unnoticed.
    std::map<std::string, int> perClass = {{"no IDNA", 0},
                                           {"ldap is special", 0},
                                           {"^ in a path", 0},
                                           {"noncharacter in the input", 0},
                                           {"U+0000 in the input", 0}};
    // URL_CONFORMANCE_VERBOSE=1 also prints each counted difference.
    const bool verbose = std::getenv("URL_CONFORMANCE_VERBOSE") != nullptr;
    int cases = 0;
    int equal = 0;
    int listedDifferences = 0;
    for (const nlohmann::json& entry : data) {
        // Array elements that are not objects hold no case and are not counted.
        if (!entry.is_object()) continue;
        ++cases;
        const std::string input = entry.at("input").get<std::string>();
        // A null base and an empty one give the same key here, as in the list of known
        // differences.
        const std::string base = entry.at("base").is_null() ? std::string() : entry.at("base").get<std::string>();
        Outcome outcome = Compare(entry);
        auto key = std::make_pair(input, base);
        bool isListed = listed.count(key) != 0;
        if (outcome.differences.empty()) {
            ++equal;
            EXPECT_FALSE(isListed) << "listed case no longer differs: input \"" << input << "\" base \""
                                   << base << "\"";
            continue;
        }
        std::string cls = ClassOf(entry, outcome);
        if (!cls.empty()) {
            // Counts cases, not fields: a case with three differing fields adds one. Classes come
            // before the list, so a listed case that falls in a class is not marked as seen and
            // fails below.
            ++perClass[cls];
            if (verbose) {
                std::cout << "[" << cls << "] input \"" << input << "\" base \"" << base << "\"";
                for (const std::string& d : outcome.differences) std::cout << "\n    " << d;
                std::cout << std::endl;
            }
            continue;
        }
        if (isListed) {
            listedSeen.insert(key);
            ++listedDifferences;
            continue;
        }
        std::string details;
        for (const std::string& d : outcome.differences) details += "\n    " + d;
        ADD_FAILURE() << "unlisted difference: input \"" << input << "\" base \"" << base << "\"" << details;
    }
    // Also catches a listed key that no longer occurs in the data at all.
    for (const auto& [key, rule] : listed) {
        EXPECT_TRUE(listedSeen.count(key) || false)
            << "listed case not met as a difference: input \"" << key.first << "\" base \"" << key.second << "\"";
    }
    std::ostringstream summary;
    summary << "URL conformance: " << cases << " cases, " << equal << " equal";
    for (const auto& [name, count] : perClass) summary << ", " << name << " " << count;
    summary << ", listed " << listedDifferences;
    // Printed before the counts are checked, so the figures are there when a check fails.
    std::cout << summary.str() << std::endl;
    RecordProperty("summary", summary.str());
    for (const auto& [name, count] : perClass) {
        const auto expected = kExpectedPerClass.find(name);
        // Has to be fatal, since the next line dereferences the iterator.
        ASSERT_NE(expected, kExpectedPerClass.end()) << name;
        EXPECT_EQ(count, expected->second) << "departure class \"" << name << "\" moved";
    }
    // Fixed like the class counts, so a known difference that is added and met changes this number
    // too.
    EXPECT_EQ(listedDifferences, 0);
}
