// What a checkout of a whole tree over the working tree destroys beyond what the index tracks.
//
// Git's hard reset writes every path of its target; whatever stands at such a path without being
// in the index goes: an untracked or ignored file, a whole folder of them, a file in the place of
// one of the target's folders. A snapshot keeps ignored files only up to a size, a folder with its
// own Git folder as a gitlink only and a bare repository's files only within those limits, so
// these are found before the operation runs.
//
// Merges, picks, rebases, stash applications, bisect steps and aborts write trees as well, and Git
// takes an ignored folder in their way for expendable: one that holds a repository of its own goes
// with all its history. Those commands look for such repositories first (one cheap listing of what
// the index does not track) and, only when there is one, at the paths the commits they bring in
// write there.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "src/git/backup/backup.h"
#include "src/git/process/own_repository.h"
#include "src/git/process/repo_handle.h"
#include "src/git/process/repo_reads.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"

namespace lb {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGitlinkMode = "160000";
constexpr std::string_view kNoMode = "000000";

enum class Entry { Missing, Folder, Other };

Result<Entry> entry_at(const fs::path& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return Entry::Missing;
        return git_error(ErrorCode::Io, p.string() + ": " + std::strerror(errno));
    }
    return S_ISDIR(st.st_mode) ? Entry::Folder : Entry::Other;
}

// A ".git" that leads to no Git folder makes none: Git writes over such a folder as over any other.
bool is_own_repository(const fs::path& dir) {
    return own_repository_at(dir) != OwnRepository::None;
}

// Walks the folder `rel` for repositories of their own (one with its own Git folder, or a bare
// one), without following links and without looking into one found, and for folders that hold a
// damaged Git folder, whose other folders are walked on. No ".git" is looked into: Git takes no
// path through one. Folders that can't be read are errors: what they hold is at stake.
Result<void> find_repos_below(const fs::path& folder, std::string rel, std::vector<std::string>& out) {
    std::vector<std::string> todo{std::move(rel)};
    while (!todo.empty()) {
        std::string at = std::move(todo.back());
        todo.pop_back();
        const fs::path dir = folder / at;
        if (is_own_repository(dir)) {
            out.push_back(std::move(at));
            continue;
        }
        if (holds_damaged_git_folder(dir)) out.push_back(at);
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec) return git_error(ErrorCode::Io, dir.string() + ": " + ec.message());
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            std::error_code tec;
            if (it->is_symlink(tec) || !it->is_directory(tec) || it->path().filename() == ".git") continue;
            todo.push_back(at + "/" + it->path().filename().string());
        }
        if (ec) return git_error(ErrorCode::Io, dir.string() + ": " + ec.message());
    }
    return {};
}

class Scan {
  public:
    explicit Scan(const fs::path& folder) : folder_(folder) {}

    // `path` is a path the target tracks; `in_index` says whether the index has an entry there.
    Result<void> visit(std::string_view path, bool in_index, bool target_gitlink) {
        // Each folder on the way: a file there goes, and a nested repository there would get the
        // target's files written into its own working tree.
        for (auto slash = path.find('/'); slash != std::string_view::npos;
             slash = path.find('/', slash + 1)) {
            std::string_view prefix = path.substr(0, slash);
            auto known = folders_.find(std::string(prefix));
            if (known == folders_.end()) {
                auto e = entry_at(folder_ / prefix);
                if (!e) return std::move(e).error();
                Folder f = Folder::Missing;
                if (*e == Entry::Other) {
                    f = Folder::File;
                    files_.emplace_back(prefix);
                } else if (*e == Entry::Folder) {
                    auto outside = repository_outside_index(prefix);
                    if (!outside) return std::move(outside).error();
                    f = *outside ? Folder::Repository : Folder::Plain;
                }
                known = folders_.emplace(std::string(prefix), f).first;
            }
            if (known->second == Folder::Missing) break;
            if (known->second == Folder::Repository && !in_index)
                return nested_repository_in_the_way_error(prefix);
        }
        auto e = entry_at(folder_ / path);
        if (!e) return std::move(e).error();
        if (*e == Entry::Other) {
            if (!in_index) files_.emplace_back(path);
        } else if (*e == Entry::Folder && !target_gitlink) {
            // A folder where the target has a file: Git removes it with everything in it.
            return walk(std::string(path));
        }
        return {};
    }

