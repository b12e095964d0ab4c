// Git Flow: configuration, status, init, start and finish.
#include "src/git/flow/flow.h"

#include <filesystem>
#include <functional>
#include <utility>

#include "src/base/files.h"
#include "src/git/backup/backup.h"
#include "src/git/backup/merge_settings.h"
#include "src/git/backup/submodule_writes.h"
#include "src/git/backup/trial_merges.h"
#include "src/git/process/git_folders.h"
#include "src/git/process/guard.h"
#include "src/git/process/repo_reads.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"
#include "src/git/state/conflict_state.h"

namespace lb {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotInitialized = "Git Flow is not initialized";
constexpr std::string_view kSameBranches = "main and develop must be different branches";
constexpr std::string_view kDirty = "commit or stash your changes before finishing";
constexpr std::string_view kInvalidTag = "invalid tag name";
constexpr std::string_view kBackupOp = "gitflow-finish";

GitCommandError refusal(std::string message, std::string_view repo_id) {
    return with_repo_id(invalid_argument_error(message), repo_id);
}

// What a finish says of an operation in progress that holds changes: which one, and what to do.
std::string in_progress_text(ConflictOperation op) {
    std::string_view what = "a merge";
    switch (op) {
        case ConflictOperation::rebase:
            what = "a rebase";
            break;
        case ConflictOperation::cherry_pick:
            what = "a cherry-pick";
            break;
        case ConflictOperation::revert:
            what = "a revert";
            break;
        case ConflictOperation::merge:
        case ConflictOperation::stash:
            break;
    }
    return std::string(what) + " is in progress; continue or abort it, then finish again";
}

bool has_unicode_space(std::string_view s) {
    std::size_t at = 0;
    std::size_t len = 0;
    return find_unicode_space(s, at, len);
}

std::string_view prefix_of(const GitFlowConfig& c, FlowKind kind) {
    switch (kind) {
        case FlowKind::feature:
            return c.feature;
        case FlowKind::release:
            return c.release;
        case FlowKind::hotfix:
            return c.hotfix;
    }
    return c.feature;
}

// A branch name from the configuration, or made of its prefix and a checked name, as Git may take
// it: no option, nothing Git would read as another revision. None for any other text.
std::optional<CheckedName> flow_branch(std::string_view name) {
    if (name.empty() || name.front() == '-') return std::nullopt;
    auto b = require_branch_name(name, "branch", "branch");
    if (!b) return std::nullopt;
    return std::move(*b);
}

std::optional<std::string> commit_of(const RepoHandle& repo, GitCall call) {
    auto r = run_git(repo, std::move(call));
    if (!r) return std::nullopt;
    return std::string(trim_unicode(r->out));
}

// The commit that the reference `prefix` + `name` names, or none.
std::optional<std::string> commit_of(const RepoHandle& repo, Lit prefix, const CheckedName& name) {
    GitCall call{"rev-parse", "--verify", "-q"};
    call.args.join(prefix, name, "^{commit}");
    return commit_of(repo, std::move(call));
}

// What the finish needs to know of a local branch before it changes anything.
struct BranchFacts {
    bool exists = false;
    std::string tip;
    std::string other_worktree;  // another worktree that has it checked out; empty when none
    std::string upstream;        // the full name of its upstream; empty when none
    std::string upstream_short;
};

struct FinishBranches {
    BranchFacts branch;
    BranchFacts master;
    BranchFacts develop;
};

// The flow branch, the main branch and (when its name is one) the development branch, read in one
// run. A pattern also lists the references below it; only the branch itself counts.
Result<FinishBranches> finish_branches(const RepoHandle& repo, const CheckedName& branch,
                                       const CheckedName& master, const CheckedName* develop) {
    GitArgs a{"for-each-ref"};
    a.option("--format=",
             "%(refname)%00%(objectname)%00%(HEAD)%00%(worktreepath)%00%(upstream)%00%(upstream:short)%00");
    a.join("refs/heads/", branch).join("refs/heads/", master);
    if (develop) a.join("refs/heads/", *develop);
    auto listed = run_git(repo, std::move(a));
    if (!listed) return std::move(listed).error();
    FinishBranches found;
    const std::pair<const CheckedName*, BranchFacts*> wanted[] = {
        {&branch, &found.branch}, {&master, &found.master}, {develop, &found.develop}};
    NulFields fields(listed->out);
    while (auto ref = fields.next()) {
        std::string_view name = *ref;
        if (name.starts_with('\n')) name.remove_prefix(1);
        std::string_view rest[5];
        for (auto& field : rest) field = fields.next().value_or(std::string_view());
        if (!name.starts_with("refs/heads/")) continue;
        name.remove_prefix(std::string_view("refs/heads/").size());
        for (const auto& [wanted_name, facts] : wanted) {
            if (!wanted_name || wanted_name->view() != name) continue;
            facts->exists = true;
            facts->tip = std::string(rest[0]);
            // Git marks the branch this worktree has checked out; any other path is another's.
            if (rest[1] != "*") facts->other_worktree = std::string(rest[2]);
            facts->upstream = std::string(rest[3]);
            facts->upstream_short = std::string(rest[4]);
        }
    }
    return found;
}

// What stands at a tag's reference before the finish makes it.
struct TagFacts {
    bool exists = false;
    std::string in_the_way;  // a tag whose reference holds the folder the tag needs, or the reverse
};

// One run that lists the tag's reference, the references below it and those of the folders above
// it: Git can't make a tag where another one's reference is a folder on its path, or the reverse.
Result<TagFacts> tag_facts(const RepoHandle& repo, const CheckedName& tag) {
    GitArgs a{"for-each-ref", "--format=%(refname)"};
    a.join("refs/tags/", tag);
    const std::string& name = tag.str();
    for (auto slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
        a.add(ProgramArg::made_here("refs/tags/" + name.substr(0, slash)));
    auto listed = run_git(repo, std::move(a));
    if (!listed) return std::move(listed).error();
    const std::string ref = "refs/tags/" + name;
    TagFacts facts;
    for_each_line(listed->out, [&](std::string_view line) {
        if (line == ref) {
            facts.exists = true;
            return;
        }
        const bool below = line.size() > ref.size() && line.starts_with(ref) && line[ref.size()] == '/';
        const bool above = ref.size() > line.size() && ref.starts_with(line) && ref[line.size()] == '/';
        if ((below || above) && facts.in_the_way.empty())
            facts.in_the_way = std::string(line.substr(std::string_view("refs/tags/").size()));
    });
    return facts;
}

// Whether commit `ancestor` is reachable from `descendant` (an id, or a full reference name read
// from Git); none when Git can't tell (a name that names no commit).
std::optional<bool> is_ancestor(const RepoHandle& repo, std::string_view ancestor,
                                std::string_view descendant) {
    const auto id = ObjectId::from_git(ancestor);
    if (!id) return std::nullopt;
    GitCall call{"merge-base", "--is-ancestor"};
    call.args.add(*id).add(ProgramArg::made_here(std::string(descendant)));
    call.accept = {0, 1};
    auto r = run_git(repo, std::move(call));
    if (!r) return std::nullopt;
    return r->exit_code == 0;
}

// Whether "rebase <onto> <branch>" gives the branch at `tip` new commits. Git leaves the branch as
// it is only where `onto` stands on its line of first parents with no merge above it; anywhere else
// it replays the branch's commits on `onto`, a merge's own too without the merge. The rare replay
// that ends on commits the branch had (where it can keep each as it is, or drops them all) counts
// too: only the replay itself could tell it. None when Git can't tell.
std::optional<bool> rebase_rewrites(const RepoHandle& repo, std::string_view tip, std::string_view onto) {
    const auto based = is_ancestor(repo, onto, tip);
    if (!based) return std::nullopt;
    if (!*based) return true;
    const auto tip_id = ObjectId::from_git(tip);
    const auto onto_id = ObjectId::from_git(onto);
    if (!tip_id || !onto_id) return std::nullopt;
    GitArgs a{"rev-list", "--first-parent", "--merges", "--max-count=1"};
    a.add(*tip_id).join("^", *onto_id).end_of_options();
    auto merges = run_git(repo, std::move(a));
    if (!merges) return std::nullopt;
    return !trim_unicode(merges->out).empty();
}

GitCommandError worktree_refusal(std::string_view branch, std::string_view worktree,
                                 std::string_view repo_id) {
    return refusal("branch " + std::string(branch) + " is checked out in the worktree at " +
                       std::string(worktree) + "; switch that worktree to another branch before finishing",
                   repo_id);
}

// A state file of a Git folder as Git reads it: whole, its line ends at the end removed. None when
// it can't be read or nothing is left. Git writes a name or a path there: anything larger, or
// anything but a regular file (a FIFO would hold the finish), is no state of Git's.
std::optional<std::string> state_file(const fs::path& p) {
    constexpr std::size_t kMaxStateFile = std::size_t{1} << 16;
    auto read = read_own_file(p, kMaxStateFile);
    if (!read || !*read) return std::nullopt;
    std::string text = std::move(**read);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.empty()) return std::nullopt;
    return text;
}

// The references that a stopped "rebase --update-refs" moves when it ends, from its "update-refs"
// file: a reference's full name, then its id before and after, a line each. Git takes none from a
// file that breaks that pattern anywhere.
std::vector<std::string> refs_updated_by_rebase(const fs::path& p) {
    // Three lines for each branch the rebase passes: the file grows with the branches, not the
    // commits.
    constexpr std::size_t kMaxUpdateRefs = std::size_t{1} << 24;
    auto read = read_own_file(p, kMaxUpdateRefs);
    if (!read || !*read) return {};
    std::vector<std::string_view> lines;
    std::string_view rest = **read;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    const auto is_id = [](std::string_view line) {
        constexpr std::size_t kShortestId = 40;
        return line.size() >= kShortestId && is_hex(line.substr(0, kShortestId));
    };
    std::vector<std::string> refs;
    if (lines.size() % 3 != 0) return refs;
    for (std::size_t i = 0; i < lines.size(); i += 3) {
        if (!is_id(lines[i + 1]) || !is_id(lines[i + 2])) return {};
        refs.emplace_back(lines[i]);
    }
    return refs;
}

// A branch that a worktree is rebasing or bisecting, or that its rebase moves when it ends. Git
// refuses to delete it whatever that worktree's HEAD is. Its checkout in another worktree (and a
// rebase of it) Git refuses only while that HEAD is detached, as it is while the rebase or bisect
// runs: that is when the end of the rebase or bisect goes back to the branch (a rebase writes it).
struct BranchInUse {
    std::string branch;
    std::string worktree;
    bool bisected = false;
    bool detached = false;  // the worktree's HEAD
    bool updated = false;   // one of the branches a rebase of another one moves when it ends
};

// What each worktree's own Git folder says of its rebase and bisect, as Git reads it: the main
// worktree's is the shared folder, a linked one's is "worktrees/<id>" in it, named by the path in
// its "gitdir" file (without one Git knows no worktree there).
Result<std::vector<BranchInUse>> branches_rebased_or_bisected(const RepoHandle& repo) {
    fs::path common;
    if (auto folders = git_folders_of(repo.path)) {
        common = std::move(folders->common_dir);
    } else {
        auto shared = rev_parse_git_path(repo, "worktrees");
        if (!shared) return std::move(shared).error();
        common = shared->parent_path();
    }
    const auto without_dot_git = [](std::string path) {
        if (path.ends_with("/.git")) path.resize(path.size() - 5);
        return path;
    };
    std::vector<std::pair<fs::path, std::string>> worktrees;  // Git folder, worktree path
    std::error_code ec;
    const fs::path real = fs::canonical(common, ec);
    worktrees.emplace_back(common, without_dot_git(ec ? common.string() : real.string()));
    for (fs::directory_iterator it(common / "worktrees", ec), end; !ec && it != end; it.increment(ec)) {
        auto gitdir = state_file(it->path() / "gitdir");
        if (!gitdir) continue;
        while (!gitdir->empty() && is_ascii_space(gitdir->back())) gitdir->pop_back();
        worktrees.emplace_back(it->path(), without_dot_git(std::move(*gitdir)));
    }
    constexpr std::string_view kHeads = "refs/heads/";
    std::vector<BranchInUse> found;
    for (const auto& [dir, path] : worktrees) {
        const auto head = state_file(dir / "HEAD");
        const bool detached = head && !head->starts_with("ref:");
        std::optional<std::string> rebased;
        if (path_exists(dir / "rebase-apply")) {
            // An "am" keeps its state there too, and rebases nothing.
            if (!path_exists(dir / "rebase-apply" / "applying"))
                rebased = state_file(dir / "rebase-apply" / "head-name");
        } else if (path_exists(dir / "rebase-merge")) {
            rebased = state_file(dir / "rebase-merge" / "head-name");
        }
        if (rebased && rebased->starts_with(kHeads))
            found.push_back({rebased->substr(kHeads.size()), path, false, detached, false});
        // Git reads this list apart from the rebase's state above.
        for (auto& ref : refs_updated_by_rebase(dir / "rebase-merge" / "update-refs")) {
            if (ref.starts_with(kHeads))
                found.push_back({ref.substr(kHeads.size()), path, false, detached, true});
        }
        if (!path_exists(dir / "BISECT_LOG")) continue;
        // A bisect names the branch it started from short, or by its full reference; a commit it
        // started from is no branch.
        auto start = state_file(dir / "BISECT_START");
        if (!start) continue;
        if (start->starts_with(kHeads)) {
            start->erase(0, kHeads.size());
        } else if (start->starts_with("refs/") ||
                   ((start->size() == 40 || start->size() == 64) && ObjectId::from_git(*start))) {
            continue;
        }
        found.push_back({std::move(*start), path, true, detached, false});
    }
    return found;
}

GitCommandError in_use_refusal(const BranchInUse& b, std::string_view repo_id) {
    if (b.bisected)
        return refusal("branch " + b.branch + " is being bisected in the worktree at " + b.worktree +
                           "; end that bisect before finishing",
                       repo_id);
    return refusal("branch " + b.branch + " is being rebased in the worktree at " + b.worktree +
                       "; continue or abort that rebase before finishing",
                   repo_id);
}

Result<std::string> trimmed_name(const std::string& name) {
    if (is_blank(name)) return std::string();
    if (auto r = reject_dash_prefixed(name, "Name"); !r) return std::move(r).error();
    return name;
}

// A checkout that refuses to write over ignored files (branch checkout does the same): Git names
// them, and they stay as they are.
Result<void> checkout(const RepoHandle& repo, const CheckedName& branch) {
    GitArgs a{"checkout", "--no-overwrite-ignore"};
    a.add(branch);
    a.end_of_options();
    if (auto r = run_git(repo, std::move(a)); !r) return std::move(r).error();
    return {};
}

// Git's merge and rebase write over ignored files that the branches they bring in track, whatever
// they are told: those files, and any untracked one in the way, are kept in a backup first.
Result<void> keep_files_in_the_way(
    const RepoHandle& repo, std::initializer_list<std::reference_wrapper<const CheckedName>> branches) {
    std::vector<std::string> in_the_way;
    for (const CheckedName& branch : branches) {
        auto tip = commit_of(repo, "refs/heads/", branch);
        const auto id = tip ? ObjectId::from_git(*tip) : std::nullopt;
        if (!id) return refusal("branch " + branch.str() + " does not exist", repo.repo_id);
        auto found = untracked_in_the_way(repo.path, *id);
        if (!found)
            return with_repo_id(backup_failed_error(kBackupOp, std::move(found).error()), repo.repo_id);
        in_the_way.insert(in_the_way.end(), found->begin(), found->end());
    }
    if (in_the_way.empty()) return {};
    const std::span<const std::string> kept(in_the_way);
    if (auto b = take_safety_backup(repo.path, kBackupOp, kept, kept); !b)
        return with_repo_id(std::move(b).error(), repo.repo_id);
    return {};
}

// Every checkout, merge and replay of a finish, made as Git makes them in a trial from the start:
// Git deletes a folder in their way that holds a repository of the user's own (an ignored one only
// in a rebase; one whose files are all tracked in any of them), wherever its rename detection puts
// a file. Such a repository refuses the finish before its first change. Looked at only when a
// repository of the user's own is there at all.
Result<void> refuse_nested_repo_in_finish(const RepoHandle& repo, const FlowFinishArgs& args,
                                          const CheckedName& branch, const CheckedName& master,
                                          const CheckedName& develop) {
    const auto failed = [&](GitCommandError e) {
        return with_repo_id(backup_failed_error(kBackupOp, std::move(e)), repo.repo_id);
    };
    auto own = own_repositories(repo.path);
    if (!own) return failed(std::move(own).error());
    const bool present = own->any();
    auto follow = submodules_follow_checkouts(repo.path);
    if (!follow) return failed(std::move(follow).error());
    if (!present && !*follow) return {};
    const auto tip = ProgramArg::made_here("refs/heads/" + branch.str());
    const auto trunk = ProgramArg::made_here("refs/heads/" + master.str());
    const auto dev = ProgramArg::made_here("refs/heads/" + develop.str());
    const std::reference_wrapper<const ArgValue> excluded[] = {dev};
    std::vector<TreeWrites> fallback{whole_tree_writes(dev), whole_tree_writes(tip)};
    if (args.kind != FlowKind::feature) fallback.push_back(whole_tree_writes(trunk));
    std::optional<std::vector<ListedCommit>> replayed;
    if (present && args.kind == FlowKind::feature && args.rebase) {
        fallback.push_back(range_writes(tip, excluded, WrittenSide::Result, RangeMerges::Left));
        auto listed = list_commits(repo.path, replayed_commits_listing(tip, dev));
        if (!listed) return failed(std::move(listed).error());
        replayed = std::move(*listed);
    }
    const auto plan = [&](TrialMerges& trial) -> Result<void> {
        const auto merge_into = [&](const ArgValue& target) -> Result<void> {
            if (auto r = trial.check_out(target); !r) return r;
            return trial.merge(target, tip);
        };
        if (args.kind != FlowKind::feature) {
            if (auto r = merge_into(trunk); !r) return r;
            return merge_into(dev);
        }
        if (!replayed) return merge_into(dev);
        // The rebase checks the branch out, then the new base, and replays the branch's commits on
        // it; the merge into the development branch then checks that out again and puts the
        // replayed tree back.
        if (auto r = trial.check_out(tip); !r) return r;
        if (auto r = trial.replay(dev, *replayed); !r) return r;
        const ProgramArg rebased = trial.tree();
        if (auto r = trial.check_out(dev); !r) return r;
        return trial.check_out(rebased);
    };
    if (present) {
        // Merges (and a replay) with a strategy the trial can't take are refused.
        std::vector<std::string> into{develop.str()};
        if (args.kind != FlowKind::feature) into.push_back(master.str());
        const MergeRun merges{GitMerging::Merge, std::move(into)};
        if (auto r = refuse_nested_repo_beyond_trial(repo.path, merges, &*own); !r)
            return failed(std::move(r).error());
        // A replay of many commits is made only where it could write elsewhere than its commits say.
        auto r =
            replayed && replayed->size() > 1
                ? refuse_nested_repo_in_replay(repo.path, TrialStart::Head, plan, fallback, {}, {}, &*own)
                : refuse_nested_repo_in_trial(repo.path, TrialStart::Head, plan, {}, fallback);
        if (!r) return failed(std::move(r).error());
    }
    // Under "submodule.recurse" each checkout moves the submodules whose recorded commits it changes.
    if (!*follow) return {};
    const auto checkouts = [&]() -> BackupResult<std::vector<TreeWrites>> {
        std::vector<TreeWrites> out{whole_tree_writes(dev)};
        if (args.kind != FlowKind::feature) out.push_back(whole_tree_writes(trunk));
        if (args.rebase) out.push_back(whole_tree_writes(tip));
        return out;
    };
    if (auto r = refuse_nested_repo_in_switched_submodules(repo.path, checkouts); !r)
        return failed(std::move(r).error());
    return {};
}

// The target is checked out by its short name, which Git takes for the branch before any tag (a
// full reference would detach HEAD); the branch is merged by its full reference, which a tag of its
// name can't stand for.
Result<void> merge_into(const RepoHandle& repo, const CheckedName& target, const CheckedName& branch) {
    if (auto r = checkout(repo, target); !r) return r;
    if (auto r = keep_files_in_the_way(repo, {branch}); !r) return r;
    const std::string message = "Merge branch '" + branch.str() + "' into " + target.str();
    auto merged =
        run_git(repo, flow_merge_args(message, ProgramArg::made_here("refs/heads/" + branch.str())));
    if (merged) return {};
    // Only a merge Git left in progress is the user's to resolve; any other failure (an ignored
    // or untracked file in the way, a refusal) is Git's own error. A merge left without unmerged
    // paths stopped before its commit (a hook, or Git cut short): it is the user's to commit.
    if (detect_conflict_operation(repo) == ConflictOperation::merge) {
        auto unmerged = list_conflicted_paths(repo);
        if (unmerged && unmerged->empty()) {
            auto e =
                git_error(ErrorCode::GitCommandFailed,
                          "merging " + branch.str() + " into " + target.str() +
                              " stopped before it made its commit; continue (commit) or abort that merge, "
                              "then finish again");
            e.git_stderr = std::move(merged).error().git_stderr;
            return with_repo_id(std::move(e), repo.repo_id);
        }
        auto e =
            git_error(ErrorCode::GitCommandFailed, "merging " + branch.str() + " into " + target.str() +
                                                       " stopped on conflicts; resolve them, commit, then "
                                                       "finish again");
        return with_repo_id(std::move(e), repo.repo_id);
    }
    return std::move(merged).error();
}

}  // namespace

