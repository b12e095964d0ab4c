// Linked worktrees: the listing reader over real and crafted listings, and list, add, lock and
// remove through the dispatcher on real repositories.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/git/process/guard.h"
#include "src/git/worktree/worktree.h"
#include "tests/git/merge/merge_support.h"

namespace lb {
namespace {

using namespace merge_test;

// Ends each field with a NUL, as Git's worktree listing does with -z. An empty field adds a lone
// NUL, which closes a record: z({"a", ""}) gives "a", NUL, NUL. The NUL is pushed as a character
// because appending it as a C string would add nothing.
std::string z(std::initializer_list<std::string_view> fields) {
    std::string out;
    for (auto f : fields) {
        out += f;
        out.push_back('\0');
    }
    return out;
}

TEST(WorktreeListParser, ReadsRecordsFieldByField) {
    // Each record covers a case of its own: text before the first record, a line break inside a
    // path, a lock without a reason, a doubled branch prefix, a reason with blanks, and an empty
    // path. The line break can stay in the path because fields end at a NUL, not at a line end.
    const std::string listing = z({"junk before", "worktree /r/main", "HEAD 1111", "branch refs/heads/main", "",
                                   "worktree /r/with\nnewline", "HEAD 2222", "detached", "locked", "",
                                   "worktree /r/x", "HEAD 3333", "branch refs/heads/refs/heads/odd",
                                   "locked  why\tnot ", "prunable gitdir file points to non-existent location", "",
                                   "worktree", "worktree ", "bare", ""});
    const auto records = parse_worktree_list(listing);
    // "junk before" belongs to no record and is dropped, so four are left.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].path, "/r/main");
    EXPECT_TRUE(records[0].main);
    EXPECT_EQ(records[0].branch, "main");
    EXPECT_FALSE(records[0].locked);
    EXPECT_EQ(records[1].path, "/r/with\nnewline");
    EXPECT_FALSE(records[1].main);
    EXPECT_EQ(records[1].head, "2222");
    EXPECT_EQ(records[1].branch, "");
    // A bare "locked" field sets the flag and leaves the reason unset, so the flag must not be
    // worked out from the reason.
    EXPECT_TRUE(records[1].locked);
    EXPECT_EQ(records[1].lock_reason, std::nullopt);
    // The prefix comes off as often as it stands there: "refs/heads/refs/heads/odd" ends as "odd".
    EXPECT_EQ(records[2].branch, "odd");
    // One space separates the keyword from the reason. The second space, the tab and the blank at
    // the end belong to the reason.
    EXPECT_EQ(records[2].lock_reason, std::optional<std::string>(" why\tnot "));
    // "worktree" alone starts nothing; "worktree " starts a record with an empty path.
    EXPECT_EQ(records[3].path, "");
    EXPECT_TRUE(records[3].bare);
    EXPECT_EQ(records[3].head, "");

    EXPECT_TRUE(parse_worktree_list("").empty());
    // Three NULs are three empty fields: they close records that were never begun, so nothing
    // comes out.
    EXPECT_TRUE(parse_worktree_list(std::string(3, '\0')).empty());
}

// Target and listed path are compared in a normalised form, but the answer is the path as listed:
// "/r/x" finds "/r/./x" and returns that spelling, which is the one Git knows.
TEST(WorktreeMatch, LinkedWorktreesByPath) {
    std::vector<WorktreeInfo> records(3);
    // Git lists the main worktree first, so this record stands for it, and its path must find
    // nothing even though it is in the list.
    records[0].path = "/r/main";
    records[1].path = "/r/gone one";
    records[2].path = "/r/./x";
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"/r//gone one/", "/r/gone one"}, {"/r/x", "/r/./x"}, {"/r/main", std::nullopt},
        {"r/x", std::nullopt},            {"/r/y", std::nullopt},
    };
    for (const auto& [target, want] : cases) EXPECT_EQ(match_linked_worktree(records, target), want) << target;
}

