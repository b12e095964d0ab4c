#pragma once
// Request records: Terminal sessions.
// Conventions and how a record is declared: records/requests.h.
#include <cstdint>
#include <optional>
#include <string>

namespace lb {

// pty_spawn
struct PtySpawnRequest {
    std::string repo_id;
    std::optional<std::string> shell;
    std::optional<std::uint16_t> cols;
    std::optional<std::uint16_t> rows;
};

// A session id is only ever compared with the ids of the window's sessions: one with a NUL is kept
// as sent and names no session ("unknown PTY session"), as the commands answer any other.

// pty_resize
struct PtyResizeRequest {
    std::string session_id;
    std::uint16_t cols = 0;  // required
    std::uint16_t rows = 0;  // required
};

// pty_kill
struct PtyKillRequest {
    std::string session_id;
};

// pty_write
struct PtyWriteRequest {
    std::string session_id;
    std::string data_base64;
};

// The records above with their fields, in declared order (records/requests.h).
#define LB_TERMINAL_REQUESTS(X)                                                                              \
    X(PtySpawnRequest, F(repo_id, Required), F(shell, Nullable, Path), F(cols, Nullable), F(rows, Nullable)) \
    X(PtyResizeRequest, F(session_id, Required, Free), F(cols, Required), F(rows, Required))                 \
    X(PtyKillRequest, F(session_id, Required, Free))                                                         \
    X(PtyWriteRequest, F(session_id, Required, Free), F(data_base64, Required, Free))

}  // namespace lb
