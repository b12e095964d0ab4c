// Submodules: the status reader as a table, and list, add, init, update, sync and remove through
// the dispatcher with submodules from local bare repositories.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "src/git/process/guard.h"
#include "src/git/submodule/submodule.h"
#include "tests/git/merge/merge_support.h"
#include "tests/support/scoped_env.h"
#include "tests/support/silent_remote.h"

namespace lb {
namespace {

using namespace merge_test;
using test::TempDir;

TEST(SubmoduleListParser, MarkersPathsAndOddLines) {
    const std::string out =
        " 1111 plain (heads/main)\n"
        "+2222 sub one (v1-2-gabc)\r\n"
        "-3333 sub one/deeper\n"
        "U0000 conflicted\n"
        "x4444 odd marker\n"
        "\t5555 tabbed\n"
        "\n   \n"
        "-6666\n"
        "\xc3\xa9"
        "7777 not ascii\n"
        " 8888 unknown path (desc)";
    const auto got = parse_submodule_list(out, {"sub one", "sub one/deeper", "plain", "conflicted"});
    const std::vector<SubmoduleInfo> want = {
        {"plain", "1111", "", "clean"},
        {"sub one", "2222", "", "modified"},
        {"sub one/deeper", "3333", "", "uninitialized"},
        {"conflicted", "0000", "", "conflict"},
        {"odd", "4444", "", "unknown"},
        {"tabbed", "5555", "", "unknown"},
        {"unknown", "8888", "", "clean"},
    };
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].path, want[i].path) << i;
        EXPECT_EQ(got[i].sha, want[i].sha) << i;
        EXPECT_EQ(got[i].url, "") << i;
        EXPECT_EQ(got[i].status, want[i].status) << i;
    }
    // Without the index's paths a path ends at the first blank.
    EXPECT_EQ(parse_submodule_list("-3333 sub one\n")[0].path, "sub");
    EXPECT_TRUE(parse_submodule_list("").empty());
}

// Git writes a path as it is: blanks (any Unicode white space) at its ends and a carriage return
// belong to it.
TEST(SubmoduleListParser, PathsAsWritten) {
    const std::vector<std::string> known{" lead", "trail ", " both ", "n\xC2\xA0", "\xE3\x80\x80w", "cr\r"};
    const std::string out =
        " 1111  lead (heads/main)\n"
        "-2222 trail \n"
        "+3333  both  (v1-2-gabc)\n"
        "-4444 n\xC2\xA0\n"
        " 5555 \xE3\x80\x80w (heads/main)\n"
        "-6666 cr\r\n";
    const auto got = parse_submodule_list(out, known);
    ASSERT_EQ(got.size(), known.size());
    for (std::size_t i = 0; i < known.size(); ++i) EXPECT_EQ(got[i].path, known[i]) << i;
    EXPECT_EQ(got[2].sha, "3333");
    EXPECT_EQ(got[2].status, "modified");
}

// A path can look like another's line: "s (heads/main)" is submodule "s" with its description, or
// the submodule of that name. Git writes the lines in the index's order, which the gitlinks follow.
TEST(SubmoduleListParser, APathLikeAnotherWithItsDescriptionIsItself) {
    const std::string out =
        " 1111 s (heads/main)\n"
        "+2222 s (heads/main) (v1-2-gabc)\n"
        "-3333 t\n"
        " 4444 t (x) (heads/main)\n";
    const auto got = parse_submodule_list(out, {"s", "s (heads/main)", "t", "t (x)"});
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].path, "s");
    EXPECT_EQ(got[0].sha, "1111");
    EXPECT_EQ(got[1].path, "s (heads/main)");
    EXPECT_EQ(got[1].status, "modified");
    EXPECT_EQ(got[2].path, "t");
    EXPECT_EQ(got[3].path, "t (x)");
}

