// The ARIA vocabulary and the role of an element, on DOMs the page check makes.
#include <fstream>
#include <set>
#include <sstream>

#include "AccTestSupport.h"
#include "Analysis/AccAriaTables.h"

using namespace acctest;

namespace {

// Names of a list from the WAI-ARIA 1.2 data: first field; abstract ones apart.
std::set<std::string> AriaNames(const char* file, bool abstract) {
    std::ifstream in(std::string(ZEN_THIRD_PARTY_DIR) + "/wai-aria-1.2/" + file);
    std::set<std::string> names;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name, rest;
        std::getline(fields, name, '\t');
        std::getline(fields, rest);
        // The mark is looked for only after the first tab, so a role's own name cannot set it off.
        // Comparing with the flag lets one loop return either the marked names or the unmarked
        // ones.
        if ((rest.find("abstract") != std::string::npos) == abstract) names.insert(name);
    }
    return names;
}

TEST(AccAriaTables, CountsOfTheTables) {
    std::set<std::int32_t> ids;
    for (const auto& role : acctables::kRoleNames) ids.insert(role.id);
    EXPECT_EQ(acctables::kRoleNames.size(), 104u);
    // Two fewer ids than rows, because names can share an id: "img" and "image" both stand for 69,
    // "presentation" and "none" both for 80.
    EXPECT_EQ(ids.size(), 102u);
    EXPECT_EQ(acctables::kAriaAttributes.size(), 53u);
    std::set<std::string_view> keys;
    for (const auto& key : acctables::kImplicitRoles) keys.insert(key.name);
    EXPECT_EQ(keys.size(), 95u);
    // As many rows as distinct keys, so no key is listed twice.
    EXPECT_EQ(acctables::kImplicitRoles.size(), 95u);
    int owned = 0;
    // Walks the ids from 0 to 129, including ones that have no name, so a role wrongly counted as
    // owned shows up in the total.
    for (std::int32_t role = 0; role < 130; ++role) owned += CAccAria::IsOwnedRole(role) ? 1 : 0;
    EXPECT_EQ(owned, 15);
}

TEST(AccAriaTables, AgreeWithWaiAria12) {
    const std::set<std::string> concrete = AriaNames("roles.txt", false);
    // Stops here when the data file could not be read; the loops below would otherwise pass over
    // an empty set.
    ASSERT_GT(concrete.size(), 80u);
    for (const std::string& role : concrete) {
        const std::int32_t id = CAccAria::GetRoleId(role.c_str());
        // 1 is the answer for a name that is not recognised, as "Button" shows in the lookups
        // below, and a concrete role must not land on 3 to 16 either.
        EXPECT_TRUE(id != 1 && (id < 3 || id > 16)) << role << " " << id;
    }
    for (const std::string& role : AriaNames("roles.txt", true))
        EXPECT_TRUE(CAccAria::IsKnownRole(role.c_str())) << role;

    std::set<std::string> expected = AriaNames("states-properties.txt", false);
    ASSERT_EQ(expected.size(), 48u);
    // Attributes that our table has beyond the 1.2 list: 48 and these 5 make the 53 counted in the
    // test above.
    for (const char* later : {"aria-braillelabel", "aria-brailleroledescription", "aria-colindextext",
                              "aria-description", "aria-rowindextext"})
        expected.insert(later);
    std::set<std::string> ours;
    for (const auto& name : acctables::kAriaAttributes) {
        ours.insert(std::string(name));
        EXPECT_TRUE(CAccAria::IsAriaAttribute(std::string(name).c_str()));
    }
    EXPECT_EQ(ours, expected);
    // Near misses: a misspelling of aria-labelledby, and a valid name in capitals, since the
    // lookup is case-sensitive.
    EXPECT_FALSE(CAccAria::IsAriaAttribute("aria-labeledby"));
    EXPECT_FALSE(CAccAria::IsAriaAttribute("ARIA-LABEL"));
}

