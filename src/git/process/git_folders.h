#pragma once
// Where a repository keeps its Git files, read from the files themselves without running Git.
#include <filesystem>
#include <optional>

namespace lb {

struct GitFolders {
    // The work tree's own Git folder (a linked work tree's "worktrees/<name>"; the repository itself
    // when bare).
    std::filesystem::path git_dir;
    // The folder shared by every work tree of the repository: objects, references, configuration.
    std::filesystem::path common_dir;
};

// The folders Git finds first when started in `repo` (a work tree's top folder or a bare
// repository). Nothing when that can't be told for certain: another layout, an unreadable
// pointer file, a folder that Git would not take for a repository and would look further up from.
std::optional<GitFolders> git_folders_of(const std::filesystem::path& repo);

}  // namespace lb
