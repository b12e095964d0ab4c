// Hooks and the hooks path through the dispatcher, against real repositories and real commits.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "tests/git/settings/settings_support.h"
#include "tests/support/repo_session.h"

namespace lb {
namespace {

using json = nlohmann::json;
using settings_test::ScopedEnv;
using settings_test::write_file;
using test::expect_error;
using test::RepoSession;
namespace fs = std::filesystem;

const std::string kRejectCommit = "#!/bin/sh\necho rejected by hook >&2\nexit 1\n";

// Whether a commit goes through (the hook in place rejects every one).
bool commit_passes(const test::TempRepo& repo) {
    repo.write("f.txt", "x");
    repo.git({"add", "f.txt"});
    const bool ok = repo.git_result({"commit", "-q", "-m", "c", "--allow-empty"}).exit_code == 0;
    return ok;
}

std::string local_hooks_path(const test::TempRepo& repo) {
    auto r = repo.git_result({"config", "--local", "--get", "core.hooksPath"});
    return r.exit_code == 0 ? test::trim_nl(r.out) : "<unset>";
}

json names(const json& listing) {
    json out = json::array();
    for (const auto& h : listing["hooks"]) out.push_back({h["name"], h["enabled"]});
    return out;
}

TEST(GitRepoHooks, SampleHooksOnlyListNothing) {
    RepoSession s;
    auto a = s.ok("git_repo_hooks");
    EXPECT_EQ(a["repo_id"], s.repo_id);
    EXPECT_EQ(a["hooks_dir"], (s.repo.path() / ".git/hooks").string());
    EXPECT_TRUE(a["configured_path"].is_null());
    EXPECT_EQ(a["inside_worktree"], false);
    EXPECT_EQ(a["hooks"], json::array());
}

TEST(GitRepoHooks, TurningAHookOffAndOnDecidesWhetherGitRunsIt) {
    RepoSession s;
    s.repo.commit_file("a.txt", "a", "first");
    const fs::path hooks = s.repo.path() / ".git/hooks";
    write_file(hooks / "pre-commit", kRejectCommit, 0755);
    write_file(hooks / "commit-msg", "#!/bin/sh\nexit 0\n", 0755);
    EXPECT_EQ(names(s.ok("git_repo_hooks")), json::parse(R"([["commit-msg",true],["pre-commit",true]])"));
    EXPECT_FALSE(commit_passes(s.repo));

    EXPECT_EQ(s.ok("git_repo_hook_toggle", {{"name", "pre-commit"}, {"enable", false}}),
              json({{"repo_id", s.repo_id}, {"ok", true}}));
    EXPECT_TRUE(fs::exists(hooks / "pre-commit.larchbow-disabled"));
    EXPECT_FALSE(fs::exists(hooks / "pre-commit"));
    EXPECT_EQ(names(s.ok("git_repo_hooks")), json::parse(R"([["commit-msg",true],["pre-commit",false]])"));
    EXPECT_TRUE(commit_passes(s.repo));

    s.ok("git_repo_hook_toggle", {{"name", "pre-commit"}, {"enable", true}});
    EXPECT_EQ(s.repo.read(".git/hooks/pre-commit"), kRejectCommit);
    EXPECT_TRUE(fs::status(hooks / "pre-commit").permissions() == fs::perms(0755));
    EXPECT_FALSE(commit_passes(s.repo));
}

TEST(GitRepoHookToggle, RefusalsChangeNothing) {
    RepoSession s;
    const fs::path hooks = s.repo.path() / ".git/hooks";
    write_file(hooks / "pre-commit", "#!/bin/sh\n", 0755);
    write_file(hooks / "pre-commit.larchbow-disabled", "#!/bin/sh\nold\n", 0755);
    write_file(hooks / "commit-msg", "#!/bin/sh\n", 0755);
    write_file(hooks / "post-merge", "#!/bin/sh\n", 0644);
    fs::create_directory(hooks / "pre-push");
    // A dangling link is something: a rename never replaces it.
    write_file(hooks / "post-commit", "#!/bin/sh\n", 0755);
    fs::create_symlink("nowhere", hooks / "post-commit.larchbow-disabled");

    const std::string missing = "hook file is missing or already in that state";
    struct Case {
        std::string name;
        bool enable;
        std::string message;
    };
    const Case cases[] = {
        {"pre-commit", false, missing},   // the disabled twin exists
        {"pre-commit", true, missing},    // already enabled
        {"commit-msg", true, missing},    // already enabled
        {"pre-rebase", false, missing},   // no file at all
        {"pre-push", false, missing},     // a folder is no hook
        {"post-merge", false, missing},   // not executable: Git does not run it
        {"post-commit", false, missing},  // dangling link in the way
    };
    for (const auto& c : cases) {
        expect_error(s.call("git_repo_hook_toggle", {{"name", c.name}, {"enable", c.enable}}),
                     {"invalid_argument", c.message, std::nullopt, s.repo_id});
    }
    for (const std::string name : {"Pre-Commit", " pre-commit", "pre-commit.sample", "pre-receive", ""}) {
        expect_error(s.call("git_repo_hook_toggle", {{"name", name}, {"enable", false}}),
                     {"invalid_argument", "unknown git hook"});
    }
    // The name is judged before the repository.
    expect_error(s.call("git_repo_hook_toggle", {{"repo_id", "nope"}, {"name", "nope"}, {"enable", true}}),
                 {"invalid_argument", "unknown git hook"});
    expect_error(
        s.call("git_repo_hook_toggle", {{"repo_id", "nope"}, {"name", "pre-commit"}, {"enable", true}}),
        {"repo_not_found", "unknown repo_id: nope", std::nullopt, "nope"});
    EXPECT_EQ(s.repo.read(".git/hooks/pre-commit.larchbow-disabled"), "#!/bin/sh\nold\n");
    EXPECT_TRUE(fs::is_symlink(hooks / "post-commit.larchbow-disabled"));
    EXPECT_TRUE(fs::exists(hooks / "post-commit"));
    auto r = s.call("git_repo_hook_toggle", {{"name", "pre-commit"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "invalid args `req` for command `git_repo_hook_toggle`: missing field `enable`");
}

TEST(GitRepoSetHooksPath, SetRelativeAndClear) {
    RepoSession s;
    fs::create_directories(s.repo.path() / ".githooks");
    write_file(s.repo.path() / ".githooks/pre-commit", kRejectCommit, 0755);
    s.repo.commit_file("a.txt", "a", "first");

    EXPECT_EQ(s.ok("git_repo_set_hooks_path", {{"path", ".githooks"}}),
              json({{"repo_id", s.repo_id}, {"ok", true}}));
    EXPECT_EQ(local_hooks_path(s.repo), ".githooks");
    auto a = s.ok("git_repo_hooks");
    EXPECT_EQ(a["configured_path"], ".githooks");
    EXPECT_EQ(a["inside_worktree"], true);
    EXPECT_EQ(fs::path(a["hooks_dir"].get<std::string>()), s.repo.path() / ".githooks");
    EXPECT_EQ(names(a), json::parse(R"([["pre-commit",true]])"));
    EXPECT_FALSE(commit_passes(s.repo));

    for (const json& clear : {json(nullptr), json(""), json(" \t")}) {
        s.ok("git_repo_set_hooks_path", {{"path", ".githooks"}});
        EXPECT_EQ(s.ok("git_repo_set_hooks_path", {{"path", clear}}),
                  json({{"repo_id", s.repo_id}, {"ok", true}}));
        EXPECT_EQ(local_hooks_path(s.repo), "<unset>");
    }
    // Absent, and with nothing left to clear.
    s.ok("git_repo_set_hooks_path", {});
    EXPECT_TRUE(commit_passes(s.repo));
}

// A path is set as sent: white space at an end belongs to the folder's name, and the folder beside
// it without that white space, whose hooks would then run, is another one.
TEST(GitRepoSetHooksPath, APathEndingInWhiteSpaceIsThatFolder) {
    RepoSession s;
    fs::create_directories(s.repo.path() / "h");
    for (const std::string name : {" h", "h ", "h\xC2\xA0", "\xE3\x80\x80h"}) {
        SCOPED_TRACE(name);
        fs::create_directories(s.repo.path() / name);
        s.ok("git_repo_set_hooks_path", {{"path", name}});
        EXPECT_EQ(local_hooks_path(s.repo), name);
    }
    // A folder that is not there is refused, though the one beside it is.
    fs::remove(s.repo.path() / " h");
    expect_error(s.call("git_repo_set_hooks_path", {{"path", " h"}}),
                 {"invalid_argument", "invalid git hooks directory", std::nullopt, s.repo_id});
}

// A leading "~" is the home folder, or a named user's, as Git reads the setting: such a path is
// judged where Git will look, and stored as sent.
TEST(GitRepoSetHooksPath, AHomeFolderPathIsTakenAsGitTakesIt) {
    RepoSession s;
    test::TempDir home;
    fs::create_directories(home.path() / "hk");
    write_file(home.path() / "hk/pre-commit", kRejectCommit, 0755);
    write_file(home.path() / "file.txt", "x");
    ScopedEnv home_env("HOME", home.path().string());
    // "~" alone and "~/" mean the home folder; a folder of that name in the work tree is no matter.
    fs::create_directories(s.repo.path() / "~/missing");
    fs::create_directories(s.repo.path() / "~no-such-user-here/hk");
    struct Case {
        std::string path;
        std::optional<fs::path> hooks_dir;  // none: refused
    };
    std::vector<Case> cases = {
        {"~/hk", home.path() / "hk"}, {"~/hk/", home.path() / "hk/"}, {"~", home.path()},
        {"~/missing", std::nullopt},  {"~/file.txt", std::nullopt},   {"~no-such-user-here/hk", std::nullopt},
    };
    if (const struct passwd* me = ::getpwuid(::getuid()); me && fs::is_directory(me->pw_dir))
        cases.push_back({std::string("~") + me->pw_name, fs::path(me->pw_dir)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        s.ok("git_repo_set_hooks_path", {{"path", nullptr}});
        if (!c.hooks_dir) {
            expect_error(s.call("git_repo_set_hooks_path", {{"path", c.path}}),
                         {"invalid_argument", "invalid git hooks directory", std::nullopt, s.repo_id});
            EXPECT_EQ(local_hooks_path(s.repo), "<unset>");
            continue;
        }
        s.ok("git_repo_set_hooks_path", {{"path", c.path}});
        EXPECT_EQ(local_hooks_path(s.repo), c.path);
        const auto a = s.ok("git_repo_hooks");
        EXPECT_EQ(a["configured_path"], c.path);
        EXPECT_EQ(fs::path(a["hooks_dir"].get<std::string>()), *c.hooks_dir);
    }
    // The hook there is the one Git runs.
    s.ok("git_repo_set_hooks_path", {{"path", "~/hk"}});
    EXPECT_FALSE(commit_passes(s.repo));
}

// The configured path is answered as Git holds it: a folder's name may end in a blank.
TEST(GitRepoHooks, TheConfiguredPathAsWritten) {
    RepoSession s;
    fs::create_directories(s.repo.path() / "hooks ");
    s.repo.git({"config", "core.hooksPath", "hooks "});
    const auto a = s.ok("git_repo_hooks");
    EXPECT_EQ(a["configured_path"], "hooks ");
    EXPECT_EQ(fs::path(a["hooks_dir"].get<std::string>()), s.repo.path() / "hooks ");
}

TEST(GitRepoSetHooksPath, RefusedPathsLeaveTheSettingAlone) {
    RepoSession s;
    fs::create_directories(s.repo.path() / "hooks");
    fs::create_directories(s.repo.path() / "-hooks");
    s.repo.write("file.txt", "x");
    s.ok("git_repo_set_hooks_path", {{"path", "hooks"}});
    const std::string refused[] = {
        "-hooks", " -hooks", "ho\nks", "ho\rks", "file.txt", "missing", (s.repo.path() / "missing").string(),
    };
    for (const auto& p : refused) {
        expect_error(s.call("git_repo_set_hooks_path", {{"path", p}}),
                     {"invalid_argument", "invalid git hooks directory", std::nullopt, s.repo_id});
    }
    // Cut at its NUL, the path would name the folder that is there: refused as every path is.
    expect_error(s.call("git_repo_set_hooks_path", {{"path", std::string("hooks\0junk", 10)}}),
                 {"invalid_path", "path must not contain NUL"});
    EXPECT_EQ(local_hooks_path(s.repo), "hooks");
    expect_error(s.call("git_repo_set_hooks_path", {{"repo_id", "nope"}, {"path", "-x"}}),
                 {"repo_not_found", "unknown repo_id: nope", std::nullopt, "nope"});
}

TEST(GitRepoHooks, MissingFolderAndUserLevelHooksPath) {
    RepoSession s;
    test::TempDir user_hooks;
    write_file(user_hooks.path() / "pre-push", "#!/bin/sh\n", 0755);
    test::TempDir home;
    write_file(home.path() / "gitconfig", "[core]\n\thooksPath = " + user_hooks.path().string() + "\n");
    {
        ScopedEnv global("GIT_CONFIG_GLOBAL", (home.path() / "gitconfig").string());
        auto a = s.ok("git_repo_hooks");
        EXPECT_TRUE(a["configured_path"].is_null());
        EXPECT_EQ(a["hooks_dir"], user_hooks.path().string());
        EXPECT_EQ(a["inside_worktree"], false);
        EXPECT_EQ(names(a), json::parse(R"([["pre-push",true]])"));
    }
    s.repo.git({"config", "core.hooksPath", "gone/hooks"});
    auto a = s.ok("git_repo_hooks");
    EXPECT_EQ(a["configured_path"], "gone/hooks");
    EXPECT_EQ(fs::path(a["hooks_dir"].get<std::string>()), s.repo.path() / "gone/hooks");
    EXPECT_EQ(a["inside_worktree"], false);
    EXPECT_EQ(a["hooks"], json::array());
}

}  // namespace
}  // namespace lb
