/*
 * Reads the VmHWM line of /proc/self/status, after writing 5 to /proc/self/clear_refs when a reset
 * is wanted.
 */
#include "PeakMemory.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace testsupport {

long PeakRssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

long ResetPeakRssKiB() {
    // If the file cannot be opened, the old peak stays and is returned.
    if (FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
    return PeakRssKiB();
}

}  // namespace testsupport
