// What Git writes around a merge or rebase besides the merge a trial makes, beside a repository of
// the user's own: the stash of local changes that "merge.autoStash" and "rebase.autoStash" make it
// take first and put back after, which follows the merge's renames; the octopus a merge of
// "FETCH_HEAD" makes of the heads it marks for merging; the merges and resets still to come in a
// stopped rebase's todo. A command refuses first and changes nothing wherever such a write could
// meet the repository, and goes on where nothing is at stake.
#include <gtest/gtest.h>

#include "src/git/backup/merge_settings.h"
#include "src/git/merge/conflict_ops.h"
#include "tests/git/merge/merge_support.h"

namespace lb {
namespace {

using namespace merge_test;

namespace stash_put_back {

// Lines enough that Git finds the files again in another folder.
constexpr std::string_view kLines = "1\n2\n3\n4\n5\n6\n7\n8\n";

// The base tracks "tp/a.txt", "tp/b.txt" and "c.txt", and ignores folders named "lib". Branch
// "moved" moves "tp" to "vendor" (and changes "c.txt" when `conflicting`); main changes "c.txt";
// branch "ahead" is main with "tp" moved to "vendor", a fast-forward of it. The repository is its own
// remote "origin". Leaves main checked out, with a new file "tp/lib" staged when `staged`: put back
// after "tp" moved, Git's stash of it follows the move onto "vendor/lib".
void folder_moved_beside_staged_file(TempRepo& repo, bool conflicting, bool staged) {
    repo.write(".gitignore", "lib/\n");
    repo.write("tp/a.txt", "a\n" + std::string(kLines));
    repo.write("tp/b.txt", "b\n" + std::string(kLines));
    repo.write("c.txt", "base\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "base"});
    repo.git({"switch", "-q", "-c", "moved"});
    repo.git({"mv", "tp", "vendor"});
    if (conflicting) repo.write("c.txt", "moved\n");
    repo.git({"commit", "-q", "-a", "-m", "moves tp to vendor"});
    repo.git({"switch", "-q", "main"});
    repo.commit_file("c.txt", "mine\n", "mine changes c");
    repo.git({"switch", "-q", "-c", "ahead"});
    repo.git({"mv", "tp", "vendor"});
    repo.git({"commit", "-q", "-m", "ahead moves tp to vendor"});
    repo.git({"switch", "-q", "main"});
    repo.git({"remote", "add", "origin", repo.str()});
    if (staged) {
        repo.write("tp/lib", "staged\n");
        repo.git({"add", "tp/lib"});
    }
}

struct StashCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> config;
    const char* command;
    nlohmann::json (*request)(RepoSession&);
};

const StashCase kStashCases[] = {
    {"merge",
     {{"merge.autoStash", "true"}},
     "git_merge",
     [](RepoSession&) {
         return nlohmann::json{{"branch", "moved"}};
     }},
    {"fast-forward merge",
     {{"merge.autoStash", "true"}},
     "git_merge",
     [](RepoSession&) {
         return nlohmann::json{{"branch", "ahead"}};
     }},
    {"rebase",
     {{"rebase.autoStash", "true"}},
     "git_rebase",
     [](RepoSession&) {
         return nlohmann::json{{"onto", "moved"}};
     }},
    {"rebase taking Git's own todo",
     {{"rebase.autoStash", "true"}},
     "git_rebase",
     [](RepoSession&) {
         return nlohmann::json{{"onto", "moved"}, {"interactive", true}};
     }},
    {"interactive rebase",
     {{"rebase.autoStash", "true"}},
     "git_rebase_interactive",
     [](RepoSession& s) {
         return nlohmann::json{
             {"onto", "moved"},
             {"todo_list", nlohmann::json::array({{{"action", "pick"}, {"sha", s.rev("main")}}})}};
     }},
    {"pull with a merge",
     {{"merge.autoStash", "true"}},
     "git_pull",
     [](RepoSession&) {
         return nlohmann::json{{"remote", "origin"}, {"branch", "moved"}, {"mode", "merge"}};
     }},
    {"pull, fast-forward only",
     {{"merge.autoStash", "true"}},
     "git_pull",
     [](RepoSession&) {
         return nlohmann::json{{"remote", "origin"}, {"branch", "ahead"}, {"mode", "ff-only"}};
     }},
    {"pull with a rebase",
     {{"rebase.autoStash", "true"}},
     "git_pull",
     [](RepoSession&) {
         return nlohmann::json{{"remote", "origin"}, {"branch", "moved"}, {"mode", "rebase"}};
     }},
    {"pull as configured",
     {{"rebase.autoStash", "true"}, {"pull.rebase", "true"}},
     "git_pull",
     [](RepoSession&) {
         return nlohmann::json{{"remote", "origin"}, {"branch", "moved"}, {"mode", "config"}};
     }},
};

void set_config(const TempRepo& repo, const StashCase& c) {
    for (const auto& [key, value] : c.config) repo.git({"config", key, value});
}
void unset_config(const TempRepo& repo, const StashCase& c) {
    for (const auto& [key, value] : c.config) repo.git({"config", "--unset-all", key});
}

}  // namespace stash_put_back

using namespace stash_put_back;

TEST(AfterTheMergeBesideNestedRepo, CommandsRefuseWhereGitsStashPutBackLandsOnTheRepository) {
    // Refused commands change nothing, so one repository serves every row.
    RepoSession s;
    folder_moved_beside_staged_file(s.repo, false, true);
    test::make_nested_repo(s.repo.path() / "vendor/lib");
    for (const auto& c : kStashCases) {
        SCOPED_TRACE(c.name);
        set_config(s.repo, c);
        const auto req = c.request(s);
        const Unchanged before(s);

        expect_error(
            s.call(c.command, req),
            {"git_command_failed", test::nested_repo_in_the_way("vendor/lib"), std::nullopt, s.repo_id});
        before.expect_same(s);
        EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "vendor/lib"));
        EXPECT_EQ(s.repo.git({"stash", "list"}), "");
        EXPECT_FALSE(fs::exists(s.repo.path() / ".git/rebase-merge"));
        EXPECT_FALSE(fs::exists(s.repo.path() / ".git/MERGE_HEAD"));
        unset_config(s.repo, c);
    }
}

