#pragma once
// The agent server's managed state as far as the application shell needs it at start: the flag
// that says whether the interface listens for agent requests. The server itself is not built yet.
#include <atomic>
#include <cstdint>

namespace lb {

struct Mcp {
    // False until the interface says it listens; written with sequentially consistent stores.
    std::atomic<bool> ui_ready{false};
    std::atomic<std::uint64_t> request_counter{0};
};

}  // namespace lb
