#pragma once
// What a command holds of one repository for its whole run.
#include <filesystem>
#include <memory>
#include <string>

namespace lb {

class RepoLock;
class WorkTreeMemo;

struct RepoHandle {
    std::filesystem::path path;  // working folder of every Git run of the command
    std::shared_ptr<RepoLock> lock;
    std::string repo_id;
    // Where the handle was resolved, the folder was looked at as the top of Git's working tree
    // (repo.h); this keeps that look's memo, so that it can be taken again once the call's turn in
    // the queue comes. None for a handle made otherwise.
    std::shared_ptr<WorkTreeMemo> work_tree = {};

    // A folder that is no open repository (a parent folder for init or clone): runs in it carry
    // no id and take no queue.
    static RepoHandle folder(std::filesystem::path p) { return RepoHandle{std::move(p), nullptr, {}}; }
};

}  // namespace lb
