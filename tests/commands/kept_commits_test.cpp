// A confirmed command that moves HEAD or a branch leaves no commit behind: every commit that a
// reference (HEAD, a branch, a linked worktree's HEAD, a backup) reaches before it still reaches
// after it, or the request named it for deletion and nothing keeps a copy. Walked through the real
// dispatcher for every command whose request asks for a confirmation, found in the command table,
// and for the Git Flow finish, which moves HEAD without one. A command's answer is not judged here,
// only what it leaves: an error must keep as much as a success.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "src/app/command_table.h"
#include "tests/commands/command_cases.h"
#include "tests/support/git_helpers.h"
#include "tests/support/request_fields.h"

namespace lb::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// What a case leaves for the walk: the repository to look at (the case's own, or a submodule's Git
// folder), and the commits its request names for deletion when nothing keeps a copy of them.
struct Looked {
    std::optional<fs::path> git_dir;
    std::set<std::string> named;
};

struct KeepCase {
    std::string name;
    std::string_view command;
    std::function<json(CaseContext&, Looked&)> prepare;
};

void PrintTo(const KeepCase& kc, std::ostream* os) {
    *os << kc.name;
}

std::string head_of(const TempRepo& repo) {
    return trim_nl(repo.git({"rev-parse", "HEAD"}));
}

// Every commit a reference reaches: `--all` takes every reference, HEAD and the linked worktrees'
// HEADs; reflogs are left out.
std::set<std::string> reachable(CaseContext& c, const Looked& looked) {
    std::vector<std::string> args;
    if (looked.git_dir) args = {"--git-dir=" + looked.git_dir->string()};
    args.insert(args.end(), {"rev-list", "--all"});
    const auto listed = lines(c.repo().git(args));
    return {listed.begin(), listed.end()};
}

// "main" has "b.txt" on top of the first commit.
void two_commits(CaseContext& c) {
    c.repo().commit_file("b.txt", "b\n", "add b");
}

// HEAD detached on the first commit of "main" with a commit of the user's own on it.
std::string detached_own_commit(CaseContext& c) {
    two_commits(c);
    c.repo().git({"switch", "-q", "--detach", "HEAD~1"});
    return c.repo().commit_file("mine.txt", "mine\n", "my own");
}

// A rebase of "main" (three commits) onto its first one, stopped at an edit of the second.
void rebase_at_edit(CaseContext& c) {
    c.repo().commit_file("b.txt", "b\n", "add b");
    c.repo().commit_file("c.txt", "c\n", "add c");
    c.repo().git({"-c", "sequence.editor=sed -i 1s/^pick/edit/", "rebase", "-q", "-i", "HEAD~2"});
}

// "side" and "main" each change "a.txt"; a rebase of "main" onto "side" stopped on it.
void rebase_at_conflict(CaseContext& c) {
    c.repo().git({"switch", "-q", "-c", "side"});
    c.repo().commit_file("a.txt", "theirs\n", "side change");
    c.repo().git({"switch", "-q", "main"});
    c.repo().commit_file("a.txt", "ours\n", "main change");
    EXPECT_NE(c.repo().git_result({"rebase", "side"}).exit_code, 0);
}

// The stop's conflict resolved and committed by hand.
void resolve_and_commit(CaseContext& c) {
    c.repo().write("a.txt", "both\n");
    c.repo().git({"add", "a.txt"});
    c.repo().git({"-c", "core.editor=true", "commit", "-q", "--no-edit"});
}

// A pick (or revert) of two commits of "side" that stopped on the second, which conflicts.
void sequence_at_conflict(CaseContext& c, std::string_view verb) {
    c.repo().git({"switch", "-q", "-c", "side"});
    c.repo().commit_file("b.txt", "b\n", "add b");
    c.repo().commit_file("a.txt", "theirs\n", "side change");
    c.repo().git({"switch", "-q", "main"});
    if (verb == "revert") {
        c.repo().git({"merge", "-q", "--ff-only", "side"});
        c.repo().commit_file("a.txt", "ours\n", "main change");
        EXPECT_NE(c.repo().git_result({"revert", "--no-edit", "side~1", "side"}).exit_code, 0);
    } else {
        c.repo().commit_file("a.txt", "ours\n", "main change");
        EXPECT_NE(c.repo().git_result({"cherry-pick", "main..side"}).exit_code, 0);
    }
}

