// Commands that run Git's merge machinery beside a repository of its own, where Git's rename
// detection puts a file the commits themselves never name: main moved the folder "old" to
// "vendor", and a file the other side adds in "old" goes to "vendor" with it ("CONFLICT (file
// location)"). Where that file lands an ignored folder holds a repository of its own, which Git
// deletes; every command refuses first and changes nothing.
#include <gtest/gtest.h>

#include "tests/git/merge/merge_support.h"

namespace lb {
namespace {

using namespace merge_test;

// The base commit: "old/a.txt", "old/b.txt" and "c.txt", with "lib/" ignored as a folder (a file
// of that name is tracked like any other).
void base_with_old_folder(TempRepo& repo) {
    repo.write(".gitignore", "lib/\n");
    repo.write("old/a.txt", "a\n");
    repo.write("old/b.txt", "b\n");
    repo.write("c.txt", "base\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "base"});
}

void main_moves_old_to_vendor(TempRepo& repo) {
    repo.git({"mv", "old", "vendor"});
    repo.git({"commit", "-q", "-m", "main moves old to vendor"});
}

// Branch "theirs" adds "old/lib" (after a change of "c.txt" when `conflicting`, which main changes
// too); main moves "old" to "vendor". Leaves main checked out.
void theirs_adds_into_the_moved_folder(TempRepo& repo, bool conflicting = false) {
    base_with_old_folder(repo);
    repo.git({"switch", "-q", "-c", "theirs"});
    if (conflicting) repo.commit_file("c.txt", "theirs\n", "theirs changes c");
    repo.commit_file("old/lib", "brought by theirs\n", "theirs adds old/lib");
    repo.git({"switch", "-q", "main"});
    if (conflicting) repo.commit_file("c.txt", "ours\n", "ours changes c");
    main_moves_old_to_vendor(repo);
}

// How many objects the repository holds, loose and packed.
std::string object_count(const TempRepo& repo) {
    std::string out;
    for (const auto& line : test::lines(repo.git({"count-objects", "-v"})))
        if (line.starts_with("count:") || line.starts_with("in-pack:")) out += line + "\n";
    return out;
}

// What of a trial could be left in the Git folder.
std::vector<std::string> trial_leftovers(const TempRepo& repo) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(repo.path() / ".git"))
        if (e.path().filename().string().starts_with("larchbow-trial-")) out.push_back(e.path().filename());
    return out;
}

struct MovedFolderCase {
    const char* name;
    // Leaves the repository where the command is called; the commit that brings "old/lib" is
    // "theirs".
    void (*prepare)(RepoSession&);
    const char* command;
    nlohmann::json (*request)(RepoSession&);
};

void moved_on_main(RepoSession& s) {
    theirs_adds_into_the_moved_folder(s.repo);
}

void on_theirs(RepoSession& s) {
    theirs_adds_into_the_moved_folder(s.repo);
    s.repo.git({"switch", "-q", "theirs"});
}

// A stash made on the base commit that adds "old/lib", main checked out again.
void stash_on_base(RepoSession& s) {
    base_with_old_folder(s.repo);
    s.repo.write("old/lib", "stashed\n");
    s.repo.git({"add", "old/lib"});
    s.repo.git({"stash", "push", "-q", "-m", "adds old/lib"});
    main_moves_old_to_vendor(s.repo);
}

// Branch "theirs" takes "old/lib" back: its revert on main brings the file into the moved folder.
void theirs_takes_it_back(RepoSession& s) {
    theirs_adds_into_the_moved_folder(s.repo);
    s.repo.git({"switch", "-q", "theirs"});
    s.repo.git({"rm", "-q", "old/lib"});
    s.repo.git({"commit", "-q", "-m", "theirs takes old/lib back"});
    s.repo.git({"switch", "-q", "main"});
}

void moved_pull_from_self(RepoSession& s) {
    theirs_adds_into_the_moved_folder(s.repo);
    s.repo.git({"remote", "add", "origin", s.repo.str()});
}

const MovedFolderCase kMovedFolderCases[] = {
    {"merge", moved_on_main, "git_merge",
     [](RepoSession&) {
         return nlohmann::json{{"branch", "theirs"}};
     }},
    {"squash merge", moved_on_main, "git_merge",
     [](RepoSession&) {
         return nlohmann::json{{"branch", "theirs"}, {"squash", true}};
     }},
    {"cherry-pick", moved_on_main, "git_cherry_pick",
     [](RepoSession& s) {
         return nlohmann::json{{"sha", s.rev("theirs")}, {"confirm", true}};
     }},
    {"cherry-pick of a range", moved_on_main, "git_cherry_pick",
     [](RepoSession&) {
         return nlohmann::json{{"sha", "main~1..theirs"}, {"confirm", true}};
     }},
    {"revert", theirs_takes_it_back, "git_revert",
     [](RepoSession& s) {
         return nlohmann::json{{"sha", s.rev("theirs")}, {"confirm", true}};
     }},
    {"rebase", on_theirs, "git_rebase",
     [](RepoSession&) {
         return nlohmann::json{{"onto", "main"}};
     }},
    // A search of the messages for the new base: Git takes the whole rest of the name for it.
    {"rebase onto a commit found by its message", on_theirs, "git_rebase",
     [](RepoSession&) {
         return nlohmann::json{{"onto", ":/main moves old"}};
     }},
    {"interactive rebase", on_theirs, "git_rebase_interactive",
     [](RepoSession& s) {
         return nlohmann::json{
             {"onto", "main"},
             {"todo_list", nlohmann::json::array({{{"action", "pick"}, {"sha", s.rev("theirs")}}})}};
     }},
    {"stash pop", stash_on_base, "git_stash_pop",
     [](RepoSession& s) {
         return nlohmann::json{{"index", 0}, {"sha", s.rev("stash@{0}")}};
     }},
    {"stash apply", stash_on_base, "git_stash_apply",
     [](RepoSession& s) {
         return nlohmann::json{{"index", 0}, {"sha", s.rev("stash@{0}")}};
     }},
    {"pull with a merge", moved_pull_from_self, "git_pull",
     [](RepoSession&) {
         return nlohmann::json{{"remote", "origin"}, {"branch", "theirs"}, {"mode", "merge"}};
     }},
    {"pull with a rebase", moved_pull_from_self, "git_pull",
     [](RepoSession&) {
         return nlohmann::json{{"remote", "origin"}, {"branch", "theirs"}, {"mode", "rebase"}};
     }},
};

TEST(MovedFolderBesideNestedRepo, EveryCommandRefusesWhereGitsMergePutsAFile) {
    for (const auto& c : kMovedFolderCases) {
        SCOPED_TRACE(c.name);
        RepoSession s;
        c.prepare(s);
        test::make_nested_repo(s.repo.path() / "vendor/lib");
        const auto req = c.request(s);
        const Unchanged before(s);
        const std::string objects = object_count(s.repo);
        const std::string stashes = s.repo.git({"stash", "list"});

        expect_error(
            s.call(c.command, req),
            {"git_command_failed", test::nested_repo_in_the_way("vendor/lib"), std::nullopt, s.repo_id});
        before.expect_same(s);
        EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "vendor/lib"));
        // The look made Git's merges without a trace: no object, no scratch folder, no operation.
        EXPECT_EQ(object_count(s.repo), objects);
        EXPECT_EQ(trial_leftovers(s.repo), std::vector<std::string>());
        EXPECT_EQ(s.repo.git({"stash", "list"}), stashes);
        EXPECT_FALSE(fs::exists(s.repo.path() / ".git/MERGE_HEAD"));
        EXPECT_FALSE(fs::exists(s.repo.path() / ".git/rebase-merge"));
    }
}

