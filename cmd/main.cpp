/*
 * Passes the command line to CrawlerMain and returns its result.
 */
#include "CrawlerApp.h"

#ifdef ZEN_MIMALLOC
#include "Check/ProgramHeap.h"
#endif

int main(int argc, char** argv) {
#ifdef ZEN_MIMALLOC
    ConfigureProgramHeap();
#endif
    return CrawlerMain(argc, argv);
}
