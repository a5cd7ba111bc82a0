/*
 * Forks a child with its standard output on a pipe and reads that pipe until it closes or the time
 * limit ends the run. Each chunk goes into the full output and into a pending buffer, from which
 * whole lines are cut, stamped and shown to the watcher. The watcher runs on the calling thread,
 * so a slow one delays both reading and the limit.
 */
#include "ProgramRun.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace testsupport {

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                         std::chrono::seconds limit, const std::string& workingFolder, const LineWatcher& watcher) {
    std::vector<std::string> envText;
    // Unless given: this process's PATH, and the options (and leak
    // suppressions) a sanitizer build's child must read like its test.
    for (const std::string name : {"PATH", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (environment.count(name)) continue;
        const char* value = std::getenv(name.c_str());
        if (!value && name == "PATH") value = "/usr/bin:/bin";
        if (value) envText.push_back(name + "=" + value);
    }
    for (const auto& [name, value] : environment) envText.push_back(name + "=" + value);
    // These pointers refer to the strings in envText, so nothing may be added to it from here on.
    std::vector<char*> envp;
    for (std::string& entry : envText) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& arg : args) argp.push_back(arg.data());
    argp.push_back(nullptr);

    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        dup2(pipeFds[1], 1);
        close(pipeFds[0]);
        close(pipeFds[1]);
        // The child leaves through _exit, so the exit handlers and stdio buffers copied from the
        // parent are not run or flushed twice.
        if (!workingFolder.empty() && chdir(workingFolder.c_str()) != 0) _exit(126);
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    // While the parent held a write end, read would never report the end of the output.
    close(pipeFds[1]);

    ProgramResult result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string pending;
    char buffer[4096];
    bool killed = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 && !killed) {
            kill(child, SIGKILL);
            killed = true;
        }
        pollfd entry{pipeFds[0], POLLIN, 0};
        // Waits in slices of at most one second. After the kill, what is still in the pipe is
        // drained until it closes or stays quiet for a second.
        if (poll(&entry, 1, killed ? 1000 : static_cast<int>(std::min<long long>(left.count(), 1000))) <= 0) {
            if (killed) break;
            continue;
        }
        const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        const auto now = std::chrono::steady_clock::now();
        result.output.append(buffer, static_cast<std::size_t>(got));
        pending.append(buffer, static_cast<std::size_t>(got));
        // One read may hold several lines or only part of one: "a\nb" yields the line "a" and
        // leaves "b" pending.
        for (std::size_t at = pending.find('\n'); at != std::string::npos; at = pending.find('\n')) {
            result.lines.push_back({pending.substr(0, at), now});
            pending.erase(0, at + 1);
            if (watcher) watcher(child, result.lines.back());
        }
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    result.end = std::chrono::steady_clock::now();
    result.unterminated = pending;
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

}  // namespace testsupport
