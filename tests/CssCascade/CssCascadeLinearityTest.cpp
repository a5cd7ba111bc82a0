// Pages whose check must cost in proportion to their size: a long list of
// sibling links, inline-blocks nested around a large text, elements that
// each compute a doubling chain of var() references, and many ID
// references. Each is checked as the crawl checks it at n and 2n; the work
// is counted as the heap blocks and bytes asked for while the page is
// checked (C++ and libxml2), with the CSS engine on and off, and twice the
// page may cost at most 2.3 times as much, in the whole check and in the
// engine's share of it.
#include <libxml/xmlmemory.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "CssCascadeTestSupport.h"
#include "Foundation/StandInJournal.h"

namespace {

[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("css-cascade-linearity-test", {}, testsupport::Resources::Shipped), true);

std::atomic<bool> g_counting{false};
std::atomic<std::size_t> g_blocks{0};
std::atomic<std::size_t> g_bytes{0};

// Out of line, so that the compiler does not pair operator new with free.
[[gnu::noinline]] void* CountedAllocate(std::size_t size) noexcept {
    if (g_counting.load(std::memory_order_relaxed)) {
        g_blocks.fetch_add(1, std::memory_order_relaxed);
        g_bytes.fetch_add(size, std::memory_order_relaxed);
    }
    return std::malloc(size ? size : 1);
}
[[gnu::noinline]] void Release(void* block) noexcept { std::free(block); }

void* XmlMalloc(std::size_t size) { return CountedAllocate(size); }
void* XmlRealloc(void* block, std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) {
        g_blocks.fetch_add(1, std::memory_order_relaxed);
        g_bytes.fetch_add(size, std::memory_order_relaxed);
    }
    return std::realloc(block, size);
}
char* XmlStrdup(const char* text) {
    const std::size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(CountedAllocate(size));
    if (copy)
        std::memcpy(copy, text, size);
    return copy;
}
// Set before libxml2 allocates anything; blocks freed by it go to free().
const bool g_xmlCounting = xmlMemSetup(Release, XmlMalloc, XmlRealloc, XmlStrdup) == 0;

}  // namespace

void* operator new(std::size_t size) {
    if (void* block = CountedAllocate(size))
        return block;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return CountedAllocate(size); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }

using namespace cascadetest;

namespace {

struct Work {
    std::size_t blocks = 0;
    std::size_t bytes = 0;
};

std::string Document(const std::string& head, const std::string& body) {
    return "<!DOCTYPE html>\n<html lang=en><head><meta charset=utf-8><title>Long page</title>" + head +
           "</head>\n<body>\n" + body + "</body></html>\n";
}

// n links side by side in one paragraph.
std::string LinkList(int n) {
    std::string body = "<p>";
    for (int i = 0; i < n; ++i)
        body += "<a href=\"/p/" + std::to_string(i) + ".html\">Link " + std::to_string(i) + "</a>\n";
    return Document("", body + "</p>\n");
}

// n list items under rules that count their siblings of a type, from either end.
std::string CountedList(int n) {
    std::string body = "<ul>";
    for (int i = 0; i < n; ++i)
        body += "<li>Item " + std::to_string(i) + "</li>\n";
    return Document("<style>li:first-of-type + li { color: red } li:nth-last-of-type(3n) { color: blue }</style>",
                    body + "</ul>\n");
}

// n inline-blocks, each inside the one before, around words of `bytes` bytes.
std::string NestedInlineBlocks(int n, std::size_t bytes) {
    static const char* const kWords[] = {"lorem ", "ipsum ", "dolor ", "sit ", "amet, ", "consectetur ",
                                         "adipiscing ", "elit. "};
    std::string text;
    text.reserve(bytes + 16);
    for (std::size_t i = 0; text.size() < bytes; ++i)
        text += kWords[i % 8];
    std::string body;
    for (int i = 0; i < n; ++i)
        body += "<span style=\"display:inline-block\">";
    body += text;
    for (int i = 0; i < n; ++i)
        body += "</span>";
    return Document("", body + "\n");
}

// "--v0: 1px; --v1: var(--v0) var(--v0); ..." up to --v<levels>, declared on
// n paragraphs whose font size takes the last; a style attribute of its own
// keeps each paragraph from sharing its neighbour's styles.
std::string DoublingChainPage(int n, int levels) {
    std::string rule = ".v{--v0:1px;";
    for (int i = 1; i <= levels; ++i)
        rule += "--v" + std::to_string(i) + ":var(--v" + std::to_string(i - 1) + ") var(--v" +
                std::to_string(i - 1) + ");";
    rule += "font-size:var(--v" + std::to_string(levels) + ")}";
    std::string body;
    for (int i = 0; i < n; ++i)
        body += "<p class=v style=\"--i:" + std::to_string(i) + "\">" + std::to_string(i) + "</p>\n";
    return Document("<style>body{font-size:20px}" + rule + "</style>", body);
}

// n sources each naming the target after it through two ID-reference
// attributes; every fourth aria-controls dangles.
std::string References(int n) {
    std::string body;
    for (int i = 0; i < n; ++i) {
        const std::string id = "t" + std::to_string(i);
        body += "<div role=group aria-controls=\"" + id + (i % 4 == 3 ? "x" : "") + "\" aria-describedby=\"" + id +
                "\">s</div><p id=\"" + id + "\">t" + std::to_string(i) + "</p>\n";
    }
    return Document("", body);
}

class CssCascadeLinearityTest : public CCheckedPageFixture {
protected:
    void SetUp() override {
        CCheckedPageFixture::SetUp();
        ASSERT_TRUE(g_xmlCounting);
        CHtml5SchemaRecorder::Stop();
        // The test host keeps every stand-in call: its journal is not the page's work.
        SetStandInJournalSink(nullptr);
    }

