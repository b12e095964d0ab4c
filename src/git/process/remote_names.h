#pragma once
// The remote names of a repository, which decide whether a decoration such as "fork/main" is a
// remote-tracking branch. Remotes change rarely while history pages are read often, so the names
// are kept per repository and listed again only when its configuration files change.
#include <string>
#include <vector>

#include "records/result.h"
#include "src/git/process/repo_handle.h"

namespace lb {

// The names `git remote -v` lists, each once, or the listing's failure. Kept
// while the repository's `config` (in the common Git folder) and its work tree's
// `config.worktree` keep their identity, size and times; a repository whose folders can't be told
// for certain is listed on every call. Remotes defined only in the user's or the system's
// configuration or in included files are picked up when the repository's own files next change.
Result<std::vector<std::string>> remote_names(const RepoHandle& repo);

}  // namespace lb