    std::vector<std::string> take() && { return std::move(files_); }

  private:
    // Whether `rel` is a repository of its own outside the index. A bare one whose files the index
    // tracks is tracked content (test data kept as a bare repository), which Git writes into as
    // into any folder.
    Result<bool> repository_outside_index(std::string_view rel) {
        switch (own_repository_at(folder_ / rel)) {
            case OwnRepository::None:
                return false;
            case OwnRepository::WorkTree:
                return true;
            case OwnRepository::Bare:
                break;
        }
        auto tracked = index_tracks_files_in(folder_, rel);
        if (!tracked) return std::move(tracked).error();
        return !*tracked;
    }

    Result<void> walk(const std::string& rel) {
        const fs::path dir = folder_ / rel;
        auto outside = repository_outside_index(rel);
        if (!outside) return std::move(outside).error();
        if (*outside) return nested_repository_in_the_way_error(rel);
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec) return git_error(ErrorCode::Io, dir.string() + ": " + ec.message());
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            const std::string child = rel + "/" + it->path().filename().string();
            auto e = entry_at(it->path());
            if (!e) return std::move(e).error();
            if (it->path().filename() == ".git") {
                // No snapshot holds what a ".git" holds: Git takes no path through one. One that is
                // no repository goes as Git deletes it when there is nothing in it to lose (an empty
                // folder, a pointer that leads nowhere); a folder with files in it (a repository
                // whose HEAD was lost) is refused like a repository.
                if (holds_damaged_git_folder(dir)) return nested_repository_in_the_way_error(rel);
                continue;
            }
            if (*e == Entry::Folder) {
                if (auto w = walk(child); !w) return w;
            } else if (*e == Entry::Other) {
                files_.push_back(child);
            }
        }
        if (ec) return git_error(ErrorCode::Io, dir.string() + ": " + ec.message());
        return {};
    }

    // What stands at each folder of the target's paths, looked at once.
    enum class Folder { Missing, File, Plain, Repository };

    const fs::path& folder_;
    std::unordered_map<std::string, Folder> folders_;
    std::vector<std::string> files_;
};

GitArgs target_index_diff_args(const ObjectId& target) {
    // Gitlinks are compared whatever the configuration says about submodules: a folder the target
    // turns from a submodule into files is exactly what is looked for.
    GitArgs a{"diff-index", "--cached", "--no-renames", "--ignore-submodules=none", "-z"};
    a.add(target).end_of_options();
    return a;
}

// What a listing of changes may print: it is read piece by piece and stops at the first repository
// in the way, so this bounds only the time a listing over a long history takes.
constexpr std::size_t kMaxChangeListing = std::size_t{1} << 32;

// The options every listing of changes takes. Gitlinks are compared whatever the configuration says
// about submodules: a folder that turns from a submodule into files is exactly what is looked for.
GitArgs raw_listing(std::initializer_list<Lit> lits) {
    GitArgs a(lits);
    a.add("--no-renames").add("--ignore-submodules=none").add("-z");
    return a;
}

// Log listings of changes: every commit walked is shown (no simplification by the paths they are
// limited to), its changes alone in Git's raw form.
GitArgs raw_log_listing(std::initializer_list<Lit> extra) {
    GitArgs a = raw_listing(
        {"log", "--root", "--no-show-signature", "--format=", "--raw", "--full-history", "--sparse"});
    for (const auto& l : extra) a.add(l);
    return a;
}

bool written_mode(std::string_view mode) {
    return mode != kNoMode;
}

// Where writes over the working tree meet a repository of the user's own, from what stands on disk
// along the written paths: one at a folder on a path's way that the index holds nothing of (the
// write goes into its working tree), or anything in a folder where the write puts a file (Git
// removes that folder with all it holds: a repository in it, whether the index tracks the folder's
// files or not, a bare one the index holds nothing of, a damaged Git folder). A submodule's folder
// is the index's own. Each folder is looked at once, so the look is linear in the listing; Git runs
// only for a repository found, to tell it from the index's own content.
class OwnRepositoryOnDisk {
  public:
    explicit OwnRepositoryOnDisk(const fs::path& folder) : folder_(folder) {}