TEST(SubmoduleListParser, GitlinksFromTheIndexListing) {
    const std::string out = test::nul_line({"100644 aaaa 0\tfile", "160000 bbbb 0\tsub one",
                                            "160000 cccc 2\tboth", "160000 dddd 3\tboth", "160000 eeee 0\t"});
    EXPECT_EQ(parse_gitlink_paths(out), (std::vector<std::string>{"sub one", "both"}));
    // Read as it arrives, cut anywhere: the same paths.
    for (std::size_t cut = 0; cut <= out.size(); ++cut) {
        GitlinkReader reader;
        reader.feed(std::string_view(out).substr(0, cut));
        reader.feed(std::string_view(out).substr(cut));
        EXPECT_EQ(reader.finish(), (std::vector<std::string>{"sub one", "both"})) << cut;
    }
}

TEST(SubmoduleArgs, ExactLists) {
    TempRepo repo;
    auto p = validate_repo_path(repo.path(), "./lib/x/");
    ASSERT_TRUE(p);
    auto b = require_arg("stable", "Branch");
    using V = std::vector<std::string>;
    EXPECT_EQ(submodule_path_args(SubmoduleVerb::Init, std::nullopt).argv(), (V{"submodule", "init"}));
    // "submodule" runs without literal pathspecs: the path says it itself.
    EXPECT_EQ(submodule_path_args(SubmoduleVerb::Update, *p).argv(),
              (V{"submodule", "update", "--init", "--", ":(literal)lib/x"}));
    EXPECT_EQ(submodule_path_args(SubmoduleVerb::Sync, std::nullopt).argv(),
              (V{"submodule", "sync", "--recursive"}));
    // The place of a new submodule is a name, which the magic would join: the run takes it, and the
    // "git add" it makes of it, with literal pathspecs instead.
    const auto add = build_submodule_add_args("../u", *p, *b);
    EXPECT_EQ(add.argv(), (V{"submodule", "add", "-b", "stable", "--", "../u", "lib/x"}));
    EXPECT_TRUE(add.literal_pathspecs());
    EXPECT_FALSE(submodule_path_args(SubmoduleVerb::Sync, *p).literal_pathspecs());
}

// A bare repository holding two commits on "main" and a branch "stable" at the first; its work
// tree ignores "*.log".
struct Upstream {
    Upstream() {
        work.write(".gitignore", "*.log\n");
        work.git({"add", ".gitignore"});
        work.commit_file("lib.txt", "one\n", "first");
        first = trim_nl(work.git({"rev-parse", "HEAD"}));
        work.git({"branch", "stable"});
        work.commit_file("lib.txt", "two\n", "second");
        test::git_in(dir.path(), {"clone", "-q", "--bare", work.str(), "lib.git"});
    }
    std::string url() const { return (dir.path() / "lib.git").string(); }
    TempRepo work;
    TempDir dir;
    std::string first;
};

// Submodules at paths with blanks at their ends are listed at those paths.
TEST(SubmoduleCommands, ListAnswersPathsAsWritten) {
    Upstream up;
    RepoSession s;
    s.repo.commit_file("top.txt", "top\n", "base");
    const std::vector<std::string> paths{" s ", "n\xC2\xA0", "s"};
    for (const auto& p : paths)
        s.repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", "--", up.url(), p});
    s.repo.git({"submodule", "deinit", "-q", "-f", "--", "n\xC2\xA0"});
    const auto listed = s.ok("git_submodule_list")["submodules"];
    ASSERT_EQ(listed.size(), 3u) << listed.dump();
    EXPECT_EQ(listed[0]["path"], " s ");
    EXPECT_EQ(listed[0]["status"], "clean");
    EXPECT_EQ(listed[1]["path"], "n\xC2\xA0");
    EXPECT_EQ(listed[1]["status"], "uninitialized");
    EXPECT_EQ(listed[2]["path"], "s");
}

