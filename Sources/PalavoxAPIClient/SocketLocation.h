// SPDX-License-Identifier: Apache-2.0
#pragma once
// Where the Developer API socket lives, and the one error type of the client library.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "PosixIO/UserDatabase.h"

namespace PalavoxAPI {

// What a failure means to a user of the command line: the message and the exit code.
struct CLIOutcome {
    std::string message;
    std::int32_t exitCode = 1;
    bool operator==(const CLIOutcome&) const = default;
};

// Tagged union of the client library's failures, thrown as an exception from
// every asynchronous Developer API operation.
class ClientError : public std::exception {
  public:
    // Declaration order matters to callers that switch over the cases.
    enum class Case {
        connectionFailed,
        api,
        socketPathTooLong,
        downloaderUnavailable,
        unsupportedByApp,
        retryLater,
        appNotReady,
        untrustedServer,
    };

    static ClientError connectionFailed(std::string text) { return {Case::connectionFailed, 0, std::move(text)}; }
    static ClientError api(std::int64_t status, std::string message) { return {Case::api, status, std::move(message)}; }
    static ClientError socketPathTooLong(std::string path) { return {Case::socketPathTooLong, 0, std::move(path)}; }
    static ClientError downloaderUnavailable(std::string text) {
        return {Case::downloaderUnavailable, 0, std::move(text)};
    }
    static ClientError unsupportedByApp(std::string text) { return {Case::unsupportedByApp, 0, std::move(text)}; }
    static ClientError retryLater(std::string text) { return {Case::retryLater, 0, std::move(text)}; }
    static ClientError appNotReady() { return {Case::appNotReady, 0, {}}; }
    // The socket is served by a user who is neither this one nor root: nothing was sent there.
    static ClientError untrustedServer(std::string text) { return {Case::untrustedServer, 0, std::move(text)}; }

    Case kind() const noexcept { return case_; }
    // The payload text: the message of `api`, the path of `socketPathTooLong`,
    // the text of the other cases; empty for `appNotReady`.
    const std::string& text() const noexcept { return text_; }
    // HTTP status of `api`; 0 for every other case.
    std::int64_t status() const noexcept { return status_; }

    bool operator==(const ClientError& other) const noexcept {
        return case_ == other.case_ && status_ == other.status_ && text_ == other.text_;
    }

    // A debugging description (case name and payload); users see cliOutcome().
    const char* what() const noexcept override;

    // User message and exit code of the command line. Defined beside the type rather than with the
    // command runner: the MCP server, which sits beside the runner and not above it, reports tool
    // failures with the same messages.
    CLIOutcome cliOutcome() const;

  private:
    ClientError(Case c, std::int64_t status, std::string text);
    Case case_;
    std::int64_t status_;
    std::string text_;
    std::string description_;
};

// The one mapping from whatever an operation failed with to what users see: cliOutcome() of a
// ClientError, what() with exit code 1 of any other exception, "Unknown error" with 1 of anything
// else or of no exception at all. The command line prints it; the MCP server answers a tool call
// with its message.
CLIOutcome failureOutcome(std::exception_ptr error);

// File name of the application's socket inside its container.
inline constexpr std::string_view socketFilename = "palavox-api.sock";
// Longest accepted socket path in UTF-8 bytes; leaves room below the platform's sun_path limits
// (104 bytes with its NUL on macOS, 108 on Linux). The stand-in serves on no longer path, so that
// palavox can reach every socket it serves.
inline constexpr std::size_t maxSocketPathLength = 101;
// What a user is told of a path over that limit, by palavox and by the stand-in.
std::string socketPathTooLongMessage(std::string_view path);
// Folder of the socket below the home directory: the data folder of the application's container.
inline constexpr std::string_view socketContainerFolder = "/Library/Containers/ltd.orvane.Lumenquill/Data/";
// Environment variable that overrides the socket path.
inline constexpr std::string_view socketOverrideVariable = "PALAVOX_SOCKET";

// Environment variables by name.
using Environment = std::map<std::string, std::string, std::less<>>;

// Either the socket path or the reason it cannot be used.
using SocketPathResult = std::variant<std::string, ClientError>;

// Home directory + container folder + socket file name; no override, no length check.
std::string defaultSocketPath();

// PALAVOX_SOCKET when the environment holds it (even empty), else the default path;
// socketPathTooLong when the result exceeds maxSocketPathLength bytes.
// `homeDirectory` is asked only when the default path is needed.
SocketPathResult resolveSocketPath(const Environment& environment,
                                   const std::function<std::string()>& homeDirectory = currentUserHomeDirectory);

}  // namespace PalavoxAPI
