// A new message planned for a commit of an interactive rebase lands on the commit its step made,
// and on nothing when the step made none or when the user gave the commit a message of their own
// at a stop. Each row runs the plan through the dispatcher and, on a copy of the same repository,
// raw "git rebase -i" with "reword" and "edit" (the planned message of an edit amended at its stop,
// as a person would), with the same things done at the stop; both histories must agree.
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

struct PlanRow {
    const char* what;
    bool b_conflicts;
    bool a_upstream;
    // The plan, by commit letter: "pick A", "reword B B new", "edit A A new".
    std::vector<std::string> plan;
    AtStop at_stop;  // none: the rebase runs through
    std::string want;
};

// The items of a plan row and raw Git's todo for it, with the message the editor gives a reword and
// the one amended at an edit's stop.
struct RawPlan {
    json items = json::array();
    std::string todo;
    std::string reworded_from, reworded_to;  // the reworded commit's subject, and its new message
    std::string edited_to;                   // the edited commit's new message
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
        if (action == "edit") raw.edited_to = message;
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

        // Raw Git: the editor gives the reworded commit its message, where Git asks for it.
        test::TempDir scratch;
        std::ofstream(scratch.path() / "todo") << raw.todo;
        std::ofstream(scratch.path() / "editor")
            << "#!/bin/sh\nif [ \"$(head -n 1 \"$1\")\" = '" << raw.reworded_from
            << "' ]; then printf '%s\\n' '" << raw.reworded_to << "' >\"$1\"; fi\n";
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
            if (!raw.edited_to.empty()) git_at_stop(plain, {"commit", "-q", "--amend", "-m", raw.edited_to});
            row.at_stop(plain);
            row.at_stop(s.repo.path());
            raw_git({"rebase", "--continue"});
            const json cont = s.ok("git_merge_continue");
            EXPECT_EQ(cont["completed"], true) << cont.dump();
        } else {
            EXPECT_EQ(started["completed"], true) << started.dump();
        }
        EXPECT_EQ(rebased_history(plain), row.want) << "raw Git";
        EXPECT_EQ(rebased_history(s.repo.path()), row.want);
    }
}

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

}  // namespace
}  // namespace lb
