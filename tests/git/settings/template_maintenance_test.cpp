// The managed commit template and maintenance through the dispatcher, against real repositories.
#include <gtest/gtest.h>

#include "src/git/process/run_error.h"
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

// Runs the commit template and maintenance commands in process against real repositories and
// compares three views of the result: the command's answer, the repository's own configuration,
// and the bytes on disk. A saved template is a file inside the Git directory plus a
// commit.template entry that points to it, so the tests check both halves, and also that removing
// the entry leaves the file. Git itself is then asked to commit, as proof that it reads the
// template. The rest covers templates set by others, links, linked work trees, unknown ids, and
// maintenance that succeeds or fails.
std::string local_template(const test::TempRepo& repo) {
    auto r = repo.git_result({"config", "--local", "--get", "commit.template"});
    return r.exit_code == 0 ? test::trim_nl(r.out) : "<unset>";
}

fs::path managed_file(const test::TempRepo& repo) {
    return repo.path() / ".git/larchbow/commit-template.txt";
}

TEST(GitCommitTemplate, SavedExactlyReadBackAndUsedByGit) {
    RepoSession s;
    s.repo.commit_file("a.txt", "a", "first");
    EXPECT_EQ(s.ok("git_commit_template_get"),
              json({{"repo_id", s.repo_id}, {"path", nullptr}, {"content", nullptr}, {"managed", false}}));

    // Trailing blanks, a CRLF, a tab and a character beyond ASCII: trimming or a change of line
    // ends would show in the byte comparison.
    const std::string text = "Subject line\n\n# Why the change? ✓\r\n\tdetails  ";
    EXPECT_EQ(s.ok("git_commit_template_set", {{"content", text}}),
              json({{"repo_id", s.repo_id}, {"ok", true}}));
    EXPECT_EQ(test::read_bytes(managed_file(s.repo)), text);
    EXPECT_EQ(local_template(s.repo), managed_file(s.repo).string());
    EXPECT_EQ(s.ok("git_commit_template_get"), json({{"repo_id", s.repo_id},
                                                     {"path", managed_file(s.repo).string()},
                                                     {"content", text},
                                                     {"managed", true}}));
    // Git starts a commit message from it: the editor sees the template's text.
    s.repo.write("b.txt", "b");
    s.repo.git({"add", "b.txt"});
    // Git runs the editor through a shell, in the work tree. The cp saves the message as the
    // editor would see it, and false then fails, so Git gives up and no commit is made.
    auto r = s.repo.git_result({"-c", "core.editor=cp .git/COMMIT_EDITMSG seen.txt; false", "commit"});
    EXPECT_NE(r.exit_code, 0);
    // Twelve letters and blanks and two line ends make the 14 characters compared.
    EXPECT_EQ(s.repo.read("seen.txt").substr(0, 14), "Subject line\n\n");

    // A second save overwrites; the file keeps no old tail.
    s.ok("git_commit_template_set", {{"content", "short"}});
    EXPECT_EQ(test::read_bytes(managed_file(s.repo)), "short");
}

TEST(GitCommitTemplate, BlankOrMissingContentRemovesTheSettingAndKeepsTheFile) {
    RepoSession s;
    // Nothing set yet: removing is no error.
    EXPECT_EQ(s.ok("git_commit_template_set", {{"content", nullptr}}),
              json({{"repo_id", s.repo_id}, {"ok", true}}));
    // U+3000 is a blank beyond ASCII and counts as one here. Every round saves a template first,
    // so there is a setting to remove.
    for (const json& blank : {json(""), json(" \n\t "), json(nullptr), json("\u3000")}) {
        s.ok("git_commit_template_set", {{"content", "kept"}});
        s.ok("git_commit_template_set", {{"content", blank}});
        EXPECT_EQ(local_template(s.repo), "<unset>") << blank;
        // Only the configuration entry goes; the file keeps the last text saved.
        EXPECT_EQ(test::read_bytes(managed_file(s.repo)), "kept");
        EXPECT_TRUE(s.ok("git_commit_template_get")["path"].is_null());
    }
    s.ok("git_commit_template_set", {{"content", "kept"}});
    // No content member at all works like null.
    s.ok("git_commit_template_set", {});
    EXPECT_EQ(local_template(s.repo), "<unset>");
}

