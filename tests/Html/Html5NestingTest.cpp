// Hostile nesting: the layer stops the tree builder at a fixed depth, so a page
// of endless open elements costs bounded time and memory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Html/Html5Parser.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces a sanitizer by macro, Clang by __has_feature. The feature test sits in a nested
// #if because a compiler without __has_feature could not parse the call.
#define ZEN_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZEN_UNDER_SANITIZER 1
#endif
#endif

namespace {

// Keeps the depth below body and the errors of one id.
class CDepthHandler : public ITreeHandler {
public:
    void startElement(const char*, const char* name, std::uint32_t, std::uint32_t) override {
        // For body itself m_bodyDepth becomes the depth just inside it. With html open, body sets
        // both values to 2 and the first child raises m_depth to 3, giving 1 below body.
        if (m_bodyDepth >= 0) m_maxBelowBody = std::max(m_maxBelowBody, m_depth - m_bodyDepth);
        if (std::string(name) == "body") m_bodyDepth = m_depth + 1;
        ++m_depth;
        if (m_bodyDepth >= 0) m_maxBelowBody = std::max(m_maxBelowBody, m_depth - m_bodyDepth);
    }
    void attribute(const char*, const char*, const wchar_t*, std::uint32_t, std::uint32_t) override {}
    void startTagEnd(const char*, const char*, std::uint32_t, std::uint32_t) override {}
    void endElement(const char*, const char*, std::uint32_t, std::uint32_t) override { --m_depth; }
    void text(const wchar_t*, std::size_t, std::uint32_t, std::uint32_t) override {}
    void comment(const wchar_t*, std::size_t) override {}
    void error(const wchar_t* id, const wchar_t*, std::uint32_t line, std::uint32_t column) override {
        // The test pages have other parse errors, such as the missing doctype, which must not
        // disturb the count.
        if (std::wstring(id) != L"errTooDeeplyNested") return;
        ++m_deepErrors;
        m_line = line;
        m_column = column;
    }

    int m_depth = 0;
    // Stays -1 until body starts, so html and head are left out of the maximum.
    int m_bodyDepth = -1;
    int m_maxBelowBody = 0;
    int m_deepErrors = 0;
    std::uint32_t m_line = 0;
    std::uint32_t m_column = 0;
};

// Runs the page in a child limited to 1 GB of address space; answers what
// went wrong there, empty when nothing did.
std::string ParseInLimitedChild(const std::string& tag, int count) {
    // The child's memory is separate after fork, so its findings come back as text through this
    // pipe.
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        // The limit is 1 << 30 = 1073741824 bytes, set after the fork so that the test process
        // itself is not restricted.
        rlimit limit{1ul << 30, 1ul << 30};
        setrlimit(RLIMIT_AS, &limit);
        std::string page;
        for (int i = 0; i < count; ++i) page += tag;
        CDepthHandler handler;
        CHtml5Parser(&handler, nullptr).ParseBytes(reinterpret_cast<const unsigned char*>(page.data()), page.size());
        // The error belongs at the start of the 4097th tag: 4096 * 5 + 1 = 20481 for "<div>", 4096
        // * 3 + 1 = 12289 for "<b>". This holds because the page is one line of ASCII.
        const std::uint32_t expectedColumn = static_cast<std::uint32_t>(4096 * tag.size() + 1);
        std::string problem;
        if (handler.m_deepErrors != 1) problem += "errors: " + std::to_string(handler.m_deepErrors) + "; ";
        if (handler.m_line != 1 || handler.m_column != expectedColumn) {
            problem += "at " + std::to_string(handler.m_line) + ":" + std::to_string(handler.m_column) + "; ";
        }
        if (handler.m_maxBelowBody != 4096) problem += "depth " + std::to_string(handler.m_maxBelowBody) + "; ";
        // Elements still open at the end of the page must be closed too, so starts and ends
        // balance to 0.
        if (handler.m_depth != 0) problem += "left open " + std::to_string(handler.m_depth) + "; ";
        if (write(pipeEnds[1], problem.data(), problem.size()) < 0) _exit(3);
        // _exit keeps the child from returning into the test runner and from running the exit
        // handlers inherited from the parent.
        _exit(problem.empty() ? 0 : 1);
    }
    // Without this close the parent would itself hold a write end, and the read loop would never
    // see end of file.
    close(pipeEnds[1]);
    std::string problem;
    char buffer[256];
    // The pipe is drained before waitpid, so the child cannot block on a full pipe while the
    // parent waits for it.
    for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) problem.append(buffer, got);
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status)) return "child ended by signal " + std::to_string(WTERMSIG(status));
    // Covers a child that failed without a text, such as exit code 3 after a failed write.
    if (WEXITSTATUS(status) != 0 && problem.empty()) return "child exit " + std::to_string(WEXITSTATUS(status));
    return problem;
}

}  // namespace

TEST(Html5Nesting, DeepPagesStopAtTheLimitWithOneError) {
#ifdef ZEN_UNDER_SANITIZER
    GTEST_SKIP() << "address-space limit does not fit a sanitizer's shadow memory";
#else
    EXPECT_EQ(ParseInLimitedChild("<div>", 100000), "");
    EXPECT_EQ(ParseInLimitedChild("<b>", 20000), "");
#endif
}

TEST(Html5Nesting, ClosedElementsAndOptionalEndTagsDoNotCount) {
    // Siblings, void elements and list items never add up to the limit.
    std::string page;
    // 5000 rounds exceed the limit of 4096, so counting any of these as still open would raise the
    // error early.
    for (int i = 0; i < 5000; ++i) page += "<div></div><br><li>";
    // The last li is still open here, yet all 4096 spans must fit, so it uses up none of the
    // limit.
    for (int i = 0; i < 4096; ++i) page += "<span>";
    CDepthHandler handler;
    CHtml5Parser(&handler, nullptr).ParseBytes(reinterpret_cast<const unsigned char*>(page.data()), page.size());
    EXPECT_EQ(handler.m_deepErrors, 0);
    // One more open element is the 4097th that counts. A new handler is needed because the
    // counters are never reset.
    page += "<i>";
    CDepthHandler deeper;
    CHtml5Parser(&deeper, nullptr).ParseBytes(reinterpret_cast<const unsigned char*>(page.data()), page.size());
    EXPECT_EQ(deeper.m_deepErrors, 1);
}
