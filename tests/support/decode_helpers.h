#pragma once
// Decoding one request record the way a command decodes its `req` argument.
#include <optional>
#include <string>
#include <string_view>

#include "records/decode.h"

namespace lb::test {

// The wrapping every decoding error of `req` for the command "cmd" carries.
inline constexpr std::string_view kDecodePrefix = "invalid args `req` for command `cmd`: ";

// The reason `value_json` fails to decode as R without the wrapping, none when it decodes, and
// "unwrapped: <text>" when the error lacks the wrapping.
template <class R>
std::optional<std::string> reason_of(std::string_view value_json) {
    R out{};
    std::string args = "{\"req\":";
    args.append(value_json).append("}");
    auto e = decode_argument<R>(args, false, "cmd", "req", out);
    if (!e) return std::nullopt;
    if (e->rfind(kDecodePrefix, 0) != 0) return "unwrapped: " + *e;
    return e->substr(kDecodePrefix.size());
}

}  // namespace lb::test