// ---- Configuration ----

GitFlowConfig gitflow_config_default() {
    return GitFlowConfig{"main", "develop", "feature/", "release/", "hotfix/", ""};
}

Result<std::optional<std::string>> gitflow_config_value(const RepoHandle& repo, Lit key) {
    // Taking a failure for an unset key would put a default in the setting's place (a release
    // tagged without its prefix). The value as written: a branch's name may end in white space,
    // which names another branch than the name without it (and such a name is refused where it is
    // used).
    GitArgs a{"config", "--get"};
    return read_config_value(repo, std::move(a.add(key)));
}

Result<std::optional<GitFlowConfig>> load_gitflow_config(const RepoHandle& repo) {
    using Loaded = std::optional<GitFlowConfig>;
    auto master = gitflow_config_value(repo, "gitflow.branch.master");
    if (!master) return std::move(master).error();
    if (!*master) return Loaded{};
    auto develop = gitflow_config_value(repo, "gitflow.branch.develop");
    if (!develop) return std::move(develop).error();
    if (!*develop) return Loaded{};
    GitFlowConfig c = gitflow_config_default();
    c.master = std::move(**master);
    c.develop = std::move(**develop);
    struct Prefix {
        Lit key;
        std::string* field;
    };
    const Prefix prefixes[] = {{"gitflow.prefix.feature", &c.feature},
                               {"gitflow.prefix.release", &c.release},
                               {"gitflow.prefix.hotfix", &c.hotfix}};
    for (const auto& [key, field] : prefixes) {
        auto v = gitflow_config_value(repo, key);
        if (!v) return std::move(v).error();
        if (*v) *field = std::move(**v);
    }
    auto tag = gitflow_config_value(repo, "gitflow.prefix.versiontag");
    if (!tag) return std::move(tag).error();
    c.version_tag = tag->value_or("");
    return Loaded{std::move(c)};
}

