#include "src/accounts/oauth_callback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "records/utf8.h"
#include "src/accounts/oauth_providers.h"
#include "src/base/files.h"

namespace lb {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kHostedCallback = "https://larchbow.app/oauth/callback";
constexpr std::string_view kHostedDone = "https://larchbow.app/oauth/done";
constexpr auto kWaitLimit = std::chrono::seconds(300);
constexpr auto kPoll = std::chrono::milliseconds(100);
constexpr auto kReadLimit = std::chrono::seconds(2);
// A client must deliver its whole request head within this, however it spaces its bytes.
constexpr auto kConnectionLimit = std::chrono::seconds(5);
constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kMaxHead = 16383;
// Connections read at once. Any program on this machine can connect, so connections are read side
// by side and slow or stalled ones cannot keep the browser's out; past this count the one heard
// from longest ago makes room. Each holds at most a head and a read: memory stays bounded.
constexpr std::size_t kMaxConnections = 32;
// Connections the kernel holds for the listener until it takes them: a burst of other connections
// must not fill it, or the browser's connect is only retried a second or more later.
constexpr int kBacklog = 128;

std::string system_error(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// The wait limit. Tests shorten it through LARCHBOW_TEST_OAUTH_WAIT_MS (milliseconds); a value
// that is not a number or would lengthen it is ignored.
Clock::duration wait_limit() {
    if (const char* t = std::getenv("LARCHBOW_TEST_OAUTH_WAIT_MS")) {
        char* end = nullptr;
        errno = 0;
        unsigned long long ms = std::strtoull(t, &end, 10);
        if (errno == 0 && end != t && *end == '\0' && ms < static_cast<unsigned long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(kWaitLimit).count())) {
            return std::chrono::milliseconds(ms);
        }
    }
    return kWaitLimit;
}

int millis_until(Clock::time_point t) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

std::string first_line(std::string_view request) {
    auto end = request.find('\n');
    auto line = request.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return std::string(line);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        std::uint32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

std::string percent_decode(std::string_view v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '%' && i + 2 < v.size() && hex_value(v[i + 1]) >= 0 && hex_value(v[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(v[i + 1]) * 16 + hex_value(v[i + 2]));
            i += 2;
        } else {
            out += v[i];
        }
    }
    return valid_utf8(out) ? out : std::string(v);
}

std::string html_page(bool denied) {
    const char* title = denied ? "Authorization denied" : "Success!";
    const char* message = denied ? "Larchbow did not receive access." : "Larchbow received your authorization.";
    return std::string("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n\r\n") +
           "<!doctype html><html><head><title>" + title +
           "</title></head><body style=\"font-family:system-ui;padding:2rem;text-align:center\"><h2>" + title +
           "</h2><p>" + message + "</p><p>You can close this tab and return to Larchbow.</p></body></html>";
}

// The answer to a callback of another sign-in, the same in both modes: the done page would tell
// the user this sign-in's outcome.
std::string not_this_sign_in() {
    const std::string text = "This is not the sign-in Larchbow is waiting for.\n";
    return "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
}

std::string relay_redirect(bool denied) {
    return "HTTP/1.1 302 Found\r\nLocation: " + std::string(kHostedDone) +
           (denied ? "?status=denied" : "?status=ok") + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// The answer to a request that is not for the callback: not found, or a bad request when its
// first line is no request line ("METHOD TARGET HTTP/...", single spaces).
std::string not_a_callback(std::string_view line) {
    auto method_end = line.find(' ');
    auto target_end = method_end == std::string_view::npos ? method_end : line.find(' ', method_end + 1);
    bool request_line = method_end != std::string_view::npos && method_end > 0 &&
                        target_end != std::string_view::npos && target_end > method_end + 1 &&
                        line.substr(target_end + 1).starts_with("HTTP/");
    return request_line ? "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                        : "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// Writes what the connection's send buffer takes at once: a fresh connection's takes each of these
// small answers whole, and a client that reads nothing cannot hold the listener up.
void send_all(int fd, const std::string& text) {
    std::size_t off = 0;
    while (off < text.size()) {
        ssize_t n = ::send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        off += static_cast<std::size_t>(n);
    }
}

// An accepted connection while its request head comes in.
struct Incoming {
    UniqueFd conn;
    Clock::time_point accepted;
    Clock::time_point last_heard;  // accepted, or its last bytes
    std::string head;
    // A client has 2 s for each read and 5 s for its whole head.
    Clock::time_point deadline() const {
        return std::min(last_heard + kReadLimit, accepted + kConnectionLimit);
    }
};

enum class Read { more, head, dropped };

// Takes what the connection has now.
Read read_some(Incoming& in) {
    char chunk[kReadChunk];
    ssize_t got = ::recv(in.conn.get(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (got < 0)
        return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? Read::more : Read::dropped;
    if (got == 0) return in.head.empty() ? Read::dropped : Read::head;
    in.head.append(chunk, static_cast<std::size_t>(got));
    in.last_heard = Clock::now();
    return in.head.find("\r\n\r\n") != std::string::npos || in.head.size() > kMaxHead ? Read::head
                                                                                      : Read::more;
}

// The callback listeners of this process that are open.
struct OpenListeners {
    std::mutex mu;
    std::condition_variable closed;
    int count = 0;
};

OpenListeners& open_listeners() {
    static OpenListeners* open = new OpenListeners;  // used until the last listener closes
    return *open;
}

}  // namespace

CallbackListener::CallbackListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {
    if (fd_ < 0) return;
    auto& open = open_listeners();
    std::lock_guard lock(open.mu);
    ++open.count;
}

void CallbackListener::close() {
    if (fd_ < 0) return;
    ::close(std::exchange(fd_, -1));
    auto& open = open_listeners();
    std::lock_guard lock(open.mu);
    --open.count;
    open.closed.notify_all();
}

CallbackListener& CallbackListener::operator=(CallbackListener&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = std::exchange(o.fd_, -1);
        port_ = o.port_;
    }
    return *this;
}

CallbackListener::~CallbackListener() {
    close();
}

TextResult<CallbackListener> bind_oauth_callback(std::chrono::milliseconds earlier_wait) {
    {
        auto& open = open_listeners();
        std::unique_lock lock(open.mu);
        open.closed.wait_for(lock, earlier_wait, [&] { return open.count == 0; });
    }
    for (std::uint16_t port : kCallbackPorts) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        // A sign-in right after another must be able to take 9876 again while the old
        // connections linger in TIME_WAIT.
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, kBacklog) != 0) {
            ::close(fd);
            continue;
        }
        CallbackListener listener(fd, port);
        if (int fl = ::fcntl(fd, F_GETFL); fl < 0 || ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) {
            return ErrorText{"callback listener: " + system_error(errno)};
        }
        return listener;
    }
    return ErrorText{"OAuth callback ports 9876, 39876, 49876 are all in use \u2014 close the app using them and try again"};
}

