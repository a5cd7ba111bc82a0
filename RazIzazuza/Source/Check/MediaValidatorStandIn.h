// STAND-IN for the media validator's start and end hooks until page checking
// arrives. Each call goes to the stand-in journal. The real class replaces
// this file (and its .cpp) whole.
#pragma once


class CMediaValidator {
public:
    static void Init();
    static void Term();
};
