// SPDX-License-Identifier: Apache-2.0
#include "FailingSyscalls.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace standintest {

// Builds a classic BPF program: calls from an architecture other than x86-64 pass untouched, each
// entry adds a block that makes a matching call return -1 with errno set to its error, and
// anything unmatched falls through to allow. A block takes 3 instructions, or 5 with an argument
// test, so two plain entries give 3 + 3 + 3 + 1 = 10.
std::optional<std::string> failFromNowOn(const std::vector<FailingCall>& calls) {
    std::vector<sock_filter> filter{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    for (const auto& call : calls) {
        // Reloaded in each block because an argument test overwrites the accumulator.
        filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        if (call.argumentIs) {
            // On another number, jump over the 3 following instructions to the next block.
            filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call.number), 0, 3));
            const auto offset = static_cast<std::uint32_t>(offsetof(seccomp_data, args) +
                                                           call.argumentIs->first * sizeof(std::uint64_t));
            filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset));
            filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call.argumentIs->second, 0, 1));
        } else {
            filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call.number), 0, 1));
        }
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(call.error)));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    // The kernel refuses a filter from an unprivileged process unless no-new-privs is set; both
    // settings last for the rest of the process.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        return std::string("seccomp: ") + std::strerror(errno);
    }
    return std::nullopt;
}

// The parent closes its write end so that the read loop sees end of file once the child is done;
// it then reaps the child.
std::string inChild(const std::function<std::string()>& body) {
    int ends[2];
    if (::pipe(ends) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        const std::string out = body();
        (void)!::write(ends[1], out.data(), out.size());
        ::close(ends[1]);
        std::exit(0);
    }
    ::close(ends[1]);
    std::string out;
    char chunk[4096];
    for (ssize_t n; (n = ::read(ends[0], chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        out.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(ends[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    return out;
}

std::string inChildWithFailing(const std::vector<FailingCall>& calls, const std::function<std::string()>& body) {
    return inChild([&] {
        // The filter goes into the child only; if it cannot be installed, the reason is returned
        // and body never runs.
        if (auto problem = failFromNowOn(calls)) return *problem;
        return body();
    });
}

}  // namespace standintest