    // The page checked as the crawl checks it, with the CSS engine on or off;
    // the work counted.
    Work Check(const std::string& markup, bool css, std::unique_ptr<CValidator>& owner) {
        static int pages = 0;
        CPage* page = Page("long" + std::to_string(pages++) + ".html", markup);
        owner = std::make_unique<CValidator>();
        owner->GetCssEngine()->SetEnabled(css);
        g_blocks = 0;
        g_bytes = 0;
        g_counting = true;
        owner->LoadDom(page, kLoadDomSource);
        g_counting = false;
        return {g_blocks.load(), g_bytes.load()};
    }

    static void ExpectWithin(const char* what, const Work& small, const Work& large) {
        EXPECT_LE(large.blocks, small.blocks * 23 / 10) << what << ": blocks " << small.blocks << " at n";
        EXPECT_LE(large.bytes, small.bytes * 23 / 10) << what << ": bytes " << small.bytes << " at n";
    }

    // The page made for n and for 2n, after one of n / 10 that fills the
    // start-up's caches: the whole check and the CSS engine's share of it (on
    // less off) each within x2.3. The owner of the check of 2n is returned.
    template <class Make>
    std::unique_ptr<CValidator> ExpectLinear(int n, Make make) {
        std::unique_ptr<CValidator> owner;
        Check(make(n / 10), false, owner);
        Check(make(n / 10), true, owner);
        Work whole[2], engine[2];
        for (int i = 0; i < 2; ++i) {
            const std::string markup = make(n << i);
            const Work off = Check(markup, false, owner);
            whole[i] = Check(markup, true, owner);
            EXPECT_GT(whole[i].blocks, off.blocks);
            EXPECT_GT(whole[i].bytes, off.bytes);
            engine[i] = {whole[i].blocks - off.blocks, whole[i].bytes - off.bytes};
        }
        EXPECT_GT(engine[0].blocks, static_cast<std::size_t>(n));
        ExpectWithin("page check", whole[0], whole[1]);
        ExpectWithin("CSS engine", engine[0], engine[1]);
        return owner;
    }
};

}  // namespace

TEST_F(CssCascadeLinearityTest, SiblingLinks) {
    auto owner = ExpectLinear(5000, LinkList);
    EXPECT_EQ(Count(*owner, L"//a[@qvx-font-size]"), 10000);
}

TEST_F(CssCascadeLinearityTest, TypeCountsOfALongList) {
    auto owner = ExpectLinear(5000, CountedList);
    EXPECT_EQ(Count(*owner, L"//li[@qvx-font-size]"), 10000);
}

TEST_F(CssCascadeLinearityTest, NestedInlineBlocksAroundALargeText) {
    // About 500 around 1 MB at 2n: the DOM keeps 500 levels, html and body
    // included, and drops the text below them.
    auto owner = ExpectLinear(240, [](int n) {
        return NestedInlineBlocks(n, static_cast<std::size_t>(n) * (std::size_t{1} << 20) / 480);
    });
    EXPECT_EQ(Count(*owner, L"//span[@qvx-text-align]"), 480);
    EXPECT_EQ(Text(*owner, L"string-length(//span[not(span)]) >= 1048576"), "true");
}

TEST_F(CssCascadeLinearityTest, DoublingVarChainOnEveryElement) {
    auto owner = ExpectLinear(5000, [](int n) { return DoublingChainPage(n, 20); });
    EXPECT_EQ(Count(*owner, L"//p[@qvx-font-size='15.000000']"), 10000);
}

TEST_F(CssCascadeLinearityTest, IdReferencesAnnotated) {
    auto owner = ExpectLinear(2000, References);
    EXPECT_EQ(Count(*owner, L"//div[@qvx-acc-description and @qvx-aria-describedby-1]"), 4000);
    EXPECT_EQ(Count(*owner, L"//div[@qvx-aria-controls-to]"), 3000);
    EXPECT_EQ(Count(*owner, L"//div[@qvx-aria-controls-dangling-ids]"), 1000);
}
