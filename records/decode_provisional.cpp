// Plain-text arguments only, until the record decoding engine lands.
#include <nlohmann/json.hpp>

#include "records/decode.h"

namespace lb {

namespace {
std::string wrap(std::string_view key, std::string_view command, std::string_view reason) {
    std::string s = "invalid args `";
    s.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return s;
}
}  // namespace

// `out` is assigned only after the last check has passed, so a caller's earlier value survives
// every failure.
template <>
std::optional<std::string> decode_argument<std::string>(std::string_view args_json, bool bytes_payload,
                                                        std::string_view command, std::string_view key,
                                                        std::string& out) {
    // A bytes payload is refused before parsing, so `args_json` is not read at all in that case.
    if (bytes_payload) {
        return wrap(key, command,
                    "command " + std::string(command) + " expected a value for key " + std::string(key) +
                        " but the IPC call used a bytes payload");
    }
    // With exceptions turned off, malformed text gives a discarded value. That is no object, so it
    // ends in the same missing-key error as an array or a bare number.
    auto args = nlohmann::json::parse(args_json, nullptr, false);
    auto missing = "command " + std::string(command) + " missing required key " + std::string(key);
    if (!args.is_object()) return wrap(key, command, missing);
    auto it = args.find(key);
    if (it == args.end()) return wrap(key, command, missing);
    // A key holding null does count as present, so it fails here as a wrong type and not above as
    // missing.
    if (!it->is_string()) return wrap(key, command, "invalid type, expected a string");
    out = it->get<std::string>();
    return std::nullopt;
}

}  // namespace lb
