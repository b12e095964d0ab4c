// The repository settings end to end through the larchbow-headless program: hooks, the hooks path,
// the managed commit template, maintenance, Git LFS and GPG signing, one request line at a time.
#include <gtest/gtest.h>

#include "tests/git/settings/settings_support.h"
#include "tests/support/headless_program.h"

namespace lb {
namespace {

using json = nlohmann::json;
using settings_test::GpgHome;
using settings_test::ScopedEnv;
using settings_test::write_file;
namespace fs = std::filesystem;

// Drives the settings commands through a running larchbow-headless process and checks its answers
// together with what they leave in a temporary repository. Session commits one file, opens the
// repository in the program and keeps the id it gets; req sends that id as repo_id, top sends it
// as repoId, and ok_of unwraps the result. A program that does not start leaves the id empty, so
// both tests assert on it before they send a command. The first test runs one long series in which
// later steps build on earlier ones; the second starts the program with a PATH that finds Git
// alone.
struct Session {
    Session() {
        repo.commit_file("a.txt", "a\n", "first");
        if (!app.running()) {
            ADD_FAILURE() << "larchbow-headless did not start (LARCHBOW_HEADLESS)";
            return;
        }
        id = app.open_repo(repo.str());
    }
    json req(std::string_view cmd, json r = json::object()) {
        r["repo_id"] = id;
        return app.call_req(cmd, r);
    }
    json top(std::string_view cmd, json args = json::object()) {
        args["repoId"] = id;
        return app.call(cmd, args);
    }
    // Members are destroyed in reverse order, so the program object goes before the repository it
    // has open.
    test::TempRepo repo;
    test::HeadlessProgram app;
    std::string id;
};

// Null is a proper result too, as for git_lfs_install, so the check on "ok" is what tells it from
// an error. A failed check does not stop the test: the caller goes on with null.
json ok_of(const json& answer) {
    EXPECT_TRUE(answer.contains("ok")) << answer;
    return answer.value("ok", json());
}

TEST(SettingsHeadlessProgram, EveryCommandOfTheSettingsDialog) {
    // Must come before Session: a child process takes its environment when it starts, and
    // GNUPGHOME has to be in it by then.
    GpgHome gpg;
    const auto fpr = gpg.add_key("Signer <signer@example.com>", "1y");
    Session s;
    ASSERT_FALSE(s.id.empty());
    const fs::path hooks = s.repo.path() / ".git/hooks";
    write_file(hooks / "pre-commit", "#!/bin/sh\nexit 1\n", 0755);

    // Hooks: listed, off, on; the hooks path set and cleared.
    EXPECT_EQ(ok_of(s.req("git_repo_hooks"))["hooks"],
              json::parse(R"([{"name":"pre-commit","enabled":true}])"));
    ok_of(s.req("git_repo_hook_toggle", {{"name", "pre-commit"}, {"enable", false}}));
    // Git looks a hook up by its exact name, so the suffix is what keeps it from running.
    EXPECT_TRUE(fs::exists(hooks / "pre-commit.larchbow-disabled"));
    EXPECT_EQ(ok_of(s.req("git_repo_hooks"))["hooks"][0]["enabled"], false);
    ok_of(s.req("git_repo_hook_toggle", {{"name", "pre-commit"}, {"enable", true}}));
    EXPECT_TRUE(fs::exists(hooks / "pre-commit"));
    fs::create_directories(s.repo.path() / "tools/hooks");
    ok_of(s.req("git_repo_set_hooks_path", {{"path", "tools/hooks"}}));
    auto listing = ok_of(s.req("git_repo_hooks"));
    EXPECT_EQ(listing["configured_path"], "tools/hooks");
    EXPECT_EQ(listing["inside_worktree"], true);
    ok_of(s.req("git_repo_set_hooks_path", {{"path", nullptr}}));
    EXPECT_TRUE(ok_of(s.req("git_repo_hooks"))["configured_path"].is_null());

    // The managed template: written, read, removed.
    ok_of(s.req("git_commit_template_set", {{"content", "Title\n\nBody\n"}}));
    auto tmpl = ok_of(s.req("git_commit_template_get"));
    EXPECT_EQ(tmpl["content"], "Title\n\nBody\n");
    EXPECT_EQ(tmpl["managed"], true);
    // Content of blanks alone counts as no content: the setting is removed.
    ok_of(s.req("git_commit_template_set", {{"content", "  "}}));
    EXPECT_TRUE(ok_of(s.req("git_commit_template_get"))["path"].is_null());

    EXPECT_EQ(ok_of(s.req("git_maintenance_run")), json({{"repo_id", s.id}, {"ok", true}}));

    // LFS: probed, installed, a pattern tracked, its file listed, untracked.
    EXPECT_EQ(ok_of(s.top("git_lfs_env"))["installed"], false);
    // The install succeeds, so the false just before cannot mean that git-lfs was missing from the
    // machine.
    EXPECT_TRUE(ok_of(s.top("git_lfs_install")).is_null());
    EXPECT_TRUE(ok_of(s.top("git_lfs_track", {{"pattern", "*.bin"}})).is_null());
    EXPECT_EQ(ok_of(s.top("git_lfs_env"))["tracked_patterns"], json::array({"*.bin"}));
    s.repo.write("x.bin", "binary");
    // The pattern has to be tracked before this: Git runs the LFS filter when a file is added.
    s.repo.git({"add", ".gitattributes", "x.bin"});
    // The pre-commit hook was switched on again above and exits 1, which would stop this commit;
    // the hooks path is turned away for this one run.
    s.repo.git({"-c", "core.hooksPath=/dev/null", "commit", "-q", "-m", "lfs"});
    auto files = ok_of(s.top("git_lfs_ls_files"));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]["path"], "x.bin");
    EXPECT_TRUE(ok_of(s.top("git_lfs_untrack", {{"pattern", "*.bin"}})).is_null());
    EXPECT_EQ(ok_of(s.top("git_lfs_env"))["tracked_patterns"], json::array());

