// SPDX-License-Identifier: Apache-2.0
// run-in-private-home COMMAND [ARGUMENT...]: runs a test that is a script (the install tree, the
// configure cases, the MCP SDK client) with the private home the test executables get
// (PrivateHome.h), and ends with its exit status. Exit status 77, which those tests' ctest entries
// count as skipped, where the home cannot be made private.

#include "support/PrivateHome.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: run-in-private-home COMMAND [ARGUMENT...]\n");
        return 2;
    }
    const testsupport::PrivateHome& home = testsupport::PrivateHome::enter();
    if (!home.real()) {
        std::fprintf(stderr, "skipped: no private home for the programs the test runs: %s\n",
                     home.whyNotReal().c_str());
        return 77;
    }
    const pid_t child = ::fork();
    if (child < 0) return 125;
    if (child == 0) {
        ::execvp(argv[1], argv + 1);
        std::perror(argv[1]);
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
