// STAND-IN for the script event record until script analysis arrives: only
// the analysis flag that the page check switches on for a rendered DOM. The
// real record replaces this file whole.
#pragma once

struct ScriptEventRecord {
    // Whether the script analyser records function names and actions.
    bool m_analysisEnabled = false;
};