TEST(AfterTheMergeBesideNestedRepo, CommandsGoOnBesideOneWhereThereIsNothingToStash) {
    // Nothing staged or changed: Git stashes nothing and puts nothing back, and its merge or rebase
    // leaves the repository alone.
    RepoSession s;
    folder_moved_beside_staged_file(s.repo, false, false);
    test::make_nested_repo(s.repo.path() / "vendor/lib");
    const std::string start = s.rev("main");
    for (const auto& c : kStashCases) {
        SCOPED_TRACE(c.name);
        set_config(s.repo, c);
        const auto r = s.call(c.command, c.request(s));
        EXPECT_TRUE(r.ok) << r.value;
        EXPECT_EQ(s.repo.read("vendor/a.txt"), "a\n" + std::string(kLines));
        EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "vendor/lib"));
        unset_config(s.repo, c);
        s.repo.git({"reset", "-q", "--hard", start});
    }
}

TEST(AfterTheMergeBesideNestedRepo, WhereNoRepositoryOfTheUsersOwnIsGitPutsTheStashBackAsItDoes) {
    for (const auto& c : {kStashCases[1], kStashCases[2]}) {
        SCOPED_TRACE(c.name);
        RepoSession s;
        folder_moved_beside_staged_file(s.repo, false, true);
        set_config(s.repo, c);
        const auto r = s.call(c.command, c.request(s));
        EXPECT_TRUE(r.ok) << r.value;
        // The stash followed the move.
        EXPECT_EQ(s.repo.read("vendor/lib"), "staged\n");
        EXPECT_FALSE(fs::exists(s.repo.path() / "tp/lib"));
    }
}

