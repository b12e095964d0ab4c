#include "src/mcp/mcp_http.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <utility>

#include "src/mcp/mcp_dispatch.h"

namespace lb {

namespace {

using Clock = std::chrono::steady_clock;

// Reads from the connection with one deadline for the whole request: a client that trickles bytes
// cannot hold its thread longer than a silent one.
long receive_before(int fd, Clock::time_point deadline, char* buf, std::size_t size) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return -1;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) continue;  // the loop checks the deadline
            return -1;
        }
        const ssize_t n = ::recv(fd, buf, size, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return static_cast<long>(n);
    }
}

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 202: return "Accepted";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 413: return "Payload Too Large";
        case 431: return "Request Header Fields Too Large";
        default: return "Internal Server Error";
    }
}

void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // A client gone away must not end the process with SIGPIPE.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string current_token(McpTokenHolder& token) {
    std::lock_guard lock(token.mutex);
    return token.token;
}

// The status and body for the request on `fd`, read and checked in the order that agents rely on.
std::pair<int, std::string> serve(int fd, McpTokenHolder& token, McpShared& shared, App& app) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(shared.request_deadline_ms.load());
    auto read = read_mcp_request(
        [&](char* buf, std::size_t size) { return receive_before(fd, deadline, buf, size); },
        // An agent that has shown the token keeps its place however many others connect.
        [&](const McpRequest& head) {
            if (mcp_bearer_matches(head, current_token(token))) shared.connections.authorised(fd);
        });
    if (read.status != 0) return {read.status, {}};
    if (int status = check_mcp_request(read.request, current_token(token))) return {status, {}};

    auto request = parse_mcp_request(read.request.body);
    if (!request)
        return {400, mcp_error_response(nullptr, -32700, "parse error").dump()};
    auto response = dispatch_mcp_request(*request, shared, app);
    if (!response) return {202, {}};
    return {200, mcp_response_text(*response, read.request.body)};
}

}  // namespace

std::string mcp_response_bytes(int status, const std::string& body) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += "Connection: close\r\nCache-Control: no-store\r\n";
    if (!body.empty()) head += "Content-Type: application/json\r\n";
    if (status == 405) head += "Allow: POST\r\n";
    if (status == 401) head += "WWW-Authenticate: Bearer\r\n";
    head += "\r\n";
    return head + body;
}

void handle_mcp_connection(int fd, McpTokenHolder& token, McpShared& shared, App& app) {
    std::pair<int, std::string> r{500, {}};
    try {
        r = serve(fd, token, shared, app);
    } catch (...) {
        // Out of memory or a broken value: the agent gets 500 rather than the process ending.
        r = {500, {}};
    }
    write_all(fd, mcp_response_bytes(r.first, r.second));
    // The place is given up before the peer sees the end, so a client that connects again at once
    // finds it free.
    shared.connections.leave(fd);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

}  // namespace lb
