// Per-thread lists of freed blocks of one type: styles, their groups and the
// element wrappers are made and dropped by the hundred for every page, in
// sizes the general heap handles slowly.
#pragma once

#include <cstddef>
#include <new>

namespace CssBlocks {

// Freed blocks wait on a short per-thread list of their type for the next
// object; a block freed on another thread joins that thread's list.
template <class T>
struct CBlockCache {
    static constexpr std::size_t kMaxBlocks = 1024;
    std::size_t count = 0;
    void* blocks[kMaxBlocks];
    // Set when the thread's cache is gone: objects of statics die after it.
    static inline thread_local bool t_gone = false;
    ~CBlockCache() {
        t_gone = true;
        while (count)
            ::operator delete(blocks[--count]);
    }
    static CBlockCache* ThisThread() {
        if (t_gone)
            return nullptr;
        static thread_local CBlockCache cache;
        return &cache;
    }
};

// One block of exactly sizeof(T); other sizes (a derived type) go to the heap.
template <class T>
void* Allocate(std::size_t size) {
    CBlockCache<T>* cache = size == sizeof(T) ? CBlockCache<T>::ThisThread() : nullptr;
    if (cache && cache->count)
        return cache->blocks[--cache->count];
    return ::operator new(size);
}

template <class T>
void Release(void* block, std::size_t size) noexcept {
    CBlockCache<T>* cache = size == sizeof(T) ? CBlockCache<T>::ThisThread() : nullptr;
    if (cache && cache->count < CBlockCache<T>::kMaxBlocks)
        cache->blocks[cache->count++] = block;
    else
        ::operator delete(block);
}

}  // namespace CssBlocks
