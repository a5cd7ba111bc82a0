// The bundled rule set as its tests see it: the sources in rules/, the
// stitched document and the packed file of the build tree (paths given by the
// build as ZEN_RULES_DIR, ZEN_RULE_AREAS, ZEN_RULESET_SOURCE and
// ZEN_RULESET_OUTPUT), read with libxml2 directly.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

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

}  // namespace bundledrules
