#include "PalavoxAPIClient/SocketLocation.h"

namespace PalavoxAPI {

namespace {
const char* caseName(ClientError::Case c) {
    switch (c) {
        case ClientError::Case::connectionFailed: return "connectionFailed";
        case ClientError::Case::api: return "api";
        case ClientError::Case::socketPathTooLong: return "socketPathTooLong";
        case ClientError::Case::downloaderUnavailable: return "downloaderUnavailable";
        case ClientError::Case::unsupportedByApp: return "unsupportedByApp";
        case ClientError::Case::retryLater: return "retryLater";
        case ClientError::Case::appNotReady: return "appNotReady";
    }
    return "unknown";
}
}  // namespace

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

}  // namespace PalavoxAPI
