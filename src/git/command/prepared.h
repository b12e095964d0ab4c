#pragma once
// What a command's check before the queue hands to its operation: the repository the request
// names, with the values the check made of the request (repo_command.h runs the two).
#include <string_view>
#include <utility>

#include "records/result.h"
#include "src/git/process/repo_handle.h"

namespace lb {

class App;

template <class Args>
struct Prepared {
    RepoHandle repo;
    Args args;
};

// Looks `repo_id` up in the application's open repositories (the managed RepoManager).
Result<RepoHandle> resolve_repo(App& app, std::string_view repo_id);

// What a check hands on once its request values passed: the repository `repo_id` names (or the
// lookup's error) with them.
template <class Args>
Result<Prepared<Args>> in_repo(App& app, std::string_view repo_id, Args args) {
    auto repo = resolve_repo(app, repo_id);
    if (!repo) return std::move(repo).error();
    return Prepared<Args>{std::move(*repo), std::move(args)};
}

}  // namespace lb
