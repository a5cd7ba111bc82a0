// What the HTML5 validator tests share: the five base rules from a fixture,
// pages with a local copy, the page check's DOM, the recorded schema steps.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Check/Validator.h"
#include "Crawl/Issue.h"
#include "Crawl/Link.h"
#include "Crawl/LocData.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "CrawlFixture.h"
#include "CrawlTestEnv.h"
#include "Foundation/StandInJournal.h"
#include "Foundation/TextConvert.h"
#include "Html5SchemaRecorder.h"
#include "Html/Html5Validator.h"
#include "Linux/Thread.h"
#include "LoopbackServer.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleSet.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace html5test {

namespace fs = std::filesystem;

// Sets the process-wide crawl, rule set and preferences to a known state, turns markup into pages
// and converts results into plain values that tests can compare. In Html5Fixture, Page writes the
// markup to a temporary folder and registers the page, Load builds its DOM as the page check does,
// and WalkOf joins both with the recorder. IssuesOf, Text, Count and BodySteps then read the
// outcome. Html5CrawlFixture prepares the same rules and preference for a crawl against a loopback
// server. Both fixtures save the preference in SetUp and put it back in TearDown, so a derived
// fixture has to call both.
inline std::string Narrow(const UtfString& text) { return std::string(text.begin(), text.end()); }

// A file that cannot be opened gives an empty string, so a caller that needs the file has to check
// the result.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using Places = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
using IssueTable = std::map<std::string, Places>;

inline IssueTable IssuesOf(const CValidator& owner) {
    IssueTable table;
    for (const auto& [id, issue] : owner.GetIssueMap()) {
        // The entry is made before its places are read, so a rule reported without a place still
        // counts as present, with an empty list.
        Places& places = table[id];
        for (const LocationKey key : issue.GetLocations())
            places.emplace_back(GetLocationLine(key), GetLocationColumn(key));
    }
    return table;
}

// Every issue the page keeps, by rule, with its places.
inline IssueTable IssuesOf(const CPage* page) {
    IssueTable table;
    for (const CIssue& issue : page->GetIssues()) {
        // Results are keyed by rule id, so an issue without a rule has no key and is left out.
        if (!issue.GetRule()) continue;
        // Several issues of one rule on the page are gathered under a single key, their places in
        // the order met.
        Places& places = table[issue.GetRule()->m_ruleId];
        for (const LocationKey key : issue.GetLocations())
            places.emplace_back(GetLocationLine(key), GetLocationColumn(key));
    }
    return table;
}

// A crawl of a loopback site whose pages go to the HTML5 parser with the
// fixture's five base rules.
class Html5CrawlFixture : public crawltest::CCrawlFixture<crawltest::CTransferStartControl> {
protected:
    void SetUp() override {
        CCrawlFixture::SetUp();
        // Saved before it is overwritten, so that TearDown can give the next test the value found
        // here.
        m_parseHtml5 = CPrefs::Global().m_parseHtml5.m_value;
        CPrefs::Global().m_parseHtml5.m_value = 1;
        // The rule set is shared by the process, so it is emptied first to leave the fixture's
        // rules as the whole set.
        g_theRuleSet.Clear();
        g_theRuleSet.LoadRuleFile(
            Utf8ToWide((fs::path(ZEN_FIXTURES_DIR) / "html5" / "w3c5.rules.xml").string()).c_str());
    }
    void TearDown() override {
        // The crawl is taken down while the preference and the rules are still those that it ran
        // with.
        CCrawlFixture::TearDown();
        CPrefs::Global().m_parseHtml5.m_value = m_parseHtml5;
        g_theRuleSet.Clear();
    }

    loopback::CLoopbackServer m_server;
    std::int64_t m_parseHtml5 = 1;
};

// The recorded steps from the body's start-tag close to its end tag, XHTML
// names shortened to "h:".
inline std::vector<std::string> BodySteps() {
    // Works on copies of the recorded lines, so the recorder's own steps keep their full names.
    std::vector<std::string> all = CHtml5SchemaRecorder::Describe();
    std::vector<std::string> body;
    bool inside = false;
    for (std::string line : all) {
        const std::string xhtml = std::string(kXhtmlNamespace) + ":";
        // Each replacement makes the line shorter and h: does not contain the namespace, so the
        // loop ends. Text that happens to contain the namespace is shortened as well.
        for (std::size_t at; (at = line.find(xhtml)) != std::string::npos;) line.replace(at, xhtml.size(), "h:");
        // The order of these three tests keeps both body lines out: the end is seen before it is
        // added, and the flag is set after the close line has passed. Without a body close the
        // result is empty.
        if (line == "end h:body") break;
        if (inside) body.push_back(line);
        if (line == "close h:body") inside = true;
    }
    return body;
}

