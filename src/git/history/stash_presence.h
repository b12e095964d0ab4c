#pragma once
// Whether a repository can hold stash entries at all, judged from its files without running Git.
#include <filesystem>

namespace lb {

// False only when the repository whose work tree (or bare folder) is `repo` certainly has no
// stash entries: they are the reflog of refs/stash, which the files reference store keeps as
// logs/refs/stash in the common Git folder (shared by linked work trees). Whatever this cannot
// tell for certain (another reference store, a folder inside a work tree, unreadable pointers)
// gives true.
bool may_have_stash_entries(const std::filesystem::path& repo);

}  // namespace lb
