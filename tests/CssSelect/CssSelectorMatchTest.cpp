// Matching selectors against DOMs that the HTML5 validator builds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "../Html/Html5TestSupport.h"
#include "CssSelectorTestSupport.h"

using namespace html5test;
using namespace cssselecttest;

namespace {

[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("css-selector-match-test", {}, testsupport::Resources::Shipped), true);

class CssSelectorMatchTest : public Html5Fixture {
protected:
    std::unique_ptr<CValidator> LoadBody(const std::string& body) {
        static int n = 0;
        return Load(Page("select" + std::to_string(n++) + ".html",
                         "<!DOCTYPE html><html><head><title>t</title></head><body>" + body + "</body></html>"));
    }
};

std::string ReadFixture(const std::string& name) {
    std::ifstream in(std::filesystem::path(ZEN_FIXTURES_DIR) / "css-select" / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A name for an element in failure messages and deviation lists: its id, or
// its parent's name and its place.
std::string KeyOf(Element& element) {
    UtfString id;
    if (element.GetAttribute(L"id", id))
        return "#" + std::string(id.begin(), id.end());
    if (!element.m_parent)
        return std::string(element.m_localName.View());
    return KeyOf(*element.m_parent) + "/" + std::string(element.m_localName.View()) + "[" +
           std::to_string(element.m_index) + "]";
}

TEST_F(CssSelectorMatchTest, DirectAndXPathAnswersAgree) {
    std::vector<std::string> sheet;
    {
        std::istringstream lines(ReadFixture("agreement.txt"));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line[0] != '#')
                sheet.push_back(line);
    }
    ASSERT_GE(sheet.size(), 200u);
    std::vector<std::unique_ptr<Complex>> selectors;
    for (const std::string& text : sheet) {
        selectors.push_back(Build(text));
        ASSERT_TRUE(selectors.back()) << text;
    }

    std::set<std::string> disagreements;
    std::size_t decided = 0;
    for (const char* name : {"forms.html", "links.html", "table.html"}) {
        auto owner = Load(Page(std::string("agree-") + name, ReadFixture(name)));
        WrappedDom dom(owner->GetDocument().SelectSingleNode(L"/doc/html"));
        for (Element* element : dom.All()) {
            // The walk's first element has no parent in its wrapper but
            // siblings in the DOM; the sibling tests read the two differently.
            if (!element->m_parent)
                continue;
            Context context;
            FillAncestorFilter(context, *element);
            for (std::size_t i = 0; i < selectors.size(); ++i) {
                const int quick = selectors[i]->QuickMatch(context, *element);
                if (quick == 1)
                    continue;
                ++decided;
                const bool xpath = selectors[i]->EvaluateXPath(*element);
                if (xpath != (quick == 2))
                    disagreements.insert(sheet[i] + " @ " + KeyOf(*element) + (xpath ? " xpath" : " direct"));
            }
        }
    }
    EXPECT_GT(decided, 10000u);

    // Where the two readings differ by design.
    const std::set<std::string> allowed = {
        // The direct test does not look at an enclosing disabled fieldset for
        // controls; the XPath forms do (up to a legend).
        ":disabled @ #b-inner xpath",
        ":disabled @ #in-fs xpath",
        "input:disabled @ #in-fs xpath",
        ":enabled @ #b-inner direct",
        ":enabled @ #in-fs direct",
        "button:enabled @ #b-inner direct",
        "input:enabled @ #in-fs direct",
        "input:not(:disabled) @ #in-fs direct",
        // The direct test tries the host itself, the XPath form its ancestors only.
        ":host-context(.dark) @ #host direct",
        // Any negative tabindex takes an element out of focus directly; the
        // XPath form knows only -1.
        ":focus @ #tab-2 xpath",
        ":focus-visible @ #tab-2 xpath",
        "div:focus @ #tab-2 xpath",
        ":is(:focus) @ #tab-2 xpath",
        // A range with "*" is a substring test directly; the XPath form compares
        // the range as written.
        ":lang(*-at) @ #a3 direct",
        ":lang(*-us) @ #li5 direct",
    };
    std::string unexpected, missing;
    for (const std::string& line : disagreements)
        if (!allowed.count(line))
            unexpected += line + "\n";
    for (const std::string& line : allowed)
        if (!disagreements.count(line))
            missing += line + "\n";
    EXPECT_EQ(unexpected, "") << "answers that differ";
    EXPECT_EQ(missing, "") << "listed deviations that now agree";
}

}  // namespace