// Base of the tests that load single pages without a crawl. It owns the folder and the crawl
// builder; the web, the rule set, the preferences and the recorder are shared by the process and
// are reset here.
class Html5Fixture : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::Reset();
        testhost::SetBrowserControl(nullptr);
        g_theWeb.SetCrawlKind(kCrawlNormal);
        g_theWeb.SetTraverseScope(kScopeEntireSite);
        g_theRuleSet.Clear();
        g_theRuleSet.LoadRuleFile(
            Utf8ToWide((fs::path(ZEN_FIXTURES_DIR) / "html5" / "w3c5.rules.xml").string()).c_str());
        m_parseHtml5 = CPrefs::Global().m_parseHtml5.m_value;
        CPrefs::Global().m_parseHtml5.m_value = 1;
        m_site = m_builder.AddSite("http://site.test/");
        m_start = m_builder.AddStartPage(m_site);
        // The recorder runs by default. Fixtures that want the schema alone stop it after calling
        // this SetUp.
        CHtml5SchemaRecorder::Start();
        CHtml5Validator::ResetSchemaNotice();
        // The walk's tests see a schema that takes everything; the schema's own
        // tests clear m_anySchema first.
        m_schemaDir = CPrefs::Global().m_appSchemaDir;
        // The old folder has been saved just above, so TearDown can restore it even when a test
        // switches folders itself.
        if (m_anySchema) UseSchemaFolder((fs::path(ZEN_FIXTURES_DIR) / "rnc" / "any").string() + "/");
    }
    void TearDown() override {
        // Comparing first avoids releasing a loaded schema when the folder never changed.
        // Otherwise the next page reads the schema anew from the restored folder.
        if (CPrefs::Global().m_appSchemaDir != m_schemaDir) UseSchemaFolder(WideToUtf8(m_schemaDir));
        CHtml5SchemaRecorder::Stop();
        CPrefs::Global().m_parseHtml5.m_value = m_parseHtml5;
        m_builder.Clear();
        g_theRuleSet.Clear();
    }

    // The markup is written in binary, so its bytes and line ends reach the parser as given. The
    // page hangs below the start page and gets its headers by hand, as no transfer takes place.
    CPage* Page(const std::string& name, const std::string& markup, const char* type = "text/html",
                const char* charset = "utf-8", CSite* site = nullptr) {
        const std::string path = m_folder.File(name);
        std::ofstream(path, std::ios::binary) << markup;
        CPage* page = site ? m_builder.AddPageOnSite(site, m_start, (std::string(site == m_site ? "http://site.test/"
                                                                                                 : "http://other.test/") +
                                                                     name)
                                                                        .c_str())
                           : m_builder.AddPage(m_start, ("http://site.test/" + name).c_str());
        // Taken only after the page has been added, to cover the changes made to it while it is
        // already part of the shared web.
        CThreadLock guard(g_theWeb.GetMutex());
        page->SetLocalFileName(Utf8ToWide(path));
        page->Headers().SetStatus(200, "OK");
        page->Headers().SetMimeType(type);
        page->Headers().SetCharset(UtfString(reinterpret_cast<const unsigned char*>(charset)), 4);
        return page;
    }

    // Schemas from this folder (ending in "/") from the next page on.
    static void UseSchemaFolder(const std::string& folder) {
        CPrefs::Global().m_appSchemaDir = Utf8ToWide(folder);
        // A schema once read is kept, so without this the next page would still meet the one from
        // the old folder.
        CHtml5Validator::ReleaseSchema();
    }

    // The DOM and issues of the page as the page check builds them.
    std::unique_ptr<CValidator> Load(CPage* page) {
        // The caller has to keep the returned owner for as long as it reads the DOM or the issues,
        // since both belong to it.
        auto owner = std::make_unique<CValidator>();
        owner->LoadDom(page, kLoadDomSource);
        return owner;
    }

    // The body steps of a page holding `body` inside its body.
    std::vector<std::string> WalkOf(const std::string& body, const char* type = "text/html") {
        // Started before the load so that the steps are of this page alone. They stay in the
        // recorder, which is why they can be read while the owner is about to go.
        CHtml5SchemaRecorder::Start();
        static int n = 0;
        auto owner = Load(Page("walk" + std::to_string(n++) + ".html",
                               "<!DOCTYPE html><html><head><title>t</title></head><body>" + body + "</body></html>",
                               type));
        return BodySteps();
    }

    // The owner on the page with "doc" open, as the page check starts.
    static void OpenDoc(CValidator& owner, CPage* page) {
        owner.SetPage(page);
        owner.GetDocument().Create();
        // The current node is the document itself, viewed as a node, which libxml2 allows because
        // both structures begin with the same fields. This makes doc the root element, and the
        // parse adds its content below it.
        owner.SetCurrentNode(CXmlNode(reinterpret_cast<xmlNodePtr>(owner.GetDocument().GetDoc())));
        owner.NewElement(L"doc", 1, 1, 3585, 0);
    }

    static std::string Text(CValidator& owner, const wchar_t* xpath) {
        // Evaluated from the doc element, so html/body is a valid relative path. A missing node
        // gives an empty string, which is why presence is tested with Count.
        return Narrow(owner.GetDocument().SelectSingleNode(L"/doc").EvalString(xpath));
    }
    static long Count(CValidator& owner, const wchar_t* xpath) {
        // Runs on the document instead, so the paths given to it start with a slash.
        return CXmlNodeList(owner.GetDocument(), xpath).GetCount();
    }

    testsupport::CTempFolder m_folder{"zen-html5-validator"};
    CCrawlBuilder m_builder{g_theWeb};
    CSite* m_site = nullptr;
    CPage* m_start = nullptr;
    std::int64_t m_parseHtml5 = 1;
    // Read once, in SetUp. Changing it later has no effect on the schema folder.
    bool m_anySchema = true;
    WideString m_schemaDir;
};

}  // namespace html5test
