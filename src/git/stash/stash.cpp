// Listing, saving, applying, popping and dropping stash entries.
#include "src/git/stash/stash.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "records/json_writer.h"

#include "src/git/backup/backup.h"
#include "src/git/backup/trial_merges.h"
#include "src/git/process/guard.h"
#include "src/git/process/parsers.h"
#include "src/git/process/record_format.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"
#include "src/git/repo/status_parse.h"
#include "src/git/state/conflict_state.h"

namespace lb {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoStash = "No stashes to pop";
constexpr std::string_view kListChanged = "The stash list changed, refresh and try again";
constexpr std::string_view kNoStagedChanges = "No staged changes to stash";
constexpr std::string_view kNoLocalChanges = "No local changes to stash";
constexpr std::string_view kStagedWithPaths = "a staged-only stash can't be limited to chosen paths";
constexpr std::string_view kApplyFailed = "git stash apply failed";
constexpr std::string_view kUntrackedInTheWay = "untracked files of the stash are in the way: ";
constexpr std::size_t kNamedInTheWay = 20;
constexpr std::string_view kDropBackupOp = "stash-drop";
constexpr std::string_view kAppliedNotDropped =
    "The stash was applied but not dropped: the stash list changed before the drop, refresh it";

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

// A reflog line of the stash and whether its selector named a position ("stash@{N}").
struct StashReflogRow {
    StashReflogEntry entry;
    bool valid = false;
};

constexpr FormatField<StashReflogRow> kStashReflogFields[] = {
    {"%gd",
     [](StashReflogRow& r, std::string_view v, const NoContext&) {
         const auto index = stash_selector_position(v);
         if (!index) return;
         r.entry.index = *index;
         r.valid = true;
     }},
    {"%H", [](StashReflogRow& r, std::string_view v, const NoContext&) { r.entry.sha = v; }},
    {"%gs", [](StashReflogRow& r, std::string_view v, const NoContext&) { r.entry.message = v; }},
};
constexpr RecordFormat<StashReflogRow> kStashReflogFormat{kStashReflogFields};

// The stash's reflog as it is now.
Result<std::vector<StashReflogEntry>> read_stash_reflog(const RepoHandle& repo) {
    auto r = run_git(repo, stash_reflog_args());
    if (!r) return std::move(r).error();
    return parse_stash_reflog(r->out);
}

// The commit refs/stash names, empty when there is none.
Result<std::string> stash_tip(const RepoHandle& repo) {
    GitCall call{"rev-parse", "-q", "--verify", "refs/stash"};
    call.accept = {0, 1};
    return run_git_trimmed(repo, std::move(call));
}

// The refusal when nothing would be stashed, from one status listing. The listing is read as it
// arrives and never held: in a large work tree it can pass any output cap. Only the first entry of
// each kind is kept, which is all the decision needs. Stash leaves submodules alone (a change of
// one alone saves nothing), so their entries don't count.
Result<std::optional<std::string_view>> precheck_save(const RepoHandle& repo, const StashSaveArgs& args) {
    std::optional<FileStatus> kinds[3];
    StatusRecordCutter cutter;
    std::string_view fields[11];
    const auto keep = [&](const StatusEntryView& e) {
        auto& first = kinds[static_cast<std::size_t>(e.section)];
        if (first || e.submodule) return;
        first = FileStatus{std::string(e.path), std::nullopt, std::string(1, e.status), e.staged()};
    };
    const auto entries_of = [&](std::string_view rec, std::optional<std::string_view> src) {
        status_detail::record_entries(rec, src, fields, keep);
    };
    GitCall call(stash_precheck_args(args));
    call.on_stdout = [&](std::string_view piece) { cutter.feed(piece, entries_of); };
    auto r = run_git(repo, std::move(call));
    if (!r) return std::move(r).error();
    cutter.finish(entries_of);

    std::vector<FileStatus> entries;
    for (auto& k : kinds)
        if (k) entries.push_back(std::move(*k));
    return nothing_to_stash(entries, args.staged_only, args.include_untracked);
}

// What stands where the entry's untracked file `rel` would be written: `rel` itself when anything is
// there, or a leading folder of it that is no folder (a file, a link). None when the way is free.
std::optional<std::string> in_the_way(const fs::path& root, std::string_view rel) {
    std::string prefix;
    for (;;) {
        const auto slash = rel.find('/');
        prefix.append(rel.substr(0, slash));
        struct stat st;
        if (::lstat((root / prefix).c_str(), &st) != 0) return std::nullopt;
        if (slash == std::string_view::npos || !S_ISDIR(st.st_mode)) return prefix;
        prefix.push_back('/');
        rel.remove_prefix(slash + 1);
    }
}

// Git writes an entry's tracked changes and part of its untracked files before it finds one of
// them in the way, and then fails; looked at first, nothing changes.
Result<void> refuse_untracked_in_the_way(const RepoHandle& repo, const ArgValue& entry) {
    GitCall call(stash_untracked_args(entry));
    call.output = GitCall::Bytes;
    auto r = run_git(repo, std::move(call));
    if (!r) return std::move(r).error();
    std::vector<std::string> names;
    NulFields fields(r->out);
    while (auto f = fields.next()) {
        if (f->empty()) continue;
        auto name = in_the_way(repo.path, *f);
        if (name && std::find(names.begin(), names.end(), *name) == names.end())
            names.push_back(std::move(*name));
    }
    if (names.empty()) return {};
    std::string message(kUntrackedInTheWay);
    for (std::size_t i = 0; i < names.size() && i < kNamedInTheWay; ++i) {
        if (i > 0) message += ", ";
        message += sanitize_utf8(names[i]);
    }
    if (names.size() > kNamedInTheWay)
        message += ", and " + std::to_string(names.size() - kNamedInTheWay) + " more";
    return with_repo_id(git_error(ErrorCode::GitCommandFailed, message), repo.repo_id);
}

}  // namespace

