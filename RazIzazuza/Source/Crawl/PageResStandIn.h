// STAND-IN for the page resources' start and end hooks until the crawl
// engine's page resources arrive. Each call only goes to the stand-in
// journal. The real class replaces this file (and its .cpp) whole.
#pragma once

class CPageRes {
public:
    static void Init();
    static void Term();
};
