// The script event analysis written as XPath queries, one per action pattern
// and per anchor and event: what the one-walk analysis must equal, and what
// the benchmark measures it against. Outside text goes in as variables.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include "Check/ScriptEvents.h"
#include "Foundation/TextConvert.h"

namespace scripteventsxpath {

class CQueries {
public:
    explicit CQueries(xmlDocPtr doc) : m_context(xmlXPathNewContext(doc)) {}
    ~CQueries() { xmlXPathFreeContext(m_context); }
    CQueries(const CQueries&) = delete;
    CQueries& operator=(const CQueries&) = delete;

    void Set(const char* name, const std::string& value) {
        xmlXPathRegisterVariable(m_context, BAD_CAST name, xmlXPathNewString(BAD_CAST value.c_str()));
    }
    // The selection's nodes in document order.
    std::vector<xmlNodePtr> Select(xmlNodePtr from, const char* query) {
        m_context->node = from;
        std::vector<xmlNodePtr> nodes;
        xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST query, m_context);
        if (result && result->type == XPATH_NODESET && result->nodesetval) {
            xmlXPathNodeSetSort(result->nodesetval);
            for (int i = 0; i < result->nodesetval->nodeNr; ++i) nodes.push_back(result->nodesetval->nodeTab[i]);
        }
        xmlXPathFreeObject(result);
        return nodes;
    }
    xmlNodePtr First(xmlNodePtr from, const char* query) {
        const std::vector<xmlNodePtr> nodes = Select(from, query);
        return nodes.empty() ? nullptr : nodes.front();
    }
    static std::string Text(xmlNodePtr node) {
        if (!node) return "";
        xmlChar* value = xmlNodeGetContent(node);
        std::string text = value ? reinterpret_cast<const char*>(value) : "";
        xmlFree(value);
        return text;
    }

private:
    xmlXPathContextPtr m_context;
};

inline void RecordFunctionActions(ScriptEventRecord& record, xmlNodePtr script) {
    CQueries queries(script->doc);
    for (const auto& [pattern, action] : GetScriptActionTable()) {
        queries.Set("p", pattern);
        std::string name;
        if (xmlNodePtr function = queries.First(script, ".//qvx-expr[ contains( ., $p ) ]/ancestor::qvx-function[@name][1]")) {
            xmlChar* value = xmlGetProp(function, BAD_CAST "name");
            name = value ? reinterpret_cast<const char*>(value) : "";
            xmlFree(value);
        }
        if (xmlNodePtr declared = queries.First(script,
                                                ".//*[ self::qvx-var or self::qvx-let or self::qvx-const ]"
                                                "/following-sibling::qvx-id[1][ following-sibling::qvx-block[ contains( ., $p ) ] ]"))
            name = CQueries::Text(declared);
        if (!name.empty()) AppendActionName(record.m_functionActions[name], action);
    }
}

inline std::vector<ScriptHandlerMark> FindScriptHandlers(const ScriptEventRecord& record, xmlNodePtr script) {
    std::vector<ScriptHandlerMark> marks;
    CQueries queries(script->doc);
    // The DOM does not change meanwhile: one query per id.
    std::map<std::string, xmlNodePtr> byId;
    for (xmlNodePtr anchor : queries.Select(script, ".//qvx-id[ .='getElementById' or .='window' ]")) {
        for (const auto& [attribute, event] : GetScriptEventTable()) {
            queries.Set("a", WideToUtf8(attribute));
            queries.Set("e", event);
            const xmlNodePtr handler =
                queries.First(anchor,
                              "./following-sibling::qvx-id[ .=$a ]/following-sibling::qvx-op-assign/following-sibling::*"
                              " | ./following-sibling::qvx-id[ .='addEventListener' ]"
                              "/following-sibling::qvx-lit-string[ .=$e ]/following-sibling::*");
            if (!handler) continue;
            ScriptAction action{event, {}};
            const std::string kind = reinterpret_cast<const char*>(handler->name);
            if (kind == "qvx-id") {
                const auto found = record.m_functionActions.find(CQueries::Text(handler));
                if (found != record.m_functionActions.end()) AppendActionName(action.m_actions, found->second);
            } else if (kind == "qvx-function" || kind == "qvx-block") {
                std::string collected;
                for (const auto& [pattern, name] : GetScriptActionTable()) {
                    queries.Set("p", pattern);
                    if (queries.First(handler, ".//qvx-expr[ contains( ., $p ) ]")) AppendActionName(collected, name);
                }
                AppendActionName(action.m_actions, collected);
            }
            xmlNodePtr target = nullptr;
            if (CQueries::Text(anchor) == "window") {
                target = queries.First(script, "/doc/qvx-window");
            } else {
                const std::string id = CQueries::Text(queries.First(anchor, "./following-sibling::qvx-lit-string[1]"));
                if (!id.empty()) {
                    if (const auto known = byId.find(id); known != byId.end()) {
                        target = known->second;
                    } else {
                        queries.Set("id", id);
                        target = byId[id] = queries.First(script, "//*[ @id=$id ]");
                    }
                }
            }
            if (target) marks.push_back(ScriptHandlerMark{CXmlNode(target), action});
        }
    }
    return marks;
}

}  // namespace scripteventsxpath
