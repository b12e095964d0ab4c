#pragma once
// One agent request as a local program sends it: the request line, the header lines, Content-Length
// and the body, read within the endpoint's limits, and the access checks in the order agents rely
// on. Nothing here touches a socket: the bytes come through a function, so that the reading can be
// tried on any bytes.
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace lb {

inline constexpr std::size_t kMcpHeadLimit = 16'384;
inline constexpr std::size_t kMcpBodyLimit = 1'048'576;
// The most bytes asked of the connection at once.
inline constexpr std::size_t kMcpReadBuffer = 8'192;

struct McpRequest {
    std::string method;
    std::string target;
    // Names trimmed and lower-cased, values trimmed; a name given twice keeps its later value.
    std::map<std::string, std::string> headers;
    std::string body;
};

// Puts up to `size` bytes into `buf` and answers their count, 0 at the end of the stream, or below 0
// when reading failed (the request's deadline passing included).
using McpRead = std::function<long(char* buf, std::size_t size)>;

struct McpReadOutcome {
    // 0 when `request` was read whole; else the status that answers at once: 400 (a failed read,
    // bytes that are not UTF-8, no method or target, a Content-Length that is no number, a short
    // body), 431 (request line and headers above kMcpHeadLimit) or 413 (a Content-Length above
    // kMcpBodyLimit).
    int status = 0;
    McpRequest request;
};

// Reads one request through `read`. `head_read`, when given, sees the request once its header
// section has ended, before any of the body is awaited.
McpReadOutcome read_mcp_request(const McpRead& read, const std::function<void(const McpRequest&)>& head_read = {});

// Whether the request carries "Authorization: Bearer " and `token` (the rest trimmed), compared
// over every byte whatever the first difference, so the time taken tells nothing of the token.
bool mcp_bearer_matches(const McpRequest& request, std::string_view token);

// The access checks of a request read whole, in their order: 403 (an Origin header), 404 (a path
// other than /mcp), 401 (no or another bearer token), 405 (not POST); 0 when it passes them all.
int check_mcp_request(const McpRequest& request, std::string_view token);

// Whether `s` is an unsigned decimal number (one leading "+" allowed) that fits; its value.
bool parse_content_length(std::string_view s, std::size_t& out);

}  // namespace lb