Result<bool> local_branch_exists(const RepoHandle& repo, std::string_view name) {
    const auto branch = flow_branch(name);
    if (!branch) return false;  // no branch can bear that name
    GitCall call{"rev-parse", "--verify", "-q"};
    call.args.join("refs/heads/", *branch);
    // 1 is Git's quiet "no such branch"; a repository Git can't read is no answer at all.
    call.accept = {0, 1};
    auto r = run_git(repo, std::move(call));
    if (!r) return std::move(r).error();
    return r->exit_code == 0;
}

namespace {

// Refuses with "branch {name} does not exist" where no local branch bears the name.
Result<void> require_local_branch(const RepoHandle& repo, const std::string& name) {
    auto exists = local_branch_exists(repo, name);
    if (!exists) return std::move(exists).error();
    if (!*exists) return refusal("branch " + name + " does not exist", repo.repo_id);
    return {};
}

}  // namespace

bool flow_branch_name_ok(std::string_view name) {
    return flow_branch(name).has_value();
}

Result<GitFlowStatusResponse> flow_status(const RepoHandle& repo, const GitFlowRequest&) {
    auto loaded = load_gitflow_config(repo);
    if (!loaded) return std::move(loaded).error();
    if (*loaded) return GitFlowStatusResponse{repo.repo_id, true, std::move(**loaded)};
    GitFlowConfig c = gitflow_config_default();
    auto main = local_branch_exists(repo, "main");
    if (!main) return std::move(main).error();
    if (!*main) {
        auto master = local_branch_exists(repo, "master");
        if (!master) return std::move(master).error();
        if (*master) c.master = "master";
    }
    return GitFlowStatusResponse{repo.repo_id, false, std::move(c)};
}

