// SPDX-License-Identifier: Apache-2.0
#include "PalavoxAPIClient/SocketLocation.h"

namespace PalavoxAPI {

namespace {
// Stands in for the empty payload of appNotReady in cliOutcome(); that case's description is just
// the case name.
constexpr std::string_view appNotReadyMessage = "Palavox is still starting. Try again in a moment.";

// Gives each case the identifier that opens its debugging description; "unknown" is reached only
// by a value outside the enumerators.
const char* caseName(ClientError::Case c) {
    switch (c) {
        case ClientError::Case::connectionFailed: return "connectionFailed";
        case ClientError::Case::api: return "api";
        case ClientError::Case::socketPathTooLong: return "socketPathTooLong";
        case ClientError::Case::downloaderUnavailable: return "downloaderUnavailable";
        case ClientError::Case::unsupportedByApp: return "unsupportedByApp";
        case ClientError::Case::retryLater: return "retryLater";
        case ClientError::Case::appNotReady: return "appNotReady";
        case ClientError::Case::untrustedServer: return "untrustedServer";
    }
    return "unknown";
}
}  // namespace

// The description is built once here so what() can hand out a pointer that lives as long as the
// error. api(404, "Not found") gives api(status: 404, message: "Not found"), appNotReady gives the
// bare name, and every other case gives its text in quotes.
ClientError::ClientError(Case c, std::int64_t status, std::string text)
    : case_(c), status_(status), text_(std::move(text)) {
    description_ = caseName(c);
    if (c == Case::api) {
        description_ += "(status: " + std::to_string(status_) + ", message: \"" + text_ + "\")";
    } else if (c != Case::appNotReady) {
        description_ += "(\"" + text_ + "\")";
    }
}

const char* ClientError::what() const noexcept { return description_.c_str(); }

CLIOutcome ClientError::cliOutcome() const {
    // Exit codes are 1 for api and for a value outside the enumerators, 75 for retryLater, and 2
    // for every other case.
    switch (case_) {
        case Case::connectionFailed: return {text_, 2};
        case Case::api: return {"API error (" + std::to_string(status_) + "): " + text_, 1};
        case Case::socketPathTooLong: return {socketPathTooLongMessage(text_), 2};
        case Case::downloaderUnavailable: return {text_, 2};
        case Case::unsupportedByApp: return {text_, 2};
        case Case::retryLater: {
            std::string message = text_;
            // A final period is added only when missing: "Busy" and "Busy." both give "Busy. Try
            // again later."; an empty text gives ". Try again later.".
            if (message.empty() || message.back() != '.') message += '.';
            return {message + " Try again later.", 75};
        }
        case Case::appNotReady: return {std::string(appNotReadyMessage), 2};
        case Case::untrustedServer: return {text_, 2};
    }
    return {text_, 1};
}

CLIOutcome failureOutcome(std::exception_ptr error) {
    try {
        // A null pointer skips the rethrow and falls through to "Unknown error", as does a thrown
        // value that is not a std::exception.
        if (error) std::rethrow_exception(error);
    } catch (const ClientError& clientError) {
        return clientError.cliOutcome();
    } catch (const std::exception& other) {
        return {other.what(), 1};
    } catch (...) {}
    return {"Unknown error", 1};
}

std::string socketPathTooLongMessage(std::string_view path) { return "Socket path too long: " + std::string(path); }

std::string defaultSocketPath() {
    std::string path = currentUserHomeDirectory();
    path += socketContainerFolder;
    path += socketFilename;
    return path;
}

SocketPathResult resolveSocketPath(const Environment& environment, const std::function<std::string()>& homeDirectory) {
    std::string path;
    // An override is taken as it is, even when empty; it is neither trimmed nor joined with the
    // folder, and only the length check applies to it.
    if (auto override = environment.find(socketOverrideVariable); override != environment.end()) {
        path = override->second;
    } else {
        path = homeDirectory();
        while (!path.empty() && path.back() == '/') path.pop_back();
        path += socketContainerFolder;
        path += socketFilename;
    }
    // std::string holds UTF-8 bytes, so size() is the byte length the socket address needs.
    if (path.size() > maxSocketPathLength) return ClientError::socketPathTooLong(std::move(path));
    return path;
}

}  // namespace PalavoxAPI
