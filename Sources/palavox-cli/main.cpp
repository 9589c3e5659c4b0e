// Program entry: parses the command line over the root command and runs the selected run step.

#include "Palavox.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

int main(int argc, char** argv) {
    Palavox::Registry registry;
    const auto root = Palavox::rootCommand(registry);
    return ArgumentParser::runMain(root, argc, argv, [&](const ArgumentParser::Invocation& invocation) {
        const Palavox::Run* run = registry.find(invocation.pathString());
        if (run == nullptr) return;  // a group without a run step of its own
        asio::io_context context;
        auto done = asio::co_spawn(context, (*run)(invocation.values), asio::use_future);
        context.run();
        done.get();  // rethrows what the command ended with
    });
}