// Each submodule is listed once by its own path, one named like another's line with its
// description among them, and a listed path sent back reaches that submodule alone.
TEST(SubmoduleCommands, ListBesideALookAlikeAndBack) {
    Upstream up;
    RepoSession s;
    s.repo.commit_file("top.txt", "top\n", "base");
    const std::vector<std::string> paths{"s", "s (heads/main)", "s\xC2\xA0", "\xE3\x80\x80s", "s "};
    for (const auto& p : paths)
        s.repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", "--", up.url(), p});
    s.repo.git({"commit", "-q", "-m", "submodules"});
    ASSERT_EQ(trim_nl(test::git_in(s.repo.path() / "s", {"describe", "--all", "--always"})), "heads/main");
    std::vector<std::string> listed;
    const auto answer = s.ok("git_submodule_list");
    for (const auto& sub : answer["submodules"]) listed.push_back(sub["path"]);
    std::sort(listed.begin(), listed.end());
    auto want = paths;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(listed, want);

    // Update and removal of each listed path other than "s": "s" stays where it was.
    test::git_in(s.repo.path() / "s", {"checkout", "-q", up.first});
    s.repo.write("s/notes.txt", "mine\n");
    for (const auto& p : paths) {
        if (p == "s") continue;
        SCOPED_TRACE(p);
        test::git_in(s.repo.path() / p, {"checkout", "-q", up.first});
        s.ok("git_submodule_update", {{"path", p}});
        EXPECT_EQ(s.repo.read(p + "/lib.txt"), "two\n");
        s.ok("git_submodule_remove", {{"path", p}, {"confirm", true}});
        EXPECT_FALSE(fs::exists(s.repo.path() / p));
        EXPECT_EQ(s.repo.read("s/lib.txt"), "one\n");
        EXPECT_EQ(s.repo.read("s/notes.txt"), "mine\n");
    }
}

TEST(SubmoduleCommands, AddListInitUpdateSyncRemove) {
    Upstream up;
    RepoSession s;
    s.repo.commit_file("top.txt", "top\n", "base");
    const json ok{{"repo_id", s.repo_id}, {"ok", true}};
    // The URL as sent: with blanks around it, it names no repository Git can add.
    EXPECT_EQ(s.err("git_submodule_add", {{"url", " " + up.url() + " "}, {"path", "refused"}})["code"],
              "git_command_failed");
    EXPECT_FALSE(fs::exists(s.repo.path() / "refused"));
    EXPECT_EQ(s.ok("git_submodule_add", {{"url", up.url()}, {"path", "./sub one/"}, {"branch", "stable"}}),
              ok);
    EXPECT_EQ(s.ok("git_submodule_add", {{"url", up.url()}, {"path", "other"}, {"branch", "  "}}), ok);
    s.repo.git({"commit", "-q", "-m", "submodules"});
    EXPECT_EQ(trim_nl(s.repo.git({"config", "-f", ".gitmodules", "submodule.sub one.branch"})), "stable");

    auto listed = s.ok("git_submodule_list")["submodules"];
    ASSERT_EQ(listed.size(), 2u) << listed.dump();
    EXPECT_EQ(listed[0],
              (json{{"path", "other"}, {"sha", s.rev("HEAD:other")}, {"url", ""}, {"status", "clean"}}));
    EXPECT_EQ(listed[1], (json{{"path", "sub one"}, {"sha", up.first}, {"url", ""}, {"status", "clean"}}));

    // Uninitialised, initialised and updated to the recorded commit.
    s.repo.git({"submodule", "deinit", "-q", "-f", "--", "sub one"});
    EXPECT_EQ(s.ok("git_submodule_list")["submodules"][1]["status"], "uninitialized");
    EXPECT_EQ(s.ok("git_submodule_init", {{"path", "sub one"}}), ok);
    EXPECT_EQ(s.ok("git_submodule_update", {{"path", nullptr}}), ok);
    EXPECT_EQ(s.ok("git_submodule_list")["submodules"][1]["status"], "clean");
    EXPECT_EQ(test::read_bytes(s.repo.path() / "sub one" / "lib.txt"), "one\n");
    // A checked-out commit other than the recorded one, put back by an update.
    test::git_in(s.repo.path() / "sub one", {"checkout", "-q", "origin/main"});
    EXPECT_EQ(s.ok("git_submodule_list")["submodules"][1]["status"], "modified");
    EXPECT_EQ(s.ok("git_submodule_update", {{"path", "./sub one/"}}), ok);
    EXPECT_EQ(s.ok("git_submodule_list")["submodules"][1]["status"], "clean");
    EXPECT_EQ(s.ok("git_submodule_sync"), ok);

    // Removal: untracked files refuse it; ignored ones are kept in the submodule's own repository.
    std::ofstream(s.repo.path() / "sub one" / "notes.txt") << "mine\n";
    expect_error(s.call("git_submodule_remove", {{"path", "sub one"}, {"confirm", true}}),
                 {"invalid_argument", "submodule has uncommitted changes", std::nullopt, s.repo_id});
    EXPECT_TRUE(fs::exists(s.repo.path() / "sub one" / "notes.txt"));
    fs::remove(s.repo.path() / "sub one" / "notes.txt");
    std::ofstream(s.repo.path() / "sub one" / "run.log") << "ignored\n";
    EXPECT_EQ(s.ok("git_submodule_remove", {{"path", "sub one"}, {"confirm", true}}), ok);
    EXPECT_FALSE(fs::exists(s.repo.path() / "sub one"));
    EXPECT_EQ(s.ok("git_submodule_list")["submodules"].size(), 1u);
    EXPECT_NE(s.repo.git({"status", "--porcelain"}).find("D  \"sub one\""), std::string::npos);
    const fs::path kept_in = s.repo.path() / ".git" / "modules" / "sub one";
    const auto refs = test::backup_refs(kept_in);
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(test::git_in(kept_in, {"cat-file", "blob", refs[0] + ":run.log"}), "ignored\n");
}