RedirectAndState oauth_redirect_and_state(std::uint16_t port, bool relay) {
    if (relay) return {std::string(kHostedCallback), std::to_string(port) + "." + random_hex_state()};
    return {"http://127.0.0.1:" + std::to_string(port) + "/callback", random_hex_state()};
}

std::optional<std::string> callback_query_param(std::string_view request, std::string_view name) {
    auto line = first_line(request);
    std::string_view rest(line);
    auto skip_blank = [&] {
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    };
    auto take_word = [&] {
        skip_blank();
        std::size_t n = 0;
        while (n < rest.size() && rest[n] != ' ' && rest[n] != '\t') ++n;
        auto w = rest.substr(0, n);
        rest.remove_prefix(n);
        return w;
    };
    take_word();
    auto target = take_word();
    if (target.empty()) return std::nullopt;
    auto q = target.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    auto query = target.substr(q + 1);
    query = query.substr(0, query.find('?'));
    while (true) {
        auto amp = query.find('&');
        auto piece = query.substr(0, amp);
        auto eq = piece.find('=');
        if (piece.substr(0, eq) == name) {
            if (eq == std::string_view::npos) return std::nullopt;
            return percent_decode(piece.substr(eq + 1));
        }
        if (amp == std::string_view::npos) return std::nullopt;
        query.remove_prefix(amp + 1);
    }
}

