#pragma once
// Large answers on their way to a page as bytes. A script message's reply reaches the page only as a
// JavaScript value, which the shell would have to build from the whole answer on the main thread
// (decoding UTF-8, and copying it again as UTF-16 when one character is not ASCII), holding up every
// other call meanwhile. So a large answer is written here, on the answering thread, into a sealed
// memory file in ASCII (json_ascii); the main thread only sends the file to the page's bridge module
// in the web process (page_bridge/) and replies with a marker that names the delivery, and the
// module makes the page's text from the bytes.
//
//   if (answer_goes_as_bytes(json.size(), document != 0))
//       if (auto file = answer_file(json)) ... reply bytes_marker(token), send file->fd under token ...
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "src/base/files.h"

namespace lb::gtk {

// Answers of at least this many bytes go to the page as bytes; shorter ones in the reply itself,
// which costs them one exchange less (bench/run, the case "window-bridge", measures both roads).
inline constexpr std::size_t kBytesAnswerMinBytes = std::size_t{64} << 10;

// Whether an answer of `size` bytes goes to the page as bytes: only a large one, and only to a page
// whose bridge module has announced itself (without it the reply carries every answer).
bool answer_goes_as_bytes(std::size_t size, bool page_bridge_ready);

// A new token for one answer's delivery: 128 bits from the system's random source, in 32 lower-case
// hex digits. The page's bridge takes an answer's slices only under the token that its call's reply
// named, so a script of the page that could guess the next token could answer that call instead.
std::string delivery_token();

// The reply that tells the page that its answer comes as bytes, delivered under `token`: "#" and the
// token. No JSON text starts with "#", so the page tells the two apart at a glance.
std::string bytes_marker(std::string_view token);

// The JSON text `json` with every character past ASCII written as a \u escape (a pair of them past
// U+FFFF): the same value for a JSON reader, and text that the page decodes at ASCII's speed and
// keeps in one byte a character. A byte that is not part of UTF-8 reads as U+FFFD, as a UTF-8
// decoder would read it.
std::string json_ascii(std::string_view json);
// The same text handed to `put` in pieces of at most buffer.size() bytes (not empty), in order;
// stops when `put` answers false, and answers whether every piece was taken.
bool json_ascii_pieces(std::string_view json, std::span<char> buffer,
                       const std::function<bool(std::string_view)>& put);

// A memory file (close-on-exec) holding json_ascii(json) and nothing else, sealed against any
// change where the system allows it. Nothing when the system gives no such file.
struct AnswerFile {
    UniqueFd fd;
    std::size_t size = 0;
};
std::optional<AnswerFile> answer_file(std::string_view json);

// The folder of the pages' bridge module for the program `exe`: "web-extension" beside it (the
// build's programs), else where the installed program keeps it (<libdir>/larchbow/web-extension);
// nothing when neither holds the module, and then every answer goes in the reply.
std::optional<std::filesystem::path> page_bridge_folder(const std::filesystem::path& exe);

}  // namespace lb::gtk
