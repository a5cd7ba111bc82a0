// The public css-parsing-tests cases: token lists through the scanner (an
// adapter builds their nested JSON form) and style-sheet bytes through the
// file reader (the encoding only). The scanner keeps its own departures from
// the newer syntax; each is listed with its reason, and a listed case that
// starts to match fails as well, so the list stays exact.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CssParse/CssScanner.h"
#include "Foundation/Charset.h"
#include "TestFolders.h"

namespace {

namespace fs = std::filesystem;
namespace T = CssTokenCode;
using nlohmann::json;

// A file that is absent or broken makes json::parse throw, so the test fails instead of running
// over no cases.
json Load(const char* name) {
    std::ifstream in(fs::path(ZEN_THIRD_PARTY_DIR) / "css-parsing-tests" / name);
    return json::parse(in);
}

// Cuts the number as written from the front of the token's text: "+1.50" stays "+1.50", and "12%"
// gives "12". The JSON form wants this spelling next to the value.
std::string NumberRepr(const CssToken& token) {
    const std::string& s = token.GetTextRef();
    std::size_t end = 0;
    if (end < s.size() && (s[end] == '+' || s[end] == '-'))
        ++end;
    while (end < s.size() && ((s[end] >= '0' && s[end] <= '9') || s[end] == '.'))
        ++end;
    // In a dimension the "e" is left to the unit, as in "2em", so an exponent is taken from
    // numbers and percentages only. "1e3" gives "1e3"; the sign after the "e" is optional.
    if (end + 1 < s.size() && (s[end] == 'e' || s[end] == 'E') && token.id != T::DIMENSION) {
        std::size_t e = end + 1;
        if (e < s.size() && (s[e] == '+' || s[e] == '-'))
            ++e;
        while (e < s.size() && s[e] >= '0' && s[e] <= '9')
            ++e;
        end = e;
    }
    return s.substr(0, end);
}

json Numeric(const char* kind, const CssToken& token) {
    const std::string repr = NumberRepr(token);
    // Decided by the spelling and not by the value: "1" is an integer, "1.0" and "1e3" are not.
    const bool integer = repr.find_first_of(".eE") == std::string::npos;
    json node = {kind, repr, token.number, integer ? "integer" : "number"};
    if (token.id == T::DIMENSION)
        node.push_back(token.unit);
    return node;
}

// Text shorter than count comes back whole; without the check the unsigned subtraction would wrap
// round.
std::string WithoutLast(const std::string& text, std::size_t count) {
    return text.size() >= count ? text.substr(0, text.size() - count) : text;
}

// Tokens to the nested component values of the JSON form.
json Components(const std::string& text) {
    CCssScanner scanner(text, nullptr);
    // stack[0] is the top-level list, and each open bracket or function adds an array on top that
    // collects its contents. closers holds the closing token for each of these, so it is one entry
    // shorter than stack.
    std::vector<json> stack(1, json::array());
    std::vector<int> closers;
    CssLocation location;
    for (;;) {
        CssToken token = scanner.NextToken(location);
        const int id = token.id;
        if (id == T::END)
            break;
        const std::string value = token.GetText();
        json node;
        if (id == '(' || id == '[' || id == '{') {
            stack.push_back(json::array({id == '(' ? "()" : id == '[' ? "[]" : "{}"}));
            closers.push_back(id == '(' ? ')' : id == '[' ? ']' : '}');
            continue;
        }
        if (CCssScanner::IsFunctionToken(id) || id == T::HAS_FUNC) {
            // This token goes into the list as one string and opens no level, so it must not add
            // an entry to closers. The other function tokens end in "(", which is cut off to get
            // the name.
            if (id == T::IE_FILTER) {
                node = value;
            } else {
                stack.push_back(json::array({"function", WithoutLast(value, 1)}));
                closers.push_back(')');
                continue;
            }
        } else if ((id == ')' || id == ']' || id == '}') && !closers.empty() && closers.back() == id) {
            // The finished block moves from the top of the stack into the list around it. It is
            // copied before pop_back, which destroys the original.
            json done = stack.back();
            stack.pop_back();
            closers.pop_back();
            stack.back().push_back(done);
            continue;
        } else if (id == ')' || id == ']' || id == '}') {
            // A closer that does not match the innermost open block is an error node inside that
            // block, and the block stays open: in "(]" the "]" lands in the "()" array.
            node = json::array({"error", std::string(1, static_cast<char>(id))});
        } else if (id == T::IDENT) {
            node = json::array({"ident", value});
        } else if (CCssScanner::IsAtKeywordToken(id) || id == T::LAYER_SYM || id == T::PROPERTY_SYM) {
            node = json::array({"at-keyword", value.substr(1)});
        } else if (id == T::HASH) {
            const std::string name = value.substr(1);
            // The check needs the spelling before escapes are resolved. "#\31" starts with an
            // escape and is an id, while its resolved name "1" would not start an identifier.
            const std::string raw = token.text.substr(1);
            const bool isId = CssWouldStartIdentifier(raw.data(), static_cast<std::int32_t>(raw.size()));
            node = json::array({"hash", name, isId ? "id" : "unrestricted"});
        } else if (id == T::STRING) {
            node = json::array({"string", value});
        } else if (id == T::BAD_STRING) {
            node = json::array({"error", "bad-string"});
        } else if (id == T::URI) {
            node = json::array({"url", value});
        } else if (id == T::BAD_URI) {
            node = json::array({"error", "bad-url"});
        } else if (id == T::NUMBER) {
            node = Numeric("number", token);
        } else if (id == T::PERCENTAGE) {
            node = Numeric("percentage", token);
        } else if (id == T::DIMENSION) {
            node = Numeric("dimension", token);
        } else if (id == T::S) {
            node = " ";
        } else {
            node = token.text;
        }
        stack.back().push_back(node);
    }
    // Blocks still open at the end are closed from the innermost outwards, so "(a" gives the same
    // nodes as "(a)".
    while (stack.size() > 1) {
        json done = stack.back();
        stack.pop_back();
        stack.back().push_back(done);
    }
    return stack[0];
}

struct Departure {
    const char* file;
    int index;  // the case's number in its file, from 0
    // Printed when the case starts to match, to help decide whether to drop the entry.
    const char* reason;
};

// Where this scanner differs from the newer syntax by design.
const Departure kDepartures[] = {
#include "CssParsingTestsDepartures.inc"
};

// The file is a flat array in which input and expected result alternate, so the case number is the
// position divided by two: case 3 is at positions 6 and 7. With oneValue the input must hold a
// single component value.
void CheckFile(const char* file, bool oneValue) {
    const json cases = Load(file);
    std::map<int, std::string> listed;
    for (const Departure& d : kDepartures) {
        if (std::string(d.file) == file)
            listed[d.index] = d.reason;
    }
    for (std::size_t i = 0; i + 1 < cases.size(); i += 2) {
        const int index = static_cast<int>(i / 2);
        const std::string input = cases[i].get<std::string>();
        json actual = Components(input);
        if (oneValue) {
            // White space is dropped at the top level only; inside blocks it stays. One remaining
            // node is the result itself, none becomes the "empty" error and several become
            // "extra-input".
            json trimmed = json::array();
            for (const json& node : actual) {
                if (node != " ")
                    trimmed.push_back(node);
            }
            actual = trimmed.size() == 1 ? trimmed[0] : trimmed.empty() ? json(json::array({"error", "empty"})) : json(json::array({"error", "extra-input"}));
        }
        const bool matches = actual == cases[i + 1];
        auto it = listed.find(index);
        if (it == listed.end()) {
            EXPECT_TRUE(matches) << file << " #" << index << " " << json(input).dump() << "\n  expected "
                                 << cases[i + 1].dump() << "\n  actual   " << actual.dump();
        } else {
            EXPECT_FALSE(matches) << file << " #" << index << " now matches; drop it from the list (" << it->second
                                  << ")";
        }
    }
}

TEST(CssParsingTestsTest, ComponentValueLists) {
    CheckFile("component_value_list.json", false);
}

TEST(CssParsingTestsTest, OneComponentValue) {
    CheckFile("one_component_value.json", true);
}

TEST(CssParsingTestsTest, StyleSheetEncodings) {
    const json cases = Load("stylesheet_bytes.json");
    testsupport::CTempFolder folder("css-bytes");
    const std::set<int> departures = {
        20,  // a header label with white space around it names no encoding here
    };
    for (std::size_t i = 0; i + 1 < cases.size(); i += 2) {
        const int index = static_cast<int>(i / 2);
        const json& input = cases[i];
        std::string bytes;
        // css_bytes holds each byte as the character with that number, and the JSON library hands
        // the string out as UTF-8. The lambda turns it back into numbers below 256, which the loop
        // body then appends as single bytes.
        for (char32_t c : [&] {
                 std::u32string out;
                 const std::string utf8 = input["css_bytes"].get<std::string>();
                 for (std::size_t k = 0; k < utf8.size();) {
                     unsigned char b = static_cast<unsigned char>(utf8[k]);
                     if (b < 0x80) {
                         out += b;
                         ++k;
                     } else {
                         // Bytes from 0x80 up take two in UTF-8. For 0xE9, stored as C3 A9, this
                         // gives (0x03 << 6) | 0x29 = 0xE9.
                         out += static_cast<char32_t>(((b & 0x1F) << 6) | (utf8[k + 1] & 0x3F));
                         k += 2;
                     }
                 }
                 return out;
             }())
            bytes += static_cast<char>(c);
        const fs::path path = folder.Path() / ("case" + std::to_string(index) + ".css");
        {
            // The inner scope closes the file before the scanner opens it, and binary mode keeps
            // line breaks from being translated, which would alter the bytes under test.
            std::ofstream out(path, std::ios::binary);
            out << bytes;
        }
        // A key that is absent or null gives 0, which stands for no encoding named from that side.
        auto label = [&](const char* key) {
            return input.contains(key) && input[key].is_string()
                       ? GetCharsetFromLabel(input[key].get<std::string>().c_str(), nullptr)
                       : 0;
        };
        std::unique_ptr<CCssScanner> scanner(
            CCssScanner::CreateFromFile(path.wstring().c_str(), label("protocol_encoding"),
                                        label("environment_encoding"), nullptr));
        // The expected name goes through the same lookup as the labels, so numbers are compared
        // and different labels of one encoding count as equal.
        const std::int32_t expected = GetCharsetFromLabel(cases[i + 1][1].get<std::string>().c_str(), nullptr);
        if (departures.count(index))
            EXPECT_NE(scanner->charset, expected) << "#" << index << " now matches";
        else
            EXPECT_EQ(scanner->charset, expected) << "#" << index << " " << input.dump();
    }
}

}  // namespace
