// STAND-IN for the HTML5 parser library's start-up and the HTML5 validator's
// tables until HTML validation arrives. Each call goes to the stand-in
// journal. The real classes replace this file (and its .cpp) whole.
#pragma once

class CHtml5Parser {
public:
    static void Init();
    static void Term();
};

class CHtml5Validator {
public:
    static void Init();
    static void Term();
};
