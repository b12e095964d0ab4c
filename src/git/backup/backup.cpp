// Backup references and snapshots: the Git-running half.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <unordered_set>

#include "records/json_writer.h"
#include "src/git/backup/backup.h"
#include "src/git/process/failure.h"
#include "src/git/process/guard.h"
#include "src/git/process/parsers.h"

namespace lb {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kReflogMessage = "larchbow backup";
constexpr std::int64_t kRetentionMs = 1'209'600'000;  // 14 days
constexpr int kWriteAttempts = 10;

constexpr std::string_view kBackupAuthorName = "Larchbow Backup";
constexpr std::string_view kBackupAuthorEmail = "backup@larchbow.invalid";

constexpr std::uint64_t kMaxIgnoredFileSize = 1'048'575;
constexpr std::uint64_t kMaxIgnoredTotal = 20'971'520;
constexpr std::size_t kMaxIgnoredFiles = 500;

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

// Deletes expired backup references. The reference just written is never among them, even if the
// clock jumped between writing it and reading the cutoff.
Result<void> prune_backups(const fs::path& folder, std::string_view just_written) {
    auto listing = run_guard_git(
        folder, {"for-each-ref", "--sort=-refname", "--format=%(refname)", std::string(kBackupRefNamespace)});
    if (!listing) return std::move(listing).error();
    std::string script = select_expired_backups(*listing, now_millis() - kRetentionMs);
    std::string own = "delete " + std::string(just_written) + "\n";
    if (auto at = script.find(own); at != std::string::npos && (at == 0 || script[at - 1] == '\n')) {
        script.erase(at, own.size());
    }
    if (script.empty()) return {};
    auto del = run_guard_git(folder, {"update-ref", "--stdin"}, {}, std::move(script));
    if (!del) return std::move(del).error();
    return {};
}

// The snapshot's scratch folder inside the Git directory; removed with its contents however the
// snapshot ends (also when the command is abandoned and unwinds).
class ScratchFolder {
  public:
    ScratchFolder() = default;
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder() {
        if (!path_.empty()) {
            std::error_code ec;
            fs::remove_all(path_, ec);
        }
    }
    // mkdtemp picks six random letters and digits and retries names that are taken.
    Result<void> create(const fs::path& git_dir) {
        std::string tmpl = (git_dir / "larchbow-backup-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) return io_error(errno);
        path_ = tmpl;
        return {};
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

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
    auto r = run_git_bytes(folder, {"ls-files", "-u", "-z"}, env, std::nullopt);
    if (!r) return classify_git_failure(std::move(r).error());
    std::vector<std::string> out;
    std::unordered_set<std::string_view> seen;
    for (std::string_view piece : split_fields(r->out, '\0')) {
        auto tab = piece.find('\t');
        if (tab == std::string_view::npos) continue;
        std::string_view path = piece.substr(tab + 1);
        if (seen.insert(path).second) out.emplace_back(path);
    }
    return out;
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
    auto r = run_git_bytes(folder, {"ls-files", "-z"}, env, std::nullopt);
    if (!r) return classify_git_failure(std::move(r).error());
    std::vector<std::string_view> index;
    for (std::string_view e : split_fields(r->out, '\0'))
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

struct IgnoredCapture {
    std::optional<std::string> tree;  // the new working-tree tree, when anything was added
    std::uint64_t skipped = 0;
};

// Adds small ignored files to the scratch index. Never fails: whatever can't be kept is counted.
IgnoredCapture capture_ignored(const fs::path& folder, const std::string& index_file) {
    IgnoredCapture cap;
    GitEnv index_env = {{"GIT_INDEX_FILE", index_file}};
    auto listed = run_git_bytes(
        folder, {"ls-files", "--others", "--ignored", "--exclude-standard", "--directory", "-z"}, index_env,
        std::nullopt);
    if (!listed) return cap;

    struct Candidate {
        int cls;
        std::uint64_t size;
        std::string_view path;
    };
    std::vector<Candidate> candidates;
    std::uint64_t skipped = 0;
    for (std::string_view e : split_fields(listed->out, '\0')) {
        if (e.empty() || e.back() == '/') continue;
        // Names that are not valid UTF-8 are ordinary file names here and are kept like any other.
        fs::path p = folder / fs::path(std::string(e));
        struct stat st;
        if (!lstat_ok(p, st)) {
            if (errno != ENOENT && errno != ENOTDIR) ++skipped;
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            auto size = static_cast<std::uint64_t>(st.st_size);
            if (size > kMaxIgnoredFileSize) {
                ++skipped;
                continue;
            }
            int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
            if (fd < 0) {
                ++skipped;
                continue;
            }
            ::close(fd);
            candidates.push_back({ignored_file_class(e), size, e});
        } else if (S_ISLNK(st.st_mode)) {
            candidates.push_back({ignored_file_class(e), static_cast<std::uint64_t>(st.st_size), e});
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.cls != b.cls) return a.cls < b.cls;
        return a.size < b.size;
    });
    std::vector<std::string_view> taken;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (taken.size() == kMaxIgnoredFiles) {
            skipped += candidates.size() - i;
            break;
        }
        if (total + candidates[i].size > kMaxIgnoredTotal) {
            ++skipped;
            continue;
        }
        taken.push_back(candidates[i].path);
        total += candidates[i].size;
    }
    if (taken.empty()) {
        cap.skipped = skipped;
        return cap;
    }

    const std::vector<std::string> add_args = {"add", "-f", "--ignore-errors", "--pathspec-from-file=-",
                                               "--pathspec-file-nul"};
    GitEnv add_env = {{"GIT_INDEX_FILE", index_file}, {"GIT_LITERAL_PATHSPECS", "1"}};
    std::string input;
    for (auto t : taken) input.append(t).push_back('\0');
    GitRunOptions opts = default_git_options();
    opts.env = add_env;
    opts.stdin_data = std::move(input);
    opts.accept_exit_codes = {0, 1};
    auto batch = spawn_git(folder, add_args, opts);
    std::uint64_t failures = 0;
    if (!batch || batch->exit_code != 0) {
        // Find out which files Git could not add; the others are in the index now.
        for (auto t : taken) {
            std::string one(t);
            one.push_back('\0');
            if (!run_git_bytes(folder, add_args, add_env, std::move(one))) ++failures;
        }
    }
    if (failures == taken.size()) {
        cap.skipped = skipped + failures;
        return cap;
    }
    auto tree = run_guard_git(folder, {"write-tree"}, index_env);
    if (tree) {
        cap.tree = std::move(*tree);
        cap.skipped = skipped + failures;
    } else {
        cap.skipped = skipped + taken.size();
    }
    return cap;
}

}  // namespace

BackupResult<std::string> run_guard_git(const fs::path& folder, const std::vector<std::string>& args,
                                        GitEnv env, std::optional<std::string> input) {
    auto r = run_git_bytes(folder, args, std::move(env), std::move(input));
    if (!r) return classify_git_failure(std::move(r).error());
    std::string text = sanitize_utf8(r->out);
    return std::string(trim_unicode(text));
}

BackupResult<std::string> write_backup_ref(const fs::path& folder, std::string_view commit,
                                           std::string_view op) {
    if (auto dash = reject_dash_prefixed(commit, "commit id"); !dash) return std::move(dash).error();
    const std::string slug = slugify_ascii(op);
    const std::string millis = std::to_string(now_millis());
    std::optional<GitCommandError> last;
    for (int k = 0; k < kWriteAttempts; ++k) {
        std::string name = std::string(kBackupRefNamespace) + "/" + millis;
        if (k > 0) name += "_" + std::to_string(k);
        name += "-" + slug;
        // The empty old value makes update-ref create the reference only if it does not exist yet.
        // The new value is peeled to a commit: a plain all-zero id would make update-ref delete
        // instead of create, and "succeed" without keeping anything.
        auto r = run_guard_git(folder, {"update-ref", "-m", std::string(kReflogMessage), name,
                                        std::string(commit) + "^{commit}", ""});
        if (r) {
            if (auto p = prune_backups(folder, name); !p) return std::move(p).error();
            return name;
        }
        last = std::move(r).error();
    }
    return std::move(*last);
}

BackupResult<std::string> pin_backup_ref(const fs::path& folder, std::string_view commit,
                                         std::string_view op) {
    auto r = write_backup_ref(folder, commit, op);
    if (!r) return backup_failed_error(op, std::move(r).error());
    return r;
}

BackupResult<BackupSnapshotOutcome> create_backup_snapshot(const fs::path& folder, std::string_view op,
                                                           std::optional<std::span<const std::string>> paths,
                                                           std::optional<std::string_view> worktree) {
    // HEAD and the tree everything is compared with.
    std::optional<std::string> head;
    if (auto h = run_guard_git(folder, {"rev-parse", "-q", "--verify", "HEAD^{commit}"}))
        head = std::move(*h);
    auto base_tree = head ? run_guard_git(folder, {"rev-parse", *head + "^{tree}"})
                          : run_guard_git(folder, {"mktree"}, {}, std::string());
    if (!base_tree) return std::move(base_tree).error();

    auto git_dir_text = run_guard_git(folder, {"rev-parse", "--git-dir"});
    if (!git_dir_text) return std::move(git_dir_text).error();
    std::error_code ec;
    fs::path git_dir = fs::absolute(absolute_git_path(folder, *git_dir_text), ec);
    if (ec) return io_error(ec);
    auto index_text = run_guard_git(folder, {"rev-parse", "--git-path", "index"});
    if (!index_text) return std::move(index_text).error();
    fs::path real_index = absolute_git_path(folder, *index_text);

    // Every index write of the snapshot goes to a copy; the real index is only read.
    ScratchFolder scratch;
    if (auto c = scratch.create(git_dir); !c) return std::move(c).error();
    const std::string index_file = (scratch.path() / "index").string();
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
    std::optional<std::string> index_tree;
    std::vector<std::string> unmerged;
    if (auto i = run_guard_git(folder, {"write-tree"}, index_env)) {
        index_tree = std::move(*i);
    } else {
        auto u = unmerged_paths(folder, index_env);
        if (!u) return std::move(u).error();
        if (u->empty()) return std::move(i).error();
        unmerged = std::move(*u);
    }

    std::vector<std::string> pathspecs;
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
        if (index_tree && *index_tree == *base_tree) return BackupSnapshotOutcome{};
    } else if (!paths) {
        auto a = run_guard_git(folder, {"add", "-A", "--", "."}, index_env);
        if (!a) return std::move(a).error();
    } else {
        // The list goes on stdin: a long list must not overflow the command line.
        std::string input;
        for (const auto& p : pathspecs) input.append(p).push_back('\0');
        auto a = run_guard_git(folder, {"add", "-A", "-f", "--pathspec-from-file=-", "--pathspec-file-nul"},
                               index_env, std::move(input));
        if (!a) return std::move(a).error();
    }