TEST(AccAriaTables, RoleNamesAndLookups) {
    EXPECT_STREQ(CAccAria::GetRoleName(69), "image");
    EXPECT_STREQ(CAccAria::GetRoleName(80), "none");
    EXPECT_STREQ(CAccAria::GetRoleName(1), "");
    EXPECT_STREQ(CAccAria::GetRoleName(118), "");
    EXPECT_STREQ(CAccAria::GetRoleName(30), "");
    EXPECT_STREQ(CAccAria::GetRoleName(84), "separator");
    EXPECT_EQ(CAccAria::GetRoleId("img"), 69);
    EXPECT_EQ(CAccAria::GetRoleId("presentation"), 80);
    EXPECT_EQ(CAccAria::GetRoleId("Button"), 1);
    // Each id must have a name that leads back to it. Where two names share an id only one is
    // returned: 69 gives "image", never "img".
    for (const auto& role : acctables::kRoleNames)
        EXPECT_EQ(CAccAria::GetRoleId(CAccAria::GetRoleName(role.id)), role.id) << role.name;

    UtfString token = Utf("kept");
    // The first usable token wins: "foo button" skips "foo" and gives 18. A value without tokens
    // gives 0, one whose tokens are all unusable gives 1, and in both cases the output token is
    // left as it was. Tabs and form feeds separate tokens too.
    const struct {
        const char* value;
        std::int32_t id;
        const char* token;
    } kCases[] = {{"region presentation", 101, "region"},
                  {"widget link", 21, "link"},
                  {"foo button", 18, "button"},
                  {"  ", 0, "kept"},
                  {"", 0, "kept"},
                  {"Button", 1, "kept"},
                  {"\tslider\f", 31, "slider"},
                  {"roletype window", 1, "kept"}};
    for (const auto& c : kCases) {
        // Set again for each case, so that a token left over from the case before cannot pass for
        // an untouched one.
        token = Utf("kept");
        EXPECT_EQ(CAccAria::ParseRoleAttribute(Utf(c.value), token), c.id) << c.value;
        EXPECT_EQ(Str(token), c.token) << c.value;
    }

    EXPECT_TRUE(CAccAria::IsLabelInName(Utf("Go"), Utf("Go to page")));
    EXPECT_FALSE(CAccAria::IsLabelInName(Utf("Find"), Utf("Search")));
    // A one-letter label passes even though the name lacks it, and so does an empty label.
    EXPECT_TRUE(CAccAria::IsLabelInName(Utf("x"), Utf("y")));
    EXPECT_TRUE(CAccAria::IsLabelInName(Utf(""), Utf("y")));
    // Case and punctuation do not count: the words "send now" are found in "please SEND NOW".
    EXPECT_TRUE(CAccAria::IsLabelInName(Utf("Send, now!"), Utf("please SEND NOW")));
    EXPECT_TRUE(CAccAria::IsAllowedOwnedRole(43, 18));
    EXPECT_TRUE(CAccAria::IsAllowedOwnedRole(41, 67));
    EXPECT_TRUE(CAccAria::IsAllowedOwnedRole(41, 84));
    EXPECT_FALSE(CAccAria::IsAllowedOwnedRole(73, 67));
    EXPECT_FALSE(CAccAria::IsAllowedOwnedRole(66, 74));

    EXPECT_EQ(NormalizeAccChar(0xA0), 0x20u);
    EXPECT_EQ(NormalizeAccChar(0x3000), 0x20u);
    // 0 means that the character is dropped. The zero-width space goes this way, while the
    // zero-width non-joiner 0x200C is kept.
    EXPECT_EQ(NormalizeAccChar(0xFEFF), 0u);
    EXPECT_EQ(NormalizeAccChar(0x200B), 0u);
    EXPECT_EQ(NormalizeAccChar(0x200C), 0x200Cu);
    // The zero-width space and the byte order mark vanish, the two no-break spaces and the blank
    // after them become one space, and the ends are trimmed. The control character 0x01 is not
    // white space and stays.
    EXPECT_EQ(Str(CAccAria::NormalizeText(Utf("\xE2\x80\x8B  a\xC2\xA0\xC2\xA0 b\xEF\xBB\xBF \x01 "))), "a b \x01");
    // Bytes that are not valid UTF-8 pass through unchanged.
    EXPECT_EQ(Str(CAccAria::NormalizeText(Utf("x\xFF\xE2\x80 y"))), "x\xFF\xE2\x80 y");
}

