// STAND-IN for the script event record and analysis until script analysis
// arrives: only the analysis flag that the page check switches on for a
// rendered DOM, and an analysis that journals its call. The real record and
// analysis replace this file whole.
#pragma once

#include "Foundation/StandInJournal.h"

class CValidator;

struct ScriptEventRecord {
    // Whether the script analyser records function names and actions.
    bool m_analysisEnabled = false;
};

// Runs after each parsed script whose owner has the analysis flag set.
inline void AnalyseScriptEvents(ScriptEventRecord*, CValidator*) { StandInCall("AnalyseScriptEvents"); }