// A remote that stops sending ends a submodule's clone, added or updated, as every network run's
// stall does: answered as a time-out. The stall time is made short for the test.
TEST(SubmoduleCommands, ARemoteThatStallsEndsAsATimeout) {
    test::ScopedEnv limit("LARCHBOW_GIT_WAIT_LIMIT_MS", "1000");
    const test::SilentRemote silent(std::chrono::seconds(20));
    RepoSession s;
    // A submodule recorded at "sub" whose remote is the silent one, never cloned.
    const auto head = s.repo.commit_file("top.txt", "top\n", "base");
    s.repo.write(".gitmodules", "[submodule \"sub\"]\n\tpath = sub\n\turl = " + silent.http_url() + "\n");
    s.repo.git({"add", ".gitmodules"});
    s.repo.git({"update-index", "--add", "--cacheinfo", "160000," + head + ",sub"});

    const std::pair<const char*, json> calls[] = {
        {"git_submodule_add", {{"url", silent.http_url()}, {"path", "other"}}},
        {"git_submodule_update", {{"path", "sub"}}},
    };
    for (const auto& [command, req] : calls) {
        expect_error(s.call(command, req),
                     {"timeout", "git timed out after 1s without progress", "Operation too slow", s.repo_id});
    }
}

// A committed submodule "sub" of `up`, whose own repository ignores `pattern`; gives that repository's
// Git folder, where a removal's backup goes.
fs::path add_submodule_ignoring(RepoSession& s, const Upstream& up, const char* pattern) {
    s.repo.commit_file("top.txt", "top\n", "base");
    s.ok("git_submodule_add", {{"url", up.url()}, {"path", "sub"}});
    s.repo.git({"commit", "-q", "-m", "submodule"});
    const fs::path kept_in = s.repo.path() / ".git" / "modules" / "sub";
    fs::create_directories(kept_in / "info");
    std::ofstream(kept_in / "info" / "exclude") << pattern << "\n";
    return kept_in;
}

