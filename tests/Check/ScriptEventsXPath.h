// The script event analysis written as XPath queries, one per action pattern
// and per anchor and event: what the one-walk analysis must equal, and what
// the benchmark measures it against. Outside text goes in as variables.
// Also the generated script both run on.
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

// Owns one XPath context and reuses it for many queries on a document. The document is borrowed:
// freeing the context leaves it alone, and it must outlive this object.
class CQueries {
public:
    explicit CQueries(xmlDocPtr doc) : m_context(xmlXPathNewContext(doc)) {}
    ~CQueries() { xmlXPathFreeContext(m_context); }
    // A copy would free the same context twice.
    CQueries(const CQueries&) = delete;
    CQueries& operator=(const CQueries&) = delete;

    void Set(const char* name, const std::string& value) {
        // The context takes over the new string object. Registering a name again replaces and
        // frees the former value, so Set can be called in a loop.
        xmlXPathRegisterVariable(m_context, BAD_CAST name, xmlXPathNewString(BAD_CAST value.c_str()));
    }
    // The selection's nodes in document order.
    std::vector<xmlNodePtr> Select(xmlNodePtr from, const char* query) {
        // Relative paths start at this node. Paths that begin with a slash search the whole
        // document that the node belongs to, wherever it stands.
        m_context->node = from;
        std::vector<xmlNodePtr> nodes;
        xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST query, m_context);
        // A query that fails to evaluate gives an empty list, the same as one without a match.
        if (result && result->type == XPATH_NODESET && result->nodesetval) {
            // A node set has no promised order, least of all for unions and the ancestor axis.
            // First relies on this sort.
            xmlXPathNodeSetSort(result->nodesetval);
            for (int i = 0; i < result->nodesetval->nodeNr; ++i) nodes.push_back(result->nodesetval->nodeTab[i]);
        }
        // Frees the set but not the nodes, which belong to the document, so the returned pointers
        // stay valid. A null result is accepted.
        xmlXPathFreeObject(result);
        return nodes;
    }
    // Evaluates the whole selection and takes its first node in document order, not the first one
    // found.
    xmlNodePtr First(xmlNodePtr from, const char* query) {
        const std::vector<xmlNodePtr> nodes = Select(from, query);
        return nodes.empty() ? nullptr : nodes.front();
    }
    // A null node gives an empty string, so the result of First can be passed in unchecked. The
    // content is a copy that has to be freed here.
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

// Credits each pattern to at most one name per script. A declared name found by the second query
// replaces a function name found by the first. The record is added to, not cleared, so scripts
// have to be passed in document order.
inline void RecordFunctionActions(ScriptEventRecord& record, xmlNodePtr script) {
    CQueries queries(script->doc);
    for (const auto& [pattern, action] : GetScriptActionTable()) {
        queries.Set("p", pattern);
        std::string name;
        // The [1] counts outwards from the expression and so picks the nearest named function,
        // passing over anonymous ones. First then takes the earliest of all these functions. In
        // "nested functions" both g and f contain window.open; f starts earlier, so f gets the
        // action and g gets nothing.
        if (xmlNodePtr function = queries.First(script, ".//qvx-expr[ contains( ., $p ) ]/ancestor::qvx-function[@name][1]")) {
            xmlChar* value = xmlGetProp(function, BAD_CAST "name");
            name = value ? reinterpret_cast<const char*>(value) : "";
            xmlFree(value);
        }
        // Finds "var go = () => { ... }": a keyword, the first id after it, and a later sibling
        // block that contains the pattern.
        if (xmlNodePtr declared = queries.First(script,
                                                ".//*[ self::qvx-var or self::qvx-let or self::qvx-const ]"
                                                "/following-sibling::qvx-id[1][ following-sibling::qvx-block[ contains( ., $p ) ] ]"))
            name = CQueries::Text(declared);
        // Without this test, operator[] would create an entry under an empty name.
        if (!name.empty()) AppendActionName(record.m_functionActions[name], action);
    }
}

