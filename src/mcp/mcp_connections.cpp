#include "src/mcp/mcp_connections.h"

#include <sys/socket.h>

#include <algorithm>

namespace lb {

bool McpConnections::admit(int fd, int cap) {
    std::lock_guard lock(mutex_);
    // Threads of closed connections end at once (their reads return), but a flood of connections
    // could outrun them: the total of threads stays bounded all the same.
    if (entries_.size() >= 2 * static_cast<std::size_t>(std::max(cap, 0))) return false;
    const auto open = std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.closed; });
    if (open >= cap) {
        const auto victim = std::find_if(entries_.begin(), entries_.end(),
                                         [](const Entry& e) { return !e.closed && !e.authorised; });
        if (victim == entries_.end()) return false;
        // The descriptor stays open until its own thread leaves (under this lock), so it is still
        // the victim's: shutting it down wakes that thread's read, which then answers and ends.
        victim->closed = true;
        ::shutdown(victim->fd, SHUT_RDWR);
    }
    entries_.push_back({fd, false, false});
    return true;
}

void McpConnections::authorised(int fd) {
    std::lock_guard lock(mutex_);
    for (auto& e : entries_)
        if (e.fd == fd) e.authorised = true;
}

void McpConnections::leave(int fd) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [fd](const Entry& e) { return e.fd == fd; });
}

int McpConnections::count() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.closed; }));
}

}  // namespace lb
