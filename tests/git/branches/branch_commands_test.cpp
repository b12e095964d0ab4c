// Branch listing, creation, checkout, cleanup candidates, rename and deletion through the real
// dispatcher on real repositories.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "tests/support/git_helpers.h"
#include "tests/support/repo_session.h"

namespace lb {
namespace {

using nlohmann::json;
using test::expect_error;
using test::git_in;
using test::RepoSession;
using test::TempDir;
using test::TempRepo;
using test::trim_nl;

using lb::test::kUnknownId;
// Compared in full wherever a request lacks its confirmation. Creation and checkout ask for it
// when `force` is set, deletion on a plain delete too.
constexpr std::string_view kConfirmRequired = "destructive operation requires confirm: true";

// The session's repository tracking a bare upstream, with main 1 ahead of and 1 behind
// origin/main, and origin/HEAD naming origin/main as a clone has it.
struct Cloned : RepoSession {
    TempDir dir;
    std::filesystem::path up;
    std::filesystem::path work;

    // The order of the steps makes the history. The base commit is pushed before the seed clones,
    // so the seed has an a.txt to change. "theirs" is pushed from the seed before the fetch, which
    // moves origin/main, and "ours" is committed last and not pushed. HEAD~1 is therefore "base",
    // the point where main and origin/main part.
    Cloned() {
        up = dir.path() / "up.git";
        work = repo.path();
        auto seed = dir.path() / "seed";
        test::run(dir.path(), {"git", "init", "-q", "--bare", "-b", "main", up.string()});
        repo.commit_file("a.txt", "1", "base");
        git({"remote", "add", "origin", up.string()});
        git({"push", "-q", "-u", "origin", "main"});
        // The remote was added by hand, so the alias that a clone would write is set here. The
        // listing test needs it present to show that it is left out.
        git({"remote", "set-head", "origin", "main"});
        test::run(dir.path(), {"git", "clone", "-q", up.string(), seed.string()});
        write(seed / "a.txt", "2");
        git_in(seed, {"commit", "-q", "-am", "theirs"});
        git_in(seed, {"push", "-q", "origin", "main"});
        git({"fetch", "-q"});
        // This commit adds b.txt and leaves a.txt alone, so a.txt holds "1" on main and "2" on
        // origin/main. An uncommitted edit of a.txt therefore stands in the way of a plain switch
        // between the two.
        repo.commit_file("b.txt", "mine", "ours");
    }
    // Binary mode keeps the bytes as given, with no line-end translation. The stream is a
    // temporary, closed at the end of the statement, so the content is on disk before the next Git
    // run.
    static void write(const std::filesystem::path& p, const std::string& s) {
        std::ofstream(p, std::ios::binary) << s;
    }
    std::string git(std::vector<std::string> args) const { return repo.git(args); }
    // Git prints nothing here when HEAD is detached, so an empty result means that no branch is
    // checked out.
    std::string current_branch() const { return trim_nl(git({"branch", "--show-current"})); }
};

// Indexes copies of the items by a text field. A repeated key overwrites the earlier item, so a
// size check counts distinct keys, not items. Looking up an absent key with [] adds a null entry,
// which is why tests check count() before they rely on an entry that might be missing.
std::map<std::string, json> by_key(const json& items, const char* key) {
    std::map<std::string, json> m;
    for (const auto& b : items) m[b[key].get<std::string>()] = b;
    return m;
}

TEST(GitBranchList, LocalAndRemoteWithTrackingAndLastCommit) {
    Cloned c;
    // The request names no remotes, so the answer holds the single local branch although
    // origin/main exists in the repository.
    auto local = c.ok("git_branch_list");
    EXPECT_EQ(local["repo_id"], c.repo_id);
    EXPECT_EQ(local["current"], "main");
    ASSERT_EQ(local["branches"].size(), 1u);
    const auto& main = local["branches"][0];
    EXPECT_EQ(main["name"], "main");
    EXPECT_EQ(main["current"], true);
    EXPECT_EQ(main["upstream"], "origin/main");
    EXPECT_EQ(main["ahead"], 1);
    EXPECT_EQ(main["behind"], 1);
    EXPECT_EQ(main["last_commit_message"], "ours");
    EXPECT_EQ(main["last_commit_sha"], trim_nl(c.git({"rev-parse", "--short", "HEAD"})));
    // Git's %ct is in whole seconds while the listing answers milliseconds: 1700000000 becomes
    // 1700000000000.
    EXPECT_EQ(main["last_commit_date"], std::stoll(c.git({"log", "-1", "--format=%ct"})) * 1000);
    // A local branch has no `remote` key at all, rather than a null one.
    EXPECT_FALSE(main.contains("remote"));

    auto all = c.ok("git_branch_list", {{"include_remotes", true}});
    // Keyed by full_name because both branches have the name "main". Keyed by name, one would
    // overwrite the other and the map would hold a single entry.
    auto m = by_key(all["branches"], "full_name");
    ASSERT_EQ(m.size(), 2u) << all;  // main and origin/main; origin/HEAD is no branch
    EXPECT_EQ(m["origin/main"]["name"], "main");
    EXPECT_EQ(m["origin/main"]["remote"], "origin");
    EXPECT_EQ(m["origin/main"]["current"], false);
    EXPECT_EQ(m["origin/main"]["last_commit_message"], "theirs");
    EXPECT_FALSE(m["origin/main"].contains("upstream"));
}

TEST(GitBranchList, DetachedHeadAndEmptyRepository) {
    Cloned c;
    // With HEAD detached, Git puts a line such as "(HEAD detached at 1a2b3c4)" before the
    // branches. The listing keeps it as a current record, and `current` repeats its text.
    c.git({"checkout", "-q", "--detach", "HEAD~1"});
    auto r = c.ok("git_branch_list");
    auto current = r["current"].get<std::string>();
    EXPECT_NE(current.find("detached"), std::string::npos) << current;
    EXPECT_EQ(r["branches"][0]["current"], true);
    EXPECT_EQ(r["branches"][0]["name"], current);

    // Without a commit, main is not yet a reference and Git lists nothing. The answer is a success
    // with an empty `current`, compared as raw text so that the keys and their order are fixed
    // too.
    RepoSession empty;
    auto e = empty.call("git_branch_list");
    ASSERT_TRUE(e.ok) << e.value;
    EXPECT_EQ(e.value, R"({"repo_id":")" + empty.repo_id + R"(","current":"","branches":[]})");
}

TEST(GitBranchList, FailuresCarryCodesAndIds) {
    Cloned c;
    expect_error(c.call("git_branch_list", {{"repo_id", kUnknownId}}),
                 {"repo_not_found", std::string("unknown repo_id: ") + kUnknownId, std::nullopt, kUnknownId});

    // The session still knows the id after the .git folder is gone, so the lookup passes and Git
    // itself is what fails. That failure has to carry both the repository id and Git's error
    // output.
    std::filesystem::remove_all(c.work / ".git");
    auto broken = c.err("git_branch_list");
    EXPECT_EQ(broken["repo_id"], c.repo_id) << broken;
    EXPECT_FALSE(broken["git_stderr"].is_null());

    // Sent straight to the host as raw text, because the session's helper fills in the repo_id
    // that this request must lack. The decoding error is a plain string, and its prefix alone is
    // compared since the decoder's own detail follows it.
    auto undecodable = c.host.call("git_branch_list", R"({"req":{"include_remotes":true}})");
    EXPECT_FALSE(undecodable.ok);
    EXPECT_EQ(undecodable.value.rfind("invalid args `req` for command `git_branch_list`: ", 0), 0u)
        << undecodable.value;
}

TEST(GitBranchCreate, AtStartPointWithoutSwitching) {
    Cloned c;
    auto base = c.rev("HEAD~1");
    // The start point is an abbreviated hash in parentheses, as a label might show it. The
    // parentheses come off before Git sees it, so the branch starts at the base commit.
    auto r = c.ok("git_branch_create", {{"name", "topic"}, {"start_point", "(" + base.substr(0, 9) + ")"}});
    EXPECT_EQ(r["current"], "main");
    auto m = by_key(r["branches"], "full_name");
    ASSERT_TRUE(m.count("topic")) << r;
    EXPECT_EQ(c.rev("topic"), base);
    // The answer to a creation lists local branches only. The repository also has origin/main,
    // which would show up here as an entry with a `remote` key.
    for (const auto& b : r["branches"]) EXPECT_FALSE(b.contains("remote"));
    EXPECT_EQ(c.current_branch(), "main");
}

TEST(GitBranchCreate, SwitchesWhenAskedOrWhenDetached) {
    Cloned c;
    // With `checkout` set, the new branch is created and checked out in one request, starting from
    // a commit that main does not contain.
    auto r =
        c.ok("git_branch_create", {{"name", "asked"}, {"checkout", true}, {"start_point", "origin/main"}});
    EXPECT_EQ(r["current"], "asked");
    EXPECT_EQ(c.rev("HEAD"), c.rev("origin/main"));

    // Nothing asks for a switch in the next request. The detached HEAD alone causes it, so commits
    // made there end up on the branch that is now checked out.
    c.git({"checkout", "-q", "--detach", "main"});
    // A start point of blanks counts as none given, so the branch starts at HEAD, which was
    // detached at main's tip.
    auto d = c.ok("git_branch_create", {{"name", "rescued"}, {"start_point", "   "}});
    EXPECT_EQ(d["current"], "rescued");
    EXPECT_EQ(c.current_branch(), "rescued");
    EXPECT_EQ(c.rev("rescued"), c.rev("main"));
}

TEST(GitBranchCreate, ForcedSwitchDiscardsChangesBehindABackup) {
    Cloned c;
    // a.txt is tracked, so this is an uncommitted change that a forced switch would discard.
    Cloned::write(c.work / "a.txt", "dirty work");
    expect_error(c.call("git_branch_create", {{"name", "f"}, {"checkout", true}, {"force", true}}),
                 {"invalid_argument", kConfirmRequired});
    // The refusal for the missing confirmation comes before the backup step, so no backup
    // reference may be left behind by it.
    EXPECT_TRUE(test::backup_refs(c.work).empty());

    auto r = c.ok(
        "git_branch_create",
        {{"name", "f"}, {"checkout", true}, {"force", true}, {"confirm", true}, {"start_point", "HEAD~1"}});
    EXPECT_EQ(r["current"], "f");
    // Untracked files are left out of the check. Empty output means that the edit of the tracked
    // file is gone from the working tree.
    EXPECT_EQ(c.git({"status", "--porcelain", "--untracked-files=no"}), "");
    auto refs = test::backup_refs(c.work);
    // Exactly one backup for one discarding switch, with the reason for it in the reference's
    // name.
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_NE(refs[0].find("checkout-discard"), std::string::npos) << refs[0];
    // Reading the file through the backup reference shows that the backup's tree holds the
    // uncommitted text. A backup that pointed at the old HEAD would give "1".
    EXPECT_EQ(c.git({"show", refs[0] + ":a.txt"}), "dirty work");
}

// `force` means discarding changes during a switch. When the request only creates the branch, the
// working tree is not touched, so there is nothing to back up, and the dirty file has to survive
// as it was.
TEST(GitBranchCreate, ForceWithoutSwitchingTakesNoBackup) {
    Cloned c;
    Cloned::write(c.work / "a.txt", "dirty work");
    auto r = c.ok("git_branch_create", {{"name", "g"}, {"force", true}, {"confirm", true}});
    EXPECT_EQ(r["current"], "main");
    EXPECT_TRUE(test::backup_refs(c.work).empty());
    EXPECT_EQ(c.repo.read("a.txt"), "dirty work");
}

TEST(GitBranchCreate, ValidationComesFirstAndRunsNothing) {
    // The cases below go out with an id that no repository has. Getting the validation message
    // instead of repo_not_found proves that the checks run before the repository is looked up.
    RepoSession s;
    struct Case {
        json req;
        std::string message;
    };
    // The rows also fix the order of the checks. The first has both an empty name and an
    // unconfirmed force, and the confirmation is what gets reported. The second is made of blanks
    // and a no-break space, and it counts as empty.
    const Case cases[] = {
        {{{"name", ""}, {"force", true}}, std::string(kConfirmRequired)},
        {{{"name", " \xC2\xA0 "}}, "branch name must not be empty"},
        {{{"name", "-b"}}, "Branch name must not start with \"-\""},
        // As sent: a name that ends or begins in a blank is no branch name, never another one.
        {{{"name", " -b"}}, "branch name is not a valid branch name:  -b"},
        {{{"name", "topic "}}, "branch name is not a valid branch name: topic "},
        {{{"name", "ok"}, {"start_point", "-x"}}, "Start point must not start with \"-\""},
        {{{"name", "ok"}, {"start_point", "(-x)"}, {"force", true}}, std::string(kConfirmRequired)},
    };
    // Taken by copy, because the table is const and the unknown id has to be written into the
    // request.
    for (auto c : cases) {
        c.req["repo_id"] = kUnknownId;
        expect_error(s.call("git_branch_create", c.req), {"invalid_argument", c.message});
    }
    // Past validation, an unknown id is what fails.
    auto r = s.err("git_branch_create", {{"repo_id", kUnknownId}, {"name", "ok"}, {"start_point", "(-x)"}});
    // The start point "(-x)" passes the leading dash check because it begins with a parenthesis,
    // and the parentheses stay on since the text inside them is no hash. The request therefore
    // gets as far as the repository lookup.
    EXPECT_EQ(r["code"], "repo_not_found");
}

TEST(GitBranchCreate, GitRefusalIsClassified) {
    Cloned c;
    // "main" is a well-formed name, so validation lets it through and Git does the refusing. The
    // error names the Git command that failed and carries the repository id.
    expect_error(c.call("git_branch_create", {{"name", "main"}}),
                 {"git_command_failed", "git branch failed", "already exists", c.repo_id});
}

TEST(GitCheckout, SwitchDetachAndForceBehindBackup) {
    Cloned c;
    // The branch sits on origin/main, where a.txt is "2". It has no upstream, which keeps tracking
    // out of the test.
    c.git({"branch", "--no-track", "other", "origin/main"});
    // The name as sent: one with blanks around it is no branch, and Git refuses it.
    expect_error(c.call("git_checkout", {{"ref", " other "}}),
                 {"git_command_failed", "git switch failed", "invalid reference:  other ", c.repo_id});
    EXPECT_EQ(c.current_branch(), "main");
    auto r = c.call("git_checkout", {{"ref", "other"}});
    ASSERT_TRUE(r.ok) << r.value;
    // The whole answer is compared as text, which fixes its keys and their order.
    EXPECT_EQ(r.value, R"({"repo_id":")" + c.repo_id + R"(","ok":true})");
    EXPECT_EQ(c.current_branch(), "other");
    // A switch without force discards nothing, so it takes no backup. This keeps the later count
    // of exactly one meaningful.
    EXPECT_TRUE(test::backup_refs(c.work).empty());

    c.ok("git_checkout", {{"ref", c.rev("main")}, {"detach", true}});
    // The empty name shows that HEAD is detached, even though the commit is the tip of main.
    EXPECT_EQ(c.current_branch(), "");
    EXPECT_EQ(c.rev("HEAD"), c.rev("main"));

    // A change that blocks the switch is refused by Git without force.
    c.git({"checkout", "-q", "main"});
    // a.txt differs between main ("1") and other ("2"), so Git cannot carry this edit across and
    // must refuse the switch.
    Cloned::write(c.work / "a.txt", "conflicting edit");
    auto blocked = c.err("git_checkout", {{"ref", "other"}});
    EXPECT_EQ(blocked["message"], "git switch failed");
    EXPECT_EQ(blocked["repo_id"], c.repo_id);

    expect_error(c.call("git_checkout", {{"ref", "other"}, {"force", true}}),
                 {"invalid_argument", kConfirmRequired});
    // The same switch as the one refused above. With force and confirmation it goes through, and
    // the edit is pinned under a backup reference first.
    c.ok("git_checkout", {{"ref", "other"}, {"force", true}, {"confirm", true}});
    EXPECT_EQ(c.current_branch(), "other");
    auto refs = test::backup_refs(c.work);
    // One reference in total, so neither the switch that Git blocked nor the unconfirmed request
    // left a backup.
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_NE(refs[0].find("checkout-discard"), std::string::npos);
    EXPECT_EQ(c.git({"show", refs[0] + ":a.txt"}), "conflicting edit");
}

// An ignored file is in no commit and no backup: a switch to a branch that tracks it is refused
// with Git's own message instead of overwriting it, forced or not, by checkout or by creation.
TEST(GitCheckout, NeverOverwritesAnIgnoredFile) {
    RepoSession s;
    s.repo.commit_file(".gitignore", ".env\n", "ignore");
    s.repo.git({"switch", "-q", "-c", "tracks-env"});
    s.repo.write(".env", "TRACKED=1\n");
    // Git refuses to add an ignored file without -f. With it, .env is tracked on this branch while
    // main still ignores it.
    s.repo.git({"add", "-f", ".env"});
    s.repo.git({"commit", "-q", "-m", "env"});
    // Going back to main removes the tracked .env from the working tree. The file written next is
    // thus an ignored, untracked one that stands where the other branch wants its own.
    s.repo.git({"switch", "-q", "main"});
    s.repo.write(".env", "SECRET=precious\n");

    struct Case {
        const char* cmd;
        json req;
    };
    // Plain, detached and forced checkout, then creation with a switch, unforced and forced. The
    // confirmed requests matter most here, because leave to discard changes does not extend to a
    // file that no backup holds.
    const Case cases[] = {
        {"git_checkout", {{"ref", "tracks-env"}}},
        {"git_checkout", {{"ref", "tracks-env"}, {"detach", true}}},
        {"git_checkout", {{"ref", "tracks-env"}, {"force", true}, {"confirm", true}}},
        {"git_branch_create", {{"name", "new"}, {"start_point", "tracks-env"}, {"checkout", true}}},
        {"git_branch_create",
         {{"name", "new"},
          {"start_point", "tracks-env"},
          {"checkout", true},
          {"force", true},
          {"confirm", true}}},
    };
    // The cases share one repository. Each has to leave main checked out and .env unchanged, which
    // is also what the next case starts from.
    for (const auto& k : cases) {
        auto e = s.err(k.cmd, k.req);
        EXPECT_EQ(e["code"], "git_command_failed") << k.req;
        EXPECT_EQ(e["message"], "git switch failed") << k.req;
        EXPECT_EQ(e["repo_id"], s.repo_id) << k.req;
        // The file's name must appear in Git's error output, so a caller can tell which file is in
        // the way.
        EXPECT_NE(e.value("git_stderr", "").find(".env"), std::string::npos) << e;
        EXPECT_EQ(s.repo.read(".env"), "SECRET=precious\n") << k.req;
        EXPECT_EQ(trim_nl(s.repo.git({"branch", "--show-current"})), "main") << k.req;
    }
    // Creating with a switch is all or nothing: when the switch is refused, the new branch must
    // not stay behind.
    EXPECT_EQ(s.repo.git({"branch", "--list", "new"}), "");
    // Once the file is out of the way the same switch goes through.
    std::filesystem::remove(s.repo.path() / ".env");
    s.ok("git_checkout", {{"ref", "tracks-env"}});
    // The branch's own version is now in place, which shows that the ignored file was the sole
    // obstacle in the cases above.
    EXPECT_EQ(s.repo.read(".env"), "TRACKED=1\n");
}

// A repository of its own in an ignored folder is kept by no backup: a switch to a commit that
// tracks a file there (in place of the folder, or of a folder above it) is refused, by Git or, when
// it discards changes, before it runs, and the repository stays whole.
TEST(GitCheckout, NeverDeletesANestedRepositoryInAnIgnoredFolder) {
    struct Place {
        const char* tracked;
        const char* nested;
    };
    // In the first row the branch has a file named "build" where the folder above the nested
    // repository stands. In the second the tracked file has the very path of the nested
    // repository.
    const Place places[] = {{"build", "build/deps/lib"}, {"build/lib", "build/lib"}};
    for (const auto& p : places) {
        // A fresh session for each place, since the branch name and the ignored folder are used
        // again.
        RepoSession s;
        s.repo.commit_file(".gitignore", "build/\n", "ignore");
        s.repo.git({"switch", "-q", "-c", "tracks-build"});
        s.repo.write(p.tracked, "tracked\n");
        // The pattern "build/" matches folders, so "build/lib" is ignored and needs -f. A plain
        // file named "build" is not matched, and -f does it no harm.
        s.repo.git({"add", "-f", "--", p.tracked});
        s.repo.git({"commit", "-q", "-m", "tracks it"});
        s.repo.git({"switch", "-q", "main"});
        // Clears whatever the switch left at this path so that the nested repository can be made
        // there. Removing a path that does not exist is not an error.
        std::filesystem::remove_all(s.repo.path() / "build");
        test::make_nested_repo(s.repo.path() / p.nested);
        const json cases[] = {
            {{"ref", "tracks-build"}},
            {{"ref", "tracks-build"}, {"detach", true}},
            {{"ref", "tracks-build"}, {"force", true}, {"confirm", true}},
        };
        for (const auto& req : cases) {
            SCOPED_TRACE(std::string(p.nested) + " " + req.dump());
            auto e = s.err("git_checkout", req);
            EXPECT_EQ(e["code"], "git_command_failed");
            // The message tells who refused. Without force it is Git, when it runs the switch.
            // With force the program finds the nested repository itself and answers with its path
            // before the switch starts.
            EXPECT_EQ(e["message"], req.contains("force") ? test::nested_repo_in_the_way(p.nested)
                                                          : std::string("git switch failed"));
            EXPECT_EQ(trim_nl(s.repo.git({"branch", "--show-current"})), "main");
            // Checked after each request, because a refusal that had already deleted part of the
            // folder would still report an error.
            EXPECT_TRUE(test::nested_repo_intact(s.repo.path() / p.nested));
        }
    }
}

// A file where the backup namespace should be makes every backup fail.
void break_backups(const std::filesystem::path& work) {
    // Creates the parent folders and does nothing when they are already there.
    std::filesystem::create_directories(work / ".git" / "refs" / "larchbow");
    // Git keeps a loose reference as a file at the path its name spells. With a plain file named
    // "backup" there, no reference below refs/larchbow/backup/ can be written.
    Cloned::write(work / ".git" / "refs" / "larchbow" / "backup", "not a folder");
}

TEST(GitCheckout, FailedBackupChangesNothing) {
    Cloned c;
    // Both branches are at origin/main, so a switch to "other" meets the edited a.txt, and
    // "doomed" has a commit that main does not contain.
    c.git({"branch", "--no-track", "other", "origin/main"});
    c.git({"branch", "--no-track", "doomed", "origin/main"});
    Cloned::write(c.work / "a.txt", "precious edit");
    break_backups(c.work);

    auto checkout = c.err("git_checkout", {{"ref", "other"}, {"force", true}, {"confirm", true}});
    // Compared by prefix, since the cause of the failed backup follows the colon.
    EXPECT_EQ(checkout["message"].get<std::string>().rfind(
                  "backup before checkout-discard failed, nothing was changed: ", 0),
              0u)
        << checkout;
    EXPECT_EQ(checkout["repo_id"], c.repo_id);
    // The same failure during a creation with a switch. The backup is attempted before the branch
    // is made, so "n" must not exist afterwards.
    auto create =
        c.err("git_branch_create", {{"name", "n"}, {"checkout", true}, {"force", true}, {"confirm", true}});
    EXPECT_EQ(create["repo_id"], c.repo_id);
    EXPECT_EQ(c.git({"branch", "--list", "n"}), "");
    EXPECT_EQ(c.current_branch(), "main");
    EXPECT_EQ(c.repo.read("a.txt"), "precious edit");

    // A forced delete takes its backup by pinning the branch's tip, and the label in the message
    // includes the branch's name. When the pin cannot be written, the branch has to stay.
    auto del = c.err("git_branch_delete", {{"name", "doomed"}, {"confirm", true}, {"force", true}});
    EXPECT_EQ(del["message"].get<std::string>().rfind(
                  "backup before branch-delete-doomed failed, nothing was changed: ", 0),
              0u)
        << del;
    EXPECT_EQ(del["repo_id"], c.repo_id);
    EXPECT_NE(c.git({"branch", "--list", "doomed"}), "");
}

TEST(GitCheckout, Validation) {
    // The unknown id in each request shows again that validation precedes the repository lookup.
    // The last request has an empty ref and an unconfirmed force, and the confirmation is reported
    // first.
    RepoSession s;
    expect_error(s.call("git_checkout", {{"repo_id", kUnknownId}, {"ref", "  "}}),
                 {"invalid_argument", "ref must not be empty"});
    expect_error(s.call("git_checkout", {{"repo_id", kUnknownId}, {"ref", "--orphan"}}),
                 {"invalid_argument", "Ref must not start with \"-\""});
    expect_error(s.call("git_checkout", {{"repo_id", kUnknownId}, {"ref", ""}, {"force", true}}),
                 {"invalid_argument", kConfirmRequired});
}

TEST(GitBranchCleanupCandidates, LeavesOutBaseAndCurrentAndMarksMerged) {
    Cloned c;
    // "develop" is at "ours", "old" at "base" and "tracked" at "theirs". From develop, "ours" and
    // "base" can be reached but "theirs" cannot, so "old" is merged and "tracked" is not.
    c.git({"branch", "develop", "HEAD"});
    c.git({"branch", "old", "HEAD~1"});
    c.git({"branch", "--track", "tracked", "origin/main"});
    // The base differs from the checked-out branch, so both exclusions are at work: of main,
    // develop, old and tracked, the last two remain.
    auto r = c.ok("git_branch_cleanup_candidates", {{"base", "develop"}});
    EXPECT_EQ(r["base"], "develop");
    auto m = by_key(r["branches"], "name");
    EXPECT_EQ(m.size(), 2u) << r;
    EXPECT_EQ(m["old"]["merged"], true);
    // An absent upstream is null here, while the branch listing leaves the key out.
    EXPECT_TRUE(m["old"]["upstream"].is_null());
    // This answer gives the commit time in seconds, unlike the branch listing, which gives
    // milliseconds.
    EXPECT_EQ(m["old"]["last_commit_unix"], std::stoll(c.git({"log", "-1", "--format=%ct", "old"})));
    EXPECT_EQ(m["tracked"]["merged"], false);
    EXPECT_EQ(m["tracked"]["upstream"], "origin/main");

    // A well-formed base that does not exist passes validation. It fails when Git is asked which
    // branches are merged into it.
    auto missing = c.err("git_branch_cleanup_candidates", {{"base", "nope"}});
    EXPECT_EQ(missing["message"], "git for-each-ref failed");
    EXPECT_EQ(missing["repo_id"], c.repo_id);

    RepoSession s;
    expect_error(s.call("git_branch_cleanup_candidates", {{"repo_id", kUnknownId}, {"base", " "}}),
                 {"invalid_argument", "branch must not be empty"});
    expect_error(s.call("git_branch_cleanup_candidates", {{"repo_id", kUnknownId}, {"base", "-x"}}),
                 {"invalid_argument", "Branch must not start with \"-\""});
}

// A branch "v2.0" beside a tag "v2.0" (and a tag "origin/v2.0" beside its remote-tracking branch):
// every listing names each reference by its own name, and the listed name acts on that branch.
// Names Git takes though they are not UTF-8, and a tag message with characters of several bytes,
// in listings long enough to reach the program in many pieces.
TEST(GitRefListings, OddBytesInLongListings) {
    RepoSession s;
    s.repo.commit_file("a.txt", "1", "base \xE2\x9C\x93 subject");
    std::string refs;
    // Every seventh branch gets a lone \xE9, which is not valid UTF-8, and every fifth tag gets
    // well-formed accented letters. For example, 7 gives the branch "b7-caf\xE9" and 10 the tag
    // "t10-\xC3\xA9t\xC3\xA9".
    for (int i = 0; i < 3000; ++i) {
        const std::string n = std::to_string(i);
        refs += "create refs/heads/b" + n + (i % 7 == 0 ? "-caf\xE9" : "") + " HEAD\n";
        refs += "create refs/tags/t" + n + (i % 5 == 0 ? "-\xC3\xA9t\xC3\xA9" : "") + " HEAD\n";
    }
    // One update-ref run reads all 6000 commands from its input, which avoids a Git process for
    // each reference.
    test::run(s.repo.path(), {"git", "update-ref", "--stdin"}, refs);
    // The name ends after three bytes of a four-byte character, and the message ends in a lead
    // byte with nothing after it.
    s.repo.git({"tag", "-a", "odd\xF0\x9F\x8C", "-m", "message \xF0\x9F\x8C\xB3 \xC3"});

    auto branches = s.ok("git_branch_list", {{"include_remotes", true}});
    auto bm = by_key(branches["branches"], "name");
    // The 3000 branches made above and main. A record lost or split where two pieces of output
    // meet would change this count.
    EXPECT_EQ(bm.size(), 3001u);
    ASSERT_TRUE(bm.count("b7-caf\xEF\xBF\xBD")) << "an ill-formed byte reads as U+FFFD";
    EXPECT_EQ(bm["b7-caf\xEF\xBF\xBD"]["last_commit_message"], "base \xE2\x9C\x93 subject");
    EXPECT_TRUE(bm.count("b2999"));

    auto tags = s.ok("git_tag_list");
    auto tm = by_key(tags["tags"], "name");
    EXPECT_EQ(tm.size(), 3001u);
    EXPECT_TRUE(tm.count("t10-\xC3\xA9t\xC3\xA9"));
    EXPECT_TRUE(tm.count("t2999"));
    // The three bytes of the cut-off character become a single U+FFFD, not one for each byte.
    ASSERT_TRUE(tm.count("odd\xEF\xBF\xBD"));
    EXPECT_EQ(tm["odd\xEF\xBF\xBD"]["message"], "message \xF0\x9F\x8C\xB3 \xEF\xBF\xBD");
    EXPECT_EQ(tm["odd\xEF\xBF\xBD"]["is_annotated"], true);
}

// Git allows white space other than a blank in a reference's name, at its ends too: every listing
// answers such names as Git wrote them.
TEST(GitRefListings, NamesEndingInWhiteSpaceAsWritten) {
    // A no-break space and an ideographic space in UTF-8. Trimming that goes beyond ASCII would
    // remove them and change the names.
    const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80";
    Cloned c;
    const std::string branch = "x" + nbsp, other = ideographic + "y", remote = "r" + nbsp;
    // A second name for the same bare upstream, so that the remote's own name ends in white space
    // as well.
    c.git({"remote", "add", remote, c.up.string()});
    c.git({"fetch", "-q", remote});
    c.git({"branch", "-q", "--track", branch, remote + "/main"});
    c.git({"branch", other, "HEAD~1"});
    // The branch ending in a no-break space becomes the current one, which also puts it under the
    // "head" decoration in the log.
    c.git({"switch", "-q", branch});
    c.git({"tag", "t" + nbsp});
    c.git({"tag", "-a", "-m", "note", ideographic + "a"});

    auto all = c.ok("git_branch_list", {{"include_remotes", true}});
    auto m = by_key(all["branches"], "full_name");
    ASSERT_TRUE(m.count(branch)) << all;
    EXPECT_EQ(m[branch]["name"], branch);
    EXPECT_EQ(m[branch]["current"], true);
    EXPECT_EQ(m[branch]["upstream"], remote + "/main");
    ASSERT_TRUE(m.count(other)) << all;
    ASSERT_TRUE(m.count(remote + "/main")) << all;
    // The remote is the part before the slash, with its no-break space kept, and the name is what
    // follows.
    EXPECT_EQ(m[remote + "/main"]["remote"], remote);
    EXPECT_EQ(m[remote + "/main"]["name"], "main");

    const auto tag_list = c.ok("git_tag_list");
    std::vector<std::string> tags;
    for (const auto& t : tag_list["tags"]) tags.push_back(t["name"].get<std::string>());
    // Compared as a list, so the order counts too: "t" is byte 0x74 and sorts before the
    // ideographic space, which starts with 0xE3.
    EXPECT_EQ(tags, (std::vector<std::string>{"t" + nbsp, ideographic + "a"}));

    // The base is main and the current branch is the one ending in a no-break space, so both are
    // left out and the third local branch remains.
    auto cleanup = by_key(c.ok("git_branch_cleanup_candidates", {{"base", "main"}})["branches"], "name");
    EXPECT_TRUE(cleanup.count(other)) << cleanup.size();

    const auto remote_list = c.ok("git_remote_list");
    std::vector<std::string> remotes;
    for (const auto& r : remote_list["remotes"]) remotes.push_back(r["name"].get<std::string>());
    EXPECT_EQ(remotes, (std::vector<std::string>{"origin", remote}));

    const auto log = c.ok("git_log");
    // Each decoration is flattened to "type:name:remote", with the last part empty when there is
    // no remote. The remote branch becomes "remote_branch:", its full name, ":" and the remote's
    // name.
    std::set<std::string> decorations;
    for (const auto& commit : log["commits"])
        for (const auto& r : commit["refs"])
            decorations.insert(r["type"].get<std::string>() + ":" + r["name"].get<std::string>() + ":" +
                               r.value("remote", ""));
    for (const std::string& d : {"head:" + branch + ":", "tag:t" + nbsp + ":", "tag:" + ideographic + "a:",
                                 "remote_branch:" + remote + "/main:" + remote, "branch:" + other + ":"})
        EXPECT_TRUE(decorations.count(d)) << d << " in " << log.dump();

    // A listed name sent back reaches that reference, not the one its white space would trim to.
    c.git({"branch", "y", "HEAD~1"});
    // This tag and the branch "y" are what trimming would make of the two names deleted next. If
    // white space were dropped on the way in, the wrong references would go.
    c.git({"tag", "t"});
    c.ok("git_branch_delete", {{"name", other}, {"confirm", true}, {"force", true}});
    c.ok("git_tag_delete", {{"name", "t" + nbsp}, {"confirm", true}});
    // Git prints those of the four named references that exist. The expected output has the two
    // plain names, so the two with white space are the ones that were deleted.
    EXPECT_EQ(c.git({"for-each-ref", "--format=%(refname)", "refs/heads/y", "refs/heads/" + other,
                     "refs/tags/t", "refs/tags/t" + nbsp}),
              "refs/heads/y\nrefs/tags/t\n");
}

TEST(GitBranchNames, SameNamedTagsLeaveListedNamesAlone) {
    Cloned c;
    c.git({"branch", "v2.0", "HEAD~1"});
    c.git({"push", "-q", "origin", "v2.0"});
    c.git({"branch", "-q", "--set-upstream-to=origin/v2.0", "v2.0"});
    // With a tag of the same name, Git's short form of the branch becomes "heads/v2.0" to stay
    // unambiguous. The listing must still answer "v2.0".
    c.git({"tag", "v2.0", "HEAD"});
    c.git({"tag", "origin/v2.0", "HEAD"});

    auto all = c.ok("git_branch_list", {{"include_remotes", true}});
    auto m = by_key(all["branches"], "full_name");
    ASSERT_TRUE(m.count("v2.0")) << all;
    EXPECT_EQ(m["v2.0"]["name"], "v2.0");
    EXPECT_FALSE(m["v2.0"].contains("remote"));
    EXPECT_EQ(m["v2.0"]["upstream"], "origin/v2.0");
    ASSERT_TRUE(m.count("origin/v2.0")) << all;
    EXPECT_EQ(m["origin/v2.0"]["name"], "v2.0");
    EXPECT_EQ(m["origin/v2.0"]["remote"], "origin");
    // main, v2.0, origin/main and origin/v2.0. Neither tag is counted, nor is the origin/HEAD
    // alias.
    EXPECT_EQ(m.size(), 4u) << all;

    auto tags = c.ok("git_tag_list");
    std::vector<std::string> tag_names;
    for (const auto& t : tags["tags"]) tag_names.push_back(t["name"].get<std::string>());
    EXPECT_EQ(tag_names, (std::vector<std::string>{"origin/v2.0", "v2.0"}));

    auto cleanup = c.ok("git_branch_cleanup_candidates", {{"base", "main"}});
    auto cm = by_key(cleanup["branches"], "name");
    // main is both the base and the current branch here, so v2.0 is the one candidate. It is at
    // HEAD~1, which main contains, hence merged.
    ASSERT_EQ(cm.size(), 1u) << cleanup;
    EXPECT_EQ(cm["v2.0"]["merged"], true);
    EXPECT_EQ(cm["v2.0"]["upstream"], "origin/v2.0");

    // The listed name deletes the branch and leaves the tag.
    c.ok("git_branch_delete", {{"name", m["v2.0"]["name"]}, {"confirm", true}});
    // A plain delete is enough, because the branch is at the same commit as its upstream and Git
    // counts it as merged.
    EXPECT_EQ(c.git({"branch", "--list", "v2.0"}), "");
    EXPECT_EQ(trim_nl(c.git({"tag", "-l", "v2.0"})), "v2.0");
}

TEST(GitBranchRename, RenamesAndLetsGitRefuse) {
    Cloned c;
    c.git({"branch", "a"});
    c.git({"branch", "b"});
    c.ok("git_branch_rename", {{"old_name", "a"}, {"new_name", "renamed"}});
    EXPECT_EQ(c.git({"branch", "--list", "a"}), "");
    EXPECT_NE(c.git({"branch", "--list", "renamed"}), "");

    // The target exists, and Git's plain rename does not overwrite a branch. The error is Git's,
    // and the old name has to survive.
    auto onto = c.err("git_branch_rename", {{"old_name", "renamed"}, {"new_name", "b"}});
    EXPECT_EQ(onto["message"], "git branch failed");
    EXPECT_EQ(onto["repo_id"], c.repo_id);
    EXPECT_NE(c.git({"branch", "--list", "renamed"}), "");

    RepoSession s;
    // Sends the unknown id, so that an answer about the names shows they were checked before the
    // lookup.
    auto rename = [&](const char* o, const char* n) {
        return s.call("git_branch_rename", {{"repo_id", kUnknownId}, {"old_name", o}, {"new_name", n}});
    };
    // Each request breaks the rule under test and a later one too, which fixes the order: empty
    // names first, then the old name's dash, then the new name's.
    expect_error(rename("", "-x"), {"invalid_argument", "old_name and new_name must not be empty"});
    expect_error(rename("-a", "-x"), {"invalid_argument", "Old branch name must not start with \"-\""});
    expect_error(rename("a", "-x"), {"invalid_argument", "New branch name must not start with \"-\""});
}

TEST(GitBranchDelete, PlainDeleteTakesNoBackupAndGitGuardsUnmerged) {
    Cloned c;
    c.git({"branch", "merged", "HEAD~1"});
    // Left without an upstream on purpose. Git compares a tracking branch with its upstream, and
    // one that tracked origin/main would count as merged there and be deleted.
    c.git({"branch", "--no-track", "unmerged", "origin/main"});
    c.ok("git_branch_delete", {{"name", "merged"}, {"confirm", true}});
    EXPECT_EQ(c.git({"branch", "--list", "merged"}), "");

    auto refused = c.err("git_branch_delete", {{"name", "unmerged"}, {"confirm", true}});
    EXPECT_EQ(refused["message"], "git branch failed");
    EXPECT_NE(c.git({"branch", "--list", "unmerged"}), "");
    // Neither the plain delete that worked nor the one that Git refused may leave a backup
    // reference.
    EXPECT_TRUE(test::backup_refs(c.work).empty());
}

TEST(GitBranchDelete, ForcedDeletePinsTheTipFirst) {
    Cloned c;
    c.git({"branch", "feature/doomed", "origin/main"});
    // Read before the delete, since the name no longer resolves afterwards.
    auto tip = c.rev("feature/doomed");
    c.ok("git_branch_delete", {{"name", "feature/doomed"}, {"confirm", true}, {"force", true}});
    EXPECT_EQ(c.git({"branch", "--list", "feature/doomed"}), "");
    auto refs = test::backup_refs(c.work);
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_NE(refs[0].find("branch-delete"), std::string::npos) << refs[0];
    // The backup points at the very commit the branch had, so that commit stays reachable and the
    // branch can be made again from it.
    EXPECT_EQ(c.rev(refs[0]), tip);

    // The tip is looked up before it is pinned. For a missing branch that lookup fails, so the
    // count of backups stays at one.
    auto missing = c.err("git_branch_delete", {{"name", "nope"}, {"confirm", true}, {"force", true}});
    EXPECT_EQ(missing["message"], "git rev-parse failed");
    EXPECT_EQ(missing["repo_id"], c.repo_id);
    EXPECT_EQ(test::backup_refs(c.work).size(), 1u);

    // The checked-out branch: Git refuses after the pin, and the pin stays.
    auto current = c.err("git_branch_delete", {{"name", "main"}, {"confirm", true}, {"force", true}});
    EXPECT_EQ(current["message"], "git branch failed");
    EXPECT_EQ(test::backup_refs(c.work).size(), 2u);
}

TEST(GitBranchDelete, Validation) {
    RepoSession s;
    // Takes the request by value so that it can add the unknown id before sending it.
    auto del = [&](json req) {
        req["repo_id"] = kUnknownId;
        return s.call("git_branch_delete", req);
    };
    // An explicit false is refused like this even without force, and before the empty name is
    // looked at.
    expect_error(del({{"name", ""}, {"confirm", false}}), {"invalid_argument", kConfirmRequired});
    expect_error(del({{"name", "  "}, {"confirm", true}}),
                 {"invalid_argument", "branch name must not be empty"});
    expect_error(del({{"name", "-D"}, {"confirm", true}, {"force", true}}),
                 {"invalid_argument", "Branch name must not start with \"-\""});
    // Here `confirm` is missing, not false. The request then fails to decode, so the answer is
    // checked as plain text for the name of the missing field.
    auto missing_confirm =
        s.host.call("git_branch_delete", json{{"req", {{"repo_id", kUnknownId}, {"name", "x"}}}}.dump());
    EXPECT_FALSE(missing_confirm.ok);
    EXPECT_NE(missing_confirm.value.find("confirm"), std::string::npos) << missing_confirm.value;
}

// Texts Git reads as something other than a branch ("main@{1}" is a reflog entry, "@{-1}" the
// branch checked out before) are refused by every command that names a branch to create, rename
// or delete, before any backup is taken and before Git runs.
TEST(GitBranchNames, RefusedBeforeAnyBackupOrRun) {
    Cloned c;
    // Checking out "keep" and then main fills the reflog, so that "@{-1}" really leads to "keep".
    // Without that history Git would refuse the text by itself, and the cases would prove little.
    c.git({"branch", "keep", "HEAD~1"});
    c.git({"checkout", "-q", "keep"});
    c.git({"checkout", "-q", "main"});
    // Holds the commit and name of each local branch, so the comparison at the end notices a
    // deleted, created, renamed or moved one.
    const auto branches_before = c.git({"for-each-ref", "refs/heads"});
    struct Case {
        const char* cmd;
        json req;
        std::string message;
    };
    // The messages say which name was wrong: "branch name", "old branch name" or "new branch
    // name". The offending text follows just as it was sent, with its blanks or tab.
    const Case cases[] = {
        {"git_branch_delete",
         {{"name", "main@{1}"}, {"confirm", true}, {"force", true}},
         "branch name is not a valid branch name: main@{1}"},
        {"git_branch_delete",
         {{"name", " @{-1} "}, {"confirm", true}},
         "branch name is not a valid branch name:  @{-1} "},
        {"git_branch_delete",
         {{"name", "@{-1}"}, {"confirm", true}},
         "branch name is not a valid branch name: @{-1}"},
        // The name as sent: "keep " is no branch, and the refusal leaves "keep" where it is.
        {"git_branch_delete",
         {{"name", "keep "}, {"confirm", true}, {"force", true}},
         "branch name is not a valid branch name: keep "},
        {"git_branch_rename",
         {{"old_name", "keep\t"}, {"new_name", "renamed"}},
         "old branch name is not a valid branch name: keep\t"},
        {"git_branch_delete",
         {{"name", "a..b"}, {"confirm", true}, {"force", true}},
         "branch name is not a valid branch name: a..b"},
        {"git_branch_create", {{"name", "x.lock"}}, "branch name is not a valid branch name: x.lock"},
        {"git_branch_create",
         {{"name", "HEAD"}, {"checkout", true}, {"force", true}, {"confirm", true}},
         "branch name is not a valid branch name: HEAD"},
        {"git_branch_rename",
         {{"old_name", "@{-1}"}, {"new_name", "renamed"}},
         "old branch name is not a valid branch name: @{-1}"},
        {"git_branch_rename",
         {{"old_name", "keep"}, {"new_name", "a b"}},
         "new branch name is not a valid branch name: a b"},
    };
    // Gives a backup something to hold, so that finding no backup reference afterwards means that
    // none was attempted.
    Cloned::write(c.work / "a.txt", "dirty work");
    for (const auto& k : cases) expect_error(c.call(k.cmd, k.req), {"invalid_argument", k.message});
    EXPECT_TRUE(test::backup_refs(c.work).empty());
    EXPECT_EQ(c.git({"for-each-ref", "refs/heads"}), branches_before);
    EXPECT_EQ(c.current_branch(), "main");
}

}  // namespace
}  // namespace lb
