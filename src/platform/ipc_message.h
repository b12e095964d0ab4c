#pragma once
// One call as a page sends it through the IPC bridge: the JSON text {"cmd": <name>, "args": <object>}.
// The bridge takes a call only within bounds, so that no page can exhaust the process with one
// message; a refused call is answered with the reason.
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace lb {


struct IpcCall {
    std::string cmd;
    std::string args;  // the argument value as compact JSON text; "{}" when absent
};

// The call, or the error text it is answered with (the bounds are those of src/platform/call_bounds.h).
std::variant<IpcCall, std::string> parse_ipc_call(std::string_view text);

}  // namespace lb
