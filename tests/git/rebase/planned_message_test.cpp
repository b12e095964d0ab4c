// A new message planned for a commit of an interactive rebase lands on the commit its step made,
// whatever the user stages at a stop, and on nothing when the step made none or when the user gave
// the commit a message of their own at a stop. Each row runs the plan through the dispatcher and, on
// a copy of the same repository, raw "git rebase -i" with "reword" and "edit" (the planned message
// of an edit amended at its stop, as a person would, and given again where Git's continue asks for
// the message of what was staged), with the same things done at the stop; both histories must agree.
// A stopped plan goes on through the dispatcher, or through the user's own "git rebase --continue"
// with an editor that keeps the message Git offers.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "tests/git/merge/merge_support.h"

namespace lb {
namespace {

using namespace merge_test;

// topic: A adds "a.txt", B changes "f.txt", C adds "c.txt", from base. main changes "f.txt" too
// when B is to conflict with it, and holds A's change when A is to be upstream already.
struct PlannedTopic {
    std::string a, b, c;
};

PlannedTopic planned_topic(TempRepo& repo, bool b_conflicts, bool a_upstream) {
    repo.commit_file("f.txt", "base\n", "base");
    repo.git({"switch", "-q", "-c", "topic"});
    PlannedTopic t{repo.commit_file("a.txt", "a\n", "A"), repo.commit_file("f.txt", "B\n", "B"),
                   repo.commit_file("c.txt", "c\n", "C")};
    repo.git({"switch", "-q", "main"});
    repo.commit_file(b_conflicts ? "f.txt" : "main.txt", "main\n", "main moves on");
    if (a_upstream) repo.git({"cherry-pick", t.a});
    repo.git({"switch", "-q", "topic"});
    return t;
}

// Message and changed paths of every commit of main..HEAD, oldest first; whether a rebase stands.
std::string rebased_history(const fs::path& repo) {
    std::string out;
    for (const auto& c : test::lines(test::git_in(repo, {"rev-list", "--reverse", "main..HEAD"})))
        out += trim_nl(test::git_in(repo, {"log", "-1", "--format=%B", c})) + " | " +
               test::git_in(repo, {"diff-tree", "--no-commit-id", "--name-only", "-r", c});
    if (fs::exists(repo / ".git" / "rebase-merge")) out += "(a rebase stands)\n";
    return out;
}

// What the user does at the rebase's stop, in the repository at the path.
using AtStop = std::function<void(const fs::path&)>;

void git_at_stop(const fs::path& repo, std::vector<std::string> args) {
    const auto r = test::run(repo, [&] {
        args.insert(args.begin(), "git");
        return args;
    }());
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

// Who continues the stopped plan: the dispatcher, or the user with raw Git.
enum class GoesOn : bool { Dispatcher, RawGit };

struct PlanRow {
    const char* what;
    bool b_conflicts;
    bool a_upstream;
    // The plan, by commit letter: "pick A", "reword B B new", "edit A A new".
    std::vector<std::string> plan;
    AtStop at_stop;  // none: the rebase runs through
    std::string want;
    GoesOn goes_on = GoesOn::Dispatcher;
    // The comment character set for the repository's todo and messages, when one is.
    std::string comment_char = {};
    // The user stages a change at an edit's stop and lets the continue commit it: raw Git then asks
    // for the edit's message there (it refuses to go on with a change staged over a commit amended
    // at the stop), rather than at the stop.
    bool staged_for_continue = false;
};

// The items of a plan row and raw Git's todo for it, with the message the editor gives a reword and
// the one amended at an edit's stop.
struct RawPlan {
    json items = json::array();
    std::string todo;
    std::string reworded_from, reworded_to;  // the reworded commit's subject, and its new message
    std::string edited_from, edited_to;      // the same for the edited commit
};

RawPlan raw_plan(const PlannedTopic& t, const std::vector<std::string>& plan) {
    RawPlan raw;
    for (const auto& line : plan) {
        const std::string action = line.substr(0, line.find(' '));
        const std::string letter = line.substr(action.size() + 1, 1);
        const std::string& sha = letter == "A" ? t.a : letter == "B" ? t.b : t.c;
        const auto at = line.find(' ', action.size() + 1);
        const std::string message = at == std::string::npos ? std::string() : line.substr(at + 1);
        json item{{"action", action}, {"sha", sha}};
        if (!message.empty()) item["new_message"] = message;
        raw.items.push_back(item);
        raw.todo += action + " " + sha + "\n";
        if (action == "reword") {
            raw.reworded_from = letter;
            raw.reworded_to = message;
        }
        if (action == "edit") {
            raw.edited_from = letter;
            raw.edited_to = message;
        }
    }
    return raw;
}

void expect_planned_messages_as_raw_git(const std::vector<PlanRow>& rows) {
    for (const PlanRow& row : rows) {
        SCOPED_TRACE(row.what);
        RepoSession s;
        const PlannedTopic t = planned_topic(s.repo, row.b_conflicts, row.a_upstream);
        const RawPlan raw = raw_plan(t, row.plan);
        test::TempDir copy;
        const fs::path plain = copy.path() / "repo";
        fs::copy(s.repo.path(), plain, fs::copy_options::recursive);
        test::run(plain, {"git", "update-index", "-q", "--refresh"});

        if (!row.comment_char.empty()) {
            s.repo.git({"config", "core.commentChar", row.comment_char});
            test::git_in(plain, {"config", "core.commentChar", row.comment_char});
        }

        // Raw Git: the editor gives the reworded or edited commit its message, where Git asks for
        // it (an edit's at the continue that commits what was staged at its stop).
        test::TempDir scratch;
        std::ofstream(scratch.path() / "todo") << raw.todo;
        std::ofstream(scratch.path() / "editor")
            << "#!/bin/sh\ncase \"$(head -n 1 \"$1\")\" in\n'" << raw.reworded_from << "') printf '%s\\n' '"
            << raw.reworded_to << "' >\"$1\" ;;\n'" << raw.edited_from << "') printf '%s\\n' '"
            << raw.edited_to << "' >\"$1\" ;;\nesac\n";
        fs::permissions(scratch.path() / "editor", fs::perms::owner_all);
        const std::vector<std::string> env{"env",
                                           "GIT_SEQUENCE_EDITOR=cp " + (scratch.path() / "todo").string(),
                                           "GIT_EDITOR=" + (scratch.path() / "editor").string()};
        const auto raw_git = [&](std::vector<std::string> args) {
            std::vector<std::string> argv = env;
            argv.push_back("git");
            argv.insert(argv.end(), args.begin(), args.end());
            return test::run(plain, argv);
        };
        raw_git({"rebase", "-q", "-i", "main"});

        const json started = s.ok("git_rebase_interactive", {{"onto", "main"}, {"todo_list", raw.items}});
        if (row.at_stop) {
            EXPECT_EQ(started["completed"], false) << started.dump();
            if (!raw.edited_to.empty() && !row.staged_for_continue)
                git_at_stop(plain, {"commit", "-q", "--amend", "-m", raw.edited_to});
            row.at_stop(plain);
            row.at_stop(s.repo.path());
            raw_git({"rebase", "--continue"});
            if (row.goes_on == GoesOn::Dispatcher) {
                const json cont = s.ok("git_merge_continue");
                EXPECT_EQ(cont["completed"], true) << cont.dump();
            } else {
                const auto r =
                    test::run(s.repo.path(), {"env", "GIT_EDITOR=true", "git", "rebase", "--continue"});
                EXPECT_EQ(r.exit_code, 0) << r.err;
            }
        } else {
            EXPECT_EQ(started["completed"], true) << started.dump();
        }
        EXPECT_EQ(rebased_history(plain), row.want) << "raw Git";
        EXPECT_EQ(rebased_history(s.repo.path()), row.want);
    }
}

const AtStop kStage = [](const fs::path& repo) {
    std::ofstream(repo / "staged.txt") << "staged\n";
    git_at_stop(repo, {"add", "staged.txt"});
};

const AtStop kOwnCommit = [](const fs::path& repo) {
    std::ofstream(repo / "own.txt") << "own\n";
    git_at_stop(repo, {"add", "own.txt"});
    git_at_stop(repo, {"commit", "-q", "-m", "own"});
};

// Main's side of the conflict kept: the step has nothing left to commit.
const AtStop kKeepMainsSide = [](const fs::path& repo) {
    git_at_stop(repo, {"checkout", "--ours", "--", "f.txt"});
    git_at_stop(repo, {"add", "f.txt"});
};

const AtStop kResolve = [](const fs::path& repo) {
    std::ofstream(repo / "f.txt", std::ios::trunc) << "both\n";
    git_at_stop(repo, {"add", "f.txt"});
};

TEST(PlannedMessage, LandsOnTheCommitItsStepMadeAsRawGitsRewordAndEditDo) {
    expect_planned_messages_as_raw_git({
        {"a reword that runs through",
         false,
         false,
         {"pick A", "reword B B new", "pick C"},
         nullptr,
         "A | a.txt\nB new | f.txt\nC | c.txt\n"},
        {"an edit, then a commit of the user's own at its stop",
         false,
         false,
         {"edit A A new", "pick B", "pick C"},
         kOwnCommit,
         "A new | a.txt\nown | own.txt\nB | f.txt\nC | c.txt\n"},
        {"an edit whose message the user amends at its stop",
         false,
         false,
         {"edit A A new", "pick B", "pick C"},
         [](const fs::path& repo) {
             git_at_stop(repo, {"commit", "-q", "--amend", "-m", "mine"});
         },
         "mine | a.txt\nB | f.txt\nC | c.txt\n"},
        {"a reword that conflicts, resolved",
         true,
         false,
         {"pick A", "reword B B new", "pick C"},
         kResolve,
         "A | a.txt\nB new | f.txt\nC | c.txt\n"},
        {"a reword that conflicts, committed by hand at its stop",
         true,
         false,
         {"pick A", "reword B B new", "pick C"},
         [](const fs::path& repo) {
             kResolve(repo);
             git_at_stop(repo, {"commit", "-q", "-m", "mine"});
         },
         "A | a.txt\nmine | f.txt\nC | c.txt\n"},
        {"a reword that conflicts, main's side kept",
         true,
         false,
         {"pick A", "reword B B new", "pick C"},
         kKeepMainsSide,
         "A | a.txt\nC | c.txt\n"},
        {"the last step a reword that conflicts, main's side kept",
         true,
         false,
         {"pick A", "pick C", "reword B B new"},
         kKeepMainsSide,
         "A | a.txt\nC | c.txt\n"},
        {"a reword of a commit already upstream",
         false,
         true,
         {"pick B", "reword A A new", "pick C"},
         [](const fs::path&) {},
         "B | f.txt\nC | c.txt\n"},
    });
}

TEST(PlannedMessage, StaysOnTheStepsCommitWhateverIsStagedOrCommittedAtTheStop) {
    const std::vector<std::string> edit_a{"edit A A new", "pick B", "pick C"};
    const std::vector<std::string> reword_b{"pick A", "reword B B new", "pick C"};
    const auto committed_by_hand = [](const fs::path& repo) {
        kResolve(repo);
        git_at_stop(repo, {"commit", "-q", "-m", "mine"});
    };
    const auto staged_and_amended = [](const fs::path& repo) {
        kStage(repo);
        git_at_stop(repo, {"commit", "-q", "--amend", "--no-edit"});
    };
    const auto staged_and_own_message = [](const fs::path& repo) {
        kStage(repo);
        git_at_stop(repo, {"commit", "-q", "--amend", "-m", "mine"});
    };
    const std::string edited_with_staged = "A new | a.txt\nstaged.txt\nB | f.txt\nC | c.txt\n";
    expect_planned_messages_as_raw_git({
        {"an edit, a change staged at its stop",
         false,
         false,
         edit_a,
         kStage,
         edited_with_staged,
         GoesOn::Dispatcher,
         {},
         true},
        {"an edit, a change staged at its stop, raw Git goes on",
         false,
         false,
         edit_a,
         kStage,
         edited_with_staged,
         GoesOn::RawGit,
         {},
         true},
        {"an edit, a change staged and amended at its stop", false, false, edit_a, staged_and_amended,
         edited_with_staged},
        {"an edit, a change staged and amended with a message of the user's own", false, false, edit_a,
         staged_and_own_message, "mine | a.txt\nstaged.txt\nB | f.txt\nC | c.txt\n", GoesOn::RawGit},
        {"an edit, nothing done at its stop, raw Git goes on", false, false, edit_a, [](const fs::path&) {},
         "A new | a.txt\nB | f.txt\nC | c.txt\n", GoesOn::RawGit},
        {"an edit, a commit of the user's own at its stop, raw Git goes on", false, false, edit_a, kOwnCommit,
         "A new | a.txt\nown | own.txt\nB | f.txt\nC | c.txt\n", GoesOn::RawGit},
        {"a reword that conflicts, resolved, raw Git goes on", true, false, reword_b, kResolve,
         "A | a.txt\nB new | f.txt\nC | c.txt\n", GoesOn::RawGit},
        {"a reword that conflicts, committed by hand, raw Git goes on", true, false, reword_b,
         committed_by_hand, "A | a.txt\nmine | f.txt\nC | c.txt\n", GoesOn::RawGit},
        {"a reword with a fixup after it that conflicts, resolved, raw Git goes on",
         true,
         false,
         {"pick A", "reword B B new", "fixup C"},
         kResolve,
         "A | a.txt\nB new | c.txt\nf.txt\n",
         GoesOn::RawGit},
        {"a reword with a fixup after it that conflicts, resolved",
         true,
         false,
         {"pick A", "reword B B new", "fixup C"},
         kResolve,
         "A | a.txt\nB new | c.txt\nf.txt\n"},
    });
}

// Git puts a pick back to do again where an untracked file is in its way, and stops: the reword's
// message still goes onto the commit the pick makes once the file is moved away.
TEST(PlannedMessage, LandsOnAStepGitPutBackToDoAgain) {
    for (const GoesOn goes_on : {GoesOn::Dispatcher, GoesOn::RawGit}) {
        SCOPED_TRACE(goes_on == GoesOn::RawGit ? "raw Git goes on" : "the dispatcher goes on");
        RepoSession s;
        const PlannedTopic t = planned_topic(s.repo, false, false);
        const RawPlan raw = raw_plan(t, {"edit A", "pick B", "reword C C new"});
        test::TempDir copy;
        const fs::path plain = copy.path() / "repo";
        fs::copy(s.repo.path(), plain, fs::copy_options::recursive);
        test::run(plain, {"git", "update-index", "-q", "--refresh"});
        test::TempDir scratch;
        std::ofstream(scratch.path() / "todo") << raw.todo;
        const auto raw_git = [&](std::vector<std::string> args) {
            args.insert(args.begin(), {"env", "GIT_SEQUENCE_EDITOR=cp " + (scratch.path() / "todo").string(),
                                       "GIT_EDITOR=sh -c 'printf \"C new\\n\" >\"$1\"' -", "git"});
            return test::run(plain, args);
        };
        raw_git({"rebase", "-q", "-i", "main"});
        EXPECT_EQ(s.ok("git_rebase_interactive", {{"onto", "main"}, {"todo_list", raw.items}})["completed"],
                  false);
        for (const fs::path& repo : {plain, s.repo.path()}) std::ofstream(repo / "c.txt") << "in the way\n";
        EXPECT_NE(raw_git({"rebase", "--continue"}).exit_code, 0);
        const auto failed = s.call("git_merge_continue");
        EXPECT_FALSE(failed.ok) << failed.value;
        for (const fs::path& repo : {plain, s.repo.path()}) fs::remove(repo / "c.txt");
        EXPECT_EQ(raw_git({"rebase", "--continue"}).exit_code, 0);
        if (goes_on == GoesOn::Dispatcher) {
            EXPECT_EQ(s.ok("git_merge_continue")["completed"], true);
        } else {
            const auto r =
                test::run(s.repo.path(), {"env", "GIT_EDITOR=true", "git", "rebase", "--continue"});
            EXPECT_EQ(r.exit_code, 0) << r.err;
        }
        const std::string want = "A | a.txt\nB | f.txt\nC new | c.txt\n";
        EXPECT_EQ(rebased_history(plain), want) << "raw Git";
        EXPECT_EQ(rebased_history(s.repo.path()), want);
    }
}

// Git's todo reader skips a line that begins with the comment character: a plan runs under any
// comment character with which Git reads every line of it, as raw Git does, and is refused before
// anything changes under one with which Git would skip a line of it.
TEST(PlannedMessage, RunsUnderEveryCommentCharacterGitReadsItsLinesWithOrIsRefused) {
    const std::vector<std::string> edit_a{"edit A A new", "pick B", "pick C"};
    const std::vector<std::string> reword_b{"pick A", "reword B B new", "pick C"};
    const std::string reworded = "A | a.txt\nB new | f.txt\nC | c.txt\n";
    const std::string edited = "A new | a.txt\nstaged.txt\nB | f.txt\nC | c.txt\n";
    std::vector<PlanRow> rows;
    for (const char* c : {"x", ";", "auto"}) {
        rows.push_back({"a reword", false, false, reword_b, nullptr, reworded, GoesOn::Dispatcher, c});
        rows.push_back({"a reword that conflicts, resolved", true, false, reword_b, kResolve, reworded,
                        GoesOn::RawGit, c});
        rows.push_back({"an edit, a change staged at its stop", false, false, edit_a, kStage, edited,
                        GoesOn::Dispatcher, c, true});
    }
    expect_planned_messages_as_raw_git(rows);

    struct Refused {
        const char* comment_char;
        std::vector<std::string> plan;
        const char* word;
    };
    for (const Refused& row :
         {Refused{"e", reword_b, "exec"}, Refused{"e", edit_a, "exec"},
          Refused{"e", {"pick A", "edit B", "pick C"}, "edit"}, Refused{"p", reword_b, "pick"},
          Refused{"p", edit_a, "pick"}, Refused{"d", {"pick A", "drop B", "pick C"}, "drop"},
          Refused{"f", {"pick A", "fixup B", "pick C"}, "fixup"},
          Refused{"s", {"pick A", "squash B", "pick C"}, "squash"}}) {
        SCOPED_TRACE(std::string(row.comment_char) + ": " + row.plan[1]);
        RepoSession s;
        const PlannedTopic t = planned_topic(s.repo, false, false);
        s.repo.git({"config", "core.commentChar", row.comment_char});
        const Unchanged before(s);
        const std::string refs = s.repo.git({"for-each-ref"});
        expect_error(
            s.call("git_rebase_interactive", {{"onto", "main"}, {"todo_list", raw_plan(t, row.plan).items}}),
            {"invalid_argument",
             std::string("Git's comment character (core.commentChar) is \"") + row.comment_char +
                 "\": Git would skip the rebase's \"" + row.word +
                 "\" lines as comments; set another comment character to run this rebase",
             std::nullopt, s.repo_id});
        before.expect_same(s);
        EXPECT_EQ(s.repo.git({"for-each-ref"}), refs);
        EXPECT_FALSE(fs::exists(s.repo.path() / ".git" / "rebase-merge"));
        EXPECT_FALSE(fs::exists(s.repo.path() / ".git" / "larchbow-rebase"));
    }
}

}  // namespace
}  // namespace lb