    auto work_tree = run_guard_git(folder, {"write-tree"}, index_env);
    if (!work_tree) return std::move(work_tree).error();
    std::string tree = std::move(*work_tree);

    // The index gets a commit of its own whenever it differs from the working tree, also when it
    // equals the base: a snapshot without one says that the index held what the working tree did,
    // so leaving it out would turn unstaged changes into staged ones on a restore. Only in a
    // repository without commits does an empty index go without (the root commit is empty too).
    const bool index_differs = index_tree && *index_tree != tree && (head || *index_tree != *base_tree);
    const bool index_unchanged = !index_tree || *index_tree == *base_tree;
    if (tree == *base_tree && index_unchanged && !worktree) return BackupSnapshotOutcome{};

    BackupSnapshotOutcome outcome;
    if (!paths) {
        IgnoredCapture cap = capture_ignored(folder, index_file);
        if (cap.tree) tree = std::move(*cap.tree);
        outcome.ignored_skipped = cap.skipped;
    }
    if (tree == *base_tree && index_unchanged) return outcome;

    std::string message = "larchbow backup: " + std::string(op) + " at " + format_backup_time(now_millis());
    if (worktree) message += "\n\nLarchbow-Worktree: " + std::string(*worktree);
    const GitEnv commit_env = {
        {"GIT_AUTHOR_NAME", std::string(kBackupAuthorName)},
        {"GIT_AUTHOR_EMAIL", std::string(kBackupAuthorEmail)},
        {"GIT_COMMITTER_NAME", std::string(kBackupAuthorName)},
        {"GIT_COMMITTER_EMAIL", std::string(kBackupAuthorEmail)},
        {"GIT_INDEX_FILE", index_file},
    };

