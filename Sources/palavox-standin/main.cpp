// SPDX-License-Identifier: Apache-2.0
// palavox-standin: serves the Palavox Developer API on a Unix-domain socket, with a demo library
// in memory, where the desktop application itself is not available (Linux, tests).
//
// It listens on $PALAVOX_SOCKET, or on
// ~/Library/Containers/ltd.orvane.Lumenquill/Data/palavox-api.sock, and removes the socket on
// SIGINT or SIGTERM. It writes nothing on standard output while serving; problems go to standard
// error. The library it starts with is fixtures/demo-library.json, compiled in (api/Fixture.h
// describes the layout); nothing is saved when it stops.
//
// Environment, for tests of the clients (all optional; `usage` below is the user's copy):
//   PALAVOX_SOCKET                 socket path
//   PALAVOX_STANDIN_FIXTURE        start from this library file instead of the built-in one; a file
//                                  that cannot be read or is not a valid library stops the start (exit 1)
//   PALAVOX_STANDIN_JOB_MS         time a job takes from start to "done" (default 1500; 0: at once)
//   PALAVOX_STANDIN_JOB_POLLS      a job takes this many polls of its status from start to its end instead
//                                  of a time: each poll moves it on, so tests see every state on any machine
//   PALAVOX_STANDIN_NOT_READY_MS   answer 503 "not_ready" to every request for this long after start (default 0)
//   PALAVOX_STANDIN_NOT_READY_REQUESTS
//                                  answer 503 "not_ready" to the first this many API requests (default 0);
//                                  with both set, a request is refused when either says so
//   PALAVOX_STANDIN_API_VERSION    "apiVersion" of the status record (default "v1")
//   PALAVOX_STANDIN_APP_VERSION    "version" of the status record (default: the project version)
//   PALAVOX_STANDIN_FEATURES       comma-separated feature keys to report (default: all eight); empty for
//                                  none, "-" to leave "features" out; endpoints of unreported features
//                                  answer 404 like an application that predates them
//   PALAVOX_STANDIN_FAIL_JOBS      comma-separated job kinds that end "failed": transcription, summary, send
//   PALAVOX_STANDIN_BUSY           refuse every job start with 409 and this code (busy, recording_active,
//                                  in_progress, already_sending, ...)
//   PALAVOX_STANDIN_NO_DOWNLOADER  1: the downloader plug-in is missing, so URLs of web pages (not of media
//                                  files) answer 409 "downloader_unavailable"
//   PALAVOX_STANDIN_MAX_UPLOAD     largest accepted upload in bytes (default 16 GiB); larger ones get 413.
//                                  Uploads stream through and are never held in memory.
//   PALAVOX_STANDIN_IDLE_MS        a client that sends nothing for this long is dropped (default 10000)

#include "StandinConfig.h"
#include "api/DeveloperAPI.h"
#include "api/Fixture.h"
#include "http/HttpServer.h"
#include "http/SocketFile.h"

#include "PosixIO/PosixIO.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include <csignal>
#include <cstring>
#include <iostream>
#include <variant>

namespace {

constexpr int exitUsage = 64;

const std::string usage =
    std::string(
        "Usage: palavox-standin [--help]\n"
        "\n"
        "Serves the Palavox Developer API (HTTP/1.1, /api/v1/...) with a demo library, in place of\n"
        "the Palavox application, on the Unix-domain socket $PALAVOX_SOCKET or else\n"
        "~/Library/Containers/ltd.orvane.Lumenquill/Data/palavox-api.sock.\n"
        "Changes to the library live in memory only.\n"
        "Stop it with SIGINT or SIGTERM; it removes its socket when it stops.\n"
        "\n"
        "Options:\n"
        "  -h, --help                           show this text and exit\n"
        "\n"
        "Environment (all optional):\n"
        "  PALAVOX_SOCKET=<path>                socket to serve on; its folder is created with mode 0700\n"
        "  PALAVOX_STANDIN_FIXTURE=<file>       start from this library instead of the demo library built into\n"
        "                                       the program: JSON laid out the same way\n"
        "  PALAVOX_STANDIN_JOB_MS=<ms>          time a job takes from start to done (default 1500; 0: at once)\n"
        "  PALAVOX_STANDIN_JOB_POLLS=<n>        a job takes n polls of its status instead, whatever the time\n"
        "  PALAVOX_STANDIN_NOT_READY_MS=<ms>    answer 503 not_ready to every request for this long after start\n"
        "  PALAVOX_STANDIN_NOT_READY_REQUESTS=<n>\n"
        "                                       answer 503 not_ready to the first n API requests\n"
        "  PALAVOX_STANDIN_API_VERSION=<text>   reported API version (default v1)\n"
        "  PALAVOX_STANDIN_APP_VERSION=<text>   reported application version (default ") +
    std::string(palavoxVersion) +
    ")\n"
    "  PALAVOX_STANDIN_FEATURES=<a,b,...>   reported feature keys (default: all); empty for none, \"-\" to\n"
    "                                       leave the list out; endpoints of unreported features answer 404\n"
    "  PALAVOX_STANDIN_FAIL_JOBS=<kinds>    transcription, summary and/or send jobs end failed\n"
    "  PALAVOX_STANDIN_BUSY=<code>          refuse job starts with 409 and this code (busy, recording_active,\n"
    "                                       in_progress, already_sending, ...)\n"
    "  PALAVOX_STANDIN_NO_DOWNLOADER=1      web-page URLs answer 409 downloader_unavailable\n"
    "  PALAVOX_STANDIN_MAX_UPLOAD=<bytes>   largest accepted upload (default 16 GiB); uploads are streamed\n"
    "  PALAVOX_STANDIN_IDLE_MS=<ms>         drop clients that send nothing for this long (default 10000)\n"
    "\n"
    "Exit status: 0 after a stop signal or --help; 1 when the socket or the library cannot be\n"
    "used; 64 for an unknown argument or a bad setting.\n";

}  // namespace

int main(int argc, char** argv) {
    // A closed standard error must not become a client's connection, which would then get our
    // messages.
    PalavoxAPI::occupyClosedStandardDescriptors();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::cout << usage;
            return 0;
        }
        std::cerr << "palavox-standin: unknown argument \"" << argv[i] << "\"\n" << usage;
        return exitUsage;
    }

    auto loaded = standin::configFromEnvironment(standin::processEnvironment);
    if (auto* problem = std::get_if<std::string>(&loaded)) {
        std::cerr << "palavox-standin: " << *problem << "\n";
        return exitUsage;
    }
    standin::Config config = std::get<standin::Config>(std::move(loaded));

    // A broken library stops the start before anyone can connect.
    standin::Store library;
    try {
        library = standin::loadLibrary(config.fixturePath);
    } catch (const standin::FixtureError& error) {
        std::cerr << "palavox-standin: " << error.what() << "\n";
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
        std::cerr << "palavox-standin: " << error.what() << "\n";
        return 1;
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
            std::cerr << "palavox-standin: " << e.what() << "\n";
        }
        listening->removeFile();
        io.stop();
    });
    io.run();
    return 0;
}
