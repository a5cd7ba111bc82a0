// Shared by the tests of the at-rule and media-query actions: a parse into a
// test validator with the tree, the issues, the engine's records and journal,
// and the probes that tell whether the other actions a case needs are built.
#pragma once

#include <libxml/tree.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CssCheckSupport.h"
#include "CssCascade/CssEngine.h"
#include "Linux/XmlStartPosition.h"
#include "TestHost.h"

namespace csstest {

struct CRuleParse {
    int errors = 0;
    // Issue id → how many locations it has.
    std::map<std::string, std::size_t> issues;
    std::vector<std::string> journal;  // the engine's entries
    std::vector<CCssEngineTypes::CssStyleSheet> sheets;  // the engine's records
    std::vector<std::string> trace;
    std::string xml;
    std::int32_t depthBefore = 0;
    std::int32_t depthAfter = 0;
    std::vector<CCssEngineTypes::CssMediaQuery> queries;  // the driver's media query list
    std::vector<std::string> types;
    std::vector<std::string> features;
    // Attributes of the children of the root element, in order.
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> elements;
    // Their start positions as kept in the nodes, "line:col", in the same order.
    std::vector<std::string> positions;
};

inline std::map<std::string, std::string> AttributesOf(xmlNodePtr node) {
    std::map<std::string, std::string> out;
    for (xmlAttrPtr attribute = node->properties; attribute; attribute = attribute->next) {
        xmlChar* value = xmlNodeListGetString(node->doc, attribute->children, 1);
        out[reinterpret_cast<const char*>(attribute->name)] = value ? reinterpret_cast<const char*>(value) : "";
        xmlFree(value);
    }
    return out;
}

// Options of a parse: the scanner's charset and mark, the engine's origin.
struct CRuleParseOptions {
    std::int32_t charset = 0;
    std::uint8_t byteOrderMark = 0;
    std::uint8_t origin = 4;
    CPage* page = nullptr;
};

inline CRuleParse ParseRules(const std::string& text, const CRuleParseOptions& options = {}) {
    testhost::Reset();
    CValidatorWithDoc doc;
    CCssScanner scanner(text, nullptr);
    scanner.charset = options.charset;
    scanner.hasByteOrderMark = options.byteOrderMark;
    CCssParserDriver driver(scanner, &doc.validator);
    if (options.page)
        driver.m_page = options.page;
    if (driver.m_engine) {
        driver.m_engine->SetEnabled(true);
        driver.m_engine->SetOrigin(options.origin);
    }
    CRuleParse out;
    driver.SetTrace(&out.trace);
    out.depthBefore = doc.validator.GetOpenElementCount();
    ParseCssStyleSheet(driver);
    out.depthAfter = doc.validator.GetOpenElementCount();
    out.errors = driver.m_errorCount;
    out.queries = driver.m_mediaQueries;
    for (const CssToken* token : driver.m_mediaTypeList)
        out.types.push_back(token->GetText());
    for (const CssToken* token : driver.m_mediaFeatureList)
        out.features.push_back(token->GetText());
    for (const auto& [id, view] : Issues(doc.validator))
        out.issues[id] = view.keys.size();
    for (const std::string& entry : testhost::Journal())
        if (entry.rfind("CCssEngine::", 0) == 0)
            out.journal.push_back(entry);
    if (driver.m_engine)
        out.sheets = driver.m_engine->GetStyleSheets();
    UtfString xml;
    doc.validator.GetDocument().GetXml(xml);
    out.xml.assign(xml.begin(), xml.end());
    xmlNodePtr root = xmlDocGetRootElement(doc.validator.GetDocument().GetDoc());
    for (xmlNodePtr child = root ? root->children : nullptr; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE) {
            out.elements.emplace_back(reinterpret_cast<const char*>(child->name), AttributesOf(child));
            std::int32_t line = 0;
            std::int32_t column = 0;
            GetXmlStartPosition(child, line, column);
            out.positions.push_back(std::to_string(line) + ":" + std::to_string(column));
        }
    return out;
}

}  // namespace csstest
