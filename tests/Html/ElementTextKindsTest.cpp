// Element names to text kinds.
#include <gtest/gtest.h>

#include <string>

#include "Html/HtmlValidator.h"

namespace {

// The whole name has to match, case included: "a" gives 1025, while "A", "navx" and the empty name
// give 769, the value span has too. Both overloads must agree on each row.
TEST(ElementTextKindsTest, KindsByExactName) {
    const struct {
        const char* name;
        std::int32_t kind;
    } cases[] = {
        {"a", 1025},   {"A", 769},      {"nav", 512},   {"ol", 769},     {"legend", 1793}, {"", 769},
        {"script", 0}, {"textarea", 0}, {"xmp", 0},     {"th", 1537},    {"title", 2305},  {"head", 3585},
        {"html", 3585}, {"p", 513},     {"figcaption", 513}, {"h6", 1281}, {"video", 2049}, {"span", 769},
        {"button", 1793}, {"dd", 769},  {"body", 513},  {"navx", 769},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CHtmlValidator::GetElementFlags(c.name), c.kind) << c.name;
        EXPECT_EQ(CHtmlValidator::GetElementFlags(std::string(c.name)), c.kind) << c.name;
    }
    // The string overload must go by the length. Stopping at the zero byte would read the name as
    // "a" and give 1025.
    EXPECT_EQ(CHtmlValidator::GetElementFlags(std::string("a\0b", 3)), 769);
    // A null pointer is a permitted argument and counts like the empty name.
    EXPECT_EQ(CHtmlValidator::GetElementFlags(static_cast<const char*>(nullptr)), 769);
}

}  // namespace
