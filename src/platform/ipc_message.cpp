#include "src/platform/ipc_message.h"

#include <nlohmann/json.hpp>

namespace lb {

std::size_t json_nesting_depth(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > limit) return deepest;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

std::variant<IpcCall, std::string> parse_ipc_call(std::string_view text) {
    if (text.size() > kMaxIpcCallBytes)
        return "call refused: " + std::to_string(text.size()) + " bytes, more than the " +
               std::to_string(kMaxIpcCallBytes) + " a call may have";
    if (json_nesting_depth(text, kMaxIpcCallDepth) > kMaxIpcCallDepth)
        return "call refused: nested more than " + std::to_string(kMaxIpcCallDepth) + " levels deep";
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