// ---- Listing ----

Result<StashListResponse> list_stashes(const RepoHandle& repo, const StashListRequest&) {
    auto r = run_git(repo, stash_list_args());
    if (!r) return std::move(r).error();
    return StashListResponse{repo.repo_id, parse_stash_records(r->out)};
}

// ---- Saving ----

GitArgs stash_precheck_args(const StashSaveArgs& args) {
    GitArgs a{"status", "--porcelain=v2", "-z"};
    a.add(args.include_untracked && !args.staged_only ? Lit("--untracked-files=all")
                                                      : Lit("--untracked-files=no"));
    return a;
}

GitArgs stash_push_args(const StashSaveArgs& args) {
    GitArgs a{"stash", "push"};
    if (args.message) a.option("--message=", *args.message);
    if (args.staged_only) {
        a.add("--staged");
    } else {
        a.add_if(args.include_untracked, "-u");
    }
    if (!args.paths.empty()) a.paths(args.paths);
    return a;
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
    // The message as sent, which Git keeps as it is; white space alone is no message.
    if (req.message && !is_blank(*req.message)) args.message = *req.message;
    args.staged_only = req.staged_only;
    args.include_untracked = req.include_untracked && !req.staged_only;
    // Each path as sent: white space belongs to a file name, and a blank entry is refused as any
    // other blank path is, never dropped (the stash would then take every change).
    if (args.staged_only && !req.paths.empty()) return invalid_argument_error(kStagedWithPaths);
    auto repo = resolve_repo(app, req.repo_id);
    if (!repo) return std::move(repo).error();
    if (!req.paths.empty()) {
        auto guarded = validate_repo_paths(repo->path, req.paths);
        if (!guarded) return std::move(guarded).error();
        args.paths = std::move(*guarded);
    }
    return Prepared<StashSaveArgs>{std::move(*repo), std::move(args)};
}

namespace {

// A stash of the whole working tree puts HEAD's files back in place of its changes, and Git deletes
// a folder that has taken a tracked file's place with all it holds: a repository of the user's own
// there refuses first. (A stash of chosen paths fails on such a folder instead.) Without a commit
// yet, the stash fails by itself.
Result<void> refuse_own_repo_in_place_of_file(const RepoHandle& repo) {
    GitArgs listing{"diff-index", "--no-renames", "--ignore-submodules=none", "-z", "HEAD"};
    listing.end_of_options();
    const TreeWrites written[] = {{std::move(listing), WrittenSide::Source}};
    const auto head = ProgramArg::made_here("HEAD");
    const std::reference_wrapper<const ArgValue> named[] = {head};
    if (auto r = refuse_nested_repo_in_the_way(repo.path, written, {}, named); !r)
        return with_repo_id(std::move(r).error(), repo.repo_id);
    return {};
}

}  // namespace

