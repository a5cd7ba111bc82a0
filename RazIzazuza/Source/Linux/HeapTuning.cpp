#include "Linux/HeapTuning.h"

#include <malloc.h>

namespace {

// Kept past a page's peak: a page's DOM, its styles and its tree stay well
// below it, and the next page reuses what this one freed.
constexpr int kTrimThreshold = 64 << 20;
constexpr int kTopPad = 16 << 20;
// Setting the two above stops the library from raising its threshold for
// mapping large blocks by itself; this is the highest it would raise it to,
// so that page-sized buffers keep coming from the heap.
constexpr int kMmapThreshold = 32 << 20;

}  // namespace

void TuneHeapForPageChecks() {
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    mallopt(M_TOP_PAD, kTopPad);
    mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
}
