// Git Flow through the dispatcher on real repositories: status and init, start, and finish with
// its merges, tags, conflicts, refusals and repeated runs.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/git/merge/merge_support.h"
#include "tests/support/headless_program.h"
#include "tests/support/scoped_env.h"

namespace lb {
namespace {

using namespace merge_test;

// Each test builds a throwaway repository with FlowSession, sends it git_flow_* requests and then
// asks Git directly about branches, parents, tags and files, so an answer of ok is not taken as
// proof. Refusals are checked by their exact text, and often by comparing the refs from before and
// after the request. These defaults are shared by the tests: they are what a session is
// initialised with and what status reports for a fresh repository. Their empty version_tag means
// that a release named 1.0 is tagged plain 1.0.
const json kDefaults{{"master", "main"},     {"develop", "develop"}, {"feature", "feature/"},
                     {"release", "release/"}, {"hotfix", "hotfix/"},  {"version_tag", ""}};

// A session on a repository with one commit on main, where f.txt holds "base"; the conflict tests
// change that line on two sides. The commit comes before the init because develop is made at
// main's tip, which has to exist. Pass false to get a repository without any Git Flow setting. The
// init leaves main checked out.
struct FlowSession : RepoSession {
    explicit FlowSession(bool init = true) {
        repo.commit_file("f.txt", "base\n", "base");
        if (init) ok("git_flow_init", {{"config", kDefaults}});
    }
    // The branch checked out, or "HEAD" when detached. Not shortened the way Git shortens a name
    // that a tag shares.
    std::string head_branch() const {
        // With -q, symbolic-ref fails silently on a detached HEAD, so the exit code decides. The
        // 11 dropped below is the length of "refs/heads/": refs/heads/feature/login gives
        // feature/login.
        const auto ref = repo.git_result({"symbolic-ref", "-q", "HEAD"});
        const std::string name = trim_nl(ref.out);
        return ref.exit_code == 0 && name.starts_with("refs/heads/") ? name.substr(11) : "HEAD";
    }
    // The parents of `rev`, first parent first.
    std::vector<std::string> parents(const std::string& rev) const {
        // The line reads "commit parent1 parent2". The scan starts at the first space, which skips
        // the commit itself, so a root commit gives an empty list and a merge of two branches
        // gives two entries.
        const std::string line = trim_nl(repo.git({"rev-list", "--parents", "-n", "1", rev}));
        std::vector<std::string> out;
        std::size_t start = line.find(' ');
        while (start != std::string::npos) {
            const auto next = line.find(' ', start + 1);
            // For the last parent there is no further space, and npos as the count takes the rest
            // of the line.
            out.push_back(line.substr(start + 1, next == std::string::npos ? next : next - start - 1));
            start = next;
        }
        return out;
    }
    bool has_branch(const std::string& b) const {
        // The full ref name keeps a tag of the same name from passing for the branch.
        return repo.git_result({"rev-parse", "--verify", "-q", "refs/heads/" + b}).exit_code == 0;
    }
};

TEST(FlowConfig, StatusGuessesTheMainBranchAndInitWritesSixKeys) {
    FlowSession s(false);
    EXPECT_EQ(s.ok("git_flow_status"), (json{{"repo_id", s.repo_id}, {"initialized", false}, {"config", kDefaults}}));
    // The suggested main branch follows the branches that exist: once main is renamed, status
    // offers master.
    s.repo.git({"branch", "-m", "main", "master"});
    EXPECT_EQ(s.ok("git_flow_status")["config"]["master"], "master");
    s.repo.git({"branch", "-m", "master", "main"});
    s.repo.git({"config", "gitflow.branch.master", "trunk"});
    EXPECT_EQ(s.ok("git_flow_status")["config"]["master"], "main");  // one key alone initialises nothing

    const auto refused = [&](json config, const std::string& message) {
        // Every other key keeps its valid default, so the refusal can come just from the one value
        // that the caller overrides.
        json c = kDefaults;
        c.update(config);
        expect_error(s.call("git_flow_init", {{"config", c}}), {"invalid_argument", message, std::nullopt, s.repo_id});
    };
    refused({{"develop", "main"}}, "main and develop must be different branches");
    refused({{"develop", "-x"}}, "invalid branch name: -x");
    refused({{"develop", "a..b"}}, "invalid branch name: a..b");
    // In Git's revision syntax @{-1} means the branch checked out before this one. As a branch
    // name in the settings it is refused like any other malformed name.
    refused({{"develop", "@{-1}"}}, "invalid branch name: @{-1}");
    refused({{"feature", "fea ture/"}}, "invalid prefix: fea ture/");
    refused({{"release", "-r/"}}, "invalid prefix: -r/");
    // The newline comes back in the message, which shows that the prefix is judged as sent and not
    // trimmed into a valid "v".
    refused({{"version_tag", "v\n"}}, "invalid prefix: v\n");
    refused({{"master", "nope"}}, "branch nope does not exist");
    // None of the refused requests got as far as making develop, the branch that a successful init
    // creates.
    EXPECT_FALSE(s.has_branch("develop"));

    const std::string tip = s.rev("main");
    json c = kDefaults;
    // An empty prefix is a valid setting, and it must survive as a written key rather than turn
    // back into the default "feature/".
    c["feature"] = "";
    c["version_tag"] = "v";
    s.ok("git_flow_init", {{"config", c}});
    // The init makes develop at main's tip but doesn't switch to it.
    EXPECT_EQ(s.rev("develop"), tip);
    EXPECT_EQ(s.head_branch(), "main");
    EXPECT_EQ(s.ok("git_flow_status"), (json{{"repo_id", s.repo_id}, {"initialized", true}, {"config", c}}));
    // For a key set to the empty string Git prints just the line end. A key that was not written
    // would print nothing at all.
    EXPECT_EQ(s.repo.git({"config", "--local", "--get", "gitflow.prefix.feature"}), "\n");
}

TEST(FlowBranches, StartAndFinishEachKind) {
    FlowSession s;
    const json ok{{"repo_id", s.repo_id}, {"ok", true}};
    // Feature: from develop, merged back with a merge commit, then deleted.
    // The name as sent: with blanks around it, it makes no branch.
    EXPECT_EQ(s.err("git_flow_start", {{"kind", "feature"}, {"name", "  login "}})["message"],
              "invalid branch name: feature/  login ");
    EXPECT_EQ(s.ok("git_flow_start", {{"kind", "feature"}, {"name", "login"}}), ok);
    EXPECT_EQ(s.head_branch(), "feature/login");
    s.repo.commit_file("login.txt", "login\n", "login");
    const std::string feature_tip = s.rev("HEAD");
    EXPECT_EQ(s.ok("git_flow_finish", {{"kind", "feature"}, {"name", "login"}}), ok);
    EXPECT_EQ(s.head_branch(), "develop");
    // Develop has not moved since the feature began, so Git could simply have moved it forward,
    // which would leave a tip with one parent. Two parents show that a merge commit was made all
    // the same.
    EXPECT_EQ(s.parents("develop").size(), 2u);
    EXPECT_EQ(s.parents("develop")[1], feature_tip);
    EXPECT_EQ(trim_nl(s.repo.git({"log", "-1", "--format=%s", "develop"})),
              "Merge branch 'feature/login' into develop");
    EXPECT_FALSE(s.has_branch("feature/login"));

    // Release: into main (tagged) and develop.
    s.ok("git_flow_start", {{"kind", "release"}, {"name", "1.0"}});
    s.repo.commit_file("version.txt", "1.0\n", "bump");
    // A message of blanks alone counts as none, and the tag's own name takes its place, as the
    // subject read below shows.
    s.ok("git_flow_finish", {{"kind", "release"}, {"name", "1.0"}, {"tag_message", "  "}});
    EXPECT_EQ(s.head_branch(), "develop");
    // An annotated tag is an object of type "tag"; a lightweight one would answer "commit" here.
    EXPECT_EQ(trim_nl(s.repo.git({"cat-file", "-t", "refs/tags/1.0"})), "tag");
    EXPECT_EQ(s.rev("1.0^{commit}"), s.rev("main"));
    EXPECT_EQ(trim_nl(s.repo.git({"tag", "-l", "--format=%(contents:subject)", "1.0"})), "1.0");
    EXPECT_EQ(s.parents("main").size(), 2u);
    EXPECT_EQ(s.parents("develop").size(), 2u);
    EXPECT_FALSE(s.has_branch("release/1.0"));

    // Hotfix: from main; kept when asked.
    s.ok("git_flow_start", {{"kind", "hotfix"}, {"name", "1.0.1"}});
    // By now main and develop have different merge commits at their tips, so this tells a start
    // from main apart from one from develop.
    EXPECT_EQ(s.rev("HEAD"), s.rev("main"));
    s.repo.commit_file("fix.txt", "fix\n", "fix");
    // The requests above leave delete_branch out and their branches are gone, so deletion is the
    // default and keeping the branch has to be asked for.
    s.ok("git_flow_finish",
         {{"kind", "hotfix"}, {"name", "1.0.1"}, {"tag_message", " Fixed\u00a0 "}, {"delete_branch", false}});
    // As Git's cleanup of the message as sent leaves it: blanks go from the line's end alone, and
    // the no-break space stays.
    EXPECT_EQ(trim_nl(s.repo.git({"tag", "-l", "--format=%(contents:subject)", "1.0.1"})), " Fixed\u00a0");
    EXPECT_TRUE(s.has_branch("hotfix/1.0.1"));
    EXPECT_EQ(s.repo.read("fix.txt"), "fix\n");
}

// The tag's message is Git's to take whole: one that holds a NUL, or one longer than a program's
// argument may be, is the tag's message, and the finish goes on to its end rather than stopping
// after the merge into the main branch.
TEST(FlowBranches, AReleaseTagTakesAnyMessageWhole) {
    // 200 << 10 is 204,800 characters, more than the 131,072 bytes that Linux takes for a single
    // program argument.
    const std::string long_text(std::size_t{200} << 10, 'm');
    // The NUL case gives its length, 13 (7 for "Release", 1 for the NUL, 5 for "notes"); built
    // from the literal alone, the string would end at the NUL and the case would test an ordinary
    // message.
    const struct {
        const char* what;
        std::string message;
    } kCases[] = {{"a NUL", std::string("Release\0notes", 13)}, {"a long message", "Release " + long_text}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        FlowSession s;
        s.ok("git_flow_start", {{"kind", "release"}, {"name", "2.0"}});
        s.repo.commit_file("version.txt", "2.0\n", "bump");
        const std::string release_tip = s.rev("HEAD");
        EXPECT_EQ(s.ok("git_flow_finish", {{"kind", "release"}, {"name", "2.0"}, {"tag_message", c.message}}),
                  (json{{"repo_id", s.repo_id}, {"ok", true}}));
        EXPECT_EQ(s.head_branch(), "develop");
        EXPECT_EQ(s.rev("2.0^{commit}"), s.rev("main"));
        EXPECT_EQ(s.parents("develop").size(), 2u);
        EXPECT_EQ(s.parents("develop")[1], release_tip);
        EXPECT_FALSE(s.has_branch("release/2.0"));
        // This prints the tag object raw: header lines, a blank line, then the message. Searching
        // for the message between that blank line and a line end catches a cut at either side, and
        // a failure prints just the first 300 characters.
        const std::string tag = s.repo.git({"cat-file", "tag", "refs/tags/2.0"});
        EXPECT_NE(tag.find("\n\n" + c.message + "\n"), std::string::npos) << tag.substr(0, 300);
    }
}

TEST(FlowBranches, Refusals) {
    FlowSession uninitialised(false);
    expect_error(uninitialised.call("git_flow_start", {{"kind", "feature"}, {"name", "x"}}),
                 {"invalid_argument", "Git Flow is not initialized", std::nullopt, uninitialised.repo_id});
    // This repository is uninitialised too, yet the complaint is about the name's leading dash:
    // that check comes ahead of the one for initialisation. The expected error names no
    // repository.
    expect_error(
        uninitialised.call("git_flow_finish", {{"repo_id", "nope"}, {"kind", "feature"}, {"name", "-x"}}),
        {"invalid_argument", "Name must not start with \"-\""});

    FlowSession s;
    // A name of blanks alone is reported as an empty one, with just the prefix in the message,
    // whereas blanks around a real name are echoed whole.
    expect_error(s.call("git_flow_start", {{"kind", "feature"}, {"name", "   "}}),
                 {"invalid_argument", "invalid branch name: feature/", std::nullopt, s.repo_id});
    expect_error(s.call("git_flow_start", {{"kind", "feature"}, {"name", "a..b"}}),
                 {"invalid_argument", "invalid branch name: feature/a..b", std::nullopt, s.repo_id});
    expect_error(s.call("git_flow_finish", {{"kind", "feature"}, {"name", "none"}}),
                 {"invalid_argument", "branch feature/none does not exist", std::nullopt, s.repo_id});
    s.ok("git_flow_start", {{"kind", "feature"}, {"name", "x"}});
    auto again = s.err("git_flow_start", {{"kind", "feature"}, {"name", "x"}});
    // The second start is turned down by Git, not by a check of the settings or the name, so the
    // reason is looked for in git_stderr and not in the message.
    EXPECT_NE(again["git_stderr"].get<std::string>().find("already exists"), std::string::npos) << again.dump();
    // A changed tracked file blocks a finish. The untracked file written further down doesn't, as
    // long as no merge needs its path.
    s.repo.write("f.txt", "changed\n");
    expect_error(s.call("git_flow_finish", {{"kind", "feature"}, {"name", "x"}}),
                 {"invalid_argument", "commit or stash your changes before finishing", std::nullopt, s.repo_id});
    s.repo.git({"checkout", "--", "f.txt"});
    s.repo.write("untracked.txt", "fine\n");
    s.ok("git_flow_finish", {{"kind", "feature"}, {"name", "x"}});

    s.ok("git_flow_start", {{"kind", "release"}, {"name", "bad"}});
    // The prefix and the name together make "v..bad", and Git forbids ".." in a ref name. The
    // prefix is written with Git because init would have refused a bad one. Main staying put shows
    // that the tag's name is checked before the merge.
    s.repo.git({"config", "gitflow.prefix.versiontag", "v.."});
    const std::string main_before = s.rev("main");
    expect_error(s.call("git_flow_finish", {{"kind", "release"}, {"name", "bad"}}),
                 {"invalid_argument", "invalid tag name", std::nullopt, s.repo_id});
    EXPECT_EQ(s.rev("main"), main_before);
}

// The configuration's branch names are read as written: a develop branch whose name ends in a
// no-break space is never taken for the branch without it.
TEST(FlowConfig, BranchNamesAreReadAsWritten) {
    FlowSession s(false);
    // C2 A0 is the UTF-8 form of the no-break space, which trimming code that knows Unicode blanks
    // would take off.
    const std::string develop = "dev\xC2\xA0";
    s.repo.git({"config", "gitflow.branch.master", "main"});
    s.repo.git({"config", "gitflow.branch.develop", develop});
    s.repo.git({"config", "gitflow.prefix.feature", "feature/\xC2\xA0"});
    s.repo.commit_file("g.txt", "on main\n", "main only");
    // The decoy: a real branch with the trimmed name. It sits one commit behind main, on "base",
    // so if it were taken for develop the start below would succeed instead of being refused.
    s.repo.git({"branch", "dev", "HEAD~1"});
    const auto status = s.ok("git_flow_status");
    // Three keys are set and the release, hotfix and version-tag prefixes are not, yet this counts
    // as initialised; the test of status above shows that the main branch's key alone doesn't.
    EXPECT_EQ(status["initialized"], true);
    EXPECT_EQ(status["config"]["develop"], develop);
    EXPECT_EQ(status["config"]["feature"], "feature/\xC2\xA0");

    // Finishing and starting from that develop branch are refused; "dev" is no base of theirs.
    const auto dev = s.rev("dev");
    expect_error(s.call("git_flow_start", {{"kind", "feature"}, {"name", "x"}}),
                 {"invalid_argument", "branch " + develop + " does not exist", std::nullopt, s.repo_id});
    EXPECT_FALSE(s.has_branch("feature/x"));
    EXPECT_FALSE(s.has_branch("feature/\xC2\xA0x"));
    EXPECT_EQ(s.rev("dev"), dev);
    EXPECT_EQ(s.head_branch(), "main");
    // A hotfix begins at main, so the missing develop branch doesn't stop its start. Its prefix
    // was never written, and the default "hotfix/" fills in.
    s.ok("git_flow_start", {{"kind", "hotfix"}, {"name", "h"}});
    EXPECT_TRUE(s.has_branch("hotfix/h"));
}

// A setting Git could not read is no setting left out: a release finished while the version-tag
// prefix can't be read would be tagged without it, and the status would show the default.
TEST(FlowConfig, ASettingGitFailsToReadIsAnErrorNotItsDefault) {
    FlowSession s;
    s.repo.git({"config", "gitflow.prefix.versiontag", "v"});
    s.ok("git_flow_start", {{"kind", "release"}, {"name", "7.0"}});
    s.repo.commit_file("r.txt", "r\n", "release");
    // Taken with the real Git before the program starts; the same listing at the end shows that
    // the failed finish moved no branch and made no tag.
    const std::string before = s.repo.git({"for-each-ref", "--format=%(refname) %(objectname)"});
    test::TempDir dir;
    const std::filesystem::path script = dir.path() / "git";
    std::ofstream(script)
        << "#!/bin/sh\n"
        << "for a; do [ \"$a\" = gitflow.prefix.versiontag ] && { echo 'fatal: cut short' >&2; "
           "exit 128; }; done\n"
        << "exec '" << test::real_git() << "' \"$@\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::optional<test::HeadlessProgram> program;
    {
        // The variable is needed just while the program starts, hence the inner block. The
        // optional is declared outside it so that the program lives on for the requests below.
        test::ScopedEnv git_path("LARCHBOW_GIT_PATH", script.string());
        program.emplace();
    }
    const std::string id = program->open_repo(s.repo.path().string());
    for (const char* cmd : {"git_flow_status", "git_flow_finish"}) {
        SCOPED_TRACE(cmd);
        json req{{"repo_id", id}};
        // Status needs no more than the repository, but finish must name an existing release, or
        // it would be refused for another reason than the unreadable setting.
        if (std::string_view(cmd) == "git_flow_finish") req.update({{"kind", "release"}, {"name", "7.0"}});
        const json answer = program->call_req(cmd, req);
        ASSERT_TRUE(answer.contains("err")) << answer.dump();
        // The "err" value is itself JSON text inside a string, so it takes a second parse.
        EXPECT_EQ(json::parse(answer["err"].get<std::string>())["git_stderr"], "fatal: cut short\n");
    }
    EXPECT_EQ(s.repo.git({"for-each-ref", "--format=%(refname) %(objectname)"}), before);
}

TEST(FlowBranches, ReleaseConflictFinishesAfterTheUserCommits) {
    FlowSession s;
    s.ok("git_flow_start", {{"kind", "release"}, {"name", "2.0"}});
    s.repo.commit_file("f.txt", "release\n", "release change");
    s.repo.git({"checkout", "-q", "main"});
    s.repo.commit_file("f.txt", "main\n", "main change");
    // The finish is asked for from the release branch and has to switch to main by itself, which
    // is where the conflict leaves the user.
    s.repo.git({"checkout", "-q", "release/2.0"});

    expect_error(s.call("git_flow_finish", {{"kind", "release"}, {"name", "2.0"}}),
                 {"git_command_failed",
                  "merging release/2.0 into main stopped on conflicts; resolve them, commit, then finish again",
                  std::nullopt, s.repo_id});
    EXPECT_EQ(s.head_branch(), "main");
    // Git keeps MERGE_HEAD while a merge waits for its commit, so the merge is left open for the
    // user and not rolled back. The tag must not exist yet, as there is no merge commit to put it
    // on.
    EXPECT_TRUE(fs::exists(s.repo.path() / ".git" / "MERGE_HEAD"));
    EXPECT_EQ(s.repo.git_result({"rev-parse", "-q", "--verify", "refs/tags/2.0"}).exit_code, 1);

    s.repo.write("f.txt", "resolved\n");
    // Committing with MERGE_HEAD present concludes the merge: -a stages the resolved file and
    // --no-edit keeps the message that Git prepared.
    s.repo.git({"commit", "-q", "-a", "--no-edit"});
    const std::string merged = s.rev("main");
    s.ok("git_flow_finish", {{"kind", "release"}, {"name", "2.0"}});
    // The second finish finds the release already in main and merges nothing there. It goes on
    // from the user's own commit, which gets the tag.
    EXPECT_EQ(s.rev("main"), merged);
    EXPECT_EQ(s.rev("2.0^{commit}"), merged);
    EXPECT_EQ(test::lines(s.repo.git({"tag", "-l"})), (std::vector<std::string>{"2.0"}));
    EXPECT_EQ(s.head_branch(), "develop");
    EXPECT_FALSE(s.has_branch("release/2.0"));
}

TEST(FlowBranches, TagOnAnotherCommitIsRefusedBeforeAnyMerge) {
    FlowSession s;
    s.ok("git_flow_start", {{"kind", "release"}, {"name", "3.0"}});
    s.repo.commit_file("r.txt", "r\n", "release");
    // The tag sits on the release's first commit and the release then moves on, so it names
    // neither main's tip nor the merge that the finish would make.
    s.repo.git({"tag", "3.0", "HEAD"});
    s.repo.commit_file("r2.txt", "r\n", "more");
    const std::string main_before = s.rev("main");
    auto e = s.err("git_flow_finish", {{"kind", "release"}, {"name", "3.0"}});
    EXPECT_EQ(e["code"], "invalid_argument");
    EXPECT_EQ(e["message"], "tag 3.0 already exists on another commit than main's merge of release/3.0");
    EXPECT_EQ(s.rev("main"), main_before);
    EXPECT_EQ(s.head_branch(), "release/3.0");
}

// Every reference with what it names, the branch checked out and whether a merge is in progress:
// what a finish that refuses must leave as it found it.
std::string repo_state(const FlowSession& s) {
    // The ref listing ends with a line end, so HEAD gets a line of its own. A detached HEAD shows
    // as "HEAD" without its commit; a move from one detached commit to another would not show up
    // here.
    return s.repo.git({"for-each-ref", "--format=%(refname) %(objectname)"}) + "HEAD " + s.head_branch() +
           (fs::exists(s.repo.path() / ".git" / "MERGE_HEAD") ? " merging" : "");
}

// What Git says of the worktree that has `branch` checked out.
std::string worktree_of(const FlowSession& s, const std::string& branch) {
    // Git gives an empty path when no worktree has the branch checked out. Taking the path from
    // Git also gives it in Git's own spelling, which can differ from the temporary folder's.
    return trim_nl(s.repo.git({"for-each-ref", "--format=%(worktreepath)", "refs/heads/" + branch}));
}

// The path of the `index`th worktree as Git lists it (0: the main one).
std::string listed_worktree(const FlowSession& s, std::size_t index) {
    // Serves the cases where the branch is not what the worktree's HEAD points to, as in a rebase
    // or a bisect, so that worktree_of has nothing to find.
    std::vector<std::string> paths;
    for (const auto& line : test::lines(s.repo.git({"worktree", "list", "--porcelain"}))) {
        // Each entry opens with a line "worktree" and its path; 9 is the length of that word with
        // its space. The other lines describe the entry and are skipped.
        if (line.starts_with("worktree ")) paths.push_back(line.substr(9));
    }
    return index < paths.size() ? paths[index] : std::string();
}

// Stops a rebase of the branch checked out in `dir` on its last commit, which leaves HEAD detached.
void stop_a_rebase(const fs::path& dir) {
    // The extra commit gives the rebase one commit to replay whatever the branch held. After it,
    // --exec runs "false", whose failure stops the rebase without any conflict. The exit code is
    // checked because a rebase that ran through would leave the case nothing to test.
    test::run(dir, {"git", "commit", "-q", "--allow-empty", "-m", "to rebase"});
    EXPECT_NE(test::run(dir, {"git", "rebase", "-q", "--exec", "false", "HEAD~1"}).exit_code, 0);
}

// A finish that would stop after it has merged, tagged or rebased something refuses before its
// first change instead, as often as it is asked; once the cause is gone it completes.
TEST(FlowBranches, AFinishThatCantCompleteRefusesBeforeChangingAnything) {
    // The block step runs once the branch is started and has two commits, and returns the exact
    // refusal to expect. The clear step must undo enough for the same request to succeed
    // afterwards.
    struct Case {
        const char* name;
        const char* kind;
        bool rebase;
        // Makes the repository one the finish can't complete in; gives the refusal's text.
        std::function<std::string(FlowSession&)> block;
        std::function<void(FlowSession&)> clear;
    };
    test::TempDir elsewhere;
    // The cases share this path, one after the other, so a case that adds a worktree here has to
    // remove it in its clear step; otherwise the next one could not add its own. It outlives the
    // lambdas, which hold it by reference.
    const auto other_worktree = elsewhere.path() / "wt";
    const Case cases[] = {
        {"the tag on main's tip, the release moved on since", "release", false,
         [](FlowSession& s) {
             // Right now the tag is on main's tip, but the finish would move main on to a merge
             // commit and leave the tag behind.
             s.repo.git({"tag", "-a", "-m", "4.0", "4.0", "main"});
             return std::string("tag 4.0 already exists on another commit than main's merge of release/4.0");
         },
         [](FlowSession& s) {
             s.repo.git({"tag", "-d", "4.0"});
         }},
        {"the tag names a file, not a commit", "release", false,
         [](FlowSession& s) {
             // main:f.txt is the file's content, a blob. Such a tag can't be peeled to a commit,
             // so it has to be handled as a tag on something else and not as a missing one.
             s.repo.git({"tag", "4.0", trim_nl(s.repo.git({"rev-parse", "main:f.txt"}))});
             return std::string("tag 4.0 already exists on another commit than main's merge of release/4.0");
         },
         [](FlowSession& s) {
             s.repo.git({"tag", "-d", "4.0"});
         }},
        {"a tag inside the tag's name", "release", false,
         [](FlowSession& s) {
             // Ref names nest like paths: with 4.0/rc1 there, 4.0 is a folder and can't be a tag
             // as well.
             s.repo.git({"tag", "4.0/rc1", "develop"});
             return std::string("tag 4.0 can't be made while tag 4.0/rc1 exists");
         },
         [](FlowSession& s) {
             s.repo.git({"tag", "-d", "4.0/rc1"});
         }},
        {"a tag where the tag's name needs a folder", "hotfix", false,
         [](FlowSession& s) {
             // The same clash the other way round: the tag would be v/4.0, which needs a folder
             // where the tag v already is. Clearing deletes that tag but keeps the prefix, so the
             // finish then makes v/4.0.
             s.repo.git({"config", "gitflow.prefix.versiontag", "v/"});
             s.repo.git({"tag", "v", "develop"});
             return std::string("tag v/4.0 can't be made while tag v exists");
         },
         [](FlowSession& s) {
             s.repo.git({"tag", "-d", "v"});
         }},
        {"develop checked out in another worktree", "release", false,
         [&](FlowSession& s) {
             // Git lets a branch be checked out in one worktree at a time, so the finish could not
             // switch to develop after it had merged into main and tagged.
             s.repo.git({"worktree", "add", "-q", other_worktree.string(), "develop"});
             return "branch develop is checked out in the worktree at " + worktree_of(s, "develop") +
                    "; switch that worktree to another branch before finishing";
         },
         [&](FlowSession& s) {
             s.repo.git({"worktree", "remove", other_worktree.string()});
         }},
        {"develop checked out elsewhere, a feature rebased onto it", "feature", true,
         [&](FlowSession& s) {
             s.repo.git({"worktree", "add", "-q", other_worktree.string(), "develop"});
             // Moves develop on, so that the feature would really have to be rebased; on an
             // unmoved develop there would be nothing to replay.
             test::run(other_worktree, {"git", "commit", "-q", "--allow-empty", "-m", "develop moves on"});
             return "branch develop is checked out in the worktree at " + worktree_of(s, "develop") +
                    "; switch that worktree to another branch before finishing";
         },
         [&](FlowSession& s) {
             s.repo.git({"worktree", "remove", other_worktree.string()});
         }},
        {"the finished branch checked out in another worktree", "hotfix", false,
         [&](FlowSession& s) {
             // The branch has to be left here first, as Git won't check it out in a second
             // worktree while this one has it.
             s.repo.git({"checkout", "-q", "develop"});
             s.repo.git({"worktree", "add", "-q", other_worktree.string(), "hotfix/4.0"});
             return "branch hotfix/4.0 is checked out in the worktree at " + worktree_of(s, "hotfix/4.0") +
                    "; switch that worktree to another branch before finishing";
         },
         [&](FlowSession& s) {
             s.repo.git({"worktree", "remove", other_worktree.string()});
         }},
        {"develop being rebased in another worktree", "release", false,
         [&](FlowSession& s) {
             s.repo.git({"worktree", "add", "-q", other_worktree.string(), "develop"});
             // HEAD is now detached in that worktree, so no worktree shows develop as checked out,
             // though the rebase will still write it when it ends.
             stop_a_rebase(other_worktree);
             return "branch develop is being rebased in the worktree at " + listed_worktree(s, 1) +
                    "; continue or abort that rebase before finishing";
         },
         [&](FlowSession& s) {
             test::run(other_worktree, {"git", "rebase", "--abort"});
             s.repo.git({"worktree", "remove", other_worktree.string()});
         }},
        {"develop being rebased in this worktree", "feature", false,
         [](FlowSession& s) {
             s.repo.git({"checkout", "-q", "develop"});
             // The rebase stops in the repository's own worktree this time, which Git lists first,
             // hence index 0 in the message.
             stop_a_rebase(s.repo.path());
             return "branch develop is being rebased in the worktree at " + listed_worktree(s, 0) +
                    "; continue or abort that rebase before finishing";
         },
         [](FlowSession& s) {
             s.repo.git({"rebase", "--abort"});
         }},
        {"main being bisected in another worktree", "hotfix", false,
         [&](FlowSession& s) {
             s.repo.git({"checkout", "-q", "develop"});
             s.repo.git({"worktree", "add", "-q", other_worktree.string(), "main"});
             test::run(other_worktree, {"git", "commit", "-q", "--allow-empty", "-m", "one"});
             test::run(other_worktree, {"git", "commit", "-q", "--allow-empty", "-m", "two"});
             // HEAD is marked bad and HEAD~2 good, which leaves HEAD~1 to test: the bisect checks
             // that commit out and detaches HEAD. The two empty commits exist to give it that
             // range; the feature case below uses the branch's own two.
             test::run(other_worktree, {"git", "bisect", "start", "HEAD", "HEAD~2"});
             return "branch main is being bisected in the worktree at " + listed_worktree(s, 1) +
                    "; end that bisect before finishing";
         },
         [&](FlowSession& s) {
             test::run(other_worktree, {"git", "bisect", "reset"});
             s.repo.git({"worktree", "remove", other_worktree.string()});
         }},
        {"the finished branch being bisected in another worktree", "feature", false,
         [&](FlowSession& s) {
             s.repo.git({"checkout", "-q", "develop"});
             s.repo.git({"worktree", "add", "-q", other_worktree.string(), "feature/4.0"});
             test::run(other_worktree, {"git", "bisect", "start", "HEAD", "HEAD~2"});
             return "branch feature/4.0 is being bisected in the worktree at " + listed_worktree(s, 1) +
                    "; end that bisect before finishing";
         },
         [&](FlowSession& s) {
             test::run(other_worktree, {"git", "bisect", "reset"});
             s.repo.git({"worktree", "remove", other_worktree.string()});
         }},
        {"the finished branch in a stopped rebase --apply in another worktree", "feature", false,
         [&](FlowSession& s) {
             s.repo.git({"checkout", "-q", "develop"});
             // Starts detached, so that the worktree holds no branch of its own; the rebase below
             // is what brings feature/4.0 in.
             s.repo.git({"worktree", "add", "-q", "--detach", other_worktree.string(), "develop"});
             std::ofstream(other_worktree / "r.txt") << "clash\n";
             test::git_in(other_worktree, {"add", "r.txt"});
             test::git_in(other_worktree, {"commit", "-q", "-m", "clash"});
             // Replays the feature, whose first commit adds r.txt, onto a commit that adds r.txt
             // with other content, so it stops on a conflict. With --apply Git keeps its state in
             // another folder than for the default kind of rebase, so the finish has to look in
             // both.
             EXPECT_NE(test::run(other_worktree, {"git", "rebase", "--apply", "-q", "HEAD", "feature/4.0"})
                           .exit_code,
                       0);
             return "branch feature/4.0 is being rebased in the worktree at " + listed_worktree(s, 1) +
                    "; continue or abort that rebase before finishing";
         },
         [&](FlowSession& s) {
             test::run(other_worktree, {"git", "rebase", "--abort"});
             s.repo.git({"worktree", "remove", other_worktree.string()});
         }},
        {"the finished branch listed in another worktree's stopped rebase --update-refs", "feature", false,
         [&](FlowSession& s) {
             s.repo.git({"checkout", "-q", "develop"});
             // The worktree sits detached on the feature's tip and gets one commit above it.
             // HEAD~2 puts both that commit and the feature's last one into the rebase, and
             // --update-refs then notes feature/4.0 as a branch to move at the end, though it is
             // not the one being rebased.
             s.repo.git({"worktree", "add", "-q", "--detach", other_worktree.string(), "feature/4.0"});
             test::run(other_worktree, {"git", "commit", "-q", "--allow-empty", "-m", "above the branch"});
             EXPECT_NE(test::run(other_worktree,
                                 {"git", "rebase", "-q", "--update-refs", "--exec", "false", "HEAD~2"})
                           .exit_code,
                       0);
             return "branch feature/4.0 is being rebased in the worktree at " + listed_worktree(s, 1) +
                    "; continue or abort that rebase before finishing";
         },
         [&](FlowSession& s) {
             test::run(other_worktree, {"git", "rebase", "--abort"});
             s.repo.git({"worktree", "remove", other_worktree.string()});
         }},
        {"the finished branch's rebase left stopped in a worktree since switched to another branch",
         "feature", false,
         [&](FlowSession& s) {
             s.repo.git({"checkout", "-q", "develop"});
             s.repo.git({"worktree", "add", "-q", other_worktree.string(), "feature/4.0"});
             stop_a_rebase(other_worktree);
             // Switching away leaves the stopped rebase's state in place, so HEAD, now on a branch
             // called elsewhere, says nothing about feature/4.0. Removing the worktree is enough
             // to clear it, as that state belongs to the worktree.
             test::git_in(other_worktree, {"checkout", "-q", "-b", "elsewhere"});
             return "branch feature/4.0 is being rebased in the worktree at " + listed_worktree(s, 1) +
                    "; continue or abort that rebase before finishing";
         },
         [&](FlowSession& s) {
             s.repo.git({"worktree", "remove", other_worktree.string()});
         }},
        {"the finished feature is the development branch", "feature", false,
         [](FlowSession& s) {
             // With develop set to the feature itself, the finish would end by deleting the
             // development branch. The next case does the same with a release and the main branch.
             s.repo.git({"config", "gitflow.branch.develop", "feature/4.0"});
             return std::string(
                 "branch feature/4.0 is the development branch; finish without deleting the branch");
         },
         [](FlowSession& s) {
             s.repo.git({"config", "gitflow.branch.develop", "develop"});
         }},
        {"the finished release is the main branch", "release", false,
         [](FlowSession& s) {
             s.repo.git({"config", "gitflow.branch.master", "release/4.0"});
             return std::string("branch release/4.0 is the main branch; finish without deleting the branch");
         },
         [](FlowSession& s) {
             s.repo.git({"config", "gitflow.branch.master", "main"});
         }},
        {"a feature rebased onto a develop that moved on, its upstream lacking the rebased commits",
         "feature", true,
         [](FlowSession& s) {
             // The local branch pushed plays the upstream and stays on the commits as they are
             // now. Develop then moves on, so the rebase would give the feature new commits that
             // pushed doesn't have.
             s.repo.git({"branch", "-q", "pushed", "feature/4.0"});
             s.repo.git({"branch", "-q", "--set-upstream-to=pushed", "feature/4.0"});
             s.repo.git({"checkout", "-q", "develop"});
             s.repo.commit_file("d.txt", "d\n", "develop moves on");
             return std::string(
                 "rebasing branch feature/4.0 onto develop gives it commits that its upstream pushed lacks; "
                 "finish without deleting the branch, push them, then finish again");
         },
         [](FlowSession& s) {
             s.repo.git({"branch", "-q", "--unset-upstream", "feature/4.0"});
         }},
        {"a feature rebased past its merge of another line, its upstream lacking the rebased commits",
         "feature", true,
         [](FlowSession& s) {
             // Develop stays where it is here, so comparing it with the feature's start would
             // suggest a rebase with nothing to do. But a plain rebase leaves merge commits out
             // and lays both lines in one row, which makes new commits that the upstream lacks.
             s.repo.git({"checkout", "-q", "-b", "line", "develop"});
             s.repo.commit_file("line.txt", "line\n", "another line");
             s.repo.git({"checkout", "-q", "feature/4.0"});
             s.repo.git({"merge", "-q", "--no-ff", "-m", "takes the line in", "line"});
             s.repo.git({"branch", "-q", "pushed", "feature/4.0"});
             s.repo.git({"branch", "-q", "--set-upstream-to=pushed", "feature/4.0"});
             return std::string(
                 "rebasing branch feature/4.0 onto develop gives it commits that its upstream pushed lacks; "
                 "finish without deleting the branch, push them, then finish again");
         },
         [](FlowSession& s) {
             s.repo.git({"branch", "-q", "--unset-upstream", "feature/4.0"});
         }},
        {"the finished branch ahead of its upstream", "feature", false,
         [](FlowSession& s) {
             // Nothing is ever fetched: the URL leads nowhere and the remote-tracking ref is
             // written by hand, one commit behind the branch. The fetch setting is there so that
             // Git can map the upstream to that ref. Clearing moves the ref to the tip, as a push
             // would.
             s.repo.git({"config", "remote.origin.url", "/nowhere"});
             s.repo.git({"config", "remote.origin.fetch", "+refs/heads/*:refs/remotes/origin/*"});
             s.repo.git({"update-ref", "refs/remotes/origin/feature/4.0", "feature/4.0~1"});
             s.repo.git({"branch", "-q", "--set-upstream-to=origin/feature/4.0", "feature/4.0"});
             return std::string(
                 "branch feature/4.0 has commits that its upstream origin/feature/4.0 lacks; push "
                 "them, or finish without deleting the branch");
         },
         [](FlowSession& s) {
             s.repo.git({"update-ref", "refs/remotes/origin/feature/4.0", "feature/4.0"});
         }},
        {"the finished feature's upstream a local branch lacking its commits", "feature", false,
         [](FlowSession& s) {
             // A feature's finish merges into develop and never into main, so this upstream would
             // still lack the commits at the time of the deletion.
             s.repo.git({"branch", "-q", "--set-upstream-to=main", "feature/4.0"});
             return std::string(
                 "branch feature/4.0 has commits that its upstream main lacks; push them, or finish "
                 "without deleting the branch");
         },
         [](FlowSession& s) {
             s.repo.git({"branch", "-q", "--unset-upstream", "feature/4.0"});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlowSession s;
        s.ok("git_flow_start", {{"kind", c.kind}, {"name", "4.0"}});
        // Two commits are needed, not one: cases above go back to feature/4.0~1 and to HEAD~2.
        s.repo.commit_file("r.txt", "r\n", "on the branch");
        s.repo.commit_file("r2.txt", "r2\n", "more on the branch");
        // Must come before the snapshot, since blocking the finish itself makes tags, moves
        // branches or switches HEAD.
        const std::string message = c.block(s);
        const std::string before = repo_state(s);
        const json req{{"kind", c.kind}, {"name", "4.0"}, {"rebase", c.rebase}};
        // The second attempt shows that a refusal leaves nothing behind that would let the same
        // request through, or fail differently, the next time.
        for (int attempt = 0; attempt < 2; ++attempt) {
            expect_error(s.call("git_flow_finish", req),
                         {"invalid_argument", message, std::nullopt, s.repo_id});
            EXPECT_EQ(repo_state(s), before);
        }
        c.clear(s);
        // The very same request now completes, so the cause given in the message was the one thing
        // in its way.
        s.ok("git_flow_finish", req);
        EXPECT_EQ(s.head_branch(), "develop");
        EXPECT_FALSE(s.has_branch(std::string(c.kind) + "/4.0"));
    }
}

// A tag, upstream or worktree that names just what the finish leaves behind does not stop it.
TEST(FlowBranches, WhatTheFinishLeavesAsItIsDoesNotStopIt) {
    // The branch's upstream is develop, which the finish merges it into; or one never fetched,
    // where Git goes by HEAD, which the finish leaves at develop.
    for (const bool fetched : {true, false}) {
        SCOPED_TRACE(fetched ? "develop" : "never fetched");
        FlowSession s;
        s.ok("git_flow_start", {{"kind", "release"}, {"name", "5.0"}});
        s.repo.commit_file("r.txt", "r\n", "release");
        if (fetched) {
            s.repo.git({"branch", "-q", "--set-upstream-to=develop", "release/5.0"});
        } else {
            s.repo.git({"config", "remote.origin.url", "/nowhere"});
            s.repo.git({"config", "remote.origin.fetch", "+refs/heads/*:refs/remotes/origin/*"});
            // The upstream is set by hand because --set-upstream-to wants a ref that exists, and
            // here refs/remotes/origin/release/5.0 doesn't.
            s.repo.git({"config", "branch.release/5.0.remote", "origin"});
            s.repo.git({"config", "branch.release/5.0.merge", "refs/heads/release/5.0"});
        }
        s.ok("git_flow_finish", {{"kind", "release"}, {"name", "5.0"}});
        EXPECT_FALSE(s.has_branch("release/5.0"));
    }
    // A feature on develop's tip, its upstream holding its commits: the rebase leaves it as it is,
    // so the upstream still has all of it.
    {
        FlowSession s;
        s.ok("git_flow_start", {{"kind", "feature"}, {"name", "on-tip"}});
        const std::string tip = s.repo.commit_file("t.txt", "t\n", "on the feature");
        s.repo.git({"branch", "-q", "pushed", "feature/on-tip"});
        s.repo.git({"branch", "-q", "--set-upstream-to=pushed", "feature/on-tip"});
        s.ok("git_flow_finish", {{"kind", "feature"}, {"name", "on-tip"}, {"rebase", true}});
        EXPECT_FALSE(s.has_branch("feature/on-tip"));
        // The second parent is still the commit made above: the rebase gave it no new id.
        EXPECT_EQ(s.parents("develop").at(1), tip);
    }
    // The branch stays, so another worktree may keep it checked out.
    {
        FlowSession s;
        test::TempDir elsewhere;
        s.ok("git_flow_start", {{"kind", "hotfix"}, {"name", "5.0.1"}});
        s.repo.commit_file("h.txt", "h\n", "hotfix");
        // Frees the hotfix branch for the other worktree. The finish has to merge it by name
        // without checking it out here.
        s.repo.git({"checkout", "-q", "main"});
        s.repo.git({"worktree", "add", "-q", (elsewhere.path() / "wt").string(), "hotfix/5.0.1"});
        s.ok("git_flow_finish", {{"kind", "hotfix"}, {"name", "5.0.1"}, {"delete_branch", false}});
        EXPECT_EQ(s.rev("5.0.1^{commit}"), s.rev("main"));
        EXPECT_EQ(s.repo.git_result({"merge-base", "--is-ancestor", "hotfix/5.0.1", "develop"}).exit_code, 0);
    }
    // A merge into develop that stopped, after main was merged and tagged: the tag on main's merge
    // is kept, whether the user commits the merge or aborts it and finishes again.
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "committed" : "aborted");
        FlowSession s;
        s.ok("git_flow_start", {{"kind", "release"}, {"name", "6.0"}});
        s.repo.commit_file("f.txt", "release\n", "release side");
        s.repo.git({"checkout", "-q", "develop"});
        // The conflict is placed on develop's side: main still has the "base" line, so the release
        // merges into it and is tagged before the second merge stops.
        s.repo.commit_file("f.txt", "develop\n", "develop side");
        s.repo.git({"checkout", "-q", "release/6.0"});
        expect_error(
            s.call("git_flow_finish", {{"kind", "release"}, {"name", "6.0"}}),
            {"git_command_failed",
             "merging release/6.0 into develop stopped on conflicts; resolve them, commit, then finish again",
             std::nullopt, s.repo_id});
        const std::string merged = s.rev("main");
        const std::string tag = s.rev("refs/tags/6.0");
        EXPECT_EQ(s.rev("6.0^{commit}"), merged);
        if (commit) {
            s.repo.write("f.txt", "resolved\n");
            s.repo.git({"commit", "-q", "-a", "--no-edit"});
            s.ok("git_flow_finish", {{"kind", "release"}, {"name", "6.0"}});
        } else {
            s.repo.git({"merge", "--abort"});
            // Aborting brings the same conflict back. The second finish runs into it again, but
            // without another merge into main or a new tag, as the two ids compared below show.
            expect_error(
                s.call("git_flow_finish", {{"kind", "release"}, {"name", "6.0"}}),
                {"git_command_failed",
                 "merging release/6.0 into develop stopped on conflicts; resolve them, commit, then finish "
                 "again",
                 std::nullopt, s.repo_id});
        }
        EXPECT_EQ(s.rev("main"), merged);
        EXPECT_EQ(s.rev("refs/tags/6.0"), tag);
        // The branch goes just when the finish reaches its end; after the aborted merge it is
        // still needed for the next attempt.
        EXPECT_EQ(s.has_branch("release/6.0"), !commit);
    }
}

TEST(FlowBranches, FilesInTheWayOfAMergeAndAStoppedRebase) {
    FlowSession s;
    s.repo.write(".gitignore", "*.local\n");
    s.repo.git({"add", ".gitignore"});
    s.repo.git({"commit", "-q", "-m", "ignore"});
    s.repo.git({"checkout", "-q", "develop"});
    // Brings the ignore rule to develop, which the init made before .gitignore was committed.
    s.repo.git({"merge", "-q", "main"});
    // The feature tracks a file that develop ignores, and the user has their own copy of it: Git
    // writes over it (in the rebase here), so a backup keeps the user's copy first.
    s.ok("git_flow_start", {{"kind", "feature"}, {"name", "cfg"}});
    s.repo.write("app.local", "from the feature\n");
    // -f is needed because *.local is ignored on this branch as well.
    s.repo.git({"add", "-f", "app.local"});
    s.repo.git({"commit", "-q", "-m", "tracked local"});
    s.repo.git({"checkout", "-q", "develop"});
    s.repo.commit_file("d.txt", "d\n", "develop moves on");
    // Git counts this copy as ignored, so the check for uncommitted changes lets it pass, and Git
    // would overwrite it without a word. Develop's extra commit above is what makes the rebase
    // check files out again.
    s.repo.write("app.local", "the user's own\n");
    s.ok("git_flow_finish", {{"kind", "feature"}, {"name", "cfg"}, {"rebase", true}});
    const auto kept = backups_named(s.repo, "gitflow-finish");
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(blob_at(s.repo, kept[0], "app.local"), "the user's own\n");

    // An untracked file in the way: Git refuses before merging, which is no conflict.
    s.ok("git_flow_start", {{"kind", "feature"}, {"name", "new"}});
    s.repo.commit_file("new.txt", "from the feature\n", "new file");
    s.repo.git({"checkout", "-q", "develop"});
    s.repo.write("new.txt", "untracked, the user's\n");
    auto e = s.err("git_flow_finish", {{"kind", "feature"}, {"name", "new"}});
    EXPECT_EQ(e["code"], "git_command_failed") << e.dump();
    // The message must not speak of conflicts, since there is no merge to resolve or commit; the
    // file's name comes through in Git's own output instead.
    EXPECT_EQ(e["message"].get<std::string>().find("stopped on conflicts"), std::string::npos) << e.dump();
    ASSERT_TRUE(e["git_stderr"].is_string()) << e.dump();
    EXPECT_NE(e["git_stderr"].get<std::string>().find("new.txt"), std::string::npos) << e.dump();
    EXPECT_EQ(s.repo.read("new.txt"), "untracked, the user's\n");
    EXPECT_FALSE(fs::exists(s.repo.path() / ".git" / "MERGE_HEAD"));
    fs::remove(s.repo.path() / "new.txt");

    // A rebase that stops stays in progress and says so.
    s.ok("git_flow_start", {{"kind", "feature"}, {"name", "re"}});
    s.repo.commit_file("f.txt", "feature\n", "feature side");
    s.repo.git({"checkout", "-q", "develop"});
    // The same line is changed on develop after the feature began, so replaying the feature's
    // commit conflicts.
    s.repo.commit_file("f.txt", "develop\n", "develop side");
    auto stopped = s.err("git_flow_finish", {{"kind", "feature"}, {"name", "re"}, {"rebase", true}});
    EXPECT_EQ(stopped["message"],
              "rebasing feature/re onto develop stopped; resolve the conflicts and continue or abort the rebase, "
              "then finish again");
    EXPECT_TRUE(stopped["git_stderr"].is_string());
    // Git keeps this folder while a rebase is under way, so the user can continue or abort it as
    // the message says.
    EXPECT_TRUE(fs::exists(s.repo.path() / ".git" / "rebase-merge"));
}

// A tag that bears the name of a branch a feature's finish works with, on a commit of another
// line: the start, the rebase, the merge and the deletion still take the branches, and the tag stays.
TEST(FlowBranches, ATagOfABranchsNameLeavesTheBranchesTheirMeaning) {
    struct Case {
        const char* name;
        const char* tag;
        // Without a rebase the merged tip must be the feature's own commit; with one, develop
        // moves on first and the tip gets a new id, so that comparison is left out.
        bool rebase;
    };
    const Case cases[] = {
        {"a tag of the feature's name", "feature/7", false},
        {"a tag of develop's name, the feature rebased", "develop", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlowSession s;
        s.repo.git({"checkout", "-q", "-b", "side", "main"});
        const std::string side = s.repo.commit_file("side.txt", "side\n", "another line");
        s.repo.git({"checkout", "-q", "develop"});
        // For a short name that both a tag and a branch bear, Git's revision lookup takes the tag.
        // A command handed plain "develop" would therefore work with the side commit, and that is
        // why the checks below spell out refs/heads/.
        s.repo.git({"tag", c.tag, side});

        s.ok("git_flow_start", {{"kind", "feature"}, {"name", "7"}});
        EXPECT_EQ(s.head_branch(), "feature/7");
        EXPECT_EQ(s.rev("HEAD"), s.rev("refs/heads/develop"));
        s.repo.commit_file("seven.txt", "7\n", "on the feature");
        if (c.rebase) {
            s.repo.git({"checkout", "-q", "develop"});
            s.repo.commit_file("d.txt", "d\n", "develop moves on");
        }
        const std::string tip = s.rev("refs/heads/feature/7");

        s.ok("git_flow_finish", {{"kind", "feature"}, {"name", "7"}, {"rebase", c.rebase}});
        EXPECT_EQ(s.head_branch(), "develop");
        EXPECT_FALSE(s.has_branch("feature/7"));
        EXPECT_EQ(s.rev("refs/tags/" + std::string(c.tag)), side);
        EXPECT_EQ(trim_nl(s.repo.git({"log", "-1", "--format=%s", "refs/heads/develop"})),
                  "Merge branch 'feature/7' into develop");
        // The feature's commit, on develop as it was, is merged; the other line is not.
        EXPECT_EQ(s.rev("refs/heads/develop^2^"), s.rev("refs/heads/develop^1"));
        EXPECT_NE(s.repo.git_result({"merge-base", "--is-ancestor", side, "refs/heads/develop"}).exit_code,
                  0);
        if (!c.rebase) {
            EXPECT_EQ(s.rev("refs/heads/develop^2"), tip);
        }
    }
}

// A rebased feature whose upstream would lack the rebased commits is refused before the rebase;
// finished without its deletion, then pushed, it is deleted by the next finish, which changes
// nothing else.
TEST(FlowBranches, ARebasedFeatureCompletesAfterOnePushOfItsRebasedCommits) {
    FlowSession s;
    test::TempRepo origin(true);
    s.repo.git({"remote", "add", "origin", origin.str()});
    s.ok("git_flow_start", {{"kind", "feature"}, {"name", "up"}});
    s.repo.commit_file("up.txt", "up\n", "on the feature");
    // -u makes origin/feature/up the upstream, at the commit as it is before any rebase.
    s.repo.git({"push", "-q", "-u", "origin", "feature/up"});
    s.repo.git({"checkout", "-q", "develop"});
    s.repo.commit_file("d.txt", "d\n", "develop moves on");
    const std::string before = repo_state(s);
    const json req{{"kind", "feature"}, {"name", "up"}, {"rebase", true}};

    expect_error(
        s.call("git_flow_finish", req),
        {"invalid_argument",
         "rebasing branch feature/up onto develop gives it commits that its upstream origin/feature/up "
         "lacks; finish without deleting the branch, push them, then finish again",
         std::nullopt, s.repo_id});
    EXPECT_EQ(repo_state(s), before);

    json kept = req;
    // With the branch kept, nothing can be lost by the rebase, so the same request goes through
    // and leaves the rebased commits to be pushed.
    kept["delete_branch"] = false;
    s.ok("git_flow_finish", kept);
    const std::string rebased = s.rev("refs/heads/feature/up");
    const std::string merged = s.rev("refs/heads/develop");
    EXPECT_EQ(s.parents(merged).at(1), rebased);
    // The rebased commit sits directly on develop as it was before the merge, which shows that the
    // rebase did happen.
    EXPECT_EQ(s.parents(rebased).at(0), s.rev("refs/heads/develop^1"));

    // --force is needed because the rebased commit doesn't descend from the one pushed before. The
    // push also moves origin/feature/up, so the upstream now has all of the branch.
    s.repo.git({"push", "-q", "--force", "origin", "feature/up"});
    s.ok("git_flow_finish", req);
    EXPECT_FALSE(s.has_branch("feature/up"));
    // The feature is already part of develop, so repeating the full request makes no second merge
    // and just deletes the branch.
    EXPECT_EQ(s.rev("refs/heads/develop"), merged);
    EXPECT_EQ(s.head_branch(), "develop");
}

// The feature tracks a file where develop's ignored folder holds a repository of its own (at its
// tip, or in a commit a later one takes back, which only the rebase's replay writes): finishing it
// never deletes the repository.
TEST(FlowBranches, FinishNeverDeletesANestedRepositoryInTheWay) {
    struct Case {
        const char* name;
        bool rebase;
        bool taken_back;
    };
    const Case cases[] = {
        {"rebase, tracked at the tip", true, false},
        {"rebase, tracked for a while", true, true},
        {"merge, tracked at the tip", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlowSession s;
        // The trailing slash makes the rule match folders alone, so the feature can still add a
        // plain file called build. Being in info/exclude, the rule needs no commit.
        s.repo.write(".git/info/exclude", "build/\n");
        s.ok("git_flow_start", {{"kind", "feature"}, {"name", "b"}});
        s.repo.commit_file("build", "tracked on the feature\n", "tracks build");
        // After this the feature's tip has no build, so a look at the tips of both branches would
        // find nothing in the way. Replaying the first commit would still write the file.
        if (c.taken_back) {
            s.repo.git({"rm", "-q", "build"});
            s.repo.git({"commit", "-q", "-m", "takes it back"});
        }
        s.repo.git({"checkout", "-q", "develop"});
        // Gives the rebase something to replay onto. If develop had stayed put, the feature's
        // commits could be kept as they are.
        s.repo.commit_file("d.txt", "d\n", "develop moves on");
        // The repository lies two levels inside build, the path where the feature needs a file, so
        // writing that file would mean removing the whole folder.
        test::make_nested_repo(s.repo.path() / "build/deps/lib");
        const std::string develop = s.rev("develop");
        const std::string feature = s.rev("feature/b");

        auto e = s.err("git_flow_finish", {{"kind", "feature"}, {"name", "b"}, {"rebase", c.rebase}});
        // As for the files the finish keeps in a backup first.
        EXPECT_EQ(e["code"], "git_command_failed") << e.dump();
        // The finish stops at its backup, ahead of the rebase or merge, and names the nested
        // repository's path; both branch tips are compared next to confirm it.
        EXPECT_EQ(e["message"], "backup before gitflow-finish failed, nothing was changed: " +
                                    test::nested_repo_in_the_way("build/deps/lib"))
            << e.dump();
        EXPECT_EQ(s.rev("develop"), develop);
        EXPECT_EQ(s.rev("feature/b"), feature);
        EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / "build/deps/lib"));
    }
}

}  // namespace
}  // namespace lb
