// Opening one file's change in a diff tool: the versions a custom tool gets, Git's difftool with
// the configured tool, quick failures, a tool that stays open, and the private call folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "src/git/merge/external_tools.h"
#include "src/git/process/guard.h"
#include "src/base/private_temp.h"
#include "tests/git/merge/merge_support.h"
#include "tests/git/merge/tool_stubs.h"
#include "tests/support/scoped_env.h"

namespace lb {
namespace {

using namespace merge_test;
using tool_test::kInheritedByTheToolsGit;
using tool_test::make_stub;
using tool_test::mode_of;
using tool_test::Stub;

// A repository whose file has one version in the first commit, another in the second, a third
// staged and a fourth in the work tree; this user's runtime folder is a private one of the test's.
struct DiffRepo {
    // The second version is committed, the third only staged and the fourth only written, so HEAD
    // holds "second", the index "staged" and the work tree "work". A side taken from the wrong
    // place therefore shows up as the wrong text.
    DiffRepo() : runtime_env("XDG_RUNTIME_DIR", runtime.path().string()) {
        first = s.repo.commit_file(kPath, "first\n", "one");
        second = s.repo.commit_file(kPath, "second\n", "two");
        s.repo.write(kPath, "staged\n");
        s.repo.git({"add", "--", kPath});
        s.repo.write(kPath, "work\n");
    }
    // The folder and the blank are both needed: the blank shows whether a path stays one argument,
    // and the folder shows whether a side's file is named after the last part alone.
    static constexpr const char* kPath = "d/a b.txt";
    // The order of these members matters. The folder must exist before the variable is pointed at
    // it, and the variable must be set before the session starts. Destruction runs the other way
    // round, so the session ends while its folder still stands.
    test::TempDir runtime;
    test::ScopedEnv runtime_env;
    RepoSession s;
    test::TempDir tools;
    std::string first, second;
};

// Keys in `extra` are added last and replace the ones set here, so a case can override even the
// mode passed as an argument.
json diff_req(std::string_view path, std::string_view source, std::string_view mode, json extra = json::object()) {
    json r = {{"path", path}, {"source", source}, {"mode", mode}};
    r.update(extra);
    return r;
}

// Runs a stub as the custom tool once per source and checks what it was given: argument count,
// file names, folder and file modes, bytes and working folder. The files are still readable after
// the tool has ended, because a call leaves its folder behind for a later call to prune.
TEST(DiffTool, CustomToolGetsTheVersionsOfEachSourceInPrivateFiles) {
    DiffRepo f;
    const fs::path root = f.runtime.path() / "larchbow-difftool";
    const std::string worktree_file = (f.s.repo.path() / DiffRepo::kPath).string();
    const struct {
        std::string_view source;
        std::string sha;
        std::string old_bytes;
        std::optional<std::string> new_bytes;  // none: the work-tree file itself
    } cases[] = {
        {"unstaged", "", "staged\n", std::nullopt},
        {"staged", "", "second\n", "staged\n"},
        {"commit", f.second, "first\n", "second\n"},
        {"commit", f.first, "", "first\n"},  // a root commit: nothing before it
    };
    for (const auto& c : cases) {
        const Stub stub = make_stub(f.tools.path(), "tool");
        // The three placeholders stand bare, inside quotes and as the tail of an option. All three
        // values end in "a b.txt", so filling them in before splitting the command into words
        // would break the bare ones at the blank and give more than three arguments.
        const std::string cmd = "'" + stub.script.string() + "' {old} \"{new}\" --path={path}";
        json extra = {{"custom_command", cmd}};
        // The key is left out rather than sent empty, since only the "commit" source needs an id.
        if (!c.sha.empty()) extra["sha"] = c.sha;
        auto answer = f.s.ok("git_open_diff_tool", diff_req(DiffRepo::kPath, c.source, "custom", extra));
        EXPECT_EQ(answer, (json{{"repo_id", f.s.repo_id}, {"ok", true}})) << c.source;
        const auto argv = stub.argv();
        ASSERT_EQ(argv.size(), 3u) << c.source;
        const fs::path old_file = argv[0];
        EXPECT_EQ(old_file.filename(), "old-a b.txt");
        // The layout is the root, then one "diff-" folder for the call, then the file, so the root
        // is two levels above the old side.
        EXPECT_EQ(old_file.parent_path().parent_path(), root);
        EXPECT_TRUE(old_file.parent_path().filename().string().starts_with("diff-"));
        EXPECT_EQ(mode_of(old_file.parent_path()), 0700u);
        EXPECT_EQ(mode_of(old_file), 0600u);
        EXPECT_EQ(test::read_bytes(old_file), c.old_bytes) << c.source << " " << c.sha;
        if (c.new_bytes) {
            EXPECT_EQ(fs::path(argv[1]), old_file.parent_path() / "new-a b.txt");
            EXPECT_EQ(test::read_bytes(argv[1]), *c.new_bytes) << c.source;
        } else {
            // For unstaged changes the tool gets the real file and not a copy, so edits made in
            // the tool land in the work tree.
            EXPECT_EQ(argv[1], worktree_file);
        }
        EXPECT_EQ(argv[2], std::string("--path=") + DiffRepo::kPath);
        EXPECT_EQ(stub.line("cwd"), f.s.repo.str());
    }
    // The root is checked apart from the call folders: it too must be closed to other users, or
    // they could list or replace what is in it.
    EXPECT_EQ(mode_of(root), 0700u);
}

TEST(DiffTool, SidesAreReadByNameThroughTheCheckoutFilters) {
    DiffRepo f;
    // "1:x" is a file of that name, not stage 1 of "x".
    f.s.repo.commit_file("x", "x at head\n", "x");
    f.s.repo.commit_file("1:x", "one-x at head\n", "1:x");
    // A large file kept as a pointer in Git arrives as its content.
    ASSERT_EQ(f.s.repo.git_result({"lfs", "install", "--local"}).exit_code, 0);
    // Tracking writes the pattern to .gitattributes, and this has to come before the add below:
    // the filter that turns content into a pointer applies only to files matched when they are
    // added.
    f.s.repo.git({"lfs", "track", "*.bin"});
    f.s.repo.write("big.bin", "large content\n");
    f.s.repo.git({"add", ".gitattributes", "big.bin"});
    f.s.repo.git({"commit", "-m", "lfs"});
    // Proves that the stored blob really is a pointer. Without this, the test would pass even if
    // the filter had never run and the tool were handed raw blobs.
    ASSERT_NE(f.s.repo.git({"cat-file", "-p", "HEAD:big.bin"}).find("git-lfs"), std::string::npos);
    f.s.repo.write("big.bin", "changed content\n");
    f.s.repo.git({"add", "big.bin"});
    // The staged text differs from both HEAD's "1:x" and from "x", so reading the wrong side or
    // the wrong file cannot go unnoticed.
    f.s.repo.write("1:x", "one-x staged\n");
    f.s.repo.git({"add", "--", "1:x"});

    const struct {
        std::string_view path, old_bytes, new_bytes;
    } cases[] = {
        {"1:x", "one-x at head\n", "one-x staged\n"},
        {"big.bin", "large content\n", "changed content\n"},
    };
    for (const auto& c : cases) {
        const Stub stub = make_stub(f.tools.path(), "tool");
        f.s.ok("git_open_diff_tool",
               diff_req(c.path, "staged", "custom", {{"custom_command", stub.script.string() + " {old} {new}"}}));
        EXPECT_EQ(stub.file(1), c.old_bytes) << c.path;
        EXPECT_EQ(stub.file(2), c.new_bytes) << c.path;
    }
}

TEST(DiffTool, GitDifftoolStartsTheConfiguredToolOnEachSource) {
    DiffRepo f;
    // This call has to come before the config lines below, while the repository names no tool yet.
    expect_error(f.s.call("git_open_diff_tool", diff_req(DiffRepo::kPath, "unstaged", "git_difftool")),
                 {"invalid_argument",
                  "no diff tool is configured; set diff.tool in git or a custom command in Settings", std::nullopt,
                  f.s.repo_id});
    const Stub stub = make_stub(f.tools.path(), "tool");
    // merge.tool alone is enough for Git's difftool.
    f.s.repo.git({"config", "merge.tool", "stub"});
    // Git runs this value through a shell with LOCAL and REMOTE set to the two sides. The
    // variables are quoted so that paths with blanks, as here, remain one argument each.
    f.s.repo.git({"config", "difftool.stub.cmd", "'" + stub.script.string() + "' \"$LOCAL\" \"$REMOTE\""});
    const struct {
        std::string_view source;
        std::string sha, old_bytes, new_bytes;
    } cases[] = {
        {"unstaged", "", "staged\n", "work\n"},
        {"staged", "", "second\n", "staged\n"},
        {"commit", f.second, "first\n", "second\n"},
        // A root commit against nothing, not against the work tree.
        {"commit", f.first, "", "first\n"},
    };
    for (const auto& c : cases) {
        // The stub is made once for all the cases, so its notes are wiped before each run.
        // Otherwise a tool that never started would pass on what the previous case left.
        fs::remove_all(stub.dir);
        fs::create_directories(stub.dir);
        json extra = json::object();
        if (!c.sha.empty()) extra["sha"] = c.sha;
        // Stays set until the end of the round, so it covers the call. Git would fail on this
        // folder if it inherited the variable, which makes the successful answer itself part of
        // the check.
        test::ScopedEnv elsewhere("GIT_DIR", "/nonexistent/.git");
        f.s.ok("git_open_diff_tool", diff_req(DiffRepo::kPath, c.source, "git_difftool", extra));
        EXPECT_EQ(stub.file(1), c.old_bytes) << c.source << " " << c.sha;
        EXPECT_EQ(stub.file(2), c.new_bytes) << c.source << " " << c.sha;
        // Git's difftool names the repository it runs in for the tool; ours never reaches it.
        EXPECT_NE(stub.line("git_dir"), "/nonexistent/.git");
        EXPECT_EQ(stub.line("tty"), "none");
    }
}

// Sets one inherited variable at a time and checks two things: the tool still gets the index and
// work-tree versions, and the variable arrives at the tool just where the table's `reaches` says
// so.
TEST(DiffTool, GitDifftoolOpensTheNamedFileWhateverGitVariablesThisProcessWasStartedWith) {
    DiffRepo f;
    const Stub stub = make_stub(f.tools.path(), "tool");
    f.s.repo.git({"config", "diff.tool", "stub"});
    f.s.repo.git({"config", "difftool.stub.cmd", "'" + stub.script.string() + "' \"$LOCAL\" \"$REMOTE\""});
    for (const auto& v : kInheritedByTheToolsGit) {
        SCOPED_TRACE(v.name);
        fs::remove_all(stub.dir);
        fs::create_directories(stub.dir);
        {
            // The inner block limits the variable to the call, so the checks after it and the next
            // round run without it.
            test::ScopedEnv inherit(v.name, "1");
            const auto r =
                f.s.call("git_open_diff_tool", diff_req(DiffRepo::kPath, "unstaged", "git_difftool"));
            EXPECT_TRUE(r.ok) << r.value;
        }
        EXPECT_EQ(stub.file(1), "staged\n");
        EXPECT_EQ(stub.file(2), "work\n");
        EXPECT_EQ(stub.had_variable(v.name), v.reaches);
    }
}

// The path starts with a dash, so without "--" before it Git would take it for an option. Only the
// argument lists and revision names are built here; no tool is started.
TEST(DiffTool, ArgumentsOfGitDifftoolAndTheSidesOfACustomTool) {
    test::TempRepo repo;
    repo.write("-x", "");
    auto path = validate_repo_path(repo.path(), "-x");
    ASSERT_TRUE(path);
    auto sha = require_arg("abc1", "sha");
    ASSERT_TRUE(sha);
    using V = std::vector<std::string>;
    const auto empty_tree = ObjectId::from_git("4b825dc642cb6eb9a060e54bf8d69288fbee4904");
    EXPECT_EQ(difftool_args(DiffSource::unstaged, std::nullopt, *path).argv(), (V{"difftool", "--no-prompt", "--", "-x"}));
    EXPECT_EQ(difftool_args(DiffSource::staged, std::nullopt, *path).argv(),
              (V{"difftool", "--no-prompt", "--cached", "--", "-x"}));
    // "abc1^!" means the commit against its parents. A root commit has none, which would leave a
    // single revision that Git compares with the work tree, so the range with a base names the
    // empty tree and the commit instead.
    EXPECT_EQ(difftool_args(DiffSource::commit, CommitRange{*sha, std::nullopt}, *path).argv(),
              (V{"difftool", "--no-prompt", "abc1^!", "--", "-x"}));
    EXPECT_EQ(difftool_args(DiffSource::commit, CommitRange{*sha, empty_tree}, *path).argv(),
              (V{"difftool", "--no-prompt", empty_tree->str(), "abc1", "--", "-x"}));

    const auto side = [&](DiffSource s) {
        auto r = difftool_revisions(s, sha.value(), *path);
        return V{r.old_side.str(), r.new_side ? r.new_side->str() : "<work tree>"};
    };
    // Stage 0 is spelled out because ":1:x" would mean stage 1 of "x", while ":0:1:x" can only
    // mean the staged file "1:x". The missing new side stands for the work-tree file itself.
    EXPECT_EQ(side(DiffSource::unstaged), (V{":0:-x", "<work tree>"}));
    EXPECT_EQ(side(DiffSource::staged), (V{"HEAD:-x", ":0:-x"}));
    EXPECT_EQ(side(DiffSource::commit), (V{"abc1^:-x", "abc1:-x"}));
    EXPECT_EQ(difftool_file_name("d/a.txt"), "a.txt");
    EXPECT_EQ(difftool_file_name("a.txt"), "a.txt");
}

TEST(DiffTool, QuickEndsAndRefusalsGiveTheirTexts) {
    DiffRepo f;
    // Makes a stub that ends with the shell text in `tail` and returns a command line that runs it
    // on the old side. The tail decides the failure: "exit 2" with no output is reported by its
    // exit code, while a line on standard error is reported in its place.
    const auto cmd = [&](std::string_view name, std::string_view tail) {
        return "'" + make_stub(f.tools.path(), name, tail).script.string() + "' {old}";
    };
    const struct {
        std::string_view source;
        json extra;
        std::string_view code;
        std::string message;
    } cases[] = {
        {"staged", {{"custom_command", cmd("silent", "exit 2")}}, "git_command_failed", "custom diff tool failed (exit 2)"},
        {"staged", {{"custom_command", cmd("loud", "echo 'boom: it broke' >&2; exit 1")}}, "git_command_failed",
         "custom diff tool failed: boom: it broke"},
        {"staged", {{"custom_command", "/nonexistent/tool {old}"}}, "io", "No such file or directory (os error 2)"},
        {"staged", {{"custom_command", "{path} --version"}}, "io", "No such file or directory (os error 2)"},
        {"staged", {{"custom_command", "tool {old} | less"}}, "invalid_argument",
         "custom diff tool command must not contain shell operators"},
        {"staged", {{"custom_command", "tool \"{old}"}}, "invalid_argument", "custom diff tool command has an unclosed quote"},
        {"staged", json::object(), "invalid_argument", "custom diff tool command is empty"},
        {"commit", {{"sha", "abcg"}, {"custom_command", "t"}}, "invalid_argument", "invalid commit id"},
        {"commit", {{"custom_command", "t"}}, "invalid_argument", "invalid commit id"},
        {"commit", {{"sha", "  "}, {"mode", "git_difftool"}}, "invalid_argument", "invalid commit id"},
    };
    for (const auto& c : cases) {
        // The mode given here is only a default: the blank id case replaces it with
        // "git_difftool", which shows that both modes refuse a bad id with the same text.
        json req = diff_req(DiffRepo::kPath, c.source, "custom", c.extra);
        expect_error(f.s.call("git_open_diff_tool", req), {c.code, c.message, std::nullopt, f.s.repo_id});
    }
    // A commit Git does not know fails instead of handing the tool two empty files.
    auto unknown = f.s.call("git_open_diff_tool",
                            diff_req(DiffRepo::kPath, "commit", "custom",
                                     {{"sha", "0123456789abcdef0123456789abcdef01234567"}, {"custom_command", "t"}}));
    // The id is well formed, so it passes the check that gives "invalid commit id" and fails only
    // when Git looks it up.
    expect_error(unknown, {"git_command_failed", "git rev-parse failed", "fatal", f.s.repo_id});
    // Source "staged" ignores a sha that is no commit id.
    f.s.ok("git_open_diff_tool", diff_req(DiffRepo::kPath, "staged", "custom",
                                          {{"sha", "nonsense"}, {"custom_command", cmd("fine", "exit 0")}}));
    EXPECT_FALSE(fs::exists(f.s.repo.path() / "x"));
}

// The stub notes its process id, waits to be released, writes 200 lines to standard error, leaves
// "alive" and exits with 4. The answer was given long before that exit, so the failure code no
// longer matters to it.
TEST(DiffTool, ToolStillOpenAfterTheWindowIsLeftRunningAndReaped) {
    DiffRepo f;
    const Stub stub = make_stub(f.tools.path(), "tool",
                                "echo $$ > \"$d/pid\"; wait_release; "
                                "i=0; while [ $i -lt 200 ]; do echo 'a late complaint on standard error' >&2; "
                                "i=$((i+1)); done; : > \"$d/alive\"; exit 4");
    f.s.ok("git_open_diff_tool",
           diff_req(DiffRepo::kPath, "staged", "custom", {{"custom_command", stub.script.string() + " {old}"}}));
    // The answer may come before a slow machine has let the tool start.
    ASSERT_TRUE(tool_test::eventually([&] { return stub.has("pid"); }));
    // The stub writes "alive" only after the release below, so finding it here would mean that the
    // tool had not waited.
    EXPECT_FALSE(stub.has("alive")) << "the answer came while the tool was open";
    const std::string pid = stub.line("pid");
    stub.release();
    // If nothing held the other end of the tool's standard error any more, its first late line
    // would raise SIGPIPE and kill it before it could leave "alive".
    EXPECT_TRUE(tool_test::eventually([&] { return stub.has("alive"); })) << "the tool died writing to standard error";
    // A process that has ended keeps its entry in /proc until it is waited for, so the entry going
    // away shows that no zombie is left.
    EXPECT_TRUE(tool_test::eventually([&] { return !fs::exists("/proc/" + pid); })) << "the tool was never reaped";
}

// Sets both the access and the modification time, split into whole seconds and the rest:
// 1,500,000,000 ns becomes 1 s and 500,000,000 ns. A link is not followed, so its own time changes
// and not that of the folder it points at.
void set_mtime(const fs::path& p, std::chrono::system_clock::time_point t) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    const timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    const timespec times[2] = {ts, ts};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

TEST(DiffTool, CallFoldersStayPrivateInASharedTemporaryFolderAndAgeOut) {
    RepoSession s;
    test::TempDir shared, outside, tools;
    // Open to everyone with the sticky bit, as /tmp usually is: others can create entries here but
    // cannot remove this user's.
    fs::permissions(shared.path(), fs::perms::all | fs::perms::sticky_bit);
    // An empty runtime folder setting makes the call fall back to TMPDIR.
    test::ScopedEnv no_runtime("XDG_RUNTIME_DIR", "");
    test::ScopedEnv tmp("TMPDIR", shared.path().string());
    s.repo.commit_file("f.txt", "f\n", "f");
    const Stub stub = make_stub(tools.path(), "tool");
    const json req = diff_req("f.txt", "unstaged", "custom", {{"custom_command", stub.script.string() + " {old}"}});
    // In a shared folder the root's name carries the user id, so that two users do not contend for
    // the same name. Under the private runtime folder the name has no such ending.
    const fs::path root = shared.path() / ("larchbow-difftool-" + std::to_string(::geteuid()));

    // Another user's (or a planted) folder at the root's place is not used.
    fs::create_directory_symlink(outside.path(), root);
    auto refused = s.call("git_open_diff_tool", req);
    expect_error(refused, {"io", "temporary folder " + root.string() + " is not private to this user", std::nullopt,
                           s.repo_id});
    // The refusal has to come before anything is written, or a copy of the file would already lie
    // behind the link.
    EXPECT_TRUE(fs::is_empty(outside.path()));
    // Removes only the link, which clears the name so that the next call can make a real folder
    // there.
    fs::remove(root);

    s.ok("git_open_diff_tool", req);
    EXPECT_EQ(mode_of(root), 0700u);
    EXPECT_EQ(fs::path(stub.argv()[0]).parent_path().parent_path(), root);

    // Old entries go with the next call; a link among them goes itself, never what it points at.
    const auto now = std::chrono::system_clock::now();
    const auto day = std::chrono::seconds(86'400);
    // The subfolders are made before the times are set, because adding an entry to a folder renews
    // its modification time. They also show that an old folder is removed with its content.
    fs::create_directories(root / "diff-young" / "sub");
    fs::create_directories(root / "diff-old" / "sub");
    std::ofstream(outside.path() / "keep") << "keep";
    fs::create_directory_symlink(outside.path(), root / "diff-link");
    // The call reads its own clock a little later than `now`, so this entry is kept a minute short
    // of a day and does not age out while the test runs.
    set_mtime(root / "diff-young", now - day + std::chrono::seconds(60));
    set_mtime(root / "diff-old", now - day - std::chrono::seconds(1));
    set_mtime(root / "diff-link", now - 2 * day);
    s.ok("git_open_diff_tool", req);
    EXPECT_TRUE(fs::exists(root / "diff-young"));
    EXPECT_FALSE(fs::exists(root / "diff-old"));
    EXPECT_FALSE(fs::is_symlink(root / "diff-link"));
    EXPECT_TRUE(fs::exists(outside.path() / "keep"));
}

TEST(DiffTool, PruningKeepsAnEntryExactlyAtTheAgeLimit) {
    test::TempDir root;
    const auto now = std::chrono::system_clock::now();
    for (const char* n : {"exact", "older", "future"}) fs::create_directory(root.path() / n);
    // The limit is strict. An entry whose age equals it stays, one that is 1,000 ns older goes,
    // and one dated an hour ahead has a negative age and stays.
    set_mtime(root.path() / "exact", now - kDiffCallFolderMaxAge);
    set_mtime(root.path() / "older", now - kDiffCallFolderMaxAge - std::chrono::nanoseconds(1000));
    set_mtime(root.path() / "future", now + std::chrono::hours(1));
    // Passing `now` in makes the exact boundary testable: the times above and the pruning share
    // one instant, which a clock read inside the function would not allow.
    prune_entries_older_than(root.path(), kDiffCallFolderMaxAge, now);
    EXPECT_TRUE(fs::exists(root.path() / "exact"));
    EXPECT_FALSE(fs::exists(root.path() / "older"));
    EXPECT_TRUE(fs::exists(root.path() / "future"));
}

}  // namespace
}  // namespace lb
