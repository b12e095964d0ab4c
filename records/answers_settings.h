#pragma once
// Answers of the repository settings: hooks, the commit template, Git LFS and GPG signing keys.
#include <optional>
#include <string>
#include <vector>

namespace lb {

class JsonWriter;

// One known hook of a hooks folder.
struct HookInfo {
    std::string name;
    bool enabled = false;
};

// git_repo_hooks.
struct RepoHooksResponse {
    std::string repo_id;
    std::string hooks_dir;
    std::optional<std::string> configured_path;  // null when the repository sets none
    bool inside_worktree = false;
    std::vector<HookInfo> hooks;
};

// git_commit_template_get.
struct CommitTemplateResponse {
    std::string repo_id;
    std::optional<std::string> path;     // null when no template is configured
    std::optional<std::string> content;  // null when there is none or it is not UTF-8 text
    bool managed = false;
};

// git_lfs_env; it has no repo_id.
struct LfsEnvResponse {
    bool installed = false;
    std::optional<std::string> version;
    std::optional<std::string> endpoint;
    std::vector<std::string> tracked_patterns;
};

// One file of git_lfs_ls_files.
struct LfsFile {
    std::string oid;
    std::string path;
    std::optional<std::string> size;  // a text as Git LFS prints it, never a number
};

// One secret key of git_gpg_list_keys.
struct GpgKey {
    std::string fingerprint;
    std::string key_id;
    std::string uid;
    std::optional<std::string> expires;  // the expiry field as gpg lists it
};

void write_json(JsonWriter& w, const HookInfo& h);
void write_json(JsonWriter& w, const LfsFile& f);
void write_json(JsonWriter& w, const GpgKey& k);

std::string encode(const RepoHooksResponse& r);
std::string encode(const CommitTemplateResponse& r);
std::string encode(const LfsEnvResponse& r);
// Bare arrays.
std::string encode(const std::vector<LfsFile>& files);
std::string encode(const std::vector<GpgKey>& keys);

}  // namespace lb
