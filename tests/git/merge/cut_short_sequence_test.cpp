// A cherry-pick or revert of a range that Git was cut short in (killed, or the machine gone down)
// leaves its sequence's folder without CHERRY_PICK_HEAD or REVERT_HEAD, as a stopped step that the
// user committed by hand does, or with the marker still there beside the step's commit. The
// sequence is shown in progress, going on past a step that left no commit is refused (Git's
// continue would pass over it), a step that was made goes on, and aborting goes back to where the
// range started. The states are those a kill leaves: Git is killed by a hook at a step of a real
// range, and the Git folder is then put as it stands at each point of that step.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "src/git/state/conflict_state.h"
#include "tests/git/merge/merge_support.h"

namespace lb {
namespace {

using namespace merge_test;

enum class Kind { Pick, Revert };

// A range of three commits to pick or revert, and what each step's commit is called.
struct Range {
    std::string command;  // the command that starts it
    std::string text;     // "<from>..<to>"
    std::string start;    // HEAD before it
    std::vector<std::string> steps, subjects, paths;
    std::string word() const { return command == "git_revert" ? "revert" : "cherry-pick"; }
    std::string operation() const { return command == "git_revert" ? "revert" : "cherry_pick"; }
};

// topic: R1 adds "one.txt", R2 "two.txt", R3 "three.txt", from base. A pick picks them onto main,
// which moved on from base ("two.txt" too with `conflict_at_second`); a revert reverts them on topic,
// newest first (with `conflict_at_second`, a later commit of topic changes "two.txt", which R2 added).
Range range_of(TempRepo& repo, Kind kind, bool conflict_at_second = false) {
    repo.commit_file("base.txt", "base\n", "base");
    repo.git({"switch", "-q", "-c", "topic"});
    const std::string base = trim_nl(repo.git({"rev-parse", "HEAD"}));
    const std::string r1 = repo.commit_file("one.txt", "1\n", "R1");
    const std::string r2 = repo.commit_file("two.txt", "2\n", "R2");
    const std::string r3 = repo.commit_file("three.txt", "3\n", "R3");
    if (kind == Kind::Pick) {
        repo.git({"switch", "-q", "main"});
        repo.commit_file(conflict_at_second ? "two.txt" : "main.txt", "main\n", "main moves on");
        return {"git_cherry_pick", base + ".." + r3,   trim_nl(repo.git({"rev-parse", "HEAD"})),
                {r1, r2, r3},      {"R1", "R2", "R3"}, {"one.txt\n", "two.txt\n", "three.txt\n"}};
    }
    if (conflict_at_second) repo.commit_file("two.txt", "later\n", "topic changes two");
    return {"git_revert",
            base + ".." + r3,
            trim_nl(repo.git({"rev-parse", "HEAD"})),
            {r3, r2, r1},
            {"Revert \"R3\"", "Revert \"R2\"", "Revert \"R1\""},
            {"three.txt\n", "two.txt\n", "one.txt\n"}};
}

// Subject and changed paths of every commit after `start` up to HEAD, oldest first.
std::vector<std::pair<std::string, std::string>> commits_since(const TempRepo& repo,
                                                               const std::string& start) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& c : test::lines(repo.git({"rev-list", "--reverse", start + "..HEAD"})))
        out.emplace_back(trim_nl(repo.git({"log", "-1", "--format=%s", c})),
                         repo.git({"diff-tree", "--no-commit-id", "--name-only", "-r", c}));
    return out;
}

std::vector<std::pair<std::string, std::string>> every_step(const Range& r) {
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t i = 0; i < r.steps.size(); ++i) out.emplace_back(r.subjects[i], r.paths[i]);
    return out;
}

