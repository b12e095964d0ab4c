#pragma once
// The history composer: the staged changes of a repository cut into units, grouped by the
// interface into cards, and committed card by card. A run keeps all of its state in the
// repository (references under a per-worktree namespace, a scratch folder in the Git directory),
// never in memory, so every command may follow a restart, and an interrupted run can always be
// undone (restore) or kept (keep). Rows: composer_commands.cpp.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/answers_composer.h"
#include "records/requests_composer.h"
#include "records/result.h"
#include "src/git/process/args.h"
#include "src/git/process/plumbing_formats.h"
#include "src/git/process/repo_handle.h"
#include "src/git/process/runner.h"

namespace lb {

// ---- Runs and their references ----

inline constexpr std::string_view kComposerNamespace = "refs/worktree/larchbow/composer";

// Nothing, or invalid_argument "invalid composer run id" unless `run_id` is 32 of 0-9 a-f.
Result<void> check_composer_run_id(std::string_view run_id);
// "{namespace}/{run id}/{name}"; the run id is not tested.
std::string composer_ref_name(std::string_view run_id, std::string_view name);
// The run id of a reference name below the namespace, or nothing.
std::optional<std::string> parse_composer_run_ref(std::string_view name);
// The run ids of a listing, in its order, each once (Git lists a run's references together).
std::vector<std::string> collect_composer_runs(std::span<const RefRow> refs);
// True when a line of "ls-files -v" is tagged skip-worktree ("S") or assume-unchanged (lower case).
bool has_hidden_index_flags(std::string_view listing);

// Every reference below `prefix` (the namespace, a run, or one of a run's names), in name order.
Result<std::vector<RefRow>> list_composer_refs(const RepoHandle& repo, std::string prefix);

// The object id a run's reference names; "Composer snapshot is gone" when it does not resolve.
Result<std::string> verify_composer_ref(const RepoHandle& repo, std::string_view run_id, std::string_view name);
Result<std::filesystem::path> composer_run_dir(const RepoHandle& repo, std::string_view run_id);
// Deletes every reference of the run in one transaction, then its folder.
Result<void> delete_composer_run(const RepoHandle& repo, std::string_view run_id);
struct ComposerIndexState {
    // The index holds a state the run produced: its staged tree, a planned tree, or HEAD's tree
    // while HEAD is the run's start or one of its cards' commits. Enough for Undo all, which takes
    // the cards' commits back with it.
    bool ours = false;
    // Putting the run's staged tree back stages nothing but what was staged when the run began: the
    // index already holds that tree, or HEAD is the run's start, or HEAD's tree is one the run
    // planned. Not so after a hook changed what a card's commit holds (or a commit of the user's):
    // the staged tree would then stage the reversal of that change.
    bool head_as_planned = false;
};
Result<ComposerIndexState> composer_index_state(const RepoHandle& repo, std::string_view run_id,
                                                std::string_view index_tree);

// ---- Units ----

struct ComposerRawRecord {
    std::string old_mode;
    std::string new_mode;
    std::string old_sha;
    std::string new_sha;
    char status = 'M';
    std::string path;
    std::optional<std::string> old_path;
};

struct ComposerUnitEntry {
    ComposerUnit unit;
    std::string header;  // hunk unit: the file's section up to its first hunk
    std::string hunk;    // hunk unit: the whole hunk, never capped
    ComposerRawRecord raw;
    std::uint32_t old_lines = 0;
    std::uint32_t new_start = 0;
    std::uint32_t new_lines = 0;
};

Result<std::vector<ComposerUnitEntry>> composer_collect_units(const RepoHandle& repo, const ObjectId& side_a,
                                                              const ObjectId& side_b);
Result<std::vector<ComposerRawRecord>> parse_composer_raw(std::string_view raw);
Result<std::vector<ComposerUnitEntry>> parse_composer_patch(const std::vector<ComposerRawRecord>& records,
                                                            std::string_view patch);
// The id of a file's whole-file unit: its path, unless the path ends in "#" and digits or in a bare
// "#"; such a path takes one more "#", so that no whole-file id reads as a hunk's "{path}#{k}".
std::string composer_whole_unit_id(std::string_view path);
std::string cap_unit_text(std::string_view bytes);
std::string rebase_hunk_header(std::string_view hunk, std::uint32_t new_start);
// The two listings' runs.
GitCall composer_raw_call(const ObjectId& a, const ObjectId& b);
GitCall composer_patch_call(const ObjectId& a, const ObjectId& b);

// ---- Commands ----

Result<ComposerBeginResponse> composer_begin(const RepoHandle& repo, const ComposerRepoRequest& req);
Result<ComposerTreesResponse> composer_plan_trees(const RepoHandle& repo, const ComposerPlanRequest& req);
Result<ComposerApplyResponse> composer_apply_card(const RepoHandle& repo, const ComposerApplyRequest& req);
Result<void> composer_finish(const RepoHandle& repo, const ComposerRunRequest& req);
Result<void> composer_keep(const RepoHandle& repo, const ComposerRunRequest& req);
Result<void> composer_discard(const RepoHandle& repo, const ComposerRunRequest& req);
Result<void> composer_restore(const RepoHandle& repo, const ComposerRunRequest& req);
Result<ComposerPendingResponse> composer_pending(const RepoHandle& repo, const ComposerRepoRequest& req);

// The tree of the index refreshed against the working tree after a "read-tree", so that later
// status runs need not hash every file again.
Result<void> refresh_index(const RepoHandle& repo);

}  // namespace lb
