#pragma once
// Decoding of a command's argument into its request record.
//
// `args_json` is the argument object of the call as JSON text. The member under `key` is decoded
// as R. On success `out` holds the record and the result is empty; on failure the result is the
// command's complete error text: "invalid args `{key}` for command `{command}`: {reason}".
//
// R is a request record of records/requests.h or one of the plain argument types (std::string,
// bool, std::uint32_t, std::optional<std::string>) that some commands read under keys of their own.
#include <optional>
#include <string>
#include <string_view>

namespace lb {

template <class R>
std::optional<std::string> decode_argument(std::string_view args_json, bool bytes_payload,
                                           std::string_view command, std::string_view key, R& out);

}  // namespace lb