TEST(AfterTheMergeBesideNestedRepo, GoingOnOrBackPutsTheStashOfAStoppedMergeOrRebaseBack) {
    // Main and "moved" both change "c.txt": the merge or rebase stops there with "tp/lib" in its
    // stash, which Git puts back when it ends: going on, after "tp" moved, on "vendor/lib"; aborted,
    // on the "tp/lib" it was taken from.
    const struct {
        const char* name;
        std::vector<std::string> start;
        const char* kept;  // what holds the stash
        const char* command;
        const char* nested;
        std::string message;
    } stopped[] = {
        {"rebase, going on",
         {"-c", "rebase.autoStash=true", "rebase", "moved"},
         "rebase-merge/autostash",
         "git_merge_continue",
         "vendor/lib",
         test::nested_repo_in_the_way("vendor/lib")},
        {"merge, going on",
         {"-c", "merge.autoStash=true", "merge", "--no-edit", "moved"},
         "MERGE_AUTOSTASH",
         "git_merge_continue",
         "vendor/lib",
         test::nested_repo_in_the_way("vendor/lib")},
        {"rebase, aborted",
         {"-c", "rebase.autoStash=true", "rebase", "moved"},
         "rebase-merge/autostash",
         "git_merge_abort",
         "tp/lib",
         "backup before rebase-abort failed, nothing was changed: " + test::nested_repo_in_the_way("tp/lib")},
        {"merge, aborted",
         {"-c", "merge.autoStash=true", "merge", "--no-edit", "moved"},
         "MERGE_AUTOSTASH",
         "git_merge_abort",
         "tp/lib",
         "backup before merge-abort failed, nothing was changed: " + test::nested_repo_in_the_way("tp/lib")},
        // The apply backend keeps its stash in a folder of its own.
        {"rebase --apply, going on",
         {"-c", "rebase.autoStash=true", "rebase", "--apply", "moved"},
         "rebase-apply/autostash",
         "git_merge_continue",
         "vendor/lib",
         test::nested_repo_in_the_way("vendor/lib")},
        {"rebase --apply, aborted",
         {"-c", "rebase.autoStash=true", "rebase", "--apply", "moved"},
         "rebase-apply/autostash",
         "git_merge_abort",
         "tp/lib",
         "backup before rebase-abort failed, nothing was changed: " + test::nested_repo_in_the_way("tp/lib")},
    };
    for (const auto& q : stopped) {
        SCOPED_TRACE(q.name);
        RepoSession s;
        folder_moved_beside_staged_file(s.repo, true, true);
        s.repo.git_result(q.start);
        ASSERT_TRUE(fs::exists(s.repo.path() / ".git" / q.kept));
        s.repo.write("c.txt", "resolved\n");
        s.repo.git({"add", "c.txt"});
        test::make_nested_repo(s.repo.path() / q.nested);
        const Unchanged before(s);

        const bool abort = std::string_view(q.command) == "git_merge_abort";
        expect_error(s.call(q.command, abort ? nlohmann::json{{"confirm", true}} : nlohmann::json::object()),
                     {"git_command_failed", q.message,
                      abort ? std::optional<std::string_view>("") : std::nullopt, s.repo_id});
        before.expect_same(s);
        EXPECT_TRUE(fs::exists(s.repo.path() / ".git" / q.kept));
        EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / q.nested));
    }

    // The repository elsewhere: the rebase ends, and the stash lands where the move took it.
    RepoSession s;
    folder_moved_beside_staged_file(s.repo, true, true);
    s.repo.git_result({"-c", "rebase.autoStash=true", "rebase", "moved"});
    s.repo.write("c.txt", "resolved\n");
    s.repo.git({"add", "c.txt"});
    test::make_nested_repo(s.repo.path() / "other/lib");
    EXPECT_TRUE(s.ok("git_merge_continue").value("completed", false));
    EXPECT_EQ(s.repo.read("vendor/lib"), "staged\n");
    EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "other/lib"));
}

TEST(AfterTheMergeBesideNestedRepo, SettingsThatTheListDoesNotKnowRefuseWhileARepositoryIsThere) {
    // A setting of the sections merges and rebases read that no list here holds (one a later Git
    // adds), and an autosquash of Git's own todo: what Git makes of them is no trial's, refused while
    // a repository of the user's own is there, wherever it is. Settings known to change nothing
    // written go on.
    const StashCase refused[] = {
        {"merge", {{"merge.somethingLater", "true"}}, "git_merge", kStashCases[0].request},
        {"rebase", {{"rebase.somethingLater", "true"}}, "git_rebase", kStashCases[2].request},
        {"pull", {{"pull.somethingLater", "true"}}, "git_pull", kStashCases[5].request},
        {"rebase taking Git's own todo",
         {{"rebase.autoSquash", "true"}},
         "git_rebase",
         kStashCases[3].request},
        // A later Git recreates the merges of the branch with it, which no trial replays.
        {"rebase recreating merges", {{"rebase.rebaseMerges", "true"}}, "git_rebase", kStashCases[2].request},
    };
    RepoSession s;
    folder_moved_beside_staged_file(s.repo, false, false);
    test::make_nested_repo(s.repo.path() / "elsewhere/lib");
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        set_config(s.repo, c);
        const Unchanged before(s);
        expect_error(
            s.call(c.command, c.request(s)),
            {"git_command_failed", test::nested_repo_in_the_way("elsewhere/lib"), std::nullopt, s.repo_id});
        before.expect_same(s);
        unset_config(s.repo, c);
    }
    const StashCase go_on[] = {
        {"rebase",
         {{"rebase.autoSquash", "true"}, {"rebase.updateRefs", "true"}},
         "git_rebase",
         kStashCases[2].request},
        {"merge",
         {{"merge.conflictStyle", "diff3"}, {"merge.renameLimit", "100"}},
         "git_merge",
         kStashCases[0].request},
    };
    const std::string start = s.rev("main");
    for (const auto& c : go_on) {
        SCOPED_TRACE(c.name);
        set_config(s.repo, c);
        const auto r = s.call(c.command, c.request(s));
        EXPECT_TRUE(r.ok) << r.value;
        EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "elsewhere/lib"));
        unset_config(s.repo, c);
        s.repo.git({"reset", "-q", "--hard", start});
    }
}

