// Backup references and snapshots: the Git-running half.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "src/base/files.h"
#include "src/git/backup/backup.h"
#include "src/git/process/guard.h"
#include "src/git/process/own_repository.h"
#include "src/git/process/repo_handle.h"
#include "src/git/process/repo_reads.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"
#include "src/git/state/conflict_state.h"

namespace lb {

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kRetentionMs = 1'209'600'000;  // 14 days
constexpr int kWriteAttempts = 10;

constexpr char kBackupAuthorName[] = "Larchbow Backup";
constexpr char kBackupAuthorEmail[] = "backup@larchbow.invalid";

// The snapshot's scratch folder in the Git directory: this and six letters and digits.
constexpr std::string_view kScratchPrefix = "larchbow-backup-";

constexpr std::uint64_t kMaxIgnoredFileSize = 1'048'575;
constexpr std::uint64_t kMaxIgnoredTotal = 20'971'520;
constexpr std::size_t kMaxIgnoredFiles = 500;
// What the listing of ignored files may print: it is read piece by piece, so this bounds only the
// time a working tree of millions of ignored files takes.
constexpr std::size_t kMaxIgnoredListing = std::size_t{1} << 30;

// Milliseconds since 1970, 0 for a clock that reads an earlier time.
std::int64_t now_millis() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

GitCommandError io_error(int err) {
    return git_error(ErrorCode::Io, std::strerror(err));
}
GitCommandError io_error(const std::error_code& ec) {
    return git_error(ErrorCode::Io, ec.message());
}

// Backups run in any folder a caller names (a linked worktree among them), through
// RepoHandle::folder, so failures carry no repository id: the caller adds its own.

// `id` followed by a peeling suffix ("^{tree}"): an id read from Git and a literal of ours.
ProgramArg peeled(const ObjectId& id, std::string_view suffix) {
    return ProgramArg::made_here(id.str() + std::string(suffix));
}

// Deletes expired backup references. The reference just written is never among them, even if the
// clock jumped between writing it and reading the cutoff.
Result<void> prune_backups(const fs::path& folder, std::string_view just_written) {
    auto listing = run_git_trimmed(RepoHandle::folder(folder), backup_ref_names_args());
    if (!listing) return std::move(listing).error();
    std::string script = select_expired_backups(*listing, now_millis() - kRetentionMs);
    std::string own = "delete " + std::string(just_written) + "\n";
    if (auto at = script.find(own); at != std::string::npos && (at == 0 || script[at - 1] == '\n')) {
        script.erase(at, own.size());
    }
    if (script.empty()) return {};
    // The names Git listed go back on standard input, never as arguments.
    if (auto del =
            run_git(RepoHandle::folder(folder), GitCall({"update-ref", "--stdin"}, {}, std::move(script)));
        !del)
        return std::move(del).error();
    return {};
}

bool lstat_ok(const fs::path& p, struct stat& st) {
    return ::lstat(p.c_str(), &st) == 0;
}

// Gives `to` the access and modification times of `from`, to the nanosecond.
Result<void> copy_file_times(const fs::path& from, const fs::path& to) {
    struct stat st;
    if (::stat(from.c_str(), &st) != 0) return io_error(errno);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) return io_error(errno);
    return {};
}

// The unmerged paths of the index, each once, in order of first appearance.
Result<std::vector<std::string>> unmerged_paths(const fs::path& folder, const GitEnv& env) {
    auto listed = run_git_bytes(RepoHandle::folder(folder), GitCall(unmerged_entries_args(), env));
    if (!listed) return std::move(listed).error();
    return parse_unmerged_entries(*listed);
}

// Listed paths that are neither on disk nor in the index can't be added; the rest are taken. Paths
// missing from disk are looked up in one listing of the index rather than one run per path.
Result<std::vector<std::string>> present_paths(const fs::path& folder, std::span<const std::string> paths,
                                               const GitEnv& env) {
    std::vector<std::string> taken;
    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        struct stat st;
        if (lstat_ok(folder / paths[i], st)) {
            taken.push_back(paths[i]);
        } else {
            missing.push_back(i);
        }
    }
    if (missing.empty()) return taken;
    // Byte for byte: names need not be UTF-8.
    auto listed = run_git_bytes(RepoHandle::folder(folder), GitCall({"ls-files", "-z"}, env));
    if (!listed) return std::move(listed).error();
    std::vector<std::string_view> index;
    for (std::string_view e : split_fields(*listed, '\0'))
        if (!e.empty()) index.push_back(e);
    std::sort(index.begin(), index.end());
    // A path names an entry itself or a folder of entries.
    auto known = [&](std::string_view p) {
        auto it = std::lower_bound(index.begin(), index.end(), p);
        if (it == index.end()) return false;
        if (*it == p) return true;
        std::string dir = std::string(p) + "/";
        it = std::lower_bound(index.begin(), index.end(), std::string_view(dir));
        return it != index.end() && it->starts_with(dir);
    };
    std::vector<std::string> out;
    std::size_t m = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (m < missing.size() && missing[m] == i) {
            ++m;
            if (known(paths[i])) out.push_back(paths[i]);
        } else {
            out.push_back(paths[i]);
        }
    }
    return out;
}

