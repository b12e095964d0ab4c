#pragma once
// Reading a small text file this area shows: whole, regular files only, UTF-8 or nothing.
#include <optional>
#include <string>

namespace lb {

// The whole content of the regular file open at `fd`, when it is valid UTF-8; none for anything
// else (no file, a folder, a FIFO, a read error, other bytes). Closes `fd`.
std::optional<std::string> take_utf8_text(int fd);

}  // namespace lb
