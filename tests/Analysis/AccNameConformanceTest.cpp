// Accessible names against the web-platform-tests accname cases, each page
// checked with the cascade on as the crawl checks it: every case matches, or
// is listed with the reason (a CSS fact the cascade does not write, or a rule
// of our computation that departs from the later standard).
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <utility>

#include "AccTestSupport.h"
#include "CssCascade/CssEngine.h"
#include "TestFolders.h"

using namespace acctest;

namespace {

// Initialised before main runs the tests, so the private environment is in place for all of them.
// The comma expression turns the call into a value for the constant.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("acc-name-conformance-test", {}, testsupport::Resources::Shipped), true);

// The file and the test name together identify a case. The text in "ours" has to be in collapsed
// form, because it is compared with collapsed output.
struct Departure {
    const char* file;
    const char* testName;
    const char* ours;
    const char* reason;
};

#include "AccNameConformanceDepartures.inc"

// ASCII white space collapsed and trimmed, as the suite compares.
std::string Collapse(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
        if (space) {
            // A space is added only after a character that is not one, so leading white space is
            // lost and at most one space is left at the end to remove: "\t a \n b " gives "a b".
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

class AccNameConformance : public AccFixture {
protected:
    static void SetUpTestSuite() { CCssEngine::Init(); }
    static void TearDownTestSuite() { CCssEngine::Term(); }

    // The page's DOM with the computed-style facts the cascade writes.
    void CascadedDom(const std::string& name, const std::string& markup) {
        // The old tree goes first, since it refers to the document of the validator replaced on
        // the next line.
        m_aria.reset();
        m_owner = std::make_unique<CValidator>();
        // Has to come before LoadDom, which writes the cascade's facts while it loads.
        m_owner->GetCssEngine()->SetEnabled(true);
        m_owner->LoadDom(Page(name, markup), kLoadDomSource);
    }
};

TEST_F(AccNameConformance, WebPlatformCases) {
    const bool verbose = std::getenv("ACC_NAME_VERBOSE") != nullptr;
    std::map<std::pair<std::string, std::string>, const Departure*> listed;
    for (const Departure& d : kDepartures) listed[{d.file, d.testName}] = &d;
    std::set<std::pair<std::string, std::string>> seen;

    const std::filesystem::path folder = std::filesystem::path(ZEN_THIRD_PARTY_DIR) / "wpt-accname" / "name";
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".html") files.push_back(entry.path().filename().string());
    // The order of a directory listing is unspecified; sorting keeps the output the same between
    // runs.
    std::sort(files.begin(), files.end());
    // An exact count, so that a file missing from the suite or new in it is noticed.
    ASSERT_EQ(files.size(), 17u);

    int cases = 0;
    int matched = 0;
    for (const std::string& file : files) {
        CascadedDom(file, html5test::ReadFile((folder / file).string()));
        CAccAria& aria = Tree();
        // The added spaces make "ex" match as a whole word of the class: "ex other" is taken,
        // "example" is not.
        CXmlNodeList examples(
            m_owner->GetDocument(),
            L"//*[ contains(concat(' ', normalize-space(@class), ' '), ' ex ') and @data-expectedlabel ]");
        for (long i = 0; i < examples.GetCount(); ++i) {
            const CXmlElement element(examples.GetItem(i));
            UtfString expected, testName;
            element.GetAttribute(L"data-expectedlabel", expected);
            element.GetAttribute(L"data-testname", testName);
            const CAccAria::AccNode* node = aria.GetNode(element.GetElement());
            UtfString name;
            if (node) {
                name = node->name;
            } else {
                unsigned char used = 0;
                // An element without a node in the tree still has an expected name, so it is
                // computed directly.
                name = CAccAria::NormalizeText(aria.ComputeTextAlternative(element, CAccAria::kAccName, used, 0));
            }
            ++cases;
            const std::string ours = Collapse(Str(name));
            const auto key = std::make_pair(file, Str(testName));
            const auto departure = listed.find(key);
            seen.insert(key);
            // Every case has to agree with the list. A match must not be listed, a mismatch must
            // be, and a listed one must still give exactly the recorded text, so a changed result
            // fails even if it was wrong before. The verbose output is a row in the form of the
            // list, with k in place of the reason.
            if (ours == Collapse(Str(expected))) {
                ++matched;
                EXPECT_EQ(departure, listed.end()) << file << ": \"" << key.second << "\" matches now; unlist it";
            } else if (departure == listed.end()) {
                ADD_FAILURE() << file << ": \"" << key.second << "\" gives \"" << ours << "\", expected \""
                              << Collapse(Str(expected)) << "\"";
                if (verbose)
                    std::cout << "    {\"" << file << "\", \"" << key.second << "\", \"" << ours << "\", k},  // \""
                              << Collapse(Str(expected)) << "\"\n";
            } else {
                EXPECT_EQ(ours, departure->second->ours) << file << ": \"" << key.second << "\"";
            }
        }
    }
    // Catches rows whose case was renamed or removed from the suite, which the loop above would
    // never meet.
    for (const Departure& d : kDepartures)
        EXPECT_TRUE(seen.count({d.file, d.testName})) << "listed case not found: " << d.file << " " << d.testName;
    // Fails if the query stops finding most of the cases, which would otherwise look like success.
    EXPECT_GT(cases, 350);
    EXPECT_GT(matched, cases / 2);
    std::cout << matched << " of " << cases << " cases match\n";
}

}  // namespace