TEST(GitCommitTemplate, OtherTemplatesAreReportedNotManaged) {
    RepoSession s;
    test::TempDir home;
    write_file(home.path() / "msg.txt", "user template\n");
    write_file(home.path() / "gitconfig",
               "[commit]\n\ttemplate = " + (home.path() / "msg.txt").string() + "\n");
    // Git takes its user configuration from this file while the variable is set, so the
    // developer's own template cannot leak into the answers.
    ScopedEnv global("GIT_CONFIG_GLOBAL", (home.path() / "gitconfig").string());

    EXPECT_EQ(s.ok("git_commit_template_get"), json({{"repo_id", s.repo_id},
                                                     {"path", (home.path() / "msg.txt").string()},
                                                     {"content", "user template\n"},
                                                     {"managed", false}}));
    // Saving leaves the user's file alone and the repository's own key wins; removing brings it back.
    s.ok("git_commit_template_set", {{"content", "repo template"}});
    EXPECT_EQ(s.ok("git_commit_template_get")["content"], "repo template");
    EXPECT_EQ(test::read_bytes(home.path() / "msg.txt"), "user template\n");
    // Removes the repository's own key only, so the user's template is in force again.
    s.ok("git_commit_template_set", {{"content", ""}});
    EXPECT_EQ(s.ok("git_commit_template_get")["path"], (home.path() / "msg.txt").string());

    struct Case {
        std::string value;
        std::string want_path;
    };
    // The first two bytes can never occur in UTF-8, so the text could not be put into a JSON
    // answer.
    write_file(s.repo.path() / "bad.txt", std::string("\xff\xfe oops", 7));
    // A template no answer could carry is not read into memory at all (the file is sparse).
    write_file(s.repo.path() / "huge.txt", "");
    // One byte more than the limit, without taking that much room on disk.
    fs::resize_file(s.repo.path() / "huge.txt", kMaxGitOutput + 1);
    // A missing file, one that is not UTF-8, one that is too large and a folder: the command still
    // succeeds and names the path, but the content is null.
    const Case cases[] = {
        {"missing.txt", (s.repo.path() / "missing.txt").string()},
        {"bad.txt", (s.repo.path() / "bad.txt").string()},
        {"huge.txt", (s.repo.path() / "huge.txt").string()},
        {".git", (s.repo.path() / ".git").string()},
    };
    for (const auto& c : cases) {
        // A relative value is resolved against the top of the work tree, as want_path expects.
        s.repo.git({"config", "commit.template", c.value});
        auto a = s.ok("git_commit_template_get");
        EXPECT_EQ(a["path"], c.want_path);
        EXPECT_TRUE(a["content"].is_null()) << c.value;
        EXPECT_EQ(a["managed"], false);
    }
}

// The configured path as Git holds it: white space at an end belongs to the file's name, and the
// file beside it without that white space is another one.
TEST(GitCommitTemplate, AConfiguredPathEndingInWhiteSpaceIsThatFile) {
    RepoSession s;
    // The trimmed name exists as well, so a path that lost its blank would answer "twin" and not
    // just fail.
    write_file(s.repo.path() / "t.txt", "twin\n");
    for (const std::string name : {" t.txt", "t.txt ", "t.txt\xC2\xA0", "\xE3\x80\x80t.txt"}) {
        SCOPED_TRACE(name);
        write_file(s.repo.path() / name, "named\n");
        // Git quotes a value with a blank at its end when it writes the file, so the blank
        // survives being read back.
        s.repo.git({"config", "commit.template", name});
        const auto a = s.ok("git_commit_template_get");
        EXPECT_EQ(a["path"], (s.repo.path() / name).string());
        EXPECT_EQ(a["content"], "named\n");
    }
}

TEST(GitCommitTemplate, LinksNeverLeadTheManagedTemplateOutOfTheGitDirectory) {
    test::TempDir outside;
    write_file(outside.path() / "secret.txt", "secret\n");
    {
        // The template's folder replaced by a link: nothing is written through it.
        RepoSession s;
        fs::create_directory_symlink(outside.path(), s.repo.path() / ".git/larchbow");
        // Error 40 is what opening a path gives when a link stands where none is allowed.
        auto e = s.err("git_commit_template_set", {{"content", "x"}});
        EXPECT_EQ(e["code"], "io");
        EXPECT_EQ(e["message"], "Too many levels of symbolic links (os error 40)");
        EXPECT_EQ(e["repo_id"], s.repo_id);
        EXPECT_FALSE(fs::exists(outside.path() / "commit-template.txt"));
        // The failed save left no setting behind that would point to a file never written.
        EXPECT_EQ(local_template(s.repo), "<unset>");
        // Reading through it shows nothing either.
        fs::copy_file(outside.path() / "secret.txt", outside.path() / "commit-template.txt");
        // Set with Git directly, because the command has just refused to. The copied file makes
        // the path readable through the link, so null content below means that the link was not
        // followed.
        s.repo.git({"config", "commit.template", managed_file(s.repo).string()});
        auto a = s.ok("git_commit_template_get");
        // The configured path alone decides this; that its content is withheld makes no
        // difference.
        EXPECT_EQ(a["managed"], true);
        EXPECT_TRUE(a["content"].is_null());
    }
    {
        // The template file itself a link: not read, and a save replaces the link, not its target.
        RepoSession s;
        fs::create_directories(s.repo.path() / ".git/larchbow");
        fs::create_symlink(outside.path() / "secret.txt", managed_file(s.repo));
        s.repo.git({"config", "commit.template", managed_file(s.repo).string()});
        EXPECT_TRUE(s.ok("git_commit_template_get")["content"].is_null());
        s.ok("git_commit_template_set", {{"content", "mine"}});
        // The save put a regular file in the link's place, and the file outside keeps its text.
        EXPECT_FALSE(fs::is_symlink(managed_file(s.repo)));
        EXPECT_EQ(test::read_bytes(managed_file(s.repo)), "mine");
        EXPECT_EQ(test::read_bytes(outside.path() / "secret.txt"), "secret\n");
    }
}

