// Plain and interactive rebase, and the abort of a rebase in progress.
#include "src/git/rebase/rebase.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "src/base/files.h"
#include "src/git/backup/backup.h"
#include "src/git/backup/merge_settings.h"
#include "src/git/backup/trial_merges.h"
#include "src/git/merge/conflict_ops.h"
#include "src/git/process/guard.h"
#include "src/git/process/ref_names.h"
#include "src/git/process/repo_reads.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"
#include "src/git/state/conflict_state.h"

namespace lb {

namespace {

namespace fs = std::filesystem;

// The backup of the branch's tip where a rebase starts.
constexpr std::string_view kRebaseBackupOp = "rebase";

GitCommandError rebase_file_error(std::string_view context, std::string_view error) {
    std::string m(context);
    m += ": ";
    m += error;
    return git_error(ErrorCode::Io, m);
}

Result<std::vector<std::string>> rebased_commits(const RepoHandle& repo, const CheckedName& onto) {
    auto r = run_git(repo, rebased_commits_args(onto));
    if (!r) return std::move(r).error();
    return collect_trimmed_lines(r->out);
}

// The message files, written before Git runs; files written before a failure stay for the next
// interactive rebase to remove.
Result<void> write_messages(const fs::path& dir, const std::vector<std::string>& messages) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return rebase_file_error("failed to create rebase message folder", os_error_text(ec));
    for (std::size_t n = 0; n < messages.size(); ++n) {
        auto w = write_file_atomic(dir / rebase_message_file(n), messages[n]);
        if (!w) return rebase_file_error("failed to write rebase message", w.error().text);
    }
    return {};
}

// A rebase puts the tree of `onto` in place, then replays each commit on it with Git's merge
// machinery; Git deletes an ignored folder where one of them brings a file, a repository of its own
// in it included, wherever its rename detection puts that file. Such a repository in the way of
// those writes refuses the rebase before anything changes (`listings`: the tree of `onto` and the
// commits' own changes; Git's own replay where it could put a file elsewhere). A replay with a
// strategy the trial can't take, or one that stashes local changes and puts them back after, is
// refused while any such repository is there (`run`: the rebase as Git is asked for it).
Result<void> refuse_nested_repo_in_replayed(const RepoHandle& repo, const MergeRun& run,
                                            const CheckedName& onto, const GitArgs& replayed,
                                            const std::optional<std::string>& input,
                                            std::span<const TreeWrites> listings,
                                            std::span<const std::reference_wrapper<const ArgValue>> named) {
    auto own = own_repositories(repo.path);
    if (!own) return with_repo_id(std::move(own).error(), repo.repo_id);
    if (auto r = refuse_nested_repo_beyond_trial(repo.path, run, &*own); !r)
        return with_repo_id(std::move(r).error(), repo.repo_id);
    const auto plan = [&](TrialMerges& trial) -> Result<void> {
        // The new base as Git reads its name (a search of the messages takes no suffix).
        auto base = commit_named(repo, onto);
        if (!base) return std::move(base).error();
        if (!*base) return git_error(ErrorCode::GitCommandFailed, "the rebase target names no commit");
        // The commits Git replays, in its order: listed only for the trial.
        if (input && input->empty()) return trial.replay(**base, {});
        auto commits = list_commits(repo.path, replayed, input);
        if (!commits) return std::move(commits).error();
        return trial.replay(**base, *commits);
    };
    auto r = refuse_nested_repo_in_replay(repo.path, TrialStart::Head, plan, listings, {}, named, &*own);
    if (!r) return with_repo_id(std::move(r).error(), repo.repo_id);
    return {};
}

Result<void> refuse_nested_repo_in_rebase(const RepoHandle& repo, const CheckedName& onto, bool interactive) {
    const auto head = ProgramArg::made_here("HEAD");
    const std::reference_wrapper<const ArgValue> base[] = {onto};
    const TreeWrites listings[] = {whole_tree_writes(onto),
                                   range_writes(head, base, WrittenSide::Result, RangeMerges::Left)};
    const GitArgs replayed = replayed_commits_listing(head, onto);
    // A name that is no commit fails the rebase itself, in Git's own words.
    const std::reference_wrapper<const ArgValue> named[] = {onto, head};
    MergeRun run{GitMerging::Rebase};
    run.interactive = interactive;
    return refuse_nested_repo_in_replayed(repo, run, onto, replayed, std::nullopt, listings, named);
}

// The same for a todo of the user's: the commits it keeps are replayed in its order, the ones it
// drops are not.
Result<void> refuse_nested_repo_in_plan(const RepoHandle& repo, const CheckedName& onto,
                                        std::span<const RebaseTodoItem> plan) {
    std::vector<ObjectId> kept;
    std::string input;
    for (const auto& item : plan) {
        if (item.action == "drop") continue;
        // The plan holds the full ids of the commits being rebased, as Git listed them.
        if (auto id = ObjectId::from_git(item.sha)) {
            input.append(id->view()).push_back('\n');
            kept.push_back(std::move(*id));
        }
    }
    std::vector<TreeWrites> listings{whole_tree_writes(onto)};
    // Git's listing of no commits would list HEAD's.
    if (!kept.empty()) listings.push_back(listed_commits_writes(kept, WrittenSide::Result));
    const GitArgs replayed{"rev-list", "--parents", "--no-walk=unsorted", "--stdin"};
    const std::reference_wrapper<const ArgValue> named[] = {onto};
    // Git's own todo, which its autosquash would reorder, gives way to this one.
    return refuse_nested_repo_in_replayed(repo, MergeRun{GitMerging::Rebase}, onto, replayed, input, listings,
                                          named);
}

// Git's todo reader skips a line that begins with the comment character (core.commentChar, which
// may be a letter), each time it reads the todo: at the start and again at every continue, whoever
// runs it. A skipped pick or edit loses its commit, a skipped exec line its message; no spelling of
// a line helps (Git writes each one back in full), so such a plan is refused before anything
// changes. Git's own reading of its settings names the character: it puts it before each line it
// comments out.
Result<void> refuse_lines_read_as_comments(const RepoHandle& repo, std::string_view todo) {
    GitCall call{"stripspace", "--comment-lines"};
    call.input = "x\n";
    call.output = GitCall::Bytes;
    // An included configuration file may be one that never ends.
    call.time_limit = TimeLimit::Fixed;
    auto r = run_git(repo, std::move(call));
    if (!r) return std::move(r).error();
    if (r->out.empty())
        return with_repo_id(git_error(ErrorCode::GitCommandFailed, "Git named no comment character"),
                            repo.repo_id);
    const char comment = r->out.front();
    const auto word = todo_word_read_as_comment(todo, comment);
    if (!word) return {};
    std::string m = "Git's comment character (core.commentChar) is \"";
    m += comment;
    m += "\": Git would skip the rebase's \"";
    m += *word;
    m += "\" lines as comments; set another comment character to run this rebase";
    return with_repo_id(invalid_argument_error(m), repo.repo_id);
}

}  // namespace

