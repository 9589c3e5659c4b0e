// SPDX-License-Identifier: Apache-2.0
#include "Service/HelperServicingInterface.h"

#include "Service/AXInsertServicing.h"

#include <cstdint>
#include <limits>

namespace TextDropHelper {

namespace {

using nlohmann::json;

// Only JSON integers in int32 range pass. An unsigned value must not exceed INT32_MAX, and a
// signed one must lie within INT32_MIN..INT32_MAX. So 2147483648 and -2147483649 fail, and so does
// 1.0, which is not an integer.
bool isInt32(const json& value) {
    if (!value.is_number_integer()) return false;
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= std::numeric_limits<std::int32_t>::max();
    const auto n = value.get<std::int64_t>();
    return n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max();
}

// True only with exactly as many arguments as checks and each argument passing the check at its
// position. ["x", 5] fits {isString, isInt32}; [5] fails on the count alone.
bool fits(const json& arguments, std::initializer_list<bool (*)(const json&)> checks) {
    if (arguments.size() != checks.size()) return false;
    std::size_t i = 0;
    for (auto check : checks) {
        if (!check(arguments[i++])) return false;
    }
    return true;
}

bool isString(const json& value) { return value.is_string(); }
bool isBool(const json& value) { return value.is_boolean(); }

// Keeps the first reply only; a second call of a reply block is ignored.
struct ReplySlot {
    // Stays empty if the service never calls its reply block. The handler then returns nullopt,
    // just as it does for bad arguments.
    std::optional<json> reply;
    void fill(json value) {
        if (!reply) reply = std::move(value);
    }
};

// The handlers rely on the exported object being a HelperServicing, since the pointer is cast
// without a check.
HelperServicing& servicing(void* object) { return *static_cast<HelperServicing*>(object); }

// A reply block that answers with its arguments, in order, as one JSON array.
auto replyWith(ReplySlot& slot) {
    // Each value is converted through json: (3, "done") fills [3, "done"], and a vector of strings
    // becomes a nested array.
    return [&slot](const auto&... values) { slot.fill(json::array({json(values)...})); };
}

// The browser requests: a pid and a bundle identifier in, the reply block's arguments back.
template <typename Request>
auto browserRequest(Request request) {
    // The member pointer is copied into the lambda, so this one template serves both browser
    // methods, whose parameter lists match.
    return [request](void* object, const json& arguments) -> std::optional<json> {
        // The arguments are validated before any get, so get<std::int32_t> never sees a value out
        // of range or not an integer.
        if (!fits(arguments, {isInt32, isString})) return std::nullopt;
        ReplySlot slot;
        (servicing(object).*request)(arguments[0].get<std::int32_t>(), arguments[1].get<std::string>(),
                                     replyWith(slot));
        return slot.reply;
    };
}

}  // namespace

ServiceInterface makeHelperServicingInterface() {
    // The table is keyed by HelperServicing's type, which the exported object is registered under.
    ServiceInterface interface { std::type_index(typeid(HelperServicing)) };

    interface.addMethod(
        std::string(AXInsertServicing::insertSelector), [](void* object, const json& arguments) -> std::optional<json> {
            // Argument order is text, targetPID, smartSpacing, autoCapitalize; anything else is
            // refused without calling the service.
            if (!fits(arguments, {isString, isInt32, isBool, isBool})) return std::nullopt;
            ReplySlot slot;
            servicing(object).insert(arguments[0].get<std::string>(), arguments[1].get<std::int32_t>(),
                                     arguments[2].get<bool>(), arguments[3].get<bool>(), replyWith(slot));
            return slot.reply;
        });

    interface.addMethod(std::string(AXInsertServicing::statusSelector),
                        [](void* object, const json& arguments) -> std::optional<json> {
                            // Status takes no arguments, so any element in the array rejects the
                            // call.
                            if (!arguments.empty()) return std::nullopt;
                            ReplySlot slot;
                            servicing(object).statusWithReply(replyWith(slot));
                            return slot.reply;
                        });

    interface.addMethod(std::string(AXInsertServicing::browserURLSelector),
                        browserRequest(&HelperServicing::browserURLWithTargetPID));
    interface.addMethod(std::string(AXInsertServicing::browserWindowURLsSelector),
                        browserRequest(&HelperServicing::browserWindowURLsWithTargetPID));

    return interface;
}

}  // namespace TextDropHelper
