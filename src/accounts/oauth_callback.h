#pragma once
// The loopback listener that receives a browser sign-in's redirect on 127.0.0.1 (ports 9876,
// 39876, 49876, the first free one), the redirect URI and state of either mode, and the wait for
// the callback.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "records/result.h"
#include "src/accounts/oauth_cancel.h"

namespace lb {

inline constexpr std::uint16_t kCallbackPorts[] = {9876, 39876, 49876};

// A bound, non-blocking listening socket; closed when it dies. The process keeps count of the
// ones open, so a new sign-in can wait for the one it superseded to let its port go.
class CallbackListener {
  public:
    CallbackListener() = default;
    CallbackListener(int fd, std::uint16_t port);
    CallbackListener(CallbackListener&& o) noexcept : fd_(std::exchange(o.fd_, -1)), port_(o.port_) {}
    CallbackListener& operator=(CallbackListener&& o) noexcept;
    ~CallbackListener();
    int fd() const { return fd_; }
    std::uint16_t port() const { return port_; }

  private:
    void close();
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// How long a new listener waits for the listeners of earlier sign-ins to close. A sign-in
// registers (cancelling the one before it) before it binds, and a cancelled wait closes its
// listener within a poll, so the new one gets the same port: the redirect address a refresh sends
// names the first port. Past the bound the next free port is taken.
inline constexpr std::chrono::milliseconds kEarlierListenerWait{2000};

TextResult<CallbackListener> bind_oauth_callback(
    std::chrono::milliseconds earlier_wait = kEarlierListenerWait);

struct RedirectAndState {
    std::string redirect_uri;
    std::string state;
};
RedirectAndState oauth_redirect_and_state(std::uint16_t port, bool relay);

// Waits up to 300 s for GET /callback. Only a callback that carries this flow's state counts and
// ends the wait: its "error" gives "Authorization denied: {}", its "code" is the answer, and one
// with neither fails as a callback without a code; the browser is shown the outcome. One with
// another state or none (any program on this machine, or a web page's image, can send it) is
// answered with a page that says it is not this sign-in's, any other request with 404 (400 when it
// is no HTTP request), and the wait goes on. Connections are read side by side, a bounded number
// at once, each bounded in time and size. The listener is closed on every way out.
TextResult<std::string> wait_for_oauth_callback(CallbackListener listener, const CancelFlagPtr& flag,
                                                bool relay, const std::string& expected_state);

// The decoded value of `name` in the query of the request's first line.
std::optional<std::string> callback_query_param(std::string_view request, std::string_view name);

}  // namespace lb
