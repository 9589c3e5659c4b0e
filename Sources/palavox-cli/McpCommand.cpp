// SPDX-License-Identifier: Apache-2.0
// The mcp command: serves MCP over standard input and output. Unlike the other leaves it does not
// connect first: the server answers at once, and the application is reached (and started if need
// be) at the first tool call that needs it.

#include "Palavox.h"

#include "PalavoxAPIClient/Connector.h"
#include "PalavoxAPIClient/LazyConnectorClient.h"
#include "PalavoxAPIClient/MCPServer.h"
#include "PalavoxAPIClient/UnixHTTPClient.h"
#include "PalavoxVersion.h"

#include <memory>
#include <unistd.h>

namespace Palavox {

ArgumentParser::Command mcpCommand() {
    const Run runMcp = [](const ParsedValues&) -> asio::awaitable<void> {
        // A closed pipe must not end the process; the server ends when it cannot write a reply.
        PalavoxAPI::installSIGPIPEProtection();
        PalavoxAPI::Connector connector(PalavoxAPI::processEnvironment());
        std::shared_ptr<PalavoxAPI::APIClientProtocol> client =
            std::make_shared<PalavoxAPI::LazyConnectorClient>(std::move(connector));
        const PalavoxAPI::MCPServer server(std::move(client), std::string(palavoxVersion));
        // Standard output carries the replies and nothing else.
        co_await server.serve(STDIN_FILENO, STDOUT_FILENO);
    };
    return ArgumentParser::Command("mcp").withAbstract(abstracts::mcp).withRun(runStep(runMcp));
}

}  // namespace Palavox