template <class Paths>
std::string nul_joined(const Paths& paths) {
    std::string s;
    for (const auto& p : paths) s.append(p).push_back('\0');
    return s;
}

}  // namespace

Result<std::vector<std::string>> listed_folders(const fs::path& folder, GitCall call) {
    std::vector<std::string> out;
    const auto look_at = [&](std::string_view e) {
        if (e.size() >= 2 && e.back() == '/') out.emplace_back(e.substr(0, e.size() - 1));
    };
    if (auto r = run_git_fields(RepoHandle::folder(folder), std::move(call), look_at); !r)
        return std::move(r).error();
    return out;
}

namespace {

// The repositories of their own among the working tree's untracked files, as their folders
// (without the "/" at the end). Git lists such a folder, ending in "/", and does not look into it.
Result<std::vector<std::string>> untracked_nested_repos(const fs::path& folder, const GitEnv& index_env) {
    return listed_folders(folder, GitCall({"ls-files", "--others", "--exclude-standard", "-z"}, index_env));
}

// Folders of the working tree, outside the index, that hold a repository with no commit yet. Git
// records a nested repository as the commit it has checked out, and its whole add fails on one
// without; the snapshot leaves those out instead (as a gitlink, a repository keeps nothing anyway).
Result<std::vector<std::string>> repos_without_commit(const fs::path& folder, const GitEnv& index_env) {
    auto nested = untracked_nested_repos(folder, index_env);
    if (!nested) return std::move(nested).error();
    std::vector<std::string> out;
    for (auto& e : *nested) {
        const fs::path repo = folder / fs::path(e);
        GitCall probe{"rev-parse", "-q", "--verify", "HEAD^{commit}"};
        // That repository's own Git folder, so that a broken one is never taken for ours.
        probe.env = {{"GIT_DIR", (repo / ".git").string()}};
        probe.accept = {0, 1, 128};
        auto h = run_git(RepoHandle::folder(repo), std::move(probe));
        if (!h) return std::move(h).error();
        if (h->exit_code != 0) out.push_back(std::move(e));
    }
    return out;
}

// "add -A" of the whole working tree into the scratch index but the folders `excluded`.
Result<void> add_working_tree_but(const fs::path& folder, const GitEnv& index_env,
                                  const std::vector<std::string>& excluded) {
    // The folders go as exclusions, their names taken literally; pathspec magic is turned on for
    // this run only to read the exclusions.
    std::string specs(".\0", 2);
    for (const auto& s : excluded) specs.append(":(exclude,literal)").append(s).push_back('\0');
    GitEnv env = index_env;
    env.emplace_back("GIT_LITERAL_PATHSPECS", "0");
    auto a = run_git(RepoHandle::folder(folder),
                     GitCall(snapshot_add_excluding_args(), std::move(env), std::move(specs)));
    if (!a) return std::move(a).error();
    return {};
}

// "add -A" of the whole working tree into the scratch index, leaving out nested repositories that
// have no commit.
Result<void> add_working_tree(const fs::path& folder, const GitEnv& index_env) {
    auto a = run_git(RepoHandle::folder(folder), GitCall(snapshot_add_args(false), index_env));
    if (a) return {};
    auto skipped = repos_without_commit(folder, index_env);
    if (!skipped) return std::move(skipped).error();
    if (skipped->empty()) return std::move(a).error();
    return add_working_tree_but(folder, index_env, *skipped);
}

// Counts in `left_out` the files below the Git folder `git_dir`, which no snapshot can hold (links
// not followed); a folder in it that can't be read counts as one.
void count_git_folder(const fs::path& git_dir, std::uint64_t& left_out) {
    std::error_code ec;
    fs::recursive_directory_iterator it(git_dir, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (it->symlink_status(type_ec).type() != fs::file_type::directory) ++left_out;
    }
    if (ec) ++left_out;
}

// The folders of the working tree of `folder` that hold a damaged Git folder
// (`holds_damaged_git_folder`) or that are repositories of their own with a work tree whose files
// the index tracks (a "git init" run in a tracked folder). Git's listings never look into a ".git"
// and look into a tracked folder as into any other: they show nothing of either, not even the
// folder of a ".git" that holds nothing else, and an operation that deletes whole folders takes
// them along. The walk looks into what Git looks into: not into the other repositories of their
// own, which Git's listings show (`listed` names those they showed as folders) or which are the
// index's submodules; a bare one whose files the index tracks is tracked content, looked into.
// Telling those apart takes one Git run per repository found outside `listed`. Folders that can't
// be read are passed over: Git can delete nothing in them either. Errors are those of the Git runs.
Result<std::vector<std::string>> unlisted_repos(const fs::path& folder,
                                                const std::unordered_set<std::string>& listed) {
    std::vector<std::string> out;
    std::vector<std::string> todo{std::string()};
    while (!todo.empty()) {
        const std::string at = std::move(todo.back());
        todo.pop_back();
        std::error_code ec;
        fs::directory_iterator it(at.empty() ? folder : folder / fs::path(at), ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            std::error_code type_ec;
            if (name == ".git" || it->is_symlink(type_ec) || !it->is_directory(type_ec)) continue;
            std::string child = at.empty() ? name : at + "/" + name;
            const OwnRepository kind = own_repository_at(it->path());
            if (kind != OwnRepository::None) {
                if (listed.contains(child)) continue;
                auto held = index_at(RepoHandle::folder(folder), child);
                if (!held) return std::move(held).error();
                if (*held != IndexAt::Files) continue;
                if (kind == OwnRepository::WorkTree) out.push_back(child);
            } else if (holds_damaged_git_folder(it->path())) {
                out.push_back(child);
            }
            todo.push_back(std::move(child));
        }
    }
    return out;
}

// Every file of the repository of its own at `rel` goes to `file`, links not followed; the files
// of Git folders (its own, and those of repositories inside it), which no snapshot can hold, and
// folders that can't be read are only counted in `left_out`. A ".git" that is a file names a Git
// folder elsewhere, which stays: the file alone is lost. A bare repository in its working tree is
// a Git folder too, but one whose files a snapshot can hold: they go to `whole`.
void walk_nested_repo(const fs::path& folder, const std::string& rel,
                      const std::function<void(std::string_view)>& file,
                      const std::function<void(std::string_view)>& whole, std::uint64_t& left_out) {
    struct Folder {
        std::string path;
        bool in_bare_repo;
    };
    std::vector<Folder> folders{{rel, false}};
    while (!folders.empty()) {
        const Folder dir = std::move(folders.back());
        folders.pop_back();
        std::error_code ec;
        fs::directory_iterator it(folder / fs::path(dir.path), ec);
        if (ec) {
            ++left_out;
            continue;
        }
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            const std::string child = dir.path + "/" + name;
            std::error_code type_ec;
            const bool is_folder = it->symlink_status(type_ec).type() == fs::file_type::directory;
            if (name == ".git") {
                if (is_folder) {
                    count_git_folder(it->path(), left_out);
                } else {
                    ++left_out;
                }
            } else if (is_folder) {
                folders.push_back(
                    {child, dir.in_bare_repo || own_repository_at(it->path()) == OwnRepository::Bare});
            } else {
                (dir.in_bare_repo ? whole : file)(child);
            }
        }
        if (ec) ++left_out;
    }
}

