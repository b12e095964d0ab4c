#include "src/accounts/oauth_callback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "records/utf8.h"
#include "src/accounts/oauth_providers.h"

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

// The request head, or nothing when the client sent nothing usable in time.
std::optional<std::string> read_head(int fd, const CancelFlagPtr& flag, Clock::time_point wait_deadline) {
    auto deadline = std::min(Clock::now() + kConnectionLimit, wait_deadline);
    std::string buf;
    while (true) {
        // Each read may take up to 2 s; the connection's own deadline bounds them all.
        auto read_deadline = std::min(Clock::now() + kReadLimit, deadline);
        bool ready = false;
        while (!ready) {
            if (flag->cancelled() || Clock::now() >= read_deadline) return std::nullopt;
            pollfd p{fd, POLLIN, 0};
            int n = ::poll(&p, 1, std::min(millis_until(read_deadline), static_cast<int>(kPoll.count())));
            if (n < 0 && errno != EINTR) return std::nullopt;
            ready = n > 0;
        }
        char chunk[kReadChunk];
        ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::nullopt;
        }
        if (got == 0) return buf.empty() ? std::nullopt : std::optional<std::string>(std::move(buf));
        buf.append(chunk, static_cast<std::size_t>(got));
        if (buf.find("\r\n\r\n") != std::string::npos || buf.size() > kMaxHead) return buf;
    }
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

void send_all(int fd, const std::string& text) {
    std::size_t off = 0;
    while (off < text.size()) {
        ssize_t n = ::send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        off += static_cast<std::size_t>(n);
    }
}

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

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
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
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

TextResult<std::string> wait_for_oauth_callback(CallbackListener listener, const CancelFlagPtr& flag,
                                                bool relay, const std::string& expected_state) {
    const auto deadline = Clock::now() + wait_limit();
    while (true) {
        if (Clock::now() >= deadline) return ErrorText{"OAuth timed out or callback missing code"};
        if (flag->cancelled()) return ErrorText{"OAuth cancelled"};
        pollfd p{listener.fd(), POLLIN, 0};
        int n = ::poll(&p, 1, std::min(millis_until(deadline), static_cast<int>(kPoll.count())));
        if (n <= 0) continue;
        Fd conn{::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC)};
        if (conn.fd < 0) continue;
        auto head = read_head(conn.fd, flag, deadline);
        if (!head) continue;
        auto line = first_line(*head);
        if (!line.starts_with("GET /callback?") && !line.starts_with("GET /callback ")) continue;
        // What a callback says counts only when it carries this flow's state: anything on this
        // machine can call the listener, so another one is answered and this sign-in waits on.
        auto state = callback_query_param(*head, "state");
        if (!state || *state != expected_state) {
            send_all(conn.fd, not_this_sign_in());
            continue;
        }
        auto error = callback_query_param(*head, "error");
        auto code = callback_query_param(*head, "code");
        send_all(conn.fd, relay ? relay_redirect(error.has_value()) : html_page(error.has_value()));
        if (error) return ErrorText{"Authorization denied: " + shown_start(*error)};
        if (!code) return ErrorText{"OAuth timed out or callback missing code"};
        return std::move(*code);
    }
}

}  // namespace lb
