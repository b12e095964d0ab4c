// git_init and git_clone through the dispatcher, cloning from local bare repositories.
#include <gtest/gtest.h>

#include <fstream>

#include "src/git/repo/repo_rules.h"
#include "tests/support/repo_session.h"
#include "tests/support/scoped_env.h"
#include "tests/support/silent_remote.h"

namespace lb {
namespace {

using namespace test;
using nlohmann::json;
using ojson = nlohmann::ordered_json;
namespace fs = std::filesystem;
using test::TempDir;
using test::TempRepo;

// Reads the branch HEAD points to without needing a commit, so it works right after an init, when
// "rev-parse HEAD" would still fail.
std::string head_ref(const fs::path& dir) {
    return trim_nl(test::run(dir, {"git", "symbolic-ref", "HEAD"}).out);
}

TEST(GitInit, CreatesFoldersAndARepositoryWithTheGivenBranch) {
    HeadlessHost host;
    TempDir dir;
    // Neither "a" nor "b" is there yet, so the init has to make both levels.
    const auto target = dir.path() / "a" / "b";
    auto a = call(host, "git_init", json{{"path", target.string()}, {"initial_branch", "trunk"}});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, ojson::object({{"path", target.string()}, {"created", true}}).dump());
    EXPECT_EQ(head_ref(target), "refs/heads/trunk");

    // The folder and the branch as sent: a folder whose name ends in a blank is its own, beside the
    // one without it; a branch name with blanks around it Git refuses rather than make "trunk" of it.
    const auto spaced = dir.path() / "a" / "b ";
    // The no-break space is not one of the blanks Git forbids in a ref name, so this branch is
    // made with it; " trunk " further down has ordinary spaces, and Git refuses it.
    auto s = call(host, "git_init", json{{"path", spaced.string()}, {"initial_branch", "trunk\u00a0"}});
    ASSERT_TRUE(s.ok) << s.text;
    EXPECT_EQ(s.text, ojson::object({{"path", spaced.string()}, {"created", true}}).dump());
    EXPECT_EQ(head_ref(spaced), "refs/heads/trunk\u00a0");
    const auto other = dir.path() / "c";
    EXPECT_EQ(error_of(call(host, "git_init", json{{"path", other.string()}, {"initial_branch", " trunk "}})),
              error_text("git_command_failed", "git init failed",
                         "fatal: invalid initial branch name: ' trunk '\n"));

    // Without a branch Git picks its own default (main in the test configuration).
    for (const json& branch : {json(nullptr), json(""), json("   ")}) {
        // Null, an empty string and blanks all count as no branch given, so none of them reaches
        // Git as a name.
        TempDir d;
        auto r = call(host, "git_init", json{{"path", d.path().string()}, {"initial_branch", branch}});
        ASSERT_TRUE(r.ok) << r.text;
        EXPECT_EQ(head_ref(d.path()), "refs/heads/main");
    }
}

// The branch "-x" would be refused for a new repository, so an answer of "created": false shows
// that the look for an existing one comes first. Nothing is written in either folder.
TEST(GitInit, AnExistingRepositoryIsLeftAloneEvenWithABadBranch) {
    HeadlessHost host;
    TempRepo repo;
    TempDir dir;
    // A ".git" that is a file, as linked worktrees and submodules have, counts as a repository
    // even though the folder it names is not there.
    std::ofstream(dir.path() / ".git") << "gitdir: /nowhere\n";
    for (const auto& p : {repo.path(), dir.path()}) {
        auto a = call(host, "git_init", json{{"path", p.string()}, {"initial_branch", "-x"}});
        ASSERT_TRUE(a.ok) << a.text;
        EXPECT_EQ(a.text, ojson::object({{"path", p.string()}, {"created", false}}).dump());
    }
}

TEST(GitInit, Refusals) {
    HeadlessHost host;
    TempDir dir;
    EXPECT_EQ(error_of(call(host, "git_init", json{{"path", dir.path().string()}, {"initial_branch", "-b"}})),
              error_text("invalid_argument", "Branch name must not start with \"-\""));
    EXPECT_FALSE(fs::exists(dir.path() / ".git"));
    // An empty path would initialise the program's own working folder.
    EXPECT_EQ(error_of(call(host, "git_init", json{{"path", "  "}})),
              error_text("invalid_path", "path must not be empty"));
    // A file where the folder should be.
    std::ofstream(dir.path() / "file") << "x";
    // Error 20 is ENOTDIR on Linux: "file" is a regular file, so no folder "sub" can be made below
    // it. The failure comes from the file system and is reported as "io", not as a Git failure.
    auto a = call(host, "git_init", json{{"path", (dir.path() / "file" / "sub").string()}});
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.value["code"], "io");
    EXPECT_NE(a.value["message"].get<std::string>().find("(os error 20)"), std::string::npos) << a.text;
}

