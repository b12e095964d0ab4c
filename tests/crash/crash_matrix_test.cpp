// The crash matrix: every destructive command is interrupted at each of its Git runs in turn, by a
// Git that fails with an exit code, that is killed before it does anything, or that is killed after
// it did its work. After each interruption the promise of the safety backups must hold: the bytes
// the command would have destroyed can be read back from the newest backup reference with plain
// Git, or the command reported failure and nothing changed. A command that answers success must
// have done all of its work.
//
// The commands run in the larchbow-headless program with fault-git (tests/support/fault_git.cpp) as its Git,
// so nothing here depends on how a command is built inside. A new destructive command is one row of kRows:
// the state it is called on, its request, and what it puts at risk.
#include <gtest/gtest.h>
#include <algorithm>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/crash/fault_git.h"
#include "tests/support/git_helpers.h"
#include "tests/support/headless_program.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Something a command destroys when it succeeds.
struct AtRisk {
    enum class Kind {
        WorkingFile,  // the file's bytes in the working tree
        StagedFile,   // the file's bytes in the index
        Commit,       // a commit that only the command's victim keeps reachable
        KeptFile,     // a file the command must leave where it is, however it ends
        // An ignored file: a snapshot keeps it within its limits and counts it as skipped when it
        // can't (a Git run of the capture that fails), so it must be in the backup of an
        // uninterrupted run only.
        IgnoredFile,
    };
    Kind kind;
    std::string what;   // the path, or the commit id
    std::string bytes;  // a file's content
};

struct Prepared {
    json request;  // without repo_id
    std::vector<AtRisk> at_risk;
};

struct Row {
    const char* name;
    const char* command;
    // Makes the state the command is called on; gives the request and what it puts at risk.
    Prepared (*prepare)(test::TempRepo& repo);
    // A command that takes no backup (it destroys nothing uncommitted when it succeeds) must leave
    // the files at risk where they are, however it is interrupted.
    bool takes_backup = true;
    // The command refuses this state: uninterrupted or not, it answers an error and changes nothing.
    bool refused = false;
    // The repository that holds the backups, relative to the prepared one, when it is another (a
    // submodule keeps the snapshot of its own files).
    const char* backups_in = ".";
};

// ---- The rows ----------------------------------------------------------------------------------

