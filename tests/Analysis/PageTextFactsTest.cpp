// The text facts of a page end to end: a page served as text/html from
// 127.0.0.1, fetched with libcurl by the engine's own control and checked by
// the HTML5 validator; the counts, readability and most frequent words are
// read from the DOM the check built (the copy its source view carries).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Analysis/TextAnalysis.h"
#include "Crawl/Page.h"
#include "CrawlFixture.h"
#include "CrawlTestEnv.h"
#include "Foundation/TextConvert.h"
#include "Linux/XmlDoc.h"
#include "LoopbackServer.h"
#include "MinimalBrowserControl.h"
#include "Prefs/Prefs.h"
#include "TestFolders.h"
#include "ViewSourcePages.h"

using loopback::CLoopbackServer;
using loopback::Reply;

namespace {

// Serves two small pages from a loopback server, crawls them and compares the text facts stored as
// attributes in the checked DOM with expected strings. A test sets the spelling language, crawls,
// reads the attributes of one node into a map and checks the entries it names. The language has to
// be set before the crawl, since the facts are worked out during the page's check. The private
// environment is set up while this variable is initialised, ahead of the test bodies, and the
// variable itself is not read.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("page-text-facts", {}, testsupport::Resources::Shipped), true);

const char* const kFoxPage =
    "<!DOCTYPE html>\n<html><head></head><body><p>The quick brown fox jumps over the lazy dog. Reading long "
    "sentences requires careful attention. We met Anna in Paris.</p></body></html>\n";
const char* const kNineWords =
    "<!DOCTYPE html>\n<html><head></head><body><p>One two three four five six seven eight nine.</p></body></html>\n";

using Facts = std::map<std::string, std::string>;

// The spelling language is a process-wide preference, so each test's change is undone in TearDown.
// The DOM is a member because the attributes are read after the crawl has returned.
class PageTextFactsTest : public crawltest::CCrawlFixture<crawltest::CTransferStartControl> {
protected:
    static void SetUpTestSuite() {
        // This function hides the base one, so the base set-up has to be called by name.
        CCrawlFixture::SetUpTestSuite();
        // The engine's start-up step: the shipped stop list and the word kinds.
        CTextAnalysis::Init();
    }

    void SetUp() override {
        CCrawlFixture::SetUp();
        // A failed ASSERT in the base SetUp leaves only that function, so the failure has to be
        // checked for here before going on.
        if (HasFatalFailure()) return;
        m_spelling = CPrefs::Global().m_spellingLanguage.m_value;
        m_server.Serve("/", Reply::Text("text/html; charset=utf-8", kFoxPage));
        m_server.Serve("/nine", Reply::Text("text/html; charset=utf-8", kNineWords));
    }
    void TearDown() override {
        CPrefs::Global().m_spellingLanguage.m_value = m_spelling;
        CCrawlFixture::TearDown();
    }

    // Crawls the page and keeps the DOM its check built.
    bool Crawl(const std::string& path) {
        const std::string url = m_server.HttpUrl(path);
        // The page is looked up and its DOM loaded only if the crawl ended in time; otherwise
        // m_dom is left untouched.
        return crawltest::CrawlWithin(url) && viewsource::LoadEchoedDom(crawltest::FindPage(url), m_dom);
    }

    // The attributes of the node the path selects.
    Facts Attributes(const wchar_t* path) {
        Facts facts;
        const CXmlNode found = m_dom.SelectSingleNode(path);
        // No match gives an empty map, which ExpectFacts then reports as a missing name.
        if (found.IsNull()) return facts;
        for (xmlAttrPtr attribute = found.GetNode()->properties; attribute; attribute = attribute->next) {
            // libxml2 returns an allocated copy, which is freed below once the map has its own
            // string.
            xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attribute));
            facts[reinterpret_cast<const char*>(attribute->name)] = value ? reinterpret_cast<const char*>(value) : "";
            xmlFree(value);
        }
        return facts;
    }

    static void ExpectFacts(const Facts& facts, const Facts& expected) {
        // Checks the named facts and ignores further attributes. A missing name ends this function
        // but not the calling test.
        for (const auto& [name, value] : expected) {
            const auto found = facts.find(name);
            ASSERT_NE(found, facts.end()) << name;
            EXPECT_EQ(found->second, value) << name;
        }
    }

    CLoopbackServer m_server;
    viewsource::CEchoTemplates m_echo;
    WideString m_spelling;
    CXmlDoc m_dom;
};

// The sentences have 9, 6 and 5 words, which makes 20 words and a longest sentence of 9. The
// paragraph length is counted in sentences, hence 3. Each listed word occurs once, and 1 of 20 is
// the ratio 5. Both fox tests share these values, as they do not depend on the spelling language.
const Facts kFoxCounts = {
    {"qvx-word-count", "20"},         {"qvx-raw-word-count", "20"},  {"qvx-sentence-count", "3"},
    {"qvx-syllable-count", "31"},     {"qvx-proper-noun-count", "2"}, {"qvx-longest-sentence", "9"},
    {"qvx-longest-word", "9"},        {"qvx-longest-paragraph", "3"},
    {"qvx-most-frequent-word1", "sentences"}, {"qvx-most-frequent-word1-count", "1"},
    {"qvx-most-frequent-word1-ratio", "5"},   {"qvx-most-frequent-word2", "requires"},
    {"qvx-most-frequent-word2-count", "1"},   {"qvx-most-frequent-word2-ratio", "5"},
};

}  // namespace

TEST_F(PageTextFactsTest, CountsReadabilityAndFrequentWordsOfAnEnglishPage) {
    CPrefs::Global().m_spellingLanguage.m_value = L"en-us";
    ASSERT_TRUE(Crawl("/"));
    const Facts doc = Attributes(L"/doc");
    ExpectFacts(doc, kFoxCounts);
    // With 20 words, 3 sentences and 31 syllables the usual Flesch formula gives about 68.9; the
    // attribute holds 68.
    ExpectFacts(doc, {{"qvx-flesch-reading-ease", "68"}, {"qvx-gunning-fog", "10"}});
    const Facts paragraph = Attributes(L"/doc//p");
    ExpectFacts(paragraph, {{"qvx-longest-sentence", "9"}, {"qvx-text-type", "513"}, {"qvx-longest-paragraph", "3"}});
}

TEST_F(PageTextFactsTest, WithoutASpellingLanguageTheCountsStayAndReadabilityIsNotMeasured) {
    CPrefs::Global().m_spellingLanguage.m_value = L"";
    ASSERT_TRUE(Crawl("/"));
    const Facts doc = Attributes(L"/doc");
    ExpectFacts(doc, kFoxCounts);
    // 100 and 0 are the values left when readability is not measured, not results for this text.
    ExpectFacts(doc, {{"qvx-flesch-reading-ease", "100"}, {"qvx-gunning-fog", "0"}});
}

TEST_F(PageTextFactsTest, NineWordsAreTooFewToMeasure) {
    CPrefs::Global().m_spellingLanguage.m_value = L"en-us";
    ASSERT_TRUE(Crawl("/nine"));
    const Facts doc = Attributes(L"/doc");
    // The language is set this time, yet the unmeasured values 100 and 0 remain because the text
    // is too short. Word counts are still made: 1 of 9 is 11.1 percent, stored as 11.
    ExpectFacts(doc, {{"qvx-word-count", "9"}, {"qvx-flesch-reading-ease", "100"}, {"qvx-gunning-fog", "0"},
                      {"qvx-most-frequent-word1", "two"}, {"qvx-most-frequent-word3", "six"},
                      {"qvx-most-frequent-word1-ratio", "11"}});
}
