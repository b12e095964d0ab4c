// The strategy settings Git's merges read, against what a trial's merge-tree takes.
#include "src/git/backup/merge_settings.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "src/base/files.h"
#include "src/git/backup/trial_merges.h"
#include "src/git/process/repo_handle.h"
#include "src/git/process/repo_reads.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"

namespace lb {

namespace {

namespace fs = std::filesystem;

// What a stopped sequence keeps of how it merges is a line or a few.
constexpr std::size_t kMaxKeptOptions = std::size_t{1} << 16;

// Options of `git merge` that leave the tree it puts in place as it is. Anything else in a
// branch's merge options (a strategy, an option for it, a word this list does not know) counts as
// beyond the trial.
constexpr std::string_view kTreeNeutralOptions[] = {
    "--ff",
    "--no-ff",
    "--ff-only",
    "--commit",
    "--no-commit",
    "-e",
    "--edit",
    "--no-edit",
    "--stat",
    "-n",
    "--no-stat",
    "--summary",
    "--no-summary",
    "--log",
    "--no-log",
    "--squash",
    "--no-squash",
    "--verify",
    "--no-verify",
    "--signoff",
    "--no-signoff",
    "-q",
    "--quiet",
    "-v",
    "--verbose",
    "--progress",
    "--no-progress",
    "--verify-signatures",
    "--no-verify-signatures",
    "--rerere-autoupdate",
    "--no-rerere-autoupdate",
    "--gpg-sign",
    "--no-gpg-sign",
    "--overwrite-ignore",
    "--no-overwrite-ignore",
    "--allow-unrelated-histories",
    "--no-allow-unrelated-histories",
    "--no-autostash",
};
// The same for options given with their value joined by "=".
constexpr std::string_view kTreeNeutralValued[] = {"--log=", "--cleanup=", "--gpg-sign="};

bool tree_neutral(std::string_view word) {
    if (std::find(std::begin(kTreeNeutralOptions), std::end(kTreeNeutralOptions), word) !=
        std::end(kTreeNeutralOptions))
        return true;
    return std::any_of(std::begin(kTreeNeutralValued), std::end(kTreeNeutralValued),
                       [&](std::string_view p) { return word.starts_with(p); });
}

// A strategy list ("pull.twohead") that names Git's default strategy and nothing else.
bool default_strategy_only(std::string_view value) {
    const auto words = split_words(value);
    return !words.empty() &&
           std::all_of(words.begin(), words.end(), [](std::string_view w) { return w == "ort"; });
}

// Options as blanks part them. A quoted word keeps its quotes and so matches no option here: it
// counts as beyond, whatever Git makes of it.
bool merge_options_beyond(std::string_view value) {
    const auto words = split_words(value);
    return !std::all_of(words.begin(), words.end(), tree_neutral);
}

// The text of the file `p`, nothing when there is none; a file that can't be read counts as one
// that holds something beyond the trial.
std::optional<std::string> kept_file(const fs::path& p, bool& unreadable) {
    auto text = read_own_file(p, kMaxKeptOptions);
    if (!text) {
        unreadable = true;
        return std::nullopt;
    }
    return std::move(*text);
}

}  // namespace

Result<bool> merges_beyond_trial(const fs::path& folder, const MergeRun& run) {
    if (run.beyond) return true;
    // Every value of each setting: where Git takes the last one, any one beyond counts.
    GitCall call{"config", "-z", "--get-regexp", "^(pull\\.twohead|branch\\..*\\.mergeoptions)$"};
    call.output = GitCall::Bytes;
    // 1: none is set.
    call.accept = {0, 1};
    auto listed = run_git(RepoHandle::folder(folder), std::move(call));
    if (!listed) return std::move(listed).error();
    // "<key>\n<value>" NUL, a key alone where it has no value.
    std::vector<std::string> options_of;  // branches whose merge options are beyond the trial
    for (const auto record : split_fields(listed->out, '\0')) {
        if (record.empty()) continue;
        const auto nl = record.find('\n');
        const std::string_view key = record.substr(0, nl);
        const std::optional<std::string_view> value =
            nl == std::string_view::npos ? std::nullopt : std::optional(record.substr(nl + 1));
        if (key == "pull.twohead") {
            if (!value || !default_strategy_only(*value)) return true;
            continue;
        }
        constexpr std::string_view kPrefix = "branch.", kSuffix = ".mergeoptions";
        if (run.how != GitMerging::Merge || key.size() <= kPrefix.size() + kSuffix.size()) continue;
        if (!value || merge_options_beyond(*value))
            options_of.emplace_back(key.substr(kPrefix.size(), key.size() - kPrefix.size() - kSuffix.size()));
    }
    if (options_of.empty()) return false;
    std::vector<std::string> into = run.into;
    if (into.empty()) {
        // Git's merge takes the options of the branch HEAD names, and of "HEAD" when it is detached.
        auto head = read_head_branch(RepoHandle::folder(folder));
        if (!head) return std::move(head).error();
        std::string_view name = head->ref;
        if (name.starts_with("refs/heads/")) name.remove_prefix(std::string_view("refs/heads/").size());
        into.emplace_back(head->detached() ? std::string_view("HEAD") : name);
    }
    return std::any_of(into.begin(), into.end(), [&](const std::string& branch) {
        return std::find(options_of.begin(), options_of.end(), branch) != options_of.end();
    });
}

bool stopped_sequence_beyond_trial(const fs::path& git_dir) {
    bool unreadable = false;
    // A rebase keeps its strategy and its options in files of their own.
    if (auto strategy = kept_file(git_dir / "rebase-merge" / "strategy", unreadable)) {
        if (!default_strategy_only(*strategy)) return true;
    }
    if (auto options = kept_file(git_dir / "rebase-merge" / "strategy_opts", unreadable)) {
        if (!trim_unicode(*options).empty()) return true;
    }
    // A cherry-pick or revert sequence keeps them in its options file ("strategy = <name>",
    // "strategy-option = <option>", in Git's configuration format, as Git writes it).
    if (auto opts = kept_file(git_dir / "sequencer" / "opts", unreadable)) {
        bool beyond = false;
        for_each_line(*opts, [&](std::string_view line) {
            line = trim_unicode(line);
            if (!ascii_lowercase(line).starts_with("strategy")) return;
            const auto eq = line.find('=');
            const std::string_view key = trim_unicode(line.substr(0, eq));
            const bool named_default = eq != std::string_view::npos &&
                                       equal_ignoring_ascii_case(key, "strategy") &&
                                       default_strategy_only(line.substr(eq + 1));
            if (!named_default) beyond = true;
        });
        if (beyond) return true;
    }
    return unreadable;
}

BackupResult<void> refuse_nested_repo_beyond_trial(const fs::path& folder, const MergeRun& run,
                                                   const OwnRepositories* own) {
    if (own && !own->any()) return {};
    auto beyond = merges_beyond_trial(folder, run);
    if (!beyond) return std::move(beyond).error();
    if (!*beyond) return {};
    std::optional<OwnRepositories> asked;
    if (!own) {
        auto found = own_repositories(folder);
        if (!found) return std::move(found).error();
        own = &asked.emplace(std::move(*found));
    }
    if (!own->outside.empty()) return nested_repository_in_the_way_error(own->outside.front());
    if (!own->in_tracked_folder) return {};
    auto tracked = tracked_folder_with_repository(folder);
    if (!tracked) return std::move(tracked).error();
    if (*tracked) return nested_repository_in_the_way_error(**tracked);
    return {};
}

}  // namespace lb
