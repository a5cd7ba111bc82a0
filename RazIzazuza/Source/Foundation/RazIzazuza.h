// Engine start-up and shut-down: the one place that brings the process-wide
// parts up and takes them down again.
#pragma once

class CRazIzazuza {
public:
    // Before the first check, once the host interface is ready. Reports its
    // progress (0, 10, 50, 60, 70, 100) and status texts to the host. An
    // error a step throws passes to the caller; the later steps do not run.
    static void Init(int loadRules);
    // Once, at the end; safe after an Init that stopped part-way.
    static void Term();
};

// Tell the HTML5 parser library that one more (one fewer) engine uses it.
void RegisterHtml5Instance();
void UnregisterHtml5Instance();
