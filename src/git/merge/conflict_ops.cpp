// Aborting and continuing the conflicted operation in progress.
#include "src/git/merge/conflict_ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "records/utf8.h"
#include "src/base/files.h"
#include "src/git/backup/backup.h"
#include "src/git/backup/merge_settings.h"
#include "src/git/backup/trial_merges.h"
#include "src/git/process/guard.h"
#include "src/git/process/repo_reads.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"
#include "src/git/state/conflict_state.h"
#include "src/git/state/rebase_steps.h"

namespace lb {

namespace {

constexpr std::string_view kNothingToAbort =
    "no merge, rebase, cherry-pick, revert, or stash conflicts in progress";

GitCommandError unmerged_paths_remain(std::size_t n, std::string_view repo_id) {
    return with_repo_id(git_error(ErrorCode::MergeConflicts,
                                  "cannot continue: " + std::to_string(n) + " unmerged path(s) remain"),
                        repo_id);
}

// A cherry-pick or revert whose resolution equals HEAD has nothing left to commit; Git would stop
// with a text the interface can't act on.
GitCommandError empty_resolution(std::string_view word, std::string_view repo_id) {
    std::string msg = "The resolution matches the current commit, so the ";
    msg.append(word)
        .append(" has nothing to commit. Resolve differently, or abort the ")
        .append(word)
        .append(".");
    return with_repo_id(git_error(ErrorCode::GitCommandFailed, msg), repo_id);
}

// The first line of a file, read no further than that could be; none when it can't be read.
std::optional<std::string> first_line_of(const std::filesystem::path& p) {
    constexpr std::size_t kLongestLine = 256;
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::string text(kLongestLine, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    return text.substr(0, text.find('\n'));
}

// The commits of the patches the apply backend of a rebase still applies after the one it stopped
// at ("next"), up to "last": each patch file starts with "From <commit> ...", the commit it came
// from. An "am" session of mailed patches (no "rebasing" mark) is no rebase Git would continue.
std::vector<TodoCommit> rebase_apply_commits(const std::filesystem::path& dir) {
    std::vector<TodoCommit> commits;
    if (!path_exists(dir / "rebasing")) return commits;
    const auto number = [&](const char* name) -> std::optional<std::uint32_t> {
        auto text = first_line_of(dir / name);
        if (!text) return std::nullopt;
        return parse_u32(trim_unicode(*text));
    };
    const auto next = number("next");
    const auto last = number("last");
    if (!next || !last) return commits;
    // Each patch is a file of its own: a count that names more than there are ends at the first
    // missing one.
    for (std::uint64_t k = std::uint64_t{*next} + 1; k <= *last; ++k) {
        std::string name = std::to_string(k);
        if (name.size() < 4) name.insert(0, 4 - name.size(), '0');
        const auto line = first_line_of(dir / name);
        if (!line) break;
        const auto words = split_fields(*line, ' ');
        if (words.size() < 2 || words[0] != "From") continue;
        if (auto id = ObjectId::from_git(words[1])) commits.push_back({id->str(), WrittenSide::Result});
    }
    return commits;
}

// A todo of Git's, whatever bytes its lines' subjects hold; none when there is no such file.
Result<std::optional<std::string>> read_todo(const std::filesystem::path& p) {
    // A line for each commit still to come: this bounds only a file that is no todo.
    constexpr std::size_t kMaxTodo = std::size_t{1} << 30;
    auto text = read_own_file(p, kMaxTodo);
    if (!text) return git_error(ErrorCode::Io, p.string() + ": " + text.error().text);
    return std::move(*text);
}

// The commit id a file of Git's state (or of the rebase message folder) holds on its first line;
// none when it can't be read or holds no id.
std::optional<ObjectId> id_in_file(const std::filesystem::path& p) {
    auto line = first_line_of(p);
    return line ? ObjectId::from_git(*line) : std::nullopt;
}

// A rebase that recreates merges puts whole trees in place as well: a "reset" a label's commit, a
// "merge" the changes of the side it merges. Those trees are made of the new base, the commits of
// the rebase and the commits its todo names from outside, so these listings take in all they
// write: the changes of every commit of the rebase (both sides, a merge's against each parent),
// and the new base against HEAD and against each commit named from outside. The look may refuse
// where Git would have deleted nothing, never the other way.
std::vector<TreeWrites> rebase_merges_writes(const std::filesystem::path& state, const TodoMerges& merges) {
    const auto onto = id_in_file(state / "onto");
    const auto orig_head = id_in_file(state / "orig-head");
    // Without them Git's continue stops on its own.
    if (!onto || !orig_head) return {};
    const auto either = [](TreeWrites w) {
        w.written = WrittenSide::Either;
        return w;
    };
    const std::reference_wrapper<const ArgValue> base[] = {*onto};
    std::vector<TreeWrites> writes{range_writes(*orig_head, base, WrittenSide::Either, RangeMerges::Separate),
                                   either(change_writes(*onto, ProgramArg::made_here("HEAD")))};
    for (const auto& name : merges.outside) {
        // A name that starts with "-" is no revision to Git either: its line puts nothing in place.
        if (auto rev = require_arg(name, "todo label")) writes.push_back(either(change_writes(*onto, *rev)));
    }
    return writes;
}

// What Git still writes when the operation `op` goes on: commits' changes, and the listings of
// the trees a rebase that recreates merges still puts in place.
struct StillToWrite {
    std::vector<TodoCommit> commits;
    std::vector<TreeWrites> trees;
    // The commits are patches the apply backend applies: each patch's own paths (it was made
    // without renames), or Git's merge of its commit when it does not apply as it is.
    bool patches = false;
    // The todo holds a line of a kind none of these take in.
    bool unknown = false;
    // The stash of local changes that Git puts back when the operation ends.
    std::optional<ObjectId> autostash = std::nullopt;
};

Result<StillToWrite> still_to_write(const RepoHandle& repo, ConflictOperation op) {
    auto dir = git_dir_path(repo);
    if (!dir) return StillToWrite{};
    if (op == ConflictOperation::merge) {
        // Going on commits what the index holds, then puts the merge's stash back.
        StillToWrite still;
        still.autostash = kept_autostash(*dir, StoppedBy::Merge);
        return still;
    }
    if (op == ConflictOperation::rebase) {
        // The todo holds what is left; the commit stopped at is already in the index. The rebase's
        // stash goes back once the todo is done.
        const std::filesystem::path state = *dir / "rebase-merge";
        auto todo = read_todo(state / "git-rebase-todo");
        if (!todo) return std::move(todo).error();
        if (!*todo) {
            StillToWrite still{rebase_apply_commits(*dir / "rebase-apply"), {}, true};
            still.autostash = kept_autostash(*dir, StoppedBy::Rebase);
            return still;
        }
        StillToWrite still{todo_commits(**todo), {}};
        still.autostash = kept_autostash(*dir, StoppedBy::Rebase);
        const TodoSteps steps = todo_steps(**todo);
        still.unknown = steps == TodoSteps::Other;
        // Only a todo that still resets or merges needs what is done: the labels it made.
        if (steps != TodoSteps::Trees) return still;
        auto done = read_todo(state / "done");
        if (!done) return std::move(done).error();
        still.trees = rebase_merges_writes(state, todo_merges(done->value_or(std::string()), **todo));
        return still;
    }
    if (op != ConflictOperation::cherry_pick && op != ConflictOperation::revert) return StillToWrite{};
    // A sequence keeps the commit it stopped at as its todo's first line: going on commits what
    // the index holds for it, and writes only the lines after it. A single pick keeps no todo.
    auto todo = read_todo(*dir / "sequencer" / "todo");
    if (!todo) return std::move(todo).error();
    if (!*todo) return StillToWrite{};
    const std::string_view text = **todo;
    const auto first_end = text.find('\n');
    if (first_end == std::string_view::npos) return StillToWrite{};
    StillToWrite still{todo_commits(text.substr(first_end + 1)), {}};
    // Resets and merges of a sequence are listed nowhere.
    still.unknown = todo_steps(text.substr(first_end + 1)) != TodoSteps::Commits;
    return still;
}

// Going on replays the commits still to come with Git's merge machinery from the tree the index
// holds, and Git deletes an ignored folder where one of them brings a file, a repository of its own
// in it included, wherever its rename detection puts that file; a merge or rebase that stashed local
// changes when it started then puts the stash back over that, following the renames since. One
// commit to come is replayed as Git replays it, the stash's application after it; more are looked
// at as `refuse_nested_repo_in_replay` looks at a replay.
Result<void> refuse_nested_repo_in_resumed(const RepoHandle& repo, ConflictOperation op) {
    auto still = still_to_write(repo, op);
    if (!still) return with_repo_id(std::move(still).error(), repo.repo_id);
    if (still->commits.empty() && still->trees.empty() && !still->autostash && !still->unknown) return {};
    // More than one commit to come is looked at only when a repository of the user's own is there.
    const bool one = still->commits.size() <= 1 && still->trees.empty();
    OwnRepositories own;
    if (!one) {
        auto found = own_repositories(repo.path);
        if (!found) return with_repo_id(std::move(found).error(), repo.repo_id);
        if (!found->any()) return {};
        own = std::move(*found);
    }
    // The commits to come are merged with the strategy the sequence kept, or else the one the
    // configuration names now: one the trial can't take, or a todo line of a kind no look takes in,
    // is refused while such a repository is there. A merge going on merges nothing more.
    if (op != ConflictOperation::merge) {
        auto dir = git_dir_path(repo);
        const MergeRun resumed{
            GitMerging::Sequence, {}, !dir || stopped_sequence_beyond_trial(*dir) || still->unknown};
        if (auto r = refuse_nested_repo_beyond_trial(repo.path, resumed, one ? nullptr : &own); !r)
            return with_repo_id(std::move(r).error(), repo.repo_id);
    }
    auto ids = resolve_todo_names(repo.path, still->commits);
    if (!ids) return with_repo_id(std::move(ids).error(), repo.repo_id);
    // The commits in the todo's order (a name Git can't read makes its continue stop before it
    // writes anything; the others are looked at all the same).
    std::string input;
    std::vector<std::pair<ObjectId, WrittenSide>> steps;
    std::vector<ObjectId> picked, reverted;
    for (std::size_t i = 0; i < ids->size(); ++i) {
        if (!(*ids)[i]) continue;
        const ObjectId& id = *(*ids)[i];
        input.append(id.view()).push_back('\n');
        steps.emplace_back(id, still->commits[i].side);
        (still->commits[i].side == WrittenSide::Source ? reverted : picked).push_back(id);
    }
    std::vector<TreeWrites> listed;
    if (!picked.empty()) listed.push_back(listed_commits_writes(picked, WrittenSide::Result));
    if (!reverted.empty()) listed.push_back(listed_commits_writes(reverted, WrittenSide::Source));
    // The stash's own changes since the commit it was made on.
    if (still->autostash)
        listed.push_back(
            change_writes(ProgramArg::made_here(still->autostash->str() + "^1"), *still->autostash));
    const bool merges_or_resets = !still->trees.empty();
    std::vector<TreeWrites> also = std::move(still->trees);
    // A patch that applies as it is writes its own paths, which the trial's merge may put elsewhere.
    if (still->patches) also.insert(also.end(), listed.begin(), listed.end());
    const auto replay = [&](TrialMerges& trial) -> Result<void> {
        if (steps.empty()) return {};
        // Each commit's parents, listed only for the trial.
        auto commits =
            list_commits(repo.path, {"rev-list", "--parents", "--no-walk=unsorted", "--stdin"}, input);
        if (!commits) return std::move(commits).error();
        std::unordered_map<std::string, std::vector<ObjectId>> parents;
        for (auto& c : *commits) parents.emplace(c.commit.str(), std::move(c.parents));
        for (const auto& [id, side] : steps) {
            const auto p = parents.find(id.str());
            if (p == parents.end()) continue;
            const ListedCommit c{id, p->second};
            auto step = side == WrittenSide::Source ? trial.revert(c) : trial.pick(c);
            if (!step) return step;
        }
        return {};
    };
    const auto plan = [&](TrialMerges& trial) -> Result<void> {
        if (auto r = replay(trial); !r) return r;
        if (still->autostash) return trial.apply_stash(*still->autostash);
        return {};
    };
    const TrialCovers covers = merges_or_resets ? TrialCovers::NotAll : TrialCovers::All;
    auto r = one ? refuse_nested_repo_in_trial(repo.path, TrialStart::Index, plan, also, listed)
                 : refuse_nested_repo_in_replay(repo.path, TrialStart::Index, plan, listed, also, {}, &own,
                                                covers);
    if (!r) return with_repo_id(std::move(r).error(), repo.repo_id);
    return {};
}

// The commit Git's abort of `op` puts back in place, as a whole tree: where the rebase started, the
// first commit of a cherry-pick or revert sequence, else HEAD. Git deletes an ignored folder where
// that tree has a file, a repository of its own in it included: such a repository refuses the abort
// as it refuses a hard reset, before the backup. A merge or rebase that stashed local changes puts
// them back over that tree, the commit the stash was made on: the stash's own changes.
Result<void> refuse_nested_repo_in_abort(const RepoHandle& repo, ConflictOperation op) {
    std::optional<ObjectId> recorded, autostash;
    if (op == ConflictOperation::rebase) {
        const auto started = read_rebase_head_info(repo);
        if (started) recorded = ObjectId::from_git(started->orig_head);
        // Without it Git's abort fails on its own.
        if (!recorded) return {};
    } else if (op == ConflictOperation::cherry_pick || op == ConflictOperation::revert) {
        if (auto dir = git_dir_path(repo)) {
            if (auto head = read_utf8_file(*dir / "sequencer" / "head")) recorded = ObjectId::from_git(*head);
        }
    }
    if (op == ConflictOperation::merge || op == ConflictOperation::rebase) {
        if (auto dir = git_dir_path(repo))
            autostash =
                kept_autostash(*dir, op == ConflictOperation::merge ? StoppedBy::Merge : StoppedBy::Rebase);
    }
    const auto head = ProgramArg::made_here("HEAD");
    const ArgValue& target = recorded ? static_cast<const ArgValue&>(*recorded) : head;
    std::vector<TreeWrites> writes{whole_tree_writes(target)};
    if (autostash)
        writes.push_back(change_writes(ProgramArg::made_here(autostash->str() + "^1"), *autostash));
    if (auto r = refuse_nested_repo_in_the_way(repo.path, writes); !r)
        return with_repo_id(backup_failed_error(abort_backup_name(op), std::move(r).error()), repo.repo_id);
    return {};
}

// The lines of a todo of Git's that are steps (no blank line, no comment), in order, blanks around
// each taken away.
std::vector<std::string_view> todo_step_lines(std::string_view todo) {
    std::vector<std::string_view> steps;
    for_each_line(todo, [&](std::string_view line) {
        line = trim_unicode(line);
        if (!line.empty() && !line.starts_with('#')) steps.push_back(line);
    });
    return steps;
}

// The first of them; empty when there is none.
std::string_view todo_step_line(std::string_view todo) {
    const auto steps = todo_step_lines(todo);
    return steps.empty() ? std::string_view() : steps.front();
}

// A todo line's command word.
std::string_view command_word(std::string_view line) {
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    return line.substr(0, line.find_first_of(" \t"));
}

Result<void> write_id_file(const std::filesystem::path& p, const ObjectId& id, std::string_view repo_id) {
    if (auto w = write_file_atomic(p, id.str() + "\n"); !w)
        return with_repo_id(git_error(ErrorCode::Io, p.string() + ": " + w.error().text), repo_id);
    return {};
}

// The first parent of `commit`; none for a root commit.
Result<std::optional<ObjectId>> first_parent(const RepoHandle& repo, const ObjectId& commit) {
    GitArgs a{"rev-parse", "-q", "--verify"};
    a.add(ProgramArg::made_here(commit.str() + "^1"));
    return run_git_lookup_id(repo, GitCall(std::move(a)), 1);
}

// The refusal to go on past a step of `operation` ("rebase", "cherry-pick", "revert") that left no
// commit of its own: HEAD is still where the step started. Git was cut short before it made one
// (killed, or the machine gone down), or the user put the step aside by hand (a reset at its
// stop); what is on disk does not tell which. Git's continue would pass over the step. `step`
// names it by its line's command and the commit's short id.
GitCommandError no_commit_of_step(std::string_view operation, std::string_view step,
                                  std::string_view repo_id) {
    std::string msg = "cannot continue: the ";
    msg.append(operation)
        .append("'s last step (")
        .append(sanitize_utf8(step))
        .append(
            ") left no commit of its own: Git was cut short before it made one, or the step was put aside by "
            "hand. Going on would pass over it; abort the ")
        .append(operation)
        .append(" to go back to where it started, or commit the step's changes, then continue");
    return with_repo_id(git_error(ErrorCode::GitCommandFailed, msg), repo_id);
}

// The name of a step of a todo in a refusal: its line's command and the commit's short id, or the
// name the line gives it where that names no commit.
std::string step_name(std::string_view line, const std::optional<ObjectId>& commit, std::string_view name) {
    std::string step(command_word(line));
    step += ' ';
    step += commit ? commit->view().substr(0, 7) : name;
    return step;
}

// Whether "rewritten-list" or "rewritten-pending" records `picked` as a step Git made: each line
// starts with the commit a step picked.
bool listed_as_rewritten(const std::filesystem::path& state, const ObjectId& picked) {
    for (const char* listed : {"rewritten-list", "rewritten-pending"}) {
        const auto text = read_utf8_file(state / listed);
        if (!text) continue;
        bool found = false;
        for_each_line(*text, [&](std::string_view line) {
            found = found || line.substr(0, line.find(' ')) == picked.view();
        });
        if (found) return true;
    }
    return false;
}

// The last line of "rewritten-list": the commit a step picked and the one it made, which Git
// writes once the step (with the fixups that follow it) is made.
std::optional<std::pair<ObjectId, ObjectId>> last_rewritten(const std::filesystem::path& state) {
    const auto text = read_utf8_file(state / "rewritten-list");
    if (!text) return std::nullopt;
    std::optional<std::pair<ObjectId, ObjectId>> last;
    for_each_line(*text, [&](std::string_view line) {
        const auto words = split_fields(trim_unicode(line), ' ');
        if (words.size() < 2) return;
        auto picked = ObjectId::from_git(words[0]);
        auto made = ObjectId::from_git(words[1]);
        if (picked && made) last.emplace(std::move(*picked), std::move(*made));
    });
    return last;
}

// The rebase message folder, asked of Git once and only where a line of ours is met, unless the
// caller already knows it.
class MessageFolder {
  public:
    explicit MessageFolder(const RepoHandle& repo) : repo_(repo) {}
    MessageFolder(const RepoHandle& repo, std::filesystem::path known)
        : repo_(repo), dir_(std::move(known)) {}
    Result<std::filesystem::path> get() {
        if (!dir_) {
            auto dir = rebase_message_dir(repo_);
            if (!dir) return with_repo_id(std::move(dir).error(), repo_.repo_id);
            dir_ = std::move(*dir);
        }
        return *dir_;
    }

  private:
    const RepoHandle& repo_;
    std::optional<std::filesystem::path> dir_;
};

// Commands that leave HEAD where it stands.
bool leaves_head(std::string_view word) {
    static constexpr std::string_view kStill[] = {"break", "b",    "label", "l", "update-ref",
                                                  "u",     "noop", "drop",  "d"};
    return std::find(std::begin(kStill), std::end(kStill), word) != std::end(kStill);
}

// Where HEAD stood when the step after the lines `before` (done before it, in order) started: the
// result of the last of them that moves HEAD, as Git or our lines record it (the commit that
// "rewritten-list" says a step made; the file our line wrote), or the new base ("onto") when none
// of them does. None where no file records it: a fixup whose chain Git records only once it is
// whole, an exec of the user's own, a reset, a merge.
Result<std::optional<ObjectId>> previous_result(const RepoHandle& repo, const std::filesystem::path& state,
                                                MessageFolder& messages,
                                                std::span<const std::string_view> before) {
    using Found = std::optional<ObjectId>;
    for (auto it = before.rbegin(); it != before.rend(); ++it) {
        const std::string_view line = *it;
        if (leaves_head(command_word(line))) continue;
        if (auto own = rebase_message_line(line)) {
            auto dir = messages.get();
            if (!dir) return std::move(dir).error();
            return id_in_file(*dir / (own->kind == RebaseMessageLine::Kind::Base
                                          ? rebase_message_base_file(own->n)
                                          : rebase_message_done_file(own->n)));
        }
        const auto commits = todo_commits(line);
        if (commits.size() != 1) return Found();
        const auto last = last_rewritten(state);
        if (!last) return Found();
        auto ids = resolve_todo_names(repo.path, commits);
        if (!ids) return with_repo_id(std::move(ids).error(), repo.repo_id);
        if (ids->empty() || ids->front() != last->first) return Found();
        return Found(last->second);
    }
    return id_in_file(state / "onto");
}

// The text of a message file of the rebase message folder.
Result<std::string> read_message_file(const RepoHandle& repo, const std::filesystem::path& file) {
    constexpr std::size_t kMaxMessage = std::size_t{1} << 26;
    auto text = read_own_file(file, kMaxMessage);
    if (!text || !*text)
        return with_repo_id(
            git_error(ErrorCode::Io, file.string() + ": " + (text ? "missing" : text.error().text)),
            repo.repo_id);
    return std::move(**text);
}

// HEAD's message replaced with the text of `file`, as the amend line does it. HEAD afterwards.
Result<ObjectId> amend_with_message(const RepoHandle& repo, const std::filesystem::path& file) {
    auto text = read_message_file(repo, file);
    if (!text) return std::move(text).error();
    GitArgs amend;
    for (const Lit arg : kRebaseAmendArgs) amend.add(arg);
    amend.add("-");
    GitCall call(std::move(amend));
    call.input = std::move(*text);
    if (auto r = run_git(repo, std::move(call)); !r) return std::move(r).error();
    auto head = read_head_commit(repo);
    if (!head) return std::move(head).error();
    if (!*head)
        return with_repo_id(git_error(ErrorCode::GitCommandFailed, "HEAD names no commit"), repo.repo_id);
    return std::move(**head);
}

// The last done line is one of our own around a step with a new message (rebase_steps.h), which
// Git was cut short in or before: what it leaves undone is done here, as the line would have.
// The line recording where the step starts records HEAD, which has not moved since. The amend line
// places the message when the step made HEAD (its parent is where the step started) and Git's
// record of the step still names HEAD (no amend has run): amending once more with the same message
// changes nothing but the time.
Result<void> finish_message_line(const RepoHandle& repo, const std::filesystem::path& state,
                                 MessageFolder& messages, const RebaseMessageLine& own) {
    auto dir = messages.get();
    if (!dir) return std::move(dir).error();
    const auto base_file = *dir / rebase_message_base_file(own.n);
    const auto done_file = *dir / rebase_message_done_file(own.n);
    const auto base = id_in_file(base_file);
    if (own.kind == RebaseMessageLine::Kind::Base && base) return {};
    if (own.kind == RebaseMessageLine::Kind::Amend && !base) return {};
    auto head = read_head_commit(repo);
    if (!head) return std::move(head).error();
    if (!*head) return {};
    if (own.kind == RebaseMessageLine::Kind::Base) return write_id_file(base_file, **head, repo.repo_id);
    // The message was placed at a stop: what is left of the line is its record of HEAD.
    if (path_exists(done_file)) {
        if (id_in_file(done_file) == **head) return {};
        return write_id_file(done_file, **head, repo.repo_id);
    }
    auto parent = first_parent(repo, **head);
    if (!parent) return std::move(parent).error();
    const auto recorded = last_rewritten(state);
    ObjectId now = **head;
    if (*parent == base && path_exists(*dir / rebase_message_file(own.n)) && recorded &&
        recorded->second == now) {
        auto amended = amend_with_message(repo, *dir / rebase_message_file(own.n));
        if (!amended) return std::move(amended).error();
        now = std::move(*amended);
    }
    return write_id_file(done_file, now, repo.repo_id);
}

// Git marks a step of a rebase done before it makes it: a Git cut short in between (killed, or
// the machine gone down) leaves the step done without its commit, and Git's continue goes on past
// it: the commit is gone from the branch without a word. The steps Git stopped at itself are told
// apart by what it wrote: a conflict, an edit or a pick that came out empty leaves "stopped-sha"; a
// step it put back to do again stands first in the todo as well. Any other step is judged by
// commit ids alone: it made its commit when Git records the picked commit among those rewritten,
// when HEAD is the picked commit (a pick Git could leave as it was), or when HEAD is no longer the
// commit the step started from (previous_result); never by a message or an author, which two
// commits may share. Where nothing records where the step started, going on is refused as well.
// The lines of ours around a step with a new message are finished here (finish_message_line). Any
// other last step (an exec of the user's own, a break, a label) is left to Git.
Result<void> settle_last_step(const RepoHandle& repo, const std::filesystem::path& git_dir,
                              MessageFolder& messages) {
    const std::filesystem::path state = git_dir / "rebase-merge";
    auto done = read_todo(state / "done");
    if (!done) return with_repo_id(std::move(done).error(), repo.repo_id);
    if (!*done) return {};
    const auto steps = todo_step_lines(**done);
    if (steps.empty() || path_exists(state / "stopped-sha")) return {};
    const std::string_view last = steps.back();
    auto todo = read_todo(state / "git-rebase-todo");
    if (!todo) return with_repo_id(std::move(todo).error(), repo.repo_id);
    if (*todo && todo_step_line(**todo) == last) return {};

    if (auto own = rebase_message_line(last)) return finish_message_line(repo, state, messages, *own);
    const auto commits = todo_commits(last);
    if (commits.size() != 1) return {};
    auto ids = resolve_todo_names(repo.path, commits);
    if (!ids) return with_repo_id(std::move(ids).error(), repo.repo_id);
    // A name that names no commit stops Git's continue on its own.
    if (ids->empty() || !ids->front()) return {};
    const ObjectId& picked = *ids->front();
    auto head = read_head_commit(repo);
    if (!head) return std::move(head).error();
    if (!*head || **head == picked || listed_as_rewritten(state, picked)) return {};
    auto started = previous_result(repo, state, messages, std::span(steps).first(steps.size() - 1));
    if (!started) return std::move(started).error();
    if (*started && **started != **head) return {};
    return no_commit_of_step("rebase", step_name(last, picked, commits.front().name), repo.repo_id);
}

// Going on from a stop at the step of an interactive rebase of ours that gets a new message (the
// done line before it is our line that records where it starts). Git's continue commits what the
// user staged at the stop with the message it keeps in "rebase-merge/message" (the picked commit's,
// written at the stop), and the amend line after the step can't tell that commit from one the user
// made by hand there; so the message is settled at the stop, and the amend line then leaves HEAD
// alone:
// - an edit's commit, as Git made it (its "amend" file names HEAD), gets the message at once, as a
//   person would amend it at the stop, so that what the user does there comes after it; Git's
//   continue amends a staged change into it with the same message;
// - where the step made no commit yet (a conflict, or a pick that came out empty), Git's continue
//   commits the resolution with the message; a commit the user makes by hand keeps theirs;
// - where HEAD moved on from the step's start, the commits are the user's own and keep theirs.
// (A step Git puts back to do again is no such stop: Git then lists our line after it as done.)
// Run after Git stops and again before it goes on (a stop reached by a Git of the user's own).
Result<void> settle_message_at_stop_in(const RepoHandle& repo, const std::filesystem::path& git_dir,
                                       MessageFolder& messages) {
    const std::filesystem::path state = git_dir / "rebase-merge";
    if (!path_exists(state / "stopped-sha")) return {};
    auto done = read_todo(state / "done");
    if (!done) return with_repo_id(std::move(done).error(), repo.repo_id);
    if (!*done) return {};
    const auto steps = todo_step_lines(**done);
    if (steps.size() < 2 || todo_commits(steps.back()).size() != 1) return {};
    const auto own = rebase_message_line(steps[steps.size() - 2]);
    if (!own || own->kind != RebaseMessageLine::Kind::Base) return {};
    auto dir = messages.get();
    if (!dir) return std::move(dir).error();
    const auto message = *dir / rebase_message_file(own->n);
    const auto done_file = *dir / rebase_message_done_file(own->n);
    const auto base = id_in_file(*dir / rebase_message_base_file(own->n));
    if (!base || !path_exists(message) || path_exists(done_file)) return {};
    auto head = read_head_commit(repo);
    if (!head) return std::move(head).error();
    if (!*head) return {};
    // Git's continue commits what is staged with this text (its clean-up, as for any message it
    // is given there); written first, so that a program cut short before the record below writes
    // it again.
    const auto offer_message = [&]() -> Result<void> {
        auto text = read_message_file(repo, message);
        if (!text) return std::move(text).error();
        const auto target = state / "message";
        if (auto w = write_file_atomic(target, *text); !w)
            return with_repo_id(git_error(ErrorCode::Io, target.string() + ": " + w.error().text),
                                repo.repo_id);
        return {};
    };
    const std::string_view word = command_word(steps.back());
    if ((word == "edit" || word == "e") && id_in_file(state / "amend") == **head) {
        if (auto r = offer_message(); !r) return r;
        auto amended = amend_with_message(repo, message);
        if (!amended) return std::move(amended).error();
        if (auto w = write_id_file(done_file, *amended, repo.repo_id); !w) return w;
        // Git's continue amends what the user stages into the commit that file names.
        return write_id_file(state / "amend", *amended, repo.repo_id);
    }
    if (**head != *base) return write_id_file(done_file, **head, repo.repo_id);
    if (auto r = offer_message(); !r) return r;
    return write_id_file(done_file, **head, repo.repo_id);
}

// The marker of a pick or revert sequence's step (CHERRY_PICK_HEAD, REVERT_HEAD) names the step Git
// is making; Git removes it once the step's commit is made, then records the new HEAD in
// "abort-safety" and moves its todo on. A Git cut short between the commit and the marker's removal
// leaves the commit on the branch with the marker still there: its continue would commit the step
// once more (and find nothing to commit), and its abort would not go back (HEAD moved since
// "abort-safety"). The commit is the step's by identity: HEAD's parent is what "abort-safety"
// recorded, and the marker names the todo's first step. Git's record is then finished as Git would
// have finished it: the marker and its message gone, HEAD in "abort-safety". Whether it was.
Result<bool> finish_committed_sequence_step(const RepoHandle& repo, const std::filesystem::path& git_dir,
                                            ConflictOperation op) {
    const bool revert = op == ConflictOperation::revert;
    if (!revert && op != ConflictOperation::cherry_pick) return false;
    const Lit marker_name = revert ? Lit("REVERT_HEAD") : Lit("CHERRY_PICK_HEAD");
    const auto marker = id_in_file(git_dir / std::string(marker_name.view()));
    const auto safety = id_in_file(git_dir / "sequencer" / "abort-safety");
    if (!marker || !safety) return false;
    auto todo = read_todo(git_dir / "sequencer" / "todo");
    if (!todo) return with_repo_id(std::move(todo).error(), repo.repo_id);
    if (!*todo) return false;
    const auto commits = todo_commits(todo_step_line(**todo));
    if (commits.size() != 1) return false;
    auto head = read_head_commit(repo);
    if (!head) return std::move(head).error();
    if (!*head || **head == *safety) return false;
    auto parent = first_parent(repo, **head);
    if (!parent) return std::move(parent).error();
    if (*parent != safety) return false;
    auto ids = resolve_todo_names(repo.path, commits);
    if (!ids) return with_repo_id(std::move(ids).error(), repo.repo_id);
    if (ids->empty() || ids->front() != marker) return false;
    GitArgs remove{"update-ref", "--no-deref", "-d"};
    remove.add(marker_name);
    if (auto r = run_git(repo, std::move(remove)); !r) return std::move(r).error();
    std::error_code ec;
    std::filesystem::remove(git_dir / "MERGE_MSG", ec);
    if (auto w = write_id_file(git_dir / "sequencer" / "abort-safety", **head, repo.repo_id); !w)
        return std::move(w).error();
    return true;
}

// A pick or revert sequence saves its todo with a step first before it makes that step, and marks
// the step with CHERRY_PICK_HEAD or REVERT_HEAD while it commits it. A Git cut short in between
// leaves the todo alone, as a stopped step that the user committed by hand does, and Git's continue
// then takes the step for made and goes on past it: a step cut short before its commit is gone from
// the branch without a word. The step made its commit only when HEAD moved on from where the
// sequence's last recorded step left it (Git keeps that commit in "abort-safety"); never judged by
// a message or an author, which two commits may share. (Git records HEAD there just before it moves
// its todo on: cut short in that instant, a made step is refused too, and aborting goes back.)
Result<void> refuse_unmade_sequence_step(const RepoHandle& repo, const std::filesystem::path& git_dir,
                                         ConflictOperation op) {
    const std::filesystem::path state = git_dir / "sequencer";
    auto todo = read_todo(state / "todo");
    if (!todo) return with_repo_id(std::move(todo).error(), repo.repo_id);
    if (!*todo) return {};
    const std::string_view first = todo_step_line(**todo);
    const auto commits = todo_commits(first);
    if (commits.size() != 1) return {};
    auto head = read_head_commit(repo);
    if (!head) return std::move(head).error();
    if (!*head) return {};
    const auto safety = id_in_file(state / "abort-safety");
    if (safety && *safety != **head) return {};
    auto ids = resolve_todo_names(repo.path, commits);
    if (!ids) return with_repo_id(std::move(ids).error(), repo.repo_id);
    const std::optional<ObjectId> step = ids->empty() ? std::nullopt : ids->front();
    return no_commit_of_step(op == ConflictOperation::revert ? "revert" : "cherry-pick",
                             step_name(first, step, commits.front().name), repo.repo_id);
}

// Runs Git's continue of `op`; whether nothing is in progress afterwards. `sequence_only`: a
// cherry-pick or revert that only its sequence's todo shows (no CHERRY_PICK_HEAD or REVERT_HEAD in
// `git_dir`): Git's continue then commits nothing, and goes on after the todo's first step.
Result<bool> run_continue(const RepoHandle& repo, ConflictOperation op, const std::filesystem::path& git_dir,
                          bool sequence_only) {
    if (op == ConflictOperation::cherry_pick || op == ConflictOperation::revert) {
        // A step whose commit Git made but did not record is recorded first; Git's continue then
        // goes on after it.
        bool finished = false;
        if (!sequence_only) {
            auto f = finish_committed_sequence_step(repo, git_dir, op);
            if (!f) return std::move(f).error();
            finished = *f;
        }
        if (sequence_only) {
            if (auto r = refuse_unmade_sequence_step(repo, git_dir, op); !r) return std::move(r).error();
        } else if (!finished) {
            auto staged = run_git(repo, {"diff", "--cached", "--name-only", "HEAD"});
            if (!staged) return std::move(staged).error();
            if (trim_unicode(staged->out).empty())
                return empty_resolution(op == ConflictOperation::revert ? "revert" : "cherry-pick",
                                        repo.repo_id);
        }
    }
    // Asked of Git at most once for the looks before and after Git's continue.
    MessageFolder messages(repo);
    if (op == ConflictOperation::rebase) {
        if (auto r = settle_last_step(repo, git_dir, messages); !r) return std::move(r).error();
        if (auto r = settle_message_at_stop_in(repo, git_dir, messages); !r) return std::move(r).error();
    }
    if (auto r = refuse_nested_repo_in_resumed(repo, op); !r) return std::move(r).error();
    // No editor waits for a person: every run's environment sets GIT_EDITOR to "true".
    auto run = run_git(repo, GitCall(continue_args(op)));

    if (op == ConflictOperation::merge) {
        if (run) return true;
        auto commit = run_git(repo, {"commit", "--no-edit"});
        if (!commit) return std::move(commit).error();
        return true;
    }

    const auto after = detect_conflict_operation(repo);
    if (op == ConflictOperation::rebase && after == ConflictOperation::rebase) {
        if (auto r = settle_message_at_stop_in(repo, git_dir, messages); !r) return std::move(r).error();
    }
    if (run) return !after.has_value();
    // A rebase that stopped at its next conflict is an answer, not an error. Any other failure
    // (a hook, an exec line, local changes in the way) is Git's error with its text, even though
    // the rebase is still in progress.
    if (op == ConflictOperation::rebase && after) {
        auto now = list_conflicted_paths(repo);
        if (now && !now->empty()) return false;
    }
    return std::move(run).error();
}

// Git's abort of a pick or revert sequence leaves HEAD where it is when HEAD moved since the
// sequence's last recorded step (commits of the user's own at a stop): it ends the sequence and
// says so only in a warning. The start is pinned in a backup, which the answer names; a step's
// marker that Git left behind is given up as Git gives up a single pick's.
GitCommandError not_put_back(const RepoHandle& repo, const std::filesystem::path& git_dir,
                             ConflictOperation op, const ObjectId& start) {
    const std::string_view word = op == ConflictOperation::revert ? "revert" : "cherry-pick";
    if (path_exists(git_dir / (op == ConflictOperation::revert ? "REVERT_HEAD" : "CHERRY_PICK_HEAD"))) {
        if (auto r = run_git(repo, abort_args(op)); !r) return std::move(r).error();
    }
    auto pinned = pin_backup_ref(repo.path, start, abort_backup_name(op));
    if (!pinned) return with_repo_id(std::move(pinned).error(), repo.repo_id);
    std::string msg = "the ";
    msg.append(word)
        .append(" is ended, but the branch was not put back where it started: HEAD moved since the ")
        .append(word)
        .append("'s last recorded step, and the commits since then stay. Its start, ")
        .append(start.view().substr(0, 7))
        .append(", is kept in the backup ")
        .append(*pinned)
        .append(": reset the branch to it to go back");
    return with_repo_id(git_error(ErrorCode::GitCommandFailed, msg), repo.repo_id);
}

// An abort that goes back to where the operation started (a rebase to the commit it started from,
// a pick or revert sequence to "sequencer/head" while HEAD is where its last recorded step left it)
// moves HEAD and the branch away from the commits made since, those of the user's own at a stop
// among them: the ones nothing else reaches are kept first. `head_kept`: the abort's snapshot holds
// HEAD's commit. The other aborts leave HEAD where it is.
Result<void> keep_what_abort_leaves(const RepoHandle& repo, ConflictOperation op,
                                    const std::optional<std::filesystem::path>& dir,
                                    const std::optional<ObjectId>& start, bool head_kept) {
    if (head_kept) return {};
    std::optional<ObjectId> to;
    if (op == ConflictOperation::rebase) {
        const auto started = read_rebase_head_info(repo);
        if (started) to = ObjectId::from_git(started->orig_head);
    } else if (start && dir) {
        // Git puts nothing back when HEAD moved since the last recorded step (not_put_back).
        const auto safety = id_in_file(*dir / "sequencer" / "abort-safety");
        auto head = read_head_commit(repo);
        if (!head) return std::move(head).error();
        if (safety && *head && safety->view() == (*head)->view()) to = start;
    }
    if (!to) return {};
    const HeadTarget target = [&]() -> Result<std::optional<ObjectId>> { return to; };
    if (auto k = keep_head_left(repo.path, abort_backup_name(op), target, BranchFollows::Yes); !k)
        return with_repo_id(std::move(k).error(), repo.repo_id);
    return {};
}

}  // namespace

std::vector<TodoCommit> todo_commits(std::string_view todo) {
    // Short forms are those of a rebase's todo; a sequence's todo has pick and revert lines only.
    struct Action {
        std::string_view word;
        WrittenSide side;
    };
    static constexpr Action kWriting[] = {
        {"pick", WrittenSide::Result},   {"p", WrittenSide::Result},      {"reword", WrittenSide::Result},
        {"r", WrittenSide::Result},      {"edit", WrittenSide::Result},   {"e", WrittenSide::Result},
        {"squash", WrittenSide::Result}, {"s", WrittenSide::Result},      {"fixup", WrittenSide::Result},
        {"f", WrittenSide::Result},      {"revert", WrittenSide::Source},
    };
    // Git parts a todo line's words at spaces and tabs.
    constexpr std::string_view kBlank = " \t";
    std::vector<TodoCommit> commits;
    for_each_line(todo, [&](std::string_view line) {
        const auto word = [&]() {
            line.remove_prefix(std::min(line.find_first_not_of(kBlank), line.size()));
            const auto end = std::min(line.find_first_of(kBlank), line.size());
            const std::string_view w = line.substr(0, end);
            line.remove_prefix(end);
            return w;
        };
        const std::string_view first = word();
        const auto action = std::find_if(std::begin(kWriting), std::end(kWriting),
                                         [&](const Action& a) { return a.word == first; });
        if (action == std::end(kWriting)) return;
        std::string_view name = word();
        // "fixup -C <commit>" takes that commit's message as well; Git reads the name after the
        // option's letter, blanks or none between.
        if (name.starts_with("-C") || name.starts_with("-c")) {
            line = std::string_view(name.data() + 2, line.data() + line.size() - (name.data() + 2));
            name = word();
        }
        if (name.empty()) return;
        commits.push_back({std::string(name), action->side});
    });
    return commits;
}

Result<std::vector<std::optional<ObjectId>>> resolve_todo_names(const std::filesystem::path& folder,
                                                                std::span<const TodoCommit> commits) {
    // Git's todo reader takes the name as it is and peels it to a commit; an abbreviation that
    // more than one object starts with stops it.
    std::vector<std::string_view> names;
    names.reserve(commits.size());
    for (const auto& c : commits) names.push_back(c.name);
    return commits_named(RepoHandle::folder(folder), names, ShortIds::AnyObject);
}

TodoMerges todo_merges(std::string_view done, std::string_view todo) {
    TodoMerges out;
    std::unordered_set<std::string> labels, outside;
    const auto named = [&](std::string_view name) {
        if (!labels.contains(std::string(name)) && outside.insert(std::string(name)).second)
            out.outside.emplace_back(name);
    };
    const auto read = [&](std::string_view text, bool still_to_come) {
        for_each_line(text, [&](std::string_view line) {
            // Git parts a line's words at spaces and tabs.
            std::vector<std::string_view> words;
            for (std::size_t at = 0; at < line.size();) {
                const auto end = std::min(line.find_first_of(" \t\r", at), line.size());
                if (end > at) words.push_back(line.substr(at, end - at));
                at = end + 1;
            }
            if (words.size() < 2) return;
            const std::string_view action = words[0];
            if (action == "label" || action == "l") {
                labels.emplace(words[1]);
            } else if (action == "reset" || action == "t") {
                out.still_to_come = out.still_to_come || still_to_come;
                const bool new_root = words[1] == "[new" && words.size() > 2 && words[2] == "root]";
                if (!new_root && !words[1].starts_with('#')) named(words[1]);
            } else if (action == "merge" || action == "m") {
                out.still_to_come = out.still_to_come || still_to_come;
                std::size_t at = 1;
                // "-C <commit>" and "-c <commit>" name the merge whose message it takes.
                if (words[at] == "-C" || words[at] == "-c") at += 2;
                for (; at < words.size() && !words[at].starts_with('#'); ++at) named(words[at]);
            }
        });
    };
    read(done, false);
    read(todo, true);
    return out;
}

TodoSteps todo_steps(std::string_view todo) {
    // Git's commands and their short forms, as `todo_commits` and `todo_merges` take them in.
    static constexpr std::string_view kCommits[] = {
        "pick", "p", "reword", "r", "edit",  "e", "squash", "s", "fixup",      "f", "revert",
        "drop", "d", "exec",   "x", "break", "b", "label",  "l", "update-ref", "u", "noop",
    };
    static constexpr std::string_view kTrees[] = {"reset", "t", "merge", "m"};
    TodoSteps steps = TodoSteps::Commits;
    for_each_line(todo, [&](std::string_view line) {
        const std::string_view word = command_word(line);
        if (word.empty() || word.starts_with('#')) return;
        const auto is = [&](const auto& list) {
            return std::find(std::begin(list), std::end(list), word) != std::end(list);
        };
        if (is(kCommits)) return;
        if (is(kTrees)) {
            if (steps == TodoSteps::Commits) steps = TodoSteps::Trees;
            return;
        }
        steps = TodoSteps::Other;
    });
    return steps;
}

std::string_view abort_backup_name(ConflictOperation op) {
    switch (op) {
        case ConflictOperation::merge:
            return "merge-abort";
        case ConflictOperation::rebase:
            return "rebase-abort";
        case ConflictOperation::cherry_pick:
            return "cherry-pick-abort";
        case ConflictOperation::revert:
            return "revert-abort";
        case ConflictOperation::stash:
            return "conflict-abort";
    }
    return "conflict-abort";
}

GitArgs abort_args(ConflictOperation op) {
    switch (op) {
        case ConflictOperation::merge:
            return {"merge", "--abort"};
        case ConflictOperation::rebase:
            return {"rebase", "--abort"};
        case ConflictOperation::cherry_pick:
            return {"cherry-pick", "--abort"};
        case ConflictOperation::revert:
            return {"revert", "--abort"};
        case ConflictOperation::stash:
            return {"reset", "--merge"};
    }
    return {"reset", "--merge"};
}

GitArgs continue_args(ConflictOperation op) {
    switch (op) {
        case ConflictOperation::merge:
            return {"merge", "--continue"};
        case ConflictOperation::rebase:
            return {"rebase", "--continue"};
        case ConflictOperation::cherry_pick:
            return {"cherry-pick", "--continue"};
        case ConflictOperation::revert:
            return {"revert", "--continue"};
        case ConflictOperation::stash:
            break;
    }
    return {};
}

Result<OkResponse> abort_operation(const RepoHandle& repo, ConflictOperation op) {
    if (auto r = refuse_nested_repo_in_abort(repo, op); !r) return std::move(r).error();
    auto snapshot = take_safety_backup(repo.path, abort_backup_name(op));
    if (!snapshot) return with_repo_id(std::move(snapshot).error(), repo.repo_id);
    const bool head_kept = snapshot->has_value();
    // A pick or revert sequence goes back to the commit it started from ("sequencer/head"), but
    // only while HEAD is where its last recorded step left it: a step committed but not yet
    // recorded is recorded first, as Git would have.
    const bool sequence_op = op == ConflictOperation::cherry_pick || op == ConflictOperation::revert;
    std::optional<std::filesystem::path> dir;
    std::optional<ObjectId> start;
    if (sequence_op) {
        if (auto d = git_dir_path(repo)) dir = std::move(*d);
        if (dir) start = id_in_file(*dir / "sequencer" / "head");
        if (start) {
            if (auto f = finish_committed_sequence_step(repo, *dir, op); !f) return std::move(f).error();
        }
    }
    if (auto k = keep_what_abort_leaves(repo, op, dir, start, head_kept); !k) return std::move(k).error();
    if (auto r = run_git(repo, abort_args(op)); !r) return std::move(r).error();
    if (op == ConflictOperation::rebase) remove_rebase_message_dir(repo);
    if (!start) return OkResponse{repo.repo_id, true};
    auto head = read_head_commit(repo);
    if (!head) return std::move(head).error();
    if (*head == start) return OkResponse{repo.repo_id, true};
    return not_put_back(repo, *dir, op, *start);
}

Result<OkResponse> abort_conflicted_operation(const RepoHandle& repo) {
    if (auto op = detect_conflict_operation(repo)) return abort_operation(repo, *op);
    auto paths = list_conflicted_paths(repo);
    if (!paths) return std::move(paths).error();
    if (paths->empty())
        return with_repo_id(git_error(ErrorCode::NoConflictOperation, kNothingToAbort), repo.repo_id);
    return abort_operation(repo, ConflictOperation::stash);
}

Result<void> settle_message_at_stop(const RepoHandle& repo, const std::filesystem::path& message_dir) {
    auto dir = git_dir_path(repo);
    if (!dir) return {};
    MessageFolder messages(repo, message_dir);
    return settle_message_at_stop_in(repo, *dir, messages);
}

Result<ContinueResponse> continue_conflicted_operation(const RepoHandle& repo) {
    auto started_from = read_rebase_head_info(repo);
    auto paths = list_conflicted_paths(repo);
    if (!paths) return std::move(paths).error();
    if (!paths->empty()) return unmerged_paths_remain(paths->size(), repo.repo_id);

    ContinueResponse answer{repo.repo_id, true, true, std::nullopt};
    auto dir = git_dir_path(repo);
    if (auto op = dir ? operation_in_git_dir(*dir) : std::nullopt) {
        const bool sequence_only =
            (op == ConflictOperation::cherry_pick || op == ConflictOperation::revert) &&
            !path_exists(*dir / "CHERRY_PICK_HEAD") && !path_exists(*dir / "REVERT_HEAD");
        auto done = run_continue(repo, *op, *dir, sequence_only);
        if (!done) return std::move(done).error();
        answer.completed = *done;
    }
    if (answer.completed && started_from) {
        remove_rebase_message_dir(repo);
        answer.finished_rebase = std::move(started_from);
    }
    return answer;
}

}  // namespace lb
