// What a page's event handlers do: handler attributes (onclick and the like)
// and the handlers its scripts register on `window` or on an element found by
// id are matched against action patterns, and the result is marked on the
// element as "qvx-act-<event>", for the rules to ask about.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "Foundation/EngineTypes.h"
#include "Linux/XmlDoc.h"

class CValidator;

// One per owner validator: what the page's named functions do.
struct ScriptEventRecord {
    // Function name → its actions, space-separated, in the order found.
    std::map<NarrowString, NarrowString> m_functionActions;
    // Set by the page check when it takes the rendered DOM; never cleared.
    bool m_analysisEnabled = false;
};

// An action under construction: the event and the actions found so far.
struct ScriptAction {
    NarrowString m_event;
    NarrowString m_actions;
    bool operator==(const ScriptAction&) const = default;
};

// A mark a script's handler asks for, in the order it is made.
struct ScriptHandlerMark {
    CXmlNode m_element;
    ScriptAction m_action;
};

// Handler attribute name → event name.
const std::map<WideString, NarrowString>& GetScriptEventTable();
// Code pattern → action name, in byte order of the patterns.
const std::vector<std::pair<NarrowString, NarrowString>>& GetScriptActionTable();

// Adds one name to a space-separated list.
void AppendActionName(NarrowString& list, const NarrowString& name);

// After a script's parse: the script element around the owner's current
// node is analysed.
void AnalyseScriptEvents(ScriptEventRecord* record, CValidator* validator);
// The actions of the script's named functions go into the record.
void RecordFunctionActions(ScriptEventRecord& record, const CXmlNode& script);
// The marks the script's handlers on `window` and on elements found by id
// ask for; the functions recorded so far credit handlers that name them.
std::vector<ScriptHandlerMark> FindScriptHandlers(const ScriptEventRecord& record, const CXmlNode& script);
// A handler attribute of `element`; any other attribute is ignored.
void AnalyseEventAttribute(ScriptEventRecord* record, CValidator* validator, const CXmlNode& element,
                           const WideString& name, const WideString& value);
// Writes "qvx-act-<event>" through the validator, so rules on it are not
// left out by the name filter.
void MarkAction(CValidator* validator, const CXmlNode& element, const ScriptAction& action);
