// Branch listing, creation, checkout, cleanup candidates, rename and deletion through the real
// dispatcher on real repositories.
#include <fstream>
#include <map>

#include "tests/git/branches/branch_test_support.h"

namespace lb {
namespace {

using test::Answer;
using test::call;
using test::expect_invalid;
using test::git_in;
using test::json;
using test::TempDir;
using test::TempRepo;
using test::trim_nl;

constexpr const char* kUnknownId = "00000000-0000-4000-8000-000000000000";

// A bare upstream and a working clone of it with main 1 ahead of and 1 behind origin/main.
struct Cloned {
    TempDir dir;
    std::filesystem::path up, work;
    HeadlessHost host;
    std::string id;

    Cloned() {
        up = dir.path() / "up.git";
        work = dir.path() / "work";
        auto seed = dir.path() / "seed";
        test::run(dir.path(), {"git", "init", "-q", "--bare", "-b", "main", up.string()});
        test::run(dir.path(), {"git", "clone", "-q", up.string(), seed.string()});
        write(seed / "a.txt", "1");
        git_in(seed, {"add", "a.txt"});
        git_in(seed, {"commit", "-q", "-m", "base"});
        git_in(seed, {"push", "-q", "origin", "main"});
        test::run(dir.path(), {"git", "clone", "-q", up.string(), work.string()});
        write(seed / "a.txt", "2");
        git_in(seed, {"commit", "-q", "-am", "theirs"});
        git_in(seed, {"push", "-q", "origin", "main"});
        git_in(work, {"fetch", "-q"});
        write(work / "b.txt", "mine");
        git_in(work, {"add", "b.txt"});
        git_in(work, {"commit", "-q", "-m", "ours"});
        id = test::open_repo(host, work);
    }
    static void write(const std::filesystem::path& p, const std::string& s) { std::ofstream(p) << s; }
    std::string git(std::vector<std::string> args) const { return git_in(work, std::move(args)); }
    std::string rev(const std::string& r) const { return trim_nl(git({"rev-parse", r})); }
    Answer run(std::string_view cmd, json req) {
        req["repo_id"] = id;
        return call(host, cmd, req);
    }
};

std::map<std::string, json> by_full_name(const json& branches) {
    std::map<std::string, json> m;
    for (const auto& b : branches) m[b["full_name"].get<std::string>()] = b;
    return m;
}

TEST(GitBranchList, LocalAndRemoteWithTrackingAndLastCommit) {
    Cloned c;
    auto local = c.run("git_branch_list", {});
    ASSERT_TRUE(local.ok) << local.text;
    EXPECT_EQ(local.value["repo_id"], c.id);
    EXPECT_EQ(local.value["current"], "main");
    ASSERT_EQ(local.value["branches"].size(), 1u);
    const auto& main = local.value["branches"][0];
    EXPECT_EQ(main["name"], "main");
    EXPECT_EQ(main["current"], true);
    EXPECT_EQ(main["upstream"], "origin/main");
    EXPECT_EQ(main["ahead"], 1);
    EXPECT_EQ(main["behind"], 1);
    EXPECT_EQ(main["last_commit_message"], "ours");
    EXPECT_EQ(main["last_commit_sha"], trim_nl(c.git({"rev-parse", "--short", "HEAD"})));
    EXPECT_EQ(main["last_commit_date"], std::stoll(c.git({"log", "-1", "--format=%ct"})) * 1000);
    EXPECT_FALSE(main.contains("remote"));

    auto all = c.run("git_branch_list", {{"include_remotes", true}});
    ASSERT_TRUE(all.ok) << all.text;
    auto m = by_full_name(all.value["branches"]);
    ASSERT_EQ(m.size(), 2u) << all.text;  // main and origin/main; origin/HEAD is no branch
    EXPECT_EQ(m["origin/main"]["name"], "main");
    EXPECT_EQ(m["origin/main"]["remote"], "origin");
    EXPECT_EQ(m["origin/main"]["current"], false);
    EXPECT_EQ(m["origin/main"]["last_commit_message"], "theirs");
    EXPECT_FALSE(m["origin/main"].contains("upstream"));
}

TEST(GitBranchList, DetachedHeadAndEmptyRepository) {
    Cloned c;
    c.git({"checkout", "-q", "--detach", "HEAD~1"});
    auto r = c.run("git_branch_list", {});
    ASSERT_TRUE(r.ok) << r.text;
    auto current = r.value["current"].get<std::string>();
    EXPECT_NE(current.find("detached"), std::string::npos) << current;
    EXPECT_EQ(r.value["branches"][0]["current"], true);
    EXPECT_EQ(r.value["branches"][0]["name"], current);

    HeadlessHost host;
    TempRepo empty;
    auto id = test::open_repo(host, empty.path());
    auto e = call(host, "git_branch_list", {{"repo_id", id}});
    ASSERT_TRUE(e.ok) << e.text;
    EXPECT_EQ(e.text, R"({"repo_id":")" + id + R"(","current":"","branches":[]})");
}

TEST(GitBranchList, FailuresCarryCodesAndIds) {
    Cloned c;
    auto unknown = call(c.host, "git_branch_list", {{"repo_id", kUnknownId}});
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.value["code"], "repo_not_found");
    EXPECT_EQ(unknown.value["message"], std::string("unknown repo_id: ") + kUnknownId);