TEST(MovedFolderBesideNestedRepo, CommandsGoOnWhereTheMovedFileMeetsNoRepository) {
    // The same histories with the repository elsewhere: Git's own answers, the file moved as Git
    // moves it, the repository untouched.
    for (const auto& c : kMovedFolderCases) {
        SCOPED_TRACE(c.name);
        RepoSession s;
        c.prepare(s);
        test::make_nested_repo(s.repo.path() / "other/lib");
        const auto req = c.request(s);
        // Git stops at the conflict it reports ("file location") or goes through; either way the
        // file is where Git put it.
        const auto r = s.call(c.command, req);
        EXPECT_EQ(r.value.find("nested repository"), std::string::npos) << r.value;
        EXPECT_TRUE(fs::is_regular_file(s.repo.path() / "vendor/lib")) << r.value;
        EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "other/lib"));
    }
}

// Replays of several commits where the moved file lands on the ignored folder "lib" that holds a
// repository of its own further down: the file's name is a folder's on the repository's path, not
// the repository's own. The file is one a replayed commit brings, or one the tree already holds
// that a replayed commit's folder move takes along; either way Git deletes the folder, the
// repository in it included. Or the moved file lands inside the repository's folder, into the
// user's own working tree there, though its own name is none on the repository's path. The command
// refuses first.
struct ReplayLandsCase {
    const char* name;
    void (*prepare)(RepoSession&);  // leaves the repository where the command is called
    const char* repository;         // where the repository of its own is made
    const char* command;
    nlohmann::json (*request)(RepoSession&);
};

// "theirs" adds "old/lib", then goes on with "d.txt"; main moves "old" to "vendor".
void theirs_adds_and_goes_on(TempRepo& repo) {
    theirs_adds_into_the_moved_folder(repo);
    repo.git({"switch", "-q", "theirs"});
    repo.commit_file("d.txt", "d\n", "theirs goes on");
    repo.git({"switch", "-q", "main"});
}

