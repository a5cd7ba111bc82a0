#include "CrawlerApp.h"

#ifdef ZEN_MIMALLOC
#include <mimalloc.h>

#include <cstdlib>
#endif

int main(int argc, char** argv) {
#ifdef ZEN_MIMALLOC
    // A page's DOM with its annotations can take a gigabyte; in 4 KiB pages
    // the kernel's first-touch faults cost a third of such a check. Huge pages
    // (where the kernel grants them) take that away; the variable still rules
    // when it is set.
    if (!std::getenv("MIMALLOC_LARGE_OS_PAGES")) mi_option_enable(mi_option_large_os_pages);
#endif
    return CrawlerMain(argc, argv);
}