Result<OkResponse> flow_init(const RepoHandle& repo, const GitFlowInitRequest& req) {
    const GitFlowConfig& c = req.config;
    const auto master = flow_branch(c.master);
    if (!master) return refusal("invalid branch name: " + c.master, repo.repo_id);
    const auto develop = flow_branch(c.develop);
    if (!develop) return refusal("invalid branch name: " + c.develop, repo.repo_id);
    if (c.master == c.develop) return refusal(std::string(kSameBranches), repo.repo_id);
    for (const auto* prefix : {&c.feature, &c.release, &c.hotfix, &c.version_tag}) {
        if (prefix->empty()) continue;
        // A line break is white space too: no value written below can carry one.
        if (prefix->front() == '-' || has_unicode_space(*prefix))
            return refusal("invalid prefix: " + *prefix, repo.repo_id);
    }
    if (auto ok = require_local_branch(repo, c.master); !ok) return std::move(ok).error();
    auto develop_exists = local_branch_exists(repo, c.develop);
    if (!develop_exists) return std::move(develop_exists).error();
    if (!*develop_exists) {
        GitArgs a{"branch"};
        a.end_of_options();
        a.add(*develop).add(*master);
        if (auto r = run_git(repo, std::move(a)); !r) return std::move(r).error();
    }
    // Each value passed the checks above: a branch name, or a prefix that is empty or holds no
    // white space and no leading "-".
    const auto write = [&](Lit key, const std::string& value) -> Result<void> {
        GitArgs a{"config", "--local"};
        a.add(key);
        if (value.empty()) {
            a.add("");
        } else {
            auto checked = require_arg(value, "value");
            if (!checked) return with_repo_id(std::move(checked).error(), repo.repo_id);
            a.add(*checked);
        }
        if (auto r = run_git(repo, std::move(a)); !r) return std::move(r).error();
        return {};
    };
    if (auto r = write("gitflow.branch.master", c.master); !r) return std::move(r).error();
    if (auto r = write("gitflow.branch.develop", c.develop); !r) return std::move(r).error();
    if (auto r = write("gitflow.prefix.feature", c.feature); !r) return std::move(r).error();
    if (auto r = write("gitflow.prefix.release", c.release); !r) return std::move(r).error();
    if (auto r = write("gitflow.prefix.hotfix", c.hotfix); !r) return std::move(r).error();
    if (auto r = write("gitflow.prefix.versiontag", c.version_tag); !r) return std::move(r).error();
    return OkResponse{repo.repo_id, true};
}

