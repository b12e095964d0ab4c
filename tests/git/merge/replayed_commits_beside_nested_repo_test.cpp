// Picks and reverts that write several commits beside a repository of its own in an ignored folder:
// Git writes each commit in turn, so one that brings a file where the folder is deletes the folder
// with the repository's history even when a later one takes the file back. A range and the rest of
// a stopped sequence are looked at commit by commit; the command refuses first and changes nothing.
#include <gtest/gtest.h>

#include "src/git/merge/conflict_ops.h"
#include "tests/git/merge/merge_support.h"

namespace lb {
namespace {

using namespace merge_test;

// "vendor/" ignores the folder only: a file of that name is tracked like any other.
constexpr char kIgnoresVendor[] = "vendor/\nbuild/\n";

// A commit that brings a file "vendor" and one that takes it back: together they change nothing,
// yet each is written.
void brings_and_takes_back_vendor(TempRepo& repo) {
    repo.commit_file("vendor", "a file\n", "brings vendor, caf\xc3\xa9");
    repo.git({"rm", "-q", "--", "vendor"});
    repo.git({"commit", "-q", "-m", "takes vendor back"});
}

// A sequence started by the user's own Git, whose display encoding writes the todo's subjects in
// Latin-1.
const std::vector<std::string> kLatin1Todo = {"-c", "i18n.logOutputEncoding=ISO-8859-1"};

std::vector<std::string> latin1_git(std::vector<std::string> args) {
    args.insert(args.begin(), kLatin1Todo.begin(), kLatin1Todo.end());
    return args;
}

// The base commit ignores "vendor/" and "build/" and has "c.txt".
void base_commit(TempRepo& repo) {
    repo.write(".gitignore", kIgnoresVendor);
    repo.write("c.txt", "base\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "base"});
}

TEST(RangeBesideNestedRepo, PickAndRevertLookAtEachCommitOfTheRange) {
    RepoSession s;
    base_commit(s.repo);
    s.repo.git({"switch", "-q", "-c", "theirs"});
    brings_and_takes_back_vendor(s.repo);
    s.repo.git({"switch", "-q", "main"});
    s.repo.commit_file("a.txt", "main\n", "main goes on");
    test::make_nested_repo(s.repo.path() / "vendor/lib");
    const Unchanged before(s);

    // A pick writes "vendor" with the first commit; a revert goes newest first and writes it back
    // with the revert of the second.
    for (const char* command : {"git_cherry_pick", "git_revert"}) {
        SCOPED_TRACE(command);
        expect_error(
            s.call(command, {{"sha", "main..theirs"}, {"confirm", true}}),
            {"git_command_failed", test::nested_repo_in_the_way("vendor/lib"), std::nullopt, s.repo_id});
        before.expect_same(s);
        EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "vendor/lib"));
    }

    // A repository elsewhere is left alone, and each range goes in whole.
    fs::rename(s.repo.path() / "vendor/lib", s.repo.path() / "build");
    fs::remove_all(s.repo.path() / "vendor");
    EXPECT_TRUE(s.ok("git_cherry_pick", {{"sha", "main..theirs"}, {"confirm", true}})["ok"].get<bool>());
    EXPECT_EQ(s.rev("HEAD~2"), before.head);
    EXPECT_TRUE(s.ok("git_revert", {{"sha", "HEAD~2..HEAD"}, {"confirm", true}})["ok"].get<bool>());
    EXPECT_EQ(s.rev("HEAD~4"), before.head);
    EXPECT_FALSE(fs::exists(s.repo.path() / "vendor"));
    EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "build"));
}