TEST(AfterTheMergeBesideNestedRepo, ContinueRefusesASequenceThatPicksMergesByTheirMainline) {
    // "cherry-pick -m 1" of "src" (which changes "c.txt" as main does) and of its merge of "side"
    // (which adds "vendor/lib"): the pick of the merge, still to come, writes what "side" brought,
    // which the trial's picks leave out with the merge.
    RepoSession s;
    ignoring_base(s.repo, "vendor/lib/\n");
    s.repo.git({"branch", "side"});
    s.repo.git({"switch", "-q", "-c", "src"});
    const std::string changes = s.repo.commit_file("c.txt", "src\n", "src changes c");
    s.repo.git({"switch", "-q", "side"});
    s.repo.commit_file("vendor/lib", "brought by side\n", "side adds vendor/lib");
    s.repo.git({"switch", "-q", "src"});
    s.repo.git({"merge", "-q", "--no-ff", "-m", "src merges side", "side"});
    const std::string merge = s.rev("src");
    s.repo.git({"switch", "-q", "main"});
    s.repo.commit_file("c.txt", "main\n", "main changes c");
    s.repo.git_result({"cherry-pick", "-m", "1", changes, merge});
    ASSERT_TRUE(fs::exists(s.repo.path() / ".git/sequencer/opts"));
    ASSERT_EQ(s.repo.git({"diff", "--name-only", "--diff-filter=U"}), "c.txt\n");
    expect_continue_refused_beside_nested_repo(s, "sequencer");
}

namespace fetched_heads {

// The base tracks "c.txt" and ignores folders named "lib"; branch "harmless" adds "h.txt", branch
// "brings" a file "vendor/lib", where main's ignored folder holds a repository of its own.
void harmless_and_bringing(RepoSession& s) {
    ignoring_base(s.repo, "lib/\n");
    s.repo.git({"branch", "harmless"});
    s.repo.git({"branch", "brings"});
    s.repo.git({"switch", "-q", "harmless"});
    s.repo.commit_file("h.txt", "h\n", "harmless adds h");
    s.repo.git({"switch", "-q", "brings"});
    s.repo.commit_file("vendor/lib", "brought\n", "brings vendor/lib");
    s.repo.git({"switch", "-q", "main"});
    test::make_nested_repo(s.repo.path() / "vendor/lib");
}

// A line of FETCH_HEAD for branch `branch`.
std::string fetched(RepoSession& s, const std::string& branch, bool for_merge) {
    return s.rev(branch) + (for_merge ? "\t\t" : "\tnot-for-merge\t") + "branch '" + branch + "' of .\n";
}

}  // namespace fetched_heads

TEST(AfterTheMergeBesideNestedRepo, MergeOfFetchHeadLooksAtTheHeadsGitMerges) {
    using namespace fetched_heads;
    RepoSession s;
    harmless_and_bringing(s);
    const fs::path fetch_head = s.repo.path() / ".git/FETCH_HEAD";
    // Git merges every head marked for merging, not the first line: two make an octopus, which the
    // trial can't make, refused while a repository of the user's own is there.
    s.repo.git({"fetch", "-q", ".", "harmless", "brings"});
    ASSERT_EQ(test::lines(test::read_bytes(fetch_head)).size(), 2u);
    const std::string octopus = test::read_bytes(fetch_head);
    const std::string second_for_merge = fetched(s, "harmless", false) + fetched(s, "brings", true);
    for (const std::string& text : {octopus, second_for_merge}) {
        SCOPED_TRACE(text);
        std::ofstream(fetch_head, std::ios::binary) << text;
        const Unchanged before(s);
        expect_error(
            s.call("git_merge", {{"branch", "FETCH_HEAD"}}),
            {"git_command_failed", test::nested_repo_in_the_way("vendor/lib"), std::nullopt, s.repo_id});
        before.expect_same(s);
        EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "vendor/lib"));
    }

    // Nothing marked for merging: Git merges nothing. The one marked: Git merges that one.
    for (const std::string& text :
         {fetched(s, "brings", false), fetched(s, "brings", false) + fetched(s, "harmless", true)}) {
        SCOPED_TRACE(text);
        std::ofstream(fetch_head, std::ios::binary) << text;
        EXPECT_TRUE(s.ok("git_merge", {{"branch", "FETCH_HEAD"}}).value("completed", false));
        EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "vendor/lib"));
    }
    EXPECT_EQ(s.repo.read("h.txt"), "h\n");
}