// Gives each test a fresh origin, an empty folder to clone into and a host. The origin has three
// commits on "main", and "side" points to the third as well; the tests count on these numbers,
// such as "3" for a full clone and "1" for a depth of one. The members are destroyed in reverse
// order, so the host goes before the folders it worked in.
class GitClone : public ::testing::Test {
  protected:
    void SetUp() override {
        // The working repository lasts just for the set-up: what the tests need must be pushed
        // before it goes.
        TempRepo work;
        work.commit_file("a.txt", "1\n", "one");
        work.commit_file("a.txt", "2\n", "two");
        work.commit_file("a.txt", "3\n", "three");
        work.git({"branch", "side"});
        work.git({"push", "-q", origin.str(), "main", "side"});
    }
    TempRepo origin{true};
    TempDir dir;
    HeadlessHost host;
};

TEST_F(GitClone, ClonesIntoNewNestedFolders) {
    // None of the three folders is there yet; the clone makes the parents too.
    const auto target = dir.path() / "x" / "y" / "clone";
    auto a = call(host, "git_clone", json{{"url", origin.str()}, {"dir", target.string()}});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, ojson::object({{"path", target.string()}, {"ok", true}}).dump());
    // The URL as sent: the repository "<origin> " is not there, and nothing is cloned from its
    // neighbour.
    const auto padded = dir.path() / "padded";
    auto p = call(host, "git_clone", json{{"url", origin.str() + " "}, {"dir", padded.string()}});
    ASSERT_FALSE(p.ok) << p.text;
    EXPECT_EQ(p.value["git_stderr"], "fatal: repository '" + origin.str() + " ' does not exist\n");
    EXPECT_FALSE(fs::exists(padded));
    EXPECT_EQ(trim_nl(test::run(target, {"git", "rev-list", "--count", "HEAD"}).out), "3");
    // The clone opens like any repository.
    EXPECT_FALSE(open_repo(host, target).empty());
}

TEST_F(GitClone, DepthAndSingleBranch) {
    const auto target = dir.path() / "shallow";
    auto a = call(host, "git_clone",
                  json{{"url", "file://" + origin.str()},
                       {"dir", target.string()},
                       {"shallow", 1},
                       {"single_branch", true}});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(trim_nl(test::run(target, {"git", "rev-list", "--count", "HEAD"}).out), "1");
    // The remote has "side" too; with a single branch asked for, just "main" and the remote's HEAD
    // are fetched.
    EXPECT_EQ(trim_nl(test::run(target, {"git", "for-each-ref", "--format=%(refname)", "refs/remotes"}).out),
              "refs/remotes/origin/HEAD\nrefs/remotes/origin/main");

    // A depth of 0 means the whole history. Git refuses "--depth 0", so the zero must not be
    // handed on to it.
    const auto full = dir.path() / "full";
    auto b = call(host, "git_clone",
                  json{{"url", "file://" + origin.str()}, {"dir", full.string()}, {"shallow", 0}});
    ASSERT_TRUE(b.ok) << b.text;
    EXPECT_EQ(trim_nl(test::run(full, {"git", "rev-parse", "--is-shallow-repository"}).out), "false");
}

// The other side of the refusal below: a folder that is there is accepted as long as it is empty.
TEST_F(GitClone, IntoAnExistingEmptyFolder) {
    fs::create_directory(dir.path() / "empty");
    auto a = call(host, "git_clone", json{{"url", origin.str()}, {"dir", (dir.path() / "empty").string()}});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_TRUE(fs::exists(dir.path() / "empty" / "a.txt"));
}

