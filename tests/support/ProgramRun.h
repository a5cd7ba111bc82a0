// Runs a program as a child process with its own argument vector and
// environment, and collects its standard output line by line with the time
// each line arrived.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct ProgramLine {
    std::string text;  // without its newline
    std::chrono::steady_clock::time_point arrival;
};

struct ProgramResult {
    int exitCode = -1;  // -1 when the child did not exit normally
    std::string output;
    std::vector<ProgramLine> lines;
    // A last piece of output without its newline.
    std::string unterminated;
    std::chrono::steady_clock::time_point end;
};

// Sees each whole line as it arrives, with the child's process id (to send
// it a signal, say).
using LineWatcher = std::function<void(pid_t child, const ProgramLine& line)>;

// The child gets exactly `environment` (plus PATH and the sanitizer options
// of this process when not given); standard error goes to this process's
// standard error. The child is killed after `limit`.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                         std::chrono::seconds limit = std::chrono::seconds(120),
                         const std::string& workingFolder = std::string(), const LineWatcher& watcher = nullptr);

}  // namespace testsupport