    // The repository that a write at `path` (of a submodule's commit: `gitlink`) deletes or writes
    // into, or nothing.
    Result<std::optional<std::string>> met_by(std::string_view path, bool gitlink) {
        for (auto slash = path.find('/'); slash != std::string_view::npos;
             slash = path.find('/', slash + 1)) {
            const std::string_view prefix = path.substr(0, slash);
            auto f = folder_at(prefix);
            if (!f) return std::move(f).error();
            if (*f == Folder::Repository) return std::string(prefix);
            // Nothing below it on disk: Git makes the folders the write needs.
            if (*f == Folder::Missing) return std::optional<std::string>();
        }
        // A submodule's commit leaves the folder as it is.
        if (gitlink) return std::optional<std::string>();
        auto e = entry_at(folder_ / path);
        if (!e) return std::move(e).error();
        if (*e != Entry::Folder) return std::optional<std::string>();
        return in_replaced_folder(std::string(path));
    }

  private:
    enum class Folder : std::uint8_t { Missing, Plain, Repository };

    Result<Folder> folder_at(std::string_view rel) {
        const std::string key(rel);
        if (auto known = folders_.find(key); known != folders_.end()) return known->second;
        auto e = entry_at(folder_ / rel);
        if (!e) return std::move(e).error();
        Folder f = Folder::Missing;
        if (*e == Entry::Folder) {
            f = Folder::Plain;
            // A damaged Git folder loses nothing when a file is written beside it.
            if (own_repository_at(folder_ / rel) != OwnRepository::None) {
                auto idx = index_at(RepoHandle::folder(folder_), rel);
                if (!idx) return std::move(idx).error();
                // The index's own: a tracked folder that holds a repository too, a submodule, a
                // bare repository kept as test data. Writing into them deletes nothing.
                if (*idx == IndexAt::Nothing) f = Folder::Repository;
            }
        }
        folders_.emplace(key, f);
        return f;
    }

    // The repository in the folder `rel` that Git deletes when it puts a file in its place.
    Result<std::optional<std::string>> in_replaced_folder(std::string rel) {
        if (auto known = replaced_.find(rel); known != replaced_.end()) return known->second;
        auto met = walk_replaced(rel);
        if (!met) return met;
        replaced_.emplace(std::move(rel), *met);
        return met;
    }

    Result<std::optional<std::string>> walk_replaced(const std::string& rel) {
        // Repositories found, told from the index's own content by one listing of the folder.
        std::vector<std::pair<std::string, OwnRepository>> found;
        std::vector<std::string> todo{rel};
        while (!todo.empty()) {
            std::string at = std::move(todo.back());
            todo.pop_back();
            const fs::path dir = folder_ / at;
            const OwnRepository kind = own_repository_at(dir);
            if (kind == OwnRepository::WorkTree) {
                found.emplace_back(std::move(at), kind);
                continue;
            }
            if (kind == OwnRepository::None && holds_damaged_git_folder(dir))
                return std::optional<std::string>(at);
            if (kind == OwnRepository::Bare) found.emplace_back(at, kind);
            std::error_code ec;
            fs::directory_iterator it(dir, ec);
            if (ec) return git_error(ErrorCode::Io, dir.string() + ": " + ec.message());
            for (; it != fs::directory_iterator(); it.increment(ec)) {
                std::error_code tec;
                if (it->is_symlink(tec) || !it->is_directory(tec) || it->path().filename() == ".git")
                    continue;
                todo.push_back(at + "/" + it->path().filename().string());
            }
            if (ec) return git_error(ErrorCode::Io, dir.string() + ": " + ec.message());
        }
        if (found.empty()) return std::optional<std::string>();
        auto tracked = index_below(rel);
        if (!tracked) return std::move(tracked).error();
        for (auto& [at, kind] : found) {
            // A submodule goes as Git removes submodules; a bare repository whose files the index
            // tracks is test data.
            if (kind == OwnRepository::WorkTree && tracked->gitlinks.contains(at)) continue;
            if (kind == OwnRepository::Bare && tracked->folders.contains(at)) continue;
            return std::optional<std::string>(std::move(at));
        }
        return std::optional<std::string>();
    }