TEST(WorktreeArgs, ExactLists) {
    // The second argument is the label used in error messages, as in "Branch must not start with
    // "-"" further down.
    auto b = require_arg("topic", "Branch");
    ASSERT_TRUE(b);
    using V = std::vector<std::string>;
    // Without a branch the path is the sole operand, and Git then names the new branch after the
    // last part of the path.
    EXPECT_EQ(worktree_add_args("../a b", std::nullopt, WorktreeBranch::New).argv(),
              (V{"worktree", "add", "--", "../a b"}));
    // The "--" ends the options, so a path such as "-x" is taken as a path. The -b and its value
    // have to stand before it.
    EXPECT_EQ(worktree_add_args("-x", std::optional(*b), WorktreeBranch::New).argv(),
              (V{"worktree", "add", "-b", "topic", "--", "-x"}));
    // An existing branch follows the path as the thing to check out; -b here would ask Git to
    // create it and fail.
    EXPECT_EQ(worktree_add_args("p", std::optional(*b), WorktreeBranch::Existing).argv(),
              (V{"worktree", "add", "--", "p", "topic"}));
    // The reason as sent, its line breaks spaces: white space at its ends is the reason's own.
    EXPECT_EQ(worktree_lock_args({"p", true, lock_reason_text(" a\r\nb\u00A0")}).argv(),
              (V{"worktree", "lock", "--reason= a  b\u00A0", "--", "p"}));
    // A reason of blanks alone counts as none, and the option is left out altogether.
    EXPECT_EQ(worktree_lock_args({"p", true, lock_reason_text("   ")}).argv(), (V{"worktree", "lock", "--", "p"}));
    // Unlocking takes no reason, so one that is sent is dropped.
    EXPECT_EQ(worktree_lock_args({"p", false, lock_reason_text("why")}).argv(), (V{"worktree", "unlock", "--", "p"}));
    EXPECT_EQ(worktree_remove_args("p", true).argv(), (V{"worktree", "remove", "--force", "--", "p"}));
}

using test::TempDir;

// Gives each test a repository with two commits and a separate folder for its linked worktrees.
// That folder lies outside the repository, so the worktrees do not turn up there as untracked
// files.
struct WorktreeSession : RepoSession {
    WorktreeSession() {
        repo.write(".gitignore", "*.log\n");
        repo.commit_file("a.txt", "a\n", "base");
        // The ignore rule is committed, so a worktree checked out from this history has it too,
        // and "*.log" files are ignored there as well.
        repo.git({"add", ".gitignore"});
        repo.git({"commit", "-q", "-m", "ignore logs"});
    }
    // A linked worktree beside the repository, removed with the test.
    fs::path sibling(std::string_view name) { return parent.path() / std::string(name); }
    TempDir parent;
};

