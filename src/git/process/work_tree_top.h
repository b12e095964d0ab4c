#pragma once
// Whether Git, started in an opened folder, works on that folder itself: the folder is the top of
// Git's working tree there, or Git has no working tree (a bare repository). A command looks,
// guards, backs up and writes in the opened folder, so Git must write nowhere else; yet the
// folder's own files can send Git elsewhere: a ".git" that is no repository (an empty folder, a
// HEAD gone) makes Git look further up and work in the repository above, and "core.worktree" in
// the repository's configuration names another folder.
//
//   auto& memo = ...;                                  // one per registered repository
//   if (auto ok = check_work_tree_top(path, memo); !ok) return std::move(ok).error();
//
// Every command asks, so the files decide where they say it for certain, without running Git: a
// ".git" that Git stops at and a configuration that names no working tree. Anything else is Git's
// to say; its approval is kept in the memo for as long as the files it read stay the same and the
// "core.worktree" value it read still leads to the folder (its links are followed at every look).
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "records/result.h"
#include "src/git/process/repo_handle.h"

namespace lb {

class WorkTreeMemo {
  public:
    struct Approval {
        // What Git read to decide: the folders, resolved, and the configurations' texts.
        std::string key;
        // The "core.worktree" value Git read there, which names its working tree; none when no
        // value does. A value is followed again at every look: its links may lead elsewhere since.
        std::optional<std::string> work_tree;
    };
    // The approval kept for `key`, if any.
    std::optional<Approval> approved(const std::string& key) const;
    void approve(Approval approval);

  private:
    mutable std::mutex mutex_;
    std::optional<Approval> approval_;
};

// Refuses, with not_a_git_repo and no repo_id, a folder in which Git works on another working
// tree: "not the top folder of its git working tree: {path} (Git works in {top})", the part in
// parentheses left out when Git can't name its top. A folder where Git fails passes: Git writes
// nowhere from it. A repository that belongs to another user, which Git refuses, is refused with
// Git's own failure (git_command_failed, Git's words as its standard error).
//
// A folder that passes because a "core.worktree" value leads to it is answered with the folders
// Git was approved to work with there (its Git folder and the folder, links resolved), which the
// call's runs then name to Git themselves (runner.h); any other answers none. The look's own runs
// never get such folders: they ask where Git goes by itself.
Result<std::shared_ptr<const ApprovedGitFolders>> check_work_tree_top(const std::filesystem::path& folder,
                                                                      WorkTreeMemo& memo);

}  // namespace lb
