// The C heap's settings for a process that checks page after page.
#pragma once

// Each page's check builds and frees a DOM of megabytes. With the C library's
// defaults the freed top of the heap goes back to the system past 128 KB and
// is faulted in again by the next page, and the fresh pages cost more than
// the work done in them. Call once, before the first page.
void TuneHeapForPageChecks();