// main adds "old/lib"; "theirs" moves "old" to "vendor", then goes on with "d.txt". Leaves main
// checked out.
void main_holds_the_file_theirs_moves_its_folder(TempRepo& repo) {
    base_with_old_folder(repo);
    repo.git({"switch", "-q", "-c", "theirs"});
    main_moves_old_to_vendor(repo);
    repo.commit_file("d.txt", "d\n", "theirs goes on");
    repo.git({"switch", "-q", "main"});
    repo.commit_file("old/lib", "main's\n", "main adds old/lib");
}

// "theirs" adds "old/e.txt" and "old/lib/x.c" (in the ignored "lib/"), then goes on with "d.txt";
// main moves "old" to "vendor". Leaves main checked out. (Git moves a file of a new subfolder with
// the folder only where the same side adds a file to the folder itself.)
void theirs_adds_below_the_moved_folder(TempRepo& repo) {
    base_with_old_folder(repo);
    repo.git({"switch", "-q", "-c", "theirs"});
    repo.write("old/e.txt", "e\n");
    repo.write("old/lib/x.c", "brought by theirs\n");
    repo.git({"add", "-f", "old/e.txt", "old/lib/x.c"});
    repo.git({"commit", "-q", "-m", "theirs adds old/e.txt and old/lib/x.c"});
    repo.commit_file("d.txt", "d\n", "theirs goes on");
    repo.git({"switch", "-q", "main"});
    main_moves_old_to_vendor(repo);
}

const ReplayLandsCase kReplayLandsCases[] = {
    {"cherry-pick of a range, the file brought by a pick",
     [](RepoSession& s) { theirs_adds_and_goes_on(s.repo); }, "vendor/lib/inner", "git_cherry_pick",
     [](RepoSession&) {
         return nlohmann::json{{"sha", "main~1..theirs"}, {"confirm", true}};
     }},
    {"rebase, the file brought by a replayed commit",
     [](RepoSession& s) {
         theirs_adds_and_goes_on(s.repo);
         s.repo.git({"switch", "-q", "theirs"});
     },
     "vendor/lib/inner", "git_rebase",
     [](RepoSession&) {
         return nlohmann::json{{"onto", "main"}};
     }},
    {"interactive rebase, the file brought by a replayed commit",
     [](RepoSession& s) {
         theirs_adds_and_goes_on(s.repo);
         s.repo.git({"switch", "-q", "theirs"});
     },
     "vendor/lib/inner", "git_rebase_interactive",
     [](RepoSession& s) {
         return nlohmann::json{
             {"onto", "main"},
             {"todo_list", nlohmann::json::array({{{"action", "pick"}, {"sha", s.rev("theirs~1")}},
                                                  {{"action", "pick"}, {"sha", s.rev("theirs")}}})}};
     }},
    {"pull with a rebase, the file brought by the fetched tree",
     [](RepoSession& s) {
         theirs_adds_and_goes_on(s.repo);
         s.repo.git({"remote", "add", "origin", s.repo.str()});
     },
     "vendor/lib/inner", "git_pull",
     [](RepoSession&) {
         return nlohmann::json{{"remote", "origin"}, {"branch", "theirs"}, {"mode", "rebase"}};
     }},
    {"cherry-pick of a range, the file already in the tree",
     [](RepoSession& s) { main_holds_the_file_theirs_moves_its_folder(s.repo); }, "vendor/lib/inner",
     "git_cherry_pick",
     [](RepoSession&) {
         return nlohmann::json{{"sha", "main~1..theirs"}, {"confirm", true}};
     }},
    {"revert of a range, the file already in the tree",
     [](RepoSession& s) {
         // Reverted newest first: the move of "old" to "vendor" goes back, and takes "vendor/lib",
         // added after it, along to "old/lib".
         base_with_old_folder(s.repo);
         s.repo.commit_file("c.txt", "changed\n", "changes c");
         main_moves_old_to_vendor(s.repo);
         s.repo.commit_file("vendor/lib", "main's\n", "main adds vendor/lib");
     },
     "old/lib/inner", "git_revert",
     [](RepoSession&) {
         return nlohmann::json{{"sha", "HEAD~3..HEAD~1"}, {"confirm", true}};
     }},
    {"cherry-pick of a range, the file moved to the top level",
     [](RepoSession& s) {
         // main moves the files of "old" to the top level, and "old/lib" goes along to "lib".
         theirs_adds_and_goes_on(s.repo);
         s.repo.git({"mv", "vendor/a.txt", "vendor/b.txt", "."});
         s.repo.git({"commit", "-q", "-m", "main moves vendor's files to the top level"});
     },
     "lib/inner", "git_cherry_pick",
     [](RepoSession&) {
         return nlohmann::json{{"sha", "main~2..theirs"}, {"confirm", true}};
     }},
    {"cherry-pick of a range, the file moved into the repository's folder",
     [](RepoSession& s) { theirs_adds_below_the_moved_folder(s.repo); }, "vendor/lib", "git_cherry_pick",
     [](RepoSession&) {
         return nlohmann::json{{"sha", "main~1..theirs"}, {"confirm", true}};
     }},
    {"rebase, the file moved into the repository's folder",
     [](RepoSession& s) {
         theirs_adds_below_the_moved_folder(s.repo);
         s.repo.git({"switch", "-q", "theirs"});
     },
     "vendor/lib", "git_rebase",
     [](RepoSession&) {
         return nlohmann::json{{"onto", "main"}};
     }},
};

