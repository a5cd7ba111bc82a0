// STAND-IN for the form and login replayer until it arrives: start-up and
// shut-down only, each call going to the stand-in journal. The real class
// replaces this file (and its .cpp) whole.
#pragma once

class CPage;
class CValidator;

class CReplayer {
public:
    CReplayer() = default;
    CReplayer(const CReplayer&) = delete;
    CReplayer& operator=(const CReplayer&) = delete;

    void Init();
    void Term();
    // Recorded form submissions for the page (none in the stand-in).
    static void Replay(CPage* page, CValidator* validator);
    // Hands the recorded login to the browser control (nothing to hand).
    static void ApplyLogin();
};

extern CReplayer g_theReplayer;
