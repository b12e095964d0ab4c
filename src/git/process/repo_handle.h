#pragma once
// What a command holds of one repository for its whole run.
#include <filesystem>
#include <memory>
#include <string>

namespace lb {

class RepoLock;
class WorkTreeMemo;

// Where Git works for a folder whose configuration names its working tree, as the look that
// approved the folder found it: that configured value may lead through links, which can be pointed
// elsewhere while a call runs, so the call's runs name both folders to Git themselves.
struct ApprovedGitFolders {
    std::filesystem::path folder;     // where the runs start, as the handle names it
    std::filesystem::path git_dir;    // the folder's own Git folder, links resolved
    std::filesystem::path work_tree;  // the folder itself, links resolved
};

struct RepoHandle {
    std::filesystem::path path;  // working folder of every Git run of the command
    std::shared_ptr<RepoLock> lock;
    std::string repo_id;
    // Where the handle was resolved, the folder was looked at as the top of Git's working tree
    // (repo.h); this keeps that look's memo, so that it can be taken again once the call's turn in
    // the queue comes. None for a handle made otherwise.
    std::shared_ptr<WorkTreeMemo> work_tree = {};
    // What that look approved, where the configuration names the working tree; none elsewhere.
    std::shared_ptr<const ApprovedGitFolders> approved = {};

    // A folder that is no open repository (a parent folder for init or clone): runs in it carry
    // no id and take no queue.
    static RepoHandle folder(std::filesystem::path p) { return RepoHandle{std::move(p), nullptr, {}}; }
};

}  // namespace lb