// ---- Plain rebase ----

GitArgs rebase_args(const CheckedName& onto, bool interactive) {
    GitArgs a{"rebase"};
    a.add_if(interactive, "-i").end_of_options().add(onto);
    return a;
}

GitEnv plain_rebase_env() {
    return {{"GIT_SEQUENCE_EDITOR", "true"}, {"GIT_EDITOR", "true"}, {"EDITOR", "true"}};
}

Result<Prepared<RebaseArgs>> check_rebase(App& app, const RebaseRequest& req) {
    auto onto = require_arg(req.onto, "rebase target", "Rebase target");
    if (!onto) return std::move(onto).error();
    return in_repo<RebaseArgs>(app, req.repo_id, RebaseArgs{std::move(*onto), req.interactive});
}

Result<OkResponse> rebase_branch(const RepoHandle& repo, RebaseArgs args) {
    if (auto r = reach_revisions(repo, {&args.onto}); !r) return std::move(r).error();
    if (auto r = refuse_nested_repo_in_rebase(repo, args.onto, args.interactive); !r)
        return std::move(r).error();
    if (auto b = pin_head_backup(repo.path, kRebaseBackupOp); !b)
        return with_repo_id(std::move(b).error(), repo.repo_id);
    GitCall call(rebase_args(args.onto, args.interactive));
    call.env = plain_rebase_env();
    if (auto r = run_git(repo, std::move(call)); !r) return std::move(r).error();
    return OkResponse{repo.repo_id, true};
}

// ---- Abort ----

Result<Prepared<RebaseAbortRequest>> check_rebase_abort(App& app, const RebaseAbortRequest& req) {
    // Checked before anything else, an unknown repository included.
    if (!req.confirm) return invalid_argument_error(kConfirmRequired);
    return in_repo<RebaseAbortRequest>(app, req.repo_id, req);
}