TEST(AfterTheMergeBesideNestedRepo, FetchHeadMergesAreTheLinesMarkedForMerging) {
    const std::string a(40, 'a'), b(40, 'b');
    struct Case {
        std::string text;
        std::vector<std::optional<std::string>> merged;
    };
    const Case cases[] = {
        {"", {}},
        {a + "\t\tbranch 'x' of .\n", {a}},
        {a + "\tnot-for-merge\tbranch 'x' of .\n" + b + "\t\tbranch 'y' of .\n", {b}},
        {a + "\t\tx\n" + b + "\t\ty", {a, b}},
        {a + "\tnot-for-merge\tx\r\n", {}},
        // A line Git can't read is one it stops on: a head that names nothing.
        {"garbage\n", {std::nullopt}},
        {a + " x\n", {std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::optional<std::string>> got;
        for (const auto& id : fetch_head_merges(c.text))
            got.push_back(id ? std::optional(id->str()) : std::nullopt);
        EXPECT_EQ(got, c.merged);
    }
}

namespace todo_kinds {

// The base tracks "tp/a.txt", "tp/b.txt" and "c.txt" and ignores folders named "lib"; "up" adds
// "u.txt", "side" adds "tp/lib", main moves "tp" to "vendor". A rebase of main onto "up" with the
// hand-written todo "pick <main>", "break", "merge -C <side> side" stops at the break; going on,
// Git's merge of "side" follows the move and writes "vendor/lib".
void rebase_stopped_before_a_merge(RepoSession& s) {
    s.repo.write(".gitignore", "lib/\n");
    s.repo.write("tp/a.txt", "a\n" + std::string(stash_put_back::kLines));
    s.repo.write("tp/b.txt", "b\n" + std::string(stash_put_back::kLines));
    s.repo.write("c.txt", "base\n");
    s.repo.git({"add", "-A"});
    s.repo.git({"commit", "-q", "-m", "base"});
    s.repo.git({"branch", "up"});
    s.repo.git({"branch", "side"});
    s.repo.git({"switch", "-q", "up"});
    s.repo.commit_file("u.txt", "u\n", "up adds u");
    s.repo.git({"switch", "-q", "side"});
    s.repo.commit_file("tp/lib", "side's\n", "side adds tp/lib");
    s.repo.git({"switch", "-q", "main"});
    s.repo.git({"mv", "tp", "vendor"});
    s.repo.git({"commit", "-q", "-m", "moves tp to vendor"});
    const fs::path todo = s.repo.path() / ".git/hand-written-todo";
    std::ofstream(todo) << "pick " << s.rev("main") << "\nbreak\nmerge -C " << s.rev("side") << " side\n";
    s.repo.git_result({"-c", "sequence.editor=cp '" + todo.string() + "'", "rebase", "-i", "up"});
}

}  // namespace todo_kinds

TEST(AfterTheMergeBesideNestedRepo, ContinueRefusesWhereTheTodosMergeCouldPutAFileThatTheTrialLeavesOut) {
    using namespace todo_kinds;
    {
        RepoSession s;
        rebase_stopped_before_a_merge(s);
        ASSERT_TRUE(fs::exists(s.repo.path() / ".git/rebase-merge"));
        test::make_nested_repo(s.repo.path() / "vendor/lib");
        const Unchanged before(s);
        expect_error(
            s.call("git_merge_continue"),
            {"git_command_failed", test::nested_repo_in_the_way("vendor/lib"), std::nullopt, s.repo_id});
        before.expect_same(s);
        EXPECT_TRUE(fs::exists(s.repo.path() / ".git/rebase-merge"));
        EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "vendor/lib"));
    }
    {
        // The repository where no file of the merge can land: Git goes on, and its merge puts the
        // file where the move takes it (it may stop on the move as a conflict).
        RepoSession s;
        rebase_stopped_before_a_merge(s);
        test::make_nested_repo(s.repo.path() / "other/lib");
        const auto r = s.call("git_merge_continue");
        EXPECT_EQ(r.value.find("nested repository"), std::string::npos) << r.value;
        EXPECT_EQ(s.repo.read("vendor/lib"), "side's\n");
        EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "other/lib"));
    }
    {
        // A todo line of a kind no look takes in: refused while any such repository is there.
        RepoSession s;
        rebase_stopped_before_a_merge(s);
        std::ofstream(s.repo.path() / ".git/rebase-merge/git-rebase-todo", std::ios::app) << "frobnicate x\n";
        test::make_nested_repo(s.repo.path() / "other/lib");
        const Unchanged before(s);
        expect_error(
            s.call("git_merge_continue"),
            {"git_command_failed", test::nested_repo_in_the_way("other/lib"), std::nullopt, s.repo_id});
        before.expect_same(s);
        EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "other/lib"));
    }
}