TEST_F(GitClone, RefusalsComeBeforeAnyFolderIsTouched) {
    fs::create_directory(dir.path() / "full");
    std::ofstream(dir.path() / "full" / "f") << "x";
    std::ofstream(dir.path() / "file") << "x";
    // The parent "fresh" is missing as well, so a folder made too early, even just the parent,
    // shows up in the check at the end.
    const auto fresh = (dir.path() / "fresh" / "clone").string();
    // Two of the URLs carry a command that would create this file if Git ran it, so its absence at
    // the end shows that neither did.
    const auto pwned = dir.path() / "pwned";
    struct Case {
        std::string url;
        std::string dir;
        std::string want;
    };
    // A URL of blanks counts as empty. The form "name::rest" makes Git start a helper program of
    // that name, so it is refused with the name up to the colons, as "weird+helper::" is; a scheme
    // that is not allowed is refused up to its "://". A target that is a plain file gets the same
    // message as a folder that is not empty.
    const Case cases[] = {
        {"", fresh, error_text("invalid_argument", "clone url must not be empty")},
        {" \t", fresh, error_text("invalid_argument", "clone url must not be empty")},
        {"-uecho", fresh, error_text("invalid_argument", "Clone URL must not start with \"-\"")},
        {"--upload-pack=touch " + pwned.string(), fresh,
         error_text("invalid_argument", "Clone URL must not start with \"-\"")},
        {"ext::sh -c touch% " + pwned.string(), fresh,
         error_text("invalid_argument", "clone url transport is not allowed: ext::")},
        {"fd::3", fresh, error_text("invalid_argument", "clone url transport is not allowed: fd::")},
        {"weird+helper::x", fresh,
         error_text("invalid_argument", "clone url transport is not allowed: weird+helper::")},
        {"evil://host/repo", fresh,
         error_text("invalid_argument", "clone url transport is not allowed: evil://")},
        {origin.str(), "  ", error_text("invalid_argument", "clone target directory must not be empty")},
        {origin.str(), (dir.path() / "full").string(),
         error_text("invalid_argument", "target directory already exists and is not empty")},
        {origin.str(), (dir.path() / "file").string(),
         error_text("invalid_argument", "target directory already exists and is not empty")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(call(host, "git_clone", json{{"url", c.url}, {"dir", c.dir}})), c.want) << c.url;
    }
    EXPECT_FALSE(fs::exists(dir.path() / "fresh"));
    EXPECT_FALSE(fs::exists(pwned));
}

// The kernel would cut the folder at its NUL: the clone is refused, as init refuses it, before any
// folder is made. A URL holding one is refused as Git's run refuses such an argument, but before the
// folder too.
TEST_F(GitClone, ANulIsRefusedBeforeAnyFolderIsMade) {
    const std::string nul_path = error_text("invalid_path", "path must not contain NUL");
    struct Case {
        std::string url_tail;
        std::string dir;  // below a fresh folder
        std::string want;
    };
    // The lengths are given because a string built from the bare literal would end at its NUL:
    // "new", the NUL and "zzz" make 7, and "/clone" brings it to 13.
    const Case cases[] = {
        {"", std::string("new\0zzz", 7), nul_path},
        {"", std::string("new\0zzz/clone", 13), nul_path},
        {std::string("\0x", 2), "new/clone", error_text("invalid_argument", "argument must not contain NUL")},
    };
    for (const auto& c : cases) {
        TempDir d;
        EXPECT_EQ(error_of(call(
                      host, "git_clone",
                      json{{"url", origin.str() + c.url_tail}, {"dir", d.path().string() + "/" + c.dir}})),
                  c.want);
        // Empty means that not even "new" was made, the folder the kernel would have seen in the
        // first two cases and the parent of the target in the third.
        EXPECT_TRUE(fs::is_empty(d.path()));
    }
}

