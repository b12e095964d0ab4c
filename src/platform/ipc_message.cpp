#include "src/platform/ipc_message.h"

#include <nlohmann/json.hpp>

#include "src/platform/call_bounds.h"

namespace lb {

std::variant<IpcCall, std::string> parse_ipc_call(std::string_view text) {
    // One pass finds the members; the arguments go on as sent, for the command's decoding to read.
    CallMembers m;
    if (auto refused = read_call_members(text, m)) return std::move(*refused);
    if (!m.json) return "call refused: " + not_json_reason(text, m, "call");
    if (!m.object || m.cmd.empty())
        return std::string("call refused: expected {\"cmd\": <command name>, \"args\": <arguments>}");
    IpcCall call;
    call.cmd = nlohmann::json::parse(m.cmd).get<std::string>();
    call.args = m.args.empty() ? std::string("{}") : std::string(m.args);
    return call;
}

}  // namespace lb
