// The benchmarks run on the heap ZentropeCmd ships with, set as it sets it.
#include "Check/ProgramHeap.h"

namespace {

[[maybe_unused]] const bool g_heapConfigured = (ConfigureProgramHeap(), true);

}  // namespace
