#pragma once
// The connections that the agent server serves at once, against a bound. Any local program can
// connect, so connections that have not shown the bearer token must not lock agents out: when every
// place is taken, the one of them that has waited longest is closed to make room. Only a connection
// whose complete request head carried the token (an agent, answered soon or waiting on the
// interface) keeps its place whatever comes after it.
#include <cstdint>
#include <mutex>
#include <vector>

namespace lb {

class McpConnections {
  public:
    // Takes a place for the accepted connection `fd`, closing (shutting down) the longest-waiting
    // connection without the token when all `cap` places are held. False when none can be had:
    // every place is held by an agent, or closed connections still ending fill as many again.
    bool admit(int fd, int cap);
    // The connection's request head carried the right token: it is never closed to make room.
    void authorised(int fd);
    // Gives up the connection's place; called before `fd` is closed.
    void leave(int fd);
    // Connections holding a place now (not those closed to make room whose thread is still ending).
    int count() const;

  private:
    struct Entry {
        int fd;
        bool authorised;
        bool closed;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;  // in the order they were accepted
};

}  // namespace lb