// A plain path passes the check of the transport, so here it is Git that fails. No repository is
// open at that point, so the error's "repo_id" is null.
TEST_F(GitClone, GitFailureIsClassifiedWithoutRepoId) {
    auto a =
        call(host, "git_clone",
             json{{"url", (dir.path() / "no-such-repo").string()}, {"dir", (dir.path() / "out").string()}});
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.value["code"], "git_command_failed");
    EXPECT_EQ(a.value["message"], "git clone failed");
    EXPECT_TRUE(a.value["git_stderr"].is_string());
    EXPECT_TRUE(a.value["repo_id"].is_null());
}

// A remote that stops sending ends the clone as every network run's stall does, answered as a
// time-out; the stall time is made short for the test.
TEST_F(GitClone, ARemoteThatStallsEndsAsATimeout) {
    // The 1000 milliseconds come back as "1s" in the message checked below.
    ScopedEnv limit("LARCHBOW_GIT_WAIT_LIMIT_MS", "1000");
    // OpenSSH without the account's own configuration; the run adds its stall options.
    ScopedEnv plain_ssh("GIT_SSH_COMMAND", "ssh -F /dev/null -o UserKnownHostsFile=/dev/null");
    const SilentRemote silent(std::chrono::seconds(20));
    // Both URLs use the same target. Were anything left in it after the first stall, the second
    // clone would be refused as "invalid_argument" instead of timing out.
    for (const auto& url : {silent.http_url(), silent.ssh_url()}) {
        const auto target = dir.path() / "stalled";
        auto a = call(host, "git_clone", json{{"url", url}, {"dir", target.string()}});
        ASSERT_FALSE(a.ok) << a.text;
        EXPECT_EQ(a.value["code"], "timeout") << url << ": " << a.text;
        EXPECT_EQ(a.value["message"], "git timed out after 1s without progress");
        EXPECT_TRUE(a.value["repo_id"].is_null());
    }
}

TEST(CloneRules, TransportsThatStayAllowed) {
    for (std::string url :
         {"https://example.com/r.git", "http://127.0.0.1/r", "ssh://git@host/r", "git://host/r",
          "file:///srv/r.git", "git+ssh://host/r", "git@github.com:o/r.git", "/abs/path", "relative/path",
          "./r", "../r", "C:stuff", "host.example:path/r.git"}) {
        EXPECT_FALSE(check_clone_transport(url)) << url;
    }
}

// The split works on the text of the path. A slash or "/." at the end is dropped first, so
// "/a/b/c/." gives "/a/b" and "c". Where no usable name is left, as with "/" or "/a/..", the name
// becomes "repo"; a bare "c" has an empty parent.
TEST(CloneRules, TargetIsTheLastComponentInItsParent) {
    struct Case {
        std::string dir;
        std::string parent;
        std::string name;
    };
    const Case cases[] = {
        {"/a/b/c", "/a/b", "c"}, {"/a/b/c/", "/a/b", "c"}, {"/a/b/c/.", "/a/b", "c"}, {"c", "", "c"},
        {"/c", "/", "c"},        {"/", "", "repo"},        {"/a/..", "/a", "repo"},   {"a//b", "a", "b"},
    };
    for (const auto& c : cases) {
        auto t = clone_target(c.dir);
        EXPECT_EQ(t.parent.string(), c.parent) << c.dir;
        EXPECT_EQ(t.name, c.name) << c.dir;
    }
}

// The list holds prefixes and whole keys. "larchbow." passes on its own, so that entry is a
// prefix, and the dot belongs to it: "userx" does not pass for "user.".
TEST(ConfigRules, AllowList) {
    for (std::string k :
         {"larchbow.profileId", "larchbow.", "user.name", "user.signingkey", "branch.main.remote", "lfs.url",
          "merge.tool", "pull.rebase", "core.autocrlf", "commit.gpgsign", "init.defaultBranch"}) {
        EXPECT_TRUE(is_readable_config_key(k)) << k;
    }
    // "lfs.url" is a whole key, so "lfs.url.x" is not covered by it. Case counts here although Git
    // would ignore it: "init.defaultBranch" is readable, "init.defaultbranch" is not.
    for (std::string k : {"core.editor", "User.name", "init.defaultbranch", "lfs.url.x", "userx",
                          "remote.origin.url", "core.sshCommand"}) {
        EXPECT_FALSE(is_readable_config_key(k)) << k;
    }
}

}  // namespace
}  // namespace lb
