// What a link found on a page costs in memory: a page of many links on
// 127.0.0.1, crawled with a page limit, and the heap's high-water mark counted
// by this process's own allocator (every malloc of the engine and of the C
// libraries it uses passes through it).
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "CrawlFixture.h"
#include "CrawlTestEnv.h"
#include "Linux/Thread.h"
#include "LoopbackServer.h"
#include "Prefs/Prefs.h"
#include "TestHost.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZEN_HEAP_COUNTER 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZEN_HEAP_COUNTER 0
#endif
#endif
#ifndef ZEN_HEAP_COUNTER
#define ZEN_HEAP_COUNTER 1
#endif

namespace {

std::atomic<long long> g_liveBytes{0};
std::atomic<long long> g_peakBytes{0};

[[maybe_unused]] void Gain(void* block) {
    if (!block) return;
    const long long live =
        g_liveBytes.fetch_add(static_cast<long long>(malloc_usable_size(block)), std::memory_order_relaxed) +
        static_cast<long long>(malloc_usable_size(block));
    long long peak = g_peakBytes.load(std::memory_order_relaxed);
    while (live > peak && !g_peakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
}

[[maybe_unused]] void Lose(void* block) {
    if (block) g_liveBytes.fetch_sub(static_cast<long long>(malloc_usable_size(block)), std::memory_order_relaxed);
}

// The high-water mark from now on, relative to what is live now.
long long ResetPeak() {
    const long long live = g_liveBytes.load(std::memory_order_relaxed);
    g_peakBytes.store(live, std::memory_order_relaxed);
    return live;
}

}  // namespace

#if ZEN_HEAP_COUNTER
// glibc's allocator under the counting one.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);

void* malloc(std::size_t size) {
    void* block = __libc_malloc(size);
    Gain(block);
    return block;
}

void* calloc(std::size_t count, std::size_t size) {
    void* block = __libc_calloc(count, size);
    Gain(block);
    return block;
}

void* realloc(void* block, std::size_t size) {
    const std::size_t before = block ? malloc_usable_size(block) : 0;
    void* moved = __libc_realloc(block, size);
    if (moved || size == 0) {
        g_liveBytes.fetch_sub(static_cast<long long>(before), std::memory_order_relaxed);
        Gain(moved);
    }
    return moved;
}

void free(void* block) {
    Lose(block);
    __libc_free(block);
}

void* memalign(std::size_t alignment, std::size_t size) {
    void* block = __libc_memalign(alignment, size);
    Gain(block);
    return block;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    void* block = memalign(alignment, size);
    if (!block) return ENOMEM;
    *out = block;
    return 0;
}

void* valloc(std::size_t size) { return memalign(4096, size); }
void* pvalloc(std::size_t size) { return memalign(4096, (size + 4095) & ~static_cast<std::size_t>(4095)); }
}
#endif

namespace {

[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("crawl-link-cost", {}, testsupport::Resources::Shipped), true);

using loopback::CLoopbackServer;
using loopback::LoggedRequest;
using loopback::Reply;
using namespace std::chrono_literals;

class LinkCostTest : public crawltest::CCrawlFixture<> {
protected:
    CLoopbackServer m_server;
};

// A full check of a page with 30,000 distinct links, page limit 30: every
// link is recorded, and the heap at its highest holds at most 9 KiB per link
// found: the page's DOM (each link's element with some 30 annotations at
// about 230 bytes each, empty ones without a text node at 100), the link
// records with their strings and hash entries (some 1 KiB); 8.6 KiB measured.
TEST_F(LinkCostTest, APageOfManyLinksCostsBoundedHeapPerLink) {
#if !ZEN_HEAP_COUNTER
    GTEST_SKIP() << "the sanitizer owns the allocator";
#endif
    constexpr int kLinks = 30000;
    CPrefs::Global().m_maxPageCount.m_value = 30;
    std::string body;
    for (int i = 0; i < kLinks; ++i) body += "<a href=\"p/" + std::to_string(i) + ".html\">l</a>\n";
    m_server.Serve("/", Reply::Text("text/html", crawltest::Html(body)));
    body = {};
    m_server.Route("/p/", [](const LoggedRequest&) { return Reply::Text("text/html", crawltest::Html("<p>p</p>")); });

    const long long before = ResetPeak();
    ASSERT_TRUE(crawltest::CrawlWithin(m_server.HttpUrl("/"), 120s));
    const long long grown = g_peakBytes.load() - before;
    std::printf("%d links: heap peak grew %lld KiB (%.0f bytes a link)\n", kLinks, grown / 1024,
                static_cast<double>(grown) / kLinks);

    const CPage* start = crawltest::FindPage(m_server.HttpUrl("/"));
    ASSERT_NE(start, nullptr);
    const std::string prefix = m_server.HttpUrl("/p/");
    std::size_t recorded = 0;
    {
        CThreadLock guard(g_theWeb.GetMutex());
        for (const CLink* link : start->GetLinksOut())
            recorded += link && std::strncmp(link->GetUrlText(), prefix.c_str(), prefix.size()) == 0;
    }
    EXPECT_GE(recorded, static_cast<std::size_t>(kLinks));
    EXPECT_LE(m_server.RequestCount(), 40u);
    EXPECT_LT(grown, 9216LL * kLinks);
}

}  // namespace