// ---- Start and finish ----

GitArgs flow_merge_args(std::string_view message, const ArgValue& branch) {
    GitArgs a{"merge", "--no-ff", "--no-overwrite-ignore"};
    a.option("--message=", message);
    a.end_of_options();
    a.add(branch);
    return a;
}

Result<Prepared<FlowStartArgs>> check_flow_start(App& app, const GitFlowStartRequest& req) {
    auto name = trimmed_name(req.name);
    if (!name) return std::move(name).error();
    return in_repo(app, req.repo_id, FlowStartArgs{req.kind, std::move(*name)});
}

Result<OkResponse> flow_start(const RepoHandle& repo, FlowStartArgs args) {
    auto loaded = load_gitflow_config(repo);
    if (!loaded) return std::move(loaded).error();
    if (!*loaded) return refusal(std::string(kNotInitialized), repo.repo_id);
    const GitFlowConfig* c = &**loaded;
    const std::string branch = std::string(prefix_of(*c, args.kind)) + args.name;
    const auto new_branch = args.name.empty() ? std::nullopt : flow_branch(branch);
    if (!new_branch) return refusal("invalid branch name: " + branch, repo.repo_id);
    const std::string& base = args.kind == FlowKind::hotfix ? c->master : c->develop;
    const auto base_branch = flow_branch(base);
    if (!base_branch) return refusal("branch " + base + " does not exist", repo.repo_id);
    if (auto ok = require_local_branch(repo, base); !ok) return std::move(ok).error();
    // The base by its full reference: a tag of its name would otherwise make Git's checkout refuse.
    GitArgs a{"checkout", "--no-overwrite-ignore", "-b"};
    a.add(*new_branch).join("refs/heads/", *base_branch);
    a.end_of_options();
    if (auto r = run_git(repo, std::move(a)); !r) return std::move(r).error();
    return OkResponse{repo.repo_id, true};
}

