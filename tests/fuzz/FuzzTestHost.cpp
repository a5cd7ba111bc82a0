/*
 * Supplies the host step of Initialize by resetting the test host.
 */
#include "FuzzSupport.h"
#include "TestHost.h"

void fuzzsupport::ResetFuzzHost() { testhost::Reset(); }