TEST(WorktreeCommands, AddForEveryKindOfBranchAndList) {
    WorktreeSession s;
    s.repo.git({"branch", "existing"});
    s.repo.git({"tag", "v1"});
    // A branch only a remote has.
    TempRepo origin;
    origin.commit_file("o.txt", "o\n", "origin");
    origin.git({"branch", "remote-only"});
    s.repo.git({"remote", "add", "origin", origin.str()});
    // Creates the remote-tracking ref from which Git can resolve "remote-only" when no local
    // branch has that name.
    s.repo.git({"fetch", "-q", "origin"});

    // Paths are sent relative to the root of the repository. fs::relative also works for a folder
    // that does not exist yet, which is the case before each add.
    const auto rel = [&](std::string_view name) { return fs::relative(s.sibling(name), s.repo.path()).string(); };
    const json ok{{"repo_id", s.repo_id}, {"ok", true}};
    // The branch as sent: Git refuses one with blanks around it rather than make "fresh" of it.
    EXPECT_EQ(s.err("git_worktree_add", {{"path", rel("refused")}, {"branch", " fresh "}})["code"],
              "git_command_failed");
    // The refused add must not leave a half-made folder behind.
    EXPECT_FALSE(fs::exists(s.sibling("refused")));
    EXPECT_EQ(s.ok("git_worktree_add", {{"path", rel("new one")}, {"branch", "fresh"}}), ok);
    EXPECT_EQ(s.ok("git_worktree_add", {{"path", rel("existing wt")}, {"branch", "existing"}}), ok);
    EXPECT_EQ(s.ok("git_worktree_add", {{"path", rel("tag wt")}, {"branch", "v1"}}), ok);
    EXPECT_EQ(s.ok("git_worktree_add", {{"path", rel("remote wt")}, {"branch", "remote-only"}}), ok);
    // A branch of blanks counts as none given, unlike " fresh ", which goes to Git as it is. The
    // branch is then named after the folder, "plain".
    EXPECT_EQ(s.ok("git_worktree_add", {{"path", rel("plain")}, {"branch", "  "}}), ok);

    const auto listed = s.ok("git_worktree_list")["worktrees"];
    // The main worktree and the five adds that went through; the refused one is not registered.
    ASSERT_EQ(listed.size(), 6u) << listed.dump();
    EXPECT_TRUE(listed[0]["main"].get<bool>());
    EXPECT_EQ(listed[0]["branch"], "main");
    // Keyed by path, so the checks below do not depend on the order of the listing. A path that is
    // not listed yields a null value, and its branch check then fails.
    std::map<std::string, json> by_path;
    for (const auto& w : listed) by_path[w["path"].get<std::string>()] = w;
    const auto at = [&](std::string_view name) { return by_path[fs::canonical(s.sibling(name)).string()]; };
    EXPECT_EQ(at("new one")["branch"], "fresh");
    EXPECT_EQ(at("new one")["head"], s.rev("main"));
    EXPECT_EQ(at("existing wt")["branch"], "existing");
    EXPECT_EQ(at("tag wt")["branch"], "");  // a tag checks out detached
    EXPECT_EQ(at("tag wt")["head"], s.rev("v1"));
    // Git makes a local branch that tracks the remote one.
    EXPECT_EQ(at("remote wt")["branch"], "remote-only");
    // The two repositories share no history, so this equality holds only if the remote's commit
    // was checked out.
    EXPECT_EQ(at("remote wt")["head"], trim_nl(origin.git({"rev-parse", "remote-only"})));
    EXPECT_EQ(at("plain")["branch"], "plain");
    // Without a lock the field is present as null, not as an empty string.
    EXPECT_EQ(at("plain")["lock_reason"], nullptr);
    EXPECT_FALSE(at("plain")["locked"].get<bool>());
}

TEST(WorktreeCommands, RefusalsBeforeTheRepository) {
    WorktreeSession s;
    // No repository has this id. Getting an error about the arguments, and not about the id, shows
    // that they are checked first; such errors carry no repository id either.
    const std::string unknown = "no-such-repo";
    expect_error(s.call("git_worktree_add", {{"repo_id", unknown}, {"path", "  "}}),
                 {"invalid_argument", "worktree path must not be empty"});
    // A leading "-" is refused because Git could read the name as an option.
    expect_error(s.call("git_worktree_add", {{"repo_id", unknown}, {"path", "p"}, {"branch", "-b"}}),
                 {"invalid_argument", "Branch must not start with \"-\""});
    // Path and confirmation are both wrong here, and the answer names the confirmation: it is
    // checked first.
    expect_error(s.call("git_worktree_remove", {{"repo_id", unknown}, {"path", ""}, {"confirm", false}}),
                 {"invalid_argument", "destructive operation requires confirm: true"});
    expect_error(s.call("git_worktree_lock", {{"repo_id", unknown}, {"path", " "}, {"lock", true}}),
                 {"invalid_argument", "worktree path must not be empty"});
    // The main worktree is listed but never a linked one.
    expect_error(s.call("git_worktree_lock", {{"path", s.repo.str()}, {"lock", true}}),
                 {"invalid_argument", "worktree path is not a registered linked worktree", std::nullopt,
                  s.repo_id});
    // "." resolves to the root of the repository, the main worktree again. A confirmation does not
    // help, since the path has to match a linked worktree first.
    expect_error(s.call("git_worktree_remove", {{"path", "."}, {"confirm", true}}),
                 {"invalid_argument", "worktree path is not a registered linked worktree", std::nullopt,
                  s.repo_id});
}

