#pragma once
// One call as a page sends it through the IPC bridge: the JSON text {"cmd": <name>, "args": <object>}.
// The bridge takes a call only within bounds, so that no page can exhaust the process with one
// message; a refused call is answered with the reason.
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace lb {

// Larger than any argument the interface sends (a file written back to a repository included).
inline constexpr std::size_t kMaxIpcCallBytes = 64u << 20;
// Arrays and objects nested deeper than this are refused before anything is built from them.
inline constexpr std::size_t kMaxIpcCallDepth = 128;

struct IpcCall {
    std::string cmd;
    std::string args;  // the argument value as compact JSON text; "{}" when absent
};

// The call, or the error text it is answered with.
std::variant<IpcCall, std::string> parse_ipc_call(std::string_view text);

// The deepest nesting of arrays and objects in JSON text (strings are skipped); stops counting at
// `limit` + 1.
std::size_t json_nesting_depth(std::string_view text, std::size_t limit);

}  // namespace lb
