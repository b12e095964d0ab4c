/*
 * Builds the table of test cases for searching and tracing history, bisecting, hooks, maintenance,
 * commit templates, Git LFS and GnuPG signing keys. Each setup shapes the case's repository or key
 * store and returns the request for the command under test; steps that must come before it are
 * taken by calling the earlier command, as with bisect and LFS. Most requests come from the
 * context, while the LFS and signing-key cases assemble their own arguments with a "repoId" key.
 * In the expected shapes "null" is itself a type name in quotes, not a JSON null.
 */
#include <filesystem>
#include <memory>

#include "tests/commands/command_cases.h"
#include "tests/git/settings/settings_support.h"
#include "tests/support/git_helpers.h"

namespace lb::test {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A string beginning with an equals sign lists the exact words accepted in that place, whereas a
// bare type name leaves the value open.
constexpr std::string_view kCommitList = R"({"repo_id": "string", "commits": [{
    "sha": "string", "short_sha": "string", "message": "string", "body": "string",
    "author": {"name": "string", "email": "string"},
    "committer": {"name": "string", "email": "string"},
    "parents": ["string"], "timestamp": "integer",
    "refs": [{"name": "string", "type": "=head|=branch|=remote_branch|=tag|=stash", "remote?": "string"}]}]})";
// Shared by the five bisect commands, from start to reset.
constexpr std::string_view kBisect = R"({"repo_id": "string", "output": "string"})";
// The answer of a command that reports nothing but success.
constexpr std::string_view kNull = R"("null")";

// Three more commits on "main" after the first, so that a bisect between the first and the tip
// has a commit in the middle to test. The first commit's id.
std::string history_of_four(CaseContext& c) {
    // Read before the commits below are made, since afterwards HEAD would name the tip.
    const std::string first = rev(c.repo(), "HEAD");
    c.repo().commit_file("b.txt", "b\n", "second");
    c.repo().commit_file("c.txt", "c\n", "third");
    c.repo().commit_file("d.txt", "d\n", "fourth");
    return first;
}

// A bisect begun between the first commit (good) and the tip (bad).
void start_bisect(CaseContext& c) {
    // With the first commit good and "fourth" bad, "second" and "third" are left untested. Git
    // checks one of them out, so HEAD is detached when this returns.
    const std::string first = history_of_four(c);
    c.call_ok("git_bisect_start", c.req({{"bad", "main"}, {"good", first}}));
}

// Takes the extra fields by value, so adding the id does not change the caller's object. They must
// form a JSON object, since an array would throw on a string key; a "repoId" already among them is
// overwritten.
json lfs_args(CaseContext& c, json extra = json::object()) {
    extra["repoId"] = c.repo_id();
    return extra;
}

// A GnuPG home of the case's own holding one key without a passphrase; its fingerprint.
std::string gpg_key(CaseContext& c) {
    // The context keeps the key store alive, because the request that needs the key is carried out
    // after the setup has returned. "1y" is GnuPG's notation for an expiry of one year.
    auto& gpg = c.keep(std::make_shared<settings_test::GpgHome>());
    return gpg.add_key("Case Signer <signer@example.com>", "1y");
}

}  // namespace

