// The RELAX NG authors' own test suite: each schema, read through the
// XML-syntax front end, loads or is refused as the suite says, and each
// instance streamed through the kit's steps is valid or invalid as it says.
// The departures are listed by case with their reason; a listed case that
// agrees fails the test, so the list stays exact.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include <libxml/parser.h>

#include "Html/Rnc/RncKit.h"
#include "RngXmlFrontEnd.h"
#include "TestFolders.h"

namespace fs = std::filesystem;

namespace {

// Each case of one XML document has its resources and schema converted to compact syntax, written
// below a numbered folder and loaded with rnl_fn; its instances are then validated from the start
// pattern that load returned. RunCase turns this into an outcome string, and the test compares the
// non-empty outcomes with the departure table in both directions. The loader's hook leaves its
// code in a global that RunCase clears before a load. The flag here exists for its initialiser,
// which runs the library set-up ahead of the tests.
[[maybe_unused]] const bool g_xml = testsupport::UseXmlLibrary();

// Why the kit disagrees, with the case numbers (1-based, document order).
const std::vector<std::pair<const char*, std::vector<int>>> kDepartureGroups = {
    {"XML syntax: a form the test front end does not check",
     {16, 53, 56, 57, 58, 60, 61, 62, 63, 67, 68, 70, 72, 73, 74, 79, 85, 86, 87}},
    {"xml:base is not read by the test front end",
     {100, 101}},
    {"white space before the end tag lets the empty value apply",
     {258}},
    {"a notAllowed start is pattern 0, which the interface keeps for a failed load",
     {373}},
    {"QName values need the instance's namespaces, which the steps do not carry",
     {378, 379, 380}},
};

// Flattens the groups, so that 100 and 101 both lead to the xml:base reason. A number listed twice
// would keep the later reason.
std::map<int, const char*> Departures() {
    std::map<int, const char*> departures;
    for (const auto& [reason, numbers] : kDepartureGroups)
        for (const int number : numbers) departures[number] = reason;
    return departures;
}

// The loader's last error code, for the failure message.
int g_lastLoaderError = 0;
void Quiet(int code, va_list) { g_lastLoaderError = code; }

// The prefix and namespace play no part, since libxml2 keeps only the local name in node->name.
bool IsElement(xmlNodePtr node, const char* name) {
    return node && node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// Skips text and comments between tags. A null node, or one without element children, gives null.
xmlNodePtr FirstElement(xmlNodePtr node) {
    for (xmlNodePtr child = node ? node->children : nullptr; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE) return child;
    return nullptr;
}

// Writes the case's resources (converted) below the folder.
void WriteResources(xmlNodePtr parent, const fs::path& folder) {
    for (xmlNodePtr child = parent->children; child; child = child->next) {
        // White-space text nodes pass through here too; they have no attributes, so the name is
        // empty and neither branch below takes them.
        xmlChar* name = xmlGetProp(child, reinterpret_cast<const xmlChar*>("name"));
        const std::string file = name ? reinterpret_cast<const char*>(name) : "";
        xmlFree(name);
        if (IsElement(child, "dir")) {
            fs::create_directories(folder / file);
            WriteResources(child, folder / file);
        } else if (IsElement(child, "resource")) {
            std::string compact, reason;
            // The file is written even when conversion fails, with the reason as its content, so
            // an include of it finds a file.
            if (!rngxml::ToCompact(FirstElement(child), compact, reason)) compact = "@ not a schema: " + reason;
            // The temporary stream closes at the end of the statement, so the text is on disk
            // before a schema that includes it is loaded.
            std::ofstream(folder / file) << compact;
        }
    }
}

// Keeps document order through nested suites, because a case's position is its number: departure
// 258 is cases[257].
void CollectCases(xmlNodePtr node, std::vector<xmlNodePtr>& cases) {
    for (xmlNodePtr child = node->children; child; child = child->next) {
        if (IsElement(child, "testCase")) cases.push_back(child);
        else if (IsElement(child, "testSuite")) CollectCases(child, cases);
    }
}

// "" when the kit agrees with the case, else what went the other way.
std::string RunCase(xmlNodePtr test, const fs::path& folder) {
    fs::create_directories(folder);
    WriteResources(test, folder);
    // Stays 0 when conversion fails, so a schema the front end cannot convert counts as refused,
    // which agrees with an "incorrect" case.
    std::int32_t start = 0;
    bool expectCorrect = false;
    std::string outcome;
    for (xmlNodePtr child = test->children; child; child = child->next) {
        if (IsElement(child, "correct") || IsElement(child, "incorrect")) {
            expectCorrect = IsElement(child, "correct");
            std::string compact, reason;
            const bool converted = rngxml::ToCompact(FirstElement(child), compact, reason);
            if (converted) {
                std::ofstream(folder / "schema.rnc") << compact;
                g_lastLoaderError = 0;
                start = rnl_fn((folder / "schema.rnc").string().c_str());
            }
            if ((start > 0) != expectCorrect) {
                if (!expectCorrect) return "took an incorrect schema";
                char code[32];
                std::snprintf(code, sizeof code, "%#x", g_lastLoaderError);
                return "refused a correct schema (" + (converted ? std::string("code ") + code : reason) + ")";
            }
        } else if ((IsElement(child, "valid") || IsElement(child, "invalid")) && start > 0) {
            const bool valid = rngxml::Validate(start, FirstElement(child));
            // A wrong verdict does not stop the loop, so the last disagreeing instance is the one
            // reported; a wrong schema verdict returns at once.
            if (valid != IsElement(child, "valid"))
                outcome = valid ? "took an invalid instance" : "refused a valid instance";
        }
    }
    return outcome;
}

}  // namespace

TEST(RelaxNgSuite, VerdictsAgreeExceptListedDepartures) {
    const fs::path suite = fs::path(ZEN_THIRD_PARTY_DIR) / "relaxng-suite" / "suite.xml";
    if (!fs::exists(suite)) {
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true") FAIL() << "missing " << suite;
        GTEST_SKIP() << "no " << suite;
    }
    xmlDocPtr doc = xmlReadFile(suite.string().c_str(), nullptr, XML_PARSE_NOENT | XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr);
    std::vector<xmlNodePtr> cases;
    CollectCases(xmlDocGetRootElement(doc), cases);
    // The departures are case numbers, so a suite of another size would shift them.
    EXPECT_EQ(cases.size(), 385u);

    const RnvErrorHook savedLoader = rnl_verror_handler;
    rnl_verror_handler = Quiet;
    testsupport::CTempFolder folder("zen-relaxng-suite");
    std::map<int, std::string> disagreements;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        rnl_clear();
        // One folder per case keeps equally named resources apart.
        const std::string outcome = RunCase(cases[i], folder.Path() / std::to_string(i + 1));
        if (!outcome.empty()) disagreements[static_cast<int>(i + 1)] = outcome;
    }
    rnl_clear();
    rnl_verror_handler = savedLoader;
    // The case nodes point into this document, so it is freed only after the loop; the comparison
    // below needs just numbers and strings.
    xmlFreeDoc(doc);

    const std::map<int, const char*> departures = Departures();
    for (const auto& [number, outcome] : disagreements)
        EXPECT_TRUE(departures.count(number)) << "case " << number << ": " << outcome;
    for (const auto& [number, reason] : departures)
        EXPECT_TRUE(disagreements.count(number)) << "case " << number << " agrees now (" << reason << ")";
    std::cout << disagreements.size() << " departures of " << cases.size() << " cases\n";
}
