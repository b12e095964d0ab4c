// A rebase, pick or revert that Git makes step by step keeps the branch's tip where it started in a
// backup, and going on with a rebase whose last step Git marked done but was cut short before it
// made its commit is refused, while the stops Git makes itself (a conflict, an edit, a step
// already made) go on as before.
#include <gtest/gtest.h>

#include <fstream>

#include "src/git/state/conflict_state.h"
#include "src/git/state/rebase_steps.h"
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

// A todo of Git's, with a "break" before the step at `cut` (from 0), run on the branch checked out;
// then the rebase is put as `how` leaves it at that point. Whether it stopped there.
bool rebase_cut_short(const TempRepo& repo, std::vector<std::string> todo, std::size_t cut, Cut how) {
    // A break where the cut comes: Git stops there with its state written as it goes on.
    todo.insert(todo.begin() + static_cast<std::ptrdiff_t>(cut), "break");
    test::TempDir scratch;
    write_lines(scratch.path() / "todo", todo);
    const auto started =
        test::run(repo.path(), {"env", "GIT_SEQUENCE_EDITOR=cp " + (scratch.path() / "todo").string(),
                                "GIT_EDITOR=true", "git", "rebase", "-q", "-i", "main"});
    if (!rebase_merge_in_progress(repo)) {
        ADD_FAILURE() << "no rebase stands: " << started.err;
        return false;
    }
    const fs::path state = repo.path() / ".git" / "rebase-merge";
    std::vector<std::string> done = read_lines(state / "done");
    if (done.back() != "break") {
        ADD_FAILURE() << "stopped at " << done.back();
        return false;
    }
    done.pop_back();
    if (how == Cut::StepMarkedDone) {
        std::vector<std::string> rest = read_lines(state / "git-rebase-todo");
        done.push_back(rest.front());
        rest.erase(rest.begin());
        write_lines(state / "git-rebase-todo", rest);
    }
    write_lines(state / "done", done);
    if (how == Cut::StepMadeUnrecorded) {
        // Git records a made step with the next one's start: the last line of its record goes.
        std::vector<std::string> rewritten = read_lines(state / "rewritten-list");
        if (!rewritten.empty()) rewritten.pop_back();
        write_lines(state / "rewritten-list", rewritten);
        fs::remove(state / "rewritten-pending");
    }
    return true;
}

// Refused with nothing changed, and aborting goes back to `start`.
void expect_refused_then_abort(RepoSession& s, const std::string& start) {
    const std::string head = s.rev("HEAD");
    const auto r = s.call("git_merge_continue");
    ASSERT_FALSE(r.ok) << r.value;
    const json e = json::parse(r.value);
    EXPECT_EQ(e["code"], "git_command_failed");
    EXPECT_NE(
        e["message"].get<std::string>().find("left no commit of its own: Git was cut short before it made "
                                             "one, or the step was put aside by hand"),
        std::string::npos)
        << r.value;
    EXPECT_TRUE(rebase_merge_in_progress(s.repo));
    EXPECT_EQ(s.rev("HEAD"), head);
    s.ok("git_rebase_abort", {{"confirm", true}});
    EXPECT_EQ(s.rev("HEAD"), start);
}

