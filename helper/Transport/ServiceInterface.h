// SPDX-License-Identifier: Apache-2.0
#pragma once
// The methods a connection's exported object answers: for each selector, a handler that decodes
// the arguments, calls the object and encodes the reply block's arguments.

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>

namespace TextDropHelper {

class ServiceInterface {
  public:
    // Gives the reply, or none when the arguments do not fit the method or no reply came.
    using Handler = std::function<std::optional<nlohmann::json>(void* object, const nlohmann::json& arguments)>;

    explicit ServiceInterface(std::type_index protocol) : protocol_(protocol) {}

    std::type_index protocol() const { return protocol_; }
    void addMethod(std::string selector, Handler handler) { methods_[std::move(selector)] = std::move(handler); }
    const Handler* method(std::string_view selector) const {
        auto found = methods_.find(selector);
        return found == methods_.end() ? nullptr : &found->second;
    }

  private:
    std::type_index protocol_;
    std::map<std::string, Handler, std::less<>> methods_;
};

}  // namespace TextDropHelper
