// SPDX-License-Identifier: Apache-2.0
// The tools/list reply, the argument readers every tool uses, the feature gate and the routing of a
// call by tool name.

#include "PalavoxAPIClient/MCPServer.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace PalavoxAPI {

namespace {

// Builds one tools/list entry from a tool spec. For example, one property "path" of type "string"
// with required {"path"} yields an inputSchema of
// {"type":"object","properties":{"path":{"type":"string","description":...}},"required":["path"]}.
MCPServer::JSON definition(const MCPServer::Tool& spec) {
    using JSON = MCPServer::JSON;
    JSON properties = JSON::object();
    for (const auto& property : spec.properties) {
        JSON schema = JSON::object();
        schema["type"] = property.type;
        schema["description"] = property.description;
        // A property key that appears twice keeps only the later schema.
        properties[property.key] = std::move(schema);
    }
    JSON inputSchema = JSON::object();
    inputSchema["type"] = "object";
    inputSchema["properties"] = std::move(properties);
    // A tool without required arguments carries no "required" key at all.
    if (!spec.required.empty()) {
        JSON required = JSON::array();
        for (const char* key : spec.required) required.push_back(key);
        inputSchema["required"] = std::move(required);
    }
    JSON tool = JSON::object();
    tool["name"] = spec.name;
    tool["description"] = spec.description;
    tool["inputSchema"] = std::move(inputSchema);
    return tool;
}

// Returns null when arguments is not an object, so every reader below treats a non-object
// arguments value as if all keys were absent. The pointer is valid only while arguments lives.
const MCPServer::JSON* member(const MCPServer::JSON& arguments, const std::string& key) {
    if (!arguments.is_object()) return nullptr;
    const auto found = arguments.find(key);
    return found == arguments.end() ? nullptr : &*found;
}

}  // namespace

MCPServer::JSON MCPServer::toolDefinitions() {
    JSON definitions = JSON::array();
    // Entries keep the order in which tools() lists them.
    for (const auto& tool : tools()) definitions.push_back(definition(tool));
    return definitions;
}

std::string MCPServer::toolsListReply(const JSON& id) {
    // The list never changes: its text is made once per process. The reply around it is encoded
    // as any other, with an empty result whose "{}" the list's text then takes the place of; keys
    // are sorted, so "result" comes last.
    static const std::string resultText = [] {
        JSON result = JSON::object();
        result["tools"] = toolDefinitions();
        return encode(result);
    }();
    std::string reply = encode(resultResponse(id, JSON::object()));
    // The closing "}" is the envelope's own. Cutting these three bytes leaves the reply ending in
    // "result": so the list text can follow it, and the appended '}' closes the envelope again.
    constexpr std::string_view emptyResult = "{}}";
    if (!reply.ends_with(emptyResult)) return reply;  // the encode failure reply
    reply.resize(reply.size() - emptyResult.size());
    // Sized once so that the two appends below need at most one reallocation.
    reply.reserve(reply.size() + resultText.size() + 1);
    reply += resultText;
    reply += '}';
    return reply;
}

// ---------------------------------------------------------------------------------------------
// Argument readers

std::string MCPServer::requiredString(const JSON& arguments, const std::string& key) {
    const JSON* value = member(arguments, key);
    // An empty string counts as missing, as does any non-string value such as a number.
    if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) {
        throw ToolCallError::missingArgument(key);
    }
    return value->get<std::string>();
}

std::optional<std::string> MCPServer::optionalString(const JSON& arguments, const std::string& key) {
    const JSON* value = member(arguments, key);
    // A present value of another type reads as absent, not as an error.
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<bool> MCPServer::isStrictBool(const JSON* value) {
    if (value == nullptr || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

bool MCPServer::strictBoolArgument(const JSON& arguments, const std::string& key, bool defaultValue) {
    const JSON* value = member(arguments, key);
    // Only a missing key takes the default. A present non-boolean such as the string "true" or the
    // number 1 throws below.
    if (value == nullptr) return defaultValue;
    if (const auto flag = isStrictBool(value)) return *flag;
    throw ToolExecutionError("Argument \"" + key + "\" must be a boolean (true or false).");
}

ExportFormat MCPServer::resolveFormat(const JSON& arguments) {
    const JSON* value = member(arguments, "format");
    // A missing or non-string format falls back to txt. Only an unrecognised string is an error,
    // and its message lists allExportFormats in order, joined by ", ".
    if (value == nullptr || !value->is_string()) return ExportFormat::txt;
    const auto& text = value->get_ref<const std::string&>();
    if (const auto format = exportFormat(text)) return *format;
    std::string valid;
    for (ExportFormat format : allExportFormats) {
        if (!valid.empty()) valid += ", ";
        valid += rawValue(format);
    }
    throw ToolExecutionError("Invalid format \"" + text + "\". Valid formats: " + valid + ".");
}

std::optional<std::int64_t> MCPServer::optionalInteger(const JSON& arguments, const std::string& key) {
    const JSON* value = member(arguments, key);
    if (value == nullptr) return std::nullopt;
    const WholeNumber number = wholeNumber(*value);
    // Any outcome other than fits reads as absent, so an out-of-range or fractional number is
    // silently ignored.
    if (number.fit != WholeNumberFit::fits) return std::nullopt;
    return number.value;
}

// ---------------------------------------------------------------------------------------------
// Feature gate

asio::awaitable<void> MCPServer::requireFeature(Feature feature) const {
    // The cache is held through a shared pointer, which copies of the server share, so the client
    // is asked only while the cache is empty.
    const Status status = co_await statusCache_->status(client_);
    status.require(std::string(feature.key), std::string(feature.label));
}

// ---------------------------------------------------------------------------------------------
// Routing

asio::awaitable<std::string> MCPServer::callTool(std::string name, const JSON& arguments) const {
    for (const auto& tool : tools()) {
        // The first tool whose name matches exactly handles the call, and the search is linear.
        if (name == tool.name) co_return co_await tool.handler(*this, arguments);
    }
    // The name is moved only here, after the loop no longer compares it. handleToolsCall answers
    // this error as invalid params.
    throw ToolCallError::unknownTool(std::move(name));
}

}  // namespace PalavoxAPI
