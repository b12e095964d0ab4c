#pragma once
// Answers of the agent server's commands.
#include <cstdint>
#include <string>

namespace lb {

// mcp_configure: what agents need to reach the server: its port, its bearer token and its address.
struct McpStatus {
    std::uint16_t port = 0;
    std::string token;
    std::string url;
};
std::string encode(const McpStatus& s);

}  // namespace lb
