// The C heap settings of a program whose malloc is mimalloc: ZentropeCmd and
// the benchmarks, built with ZEN_MIMALLOC where they link it.
#pragma once

#ifdef ZEN_MIMALLOC
#include <mimalloc.h>

#include <cstdlib>

#include <libxml/xmlmemory.h>

#include "Check/DomProp.h"

namespace programheap {

// A page's annotations are millions of small nodes, freed all together with
// the page's DOM. In the thread's shared heap each one reused a block freed
// long before, among the blocks of everything else of its size, so taking it
// from the free list was a cache miss (about half of the cascade's attribute
// writer). In a heap of their own they are freed and reused in order.
inline void* AllocateDomNode(std::size_t size) {
    // Made on first use, not by a thread-local initialiser: that one is
    // guarded on every call.
    thread_local mi_heap_t* heap = nullptr;
    if (!heap) [[unlikely]]
        heap = mi_heap_new();
    if (!heap) [[unlikely]]
        return std::malloc(size);
    return size <= MI_SMALL_SIZE_MAX ? mi_heap_malloc_small(heap, size) : mi_heap_malloc(heap, size);
}

}  // namespace programheap

inline void ConfigureProgramHeap() {
    // A page's DOM with its annotations can take a gigabyte; in 4 KiB pages
    // the kernel's first-touch faults cost a third of such a check. Huge pages
    // (where the kernel grants them) take that away; the variable still rules
    // when it is set.
    if (!std::getenv("MIMALLOC_LARGE_OS_PAGES"))
        mi_option_enable(mi_option_large_os_pages);

    // libxml2 frees the nodes with its free function: only where that is
    // mimalloc's free, which releases a block of any of its heaps.
    xmlFreeFunc release = nullptr;
    xmlMallocFunc allocate = nullptr;
    xmlReallocFunc reallocate = nullptr;
    xmlStrdupFunc duplicate = nullptr;
    void* probe = std::malloc(1);
    const bool mallocIsMimalloc = probe && mi_is_in_heap_region(probe);
    std::free(probe);
    if (mallocIsMimalloc && xmlMemGet(&release, &allocate, &reallocate, &duplicate) == 0 && release == &std::free)
        SetDomNodeAllocator(&programheap::AllocateDomNode);
}
#endif