    struct IndexBelow {
        std::unordered_set<std::string> gitlinks;  // submodules' folders
        std::unordered_set<std::string> folders;   // folders that hold an entry
    };

    // The submodules and the folders with entries that the index holds in the folder `rel`.
    Result<IndexBelow> index_below(const std::string& rel) {
        GitArgs args{"ls-files", "--stage", "-z"};
        args.end_of_options().add(ProgramArg::made_here(rel));
        GitCall call(std::move(args));
        call.max_output = kMaxChangeListing;
        IndexBelow out;
        const auto look_at = [&](std::string_view entry) {
            const auto tab = entry.find('\t');
            if (tab == std::string_view::npos) return;
            const std::string_view path = entry.substr(tab + 1);
            if (entry.starts_with(kGitlinkMode)) out.gitlinks.emplace(path);
            for (auto slash = path.rfind('/'); slash != std::string_view::npos && slash > rel.size();
                 slash = path.rfind('/', slash - 1)) {
                if (!out.folders.emplace(path.substr(0, slash)).second) break;
            }
        };
        auto run = run_git_fields(RepoHandle::folder(folder_), std::move(call), look_at);
        if (!run) return std::move(run).error();
        return out;
    }

    const fs::path& folder_;
    std::unordered_map<std::string, Folder> folders_;
    std::unordered_map<std::string, std::optional<std::string>> replaced_;
};

// Runs the listing of `writes` and gives the first repository of the user's own that one of its
// writes meets on disk.
Result<std::optional<std::string>> first_met(const fs::path& folder, const TreeWrites& writes,
                                             OwnRepositoryOnDisk& disk, const WrittenPathSeen& seen) {
    std::optional<std::string> met;
    std::optional<GitCommandError> failed;
    auto run = each_listed_change(folder, writes, {}, [&](const ListedChange& c) {
        bool gitlink = false;
        bool written = true;
        switch (writes.written) {
            case WrittenSide::Source:
                written = written_mode(c.source_mode);
                gitlink = c.source_mode == kGitlinkMode;
                break;
            case WrittenSide::Result:
                written = written_mode(c.result_mode);
                gitlink = c.result_mode == kGitlinkMode;
                break;
            case WrittenSide::Either:
                // A folder stays only where every side that has the path has a gitlink there.
                gitlink = (!written_mode(c.source_mode) || c.source_mode == kGitlinkMode) &&
                          (!written_mode(c.result_mode) || c.result_mode == kGitlinkMode);
                break;
        }
        if (seen) seen(c.path, written);
        if (!written) return true;
        auto m = disk.met_by(c.path, gitlink);
        if (!m) {
            failed = std::move(m).error();
        } else {
            met = std::move(*m);
        }
        return !met && !failed;
    });
    if (failed) return std::move(*failed);
    if (!run) return std::move(run).error();
    return met;
}

}  // namespace

Result<void> each_listed_change(const fs::path& folder, const TreeWrites& writes,
                                std::span<const std::string> pathspecs,
                                const std::function<bool(const ListedChange&)>& take) {
    GitArgs args = writes.listing;
    for (const auto& p : pathspecs) args.add(ProgramArg::made_here(p));
    GitCall call(std::move(args));
    call.max_output = kMaxChangeListing;
    if (writes.input) call.input = *writes.input;
    call.env = writes.env;
    // Whole ids: a log abbreviates them otherwise.
    call.config.emplace_back("core.abbrev", "no");
    std::stop_source stop;
    call.cancel = stop.get_token();
    // ":<mode> <mode> <id> <id> <status>" NUL "<path>" NUL, once per change; a log puts empty fields
    // between its commits, and a listing of tree pairs a line "<tree> <tree>" before each pair's.
    std::string meta;
    bool path_next = false;
    const auto look_at = [&](std::string_view field) {
        if (stop.stop_requested()) return;
        if (!path_next) {
            if (const auto nl = field.rfind('\n'); nl != std::string_view::npos) field.remove_prefix(nl + 1);
            if (field.size() >= 15 && field[0] == ':' && field[7] == ' ') {
                meta.assign(field);
                path_next = true;
            }
            return;
        }
        path_next = false;
        if (field.empty()) return;
        const std::string_view m(meta);
        const auto source_end = m.find(' ', 15);
        if (source_end == std::string_view::npos) return;
        const auto result_end = std::min(m.find(' ', source_end + 1), m.size());
        const ListedChange change{m.substr(1, 6), m.substr(8, 6), m.substr(15, source_end - 15),
                                  m.substr(source_end + 1, result_end - source_end - 1), field};
        if (!take(change)) stop.request_stop();
    };
    auto run = run_git_fields(RepoHandle::folder(folder), std::move(call), look_at);
    if (stop.stop_requested()) return {};
    if (!run) return std::move(run).error();
    return {};
}

