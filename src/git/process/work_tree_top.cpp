#include "src/git/process/work_tree_top.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "records/utf8.h"
#include "src/base/files.h"
#include "src/git/process/own_repository.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"

namespace lb {

namespace fs = std::filesystem;

bool WorkTreeMemo::approved(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return set_ && key_ == key;
}

void WorkTreeMemo::approve(std::string key) {
    std::lock_guard lock(mutex_);
    key_ = std::move(key);
    set_ = true;
}

namespace {

// A configuration larger than this is Git's to read.
constexpr std::size_t kMaxConfig = std::size_t{1} << 20;

// The whole regular file `p` (links followed), when it is at most kMaxConfig bytes; a FIFO or
// device is never waited on.
FileRead read_whole(const fs::path& p, std::string& out) {
    bool whole = false;
    const FileRead r = read_file_start(p, kMaxConfig, out, whole);
    return r == FileRead::Ok && !whole ? FileRead::Failed : r;
}

// Whether a configuration's text may set where the working tree is ("core.worktree", in any
// letter case), or make Git read a worktree's own configuration that may ("extensions.worktreeConfig").
// Git reads these settings from the repository's own files only, never through an include or from
// the user's configuration; a key name can't be spelt with escapes, so a text without the word
// sets neither.
bool may_name_a_work_tree(std::string_view text) {
    constexpr std::string_view kWord = "worktree";
    if (text.size() < kWord.size()) return false;
    for (std::size_t i = 0; i + kWord.size() <= text.size(); ++i) {
        std::size_t n = 0;
        while (n < kWord.size() && (text[i + n] | 0x20) == kWord[n]) ++n;
        if (n == kWord.size()) return true;
    }
    return false;
}

void add_part(std::string& key, std::string_view part) {
    key.append(std::to_string(part.size())).push_back(':');
    key.append(part);
}

// What the folder's files say of where Git works when started in it.
struct FilesSay {
    // Git stops at the folder's ".git" and reads no setting of a working tree: the folder is the top.
    bool certain = false;
    // Otherwise what Git reads to decide (the folders, resolved, and the configurations' texts),
    // under which its approval is kept; empty when the files can't all be read.
    std::string key;
};

FilesSay read_the_files(const fs::path& folder) {
    FilesSay say;
    auto folders = work_tree_git_folders(folder);
    if (!folders) return say;
    std::string config;
    const FileRead r = read_whole(folders->common_dir / "config", config);
    if (r == FileRead::Failed) return say;
    if (!may_name_a_work_tree(config)) {
        say.certain = true;
        return say;
    }
    std::string own_config;
    if (read_whole(folders->git_dir / "config.worktree", own_config) == FileRead::Failed) return say;
    std::error_code ec;
    for (const fs::path& p : {folder, folders->git_dir, folders->common_dir}) {
        const fs::path c = fs::canonical(p, ec);
        if (ec) return FilesSay{};
        add_part(say.key, c.native());
    }
    add_part(say.key, config);
    add_part(say.key, own_config);
    return say;
}

GitCall bounded(GitArgs args) {
    GitCall call(std::move(args));
    // Asked before the queue and within it alike: bounded either way.
    call.time_limit = TimeLimit::Fixed;
    return call;
}

// Git's own answer, in one run: whether it works on `folder` as its working tree's top or on no
// working tree at all (true), or fails there (false: no repository there or above it, one it won't
// open; Git writes nowhere from it then, and each command's own run fails as it always has).
// Refused where it works on another working tree.
Result<bool> ask_git(const fs::path& folder) {
    const RepoHandle at = RepoHandle::folder(folder);
    auto run =
        run_git(at, bounded({"rev-parse", "--is-bare-repository", "--is-inside-work-tree", "--show-prefix"}));
    if (!run) return false;
    std::vector<std::string_view> lines;
    for_each_line(run->out, [&](std::string_view line) { lines.push_back(line); });
    const bool bare = !lines.empty() && lines[0] == "true";
    const bool inside = lines.size() > 1 && lines[1] == "true";
    const bool at_top = inside && (lines.size() < 3 || lines[2].empty());
    if ((bare && !inside) || (!bare && at_top)) return true;
    std::string message = "not the top folder of its git working tree: " + sanitize_utf8(folder.native());
    if (auto top = or_nothing(run_git_line(at, bounded({"rev-parse", "--show-toplevel"})));
        top && !top->empty())
        message += " (Git works in " + sanitize_utf8(*top) + ")";
    return git_error(ErrorCode::NotAGitRepo, message);
}

}  // namespace

Result<void> check_work_tree_top(const fs::path& folder, WorkTreeMemo& memo) {
    // A ".git" that Git doesn't stop at sends it further up: only Git can say where it lands.
    FilesSay before;
    if (own_repository_at(folder) == OwnRepository::WorkTree) {
        before = read_the_files(folder);
        if (before.certain) return {};
        if (!before.key.empty() && memo.approved(before.key)) return {};
    }
    auto works_here = ask_git(folder);
    if (!works_here) return std::move(works_here).error();
    // Kept only where Git worked here, on files that stood still while it read them.
    if (*works_here && !before.key.empty() && read_the_files(folder).key == before.key)
        memo.approve(before.key);
    return {};
}

}  // namespace lb