// A hook of the repository's that kills the Git that runs it when the commit it is run for is
// called `subject`: "prepare-commit-msg" runs once the step's merge is in the index and its marker
// written, before the commit; "post-commit" once HEAD is the step's commit, before the marker goes.
void kill_git_in_hook(const TempRepo& repo, const std::string& hook, const std::string& subject) {
    const fs::path p = repo.path() / ".git" / "hooks" / hook;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n"
                     << (hook == "post-commit" ? "subject=$(git log -1 --format=%s)\n"
                                               : "subject=$(head -n 1 \"$1\")\n")
                     << "if [ \"$subject\" = '" << subject << "' ]; then kill -KILL \"$PPID\"; fi\n";
    fs::permissions(p, fs::perms::owner_all);
}

// Where in a step Git was cut short.
enum class Cut {
    BeforeIndex,      // the step's todo saved, nothing of the step written yet
    BeforeMarker,     // the step's merge in the index and the work tree, CHERRY_PICK_HEAD/REVERT_HEAD not yet
    CommittedMarked,  // HEAD is the step's commit, CHERRY_PICK_HEAD still there (a revert's marker is
                      // gone by then); the new HEAD not yet recorded
    Committed,        // HEAD is the step's commit and the marker is gone; the new HEAD not yet recorded
    SafetyRecorded,   // the new HEAD recorded in "abort-safety"; the todo not yet moved on
};