// The record must already hold the functions of this script and of those before it. Marks come out
// by anchor in document order, then by event in table order; the comparison with the walk goes
// index by index and depends on that.
inline std::vector<ScriptHandlerMark> FindScriptHandlers(const ScriptEventRecord& record, xmlNodePtr script) {
    std::vector<ScriptHandlerMark> marks;
    CQueries queries(script->doc);
    // The DOM does not change meanwhile: one query per id.
    std::map<std::string, xmlNodePtr> byId;
    for (xmlNodePtr anchor : queries.Select(script, ".//qvx-id[ .='getElementById' or .='window' ]")) {
        for (const auto& [attribute, event] : GetScriptEventTable()) {
            queries.Set("a", WideToUtf8(attribute));
            queries.Set("e", event);
            // The union covers both ways to register: what follows an assignment to the event's
            // property, and what follows the event's name after addEventListener. If both match,
            // the one earlier in the document wins.
            const xmlNodePtr handler =
                queries.First(anchor,
                              "./following-sibling::qvx-id[ .=$a ]/following-sibling::qvx-op-assign/following-sibling::*"
                              " | ./following-sibling::qvx-id[ .='addEventListener' ]"
                              "/following-sibling::qvx-lit-string[ .=$e ]/following-sibling::*");
            // No handler means no mark. A handler that is found but not understood goes on with
            // empty actions, as in "by id, unknown", which expects "b:qvx-act-click=".
            if (!handler) continue;
            ScriptAction action{event, {}};
            const std::string kind = reinterpret_cast<const char*>(handler->name);
            if (kind == "qvx-id") {
                const auto found = record.m_functionActions.find(CQueries::Text(handler));
                if (found != record.m_functionActions.end()) AppendActionName(action.m_actions, found->second);
            } else if (kind == "qvx-function" || kind == "qvx-block") {
                std::string collected;
                // Actions are gathered in table order, not in the order of the code, and a pattern
                // counts once however often it occurs.
                for (const auto& [pattern, name] : GetScriptActionTable()) {
                    queries.Set("p", pattern);
                    if (queries.First(handler, ".//qvx-expr[ contains( ., $p ) ]")) AppendActionName(collected, name);
                }
                AppendActionName(action.m_actions, collected);
            }
            xmlNodePtr target = nullptr;
            if (CQueries::Text(anchor) == "window") {
                // An absolute path: handlers on window are marked on this one element, whichever
                // script sets them.
                target = queries.First(script, "/doc/qvx-window");
            } else {
                const std::string id = CQueries::Text(queries.First(anchor, "./following-sibling::qvx-lit-string[1]"));
                if (!id.empty()) {
                    // Uses find rather than a null test, because an id without an element is
                    // stored as null and must count as known too.
                    if (const auto known = byId.find(id); known != byId.end()) {
                        target = known->second;
                    } else {
                        // As a variable the id is compared as plain text. The id "x' or @id='y"
                        // therefore matches no element, where pasting it into the query would
                        // select y.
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

// Elements with the ids the generated script looks up.
inline std::string GeneratedElements() {
    // Gives the ids e0 to e63. The script asks for ids up to e79, so e64 to e79 find no element.
    std::string elements;
    for (int i = 0; i < 64; ++i) elements += "<button id=e" + std::to_string(i) + ">" + std::to_string(i) + "</button>";
    return elements;
}

// Functions nested in functions, arrow functions, and handlers on `window`
// and on elements found by id (some ids missing); about one anchor in 50
// bytes.
inline std::string GeneratedScript(std::size_t bytes) {
    std::string script;
    const char* const actions[] = {"window.open('u')", "location.href = 'v'", "this.form.submit()", "x.focus()",
                                   "setTimeout(t, 1)", "window.location.reload()"};
    // The length is tested before a round, so the result can exceed the requested size by part of
    // one round.
    for (int i = 0; script.size() < bytes; ++i) {
        const std::string n = std::to_string(i);
        // The switch below uses i % 6 as well, so a case gets the same actions in every round:
        // case 1 has location.href as its action, and case 3 has setTimeout as the other one.
        const std::string action = actions[i % 6];
        const std::string other = actions[(i + 1) % 6];
        // Ids repeat, so the plain queries look each up once.
        const std::string id = std::to_string(i % 80);
        // The inner function holds one action and the outer one another, so the nearest named
        // function differs between the two.
        script += "function f" + n + "(a) { function g" + n + "() { " + action + "; } if (a) { " + other + "; } }\n";
        script += "var h" + n + " = () => { " + other + "; };\n";
        // Assigned, not declared: no name for its actions.
        script += "k" + n + " = () => { " + action + "; };\n";
        switch (i % 6) {
            case 0: script += "document.getElementById('e" + id + "').onclick = f" + n + ";\n"; break;
            case 1:
                script += "document.getElementById('e" + id + "').addEventListener('focus', function() { " + action +
                          "; });\n";
                break;
            // Two anchors in one statement: the sibling steps from the first window can also reach
            // what belongs to the second.
            case 2: script += "window.onload = window.onclick = h" + n + ";\n"; break;
            case 3: script += "window.addEventListener('change', function() { " + other + "; });\n"; break;
            case 4:
                script += "window.addEventListener('click', function() { x.blur(); }), window.onclick = f" + n +
                          ";\nwindow.onchange = h1 + window.addEventListener('change', h2);\n";
                break;
            // A handler with none of the six actions in its body. With i = 66 the id of case 0 is
            // e66, which has no element; with i = 5 this case finds e5.
            default: script += "document.getElementById('e" + id + "').onchange = function() { var k = 'x'; };\n"; break;
        }
    }
    return script;
}

}  // namespace scripteventsxpath
