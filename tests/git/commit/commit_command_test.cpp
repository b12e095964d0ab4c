// git_commit through the real dispatcher on real temporary repositories.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/repo_session.h"

namespace lb {
namespace {

using nlohmann::json;
using test::RepoSession;
using test::trim_nl;

// Puts a script into the repository's own hooks directory, creating the directory if it is absent.
// Git passes over a hook file that is not executable, so without the permission change the script
// would not run and a test that expects a refusal would see the commit succeed.
void write_hook(const test::TempRepo& repo, const std::string& name, const std::string& script) {
    auto p = repo.path() / ".git" / "hooks" / name;
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the script is fully on disk
    // before Git can start it.
    std::ofstream(p) << script;
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
}

// Checks the answer field by field against what Git reports for HEAD. The earlier commit gives the
// new one a known parent.
TEST(GitCommit, AnswersTheCommitJustMade) {
    RepoSession t;
    auto first = t.repo.commit_file("a.txt", "1\n", "first");
    t.repo.write("a.txt", "2\n");
    t.repo.git({"add", "a.txt"});

    auto a = t.ok("git_commit", {{"message", "second \"quoted\"\twith tab"}});
    ASSERT_TRUE(a.contains("commit"));
    EXPECT_EQ(a["repo_id"], t.repo_id);
    const auto& c = a["commit"];
    EXPECT_EQ(c["sha"], t.rev("HEAD"));
    EXPECT_EQ(c["short_sha"], trim_nl(t.repo.git({"log", "-1", "--format=%h"})));
    EXPECT_EQ(c["message"], "second \"quoted\"\twith tab");
    EXPECT_EQ(c["body"], "");
    EXPECT_EQ(c["author"], (json{{"name", "Test User"}, {"email", "test@example.com"}}));
    EXPECT_EQ(c["committer"], (json{{"name", "Test User"}, {"email", "test@example.com"}}));
    EXPECT_EQ(c["parents"], json::array({first}));
    // Git's %at is in seconds and the answer is in milliseconds: 1700000000 from Git must come
    // back as 1700000000000.
    EXPECT_EQ(c["timestamp"].get<std::int64_t>(),
              std::stoll(trim_nl(t.repo.git({"log", "-1", "--format=%at"}))) * 1000);
    // The branch HEAD is on shows as a single entry of type "head", with no second entry for HEAD
    // itself.
    EXPECT_EQ(c["refs"], json::parse(R"([{"name":"main","type":"head"}])"));
}

// Git receives the message as sent, white space at its ends and all (its own cleanup, verbatim
// here, decides what stays), ended by one line feed.
TEST(GitCommit, GitReceivesTheMessageAsSent) {
    RepoSession t;
    t.repo.git({"config", "commit.cleanup", "verbatim"});
    t.repo.write("a.txt", "x");
    t.repo.git({"add", "a.txt"});
    t.ok("git_commit", {{"message", "\n \u3000\n  Subject\n\n\nBody \n\t "}});
    auto raw = t.repo.git({"cat-file", "commit", "HEAD"});
    // The first empty line of a raw commit object ends its headers. This message starts with a
    // line feed of its own, so three stand in a row there; taking the first match and skipping two
    // leaves the third to the message.
    EXPECT_EQ(raw.substr(raw.find("\n\n") + 2), "\n \u3000\n  Subject\n\n\nBody \n\t \n");
}

// The message of the commit at HEAD as Git stored it.
std::string head_message(const test::TempRepo& repo) {
    auto raw = repo.git({"cat-file", "commit", "HEAD"});
    // Continuation lines in the headers start with a space, so no empty line can come before the
    // one that opens the message.
    return raw.substr(raw.find("\n\n") + 2);
}

// Linux takes at most 128 KiB in one argument, so a message above 200 KiB can only arrive whole if
// it travels another way, here Git's standard input.
TEST(GitCommit, MessagesBeyondTheArgumentLimitAreCommittedWhole) {
    RepoSession t;
    std::string body;
    // The loop stops on size, not on a count. The number in each line makes the lines differ, so a
    // lost or repeated stretch would show in the comparison.
    for (int i = 0; body.size() < 200 * 1024; ++i) body += "line " + std::to_string(i) + " of a long body\n";
    t.repo.write("a.txt", "x");
    t.repo.git({"add", "a.txt"});
    auto c = t.ok("git_commit", {{"message", "long one\n\n" + body}, {"co_authors", {"A <a@x>"}}})["commit"];
    EXPECT_EQ(c["sha"], t.rev("HEAD"));
    EXPECT_EQ(c["message"], "long one");
    // The body already ends in a line feed, so the extra one forms the blank line that Git puts
    // between the text and its trailers.
    EXPECT_EQ(c["body"], body + "\nCo-authored-by: A <a@x>\n");
    EXPECT_EQ(head_message(t.repo), "long one\n\n" + body + "\nCo-authored-by: A <a@x>\n");
}

// No cleanup rule is spelled out here: plain Git commits the same text with -m first, and what it
// stored is the expected value for the command, mode by mode.
TEST(GitCommit, EveryCleanupModeCommitsWhatAMessageArgumentWould) {
    // Blank lines, a comment line, trailing blanks and a scissors line: what each mode treats
    // differently.
    const std::string message =
        "Subject  \n\n\n# not a comment?\n  indented\t\n"
        "# ------------------------ >8 ------------------------\nbelow the scissors";
    for (const char* mode : {"", "default", "verbatim", "whitespace", "strip", "scissors"}) {
        SCOPED_TRACE(mode);
        RepoSession t;
        // The empty entry has the terminator as its first character, so that round leaves
        // commit.cleanup unset.
        if (*mode) t.repo.git({"config", "commit.cleanup", mode});
        // White space at the message's ends, ASCII's and beyond: Git's cleanup is the one judge of
        // what stays, as with the same text given as an argument.
        const std::string padded = "\n \u3000" + message + " \u00a0\n\t";
        // Nothing is staged yet, hence --allow-empty. The stored message has to be read before the
        // command's commit moves HEAD.
        t.repo.git({"commit", "-q", "--allow-empty", "-m", padded});
        const std::string by_argument = head_message(t.repo);
        t.repo.write("a.txt", "x");
        t.repo.git({"add", "a.txt"});
        t.ok("git_commit", {{"message", padded}});
        EXPECT_EQ(head_message(t.repo), by_argument);
    }
}

// The markers stand in the subject, inside a body line and alone on a line. The answer must still
// split at the first blank line and lose nothing, and the leading "-a" must arrive as text, not as
// an option.
TEST(GitCommit, MessagesThatLookLikeRecordMarkersStayWhole) {
    RepoSession t;
    t.repo.write("a.txt", "x");
    t.repo.git({"add", "a.txt"});
    auto c =
        t.ok("git_commit", {{"message", "-a ‡ subject @@COMMIT@@ x\n\nbody ‡ ff\n@@COMMIT@@\nzz"}})["commit"];
    EXPECT_EQ(c["message"], "-a ‡ subject @@COMMIT@@ x");
    EXPECT_EQ(c["body"], "body ‡ ff\n@@COMMIT@@\nzz\n");
    EXPECT_EQ(c["sha"], t.rev("HEAD"));
    EXPECT_EQ(c["parents"], json::array());
}

// By default Git drops a trailer equal to its neighbour. Bob stands between the two equal entries,
// so both of them stay.
TEST(GitCommit, CoAuthorsBecomeTrailersInListOrder) {
    RepoSession t;
    t.repo.write("a.txt", "x");
    t.repo.git({"add", "a.txt"});
    auto c = t.ok("git_commit", {{"message", "pair work"},
                                 {"co_authors",
                                  {"  Ada Lovelace <ada@example.com>\n", "Bob <bob@example.com>",
                                   "Ada Lovelace <ada@example.com>"}}})["commit"];
    auto trailers = t.repo.git({"log", "-1", "--format=%(trailers:key=Co-authored-by,valueonly)"});
    // Each value ends in a line feed and log adds one after the entry, which makes two at the end.
    EXPECT_EQ(trailers,
              "Ada Lovelace <ada@example.com>\nBob <bob@example.com>\nAda Lovelace <ada@example.com>\n\n");
    EXPECT_NE(c["body"].get<std::string>().find("Co-authored-by: Bob <bob@example.com>"), std::string::npos);
}

TEST(GitCommit, AmendReplacesHead) {
    RepoSession t;
    auto first = t.repo.commit_file("a.txt", "1", "first");
    auto second = t.repo.commit_file("a.txt", "2", "second");
    t.repo.write("b.txt", "b");
    t.repo.git({"add", "b.txt"});
    auto c = t.ok("git_commit", {{"message", "second, amended"}, {"amend", true}})["commit"];
    EXPECT_NE(c["sha"], second);
    EXPECT_EQ(c["sha"], t.rev("HEAD"));
    EXPECT_EQ(c["message"], "second, amended");
    // A plain commit would have the second commit as its parent; the first one here shows that
    // HEAD was replaced.
    EXPECT_EQ(c["parents"], json::array({first}));
    EXPECT_EQ(t.repo.git({"show", "HEAD:b.txt"}), "b");
}

TEST(GitCommit, AnswersHeadEvenWhenAnotherBranchLooksNewer) {
    RepoSession t;
    auto base = t.repo.commit_file("a.txt", "1", "base");
    // A tip dated far in the future on another branch, as a clock running ahead would leave it.
    auto tree = trim_nl(t.repo.git({"rev-parse", "HEAD^{tree}"}));
    std::string obj = "tree " + tree + "\nparent " + base +
                      "\nauthor F <f@x> 4102444800 +0000\ncommitter F <f@x> 4102444800 +0000\n\nfuture\n";
    // Writing the object directly leaves HEAD, the index and the working copy alone. The
    // update-ref after it makes the commit reachable, so a readback over all branches by date
    // would pick it instead of HEAD.
    auto future = trim_nl(t.repo.git({"hash-object", "-t", "commit", "-w", "--stdin"}, obj));
    t.repo.git({"update-ref", "refs/heads/future", future});

    t.repo.write("a.txt", "2");
    t.repo.git({"add", "a.txt"});
    auto c = t.ok("git_commit", {{"message", "now"}})["commit"];
    EXPECT_EQ(c["sha"], t.rev("HEAD"));
    EXPECT_EQ(c["message"], "now");
}

TEST(GitCommit, HooksRunUnlessSkipped) {
    struct Case {
        const char* hook;
        const char* script;
    };
    const Case cases[] = {
        {"pre-commit", "#!/bin/sh\necho pre-commit refused >&2\nexit 1\n"},
        {"commit-msg", "#!/bin/sh\necho commit-msg refused >&2\nexit 1\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.hook);
        RepoSession t;
        auto base = t.repo.commit_file("a.txt", "1", "base");
        // Written after the base commit, which the hook would otherwise refuse as well.
        write_hook(t.repo, k.hook, k.script);
        t.repo.write("a.txt", "2");
        t.repo.git({"add", "a.txt"});

        auto e = t.err("git_commit", {{"message", "blocked"}});
        EXPECT_EQ(e["code"], "git_command_failed");
        EXPECT_EQ(e["message"], "git commit failed");
        EXPECT_NE(e["git_stderr"].get<std::string>().find(std::string(k.hook) + " refused"),
                  std::string::npos);
        EXPECT_EQ(e["repo_id"], t.repo_id);
        EXPECT_EQ(t.rev("HEAD"), base);

        // A refused commit leaves the index as it was, so the same staged change is committed now
        // without another add.
        auto c = t.ok("git_commit", {{"message", "skipped hooks"}, {"no_verify", true}})["commit"];
        EXPECT_EQ(c["message"], "skipped hooks");
        EXPECT_EQ(c["parents"], json::array({base}));
    }
}

TEST(GitCommit, GitRefusals) {
    RepoSession t;
    // An empty repository: amend has nothing to amend.
    auto e = t.err("git_commit", {{"message", "x"}, {"amend", true}});
    EXPECT_EQ(e["code"], "git_command_failed");
    // Only the type is checked, as the wording belongs to Git.
    EXPECT_TRUE(e["git_stderr"].is_string());
    EXPECT_EQ(e["repo_id"], t.repo_id);

    t.repo.commit_file("a.txt", "1", "base");
    // Nothing staged: Git explains on its standard output only, and that is the reason carried.
    auto none = t.err("git_commit", {{"message", "nothing"}});
    // The exact text relies on the branch being main and on a clean tree; an untracked file would
    // change Git's last line.
    EXPECT_EQ(none, (json{{"code", "git_command_failed"},
                          {"message", "git commit failed"},
                          {"git_stderr", "On branch main\nnothing to commit, working tree clean\n"},
                          {"repo_id", t.repo_id}}));
}

// The rows fix the order of the checks: message, then co-authors, then repository. The first row
// is wrong in all three and must report the message. Errors found before the lookup carry a null
// repo_id, while the failed lookup names the id.
TEST(GitCommit, RequestIsCheckedBeforeTheRepositoryIsLookedUp) {
    RepoSession t;
    struct Case {
        json req;
        json error;
    };
    const json no_repo = {{"repo_id", "nope"}};
    const Case cases[] = {
        {{{"repo_id", "nope"}, {"message", " \n\t\u00a0"}, {"amend", true}, {"co_authors", {"bad"}}},
         {{"code", "invalid_argument"},
          {"message", "commit message must not be empty"},
          {"git_stderr", nullptr},
          {"repo_id", nullptr}}},
        {{{"repo_id", "nope"}, {"message", "ok"}, {"co_authors", {"A <a@x>", " not one ", "nor <this>"}}},
         {{"code", "invalid_argument"},
          {"message", "co-author must be \"Name <email>\": not one"},
          {"git_stderr", nullptr},
          {"repo_id", nullptr}}},
        {{{"repo_id", "nope"}, {"message", "ok"}, {"co_authors", {""}}},
         {{"code", "invalid_argument"},
          {"message", "co-author must be \"Name <email>\": "},
          {"git_stderr", nullptr},
          {"repo_id", nullptr}}},
        {{{"repo_id", "nope"}, {"message", "ok"}},
         {{"code", "repo_not_found"},
          {"message", "unknown repo_id: nope"},
          {"git_stderr", nullptr},
          {"repo_id", "nope"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(t.err("git_commit", c.req), c.error) << c.req.dump();

    // Raw argument text with a field left out fails while the request is being read, so the error
    // is a plain sentence and not the usual JSON object.
    auto r = t.host.call("git_commit", R"({"req":{"repo_id":"x"}})");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "invalid args `req` for command `git_commit`: missing field `message`");
}

// Works on the text because comparing parsed JSON would hide key order and spacing. The values of
// short_sha and timestamp are not known beforehand, so the text is checked in three pieces around
// them.
TEST(GitCommit, AnswerTextIsCompactInDeclarationOrder) {
    RepoSession t;
    t.repo.write("a.txt", "x");
    t.repo.git({"add", "a.txt"});
    auto r = t.call("git_commit", {{"message", "one"}});
    ASSERT_TRUE(r.ok) << r.value;
    auto sha = t.rev("HEAD");
    auto prefix = R"({"repo_id":")" + t.repo_id + R"(","commit":{"sha":")" + sha + R"(","short_sha":")";
    EXPECT_EQ(r.value.substr(0, prefix.size()), prefix);
    EXPECT_NE(r.value.find(
                  R"(","message":"one","body":"","author":{"name":"Test User","email":"test@example.com"},)"
                  R"("committer":{"name":"Test User","email":"test@example.com"},"parents":[],"timestamp":)"),
              std::string::npos)
        << r.value;
    EXPECT_TRUE(r.value.ends_with(R"(,"refs":[{"name":"main","type":"head"}]}})")) << r.value;
}

}  // namespace
}  // namespace lb