// Runs the range, killed at step `step` (from 0), then puts the Git folder as `cut` leaves it.
// Whether the kill came where it was meant to.
bool cut_short(RepoSession& s, const Range& r, const std::vector<std::string>& options, std::size_t step,
               Cut cut) {
    const bool committed = cut == Cut::CommittedMarked || cut == Cut::Committed || cut == Cut::SafetyRecorded;
    const std::string hook = committed ? "post-commit" : "prepare-commit-msg";
    kill_git_in_hook(s.repo, hook, r.subjects[step]);
    if (options.empty()) {
        s.call(r.command, {{"sha", r.text}, {"confirm", true}});
    } else {
        std::vector<std::string> args{r.command == "git_revert" ? "revert" : "cherry-pick"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(r.text);
        s.repo.git_result(args);
    }
    fs::remove(s.repo.path() / ".git" / "hooks" / hook);
    const fs::path git_dir = s.repo.path() / ".git";
    const auto todo = test::lines(test::read_bytes(git_dir / "sequencer" / "todo"));
    const std::string first = todo.empty() ? std::string() : todo.front();
    const std::string want =
        (r.command == "git_revert" ? "revert " : "pick ") + r.steps[step].substr(0, 7) + " ";
    const std::string safety = trim_nl(test::read_bytes(git_dir / "sequencer" / "abort-safety"));
    if (!first.starts_with(want) || (s.rev("HEAD") != safety) != committed) {
        ADD_FAILURE() << "not cut where meant: todo starts with \"" << first << "\", HEAD " << s.rev("HEAD")
                      << ", abort-safety " << safety;
        return false;
    }

    if (cut == Cut::CommittedMarked) return true;
    fs::remove(git_dir / "CHERRY_PICK_HEAD");
    fs::remove(git_dir / "REVERT_HEAD");
    if (cut == Cut::BeforeMarker) return true;
    fs::remove(git_dir / "MERGE_MSG");
    if (cut == Cut::BeforeIndex) s.repo.git({"read-tree", "--reset", "-u", "HEAD"});
    if (cut == Cut::SafetyRecorded)
        std::ofstream(git_dir / "sequencer" / "abort-safety") << s.rev("HEAD") << "\n";
    return true;
}

std::string cut_short_text(const Range& r, std::size_t step) {
    const std::string line = (r.command == "git_revert" ? "revert " : "pick ") + r.steps[step].substr(0, 7);
    return "cannot continue: the " + r.word() + "'s last step (" + line +
           ") left no commit of its own: Git was cut short before it made one, or the step was put aside by "
           "hand. Going on would pass over it; abort the " +
           r.word() + " to go back to where it started, or commit the step's changes, then continue";
}

struct CutCase {
    const char* what;
    Kind kind;
    std::vector<std::string> options;  // none: started through the command; else Git run with them
    std::size_t step;
    Cut cut;
    bool refused;
};

// Aborting ends the range and goes back to where it started, or says that it did not and names a
// backup that keeps the start.
void expect_aborted(RepoSession& s, const Range& r, bool back) {
    const auto aborted = s.call("git_merge_abort", {{"confirm", true}});
    if (back) {
        EXPECT_TRUE(aborted.ok) << aborted.value;
        EXPECT_EQ(s.rev("HEAD"), r.start);
        EXPECT_EQ(worktree_files(s.repo.path()), tree_files(s.repo, r.start));
    } else {
        ASSERT_FALSE(aborted.ok) << aborted.value;
        const std::string message = json::parse(aborted.value)["message"];
        EXPECT_NE(message.find("is ended, but the branch was not put back where it started"),
                  std::string::npos)
            << message;
        const auto backups = backups_named(s.repo, r.word() + "-abort");
        ASSERT_FALSE(backups.empty());
        EXPECT_NE(message.find(backups.back()), std::string::npos) << message;
        EXPECT_EQ(s.rev(backups.back()), r.start);
    }
    EXPECT_FALSE(fs::exists(s.repo.path() / ".git" / "sequencer"));
    EXPECT_EQ(s.ok("git_conflicts"), (json{{"repo_id", s.repo_id}, {"conflicts", json::array()}}));
}

// Each case on a repository of its own: shown in progress; then refused, with nothing changed, and
// aborted; or aborted on a copy, and gone on with every commit of the range once.
void expect_cut_cases(const std::vector<CutCase>& cases) {
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.what);
        RepoSession s;
        const Range r = range_of(s.repo, c.kind);
        if (!cut_short(s, r, c.options, c.step, c.cut)) continue;
        // Shown in progress, as Git's own status shows it, and no other operation starts.
        EXPECT_EQ(s.ok("git_conflicts")["operation"], r.operation());
        const json plan = {{{"action", "pick"}, {"sha", r.steps[0]}}};
        expect_error(s.call("git_rebase_interactive", {{"onto", "main"}, {"todo_list", plan}}),
                     {"conflict_in_progress",
                      "a merge, rebase, cherry-pick, revert, or stash conflict is already in progress",
                      std::nullopt, s.repo_id});
        // A commit past the last recorded step without the step's marker is what a commit of the
        // user's own at a stop leaves too: Git's abort does not go back then.
        const bool back = c.cut != Cut::Committed;

        if (c.refused) {
            const Unchanged before(s);
            expect_error(s.call("git_merge_continue"),
                         {"git_command_failed", cut_short_text(r, c.step), std::nullopt, s.repo_id});
            before.expect_same(s);
            EXPECT_TRUE(fs::exists(s.repo.path() / ".git" / "sequencer" / "todo"));
            expect_aborted(s, r, back);
            continue;
        }
        {
            RepoSession copy;
            fs::remove_all(copy.repo.path());
            fs::copy(s.repo.path(), copy.repo.path(), fs::copy_options::recursive);
            // The copied files are new to the index's record of them.
            copy.repo.git_result({"update-index", "-q", "--refresh"});
            expect_aborted(copy, r, back);
        }
        const json cont = s.ok("git_merge_continue");
        EXPECT_EQ(cont["completed"], true) << cont.dump();
        EXPECT_EQ(commits_since(s.repo, r.start), every_step(r));
        EXPECT_FALSE(fs::exists(s.repo.path() / ".git" / "sequencer"));
        EXPECT_EQ(s.ok("git_conflicts"), (json{{"repo_id", s.repo_id}, {"conflicts", json::array()}}));
    }
}

const std::vector<std::string> kStartedByTheCommand;

