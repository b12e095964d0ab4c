#include "src/platform/ipc_message.h"

#include <nlohmann/json.hpp>

#include "src/lib/call_bounds.h"

namespace lb {

std::variant<IpcCall, std::string> parse_ipc_call(std::string_view text) {
    if (auto refused = call_bounds_error(text)) return std::move(*refused);
    auto msg = nlohmann::json::parse(text, nullptr, false);
    const char* shape = "call refused: expected {\"cmd\": <command name>, \"args\": <arguments>}";
    if (!msg.is_object()) return std::string(shape);
    auto cmd = msg.find("cmd");
    if (cmd == msg.end() || !cmd->is_string()) return std::string(shape);
    IpcCall call;
    call.cmd = cmd->get<std::string>();
    auto args = msg.find("args");
    call.args = args == msg.end() ? "{}" : args->dump();
    return call;
}

}  // namespace lb
