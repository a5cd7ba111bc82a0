// STAND-IN for the form and login replayer until it arrives: start-up and
// shut-down only, each call going to the stand-in journal. The real class
// replaces this file (and its .cpp) whole.
#pragma once

class CReplayer {
public:
    CReplayer() = default;
    CReplayer(const CReplayer&) = delete;
    CReplayer& operator=(const CReplayer&) = delete;

    void Init();
    void Term();
};

extern CReplayer g_theReplayer;