// Removal empties the submodule's folder, wholly ignored folders in it too: their files are kept in
// the submodule's own repository, within the snapshot's limits.
TEST(SubmoduleCommands, RemoveKeepsWhollyIgnoredFolders) {
    Upstream up;
    for (const int many : {0, 600}) {
        SCOPED_TRACE(many);
        RepoSession s;
        const fs::path kept_in = add_submodule_ignoring(s, up, "build/");
        const fs::path sub = s.repo.path() / "sub";
        fs::create_directories(sub / "build");
        std::ofstream(sub / "build" / "local.cfg") << "port=1\n";
        if (many) write_many(sub / "build" / "gen", many, "0123456789");

        EXPECT_EQ(s.ok("git_submodule_remove", {{"path", "sub"}, {"confirm", true}}),
                  (json{{"repo_id", s.repo_id}, {"ok", true}}));
        EXPECT_FALSE(fs::exists(sub / "build"));
        const auto refs = test::backup_refs(kept_in);
        ASSERT_EQ(refs.size(), 1u);
        EXPECT_EQ(test::git_in(kept_in, {"cat-file", "blob", refs[0] + ":build/local.cfg"}), "port=1\n");
        EXPECT_EQ(files_under(kept_in, refs[0], "build"), many ? 500u : 1u);
    }
}

// A repository of its own in an ignored folder of the submodule ("deps/") would go with the
// submodule's files, and no backup can hold its history: the removal refuses, naming it, before
// anything changes.
TEST(SubmoduleCommands, RemoveRefusesANestedRepositoryInAnIgnoredFolder) {
    Upstream up;
    RepoSession s;
    const fs::path kept_in = add_submodule_ignoring(s, up, "deps/");
    const fs::path inner = s.repo.path() / "sub" / "deps" / "inner";
    test::make_nested_repo(inner);

    expect_error(
        s.call("git_submodule_remove", {{"path", "sub"}, {"confirm", true}}),
        {"git_command_failed",
         "backup before submodule-remove failed, nothing was changed: the nested repository "
         "\"sub/deps/inner\" would be deleted, and a backup can't keep its history and files; move it "
         "out of the working tree first",
         "", s.repo_id});
    EXPECT_EQ(test::read_bytes(inner / "src/x.c"), "nested, committed\n");
    EXPECT_TRUE(fs::is_directory(inner / ".git"));
    EXPECT_TRUE(fs::exists(s.repo.path() / "sub" / "lib.txt"));
    EXPECT_EQ(s.ok("git_submodule_list")["submodules"].size(), 1u);
    EXPECT_TRUE(test::backup_refs(kept_in).empty());
    EXPECT_EQ(s.repo.git({"status", "--porcelain"}), "");
}

// Removal takes a submodule, a commit recorded in the index, and nothing else: a plain file, a
// folder (even one holding a submodule, or nothing but one) or a path the index lacks is refused
// before anything changes, so neither a file's edits nor a submodule's unchecked changes go with it.
TEST(SubmoduleCommands, RemoveTakesOnlyASubmodule) {
    Upstream up;
    RepoSession s;
    s.repo.commit_file("main.c", "int main;\n", "base");
    s.repo.write("mods/readme.txt", "mods\n");
    s.repo.git({"add", "mods/readme.txt"});
    s.repo.git({"submodule", "add", "-q", up.url(), "mods/a"});
    s.repo.git({"submodule", "add", "-q", up.url(), "only/b"});
    s.repo.git({"commit", "-q", "-m", "mods"});
    s.repo.write("main.c", "int main; // edited\n");
    std::ofstream(s.repo.path() / "mods/a/notes.txt") << "mine\n";
    s.repo.write("only/b/lib.txt", "edited\n");
    std::ofstream(s.repo.path() / "only/b/notes.txt") << "mine\n";
    const Unchanged before(s);
    for (const char* path : {"main.c", "mods", "mods/", "mods/readme.txt", "nothere", "only"}) {
        SCOPED_TRACE(path);
        expect_error(
            s.call("git_submodule_remove", {{"path", path}, {"confirm", true}}),
            {"invalid_argument", "path is not a submodule of the repository", std::nullopt, s.repo_id});
        before.expect_same(s);
    }
    EXPECT_TRUE(test::backup_refs(s.repo).empty());
    EXPECT_TRUE(test::backup_refs(s.repo.path() / ".git" / "modules" / "mods" / "a").empty());
    EXPECT_EQ(test::read_bytes(s.repo.path() / "only/b/lib.txt"), "edited\n");
    EXPECT_EQ(test::read_bytes(s.repo.path() / "only/b/notes.txt"), "mine\n");

    // The submodule itself: its changes refuse it; without them it goes alone.
    expect_error(s.call("git_submodule_remove", {{"path", "mods/a"}, {"confirm", true}}),
                 {"invalid_argument", "submodule has uncommitted changes", std::nullopt, s.repo_id});
    fs::remove(s.repo.path() / "mods/a/notes.txt");
    EXPECT_EQ(s.ok("git_submodule_remove", {{"path", "mods/a"}, {"confirm", true}}),
              (json{{"repo_id", s.repo_id}, {"ok", true}}));
    EXPECT_FALSE(fs::exists(s.repo.path() / "mods/a"));
    EXPECT_EQ(test::read_bytes(s.repo.path() / "mods/readme.txt"), "mods\n");
    EXPECT_EQ(test::read_bytes(s.repo.path() / "main.c"), "int main; // edited\n");
    EXPECT_EQ(s.repo.git({"status", "--porcelain", "--", "main.c", "mods"}), " M main.c\nD  mods/a\n");
}

