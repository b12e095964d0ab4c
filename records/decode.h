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
//   integers of that width), std::vector<std::string> (list of texts), PathText, PathList and
//   FreeText (a text or a list of texts of that kind, below), RawJson (any JSON value, null
//   included; the key must be present), and std::optional<std::string> / std::optional<bool> (the
//   key may be absent or hold null, both giving none).
//
// A NUL in a text that is not free text fails with the refusal's bare text (TextKind below).
#include <cstdint>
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

// What a NUL in a text does. The system reads a path, a name or an address as a C string, up to its
// first NUL, while every check before it reads the whole text: "~/.ssh/config\0.x" would pass a
// check that refuses "config" and then write that very file. So a NUL in any text of a request is
// refused where the request is decoded, unless the text is free text.
//   Name  a name, an id, an address or any other value (the default): refused with
//         "argument must not contain NUL";
//   Path  a path, or a list of paths: refused with "path must not contain NUL";
//   Message  the message of a commit Git makes: Git refuses a NUL in one, so it is refused here,
//         before the command's first write, with "message must not contain NUL";
//   Free  taken as sent, NUL included: what is written or shown (file contents, other messages,
//         patches), secrets, terminal input. Never a path or a name, but for a name its command only
//         compares or checks against an allow-list (its own refusal answers the NUL).
// A request record's field states its kind in its area's list (records/requests.h); a plain
// argument by its type: text, text list and optional text are names, PathText and PathList paths,
// FreeText free text.
enum class TextKind : std::uint8_t { Name, Path, Message, Free };

inline constexpr std::string_view kNulInPath = "path must not contain NUL";
inline constexpr std::string_view kNulInArgument = "argument must not contain NUL";
inline constexpr std::string_view kNulInMessage = "message must not contain NUL";

// A decoding error that is a NUL refusal: which one (Path, Name or Message), none for any other
// error text.
// The refusal is the error's whole text, without the "invalid args" wrapping, so that a command
// answers it as its area answers a refused value (a Git command with its error record).
std::optional<TextKind> nul_refusal(std::string_view error_text);

// A plain argument that is a path, or a list of paths.
struct PathText {
    std::string text;
};
struct PathList {
    std::vector<std::string> paths;
};
// A plain argument of free text.
struct FreeText {
    std::string text;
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