// Unstaged changes, a file with staged and unstaged changes, and an untracked file.
Prepared discard_files(test::TempRepo& repo) {
    repo.write("a.txt", "a1\n");
    repo.write("both.txt", "b1\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "base"});
    repo.write("a.txt", "a2 unstaged\n");
    repo.write("both.txt", "b2 staged\n");
    repo.git({"add", "both.txt"});
    repo.write("both.txt", "b3 unstaged\n");
    repo.write("new.txt", "untracked\n");
    return {{{"paths", {"a.txt", "both.txt", "new.txt"}}, {"confirm", true}},
            {{AtRisk::Kind::WorkingFile, "a.txt", "a2 unstaged\n"},
             {AtRisk::Kind::WorkingFile, "both.txt", "b3 unstaged\n"},
             {AtRisk::Kind::WorkingFile, "new.txt", "untracked\n"}}};
}

// Line discard: the working tree's changes of one file applied in reverse.
Prepared discard_lines(test::TempRepo& repo) {
    repo.commit_file("f.txt", "1\n2\n3\n", "base");
    repo.write("f.txt", "1\nTWO\n3\nfour\n");
    repo.write("other.txt", "not touched\n");
    const std::string patch = repo.git({"diff", "--no-color", "--", "f.txt"});
    return {{{"path", "f.txt"}, {"patch", patch}, {"reverse", true}, {"worktree", true}, {"confirm", true}},
            {{AtRisk::Kind::WorkingFile, "f.txt", "1\nTWO\n3\nfour\n"}}};
}

// A branch "other" whose files differ, and on main a file with staged and unstaged changes:
// switching with discard overwrites both. (An untracked file in the way makes Git refuse.)
void two_branches_with_work(test::TempRepo& repo) {
    repo.commit_file("a.txt", "a1\n", "base");
    repo.git({"switch", "-q", "-c", "other"});
    repo.write("a.txt", "theirs\n");
    repo.write("clash.txt", "theirs\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "other"});
    repo.git({"switch", "-q", "main"});
    repo.write("a.txt", "staged\n");
    repo.git({"add", "a.txt"});
    repo.write("a.txt", "unstaged\n");
    repo.write("untracked.txt", "kept\n");
}

std::vector<AtRisk> work_on_main() {
    return {{AtRisk::Kind::StagedFile, "a.txt", "staged\n"},
            {AtRisk::Kind::WorkingFile, "a.txt", "unstaged\n"}};
}

Prepared checkout_discarding(test::TempRepo& repo) {
    two_branches_with_work(repo);
    return {{{"ref", "other"}, {"force", true}, {"confirm", true}}, work_on_main()};
}

Prepared branch_create_discarding(test::TempRepo& repo) {
    two_branches_with_work(repo);
    return {
        {{"name", "fresh"}, {"start_point", "other"}, {"checkout", true}, {"force", true}, {"confirm", true}},
        work_on_main()};
}

// A branch with a commit that no other branch has.
Prepared branch_delete_forced(test::TempRepo& repo) {
    repo.commit_file("a.txt", "a\n", "base");
    repo.git({"switch", "-q", "-c", "doomed"});
    const std::string tip = repo.commit_file("only-here.txt", "unmerged work\n", "unmerged");
    repo.git({"switch", "-q", "main"});
    return {{{"name", "doomed"}, {"confirm", true}, {"force", true}}, {{AtRisk::Kind::Commit, tip, ""}}};
}

// A file edited since its commit: deleting it destroys the edit.
Prepared delete_file(test::TempRepo& repo) {
    repo.commit_file("a.txt", "committed\n", "base");
    repo.write("a.txt", "edited, never committed\n");
    return {{{"path", "a.txt"}}, {{AtRisk::Kind::WorkingFile, "a.txt", "edited, never committed\n"}}};
}

// Staged and unstaged changes on top of a commit that only the branch keeps: a hard reset to the
// commit before drops all three.
Prepared reset_hard(test::TempRepo& repo) {
    repo.commit_file("a.txt", "a1\n", "base");
    const std::string tip = repo.commit_file("a.txt", "a2\n", "only on main");
    repo.write("a.txt", "staged\n");
    repo.git({"add", "a.txt"});
    repo.write("a.txt", "unstaged\n");
    return {{{"mode", "hard"}, {"target", "HEAD~1"}, {"confirm", true}},
            {{AtRisk::Kind::StagedFile, "a.txt", "staged\n"},
             {AtRisk::Kind::WorkingFile, "a.txt", "unstaged\n"},
             {AtRisk::Kind::Commit, tip, ""}}};
}

// The same beside repositories of their own in the working tree that the reset does not touch: one
// without a commit (which a snapshot can't record at all) and one with uncommitted work.
Prepared reset_hard_beside_nested(test::TempRepo& repo) {
    Prepared p = reset_hard(repo);
    repo.write("fresh/notes.txt", "nested, never committed\n");
    repo.git({"-C", "fresh", "init", "-q"});
    repo.write("lib/kept.txt", "nested, committed\n");
    repo.git({"-C", "lib", "init", "-q"});
    repo.git({"-C", "lib", "add", "kept.txt"});
    repo.git({"-C", "lib", "commit", "-q", "-m", "nested"});
    repo.write("lib/work.txt", "nested, uncommitted\n");
    for (const char* f : {"fresh/notes.txt", "lib/kept.txt", "lib/work.txt"})
        p.at_risk.push_back({AtRisk::Kind::KeptFile, f, repo.read(f)});
    return p;
}

// An ignored file bigger than a snapshot keeps of ignored files in general, where the reset's
// target tracks a file.
Prepared reset_hard_over_large_ignored(test::TempRepo& repo) {
    repo.write(".gitignore", "*.bin\n");
    repo.write("data.bin", "tracked once\n");
    repo.git({"add", "-f", ".gitignore", "data.bin"});
    repo.git({"commit", "-q", "-m", "base"});
    repo.git({"rm", "-q", "--cached", "data.bin"});
    repo.git({"commit", "-q", "-m", "untracks data.bin"});
    const std::string big(std::size_t{2} << 20, 'd');
    repo.write("data.bin", big);
    return {{{"mode", "hard"}, {"target", "HEAD~1"}, {"confirm", true}},
            {{AtRisk::Kind::WorkingFile, "data.bin", big}}};
}

// A merge stopped with a conflict, the conflicted file half resolved by hand.
void conflicted_merge(test::TempRepo& repo) {
    repo.commit_file("c.txt", "base\n", "base");
    repo.git({"switch", "-q", "-c", "theirs"});
    repo.commit_file("c.txt", "theirs\n", "theirs");
    repo.git({"switch", "-q", "main"});
    repo.commit_file("c.txt", "ours\n", "ours");
    repo.git_result({"merge", "-q", "theirs"});
    repo.write("c.txt", "half resolved by hand\n");
}

Prepared merge_abort(test::TempRepo& repo) {
    conflicted_merge(repo);
    return {{{"confirm", true}}, {{AtRisk::Kind::WorkingFile, "c.txt", "half resolved by hand\n"}}};
}

Prepared take_theirs(test::TempRepo& repo) {
    conflicted_merge(repo);
    return {{{"path", "c.txt"}}, {{AtRisk::Kind::WorkingFile, "c.txt", "half resolved by hand\n"}}};
}

// A stash entry whose work exists nowhere else.
std::string stash_with_work(test::TempRepo& repo) {
    repo.commit_file("a.txt", "a1\n", "base");
    repo.write("a.txt", "stashed work\n");
    repo.write("b.txt", "staged, stashed\n");
    repo.git({"add", "b.txt"});
    repo.git({"stash", "push", "-q"});
    return test::trim_nl(repo.git({"rev-parse", "stash@{0}"}));
}

Prepared stash_drop(test::TempRepo& repo) {
    const std::string stash = stash_with_work(repo);
    return {{{"index", 0}, {"sha", stash}, {"confirm", true}}, {{AtRisk::Kind::Commit, stash, ""}}};
}

Prepared stash_pop(test::TempRepo& repo) {
    const std::string stash = stash_with_work(repo);
    return {{{"index", 0}, {"sha", stash}}, {{AtRisk::Kind::Commit, stash, ""}}};
}

// An entry with tracked changes and untracked files, one of which is back in the work tree: Git
// would write the tracked changes before it fails on that file.
Prepared stash_untracked_in_the_way(test::TempRepo& repo) {
    repo.commit_file("a.txt", "a1\n", "base");
    repo.write("a.txt", "local work\n");
    repo.write("new/u.txt", "untracked, stashed\n");
    repo.write("v.txt", "untracked, stashed\n");
    repo.git({"stash", "push", "-q", "-u"});
    const std::string stash = test::trim_nl(repo.git({"rev-parse", "stash@{0}"}));
    repo.write("v.txt", "made again\n");
    return {
        {{"index", 0}, {"sha", stash}},
        {{AtRisk::Kind::WorkingFile, "a.txt", "a1\n"}, {AtRisk::Kind::WorkingFile, "v.txt", "made again\n"}}};
}

// A rebase stopped with a conflict, the conflicted file half resolved by hand.
Prepared rebase_abort(test::TempRepo& repo) {
    repo.commit_file("c.txt", "base\n", "base");
    repo.git({"switch", "-q", "-c", "upstream"});
    repo.commit_file("c.txt", "upstream\n", "upstream");
    repo.git({"switch", "-q", "main"});
    repo.commit_file("c.txt", "ours\n", "ours");
    repo.git_result({"rebase", "upstream"});
    repo.write("c.txt", "half resolved by hand\n");
    return {{{"confirm", true}}, {{AtRisk::Kind::WorkingFile, "c.txt", "half resolved by hand\n"}}};
}

// Three commits reordered and one dropped; an untracked file that is no business of the rebase.
Prepared rebase_interactive(test::TempRepo& repo) {
    const std::string base = repo.commit_file("base.txt", "b\n", "base");
    const std::string one = repo.commit_file("one.txt", "1\n", "one");
    const std::string two = repo.commit_file("two.txt", "2\n", "two");
    const std::string three = repo.commit_file("three.txt", "3\n", "three");
    repo.write("notes.txt", "untracked notes\n");
    const json plan = json::array({{{"action", "pick"}, {"sha", three}},
                                   {{"action", "pick"}, {"sha", one}},
                                   {{"action", "drop"}, {"sha", two}}});
    return {{{"onto", base}, {"todo_list", plan}},
            {{AtRisk::Kind::WorkingFile, "notes.txt", "untracked notes\n"}}};
}

// A linked worktree inside the repository (excluded from it) with a tracked edit, an untracked
// file, an ignored one and a wholly ignored folder; forced removal deletes them all.
Prepared worktree_remove_forced(test::TempRepo& repo) {
    repo.write(".gitignore", "*.log\n");
    repo.commit_file("a.txt", "a\n", "base");
    repo.git({"add", ".gitignore"});
    repo.git({"commit", "-q", "-m", "ignore"});
    repo.write(".git/info/exclude", "/wt/\nbuild/\n");
    repo.git({"worktree", "add", "-q", "-b", "side", (repo.path() / "wt").string()});
    repo.write("wt/a.txt", "edited in the worktree\n");
    repo.write("wt/new.txt", "untracked in the worktree\n");
    repo.write("wt/out/run.log", "ignored in the worktree\n");
    repo.write("wt/build/local.cfg", "in an ignored folder\n");
    // The snapshot is of the worktree, so its paths are the worktree's own.
    return {{{"path", "wt"}, {"confirm", true}, {"force", true}},
            {{AtRisk::Kind::WorkingFile, "a.txt", "edited in the worktree\n"},
             {AtRisk::Kind::WorkingFile, "new.txt", "untracked in the worktree\n"},
             {AtRisk::Kind::IgnoredFile, "out/run.log", "ignored in the worktree\n"},
             {AtRisk::Kind::IgnoredFile, "build/local.cfg", "in an ignored folder\n"}}};
}

// A clean linked worktree on a commit of its own that no branch has, with a wholly ignored folder:
// removing it drops the commit and the folder.
Prepared worktree_remove_clean(test::TempRepo& repo) {
    repo.commit_file("a.txt", "a\n", "base");
    repo.write(".git/info/exclude", "/wt/\nbuild/\n");
    const fs::path wt = repo.path() / "wt";
    repo.git({"worktree", "add", "-q", "--detach", wt.string()});
    repo.write("wt/only-here.txt", "committed in the worktree only\n");
    test::git_in(wt, {"add", "only-here.txt"});
    test::git_in(wt, {"commit", "-q", "-m", "only here"});
    const std::string head = test::trim_nl(test::git_in(wt, {"rev-parse", "HEAD"}));
    repo.write("wt/build/local.cfg", "in an ignored folder\n");
    return {{{"path", "wt"}, {"confirm", true}},
            {{AtRisk::Kind::Commit, head, ""}, {AtRisk::Kind::IgnoredFile, "build/local.cfg", "in an ignored folder\n"}}};
}

// Three folders, one of them holding an ignored file and a wholly ignored folder; the cone keeps
// one other.
Prepared sparse_tree(test::TempRepo& repo) {
    repo.write(".gitignore", "*.log\n.idea/\n");
    for (const char* d : {"a", "b", "c"}) repo.write(std::string(d) + "/f.txt", std::string(d) + "\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "tree"});
    repo.write("b/build.log", "ignored build output\n");
    repo.write("b/.idea/workspace.xml", "<project/>\n");
    repo.write("a/f.txt", "edited, in the cone\n");
    return {{{"paths", {"a"}}},
            {{AtRisk::Kind::IgnoredFile, "b/build.log", "ignored build output\n"},
             {AtRisk::Kind::IgnoredFile, "b/.idea/workspace.xml", "<project/>\n"},
             {AtRisk::Kind::KeptFile, "a/f.txt", "edited, in the cone\n"}}};
}

// The same tree with a cone of "a" written but not yet applied.
Prepared sparse_reapply(test::TempRepo& repo) {
    Prepared p = sparse_tree(repo);
    repo.git({"config", "core.sparseCheckout", "true"});
    repo.git({"config", "core.sparseCheckoutCone", "true"});
    repo.write(".git/info/sparse-checkout", "/*\n!/*/\n/a/\n");
    p.request = {{"action", "reapply"}};
    return p;
}

// A submodule from a local bare repository, with an ignored file and a wholly ignored folder in it.
Prepared submodule_remove(test::TempRepo& repo) {
    static test::TempDir upstream;
    const fs::path bare = upstream.path() / "lib.git";
    if (!fs::exists(bare)) {
        test::TempRepo lib;
        lib.write(".gitignore", "*.log\n");
        lib.git({"add", ".gitignore"});
        lib.commit_file("lib.txt", "lib\n", "lib");
        test::git_in(upstream.path(), {"clone", "-q", "--bare", lib.str(), "lib.git"});
    }
    repo.commit_file("top.txt", "top\n", "base");
    repo.git({"submodule", "add", "-q", "--", bare.string(), "sub"});
    repo.git({"commit", "-q", "-m", "submodule"});
    repo.write("sub/run.log", "ignored in the submodule\n");
    repo.write(".git/modules/sub/info/exclude", "build/\n");
    repo.write("sub/build/local.cfg", "in an ignored folder\n");
    return {{{"path", "sub"}, {"confirm", true}},
            {{AtRisk::Kind::IgnoredFile, "run.log", "ignored in the submodule\n"},
             {AtRisk::Kind::IgnoredFile, "build/local.cfg", "in an ignored folder\n"}}};
}

// The forced removal's worktree with repositories of their own in it, each with a commit of its
// own and a file never committed: one in an ignored folder, one untracked. They go with the
// worktree; the backup keeps their working files (their Git folders no backup can hold).
Prepared worktree_remove_forced_with_nested(test::TempRepo& repo) {
    Prepared p = worktree_remove_forced(repo);
    repo.write(".git/info/exclude", "/wt/\nbuild/\nvendor/\n");
    for (const char* at : {"vendor/lib", "tools/lib"}) {
        const std::string in_wt = std::string(at);
        test::make_nested_repo(repo.path() / "wt" / in_wt);
        repo.write("wt/" + in_wt + "/notes.txt", "nested, never committed\n");
        p.at_risk.push_back({AtRisk::Kind::IgnoredFile, in_wt + "/src/x.c", "nested, committed\n"});
        p.at_risk.push_back({AtRisk::Kind::IgnoredFile, in_wt + "/notes.txt", "nested, never committed\n"});
    }
    return p;
}

// A clean linked worktree but for a repository of its own in an ignored folder: the removal without
// force is refused as that of a changed worktree, and nothing is deleted.
Prepared worktree_remove_beside_nested(test::TempRepo& repo) {
    repo.commit_file("a.txt", "a\n", "base");
    repo.write(".git/info/exclude", "/wt/\nvendor/\n");
    repo.git({"worktree", "add", "-q", "-b", "side", (repo.path() / "wt").string()});
    test::make_nested_repo(repo.path() / "wt/vendor/lib");
    return {{{"path", "wt"}, {"confirm", true}},
            {{AtRisk::Kind::KeptFile, "wt/vendor/lib/src/x.c", "nested, committed\n"}}};
}

// The sparse tree with a repository of its own in an ignored folder of "b", which leaves the cone:
// set and re-apply are refused, and nothing is deleted.
Prepared sparse_tree_with_nested(test::TempRepo& repo) {
    Prepared p = sparse_tree(repo);
    repo.write(".git/info/exclude", ".cache/\n");
    test::make_nested_repo(repo.path() / "b/.cache/repo");
    p.at_risk = {{AtRisk::Kind::KeptFile, "b/.cache/repo/src/x.c", "nested, committed\n"},
                 {AtRisk::Kind::KeptFile, "b/build.log", "ignored build output\n"}};
    return p;
}

Prepared sparse_reapply_with_nested(test::TempRepo& repo) {
    Prepared p = sparse_reapply(repo);
    repo.write(".git/info/exclude", ".cache/\n");
    test::make_nested_repo(repo.path() / "b/.cache/repo");
    p.at_risk = {{AtRisk::Kind::KeptFile, "b/.cache/repo/src/x.c", "nested, committed\n"},
                 {AtRisk::Kind::KeptFile, "b/build.log", "ignored build output\n"}};
    return p;
}

// The submodule with a repository of its own in an ignored folder: the removal is refused, and
// nothing is deleted.
Prepared submodule_remove_with_nested(test::TempRepo& repo) {
    Prepared p = submodule_remove(repo);
    repo.write(".git/modules/sub/info/exclude", "build/\ndeps/\n");
    test::make_nested_repo(repo.path() / "sub/deps/inner");
    p.at_risk = {{AtRisk::Kind::KeptFile, "sub/deps/inner/src/x.c", "nested, committed\n"},
                 {AtRisk::Kind::KeptFile, "sub/run.log", "ignored in the submodule\n"}};
    return p;
}

const Row kRows[] = {
    {"WorktreeRemoveForced", "git_worktree_remove", worktree_remove_forced},
    {"WorktreeRemoveClean", "git_worktree_remove", worktree_remove_clean},
    {"SparseCheckoutSet", "git_sparse_checkout_set", sparse_tree},
    {"SparseCheckoutReapply", "git_sparse_checkout_action", sparse_reapply},
    {"SubmoduleRemove", "git_submodule_remove", submodule_remove, true, false, ".git/modules/sub"},
    {"WorktreeRemoveForcedWithNestedRepositories", "git_worktree_remove", worktree_remove_forced_with_nested},
    {"WorktreeRemoveBesideANestedRepository", "git_worktree_remove", worktree_remove_beside_nested, true,
     true},
    {"SparseCheckoutSetBesideANestedRepository", "git_sparse_checkout_set", sparse_tree_with_nested, true,
     true},
    {"SparseCheckoutReapplyBesideANestedRepository", "git_sparse_checkout_action", sparse_reapply_with_nested,
     true, true},
    {"SubmoduleRemoveBesideANestedRepository", "git_submodule_remove", submodule_remove_with_nested, true,
     true},
    {"StashDrop", "git_stash_drop", stash_drop},
    {"StashPop", "git_stash_pop", stash_pop},
    {"StashApplyUntrackedInTheWay", "git_stash_apply", stash_untracked_in_the_way, false, true},
    {"StashPopUntrackedInTheWay", "git_stash_pop", stash_untracked_in_the_way, false, true},
    {"RebaseAbort", "git_rebase_abort", rebase_abort},
    {"RebaseInteractive", "git_rebase_interactive", rebase_interactive, false},
    {"DeleteFile", "fs_delete_repo_file", delete_file},
    {"ResetHard", "git_reset", reset_hard},
    {"ResetHardBesideNestedRepositories", "git_reset", reset_hard_beside_nested},
    {"ResetHardOverALargeIgnoredFile", "git_reset", reset_hard_over_large_ignored},
    {"MergeAbort", "git_merge_abort", merge_abort},
    {"TakeTheirs", "git_checkout_theirs", take_theirs},
    {"TakeOurs", "git_checkout_ours", take_theirs},
    {"Discard", "git_discard", discard_files},
    {"DiscardLines", "git_apply_lines", discard_lines},
    {"CheckoutDiscarding", "git_checkout", checkout_discarding},
    {"BranchCreateDiscarding", "git_branch_create", branch_create_discarding},
    {"BranchDeleteForced", "git_branch_delete", branch_delete_forced},
};

// ---- Reading a repository with plain Git ----------------------------------------------------------

std::string git(const fs::path& repo, std::vector<std::string> args) {
    return test::git_in(repo, std::move(args));
}

test::RunResult git_result(const fs::path& repo, std::vector<std::string> args) {
    args.insert(args.begin(), "git");
    return test::run(repo, args);
}

// A copy of a prepared repository: preparing one takes more Git runs than the command itself.
class RepoCopy {
  public:
    explicit RepoCopy(const test::TempRepo& from) : RepoCopy(from.path()) {}
    explicit RepoCopy(const fs::path& from) {
        fs::copy(from, dir_.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        // Linked worktrees and their repository name each other by absolute paths: point the
        // copy's at each other.
        const fs::path admin = dir_.path() / ".git" / "worktrees";
        if (fs::is_directory(admin)) {
            for (const auto& e : fs::directory_iterator(admin)) {
                std::string gitdir = test::read_bytes(e.path() / "gitdir");
                while (!gitdir.empty() && gitdir.back() == '\n') gitdir.pop_back();
                const fs::path moved = dir_.path() / fs::path(gitdir).lexically_relative(from);
                std::ofstream(e.path() / "gitdir") << moved.string() << "\n";
                std::ofstream(moved) << "gitdir: " << e.path().string() << "\n";
                test::run(moved.parent_path(), {"git", "update-index", "-q", "--refresh"});
            }
        }
        // The copied files have new inodes and times; with the index's stat data left stale, Git
        // takes every file for changed (a sparse checkout then keeps them all).
        test::run(dir_.path(), {"git", "update-index", "-q", "--refresh"});
    }
    const fs::path& path() const { return dir_.path(); }

  private:
    test::TempDir dir_;
};

// What a command can change: the working tree's files, the index, the references outside the
// backup namespace, and HEAD.
struct RepoState {
    std::map<std::string, std::string> files;
    std::string index;
    std::string refs;
    std::string head;
    bool operator==(const RepoState&) const = default;
};

RepoState read_state(const fs::path& repo) {
    RepoState s;
    for (auto it = fs::recursive_directory_iterator(repo); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == ".git") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file())
            s.files[fs::relative(it->path(), repo).string()] = test::read_bytes(it->path());
    }
    s.index = git(repo, {"ls-files", "-s"});
    for (const auto& line : test::lines(git(repo, {"for-each-ref", "--format=%(refname) %(objectname)"})))
        if (!line.starts_with("refs/larchbow/")) s.refs += line + "\n";
    // HEAD as written: the branch it names (whose commit is among the references) or the commit
    // itself. Read rather than asked of Git, as it is read after every run of the matrix.
    s.head = test::read_bytes(repo / ".git" / "HEAD");
    return s;
}

std::string describe(const RepoState& s) {
    std::string d = "HEAD " + s.head + "refs:\n" + s.refs + "index:\n" + s.index + "files:\n";
    for (const auto& [p, b] : s.files) d += "  " + p + ": " + json(b).dump() + "\n";
    return d;
}

// The newest backup reference: their names start with the time in milliseconds.
std::optional<std::string> newest_backup(const fs::path& repo) {
    auto refs = test::lines(git(repo, {"for-each-ref", "--sort=-refname", "--count=1", "--format=%(refname)",
                                       "refs/larchbow/backup"}));
    if (refs.empty()) return std::nullopt;
    return refs[0];
}

// What of `at_risk` cannot be read back from `backup`; empty when everything can.
std::string missing_from_backup(const fs::path& repo, const std::string& backup,
                                const std::vector<AtRisk>& at_risk, bool interrupted = true) {
    std::string missing;
    // A snapshot's tree is the working tree; its second parent, when it has one, holds the index
    // (without one the index held what the working tree did).
    const bool has_index = git_result(repo, {"rev-parse", "-q", "--verify", backup + "^2"}).exit_code == 0;
    for (const auto& r : at_risk) {
        if (r.kind == AtRisk::Kind::IgnoredFile && interrupted) continue;
        switch (r.kind) {
            case AtRisk::Kind::WorkingFile:
            case AtRisk::Kind::IgnoredFile:
            case AtRisk::Kind::StagedFile: {
                const std::string rev =
                    r.kind == AtRisk::Kind::StagedFile && has_index ? backup + "^2" : backup;
                auto shown = git_result(repo, {"cat-file", "blob", rev + ":" + r.what});
                if (shown.exit_code != 0 || shown.out != r.bytes)
                    missing += (r.kind == AtRisk::Kind::StagedFile ? "staged " : "working ") + r.what + " (" +
                               rev + " has " + json(shown.out).dump() + ") ";
                break;
            }
            case AtRisk::Kind::Commit:
                if (git_result(repo, {"merge-base", "--is-ancestor", r.what, backup}).exit_code != 0)
                    missing += "commit " + r.what + " ";
                break;
            case AtRisk::Kind::KeptFile:
                break;
        }
    }
    return missing;
}

// What of `at_risk` is no longer in the working tree as it was: the files a command must not
// touch, and (`all`) the working files too.
std::string missing_from_tree(const fs::path& repo, const std::vector<AtRisk>& at_risk, bool all = true) {
    std::string missing;
    for (const auto& r : at_risk) {
        const bool checked =
            r.kind == AtRisk::Kind::KeptFile || (all && r.kind == AtRisk::Kind::WorkingFile);
        if (checked && test::read_bytes(repo / r.what) != r.bytes) missing += "working " + r.what + " ";
    }
    return missing;
}

// ---- Running a command under the stand-in ---------------------------------------------------------

struct Fault {
    std::size_t run = 0;  // counted over every Git run of the program, from 1
    std::string action;   // LARCHBOW_FAULT_DO
};

struct Result {
    json opened;
    json answer;
    int exit_code = -1;
    std::size_t runs_to_open = 0;  // Git runs of the program up to the opened repository
    std::vector<std::string> log;  // the stand-in's log
};

// Runs the program under the stand-in, opens `repo` and hands the program and the repository's id to
// `send`, which sends the requests and gives the answer to keep.
Result run_program(const fs::path& repo, const std::optional<Fault>& fault,
                   const std::function<json(test::HeadlessProgram&, const json& repo_id)>& send) {
    const char* headless = std::getenv("LARCHBOW_HEADLESS");
    const std::string& standin = test::fault_git_path();
    Result r;
    if (!headless) {
        ADD_FAILURE() << "LARCHBOW_HEADLESS must name the program";
        return r;
    }
    test::TempDir state;
    std::optional<test::HeadlessProgram> program;
    {
        // Only the program started here sees the stand-in; an empty value leaves a variable unset.
        test::ScopedEnv git_path("LARCHBOW_GIT_PATH", standin);
        test::ScopedEnv fault_state("LARCHBOW_FAULT_STATE", state.path().string());
        test::ScopedEnv fault_at("LARCHBOW_FAULT_AT", fault ? "*:" + std::to_string(fault->run) : "");
        test::ScopedEnv fault_do("LARCHBOW_FAULT_DO", fault ? fault->action : "");
        program.emplace(headless);
    }
    const auto log = [&] { return test::lines(test::read_bytes(state.path() / "log")); };
    r.opened = program->call_req("repo_open", {{"path", repo.string()}});
    r.runs_to_open = log().size();
    if (r.opened.contains("ok")) r.answer = send(*program, r.opened["ok"]["repo_id"]);
    r.exit_code = program->finish();
    r.log = log();
    return r;
}

Result run_command(const fs::path& repo, const Row& row, const json& request,
                   const std::optional<Fault>& fault) {
    return run_program(repo, fault, [&](test::HeadlessProgram& program, const json& repo_id) {
        json req = request;
        req["repo_id"] = repo_id;
        return program.call_req(row.command, req);
    });
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += "    " + l + "\n";
    return s;
}

// How each Git run is interrupted: it fails, it is killed before it does anything, it is killed
// after it did its work. LARCHBOW_CRASH_ACTIONS (a comma-separated list of LARCHBOW_FAULT_DO
// values, or of "!value" for all but those) shares them out between CI's builds.
std::vector<std::string> interruptions() {
    const std::vector<std::string> all = {"exit:128", "kill", "kill-after"};
    const char* chosen = std::getenv("LARCHBOW_CRASH_ACTIONS");
    if (!chosen || !*chosen) return all;
    std::vector<std::string> named, left_out;
    std::string_view rest(chosen);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const auto item = rest.substr(0, comma);
        if (!item.empty() && item.front() == '!') {
            left_out.emplace_back(item.substr(1));
        } else if (!item.empty()) {
            named.emplace_back(item);
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (left_out.empty()) return named;
    std::vector<std::string> out;
    for (const auto& a : all)
        if (std::find(left_out.begin(), left_out.end(), a) == left_out.end()) out.push_back(a);
    return out;
}

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.command;
}

class CrashMatrix : public testing::TestWithParam<Row> {};

TEST_P(CrashMatrix, InterruptedAtEveryGitRunLosesNothing) {
    const Row& row = GetParam();
    // The state the command is called on, made once and copied for every run.
    test::TempRepo prepared;
    const Prepared p = row.prepare(prepared);
    const RepoState before = read_state(prepared.path());

    // Uninterrupted: the command succeeds, puts what it destroys in a backup, and shows which Git
    // runs are its own.
    const RepoCopy clean(prepared);
    const Result done = run_command(clean.path(), row, p.request, std::nullopt);
    if (row.refused) {
        ASSERT_TRUE(done.answer.contains("err")) << done.answer.dump() << "\n" << joined(done.log);
        EXPECT_EQ(describe(read_state(clean.path())), describe(before));
        EXPECT_EQ(missing_from_tree(clean.path(), p.at_risk), "");
        ASSERT_LT(done.runs_to_open, done.log.size()) << "the command ran no Git";
        for (const std::string& action : interruptions()) {
            for (std::size_t run = done.runs_to_open + 1; run <= done.log.size(); ++run) {
                SCOPED_TRACE(action + " at " + done.log[run - 1]);
                const RepoCopy repo(prepared);
                const Result r = run_command(repo.path(), row, p.request, Fault{run, action});
                EXPECT_TRUE(r.answer.contains("err")) << r.answer.dump();
                EXPECT_EQ(describe(read_state(repo.path())), describe(before)) << joined(r.log);
            }
        }
        return;
    }
    ASSERT_TRUE(done.answer.contains("ok")) << done.answer.dump() << "\n" << joined(done.log);
    ASSERT_EQ(done.exit_code, 0);
    if (row.takes_backup) {
        const auto clean_backup = newest_backup(clean.path() / row.backups_in);
        ASSERT_TRUE(clean_backup) << "no backup was taken";
        EXPECT_EQ(missing_from_backup(clean.path() / row.backups_in, *clean_backup, p.at_risk, false), "");
        EXPECT_EQ(missing_from_tree(clean.path(), p.at_risk, false), "");
    } else {
        EXPECT_EQ(missing_from_tree(clean.path(), p.at_risk), "");
    }
    const RepoState done_state = read_state(clean.path());
    ASSERT_NE(describe(done_state), describe(before)) << "the command changed nothing";
    const std::size_t first = done.runs_to_open + 1;
    const std::size_t last = done.log.size();
    ASSERT_LT(done.runs_to_open, last) << "the command ran no Git";

    for (const std::string& action : interruptions()) {
        for (std::size_t run = first; run <= last; ++run) {
            SCOPED_TRACE(action + " at " + done.log[run - 1]);
            const RepoCopy repo(prepared);
            const Result r = run_command(repo.path(), row, p.request, Fault{run, action});
            ASSERT_EQ(r.runs_to_open, done.runs_to_open) << "opening the repository ran other Git runs";
            ASSERT_TRUE(r.opened.contains("ok")) << r.opened.dump();
            ASSERT_TRUE(r.answer.contains("ok") || r.answer.contains("err"))
                << "no answer: " << r.answer.dump();
            EXPECT_EQ(r.exit_code, 0);

            const RepoState after = read_state(repo.path());
            const bool failed = r.answer.contains("err");
            if (!row.takes_backup) {
                EXPECT_EQ(missing_from_tree(repo.path(), p.at_risk), "")
                    << "answer " << r.answer.dump() << "\nruns:\n"
                    << joined(r.log);
                // Commits made again carry another time: the files and the index tell the work.
                if (!failed) {
                    EXPECT_TRUE(after.files == done_state.files && after.index == done_state.index)
                        << "answered success without doing all of its work:\n"
                        << describe(after);
                }
                continue;
            }
            EXPECT_EQ(missing_from_tree(repo.path(), p.at_risk, false), "") << "answer " << r.answer.dump();
            if (failed && after == before) continue;  // reported, and nothing changed
            if (!failed) {
                EXPECT_EQ(describe(after), describe(done_state))
                    << "answered success without doing all of its work";
            }
            const auto backup = newest_backup(repo.path() / row.backups_in);
            // With only ignored files at risk an interrupted capture may leave nothing to keep.
            const bool only_ignored = std::all_of(p.at_risk.begin(), p.at_risk.end(), [](const AtRisk& r) {
                return r.kind == AtRisk::Kind::IgnoredFile || r.kind == AtRisk::Kind::KeptFile;
            });
            if (!backup && only_ignored) continue;
            if (!backup) {
                ADD_FAILURE() << (failed ? "failed after changing the repository" : "succeeded")
                              << " without a backup: " << r.answer.dump() << "\nbefore:\n"
                              << describe(before) << "after:\n"
                              << describe(after) << "runs:\n"
                              << joined(r.log);
                continue;
            }
            const std::string missing = missing_from_backup(repo.path() / row.backups_in, *backup, p.at_risk);
            EXPECT_EQ(missing, "") << "lost: not in " << *backup << "; answer " << r.answer.dump()
                                   << "\nruns:\n"
                                   << joined(r.log);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(DestructiveCommands, CrashMatrix, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

// ---- A sequence of Git's, killed and gone on with ------------------------------------------------
// An interactive rebase that picks R1 and rewords R2 onto main is interrupted at each of its Git
// runs; a new start of the program then goes on with whatever stands. Going on either leaves the
// branch with both commits' changes and the new message (or where it started, when the rebase never
// ran), or is refused with a text that says a step left no commit; and once the branch has moved or
// a rebase stands, its start is in a backup that the list shows.

// The branch as plain Git shows it: its commits' messages and changes beyond main, and HEAD.
std::string branch_summary(const fs::path& repo) {
    return git(repo, {"log", "--reverse", "--format=%B", "main..refs/heads/topic"}) + "changes:\n" +
           git(repo, {"diff", "--name-only", "main", "refs/heads/topic"}) + "HEAD " +
           test::read_bytes(repo / ".git" / "HEAD");
}

TEST(CrashSequence, RebaseWithARewordInterruptedAtEveryGitRunThenGoneOnWith) {
    test::TempRepo prepared;
    prepared.commit_file("base.txt", "base\n", "base");
    prepared.git({"switch", "-q", "-c", "topic"});
    const std::string r1 = prepared.commit_file("one.txt", "1\n", "R1");
    const std::string r2 = prepared.commit_file("two.txt", "2\n", "R2");
    prepared.git({"switch", "-q", "main"});
    prepared.commit_file("main.txt", "main\n", "main moves on");
    prepared.git({"switch", "-q", "topic"});
    const json plan = json::array({{{"action", "pick"}, {"sha", r1}},
                                   {{"action", "reword"}, {"sha", r2}, {"new_message", "reworded R2"}}});
    const json request{{"onto", "main"}, {"todo_list", plan}};
    const Row row{"RebaseReword", "git_rebase_interactive", nullptr};
    const std::string start = branch_summary(prepared.path());

    const RepoCopy clean(prepared);
    const Result done = run_command(clean.path(), row, request, std::nullopt);
    ASSERT_TRUE(done.answer.contains("ok")) << done.answer.dump() << "\n" << joined(done.log);
    const std::string rebased = branch_summary(clean.path());
    ASSERT_EQ(rebased, "R1\n\nreworded R2\n\nchanges:\none.txt\ntwo.txt\nHEAD ref: refs/heads/topic\n");
    ASSERT_LT(done.runs_to_open, done.log.size()) << "the command ran no Git";

    for (const std::string& action : interruptions()) {
        for (std::size_t run = done.runs_to_open + 1; run <= done.log.size(); ++run) {
            SCOPED_TRACE(action + " at " + done.log[run - 1]);
            const RepoCopy repo(prepared);
            const Result r = run_command(repo.path(), row, request, Fault{run, action});
            ASSERT_TRUE(r.opened.contains("ok")) << r.opened.dump();
            const bool rebasing = fs::exists(repo.path() / ".git" / "rebase-merge");
            const bool moved = rebasing || branch_summary(repo.path()) != start;
            json going_on, backups;
            run_program(repo.path(), std::nullopt, [&](test::HeadlessProgram& program, const json& repo_id) {
                going_on = program.call_req("git_merge_continue", {{"repo_id", repo_id}});
                backups = program.call_req("git_backup_list", {{"repo_id", repo_id}});
                return going_on;
            });
            if (going_on.contains("ok")) {
                const std::string now = branch_summary(repo.path());
                EXPECT_TRUE(now == rebased || now == start)
                    << "gone on with " << going_on.dump() << " to:\n"
                    << now << "answer " << r.answer.dump() << "\nruns:\n"
                    << joined(r.log);
            } else {
                EXPECT_NE(going_on.dump().find("left no commit of its own"), std::string::npos)
                    << going_on.dump();
            }
            if (!moved) continue;
            bool kept = false;
            if (backups.contains("ok"))
                for (const auto& b : backups["ok"]["backups"]) kept = kept || b["sha"] == r2;
            EXPECT_TRUE(kept) << "the start is in no backup: " << backups.dump() << "\nruns:\n"
                              << joined(r.log);
        }
    }
}

// ---- A sequence of Git's killed between its own steps ---------------------------------------------
// A rebase or a pick of a range makes all its steps inside one Git run, where a fault of a whole run
// can't reach: the stand-in kills that Git from a hook at each commit it makes, a rebase before the
// commit ("prepare-commit-msg": the step marked done, its commit not made), a pick after it
// ("post-commit": the commit made, the step's marker not yet removed nor the new HEAD recorded). The commits
// look alike: two "wip" by the same author in the same second, as a commit split with "git commit -C" gives,
// then "c3". A new start of the program then goes on with whatever stands, and another, on a copy, aborts it.
// Going on gives a branch with every step's change once, or is refused with a text that says a step left no
// commit; aborting puts the branch back where the sequence started, or says that it did not and names the
// backup that keeps the start.

// The sequence's commits on `branch` beyond `base`, oldest first: subject and changed paths; whether
// `base` is among the branch's commits; HEAD as written.
std::string sequence_summary(const fs::path& repo, const std::string& base, const std::string& branch) {
    std::string out;
    for (const auto& c : test::lines(git(repo, {"rev-list", "--reverse", base + ".." + branch})))
        out += git(repo, {"log", "-1", "--format=%s", c}) +
               git(repo, {"diff-tree", "--no-commit-id", "--name-only", "-r", c});
    const bool based = git_result(repo, {"merge-base", "--is-ancestor", base, branch}).exit_code == 0;
    return out + (based ? "on " : "not on ") + base + "\nHEAD " + test::read_bytes(repo / ".git" / "HEAD");
}

struct KilledSequence {
    const char* name;
    const char* command;
    const char* subcommand;  // of the Git run that makes the steps
    const char* branch;      // the branch the steps land on
    const char* base;        // what the summary counts from; null: where the branch starts
    const char* hook;        // where Git is killed: before each commit, or after it
};

void expect_killed_sequences_go_on_or_go_back(const KilledSequence& c) {
    constexpr int kSteps = 3;
    test::TempRepo prepared;
    const std::string base = prepared.commit_file("base.txt", "base\n", "base");
    prepared.git({"switch", "-q", "-c", "topic"});
    prepared.write("w1.txt", "first half\n");
    prepared.git({"add", "w1.txt"});
    prepared.git_at(1000, {"commit", "-q", "-m", "wip"});
    prepared.write("w2.txt", "second half\n");
    prepared.git({"add", "w2.txt"});
    prepared.git_at(1000, {"commit", "-q", "-C", "HEAD"});
    const std::string tip = prepared.commit_file("c3.txt", "3\n", "c3");
    prepared.git({"switch", "-q", "main"});
    prepared.commit_file("main.txt", "main\n", "main moves on");
    const bool pick = std::string_view(c.command) == "git_cherry_pick";
    if (!pick) prepared.git({"switch", "-q", "topic"});
    const json request = pick ? json{{"sha", base + ".." + tip}, {"confirm", true}} : json{{"onto", "main"}};
    const Row row{c.name, c.command, nullptr};
    const std::string start_id = test::trim_nl(git(prepared.path(), {"rev-parse", c.branch}));
    const std::string from = c.base ? std::string(c.base) : start_id;
    const std::string start = sequence_summary(prepared.path(), from, c.branch);

    const RepoCopy clean(prepared);
    const Result done = run_command(clean.path(), row, request, std::nullopt);
    ASSERT_TRUE(done.answer.contains("ok")) << done.answer.dump() << "\n" << joined(done.log);
    const std::string whole = sequence_summary(clean.path(), from, c.branch);
    ASSERT_NE(whole, start);
    std::size_t steps_run = 0;
    for (std::size_t i = done.runs_to_open; i < done.log.size(); ++i) {
        const std::string& line = done.log[i];
        if (line.substr(line.find(' ') + 1).starts_with(std::string(c.subcommand) + " ")) steps_run = i + 1;
    }
    ASSERT_NE(steps_run, 0u) << "no " << c.subcommand << " run:\n" << joined(done.log);

    {
        const char* hook = c.hook;
        for (int k = 1; k <= kSteps; ++k) {
            const std::string action = std::string("hook:") + hook + ":" + std::to_string(k);
            SCOPED_TRACE(action);
            const RepoCopy repo(prepared);
            const Result r = run_command(repo.path(), row, request, Fault{steps_run, action});
            ASSERT_TRUE(std::find(r.log.begin(), r.log.end(),
                                  std::string("hook killed ") + hook + " " + std::to_string(k)) !=
                        r.log.end())
                << "not killed:\n"
                << joined(r.log);
            const RepoCopy aborted(repo.path());
            json going_on, abort;
            run_program(repo.path(), std::nullopt, [&](test::HeadlessProgram& program, const json& repo_id) {
                going_on = program.call_req("git_merge_continue", {{"repo_id", repo_id}});
                return going_on;
            });
            run_program(
                aborted.path(), std::nullopt, [&](test::HeadlessProgram& program, const json& repo_id) {
                    abort = program.call_req("git_merge_abort", {{"repo_id", repo_id}, {"confirm", true}});
                    return abort;
                });
            if (going_on.contains("ok")) {
                EXPECT_EQ(going_on["ok"]["completed"], true) << going_on.dump();
                EXPECT_EQ(sequence_summary(repo.path(), from, c.branch), whole)
                    << "gone on with " << going_on.dump() << "\nruns:\n"
                    << joined(r.log);
            } else {
                EXPECT_NE(going_on.dump().find("left no commit of its own"), std::string::npos)
                    << going_on.dump();
            }
            const std::string back = test::trim_nl(git(aborted.path(), {"rev-parse", c.branch}));
            if (abort.contains("ok")) {
                EXPECT_EQ(back, start_id) << "aborted with " << abort.dump();
                EXPECT_EQ(sequence_summary(aborted.path(), from, c.branch), start);
                EXPECT_FALSE(fs::exists(aborted.path() / ".git" / "CHERRY_PICK_HEAD"));
                EXPECT_FALSE(fs::exists(aborted.path() / ".git" / "sequencer"));
                EXPECT_FALSE(fs::exists(aborted.path() / ".git" / "rebase-merge"));
                continue;
            }
            // Not put back: the answer says so and names a backup that keeps the start.
            ASSERT_TRUE(abort.contains("err") && abort["err"].is_string()) << abort.dump();
            const std::string said = json::parse(abort["err"].get<std::string>())["message"];
            const auto at = said.find("refs/larchbow/backup/");
            ASSERT_NE(at, std::string::npos) << said;
            const auto end = said.find_first_not_of(
                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/_-", at);
            const std::string ref = said.substr(at, end == std::string::npos ? end : end - at);
            EXPECT_EQ(test::trim_nl(git(aborted.path(), {"rev-parse", ref})), start_id) << said;
        }
    }
}

TEST(CrashSequence, ARebaseOfLookAlikeStepsKilledBetweenItsStepsGoesOnWholeOrGoesBack) {
    expect_killed_sequences_go_on_or_go_back(
        {"RebaseLookAlike", "git_rebase", "rebase", "topic", "main", "prepare-commit-msg"});
}

TEST(CrashSequence, APickOfLookAlikeStepsKilledBetweenItsStepsGoesOnWholeOrGoesBack) {
    expect_killed_sequences_go_on_or_go_back(
        {"PickLookAlike", "git_cherry_pick", "cherry-pick", "main", nullptr, "post-commit"});
}

// ---- A flow finish killed between its steps -------------------------------------------------------
// A finish is several Git runs: a feature's rebase, its merge into the development branch and the
// branch's deletion; a release's merge into the main branch, its tag, its merge into the
// development branch and the deletion. Git is killed right after each rebase, merge and deletion
// did its work (the program's next step never comes), and inside each merge and rebase before its
// first commit (a hook). A new start of the program then runs the same finish again: it completes
// what is left, or says what is left; and doing what it says (going on with the operation that
// stands, or aborting it where going on is refused), then finishing again, completes it.

// What a finish leaves, in terms that a finish made again gives alike (merge commits made at
// another time have other ids): each branch's and tag's history by subjects, its files, HEAD.
std::string flow_summary(const fs::path& repo) {
    std::string out;
    for (const auto& ref :
         test::lines(git(repo, {"for-each-ref", "--format=%(refname)", "refs/heads", "refs/tags"}))) {
        out += ref + ":\n";
        for (const auto& subject :
             test::lines(git(repo, {"log", "--format=%s", "--topo-order", ref + "^{commit}"})))
            out += "  " + subject + "\n";
        out += "  files: ";
        for (const auto& f : test::lines(git(repo, {"ls-tree", "-r", "--name-only", ref + "^{commit}"})))
            out += f + " ";
        out += "\n";
    }
    return out + "HEAD " + test::read_bytes(repo / ".git" / "HEAD");
}

struct FlowFinishRow {
    const char* name;
    json request;  // without repo_id
};

void expect_flow_finish_completed_when_run_again(const FlowFinishRow& row) {
    const std::string branch = row.request["kind"] == "feature" ? "feature/x" : "release/x";
    test::TempRepo prepared;
    prepared.commit_file("base.txt", "base\n", "base");
    prepared.git({"branch", "develop"});
    for (const auto& [key, value] :
         std::vector<std::pair<std::string, std::string>>{{"gitflow.branch.master", "main"},
                                                          {"gitflow.branch.develop", "develop"},
                                                          {"gitflow.prefix.feature", "feature/"},
                                                          {"gitflow.prefix.release", "release/"},
                                                          {"gitflow.prefix.hotfix", "hotfix/"},
                                                          {"gitflow.prefix.versiontag", "v"}})
        prepared.git({"config", key, value});
    prepared.git({"switch", "-q", "-c", branch, "develop"});
    prepared.commit_file("x1.txt", "1\n", "x one");
    prepared.commit_file("x2.txt", "2\n", "x two");
    prepared.git({"switch", "-q", "develop"});
    prepared.commit_file("d.txt", "d\n", "develop moves on");
    prepared.git({"switch", "-q", branch});
    const Row command{row.name, "git_flow_finish", nullptr};

    const RepoCopy clean(prepared);
    const Result done = run_command(clean.path(), command, row.request, std::nullopt);
    ASSERT_TRUE(done.answer.contains("ok")) << done.answer.dump() << "\n" << joined(done.log);
    const std::string finished = flow_summary(clean.path());

    for (std::size_t run = done.runs_to_open + 1; run <= done.log.size(); ++run) {
        const std::string& line = done.log[run - 1];
        const auto words = line.find(' ') + 1;
        const std::string sub = line.substr(words, line.find(' ', words) - words);
        // The checkouts and the tag between them leave states these give too.
        const bool steps = sub == "rebase" || sub == "merge";
        if (!steps && !(sub == "branch" && line.find(" -d ") != std::string::npos)) continue;
        for (const std::string action : {"kill-after", "hook:prepare-commit-msg:1"}) {
            if (action.starts_with("hook") && !steps) continue;
            SCOPED_TRACE(action + " at " + line);
            const RepoCopy repo(prepared);
            const Result first = run_command(repo.path(), command, row.request, Fault{run, action});
            json again = first.answer;
            std::string done_meanwhile;
            for (int round = 0; round < 3 && !again.contains("ok"); ++round) {
                run_program(
                    repo.path(), std::nullopt, [&](test::HeadlessProgram& program, const json& repo_id) {
                        json req = row.request;
                        req["repo_id"] = repo_id;
                        again = program.call_req("git_flow_finish", req);
                        const std::string said = again.dump();
                        if (said.find("is in progress; continue or abort it, then finish again") ==
                            std::string::npos)
                            return again;
                        // What is left is said: the operation that stands is gone on with, or aborted
                        // where going on is refused.
                        const json cont = program.call_req("git_merge_continue", {{"repo_id", repo_id}});
                        done_meanwhile += "continue: " + cont.dump() + "\n";
                        if (!cont.contains("ok")) {
                            const json abort = program.call_req("git_merge_abort",
                                                                {{"repo_id", repo_id}, {"confirm", true}});
                            done_meanwhile += "abort: " + abort.dump() + "\n";
                        }
                        return again;
                    });
            }
            EXPECT_TRUE(again.contains("ok"))
                << "run again: " << again.dump() << "\nfirst: " << first.answer.dump() << "\n"
                << done_meanwhile << "state:\n"
                << flow_summary(repo.path());
            EXPECT_EQ(flow_summary(repo.path()), finished) << "first: " << first.answer.dump() << "\n"
                                                           << done_meanwhile;
        }
    }
}

TEST(CrashFlowFinish, AFeatureRebasedThenMergedKilledBetweenItsStepsIsFinishedWhenRunAgain) {
    expect_flow_finish_completed_when_run_again(
        {"FlowFeature", json{{"kind", "feature"}, {"name", "x"}, {"rebase", true}}});
}

TEST(CrashFlowFinish, AReleaseKilledBetweenItsStepsIsFinishedWhenRunAgain) {
    expect_flow_finish_completed_when_run_again(
        {"FlowRelease", json{{"kind", "release"}, {"name", "x"}, {"tag_message", "release x"}}});
}

// ---- The history composer ----------------------------------------------------------------------------
// A run is interrupted at each Git run of one of its commands. Whatever happened, a fresh program
// finds the run (when its references were written) and Undo all gives back HEAD, the branch, the
// index and every working-tree byte; a run that ended instead leaves the staged state reachable.

struct ComposerRow {
    const char* name;
    const char* command;
    int cards_applied;  // -1: no run yet; 0: begun and planned; 1: the first card committed
};

const ComposerRow kComposerRows[] = {
    {"Begin", "git_composer_begin", -1},     {"ApplyCard", "git_composer_apply_card", 0},
    {"Keep", "git_composer_keep", 1},        {"Discard", "git_composer_discard", 1},
    {"Restore", "git_composer_restore", 1},
};

void PrintTo(const ComposerRow& row, std::ostream* os) {
    *os << row.command;
}

json composer_call(const fs::path& repo, const char* command, const json& req,
                   const std::optional<Fault>& fault = std::nullopt, std::vector<std::string>* log = nullptr,
                   std::size_t* runs_to_open = nullptr) {
    const Row row{"composer", command, nullptr};
    const Result r = run_command(repo, row, req, fault);
    if (log) *log = r.log;
    if (runs_to_open) *runs_to_open = r.runs_to_open;
    return r.answer;
}

json composer_ok(const fs::path& repo, const char* command, const json& req) {
    const json a = composer_call(repo, command, req);
    EXPECT_TRUE(a.contains("ok")) << command << ": " << a.dump();
    return a.contains("ok") ? a["ok"] : json();
}

// Two staged hunks of one file (v1) over a commit, the working copy edited further (v2): only the
// index, and then the run's references, hold v1.
std::string composer_fixture(test::TempRepo& repo) {
    std::string base, staged;
    for (int i = 1; i <= 40; ++i) base += "line " + std::to_string(i) + "\n";
    repo.commit_file("same.txt", "unchanged\n", "same");
    repo.commit_file("f.txt", base, "base");
    staged = base;
    staged.replace(0, 7, "one v1\n");
    staged += "forty-one v1\n";
    repo.write("f.txt", staged);
    repo.git({"add", "f.txt"});
    repo.write("f.txt", staged + "unstaged v2\n");
    return test::trim_nl(repo.git({"rev-parse", ":f.txt"}));
}

// What the run must give back.
struct Original {
    std::string head;
    std::string index;
    std::map<std::string, std::string> files;
};
Original original_of(const fs::path& repo) {
    RepoState s = read_state(repo);
    return {s.head, s.index, s.files};
}
std::string differs(const fs::path& repo, const Original& want) {
    const Original got = original_of(repo);
    std::string d;
    if (got.head != want.head) d += "HEAD " + got.head + " ";
    if (got.index != want.index) d += "index:\n" + got.index;
    if (got.files != want.files) d += "working tree differs ";
    return d;
}

bool reachable(const fs::path& repo, const std::string& blob) {
    if (git(repo, {"ls-files", "-s"}).find(blob) != std::string::npos) return true;
    return git(repo, {"rev-list", "--objects", "--all"}).find(blob) != std::string::npos;
}

class ComposerCrash : public testing::TestWithParam<ComposerRow> {};

TEST_P(ComposerCrash, InterruptedRunIsFoundAndUndone) {
    const ComposerRow& row = GetParam();
    test::TempRepo prepared;
    const std::string v1 = composer_fixture(prepared);
    const Original original = original_of(prepared.path());

    json request = json::object();
    if (row.cards_applied >= 0) {
        const json begin = composer_ok(prepared.path(), "git_composer_begin", json::object());
        ASSERT_TRUE(begin.is_object());
        const std::string run = begin["run_id"];
        json cards = json::array();
        for (const auto& u : begin["units"]) cards.push_back(json::array({u["id"]}));
        ASSERT_EQ(cards.size(), 2u) << begin.dump();
        const json trees = composer_ok(prepared.path(), "git_composer_plan_trees", {{"run_id", run}, {"cards", cards}});
        const json card0 = {{"run_id", run},
                            {"k", 0},
                            {"expected_head", begin["head_sha"]},
                            {"expected_pre_tree", begin["index_tree"]},
                            {"tree", trees["trees"][0]},
                            {"message", "card one"}};
        if (row.cards_applied == 0) {
            request = card0;
        } else {
            composer_ok(prepared.path(), "git_composer_apply_card", card0);
            request = {{"run_id", run}};
        }
    }

    // A fresh program lists the pending runs and undoes all of the first unfinished one, as a person
    // would in the next session: the list's answer, and Undo all's (null when none is unfinished).
    struct Found {
        json pending;
        json undo;
    };
    const auto find_and_undo = [](const fs::path& repo) {
        Found f;
        run_program(repo, std::nullopt, [&](test::HeadlessProgram& program, const json& repo_id) {
            f.pending = program.call_req("git_composer_pending", {{"repo_id", repo_id}});
            if (!f.pending.contains("ok") || !f.pending["ok"].is_array()) return json();
            for (const auto& run : f.pending["ok"]) {
                if (run["done"].get<bool>()) continue;
                f.undo = program.call_req("git_composer_restore",
                                          {{"repo_id", repo_id}, {"run_id", run["run_id"]}});
                break;
            }
            return json();
        });
        return f;
    };

    std::vector<std::string> log;
    std::size_t runs_to_open = 0;
    const RepoCopy clean(prepared);
    const json done = composer_call(clean.path(), row.command, request, std::nullopt, &log, &runs_to_open);
    ASSERT_TRUE(done.contains("ok")) << done.dump() << "\n" << joined(log);
    ASSERT_LT(runs_to_open, log.size());

    for (const std::string& action : interruptions()) {
        for (std::size_t run = runs_to_open + 1; run <= log.size(); ++run) {
            SCOPED_TRACE(action + " at " + log[run - 1]);
            const RepoCopy repo(prepared);
            std::vector<std::string> runs;
            const json answer = composer_call(repo.path(), row.command, request, Fault{run, action}, &runs);
            ASSERT_TRUE(answer.contains("ok") || answer.contains("err")) << answer.dump();
            const Found found = find_and_undo(repo.path());
            EXPECT_TRUE(found.pending.contains("ok")) << "git_composer_pending: " << found.pending.dump();
            if (!found.undo.is_null()) {
                EXPECT_TRUE(found.undo.contains("ok"))
                    << "restore refused: " << found.undo.dump() << "\nanswer " << answer.dump() << "\nruns:\n"
                    << joined(runs);
                EXPECT_EQ(differs(repo.path(), original), "") << "answer " << answer.dump() << "\nruns:\n"
                                                              << joined(runs);
            } else if (row.cards_applied < 0 || std::string_view(row.command) == "git_composer_restore") {
                // No run left: begin wrote none, or restore finished its work.
                EXPECT_EQ(differs(repo.path(), original), "") << answer.dump() << "\n" << joined(runs);
            }
            EXPECT_TRUE(reachable(repo.path(), v1)) << "staged v1 lost; answer " << answer.dump();
            EXPECT_EQ(test::read_bytes(repo.path() / "f.txt"), original.files.at("f.txt"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Composer, ComposerCrash, testing::ValuesIn(kComposerRows),
                         [](const testing::TestParamInfo<ComposerRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lb