// A bare repository whose commit holds a file and the submodule "sub" of `up`.
struct Middle {
    explicit Middle(const Upstream& up) {
        work.commit_file("mid.txt", "mid\n", "mid");
        work.git({"submodule", "add", "-q", up.url(), "sub"});
        work.git({"commit", "-q", "-m", "sub"});
        test::git_in(dir.path(), {"clone", "-q", "--bare", work.str(), "mid.git"});
    }
    std::string url() const { return (dir.path() / "mid.git").string(); }
    TempRepo work;
    TempDir dir;
};

// Removal empties the submodule's folder, its own submodules' folders with it: each of those is
// looked at as the submodule itself is. A repository of the user's own in one of their ignored
// folders refuses the removal, and so does a repository at their path that no snapshot can keep;
// their changes refuse it whatever the user's settings hide; their ignored files are kept in their
// own repositories.
TEST(SubmoduleCommands, RemoveLooksIntoTheSubmodulesOfTheSubmodule) {
    Upstream up;
    const Middle mid(up);
    RepoSession s;
    s.repo.commit_file("top.txt", "top\n", "base");
    s.repo.git({"submodule", "add", "-q", mid.url(), "mid"});
    s.repo.git({"submodule", "update", "-q", "--init", "--recursive"});
    s.repo.git({"commit", "-q", "-m", "mid"});
    const fs::path inner_git = s.repo.path() / ".git" / "modules" / "mid" / "modules" / "sub";
    ASSERT_TRUE(fs::is_directory(inner_git));
    fs::create_directories(inner_git / "info");
    std::ofstream(inner_git / "info" / "exclude") << "deps/\n";
    const fs::path sub = s.repo.path() / "mid" / "sub";
    const json req{{"path", "mid"}, {"confirm", true}};
    const auto deleted = [](const std::string& path) {
        return "backup before submodule-remove failed, nothing was changed: the nested repository \"" + path +
               "\" would be deleted, and a backup can't keep its history and files; move it out of the "
               "working tree first";
    };

    test::make_nested_repo(sub / "deps" / "inner");
    {
        const Unchanged before(s);
        expect_error(s.call("git_submodule_remove", req),
                     {"git_command_failed", deleted("mid/sub/deps/inner"), "", s.repo_id});
        before.expect_same(s);
        EXPECT_TRUE(test::nested_repo_intact(sub / "deps" / "inner"));
    }
    fs::remove_all(sub / "deps");

    // At the path of another submodule of "mid": a repository whose Git folder is in its own folder,
    // not in the superproject's, and the other kinds that no snapshot can keep.
    const fs::path own = s.repo.path() / "mid" / "own";
    test::git_in(s.repo.path() / "mid",
                 {"update-index", "--add", "--cacheinfo", "160000," + up.first + ",own"});
    test::git_in(s.repo.path() / "mid", {"commit", "-q", "-m", "own"});
    const std::pair<const char*, void (*)(const fs::path&)> kinds[] = {
        {"its Git folder in place", [](const fs::path& dir) { test::make_nested_repo(dir); }},
        {"a bare repository",
         [](const fs::path& dir) {
             test::git_in(dir.parent_path(), {"init", "-q", "--bare", dir.string()});
         }},
        {"a Git folder that lost its HEAD",
         [](const fs::path& dir) {
             test::make_nested_repo(dir);
             std::ofstream(dir / ".git" / "HEAD", std::ios::trunc).flush();
         }},
    };
    for (const auto& [kind, make] : kinds) {
        SCOPED_TRACE(kind);
        make(own);
        const Unchanged before(s);
        expect_error(s.call("git_submodule_remove", req),
                     {"git_command_failed", deleted("mid/own"), "", s.repo_id});
        before.expect_same(s);
        fs::remove_all(own);
    }
    fs::create_directory(own);

    // Changes in "mid/sub" that the user's settings keep out of the status of "mid".
    test::git_in(s.repo.path() / "mid", {"config", "diff.ignoreSubmodules", "all"});
    std::ofstream(sub / "notes.txt") << "mine\n";
    ASSERT_EQ(test::git_in(s.repo.path() / "mid", {"status", "--porcelain"}), "");
    expect_error(s.call("git_submodule_remove", req),
                 {"invalid_argument", "submodule has uncommitted changes", std::nullopt, s.repo_id});
    EXPECT_EQ(test::read_bytes(sub / "notes.txt"), "mine\n");
    fs::remove(sub / "notes.txt");

    std::ofstream(sub / "run.log") << "ignored\n";
    EXPECT_EQ(s.ok("git_submodule_remove", req), (json{{"repo_id", s.repo_id}, {"ok", true}}));
    EXPECT_FALSE(fs::exists(s.repo.path() / "mid"));
    // Its Git folder still names the folder that is gone as its working tree.
    const auto refs = test::lines(test::git_in(
        inner_git, {"--work-tree=.", "for-each-ref", "--format=%(refname)", "refs/larchbow/backup"}));
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(test::git_in(inner_git, {"--work-tree=.", "cat-file", "blob", refs[0] + ":run.log"}),
              "ignored\n");
}

