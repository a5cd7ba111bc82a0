// The bundled rule set as its tests see it: the sources in rules/, the
// stitched document and the packed file of the build tree (paths given by the
// build as ZEN_RULES_DIR, ZEN_RULE_AREAS, ZEN_RULESET_SOURCE and
// ZEN_RULESET_OUTPUT), read with libxml2 directly.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Crawl/Crawler.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "CrawlTestEnv.h"
#include "Foundation/HostInterface.h"
#include "Foundation/TextConvert.h"
#include "Linux/Thread.h"
#include "Prefs/RuleSet.h"
#include "TestHost.h"

namespace bundledrules {

struct DocFreer {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFreer>;

inline DocPtr ReadXml(const std::string& path) {
    return DocPtr(xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET));
}

// The nodes an XPath selects, in document order; empty when it fails.
inline std::vector<xmlNodePtr> Select(xmlDocPtr doc, const std::string& xpath, xmlNodePtr context = nullptr) {
    std::vector<xmlNodePtr> nodes;
    std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> ctx(xmlXPathNewContext(doc),
                                                                         &xmlXPathFreeContext);
    if (!ctx) return nodes;
    if (context) ctx->node = context;
    std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> result(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), ctx.get()), &xmlXPathFreeObject);
    if (!result || !result->nodesetval) return nodes;
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) nodes.push_back(result->nodesetval->nodeTab[i]);
    return nodes;
}

inline std::string Prop(xmlNodePtr node, const char* name) {
    xmlChar* value = node ? xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)) : nullptr;
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

inline bool HasProp(xmlNodePtr node, const char* name) {
    return node && xmlHasProp(node, reinterpret_cast<const xmlChar*>(name)) != nullptr;
}

inline std::string Content(xmlNodePtr node) {
    xmlChar* value = node ? xmlNodeGetContent(node) : nullptr;
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

// The area names in the order the build stitches them.
inline std::vector<std::string> Areas() {
    std::vector<std::string> areas;
    std::stringstream list(ZEN_RULE_AREAS);
    std::string area;
    while (std::getline(list, area, ','))
        if (!area.empty()) areas.push_back(area);
    return areas;
}

inline std::string AreaFile(const std::string& area) { return std::string(ZEN_RULES_DIR) + "/" + area + ".xml"; }

// The ids that the engine's code raises (rule type "ruleParser").
inline const std::vector<std::string>& ParserRuleIds() {
    static const std::vector<std::string> ids = {
        "ErrCrawlBlockedByPrefs", "ErrCrawlBlockedByRobotsTxt", "ErrCrawlAllBlocked", "ErrCrawlBlockedByRobotsMeta",
        "ErrCrawlExpectedHtml", "ErrCrawlBlockedByLogOut", "ErrCheckPage", "ErrPageWeight", "SeoBrokenCanonical",
        "SeoWrongCanonical", "AccCrawlCssBlocked", "W3cHtmlError", "W3cHtmlBadDocType", "W3cHtmlDocTypeHtml5",
        "W3cHtmlNotFullyValidated",
        "W3cHtmlValEntity", "W3cHtmlRefNonExistentId", "W3cHtml5Error", "W3cHtml5ParseError", "W3cHtml5AriaError",
        "W3cHtml5AriaError-RnvAmis", "W3cHtml5Warning", "W3cCssBadColor", "W3cCssBadComment",
        "W3cCssBadPropertyValue", "W3cCssBadSelector", "W3cCssBadSelectorName", "W3cCssBadStringToken",
        "W3cCssBadUrlToken", "W3cCssDeprecatedMediaFeature", "W3cCssDeprecatedMediaType", "W3cCssDeprecatedProperty",
        "W3cCssError", "W3cCssHack", "W3cCssInvalidAtCharsetRule", "W3cCssInvalidAtImportRule", "W3cCssInvalidAtRule",
        "W3cCssInvalidCharset", "W3cCssInvalidMediaFeature", "W3cCssPropertyNotAllowed",
        "W3cCssTooFewPropertyValues", "W3cCssTooManyPropertyValues", "W3cCssUnexpectedEof", "W3cCssUnknownAtRule",
        "W3cCssUnknownMediaFeature", "W3cCssUnknownMediaType", "W3cCssUnknownProperty", "W3cCssUnknownPseudoClass",
        "W3cCssUnknownUnit", "W3cCssUnsupportedCharset", "W3cCssVendorExtension"};
    return ids;
}

// The XPath rules that the engine's code names.
inline const std::vector<std::string>& CodeNamedQueryRuleIds() {
    static const std::vector<std::string> ids = {"ErrKeyword", "ErrRequired", "ErrSpellingError", "SeoNoKeywordsSet",
                                                 "SeoSitemapOrg"};
    return ids;
}

// A 1 x 1 grey PNG.
inline const std::string& PngBytes() {
    static const std::string png(
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08"
        "\x00\x00\x00\x00\x3a\x7e\x9b\x55\x00\x00\x00\x0a\x49\x44\x41\x54\x78\x9c\x63\x60\x00\x00\x00\x02\x00"
        "\x01\x48\xaf\xa4\x71\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
        67);
    return png;
}

// The packed file of the build tree into g_theRuleSet (replacing what it held).
inline bool LoadIntoRuleSet() {
    std::string version;
    return g_theRuleSet.OpenRuleFile(Utf8ToWide(ZEN_RULESET_OUTPUT).c_str(), version);
}

// A visible page below `from` whose local copy is `file`, answered with the type.
inline CPage* AddCheckedPage(CCrawlBuilder& builder, CPage* from, const std::string& url, const std::string& file,
                             const char* type = "application/xml") {
    CPage* page = builder.AddPage(from, url.c_str());
    CThreadLock guard(g_theWeb.GetMutex());
    for (CPage* visible : {from, page}) {
        visible->SetFlags(CPage::kFlagVisible, true);
        visible->SetFlags(CPage::kFlagHidden, false);
    }
    page->SetLocalFileName(Utf8ToWide(file));
    page->Headers().SetStatus(200, "OK");
    page->Headers().SetMimeType(type);
    return page;
}

// A whole crawl from the address on its own thread; false when it took longer
// than a minute (it is then asked to shut down).
inline bool CrawlFrom(const std::string& start) {
    return crawltest::CrawlWithin(start);
}

}  // namespace bundledrules
