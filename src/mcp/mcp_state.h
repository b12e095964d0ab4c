#pragma once
// The agent server: a loopback HTTP endpoint through which AI agents on this machine reach the tools
// that the interface provides. Its managed state lives for the whole process; the server itself runs
// only while the interface has agent access switched on.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "records/answers_mcp.h"
#include "records/result.h"
#include "src/mcp/mcp_connections.h"

namespace lb {

class App;

// The bearer token of a running server. Connections compare against the current value, so a
// renewal revokes the old token for requests still being read as well.
struct McpTokenHolder {
    std::mutex mutex;
    std::string token;
};

inline constexpr std::uint16_t kMcpFirstPort = 47213;
inline constexpr int kMcpPortCount = 10;
// Connections served at once. Each holds a thread (with a small stack) for as long as its relay
// waits; when all are taken, a new connection takes the place of one that has not shown the token
// (McpConnections), or is closed as soon as it is accepted.
inline constexpr int kMcpConnectionCap = 256;

// What the accept thread and every connection thread share.
struct McpShared {
    // Waiters of relayed requests by relay id: each receives the interface's reply once.
    std::mutex pending_mutex;
    std::map<std::uint64_t, std::promise<std::string>> pending_replies;
    std::atomic<std::uint64_t> next_request_id{0};
    std::atomic<bool> ui_ready{false};

    // Connections being served now, against kMcpConnectionCap.
    McpConnections connections;

    // Bounds that tests shorten; the values here are the program's.
    std::atomic<std::int64_t> relay_limit_ms{300'000};
    std::atomic<std::int64_t> request_deadline_ms{30'000};
    std::atomic<int> connection_cap{kMcpConnectionCap};
    std::atomic<std::uint16_t> first_port{kMcpFirstPort};
};

struct McpListenerState;

struct McpServerHandle {
    std::shared_ptr<McpTokenHolder> token;
    std::shared_ptr<std::atomic<bool>> stop_requested;
    std::uint16_t port = 0;
    // Tells when the accept thread has let its listener go, so a quick re-enable finds the port free.
    std::shared_ptr<McpListenerState> listener;
};

struct Mcp {
    std::shared_ptr<McpShared> shared = std::make_shared<McpShared>();
    std::mutex slot_mutex;
    std::optional<McpServerHandle> slot;
};

// The token from "mcp-token" in the data folder, or a new one written there (0600, through a
// temporary file and a rename, the folder made private) when there is none, it is not a token,
// someone else could read it (not a regular file of ours, or group or other access to it or its
// folder), or `renew` asks for one.
TextResult<std::string> load_or_create_mcp_token(bool renew);

// Starts, keeps, renews or stops the server. The status while it runs, nothing when it is stopped.
TextResult<std::optional<McpStatus>> set_mcp_enabled(App& app, Mcp& mcp, bool enabled, bool renew);

// Hands the interface's reply (JSON text) to the request waiting under `id`; dropped when none waits.
void deliver_mcp_reply(Mcp& mcp, std::uint64_t id, std::string reply_json);

}  // namespace lb