namespace {

// What a complete request head comes to: the end of the wait, or nothing when the wait goes on.
std::optional<TextResult<std::string>> serve(int fd, const std::string& head, bool relay,
                                             const std::string& expected_state) {
    auto line = first_line(head);
    if (!line.starts_with("GET /callback?") && !line.starts_with("GET /callback ")) {
        send_all(fd, not_a_callback(line));
        return std::nullopt;
    }
    // What a callback says counts only when it carries this flow's state: anything on this
    // machine can call the listener, so another one is answered and this sign-in waits on.
    auto state = callback_query_param(head, "state");
    if (!state || *state != expected_state) {
        send_all(fd, not_this_sign_in());
        return std::nullopt;
    }
    auto error = callback_query_param(head, "error");
    auto code = callback_query_param(head, "code");
    // Without a code this sign-in fails, and the browser must not say otherwise.
    const bool failed = error.has_value() || !code.has_value();
    send_all(fd, relay ? relay_redirect(failed) : html_page(failed));
    if (error) return ErrorText{"Authorization denied: " + shown_start(*error)};
    if (!code) return ErrorText{"OAuth timed out or callback missing code"};
    return std::move(*code);
}

}  // namespace

TextResult<std::string> wait_for_oauth_callback(CallbackListener listener, const CancelFlagPtr& flag,
                                                bool relay, const std::string& expected_state) {
    const auto deadline = Clock::now() + wait_limit();
    std::vector<Incoming> incoming;
    incoming.reserve(kMaxConnections);
    std::vector<pollfd> polled;
    // Reads what `in` has now, keeping it while its head is not whole; the end of the wait when the
    // head is this sign-in's callback.
    auto read_and_serve = [&](Incoming& in,
                              std::vector<Incoming>& keep) -> std::optional<TextResult<std::string>> {
        auto read = read_some(in);
        if (read == Read::more) keep.push_back(std::move(in));
        if (read != Read::head) return std::nullopt;
        return serve(in.conn.get(), in.head, relay, expected_state);
    };
    while (true) {
        auto now = Clock::now();
        if (now >= deadline) return ErrorText{"OAuth timed out or callback missing code"};
        if (flag->cancelled()) return ErrorText{"OAuth cancelled"};
        std::erase_if(incoming, [&](const Incoming& in) { return now >= in.deadline(); });

        auto wake = std::min(deadline, now + kPoll);
        polled.assign(1, pollfd{listener.fd(), POLLIN, 0});
        for (const auto& in : incoming) {
            polled.push_back(pollfd{in.conn.get(), POLLIN, 0});
            wake = std::min(wake, in.deadline());
        }
        if (::poll(polled.data(), polled.size(), millis_until(wake)) <= 0) continue;

        // Every connection is read side by side, so none waits for another.
        std::vector<Incoming> still;
        still.reserve(incoming.size());
        for (std::size_t i = 0; i < incoming.size(); ++i) {
            auto& in = incoming[i];
            if (polled[i + 1].revents == 0) {
                still.push_back(std::move(in));
                continue;
            }
            if (auto end = read_and_serve(in, still)) return std::move(*end);
        }
        incoming = std::move(still);

        if ((polled[0].revents & POLLIN) == 0) continue;
        for (std::size_t taken = 0; taken < kMaxConnections; ++taken) {
            UniqueFd conn{::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)};
            if (!conn) break;
            // Full: the one heard from longest ago makes room, so the browser always gets in.
            if (incoming.size() >= kMaxConnections) {
                incoming.erase(std::min_element(
                    incoming.begin(), incoming.end(),
                    [](const auto& a, const auto& b) { return a.last_heard < b.last_heard; }));
            }
            now = Clock::now();
            Incoming in{std::move(conn), now, now, {}};
            // A browser sends its request as it connects: read it before later connections can
            // push this one out.
            if (auto end = read_and_serve(in, incoming)) return std::move(*end);
        }
    }
}

}  // namespace lb
