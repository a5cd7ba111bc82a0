// STAND-IN for the HTML5 validator's tables until HTML validation arrives.
// Each call goes to the stand-in journal. The real class replaces this file
// (and its .cpp) whole.
#pragma once

class CHtml5Validator {
public:
    static void Init();
    static void Term();
};
