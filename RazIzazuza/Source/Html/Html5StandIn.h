// STAND-IN for the HTML5 validator's tables until HTML validation arrives.
// Each call goes to the stand-in journal. The real class replaces this file
// (and its .cpp) whole.
#pragma once

class CPage;

class CHtml5Validator {
public:
    // No page counts as HTML5 yet.
    static bool IsHtml5(const CPage* page);
    static void Init();
    static void Term();
};
