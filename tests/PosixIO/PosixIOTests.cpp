// SPDX-License-Identifier: Apache-2.0
// The descriptor holder, writeAll and the whole-file reads.

#include "PosixIO/PosixIO.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace {

using PalavoxAPI::FileDescriptor;

// F_GETFD fails with -1 only when the number isn't an open descriptor, so this checks liveness
// without changing the descriptor's flags.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Both ends are close-on-exec and go straight into holders. If pipe2 fails, nothing is held and
// construction throws.
struct Pipe {
    FileDescriptor reader;
    FileDescriptor writer;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
        reader.reset(fds[0]);
        writer.reset(fds[1]);
    }
};

TEST(FileDescriptor, ClosesOnceWhateverOwnsIt) {
    Pipe pipe;
    const int fd = pipe.reader.get();
    FileDescriptor moved(std::move(pipe.reader));
    // The moved-from holder tests false, so only one owner is left to close fd.
    EXPECT_FALSE(pipe.reader);
    EXPECT_EQ(moved.get(), fd);
    FileDescriptor assigned;
    assigned = std::move(moved);
    // Moving twice hasn't closed anything; fd is closed only by the final holder's reset.
    EXPECT_TRUE(isOpen(fd));
    assigned.reset();
    EXPECT_FALSE(isOpen(fd));
    EXPECT_TRUE(assigned.close());  // nothing held: nothing to report
}

TEST(FileDescriptor, ReleaseKeepsTheDescriptorOpen) {
    Pipe pipe;
    const int fd = pipe.writer.release();
    EXPECT_FALSE(pipe.writer);
    EXPECT_TRUE(isOpen(fd));
    ::close(fd);
}

TEST(FileDescriptor, CleanupKeepsErrno) {
    Pipe pipe;
    // Setting errno first shows that the close inside reset leaves a caller's errno as it was.
    errno = ENOSPC;
    pipe.reader.reset();
    EXPECT_EQ(errno, ENOSPC);
}

TEST(WriteAll, WritesEverythingThroughAFullNonBlockingPipe) {
    Pipe pipe;
    // With O_NONBLOCK, writes hit EAGAIN whenever the pipe is full. The test passes only if
    // writeAll keeps going while the reader thread drains the whole 1 MiB.
    ASSERT_EQ(::fcntl(pipe.writer.get(), F_SETFL, O_NONBLOCK), 0);
    const std::string text(1 << 20, 'x');  // far more than a pipe buffers
    std::string received;
    std::thread reader([&] {
        auto all = PalavoxAPI::readToEnd(pipe.reader.get());
        if (all) received = std::move(*all);
    });
    EXPECT_TRUE(PalavoxAPI::writeAll(pipe.writer.get(), text));
    // Closing the writer gives the reader end of file; without it, readToEnd would block and join
    // would hang.
    pipe.writer.reset();
    reader.join();
    EXPECT_EQ(received, text);
}

TEST(WriteAll, ReportsAReaderThatIsGone) {
    Pipe pipe;
    pipe.reader.reset();
    // With the read end closed, a write raises SIGPIPE, which would end the test process. Ignoring
    // it turns the failure into EPIPE, and the previous action is restored afterwards.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    errno = 0;
    EXPECT_FALSE(PalavoxAPI::writeAll(pipe.writer.get(), "text"));
    EXPECT_EQ(errno, EPIPE);
    ::sigaction(SIGPIPE, &previous, nullptr);
}

// Run in a child, whose standard streams the test may close: which of 0-2 are closed (a bit each)
// before the call, and the exit status says what went wrong (0: nothing).
int occupyInAChild(unsigned closedStreams) {
    // The work runs in a forked child so that closing descriptors 0-2 leaves the test runner's
    // streams alone.
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        for (int fd = 0; fd <= 2; ++fd) {
            if ((closedStreams & (1u << fd)) != 0) ::close(fd);
        }
        PalavoxAPI::occupyClosedStandardDescriptors();
        // The next descriptor opened takes a number past the standard ones.
        const int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (next <= 2) ::_exit(10);
        char byte = 0;
        for (int fd = 0; fd <= 2; ++fd) {
            if ((closedStreams & (1u << fd)) == 0) continue;
            // Used as the stream it stands for, it fails as a closed one would.
            const ssize_t used = fd == 0 ? ::read(fd, &byte, 1) : ::write(fd, "x", 1);
            if (used != -1 || errno != EBADF) ::_exit(20 + fd);
            if ((::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) ::_exit(30 + fd);
        }
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(OccupyClosedStandardDescriptors, StandsInForEachClosedStream) {
    // The loop covers all eight combinations of bits 0-2. For example, 5 closes stdin and stderr
    // but leaves stdout open.
    for (unsigned closed = 0; closed < 8; ++closed) {
        EXPECT_EQ(occupyInAChild(closed), 0) << "closed streams (bits): " << closed;
    }
}

TEST(ReadWholeFile, GivesTheBytesOrTheReason) {
    const testsupport::TempFolder folder;
    const auto path = (folder.path() / "file").string();
    // The explicit length 7 keeps the embedded NUL and the 0xff byte, which a C-string constructor
    // would cut at the NUL.
    const std::string content("line\n\0\xff", 7);
    std::ofstream(path, std::ios::binary) << content;

    EXPECT_EQ(PalavoxAPI::readWholeFile(path), content);
    EXPECT_EQ(PalavoxAPI::readWholeFile((folder.path() / "missing").string()), std::nullopt);
    EXPECT_EQ(errno, ENOENT);
    // A directory is expected to fail with EISDIR, the error read gives on one.
    EXPECT_EQ(PalavoxAPI::readWholeFile(folder.path().string()), std::nullopt);
    EXPECT_EQ(errno, EISDIR);
}

TEST(ReadWholeFile, AFileWithoutAnEndStopsPastTheLimit) {
    const testsupport::TempFolder folder;
    const auto path = (folder.path() / "file").string();
    std::ofstream(path, std::ios::binary) << "12345";

    EXPECT_EQ(PalavoxAPI::readWholeFile(path, 5), "12345");
    // Five bytes pass with limit 5 but fail with limit 4, so the limit is inclusive and going past
    // it gives EFBIG.
    EXPECT_EQ(PalavoxAPI::readWholeFile(path, 4), std::nullopt);
    EXPECT_EQ(errno, EFBIG);
    // /dev/zero never reaches end of file, so only the limit stops this read.
    EXPECT_EQ(PalavoxAPI::readWholeFile("/dev/zero", 100000), std::nullopt);
    EXPECT_EQ(errno, EFBIG);
}

TEST(ReadToEnd, StopsPastTheLimit) {
    const testsupport::TempFolder folder;
    const auto path = (folder.path() / "file").string();
    std::ofstream(path) << "12345";
    const FileDescriptor exact(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(PalavoxAPI::readToEnd(exact.get(), 5), "12345");
    // A fresh descriptor starts at offset 0 again; the first read has already consumed exact's
    // offset.
    const FileDescriptor over(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(PalavoxAPI::readToEnd(over.get(), 4), std::nullopt);
    EXPECT_EQ(errno, EFBIG);
}

}  // namespace
