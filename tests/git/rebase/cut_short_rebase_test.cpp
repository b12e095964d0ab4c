// A rebase, pick or revert that Git makes step by step keeps the branch's tip where it started in a
// backup, and going on with a rebase whose last step Git marked done but was cut short before it
// made its commit is refused, while the stops Git makes itself (a conflict, an edit, a step
// already made) go on as before.
#include <gtest/gtest.h>

#include <fstream>

#include "src/git/state/conflict_state.h"
#include "tests/git/merge/merge_support.h"

namespace lb {
namespace {

using namespace merge_test;

// main: base, then "main.txt"; topic: R1 adds "one.txt", R2 adds "two.txt", from base.
struct Branches {
    std::string r1, r2;
};

Branches two_commits_behind(TempRepo& repo, bool main_touches_two = false) {
    repo.commit_file("base.txt", "base\n", "base");
    repo.git({"switch", "-q", "-c", "topic"});
    Branches b{repo.commit_file("one.txt", "1\n", "R1"), repo.commit_file("two.txt", "2\n", "R2")};
    repo.git({"switch", "-q", "main"});
    repo.commit_file(main_touches_two ? "two.txt" : "main.txt", "main\n", "main moves on");
    repo.git({"switch", "-q", "topic"});
    return b;
}

// Message and changed paths of every commit of main..HEAD, oldest first.
std::vector<std::pair<std::string, std::string>> commits_since_main(const TempRepo& repo) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& c : test::lines(repo.git({"rev-list", "--reverse", "main..HEAD"})))
        out.emplace_back(trim_nl(repo.git({"log", "-1", "--format=%B", c})),
                         repo.git({"diff-tree", "--no-commit-id", "--name-only", "-r", c}));
    return out;
}

const std::vector<std::pair<std::string, std::string>> kRebased = {{"R1", "one.txt\n"},
                                                                   {"reworded R2", "two.txt\n"}};

bool rebase_merge_in_progress(const TempRepo& repo) {
    return fs::exists(repo.path() / ".git" / "rebase-merge");
}

// The lines of a todo and the part of it Git reads as a file.
void write_lines(const fs::path& p, const std::vector<std::string>& lines) {
    std::ofstream out(p, std::ios::trunc);
    for (const auto& l : lines) out << l << "\n";
}

std::vector<std::string> read_lines(const fs::path& p) {
    return test::lines(test::read_bytes(p));
}

// How the rebase stands when the program is started again.
enum class Cut {
    StepMarkedDone,      // Git marked the next step done and was cut short before making it
    StepMadeUnrecorded,  // Git made the step's commit and was cut short before recording it
    StepMade,            // Git made the step and was cut short before the next one
};

struct CutCase {
    const char* what;
    std::size_t steps_done;  // of the todo below, before the cut
    Cut cut;
    bool refused;
};

TEST(CutShortRebase, GoingOnPastAStepGitNeverMadeIsRefused) {
    // The todo a reword of R2 gives (rebase_todo.cpp): pick R1, pick R2, then the amend with the
    // new message.
    const CutCase cases[] = {
        {"R1's pick marked done, never made", 0, Cut::StepMarkedDone, true},
        {"R2's pick marked done, never made", 1, Cut::StepMarkedDone, true},
        {"the reword's amend marked done, never run", 2, Cut::StepMarkedDone, true},
        {"R2's pick made, not yet recorded", 2, Cut::StepMadeUnrecorded, false},
        {"R1's pick made, not yet recorded", 1, Cut::StepMadeUnrecorded, false},
        {"R2's pick made and recorded", 2, Cut::StepMade, false},
        {"the reword's amend made", 3, Cut::StepMade, false},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.what);
        RepoSession s;
        const Branches b = two_commits_behind(s.repo);
        const fs::path git_dir = s.repo.path() / ".git";
        fs::create_directories(git_dir / "larchbow-rebase");
        std::ofstream(git_dir / "larchbow-rebase" / "msg-0") << "reworded R2\n";
        std::vector<std::string> todo = {
            "pick " + b.r1, "pick " + b.r2,
            std::string(kRebaseAmendLine) + "\"$(git rev-parse --git-path 'larchbow-rebase/msg-0')\""};
        // A break where the cut comes: Git stops there with its state written as it goes on.
        todo.insert(todo.begin() + static_cast<std::ptrdiff_t>(c.steps_done), "break");
        test::TempDir scratch;
        write_lines(scratch.path() / "todo", todo);
        const auto started =
            test::run(s.repo.path(), {"env", "GIT_SEQUENCE_EDITOR=cp " + (scratch.path() / "todo").string(),
                                      "GIT_EDITOR=true", "git", "rebase", "-q", "-i", "main"});
        ASSERT_TRUE(rebase_merge_in_progress(s.repo)) << started.err;
        const fs::path state = git_dir / "rebase-merge";
        std::vector<std::string> done = read_lines(state / "done");
        ASSERT_EQ(done.back(), "break");
        done.pop_back();
        if (c.cut == Cut::StepMarkedDone) {
            std::vector<std::string> rest = read_lines(state / "git-rebase-todo");
            done.push_back(rest.front());
            rest.erase(rest.begin());
            write_lines(state / "git-rebase-todo", rest);
        }
        write_lines(state / "done", done);
        if (c.cut == Cut::StepMadeUnrecorded) {
            fs::remove(state / "rewritten-list");
            fs::remove(state / "rewritten-pending");
        }
        const std::string head = s.rev("HEAD");

        const auto r = s.call("git_merge_continue");
        if (c.refused) {
            ASSERT_FALSE(r.ok) << r.value;
            const json e = json::parse(r.value);
            EXPECT_EQ(e["code"], "git_command_failed");
            EXPECT_NE(e["message"].get<std::string>().find("was cut short and left no commit of its own"),
                      std::string::npos)
                << r.value;
            EXPECT_TRUE(rebase_merge_in_progress(s.repo));
            EXPECT_EQ(s.rev("HEAD"), head);
            // Aborting goes back to where the rebase started.
            s.ok("git_rebase_abort", {{"confirm", true}});
            EXPECT_EQ(s.rev("HEAD"), b.r2);
            continue;
        }
        ASSERT_TRUE(r.ok) << r.value;
        EXPECT_EQ(json::parse(r.value)["completed"], true) << r.value;
        EXPECT_EQ(commits_since_main(s.repo), kRebased);
    }
}

