// The rebase commands through the dispatcher on real repositories: plain rebases with and without
// conflicts, the abort behind its backup, and interactive rebases whose resulting history is read
// back with plain Git, including plans that are refused before anything changes.
#include <gtest/gtest.h>

#include "tests/git/merge/merge_support.h"

namespace lb {
namespace {

using namespace merge_test;

// Indexes are one behind the names: commits[0] is T1, so a test that writes T[3] means T4.
struct Topic {
    std::string base;                  // where topic and main part
    std::vector<std::string> commits;  // topic's commits, oldest first: T1 .. Tn
};

// main: base, then "main.txt"; topic: T1..Tn from base, Tk adds "fk.txt" (T4 changes "f1.txt").
Topic make_topic(TempRepo& repo, int n) {
    Topic t;
    t.base = repo.commit_file("base.txt", "base\n", "base");
    repo.git({"switch", "-q", "-c", "topic"});
    for (int k = 1; k <= n; ++k) {
        // T4 writes to the file T1 created, so with n of 4 or more these two depend on each other:
        // a plan that puts T4 before T1 would stop at a conflict. No f4.txt is ever made. The
        // other commits touch separate files and can be reordered freely.
        const std::string name = k == 4 ? "f1.txt" : "f" + std::to_string(k) + ".txt";
        t.commits.push_back(repo.commit_file(name, "T" + std::to_string(k) + "\n", "T" + std::to_string(k)));
    }
    repo.git({"switch", "-q", "main"});
    // Main has to gain a commit of its own, or a rebase onto it would have nothing to move. The
    // file is one that no topic commit touches, so the plain case stays free of conflicts.
    repo.commit_file("main.txt", "main\n", "main moves on");
    // Callers rely on topic being checked out on return, with HEAD at Tn.
    repo.git({"switch", "-q", "topic"});
    return t;
}

// Full message and changed paths of every commit of main..HEAD, oldest first.
struct Commit {
    std::string message;  // without its final line feeds
    // As diff-tree prints them: sorted, with a line feed after each path, so one file reads
    // "f1.txt\n".
    std::string files;
    // EXPECT_EQ on vectors of commits needs this comparison.
    bool operator==(const Commit&) const = default;
};
// GoogleTest finds this by its name and argument type and uses it when a comparison fails. The
// JSON form shows line feeds as \n, so messages that differ only in their blank lines can be told
// apart.
void PrintTo(const Commit& c, std::ostream* os) {
    *os << json{c.message, c.files}.dump();
}
// The range is counted from the local branch main, so this works only in repositories that have
// one. Merges are not treated specially: the tests build linear histories.
std::vector<Commit> history(const TempRepo& repo) {
    std::vector<Commit> out;
    for (const auto& c : test::lines(repo.git({"rev-list", "--reverse", "main..HEAD"}))) {
        // Naming a single commit makes diff-tree compare it with its parent, and without
        // --no-commit-id the output would begin with the id. A root commit would show no paths,
        // but the base commit is on main and so never in the range.
        out.push_back({trim_nl(repo.git({"log", "-1", "--format=%B", c})),
                       repo.git({"diff-tree", "--no-commit-id", "--name-only", "-r", c})});
    }
    return out;
}

bool rebase_in_progress(const TempRepo& repo) {
    // Git keeps the state of a stopped rebase in one of these two folders, depending on the
    // backend it uses, so both must be absent before a rebase counts as over.
    return fs::exists(repo.path() / ".git" / "rebase-merge") ||
           fs::exists(repo.path() / ".git" / "rebase-apply");
}

// A message waiting to be applied lies here as "msg-N", counted from 0 over the steps that have
// one. The tests look at msg-0 to see whether a run's messages were written, kept or removed.
fs::path message_folder(const TempRepo& repo) {
    return repo.path() / ".git" / "larchbow-rebase";
}

json plan_item(std::string action, std::string sha, std::optional<std::string> msg = std::nullopt) {
    json j{{"action", std::move(action)}, {"sha", std::move(sha)}};
    // Without msg the key is left out altogether, which is a different request from a blank
    // message such as "   ".
    if (msg) j["new_message"] = *msg;
    return j;
}

TEST(GitRebase, PlainRebaseThenAConflictAbortedBehindABackup) {
    RepoSession s;
    test::TempDir tools;
    const auto mark = install_failing_editors(s.repo, tools.path());
    const Topic t = make_topic(s.repo, 2);

    // The target as sent: with blanks around it, it names nothing Git can rebase onto.
    EXPECT_EQ(s.err("git_rebase", {{"onto", "  main  "}})["git_stderr"],
              "fatal: invalid upstream '  main  '\n");
    EXPECT_EQ(s.ok("git_rebase", {{"onto", "main"}}), (json{{"repo_id", s.repo_id}, {"ok", true}}));
    // T1 and T2 were replayed on top of main, so two steps back from HEAD is main itself.
    EXPECT_EQ(s.rev("HEAD~2"), s.rev("main"));
    EXPECT_EQ(history(s.repo).size(), 2u);
    // With "interactive" Git's own todo is taken unchanged.
    s.repo.git({"reset", "-q", "--hard", t.commits[1]});
    // The reset has put topic back on the T2 from before the first rebase, so there is real work
    // to do again; otherwise the check of HEAD~2 would pass without a rebase.
    s.ok("git_rebase", {{"onto", "main"}, {"interactive", true}});
    EXPECT_EQ(s.rev("HEAD~2"), s.rev("main"));
    EXPECT_FALSE(fs::exists(mark));

    // A conflict: Git's failure with the rebase left in progress.
    s.repo.git({"switch", "-q", "main"});
    // T2 also adds f2.txt, with other content, so the next rebase replays T1 and then stops at T2.
    s.repo.commit_file("f2.txt", "main's f2\n", "main touches f2");
    s.repo.git({"switch", "-q", "topic"});
    // Taken from the repository and not from t.commits, since the rebase above gave topic's
    // commits new ids. The abort has to come back to this one.
    const auto tip = s.rev("HEAD");
    auto e = s.err("git_rebase", {{"onto", "main"}});
    EXPECT_EQ(e["code"], "git_command_failed");
    EXPECT_EQ(e["message"], "git rebase failed");
    EXPECT_NE(e["git_stderr"].get<std::string>().find("could not apply"), std::string::npos) << e.dump();
    EXPECT_EQ(e["repo_id"], s.repo_id);
    EXPECT_EQ(s.ok("git_conflicts"),
              (json{{"repo_id", s.repo_id}, {"operation", "rebase"}, {"conflicts", {"f2.txt"}}}));

    // The abort: confirm first, then a backup of the half-resolved file, then Git's abort.
    expect_error(s.call("git_rebase_abort", {{"repo_id", "nope"}}),
                 {"invalid_argument", "destructive operation requires confirm: true"});
    // The file is written but not staged, so the index still has it as unmerged. The backup
    // checked below must therefore hold the working tree's text, not something read from the
    // index.
    s.repo.write("f2.txt", "half resolved\n");
    // A plain rebase has no messages of its own to store, so a file is planted here to show that
    // the abort clears the folder as well.
    fs::create_directories(message_folder(s.repo));
    std::ofstream(message_folder(s.repo) / "msg-0") << "left over\n";
    EXPECT_EQ(s.ok("git_rebase_abort", {{"confirm", true}}), (json{{"repo_id", s.repo_id}, {"ok", true}}));
    EXPECT_FALSE(rebase_in_progress(s.repo));
    EXPECT_EQ(s.rev("HEAD"), tip);
    // During a rebase HEAD is detached. Comparing ids alone would not show whether the abort
    // attached it to topic again.
    EXPECT_EQ(trim_nl(s.repo.git({"symbolic-ref", "HEAD"})), "refs/heads/topic");
    EXPECT_FALSE(fs::exists(message_folder(s.repo)));
    const auto backups = backups_named(s.repo, "rebase-abort");
    // An ASSERT, because backups[0] is read right after it.
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(blob_at(s.repo, backups[0], "f2.txt"), "half resolved\n");

    // Nothing to abort: Git's failure, after the backup step.
    e = s.err("git_rebase_abort", {{"confirm", true}});
    EXPECT_EQ(e["code"], "git_command_failed");
    EXPECT_EQ(e["repo_id"], s.repo_id);
    EXPECT_FALSE(fs::exists(mark));
}

TEST(GitRebase, RequestChecksComeBeforeTheLookup) {
    RepoSession s;
    const json bad_repo{{"repo_id", "nope"}};
    struct Case {
        std::string_view cmd;
        json req;
        std::string_view message;
    };
    // A plan that breaks no rule by itself, so in the cases that use it only the target can be the
    // reason for the refusal.
    const json one = json::array({plan_item("pick", "abcdef0")});
    // Each request has one fault. The message with a NUL is built with its length, 3 + 1 + 7 = 11,
    // because a plain literal would end at the NUL and arrive as a valid "new".
    const Case cases[] = {
        {"git_rebase", {{"onto", "   "}}, "rebase target must not be empty"},
        {"git_rebase", {{"onto", "-x"}}, "Rebase target must not start with \"-\""},
        {"git_rebase_interactive", {{"onto", " "}, {"todo_list", one}}, "rebase onto must not be empty"},
        {"git_rebase_interactive",
         {{"onto", "-x"}, {"todo_list", one}},
         "Rebase onto must not start with \"-\""},
        {"git_rebase_interactive",
         {{"onto", "main"}, {"todo_list", json::array()}},
         "rebase todo list must not be empty"},
        {"git_rebase_interactive",
         {{"onto", "main"}, {"todo_list", {plan_item("drop", "abcdef0"), plan_item("squash", "abcdef1")}}},
         "the first kept commit can't be squash or fixup"},
        {"git_rebase_interactive",
         {{"onto", "main"}, {"todo_list", {plan_item("drop", "abcdef0"), plan_item("drop", "abcdef1")}}},
         "at least one commit must be kept"},
        {"git_rebase_interactive",
         {{"onto", "main"}, {"todo_list", {plan_item("Pick", "abcdef0")}}},
         "unsupported rebase action: Pick"},
        {"git_rebase_interactive",
         {{"onto", "main"}, {"todo_list", {plan_item("pick", "abcdeg0")}}},
         "invalid commit id in rebase todo: abcdeg0"},
        // Git refuses a NUL in a commit's message: the reword would stop half way on its amend.
        {"git_rebase_interactive",
         {{"onto", "main"}, {"todo_list", {plan_item("reword", "abcdef0", std::string("new\0message", 11))}}},
         "message must not contain NUL"},
    };
    for (const auto& c : cases) {
        json req = c.req;
        // The unknown id is what proves the order: if the repository were looked up first, the
        // answer would be repo_not_found instead of invalid_argument.
        req["repo_id"] = "nope";
        expect_error(s.call(c.cmd, req), {"invalid_argument", c.message});
    }
    // The counterpart: with nothing else wrong in the request, the same id does lead to the
    // lookup's error.
    expect_error(s.call("git_rebase", {{"onto", "main"}, {"repo_id", "nope"}}),
                 {"repo_not_found", "unknown repo_id: nope", std::nullopt, "nope"});
}

TEST(GitRebaseInteractive, HistoryIsExactlyThePlannedOne) {
    RepoSession s;
    test::TempDir tools;
    const auto mark = install_failing_editors(s.repo, tools.path());
    const Topic t = make_topic(s.repo, 7);
    const auto& T = t.commits;
    // Ten digits of T7's id in upper case: the plan must accept ids that are both shortened and
    // written in capitals.
    std::string upper = T[6].substr(0, 10);
    // The cast to unsigned char is needed because toupper is undefined for negative values. Digits
    // pass through unchanged.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    // Traced by commit: T3 moves to the front with a new message, T4 is folded into T1 under the
    // message set on T1, T5 and T7 are folded into T2, and T6 goes. T1 stays ahead of T4, which
    // changes the same file. The blank message on the drop counts as none; a real one there would
    // be refused.
    const json plan = {
        plan_item("reword", T[2].substr(0, 7), "third, reworded\n\nwith a body"),
        plan_item("pick", T[0], "first and fourth"),
        plan_item("squash", T[3].substr(0, 12)),
        plan_item("pick", T[1]),
        plan_item("squash", T[4]),
        plan_item("fixup", upper),
        plan_item("drop", T[5], "   "),
    };
    auto r = s.call("git_rebase_interactive", {{"onto", "main"}, {"todo_list", plan}});
    ASSERT_TRUE(r.ok) << r.value;
    // The reply is compared as text, so the order of its keys counts too.
    EXPECT_EQ(r.value, ojson({{"repo_id", s.repo_id}, {"ok", true}, {"completed", true}}).dump());

    // Seven commits become three. The squash of T5 adds its message to T2's, while the fixup of T7
    // brings only its file, hence "T2\n\nT5" beside three paths. T1 and T4 share one file, so
    // their commit lists f1.txt once.
    EXPECT_EQ(history(s.repo), (std::vector<Commit>{
                                   {"third, reworded\n\nwith a body", "f3.txt\n"},
                                   {"first and fourth", "f1.txt\n"},
                                   {"T2\n\nT5", "f2.txt\nf5.txt\nf7.txt\n"},
                               }));
    // T4's text and not T1's: the squash kept the later change.
    EXPECT_EQ(s.repo.read("f1.txt"), "T4\n");
    EXPECT_FALSE(fs::exists(s.repo.path() / "f6.txt"));
    EXPECT_EQ(s.rev("HEAD~3"), s.rev("main"));
    EXPECT_FALSE(rebase_in_progress(s.repo));
    EXPECT_FALSE(fs::exists(message_folder(s.repo)));
    EXPECT_FALSE(fs::exists(mark));
}

TEST(GitRebaseInteractive, ALineBreakInTheRepositoryFolderNeverStartsACommand) {
    RepoSession s;
    const Topic t = make_topic(s.repo, 2);
    test::TempDir outer;
    const std::string name = "x\nexec touch PWNED #";
    const fs::path folder = outer.path() / name;
    // The clone has "topic" checked out, as the original has.
    ASSERT_EQ(test::run(outer.path(), {"git", "clone", "-q", s.repo.str(), name}).exit_code, 0);
    // The clone is opened next to the session's own repository, so the call below must pass this
    // id explicitly.
    const std::string id = test::open_repo(s.host, folder);
    ASSERT_FALSE(id.empty());

    // The new message matters: only a step with one gets exec lines around it, and those are the
    // lines that have to find the message file.
    const json plan = {plan_item("pick", t.commits[0], "first, reworded"), plan_item("pick", t.commits[1])};
    // The clone has a local branch only for topic; main exists there as origin/main. For the same
    // reason history() can't be used on it.
    auto r = s.call("git_rebase_interactive", {{"repo_id", id}, {"onto", "origin/main"}, {"todo_list", plan}});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, ojson({{"repo_id", id}, {"ok", true}, {"completed", true}}).dump());
    // Both places are checked, since a command's working folder could be the repository or the one
    // around it.
    EXPECT_FALSE(fs::exists(folder / "PWNED"));
    EXPECT_FALSE(fs::exists(outer.path() / "PWNED"));
    const auto first = test::run(folder, {"git", "log", "-1", "--format=%B", "HEAD~1"});
    EXPECT_EQ(trim_nl(first.out), "first, reworded");
    EXPECT_FALSE(fs::exists(folder / ".git" / "larchbow-rebase"));
}

TEST(GitRebaseInteractive, PlansThatDoNotMatchTheRebasedCommitsChangeNothing) {
    RepoSession s;
    const Topic t = make_topic(s.repo, 3);
    const auto& T = t.commits;
    const auto tip = s.rev("HEAD");
    fs::create_directories(message_folder(s.repo));
    // The first plan below carries a message, which would go into this very file. Finding the old
    // text after the refusal shows that plans are matched before message files are written.
    std::ofstream(message_folder(s.repo) / "msg-0") << "an earlier run's\n";

    struct Case {
        json plan;
        std::string message;
    };
    // Each plan breaks one rule: T2 is missing; all three are there plus the base commit, which
    // main already contains; all three are there but T2 comes again under another action.
    const Case cases[] = {
        {{plan_item("pick", T[0]), plan_item("pick", T[2], "new")},
         "rebase todo leaves out commit " + T[1] + ": list it, or drop it with a \"drop\" item"},
        {{plan_item("pick", T[0]), plan_item("pick", T[1]), plan_item("pick", T[2]),
          plan_item("pick", t.base)},
         "rebase todo names a commit that is not being rebased: " + t.base},
        {{plan_item("pick", T[0]), plan_item("pick", T[1]), plan_item("fixup", T[2]),
          plan_item("pick", T[1])},
         "rebase todo names a commit twice: " + T[1]},
    };
    for (const auto& c : cases) {
        expect_error(s.call("git_rebase_interactive", {{"onto", "main"}, {"todo_list", c.plan}}),
                     {"invalid_argument", c.message, std::nullopt, s.repo_id});
        EXPECT_EQ(s.rev("HEAD"), tip);
        EXPECT_FALSE(rebase_in_progress(s.repo));
        // Git never reports its own folder here, so this covers the index and the working tree;
        // the message folder is checked separately.
        EXPECT_EQ(s.repo.git({"status", "--porcelain"}), "");
        EXPECT_EQ(test::read_bytes(message_folder(s.repo) / "msg-0"), "an earlier run's\n");
    }

    // A target Git cannot resolve: its failure, and no message folder behind.
    auto e = s.err("git_rebase_interactive",
                   {{"onto", "no-such-branch"}, {"todo_list", {plan_item("pick", T[0])}}});
    EXPECT_EQ(e["code"], "git_command_failed");
    EXPECT_EQ(e["repo_id"], s.repo_id);
    EXPECT_EQ(s.rev("HEAD"), tip);

    // Dropping explicitly is what leaves a commit out.
    const json drop_two = {plan_item("pick", T[0]), plan_item("drop", T[1]), plan_item("pick", T[2])};
    auto ok = s.ok("git_rebase_interactive", {{"onto", "main"}, {"todo_list", drop_two}});
    EXPECT_EQ(ok["completed"], true);
    EXPECT_EQ(history(s.repo), (std::vector<Commit>{{"T1", "f1.txt\n"}, {"T3", "f3.txt\n"}}));
    // This plan sets no message, and still the folder planted at the start is gone once the rebase
    // has completed.
    EXPECT_FALSE(fs::exists(message_folder(s.repo)));
}

// A repository of SHA-256 objects: its full 64-digit ids and prefixes of them name its commits; an
// id longer than its own still is no commit id.
TEST(GitRebaseInteractive, ARepositoryOfSha256ObjectsTakesItsOwnIds) {
    RepoSession s;
    // The session is already open on this path. Only the Git folder is replaced, so the repository
    // id stays usable while the object format changes.
    fs::remove_all(s.repo.path() / ".git");
    s.repo.git({"init", "-q", "-b", "main", "--object-format=sha256"});
    const Topic t = make_topic(s.repo, 3);
    const auto& T = t.commits;
    // Makes sure the repository really uses SHA-256; with 40-digit ids the lengths below would
    // test something else.
    ASSERT_EQ(T[0].size(), 64u);

    // Ids of 64, 50 and 7 digits. The one of 50 is longer than a full SHA-1 id, so a limit fixed
    // at 40 would refuse it. T2 and T1 can change places because they touch different files.
    const json plan = {plan_item("pick", T[1]), plan_item("reword", T[0].substr(0, 50), "first, reworded"),
                       plan_item("drop", T[2].substr(0, 7))};
    auto ok = s.ok("git_rebase_interactive", {{"onto", "main"}, {"todo_list", plan}});
    EXPECT_EQ(ok["completed"], true);
    EXPECT_EQ(history(s.repo), (std::vector<Commit>{{"T2", "f2.txt\n"}, {"first, reworded", "f1.txt\n"}}));

    // All hex digits, so the length is the only thing wrong with it.
    const std::string too_long = std::string(65, 'a');
    expect_error(s.call("git_rebase_interactive", {{"onto", "main"}, {"todo_list", {plan_item("pick", too_long)}}}),
                 {"invalid_argument", "invalid commit id in rebase todo: " + too_long});
}

TEST(GitRebaseInteractive, StoppedAtEditKeepsItsMessagesUntilContinued) {
    RepoSession s;
    const Topic t = make_topic(s.repo, 2);
    const auto& T = t.commits;
    const json plan = {plan_item("edit", T[0], "edited first"), plan_item("pick", T[1])};
    // Stopping at an edit is a success with "completed" false, not an error: the plan went as far
    // as it asked to.
    EXPECT_EQ(s.ok("git_rebase_interactive", {{"onto", "main"}, {"todo_list", plan}}),
              (json{{"repo_id", s.repo_id}, {"ok", true}, {"completed", false}}));
    EXPECT_TRUE(rebase_in_progress(s.repo));
    // The file ends in a line feed that the request did not have. The message is not applied yet,
    // because the line that amends the commit comes after the edit step.
    EXPECT_EQ(test::read_bytes(message_folder(s.repo) / "msg-0"), "edited first\n");
    const auto stopped_at = s.rev("HEAD");

    // A second interactive rebase while this one stands is refused and touches none of its state.
    const json other = {plan_item("pick", T[0], "other"), plan_item("pick", T[1])};
    expect_error(s.call("git_rebase_interactive", {{"onto", "main"}, {"todo_list", other}}),
                 {"conflict_in_progress",
                  "a merge, rebase, cherry-pick, revert, or stash conflict is already in progress",
                  std::nullopt, s.repo_id});
    EXPECT_EQ(test::read_bytes(message_folder(s.repo) / "msg-0"), "edited first\n");
    EXPECT_EQ(s.rev("HEAD"), stopped_at);

    // Continuing runs the pending exec line: the stopped commit gets its new message.
    auto cont = s.ok("git_merge_continue");
    EXPECT_EQ(cont["completed"], true) << cont.dump();
    EXPECT_EQ(cont["finished_rebase"]["branch"], "topic");
    // The tip of topic from before the rebase, not the commit where it stopped.
    EXPECT_EQ(cont["finished_rebase"]["orig_head"], T[1]);
    EXPECT_EQ(history(s.repo), (std::vector<Commit>{{"edited first", "f1.txt\n"}, {"T2", "f2.txt\n"}}));
    EXPECT_FALSE(fs::exists(message_folder(s.repo)));
}

TEST(GitRebaseInteractive, StoppedAtAConflictThenAborted) {
    RepoSession s;
    const Topic t = make_topic(s.repo, 2);
    const auto& T = t.commits;
    s.repo.git({"switch", "-q", "main"});
    s.repo.commit_file("f2.txt", "main's f2\n", "main touches f2");
    s.repo.git({"switch", "-q", "topic"});

    // T2 goes first and meets main's f2.txt at once, so the stop comes before any commit of the
    // plan has been made.
    const json plan = {plan_item("pick", T[1], "second first"), plan_item("pick", T[0])};
    // Unlike the plain command, which answers a conflict with git_command_failed, the interactive
    // one reports success with "completed" false.
    EXPECT_EQ(s.ok("git_rebase_interactive", {{"onto", "main"}, {"todo_list", plan}}),
              (json{{"repo_id", s.repo_id}, {"ok", true}, {"completed", false}}));
    EXPECT_EQ(s.ok("git_conflicts"),
              (json{{"repo_id", s.repo_id}, {"operation", "rebase"}, {"conflicts", {"f2.txt"}}}));
    // The pick stopped before its amend line could run, so the message must still be there for a
    // later continue.
    EXPECT_TRUE(fs::exists(message_folder(s.repo) / "msg-0"));

    s.ok("git_rebase_abort", {{"confirm", true}});
    EXPECT_FALSE(rebase_in_progress(s.repo));
    // T[1] is the old tip itself: the abort returns to the original commits, not to rewritten
    // copies.
    EXPECT_EQ(s.rev("HEAD"), T[1]);
    EXPECT_FALSE(fs::exists(message_folder(s.repo)));
}

}  // namespace
}  // namespace lb
