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

// A rebase that recreates merges puts whole trees in place as well: a "reset" a label's commit, a
// "merge" the changes of the side it merges. Those trees are made of the new base, the commits of
// the rebase and the commits its todo names from outside, so these listings take in all they
// write: the changes of every commit of the rebase (both sides, a merge's against each parent),
// and the new base against HEAD and against each commit named from outside. The look may refuse
// where Git would have deleted nothing, never the other way.
std::vector<TreeWrites> rebase_merges_writes(const std::filesystem::path& state, const TodoMerges& merges) {
    const auto id_in = [&](const char* name) -> std::optional<ObjectId> {
        auto line = first_line_of(state / name);
        return line ? ObjectId::from_git(*line) : std::nullopt;
    };
    const auto onto = id_in("onto");
    const auto orig_head = id_in("orig-head");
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

// The first line of a todo of Git's that is a step (no blank line, no comment), blanks around it
// taken away; empty when there is none. `last`: the last such line instead.
std::string_view todo_step_line(std::string_view todo, bool last) {
    std::string_view found;
    bool any = false;
    for_each_line(todo, [&](std::string_view line) {
        line = trim_unicode(line);
        if (line.empty() || line.starts_with('#') || (any && !last)) return;
        found = line;
        any = true;
    });
    return found;
}

// A commit as Git wrote it: its author line, who committed it, and its message.
struct CommitText {
    std::string author;     // the author line, as written
    std::string committer;  // the committer line's name and address, its time taken off
    std::string message;
};

// The commit's text; none when it can't be read.
Result<std::optional<CommitText>> read_commit_text(const RepoHandle& repo, const ArgValue& commit) {
    GitArgs a{"cat-file", "commit"};
    a.add(commit);
    GitCall call(std::move(a));
    call.accept = {0, 128};
    call.output = GitCall::Bytes;
    auto r = run_git(repo, std::move(call));
    if (!r) return std::move(r).error();
    if (r->exit_code != 0) return std::optional<CommitText>();
    const std::string_view text = r->out;
    const auto body = text.find("\n\n");
    CommitText out;
    for_each_line(text.substr(0, body), [&](std::string_view line) {
        if (line.starts_with("author ")) out.author.append(line).push_back('\n');
        if (line.starts_with("committer ")) {
            // "<name> <<address>> <seconds> <zone>"
            std::string_view who = line.substr(std::string_view("committer ").size());
            for (int field = 0; field < 2; ++field) who = who.substr(0, std::min(who.rfind(' '), who.size()));
            out.committer = std::string(who);
        }
    });
    if (body != std::string_view::npos) out.message = std::string(text.substr(body + 2));
    return std::optional<CommitText>(std::move(out));
}

// A message's lines as Git's clean-up of white space leaves them: each line without the blanks
// that end it, no blank line first or last, and no two in a row.
std::vector<std::string_view> cleaned_lines(std::string_view message) {
    std::vector<std::string_view> out;
    bool blank_before = false;
    while (!message.empty()) {
        const auto nl = message.find('\n');
        std::string_view line = message.substr(0, nl);
        message.remove_prefix(nl == std::string_view::npos ? message.size() : nl + 1);
        line = line.substr(0, line.find_last_not_of(" \t\r") + 1);
        if (line.empty()) {
            blank_before = !out.empty();
            continue;
        }
        if (blank_before) out.emplace_back();
        blank_before = false;
        out.push_back(line);
    }
    return out;
}

// What a pick adds to the message of the commit it picks, as its sequence's options ask.
struct PickAdds {
    bool origin = false;   // "(cherry picked from commit <id>)": record-origin, -x
    bool signoff = false;  // "Signed-off-by: <committer>": signoff, -s
};

// The options of a pick sequence (`opts`, in Git's configuration format, as Git writes it: a
// section "[options]" with "<key> = <value>" lines) that add to each message. Nothing when the file
// can't be read.
PickAdds sequence_pick_adds(const std::filesystem::path& opts) {
    constexpr std::size_t kMaxOpts = std::size_t{1} << 20;
    PickAdds adds;
    auto text = read_own_file(opts, kMaxOpts);
    if (!text || !*text) return adds;
    bool in_options = false;
    for_each_line(**text, [&](std::string_view line) {
        line = trim_ascii_space(line);
        if (line.starts_with('[')) {
            in_options = equal_ignoring_ascii_case(line, "[options]");
            return;
        }
        if (!in_options || line.empty() || line.starts_with('#') || line.starts_with(';')) return;
        const auto eq = line.find('=');
        const std::string key = ascii_lowercase(trim_ascii_space(line.substr(0, eq)));
        // A key without a value is true to Git.
        const bool on =
            eq == std::string_view::npos || git_bool(trim_ascii_space(line.substr(eq + 1))).value_or(false);
        if (key == "record-origin") adds.origin = on;
        if (key == "signoff") adds.signoff = on;
    });
    return adds;
}

// Whether `head` is what a pick of `picked` wrote: the picked commit's author, and its message as
// Git's clean-up of white space leaves it, followed by what `adds` asks and nothing else (a sign-off
// the message already ends with is not added again). Two Git runs.
Result<bool> carries_pick(const RepoHandle& repo, const ObjectId& head, const ObjectId& picked,
                          PickAdds adds) {
    auto ours = read_commit_text(repo, head);
    if (!ours) return std::move(ours).error();
    auto theirs = read_commit_text(repo, picked);
    if (!theirs) return std::move(theirs).error();
    if (!*ours || !*theirs || (*ours)->author != (*theirs)->author) return false;
    const auto written = cleaned_lines((*ours)->message);
    const auto own = cleaned_lines((*theirs)->message);
    if (written.size() < own.size() || !std::equal(own.begin(), own.end(), written.begin())) return false;
    std::size_t at = own.size();
    const auto added = [&](std::string_view line) {
        if (at < written.size() && written[at].empty()) ++at;
        if (at == written.size() || written[at] != line) return false;
        ++at;
        return true;
    };
    if (adds.origin && !added("(cherry picked from commit " + picked.str() + ")")) return false;
    if (adds.signoff) {
        const std::size_t before = at;
        if (!added("Signed-off-by: " + (*ours)->committer)) at = before;
    }
    return at == written.size();
}

// Whether `head`'s message says it reverts `reverted`, as Git's revert writes it. One Git run.
Result<bool> carries_revert(const RepoHandle& repo, const ObjectId& head, const ObjectId& reverted) {
    auto ours = read_commit_text(repo, head);
    if (!ours) return std::move(ours).error();
    return *ours && (*ours)->message.find("This reverts commit " + reverted.str()) != std::string::npos;
}

// The refusal to go on past a step of `operation` ("rebase", "cherry-pick", "revert") that was cut
// short before it made its commit; `step` names it by its line's command and the commit's short id.
GitCommandError cut_short_step(std::string_view operation, std::string_view step, std::string_view repo_id) {
    std::string msg = "cannot continue: the ";
    msg.append(operation)
        .append("'s last step (")
        .append(sanitize_utf8(step))
        .append(") was cut short and left no commit of its own, which going on would lose; abort the ")
        .append(operation)
        .append(" to go back to where it started");
    return with_repo_id(git_error(ErrorCode::GitCommandFailed, msg), repo_id);
}

// The name of a step of a todo in a refusal: its line's command and the commit's short id.
std::string step_name(std::string_view line, const ObjectId& commit) {
    std::string step(line.substr(0, line.find_first_of(" \t")));
    step += ' ';
    step += commit.view().substr(0, 7);
    return step;
}

// Whether the message file that an amend line of the rebase names, as Git's clean-up of white
// space leaves it, is HEAD's message: whether that amend has run. None when the file can't be
// read (the line is then not judged).
Result<std::optional<bool>> amend_made(const RepoHandle& repo, std::string_view line) {
    // The line names the file in single quotes, by a name relative to the Git folder whose last
    // part is the file's own.
    const auto open = line.find('\'', kRebaseAmendLine.size());
    const auto close = open == std::string_view::npos ? open : line.find('\'', open + 1);
    if (close == std::string_view::npos) return std::optional<bool>();
    const std::string_view named = line.substr(open + 1, close - open - 1);
    const std::string_view file = named.substr(named.rfind('/') + 1);
    auto dir = rebase_message_dir(repo);
    if (!dir) return std::optional<bool>();
    auto text = read_todo(*dir / std::string(file));
    if (!text || !*text) return std::optional<bool>();
    auto cleaned = run_git_bytes(repo, GitCall({"stripspace"}, {}, std::move(**text)));
    if (!cleaned) return std::move(cleaned).error();
    auto head = run_git_bytes(repo, {"cat-file", "commit", "HEAD"});
    if (!head) return std::move(head).error();
    const auto body = head->find("\n\n");
    if (body == std::string::npos) return std::optional<bool>(false);
    return std::optional<bool>(std::string_view(*head).substr(body + 2) == *cleaned);
}

// Git marks a step of a rebase done before it makes it: a Git cut short in between (killed, or
// the machine gone down) leaves the step done without its commit, and Git's continue goes on past
// it: the commit, or a commit's new message, is gone from the branch without a word. The steps
// Git stopped at itself are told apart by what it wrote: a conflict, an edit or a pick that came
// out empty leaves "stopped-sha"; a step it put back to do again stands first in the todo as well;
// a step whose commit it made has HEAD as that commit (a pick it could leave as it was), lists the
// commit among those rewritten, or leaves HEAD with the picked commit's author and message; an
// amend that gives a new message has run once HEAD has that message. Any other last step (an exec
// of the user's own, a break, a label) is left to Git.
Result<void> refuse_unmade_last_step(const RepoHandle& repo) {
    auto dir = git_dir_path(repo);
    if (!dir) return {};
    const std::filesystem::path state = *dir / "rebase-merge";
    auto done = read_todo(state / "done");
    if (!done) return with_repo_id(std::move(done).error(), repo.repo_id);
    if (!*done) return {};
    const std::string_view last = todo_step_line(**done, true);
    if (last.empty() || path_exists(state / "stopped-sha")) return {};
    auto todo = read_todo(state / "git-rebase-todo");
    if (!todo) return with_repo_id(std::move(todo).error(), repo.repo_id);
    if (*todo && todo_step_line(**todo, false) == last) return {};

    std::string step;
    if (last.starts_with(kRebaseAmendLine)) {
        auto made = amend_made(repo, last);
        if (!made) return std::move(made).error();
        if (!*made || **made) return {};
        step = "the new message of the commit before it";
    } else {
        const auto commits = todo_commits(last);
        if (commits.size() != 1) return {};
        auto ids = resolve_todo_names(repo.path, commits);
        if (!ids) return with_repo_id(std::move(ids).error(), repo.repo_id);
        // A name that names no commit stops Git's continue on its own.
        if (ids->empty() || !ids->front()) return {};
        const ObjectId& picked = *ids->front();
        auto head = read_head_commit(repo);
        if (!head) return std::move(head).error();
        if (!*head || **head == picked) return {};
        for (const char* listed : {"rewritten-list", "rewritten-pending"}) {
            const auto text = read_utf8_file(state / listed);
            if (!text) continue;
            bool found = false;
            for_each_line(*text, [&](std::string_view line) {
                found = found || line.substr(0, line.find(' ')) == picked.view();
            });
            if (found) return {};
        }
        auto carried = carries_pick(repo, **head, picked, {});
        if (!carried) return std::move(carried).error();
        if (*carried) return {};
        step = step_name(last, picked);
    }
    return cut_short_step("rebase", step, repo.repo_id);
}

// A pick or revert sequence saves its todo with a step first before it makes that step, and marks
// the step with CHERRY_PICK_HEAD or REVERT_HEAD while it commits it. A Git cut short in between
// leaves the todo alone, as a stopped step that the user committed by hand does, and Git's continue
// then takes the step for made and goes on past it: a step cut short before its commit is gone from
// the branch without a word. The step is made when HEAD moved since the todo was saved (Git keeps
// the HEAD of then in "abort-safety"), when HEAD is the picked commit (a fast-forward), or when HEAD
// carries what the step writes: the picked commit's author and message with what the sequence's
// options add, or a message that says it reverts the reverted commit.
Result<void> refuse_unmade_sequence_step(const RepoHandle& repo, const std::filesystem::path& git_dir,
                                         ConflictOperation op) {
    const std::filesystem::path state = git_dir / "sequencer";
    auto todo = read_todo(state / "todo");
    if (!todo) return with_repo_id(std::move(todo).error(), repo.repo_id);
    if (!*todo) return {};
    const std::string_view first = todo_step_line(**todo, false);
    const auto commits = todo_commits(first);
    if (commits.size() != 1) return {};
    auto head = read_head_commit(repo);
    if (!head) return std::move(head).error();
    if (!*head) return {};
    if (auto kept = read_utf8_file(state / "abort-safety")) {
        const auto saved = ObjectId::from_git(*kept);
        if (saved && *saved != **head) return {};
    }
    auto ids = resolve_todo_names(repo.path, commits);
    if (!ids) return with_repo_id(std::move(ids).error(), repo.repo_id);
    // A name that names no commit stops Git's continue on its own.
    if (ids->empty() || !ids->front()) return {};
    const ObjectId& step = *ids->front();
    const bool revert = op == ConflictOperation::revert;
    Result<bool> made = true;
    if (revert) {
        made = carries_revert(repo, **head, step);
    } else if (**head != step) {
        made = carries_pick(repo, **head, step, sequence_pick_adds(state / "opts"));
    }
    if (!made) return std::move(made).error();
    if (*made) return {};
    return cut_short_step(revert ? "revert" : "cherry-pick", step_name(first, step), repo.repo_id);
}

// Runs Git's continue of `op`; whether nothing is in progress afterwards. `sequence_only`: a
// cherry-pick or revert that only its sequence's todo shows (no CHERRY_PICK_HEAD or REVERT_HEAD in
// `git_dir`): Git's continue then commits nothing, and goes on after the todo's first step.
Result<bool> run_continue(const RepoHandle& repo, ConflictOperation op, const std::filesystem::path& git_dir,
                          bool sequence_only) {
    if (sequence_only) {
        if (auto r = refuse_unmade_sequence_step(repo, git_dir, op); !r) return std::move(r).error();
    } else if (op == ConflictOperation::cherry_pick || op == ConflictOperation::revert) {
        auto staged = run_git(repo, {"diff", "--cached", "--name-only", "HEAD"});
        if (!staged) return std::move(staged).error();
        if (trim_unicode(staged->out).empty())
            return empty_resolution(op == ConflictOperation::revert ? "revert" : "cherry-pick", repo.repo_id);
    }
    if (op == ConflictOperation::rebase) {
        if (auto r = refuse_unmade_last_step(repo); !r) return std::move(r).error();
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
    constexpr std::string_view kBlank = " \t";
    TodoSteps steps = TodoSteps::Commits;
    for_each_line(todo, [&](std::string_view line) {
        line.remove_prefix(std::min(line.find_first_not_of(kBlank), line.size()));
        if (line.empty() || line.starts_with('#')) return;
        const std::string_view word = line.substr(0, line.find_first_of(kBlank));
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
    if (auto b = take_safety_backup(repo.path, abort_backup_name(op)); !b)
        return with_repo_id(std::move(b).error(), repo.repo_id);
    if (auto r = run_git(repo, abort_args(op)); !r) return std::move(r).error();
    if (op == ConflictOperation::rebase) remove_rebase_message_dir(repo);
    return OkResponse{repo.repo_id, true};
}

Result<OkResponse> abort_conflicted_operation(const RepoHandle& repo) {
    if (auto op = detect_conflict_operation(repo)) return abort_operation(repo, *op);
    auto paths = list_conflicted_paths(repo);
    if (!paths) return std::move(paths).error();
    if (paths->empty())
        return with_repo_id(git_error(ErrorCode::NoConflictOperation, kNothingToAbort), repo.repo_id);
    return abort_operation(repo, ConflictOperation::stash);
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
