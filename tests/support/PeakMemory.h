// The process's resident high-water mark, for tests that bound what a run
// may take.
#pragma once

namespace testsupport {

// VmHWM in KiB; 0 when it cannot be read.
long PeakRssKiB();
// Sets the high-water mark back to what is resident now and answers it.
long ResetPeakRssKiB();

}  // namespace testsupport