Result<OkResponse> rebase_abort(const RepoHandle& repo, RebaseAbortRequest) {
    return abort_operation(repo, ConflictOperation::rebase);
}

// ---- Interactive rebase ----

GitArgs rebased_commits_args(const CheckedName& onto) {
    GitArgs a{"rev-list", "--no-merges", "HEAD", "--not"};
    a.add(onto).end_of_options();
    return a;
}

GitEnv interactive_rebase_env(std::string_view todo_path) {
    // Git runs the value through the shell with the path of its own todo appended.
    std::string copy = "cp ";
    copy += shell_single_quote(todo_path);
    copy += ' ';
    return {{"GIT_SEQUENCE_EDITOR", std::move(copy)}, {"GIT_EDITOR", "true"}, {"EDITOR", "true"}};
}

Result<Prepared<InteractiveArgs>> check_rebase_interactive(App& app, const RebaseInteractiveRequest& req) {
    auto onto = require_arg(req.onto, "rebase onto", "Rebase onto");
    if (!onto) return std::move(onto).error();
    // Only the checks before the lookup see this folder text; the exec lines they build are dropped.
    if (auto todo = build_rebase_todo(req.todo_list, kRebaseMessageFolderName); !todo)
        return std::move(todo).error();
    return in_repo<InteractiveArgs>(app, req.repo_id, InteractiveArgs{std::move(*onto), req.todo_list});
}

Result<RebaseInteractiveResponse> rebase_interactive(const RepoHandle& repo, InteractiveArgs args) {
    if (auto r = reach_revisions(repo, {&args.onto}); !r) return std::move(r).error();
    // A stopped operation holds state a new rebase would fight over: Git refuses a second rebase
    // only after the message folder of the stopped one would have been replaced.
    if (auto r = refuse_operation_in_progress(repo, InProgress::AnyOperation); !r)
        return std::move(r).error();

    // Git itself would drop a commit the todo leaves out, and read an abbreviated id against every
    // object of the repository; the plan is held against the commits being replayed instead, and
    // Git gets full ids.
    auto range = rebased_commits(repo, args.onto);
    if (!range) return std::move(range).error();
    auto plan = match_plan_to_range(args.todo, std::move(*range));
    if (!plan) return with_repo_id(std::move(plan).error(), repo.repo_id);
    auto dir = rebase_message_dir(repo);
    if (!dir) return with_repo_id(std::move(dir).error(), repo.repo_id);
    auto todo = build_rebase_todo(*plan, dir->filename().native());
    if (!todo) return with_repo_id(std::move(todo).error(), repo.repo_id);
    if (auto r = refuse_lines_read_as_comments(repo, todo->text); !r) return std::move(r).error();
    if (auto r = refuse_nested_repo_in_plan(repo, args.onto, *plan); !r) return std::move(r).error();
    if (auto b = pin_head_backup(repo.path, kRebaseBackupOp); !b)
        return with_repo_id(std::move(b).error(), repo.repo_id);

    std::error_code ec;
    fs::remove_all(*dir, ec);
    if (!todo->messages.empty()) {
        if (auto w = write_messages(*dir, todo->messages); !w) return std::move(w).error();
    }

    const auto tmp = fs::temp_directory_path(ec);
    if (ec) return rebase_file_error("failed to create rebase todo file", os_error_text(ec));
    auto scratch = ScratchFolder::create(tmp, "larchbow-rebase-todo-");
    if (!scratch) return rebase_file_error("failed to create rebase todo file", scratch.error().text);
    const fs::path todo_file = scratch->path() / "git-rebase-todo";
    if (auto w = write_file_atomic(todo_file, todo->text, 0600, FileModeRule::Exactly); !w)
        return rebase_file_error("failed to write rebase todo file", w.error().text);

    GitCall call(rebase_args(args.onto, true));
    call.env = interactive_rebase_env(todo_file.native());
    auto run = run_git(repo, std::move(call));
    const bool in_progress = detect_conflict_operation(repo) == ConflictOperation::rebase;
    if (!in_progress) fs::remove_all(*dir, ec);
    if (!run && !in_progress) return std::move(run).error();
    // An edit stop: its new message goes onto the commit the step made before the user acts.
    if (in_progress) {
        if (auto r = settle_message_at_stop(repo, *dir); !r) return std::move(r).error();
    }
    return RebaseInteractiveResponse{repo.repo_id, true, !in_progress};
}

}  // namespace lb
