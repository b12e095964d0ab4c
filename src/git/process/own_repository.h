#pragma once
// Whether a folder inside a working tree is a repository of its own, decided from its files the
// way Git decides it, without running Git (a walk may ask this of thousands of folders).
//
//   switch (own_repository_at(dir)) {
//       case OwnRepository::None: ...      // ordinary content: an empty ".git" folder is just that
//       case OwnRepository::WorkTree: ...  // its ".git" leads to a Git folder
//       case OwnRepository::Bare: ...      // the folder itself is a Git folder (a bare clone)
//   }
//   if (holds_damaged_git_folder(dir)) ...  // None, but deleting it loses what its ".git" holds
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lb {

enum class OwnRepository : std::uint8_t {
    None,
    WorkTree,  // its ".git" is a Git folder, or a file ("gitdir: <path>") that names one
    Bare,      // it has no such ".git" and is a Git folder itself
};

// Whether `dir` is a Git folder as Git takes one: a HEAD that is a symbolic reference into "refs/"
// or an object id (a link into "refs/" as well), and "objects" and "refs" folders in its common
// folder (the one its "commondir" file names, as a linked worktree's Git folder has). A
// "commondir" that can't be read counts as a Git folder: Git itself stops on it.
bool is_git_folder(const std::filesystem::path& dir);

// The Git folder that `dir`'s ".git" leads Git to (the ".git" folder, or the one a ".git" file
// names) and the folder it shares with its siblings (its "commondir"'s, else itself): where Git
// reads the repository's configuration and state when started in `dir`. Nothing unless
// own_repository_at(dir) is WorkTree and both folders can be told for certain.
struct GitFolderPair {
    std::filesystem::path git_dir;
    std::filesystem::path common_dir;
};
std::optional<GitFolderPair> work_tree_git_folders(const std::filesystem::path& dir);

enum class FileRead { Ok, Missing, Failed };
// Up to `cap` bytes of the regular file `p` (links followed), as Git reads its small files; a
// special file is not opened for reading, so a FIFO never blocks. `whole` says whether that was the
// whole file.
FileRead read_file_start(const std::filesystem::path& p, std::size_t cap, std::string& out, bool& whole);

// What `dir` is. A ".git" folder that is no Git folder, or a ".git" file whose "gitdir:" leads to
// none (as a moved worktree leaves behind), makes no repository; a ".git" file that can't be read
// does, as Git has it. Special files are never opened (no wait on a FIFO).
OwnRepository own_repository_at(const std::filesystem::path& dir);

// Whether `dir` has a ".git" folder that is no Git folder and yet holds files: what a repository
// leaves when a crash empties its HEAD, its objects all still there. Git takes `dir` for ordinary
// content and deletes that ".git" with it; no snapshot can hold what a ".git" holds, so wherever
// `dir` would go this refuses as a repository of its own does. A ".git" with nothing in it but
// folders, a ".git" file or a link goes as Git deletes it, with nothing to lose; a folder in it
// that can't be read may hold something. Writing beside such a ".git" loses nothing.
bool holds_damaged_git_folder(const std::filesystem::path& dir);

}  // namespace lb
