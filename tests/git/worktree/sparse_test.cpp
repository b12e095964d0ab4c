// Sparse checkout: the normalisation of the folders as a table, and status, set, re-apply and
// turning off through the dispatcher on a real repository.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "src/git/worktree/worktree.h"
#include "tests/git/merge/merge_support.h"

namespace lb {
namespace {

using namespace merge_test;
using V = std::vector<std::string>;

TEST(SparsePaths, Normalisation) {
    struct Case {
        V in;
        V out;
    };
    const Case cases[] = {
        {{" ./src/ ", "src", "././src//", "docs/api", "", "   ", "./", "/"}, {"src", "docs/api"}},
        {{}, {}},
        {{"a b/c d", "...", "a../b", "x..", "ü"}, {"a b/c d", "...", "a../b", "x..", "ü"}},
        // Names Git's own set takes and lists back as they are.
        {{"a\\b", "b\\", "\\", "a!b", "a/!b", "#a"}, {"a\\b", "b\\", "\\", "a!b", "a/!b", "#a"}},
        // White space other than ASCII's is part of a folder's name; a folder of it alone is none.
        {{"x\u00a0", "\u3000y/", "\u00a0"}, {"x\u00a0", "\u3000y"}},
        // Only what Git's set takes off itself goes: a space, a tab, a line break at an end, never a
        // vertical tab or a form feed, which Git keeps in the folder's name.
        {{"\tv\r\n", "w\v", "\fz"}, {"v", "w\v", "\fz"}},
    };
    for (const auto& c : cases) {
        auto got = normalize_sparse_paths(c.in);
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(*got, c.out);
    }
    const std::pair<std::string, std::string> refused[] = {
        {" -x/ ", "-x"},    {"/abs", "/abs"}, {"..", ".."},     {"a/../b", "a/../b"},
        {"./../x", "../x"}, {"a*", "a*"},     {"a?", "a?"},     {"[ab]", "[ab]"},
        {"!a", "!a"},       {"a\nb", "a\nb"}, {"a\rb", "a\rb"},
    };
    for (const auto& [in, named] : refused) {
        auto got = normalize_sparse_paths({"ok", in});
        ASSERT_FALSE(got) << in;
        EXPECT_EQ(got.error().message, "invalid sparse checkout path: " + named);
        EXPECT_FALSE(got.error().repo_id);
    }
}

struct SparseSession : RepoSession {
    SparseSession() {
        repo.write(".gitignore", "*.log\n");
        repo.write("top.txt", "top\n");
        for (const char* d : {"a", "b", "c"}) repo.write(std::string(d) + "/f.txt", std::string(d) + "\n");
        repo.git({"add", "-A"});
        repo.git({"commit", "-q", "-m", "tree"});
    }
};

TEST(SparseCommands, SetReapplyAndDisable) {
    SparseSession s;
    EXPECT_EQ(s.ok("git_sparse_checkout_status"),
              (json{{"repo_id", s.repo_id}, {"enabled", false}, {"cone", false}, {"paths", json::array()}}));

    s.repo.write("b/build.log", "ignored, in a folder that leaves the cone\n");
    s.ok("git_sparse_checkout_set", {{"paths", {" ./a/ ", "c", "a"}}});
    EXPECT_EQ(s.ok("git_sparse_checkout_status"),
              (json{{"repo_id", s.repo_id}, {"enabled", true}, {"cone", true}, {"paths", {"a", "c"}}}));
    EXPECT_TRUE(fs::exists(s.repo.path() / "a/f.txt"));
    EXPECT_FALSE(fs::exists(s.repo.path() / "b/f.txt"));
    // The ignored file went with its folder; the backup taken before keeps it.
    const auto refs = backups_named(s.repo, "sparse-checkout");
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(blob_at(s.repo, refs[0], "b/build.log"), "ignored, in a folder that leaves the cone\n");

    // Refusals change nothing.
    const std::string unknown = "no-such-repo";
    expect_error(s.call("git_sparse_checkout_set", {{"repo_id", unknown}, {"paths", {"b", "../x"}}}),
                 {"invalid_argument", "invalid sparse checkout path: ../x"});
    expect_error(s.call("git_sparse_checkout_set", {{"paths", {" ", "./", "/"}}}),
                 {"invalid_argument", "sparse checkout needs at least one folder"});
    expect_error(s.call("git_sparse_checkout_set", {{"paths", json::array()}}),
                 {"invalid_argument", "sparse checkout needs at least one folder"});
    for (const char* action : {"Reapply", " disable", "enable"})
        expect_error(s.call("git_sparse_checkout_action", {{"repo_id", unknown}, {"action", action}}),
                     {"invalid_argument", "unknown sparse checkout action"});
    EXPECT_EQ(s.ok("git_sparse_checkout_status")["paths"], (json{"a", "c"}));
    EXPECT_EQ(backups_named(s.repo, "sparse-checkout").size(), 1u);

    // Re-applying backs up first.
    s.repo.write("a/f.txt", "edited\n");
    s.ok("git_sparse_checkout_action", {{"action", "reapply"}});
    const auto after = backups_named(s.repo, "sparse-checkout");
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(blob_at(s.repo, after[1], "a/f.txt"), "edited\n");

    s.ok("git_sparse_checkout_action", {{"action", "disable"}});
    EXPECT_TRUE(fs::exists(s.repo.path() / "b/f.txt"));
    EXPECT_FALSE(s.ok("git_sparse_checkout_status")["enabled"].get<bool>());
}

// A folder leaving the cone takes a wholly ignored folder in it (".idea/") along: setting the cone
// and re-applying it keep that folder's files in the backup, within the snapshot's limits.
TEST(SparseCommands, SetAndReapplyKeepWhollyIgnoredFolders) {
    struct Case {
        const char* name;
        bool reapply;
        int many;  // files in b/.idea/cache, each larger than workspace.xml
        std::size_t kept;
    };
    const Case cases[] = {
        {"set", false, 0, 1},
        {"reapply", true, 0, 1},
        {"set, over the count", false, 600, 500},
        {"reapply, over the count", true, 600, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SparseSession s;
        s.repo.write(".git/info/exclude", ".idea/\n");
        s.repo.write("b/.idea/workspace.xml", "<project/>\n");
        if (c.many) write_many(s.repo.path() / "b" / ".idea" / "cache", c.many, "0123456789abcdef");
        if (c.reapply) {
            s.repo.git({"config", "core.sparseCheckout", "true"});
            s.repo.git({"config", "core.sparseCheckoutCone", "true"});
            s.repo.write(".git/info/sparse-checkout", "/*\n!/*/\n/a/\n");
            s.ok("git_sparse_checkout_action", {{"action", "reapply"}});
        } else {
            s.ok("git_sparse_checkout_set", {{"paths", {"a"}}});
        }
        EXPECT_FALSE(fs::exists(s.repo.path() / "b"));  // Git took the ignored folder with it
        const auto refs = backups_named(s.repo, "sparse-checkout");
        ASSERT_EQ(refs.size(), 1u);
        EXPECT_EQ(blob_at(s.repo, refs[0], "b/.idea/workspace.xml"), "<project/>\n");
        EXPECT_EQ(files_under(s.repo.path(), refs[0], "b/.idea"), c.kept);
    }
}

// A repository of its own in an ignored folder (".cache/") goes with a folder that leaves the cone,
// and no backup can hold its history: set and re-apply refuse, naming it, before anything changes.
// One the cone keeps, or one in a folder that holds no tracked file (which Git leaves alone), does
// not stop them.
TEST(SparseCommands, NestedRepositoryInAFolderLeavingTheConeRefuses) {
    struct Case {
        const char* name;
        bool reapply;
        const char* at;
        bool refused;
    };
    const Case cases[] = {
        {"set, leaving the cone", false, "b/.cache/repo", true},
        {"reapply, leaving the cone", true, "b/.cache/repo", true},
        {"set, deeper in a folder leaving the cone", false, "c/.cache/deep/repo", true},
        {"set, in the cone", false, "a/.cache/repo", false},
        {"reapply, in the cone", true, "a/.cache/repo", false},
        {"set, in a folder without tracked files", false, "tools/.cache/repo", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SparseSession s;
        s.repo.write(".git/info/exclude", ".cache/\n");
        const fs::path nested = s.repo.path() / c.at;
        test::make_nested_repo(nested);
        json req{{"paths", {"a"}}};
        std::string command = "git_sparse_checkout_set";
        if (c.reapply) {
            s.repo.git({"config", "core.sparseCheckout", "true"});
            s.repo.git({"config", "core.sparseCheckoutCone", "true"});
            s.repo.write(".git/info/sparse-checkout", "/*\n!/*/\n/a/\n");
            req = {{"action", "reapply"}};
            command = "git_sparse_checkout_action";
        }
        const auto r = s.call(command, req);
        EXPECT_EQ(test::read_bytes(nested / "src/x.c"), "nested, committed\n");
        EXPECT_TRUE(fs::is_directory(nested / ".git"));
        if (!c.refused) {
            EXPECT_TRUE(r.ok) << r.value;
            EXPECT_FALSE(fs::exists(s.repo.path() / "b/f.txt"));
            continue;
        }
        expect_error(
            r, {"git_command_failed",
                "backup before sparse-checkout failed, nothing was changed: the nested repository \"" +
                    std::string(c.at) +
                    "\" would be deleted, and a backup can't keep its history and files; move it out of "
                    "the working tree first",
                "", s.repo_id});
        EXPECT_TRUE(backups_named(s.repo, "sparse-checkout").empty());
        EXPECT_TRUE(fs::exists(s.repo.path() / "b/f.txt"));
        EXPECT_TRUE(fs::exists(s.repo.path() / "c/f.txt"));
        EXPECT_EQ(s.ok("git_sparse_checkout_status")["enabled"].get<bool>(), c.reapply);
    }
}

// Folder names that Git quotes in its listing (outside ASCII, a quote, a tab) are answered as
// written, whatever core.quotePath says, so the answer sent back to set names the same folders.
// Re-applying reads the cone the same way: a repository in such a folder stays where it is.
TEST(SparseCommands, StatusAnswersNamesAsWrittenAndTheyGoBackToSet) {
    const V names{"a b", "b", "d\xC3\xADr", "q\"x", "tab\tx"};
    for (const char* quote : {"true", "false"}) {
        SCOPED_TRACE(quote);
        SparseSession s;
        for (const auto& n : names) s.repo.write(n + "/f.txt", n + "\n");
        s.repo.git({"add", "-A"});
        s.repo.git({"commit", "-q", "-m", "named folders"});
        s.repo.git({"config", "core.quotePath", quote});
        s.ok("git_sparse_checkout_set", {{"paths", names}});
        const json listed = s.ok("git_sparse_checkout_status")["paths"];
        EXPECT_EQ(listed, json(names));
        s.ok("git_sparse_checkout_set", {{"paths", listed}});
        EXPECT_EQ(s.ok("git_sparse_checkout_status")["paths"], json(names));
        for (const auto& n : names) EXPECT_TRUE(fs::exists(s.repo.path() / n / "f.txt")) << n;
        EXPECT_FALSE(fs::exists(s.repo.path() / "a/f.txt"));

        s.repo.write(".git/info/exclude", ".cache/\n");
        const fs::path nested = s.repo.path() / "q\"x/.cache/repo";
        test::make_nested_repo(nested);
        s.ok("git_sparse_checkout_action", {{"action", "reapply"}});
        EXPECT_TRUE(test::nested_repo_intact(nested));
    }
}

// Folders whose names begin or end with a blank or a backslash, named in the patterns file as Git
// writes it (a backslash escaped) or as a hand-edited file holds them: status answers the folders
// Git keeps, as written, and those that set can take go back to it and name the same folders. Git
// takes the blanks off every folder set gives it, so a blank at an end only comes from the file.
TEST(SparseCommands, StatusAnswersTheFoldersGitKeepsAndSetTakesThemBack) {
    struct Case {
        std::string name;
        std::string pattern;  // its line in the patterns file
        bool set_takes_it;
    };
    const Case cases[] = {
        {"b\\", "/b\\\\/", true},     {"\\b", "/\\\\b/", true},      {"\\", "/\\\\/", true},
        {"a\\ b", "/a\\\\ b/", true}, {"a!b", "/a!b/", true},        {" x", "/ x/", false},
        {"x ", "/x /", false},        {" \\b ", "/ \\\\b /", false}, {"b\\ ", "/b\\\\ /", false},
    };
    SparseSession s;
    for (const auto& c : cases) s.repo.write(c.name + "/f.txt", "kept\n");
    s.repo.write("x/f.txt", "leaves\n");
    s.repo.write("b/f.txt", "leaves\n");
    s.repo.git({"add", "-A"});
    s.repo.git({"commit", "-q", "-m", "named folders"});
    s.repo.git({"config", "core.sparseCheckout", "true"});
    s.repo.git({"config", "core.sparseCheckoutCone", "true"});
    std::string patterns = "/*\n!/*/\n";
    for (const auto& c : cases) patterns += c.pattern + "\n";
    s.repo.write(".git/info/sparse-checkout", patterns);
    s.ok("git_sparse_checkout_action", {{"action", "reapply"}});

    V kept;
    for (const auto& c : cases) kept.push_back(c.name);
    std::sort(kept.begin(), kept.end());
    const json listed = s.ok("git_sparse_checkout_status")["paths"];
    EXPECT_EQ(listed, json(kept));
    for (const auto& c : cases) EXPECT_TRUE(fs::exists(s.repo.path() / c.name / "f.txt")) << c.name;
    EXPECT_FALSE(fs::exists(s.repo.path() / "x/f.txt"));
    EXPECT_FALSE(fs::exists(s.repo.path() / "b/f.txt"));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.set_takes_it) continue;
        s.ok("git_sparse_checkout_set", {{"paths", {c.name}}});
        EXPECT_EQ(s.ok("git_sparse_checkout_status")["paths"], json({c.name}));
        EXPECT_EQ(test::read_bytes(s.repo.path() / ".git/info/sparse-checkout"),
                  "/*\n!/*/\n" + c.pattern + "\n");
        EXPECT_TRUE(fs::exists(s.repo.path() / c.name / "f.txt"));
    }
}

// A cone folder named with a blank at an end in a hand-edited patterns file (" x", as re-apply
// exists to put in place) is that folder, not "x": re-applying takes "x" away, so a repository of
// the user's own in it stops the re-apply before anything changes.
TEST(SparseCommands, ReapplyTakesAFolderWithABlankForNoOtherFolder) {
    for (const char* named : {" x", "x ", " x "}) {
        SCOPED_TRACE(std::string("[") + named + "]");
        SparseSession s;
        s.repo.write(".git/info/exclude", "nested/\n");
        s.repo.write(std::string(named) + "/f.txt", "kept\n");
        s.repo.write("x/f.txt", "leaves\n");
        s.repo.git({"add", "-A"});
        s.repo.git({"commit", "-q", "-m", "named folders"});
        const fs::path nested = s.repo.path() / "x/nested";
        test::make_nested_repo(nested);
        s.repo.git({"config", "core.sparseCheckout", "true"});
        s.repo.git({"config", "core.sparseCheckoutCone", "true"});
        s.repo.write(".git/info/sparse-checkout", "/*\n!/*/\n/" + std::string(named) + "/\n");

        EXPECT_EQ(s.ok("git_sparse_checkout_status")["paths"], json({named}));
        expect_error(s.call("git_sparse_checkout_action", {{"action", "reapply"}}),
                     {"git_command_failed",
                      "backup before sparse-checkout failed, nothing was changed: the nested repository "
                      "\"x/nested\" would be deleted, and a backup can't keep its history and files; move it "
                      "out of the working tree first",
                      "", s.repo_id});
        EXPECT_TRUE(test::nested_repo_intact(nested));
        EXPECT_TRUE(fs::exists(s.repo.path() / "x/f.txt"));
        EXPECT_TRUE(backups_named(s.repo, "sparse-checkout").empty());
    }
}

TEST(SparseCommands, FailedBackupChangesNothing) {
    SparseSession s;
    s.repo.write("b/build.log", "ignored\n");
    block_backups(s.repo);
    auto r = s.call("git_sparse_checkout_set", {{"paths", {"a"}}});
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(json::parse(r.value)["message"].get<std::string>().rfind(
                  "backup before sparse-checkout failed, nothing was changed: ", 0),
              0u)
        << r.value;
    EXPECT_TRUE(fs::exists(s.repo.path() / "b/build.log"));
    EXPECT_TRUE(fs::exists(s.repo.path() / "b/f.txt"));
}

}  // namespace
}  // namespace lb
