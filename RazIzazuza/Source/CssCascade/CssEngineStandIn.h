// STAND-IN for the CSS engine's start-up (the browser style sheet and the
// property tables) until the cascade arrives. Each call goes to the stand-in
// journal. The real class replaces this file (and its .cpp) whole.
#pragma once

class CCssEngine {
public:
    static void Init();
    static void Term();
    // The process-wide cache of parsed style sheets and the end-of-crawl
    // statistics (recorded only).
    static void ClearStyleSheetCache();
    static void LogSelectorStats();
    static void LogUnusedRules();
};
