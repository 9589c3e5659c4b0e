// SPDX-License-Identifier: Apache-2.0
// palavox-standin: serves the Palavox Developer API on a Unix-domain socket, with a demo library
// in memory, where the desktop application itself is not available (Linux, tests).
//
// It listens on $PALAVOX_SOCKET, or on
// ~/Library/Containers/ltd.orvane.Lumenquill/Data/palavox-api.sock, and removes the socket on
// SIGINT or SIGTERM. It writes nothing on standard output while serving; problems go to standard
// error, or, with --log-beside-socket (palavox starts it so, in the background), to the file
// "<socket>.log" once it serves, where nobody reads standard error any more. The library it starts
// with is fixtures/demo-library.json, compiled in (api/Fixture.h describes the layout); nothing is
// saved when it stops.
//
// Its settings come from the environment, all optional, for trying clients against it: the table
// in StandinConfig.cpp, which `--help` prints.

#include "StandinConfig.h"
#include "api/DeveloperAPI.h"
#include "api/Fixture.h"
#include "http/HttpServer.h"
#include "http/SocketFile.h"

#include "PalavoxAPIClient/TerminalText.h"
#include "PosixIO/PosixIO.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <variant>

#include <unistd.h>

namespace {

constexpr int exitUsage = 64;

// Writes a message on standard error, its control characters shown as palavox shows them when that
// is a terminal; anything else gets every byte.
void report(const std::string& text) {
    std::cerr << (::isatty(STDERR_FILENO) == 1 ? PalavoxAPI::visibleControls(text) : text);
}

std::string usage() {
    return "Usage: palavox-standin [--help] [--log-beside-socket]\n"
           "\n"
           "Serves the Palavox Developer API (HTTP/1.1, /api/v1/...) with a demo library, in place of\n"
           "the Palavox application, on the Unix-domain socket $PALAVOX_SOCKET or else\n"
           "~/Library/Containers/ltd.orvane.Lumenquill/Data/palavox-api.sock.\n"
           "Changes to the library live in memory only.\n"
           "Stop it with SIGINT or SIGTERM; it removes its socket when it stops.\n"
           "\n"
           "Options:\n"
           "  -h, --help                           show this text and exit\n"
           "  --log-beside-socket                  once serving, write messages to <socket>.log instead\n"
           "                                       of standard error (palavox starts it so)\n"
           "\n"
           "Environment (all optional):\n" +
           standin::settingsUsage() +
           "\n"
           "Exit status: 0 after a stop signal or --help; 1 when the socket or the library cannot be\n"
           "used; 64 for an unknown argument or a bad setting.\n";
}

}  // namespace

int main(int argc, char** argv) {
    // A closed standard error must not become a client's connection, which would then get our
    // messages.
    PalavoxAPI::occupyClosedStandardDescriptors();
    bool logBesideSocket = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--log-beside-socket") == 0) {
            logBesideSocket = true;
            continue;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            // Help that did not arrive is a failure, as in palavox; a reader that has gone wants no more.
            if (!PalavoxAPI::writeAll(STDOUT_FILENO, usage()) && errno != EPIPE) {
                const int cause = errno;
                report(std::string("palavox-standin: Cannot write to standard output: ") + std::strerror(cause) + "\n");
                return 1;
            }
            return 0;
        }
        report("palavox-standin: unknown argument \"" + std::string(argv[i]) + "\"\n" + usage());
        return exitUsage;
    }

    auto loaded = standin::configFromEnvironment(standin::processEnvironment);
    if (auto* problem = std::get_if<std::string>(&loaded)) {
        report("palavox-standin: " + *problem + "\n");
        return exitUsage;
    }
    standin::Config config = std::get<standin::Config>(std::move(loaded));

    // A broken library stops the start before anyone can connect.
    standin::Store library;
    try {
        library = standin::loadLibrary(config.fixturePath);
    } catch (const standin::FixtureError& error) {
        report("palavox-standin: " + std::string(error.what()) + "\n");
        return 1;
    }

    // A client that hangs up mid-reply must not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    // Signals are caught from here on, so a stop request that comes as soon as the socket
    // listens still removes it.
    asio::io_context io(1);
    asio::signal_set signals(io, SIGINT, SIGTERM);

    std::optional<standin::http::ListeningSocket> listening;
    try {
        listening.emplace(standin::http::ListeningSocket::open(config.socketPath));
    } catch (const standin::http::SocketSetupError& error) {
        report("palavox-standin: " + std::string(error.what()) + "\n");
        return 1;
    }

    // Whoever started it in the background watches standard error only until it serves: later
    // messages go to the log, where the user can find them.
    if (logBesideSocket) {
        try {
            PalavoxAPI::FileDescriptor log = standin::http::openLog(config.socketPath);
            std::cerr.flush();
            if (::dup2(log.get(), STDERR_FILENO) < 0) {
                throw standin::http::SocketSetupError("cannot write to " + standin::http::logPath(config.socketPath) +
                                                      ": " + std::strerror(errno));
            }
        } catch (const standin::http::SocketSetupError& error) {
            report("palavox-standin: " + std::string(error.what()) + "\n");
            listening->removeFile();
            return 1;
        }
    }

    standin::DeveloperAPI api(io, config, std::move(library));
    standin::http::Server server(io, listening->release(), api, {config.idleTimeout});

    signals.async_wait([&](const std::error_code& error, int) {
        if (error) return;
        server.stop();
        listening->removeFile();
        io.stop();
    });

    asio::co_spawn(io, server.run(), [&](std::exception_ptr failure) {
        if (!failure) return;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            report("palavox-standin: " + std::string(e.what()) + "\n");
        }
        listening->removeFile();
        io.stop();
    });
    io.run();
    return 0;
}
