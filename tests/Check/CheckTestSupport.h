// What the page-check tests share: a crawl environment with a site and its
// start page, pages with a local copy, rules with an enabled category, and
// DOM look-ups that read libxml2's tree directly.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include <libxml/tree.h>

#include "Check/Validator.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "CrawlTestEnv.h"
#include "Foundation/TextConvert.h"
#include "Linux/Thread.h"
#include "Linux/XmlStartPosition.h"
#include "Prefs/Rule.h"
#include "Prefs/RuleClass.h"
#include "Prefs/RuleSet.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace checktest {

inline std::string Attr(xmlNodePtr node, const char* name) {
    if (!node) return "";
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

// The element's start position as "line:col": the one kept in the node,
// else its attributes.
inline std::string StartPosition(xmlNodePtr node) {
    std::int32_t line = 0;
    std::int32_t column = 0;
    if (GetXmlStartPosition(node, line, column)) return std::to_string(line) + ":" + std::to_string(column);
    return Attr(node, "qvx-line") + ":" + Attr(node, "qvx-col");
}

inline bool HasAttr(xmlNodePtr node, const char* name) {
    return node && xmlHasProp(node, reinterpret_cast<const xmlChar*>(name)) != nullptr;
}

// Element children, without the crawl's facts written beside the content
// (headers, links in and out, issues).
inline std::vector<xmlNodePtr> ElementChildren(xmlNodePtr node) {
    static const char* const kFacts[] = {"qvx-http-headers", "qvx-linksin", "qvx-linksout", "issues", "qvx-issue"};
    std::vector<xmlNodePtr> out;
    for (xmlNodePtr child = node ? node->children : nullptr; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        const std::string name = child->name ? reinterpret_cast<const char*>(child->name) : "";
        if (std::find(std::begin(kFacts), std::end(kFacts), name) != std::end(kFacts)) continue;
        out.push_back(child);
    }
    return out;
}

inline std::string Name(xmlNodePtr node) { return node && node->name ? reinterpret_cast<const char*>(node->name) : ""; }

inline std::string Text(xmlNodePtr node) {
    xmlChar* value = node ? xmlNodeGetContent(node) : nullptr;
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

inline xmlNodePtr DocRoot(CValidator& validator) {
    const xmlDocPtr doc = validator.GetDocument().GetDoc();
    return doc ? xmlDocGetRootElement(doc) : nullptr;
}

// A document whose current node is the document node, "doc" open.
inline void OpenDoc(CValidator& validator) {
    validator.GetDocument().Create();
    validator.SetCurrentNode(CXmlNode(reinterpret_cast<xmlNodePtr>(validator.GetDocument().GetDoc())));
    validator.NewElement(L"doc", 1, 1, 3585, 0);
}

inline std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class CheckFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_env.Start(nullptr, m_folder.Path() / "run.log");
        g_theWeb.SetCrawlKind(kCrawlNormal);
        g_theWeb.SetTraverseScope(kScopeEntireSite);
        g_theWeb.SetDepthLimit(100);
        m_site = m_builder.AddSite("http://site.test/");
        m_start = m_builder.AddStartPage(m_site);
        for (const char* category : {"Cat", "W3cHtml", "W3cHtml5"}) {
            CRuleCategory entry;
            entry.m_categoryId = category;
            g_theRuleSet.FindOrAddClass("TST", 0)->AddCategory(entry);
        }
    }
    void TearDown() override {
        m_builder.Clear();
        m_env.Stop();
    }

    // A page whose local copy holds the content, answered with the type.
    CPage* PageWithCopy(const std::string& name, const std::string& content, const char* type = "text/html",
                        int status = 200, CPage* from = nullptr) {
        const std::string path = m_folder.File(name);
        std::ofstream(path, std::ios::binary) << content;
        CPage* page = m_builder.AddPage(from ? from : m_start, ("http://site.test/" + name).c_str());
        CThreadLock guard(g_theWeb.GetMutex());
        page->SetLocalFileName(Utf8ToWide(path));
        page->Headers().SetStatus(status, "OK");
        page->Headers().SetMimeType(type);
        return page;
    }

    // A rule in category `category` of the test class with that priority;
    // "_RULETEST" as category gives an enabled rule of priority 6.
    CRule* MakeRule(const char* id, int want = kRuleWantPerPage, std::int16_t priority = 1,
                    const char* category = "Cat") {
        auto rule = std::make_unique<CRule>();
        rule->m_ruleId = id;
        rule->m_want = want;
        auto* reference = new CRuleCategoryRef();
        if (std::string(category) == kRuleTestClassId) {
            reference->m_classId = kRuleTestClassId;
        } else {
            reference->m_classId = "TST";
            reference->m_categoryId = category;
        }
        reference->m_priority = priority;
        rule->AddCategoryRef(reference);
        m_rules.push_back(std::move(rule));
        return m_rules.back().get();
    }

    static CIssue IssueOf(CRule* rule, std::vector<std::pair<std::uint32_t, std::uint32_t>> places = {}) {
        CIssue issue;
        issue.SetRule(rule);
        for (const auto& [line, column] : places) issue.AddLocation(MakeLocationKey(line, column));
        return issue;
    }

    std::string LogText() const { return m_env.LogText(); }
    // How often `what` stands in the run's log.
    std::size_t LogCount(const std::string& what) const {
        const std::string log = LogText();
        std::size_t count = 0;
        for (std::size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++count;
        return count;
    }

    testsupport::CTempFolder m_folder{"zen-check"};
    crawltest::CCrawlTestEnv m_env;
    CCrawlBuilder m_builder{g_theWeb};
    CSite* m_site = nullptr;
    CPage* m_start = nullptr;
    std::vector<std::unique_ptr<CRule>> m_rules;
};

}  // namespace checktest
