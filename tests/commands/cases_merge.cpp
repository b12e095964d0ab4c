/*
 * Builds the table of test cases for merging, rebasing, picking, reverting, resetting, stashing
 * and opening external merge or diff tools. The conflict cases share one pair of diverging
 * branches, on which a merge or rebase is started and left stopped; the clean cases let the
 * branches touch different files instead. Setup goes through plain Git, so the command under test
 * meets a state it did not create. Where a request must name a commit or stash, its id is captured
 * during setup.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/commands/command_cases.h"
#include "tests/support/git_helpers.h"

namespace lb::test {

namespace {

// "side" and "main" each change the one line of "a.txt" their own way; "main" is checked out.
void diverge(TempRepo& repo) {
    // "side" starts at the current tip of "main", so the two commits that follow share a parent.
    // Both rewrite the same line from there, which is what makes either a merge or a rebase stop.
    repo.git({"switch", "-q", "-c", "side"});
    repo.commit_file("a.txt", "theirs\n", "side change");
    repo.git({"switch", "-q", "main"});
    repo.commit_file("a.txt", "ours\n", "main change");
}

// A merge of "side" into "main" stopped on "a.txt". Git's failure is the point, so it does not
// fail the case.
void conflicted_merge(CaseContext& c) {
    diverge(c.repo());
    // Uses the call that returns a result, so that the exit code can be checked. If the merge went
    // through cleanly, this expectation would mark the test as failed, but the setup would still
    // run on.
    EXPECT_NE(c.repo().git_result({"merge", "side"}).exit_code, 0);
}

// A rebase of "main" onto "side" stopped on "a.txt".
void conflicted_rebase(CaseContext& c) {
    diverge(c.repo());
    // Here the commit of "main" is being replayed on top of "side", so HEAD is detached and Git's
    // "ours" means "side", the reverse of the merge above.
    EXPECT_NE(c.repo().git_result({"rebase", "side"}).exit_code, 0);
}

// One stash entry, made on "main".
std::string one_stash(CaseContext& c) {
    c.repo().write("a.txt", "changed\n");
    // Needs the edit above: with nothing changed Git makes no entry and the lookup below would
    // fail. It also puts a.txt back, so the entry can later be applied to a clean folder.
    c.repo().git({"stash", "push", "-m", "wip"});
    // The newest entry is always number 0. Git ends its output with a newline, which must go
    // before the id can be used in a request.
    return trim_nl(c.repo().git({"rev-parse", "stash@{0}"}));
}

}  // namespace

// Each setup must end on the branch or in the stopped operation that its request assumes, since
// most requests do not name the current branch.
std::vector<CommandCase> merge_cases() {
    return {
        {"git_merge",
         [](CaseContext& c) {
             c.repo().git({"switch", "-q", "-c", "side"});
             c.repo().commit_file("b.txt", "b\n", "side file");
             c.repo().git({"switch", "-q", "main"});
             // Gives "main" a commit that "side" lacks, so this is a true merge and not a possible
             // fast-forward. The files differ, so it finishes without conflict.
             c.repo().commit_file("c.txt", "c\n", "main file");
             return c.req({{"branch", "side"}, {"no_ff", true}});
         },
         R"({"repo_id": "string", "ok": "bool", "completed": "bool", "conflicts": ["string"],
             "squashed": "bool", "squash_message": "string?"})"},
        {"git_merge_abort",
         [](CaseContext& c) {
             // There is something to abort only while a merge is stopped.
             conflicted_merge(c);
             return c.req({{"confirm", true}});
         },
         kOkAnswer},
        {"git_merge_continue",
         [](CaseContext& c) {
             // A rebase, so that the finished operation's starting point is in the answer.
             conflicted_rebase(c);
             // Differs from both sides on purpose of the replay: taking the text of "side" as it
             // stands would leave the replayed commit with no change to record.
             c.repo().write("a.txt", "both\n");
             // Staging the file is how Git learns that the conflict is resolved; continuing is
             // refused before that.
             c.repo().git({"add", "a.txt"});
             return c.req();
         },
         R"({"repo_id": "string", "ok": "bool", "completed": "bool",
             "finished_rebase": {"orig_head": "string", "branch": "string?"}})"},
        {"git_conflicts",
         [](CaseContext& c) {
             conflicted_merge(c);
             return c.req();
         },
         R"({"repo_id": "string", "operation?": "=merge|=rebase|=cherry_pick|=revert|=stash",
             "conflicts": ["string"]})"},
        {"git_checkout_ours",
         [](CaseContext& c) {
             conflicted_merge(c);
             // In this merge "ours" is the text "ours" from "main". No "stage" is sent, whereas
             // the case for the other side sends it as true, so both forms of the request occur.
             return c.req({{"path", "a.txt"}});
         },
         kOkAnswer},
        {"git_checkout_theirs",
         [](CaseContext& c) {
             conflicted_merge(c);
             return c.req({{"path", "a.txt"}, {"stage", true}});
         },
         kOkAnswer},
        {"git_rebase",
         [](CaseContext& c) {
             c.repo().git({"switch", "-q", "-c", "side"});
             c.repo().commit_file("b.txt", "b\n", "side file");
             c.repo().git({"switch", "-q", "main"});
             // The commit to be replayed. It touches another file than the one on "side", so the
             // rebase runs through.
             c.repo().commit_file("c.txt", "c\n", "main file");
             return c.req({{"onto", "side"}});
         },
         kOkAnswer},
        {"git_rebase_interactive",
         [](CaseContext& c) {
             // Taken before the two commits, so that the list below covers all that lies between
             // this base and the tip.
             const std::string base = trim_nl(c.repo().git({"rev-parse", "HEAD"}));
             const std::string b = c.repo().commit_file("b.txt", "b\n", "add b");
             // Not called "c", as that name is already the context's.
             const std::string cc = c.repo().commit_file("c.txt", "c\n", "add c");
             nlohmann::json todo = nlohmann::json::array();
             todo.push_back({{"action", "pick"}, {"sha", b}, {"new_message", "add b, reworded"}});
             // A squash melts into the entry before it, so it cannot come first. The two commits
             // become one.
             todo.push_back({{"action", "squash"}, {"sha", cc}});
             return c.req({{"onto", base}, {"todo_list", todo}});
         },
         R"({"repo_id": "string", "ok": "bool", "completed": "bool"})"},
        {"git_rebase_abort",
         [](CaseContext& c) {
             conflicted_rebase(c);
             return c.req({{"confirm", true}});
         },
         kOkAnswer},
        {"git_cherry_pick",
         [](CaseContext& c) {
             c.repo().git({"switch", "-q", "-c", "side"});
             const std::string sha = c.repo().commit_file("b.txt", "b\n", "side file");
             // Leaves the commit on "side" only; b.txt is unknown to "main", so the pick applies
             // cleanly.
             c.repo().git({"switch", "-q", "main"});
             return c.req({{"sha", sha}, {"confirm", true}});
         },
         kOkAnswer},
        {"git_revert",
         [](CaseContext& c) {
             // Nothing later touches b.txt, so undoing this commit meets no conflict.
             const std::string sha = c.repo().commit_file("b.txt", "b\n", "add b");
             return c.req({{"sha", sha}, {"confirm", true}});
         },
         kOkAnswer},
        {"git_reset",
         [](CaseContext& c) {
             // Gives the reset one commit to drop and HEAD~1 something to name.
             c.repo().commit_file("b.txt", "b\n", "add b");
             return c.req({{"mode", "hard"}, {"target", "HEAD~1"}, {"confirm", true}});
         },
         kOkAnswer},
        {"git_stash_list",
         [](CaseContext& c) {
             one_stash(c);
             return c.req();
         },
         R"({"repo_id": "string",
             "stashes": [{"index": "integer", "message": "string", "sha": "string", "date": "integer",
                          "branch?": "string"}]})"},
        {"git_stash_save",
         [](CaseContext& c) {
             c.repo().write("a.txt", "changed\n");
             // An untracked file beside the tracked edit: Git stashes only the edit unless told to
             // include untracked files.
             c.repo().write("new.txt", "new\n");
             return c.req({{"message", "wip"}, {"include_untracked", true}});
         },
         kOkAnswer},
        {"git_stash_pop",
         [](CaseContext& c) {
             const std::string sha = one_stash(c);
             // The position and the id name the same entry. Positions shift as entries come and
             // go, while the id stays with its entry.
             return c.req({{"index", 0}, {"sha", sha}});
         },
         kOkAnswer},
        {"git_stash_apply",
         [](CaseContext& c) {
             const std::string sha = one_stash(c);
             return c.req({{"index", 0}, {"sha", sha}});
         },
         kOkAnswer},
        {"git_stash_drop",
         [](CaseContext& c) {
             const std::string sha = one_stash(c);
             return c.req({{"index", 0}, {"sha", sha}, {"confirm", true}});
         },
         kOkAnswer},
        {"git_open_merge_tool",
         [](CaseContext& c) {
             // A merge tool has work only on a file in conflict, so the merge is left stopped.
             conflicted_merge(c);
             // Git's own merge tool, configured to a program that does nothing and succeeds.
             c.repo().git({"config", "merge.tool", "noop"});
             c.repo().git({"config", "mergetool.noop.cmd", "true"});
             // The program leaves a.txt as it was. Without this setting Git would go by whether
             // the file changed and ask the user, instead of accepting the exit code.
             c.repo().git({"config", "mergetool.noop.trustExitCode", "true"});
             // Keeps Git from leaving an a.txt.orig beside the file.
             c.repo().git({"config", "mergetool.keepBackup", "false"});
             return c.req({{"path", "a.txt"}, {"mode", "git_mergetool"}});
         },
         kOkAnswer},
        {"git_open_diff_tool",
         [](CaseContext& c) {
             // Left unstaged to match the "source" in the request; with no difference Git would
             // have nothing to open the tool on.
             c.repo().write("a.txt", "changed\n");
             // Git's own difftool, configured to a program that does nothing and succeeds.
             c.repo().git({"config", "diff.tool", "noop"});
             c.repo().git({"config", "difftool.noop.cmd", "true"});
             return c.req({{"path", "a.txt"}, {"source", "unstaged"}, {"mode", "git_difftool"}});
         },
         kOkAnswer},
    };
}

}  // namespace lb::test
