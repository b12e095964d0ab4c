#pragma once
// Which changed paths the watcher drops as noise: dependency folders, build output, tool caches and
// Git's object, LFS and submodule stores. A pure function of the path below the watched root; no
// .gitignore or setting is read.
#include <filesystem>
#include <string>
#include <vector>

namespace lb {

// True when a whole component at any depth is one of the ignored folder names (exact,
// case-sensitive: "build" but not "Build" or "builds"), or the path lies in .git/objects, .git/lfs
// or .git/modules of the top-level ".git".
bool is_ignored_path(const std::filesystem::path& relative_path);

// The path's name components as text (invalid UTF-8 replaced by U+FFFD); root, ".", ".." left out.
std::vector<std::string> collect_path_components(const std::filesystem::path& relative_path);

}  // namespace lb
