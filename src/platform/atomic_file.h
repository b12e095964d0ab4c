#pragma once
// Files the program rewrites (window state, stores) are written whole or not at all: a temporary
// file beside the target, flushed to the disk, then renamed over it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lb {

// Writes `content` to `path` with `mode`; an error text on failure, the old file left as it was.
std::optional<std::string> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                                 unsigned mode = 0600);

}  // namespace lb
