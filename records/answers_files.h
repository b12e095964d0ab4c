#pragma once
// Answers of the repository file commands, the repository scans and the pull-request templates.
#include <optional>
#include <string>
#include <vector>

namespace lb {

class JsonWriter;

// git_read_blob.
struct BlobResponse {
    std::string repo_id;
    std::string path;
    std::string base64;
};

// fs_read_repo_file, fs_write_repo_file.
struct RepoFileResponse {
    std::string repo_id;
    std::string path;
    std::string content;
    std::string sha;  // Git's blob name of the bytes on disk
};

// One repository found by fs_scan_repos.
struct ScannedRepo {
    std::string path;
    std::string name;
    std::optional<std::string> remote_url;      // null when absent
    std::optional<std::string> default_branch;  // null when absent
};

// One template of repo_pr_templates.
struct PrTemplate {
    std::string name;
    std::string path;
    std::string content;
};

// fs_repo_paths_exist: one truth value per path asked about, in order.
struct PathsExistResponse {
    std::vector<bool> exists;
};

void write_json(JsonWriter& w, const ScannedRepo& r);
void write_json(JsonWriter& w, const PrTemplate& t);

std::string encode(const BlobResponse& r);
std::string encode(const RepoFileResponse& r);
// Bare arrays.
std::string encode(const std::vector<ScannedRepo>& repos);
std::string encode(const std::vector<PrTemplate>& templates);
std::string encode(const PathsExistResponse& r);

}  // namespace lb