GitCommandError nested_repository_in_the_way_error(std::string_view path) {
    return git_error(ErrorCode::GitCommandFailed,
                     "the nested repository \"" + std::string(path) +
                         "\" is in the way, and a backup can't keep its history and files; move it "
                         "out of the working tree first");
}

BackupResult<bool> index_tracks_files_in(const fs::path& folder, std::string_view rel) {
    auto at = index_at(RepoHandle::folder(folder), rel);
    if (!at) return std::move(at).error();
    return *at != IndexAt::Nothing;
}

BackupResult<std::vector<std::string>> nested_repos_outside_index(const fs::path& folder) {
    // Git lists each folder outside the index once, ending in "/", without looking in (a wholly
    // ignored build folder costs one entry); those folders are walked here for repositories. A bare
    // one is no repository to Git's listing, which would show its files one by one.
    GitCall call({"ls-files", "--others", "--directory", "-z"});
    call.max_output = kMaxChangeListing;
    auto folders = listed_folders(folder, std::move(call));
    if (!folders) return std::move(folders).error();
    std::vector<std::string> repos;
    for (auto& f : *folders) {
        if (auto w = find_repos_below(folder, std::move(f), repos); !w) return std::move(w).error();
    }
    return repos;
}

BackupResult<std::optional<std::string>> own_repo_cleaned_with_untracked(const fs::path& folder) {
    // The untracked folders, each once: what a stash of untracked files saves and then cleans
    // away. Ignored ones are not listed, as the clean leaves them.
    GitCall call({"ls-files", "--others", "--exclude-standard", "--directory", "-z"});
    call.max_output = kMaxChangeListing;
    auto folders = listed_folders(folder, std::move(call));
    if (!folders) return std::move(folders).error();
    // The damaged and the bare ones among what the walk finds (it looks into no repository Git
    // takes for one, which the clean keeps), with every folder between the listed one and it.
    std::vector<std::pair<std::string, std::vector<std::string>>> damaged;
    std::string input;
    for (auto& f : *folders) {
        std::vector<std::string> repos;
        const std::string listed = f;
        if (auto w = find_repos_below(folder, std::move(f), repos); !w) return std::move(w).error();
        for (auto& r : repos) {
            if (own_repository_at(folder / r) != OwnRepository::Bare && !holds_damaged_git_folder(folder / r))
                continue;
            std::vector<std::string> between;
            for (auto slash = r.find('/', listed.size() + 1); slash != std::string::npos;
                 slash = r.find('/', slash + 1))
                between.push_back(r.substr(0, slash));
            if (r != listed) between.push_back(r);
            // Each from the top folder: a name that starts with ':' is no pathspec magic then.
            for (auto& b : between) {
                b.insert(0, "./");
                input.append(b).push_back('\0');
            }
            damaged.emplace_back(std::move(r), std::move(between));
        }
    }
    if (damaged.empty()) return std::optional<std::string>();
    // A folder Git ignores inside an untracked one stays, with everything in it.
    std::unordered_set<std::string> ignored;
    if (!input.empty()) {
        GitCall check({"check-ignore", "--stdin", "-z"});
        check.input = std::move(input);
        // It takes no literal pathspecs; it matches each path as it is all the same.
        check.env.emplace_back("GIT_LITERAL_PATHSPECS", "0");
        check.output = GitCall::Bytes;
        // 1: none of them is ignored.
        check.accept = {0, 1};
        auto r = run_git(RepoHandle::folder(folder), std::move(check));
        if (!r) return std::move(r).error();
        for (const auto path : split_fields(r->out, '\0'))
            if (!path.empty()) ignored.emplace(path);
    }
    for (const auto& [repo, between] : damaged) {
        if (std::none_of(between.begin(), between.end(),
                         [&](const std::string& b) { return ignored.contains(b); }))
            return std::optional<std::string>(repo);
    }
    return std::optional<std::string>();
}

