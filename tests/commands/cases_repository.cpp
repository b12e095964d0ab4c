/*
 * Supplies the requests and expected answer shapes for commands that work on repositories and
 * their files. Each entry pairs a command name with a lambda that sets up state in a CaseContext
 * and returns the call's argument object, and with JSON text for the answer. The lambdas run
 * later, once per use of a case, so the state they create must outlive them: it belongs to the
 * context, through its own repository, its folders or keep. Setup goes through plain git or file
 * writes, or through call_ok where another command has to run first.
 */
#include <filesystem>
#include <memory>

#include "src/platform/dialog.h"
#include "tests/commands/command_cases.h"

namespace lb::test {

namespace {

using nlohmann::json;

// The answer of the commands that have nothing else to report.
constexpr std::string_view kRepoInfo =
    R"({"repo_id": "string", "path": "string", "name": "string", "branch": "string", "is_bare": "bool"})";

// A macro rather than a constexpr string_view, because adjacent string literals join into one at
// compile time and a string_view can't take part in that. A use such as R"({"commit": )"
// LB_COMMIT_INFO "}" therefore becomes a single JSON text. It holds one complete object, so a user
// adds just the surrounding brackets or braces.
#define LB_COMMIT_INFO                                                                    \
    R"({"sha": "string", "short_sha": "string", "message": "string", "body": "string",)"  \
    R"( "author": {"name": "string", "email": "string"},)"                                \
    R"( "committer": {"name": "string", "email": "string"},)"                             \
    R"( "parents": ["string"], "timestamp": "integer",)"                                  \
    R"( "refs": [{"name": "string", "type": "=head|=branch|=remote_branch|=tag|=stash",)" \
    R"( "remote?": "string"}]})"

// One file's diff as a complete object, joined into larger shapes the same way. Inside the arrays,
// the single element shown is the pattern for all hunks and all lines, however many there are.
#define LB_FILE_DIFF                                                                     \
    R"({"path": "string", "status": "string",)"                                          \
    R"( "hunks": [{"header": "string", "old_start": "integer", "old_lines": "integer",)" \
    R"( "new_start": "integer", "new_lines": "integer",)"                                \
    R"( "lines": [{"type": "=add|=del|=context", "content": "string"}]}],)"              \
    R"( "is_binary": "bool", "additions": "integer", "deletions": "integer"})"

// A change of the committed "a.txt" in the working tree, so that diffs and patches have a hunk.
void change_a(CaseContext& c) {
    // The committed text is "a\n", so this adds one line and removes none: the hunk goes from one
    // old line to two new ones. The change stays unstaged until a case runs git add.
    c.repo().write("a.txt", "a\nmore\n");
}

}  // namespace

// The views in the returned cases point at string literals, which live for the whole program, so
// the vector can be copied or kept freely. The lambdas capture nothing and get all their state
// from the context passed in.
std::vector<CommandCase> repository_cases() {
    return {
        {"git_backup_list",
         [](CaseContext& c) {
             // A discard takes a snapshot backup first, so the list has an entry with files.
             change_a(c);
             c.call_ok("git_discard", c.req({{"paths", {"a.txt"}}, {"confirm", true}}));
             return c.req();
         },
         R"({"repo_id": "string",
             "backups": [{"ref_name": "string", "sha": "string", "timestamp": "integer", "reason": "string",
                          "kind": "=snapshot|=pinned", "worktree": "string?",
                          "files": [{"status": "string", "path": "string", "lossy": "bool"}]}]})"},

        {"repo_open",
         [](CaseContext& c) {
             // The command runs after this lambda has returned, so a local repository would
             // already be deleted by then; keep holds it until the case ends.
             auto& other = c.keep(std::make_shared<TempRepo>());
             other.commit_file("x.txt", "x\n", "first");
             // Built by hand instead of with c.req, which would add the repo_id of the case's own
             // repository to a request that names a repository by path.
             return json{{"req", {{"path", other.str()}}}};
         },
         kRepoInfo},
        {"repo_activate", [](CaseContext& c) { return c.req(); }, kRepoInfo},
        {"repo_close", [](CaseContext& c) { return c.req(); }, kOkAnswer},

        {"git_status",
         [](CaseContext& c) {
             c.repo().write("b.txt", "b\n");
             return c.req();
         },
         R"({"repo_id": "string", "branch": "string",
             "files": [{"path": "string", "old_path?": "string", "status": "string", "staged": "bool"}]})"},
        {"git_stage",
         [](CaseContext& c) {
             c.repo().write("b.txt", "b\n");
             return c.req({{"paths", {"b.txt"}}});
         },
         kOkAnswer},
        {"git_unstage",
         [](CaseContext& c) {
             change_a(c);
             // Puts the change in the index; without this step there would be nothing to unstage.
             c.repo().git({"add", "a.txt"});
             return c.req({{"paths", {"a.txt"}}});
         },
         kOkAnswer},
        {"git_commit",
         [](CaseContext& c) {
             change_a(c);
             c.repo().git({"add", "a.txt"});
             // The inner braces around a single string make a one-element JSON array, not a plain
             // string.
             return c.req({{"message", "second"}, {"co_authors", {"Grace Hopper <grace@example.com>"}}});
         },
         R"({"repo_id": "string", "commit": )" LB_COMMIT_INFO "}"},
        {"git_discard",
         [](CaseContext& c) {
             change_a(c);
             return c.req({{"paths", {"a.txt"}}, {"confirm", true}});
         },
         kOkAnswer},
        {"git_apply_lines",
         [](CaseContext& c) {
             // Stage the selected lines: the interface builds this patch from the file's diff.
             change_a(c);
             // The patch has to agree with what change_a wrote: "@@ -1 +1,2 @@" means one old line
             // and two new ones, here the context line "a" and the added line "more". Changing the
             // text in change_a means changing this patch too.
             return c.req({{"path", "a.txt"},
                           {"patch",
                            "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n"
                            "@@ -1 +1,2 @@\n a\n+more\n"}});
         },
         kOkAnswer},
        {"git_diff",
         [](CaseContext& c) {
             change_a(c);
             // The change was never added to the index, so the unstaged side is the one that has a
             // hunk. An empty files array would also match the shape, and then no diff entry would
             // be checked.
             return c.req({{"staged", false}});
         },
         R"({"repo_id": "string", "files": [)" LB_FILE_DIFF "]}"},
        {"git_diff_file",
         [](CaseContext& c) {
             change_a(c);
             return c.req({{"path", "a.txt"}});
         },
         R"({"repo_id": "string", "files": [)" LB_FILE_DIFF "]}"},
        {"git_log",
         [](CaseContext& c) {
             // Tagged before the second commit, so v1 stays on the first one while main moves on.
             // The log then has a tag and a branch on different commits.
             c.repo().git({"tag", "v1"});
             c.repo().commit_file("b.txt", "b\n", "second");
             return c.req({{"max_count", 50}, {"skip", 0}});
         },
         R"({"repo_id": "string", "commits": [)" LB_COMMIT_INFO "]}"},
        {"git_log_file",
         [](CaseContext& c) {
             c.repo().commit_file("a.txt", "a\nb\n", "second");
             return c.req({{"path", "a.txt"}, {"max_count", 20}});
         },
         R"({"repo_id": "string", "commits": [)" LB_COMMIT_INFO "]}"},
        {"git_show_commit_files",
         [](CaseContext& c) {
             // A rename beside a new file, so that an entry carries its former path.
             c.repo().git({"mv", "a.txt", "moved.txt"});
             // git mv has already staged the rename, so it is ready to go into the same commit as
             // b.txt.
             const std::string sha = c.repo().commit_file("b.txt", "b\n", "move and add");
             return c.req({{"sha", sha}});
         },
         R"({"repo_id": "string", "sha": "string",
             "files": [{"path": "string", "old_path?": "string", "status": "string",
                        "additions": "integer", "deletions": "integer"}]})"},
        {"git_diff_commit_file",
         [](CaseContext& c) {
             // Against its parent this commit adds the single line "b" to a.txt.
             const std::string sha = c.repo().commit_file("a.txt", "a\nb\n", "second");
             return c.req({{"sha", sha}, {"path", "a.txt"}});
         },
         R"({"repo_id": "string", "sha": "string", "file": )" LB_FILE_DIFF "}"},
        {"git_read_blob",
         [](CaseContext& c) {
             return c.req({{"path", "a.txt"}, {"revision", "head"}});
         },
         R"({"repo_id": "string", "path": "string", "base64": "string"})"},

        {"fs_read_repo_file",
         [](CaseContext& c) {
             return c.req({{"path", "a.txt"}});
         },
         R"({"repo_id": "string", "path": "string", "content": "string", "sha": "string"})"},
        {"fs_write_repo_file",
         [](CaseContext& c) {
             // Saved with the blob name it was read with, as the editor does.
             auto read = c.call_ok("fs_read_repo_file", c.req({{"path", "a.txt"}}));
             return c.req(
                 {{"path", "a.txt"}, {"content", "edited\n"}, {"expected_sha", read.value("sha", "")}});
         },
         R"({"repo_id": "string", "path": "string", "content": "string", "sha": "string"})"},
        {"fs_delete_repo_file",
         [](CaseContext& c) {
             // A scratch file that is never committed, so the deletion leaves the tracked a.txt
             // alone.
             c.repo().write("notes.txt", "scratch\n");
             return c.req({{"path", "notes.txt"}});
         },
         kOkAnswer},

        {"git_create_patch",
         [](CaseContext& c) {
             change_a(c);
             return c.req({{"staged", false}});
         },
         R"("string")"},
        {"git_apply_patch",
         [](CaseContext& c) {
             // A patch made from a change that was then undone applies cleanly again.
             change_a(c);
             // Must be taken before the checkout below, while the working tree still differs from
             // the index.
             const std::string patch = c.repo().git({"diff", "--binary"});
             // Brings back "a\n", the text the patch expects as its old side; with "more" still in
             // place the patch would not fit.
             c.repo().git({"checkout", "--", "a.txt"});
             return c.req({{"content", patch}});
         },
         kOkAnswer},
        {"save_patch_file",
         [](CaseContext& c) {
             // The cast is unchecked: it relies on the headless host having registered its own
             // dialog type as the SaveDialog state.
             auto& dialog = static_cast<HeadlessSaveDialog&>(c.host().app().state<SaveDialog>());
             // The answer is set in advance because no user is there to choose a path when the
             // command asks for one.
             dialog.answer_path((c.dir() / "changes.patch").string());
             return json{
                 {"req", {{"content", "diff --git a/a.txt b/a.txt\n"}, {"file_name", "changes.patch"}}}};
         },
         R"("string")"},
        {"git_diff_branches",
         [](CaseContext& c) {
             // The branch starts at main's commit and gains one of its own, so main to feature
             // differs by the new file b.txt.
             c.repo().git({"checkout", "-q", "-b", "feature"});
             c.repo().commit_file("b.txt", "b\n", "feature work");
             return c.req({{"base", "main"}, {"head", "feature"}});
         },
         R"("string")"},

        {"repo_pr_templates",
         [](CaseContext& c) {
             c.repo().write(".github/pull_request_template.md", "## Summary\n");
             return c.req();
         },
         R"([{"name": "string", "path": "string", "content": "string"}])"},
        {"fs_scan_repos",
         [](CaseContext& c) {
             // Stored once, since each call of dir() gives a new folder and the later steps must
             // share this one.
             const auto root = c.dir();
             std::filesystem::create_directories(root / "projects");
             run(root / "projects", {"git", "init", "-q", "-b", "main", "app"});
             // Only records the address, so the path need not exist; it gives the scan a remote to
             // report.
             run(root / "projects" / "app", {"git", "remote", "add", "origin", "file:///srv/app.git"});
             return json{{"rootPath", root.string()}};
         },
         R"([{"path": "string", "name": "string", "remote_url": "string?", "default_branch": "string?"}])"},
        {"fs_repo_paths_exist",
         [](CaseContext& c) {
             // One path that exists and one that was never created. The shape asks for booleans
             // and does not check which is which.
             return json{{"paths", {c.repo().str(), (c.dir() / "gone").string()}}};
         },
         R"(["bool"])"},
        {"git_init",
         [](CaseContext& c) {
             return json{{"req", {{"path", (c.dir() / "fresh").string()}, {"initial_branch", "main"}}}};
         },
         R"({"path": "string", "created": "bool"})"},
        {"git_clone",
         [](CaseContext& c) {
             // The remote is a bare repository in a temporary folder.
             auto& origin = c.keep(std::make_shared<TempRepo>(true));
             // Fills the empty bare repository before it is cloned, so the copy has a main branch
             // to check out.
             c.repo().git({"push", "-q", origin.str(), "main"});
             return json{{"req", {{"url", "file://" + origin.str()}, {"dir", (c.dir() / "copy").string()}}}};
         },
         R"({"path": "string", "ok": "bool"})"},
        {"git_set_identity",
         [](CaseContext& c) {
             return c.req({{"name", "Ada Lovelace"}, {"email", "ada@example.com"}, {"profile_id", "work"}});
         },
         kOkAnswer},
        {"git_config_get",
         [](CaseContext& c) {
             // Without a scope option git writes to this repository's own configuration, so the
             // key has a value to read. The shape would accept null as well.
             c.repo().git({"config", "user.name", "Ada Lovelace"});
             return c.req({{"key", "user.name"}});
         },
         R"({"repo_id": "string", "value": "string?"})"},
    };
}

#undef LB_COMMIT_INFO
#undef LB_FILE_DIFF

}  // namespace lb::test
