// The server's life: the token file, the listener on the first free port of the range, the accept
// thread and one small-stacked thread per connection, up to the cap (McpConnections).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <new>

#include "config/app_context.h"
#include "config/user_folders.h"
#include "records/json_writer.h"
#include "src/lib/app.h"
#include "src/mcp/mcp_http.h"
#include "src/mcp/mcp_state.h"
#include "src/base/files.h"

namespace lb {

struct McpListenerState {
    std::mutex mutex;
    std::condition_variable cv;
    bool closed = false;
};

namespace {

// Enough for reading a request, a bounded JSON value and writing the answer.
constexpr std::size_t kConnectionStack = 256 * 1024;

bool is_token(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

std::string_view trim_ws(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

TextResult<std::string> new_token() {
    unsigned char bytes[32];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error(errno);
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    for (unsigned char b : bytes) {
        s += kHex[b >> 4];
        s += kHex[b & 15];
    }
    return s;
}

// Runs `fn` on a detached thread with a small stack; false when no thread could be had.
template <class F>
bool start_detached(std::size_t stack, F fn) {
    auto* heap = new (std::nothrow) F(std::move(fn));
    if (!heap) return false;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        delete heap;
        return false;
    }
    if (stack) pthread_attr_setstacksize(&attr, stack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    int rc = pthread_create(
        &t, &attr,
        [](void* p) -> void* {
            std::unique_ptr<F> f(static_cast<F*>(p));
            (*f)();
            return nullptr;
        },
        heap);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete heap;
        return false;
    }
    return true;
}

void accept_loop(int listener, std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<McpTokenHolder> token,
                 std::shared_ptr<McpShared> shared, std::shared_ptr<McpListenerState> state, App* app) {
    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (stop->load()) {
            if (fd >= 0) ::close(fd);
            break;
        }
        if (fd < 0) {
            // Out of descriptors: give the connections in flight a moment before trying again.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) ::usleep(10'000);
            continue;
        }
        if (!shared->connections.admit(fd, shared->connection_cap.load())) {
            ::close(fd);
            continue;
        }
        bool started = start_detached(kConnectionStack, [fd, token, shared, app] {
            handle_mcp_connection(fd, *token, *shared, *app);
        });
        if (!started) {
            shared->connections.leave(fd);
            ::close(fd);
        }
    }
    ::close(listener);
    std::lock_guard lock(state->mutex);
    state->closed = true;
    state->cv.notify_all();
}

McpStatus status_of(McpServerHandle& h) {
    McpStatus s;
    s.port = h.port;
    {
        std::lock_guard lock(h.token->mutex);
        s.token = h.token->token;
    }
    s.url = "http://127.0.0.1:" + std::to_string(h.port) + "/mcp";
    return s;
}

int bind_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // A port left in TIME_WAIT by the previous listener is free to bind again at once.
    int one = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

TextResult<std::string> load_or_create_mcp_token(bool renew) {
    auto folders = user_folders(kAppIdentifier);
    if (!folders) return ErrorText{"could not determine the application data folder"};
    const auto file = folders->app_data / "mcp-token";
    if (!renew) {
        // A token that another local user could have read (or placed) is no secret: it is taken
        // only from a regular file of our own that no one else may read, in a folder that no one
        // else may enter. Anything else is replaced by a new token below, and the folder made
        // private, so the old value opens nothing.
        struct stat folder_info {}, file_info {};
        if (::stat(folders->app_data.c_str(), &folder_info) == 0 && (folder_info.st_mode & 077) == 0) {
            auto read = read_own_file(file, 4096, &file_info);
            if (read && *read && file_info.st_uid == ::geteuid() && (file_info.st_mode & 077) == 0 &&
                is_token(trim_ws(**read)))
                return std::string(trim_ws(**read));
        }
    }
    auto token = new_token();
    if (!token) return token;
    if (auto e = ensure_private_folder(folders->app_data)) return ErrorText{*e};
    if (auto w = write_file_atomic(file, *token, 0600, FileModeRule::Exactly); !w) return std::move(w).error();
    return token;
}

TextResult<std::optional<McpStatus>> set_mcp_enabled(App& app, Mcp& mcp, bool enabled, bool renew) {
    std::lock_guard slot_lock(mcp.slot_mutex);
    if (mcp.slot && enabled) {
        if (renew) {
            auto t = load_or_create_mcp_token(true);
            if (!t) return std::move(t).error();
            std::lock_guard lock(mcp.slot->token->mutex);
            mcp.slot->token->token = std::move(*t);
        }
        return std::optional<McpStatus>(status_of(*mcp.slot));
    }
    if (mcp.slot) {
        mcp.slot->stop_requested->store(true);
        // Wake the accept thread with a connection of our own, then give it a moment to let the
        // port go, so that enabling again right away finds the same port free.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0) {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(mcp.slot->port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            ::close(fd);
        }
        auto state = mcp.slot->listener;
        mcp.slot.reset();
        std::unique_lock lock(state->mutex);
        state->cv.wait_for(lock, std::chrono::seconds(2), [&] { return state->closed; });
        return std::optional<McpStatus>();
    }
    if (!enabled) return std::optional<McpStatus>();

    auto token = load_or_create_mcp_token(renew);
    if (!token) return std::move(token).error();
    const std::uint16_t first = mcp.shared->first_port.load();
    int listener = -1;
    for (int i = 0; i < kMcpPortCount && listener < 0; ++i)
        listener = bind_loopback(static_cast<std::uint16_t>(first + i));
    if (listener < 0) return ErrorText{"no free local port for the agent connection"};
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        int e = errno;
        ::close(listener);
        return os_error(e);
    }
    McpServerHandle h;
    h.port = ntohs(a.sin_port);
    h.token = std::make_shared<McpTokenHolder>();
    h.token->token = std::move(*token);
    h.stop_requested = std::make_shared<std::atomic<bool>>(false);
    h.listener = std::make_shared<McpListenerState>();
    bool started = start_detached(0, [listener, stop = h.stop_requested, tok = h.token, shared = mcp.shared,
                                      state = h.listener, app = &app] {
        accept_loop(listener, stop, tok, shared, state, app);
    });
    if (!started) {
        ::close(listener);
        return ErrorText{"could not start the agent server's thread"};
    }
    mcp.slot = std::move(h);
    return std::optional<McpStatus>(status_of(*mcp.slot));
}

}  // namespace lb
