// STAND-IN for the media validator's hooks and the validators' statistics
// test until page checking arrives. Each call goes to the stand-in journal.
// The real classes replace this file (and its .cpp) whole.
#pragma once

#include <functional>

class CPage;

class CMediaValidator {
public:
    static void Init();
    static void Term();
};

class CValidator {
public:
    // Whether the page counts for statistics. The stand-in asks the predicate
    // set below; without one every page counts.
    static bool IsStatsPage(const CPage* page);
    // An empty function restores the default.
    static void SetStatsPagePredicate(std::function<bool(const CPage*)> predicate);
};