// The repositories of their own that hold the files of a listing. Git takes no bare repository for
// one and lists its files one by one; its history is in them. Each folder is looked at once while
// the listing comes in Git's order (the files of a folder together), so the look costs a few calls
// per folder; in another order it is only repeated.
class ListedFilesRepos {
  public:
    explicit ListedFilesRepos(const fs::path& folder) : folder_(folder) {}

    // The repository that holds `file`, or nothing; `first_seen` tells whether this is the first
    // file listed in it.
    std::optional<std::string_view> holding(std::string_view file, bool& first_seen) {
        first_seen = false;
        const auto slash = file.rfind('/');
        if (slash == std::string_view::npos || slash == 0) return std::nullopt;
        const std::string_view parent = file.substr(0, slash);
        while (!chain_.empty() && !at_or_below(parent, chain_.back().path)) chain_.pop_back();
        std::size_t from = chain_.empty() ? 0 : chain_.back().path.size() + 1;
        while (from <= parent.size()) {
            auto end = parent.find('/', from);
            if (end == std::string_view::npos) end = parent.size();
            std::string dir(parent.substr(0, end));
            std::size_t repo = chain_.empty() ? kNone : chain_.back().repo;
            if (repo == kNone && own_repository_at(folder_ / dir) != OwnRepository::None) {
                repo = chain_.size();
                first_seen = seen_.insert(dir).second;
            }
            chain_.push_back({std::move(dir), repo});
            from = end + 1;
        }
        if (chain_.back().repo == kNone) return std::nullopt;
        return chain_[chain_.back().repo].path;
    }

  private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    static bool at_or_below(std::string_view path, std::string_view dir) {
        return path.starts_with(dir) && (path.size() == dir.size() || path[dir.size()] == '/');
    }
    // The folders of the file looked at last, outermost first, each with the place in this chain
    // of the outermost repository that holds it.
    struct Level {
        std::string path;
        std::size_t repo;
    };
    const fs::path& folder_;
    std::vector<Level> chain_;
    std::unordered_set<std::string> seen_;
};

// Adds `files` to the scratch index with one run of `args` or, when that fails or leaves some out,
// with one run per file; gives how many could not be added.
std::uint64_t add_files(const fs::path& folder, const GitEnv& env, GitArgs (*args)(),
                        std::span<const std::string_view> files) {
    if (files.empty()) return 0;
    // The names come from Git's own listing or from the folders it would not look into, and go on
    // standard input, taken literally.
    GitCall batch_call(args(), env, nul_joined(files));
    batch_call.output = GitCall::Bytes;
    batch_call.accept = {0, 1};
    auto batch = run_git(RepoHandle::folder(folder), std::move(batch_call));
    if (batch && batch->exit_code == 0) return 0;
    // Find out which files Git could not add; the others are in the index now.
    std::uint64_t failures = 0;
    for (auto f : files) {
        GitCall one(args(), env, nul_joined(std::span(&f, 1)));
        one.output = GitCall::Bytes;
        if (!run_git(RepoHandle::folder(folder), std::move(one))) ++failures;
    }
    return failures;
}

