// Page resources: the start and end hooks of the engine, and the image a page
// resource would show (none).
#pragma once

#include "Linux/FetchSeams.h"

class CPageRes {
public:
    static void Init() {}
    static void Term() {}
    static EngineImageHandle GetImage() { return nullptr; }
};
