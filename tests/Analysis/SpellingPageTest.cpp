// Spelling and text classification end to end: HTML pages served from
// 127.0.0.1, fetched with libcurl, checked by the HTML5 validator under the
// bundled rule set and the shipped dictionaries; misspellings are read from
// the DOM the check built and from the page's issues.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Analysis/TextAnalysis.h"
#include "BundledRules.h"
#include "Crawl/Issue.h"
#include "Crawl/LocData.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "CrawlFixture.h"
#include "CrawlTestEnv.h"
#include "Foundation/TextConvert.h"
#include "Linux/Thread.h"
#include "Linux/XmlDoc.h"
#include "LoopbackServer.h"
#include "MinimalBrowserControl.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleSet.h"
#include "TestFolders.h"
#include "ViewSourcePages.h"

using loopback::CLoopbackServer;
using loopback::Reply;

namespace {

[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("spelling-page", {}, testsupport::Resources::Shipped), true);

const char* const kPage =
    "<!DOCTYPE html>\n<html><head><title>Untitled Document</title></head><body>\n"
    "<p>The colour of teh sky.</p>\n"
    "<p lang=\"xx\">Ceci nest pas une phrase anglaise.</p>\n"
    "</body></html>\n";

struct Error {
    std::string word;
    std::string line;
    std::string column;
    bool operator==(const Error& other) const {
        return word == other.word && line == other.line && column == other.column;
    }
};

std::ostream& operator<<(std::ostream& out, const Error& error) {
    return out << error.word << "@" << error.line << ":" << error.column;
}

class SpellingPageTest : public crawltest::CCrawlFixture<crawltest::CTransferStartControl> {
protected:
    static void SetUpTestSuite() {
        CCrawlFixture::SetUpTestSuite();
        CTextAnalysis::Init();
    }

    void SetUp() override {
        CCrawlFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(bundledrules::LoadIntoRuleSet());
        m_spelling = CPrefs::Global().m_spellingLanguage.m_value;
        CPrefs::Global().m_spellingLanguage.m_value = L"en-us";
        m_server.Serve("/", Reply::Text("text/html; charset=utf-8", kPage));
    }
    void TearDown() override {
        CPrefs::Global().m_spellingLanguage.m_value = m_spelling;
        CCrawlFixture::TearDown();
        g_theRuleSet.Clear();
    }

    static std::string Attribute(const CXmlNode& node, const char* name) {
        xmlChar* value = xmlGetProp(node.GetNode(), reinterpret_cast<const xmlChar*>(name));
        std::string text = value ? reinterpret_cast<const char*>(value) : "";
        xmlFree(value);
        return text;
    }

    // The words of the spelling-error children; their positions, kept in the
    // nodes rather than the copy, reach the issues below.
    std::vector<std::string> SpellingErrors(const wchar_t* path) {
        std::vector<std::string> words;
        const CXmlNodeList nodes(m_dom, path);
        for (long i = 0; i < nodes.GetCount(); ++i)
            words.push_back(Attribute(nodes.GetItem(i), "word"));
        return words;
    }

    CLoopbackServer m_server;
    viewsource::CEchoTemplates m_echo;
    WideString m_spelling;
    CXmlDoc m_dom;
};

}  // namespace

TEST_F(SpellingPageTest, MisspellingsBecomeChildrenAndIssuesAndTheTitleIsAPlaceholder) {
    const std::string url = m_server.HttpUrl("/");
    ASSERT_TRUE(crawltest::CrawlWithin(url));
    CPage* page = crawltest::FindPage(url);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(viewsource::LoadEchoedDom(page, m_dom));

    EXPECT_EQ(SpellingErrors(L"/doc//p[1]/qvx-spelling-error"), (std::vector<std::string>{"colour", "teh"}));
    // Text in a language without a dictionary is neither counted nor checked.
    EXPECT_EQ(SpellingErrors(L"/doc//p[2]/qvx-spelling-error"), std::vector<std::string>{});
    EXPECT_EQ(SpellingErrors(L"//qvx-spelling-error").size(), 2u);
    const CXmlNode title = m_dom.SelectSingleNode(L"/doc/html/head/title");
    ASSERT_FALSE(title.IsNull());
    EXPECT_EQ(Attribute(title, "qvx-text-classification"), "placeholder ");

    // One issue per rule; each place carries its word as the detail.
    std::map<std::string, std::vector<Error>> issues;
    {
        CThreadLock guard(g_theWeb.GetMutex());
        for (const CIssue& issue : page->GetIssues()) {
            if (!issue.GetRule()) continue;
            for (LocationKey key : issue.GetLocations()) {
                CLocData data;
                issue.GetLocation(key, data);
                issues[issue.GetRule()->m_ruleId].push_back(
                    {UtfAsString(data.GetText()), std::to_string(GetLocationLine(key)),
                     std::to_string(GetLocationColumn(key) & 0xFFFFFFF)});
            }
        }
    }
    // The paragraph starts at line 3, column 1; the words are 4 and 14
    // characters into its text.
    EXPECT_EQ(issues["ErrSpellingError"], (std::vector<Error>{{"colour", "3", "5"}, {"teh", "3", "15"}}));
    EXPECT_EQ(issues["SeoTitlePlaceholder"].size(), 1u);
}
