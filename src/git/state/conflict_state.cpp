// Conflicted-operation detection, the unmerged-path listing and the state files of a rebase.
#include "src/git/state/conflict_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <unordered_set>
#include <utility>

#include "records/utf8.h"
#include "src/git/process/git_folders.h"
#include "src/git/process/repo_reads.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"
#include "src/git/state/rebase_steps.h"

namespace lb {

namespace {

namespace fs = std::filesystem;

struct Marker {
    std::string_view name;
    ConflictOperation op;
};

// The order decides: a rebase wins over a cherry-pick, a cherry-pick over a revert, a revert over
// a merge (a stopped rebase step or pick may leave the later markers behind as well).
constexpr std::array<Marker, 5> kMarkers = {{
    {"rebase-merge", ConflictOperation::rebase},
    {"rebase-apply", ConflictOperation::rebase},
    {"CHERRY_PICK_HEAD", ConflictOperation::cherry_pick},
    {"REVERT_HEAD", ConflictOperation::revert},
    {"MERGE_HEAD", ConflictOperation::merge},
}};

constexpr std::string_view kConflictInProgress =
    "a merge, rebase, cherry-pick, revert, or stash conflict is already in progress";

constexpr std::array<std::string_view, 2> kRebaseStateFolders = {"rebase-merge", "rebase-apply"};

// The output of `ls-files -u -z`, byte for byte.
Result<std::string> unmerged_listing(const RepoHandle& repo) {
    GitCall call(unmerged_entries_args());
    call.repo_id_on_failure = false;
    return run_git_bytes(repo, std::move(call));
}

}  // namespace

Result<fs::path> git_dir_path(const RepoHandle& repo) {
    // Read from the repository's own files when they say it for certain; a command asks for the
    // folder several times, and each answer would otherwise be a Git run.
    if (auto folders = git_folders_of(repo.path)) return std::move(folders->git_dir);
    return rev_parse_git_dir(repo);
}

std::optional<std::string> read_utf8_file(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

bool path_exists(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

namespace {

// A cherry-pick or revert sequence cut short before Git wrote its marker for the step it was at, or
// whose stopped step the user committed, is told by its todo alone: Git takes the sequence for in
// progress when the todo's first command, blanks and line ends before it passed over, is "pick"
// ("p") or "revert" with a blank after it.
std::optional<ConflictOperation> sequence_in_todo(const fs::path& git_dir) {
    // Git reads the whole todo and passes over the blanks and line ends before its first command;
    // only those and the command's word are read here. A todo of more blanks than this is none Git
    // wrote.
    constexpr std::size_t kMostBlanks = std::size_t{1} << 20;
    constexpr std::string_view kLeading = " \t\r\n";
    const fs::path todo = git_dir / "sequencer" / "todo";
    const int fd = ::open(todo.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::string start;
    std::size_t passed = 0;
    char buf[4096];
    bool failed = false;
    // "revert" and the blank after it are the longest start that decides.
    while (start.size() < 7 && passed <= kMostBlanks) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        std::string_view got(buf, static_cast<std::size_t>(n));
        if (start.empty()) {
            const auto first = std::min(got.find_first_not_of(kLeading), got.size());
            passed += first;
            got.remove_prefix(first);
        }
        start.append(got.substr(0, 7 - std::min<std::size_t>(start.size(), 7)));
    }
    ::close(fd);
    // A todo Git can't read (a folder in its place among them) is no sequence to it.
    if (failed) return std::nullopt;
    const auto command = [&](std::string_view word) {
        return start.size() > word.size() && std::string_view(start).substr(0, word.size()) == word &&
               (start[word.size()] == ' ' || start[word.size()] == '\t');
    };
    if (command("pick") || command("p")) return ConflictOperation::cherry_pick;
    if (command("revert")) return ConflictOperation::revert;
    return std::nullopt;
}

}  // namespace

std::optional<ConflictOperation> operation_in_git_dir(const fs::path& git_dir) {
    for (const auto& m : kMarkers) {
        if (path_exists(git_dir / m.name)) return m.op;
    }
    return sequence_in_todo(git_dir);
}

std::optional<ConflictOperation> detect_conflict_operation(const RepoHandle& repo) {
    auto dir = git_dir_path(repo);
    if (!dir) return std::nullopt;
    return operation_in_git_dir(*dir);
}

GitArgs unmerged_entries_args() {
    return {"ls-files", "-u", "-z"};
}

std::vector<UnmergedStage> parse_unmerged_stages(std::string_view out) {
    std::vector<UnmergedStage> stages;
    NulFields fields(out);
    while (auto f = fields.next()) {
        const auto tab = f->find('\t');
        if (tab == std::string_view::npos) continue;
        const auto path = f->substr(tab + 1);
        if (path.empty()) continue;
        UnmergedStage s;
        s.path = std::string(path);
        const auto meta = split_fields(f->substr(0, tab), ' ');
        if (meta.size() == 3) {
            s.mode = std::string(meta[0]);
            s.object = std::string(meta[1]);
            if (meta[2].size() == 1 && meta[2][0] >= '0' && meta[2][0] <= '3') s.stage = meta[2][0] - '0';
        }
        stages.push_back(std::move(s));
    }
    return stages;
}

std::vector<std::string> parse_unmerged_entries(std::string_view out) {
    // Git lists the index in path order, so the stages of one path follow each other; a path seen
    // again further on is still named once.
    std::vector<std::string> paths;
    std::unordered_set<std::string> seen;
    for (auto& s : parse_unmerged_stages(out)) {
        if (!paths.empty() && paths.back() == s.path) continue;
        if (!seen.insert(s.path).second) continue;
        paths.push_back(std::move(s.path));
    }
    return paths;
}

Result<std::vector<UnmergedStage>> list_unmerged_stages(const RepoHandle& repo) {
    auto out = unmerged_listing(repo);
    if (!out) return std::move(out).error();
    return parse_unmerged_stages(*out);
}

Result<std::vector<std::string>> list_conflicted_paths(const RepoHandle& repo) {
    auto out = unmerged_listing(repo);
    if (!out) return std::move(out).error();
    return parse_unmerged_entries(*out);
}

Result<void> refuse_operation_in_progress(const RepoHandle& repo, InProgress what) {
    const auto in_progress = [&] {
        return with_repo_id(git_error(ErrorCode::ConflictInProgress, kConflictInProgress), repo.repo_id);
    };
    // The markers are files: looking at them costs no Git run, so they are looked at first.
    if (what == InProgress::AnyOperation && detect_conflict_operation(repo)) return in_progress();
    if (what == InProgress::UnmergedOrMerge) {
        auto dir = git_dir_path(repo);
        if (dir && path_exists(*dir / "MERGE_HEAD")) return in_progress();
    }
    auto paths = list_conflicted_paths(repo);
    if (!paths) return with_repo_id(std::move(paths).error(), repo.repo_id);
    if (!paths->empty()) return in_progress();
    return {};
}

Result<fs::path> rebase_message_dir(const RepoHandle& repo) {
    return rev_parse_git_path(repo, kRebaseMessageFolderName);
}

void remove_rebase_message_dir(const RepoHandle& repo) {
    auto dir = rebase_message_dir(repo);
    if (!dir) return;
    std::error_code ec;
    fs::remove_all(*dir, ec);
}

OrigHeadInfo orig_head_info(std::string_view orig_head, std::string_view head_name) {
    constexpr std::string_view kHeads = "refs/heads/";
    OrigHeadInfo info;
    info.orig_head = std::string(trim_unicode(orig_head));
    // Git writes the branch's full name and a line end, and reads it back with only that taken off.
    const auto name = without_line_end(head_name);
    if (name.size() >= kHeads.size() && name.substr(0, kHeads.size()) == kHeads)
        info.branch = std::string(name.substr(kHeads.size()));
    return info;
}

std::optional<OrigHeadInfo> read_rebase_head_info(const RepoHandle& repo) {
    auto dir = git_dir_path(repo);
    if (!dir) return std::nullopt;
    for (auto folder : kRebaseStateFolders) {
        auto orig = read_utf8_file(*dir / folder / "orig-head");
        if (!orig) continue;
        auto name = read_utf8_file(*dir / folder / "head-name");
        return orig_head_info(*orig, name ? std::string_view(*name) : std::string_view());
    }
    return std::nullopt;
}

}  // namespace lb
