// Git's merges of a command's inputs, made in a scratch object folder.
#include "src/git/backup/trial_merges.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <span>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "src/git/process/git_folders.h"
#include "src/git/process/repo_handle.h"
#include "src/git/process/repo_reads.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"

namespace lb {

namespace {

namespace fs = std::filesystem;

// The scratch folder in the Git directory: this and six letters and digits. One that a killed
// program left behind goes when the next trial starts.
constexpr std::string_view kTrialPrefix = "larchbow-trial-";

// The commits a trial makes stand in for no one's work: a fixed identity, so that a repository
// without one of the user's still gets its trial.
const GitEnv kTrialIdentity = {
    {"GIT_AUTHOR_NAME", "Larchbow Trial"},
    {"GIT_AUTHOR_EMAIL", "trial@larchbow.invalid"},
    {"GIT_COMMITTER_NAME", "Larchbow Trial"},
    {"GIT_COMMITTER_EMAIL", "trial@larchbow.invalid"},
};

// A path in the list of GIT_ALTERNATE_OBJECT_DIRECTORIES, quoted as Git unquotes an entry that
// starts with '"': a ':' in it would otherwise split it.
std::string quoted_object_folder(const std::string& path) {
    std::string q = "\"";
    for (const unsigned char c : path) {
        if (c == '"' || c == '\\') {
            q.push_back('\\');
            q.push_back(static_cast<char>(c));
        } else if (c < 0x20 || c == 0x7f) {
            char oct[5];
            std::snprintf(oct, sizeof oct, "\\%03o", c);
            q += oct;
        } else {
            q.push_back(static_cast<char>(c));
        }
    }
    q.push_back('"');
    return q;
}

GitCommandError io_failure(const fs::path& p, const std::error_code& ec) {
    return git_error(ErrorCode::Io, p.string() + ": " + ec.message());
}

ProgramArg with_suffix(const ArgValue& rev, std::string_view suffix) {
    return ProgramArg::made_here(rev.str() + std::string(suffix));
}

}  // namespace

Result<TrialMerges> TrialMerges::open(const fs::path& folder) {
    fs::path git_dir, objects;
    if (auto found = git_folders_of(folder)) {
        git_dir = std::move(found->git_dir);
        objects = found->common_dir / "objects";
    } else {
        auto dir = rev_parse_git_dir(RepoHandle::folder(folder));
        if (!dir) return std::move(dir).error();
        auto obj = rev_parse_git_path(RepoHandle::folder(folder), "objects");
        if (!obj) return std::move(obj).error();
        git_dir = std::move(*dir);
        objects = std::move(*obj);
    }
    // The alternate is read by runs in any folder: no path relative to this one.
    if (git_dir.is_relative()) git_dir = folder / git_dir;
    if (objects.is_relative()) objects = folder / objects;
    std::error_code ec;
    auto scratch = ScratchFolder::create_held(git_dir, kTrialPrefix);
    if (!scratch) return git_error(ErrorCode::Io, std::move(scratch).error().text);
    remove_abandoned_scratch_folders(git_dir, kTrialPrefix);
    const fs::path own = scratch->path() / "objects";
    fs::create_directory(own, ec);
    if (ec) return io_failure(own, ec);
    GitEnv env = {{"GIT_OBJECT_DIRECTORY", own.string()},
                  {"GIT_ALTERNATE_OBJECT_DIRECTORIES", quoted_object_folder(objects.string())}};
    return TrialMerges(folder, std::move(git_dir), std::move(*scratch), std::move(env));
}

Result<TrialMerges> TrialMerges::from_commit(const fs::path& folder, const ArgValue& rev) {
    auto trial = open(folder);
    if (!trial) return trial;
    // Named, not looked up: a start that names no commit fails the first step.
    trial->tree_ = with_suffix(rev, "^{tree}");
    return trial;
}

Result<TrialMerges> TrialMerges::from_index(const fs::path& folder) {
    auto trial = open(folder);
    if (!trial) return trial;
    // write-tree records the trees it made in the index it reads: in the real one, those would
    // name objects that go with the scratch folder.
    const fs::path index = trial->git_dir_ / "index";
    const fs::path copy = trial->scratch_.path() / "index";
    std::error_code ec;
    if (fs::exists(index, ec)) {
        fs::copy_file(index, copy, ec);
        if (ec) return io_failure(copy, ec);
    }
    GitCall call({"write-tree"}, trial->env_);
    call.env.emplace_back("GIT_INDEX_FILE", copy.string());
    auto tree = run_git_id(RepoHandle::folder(folder), std::move(call));
    if (!tree) return std::move(tree).error();
    trial->tree_ = ProgramArg::made_here(tree->str());
    return trial;
}

Result<ObjectId> TrialMerges::commit_on(const ArgValue& tree, std::span<const ObjectId> parents) const {
    GitArgs a{"commit-tree", "--no-gpg-sign", "-m", "trial"};
    for (const auto& p : parents) a.add("-p").add(p);
    a.add(tree);
    GitCall call(std::move(a), env_);
    call.env.insert(call.env.end(), kTrialIdentity.begin(), kTrialIdentity.end());
    return run_git_id(RepoHandle::folder(folder_), std::move(call));
}

Result<void> TrialMerges::merge_commits(const ArgValue& ours, const ArgValue& theirs, bool unrelated) {
    GitArgs a{"merge-tree", "--write-tree"};
    a.add_if(unrelated, "--allow-unrelated-histories");
    a.add(ours).add(theirs);
    GitCall call(std::move(a), env_);
    // 1: the merge has conflicts; its tree, markers and all, is what goes in place.
    call.accept = {0, 1};
    call.output = GitCall::Bytes;
    // The tree's id is the first line; the conflicts' descriptions after it can be long.
    std::string first;
    bool first_done = false;
    call.on_stdout = [&](std::string_view piece) {
        if (first_done) return;
        const auto nl = piece.find('\n');
        first.append(piece.substr(0, std::min(nl, std::size_t{128})));
        first_done = nl != std::string_view::npos || first.size() >= 128;
    };
    auto run = run_git(RepoHandle::folder(folder_), std::move(call));
    if (!run) return std::move(run).error();
    auto tree = ObjectId::from_git(first);
    if (!tree) return git_error(ErrorCode::GitCommandFailed, "git merge-tree printed no object id");
    step_to(std::move(*tree));
    return {};
}

void TrialMerges::step_to(ObjectId tree) {
    if (!first_ && pairs_.empty() && !ObjectId::from_git(tree_.str())) {
        first_.emplace(tree_, tree);
    } else {
        pairs_.append(tree_.str()).push_back(' ');
        pairs_.append(tree.str()).push_back('\n');
    }
    tree_ = ProgramArg::made_here(tree.str());
}

Result<void> TrialMerges::merge(const ArgValue& ours, const ArgValue& theirs) {
    return merge_commits(ours, theirs, false);
}

Result<void> TrialMerges::check_out(const ArgValue& rev) {
    GitCall call{"rev-parse", "--verify", "-q"};
    call.args.add(with_suffix(rev, "^{tree}"));
    call.env = env_;
    auto tree = run_git_id(RepoHandle::folder(folder_), std::move(call));
    if (!tree) return std::move(tree).error();
    step_to(std::move(*tree));
    return {};
}

Result<void> TrialMerges::pick(const ListedCommit& c) {
    if (c.parents.size() > 1) return {};
    // The current tree as a commit on the picked one's parent: merge-tree then finds that parent
    // as the merge base, as the pick takes it. A root commit's changes are since nothing.
    const ProgramArg tree = tree_;
    auto ours = commit_on(tree, c.parents);
    if (!ours) return std::move(ours).error();
    return merge_commits(*ours, c.commit, c.parents.empty());
}

Result<void> TrialMerges::revert(const ListedCommit& c) {
    if (c.parents.size() > 1) return {};
    // Both sides as commits on the reverted one, which is then the base: the current tree, and
    // its parent's tree (nothing for a root commit).
    std::optional<ObjectId> back;
    if (c.parents.empty()) {
        auto empty = run_git_id(RepoHandle::folder(folder_), GitCall({"mktree"}, env_, std::string()));
        if (!empty) return std::move(empty).error();
        back = std::move(*empty);
    }
    const ProgramArg tree = tree_;
    const ObjectId on[] = {c.commit};
    auto ours = commit_on(tree, on);
    if (!ours) return std::move(ours).error();
    auto theirs = back ? commit_on(*back, on) : commit_on(with_suffix(c.parents[0], "^{tree}"), on);
    if (!theirs) return std::move(theirs).error();
    return merge_commits(*ours, *theirs, false);
}

Result<void> TrialMerges::apply_stash(const ObjectId& entry) {
    // The entry's first parent is the commit it was made on: the base of its application. Its
    // other parents (the index, the untracked files) are no ancestors of the current tree.
    GitArgs a{"commit-tree", "--no-gpg-sign", "-m", "trial", "-p"};
    a.add(with_suffix(entry, "^1")).add(tree_);
    GitCall call(std::move(a), env_);
    call.env.insert(call.env.end(), kTrialIdentity.begin(), kTrialIdentity.end());
    auto ours = run_git_id(RepoHandle::folder(folder_), std::move(call));
    if (!ours) return std::move(ours).error();
    return merge_commits(*ours, entry, false);
}

Result<void> TrialMerges::replay(const ArgValue& onto, std::span<const ListedCommit> commits) {
    if (auto r = check_out(onto); !r) return r;
    for (const auto& c : commits) {
        if (auto r = pick(c); !r) return r;
    }
    return {};
}

std::vector<TreeWrites> TrialMerges::writes() const {
    // Each pair's changes, the header "<tree> <tree>" that Git prints before them aside.
    const auto listing = [](std::initializer_list<Lit> lits) {
        GitArgs a(lits);
        a.add("-r").add("--no-renames").add("--ignore-submodules=none").add("-z");
        return a;
    };
    std::vector<TreeWrites> out;
    if (first_) {
        GitArgs a = listing({"diff-tree"});
        a.add(first_->first).add(first_->second).end_of_options();
        out.push_back({std::move(a), WrittenSide::Result, std::nullopt, env_});
    }
    if (!pairs_.empty()) {
        GitArgs a = listing({"diff-tree", "--stdin", "--no-commit-id"});
        a.end_of_options();
        out.push_back({std::move(a), WrittenSide::Result, pairs_, env_});
    }
    return out;
}

Result<std::vector<ListedCommit>> list_commits(const fs::path& folder, const GitArgs& args,
                                               std::optional<std::string> input) {
    GitCall call(args);
    call.input = std::move(input);
    call.output = GitCall::Bytes;
    auto run = run_git(RepoHandle::folder(folder), std::move(call));
    if (!run) return std::move(run).error();
    std::vector<ListedCommit> out;
    for_each_line(run->out, [&](std::string_view line) {
        const auto ids = split_fields(trim_unicode(line), ' ');
        if (ids.empty()) return;
        auto commit = ObjectId::from_git(ids[0]);
        if (!commit) return;
        ListedCommit c{std::move(*commit), {}};
        for (std::size_t i = 1; i < ids.size(); ++i) {
            if (auto p = ObjectId::from_git(ids[i])) c.parents.push_back(std::move(*p));
        }
        out.push_back(std::move(c));
    });
    return out;
}

GitArgs replayed_commits_listing(const ArgValue& tip, const ArgValue& onto) {
    GitArgs a{"rev-list", "--parents", "--no-merges", "--reverse", "--topo-order"};
    a.add(tip).add("--not").add(onto).end_of_options();
    return a;
}

Result<OwnRepositories> own_repositories(const fs::path& folder) {
    auto outside = nested_repos_outside_index(folder);
    if (!outside) return std::move(outside).error();
    OwnRepositories own{std::move(*outside)};
    if (own.outside.empty()) {
        auto tracked = repository_in_tracked_folder(folder);
        if (!tracked) return std::move(tracked).error();
        own.in_tracked_folder = *tracked;
    }
    return own;
}

Result<std::optional<std::string>> tracked_folder_with_repository(const fs::path& folder) {
    GitCall call{"ls-tree", "-r", "-d", "-z", "--name-only", "HEAD"};
    // 128: no commit yet, so no folder either.
    call.accept = {0, 128};
    std::optional<std::string> found;
    const auto look_at = [&](std::string_view dir) {
        struct stat st;
        if (!found && !dir.empty() &&
            ::lstat((folder / fs::path(std::string(dir)) / ".git").c_str(), &st) == 0)
            found.emplace(dir);
    };
    auto run = run_git_fields(RepoHandle::folder(folder), std::move(call), look_at);
    if (!run) return std::move(run).error();
    return found;
}

Result<bool> repository_in_tracked_folder(const fs::path& folder) {
    auto found = tracked_folder_with_repository(folder);
    if (!found) return std::move(found).error();
    return found->has_value();
}

BackupResult<void> refuse_nested_repo_in_trial(
    const fs::path& folder, TrialStart start, const std::function<Result<void>(TrialMerges&)>& plan,
    std::span<const TreeWrites> also, std::span<const TreeWrites> fallback,
    std::span<const std::reference_wrapper<const ArgValue>> revisions) {
    auto trial = start == TrialStart::Head ? TrialMerges::from_commit(folder, ProgramArg::made_here("HEAD"))
                                           : TrialMerges::from_index(folder);
    std::vector<TreeWrites> writes;
    if (trial && plan(*trial)) {
        writes = trial->writes();
    } else {
        writes.assign(fallback.begin(), fallback.end());
    }
    writes.insert(writes.end(), also.begin(), also.end());
    return refuse_nested_repo_in_the_way(folder, writes, {}, revisions);
}

namespace {

// Names looked up by a view of a path's piece, without a copy of it.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using NameSet = std::unordered_set<std::string, NameHash, std::equal_to<>>;

void add_name(NameSet& set, std::string_view name) {
    if (!name.empty() && !set.contains(name)) set.emplace(name);
}

// The top-level folder a path lies in; empty for one at the top.
std::string_view top_folder(std::string_view path) {
    const auto slash = path.find('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// Where Git's rename detection could put a file of the replay's on or in a repository outside the
// index, which the commits' own listings can't show. A directory rename moves a folder below the
// top level (the top level always stays) with what is in it to where the other side of the step
// moved that folder's files; the names below the moved folder go along, the file's own among them.
// So a file lands on or in a repository only if a name below its path's top-level folder is a name
// on the repository's path, and, unless that is the top-level folder's name (a move to the top
// level), only if the repository's top-level folder holds files that a move there could follow: ones
// the replay writes or the index holds (files moved there earlier followed such files themselves).
// A file that the replay writes may be moved by any step after; one that the index holds only out
// of a top-level folder that the replay takes a path away from.
class MovedFilesLook {
  public:
    explicit MovedFilesLook(std::span<const std::string> repositories) : repositories_(repositories) {
        for (const auto& repo : repositories_)
            for (const auto name : split_fields(repo, '/')) add_name(names_, name);
    }

    // A path that a listing lists, written or taken away.
    void listed(std::string_view path, bool written) {
        if (!written) {
            add_name(emptied_, top_folder(path));
            return;
        }
        add_name(filled_, top_folder(path));
        note_names(path);
    }

    // Whether the index must be read before the answer is known.
    bool asks_index() const { return !names_.empty() && !lands() && (!hits_.empty() || !emptied_.empty()); }

    // A path the index holds.
    void held(std::string_view path) {
        const auto top = top_folder(path);
        add_name(filled_, top);
        if (emptied_.contains(top)) note_names(path);
    }

    // Whether a moved file can land on or in one of the repositories.
    bool lands() const { return landing() != nullptr; }

    // The first repository a moved file can land on or in, nothing when there is none.
    const std::string* landing() const {
        for (const auto& repo : repositories_) {
            const auto parts = split_fields(repo, '/');
            if (parts.empty()) continue;
            if (hits_.contains(parts[0])) return &repo;
            if (!filled_.contains(parts[0])) continue;
            for (const auto name : parts)
                if (hits_.contains(name)) return &repo;
        }
        return nullptr;
    }

  private:
    // The names below the path's top-level folder that are names on a repository's path.
    void note_names(std::string_view path) {
        for (auto slash = path.find('/'); slash != std::string_view::npos;) {
            const auto next = path.find('/', slash + 1);
            const auto name =
                path.substr(slash + 1, next == std::string_view::npos ? next : next - slash - 1);
            if (names_.contains(name)) add_name(hits_, name);
            slash = next;
        }
    }

    std::span<const std::string> repositories_;
    NameSet names_;    // every name on a repository's path
    NameSet hits_;     // those of them below a written or moved path's top-level folder
    NameSet filled_;   // top-level folders that the replay writes in or the index holds files in
    NameSet emptied_;  // top-level folders that the replay takes a path away from
};

// Hands `look` every path the index of `folder` holds. One Git run, its listing looked at as it
// arrives and never held.
Result<void> read_index_paths(const fs::path& folder, MovedFilesLook& look) {
    GitCall call{"ls-files", "-z"};
    // As long as the index is: nothing of it is kept.
    call.max_output = std::size_t{1} << 32;
    const auto look_at = [&](std::string_view path) { look.held(path); };
    auto run = run_git_fields(RepoHandle::folder(folder), std::move(call), look_at);
    if (!run) return std::move(run).error();
    return {};
}

}  // namespace

BackupResult<void> refuse_nested_repo_in_replay(
    const fs::path& folder, TrialStart start, const std::function<Result<void>(TrialMerges&)>& plan,
    std::span<const TreeWrites> listings, std::span<const TreeWrites> also,
    std::span<const std::reference_wrapper<const ArgValue>> revisions, const OwnRepositories* own,
    TrialCovers covers) {
    std::optional<OwnRepositories> asked;
    if (!own) {
        auto found = own_repositories(folder);
        if (!found) return std::move(found).error();
        own = &asked.emplace(std::move(*found));
    }
    if (!own->any()) return {};
    MovedFilesLook look(own->outside);
    const WrittenPathSeen seen = [&](std::string_view path, bool written) { look.listed(path, written); };
    std::vector<TreeWrites> writes(listings.begin(), listings.end());
    writes.insert(writes.end(), also.begin(), also.end());
    if (auto r = refuse_nested_repo_in_the_way(folder, writes, {}, revisions, seen); !r) return r;
    if (look.asks_index()) {
        if (auto r = read_index_paths(folder, look); !r) return std::move(r).error();
    }
    const std::string* landing = look.landing();
    if (!landing) return {};
    if (covers == TrialCovers::NotAll) return nested_repository_in_the_way_error(*landing);
    return refuse_nested_repo_in_trial(folder, start, plan, {}, {}, revisions);
}

BackupResult<void> refuse_nested_repo_in_picks(const fs::path& folder, const ArgValue& revisions,
                                               WrittenSide side) {
    // The walk Git's pick and revert make of their argument: a commit alone is not walked, a range
    // (any revision that excludes) is, a pick's oldest first. Git stops at a merge it is given no
    // parent for, writing nothing of it.
    GitArgs args{"rev-list", "--parents", "--no-merges", "--no-walk=unsorted"};
    args.add_if(side == WrittenSide::Result, "--reverse").add(revisions).end_of_options();
    const TreeWrites fallback[] = {picked_commits_writes(revisions, side)};
    const std::reference_wrapper<const ArgValue> named[] = {revisions};
    auto commits = list_commits(folder, args);
    if (!commits) return refuse_nested_repo_in_the_way(folder, fallback, {}, named);
    if (commits->empty()) return {};
    const auto plan = [&](TrialMerges& trial) -> Result<void> {
        for (const auto& c : *commits) {
            auto step = side == WrittenSide::Result ? trial.pick(c) : trial.revert(c);
            if (!step) return step;
        }
        return {};
    };
    if (commits->size() > 1)
        return refuse_nested_repo_in_replay(folder, TrialStart::Head, plan, fallback, {}, named);
    return refuse_nested_repo_in_trial(folder, TrialStart::Head, plan, {}, fallback, named);
}

}  // namespace lb