TEST(CutShortRebase, GoingOnPastAStepGitNeverMadeIsRefused) {
    // The todo a reword of R2 gives (rebase_todo.cpp): pick R1; the line that records where R2's
    // step starts; pick R2; the amend with the new message. The lines of ours are finished when Git
    // was cut short in them.
    const CutCase cases[] = {
        {"R1's pick marked done, never made", 0, Cut::StepMarkedDone, true},
        {"the record of R2's start marked done, never run", 1, Cut::StepMarkedDone, false},
        {"R2's pick marked done, never made", 2, Cut::StepMarkedDone, true},
        {"the reword's amend marked done, never run", 3, Cut::StepMarkedDone, false},
        {"R2's pick made, not yet recorded", 3, Cut::StepMadeUnrecorded, false},
        {"R1's pick made, not yet recorded", 1, Cut::StepMadeUnrecorded, false},
        {"R2's pick made and recorded", 3, Cut::StepMade, false},
        {"the reword's amend made", 4, Cut::StepMade, false},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.what);
        RepoSession s;
        const Branches b = two_commits_behind(s.repo);
        const fs::path messages = s.repo.path() / ".git" / "larchbow-rebase";
        fs::create_directories(messages);
        std::ofstream(messages / "msg-0") << "reworded R2\n";
        const std::string folder(kRebaseMessageFolderName);
        if (!rebase_cut_short(
                s.repo,
                {"pick " + b.r1, rebase_base_line(folder, 0), "pick " + b.r2, rebase_amend_line(folder, 0)},
                c.steps_done, c.cut))
            continue;
        if (c.refused) {
            expect_refused_then_abort(s, b.r2);
            continue;
        }
        const json cont = s.ok("git_merge_continue");
        EXPECT_EQ(cont["completed"], true) << cont.dump();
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

// A fixup cut short after Git marked it done: where its chain started, Git records only once the
// chain is whole, so nothing tells whether HEAD is the fixup's commit; going on is refused.
TEST(CutShortRebase, AFixupWhoseStartNothingRecordsIsRefused) {
    RepoSession s;
    const Branches b = two_commits_behind(s.repo);
    if (!rebase_cut_short(s.repo, {"pick " + b.r1, "fixup " + b.r2}, 1, Cut::StepMarkedDone)) return;
    // Git holds a pick that a fixup follows in "rewritten-pending" until the chain is made; the
    // break stood between them here.
    const fs::path state = s.repo.path() / ".git" / "rebase-merge";
    std::vector<std::string> rewritten = read_lines(state / "rewritten-list");
    ASSERT_FALSE(rewritten.empty());
    write_lines(state / "rewritten-pending", {rewritten.back().substr(0, rewritten.back().find(' '))});
    rewritten.pop_back();
    write_lines(state / "rewritten-list", rewritten);
    expect_refused_then_abort(s, b.r2);
}

// Two commits alike in all but their changes, as "git commit -C" makes a split commit: the step is
// judged by the commits' ids, never by a message and an author they share.
TEST(CutShortRebase, LookAlikeStepsAreToldApartByTheirIds) {
    struct Case {
        const char* what;
        std::size_t cut;
        Cut how;
        bool refused;
    };
    const Case cases[] = {
        {"the second wip marked done, never made", 1, Cut::StepMarkedDone, true},
        {"the second wip made, not yet recorded", 2, Cut::StepMadeUnrecorded, false},
        {"c3 marked done, never made", 2, Cut::StepMarkedDone, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RepoSession s;
        s.repo.commit_file("base.txt", "base\n", "base");
        s.repo.git({"switch", "-q", "-c", "topic"});
        s.repo.write("w1.txt", "first half\n");
        s.repo.git({"add", "w1.txt"});
        const std::string w1 = (s.repo.git_at(1000, {"commit", "-q", "-m", "wip"}), s.rev("HEAD"));
        s.repo.write("w2.txt", "second half\n");
        s.repo.git({"add", "w2.txt"});
        const std::string w2 = (s.repo.git_at(1000, {"commit", "-q", "-C", "HEAD"}), s.rev("HEAD"));
        const std::string c3 = s.repo.commit_file("c3.txt", "3\n", "c3");
        s.repo.git({"switch", "-q", "main"});
        s.repo.commit_file("main.txt", "main\n", "main moves on");
        s.repo.git({"switch", "-q", "topic"});
        if (!rebase_cut_short(s.repo, {"pick " + w1, "pick " + w2, "pick " + c3}, c.cut, c.how)) continue;
        if (c.refused) {
            expect_refused_then_abort(s, c3);
            continue;
        }
        const json cont = s.ok("git_merge_continue");
        EXPECT_EQ(cont["completed"], true) << cont.dump();
        EXPECT_EQ(commits_since_main(s.repo),
                  (std::vector<std::pair<std::string, std::string>>{
                      {"wip", "w1.txt\n"}, {"wip", "w2.txt\n"}, {"c3", "c3.txt\n"}}));
    }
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
