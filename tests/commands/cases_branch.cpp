/*
 * Builds the table of test cases for commands on branches, remotes, tags and the exchange of
 * commits with a remote. Each entry joins a command name, a lambda that brings the case's
 * repository into the needed state with plain Git and returns the request, and the expected shape
 * of the answer. The command under test is named but not called here; setup and request meet only
 * through the context handed to the lambda. Cases that need a remote start from one helper, and
 * what they commit after it is what the remote does not yet have.
 */
#include <memory>

#include "tests/commands/command_cases.h"

namespace lb::test {

namespace {

// A bare repository in a folder of the case's own, added to the case's repository as "origin";
// the local "main" is pushed there and tracks it.
TempRepo& origin(CaseContext& c) {
    // The context holds the shared pointer, so the repository outlives this function and the
    // reference stays valid while the request is carried out.
    auto& bare = c.keep(std::make_shared<TempRepo>(true));
    c.repo().git({"remote", "add", "origin", bare.str()});
    // Needs a local "main" with a commit on it. Besides filling the bare repository, -u records
    // the upstream, without which there would be no ahead or behind to count.
    c.repo().git({"push", "-q", "-u", "origin", "main"});
    return bare;
}

// Shared by listing, adding, removing and re-pointing a remote: the three that change something
// are held to the same shape as the plain list.
constexpr std::string_view kRemoteList =
    R"({"repo_id": "string", "remotes": [{"name": "string", "fetch_url": "string", "push_url": "string"}]})";

}  // namespace

// Building the table runs none of the lambdas, so no repository is touched until a caller invokes
// an entry's setup with a context.
std::vector<CommandCase> branch_cases() {
    return {
        {"git_branch_list",
         [](CaseContext& c) {
             // Must come before the commit below: the helper pushes "main", and a commit made
             // earlier would reach the remote too, leaving nothing ahead.
             origin(c);
             // One commit ahead of its upstream, and a branch the remote has but we never made.
             c.repo().commit_file("b.txt", "b\n", "second");
             // The target is spelled as a full ref because the source is a commit expression, not
             // a branch, so Git could not tell which kind of ref a bare "feature/x" should become.
             c.repo().git({"push", "-q", "origin", "HEAD~1:refs/heads/feature/x"});
             // Afterwards origin/feature/x exists as a remote-tracking branch for include_remotes
             // to find. Local "main" is not moved and stays one commit ahead.
             c.repo().git({"fetch", "-q", "origin"});
             return c.req({{"include_remotes", true}});
         },
         R"({"repo_id": "string", "current": "string",
             "branches": [{"name": "string", "full_name": "string", "current": "bool", "remote?": "string",
                           "upstream?": "string", "ahead": "integer", "behind": "integer",
                           "last_commit_sha?": "string", "last_commit_message?": "string",
                           "last_commit_date?": "integer", "ref_name?": "string"}]})"},

        // The answer re-reads the local branches only, so no record names a remote.
        {"git_branch_create",
         [](CaseContext& c) {
             // Gives HEAD~1 a commit to name, and makes the start point differ from the current
             // tip.
             c.repo().commit_file("b.txt", "b\n", "second");
             return c.req({{"name", "feature"}, {"start_point", "HEAD~1"}, {"checkout", true}});
         },
         R"({"repo_id": "string", "current": "string",
             "branches": [{"name": "string", "full_name": "string", "current": "bool",
                           "upstream?": "string", "ahead": "integer", "behind": "integer",
                           "last_commit_sha?": "string", "last_commit_message?": "string",
                           "last_commit_date?": "integer", "ref_name?": "string"}]})"},

        {"git_checkout",
         [](CaseContext& c) {
             // Only creates the branch and leaves "main" checked out, so the request has a real
             // switch to make.
             c.repo().git({"branch", "feature"});
             return c.req({{"ref", "feature"}});
         },
         kOkAnswer},

        {"git_branch_rename",
         [](CaseContext& c) {
             c.repo().git({"branch", "old-name"});
             return c.req({{"old_name", "old-name"}, {"new_name", "new-name"}});
         },
         kOkAnswer},

        {"git_branch_delete",
         [](CaseContext& c) {
             // Points at the same commit as "main" and is not checked out, so neither of Git's
             // usual grounds for refusing a deletion applies.
             c.repo().git({"branch", "done"});
             return c.req({{"name", "done"}, {"confirm", true}});
         },
         kOkAnswer},