std::string upstream_repo(CaseContext& c) {
    auto& up = c.keep(std::make_shared<TempRepo>());
    up.commit_file("lib.txt", "lib\n", "lib");
    return up.str();
}

std::vector<KeepCase> keep_cases() {
    std::vector<KeepCase> cases;
    for (const std::string mode : {"soft", "mixed", "hard"}) {
        cases.push_back({"ResetOnBranch_" + mode, "git_reset", [mode](CaseContext& c, Looked&) {
                             two_commits(c);
                             return c.req({{"mode", mode}, {"target", "HEAD~1"}, {"confirm", true}});
                         }});
        cases.push_back({"ResetDetached_" + mode, "git_reset", [mode](CaseContext& c, Looked&) {
                             detached_own_commit(c);
                             return c.req({{"mode", mode}, {"target", "main"}, {"confirm", true}});
                         }});
    }
    // Every abort, by both commands that abort a rebase, after commits of the user's own at a stop.
    for (const std::string_view command : {"git_rebase_abort", "git_merge_abort"}) {
        const std::string prefix = command == "git_rebase_abort" ? "RebaseAbort" : "MergeAbortOfRebase";
        cases.push_back({prefix + "_HandCommitAtEdit", command, [](CaseContext& c, Looked&) {
                             rebase_at_edit(c);
                             c.repo().commit_file("mine.txt", "mine\n", "my own");
                             return c.req({{"confirm", true}});
                         }});
        cases.push_back({prefix + "_HandCommitAfterResetAtEdit", command, [](CaseContext& c, Looked&) {
                             c.repo().git({"branch", "other"});
                             rebase_at_edit(c);
                             c.repo().git({"reset", "-q", "--hard", "other"});
                             c.repo().commit_file("mine.txt", "mine\n", "my own");
                             return c.req({{"confirm", true}});
                         }});
        cases.push_back({prefix + "_HandCommitAtConflict", command, [](CaseContext& c, Looked&) {
                             rebase_at_conflict(c);
                             resolve_and_commit(c);
                             return c.req({{"confirm", true}});
                         }});
    }
    for (const std::string verb : {"cherry-pick", "revert"}) {
        const std::string prefix = verb == "revert" ? "MergeAbortOfRevert" : "MergeAbortOfPick";
        cases.push_back(
            {prefix + "_HandCommitAtConflict", "git_merge_abort", [verb](CaseContext& c, Looked&) {
                 sequence_at_conflict(c, verb);
                 resolve_and_commit(c);
                 return c.req({{"confirm", true}});
             }});
        // The stop's conflict given up by hand: HEAD is where the sequence left it, the tree clean.
        cases.push_back({prefix + "_CleanStop", "git_merge_abort", [verb](CaseContext& c, Looked&) {
                             sequence_at_conflict(c, verb);
                             c.repo().git({"checkout", "HEAD", "--", "a.txt"});
                             return c.req({{"confirm", true}});
                         }});
    }
    cases.push_back({"MergeAbortOfMerge_Conflict", "git_merge_abort", [](CaseContext& c, Looked&) {
                         c.repo().git({"switch", "-q", "-c", "side"});
                         c.repo().commit_file("a.txt", "theirs\n", "side change");
                         c.repo().git({"switch", "-q", "main"});
                         c.repo().commit_file("a.txt", "ours\n", "main change");
                         EXPECT_NE(c.repo().git_result({"merge", "side"}).exit_code, 0);
                         return c.req({{"confirm", true}});
                     }});
    cases.push_back({"CherryPick", "git_cherry_pick", [](CaseContext& c, Looked&) {
                         c.repo().git({"switch", "-q", "-c", "side"});
                         const std::string sha = c.repo().commit_file("b.txt", "b\n", "side file");
                         c.repo().git({"switch", "-q", "main"});
                         return c.req({{"sha", sha}, {"confirm", true}});
                     }});
    cases.push_back({"Revert", "git_revert", [](CaseContext& c, Looked&) {
                         two_commits(c);
                         return c.req({{"sha", head_of(c.repo())}, {"confirm", true}});
                     }});
    cases.push_back({"CheckoutDiscardingFromDetached", "git_checkout", [](CaseContext& c, Looked&) {
                         detached_own_commit(c);
                         c.repo().write("mine.txt", "changed\n");
                         return c.req({{"ref", "main"}, {"force", true}, {"confirm", true}});
                     }});
    cases.push_back({"CheckoutDiscardingCleanFromDetached", "git_checkout", [](CaseContext& c, Looked&) {
                         detached_own_commit(c);
                         return c.req({{"ref", "main"}, {"force", true}, {"confirm", true}});
                     }});
    cases.push_back({"BranchCreateDiscardingFromDetached", "git_branch_create", [](CaseContext& c, Looked&) {
                         detached_own_commit(c);
                         return c.req({{"name", "fresh"},
                                       {"start_point", "main"},
                                       {"checkout", true},
                                       {"force", true},
                                       {"confirm", true}});
                     }});
    cases.push_back({"BranchDeleteForced", "git_branch_delete", [](CaseContext& c, Looked&) {
                         c.repo().git({"switch", "-q", "-c", "gone"});
                         c.repo().commit_file("g.txt", "g\n", "only on gone");
                         c.repo().git({"switch", "-q", "main"});
                         return c.req({{"name", "gone"}, {"force", true}, {"confirm", true}});
                     }});
    cases.push_back({"TagDelete", "git_tag_delete", [](CaseContext& c, Looked& looked) {
                         c.repo().git({"switch", "-q", "--detach"});
                         looked.named.insert(c.repo().commit_file("t.txt", "t\n", "only tagged"));
                         c.repo().git({"tag", "only"});
                         c.repo().git({"switch", "-q", "main"});
                         return c.req({{"name", "only"}, {"confirm", true}});
                     }});
    cases.push_back({"StashDrop", "git_stash_drop", [](CaseContext& c, Looked&) {
                         c.repo().write("a.txt", "changed\n");
                         c.repo().git({"stash", "push", "-q", "-m", "wip"});
                         const std::string sha = trim_nl(c.repo().git({"rev-parse", "stash@{0}"}));
                         return c.req({{"index", 0}, {"sha", sha}, {"confirm", true}});
                     }});
    cases.push_back({"RemoteBranchDelete", "git_remote_branch_delete", [](CaseContext& c, Looked&) {
                         auto& bare = c.keep(std::make_shared<TempRepo>(true));
                         c.repo().git({"remote", "add", "origin", bare.str()});
                         c.repo().git({"switch", "-q", "-c", "feature"});
                         c.repo().commit_file("f.txt", "f\n", "only on feature");
                         c.repo().git({"push", "-q", "origin", "feature"});
                         c.repo().git({"switch", "-q", "main"});
                         c.repo().git({"branch", "-q", "-D", "feature"});
                         return c.req({{"remote", "origin"}, {"branch", "feature"}, {"confirm", true}});
                     }});
    cases.push_back({"WorktreeRemoveDetached", "git_worktree_remove", [](CaseContext& c, Looked&) {
                         const std::string path = (c.dir() / "wt").string();
                         c.repo().git({"worktree", "add", "-q", "--detach", path});
                         run(path, {"git", "commit", "-q", "--allow-empty", "-m", "only in the worktree"});
                         return c.req({{"path", path}, {"confirm", true}});
                     }});
    cases.push_back({"WorktreeRemoveDetachedFolderGone", "git_worktree_remove", [](CaseContext& c, Looked&) {
                         const fs::path path = c.dir() / "wt";
                         c.repo().git({"worktree", "add", "-q", "--detach", path.string()});
                         run(path, {"git", "commit", "-q", "--allow-empty", "-m", "only in the worktree"});
                         fs::remove_all(path);
                         return c.req({{"path", path.string()}, {"confirm", true}});
                     }});
    cases.push_back(
        {"SubmoduleRemoveWithOwnCommit", "git_submodule_remove", [](CaseContext& c, Looked& looked) {
             const std::string url = upstream_repo(c);
             c.repo().git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", "--", url, "sub"});
             c.repo().git({"commit", "-q", "-m", "add submodule"});
             run(c.repo().path() / "sub", {"git", "switch", "-q", "--detach"});
             run(c.repo().path() / "sub",
                 {"git", "commit", "-q", "--allow-empty", "-m", "only in the submodule"});
             looked.git_dir = c.repo().path() / ".git" / "modules" / "sub";
             return c.req({{"path", "sub"}, {"confirm", true}});
         }});
    cases.push_back({"FlowFinishFromDetached", "git_flow_finish", [](CaseContext& c, Looked&) {
                         c.call_ok("git_flow_init", c.req({{"config", default_flow_config()}}));
                         c.call_ok("git_flow_start", c.req({{"kind", "feature"}, {"name", "login"}}));
                         c.repo().commit_file("login.txt", "login\n", "login");
                         c.repo().git({"switch", "-q", "--detach", "main"});
                         c.repo().commit_file("mine.txt", "mine\n", "my own");
                         return c.req({{"kind", "feature"}, {"name", "login"}, {"delete_branch", true}});
                     }});
    cases.push_back(
        {"FlowFinishRebasedFeature", "git_flow_finish", [](CaseContext& c, Looked&) {
             c.call_ok("git_flow_init", c.req({{"config", default_flow_config()}}));
             c.call_ok("git_flow_start", c.req({{"kind", "feature"}, {"name", "login"}}));
             c.repo().commit_file("login.txt", "login\n", "login");
             c.repo().git({"switch", "-q", "develop"});
             c.repo().commit_file("dev.txt", "dev\n", "dev");
             return c.req(
                 {{"kind", "feature"}, {"name", "login"}, {"delete_branch", true}, {"rebase", true}});
         }});
    return cases;
}

