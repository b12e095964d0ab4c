/*
 * Builds the table of test cases for composing commits from staged changes, and for linked
 * worktrees, submodules, sparse checkout and Git Flow. The composer cases rest on a chain of
 * helpers that stage, begin, plan and apply; each case enters it at the point just before its own
 * command. Answers feed the next request: the run's id, head, index tree and unit ids come from
 * begin, and the tree to commit from planning, so the order is fixed. Elsewhere the setup uses
 * plain Git, or calls an earlier command where the state is one that command creates.
 */
#include <memory>
#include <string>

#include "tests/commands/command_cases.h"

namespace lb::test {

// Stands outside the unnamed namespace, so it has external linkage and other test sources can use
// the same configuration. The first two entries are whole branch names; those ending in a slash
// are prefixes, so in Git Flow's usual scheme a feature "login" lives on "feature/login".
nlohmann::json default_flow_config() {
    return {{"master", "main"},       {"develop", "develop"}, {"feature", "feature/"},
            {"release", "release/"}, {"hotfix", "hotfix/"},  {"version_tag", "v"}};
}

namespace {

using json = nlohmann::json;

// Two staged changes (an edit and a new file) and an unstaged one, so a run has units to compose
// and something that stays out of it.
void stage_changes(CaseContext& c) {
    c.repo().write("a.txt", "a\nmore\n");
    c.repo().write("n.txt", "new\n");
    // The index keeps a.txt as it is now, with two lines. The next write changes only the working
    // copy; made before this step, its third line would be staged as well.
    c.repo().git({"add", "a.txt", "n.txt"});
    c.repo().write("a.txt", "a\nmore\nunstaged\n");
}

// Hands back the whole answer, since later steps need its run id, head, index tree and units. Each
// call begins another run, so a caller keeps the result rather than calling twice.
json begin_run(CaseContext& c) {
    stage_changes(c);
    return c.call_ok("git_composer_begin", c.req());
}

// Every unit of the run on one card.
json one_card(const json& begun) {
    // Starts as an explicit array, so a run without units would give an empty card and not null.
    // Being const, the answer passed in must already have "units": reading a missing key this way
    // does not insert it.
    json card = json::array();
    for (const auto& u : begun["units"]) card.push_back(u["id"]);
    // Wraps the card in an outer list, as the request takes a list of cards. Units "u1" and "u2"
    // give [["u1","u2"]].
    return json::array({card});
}

// The request that commits a begun run's only card, planned first.
json first_card_request(CaseContext& c, const json& begun) {
    // One card goes in, so the tree for it is read at index 0, matching "k" below.
    json planned =
        c.call_ok("git_composer_plan_trees", c.req({{"run_id", begun["run_id"]}, {"cards", one_card(begun)}}));
    // The expected head and index tree are the ones begin reported, so the request describes the
    // repository only as long as nothing has been committed or staged since.
    return c.req({{"run_id", begun["run_id"]},
                  {"k", 0},
                  {"expected_head", begun["head_sha"]},
                  {"expected_pre_tree", begun["index_tree"]},
                  {"tree", planned["trees"][0]},
                  {"message", "Edit a and add n"}});
}

// A run begun, planned as one card and that card committed; answers the run's id.
std::string apply_one_card(CaseContext& c) {
    json begun = begin_run(c);
    c.call_ok("git_composer_apply_card", first_card_request(c, begun));
    // The string default makes this return a string rather than a JSON value, and would yield an
    // empty id if the key were absent.
    return begun.value("run_id", "");
}

// A repository of its own holding one commit, to be a submodule's source.
std::string upstream(CaseContext& c) {
    // Kept by the context because only its path is returned; the repository has to outlast this
    // function for that path to serve as a URL.
    auto& up = c.keep(std::make_shared<TempRepo>());
    up.commit_file("lib.txt", "lib\n", "library");
    return up.str();
}

// The case repository with a committed submodule at "sub".
void with_submodule(CaseContext& c) {
    const std::string url = upstream(c);
    // The double dash ends the options, so neither the URL nor the path can be read as one.
    c.repo().git({"submodule", "add", "-q", "--", url, "sub"});
    // No "git add" is needed, as "submodule add" has already staged .gitmodules and the
    // submodule's entry.
    c.repo().git({"commit", "-q", "-m", "add submodule"});
}

// A linked worktree on a new branch "side", in a folder of the case.
std::string linked_worktree(CaseContext& c) {
    const std::string path = (c.dir() / "side").string();
    // A branch of its own is needed because Git refuses to check out "main" in a second worktree
    // while the first one has it.
    c.repo().git({"worktree", "add", "-q", "-b", "side", path});
    return path;
}

// Goes through the command itself, so the later Git Flow cases start from the state it really
// leaves.
void flow_initialized(CaseContext& c) { c.call_ok("git_flow_init", c.req({{"config", default_flow_config()}})); }

}  // namespace

std::vector<CommandCase> composer_and_worktree_cases() {
    return {
        // ---- History composer ------------------------------------------------------------------
        {"git_composer_begin",
         [](CaseContext& c) {
             // Stops at staging, as beginning the run is the command under test.
             stage_changes(c);
             return c.req();
         },
         R"({"run_id": "string", "head_sha": "string", "index_tree": "string", "branch": "string",
             "hooks": {"pre_commit": "bool", "prepare_commit_msg": "bool", "commit_msg": "bool", "post_commit": "bool"},
             "units": [{"id": "string", "path": "string", "old_path": "string?", "kind": "=whole|=hunk",
                        "status": "=A|=D|=M|=R|=C|=T", "text": "string"}]})"},
        {"git_composer_pending",
         [](CaseContext& c) {
             (void)begin_run(c);
             // The run begun above is neither finished nor discarded, so there is one to list.
             return c.req();
         },
         R"([{"run_id": "string", "created": "integer", "done": "bool"}])"},
        {"git_composer_plan_trees",
         [](CaseContext& c) {
             json begun = begin_run(c);
             return c.req({{"run_id", begun["run_id"]}, {"cards", one_card(begun)}});
         },
         R"({"trees": ["string"]})"},
        {"git_composer_apply_card",
         [](CaseContext& c) {
             // The argument is evaluated first, so the run exists before the helper plans its
             // card.
             return first_card_request(c, begin_run(c));
         },
         R"({"head_sha": "string"})"},
        {"git_composer_finish",
         [](CaseContext& c) { return c.req({{"run_id", apply_one_card(c)}}); },
         R"("null")"},
        {"git_composer_keep",
         [](CaseContext& c) { return c.req({{"run_id", apply_one_card(c)}}); },
         R"("null")"},
        {"git_composer_restore",
         [](CaseContext& c) {
             const std::string run = apply_one_card(c);
             // The run's id is kept in a variable because the same run is finished here and then
             // named again for the restore.
             c.call_ok("git_composer_finish", c.req({{"run_id", run}}));
             return c.req({{"run_id", run}});
         },
         R"("null")"},
        {"git_composer_discard",
         [](CaseContext& c) { return c.req({{"run_id", begin_run(c)["run_id"]}}); },
         R"("null")"},

        // ---- Worktrees -------------------------------------------------------------------------
        {"git_worktree_add",
         [](CaseContext& c) {
             // Neither the folder nor the branch is made beforehand, unlike in the other worktree
             // cases; creating them is the command's job.
             return c.req({{"path", (c.dir() / "feature").string()}, {"branch", "feature"}});
         },
         kOkAnswer},
        {"git_worktree_list",
         [](CaseContext& c) {
             const std::string path = linked_worktree(c);
             // Git cannot lock the main worktree, so the list has one worktree with a lock reason
             // and one without.
             c.repo().git({"worktree", "lock", "--reason", "on a removable disk", "--", path});
             return c.req();
         },
         R"({"repo_id": "string", "worktrees": [{"path": "string", "head": "string", "branch": "string",
             "bare": "bool", "main": "bool", "locked": "bool", "lock_reason": "string?"}]})"},
        {"git_worktree_lock",
         [](CaseContext& c) {
             return c.req({{"path", linked_worktree(c)}, {"lock", true}, {"reason", "on a removable disk"}});
         },
         kOkAnswer},
        {"git_worktree_remove",
         [](CaseContext& c) { return c.req({{"path", linked_worktree(c)}, {"confirm", true}}); },
         R"({"repo_id": "string", "ok": "bool", "ignored_skipped": "integer"})"},

        // ---- Submodules ------------------------------------------------------------------------
        {"git_submodule_list",
         [](CaseContext& c) {
             with_submodule(c);
             return c.req();
         },
         R"({"repo_id": "string", "submodules": [{"path": "string", "sha": "string", "url": "string",
             "status": "=clean|=modified|=uninitialized|=conflict|=unknown"}]})"},
        {"git_submodule_add",
         [](CaseContext& c) { return c.req({{"url", upstream(c)}, {"path", "libs/lib"}}); },
         kOkAnswer},
        {"git_submodule_init",
         [](CaseContext& c) {
             with_submodule(c);
             // Empties the submodule's folder and drops its section from the repository's
             // configuration, but leaves .gitmodules and the committed entry, so "sub" is known
             // yet uninitialized.
             c.repo().git({"submodule", "deinit", "-q", "-f", "--", "sub"});
             return c.req({{"path", "sub"}});
         },
         kOkAnswer},
        {"git_submodule_update",
         [](CaseContext& c) {
             with_submodule(c);
             // Without this the submodule would already be checked out at the recorded commit, and
             // an update would have nothing to do.
             c.repo().git({"submodule", "deinit", "-q", "-f", "--", "sub"});
             return c.req({{"path", "sub"}});
         },
         kOkAnswer},
        {"git_submodule_sync",
         [](CaseContext& c) {
             // Right after adding, .gitmodules and the configuration hold the same URL, so the
             // case is about the answer and not about a changed address.
             with_submodule(c);
             return c.req();
         },
         kOkAnswer},
        {"git_submodule_remove",
         [](CaseContext& c) {
             with_submodule(c);
             return c.req({{"path", "sub"}, {"confirm", true}});
         },
         kOkAnswer},

        // ---- Sparse checkout -------------------------------------------------------------------
        {"git_sparse_checkout_status",
         [](CaseContext& c) {
             c.repo().commit_file("docs/guide.txt", "guide\n", "docs");
             c.repo().git({"sparse-checkout", "set", "--cone", "docs"});
             return c.req();
         },
         R"({"repo_id": "string", "enabled": "bool", "cone": "bool", "paths": ["string"]})"},
        {"git_sparse_checkout_set",
         [](CaseContext& c) {
             c.repo().commit_file("docs/guide.txt", "guide\n", "docs");
             // A second folder, so that narrowing the checkout to "docs" has something to leave
             // out.
             c.repo().commit_file("src/main.txt", "main\n", "src");
             // Two spellings of one folder, so the request carries a leading "./", a trailing
             // slash and a duplicate at once.
             return c.req({{"paths", json::array({"./docs/", "docs"})}});
         },
         kOkAnswer},
        {"git_sparse_checkout_action",
         [](CaseContext& c) {
             c.repo().commit_file("docs/guide.txt", "guide\n", "docs");
             // Git refuses to reapply when no sparse checkout is in force, so one is set first.
             c.repo().git({"sparse-checkout", "set", "--cone", "docs"});
             return c.req({{"action", "reapply"}});
         },
         kOkAnswer},

        // ---- Git Flow --------------------------------------------------------------------------
        {"git_flow_status",
         [](CaseContext& c) {
             flow_initialized(c);
             return c.req();
         },
         R"({"repo_id": "string", "initialized": "bool",
             "config": {"master": "string", "develop": "string", "feature": "string", "release": "string",
                        "hotfix": "string", "version_tag": "string"}})"},
        {"git_flow_init", [](CaseContext& c) { return c.req({{"config", default_flow_config()}}); }, kOkAnswer},
        {"git_flow_start",
         [](CaseContext& c) {
             flow_initialized(c);
             return c.req({{"kind", "feature"}, {"name", "login"}});
         },
         kOkAnswer},
        {"git_flow_finish",
         [](CaseContext& c) {
             flow_initialized(c);
             // A release and not a feature, since finishing a release is what makes a tag in Git
             // Flow and gives "tag_message" a use. The kind and name must match those in the
             // finishing request.
             c.call_ok("git_flow_start", c.req({{"kind", "release"}, {"name", "1.0"}}));
             c.repo().commit_file("VERSION", "1.0\n", "Version 1.0");
             return c.req({{"kind", "release"}, {"name", "1.0"}, {"tag_message", "Release 1.0"}});
         },
         kOkAnswer},
    };
}

}  // namespace lb::test
