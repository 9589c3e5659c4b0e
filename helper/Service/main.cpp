// SPDX-License-Identifier: Apache-2.0
// TextDropHelper: serves HelperServicing under the service name until it is told to stop.

#include "Accessibility/SystemAccessibility.h"
#include "Service/AXInsertServicing.h"
#include "Service/HelperListenerDelegate.h"
#include "Transport/ServiceListener.h"
#include "Transport/ServiceSocket.h"
#include "VisibleControls.h"

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include <malloc.h>
#include <unistd.h>

namespace {

constexpr int exitUsage = 64;
constexpr int mmapThreshold = 128 * 1024;

void printUsage(std::FILE* out) {
    std::fprintf(out,
                 "Usage: TextDropHelper [--help]\n"
                 "\n"
                 "Inserts text into the focused field and reads browser addresses for the Palavox\n"
                 "application, which calls it on the Unix-domain socket %.*s in the folder\n"
                 "$%s, else $XDG_RUNTIME_DIR/palavox, else /tmp/palavox-<uid>.\n"
                 "Stop it with SIGINT or SIGTERM; it removes its socket when it stops.\n"
                 "\n"
                 "Options:\n"
                 "  -h, --help    show this text and exit\n"
                 "\n"
                 "Exit status: 0 after a stop signal or --help; 1 when the socket cannot be used; 64 for\n"
                 "an unknown argument.\n",
                 static_cast<int>(TextDropHelper::helperServiceName.size()), TextDropHelper::helperServiceName.data(),
                 TextDropHelper::ServiceSocket::folderVariable);
}

// Writes "TextDropHelper: <message>" as a line on standard error, its control characters shown
// when a terminal reads it; anything else gets every byte.
void printError(const std::string& message) {
    const std::string line = "TextDropHelper: " + message + "\n";
    const std::string shown = ::isatty(STDERR_FILENO) == 1 ? TextRules::visibleControls(line) : line;
    std::fwrite(shown.data(), 1, shown.size(), stderr);
}

// The listener refers to its delegate without owning it; this one lives as long as the process.
TextDropHelper::HelperListenerDelegate& listenerDelegate() {
    static TextDropHelper::HelperListenerDelegate delegate(TextDropHelper::systemPlatform());
    return delegate;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace TextDropHelper;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            printUsage(stdout);
            // Help that did not reach its reader is no success.
            if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
                const int error = errno;
                printError(std::string("cannot write the usage text: ") + std::strerror(error));
                return 1;
            }
            return 0;
        }
        printError(std::string("unknown argument \"") + argv[i] + "\"");
        printUsage(stderr);
        return exitUsage;
    }
    std::signal(SIGPIPE, SIG_IGN);
    ServiceSocket::raiseDescriptorLimit();
    // Large blocks, such as a message and its decoded text, go back to the system once freed. By
    // default the allocator raises this bound as large blocks are freed, and each worker thread's
    // pool then keeps the blocks of the last large message it decoded.
    ::mallopt(M_MMAP_THRESHOLD, mmapThreshold);

    asio::io_context io;
    std::unique_ptr<ServiceListener> listener;

    // Leave no socket file behind when asked to stop. Caught before the socket exists, so that a
    // client that has just connected can already stop the helper cleanly.
    asio::signal_set stopSignals(io, SIGINT, SIGTERM);
    stopSignals.async_wait([&](const asio::error_code& error, int) {
        if (error) return;
        if (listener) listener->invalidate();
        io.stop();
    });

    try {
        listener = std::make_unique<ServiceListener>(io, ServiceSocket::path(helperServiceName));
    } catch (const std::exception& error) {
        printError(error.what());
        return 1;
    }
    listener->setDelegate(&listenerDelegate());

    listener->resume();
    io.run();
    return 0;
}