TEST(SubmoduleCommands, RefusalsBeforeAnyGitRun) {
    RepoSession s;
    s.repo.commit_file("top.txt", "top\n", "base");
    const std::string unknown = "no-such-repo";
    expect_error(s.call("git_submodule_add", {{"repo_id", unknown}, {"url", "  "}, {"path", "x"}}),
                 {"invalid_argument", "submodule URL must not be empty"});
    expect_error(s.call("git_submodule_add", {{"repo_id", unknown}, {"url", "-u=x"}, {"path", "x"}}),
                 {"invalid_argument", "Submodule URL must not start with \"-\""});
    expect_error(
        s.call("git_submodule_add", {{"repo_id", unknown}, {"url", "u"}, {"path", "x"}, {"branch", "-b"}}),
        {"invalid_argument", "Branch must not start with \"-\""});
    expect_error(s.call("git_submodule_remove", {{"repo_id", unknown}, {"path", "x"}, {"confirm", false}}),
                 {"invalid_argument", "destructive operation requires confirm: true"});
    auto outside = s.err("git_submodule_update", {{"path", "../elsewhere"}});
    EXPECT_EQ(outside["code"], "path_outside_repo");
    expect_error(s.call("git_submodule_init", {{"repo_id", unknown}}),
                 {"repo_not_found", "unknown repo_id: no-such-repo", std::nullopt, unknown});
}

}  // namespace
}  // namespace lb
