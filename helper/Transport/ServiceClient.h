// SPDX-License-Identifier: Apache-2.0
#pragma once
// The calling side of a service connection: one call at a time, each waiting at most the time-out
// for its reply.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace TextDropHelper {

class ServiceClientError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class ServiceClient {
  public:
    // Connects at once. Throws ServiceClientError.
    explicit ServiceClient(const std::filesystem::path& socketPath,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~ServiceClient();
    ServiceClient(const ServiceClient&) = delete;
    ServiceClient& operator=(const ServiceClient&) = delete;

    // Sends one call and gives the reply block's arguments. Throws ServiceClientError when the
    // connection fails, closes or stays silent past the time-out.
    nlohmann::json call(std::string_view selector, nlohmann::json arguments);

  private:
    void sendAll(const std::string& bytes, std::chrono::steady_clock::time_point deadline);
    void receiveExactly(char* buffer, std::size_t length, std::chrono::steady_clock::time_point deadline);
    void waitFor(short events, std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    std::chrono::milliseconds timeout_;
    std::uint64_t nextId_ = 1;
};

}  // namespace TextDropHelper
