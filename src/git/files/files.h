#pragma once
// The repository file commands, the repository scans and the pull-request templates. Rows:
// files_commands.cpp.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/answers.h"
#include "records/answers_files.h"
#include "records/decode.h"
#include "records/requests_files.h"
#include "records/requests_repo.h"
#include "records/result.h"
#include "src/base/base64.h"
#include "src/git/command/prepared.h"
#include "src/git/process/args.h"
#include "src/git/process/repo.h"

namespace lb {

class App;

// The most a working-tree file read may hold: the same as a Git run's output.
inline constexpr std::size_t kMaxFileRead = 52'428'800;
// The most a pull-request template may hold.
inline constexpr std::size_t kMaxTemplateSize = 262'144;

// ---- Working-tree files and blobs ----

struct WriteArgs {
    RepoPath path;
    std::string content;
    std::optional<std::string> expected_sha;
};
struct BlobArgs {
    RepoPath path;
    std::string revision;
};

Result<Prepared<RepoPath>> check_file_content(App& app, const RepoFileRequest& req);
Result<Prepared<RepoPath>> check_file_delete(App& app, const RepoFileRequest& req);
// Takes the request, whose content (a file of many megabytes) goes on as it is.
Result<Prepared<WriteArgs>> check_file_write(App& app, RepoFileWriteRequest&& req);
Result<Prepared<BlobArgs>> check_blob(App& app, const RepoBlobRequest& req);

Result<RepoFileResponse> read_repo_file(const RepoHandle& repo, RepoPath path);
Result<RepoFileResponse> write_repo_file(const RepoHandle& repo, WriteArgs args);
Result<OkResponse> delete_repo_file(const RepoHandle& repo, RepoPath path);
Result<BlobResponse> read_blob(const RepoHandle& repo, BlobArgs args);

// Git's blob name of `bytes` as they lie on disk (no filters, no line-ending conversion). A
// failed run carries no repo_id.
Result<std::string> hash_object_stdin(const RepoHandle& repo, std::string_view bytes);

// What git_read_blob reads: the working-tree file, or a Git object by this name.
struct WorktreeFile {};
using BlobSource = std::variant<WorktreeFile, ProgramArg>;
// "worktree", "index" (":" and the path), "head" ("HEAD:" and the path), or a revision of 1 to
// 128 ASCII letters, digits and "^_~-./" not starting with "-" ("{revision}:" and the path).
// Anything else: invalid_argument "unsafe blob revision: {revision}".
Result<BlobSource> blob_object_spec(std::string_view revision, const RepoPath& path);
GitArgs show_blob_args(const ProgramArg& object);
GitArgs hash_object_args();

// Why `bytes` is not UTF-8: "invalid utf-8 sequence of {n} bytes from index {i}" or "incomplete
// utf-8 byte sequence from index {i}"; nothing when it is.
std::optional<std::string> utf8_error(std::string_view bytes);

// ---- Repository scans (no repository; run on the blocking pool) ----

TextResult<std::vector<ScannedRepo>> scan_repos(const PathText& root);
// The walk itself: every folder holding a ".git" folder (its path, and that path as the answer shows it), depth
// first in listing order, down to `max_depth` levels below `root`; hidden, build and package
// folders, links and other file systems are not entered.
std::vector<std::pair<std::string, std::string>> walk_repos(const std::string& root, int max_depth);
TextResult<PathsExistResponse> repo_paths_exist(const PathList& paths);

// The settings of a found repository: one "config -z --get-regexp" run for the three keys.
struct ScanConfig {
    std::optional<std::string> remote_url;           // remote.origin.url
    std::optional<std::string> init_default_branch;  // init.defaultBranch
    std::optional<std::string> main_branch_name;     // branch.main.name
};
GitArgs scan_config_args();
ScanConfig parse_scan_config(std::string_view out);

// ---- Pull-request templates ----

Result<std::vector<PrTemplate>> pr_templates(const RepoHandle& repo, const RepoRequest& req);
std::vector<PrTemplate> find_pull_request_templates(const std::filesystem::path& root);
// A file's display name: its stem, "Default" for "pull_request_template" in any letter case;
// nothing when the name has no stem.
std::optional<std::string> template_name(std::string_view file_name);
// Whether a file name's extension is "md" in any letter case.
bool has_md_extension(std::string_view file_name);

}  // namespace lb