// Steps that leave no commit behind: the references left in place, or the step's new commit, still
// reach every one. They write no backup of their own for it, as before.
std::vector<KeepCase> nothing_left_cases() {
    return {
        {"ResetSoftWhereABranchStays", "git_reset",
         [](CaseContext& c, Looked&) {
             two_commits(c);
             c.repo().git({"branch", "stays"});
             return c.req({{"mode", "soft"}, {"target", "HEAD~1"}, {"confirm", true}});
         }},
        {"ResetMixedForward", "git_reset",
         [](CaseContext& c, Looked&) {
             c.repo().git({"branch", "ahead"});
             c.repo().git({"switch", "-q", "ahead"});
             two_commits(c);
             c.repo().git({"switch", "-q", "main"});
             return c.req({{"mode", "mixed"}, {"target", "ahead"}, {"confirm", true}});
         }},
        {"ResetHardToHead", "git_reset",
         [](CaseContext& c, Looked&) {
             c.repo().git({"switch", "-q", "--detach"});
             return c.req({{"mode", "hard"}, {"target", "HEAD"}, {"confirm", true}});
         }},
        {"RebaseAbortAtEditWithoutCommits", "git_rebase_abort",
         [](CaseContext& c, Looked&) {
             rebase_at_edit(c);
             return c.req({{"confirm", true}});
         }},
        {"CheckoutDiscardingFromBranch", "git_checkout",
         [](CaseContext& c, Looked&) {
             c.repo().git({"branch", "other"});
             two_commits(c);
             return c.req({{"ref", "other"}, {"force", true}, {"confirm", true}});
         }},
        {"WorktreeRemoveOnBranchFolderGone", "git_worktree_remove",
         [](CaseContext& c, Looked&) {
             const fs::path path = c.dir() / "wt";
             c.repo().git({"worktree", "add", "-q", "-b", "wt", path.string()});
             run(path, {"git", "commit", "-q", "--allow-empty", "-m", "on the worktree's branch"});
             fs::remove_all(path);
             return c.req({{"path", path.string()}, {"confirm", true}});
         }},
        {"FlowFinishRelease", "git_flow_finish",
         [](CaseContext& c, Looked&) {
             c.call_ok("git_flow_init", c.req({{"config", default_flow_config()}}));
             c.call_ok("git_flow_start", c.req({{"kind", "release"}, {"name", "1.0"}}));
             c.repo().commit_file("VERSION", "1.0\n", "Version 1.0");
             return c.req({{"kind", "release"}, {"name", "1.0"}, {"tag_message", "Release 1.0"}});
         }},
    };
}

