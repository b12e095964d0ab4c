// Git Flow end to end through the larchbow-headless program: initialised (six keys, develop made),
// a feature, a release and a hotfix started and finished with merge commits, tags and deleted
// branches; a release whose merge into main conflicts finishes once the user commits, with one tag;
// a tag on another commit is refused.
#include <gtest/gtest.h>

#include "tests/git/merge/merge_support.h"
#include "tests/support/headless_program.h"

namespace lb {
namespace {

using namespace merge_test;

// Sends a repository through the git_flow_* commands and checks each result twice: the answer's
// JSON against the expected record, then the refs and commits as Git itself reports them. The
// whole run is one test on one repository, so order matters: the conflicted release relies on the
// config written by git_flow_init and on the branches the loop has already moved. The last part
// ends in a refusal, so it leaves hotfix/3 unfinished behind it.
TEST(FlowHeadlessProgram, InitStartFinishAndAConflictedRelease) {
    test::HeadlessProgram app;
    ASSERT_TRUE(app.running());
    TempRepo repo;
    repo.commit_file("f.txt", "base\n", "base");
    const std::string id = app.open_repo(repo.str());
    ASSERT_FALSE(id.empty());
    const json ok{{"repo_id", id}, {"ok", true}};
    // Takes the request by value, so the repository's id goes into a copy and the callers below
    // can leave it out.
    const auto call = [&](std::string_view cmd, json req) {
        req["repo_id"] = id;
        return app.call_req(cmd, req);
    };
    const json config{{"master", "main"},     {"develop", "develop"}, {"feature", "feature/"},
                      {"release", "release/"}, {"hotfix", "hotfix/"},  {"version_tag", "v"}};
    EXPECT_EQ(call("git_flow_status", json::object())["ok"]["initialized"], false);
    EXPECT_EQ(call("git_flow_init", {{"config", config}})["ok"], ok);
    EXPECT_EQ(call("git_flow_status", json::object())["ok"],
              (json{{"repo_id", id}, {"initialized", true}, {"config", config}}));
    EXPECT_EQ(test::lines(repo.git({"config", "--local", "--get-regexp", "^gitflow\\."})).size(), 6u);
    const auto rev = [&](const std::string& r) { return trim_nl(repo.git({"rev-parse", r})); };
    // Despite the name, this is 1 or 0: rev-list prints the commit itself when it has at least two
    // parents and nothing otherwise. An expected 1u thus says that the tip is a merge commit.
    const auto merge_parents = [&](const std::string& r) {
        return test::lines(repo.git({"rev-list", "--no-walk", "--min-parents=2", r})).size();
    };

    for (const char* kind : {"feature", "release", "hotfix"}) {
        SCOPED_TRACE(kind);
        const std::string name = std::string(kind) + "-1";
        EXPECT_EQ(call("git_flow_start", {{"kind", kind}, {"name", name}})["ok"], ok);
        repo.commit_file(name + ".txt", name + "\n", name);
        EXPECT_EQ(call("git_flow_finish", {{"kind", kind}, {"name", name}})["ok"], ok);
        EXPECT_EQ(trim_nl(repo.git({"rev-parse", "--abbrev-ref", "HEAD"})), "develop");
        EXPECT_EQ(merge_parents("develop"), 1u);
        EXPECT_EQ(repo.git_result({"rev-parse", "-q", "--verify", "refs/heads/" + std::string(kind) + "/" + name}).exit_code, 1);
        // A feature goes into develop alone and gets no tag, so main and the tag are checked just
        // for the other two kinds.
        if (std::string_view(kind) != "feature") {
            EXPECT_EQ(merge_parents("main"), 1u);
            EXPECT_EQ(trim_nl(repo.git({"cat-file", "-t", "v" + name})), "tag");
            // The tag is an annotated object with an id of its own; ^{commit} peels it to the
            // commit it names, without which the ids could not match.
            EXPECT_EQ(rev("v" + name + "^{commit}"), rev("main"));
        }
    }

    // A release whose merge into main conflicts.
    EXPECT_EQ(call("git_flow_start", {{"kind", "release"}, {"name", "2"}})["ok"], ok);
    // Both sides now change the same line of f.txt from "base", which makes the merge into main
    // stop.
    repo.commit_file("f.txt", "release\n", "release side");
    repo.git({"checkout", "-q", "main"});
    repo.commit_file("f.txt", "main\n", "main side");
    const auto stopped = test::error_record(call("git_flow_finish", {{"kind", "release"}, {"name", "2"}}));
    EXPECT_EQ(stopped["message"],
              "merging release/2 into main stopped on conflicts; resolve them, commit, then finish again");
    repo.write("f.txt", "resolved\n");
    repo.git({"commit", "-q", "-a", "--no-edit"});
    EXPECT_EQ(call("git_flow_finish", {{"kind", "release"}, {"name", "2"}})["ok"], ok);
    EXPECT_EQ(rev("v2^{commit}"), rev("main"));
    // main^2 is the second parent of the user's merge commit, the release's tip; develop must hold
    // it too.
    EXPECT_EQ(repo.git_result({"merge-base", "--is-ancestor", "main^2", "develop"}).exit_code, 0);

    // A tag of that name on another commit.
    EXPECT_EQ(call("git_flow_start", {{"kind", "hotfix"}, {"name", "3"}})["ok"], ok);
    repo.commit_file("h.txt", "h\n", "hotfix");
    repo.git({"tag", "v3", "develop"});
    const std::string main_before = rev("main");
    EXPECT_EQ(test::error_record(call("git_flow_finish", {{"kind", "hotfix"}, {"name", "3"}}))["message"],
              "tag v3 already exists on another commit than main's merge of hotfix/3");
    EXPECT_EQ(rev("main"), main_before);
}

}  // namespace
}  // namespace lb