    std::string base;
    if (head) {
        base = *head;
    } else {
        auto root =
            run_guard_git(folder, {"commit-tree", "--no-gpg-sign", "-m", "empty", *base_tree}, commit_env);
        if (!root) return std::move(root).error();
        base = std::move(*root);
    }
    std::optional<std::string> index_commit;
    if (index_differs) {
        auto j = run_guard_git(
            folder, {"commit-tree", "--no-gpg-sign", "-m", "index", "-p", base, *index_tree}, commit_env);
        if (!j) return std::move(j).error();
        index_commit = std::move(*j);
    }
    std::vector<std::string> args = {"commit-tree", "--no-gpg-sign", "-m", message, "-p", base};
    if (index_commit) {
        args.push_back("-p");
        args.push_back(*index_commit);
    }
    args.push_back(tree);
    auto snapshot = run_guard_git(folder, args, commit_env);
    if (!snapshot) return std::move(snapshot).error();

    auto ref = write_backup_ref(folder, *snapshot, op);
    if (!ref) return std::move(ref).error();
    outcome.ref_name = std::move(*ref);
    return outcome;
}

BackupResult<std::optional<std::string>> take_safety_backup(
    const fs::path& folder, std::string_view op, std::optional<std::span<const std::string>> paths) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return std::optional<std::string>();
    auto r = create_backup_snapshot(folder, op, paths);
    if (!r) return backup_failed_error(op, std::move(r).error());
    return std::move(r->ref_name);
}

}  // namespace lb
