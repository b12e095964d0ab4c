#pragma once
// Decoding of a command's argument into its request record.
//
// `args_json` is the argument object of the call as JSON text. The member under `key` is decoded
// as R. On success `out` holds the record and the result is empty; on failure `out` is untouched and
// the result is the command's complete error text: "invalid args `{key}` for command `{command}`:
// {reason}".
//
// R is a request record of records/requests.h, or one of the plain argument types that some commands
// read under keys of their own:
//   std::string (text), bool (truth value), std::uint8_t, std::uint32_t, std::uint64_t (unsigned
//   integers of that width), std::vector<std::string> (list of texts), RawJson (any JSON value, null
//   included; the key must be present), and std::optional<std::string> / std::optional<bool> (the
//   key may be absent or hold null, both giving none).
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace lb {

// Which member types the decoding tells apart (a std::optional may be left out or null; a
// std::vector is a JSON array), for code that walks the records as the decoder does.
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

// Any JSON value, kept as its compact JSON text.
struct RawJson {
    std::string json;
};

template <class R>
std::optional<std::string> decode_argument(std::string_view args_json, bool bytes_payload,
                                           std::string_view command, std::string_view key, R& out);

// The same decoding of an argument text that is given up to it (left empty): a long text value of
// the record keeps the text's memory instead of being copied out of it, so that a file sent as an
// argument is held once.
template <class R>
std::optional<std::string> take_argument(std::string&& args_json, bool bytes_payload,
                                         std::string_view command, std::string_view key, R& out);

// The repository a call names, found without decoding its argument: the text `repo_id` of the
// argument `key`, or a text `repoId` at the top. Reading stops at the first one found; none when
// there is none or the text is no JSON (the command's own decoding then says what is wrong).
std::optional<std::string> find_repo_id(std::string_view args_json, std::string_view key);

}  // namespace lb
