#pragma once
// Answers of opening and activating a repository, working-tree status, identity and configuration,
// init and clone.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lb {

class JsonWriter;

// The answer of opening and activating a repository.
struct RepoInfo {
    std::string repo_id;
    std::string path;
    std::string name;
    std::string branch;
    bool is_bare = false;
};
std::string encode(const RepoInfo& r);

// The status answer {repo_id, branch, files}. A status can list 100k entries, so the entries are
// not held as records: `write_files` writes the whole `files` array straight into the answer's
// buffer, which starts with room for `reserve` bytes.
std::string encode_status_response(std::string_view repo_id, std::string_view branch,
                                   const std::function<void(JsonWriter&)>& write_files, std::size_t reserve);

// The answer of git_init; it has no repo_id.
struct InitResponse {
    std::string path;
    bool created = false;
};

// The answer of git_clone; it has no repo_id.
struct CloneResponse {
    std::string path;
    bool ok = true;
};

// The answer of git_config_get; `value` is written as null when the key is not set.
struct ConfigValueResponse {
    std::string repo_id;
    std::optional<std::string> value;
};

std::string encode(const InitResponse& r);
std::string encode(const CloneResponse& r);
std::string encode(const ConfigValueResponse& r);

}  // namespace lb
