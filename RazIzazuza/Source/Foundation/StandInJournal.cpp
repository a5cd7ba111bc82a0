// STAND-IN support: the journal of stand-in calls; see the header.
#include "Foundation/StandInJournal.h"

#include <atomic>
#include <mutex>
#include <string>

#include "Foundation/Error.h"

namespace {

// Atomic, so a sink can be set while other threads are journalling.
std::atomic<StandInJournalSink> g_sink{nullptr};
std::mutex g_failLock;
std::string g_failing;

}  // namespace

void SetStandInJournalSink(StandInJournalSink sink) {
    g_sink.store(sink);
}

void AppendStandInJournal(const char* entry) {
    // Loaded once, so the sink tested is the sink called even if another thread clears it in
    // between.
    StandInJournalSink sink = g_sink.load();
    if (sink) sink(entry ? entry : "");
}

void StandInCall(const char* name) {
    AppendStandInJournal(name);
    bool fail;
    {
        std::lock_guard<std::mutex> guard(g_failLock);
        // A null name is journalled as an empty entry but never matches.
        fail = name && !g_failing.empty() && g_failing == name;
    }
    // Throws a pointer, so a handler for a reference to the class does not catch it.
    if (fail) throw new CInternalError(kErrInternal, __FILE__, __LINE__);
}

void SetFailingStandIn(const char* name) {
    std::lock_guard<std::mutex> guard(g_failLock);
    g_failing = name ? name : "";
}
