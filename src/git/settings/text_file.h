#pragma once
// Reading a small text file this area shows: whole, regular files only, UTF-8 or nothing.
#include <cstdint>
#include <optional>
#include <string>

namespace lb {

// The whole content of the regular file open at `fd`, when it is valid UTF-8; none for anything
// else (no file, a folder, a FIFO, a read error, other bytes, more than `max_bytes`). Closes `fd`.
std::optional<std::string> take_utf8_text(int fd, std::size_t max_bytes = SIZE_MAX);

}  // namespace lb