TEST(WorktreeCommands, LockUnlockByRelativeOrListedPath) {
    WorktreeSession s;
    const auto dir = s.sibling("locked wt");
    s.repo.git({"worktree", "add", "-q", "-b", "l", dir.string()});
    // Goes up from the repository and then down from its parent, which gives a path that starts
    // with "../" and leads to the same folder.
    const std::string rel = "../" + fs::relative(dir, s.repo.path().parent_path()).string();
    // Relative, with a trailing separator and a doubled one: matched on disk.
    s.ok("git_worktree_lock", {{"path", rel + "//"}, {"lock", true}, {"reason", "  on a\nstick  "}});
    auto listed = s.ok("git_worktree_list")["worktrees"];
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_TRUE(listed[1]["locked"].get<bool>());
    // The line break became a space before Git was called. The blanks at the ends were still in
    // the argument, but Git's listing gives the reason without them.
    EXPECT_EQ(listed[1]["lock_reason"], "on a stick");
    // The lock was set by the relative path and is taken off by the absolute one: both lead to the
    // same registered worktree. The reason has no effect on an unlock.
    s.ok("git_worktree_lock", {{"path", dir.string()}, {"lock", false}, {"reason", "ignored"}});
    listed = s.ok("git_worktree_list")["worktrees"];
    EXPECT_FALSE(listed[1]["locked"].get<bool>());
    EXPECT_EQ(listed[1]["lock_reason"], nullptr);
    // Locks again without a reason: the flag is set while the reason stays null, and the text of
    // the first lock does not come back.
    s.ok("git_worktree_lock", {{"path", rel}, {"lock", true}});
    listed = s.ok("git_worktree_list")["worktrees"];
    EXPECT_TRUE(listed[1]["locked"].get<bool>());
    EXPECT_EQ(listed[1]["lock_reason"], nullptr);
}

TEST(WorktreeCommands, RemoveRefusesDirtyAndKeepsEverythingWhenForced) {
    WorktreeSession s;
    const auto dir = s.sibling("gone wt");
    s.repo.git({"worktree", "add", "-q", "-b", "gone", dir.string()});
    // The three writes are a tracked edit, an untracked file and an ignored one. The first two
    // make Git refuse the removal; the third would be lost without a word.
    std::ofstream(dir / "a.txt") << "edited\n";
    std::ofstream(dir / "new.txt") << "untracked\n";
    fs::create_directories(dir / "build");
    std::ofstream(dir / "build" / "out.log") << "ignored\n";
    const std::string path = dir.string();

    // Without force Git refuses, with its own text, and no snapshot is taken.
    const auto refused = s.err("git_worktree_remove", {{"path", path}, {"confirm", true}});
    EXPECT_NE(refused["git_stderr"].get<std::string>().find("contains modified or untracked files"),
              std::string::npos)
        << refused.dump();
    EXPECT_EQ(refused["repo_id"], s.repo_id);
    EXPECT_TRUE(backups_named(s.repo, "worktree-remove").empty());
    EXPECT_TRUE(fs::exists(dir / "new.txt"));

    // The same request with force added: the files are saved first and then the folder is deleted.
    const auto answer = s.ok("git_worktree_remove", {{"path", path}, {"confirm", true}, {"force", true}});
    EXPECT_EQ(answer, (json{{"repo_id", s.repo_id}, {"ok", true}, {"ignored_skipped", 0}}));
    EXPECT_FALSE(fs::exists(dir));
    // Looked up in the main repository. Linked worktrees share its refs, so the backup outlives
    // the folder it was made from.
    const auto refs = backups_named(s.repo, "worktree-remove");
    ASSERT_EQ(refs.size(), 1u);
    const auto kept = tree_files(s.repo, refs[0]);
    EXPECT_EQ(kept.at("a.txt"), "edited\n");
    EXPECT_EQ(kept.at("new.txt"), "untracked\n");
    EXPECT_EQ(kept.at("build/out.log"), "ignored\n");
}