    // GPG: the key listed; signing on and off for this repository.
    auto keys = ok_of(s.app.call("git_gpg_list_keys", json::object()));
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0]["fingerprint"], fpr);
    // A fingerprint of 40 digits less its first 24 leaves the last 16, the key id.
    EXPECT_EQ(keys[0]["key_id"], fpr.substr(24));
    EXPECT_EQ(keys[0]["uid"], "Signer <signer@example.com>");
    EXPECT_TRUE(keys[0]["expires"].is_string());
    EXPECT_TRUE(ok_of(s.top("git_gpg_set_signing_key", {{"key", fpr}, {"enabled", true}})).is_null());
    EXPECT_EQ(test::trim_nl(s.repo.git({"config", "--local", "commit.gpgsign"})), "true");
    // Off writes an explicit false instead of removing the key.
    EXPECT_TRUE(ok_of(s.top("git_gpg_set_signing_key", {{"key", ""}, {"enabled", false}})).is_null());
    EXPECT_EQ(test::trim_nl(s.repo.git({"config", "--local", "commit.gpgsign"})), "false");
    EXPECT_EQ(s.app.finish(), 0);
}

TEST(SettingsHeadlessProgram, NeitherGitLfsNorGpgOnThePath) {
    settings_test::GitOnlyPath path;
    // An optional, so that the session can be built inside the block below and still be used after
    // PATH is restored.
    std::optional<Session> session;
    {
        // Only the program sees this PATH: it finds Git, and nothing else.
        ScopedEnv env("PATH", path.str());
        session.emplace();
    }
    Session& s = *session;
    ASSERT_FALSE(s.id.empty());
    // The repository is made to look like one that uses LFS. The probe still answers not
    // installed, and lists no pattern although .gitattributes names one.
    s.repo.git({"config", "filter.lfs.process", "git-lfs filter-process"});
    write_file(s.repo.path() / ".gitattributes", "*.bin filter=lfs diff=lfs merge=lfs -text\n");
    EXPECT_EQ(ok_of(s.top("git_lfs_env")),
              json::parse(R"({"installed":false,"version":null,"endpoint":null,"tracked_patterns":[]})"));
    // Without git-lfs the listing is empty and no error, while tracking a pattern and listing keys
    // fail with error 2, no such file.
    EXPECT_EQ(ok_of(s.top("git_lfs_ls_files")), json::array());
    auto track = s.top("git_lfs_track", {{"pattern", "*.iso"}});
    ASSERT_TRUE(track.contains("err")) << track;
    EXPECT_EQ(track["err"], "Failed to run git lfs track: No such file or directory (os error 2)");
    EXPECT_EQ(s.app.call("git_gpg_list_keys", json::object())["err"],
              "Failed to run gpg: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace lb