// Adds the files among `paths` that lie inside a repository of the user's own (one the index
// holds nothing of) to the scratch index: "add" passes over them without a word, so a command that
// deletes or changes such a file would have no backup of it. Each folder on the paths' way is
// looked at once; Git runs only for a repository found, and once more to add what it holds.
Result<void> add_listed_in_own_repos(const fs::path& folder, std::span<const std::string> paths,
                                     const GitEnv& index_env) {
    ListedFilesRepos repos(folder);
    std::unordered_map<std::string, bool> own;
    std::vector<std::string_view> files;
    for (const auto& p : paths) {
        bool first_seen = false;
        const auto repo = repos.holding(p, first_seen);
        if (!repo) continue;
        auto known = own.find(std::string(*repo));
        if (known == own.end()) {
            // A submodule's files and those of a tracked folder are the index's own, which "add"
            // takes or refuses as it does.
            auto held = index_at(RepoHandle::folder(folder), *repo);
            if (!held) return std::move(held).error();
            known = own.emplace(std::string(*repo), *held == IndexAt::Nothing).first;
        }
        struct stat st;
        if (known->second && lstat_ok(folder / fs::path(p), st) &&
            (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
            files.push_back(p);
    }
    if (files.empty()) return {};
    GitEnv env = index_env;
    env.emplace_back("GIT_LITERAL_PATHSPECS", "1");
    auto a = run_git(RepoHandle::folder(folder),
                     GitCall(nested_files_add_args(), std::move(env), nul_joined(files)));
    if (!a) return std::move(a).error();
    return {};
}

struct IgnoredCapture {
    std::optional<ObjectId> tree;  // the new working-tree tree, when anything was added
    std::uint64_t skipped = 0;
    std::optional<std::string> nested_repo;  // NestedRepos::Refuse: the one the operation deletes
    bool nested_repo_bare = false;
};

struct IgnoredCandidate {
    std::uint64_t size;
    std::uint64_t seq;  // place in the listing
    std::string path;
    bool in_nested_repo = false;  // "add" would pass it over without a word
};

// The ignored files that can be taken, chosen while Git lists them: per class, the
// kMaxIgnoredFiles that come first in the order files are taken in (smallest first, equal sizes in
// the listing's order). No other file can be taken: ahead of it stand that many of its class, each
// either taken or, no smaller than it, too large for what the total leaves. So a listing of any
// length is read in bounded memory, and each file left out is only counted.
class FirstIgnored {
  public:
    // Whether a file of this class and size would be among them now.
    bool fits(int cls, std::uint64_t size) const {
        const auto& h = held_[cls];
        return h.size() < kMaxIgnoredFiles || size < h.front().size;
    }
    // Holds a file `fits` accepted; gives how many files it put out (0 or 1).
    std::uint64_t hold(int cls, IgnoredCandidate c) {
        auto& h = held_[cls];
        std::uint64_t out = 0;
        if (h.size() == kMaxIgnoredFiles) {
            std::pop_heap(h.begin(), h.end(), taken_before);
            h.pop_back();
            out = 1;
        }
        h.push_back(std::move(c));
        std::push_heap(h.begin(), h.end(), taken_before);
        return out;
    }
    // Every file held, in the order files are taken in: class 0 first.
    std::vector<IgnoredCandidate> in_order() && {
        std::vector<IgnoredCandidate> out;
        for (auto& h : held_) {
            std::sort_heap(h.begin(), h.end(), taken_before);
            out.insert(out.end(), std::make_move_iterator(h.begin()), std::make_move_iterator(h.end()));
        }
        return out;
    }

  private:
    static bool taken_before(const IgnoredCandidate& a, const IgnoredCandidate& b) {
        return a.size != b.size ? a.size < b.size : a.seq < b.seq;
    }
    std::array<std::vector<IgnoredCandidate>, 2> held_;  // each a heap, the last to be taken on top
};

// Adds small ignored files to the scratch index. Whatever can't be kept is counted. Fails only when
// `nested` asks about nested repositories: a listing that fails then fails the snapshot, since the
// repositories it would have shown are at stake. `untracked_repos` are the untracked repositories
// of their own that NestedRepos::Keep keeps too. Under NestedRepos::Keep a bare repository's files
// are kept whole, whatever their size or number: they are its history, and a file of them that
// can't be added fails the snapshot.
Result<IgnoredCapture> capture_ignored(const fs::path& folder, const std::string& index_file,
                                       const NestedRepoRule& nested,
                                       std::span<const std::string> untracked_repos) {
    IgnoredCapture cap;
    const GitEnv index_env = {{"GIT_INDEX_FILE", index_file}};
    FirstIgnored first;
    std::uint64_t skipped = 0;
    std::uint64_t seq = 0;
    struct NestedRepo {
        std::string path;
        bool bare;  // Git listed its files; else it listed the folder
    };
    std::vector<NestedRepo> ignored_repos;
    std::vector<std::string> whole, whole_in_repos;
    const auto consider = [&](std::string_view e, bool in_nested_repo) {
        // Names that are not valid UTF-8 are ordinary file names here and are kept like any other.
        fs::path p = folder / fs::path(std::string(e));
        struct stat st;
        if (!lstat_ok(p, st)) {
            if (errno != ENOENT && errno != ENOTDIR) ++skipped;
            return;
        }
        const bool regular = S_ISREG(st.st_mode);
        if (!regular && !S_ISLNK(st.st_mode)) return;
        const auto size = static_cast<std::uint64_t>(st.st_size);
        const int cls = ignored_file_class(e);
        if ((regular && size > kMaxIgnoredFileSize) || !first.fits(cls, size)) {
            ++skipped;
            return;
        }
        if (regular) {
            int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
            if (fd < 0) {
                ++skipped;
                return;
            }
            ::close(fd);
        }
        skipped += first.hold(cls, {size, seq++, std::string(e), in_nested_repo});
    };
    // A special file is no part of a repository and can't be kept.
    const auto keep_whole = [&](std::vector<std::string>& into, std::string_view e) {
        struct stat st;
        if (lstat_ok(folder / fs::path(std::string(e)), st) && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
            into.emplace_back(e);
    };
    std::optional<ListedFilesRepos> listed_repos;
    if (nested.mode != NestedRepos::PassOver) listed_repos.emplace(folder);
    const auto look_at = [&](std::string_view e) {
        if (e.empty()) return;
        // A folder ending in "/" is a repository of its own, which Git did not look into.
        if (e.back() == '/') {
            if (nested.mode != NestedRepos::PassOver && e.size() >= 2)
                ignored_repos.push_back({std::string(e.substr(0, e.size() - 1)), false});
            return;
        }
        if (listed_repos) {
            bool first_seen = false;
            if (auto repo = listed_repos->holding(e, first_seen)) {
                if (first_seen) ignored_repos.push_back({std::string(*repo), true});
                if (nested.mode == NestedRepos::Keep) {
                    keep_whole(whole, e);
                    return;
                }
            }
        }
        consider(e, false);
    };
    // The listing goes into the files of wholly ignored folders too, however many: it is read as it
    // comes and never held whole.
    GitCall list(ignored_files_args(), index_env);
    list.max_output = kMaxIgnoredListing;
    if (auto listed = run_git_fields(RepoHandle::folder(folder), std::move(list), look_at); !listed) {
        if (nested.mode == NestedRepos::PassOver) return cap;
        return std::move(listed).error();
    }

    // The repositories Git listed as folders, which the walk for those it did not show passes by.
    std::unordered_set<std::string> listed(untracked_repos.begin(), untracked_repos.end());
    for (const auto& r : ignored_repos)
        if (!r.bare) listed.insert(r.path);

    if (nested.mode == NestedRepos::Refuse) {
        for (auto& r : ignored_repos) {
            if (r.bare) {
                // Test data kept as a bare repository: tracked content with ignored files in it.
                auto tracked = index_tracks_files_in(folder, r.path);
                if (!tracked) return std::move(tracked).error();
                if (*tracked) continue;
            }
            bool deleted = true;
            if (nested.deletes) {
                auto d = nested.deletes(r.path);
                if (!d) return std::move(d).error();
                deleted = *d;
            }
            if (deleted) {
                cap.nested_repo = std::move(r.path);
                cap.nested_repo_bare = r.bare;
                return cap;
            }
        }
        // Wherever it stands, such a folder is refused like a repository: Git shows nothing of it
        // that would spare it or make it refuse the operation.
        auto unlisted = unlisted_repos(folder, listed);
        if (!unlisted) return std::move(unlisted).error();
        for (auto& u : *unlisted) {
            if (nested.deletes) {
                auto deleted = nested.deletes(u);
                if (!deleted) return std::move(deleted).error();
                if (!*deleted) continue;
            }
            cap.nested_repo = std::move(u);
            return cap;
        }
    } else if (nested.mode == NestedRepos::Keep) {
        const auto in_repo = [&](std::string_view e) { consider(e, true); };
        const auto whole_in_repo = [&](std::string_view e) { keep_whole(whole_in_repos, e); };
        for (const auto& r : untracked_repos) walk_nested_repo(folder, r, in_repo, whole_in_repo, skipped);
        for (const auto& r : ignored_repos)
            if (!r.bare) walk_nested_repo(folder, r.path, in_repo, whole_in_repo, skipped);
        // The working files of a folder with a damaged Git folder, or of a repository in a tracked
        // folder, are Git's to list like any others; the files of their Git folders are lost as
        // those of a repository's are (of a ".git" file, the file alone).
        auto unlisted = unlisted_repos(folder, listed);
        if (!unlisted) return std::move(unlisted).error();
        for (const auto& u : *unlisted) {
            const fs::path dot_git = folder / fs::path(u) / ".git";
            std::error_code type_ec;
            if (fs::symlink_status(dot_git, type_ec).type() == fs::file_type::directory) {
                count_git_folder(dot_git, skipped);
            } else {
                ++skipped;
            }
        }
    }

    const std::vector<IgnoredCandidate> candidates = std::move(first).in_order();
    std::vector<std::string_view> taken, taken_in_repos;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (taken.size() + taken_in_repos.size() == kMaxIgnoredFiles) {
            skipped += candidates.size() - i;
            break;
        }
        if (total + candidates[i].size > kMaxIgnoredTotal) {
            ++skipped;
            continue;
        }
        (candidates[i].in_nested_repo ? taken_in_repos : taken).push_back(candidates[i].path);
        total += candidates[i].size;
    }
    const std::uint64_t count = taken.size() + taken_in_repos.size();
    const bool keeps_whole = !whole.empty() || !whole_in_repos.empty();
    if (count == 0 && !keeps_whole) {
        cap.skipped = skipped;
        return cap;
    }

    const GitEnv add_env = {{"GIT_INDEX_FILE", index_file}, {"GIT_LITERAL_PATHSPECS", "1"}};
    if (!whole.empty()) {
        auto a =
            run_git(RepoHandle::folder(folder), GitCall(snapshot_add_args(true), add_env, nul_joined(whole)));
        if (!a) return std::move(a).error();
    }
    if (!whole_in_repos.empty()) {
        auto a = run_git(RepoHandle::folder(folder),
                         GitCall(nested_files_add_args(), add_env, nul_joined(whole_in_repos)));
        if (!a) return std::move(a).error();
    }
    const std::uint64_t failures = add_files(folder, add_env, ignored_add_args, taken) +
                                   add_files(folder, add_env, nested_files_add_args, taken_in_repos);
    if (failures == count && !keeps_whole) {
        cap.skipped = skipped + failures;
        return cap;
    }
    auto tree = run_git_id(RepoHandle::folder(folder), GitCall({"write-tree"}, index_env));
    if (tree) {
        cap.tree = std::move(*tree);
        cap.skipped = skipped + failures;
    } else {
        if (keeps_whole) return std::move(tree).error();
        cap.skipped = skipped + count;
    }
    return cap;
}

}  // namespace

GitArgs backup_ref_create_args(const ProgramArg& ref, const ObjectId& commit) {
    // The empty old value makes update-ref create the reference only if it does not exist yet.
    // The new value is peeled to a commit: a plain all-zero id would make update-ref delete
    // instead of create, and "succeed" without keeping anything.
    GitArgs a{"update-ref", "-m", "larchbow backup"};
    a.add(ref).add(peeled(commit, "^{commit}")).add("");
    return a;
}

GitArgs backup_ref_names_args() {
    return {"for-each-ref", "--sort=-refname", "--format=%(refname)", kBackupRefNamespaceText};
}

// "--sparse": in a sparse checkout Git adds nothing outside the cone without it, and the files a
// snapshot exists for (those of folders leaving the cone among them) would be left out.
GitArgs snapshot_add_args(bool listed) {
    if (listed) return {"add", "--sparse", "-A", "-f", "--pathspec-from-file=-", "--pathspec-file-nul"};
    return {"add", "--sparse", "-A", "--", "."};
}

GitArgs snapshot_add_excluding_args() {
    return {"add", "--sparse", "-A", "--pathspec-from-file=-", "--pathspec-file-nul"};
}

GitArgs ignored_files_args() {
    return {"ls-files", "--others", "--ignored", "--exclude-standard", "-z"};
}

GitArgs ignored_add_args() {
    return {"add", "--sparse", "-f", "--ignore-errors", "--pathspec-from-file=-", "--pathspec-file-nul"};
}

GitArgs nested_files_add_args() {
    return {"update-index", "--add", "-z", "--stdin"};
}

GitCommandError nested_repository_deleted_error(std::string_view path) {
    return git_error(ErrorCode::GitCommandFailed,
                     "the nested repository \"" + std::string(path) +
                         "\" would be deleted, and a backup can't keep its history and files; move it out of "
                         "the working tree first");
}

GitArgs backup_commit_args(const ProgramArg& message, std::span<const ObjectId> parents,
                           const ObjectId& tree) {
    GitArgs a{"commit-tree", "--no-gpg-sign", "-m"};
    a.add(message);
    for (const auto& p : parents) a.add("-p").add(p);
    a.add(tree);
    return a;
}

BackupResult<std::string> write_backup_ref(const fs::path& folder, const ObjectId& commit,
                                           std::string_view op) {
    const std::string slug = slugify_ascii(op);
    const std::string millis = std::to_string(now_millis());
    std::optional<GitCommandError> last;
    for (int k = 0; k < kWriteAttempts; ++k) {
        std::string name = std::string(kBackupRefNamespace) + "/" + millis;
        if (k > 0) name += "_" + std::to_string(k);
        name += "-" + slug;
        // Our namespace, a time and a slug of letters, digits and "-".
        auto r =
            run_git(RepoHandle::folder(folder), backup_ref_create_args(ProgramArg::made_here(name), commit));
        if (r) {
            if (auto p = prune_backups(folder, name); !p) return std::move(p).error();
            return name;
        }
        last = std::move(r).error();
    }
    return std::move(*last);
}

BackupResult<std::string> pin_backup_ref(const fs::path& folder, const ObjectId& commit,
                                         std::string_view op) {
    auto r = write_backup_ref(folder, commit, op);
    if (!r) return backup_failed_error(op, std::move(r).error());
    return r;
}

BackupResult<std::string> pin_backup_ref(const fs::path& folder, std::string_view commit,
                                         std::string_view op) {
    if (auto dash = reject_dash_prefixed(commit, "commit id"); !dash)
        return backup_failed_error(op, std::move(dash).error());
    auto id = ObjectId::from_git(commit);
    if (!id) {
        return backup_failed_error(
            op, invalid_argument_error("commit id is not an object id: " + std::string(commit)));
    }
    return pin_backup_ref(folder, *id, op);
}

BackupResult<std::optional<std::string>> pin_head_backup(const fs::path& folder, std::string_view op) {
    auto head = read_head_commit(RepoHandle::folder(folder));
    if (!head) return backup_failed_error(op, std::move(head).error());
    if (!*head) return std::optional<std::string>();
    auto pinned = pin_backup_ref(folder, **head, op);
    if (!pinned) return std::move(pinned).error();
    return std::optional<std::string>(std::move(*pinned));
}

BackupResult<BackupSnapshotOutcome> create_backup_snapshot(const fs::path& folder, std::string_view op,
                                                           std::optional<std::span<const std::string>> paths,
                                                           std::optional<std::string_view> worktree,
                                                           std::span<const std::string> keep,
                                                           SnapshotWhen when, const NestedRepoRule& nested) {
    // HEAD and the tree everything is compared with.
    // Git answers 1, quietly, only when HEAD names no commit yet (an unborn branch). Any other
    // failure fails the snapshot: taken as "no commit", the backup would not hold the commits a
    // command is about to drop.
    auto head_read = read_head_commit(RepoHandle::folder(folder));
    if (!head_read) return std::move(head_read).error();
    std::optional<ObjectId> head = std::move(*head_read);
    Result<ObjectId> base_tree = [&]() -> Result<ObjectId> {
        if (head) {
            GitArgs a{"rev-parse"};
            a.add(peeled(*head, "^{tree}"));
            return run_git_id(RepoHandle::folder(folder), std::move(a));
        }
        return run_git_id(RepoHandle::folder(folder), GitCall({"mktree"}, {}, std::string()));
    }();
    if (!base_tree) return std::move(base_tree).error();

    auto git_dir_read = rev_parse_git_dir(RepoHandle::folder(folder));
    if (!git_dir_read) return std::move(git_dir_read).error();
    std::error_code ec;
    fs::path git_dir = fs::absolute(*git_dir_read, ec);
    if (ec) return io_error(ec);
    auto index_read = rev_parse_git_path(RepoHandle::folder(folder), "index");
    if (!index_read) return std::move(index_read).error();
    fs::path real_index = std::move(*index_read);

    // Every index write of the snapshot goes to a copy; the real index is only read. The copy
    // lives in the Git directory and goes with its folder however the snapshot ends, but for a
    // program killed meanwhile: the folders those left, which nobody holds, go now.
    auto scratch = ScratchFolder::create_held(git_dir, kScratchPrefix);
    if (!scratch) return git_error(ErrorCode::Io, std::move(scratch).error().text);
    remove_abandoned_scratch_folders(git_dir, kScratchPrefix);
    const std::string index_file = (scratch->path() / "index").string();
    if (fs::exists(real_index, ec)) {
        fs::copy_file(real_index, index_file, ec);
        if (ec) return io_error(ec);
        // Git trusts an entry's cached file times only when they are older than the index file
        // itself. A copy with a fresh time would make Git skip a file changed, without a change of
        // size, within the same second as the index was written, and the snapshot would miss it.
        if (auto t = copy_file_times(real_index, index_file); !t) return std::move(t).error();
    }
    const GitEnv index_env = {{"GIT_INDEX_FILE", index_file}};

    // Fails while the index holds unmerged entries; then there is no index tree to keep. A failure
    // for any other reason fails the snapshot: without the index tree the staged work would be
    // left out of it, and the command would go on to destroy it.
    std::optional<ObjectId> index_tree;
    std::vector<std::string> unmerged;
    if (auto i = run_git_id(RepoHandle::folder(folder), GitCall({"write-tree"}, index_env))) {
        index_tree = std::move(*i);
    } else {
        auto u = unmerged_paths(folder, index_env);
        if (!u) return std::move(u).error();
        if (u->empty()) return std::move(i).error();
        unmerged = std::move(*u);
    }

    std::vector<std::string> pathspecs;
    std::vector<std::string> untracked_repos;
    if (!paths) {
        pathspecs.push_back(".");
    } else {
        pathspecs = std::move(unmerged);
        auto p = present_paths(folder, *paths, index_env);
        if (!p) return std::move(p).error();
        pathspecs.insert(pathspecs.end(), std::make_move_iterator(p->begin()),
                         std::make_move_iterator(p->end()));
    }

    if (pathspecs.empty()) {
        if (index_tree && *index_tree == *base_tree && keep.empty()) return BackupSnapshotOutcome{};
    } else if (!paths) {
        // Repositories of their own that the operation deletes are kept file by file with the
        // ignored files, so they go into no gitlink.
        if (nested.mode == NestedRepos::Keep) {
            auto found = untracked_nested_repos(folder, index_env);
            if (!found) return std::move(found).error();
            untracked_repos = std::move(*found);
        }
        auto a = untracked_repos.empty() ? add_working_tree(folder, index_env)
                                         : add_working_tree_but(folder, index_env, untracked_repos);
        if (!a) return std::move(a).error();
    } else {
        // The list goes on stdin: a long list must not overflow the command line, and the names
        // (the caller's, and those Git listed as unmerged) are taken literally.
        auto a = run_git(RepoHandle::folder(folder),
                         GitCall(snapshot_add_args(true), index_env, nul_joined(pathspecs)));
        if (!a) return std::move(a).error();
        if (auto n = add_listed_in_own_repos(folder, pathspecs, index_env); !n) return std::move(n).error();
    }

    // What the operation itself destroys is kept whatever its size; a file that can't be added
    // fails the snapshot like any other.
    if (!keep.empty()) {
        auto k = run_git(RepoHandle::folder(folder),
                         GitCall(snapshot_add_args(true), index_env, nul_joined(keep)));
        if (!k) return std::move(k).error();
    }

    auto work_tree = run_git_id(RepoHandle::folder(folder), GitCall({"write-tree"}, index_env));
    if (!work_tree) return std::move(work_tree).error();
    ObjectId tree = std::move(*work_tree);

    // The index gets a commit of its own whenever it differs from the working tree, also when it
    // equals the base: a snapshot without one says that the index held what the working tree did,
    // so leaving it out would turn unstaged changes into staged ones on a restore. Only in a
    // repository without commits does an empty index go without (the root commit is empty too).
    const bool index_differs = index_tree && *index_tree != tree && (head || *index_tree != *base_tree);
    const bool index_unchanged = !index_tree || *index_tree == *base_tree;
    const bool record_anyway = when == SnapshotWhen::Always;
    const bool asks_nested = !paths && nested.mode != NestedRepos::PassOver;
    if (tree == *base_tree && index_unchanged && !worktree && !record_anyway && !asks_nested)
        return BackupSnapshotOutcome{};

    BackupSnapshotOutcome outcome;
    if (!paths) {
        auto cap = capture_ignored(folder, index_file, nested, untracked_repos);
        if (!cap) return std::move(cap).error();
        if (cap->nested_repo) {
            outcome.nested_repo = std::move(cap->nested_repo);
            outcome.nested_repo_bare = cap->nested_repo_bare;
            return outcome;
        }
        if (cap->tree) tree = std::move(*cap->tree);
        outcome.ignored_skipped = cap->skipped;
    }
    if (tree == *base_tree && index_unchanged && !record_anyway) return outcome;

    std::string message = "larchbow backup: " + std::string(op) + " at " + format_backup_time(now_millis());
    if (worktree) message += "\n\nLarchbow-Worktree: " + std::string(*worktree);
    const GitEnv commit_env = {
        {"GIT_AUTHOR_NAME", kBackupAuthorName},
        {"GIT_AUTHOR_EMAIL", kBackupAuthorEmail},
        {"GIT_COMMITTER_NAME", kBackupAuthorName},
        {"GIT_COMMITTER_EMAIL", kBackupAuthorEmail},
        {"GIT_INDEX_FILE", index_file},
    };
    const auto commit = [&](std::string_view text, std::span<const ObjectId> parents, const ObjectId& of) {
        // The value of -m: our own text (the operation's name, a time, the caller's folder).
        return run_git_id(
            RepoHandle::folder(folder),
            GitCall(backup_commit_args(ProgramArg::made_here(std::string(text)), parents, of), commit_env));
    };

    std::vector<ObjectId> parents;
    if (head) {
        parents.push_back(*head);
    } else {
        auto root = commit("empty", {}, *base_tree);
        if (!root) return std::move(root).error();
        parents.push_back(std::move(*root));
    }
    if (index_differs) {
        auto j = commit("index", parents, *index_tree);
        if (!j) return std::move(j).error();
        parents.push_back(std::move(*j));
    }
    auto snapshot = commit(message, parents, tree);
    if (!snapshot) return std::move(snapshot).error();

    auto ref = write_backup_ref(folder, *snapshot, op);
    if (!ref) return std::move(ref).error();
    outcome.ref_name = std::move(*ref);
    return outcome;
}

BackupResult<std::optional<std::string>> take_safety_backup(
    const fs::path& folder, std::string_view op, std::optional<std::span<const std::string>> paths,
    std::span<const std::string> keep) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return std::optional<std::string>();
    auto r = create_backup_snapshot(folder, op, paths, std::nullopt, keep);
    if (!r) return backup_failed_error(op, std::move(r).error());
    return std::move(r->ref_name);
}

}  // namespace lb