TEST(WorktreeCommands, RemoveOfCleanAndOfVanishedWorktree) {
    WorktreeSession s;
    const auto clean = s.sibling("clean");
    const auto vanished = s.sibling("vanished");
    s.repo.git({"worktree", "add", "-q", "-b", "c", clean.string()});
    s.repo.git({"worktree", "add", "-q", "-b", "v", vanished.string()});
    // A clean one has only its ignored files to lose: the snapshot keeps them.
    std::ofstream(clean / "cache.log") << "ignored\n";
    // Force is not needed: Git does not count ignored files as changes, so the worktree is clean
    // to it.
    s.ok("git_worktree_remove", {{"path", clean.string()}, {"confirm", true}});
    ASSERT_EQ(backups_named(s.repo, "worktree-remove").size(), 1u);
    EXPECT_EQ(blob_at(s.repo, backups_named(s.repo, "worktree-remove")[0], "cache.log"), "ignored\n");
    EXPECT_FALSE(fs::exists(clean));
    // One deleted by hand is found by its listed path only, and removed without a snapshot.
    fs::remove_all(vanished);
    const auto answer = s.ok("git_worktree_remove", {{"path", vanished.string()}, {"confirm", true}});
    EXPECT_EQ(answer["ignored_skipped"], 0);
    // Still the one backup of the clean worktree; with no folder there was nothing to snapshot.
    EXPECT_EQ(backups_named(s.repo, "worktree-remove").size(), 1u);
    EXPECT_EQ(s.ok("git_worktree_list")["worktrees"].size(), 1u);
}

// Removing a clean worktree records it all the same: its HEAD may be a commit that nothing else
// reaches.
TEST(WorktreeCommands, RemoveOfCleanWorktreeRecordsItsCommit) {
    WorktreeSession s;
    const auto dir = s.sibling("detached");
    // Detached, so the commit made below is on no branch. Once the worktree and its HEAD are gone,
    // nothing but the backup would lead to it.
    s.repo.git({"worktree", "add", "-q", "--detach", dir.string()});
    std::ofstream(dir / "only-here.txt") << "committed in the worktree only\n";
    test::git_in(dir, {"add", "only-here.txt"});
    test::git_in(dir, {"commit", "-q", "-m", "only here"});
    // Read before the removal, as there is no folder left to ask afterwards.
    const std::string head = trim_nl(test::git_in(dir, {"rev-parse", "HEAD"}));

    const auto answer = s.ok("git_worktree_remove", {{"path", dir.string()}, {"confirm", true}});
    EXPECT_EQ(answer, (json{{"repo_id", s.repo_id}, {"ok", true}, {"ignored_skipped", 0}}));
    EXPECT_FALSE(fs::exists(dir));
    const auto refs = backups_named(s.repo, "worktree-remove");
    ASSERT_EQ(refs.size(), 1u);
    // The worktree's commit is the first parent of the backup commit, which keeps it and its
    // history reachable. With no changes in the worktree, both have the same tree.
    EXPECT_EQ(s.rev(refs[0] + "^1"), head);
    EXPECT_EQ(s.rev(refs[0] + "^{tree}"), s.rev(head + "^{tree}"));
    EXPECT_NE(s.repo.git({"log", "-1", "--format=%B", refs[0]}).find("Larchbow-Worktree: " + dir.string()),
              std::string::npos);
}

