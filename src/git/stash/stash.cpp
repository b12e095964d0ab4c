// Listing, saving, applying, popping and dropping stash entries.
#include "src/git/stash/stash.h"

#include <algorithm>
#include <utility>

#include "src/git/backup/backup.h"
#include "src/git/merge/conflict_state.h"
#include "src/git/process/guard.h"
#include "src/git/process/parsers.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"

namespace lb {

namespace {

constexpr std::string_view kNoStash = "No stashes to pop";
constexpr std::string_view kListChanged = "The stash list changed, refresh and try again";
constexpr std::string_view kNoStagedChanges = "No staged changes to stash";
constexpr std::string_view kNoLocalChanges = "No local changes to stash";
constexpr std::string_view kStagedWithPaths = "a staged-only stash can't be limited to chosen paths";
constexpr std::string_view kConflictInProgress =
    "a merge, rebase, cherry-pick, revert, or stash conflict is already in progress";
constexpr std::string_view kApplyFailed = "git stash apply failed";
constexpr std::string_view kDropBackupOp = "stash-drop";

GitCommandError refusal(std::string_view message, std::string_view repo_id) {
    return with_repo_id(invalid_argument_error(message), repo_id);
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool starts_with(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

// Git refuses to apply a stash over unmerged index entries; its refusal would read as an apply
// that stopped at conflicts.
Result<void> refuse_unmerged_paths(const RepoHandle& repo) {
    auto paths = list_conflicted_paths(repo);
    if (!paths) return with_repo_id(std::move(paths).error(), repo.repo_id);
    if (!paths->empty())
        return with_repo_id(git_error(ErrorCode::ConflictInProgress, kConflictInProgress), repo.repo_id);
    return {};
}

// The commit refs/stash names, empty when there is none.
Result<std::string> stash_tip(const RepoHandle& repo) {
    GitCall call{"rev-parse", "-q", "--verify", "refs/stash"};
    call.accept = {0, 1};
    return run_git_trimmed(repo, std::move(call));
}

Result<std::vector<FileStatus>> listed_changes(const RepoHandle& repo, GitArgs args, bool staged) {
    GitCall call(std::move(args));
    call.accept = {0, 1};
    auto r = run_git(repo, std::move(call));
    if (!r) return std::move(r).error();
    return parse_name_status_lines(r->out, staged);
}

// Whether the work tree holds an untracked file that is not ignored. The listing is read as it
// arrives and never held: in a large work tree it can pass any output cap.
Result<bool> any_untracked_file(const RepoHandle& repo) {
    bool found = false;
    GitCall call(untracked_listing_args());
    call.on_stdout = [&found](std::string_view piece) {
        if (!found)
            found = std::any_of(piece.begin(), piece.end(), [](char c) { return !is_ascii_space(c); });
    };
    auto r = run_git(repo, std::move(call));
    if (!r) return std::move(r).error();
    return found;
}

// The refusal when nothing would be stashed. Each listing runs only while the decision is open.
Result<std::optional<std::string_view>> precheck_save(const RepoHandle& repo, const StashSaveArgs& args) {
    auto staged = listed_changes(repo, staged_listing_args(), true);
    if (!staged) return std::move(staged).error();
    std::vector<FileStatus> entries = std::move(*staged);
    if (args.staged_only || !nothing_to_stash(entries, false, args.include_untracked))
        return nothing_to_stash(entries, args.staged_only, args.include_untracked);

    auto unstaged = listed_changes(repo, unstaged_listing_args(), false);
    if (!unstaged) return std::move(unstaged).error();
    entries.insert(entries.end(), std::make_move_iterator(unstaged->begin()),
                   std::make_move_iterator(unstaged->end()));
    if (!args.include_untracked || !nothing_to_stash(entries, false, true))
        return nothing_to_stash(entries, false, args.include_untracked);

    auto untracked = any_untracked_file(repo);
    if (!untracked) return std::move(untracked).error();
    if (*untracked) return std::optional<std::string_view>();
    return std::optional<std::string_view>(kNoLocalChanges);
}

}  // namespace

// ---- Listing ----

Result<StashListResponse> list_stashes(const RepoHandle& repo, const StashListRequest&) {
    auto r = run_git(repo, stash_list_args());
    if (!r) return std::move(r).error();
    return StashListResponse{repo.repo_id, parse_stash_records(r->out)};
}

// ---- Saving ----

GitArgs staged_listing_args() {
    return {"diff", "--cached", "--name-status"};
}

GitArgs unstaged_listing_args() {
    return {"diff", "--name-status"};
}

GitArgs untracked_listing_args() {
    return {"ls-files", "--others", "--exclude-standard"};
}

GitArgs stash_push_args(const StashSaveArgs& args) {
    GitArgs a{"stash", "push"};
    if (args.message) a.option("--message=", *args.message);
    if (args.staged_only) {
        a.add("--staged");
    } else {
        a.add_if(args.include_untracked, "-u");
    }
    // Stash runs without literal pathspecs (its own internal runs need them as patterns), so each
    // path says it itself: a file named "*.txt" stashes only itself.
    if (!args.paths.empty()) {
        a.end_of_options();
        for (const auto& p : args.paths) a.join(":(literal)", p);
    }
    return a;
}

std::vector<FileStatus> parse_name_status_lines(std::string_view out, bool staged) {
    std::vector<FileStatus> entries;
    for_each_line(out, [&](std::string_view line) {
        if (trim_unicode(line).empty()) return;
        const auto tab = line.find('\t');
        if (tab == std::string_view::npos) return;
        const auto status = line.substr(0, tab);
        const auto paths = split_fields(line.substr(tab + 1), '\t');
        if (status.empty() || paths[0].empty()) return;
        FileStatus e;
        e.status = std::string(status_letter(status));
        e.staged = staged;
        if (e.status == "R" && paths.size() >= 2) {
            if (paths[1].empty()) return;
            e.path = std::string(paths[1]);
            e.old_path = std::string(paths[0]);
        } else {
            e.path = std::string(paths[0]);
        }
        entries.push_back(std::move(e));
    });
    return entries;
}

std::optional<std::string_view> nothing_to_stash(std::span<const FileStatus> entries, bool staged_only,
                                                 bool include_untracked) {
    const auto counts = [&](const FileStatus& e) {
        if (e.staged) return true;
        if (staged_only || e.status == "!") return false;
        return include_untracked || e.status != "?";
    };
    if (std::any_of(entries.begin(), entries.end(), counts)) return std::nullopt;
    return staged_only ? kNoStagedChanges : kNoLocalChanges;
}

Result<Prepared<StashSaveArgs>> check_stash_save(App& app, const StashSaveRequest& req) {
    StashSaveArgs args;
    if (req.message) {
        const auto m = trim_unicode(*req.message);
        if (!m.empty()) args.message = std::string(m);
    }
    args.staged_only = req.staged_only;
    args.include_untracked = req.include_untracked && !req.staged_only;
    std::vector<std::string> paths;
    for (const auto& p : req.paths) {
        const auto t = trim_unicode(p);
        if (!t.empty()) paths.emplace_back(t);
    }
    if (args.staged_only && !paths.empty()) return invalid_argument_error(kStagedWithPaths);
    auto repo = resolve_repo(app, req.repo_id);
    if (!repo) return std::move(repo).error();
    if (!paths.empty()) {
        auto guarded = validate_repo_paths(repo->path, paths);
        if (!guarded) return std::move(guarded).error();
        args.paths = std::move(*guarded);
    }
    return Prepared<StashSaveArgs>{std::move(*repo), std::move(args)};
}

Result<OkResponse> save_stash(const RepoHandle& repo, StashSaveArgs args) {
    if (args.paths.empty()) {
        auto refused = precheck_save(repo, args);
        if (!refused) return std::move(refused).error();
        if (*refused) return refusal(**refused, repo.repo_id);
    }
    auto before = stash_tip(repo);
    if (!before) return std::move(before).error();
    if (auto r = run_git(repo, stash_push_args(args)); !r) return std::move(r).error();
    // Git answers success without saving anything when the chosen paths hold no change.
    auto after = stash_tip(repo);
    if (!after) return std::move(after).error();
    if (*after == *before)
        return refusal(args.staged_only ? kNoStagedChanges : kNoLocalChanges, repo.repo_id);
    return OkResponse{repo.repo_id, true};
}

// ---- Applying, popping and dropping ----

ProgramArg stash_ref(std::uint32_t index) {
    return ProgramArg::made_here("stash@{" + std::to_string(index) + "}");
}

GitArgs stash_apply_args(const ProgramArg& ref) {
    GitArgs a{"stash", "apply"};
    a.add(ref);
    return a;
}

GitArgs stash_drop_args(const ProgramArg& ref) {
    GitArgs a{"stash", "drop"};
    a.add(ref);
    return a;
}

Result<StashEntry> check_stash_entry(const RepoHandle& repo, std::uint32_t index,
                                     std::optional<std::string_view> expected) {
    auto r = run_git(repo, stash_list_args());
    if (!r) return std::move(r).error();
    auto entries = parse_stash_records(r->out);
    auto it =
        std::find_if(entries.begin(), entries.end(), [&](const StashEntry& e) { return e.index == index; });
    if (it == entries.end()) return refusal(kNoStash, repo.repo_id);
    if (expected && trim_unicode(*expected) != it->sha) return refusal(kListChanged, repo.repo_id);
    return std::move(*it);
}

GitCommandError classify_stash_apply_failure(GitCommandError failed, std::string_view repo_id) {
    if (!failed.git_stderr) return with_repo_id(std::move(failed), repo_id);
    const std::string& err = *failed.git_stderr;
    std::optional<std::string_view> chosen;
    std::optional<std::string_view> first;
    for_each_line(err, [&](std::string_view raw) {
        const auto line = trim_unicode(raw);
        if (line.empty() || chosen) return;
        if (!first) first = line;
        const auto lower = lower_ascii(line);
        if (starts_with(lower, "fatal:") || starts_with(lower, "error:") || starts_with(lower, "conflict") ||
            lower.find("would be overwritten") != std::string::npos ||
            lower.find("unmerged paths") != std::string::npos)
            chosen = line;
    });
    const std::string message(chosen ? *chosen : first ? *first : kApplyFailed);
    GitCommandError e = git_error(ErrorCode::GitCommandFailed, message);
    e.git_stderr = std::move(failed.git_stderr);
    return with_repo_id(std::move(e), repo_id);
}

Result<StashApplied> apply_stash_ref(const RepoHandle& repo, const ProgramArg& ref) {
    auto run = run_git(repo, stash_apply_args(ref));
    if (run) return StashApplied::Clean;
    auto after = list_conflicted_paths(repo);
    if (after && !after->empty()) return StashApplied::Conflicted;
    return classify_stash_apply_failure(std::move(run).error(), repo.repo_id);
}

Result<OkResponse> apply_stash(const RepoHandle& repo, const StashIndexRequest& req) {
    auto entry = check_stash_entry(repo, req.index, req.sha);
    if (!entry) return std::move(entry).error();
    if (auto r = refuse_unmerged_paths(repo); !r) return std::move(r).error();
    auto applied = apply_stash_ref(repo, stash_ref(req.index));
    if (!applied) return std::move(applied).error();
    return OkResponse{repo.repo_id, true};
}

Result<OkResponse> pop_stash(const RepoHandle& repo, const StashIndexRequest& req) {
    auto entry = check_stash_entry(repo, req.index, req.sha);
    if (!entry) return std::move(entry).error();
    if (auto r = refuse_unmerged_paths(repo); !r) return std::move(r).error();
    // The apply puts the entry's staged and unstaged changes together into the work tree; the
    // staged side lives on only in the entry, which the drop makes unreachable.
    if (auto pin = pin_backup_ref(repo.path, entry->sha, kDropBackupOp); !pin)
        return with_repo_id(std::move(pin).error(), repo.repo_id);
    const auto ref = stash_ref(req.index);
    auto applied = apply_stash_ref(repo, ref);
    if (!applied) return std::move(applied).error();
    if (*applied == StashApplied::Clean) {
        if (auto r = run_git(repo, stash_drop_args(ref)); !r) return std::move(r).error();
    }
    return OkResponse{repo.repo_id, true};
}

Result<Prepared<StashDropArgs>> check_stash_drop(App& app, const StashDropRequest& req) {
    // Checked before anything else, an unknown repository included.
    if (!req.confirm) return invalid_argument_error(kConfirmRequired);
    auto repo = resolve_repo(app, req.repo_id);
    if (!repo) return std::move(repo).error();
    return Prepared<StashDropArgs>{std::move(*repo),
                                   StashDropArgs{req.index, std::string(trim_unicode(req.sha))}};
}

Result<OkResponse> drop_stash(const RepoHandle& repo, StashDropArgs args) {
    auto entry = check_stash_entry(repo, args.index, args.sha);
    if (!entry) return std::move(entry).error();
    if (auto pin = pin_backup_ref(repo.path, entry->sha, kDropBackupOp); !pin)
        return with_repo_id(std::move(pin).error(), repo.repo_id);
    if (auto r = run_git(repo, stash_drop_args(stash_ref(args.index))); !r) return std::move(r).error();
    return OkResponse{repo.repo_id, true};
}

}  // namespace lb