TreeWrites whole_tree_writes(const ArgValue& commit) {
    GitArgs a = raw_listing({"diff-index", "--cached"});
    a.add(commit).end_of_options();
    return {std::move(a), WrittenSide::Source, std::nullopt};
}

TreeWrites change_writes(const ArgValue& from, const ArgValue& to) {
    GitArgs a = raw_listing({"diff-tree", "-r"});
    a.add(from).add(to).end_of_options();
    return {std::move(a), WrittenSide::Result, std::nullopt};
}

TreeWrites merge_writes(const ArgValue& theirs) {
    GitArgs a = raw_listing({"diff-tree", "-r", "--merge-base"});
    a.add("HEAD").add(theirs).end_of_options();
    return {std::move(a), WrittenSide::Result, std::nullopt};
}

TreeWrites range_writes(const ArgValue& tip, std::span<const std::reference_wrapper<const ArgValue>> excluded,
                        WrittenSide side, RangeMerges merges) {
    GitArgs a = raw_log_listing({});
    a.add(merges == RangeMerges::Left ? Lit("--no-merges") : Lit("--diff-merges=separate"));
    a.add(tip);
    if (!excluded.empty()) {
        a.add("--not");
        for (const ArgValue& e : excluded) a.add(e);
    }
    a.end_of_options();
    return {std::move(a), side, std::nullopt};
}

BackupResult<std::vector<TreeWrites>> outside_branch_points_writes(const fs::path& folder,
                                                                   const ArgValue& tip,
                                                                   const ArgValue& onto) {
    // Each rebased commit with its parents: a parent that is no rebased commit is a branch point.
    GitCall list{"rev-list", "--parents"};
    list.args.add(tip).add("--not").add(onto).end_of_options();
    list.output = GitCall::Bytes;
    // A side that names no commit (a branch with no commit yet) has nothing to replay.
    list.accept = {0, 128};
    auto listed = run_git(RepoHandle::folder(folder), std::move(list));
    if (!listed) return std::move(listed).error();
    if (listed->exit_code != 0) return std::vector<TreeWrites>();
    std::unordered_set<std::string_view> rebased;
    std::vector<std::string_view> parents;
    for_each_line(listed->out, [&](std::string_view line) {
        const auto ids = split_fields(line, ' ');
        if (ids.empty() || ids[0].empty()) return;
        rebased.insert(ids[0]);
        parents.insert(parents.end(), ids.begin() + 1, ids.end());
    });
    std::set<std::string_view> outside;
    for (const auto p : parents)
        if (!p.empty() && !rebased.contains(p)) outside.insert(p);
    if (outside.empty()) return std::vector<TreeWrites>();
    // Where the rebased commits fork from `onto` the rebase starts from `onto` itself.
    GitCall bases{"merge-base", "--all"};
    bases.args.add(tip).add(onto);
    bases.accept = {0, 1};
    auto found = run_git(RepoHandle::folder(folder), std::move(bases));
    if (!found) return std::move(found).error();
    for_each_line(found->out, [&](std::string_view line) { outside.erase(trim_unicode(line)); });
    std::vector<TreeWrites> writes;
    for (const auto p : outside) {
        const auto id = ObjectId::from_git(p);
        if (!id) continue;
        TreeWrites w = change_writes(onto, *id);
        w.written = WrittenSide::Either;
        writes.push_back(std::move(w));
    }
    return writes;
}

