// STAND-IN for the HTML5 parser library's instance tracking; see the header.
#include "Foundation/Html5InstanceStandIn.h"

#include <atomic>

namespace {
std::atomic<long> g_instances{0};
}  // namespace

void RegisterHtml5Instance() {
    ++g_instances;
}

void UnregisterHtml5Instance() {
    --g_instances;
}

long GetHtml5InstanceCount() {
    return g_instances.load();
}
