#pragma once
// The operations of the submodule area: the listing with each submodule's state, and init,
// update, sync, add and remove. Rows: submodule_commands.cpp.
//
// Init, update, add and sync may reach a remote while the command holds the repository: they run
// as network runs (no terminal to prompt on, ssh in batch mode, the network runs' stall limit), so
// neither a prompt nor a stalled remote can hold the repository for good.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/answers.h"
#include "records/answers_worktree.h"
#include "records/requests_submodules.h"
#include "records/result.h"
#include "src/git/command/prepared.h"
#include "src/git/process/args.h"
#include "src/git/process/repo.h"
#include "src/git/process/text.h"

namespace lb {

class App;

// ---- Listing ----

// The gitlink paths of `ls-files -s -z` output (mode 160000, any stage), each once, byte for byte,
// read piece by piece as the output arrives.
class GitlinkReader {
  public:
    void feed(std::string_view piece);
    std::vector<std::string> finish();

  private:
    void record(std::string_view rec);
    NulFieldStream fields_;
    std::vector<std::string> paths_;
};
// The same over the whole output.
std::vector<std::string> parse_gitlink_paths(std::string_view out);

// The entries of `submodule status` output. Each line is a state marker (" " clean, "+" modified,
// "-" uninitialized, "U" conflict, any other ASCII character unknown), a commit id and the path,
// perhaps followed by " (description)". `known` holds the index's gitlinks in the index's order, as
// Git writes their lines: a line that is the next gitlink's (that path alone, or followed by " (")
// names it, whatever other gitlink the text could be read as. Otherwise the path is the longest of
// `known` that the rest of the line is, or begins with followed by " (": a path with blanks stays
// whole. A line that matches none of them gives the first field after the id. Never fails.
std::vector<SubmoduleInfo> parse_submodule_list(std::string_view out, const std::vector<std::string>& known = {});

// A run that fails is the error, in Git's words: an empty list would tell of no submodules.
Result<SubmoduleListResponse> list_submodules(const RepoHandle& repo, const SubmoduleListRequest& req);

// ---- Operations ----

enum class SubmoduleVerb : std::uint8_t { Init, Update, Sync };

struct SubmodulePathArgs {
    std::optional<RepoPath> path;  // none: every submodule
};
Result<Prepared<SubmodulePathArgs>> check_submodule_path(App& app, const SubmodulePathRequest& req);
Result<OkResponse> init_submodule(const RepoHandle& repo, SubmodulePathArgs args);
Result<OkResponse> update_submodule(const RepoHandle& repo, SubmodulePathArgs args);
Result<OkResponse> sync_submodule(const RepoHandle& repo, SubmodulePathArgs args);

// "submodule", "init" | "update", "--init" | "sync", "--recursive", then "--" and the path when
// there is one.
GitArgs submodule_path_args(SubmoduleVerb verb, const std::optional<RepoPath>& path);

struct SubmoduleAddArgs {
    std::string url;  // trimmed, not empty, not starting with "-"
    RepoPath path;
    std::optional<CheckedName> branch;
};
Result<Prepared<SubmoduleAddArgs>> check_submodule_add(App& app, const SubmoduleAddRequest& req);
Result<OkResponse> add_submodule(const RepoHandle& repo, SubmoduleAddArgs args);
// "submodule", "add", ["-b", branch], "--", url, path.
GitArgs build_submodule_add_args(std::string_view url, const RepoPath& path,
                                 const std::optional<CheckedName>& branch);

Result<Prepared<RepoPath>> check_submodule_remove(App& app, const SubmoduleRemoveRequest& req);
// Takes only a path where the index records a submodule's commit (a file or a folder is refused:
// "rm -f" would drop it with its edits). Refuses a submodule with any change, untracked files
// included, or with a repository of its own in an ignored folder (no backup can keep its history);
// snapshots its files (ignored ones within the snapshot's limits, into the submodule's own
// repository, which outlives the removal) before "deinit -f" and "rm -f". "deinit -f" empties the
// folders of the submodule's own submodules too, at any depth: each populated one gets the same
// looks and snapshot, and one whose history would go with its folder (a Git folder in place, a bare
// or damaged one) refuses. The removal is left staged.
Result<OkResponse> remove_submodule(const RepoHandle& repo, RepoPath path);

}  // namespace lb
