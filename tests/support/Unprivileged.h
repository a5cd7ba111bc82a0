// Runs a check in a forked child that has dropped root (to nobody), so
// folder modes hold even when the tests run as root.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace testsupport {

// The body's result as the child's exit status (0..255), or -1 when the
// child did not exit normally; 254 when it could not drop root.
template <class F>
int RunUnprivileged(F&& body) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(254);
        ::_exit(static_cast<int>(body()) & 0xFF);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace testsupport
