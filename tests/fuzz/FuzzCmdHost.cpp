// The command-line program's host for its fuzz targets: lines go nowhere and
// the status throttle reads a clock that stands still.
#include <cstdint>
#include <string>

#include "CmdHost.h"
#include "FuzzSupport.h"

namespace {
std::int64_t StillClock() { return 0; }
}  // namespace

void fuzzsupport::ResetFuzzHost() {
    SetConsoleSink([](const std::string&) {});
    SetConsoleClock(&StillClock);
    ResetConsoleHost();
}
