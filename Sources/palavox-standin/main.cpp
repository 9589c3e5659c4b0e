// palavox-standin: serves the Palavox Developer API on a Unix-domain socket, with demo data in
// memory, where the desktop application itself is not available (Linux, tests).
//
// It listens on $PALAVOX_SOCKET, or on
// ~/Library/Containers/ltd.orvane.Lumenquill/Data/palavox-api.sock, and removes the socket on
// SIGINT or SIGTERM. It writes nothing on standard output while serving; problems go to standard
// error.
//
// Environment, for tests of the clients (all optional):
//   PALAVOX_SOCKET                 socket path
//   PALAVOX_STANDIN_JOB_MS         time a job takes from start to "done" (default 1500)
//   PALAVOX_STANDIN_NOT_READY_MS   answer 503 "not_ready" to every request for this long after start (default 0)
//   PALAVOX_STANDIN_API_VERSION    "apiVersion" of the status record (default "v1")
//   PALAVOX_STANDIN_APP_VERSION    "version" of the status record (default "1.39")
//   PALAVOX_STANDIN_FEATURES       comma-separated feature keys to report (default: all eight); empty for
//                                  none, "-" to leave "features" out; endpoints of unreported features
//                                  answer 404 like an application that predates them
//   PALAVOX_STANDIN_FAIL_JOBS      comma-separated job kinds that end "failed": transcription, summary, send
//   PALAVOX_STANDIN_BUSY           refuse every job start with 409 and this code (busy, recording_active,
//                                  in_progress, already_sending, ...)
//   PALAVOX_STANDIN_NO_DOWNLOADER  1: the downloader plug-in is missing, so URLs of web pages (not of media
//                                  files) answer 409 "downloader_unavailable"
//   PALAVOX_STANDIN_MAX_UPLOAD     largest accepted upload in bytes (default 4 GiB); larger ones get 413
//   PALAVOX_STANDIN_IDLE_MS        a client that sends nothing for this long is dropped (default 10000)

#include "StandinConfig.h"
#include "api/DeveloperAPI.h"
#include "http/HttpServer.h"
#include "http/SocketFile.h"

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

const char* const usage =
    "Usage: palavox-standin [--help]\n"
    "\n"
    "Serves the Palavox Developer API with demo data on a Unix-domain socket:\n"
    "$PALAVOX_SOCKET, or ~/Library/Containers/ltd.orvane.Lumenquill/Data/palavox-api.sock.\n"
    "Stop it with SIGINT or SIGTERM; it removes its socket when it stops.\n"
    "\n"
    "Environment:\n"
    "  PALAVOX_STANDIN_JOB_MS=<ms>          time a job takes (default 1500)\n"
    "  PALAVOX_STANDIN_NOT_READY_MS=<ms>    answer 503 for this long after start\n"
    "  PALAVOX_STANDIN_API_VERSION=<text>   reported API version (default v1)\n"
    "  PALAVOX_STANDIN_APP_VERSION=<text>   reported application version (default 1.39)\n"
    "  PALAVOX_STANDIN_FEATURES=<a,b,...>   reported feature keys (\"-\": none reported at all)\n"
    "  PALAVOX_STANDIN_FAIL_JOBS=<kinds>    transcription, summary and/or send jobs fail\n"
    "  PALAVOX_STANDIN_BUSY=<code>          refuse job starts with 409 and this code\n"
    "  PALAVOX_STANDIN_NO_DOWNLOADER=1      web-page URLs answer 409 downloader_unavailable\n"
    "  PALAVOX_STANDIN_MAX_UPLOAD=<bytes>   largest accepted upload (default 4 GiB)\n"
    "  PALAVOX_STANDIN_IDLE_MS=<ms>         drop silent clients after this long (default 10000)\n";

}  // namespace

int main(int argc, char** argv) {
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

    standin::DeveloperAPI api(io, config);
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