// A step made and recorded in "abort-safety" before the todo moved on stands where the next step
// would start: nothing on disk tells the two apart, so going on is refused there too, and aborting
// goes back.
TEST(CutShortSequence, APickGoingOnPastAStepGitNeverMadeIsRefusedAndAMadeStepGoesOn) {
    const std::vector<std::string> origin_signoff{"-x", "-s"};
    expect_cut_cases({
        {"first step before its index", Kind::Pick, kStartedByTheCommand, 0, Cut::BeforeIndex, true},
        {"first step before its marker", Kind::Pick, kStartedByTheCommand, 0, Cut::BeforeMarker, true},
        {"second step before its index", Kind::Pick, kStartedByTheCommand, 1, Cut::BeforeIndex, true},
        {"second step before its marker", Kind::Pick, kStartedByTheCommand, 1, Cut::BeforeMarker, true},
        {"first step committed, its marker still there", Kind::Pick, kStartedByTheCommand, 0,
         Cut::CommittedMarked, false},
        {"last step committed, its marker still there", Kind::Pick, kStartedByTheCommand, 2,
         Cut::CommittedMarked, false},
        {"first step committed", Kind::Pick, kStartedByTheCommand, 0, Cut::Committed, false},
        {"second step committed", Kind::Pick, kStartedByTheCommand, 1, Cut::Committed, false},
        {"second step recorded", Kind::Pick, kStartedByTheCommand, 1, Cut::SafetyRecorded, true},
        {"last step recorded", Kind::Pick, kStartedByTheCommand, 2, Cut::SafetyRecorded, true},
        {"-x -s, second step before its index", Kind::Pick, origin_signoff, 1, Cut::BeforeIndex, true},
        {"-x -s, second step committed, its marker still there", Kind::Pick, origin_signoff, 1,
         Cut::CommittedMarked, false},
        {"-x -s, second step recorded", Kind::Pick, origin_signoff, 1, Cut::SafetyRecorded, true},
        {"-s, second step recorded", Kind::Pick, {"-s"}, 1, Cut::SafetyRecorded, true},
        {"-x, first step recorded", Kind::Pick, {"-x"}, 0, Cut::SafetyRecorded, true},
    });
}

TEST(CutShortSequence, ARevertGoingOnPastAStepGitNeverMadeIsRefusedAndAMadeStepGoesOn) {
    expect_cut_cases({
        {"first step before its index", Kind::Revert, kStartedByTheCommand, 0, Cut::BeforeIndex, true},
        {"second step before its marker", Kind::Revert, kStartedByTheCommand, 1, Cut::BeforeMarker, true},
        {"third step before its index", Kind::Revert, kStartedByTheCommand, 2, Cut::BeforeIndex, true},
        {"second step committed", Kind::Revert, kStartedByTheCommand, 1, Cut::Committed, false},
        {"second step recorded", Kind::Revert, kStartedByTheCommand, 1, Cut::SafetyRecorded, true},
        {"-s, first step recorded", Kind::Revert, {"--no-edit", "-s"}, 0, Cut::SafetyRecorded, true},
    });
}

