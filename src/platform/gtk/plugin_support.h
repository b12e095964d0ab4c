#pragma once
// Small helpers the plug-ins share.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "records/json_writer.h"
#include "src/platform/gtk/gtk_shell.h"

namespace lb::gtk {

// The call's argument object; an empty object when the arguments are not one.
inline nlohmann::json plugin_args(const PluginCall& call) {
    auto v = nlohmann::json::parse(call.args, nullptr, false);
    return v.is_object() ? v : nlohmann::json::object();
}

inline std::string json_string(std::string_view s) {
    std::string out;
    append_json_string(out, s);
    return out;
}

// The text under `key`, or nothing (and the call answered with the argument error).
inline std::optional<std::string> text_arg(PluginCall& call, const nlohmann::json& args,
                                           std::string_view key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) {
        call.reply.err("invalid args `" + std::string(key) + "` for command `" + call.command +
                       "`: expected a string");
        return std::nullopt;
    }
    return it->get<std::string>();
}

}  // namespace lb::gtk