        {"git_branch_cleanup_candidates",
         [](CaseContext& c) {
             origin(c);
             // A merged branch with an upstream, and one with work of its own and none.
             c.repo().git({"branch", "merged"});
             // -u is what gives "merged" its upstream; the branch sits on the tip of "main", so it
             // holds nothing that the base lacks.
             c.repo().git({"push", "-q", "-u", "origin", "merged"});
             c.repo().git({"switch", "-q", "-c", "unmerged"});
             c.repo().commit_file("b.txt", "b\n", "own work");
             // Back to "main" after the commit, so that "own work" stays on "unmerged" alone and
             // that branch is not the current one.
             c.repo().git({"switch", "-q", "main"});
             return c.req({{"base", "main"}});
         },
         R"({"repo_id": "string", "base": "string",
             "branches": [{"name": "string", "last_commit_unix": "integer", "upstream": "string?",
                           "merged": "bool"}]})"},

        {"git_remote_list",
         [](CaseContext& c) {
             origin(c);
             return c.req();
         },
         kRemoteList},

        {"git_remote_add",
         [](CaseContext& c) {
             // Serves only as a URL to register; nothing is pushed to it.
             auto& bare = c.keep(std::make_shared<TempRepo>(true));
             return c.req({{"name", "upstream"}, {"url", bare.str()}});
         },
         kRemoteList},

        {"git_remote_remove",
         [](CaseContext& c) {
             origin(c);
             auto& other = c.keep(std::make_shared<TempRepo>(true));
             // A second remote, so that "origin" is still there to be listed once "other" is
             // removed.
             c.repo().git({"remote", "add", "other", other.str()});
             return c.req({{"name", "other"}});
         },
         kRemoteList},

        {"git_remote_set_url",
         [](CaseContext& c) {
             origin(c);
             // A different repository from the one "origin" was created with, so the URL really
             // changes.
             auto& moved = c.keep(std::make_shared<TempRepo>(true));
             return c.req({{"name", "origin"}, {"url", moved.str()}});
         },
         kRemoteList},

        {"git_fetch",
         [](CaseContext& c) {
             origin(c);
             // Something new on the remote, and a branch it no longer has.
             c.repo().git({"push", "-q", "origin", "main:gone"});
             c.repo().git({"fetch", "-q", "origin"});
             // An empty source before the colon deletes the named branch on the remote.
             c.repo().git({"push", "-q", "origin", ":gone"});
             c.repo().commit_file("b.txt", "b\n", "second");
             // Goes to a new branch, so the remote's own "main" stays at the first commit while
             // "side" carries "second".
             c.repo().git({"push", "-q", "origin", "main:side"});
             return c.req({{"remote", "origin"}, {"prune", true}});
         },
         kOkAnswer},

        {"git_pull",
         [](CaseContext& c) {
             origin(c);
             // The remote is one commit ahead of the local main.
             c.repo().commit_file("b.txt", "b\n", "second");
             c.repo().git({"push", "-q", "origin", "main"});
             // Local "main" becomes an ancestor of the remote's, which ff-only demands. --hard
             // also takes b.txt out of the folder again, so the pull has a file to bring back.
             c.repo().git({"reset", "-q", "--hard", "HEAD~1"});
             return c.req({{"remote", "origin"}, {"branch", "main"}, {"mode", "ff-only"}});
         },
         kOkAnswer},

        {"git_push",
         [](CaseContext& c) {
             origin(c);
             // Made after the helper's push, so there is one commit left to send.
             c.repo().commit_file("b.txt", "b\n", "second");
             return c.req({{"remote", "origin"}, {"branch", "main"}});
         },
         kOkAnswer},

        {"git_remote_branch_delete",
         [](CaseContext& c) {
             origin(c);
             // Fetched, so the remote-tracking tip is pinned before the deletion.
             c.repo().git({"push", "-q", "origin", "main:feature"});
             c.repo().git({"fetch", "-q", "origin"});
             return c.req({{"remote", "origin"}, {"branch", "feature"}, {"confirm", true}});
         },
         kOkAnswer},

        {"git_tag_list",
         [](CaseContext& c) {
             c.repo().git({"tag", "v1"});
             // One tag of each kind: "v1" is lightweight and has no message or tagger of its own,
             // while "v2" is a tag object with both. That is why the shape marks these two keys as
             // optional.
             c.repo().git({"tag", "-a", "v2", "-m", "second release"});
             return c.req();
         },
         R"({"repo_id": "string",
             "tags": [{"name": "string", "sha": "string", "message?": "string",
                       "tagger?": {"name": "string", "email": "string"}, "is_annotated": "bool",
                       "ref_name?": "string"}]})"},

        {"git_tag_create",
         [](CaseContext& c) { return c.req({{"name", "v1.0"}, {"message", "first release"}, {"annotated", true}}); },
         kOkAnswer},

        {"git_tag_delete",
         [](CaseContext& c) {
             c.repo().git({"tag", "v1"});
             return c.req({{"name", "v1"}, {"confirm", true}});
         },
         kOkAnswer},

        {"git_tag_push",
         [](CaseContext& c) {
             origin(c);
             // The remote holds only "main" at this point, so the tag is new to it.
             c.repo().git({"tag", "-a", "v1", "-m", "first release"});
             return c.req({{"remote", "origin"}, {"tag", "v1"}});
         },
         kOkAnswer},

        {"git_resolve_ref",
         [](CaseContext& c) {
             // Known only as a remote-tracking branch, so the search reaches the remote's candidate.
             origin(c);
             c.repo().git({"push", "-q", "origin", "main:feature"});
             c.repo().git({"fetch", "-q", "origin"});
             return c.req({{"kind", "branch"}, {"name", "feature"}});
         },
         R"({"repo_id": "string", "sha": "string?"})"},
    };
}

}  // namespace lb::test