TEST(MovedFolderBesideNestedRepo, ReplaysRefuseWhereTheMovedFileLandsAboveOrInTheRepository) {
    for (const auto& c : kReplayLandsCases) {
        SCOPED_TRACE(c.name);
        RepoSession s;
        c.prepare(s);
        test::make_nested_repo(s.repo.path() / c.repository);
        const auto req = c.request(s);
        const Unchanged before(s);

        expect_error(
            s.call(c.command, req),
            {"git_command_failed", test::nested_repo_in_the_way(c.repository), std::nullopt, s.repo_id});
        before.expect_same(s);
        EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / c.repository));
        EXPECT_FALSE(fs::exists(s.repo.path() / ".git/rebase-merge"));
        EXPECT_FALSE(fs::exists(s.repo.path() / ".git/sequencer"));
    }
}

TEST(MovedFolderBesideNestedRepo, ContinueRefusesWhereACommitStillToComeMovesTheTreesFile) {
    // The index holds "old/lib"; a commit still to come moves "old" to "vendor", and Git takes the
    // file along onto the folder that holds the repository.
    RepoSession s;
    base_with_old_folder(s.repo);
    s.repo.git({"switch", "-q", "-c", "theirs"});
    s.repo.commit_file("c.txt", "theirs\n", "theirs changes c");
    main_moves_old_to_vendor(s.repo);
    s.repo.commit_file("d.txt", "d\n", "theirs goes on");
    s.repo.git({"switch", "-q", "main"});
    s.repo.commit_file("c.txt", "ours\n", "ours changes c");
    s.repo.commit_file("old/lib", "main's\n", "main adds old/lib");
    s.repo.git_result({"cherry-pick", "main~2..theirs"});
    ASSERT_TRUE(fs::exists(s.repo.path() / ".git/sequencer/todo"));
    s.repo.write("c.txt", "resolved\n");
    s.repo.git({"add", "c.txt"});
    test::make_nested_repo(s.repo.path() / "vendor/lib/inner");
    const Unchanged before(s);

    expect_error(
        s.call("git_merge_continue"),
        {"git_command_failed", test::nested_repo_in_the_way("vendor/lib/inner"), std::nullopt, s.repo_id});
    before.expect_same(s);
    EXPECT_TRUE(fs::exists(s.repo.path() / ".git/sequencer/todo"));
    EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "vendor/lib/inner"));
}

TEST(MovedFolderBesideNestedRepo, ContinueRefusesWhereACommitStillToComeMovesIn) {
    const struct {
        const char* name;
        const char* stopped;
        std::vector<std::string> start;
    } sequences[] = {
        {"cherry-pick", "sequencer/todo", {"cherry-pick", "main~2..theirs"}},
        {"rebase", "rebase-merge", {"rebase", "main", "theirs"}},
    };
    for (const auto& q : sequences) {
        SCOPED_TRACE(q.name);
        RepoSession s;
        theirs_adds_into_the_moved_folder(s.repo, true);
        s.repo.git_result(q.start);
        ASSERT_TRUE(fs::exists(s.repo.path() / ".git" / q.stopped));
        expect_continue_refused_beside_nested_repo(s, q.stopped);
    }
}

TEST(MovedFolderBesideNestedRepo, FlowFinishRefusesBeforeItsFirstChange) {
    // A feature finished with a rebase onto the development branch, which moved "old" to "vendor"
    // meanwhile: the replayed commit's file goes to "vendor/lib".
    RepoSession s;
    base_with_old_folder(s.repo);
    s.repo.git({"branch", "develop"});
    start_flow_feature_login(s);
    s.repo.commit_file("old/lib", "brought by the feature\n", "the feature adds old/lib");
    s.repo.git({"switch", "-q", "develop"});
    main_moves_old_to_vendor(s.repo);

    expect_flow_finish_refused_beside_nested_repo(s, {{"kind", "feature"}, {"name", "login"}, {"rebase", true}});
    EXPECT_FALSE(fs::exists(s.repo.path() / ".git/rebase-merge"));
}

}  // namespace
}  // namespace lb