// A folder ignored as a whole ("build/") is kept file by file within the snapshot's limits, and
// every file left out is counted in the answer.
TEST(WorktreeCommands, RemoveKeepsWhollyIgnoredFolders) {
    // The last two fields belong together: files under build/ that are not kept must show up in
    // the skipped count.
    struct Case {
        const char* name;
        int many;           // files in build/gen, each larger than local.cfg
        bool big;           // a file in build/ over the size of one kept file
        bool force;         // the worktree has a tracked edit too
        std::uint64_t skipped;
        std::size_t kept_in_build;
    };
    // The last case has 600 generated files, local.cfg and big.bin, 602 in all. 500 are kept,
    // local.cfg and 499 generated ones, so 101 fall to the count and big.bin to its size: 102
    // skipped.
    const Case cases[] = {
        {"one file, clean worktree", 0, false, false, 0, 1},
        {"one file, forced", 0, false, true, 0, 1},
        {"over the count and the size", 600, true, false, 102, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WorktreeSession s;
        // Linked worktrees read this exclude file of the main repository too. Using it leaves
        // .gitignore unchanged, so the worktree stays clean.
        s.repo.write(".git/info/exclude", "build/\n");
        const auto dir = s.sibling("wt");
        s.repo.git({"worktree", "add", "-q", "-b", "w", dir.string()});
        fs::create_directories(dir / "build");
        // With 7 bytes it is smaller than the generated files, and it is expected among the kept
        // ones even when the count runs out.
        std::ofstream(dir / "build" / "local.cfg") << "port=1\n";
        if (c.many) write_many(dir / "build" / "gen", c.many, "0123456789");
        if (c.big) std::ofstream(dir / "build" / "big.bin") << std::string(2'000'000, 'b');
        // The tracked edit is what makes force necessary in this case.
        if (c.force) std::ofstream(dir / "a.txt") << "edited\n";

        json req{{"path", dir.string()}, {"confirm", true}};
        if (c.force) req["force"] = true;
        const auto answer = s.ok("git_worktree_remove", req);
        EXPECT_EQ(answer, (json{{"repo_id", s.repo_id}, {"ok", true}, {"ignored_skipped", c.skipped}}));
        EXPECT_FALSE(fs::exists(dir));
        const auto refs = backups_named(s.repo, "worktree-remove");
        ASSERT_EQ(refs.size(), 1u);
        EXPECT_EQ(blob_at(s.repo, refs[0], "build/local.cfg"), "port=1\n");
        EXPECT_EQ(files_under(s.repo.path(), refs[0], "build"), c.kept_in_build);
        if (c.force) {
            EXPECT_EQ(blob_at(s.repo, refs[0], "a.txt"), "edited\n");
        }
    }
}

// A repository of its own in the worktree, with a commit of its own: in a folder the worktree
// ignores ("vendor/") or untracked, its Git folder a folder or a ".git" file naming one elsewhere.
// Removing the worktree deletes it, and no backup can hold its Git folder: without force it counts
// as a change and nothing is removed, as for untracked files; with force its working files are
// kept in the backup and the files of its Git folder are counted as left out.
TEST(WorktreeCommands, RemoveWithANestedRepository) {
    struct Case {
        const char* name;
        const char* at;  // the nested repository, in the worktree
        // True puts the Git folder outside the worktree and leaves a ".git" file that points to
        // it.
        bool git_file;
        bool force;
    };
    const Case cases[] = {
        {"ignored, not forced", "vendor/lib", false, false},
        {"ignored, forced", "vendor/lib", false, true},
        {"ignored with a .git file, not forced", "vendor/lib", true, false},
        {"ignored with a .git file, forced", "vendor/lib", true, true},
        {"untracked, not forced", "tools/lib", false, false},
        {"untracked, forced", "tools/lib", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WorktreeSession s;
        s.repo.write(".git/info/exclude", "vendor/\n");
        const auto dir = s.sibling("wt");
        s.repo.git({"worktree", "add", "-q", "-b", "w", dir.string()});
        const fs::path nested = dir / c.at;
        // An empty path asks for an ordinary ".git" folder. "elsewhere.git" lies beside the
        // worktree, so the removal does not reach it and its files are not counted as left out.
        test::make_nested_repo(nested, "src/x.c", "nested, committed\n",
                               c.git_file ? s.parent.path() / "elsewhere.git" : fs::path());
        std::ofstream(nested / "notes.txt") << "nested, never committed\n";
        // In the "tools/lib" cases this folder does not exist yet; in the others the call changes
        // nothing.
        fs::create_directories(dir / "vendor");
        std::ofstream(dir / "vendor" / "plain.txt") << "ignored beside it\n";
        // Counted before the call, because the removal deletes what is counted. A ".git" file is a
        // single file left out; a Git folder counts with each file in it.
        const std::size_t git_files = c.git_file ? 1 : test::count_files(nested / ".git");

        json req{{"path", dir.string()}, {"confirm", true}};
        if (c.force) req["force"] = true;
        const auto r = s.call("git_worktree_remove", req);
        if (!c.force) {
            // Untracked as ignored, the answer names the repository that would go.
            expect_error(r,
                         {"git_command_failed",
                          "'" + dir.string() +
                              "' contains modified or untracked files, use force to delete it: the nested "
                              "repository \"" +
                              c.at + "\" would go with it, and a backup keeps its files but not its history",
                          std::nullopt, s.repo_id});
            // After the refusal there is no backup, the nested repository is as it was, and the
            // worktree is still registered beside the main one.
            EXPECT_TRUE(backups_named(s.repo, "worktree-remove").empty());
            EXPECT_EQ(test::read_bytes(nested / "src/x.c"), "nested, committed\n");
            EXPECT_TRUE(fs::exists(nested / ".git"));
            EXPECT_EQ(s.ok("git_worktree_list")["worktrees"].size(), 2u);
            continue;
        }
        ASSERT_TRUE(r.ok) << r.value;
        EXPECT_EQ(json::parse(r.value),
                  (json{{"repo_id", s.repo_id}, {"ok", true}, {"ignored_skipped", git_files}}));
        EXPECT_FALSE(fs::exists(dir));
        const auto refs = backups_named(s.repo, "worktree-remove");
        ASSERT_EQ(refs.size(), 1u);
        const auto kept = tree_files(s.repo, refs[0]);
        EXPECT_EQ(kept.at(std::string(c.at) + "/src/x.c"), "nested, committed\n");
        EXPECT_EQ(kept.at(std::string(c.at) + "/notes.txt"), "nested, never committed\n");
        EXPECT_EQ(kept.at("vendor/plain.txt"), "ignored beside it\n");
        // The slash in the search matters: it finds files inside a Git folder but not a
        // ".gitignore", which may well be in the backup.
        for (const auto& [path, bytes] : kept) EXPECT_EQ(path.find(".git/"), std::string::npos) << path;
    }
}

TEST(WorktreeCommands, FailedSnapshotRemovesNothing) {
    WorktreeSession s;
    const auto dir = s.sibling("kept");
    s.repo.git({"worktree", "add", "-q", "-b", "k", dir.string()});
    std::ofstream(dir / "a.txt") << "edited\n";
    // Blocked after the worktree is set up and just before the call. Confirmation and force are
    // both given, so the failing backup is the one thing left to stop the removal.
    block_backups(s.repo);
    auto r = s.call("git_worktree_remove", {{"path", dir.string()}, {"confirm", true}, {"force", true}});
    ASSERT_FALSE(r.ok);
    // rfind with position 0 matches at the start alone, so this tests for the prefix. The cause
    // that follows it is left open.
    EXPECT_EQ(json::parse(r.value)["message"].get<std::string>().rfind(
                  "backup before worktree-remove failed, nothing was changed: ", 0),
              0u)
        << r.value;
    EXPECT_TRUE(fs::exists(dir / "a.txt"));
    EXPECT_EQ(s.ok("git_worktree_list")["worktrees"].size(), 2u);
}

}  // namespace
}  // namespace lb
