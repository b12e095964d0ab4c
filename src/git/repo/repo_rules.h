#pragma once
// Pure checks of the repository commands: which configuration keys may be read, which clone URLs
// may reach Git, and where a clone lands.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/error.h"

namespace lb {

// Whether `key` (already trimmed) is one the interface may read: the product's own section, the
// user section, per-branch keys and a few named settings. Letter case counts.
bool is_readable_config_key(std::string_view key);

// Refuses clone sources that make Git run something other than a transport of its own: the
// "<helper>::<address>" form (ext:: runs any command, fd:: talks over inherited descriptors, and
// every other name starts a git-remote-<name> program) and "<scheme>://" URLs whose scheme is not
// one Git serves itself. Local paths, scp-like "host:path" and file, ssh, git, http(s) and ftp(s)
// URLs pass. `url` is the trimmed URL; its leading dash is refused elsewhere.
std::optional<GitCommandError> check_clone_transport(std::string_view url);

// Where a clone of `dir` (trimmed, not empty) runs and what Git is told to create there.
struct CloneTarget {
    std::filesystem::path parent;  // empty when `dir` has a single component
    std::string name;              // the last component, or "repo" when there is none
};
CloneTarget clone_target(std::string_view dir);

}  // namespace lb
