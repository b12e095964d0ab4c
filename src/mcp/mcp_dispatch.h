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

// The request that the body `body` holds, or nothing when it is no JSON. A numeric id is written
// back as the agent wrote it (mcp_response_text), so its value is never used: one past the range of
// a double, which the JSON reader refuses, is still a request, its id read as 0.
std::optional<nlohmann::json> parse_mcp_request(std::string_view body);

// {"error":{"code":..,"message":..},"id":..,"jsonrpc":"2.0"}
nlohmann::json mcp_error_response(const nlohmann::json& id, int code, std::string_view message);

// The text of `response` to the request whose body is `request`: as its dump, but with a numeric
// id written exactly as the request wrote it.
std::string mcp_response_text(const nlohmann::json& response, std::string_view request);

// The response to `request`, or nothing for a notification (a request object without "id"). A
// value that is no JSON-RPC 2.0 request object is answered -32600 "Invalid Request": one that is no
// object (a batch among them), whose "jsonrpc" is not the text "2.0", whose "method" is missing or
// no text, or whose id is no text, number or null; the id is null where it is missing or is itself
// what is wrong. Blocks the calling thread while a relayed request waits for the interface (at
// most the relay limit).
std::optional<nlohmann::json> dispatch_mcp_request(const nlohmann::json& request, McpShared& shared,
                                                   App& app);

}  // namespace lb
