#pragma once
// File access below a work tree that cannot be led out of it.
//
// The path guards (guard.h) judge a request path before the queue; the tree can change after
// that, and a link can be swapped in between. So every file and folder of the tree that the Git
// areas open themselves is reached again one step at a time from the tree's own descriptor, and
// judged by where the opened descriptor actually is: inside the work tree and outside its Git
// directory, or it is closed untouched. A file outside the tree is never opened at all, not even
// to judge it. Reads open without blocking (a FIFO or a device never hangs a worker) and take
// regular files only, up to a cap; folders are created and files replaced through descriptors
// already judged.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "records/result.h"
#include "src/base/files.h"

namespace lb {

// Why a file could not be reached.
struct FileFailure {
    enum class Kind : std::uint8_t {
        Missing,  // the file or a folder on its way does not exist
        Other,    // any other failure; `reason` says which
        Outside,  // it lies outside the work tree
        GitDir,   // it lies in the repository's Git directory
    };
    Kind kind = Kind::Other;
    std::string reason;  // the system's text ("... (os error N)") or one of ours
};

// The message of an Outside or GitDir failure for the request path `p`, as the guards word it.
GitCommandError placement_error(const FileFailure& f, std::string_view p);

// A work tree as the file commands see it: its canonical folder and, when the repository keeps
// its Git directory inside the tree under a name other than ".git", that folder too.
class WorkTree {
  public:
    // invalid_path "failed to canonicalize path {root}: {reason}" when the folder is gone.
    static Result<WorkTree> open(const std::filesystem::path& root);

    const std::string& root() const { return root_; }

    enum class Place : std::uint8_t { Inside, Outside, GitDir };
    // Where an absolute path without links lies.
    Place place(std::string_view real) const;
    // Where an open descriptor lies (the kernel's own record of it). A system without /proc has
    // no such record: the guard's judgment before the queue stands then.
    Place place_fd(int fd) const;

  private:
    std::string root_;
    std::optional<std::string> git_dir_;
};

// The file or folder `name` (relative to the folder `dirfd` of the tree, or with AT_FDCWD a path
// below the tree's root) as a path-only descriptor (O_PATH), links followed only while they stay
// below that folder: a step out of it (an absolute link, "..", a link out) is Outside before
// anything past it is opened. Refused too: a place in the Git directory.
Expected<UniqueFd, FileFailure> open_confined_path(const WorkTree& tree, int dirfd, const std::string& name);

// Reads the whole regular file `name` (as open_confined_path finds it). Refused: anything but a
// regular file, a file that lies outside the tree or in its Git directory, and a file of more
// than `cap` bytes.
Expected<std::string, FileFailure> read_confined(const WorkTree& tree, int dirfd, const std::string& name,
                                                 std::size_t cap);

// A path of the tree as Git reads it. Git never follows a link: it stores one as the path it points
// at (mode 120000), whether that lies in the tree, out of it or nowhere. So a link's content is
// that path, and the file it names is never opened.
//
// `rel` (a guarded path, components joined by "/") read so: its folders opened from the root with
// no link on the way (Git follows none there either), a link as its target, anything else that is
// not a regular file refused, as is a regular file of more than `cap` bytes.
Expected<std::string, FileFailure> read_as_git(const WorkTree& tree, std::string_view rel, std::size_t cap);
// Only the link part of that: where `rel` points when it is a link; none when it is anything else,
// missing or out of reach, and nothing else is read.
std::optional<std::string> link_as_git(const WorkTree& tree, std::string_view rel);

// How the folders on the way to a file are opened.
enum class FolderWalk : std::uint8_t {
    Create,   // missing folders are made; links inside the tree are followed
    NoLinks,  // nothing is made; a link on the way is refused (ELOOP / ENOTDIR)
};

// The folder that holds `rel` (a guarded path, components joined by "/"), opened from the tree's
// root one component at a time, each judged before anything is made inside it.
Expected<UniqueFd, FileFailure> open_parent(const WorkTree& tree, std::string_view rel, FolderWalk walk);

// The refusal of a write that would replace `name` in the folder `dirfd` while a link stands
// there: a link is never written through, wherever it leads. `shown` is the path as requested.
std::optional<std::string> link_refusal(int dirfd, const std::string& name, std::string_view shown);

// Why the file `rel` (a path without links that a program other than ours is about to write, as
// Git LFS writes ".gitattributes") may not be written: the confinement of a file write (a link on
// the way or in its place, a place outside the tree or in its Git directory), or something there
// that is not a regular file. None when it may, missing included.
std::optional<std::string> write_refusal(const std::filesystem::path& root, std::string_view rel);

// The last component of a guarded path.
std::string last_component(std::string_view rel);

// The path of an open descriptor as the kernel records it, or nothing.
std::optional<std::string> fd_path(int fd);

}  // namespace lb
