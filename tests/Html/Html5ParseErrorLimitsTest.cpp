// The parse errors of whole pages: valid pages of the shapes the bundled demo
// site uses stay clean, a hostile page stops at the cap with one notice, and
// the fuzz corpus parses within the cap.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "Html/Html5ParseErrors.h"
#include "Html5Recorder.h"

using testsupport::Describe;
using testsupport::Html5Errors;
using testsupport::Html5Event;
using testsupport::ParseHtml5;

namespace fs = std::filesystem;

namespace {

// Heap bytes asked for while one parse is measured (the tree builder's blocks
// included): a copy that grows faster than the page shows here.
thread_local bool t_counting = false;
thread_local std::size_t t_heapBytes = 0;

// Out of line, so that the compiler does not pair operator new with free.
[[gnu::noinline]] void* CountedAllocate(std::size_t size) noexcept {
    if (t_counting) t_heapBytes += size;
    return std::malloc(size ? size : 1);
}
[[gnu::noinline]] void Release(void* block) noexcept { std::free(block); }

}  // namespace

void* operator new(std::size_t size) {
    if (void* block = CountedAllocate(size)) return block;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return CountedAllocate(size); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }

namespace {

std::vector<Html5Event> ParseCounted(const std::string& page, std::size_t& heapBytes) {
    t_heapBytes = 0;
    t_counting = true;
    std::vector<Html5Event> events = ParseHtml5(page);
    t_counting = false;
    heapBytes = t_heapBytes;
    return events;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<fs::path> FilesUnder(const fs::path& dir, const std::string& extension) {
    std::vector<fs::path> files;
    if (!fs::is_directory(dir)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file() && (extension.empty() || entry.path().extension() == extension)) {
            files.push_back(entry.path());
        }
    }
    return files;
}

}  // namespace

TEST(Html5ParseErrorLimits, ValidPagesOfTheDemoShapesHaveNoParseError) {
    const std::vector<fs::path> demo = FilesUnder(fs::path(ZEN_SOURCE_DIR) / "resources" / "Demo" / "site", ".html");
    ASSERT_FALSE(demo.empty());
    for (const fs::path& file : demo) {
        EXPECT_EQ(Describe(Html5Errors(ParseHtml5(ReadText(file)))), std::vector<std::string>{}) << file;
    }
    // The valid pages of the schema tests are well formed too.
    std::size_t schemaPages = 0;
    for (const fs::path& file : FilesUnder(fs::path(ZEN_FIXTURES_DIR) / "html5" / "schema", ".html")) {
        if (file.filename().string().rfind("valid-", 0) != 0) continue;
        ++schemaPages;
        EXPECT_EQ(Describe(Html5Errors(ParseHtml5(ReadText(file)))), std::vector<std::string>{}) << file;
    }
    EXPECT_GE(schemaPages, 4u);
    // The shapes written out: head with meta, links and scripts, navigation
    // lists, tables with their sections, forms, figures, inline SVG,
    // character references and comments.
    const char* const pages[] = {
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Shop</title>\n"
        "<meta name=\"viewport\" content=\"width=device-width\">\n<link rel=\"stylesheet\" href=\"/s.css\">\n"
        "<script src=\"/a.js\"></script>\n<script>if (a < b && c) { x = '</p>'; }</script>\n"
        "<style>p > a { color: red }</style>\n</head>\n<body>\n"
        "<nav><ul><li><a href=\"/\">Home</a></li><li><a href=\"/about.html\">About</a></ul></nav>\n"
        "<main><h1>Chairs &amp; lamps</h1><p>Price&nbsp;12&#8364; &copy; 2026<br>\n<img src=\"c.png\" alt=\"\"></p>\n"
        "<table><caption>Sizes</caption><thead><tr><th>A<th>B</thead><tbody><tr><td>1<td>2</tbody></table>\n"
        "<form action=\"/buy\" method=\"post\"><label>Q <input type=number name=q value=1></label>"
        "<select name=s><option>a<option selected>b</select><textarea name=t>&lt;x&gt;</textarea>"
        "<button type=submit>Buy</button></form>\n"
        "<figure><svg width=\"10\" height=\"10\"><circle r=\"4\"/><title>dot</title></svg>"
        "<figcaption>Dot</figcaption></figure>\n<!-- footer -->\n</main>\n<footer><p>End</footer>\n</body>\n</html>\n",
        "<!doctype html><title>Short</title><p>One<p>Two<dl><dt>a<dd>b</dl>",
        "<!DOCTYPE html><html><head><title>Frames</title></head><frameset><frame src=a></frameset></html>",
        "<!DOCTYPE html><title>T</title><template><tr><td>x</td></tr></template><math><mi>x</mi></math>",
    };
    for (const char* page : pages) {
        EXPECT_EQ(Describe(Html5Errors(ParseHtml5(page))), std::vector<std::string>{}) << page;
    }
}

TEST(Html5ParseErrorLimits, AHostilePageStopsAtTheCapWithOneNoticeInLinearWork) {
    const std::string head = "<!DOCTYPE html><title>t</title><p>x</p>";
    std::string page = head;
    for (int i = 0; i < 100000; ++i) page += "</span>";
    std::size_t heapOne = 0;
    const std::vector<Html5Event> errors = Html5Errors(ParseCounted(page, heapOne));
    ASSERT_EQ(errors.size(), Html5ParseErrors::kMaxErrors + 1);
    for (std::size_t i = 0; i < Html5ParseErrors::kMaxErrors; ++i) {
        ASSERT_EQ(errors[i].name, "errStrayEndTag-span") << i;
    }
    EXPECT_EQ(errors.back().name, "errTooManyErrors");
    // It stands where the first unreported error is.
    const std::size_t firstUnreported = head.size() + 7 * Html5ParseErrors::kMaxErrors;
    EXPECT_EQ(errors.back().line, 1u);
    EXPECT_EQ(errors.back().column, firstUnreported + 1);
    // Twice the page, the same reports, and at most 2.3 times the heap work.
    std::size_t heapTwo = 0;
    const std::vector<Html5Event> twice = Html5Errors(ParseCounted(page + page.substr(head.size()), heapTwo));
    EXPECT_EQ(Describe(twice), Describe(errors));
    EXPECT_GT(heapOne, page.size());
    EXPECT_LE(heapTwo * 10, heapOne * 23) << heapOne << " then " << heapTwo;
}

TEST(Html5ParseErrorLimits, TheFuzzCorpusParsesWithinTheCap) {
    const fs::path fuzz = fs::path(ZEN_SOURCE_DIR) / "tests" / "fuzz";
    std::vector<fs::path> files = FilesUnder(fuzz / "corpus" / "html5", "");
    const std::vector<fs::path> regress = FilesUnder(fuzz / "regress" / "html5", "");
    files.insert(files.end(), regress.begin(), regress.end());
    ASSERT_FALSE(files.empty());
    for (const fs::path& file : files) {
        const std::vector<Html5Event> events = ParseHtml5(ReadText(file));
        EXPECT_LE(Html5Errors(events).size(), Html5ParseErrors::kMaxErrors + 2) << file;
    }
}