// Git reads a sequence as in progress by its todo's first command alone: "pick" (or "p") or
// "revert" with a blank after it, blanks and line ends before it passed over. The markers come
// first.
TEST(CutShortSequence, TheTodoIsReadAsGitReadsIt) {
    const std::pair<std::string, std::optional<ConflictOperation>> cases[] = {
        {"pick 1234567 R1\npick 89abcde R2\n", ConflictOperation::cherry_pick},
        {"p 1234567 R1\n", ConflictOperation::cherry_pick},
        {" \t\r\n\npick\t1234567\n", ConflictOperation::cherry_pick},
        {"revert 1234567 R1\n", ConflictOperation::revert},
        {"revert\t1234567", ConflictOperation::revert},
        {std::string(10000, '\n') + "revert 1234567\n", ConflictOperation::revert},
        {"pick\n", std::nullopt},
        {"pick", std::nullopt},
        {"pickle 1234567\n", std::nullopt},
        {"reverted 1234567\n", std::nullopt},
        {"r 1234567\n", std::nullopt},
        {"reword 1234567\n", std::nullopt},
        {"# pick 1234567\n", std::nullopt},
        {"drop 1234567\npick 89abcde\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [todo, op] : cases) {
        SCOPED_TRACE(json(todo).dump());
        test::TempDir git_dir;
        fs::create_directories(git_dir.path() / "sequencer");
        std::ofstream(git_dir.path() / "sequencer" / "todo") << todo;
        EXPECT_EQ(operation_in_git_dir(git_dir.path()), op);
        std::ofstream(git_dir.path() / "MERGE_HEAD") << "1234567\n";
        EXPECT_EQ(operation_in_git_dir(git_dir.path()), ConflictOperation::merge);
    }
    test::TempDir git_dir;
    fs::create_directories(git_dir.path() / "sequencer" / "todo");
    EXPECT_EQ(operation_in_git_dir(git_dir.path()), std::nullopt);
}

// A step is judged by commit ids alone: a commit that carries the step's author and message, made
// where the step would start and recorded there, is no commit of the step; one that moved HEAD on,
// whatever its message, is.
TEST(CutShortSequence, AStepIsJudgedByWhereHeadStandsNotByWhatItCarries) {
    struct Case {
        const char* what;
        std::vector<std::string> options;  // the range's
        std::vector<std::string> commit;   // the hand-made commit's options
        bool recorded;                     // its commit recorded in "abort-safety"
        bool refused;
    };
    const Case cases[] = {
        {"the step's own author and message, recorded where the step starts", {}, {"-C"}, true, true},
        {"with the origin line the range asks for, recorded there", {"-x"}, {"-C"}, true, true},
        {"another message, past where the step started", {}, {"-m", "not the step"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RepoSession s;
        const Range r = range_of(s.repo, Kind::Pick);
        if (!cut_short(s, r, c.options, 1, Cut::BeforeIndex)) continue;
        std::vector<std::string> commit{"commit", "-q", "--allow-empty"};
        commit.insert(commit.end(), c.commit.begin(), c.commit.end());
        if (c.commit.front() == "-C") commit.push_back(r.steps[1]);
        s.repo.git(commit);
        if (c.recorded)
            std::ofstream(s.repo.path() / ".git" / "sequencer" / "abort-safety") << s.rev("HEAD") << "\n";
        const auto answer = s.call("git_merge_continue");
        if (c.refused) {
            expect_error(answer, {"git_command_failed", cut_short_text(r, 1), std::nullopt, s.repo_id});
        } else {
            EXPECT_TRUE(answer.ok) << answer.value;
        }
    }
}

// A step the user threw away at its stop (a hard reset) left no commit either: going on is refused
// with the same text, which says it may have been put aside by hand, and aborting goes back.
TEST(CutShortSequence, AStepThrownAwayAtItsStopIsRefusedAndAbortGoesBack) {
    RepoSession s;
    const Range r = range_of(s.repo, Kind::Pick, true);
    s.call(r.command, {{"sha", r.text}, {"confirm", true}});
    ASSERT_TRUE(fs::exists(s.repo.path() / ".git" / "CHERRY_PICK_HEAD"));
    s.repo.git({"reset", "-q", "--hard"});
    ASSERT_FALSE(fs::exists(s.repo.path() / ".git" / "CHERRY_PICK_HEAD"));
    EXPECT_EQ(s.ok("git_conflicts")["operation"], r.operation());
    expect_error(s.call("git_merge_continue"),
                 {"git_command_failed", cut_short_text(r, 1), std::nullopt, s.repo_id});
    s.ok("git_merge_abort", {{"confirm", true}});
    EXPECT_EQ(s.rev("HEAD"), r.start);
    EXPECT_FALSE(fs::exists(s.repo.path() / ".git" / "sequencer"));
}

// Commits of the user's own made at a stop move HEAD on from where the range's last recorded step
// left it, and Git's abort then ends the range without going back. That is no success: the answer
// says so and names a backup that keeps the start; the commits stay, and nothing is in progress.
TEST(CutShortSequence, AnAbortThatDoesNotGoBackSaysSoAndNamesTheStartsBackup) {
    for (const Kind kind : {Kind::Pick, Kind::Revert}) {
        RepoSession s;
        const Range r = range_of(s.repo, kind, true);
        SCOPED_TRACE(r.command);
        s.call(r.command, {{"sha", r.text}, {"confirm", true}});
        ASSERT_TRUE(fs::exists(s.repo.path() / ".git" / "sequencer" / "todo"));
        s.repo.write("two.txt", "resolved\n");
        s.repo.git({"add", "two.txt"});
        s.repo.git({"commit", "-q", "--no-edit"});
        const std::string mine = s.rev("HEAD");

        const auto answer = s.call("git_merge_abort", {{"confirm", true}});
        ASSERT_FALSE(answer.ok) << answer.value;
        const json e = json::parse(answer.value);
        EXPECT_EQ(e["code"], "git_command_failed");
        EXPECT_EQ(e["repo_id"], s.repo_id);
        const std::string message = e["message"];
        const std::string want =
            "the " + r.word() +
            " is ended, but the branch was not put back where it started: HEAD moved since "
            "the " +
            r.word() + "'s last recorded step, and the commits since then stay. Its start, " +
            r.start.substr(0, 7) + ", is kept in the backup ";
        EXPECT_EQ(message.substr(0, want.size()), want) << message;
        const auto backups = backups_named(s.repo, r.word() + "-abort");
        ASSERT_FALSE(backups.empty());
        EXPECT_EQ(message.substr(want.size()), backups.back() + ": reset the branch to it to go back");
        EXPECT_EQ(s.rev(backups.back()), r.start);
        EXPECT_EQ(s.rev("HEAD"), mine);
        EXPECT_FALSE(fs::exists(s.repo.path() / ".git" / "sequencer"));
        EXPECT_EQ(s.ok("git_conflicts"), (json{{"repo_id", s.repo_id}, {"conflicts", json::array()}}));
    }
}

// A step stopped at a conflict and committed by hand leaves the sequence's todo alone: going on
// picks or reverts what is left of the range.
TEST(CutShortSequence, AStepCommittedByHandGoesOnWithTheRestOfTheRange) {
    for (const Kind kind : {Kind::Pick, Kind::Revert}) {
        RepoSession s;
        const Range r = range_of(s.repo, kind, true);
        SCOPED_TRACE(r.command);
        s.call(r.command, {{"sha", r.text}, {"confirm", true}});
        if (!fs::exists(s.repo.path() / ".git" / "sequencer" / "todo")) {
            ADD_FAILURE() << "the range did not stop";
            continue;
        }
        s.repo.write("two.txt", "resolved\n");
        s.repo.git({"add", "two.txt"});
        s.repo.git({"commit", "-q", "--no-edit"});
        EXPECT_FALSE(fs::exists(s.repo.path() / ".git" / "CHERRY_PICK_HEAD"));
        EXPECT_FALSE(fs::exists(s.repo.path() / ".git" / "REVERT_HEAD"));
        EXPECT_EQ(s.ok("git_conflicts")["operation"], r.operation());

        const json cont = s.ok("git_merge_continue");
        EXPECT_EQ(cont["completed"], true) << cont.dump();
        EXPECT_EQ(commits_since(s.repo, r.start), every_step(r));
        EXPECT_EQ(s.repo.read("two.txt"), "resolved\n");
        EXPECT_FALSE(fs::exists(s.repo.path() / ".git" / "sequencer"));
    }
}

}  // namespace
}  // namespace lb
