#include "src/git/process/work_tree_top.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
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

std::optional<WorkTreeMemo::Approval> WorkTreeMemo::approved(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (!approval_ || approval_->key != key) return std::nullopt;
    return approval_;
}

void WorkTreeMemo::approve(Approval approval) {
    std::lock_guard lock(mutex_);
    approval_ = std::move(approval);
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
    // The folder and its Git folder, resolved (with the key).
    fs::path folder;
    fs::path git_dir;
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
        if (say.folder.empty()) {
            say.folder = c;
        } else if (say.git_dir.empty()) {
            say.git_dir = c;
        }
    }
    add_part(say.key, config);
    add_part(say.key, own_config);
    return say;
}

// Whether the working tree that `approval`'s value names is the folder now. Git takes a relative
// value from its Git folder and resolves the value's links as it goes ("lnk/.." is the folder
// above where "lnk" leads), as the system's canonical form does.
bool leads_here(const WorkTreeMemo::Approval& approval, const FilesSay& files) {
    if (!approval.work_tree) return true;
    const fs::path value(*approval.work_tree);
    std::error_code ec;
    const fs::path lead = fs::canonical(value.is_absolute() ? value : files.git_dir / value, ec);
    return !ec && lead == files.folder;
}

// The folders a look approved: where a value names the working tree, the Git folder and the
// folder as `files` resolved them; none elsewhere.
std::shared_ptr<const ApprovedGitFolders> approved_folders(const fs::path& folder,
                                                           const WorkTreeMemo::Approval& approval,
                                                           const FilesSay& files) {
    if (!approval.work_tree) return nullptr;
    return std::make_shared<const ApprovedGitFolders>(ApprovedGitFolders{folder, files.git_dir, files.folder});
}

GitCall bounded(GitArgs args) {
    GitCall call(std::move(args));
    // Asked before the queue and within it alike: bounded either way.
    call.time_limit = TimeLimit::Fixed;
    return call;
}

// Where Git works when started in the folder, as far as it is not refused.
enum class GitWorks : std::uint8_t {
    // Nowhere: no repository there or above it, one it won't open. Git writes nowhere from it
    // then, and each command's own run fails as it always has.
    Nowhere,
    Bare,  // on no working tree at all
    Here,  // on the folder, as its working tree's top
};

// Git's own answer, in one run; refused where it works on another working tree.
Result<GitWorks> ask_git(const fs::path& folder) {
    const RepoHandle at = RepoHandle::folder(folder);
    auto run =
        run_git(at, bounded({"rev-parse", "--is-bare-repository", "--is-inside-work-tree", "--show-prefix"}));
    if (!run) return GitWorks::Nowhere;
    std::vector<std::string_view> lines;
    for_each_line(run->out, [&](std::string_view line) { lines.push_back(line); });
    const bool bare = !lines.empty() && lines[0] == "true";
    const bool inside = lines.size() > 1 && lines[1] == "true";
    const bool at_top = inside && (lines.size() < 3 || lines[2].empty());
    if (bare && !inside) return GitWorks::Bare;
    if (!bare && at_top) return GitWorks::Here;
    std::string message = "not the top folder of its git working tree: " + sanitize_utf8(folder.native());
    if (auto top = or_nothing(run_git_line(at, bounded({"rev-parse", "--show-toplevel"})));
        top && !top->empty())
        message += " (Git works in " + sanitize_utf8(*top) + ")";
    return git_error(ErrorCode::NotAGitRepo, message);
}

// The "core.worktree" value Git reads when started in the folder (from the repository's own
// configuration files, never through an include; the last one wins), none when it reads none;
// nothing when Git can't say.
std::optional<std::optional<std::string>> work_tree_value(const fs::path& folder) {
    GitCall call = bounded({"config", "--show-scope", "-z", "--no-includes", "--get-all", "core.worktree"});
    call.accept = {0, 1};
    auto run = run_git_bytes(RepoHandle::folder(folder), std::move(call));
    if (!run) return std::nullopt;
    std::optional<std::string> value;
    // Pairs of fields: the file's scope, then the value.
    std::size_t at = 0;
    while (at < run->size()) {
        const std::size_t scope_end = run->find('\0', at);
        if (scope_end == std::string::npos) return std::nullopt;
        const std::size_t value_end = run->find('\0', scope_end + 1);
        if (value_end == std::string::npos) return std::nullopt;
        const std::string_view scope(run->data() + at, scope_end - at);
        if (scope == "local" || scope == "worktree")
            value = run->substr(scope_end + 1, value_end - scope_end - 1);
        at = value_end + 1;
    }
    return value;
}

// Whether any of the folders Git checks before it works in a repository (the working tree, its
// ".git" and the Git folders it leads to, links or what they lead to) belongs to another user than
// the one Git runs as. Git refuses none other: root may still be let in to a user's repository by
// the SUDO_UID it was started with, which is Git's to judge.
bool owned_by_another(const fs::path& folder) {
    const auto folders = work_tree_git_folders(folder);
    if (!folders) return false;
    const uid_t me = ::geteuid();
    for (const fs::path& p : {folder, folder / ".git", folders->git_dir, folders->common_dir}) {
        struct stat st;
        if (::lstat(p.c_str(), &st) == 0 && st.st_uid != me) return true;
        if (::stat(p.c_str(), &st) == 0 && st.st_uid != me) return true;
    }
    return false;
}

// Git refuses a repository that belongs to another user, unless a "safe.directory" setting lets it
// in; some of its commands then still run, as if outside any repository (a setting is read from the
// user's own files alone, an object's id made without one, a diff taken of two paths), and would
// answer for a repository they never read. Where a folder is another's, Git is asked once, and its
// refusal, in its words, is the command's.
Result<void> check_owner(const fs::path& folder) {
    if (!owned_by_another(folder)) return {};
    if (auto run = run_git(RepoHandle::folder(folder), bounded({"rev-parse", "--git-dir"})); !run)
        return std::move(run).error();
    return {};
}

}  // namespace

Result<std::shared_ptr<const ApprovedGitFolders>> check_work_tree_top(const fs::path& folder, WorkTreeMemo& memo) {
    // Where Git goes by itself, whatever a call on this thread was approved.
    ApprovedFoldersScope by_itself(nullptr);
    if (auto ok = check_owner(folder); !ok) return std::move(ok).error();
    // A ".git" that Git doesn't stop at sends it further up: only Git can say where it lands.
    FilesSay before;
    if (own_repository_at(folder) == OwnRepository::WorkTree) {
        before = read_the_files(folder);
        if (before.certain) return nullptr;
        if (!before.key.empty())
            if (auto kept = memo.approved(before.key); kept && leads_here(*kept, before))
                return approved_folders(folder, *kept, before);
    }
    auto works = ask_git(folder);
    if (!works) return std::move(works).error();
    if (*works == GitWorks::Nowhere || before.key.empty()) return nullptr;
    WorkTreeMemo::Approval approval{before.key, std::nullopt};
    if (*works == GitWorks::Here) {
        auto value = work_tree_value(folder);
        if (!value) return nullptr;
        approval.work_tree = std::move(*value);
    }
    // Git's answer holds for files that stood still while it read them. Its folders go to the
    // call even where the value's links have moved since (the call's runs then name them to Git);
    // later looks keep the approval only while they lead here.
    const FilesSay after = read_the_files(folder);
    if (after.key != before.key) return nullptr;
    auto approved = approved_folders(folder, approval, after);
    if (leads_here(approval, after)) memo.approve(std::move(approval));
    return approved;
}

}  // namespace lb
