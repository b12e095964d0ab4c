#pragma once
// Event payloads and the shell's small answer records. Every key is always written, in this
// order; an absent optional integer is null.
#include <cstdint>
#include <optional>
#include <string>

namespace lb {

struct SplashProgressPayload {
    std::uint8_t percent = 0;  // already clamped to 100 by the producer
    std::string message;
};

struct RepoChangedPayload {
    std::string repo_id;
    bool worktree = false;
};

struct PtyDataPayload {
    std::string session_id;
    std::string data_base64;
};

struct PtyExitPayload {
    std::string session_id;
    std::optional<std::uint32_t> exit_code;
};

struct ShellEntry {
    std::string name;
    std::string path;
};

struct WatcherOkResponse {
    bool ok = false;
};

class JsonWriter;

std::string encode(const SplashProgressPayload& p);
std::string encode(const RepoChangedPayload& p);
std::string encode(const PtyDataPayload& p);
std::string encode(const PtyExitPayload& p);
std::string encode(const WatcherOkResponse& r);
// ShellEntry is only ever an element of the `pty_spawn` answer's list.
void write(JsonWriter& w, const ShellEntry& e);

}  // namespace lb
