// Opening, activating and closing repositories: the registry's entries are made and dropped here.
// None of these commands takes the repository queue; the registry lock is held only around one
// registry operation, never across a Git run or a file-system check.
#include "src/git/process/guard.h"
#include "src/git/process/repo_reads.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"
#include "src/git/process/work_tree_top.h"
#include "src/git/repo/repo_commands.h"
#include "src/lib/app.h"

namespace lb {

namespace {

// A broken registry lock is answered with its bare message; every other failure with the record.
ErrorText plain(GitCommandError e) {
    return ErrorText{std::move(e.message)};
}
ErrorText record(GitCommandError e) {
    return ErrorText{error_json_text(std::move(e))};
}

}  // namespace

TextResult<RepoInfo> open_repo(App& app, const OpenRepoRequest& req) {
    // The folder as sent: the one beside it without white space at an end is another repository.
    const std::filesystem::path path(req.path);
    if (auto ok = check_repo_path(path); !ok) return record(std::move(ok).error());
    // A folder whose files send Git to another working tree is refused before anything is probed.
    auto looked = std::make_shared<WorkTreeMemo>();
    auto approved = check_work_tree_top(path, *looked);
    if (!approved) return record(std::move(approved).error());
    // Probed before the registry is touched, and again on every opening of a known folder; in the
    // folders the look approved.
    std::string branch;
    Result<bool> bare = false;
    {
        ApprovedFoldersScope in_approved(std::move(*approved));
        branch = current_branch(path);
        bare = probe_is_bare(path);
    }
    // A repository Git can't read (a configuration it can't parse) is refused in Git's words: its
    // branch would read as none.
    if (!bare) return record(std::move(bare).error());
    RepoInfo info;
    {
        auto reg = app.state<RepoManager>().lock();
        if (!reg) return plain(std::move(reg).error());
        info = register_repo(**reg, path, std::move(looked));
    }
    info.branch = std::move(branch);
    info.is_bare = *bare;
    return info;
}

TextResult<RepoInfo> activate_repo(App& app, const ActivateRepoRequest& req) {
    auto& manager = app.state<RepoManager>();
    std::filesystem::path path;
    std::shared_ptr<const ApprovedGitFolders> approved;
    {
        auto entry = current_repo_entry(manager, req.repo_id);
        if (!entry) {
            // Only a broken registry lock fails with io.
            if (entry.error().code == ErrorCode::Io) return plain(std::move(entry).error());
            return record(std::move(entry).error());
        }
        // A folder whose files now send Git to another working tree would answer that one's
        // branch: refused as every command on it is.
        auto ok = check_work_tree_top(entry->path, *entry->work_tree);
        if (!ok) return record(with_repo_id(std::move(ok).error(), req.repo_id));
        approved = std::move(*ok);
        path = std::move(entry->path);
    }
    RepoInfo info;
    {
        // A close that slipped in between the two scopes is reported here.
        auto reg = manager.lock();
        if (!reg) return plain(std::move(reg).error());
        auto i = repo_info_by_id(**reg, req.repo_id);
        if (!i) return record(std::move(i).error());
        info = std::move(*i);
    }
    // A deleted folder passes the check above (Git writes nowhere from it) and answers with an
    // empty branch, as does one that no longer holds a ".git"; a repository still there that Git
    // can't read is refused in Git's words.
    ApprovedFoldersScope in_approved(std::move(approved));
    info.branch = current_branch(path);
    auto bare = probe_is_bare(path);
    if (bare) {
        info.is_bare = *bare;
    } else if (check_repo_path(path)) {
        return record(with_repo_id(std::move(bare).error(), req.repo_id));
    }
    return info;
}

TextResult<OkResponse> close_repo(App& app, const CloseRepoRequest& req) {
    auto reg = app.state<RepoManager>().lock();
    if (!reg) return plain(std::move(reg).error());
    if (auto r = unregister_repo(**reg, req.repo_id); !r) return record(std::move(r).error());
    return OkResponse{req.repo_id, true};
}

}  // namespace lb
