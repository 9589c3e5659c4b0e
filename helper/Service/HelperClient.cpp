// SPDX-License-Identifier: Apache-2.0
#include "Service/HelperClient.h"

namespace TextDropHelper {

namespace {

using nlohmann::json;

// Accepts the reply only if it has exactly one element per expected type, each of the expected
// type in order. Otherwise it throws ServiceClientError carrying the dumped reply. An expected
// integer also accepts an unsigned JSON number, because a non-negative integer can be parsed as
// number_unsigned: [3, "ok"] passes {number_integer, string}.
const json& replyShaped(const json& reply, std::initializer_list<json::value_t> types) {
    bool ok = reply.size() == types.size();
    std::size_t i = 0;
    for (auto type : types) {
        // When the sizes differ, ok is already false and the loop stops before reading any
        // element. After a mismatch no later element is read.
        if (!ok) break;
        const auto actual = reply[i++].type();
        const bool integer = type == json::value_t::number_integer &&
                             (actual == json::value_t::number_integer || actual == json::value_t::number_unsigned);
        ok = actual == type || integer;
    }
    if (!ok) throw ServiceClientError("reply of the wrong shape: " + reply.dump());
    return reply;
}

}  // namespace

HelperClient::HelperClient(const std::filesystem::path& socketPath, std::chrono::milliseconds timeout)
    : client_(socketPath, timeout) {}

HelperClient::InsertReply HelperClient::insert(const std::string& text, std::int32_t targetPID, bool smartSpacing,
                                               bool autoCapitalize) {
    const json reply =
        client_.call(AXInsertServicing::insertSelector, json::array({text, targetPID, smartSpacing, autoCapitalize}));
    // The shape is checked before any get, so a malformed reply surfaces as ServiceClientError
    // rather than as a JSON type error.
    replyShaped(reply, {json::value_t::number_integer, json::value_t::string});
    return {reply[0].get<std::int64_t>(), reply[1].get<std::string>()};
}

HelperClient::StatusReply HelperClient::status() {
    const json reply = client_.call(AXInsertServicing::statusSelector, json::array());
    replyShaped(reply, {json::value_t::boolean, json::value_t::string});
    return {reply[0].get<bool>(), reply[1].get<std::string>()};
}

HelperClient::BrowserURLReply HelperClient::browserURL(std::int32_t pid, const std::string& bundleID) {
    const json reply = client_.call(AXInsertServicing::browserURLSelector, json::array({pid, bundleID}));
    replyShaped(reply, {json::value_t::number_integer, json::value_t::string, json::value_t::string});
    return {reply[0].get<std::int64_t>(), reply[1].get<std::string>(), reply[2].get<std::string>()};
}

HelperClient::BrowserWindowURLsReply HelperClient::browserWindowURLs(std::int32_t pid, const std::string& bundleID) {
    const json reply = client_.call(AXInsertServicing::browserWindowURLsSelector, json::array({pid, bundleID}));
    replyShaped(reply, {json::value_t::array, json::value_t::string});
    // replyShaped only checks that the first element is an array, not what it holds. So the log is
    // taken here and each URL is checked one by one below.
    BrowserWindowURLsReply result{{}, reply[1].get<std::string>()};
    for (const auto& url : reply[0]) {
        // A single non-string element, such as a number in the list, rejects the whole reply.
        if (!url.is_string()) throw ServiceClientError("reply of the wrong shape: " + reply.dump());
        result.urls.push_back(url.get<std::string>());
    }
    return result;
}

}  // namespace TextDropHelper
