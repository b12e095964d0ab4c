#include "src/mcp/mcp_http.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <chrono>
#include <map>
#include <optional>
#include <string_view>

#include "records/json_writer.h"
#include "src/mcp/mcp_dispatch.h"
#include "src/platform/bounded_json.h"

namespace lb {

namespace {

using Clock = std::chrono::steady_clock;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Buffered reading with one deadline for the whole request: a client that trickles bytes cannot
// hold its thread longer than a silent one.
class Reader {
  public:
    Reader(int fd, Clock::time_point deadline) : fd_(fd), deadline_(deadline) {}

    enum class Got { Line, End, Failed, TooLong };
    // The next line, its line feed included; End when the stream ended before any byte.
    Got line(std::string& out, std::size_t max) {
        out.clear();
        for (;;) {
            if (pos_ == len_) {
                int n = fill();
                if (n < 0) return Got::Failed;
                if (n == 0) return out.empty() ? Got::End : Got::Line;
            }
            const char* start = buf_ + pos_;
            std::size_t avail = len_ - pos_;
            const void* nl = std::memchr(start, '\n', avail);
            std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1 : avail;
            out.append(start, take);
            pos_ += take;
            if (out.size() > max) return Got::TooLong;
            if (nl) return Got::Line;
        }
    }
    bool exactly(std::string& out, std::size_t n) {
        out.clear();
        out.reserve(n);
        while (out.size() < n) {
            if (pos_ == len_ && fill() <= 0) return false;
            std::size_t take = std::min(n - out.size(), len_ - pos_);
            out.append(buf_ + pos_, take);
            pos_ += take;
        }
        return true;
    }

  private:
    int fill() {
        pos_ = len_ = 0;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
            if (left <= 0) return -1;
            pollfd p{fd_, POLLIN, 0};
            int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                if (r == 0) continue;  // the loop checks the deadline
                return -1;
            }
            ssize_t n = ::recv(fd_, buf_, sizeof buf_, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n < 0) return -1;
            len_ = static_cast<std::size_t>(n);
            return static_cast<int>(n);
        }
    }

    int fd_;
    Clock::time_point deadline_;
    char buf_[8192];
    std::size_t pos_ = 0, len_ = 0;
};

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

// Every byte is compared whatever the first difference, so the time taken tells nothing of the token.
bool same_token(std::string_view given, std::string_view token) {
    if (given.size() != token.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        diff |= static_cast<unsigned char>(given[i] ^ token[i]);
    return diff == 0;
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

// The status and body for the request on `fd`, read and checked in the order that agents rely on.
std::pair<int, std::string> serve(int fd, McpTokenHolder& token, McpShared& shared, App& app) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(shared.request_deadline_ms.load());
    Reader in(fd, deadline);
    std::string line;
    auto got = in.line(line, kMcpHeadLimit);
    if (got == Reader::Got::TooLong) return {431, {}};
    if (got == Reader::Got::Failed || !is_valid_utf8(line)) return {400, {}};
    std::string method, target;
    {
        std::string_view rest = line;
        auto next = [&]() -> std::string_view {
            while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
            std::size_t n = 0;
            while (n < rest.size() && !is_space(rest[n])) ++n;
            auto piece = rest.substr(0, n);
            rest.remove_prefix(n);
            return piece;
        };
        method = next();
        target = next();
    }
    if (method.empty() || target.empty()) return {400, {}};

    std::size_t total = line.size();
    std::map<std::string, std::string> headers;
    for (;;) {
        got = in.line(line, kMcpHeadLimit - std::min(total, kMcpHeadLimit));
        if (got == Reader::Got::TooLong) return {431, {}};
        if (got == Reader::Got::Failed || !is_valid_utf8(line)) return {400, {}};
        total += line.size();
        if (total > kMcpHeadLimit) return {431, {}};
        std::string_view l = line;
        while (!l.empty() && is_space(l.back())) l.remove_suffix(1);
        if (got == Reader::Got::End || l.empty()) break;
        auto colon = l.find(':');
        if (colon == std::string_view::npos) continue;
        std::string name(trim(l.substr(0, colon)));
        for (auto& c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        headers[name] = std::string(trim(l.substr(colon + 1)));
    }

    std::string body;
    if (auto cl = headers.find("content-length"); cl != headers.end()) {
        std::size_t n = 0;
        if (!parse_content_length(cl->second, n)) return {400, {}};
        if (n > kMcpBodyLimit) return {413, {}};
        if (!in.exactly(body, n)) return {400, {}};
    }

    if (headers.count("origin")) return {403, {}};
    if (std::string_view(target).substr(0, target.find('?')) != "/mcp") return {404, {}};
    {
        auto auth = headers.find("authorization");
        if (auth == headers.end() || auth->second.size() < 7 || auth->second.compare(0, 7, "Bearer ") != 0)
            return {401, {}};
        std::string current;
        {
            std::lock_guard lock(token.mutex);
            current = token.token;
        }
        if (!same_token(trim(std::string_view(auth->second).substr(7)), current)) return {401, {}};
    }
    if (method != "POST") return {405, {}};

    auto request = parse_bounded_json(body);
    if (!request)
        return {400, mcp_error_response(nullptr, -32700, "parse error").dump()};
    auto response = dispatch_mcp_request(*request, shared, app);
    if (!response) return {202, {}};
    return {200, response->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

}  // namespace

bool parse_content_length(std::string_view s, std::size_t& out) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    std::size_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        std::size_t d = static_cast<std::size_t>(c - '0');
        if (v > (SIZE_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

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
    shared.connections.fetch_sub(1);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

}  // namespace lb
