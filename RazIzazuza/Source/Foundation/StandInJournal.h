// A journal of the calls made to the engine's stand-ins for parts that are
// not built yet. The engine only hands entries to a sink; a host (the test
// host) that wants them sets one. Without a sink every entry is dropped.
#pragma once

// Takes one zero-terminated UTF-8 entry; must not throw.
using StandInJournalSink = void (*)(const char* entry);

// Null drops entries again.
void SetStandInJournalSink(StandInJournalSink sink);
void AppendStandInJournal(const char* entry);

// A stand-in's call: journals `name`, then throws a CError (0xE000A) when
// `name` is the call that SetFailingStandIn named, so start-up's handling of
// a failing part can be exercised.
void StandInCall(const char* name);
// Null or "" fails nothing.
void SetFailingStandIn(const char* name);