Result<Prepared<FlowFinishArgs>> check_flow_finish(App& app, const GitFlowFinishRequest& req) {
    auto name = trimmed_name(req.name);
    if (!name) return std::move(name).error();
    FlowFinishArgs args{req.kind, std::move(*name), req.delete_branch, req.rebase, std::nullopt};
    // As sent, as a tag's message is (Git cleans it up itself); white space alone is none.
    if (req.tag_message && !is_blank(*req.tag_message)) args.tag_message = *req.tag_message;
    return in_repo(app, req.repo_id, std::move(args));
}

Result<OkResponse> flow_finish(const RepoHandle& repo, FlowFinishArgs args) {
    auto loaded = load_gitflow_config(repo);
    if (!loaded) return std::move(loaded).error();
    if (!*loaded) return refusal(std::string(kNotInitialized), repo.repo_id);
    const GitFlowConfig* c = &**loaded;
    const std::string branch = std::string(prefix_of(*c, args.kind)) + args.name;
    const auto finished = args.name.empty() ? std::nullopt : flow_branch(branch);
    if (!finished) return refusal("branch " + branch + " does not exist", repo.repo_id);
    if (auto ok = require_local_branch(repo, branch); !ok) return std::move(ok).error();
    const auto master = flow_branch(c->master);
    if (!master) return refusal("branch " + c->master + " does not exist", repo.repo_id);
    const auto develop = flow_branch(c->develop);
    auto branches = finish_branches(repo, *finished, *master, develop ? &*develop : nullptr);
    if (!branches) return std::move(branches).error();
    if (!branches->master.exists) return refusal("branch " + c->master + " does not exist", repo.repo_id);
    if (!develop || !branches->develop.exists)
        return refusal("branch " + c->develop + " does not exist", repo.repo_id);

    auto status = run_git(repo, GitCall{"status", "--porcelain", "--untracked-files=no"});
    if (!status) return std::move(status).error();
    if (!trim_unicode(status->out).empty()) {
        // Changes that an operation Git left half made holds (a merge or rebase of a finish cut
        // short, or stopped) are none of the user's to commit or stash: that operation is what is
        // left.
        if (auto op = detect_conflict_operation(repo)) return refusal(in_progress_text(*op), repo.repo_id);
        return refusal(std::string(kDirty), repo.repo_id);
    }

    // Every refusal that the state before the first change decides comes first: past that point
    // only Git can stop the finish (a conflict, a file in the way, a hook, a failed signing).
    // The development branch is checked out when the finish deletes, which Git refuses; the main
    // branch Git would delete, and leave Git Flow without it.
    if (args.delete_branch && (branch == c->develop || branch == c->master))
        return refusal("branch " + branch + " is the " + (branch == c->develop ? "development" : "main") +
                           " branch; finish without deleting the branch",
                       repo.repo_id);
    const std::string tag = c->version_tag + args.name;
    std::optional<CheckedName> tag_name;
    bool make_tag = false;
    if (args.kind != FlowKind::feature) {
        // Git judges the tag's name; one that would read as an option does not reach it.
        auto checked_tag = require_arg(tag, "tag name");
        if (!checked_tag) return refusal(std::string(kInvalidTag), repo.repo_id);
        tag_name = std::move(*checked_tag);
        GitCall format{"check-ref-format"};
        format.args.join("refs/tags/", *tag_name);
        if (!run_git(repo, std::move(format))) return refusal(std::string(kInvalidTag), repo.repo_id);
        auto tag_at = tag_facts(repo, *tag_name);
        if (!tag_at) return std::move(tag_at).error();
        if (!tag_at->in_the_way.empty())
            return refusal("tag " + tag + " can't be made while tag " + tag_at->in_the_way + " exists",
                           repo.repo_id);
        // An existing tag is kept only where a finish that stopped after tagging left it: on the
        // main branch's tip, with the flow branch merged into it, so the merge below makes no new
        // commit and the tag names what this finish would tag. Anywhere else it would mark another
        // commit as the release.
        make_tag = !tag_at->exists;
        if (tag_at->exists) {
            GitCall peeled{"rev-parse", "--verify", "-q"};
            peeled.args.join("refs/tags/", *tag_name, "^{}");
            const auto tagged = commit_of(repo, std::move(peeled));
            const auto merged = tagged == branches->master.tip
                                    ? is_ancestor(repo, branches->branch.tip, branches->master.tip)
                                    : false;
            if (!merged || !*merged)
                return refusal("tag " + tag + " already exists on another commit than " + c->master +
                                   "'s merge of " + branch,
                               repo.repo_id);
        }
    }
    // A feature that a finish has merged already (one that kept the branch, or stopped at its
    // deletion) is not rebased again: onto a development branch that holds it, the rebase would
    // move it there, to commits that its upstream lacks, and deleting it would fail once more.
    if (args.kind == FlowKind::feature && args.rebase &&
        is_ancestor(repo, branches->branch.tip, branches->develop.tip) == true)
        args.rebase = false;
    // A branch that any worktree, this one too, is rebasing or bisecting stops Git's checkout of it
    // in another and its deletion, half way through the finish; and the rebase or bisect would end
    // on a branch this finish moved on (a rebase writes it back). The finish checks out the
    // development branch, the main branch (release, hotfix) and, to rebase it, the flow branch; it
    // deletes the flow branch, which Git refuses also where a worktree's rebase only moves it, or
    // where the rebase or bisect was left behind when that worktree checked out another branch.
    auto busy = branches_rebased_or_bisected(repo);
    if (!busy) return std::move(busy).error();
    std::vector<std::string_view> used{c->develop};
    if (args.kind != FlowKind::feature) used.push_back(c->master);
    if (args.delete_branch || args.rebase) used.push_back(branch);
    const auto stops = [&](const BranchInUse& b) {
        return (args.delete_branch && b.branch == branch) || (b.detached && !b.updated);
    };
    for (const std::string_view name : used) {
        for (const auto& b : *busy) {
            if (b.branch == name && stops(b)) return in_use_refusal(b, repo.repo_id);
        }
    }
    // Git checks out the development branch after the first change (the merge into the main
    // branch, the rebase), and deletes the flow branch last: a worktree that has either checked
    // out would stop the finish half way. A plain feature's checkout of the development branch is
    // its first change, which Git refuses whole.
    if ((args.kind != FlowKind::feature || args.rebase) && !branches->develop.other_worktree.empty())
        return worktree_refusal(c->develop, branches->develop.other_worktree, repo.repo_id);
    if (args.delete_branch) {
        const BranchFacts& finishing = branches->branch;
        if (!finishing.other_worktree.empty())
            return worktree_refusal(branch, finishing.other_worktree, repo.repo_id);
        // Git deletes a branch that has an upstream only once the upstream has its commits; the
        // branches this finish merges it into will have them.
        const auto target = [&](const std::string& name) {
            return finishing.upstream == "refs/heads/" + name;
        };
        const bool merged_by_finish =
            target(c->develop) || (args.kind != FlowKind::feature && target(c->master));
        if (finishing.upstream.starts_with("refs/") && !merged_by_finish) {
            // An upstream that names no commit: Git goes by HEAD instead, the development branch.
            const auto pushed = is_ancestor(repo, finishing.tip, finishing.upstream);
            if (pushed == false)
                return refusal("branch " + branch + " has commits that its upstream " +
                                   finishing.upstream_short +
                                   " lacks; push them, or finish without deleting the branch",
                               repo.repo_id);
            // Git deletes the branch as the rebase leaves it: new commits, which no upstream has
            // before they are pushed. The rebase and the merge would be made, and the deletion
            // refused.
            if (pushed == true && args.kind == FlowKind::feature && args.rebase &&
                rebase_rewrites(repo, finishing.tip, branches->develop.tip) != false)
                return refusal("rebasing branch " + branch + " onto " + c->develop +
                                   " gives it commits that its upstream " + finishing.upstream_short +
                                   " lacks; finish without deleting the branch, push them, then finish again",
                               repo.repo_id);
        }
    }

    if (auto r = refuse_nested_repo_in_finish(repo, args, *finished, *master, *develop); !r)
        return std::move(r).error();
    // The finish checks out the branches it merges into: commits of the user's own on a detached
    // HEAD that nothing else reaches are kept first. The branches it merges into only move on.
    const HeadTarget on_top = []() -> Result<std::optional<ObjectId>> { return std::optional<ObjectId>(); };
    if (auto k = keep_head_left(repo.path, kBackupOp, on_top, BranchFollows::No); !k)
        return with_repo_id(std::move(k).error(), repo.repo_id);

    if (args.kind != FlowKind::feature) {
        if (auto r = merge_into(repo, *master, *finished); !r) return std::move(r).error();
        if (make_tag) {
            // The message on standard input, which Git takes whole: as an argument, one that holds
            // a NUL or is longer than an argument may be would stop the finish after its merge.
            GitArgs a{"tag", "-a", "-F", "-"};
            a.end_of_options();
            a.add(*tag_name);
            GitCall call(std::move(a));
            call.input = args.tag_message.value_or(tag);
            if (auto r = run_git(repo, std::move(call)); !r) return std::move(r).error();
        }
        if (auto r = merge_into(repo, *develop, *finished); !r) return std::move(r).error();
    } else {
        if (args.rebase) {
            if (auto r = keep_files_in_the_way(repo, {*finished, *develop}); !r) return std::move(r).error();
            // The new base by its full reference, which a tag of its name can't stand for. The
            // branch to rebase goes by its name: Git takes that for the local branch first, and
            // would rebase a full reference's commit with HEAD detached instead.
            GitArgs a{"rebase"};
            a.join("refs/heads/", *develop).add(*finished);
            // Git rebases the branch a commit at a time; one cut short half way would leave it
            // holding only some of them.
            if (auto b = pin_backup_ref(repo.path, branches->branch.tip, "rebase"); !b)
                return with_repo_id(std::move(b).error(), repo.repo_id);
            if (auto r = run_git(repo, std::move(a)); !r) {
                // Git keeps a stopped rebase in progress: the finish can't start again until the
                // user has continued or aborted it.
                if (detect_conflict_operation(repo) != ConflictOperation::rebase) return std::move(r).error();
                auto unmerged = list_conflicted_paths(repo);
                const bool conflicts = !unmerged || !unmerged->empty();
                auto e = git_error(ErrorCode::GitCommandFailed,
                                   "rebasing " + branch + " onto " + c->develop + " stopped; " +
                                       (conflicts ? "resolve the conflicts and continue" : "continue") +
                                       " or abort the rebase, then finish again");
                e.git_stderr = std::move(r).error().git_stderr;
                return with_repo_id(std::move(e), repo.repo_id);
            }
        }
        if (auto r = merge_into(repo, *develop, *finished); !r) return std::move(r).error();
    }
    if (args.delete_branch) {
        GitArgs a{"branch", "-d"};
        a.end_of_options();
        a.add(*finished);
        // A Git cut short after it deleted the branch has done this last step: the finish is whole.
        if (auto r = run_git(repo, std::move(a)); !r) {
            const auto still = local_branch_exists(repo, branch);
            if (!still || *still) return std::move(r).error();
        }
    }
    return OkResponse{repo.repo_id, true};
}

}  // namespace lb