TreeWrites listed_commits_writes(std::span<const ObjectId> commits, WrittenSide side) {
    GitArgs a = raw_log_listing({"--no-merges", "--no-walk=unsorted", "--stdin"});
    a.end_of_options();
    std::string input;
    for (const auto& c : commits) input.append(c.view()).push_back('\n');
    return {std::move(a), side, std::move(input)};
}

TreeWrites picked_commits_writes(const ArgValue& revisions, WrittenSide side) {
    // The walk Git's pick and revert make of their argument: a commit alone is not walked, a
    // range (any revision that excludes) is. Merges are left out: Git stops at one without an
    // explicit parent, writing nothing of it. Listed whole first: the listing is no larger than
    // what the command itself then writes.
    GitArgs a = raw_log_listing({"--no-merges", "--no-walk=unsorted"});
    a.add(revisions).end_of_options();
    return {std::move(a), side, std::nullopt};
}

namespace {

// The first repository of the user's own that one of `writes` (or, when one of their listings
// fails, of the `fallback`) meets on disk.
Result<std::optional<std::string>> first_met_of(const fs::path& folder, std::span<const TreeWrites> writes,
                                                std::span<const TreeWrites> fallback,
                                                const WrittenPathSeen& seen) {
    OwnRepositoryOnDisk disk(folder);
    const auto first = [&](std::span<const TreeWrites> ws) -> Result<std::optional<std::string>> {
        for (const auto& w : ws) {
            auto met = first_met(folder, w, disk, seen);
            if (!met || *met) return met;
        }
        return std::optional<std::string>();
    };
    auto met = first(writes);
    if (!met && !fallback.empty()) return first(fallback);
    return met;
}

}  // namespace

BackupResult<std::optional<std::string>> nested_repo_in_the_way(
    const fs::path& folder, std::span<const TreeWrites> writes, std::span<const TreeWrites> fallback,
    std::span<const std::reference_wrapper<const ArgValue>> revisions, const WrittenPathSeen& seen) {
    auto met = first_met_of(folder, writes, fallback, seen);
    if (met) return met;
    // A revision that names no commit fails the command itself, in Git's own words.
    for (const ArgValue& rev : revisions) {
        auto commit = commit_named(RepoHandle::folder(folder), rev);
        if (!commit) return std::move(commit).error();
        if (!*commit) return std::optional<std::string>();
    }
    return met;
}

BackupResult<void> refusal_for(BackupResult<std::optional<std::string>> met) {
    if (!met) return std::move(met).error();
    if (*met) return nested_repository_in_the_way_error(**met);
    return {};
}

BackupResult<void> refuse_nested_repo_in_the_way(
    const fs::path& folder, std::span<const TreeWrites> writes, std::span<const TreeWrites> fallback,
    std::span<const std::reference_wrapper<const ArgValue>> revisions, const WrittenPathSeen& seen) {
    return refusal_for(nested_repo_in_the_way(folder, writes, fallback, revisions, seen));
}

BackupResult<std::vector<std::string>> untracked_in_the_way(const fs::path& folder, const ObjectId& target) {
    GitCall call(target_index_diff_args(target));
    call.output = GitCall::Bytes;
    auto diff = run_git(RepoHandle::folder(folder), std::move(call));
    if (!diff) return std::move(diff).error();
    Scan scan(folder);
    // ":<target mode> <index mode> <id> <id> <status>" NUL "<path>" NUL, once per differing path.
    const auto fields = split_fields(diff->out, '\0');
    for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
        const std::string_view meta = fields[i];
        const std::string_view path = fields[i + 1];
        if (meta.size() < 15 || meta[0] != ':' || path.empty()) continue;
        const std::string_view target_mode = meta.substr(1, 6);
        const std::string_view index_mode = meta.substr(8, 6);
        // A path the target does not have: Git deletes only what the index tracks there, which the
        // snapshot holds anyway.
        if (target_mode == kNoMode) continue;
        if (auto v = scan.visit(path, index_mode != kNoMode, target_mode == kGitlinkMode); !v)
            return std::move(v).error();
    }
    return std::move(scan).take();
}

}  // namespace lb