    std::filesystem::remove_all(c.work / ".git");
    auto broken = c.run("git_branch_list", {});
    EXPECT_FALSE(broken.ok);
    EXPECT_EQ(broken.value["repo_id"], c.id) << broken.text;
    EXPECT_FALSE(broken.value["git_stderr"].is_null());

    auto undecodable = c.host.call("git_branch_list", R"({"req":{"include_remotes":true}})");
    EXPECT_FALSE(undecodable.ok);
    EXPECT_EQ(undecodable.value.rfind("invalid args `req` for command `git_branch_list`: ", 0), 0u)
        << undecodable.value;
}

TEST(GitBranchCreate, AtStartPointWithoutSwitching) {
    Cloned c;
    auto base = c.rev("HEAD~1");
    auto r =
        c.run("git_branch_create", {{"name", "  topic  "}, {"start_point", "(" + base.substr(0, 9) + ")"}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.value["current"], "main");
    auto m = by_full_name(r.value["branches"]);
    ASSERT_TRUE(m.count("topic")) << r.text;
    EXPECT_EQ(c.rev("topic"), base);
    for (const auto& b : r.value["branches"]) EXPECT_FALSE(b.contains("remote"));
    EXPECT_EQ(trim_nl(c.git({"branch", "--show-current"})), "main");
}

TEST(GitBranchCreate, SwitchesWhenAskedOrWhenDetached) {
    Cloned c;
    auto r =
        c.run("git_branch_create", {{"name", "asked"}, {"checkout", true}, {"start_point", "origin/main"}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.value["current"], "asked");
    EXPECT_EQ(c.rev("HEAD"), c.rev("origin/main"));

    c.git({"checkout", "-q", "--detach", "main"});
    auto d = c.run("git_branch_create", {{"name", "rescued"}, {"start_point", "   "}});
    ASSERT_TRUE(d.ok) << d.text;
    EXPECT_EQ(d.value["current"], "rescued");
    EXPECT_EQ(trim_nl(c.git({"branch", "--show-current"})), "rescued");
    EXPECT_EQ(c.rev("rescued"), c.rev("main"));
}

TEST(GitBranchCreate, ForcedSwitchDiscardsChangesBehindABackup) {
    Cloned c;
    Cloned::write(c.work / "a.txt", "dirty work");
    auto refused = c.run("git_branch_create", {{"name", "f"}, {"checkout", true}, {"force", true}});
    expect_invalid(refused, "destructive operation requires confirm: true");
    EXPECT_TRUE(test::backup_refs(c.work).empty());

    auto r = c.run(
        "git_branch_create",
        {{"name", "f"}, {"checkout", true}, {"force", true}, {"confirm", true}, {"start_point", "HEAD~1"}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.value["current"], "f");
    EXPECT_EQ(c.git({"status", "--porcelain", "--untracked-files=no"}), "");
    auto refs = test::backup_refs(c.work);
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_NE(refs[0].find("checkout-discard"), std::string::npos) << refs[0];
    EXPECT_EQ(c.git({"show", refs[0] + ":a.txt"}), "dirty work");
}

TEST(GitBranchCreate, ForceWithoutSwitchingTakesNoBackup) {
    Cloned c;
    Cloned::write(c.work / "a.txt", "dirty work");
    auto r = c.run("git_branch_create", {{"name", "g"}, {"force", true}, {"confirm", true}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.value["current"], "main");
    EXPECT_TRUE(test::backup_refs(c.work).empty());
    std::ifstream f(c.work / "a.txt");
    std::string s((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(s, "dirty work");
}

TEST(GitBranchCreate, ValidationComesFirstAndRunsNothing) {
    HeadlessHost host;
    struct Case {
        json req;
        std::string message;
    };
    const Case cases[] = {
        {{{"name", ""}, {"force", true}}, "destructive operation requires confirm: true"},
        {{{"name", " \xC2\xA0 "}}, "branch name must not be empty"},
        {{{"name", " -b"}}, "Branch name must not start with \"-\""},
        {{{"name", "ok"}, {"start_point", " -x"}}, "Start point must not start with \"-\""},
        {{{"name", "ok"}, {"start_point", "(-x)"}, {"force", true}},
         "destructive operation requires confirm: true"},
    };
    for (auto c : cases) {
        c.req["repo_id"] = kUnknownId;
        expect_invalid(call(host, "git_branch_create", c.req), c.message);
    }
    // Past validation, an unknown id is what fails.
    auto r =
        call(host, "git_branch_create", {{"repo_id", kUnknownId}, {"name", "ok"}, {"start_point", "(-x)"}});
    EXPECT_EQ(r.value["code"], "repo_not_found");
}

TEST(GitBranchCreate, GitRefusalIsClassified) {
    Cloned c;
    auto r = c.run("git_branch_create", {{"name", "main"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value["code"], "git_command_failed");
    EXPECT_EQ(r.value["message"], "git branch failed");
    EXPECT_EQ(r.value["repo_id"], c.id);
    EXPECT_NE(r.value["git_stderr"].get<std::string>().find("already exists"), std::string::npos);
}

TEST(GitCheckout, SwitchDetachAndForceBehindBackup) {
    Cloned c;
    c.git({"branch", "--no-track", "other", "origin/main"});
    auto r = c.run("git_checkout", {{"ref", " other "}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, R"({"repo_id":")" + c.id + R"(","ok":true})");
    EXPECT_EQ(trim_nl(c.git({"branch", "--show-current"})), "other");
    EXPECT_TRUE(test::backup_refs(c.work).empty());

    auto d = c.run("git_checkout", {{"ref", c.rev("main")}, {"detach", true}});
    ASSERT_TRUE(d.ok) << d.text;
    EXPECT_EQ(trim_nl(c.git({"branch", "--show-current"})), "");
    EXPECT_EQ(c.rev("HEAD"), c.rev("main"));

    // A change that blocks the switch is refused by Git without force.
    c.git({"checkout", "-q", "main"});
    Cloned::write(c.work / "a.txt", "conflicting edit");
    auto blocked = c.run("git_checkout", {{"ref", "other"}});
    EXPECT_FALSE(blocked.ok);
    EXPECT_EQ(blocked.value["message"], "git switch failed");
    EXPECT_EQ(blocked.value["repo_id"], c.id);

    expect_invalid(c.run("git_checkout", {{"ref", "other"}, {"force", true}}),
                   "destructive operation requires confirm: true");
    auto forced = c.run("git_checkout", {{"ref", "other"}, {"force", true}, {"confirm", true}});
    ASSERT_TRUE(forced.ok) << forced.text;
    EXPECT_EQ(trim_nl(c.git({"branch", "--show-current"})), "other");
    auto refs = test::backup_refs(c.work);
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_NE(refs[0].find("checkout-discard"), std::string::npos);
    EXPECT_EQ(c.git({"show", refs[0] + ":a.txt"}), "conflicting edit");
}

// A file where the backup namespace should be makes every backup fail.
void break_backups(const std::filesystem::path& work) {
    std::filesystem::create_directories(work / ".git" / "refs" / "larchbow");
    Cloned::write(work / ".git" / "refs" / "larchbow" / "backup", "not a folder");
}

TEST(GitCheckout, FailedBackupChangesNothing) {
    Cloned c;
    c.git({"branch", "--no-track", "other", "origin/main"});
    c.git({"branch", "--no-track", "doomed", "origin/main"});
    Cloned::write(c.work / "a.txt", "precious edit");
    break_backups(c.work);

    auto checkout = c.run("git_checkout", {{"ref", "other"}, {"force", true}, {"confirm", true}});
    EXPECT_FALSE(checkout.ok);
    EXPECT_EQ(checkout.value["message"].get<std::string>().rfind(
                  "backup before checkout-discard failed, nothing was changed: ", 0),
              0u)
        << checkout.text;
    EXPECT_EQ(checkout.value["repo_id"], c.id);
    auto create =
        c.run("git_branch_create", {{"name", "n"}, {"checkout", true}, {"force", true}, {"confirm", true}});
    EXPECT_FALSE(create.ok);
    EXPECT_EQ(create.value["repo_id"], c.id);
    EXPECT_EQ(c.git({"branch", "--list", "n"}), "");
    EXPECT_EQ(trim_nl(c.git({"branch", "--show-current"})), "main");
    std::ifstream f(c.work / "a.txt");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(f)), {}), "precious edit");

    auto del = c.run("git_branch_delete", {{"name", "doomed"}, {"confirm", true}, {"force", true}});
    EXPECT_FALSE(del.ok);
    EXPECT_EQ(del.value["message"].get<std::string>().rfind(
                  "backup before branch-delete-doomed failed, nothing was changed: ", 0),
              0u)
        << del.text;
    EXPECT_EQ(del.value["repo_id"], c.id);
    EXPECT_NE(c.git({"branch", "--list", "doomed"}), "");
}

TEST(GitCheckout, Validation) {
    HeadlessHost host;
    expect_invalid(call(host, "git_checkout", {{"repo_id", kUnknownId}, {"ref", "  "}}),
                   "ref must not be empty");
    expect_invalid(call(host, "git_checkout", {{"repo_id", kUnknownId}, {"ref", "--orphan"}}),
                   "Ref must not start with \"-\"");
    expect_invalid(call(host, "git_checkout", {{"repo_id", kUnknownId}, {"ref", ""}, {"force", true}}),
                   "destructive operation requires confirm: true");
}

TEST(GitBranchCleanupCandidates, LeavesOutBaseAndCurrentAndMarksMerged) {
    Cloned c;
    c.git({"branch", "develop", "HEAD"});
    c.git({"branch", "old", "HEAD~1"});
    c.git({"branch", "--track", "tracked", "origin/main"});
    auto r = c.run("git_branch_cleanup_candidates", {{"base", " develop "}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.value["base"], "develop");
    std::map<std::string, json> m;
    for (const auto& b : r.value["branches"]) m[b["name"].get<std::string>()] = b;
    EXPECT_EQ(m.size(), 2u) << r.text;
    EXPECT_EQ(m["old"]["merged"], true);
    EXPECT_TRUE(m["old"]["upstream"].is_null());
    EXPECT_EQ(m["old"]["last_commit_unix"], std::stoll(c.git({"log", "-1", "--format=%ct", "old"})));
    EXPECT_EQ(m["tracked"]["merged"], false);
    EXPECT_EQ(m["tracked"]["upstream"], "origin/main");

    auto missing = c.run("git_branch_cleanup_candidates", {{"base", "nope"}});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value["message"], "git for-each-ref failed");
    EXPECT_EQ(missing.value["repo_id"], c.id);

    HeadlessHost host;
    expect_invalid(call(host, "git_branch_cleanup_candidates", {{"repo_id", kUnknownId}, {"base", " "}}),
                   "branch must not be empty");
    expect_invalid(call(host, "git_branch_cleanup_candidates", {{"repo_id", kUnknownId}, {"base", "-x"}}),
                   "Branch must not start with \"-\"");
}

TEST(GitBranchRename, RenamesAndLetsGitRefuse) {
    Cloned c;
    c.git({"branch", "a"});
    c.git({"branch", "b"});
    auto r = c.run("git_branch_rename", {{"old_name", " a "}, {"new_name", " renamed "}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(c.git({"branch", "--list", "a"}), "");
    EXPECT_NE(c.git({"branch", "--list", "renamed"}), "");

    auto onto = c.run("git_branch_rename", {{"old_name", "renamed"}, {"new_name", "b"}});
    EXPECT_FALSE(onto.ok);
    EXPECT_EQ(onto.value["message"], "git branch failed");
    EXPECT_EQ(onto.value["repo_id"], c.id);
    EXPECT_NE(c.git({"branch", "--list", "renamed"}), "");

    HeadlessHost host;
    auto rename = [&](const char* o, const char* n) {
        return call(host, "git_branch_rename", {{"repo_id", kUnknownId}, {"old_name", o}, {"new_name", n}});
    };
    expect_invalid(rename("", "-x"), "old_name and new_name must not be empty");
    expect_invalid(rename("-a", "-x"), "Old branch name must not start with \"-\"");
    expect_invalid(rename("a", "-x"), "New branch name must not start with \"-\"");
}

TEST(GitBranchDelete, PlainDeleteTakesNoBackupAndGitGuardsUnmerged) {
    Cloned c;
    c.git({"branch", "merged", "HEAD~1"});
    c.git({"branch", "--no-track", "unmerged", "origin/main"});
    auto ok = c.run("git_branch_delete", {{"name", " merged "}, {"confirm", true}});
    ASSERT_TRUE(ok.ok) << ok.text;
    EXPECT_EQ(c.git({"branch", "--list", "merged"}), "");

    auto refused = c.run("git_branch_delete", {{"name", "unmerged"}, {"confirm", true}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value["message"], "git branch failed");
    EXPECT_NE(c.git({"branch", "--list", "unmerged"}), "");
    EXPECT_TRUE(test::backup_refs(c.work).empty());
}

TEST(GitBranchDelete, ForcedDeletePinsTheTipFirst) {
    Cloned c;
    c.git({"branch", "feature/doomed", "origin/main"});
    auto tip = c.rev("feature/doomed");
    auto r = c.run("git_branch_delete", {{"name", " feature/doomed "}, {"confirm", true}, {"force", true}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(c.git({"branch", "--list", "feature/doomed"}), "");
    auto refs = test::backup_refs(c.work);
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_NE(refs[0].find("branch-delete"), std::string::npos) << refs[0];
    EXPECT_EQ(c.rev(refs[0]), tip);

    auto missing = c.run("git_branch_delete", {{"name", "nope"}, {"confirm", true}, {"force", true}});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value["message"], "git rev-parse failed");
    EXPECT_EQ(missing.value["repo_id"], c.id);
    EXPECT_EQ(test::backup_refs(c.work).size(), 1u);

    // The checked-out branch: Git refuses after the pin, and the pin stays.
    auto current = c.run("git_branch_delete", {{"name", "main"}, {"confirm", true}, {"force", true}});
    EXPECT_FALSE(current.ok);
    EXPECT_EQ(current.value["message"], "git branch failed");
    EXPECT_EQ(test::backup_refs(c.work).size(), 2u);
}

TEST(GitBranchDelete, Validation) {
    HeadlessHost host;
    auto del = [&](json req) {
        req["repo_id"] = kUnknownId;
        return call(host, "git_branch_delete", req);
    };
    expect_invalid(del({{"name", ""}, {"confirm", false}}), "destructive operation requires confirm: true");
    expect_invalid(del({{"name", "  "}, {"confirm", true}}), "branch name must not be empty");
    expect_invalid(del({{"name", "-D"}, {"confirm", true}, {"force", true}}),
                   "Branch name must not start with \"-\"");
    auto missing_confirm =
        host.call("git_branch_delete", json{{"req", {{"repo_id", kUnknownId}, {"name", "x"}}}}.dump());
    EXPECT_FALSE(missing_confirm.ok);
    EXPECT_NE(missing_confirm.value.find("confirm"), std::string::npos) << missing_confirm.value;
}

}  // namespace
}  // namespace lb