Result<OkResponse> save_stash(const RepoHandle& repo, StashSaveArgs args) {
    if (args.paths.empty()) {
        auto refused = precheck_save(repo, args);
        if (!refused) return std::move(refused).error();
        if (*refused) return refusal(**refused, repo.repo_id);
        // Git's stash of untracked files cleans away the untracked folders it saved: a folder with
        // a damaged ".git" among them, whose files no entry holds, and a bare repository, which
        // the entry holds without its empty folders.
        if (args.include_untracked) {
            auto cleaned = own_repo_cleaned_with_untracked(repo.path);
            if (!cleaned) return with_repo_id(std::move(cleaned).error(), repo.repo_id);
            if (*cleaned) return with_repo_id(nested_repository_deleted_error(**cleaned), repo.repo_id);
        }
        if (!args.staged_only) {
            if (auto r = refuse_own_repo_in_place_of_file(repo); !r) return std::move(r).error();
        }
        // What the listing showed is what Git stashes: the push saves an entry.
        if (auto r = run_git(repo, stash_push_args(args)); !r) return std::move(r).error();
        return OkResponse{repo.repo_id, true};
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

GitArgs stash_apply_args(const ArgValue& entry) {
    GitArgs a{"stash", "apply"};
    a.add(entry);
    return a;
}

GitArgs stash_untracked_args(const ArgValue& entry) {
    GitArgs a{"stash", "show", "--only-untracked", "--name-only", "-z"};
    a.add(entry);
    return a;
}

GitArgs stash_store_args(std::string_view message, const ObjectId& commit) {
    GitArgs a{"stash", "store"};
    a.option("--message=", message);
    a.add(commit);
    return a;
}

std::optional<std::string> dropped_stash_commit(std::string_view out) {
    const auto open = out.rfind('(');
    if (open == std::string_view::npos) return std::nullopt;
    const auto close = out.find(')', open);
    if (close == std::string_view::npos) return std::nullopt;
    auto id = ObjectId::from_git(out.substr(open + 1, close - open - 1));
    if (!id) return std::nullopt;
    return std::string(id->view());
}

GitArgs stash_drop_args(const ProgramArg& ref) {
    GitArgs a{"stash", "drop"};
    a.add(ref);
    return a;
}

GitArgs stash_reflog_args() {
    GitArgs a{"stash", "list", "-z"};
    a.option("--format=", kStashReflogFormat.format());
    return a;
}

std::vector<StashReflogEntry> parse_stash_reflog(std::string_view out) {
    std::vector<StashReflogEntry> entries;
    kStashReflogFormat.read(out, {}, [&](StashReflogRow&& r) {
        if (r.valid) entries.push_back(std::move(r.entry));
    });
    return entries;
}

Result<StashReflogEntry> check_stash_entry(const RepoHandle& repo, std::uint32_t index,
                                           std::optional<std::string_view> expected) {
    // The entry's reflog message is read with it: it is how the drop finds this entry again.
    auto entries = read_stash_reflog(repo);
    if (!entries) return std::move(entries).error();
    auto it = std::find_if(entries->begin(), entries->end(),
                           [&](const StashReflogEntry& e) { return e.index == index; });
    if (it == entries->end()) return refusal(kNoStash, repo.repo_id);
    if (expected && *expected != it->sha) return refusal(kListChanged, repo.repo_id);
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

Result<StashApplied> apply_stash_ref(const RepoHandle& repo, const ArgValue& entry) {
    auto run = run_git(repo, stash_apply_args(entry));
    if (run) return StashApplied::Clean;
    auto after = list_conflicted_paths(repo);
    if (after && !after->empty()) return StashApplied::Conflicted;
    return classify_stash_apply_failure(std::move(run).error(), repo.repo_id);
}

namespace {

// The entry that apply and pop work on: the listed one at the request's position, still the one
// the list showed, with nothing in the way of its apply. Its commit, not its position, is what is
// applied: another program may push or drop an entry at any moment.
struct CheckedEntry {
    StashReflogEntry listed;
    ObjectId commit;
};

Result<CheckedEntry> check_stash_apply(const RepoHandle& repo, const StashIndexRequest& req) {
    auto entry = check_stash_entry(repo, req.index, req.sha);
    if (!entry) return std::move(entry).error();
    auto commit = ObjectId::from_git(entry->sha);
    if (!commit) return refusal(kListChanged, repo.repo_id);
    // Git refuses to apply a stash over unmerged index entries; its refusal would read as an apply
    // that stopped at conflicts.
    if (auto r = refuse_operation_in_progress(repo, InProgress::UnmergedPaths); !r)
        return std::move(r).error();
    if (auto r = refuse_untracked_in_the_way(repo, *commit); !r) return std::move(r).error();
    // The entry's tracked changes are merged into the index's tree, and Git deletes an ignored
    // folder where the merge brings a file, a repository of its own in it included, wherever its
    // rename detection puts that file.
    const auto plan = [&](TrialMerges& trial) { return trial.apply_stash(*commit); };
    const TreeWrites changes[] = {change_writes(ProgramArg::made_here(commit->str() + "^1"), *commit)};
    if (auto r = refuse_nested_repo_in_trial(repo.path, TrialStart::Index, plan, {}, changes); !r)
        return with_repo_id(std::move(r).error(), repo.repo_id);
    return CheckedEntry{std::move(*entry), std::move(*commit)};
}

// Puts back an entry that Git dropped in place of ours: a backup keeps its commit first, then it
// goes back into the list (as the newest entry) under its own subject.
Result<void> put_back_stash_entry(const RepoHandle& repo, std::string_view taken) {
    const auto commit = ObjectId::from_git(taken);
    if (!commit) return {};
    if (auto pin = pin_backup_ref(repo.path, *commit, kDropBackupOp); !pin)
        return with_repo_id(std::move(pin).error(), repo.repo_id);
    GitArgs subject_args{"log", "-1", "--format=%s"};
    subject_args.add(*commit);
    auto subject = run_git_trimmed(repo, std::move(subject_args));
    if (!subject) return std::move(subject).error();
    if (auto r = run_git(repo, stash_store_args(*subject, *commit)); !r) return std::move(r).error();
    return {};
}

}  // namespace

std::optional<std::uint32_t> stash_drop_position(std::span<const StashReflogEntry> entries,
                                                 const StashReflogEntry& checked) {
    const std::uint32_t asked = checked.index;
    std::optional<std::uint32_t> best;
    std::uint32_t best_distance = 0;
    for (const auto& e : entries) {
        if (e.sha != checked.sha || e.message != checked.message) continue;
        if (e.index == asked) return asked;
        const std::uint32_t distance = e.index > asked ? e.index - asked : asked - e.index;
        if (!best || distance < best_distance || (distance == best_distance && e.index > *best)) {
            best = e.index;
            best_distance = distance;
        }
    }
    return best;
}

Result<StashDropped> drop_stash_commit(const RepoHandle& repo, const StashReflogEntry& checked) {
    // Git's drop takes a position, and the list may have changed since the entry was checked:
    // the position is looked up again right before the drop.
    auto entries = read_stash_reflog(repo);
    if (!entries) return std::move(entries).error();
    const auto at = stash_drop_position(*entries, checked);
    if (!at) return StashDropped::NotThere;
    auto dropped = run_git(repo, stash_drop_args(stash_ref(*at)));
    if (!dropped) return std::move(dropped).error();
    // Git still counts the position itself, a moment after that look-up; an entry pushed in
    // between moves ours down, and Git drops the one above it. Its report names the commit it
    // dropped: another one goes back.
    const auto taken = dropped_stash_commit(dropped->out);
    if (!taken || *taken == checked.sha) return StashDropped::Dropped;
    if (auto r = put_back_stash_entry(repo, *taken); !r) return std::move(r).error();
    return StashDropped::NotThere;
}

Result<OkResponse> apply_stash(const RepoHandle& repo, const StashIndexRequest& req) {
    auto entry = check_stash_apply(repo, req);
    if (!entry) return std::move(entry).error();
    auto applied = apply_stash_ref(repo, entry->commit);
    if (!applied) return std::move(applied).error();
    return OkResponse{repo.repo_id, true};
}

Result<OkResponse> pop_stash(const RepoHandle& repo, const StashIndexRequest& req) {
    auto entry = check_stash_apply(repo, req);
    if (!entry) return std::move(entry).error();
    // The apply puts the entry's staged and unstaged changes together into the work tree; the
    // staged side lives on only in the entry, which the drop makes unreachable.
    if (auto pin = pin_backup_ref(repo.path, entry->commit, kDropBackupOp); !pin)
        return with_repo_id(std::move(pin).error(), repo.repo_id);
    auto applied = apply_stash_ref(repo, entry->commit);
    if (!applied) return std::move(applied).error();
    if (*applied == StashApplied::Clean) {
        auto dropped = drop_stash_commit(repo, entry->listed);
        if (!dropped) return std::move(dropped).error();
        if (*dropped == StashDropped::NotThere)
            return with_repo_id(git_error(ErrorCode::GitCommandFailed, kAppliedNotDropped), repo.repo_id);
    }
    return OkResponse{repo.repo_id, true};
}

Result<Prepared<StashDropArgs>> check_stash_drop(App& app, const StashDropRequest& req) {
    // Checked before anything else, an unknown repository included.
    if (!req.confirm) return invalid_argument_error(kConfirmRequired);
    auto repo = resolve_repo(app, req.repo_id);
    if (!repo) return std::move(repo).error();
    return Prepared<StashDropArgs>{std::move(*repo), StashDropArgs{req.index, req.sha}};
}

Result<OkResponse> drop_stash(const RepoHandle& repo, StashDropArgs args) {
    auto entry = check_stash_entry(repo, args.index, args.sha);
    if (!entry) return std::move(entry).error();
    if (auto pin = pin_backup_ref(repo.path, entry->sha, kDropBackupOp); !pin)
        return with_repo_id(std::move(pin).error(), repo.repo_id);
    auto dropped = drop_stash_commit(repo, *entry);
    if (!dropped) return std::move(dropped).error();
    if (*dropped == StashDropped::NotThere) return refusal(kListChanged, repo.repo_id);
    return OkResponse{repo.repo_id, true};
}

}  // namespace lb