TEST(AfterTheMergeBesideNestedRepo, TodoStepsAreTheKindsOfItsLines) {
    const std::string id(40, 'a');
    const struct {
        std::string todo;
        TodoSteps steps;
    } cases[] = {
        {"", TodoSteps::Commits},
        {"pick " + id + " x\np " + id + "\nreword " + id + "\nr " + id + "\nedit " + id + "\ne " + id +
             "\nsquash " + id + "\ns " + id + "\nfixup -C " + id + "\nf " + id + "\nrevert " + id + "\n",
         TodoSteps::Commits},
        {"drop " + id + "\nd " + id +
             "\nexec make\nx make\nbreak\nb\nlabel onto\nl x\nupdate-ref refs/heads/x\n"
             "u refs/heads/y\nnoop\n# merge -C " +
             id + " x\n\n  \t\n",
         TodoSteps::Commits},
        {"pick " + id + "\n\tmerge -C " + id + " side\n", TodoSteps::Trees},
        {"m side\n", TodoSteps::Trees},
        {"reset onto\n", TodoSteps::Trees},
        {"t onto\n", TodoSteps::Trees},
        {"reset onto\nfrobnicate\n", TodoSteps::Other},
        {"frobnicate\nreset onto\n", TodoSteps::Other},
        {"pickle " + id + "\nmerge -C " + id + " side\n", TodoSteps::Other},
        {"Pick " + id + "\n", TodoSteps::Other},
        {"pickle " + id + "\n", TodoSteps::Other},
        {"; comment of another comment character\n", TodoSteps::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.todo);
        EXPECT_EQ(todo_steps(c.todo), c.steps);
    }
}

TEST(AfterTheMergeBesideNestedRepo, PullThatRecreatesMergesIsRefusedWhereItsReplayMustBeMade) {
    // Main's own commit writes "x/lib" (a name on the path of the repository at "vendor/lib") and a
    // file in "vendor/": where a folder move could put that file is not known without Git's replay,
    // and a replay that recreates merges is none the trial makes. A plain rebase's replay is made,
    // and shows the file staying where it is.
    for (const char* rebase : {"merges", "true"}) {
        SCOPED_TRACE(rebase);
        RepoSession s;
        ignoring_base(s.repo, "lib/\n");
        s.repo.git({"switch", "-q", "-c", "up"});
        s.repo.commit_file("u.txt", "u\n", "up adds u");
        s.repo.git({"switch", "-q", "main"});
        s.repo.write("x/lib", "x\n");
        s.repo.write("vendor/keep.txt", "keep\n");
        s.repo.git({"add", "-A"});
        s.repo.git({"commit", "-q", "-m", "mine adds x/lib and vendor/keep.txt"});
        s.repo.git({"remote", "add", "origin", s.repo.str()});
        s.repo.git({"config", "pull.rebase", rebase});
        test::make_nested_repo(s.repo.path() / "vendor/lib");
        const auto r = s.call("git_pull", {{"remote", "origin"}, {"branch", "up"}, {"mode", "config"}});
        if (std::string_view(rebase) == "merges") {
            expect_error(r, {"git_command_failed", test::nested_repo_in_the_way("vendor/lib"), std::nullopt,
                             s.repo_id});
        } else {
            EXPECT_TRUE(r.ok) << r.value;
            EXPECT_EQ(s.repo.read("u.txt"), "u\n");
        }
        EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "vendor/lib"));
    }
}

}  // namespace
}  // namespace lb
