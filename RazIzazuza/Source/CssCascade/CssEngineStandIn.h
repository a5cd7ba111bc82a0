// STAND-IN for the CSS engine's start-up (the browser style sheet and the
// property tables) until the cascade arrives. Each call goes to the stand-in
// journal. The real class replaces this file (and its .cpp) whole.
#pragma once

class CCssEngine {
public:
    static void Init();
    static void Term();
};