// Commands whose request asks for a confirmation but that move neither HEAD nor a branch, nor delete
// a reference to a commit: they change files of the working tree, or another repository.
constexpr std::string_view kMoveNoReference[] = {"git_discard", "git_apply_lines", "git_tag_push"};

// One case in a host of its own: prepared when made, its command called by `call`.
class CaseRun {
  public:
    explicit CaseRun(const KeepCase& kc) : kc_(kc), c_(host_) { args_ = kc.prepare(c_, looked_); }
    auto call() { return host_.call(kc_.command, args_.dump()); }
    CaseContext& context() { return c_; }
    const Looked& looked() const { return looked_; }

  private:
    const KeepCase& kc_;
    HeadlessHost host_;
    CaseContext c_;
    Looked looked_;
    json args_;
};

class KeptCommits : public ::testing::TestWithParam<KeepCase> {};

TEST_P(KeptCommits, EveryCommitReachableBeforeIsAfter) {
    CaseRun run(GetParam());
    CaseContext& c = run.context();
    const auto before = reachable(c, run.looked());
    const auto r = run.call();
    const auto after = reachable(c, run.looked());
    for (const auto& commit : before) {
        if (run.looked().named.contains(commit)) continue;
        EXPECT_TRUE(after.contains(commit))
            << GetParam().command << " left commit " << commit << " behind ("
            << trim_nl(c.repo().git({"log", "-1", "--format=%s", commit})) << "); answer: " << r.value;
    }
}