std::vector<CommandCase> history_tool_cases() {
    return {
        {"git_search",
         [](CaseContext& c) {
             // "fix" stands in the message but not in the file's content or name, so a hit on this
             // commit comes from the message search.
             c.repo().commit_file("b.txt", "b\n", "second: fix the parser");
             return c.req({{"query", "fix"}, {"search_type", "message"}, {"max_count", 50}});
         },
         kCommitList},
        {"git_blame",
         [](CaseContext& c) {
             c.repo().commit_file("a.txt", "a\nb\n", "second");
             return c.req({{"path", "a.txt"}});
         },
         R"({"repo_id": "string", "lines": [{"line_number": "integer", "content": "string", "sha": "string",
             "author": "string", "date": "integer"}]})"},
        {"git_reflog",
         [](CaseContext& c) {
             // Creating and switching to a branch adds a checkout entry to HEAD's reflog, so the
             // list holds more than commits.
             c.repo().git({"checkout", "-q", "-b", "topic"});
             return c.req({{"max_count", 100}});
         },
         R"({"repo_id": "string", "entries": [{"sha": "string", "short_sha": "string", "action": "string",
             "message": "string", "date": "integer"}]})"},
        {"git_bisect_start",
         [](CaseContext& c) {
             // Uses only the history and not the helper that starts a bisect, because starting is
             // what is tested here.
             const std::string first = history_of_four(c);
             return c.req({{"bad", "main"}, {"good", first}});
         },
         kBisect},
        {"git_bisect_good",
         [](CaseContext& c) {
             start_bisect(c);
             // No commit is named; Git's own default is then the one checked out, which is the
             // midpoint chosen at the start.
             return c.req();
         },
         kBisect},
        {"git_bisect_bad",
         [](CaseContext& c) {
             start_bisect(c);
             return c.req();
         },
         kBisect},
        {"git_bisect_skip",
         [](CaseContext& c) {
             start_bisect(c);
             return c.req();
         },
         kBisect},
        {"git_bisect_reset",
         [](CaseContext& c) {
             // Resetting needs a bisect in progress, as its work is to end one and return to the
             // branch it began from.
             start_bisect(c);
             return c.req();
         },
         kBisect},
        {"git_repo_hooks",
         [](CaseContext& c) {
             const fs::path hooks = c.repo().path() / ".git/hooks";
             // The executable bit matters: Git passes over a hook file that lacks it.
             settings_test::write_file(hooks / "pre-commit", "#!/bin/sh\nexit 0\n", 0755);
             // Git looks hooks up by their exact names, so a file with this suffix is never run.
             // The case thus has one hook in force and one that is not.
             settings_test::write_file(hooks / "commit-msg.larchbow-disabled", "#!/bin/sh\nexit 0\n", 0755);
             return c.req();
         },
         R"({"repo_id": "string", "hooks_dir": "string", "configured_path": "string?",
             "inside_worktree": "bool", "hooks": [{"name": "string", "enabled": "bool"}]})"},
        {"git_repo_hook_toggle",
         [](CaseContext& c) {
             // The hook starts out in force, so switching it off is a real change.
             settings_test::write_file(c.repo().path() / ".git/hooks/pre-commit", "#!/bin/sh\nexit 0\n", 0755);
             return c.req({{"name", "pre-commit"}, {"enable", false}});
         },
         kOkAnswer},
        {"git_repo_set_hooks_path",
         [](CaseContext& c) {
             // Made first, so that the relative path in the request leads to an existing folder
             // inside the worktree.
             fs::create_directories(c.repo().path() / ".githooks");
             return c.req({{"path", ".githooks"}});
         },
         kOkAnswer},
        {"git_maintenance_run",
         // Only the commit-graph task, so that the run stays cheap whatever Git's default tasks are.
         [](CaseContext& c) {
             // Written to this repository's own configuration, so other cases keep their defaults.
             c.repo().git({"config", "maintenance.gc.enabled", "false"});
             c.repo().git({"config", "maintenance.commit-graph.enabled", "true"});
             return c.req();
         },
         kOkAnswer},
        {"git_commit_template_get",
         [](CaseContext& c) {
             // Set through the command and not by writing Git's configuration, so what is read
             // back is the state the set command leaves.
             c.call_ok("git_commit_template_set", c.req({{"content", "Subject\n\n# Why the change\n"}}));
             return c.req();
         },
         R"({"repo_id": "string", "path": "string?", "content": "string?", "managed": "bool"})"},
        {"git_commit_template_set",
         [](CaseContext& c) { return c.req({{"content", "Subject\n\n# Why the change\n"}}); }, kOkAnswer},
        {"git_lfs_env",
         [](CaseContext& c) {
             c.call_ok("git_lfs_install", lfs_args(c));
             // Records the pattern in .gitattributes, which gives the list of tracked patterns an
             // entry.
             c.call_ok("git_lfs_track", lfs_args(c, {{"pattern", "*.bin"}}));
             return lfs_args(c);
         },
         R"({"installed": "bool", "version": "string?", "endpoint": "string?", "tracked_patterns": ["string"]})"},
        {"git_lfs_install", [](CaseContext& c) { return lfs_args(c); }, kNull},
        {"git_lfs_ls_files",
         [](CaseContext& c) {
             c.call_ok("git_lfs_install", lfs_args(c));
             // Has to come before the file is added: the LFS filter acts at "git add", so a
             // blob.bin staged earlier would be stored as an ordinary file.
             c.call_ok("git_lfs_track", lfs_args(c, {{"pattern", "*.bin"}}));
             // A hundred bytes of "x"; the count comes first in this constructor. The expected
             // shape still wants a null size.
             c.repo().write("blob.bin", std::string(100, 'x'));
             c.repo().git({"add", ".gitattributes", "blob.bin"});
             // Git LFS lists the files of the current commit by default, so staging alone would
             // not be enough.
             c.repo().git({"commit", "-q", "-m", "lfs"});
             return lfs_args(c);
         },
         R"([{"oid": "string", "path": "string", "size": "null"}])"},
        {"git_lfs_track",
         [](CaseContext& c) {
             c.call_ok("git_lfs_install", lfs_args(c));
             return lfs_args(c, {{"pattern", "*.bin"}});
         },
         kNull},
        {"git_lfs_untrack",
         [](CaseContext& c) {
             c.call_ok("git_lfs_install", lfs_args(c));
             // Untracking needs an entry to take out, so the same pattern is tracked first.
             c.call_ok("git_lfs_track", lfs_args(c, {{"pattern", "*.bin"}}));
             return lfs_args(c, {{"pattern", "*.bin"}});
         },
         kNull},
        {"git_gpg_list_keys",
         [](CaseContext& c) {
             // Only the key's presence counts, so the fingerprint is dropped. The request is an
             // empty object because the keys belong to a GnuPG home and not to a repository.
             gpg_key(c);
             return json::object();
         },
         R"([{"fingerprint": "string", "key_id": "string", "uid": "string", "expires": "string?"}])"},
        {"git_gpg_set_signing_key",
         [](CaseContext& c) {
             // The fingerprint names the exact key to sign with, where a name or address could
             // match several.
             const std::string fpr = gpg_key(c);
             return json{{"repoId", c.repo_id()}, {"key", fpr}, {"enabled", true}};
         },
         kNull},
    };
}

}  // namespace lb::test