// Git records the commits a fixup chain folds together in "rewritten-pending" until the chain's
// last fixup is made. Cut short after making a fixup with another still to come, the rebase goes
// on: HEAD carries the pick's message, not the fixup's, and the pending list says the step was made.
TEST(CutShortRebase, AFixupChainWaitingInThePendingListGoesOn) {
    RepoSession s;
    const Branches b = two_commits_behind(s.repo);
    const std::string r3 = s.repo.commit_file("three.txt", "3\n", "R3");
    test::TempDir scratch;
    write_lines(scratch.path() / "todo", {"pick " + b.r1, "fixup " + b.r2, "break", "fixup " + r3});
    const auto started =
        test::run(s.repo.path(), {"env", "GIT_SEQUENCE_EDITOR=cp " + (scratch.path() / "todo").string(),
                                  "GIT_EDITOR=true", "git", "rebase", "-q", "-i", "main"});
    ASSERT_TRUE(rebase_merge_in_progress(s.repo)) << started.err;
    // What Git leaves where the fixup of R2 had R3's fixup after it: the break gone, the two
    // commits waiting.
    const fs::path state = s.repo.path() / ".git" / "rebase-merge";
    std::vector<std::string> done = read_lines(state / "done");
    ASSERT_EQ(done.back(), "break");
    done.pop_back();
    write_lines(state / "done", done);
    fs::remove(state / "rewritten-list");
    write_lines(state / "rewritten-pending", {b.r1, b.r2});

    const json cont = s.ok("git_merge_continue");
    EXPECT_EQ(cont["completed"], true) << cont.dump();
    EXPECT_EQ(commits_since_main(s.repo),
              (std::vector<std::pair<std::string, std::string>>{{"R1", "one.txt\nthree.txt\ntwo.txt\n"}}));
}

// The stops Git makes itself are gone on from: a conflict at the reworded commit, resolved by hand,
// then its amend; an edit, then the amend of its new message.
TEST(CutShortRebase, StopsGitMakesItselfGoOn) {
    {
        RepoSession s;
        const Branches b = two_commits_behind(s.repo, true);
        const json plan = {{{"action", "pick"}, {"sha", b.r1}},
                           {{"action", "reword"}, {"sha", b.r2}, {"new_message", "reworded R2"}}};
        EXPECT_EQ(s.ok("git_rebase_interactive", {{"onto", "main"}, {"todo_list", plan}})["completed"],
                  false);
        s.repo.write("two.txt", "2\n");
        s.repo.git({"add", "two.txt"});
        const json cont = s.ok("git_merge_continue");
        EXPECT_EQ(cont["completed"], true) << cont.dump();
        EXPECT_EQ(commits_since_main(s.repo), kRebased);
    }
    {
        RepoSession s;
        const Branches b = two_commits_behind(s.repo);
        const json plan = {{{"action", "pick"}, {"sha", b.r1}},
                           {{"action", "edit"}, {"sha", b.r2}, {"new_message", "reworded R2"}}};
        EXPECT_EQ(s.ok("git_rebase_interactive", {{"onto", "main"}, {"todo_list", plan}})["completed"],
                  false);
        const json cont = s.ok("git_merge_continue");
        EXPECT_EQ(cont["completed"], true) << cont.dump();
        EXPECT_EQ(commits_since_main(s.repo), kRebased);
    }
}

// Each command that has Git make a sequence of steps pins the tip it starts from, which the backup
// list shows.
TEST(CutShortRebase, EverySequenceKeepsItsStartInABackup) {
    struct Case {
        const char* command;
        json (*request)(const Branches& b);
    };
    const Case cases[] = {
        {"git_rebase",
         [](const Branches&) {
             return json{{"onto", "main"}};
         }},
        {"git_rebase_interactive",
         [](const Branches& b) {
             return json{{"onto", "main"},
                         {"todo_list",
                          {{{"action", "pick"}, {"sha", b.r1}},
                           {{"action", "reword"}, {"sha", b.r2}, {"new_message", "reworded R2"}}}}};
         }},
        {"git_cherry_pick",
         [](const Branches&) {
             return json{{"sha", "main~1..main"}, {"confirm", true}};
         }},
        {"git_revert",
         [](const Branches& b) {
             return json{{"sha", b.r1 + "~1.." + b.r2}, {"confirm", true}};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        RepoSession s;
        const Branches b = two_commits_behind(s.repo);
        const std::string start = s.rev("HEAD");
        s.ok(c.command, c.request(b));
        EXPECT_NE(s.rev("HEAD"), start);
        const json list = s.ok("git_backup_list");
        bool kept = false;
        for (const auto& e : list["backups"]) kept = kept || e["sha"] == start;
        EXPECT_TRUE(kept) << list.dump();
    }
}

}  // namespace
}  // namespace lb