class AccRoles : public AccFixture {};

TEST_F(AccRoles, RolesOfHtmlElements) {
    FixtureDom("roles.html");
    // Two rows report a conflict, "presbutton" and "focusalt", and both keep a real role (18 and
    // 69). "nullalt" becomes "none" without one. Ids 1 and 118 have no name, hence the empty
    // strings.
    const struct {
        const char* id;
        std::int32_t role;
        bool conflict;
        const char* name;
    } kCases[] = {
        {"region", 101, false, "region"},   {"widgetlink", 21, false, "link"}, {"foobutton", 18, false, "button"},
        {"presbutton", 18, true, "button"}, {"nullalt", 80, false, "none"},    {"focusalt", 69, true, "image"},
        {"plain", 66, false, "generic"},    {"emptyhref", 21, false, "link"},  {"linkhref", 1, false, ""},
        {"notype", 36, false, "textbox"},   {"svglink", 21, false, "link"},    {"svgtext", 118, false, ""},
    };
    for (const auto& c : kCases) {
        // Starts as the opposite of what is expected, so a call that never writes the flag fails.
        bool conflict = !c.conflict;
        const std::int32_t role = CAccAria::GetElementRole(ById(c.id), conflict);
        EXPECT_EQ(role, c.role) << c.id;
        EXPECT_EQ(conflict, c.conflict) << c.id;
        EXPECT_STREQ(CAccAria::GetRoleName(role), c.name) << c.id;
    }
}

TEST_F(AccRoles, RolesAsWrittenInXhtml) {
    FixtureDom("roles.xhtml", "application/xml");
    bool conflict = true;
    EXPECT_EQ(CAccAria::GetElementRole(ById("capital"), conflict), 66);
    EXPECT_FALSE(conflict);
    EXPECT_EQ(CAccAria::GetElementRole(ById("blank"), conflict), 66);
    UtfString token;
    UtfString value;
    ASSERT_TRUE(ById("capital").GetAttribute(L"role", value));
    // The attribute alone parses to 1 here and to 0 for "blank", yet both elements got role 66
    // above: neither result counts as a role the page has set, and the element falls back to
    // "generic".
    EXPECT_EQ(CAccAria::ParseRoleAttribute(value, token), 1);
    ASSERT_TRUE(ById("blank").GetAttribute(L"role", value));
    EXPECT_EQ(CAccAria::ParseRoleAttribute(value, token), 0);
    EXPECT_EQ(CAccAria::GetElementRole(ById("checkbox"), conflict), 1);
}

TEST_F(AccRoles, PresentationalOrHidden) {
    FixtureDom("roles.html");
    // The mark is put on "cssparent", while the element asked about below is "incss".
    ById("cssparent").SetAttribute(L"qvx-css-hidden", "1");
    EXPECT_TRUE(CAccAria::IsPresentationalOrHidden(ById("inhidden"), false));
    EXPECT_TRUE(CAccAria::IsPresentationalOrHidden(ById("incss"), false));
    EXPECT_FALSE(CAccAria::IsPresentationalOrHidden(ById("shown"), false));
    EXPECT_TRUE(CAccAria::IsPresentationalOrHidden(ById("nullalt"), false));
    // True although the role test above resolves this element to button, with a conflict.
    EXPECT_TRUE(CAccAria::IsPresentationalOrHidden(ById("presbutton"), false));
    // The second argument alone decides for "nav". It does not make everything presentational:
    // "region" and "linkhref" stay false with it.
    EXPECT_TRUE(CAccAria::IsPresentationalOrHidden(ById("nav"), true));
    EXPECT_FALSE(CAccAria::IsPresentationalOrHidden(ById("nav"), false));
    EXPECT_FALSE(CAccAria::IsPresentationalOrHidden(ById("region"), true));
    EXPECT_FALSE(CAccAria::IsPresentationalOrHidden(ById("linkhref"), true));
}

}  // namespace
