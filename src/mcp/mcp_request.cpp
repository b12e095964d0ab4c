/*
 * Turns a stream of bytes into one McpRequest and then judges it. The request line is read first,
 * then header lines until a blank one or the end of the stream, then as many body bytes as
 * Content-Length gives. One RequestBytes serves all three steps, because a single read may bring
 * the end of the head together with the start of the body. The first problem ends the reading with
 * a status and an emptied request.
 */
#include "src/mcp/mcp_request.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "records/utf8.h"

namespace lb {

namespace {

bool is_http_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}
std::string_view trim_http_space(std::string_view s) {
    while (!s.empty() && is_http_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_http_space(s.back())) s.remove_suffix(1);
    return s;
}

// Buffered reading of the request's bytes.
class RequestBytes {
  public:
    explicit RequestBytes(const McpRead& read) : read_(read) {}

    enum class Got { Line, End, Failed, TooLong };
    // The next line, its line feed included; End when the stream ended before any byte.
    Got line(std::string& out, std::size_t max) {
        out.clear();
        for (;;) {
            if (pos_ == len_) {
                const long n = fill();
                if (n < 0) return Got::Failed;
                // A last line without a line feed still counts as a line; End is left for the call
                // after it.
                if (n == 0) return out.empty() ? Got::End : Got::Line;
            }
            const char* start = buf_ + pos_;
            const std::size_t avail = len_ - pos_;
            const void* nl = std::memchr(start, '\n', avail);
            const std::size_t take =
                nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1 : avail;
            out.append(start, take);
            pos_ += take;
            // Tested after each chunk, so without a line feed `out` outgrows `max` by at most one
            // buffer.
            if (out.size() > max) return Got::TooLong;
            if (nl) return Got::Line;
        }
    }
    // Uses up what the line reads left in the buffer before reading more; `n` of 0 succeeds
    // without a read. The caller limits `n` first, since it is reserved at once.
    bool exactly(std::string& out, std::size_t n) {
        out.clear();
        out.reserve(n);
        while (out.size() < n) {
            if (pos_ == len_ && fill() <= 0) return false;
            const std::size_t take = std::min(n - out.size(), len_ - pos_);
            out.append(buf_ + pos_, take);
            pos_ += take;
        }
        return true;
    }

  private:
    long fill() {
        // Drops whatever is buffered, so it may be called only when pos_ has reached len_; after a
        // failed read the buffer stays empty.
        pos_ = len_ = 0;
        const long n = read_(buf_, sizeof buf_);
        if (n > 0) len_ = std::min(static_cast<std::size_t>(n), sizeof buf_);
        return n;
    }

    const McpRead& read_;
    char buf_[kMcpReadBuffer];
    std::size_t pos_ = 0, len_ = 0;
};

}  // namespace

McpReadOutcome read_mcp_request(const McpRead& read, const std::function<void(const McpRequest&)>& head_read) {
    McpReadOutcome out;
    auto fail = [&](int status) {
        out.status = status;
        out.request = {};
        return std::move(out);
    };
    McpRequest& req = out.request;
    RequestBytes in(read);
    std::string line;
    auto got = in.line(line, kMcpHeadLimit);
    if (got == RequestBytes::Got::TooLong) return fail(431);
    if (got == RequestBytes::Got::Failed || !is_valid_utf8(line)) return fail(400);
    {
        std::string_view rest = line;
        // Cuts off the next word: "POST /mcp HTTP/1.1" gives the method and the target, and the
        // rest is not looked at.
        auto next = [&]() -> std::string_view {
            while (!rest.empty() && is_http_space(rest.front())) rest.remove_prefix(1);
            std::size_t n = 0;
            while (n < rest.size() && !is_http_space(rest[n])) ++n;
            auto piece = rest.substr(0, n);
            rest.remove_prefix(n);
            return piece;
        };
        req.method = next();
        req.target = next();
    }
    if (req.method.empty() || req.target.empty()) return fail(400);

    std::size_t total = line.size();
    for (;;) {
        // Each line may use only what the head has left: after a request line of 384 bytes, 16,000
        // remain.
        got = in.line(line, kMcpHeadLimit - std::min(total, kMcpHeadLimit));
        if (got == RequestBytes::Got::TooLong) return fail(431);
        if (got == RequestBytes::Got::Failed || !is_valid_utf8(line)) return fail(400);
        total += line.size();
        if (total > kMcpHeadLimit) return fail(431);
        std::string_view l = line;
        while (!l.empty() && is_http_space(l.back())) l.remove_suffix(1);
        if (got == RequestBytes::Got::End || l.empty()) break;
        const auto colon = l.find(':');
        // A line without a colon is skipped, though its bytes have counted.
        if (colon == std::string_view::npos) continue;
        std::string name(trim_http_space(l.substr(0, colon)));
        for (auto& c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        req.headers[name] = std::string(trim_http_space(l.substr(colon + 1)));
    }
    // Runs before Content-Length is examined, so it also sees requests that then end in 400 or
    // 413.
    if (head_read) head_read(req);

    if (auto cl = req.headers.find("content-length"); cl != req.headers.end()) {
        std::size_t n = 0;
        if (!parse_content_length(cl->second, n)) return fail(400);
        if (n > kMcpBodyLimit) return fail(413);
        if (!in.exactly(req.body, n)) return fail(400);
    }
    return out;
}

bool mcp_bearer_matches(const McpRequest& request, std::string_view token) {
    const auto auth = request.headers.find("authorization");
    if (auth == request.headers.end() || auth->second.size() < 7 || auth->second.compare(0, 7, "Bearer ") != 0)
        return false;
    const auto given = trim_http_space(std::string_view(auth->second).substr(7));
    // Equal lengths also keep given[i] in bounds below.
    if (given.size() != token.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
    return diff == 0;
}

int check_mcp_request(const McpRequest& request, std::string_view token) {
    if (request.headers.count("origin")) return 403;
    // The query is cut off: "/mcp?a=1" passes, "/mcp/" does not.
    if (std::string_view(request.target).substr(0, request.target.find('?')) != "/mcp") return 404;
    if (!mcp_bearer_matches(request, token)) return 401;
    // Comes last, so a GET without the token is answered 401, not 405.
    if (request.method != "POST") return 405;
    return 0;
}

bool parse_content_length(std::string_view s, std::size_t& out) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    std::size_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        const std::size_t d = static_cast<std::size_t>(c - '0');
        // Tests before multiplying, so v * 10 + d cannot wrap. With a 64-bit size_t,
        // 1844674407370955161 may take a further 5 but not a 6.
        if (v > (SIZE_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

}  // namespace lb