INSTANTIATE_TEST_SUITE_P(ConfirmedCommands, KeptCommits, ::testing::ValuesIn(keep_cases()),
                         [](const auto& info) { return info.param.name; });

class NothingLeft : public ::testing::TestWithParam<KeepCase> {};

TEST_P(NothingLeft, WritesNoBackupForIt) {
    CaseRun run(GetParam());
    const auto backups = [&] { return run.context().repo().git({"for-each-ref", "refs/larchbow/backup"}); };
    const std::string before = backups();
    const auto r = run.call();
    EXPECT_TRUE(r.ok) << r.value;
    EXPECT_EQ(backups(), before);
}

INSTANTIATE_TEST_SUITE_P(ConfirmedCommands, NothingLeft, ::testing::ValuesIn(nothing_left_cases()),
                         [](const auto& info) { return info.param.name; });

// The walk misses no command: every command whose request has a "confirm" field is walked above or
// moves no reference.
TEST(KeptCommitsWalk, CoversEveryConfirmedCommand) {
    std::set<std::string_view> walked;
    for (const auto& kc : keep_cases()) walked.insert(kc.command);
    EXPECT_TRUE(walked.contains("git_flow_finish"));
    std::size_t confirmed = 0;
    for (const auto& row : all_commands()) {
        bool asks = false;
        for (const auto& arg : arguments_of(row)) {
            if (const auto* record = record_fields(arg.type))
                for (const auto& f : record->fields) asks = asks || f.key == "confirm";
        }
        if (!asks) continue;
        ++confirmed;
        const bool listed = std::find(std::begin(kMoveNoReference), std::end(kMoveNoReference), row.name) !=
                            std::end(kMoveNoReference);
        EXPECT_TRUE(walked.contains(row.name) || listed)
            << row.name << " asks for a confirmation but is not walked";
    }
    EXPECT_GT(confirmed, 0u);
}

}  // namespace
}  // namespace lb::test
