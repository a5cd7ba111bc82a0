// STAND-IN for the HTML5 parser library's instance tracking; see the header.
#include "Foundation/Html5InstanceStandIn.h"

#include <atomic>

#include "Foundation/StandInJournal.h"

namespace {
std::atomic<long> g_instances{0};
}  // namespace

void RegisterHtml5Instance() {
    ++g_instances;
    AppendStandInJournal("RegisterHtml5Instance");
}

void UnregisterHtml5Instance() {
    --g_instances;
    AppendStandInJournal("UnregisterHtml5Instance");
}

long GetHtml5InstanceCount() {
    return g_instances.load();
}
