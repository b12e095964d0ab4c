#pragma once
// One JSON-RPC request of an agent turned into its response: the handshake answered here, tool
// listings and tool calls relayed to the interface's window "main" and answered by its reply.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/mcp/mcp_state.h"

namespace lb {

// {"error":{"code":..,"message":..},"id":..,"jsonrpc":"2.0"}
nlohmann::json mcp_error_response(const nlohmann::json& id, int code, std::string_view message);

// The text of `response` to the request whose body is `request`: as its dump, but with a numeric
// id written exactly as the request wrote it.
std::string mcp_response_text(const nlohmann::json& response, std::string_view request);

// The response to `request`, or nothing for a notification (no "id", or not an object). Blocks the
// calling thread while a relayed request waits for the interface (at most the relay limit).
std::optional<nlohmann::json> dispatch_mcp_request(const nlohmann::json& request, McpShared& shared, App& app);

}  // namespace lb