// Set from a linked work tree, the template is where every work tree that reads the shared setting
// finds it: it outlives that work tree, and a commit in the main one still starts from its text.
TEST(GitCommitTemplate, SetFromALinkedWorkTreeOutlivesIt) {
    RepoSession s;
    s.repo.commit_file("a.txt", "a", "first");
    test::TempDir place;
    const fs::path linked = place.path() / "linked";
    // A linked work tree has a Git directory of its own under .git/worktrees but shares the
    // configuration file, so the shared entry must not point into that private directory.
    s.repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
    const std::string linked_id = test::register_repo_in(s.host, linked);

    const std::string text = "Linked subject\n\n# from the linked work tree\n";
    // The repo_id given here names the linked work tree instead of the session's repository.
    EXPECT_EQ(s.ok("git_commit_template_set", {{"repo_id", linked_id}, {"content", text}}),
              json({{"repo_id", linked_id}, {"ok", true}}));
    // The path lies in the main repository's Git directory, although the command was sent for the
    // linked one.
    EXPECT_EQ(local_template(s.repo), managed_file(s.repo).string());
    EXPECT_EQ(test::read_bytes(managed_file(s.repo)), text);
    // Both work trees see the one managed template.
    for (const std::string& id : {linked_id, s.repo_id}) {
        EXPECT_EQ(s.ok("git_commit_template_get", {{"repo_id", id}}),
                  json({{"repo_id", id},
                        {"path", managed_file(s.repo).string()},
                        {"content", text},
                        {"managed", true}}));
    }

    // This also deletes the work tree's private Git directory; a template kept there would be gone
    // now.
    s.repo.git({"worktree", "remove", "--force", linked.string()});
    s.repo.write("b.txt", "b");
    s.repo.git({"add", "b.txt"});
    auto r = s.repo.git_result({"-c", "core.editor=cp .git/COMMIT_EDITMSG seen.txt; false", "commit"});
    // Git reports a template file it cannot open with these words and stops before the editor
    // runs.
    EXPECT_EQ(r.err.find("could not read"), std::string::npos) << r.err;
    EXPECT_EQ(s.repo.read("seen.txt").substr(0, text.size()), text);
}

TEST(GitCommitTemplate, UnknownRepository) {
    RepoSession s;
    for (const char* cmd : {"git_commit_template_get", "git_commit_template_set", "git_maintenance_run"}) {
        // The id in the arguments takes the place of the session's. No Git command ran, so the
        // record has no Git output, but it does repeat the id that was asked for.
        expect_error(s.call(cmd, {{"repo_id", "nope"}, {"content", "x"}}),
                     {"repo_not_found", "unknown repo_id: nope", std::nullopt, "nope"});
    }
}

TEST(GitMaintenanceRun, PacksTheRepository) {
    RepoSession s;
    for (int i = 0; i < 5; ++i) s.repo.commit_file("f" + std::to_string(i) + ".txt", std::to_string(i), "c");
    // Each commit adds a blob, a tree and a commit as loose objects, so the count must not be zero
    // yet; otherwise the check after the run would prove nothing.
    EXPECT_EQ(s.repo.git({"count-objects", "-v"}).find("count: 0\n"), std::string::npos);
    EXPECT_EQ(s.ok("git_maintenance_run"), json({{"repo_id", s.repo_id}, {"ok", true}}));
    const auto after = s.repo.git({"count-objects", "-v"});
    EXPECT_NE(after.find("count: 0\n"), std::string::npos) << after;
    // The loose objects have moved into a single pack.
    EXPECT_NE(after.find("packs: 1\n"), std::string::npos) << after;
}

TEST(GitMaintenanceRun, AFailureIsReportedWithGitsText) {
    RepoSession s;
    s.repo.commit_file("a.txt", "a", "first");
    const std::string blob = s.rev("HEAD:a.txt");
    // A loose object lies in a folder named by the first two digits of its id, in a file named by
    // the rest. HEAD still refers to this blob, so packing cannot complete without it.
    fs::remove(s.repo.path() / ".git/objects" / blob.substr(0, 2) / blob.substr(2));
    expect_error(s.call("git_maintenance_run"),
                 {"git_command_failed", "git maintenance failed", "task 'gc' failed", s.repo_id});
}

}  // namespace
}  // namespace lb