TEST(SequenceBesideNestedRepo, ContinueLooksAtTheCommitsStillToWrite) {
    struct Case {
        const char* name;
        void (*stop)(TempRepo&);  // leaves a sequence stopped at a conflict in "c.txt"
    };
    const Case cases[] = {
        {"cherry-pick",
         [](TempRepo& repo) {
             base_commit(repo);
             repo.git({"switch", "-q", "-c", "theirs"});
             repo.commit_file("c.txt", "theirs\n", "theirs changes c");
             brings_and_takes_back_vendor(repo);
             repo.git({"switch", "-q", "main"});
             repo.commit_file("c.txt", "ours\n", "ours changes c");
             repo.git_result(latin1_git({"cherry-pick", "main..theirs"}));
         }},
        {"revert",
         [](TempRepo& repo) {
             // Reverted newest first: the change of "c.txt" stops, the revert of the commit that
             // took "vendor" back brings it.
             base_commit(repo);
             brings_and_takes_back_vendor(repo);
             repo.commit_file("c.txt", "changed\n", "changes c");
             repo.commit_file("c.txt", "again\n", "changes c again");
             repo.git_result(latin1_git({"revert", "--no-edit", "HEAD~4..HEAD~1"}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RepoSession s;
        c.stop(s.repo);
        ASSERT_TRUE(fs::exists(s.repo.path() / ".git/sequencer/todo"));
        expect_continue_refused_beside_nested_repo(s, "sequencer/todo");
    }
}

TEST(SequenceBesideNestedRepo, ContinueGoesOnWhereOnlyTheResolvedCommitBroughtTheFile) {
    // The commit stopped at brings "vendor"; the resolution leaves it out and a repository of its
    // own appears there. Going on commits the resolution as it stands and writes only the commits
    // after it.
    RepoSession s;
    base_commit(s.repo);
    s.repo.git({"switch", "-q", "-c", "theirs"});
    s.repo.write("c.txt", "theirs\n");
    s.repo.write("vendor", "a file\n");
    s.repo.git({"add", "-A"});
    s.repo.git({"commit", "-q", "-m", "theirs changes c and brings vendor"});
    s.repo.commit_file("d.txt", "d\n", "theirs goes on");
    s.repo.git({"switch", "-q", "main"});
    s.repo.commit_file("c.txt", "ours\n", "ours changes c");
    s.repo.git_result({"cherry-pick", "main..theirs"});
    ASSERT_TRUE(fs::exists(s.repo.path() / ".git/sequencer/todo"));
    s.repo.write("c.txt", "resolved\n");
    s.repo.git({"add", "c.txt"});
    s.repo.git({"rm", "-q", "-f", "--", "vendor"});
    test::make_nested_repo(s.repo.path() / "vendor/lib");

    EXPECT_TRUE(s.ok("git_merge_continue")["completed"].get<bool>());
    EXPECT_EQ(s.repo.read("d.txt"), "d\n");
    EXPECT_EQ(s.repo.git({"log", "-1", "--format=%s", "HEAD~1"}), "theirs changes c and brings vendor\n");
    EXPECT_FALSE(fs::exists(s.repo.path() / ".git/sequencer"));
    EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "vendor/lib"));
}

TEST(TodoCommits, ReadsTheLinesThatWriteACommitsChanges) {
    const std::string full(40, 'a');
    struct Case {
        std::string line;
        std::optional<std::string> commit;  // none: the line writes no commit's changes
        WrittenSide side = WrittenSide::Result;
    };
    const Case cases[] = {
        // A pick or revert sequence: short ids.
        {"pick 880ae04 t1", "880ae04"},
        {"revert 4d6e09b t2", "4d6e09b", WrittenSide::Source},
        {"pick 880ae04 caf\xe9", "880ae04"},
        // A rebase: full ids, short actions, options and lines of other kinds.
        {"p " + full + " subject", full},
        {"reword " + full, full},
        {"r " + full, full},
        {"edit " + full + " x", full},
        {"e " + full, full},
        {"squash " + full, full},
        {"s " + full, full},
        {"fixup " + full, full},
        {"fixup -C " + full + " x", full},
        {"f -c " + full, full},
        {"  pick   ABCDEF1  spaced\r", "ABCDEF1"},
        // Any name Git takes for a revision, whatever the blanks between the fields.
        {"pick other", "other"},
        {"pick v1 tagged", "v1"},
        {"pick other~0", "other~0"},
        {"pick\t880ae04", "880ae04"},
        {"\t p \t 880ae04\tx", "880ae04"},
        {"revert\tHEAD~2", "HEAD~2", WrittenSide::Source},
        {"fixup\t-C\t" + full, full},
        {"fixup -C" + full, full},
        {"drop " + full + " gone", std::nullopt},
        {"exec git commit --amend", std::nullopt},
        {"merge -C " + full + " topic # merge", std::nullopt},
        {"label onto", std::nullopt},
        {"reset onto", std::nullopt},
        {"update-ref refs/heads/topic", std::nullopt},
        {"break", std::nullopt},
        {"noop", std::nullopt},
        {"# pick " + full, std::nullopt},
        {"", std::nullopt},
        {"pick", std::nullopt},
        {"Pick 880ae04", std::nullopt},
        {"pickle 880ae04", std::nullopt},
        // A name that is no revision is looked up on standard input: it never reaches Git's
        // arguments, and Git itself stops on it.
        {"pick --all", "--all"},
    };
    std::string whole;
    std::vector<std::string> in_order;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto got = todo_commits(c.line);
        if (!c.commit) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].name, *c.commit);
        EXPECT_EQ(got[0].side, c.side);
        in_order.push_back(*c.commit);
    }
    for (const auto& c : cases) whole += c.line + "\n";
    std::vector<std::string> got;
    for (const auto& t : todo_commits(whole)) got.push_back(t.name);
    EXPECT_EQ(got, in_order);
}

TEST(TodoMerges, NamesWhatResetsAndMergesTakeFromOutsideTheRebase) {
    const std::string full(40, 'a');
    // What is done: the labels it made count for the lines still to come.
    const std::string done = "label onto\n\nreset onto\npick " + full + " side\nlabel merge-side\n" +
                             "reset 1c5746a # X brings vendor\nl point\n";
    struct Case {
        std::string todo;
        bool still_to_come;
        std::vector<std::string> outside;  // besides "1c5746a", which the done lines name
    };
    const Case cases[] = {
        {"pick " + full + " mine\nexec make\n", false, {}},
        {"merge -C " + full + " merge-side # merge side\n", true, {}},
        {"m -c " + full + " point merge-side\n", true, {}},
        {"reset onto\n", true, {}},
        {"t point\n", true, {}},
        {"reset [new root]\n", true, {}},
        // Octopus merges, tabs, a name used before a label line makes it, a revision a person wrote.
        {"merge -C " + full + " merge-side 9d6c9e1\tside2 # octopus\n", true, {"9d6c9e1", "side2"}},
        {"reset later\nlabel later\nreset later\n", true, {"later"}},
        {"reset main~2\r\n", true, {"main~2"}},
        // A merge without a message commit names its labels straight away; a comment names none.
        {"merge merge-side other\n", true, {"other"}},
        {"# reset elsewhere\nreset # nothing\n", true, {}},
        {"label\nreset\n", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.todo);
        const TodoMerges got = todo_merges(done, c.todo);
        EXPECT_EQ(got.still_to_come, c.still_to_come);
        std::vector<std::string> want{"1c5746a"};
        want.insert(want.end(), c.outside.begin(), c.outside.end());
        EXPECT_EQ(got.outside, want);
    }
    // Lines done never make a todo one that still resets or merges.
    EXPECT_FALSE(todo_merges(done, "").still_to_come);
}

}  // namespace
}  // namespace lb
