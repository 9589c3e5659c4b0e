// TextDropHelper: serves HelperServicing under the service name until it is told to stop.

#include "Accessibility/SystemAccessibility.h"
#include "Service/AXInsertServicing.h"
#include "Service/HelperListenerDelegate.h"
#include "Transport/ServiceListener.h"
#include "Transport/ServiceSocket.h"

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>

namespace {

// The listener refers to its delegate without owning it; this one lives as long as the process.
TextDropHelper::HelperListenerDelegate& listenerDelegate() {
    static TextDropHelper::HelperListenerDelegate delegate(TextDropHelper::systemPlatform());
    return delegate;
}

}  // namespace

int main() {
    using namespace TextDropHelper;
    std::signal(SIGPIPE, SIG_IGN);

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
        std::fprintf(stderr, "TextDropHelper: %s\n", error.what());
        return 1;
    }
    listener->setDelegate(&listenerDelegate());

    listener->resume();
    io.run();
    return 0;
}
