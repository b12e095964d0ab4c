// The settings Git's merges and rebases read, against what a trial's merge-tree takes.
#include "src/git/backup/merge_settings.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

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
// beyond the trial, but for the strategy and its options the trial takes (below).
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

// Options of Git's default strategy that change how the contents of a path merge, never which
// paths the merge writes: its rename detection compares contents without them. Those that follow
// renames otherwise ("find-renames", "no-renames", "rename-threshold"), move the tree ("subtree")
// or take one side ("ours", "theirs") are not among them.
constexpr std::string_view kContentOnlyStrategyOptions[] = {
    "ignore-space-change", "ignore-all-space", "ignore-space-at-eol", "ignore-cr-at-eol", "patience",
    "histogram",           "renormalize",      "no-renormalize",
};

bool content_only_strategy_option(std::string_view option) {
    return option.starts_with("diff-algorithm=") ||
           std::find(std::begin(kContentOnlyStrategyOptions), std::end(kContentOnlyStrategyOptions),
                     option) != std::end(kContentOnlyStrategyOptions);
}

bool tree_neutral(std::string_view word) {
    if (std::find(std::begin(kTreeNeutralOptions), std::end(kTreeNeutralOptions), word) !=
        std::end(kTreeNeutralOptions))
        return true;
    return std::any_of(std::begin(kTreeNeutralValued), std::end(kTreeNeutralValued),
                       [&](std::string_view p) { return word.starts_with(p); });
}

// A strategy list ("pull.twohead", a stopped rebase's "strategy") that names Git's default
// strategy and nothing else.
bool default_strategy_only(std::string_view value) {
    const auto words = split_words(value);
    return !words.empty() &&
           std::all_of(words.begin(), words.end(), [](std::string_view w) { return w == "ort"; });
}

// A branch's merge options, as blanks part them: how they bear on a merge. A quoted word keeps its
// quotes and so matches no option here: it counts as beyond, whatever Git makes of it.
SettingEffect merge_options_effect(std::string_view value) {
    const auto words = split_words(value);
    bool stashes = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view w = words[i];
        if (tree_neutral(w)) continue;
        if (w == "--autostash") {
            stashes = true;
            continue;
        }
        // The strategy and its options, each as "-s ort", "-sort", "--strategy ort" or
        // "--strategy=ort" (likewise "-X", "--strategy-option").
        const auto valued = [&](std::string_view letter, std::string_view name,
                                bool (*taken)(std::string_view)) {
            if (w == letter || w == name) {
                if (i + 1 >= words.size() || !taken(words[i + 1])) return false;
                ++i;
                return true;
            }
            if (w.size() > letter.size() && w.starts_with(letter)) return taken(w.substr(letter.size()));
            const std::string joined = std::string(name) + "=";
            return w.starts_with(joined) && taken(w.substr(joined.size()));
        };
        if (valued("-s", "--strategy", [](std::string_view s) { return s == "ort"; })) continue;
        if (valued("-X", "--strategy-option", content_only_strategy_option)) continue;
        return SettingEffect::Beyond;
    }
    return stashes ? SettingEffect::Stashes : SettingEffect::None;
}

// A value as Git reads a boolean; a value it can't read (Git stops on it) counts as true.
bool git_true(std::optional<std::string_view> value) {
    if (!value) return true;
    return git_bool(trim_unicode(*value)).value_or(true);
}

// What a rebase setting of a pull ("pull.rebase", "branch.<name>.rebase") makes of it.
SettingEffect pull_rebase_effect(std::optional<std::string_view> value) {
    if (!value) return SettingEffect::None;
    const std::string v = ascii_lowercase(trim_unicode(*value));
    if (v == "merges" || v == "m") return SettingEffect::RecreatesMerges;
    if (v == "interactive" || v == "i") return SettingEffect::Interactive;
    // A boolean: a plain rebase or a merge, either as the trial takes it.
    if (git_bool(v).has_value()) return SettingEffect::None;
    return SettingEffect::Beyond;
}

// Settings of Git's merges that the trial's merge-tree reads as Git's merge does, or that change
// nothing Git writes.
constexpr std::string_view kMergeSettingsTaken[] = {
    "conflictstyle", "defaulttoupstream", "ff",        "verifysignatures", "branchdesc",  "log",
    "suppressdest",  "renamelimit",       "renames",   "directoryrenames", "renormalize", "stat",
    "tool",          "guitool",           "verbosity", "summary",          "diffstat",
};
// The same of Git's rebases: the todo's form, its checks, the other branches it moves.
constexpr std::string_view kRebaseSettingsTaken[] = {
    "stat",      "missingcommitscheck", "instructionformat", "abbreviatecommands", "reschedulefailedexec",
    "forkpoint", "updaterefs",          "usebuiltin",
};
// A merge driver's settings ("merge.<driver>.<name>"), which merge-tree runs as Git's merge does.
constexpr std::string_view kMergeDriverSettings[] = {"name", "driver", "recursive"};

template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view name) {
    return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

bool merges(const MergeRun& run) {
    return run.how == GitMerging::Merge || run.how == GitMerging::Either;
}
bool rebases(const MergeRun& run) {
    return run.how == GitMerging::Rebase || run.how == GitMerging::Either;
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

// Keys of a cherry-pick's or revert's options file that change nothing the trial takes from the
// commits: messages, signatures, commits kept or left empty.
constexpr std::string_view kSequenceOptionsTaken[] = {
    "no-commit",
    "edit",
    "allow-empty",
    "allow-empty-message",
    "keep-redundant-commits",
    "drop-redundant-commits",
    "signoff",
    "record-origin",
    "allow-ff",
    "gpg-sign",
    "allow-rerere-auto",
    "default-msg-cleanup",
    "reschedule-failed-exec",
    "quiet",
    "verbose",
};

}  // namespace

SettingEffect setting_effect(std::string_view key, std::optional<std::string_view> value,
                             const MergeRun& run) {
    const auto dot = key.find('.');
    const auto last = key.rfind('.');
    if (dot == std::string_view::npos) return SettingEffect::None;
    const std::string_view section = key.substr(0, dot);
    const std::string_view name = key.substr(last + 1);
    const bool two_level = dot == last;
    if (section == "branch") {
        // Only the settings the regular expression asks for reach here.
        if (two_level) return SettingEffect::None;
        if (name == "mergeoptions") {
            if (!merges(run)) return SettingEffect::None;
            const auto effect = value ? merge_options_effect(*value) : SettingEffect::Beyond;
            // A fast-forward takes no strategy; a stash it takes all the same.
            if (run.fast_forward_only && effect == SettingEffect::Beyond) return SettingEffect::None;
            return effect;
        }
        if (name == "rebase")
            return run.pulled && run.how == GitMerging::Either ? pull_rebase_effect(value)
                                                               : SettingEffect::None;
        return SettingEffect::None;
    }
    if (section == "merge") {
        if (!two_level)
            return listed(kMergeDriverSettings, name) ? SettingEffect::None : SettingEffect::Beyond;
        if (name == "autostash")
            return merges(run) && git_true(value) ? SettingEffect::Stashes : SettingEffect::None;
        return listed(kMergeSettingsTaken, name) ? SettingEffect::None : SettingEffect::Beyond;
    }
    if (section == "rebase") {
        if (!rebases(run)) return SettingEffect::None;
        if (!two_level) return SettingEffect::Beyond;
        if (name == "autostash") return git_true(value) ? SettingEffect::Stashes : SettingEffect::None;
        if (name == "autosquash") return git_true(value) ? SettingEffect::Autosquashes : SettingEffect::None;
        // Both backends replay the commits as the trial looks at them.
        if (name == "backend")
            return value && (*value == "merge" || *value == "apply") ? SettingEffect::None
                                                                     : SettingEffect::Beyond;
        return listed(kRebaseSettingsTaken, name) ? SettingEffect::None : SettingEffect::Beyond;
    }
    if (section == "pull") {
        if (two_level && name == "twohead") {
            // The default strategy of two heads: a fast-forward takes none.
            if (run.fast_forward_only) return SettingEffect::None;
            return value && default_strategy_only(*value) ? SettingEffect::None : SettingEffect::Beyond;
        }
        if (!run.pulled) return SettingEffect::None;
        if (!two_level) return SettingEffect::Beyond;
        // An octopus is beyond the trial whatever strategy it takes.
        if (name == "ff" || name == "octopus") return SettingEffect::None;
        if (name == "rebase")
            return run.how == GitMerging::Either ? pull_rebase_effect(value) : SettingEffect::None;
        return SettingEffect::Beyond;
    }
    return SettingEffect::None;
}

Result<RunSettings> merge_settings(const fs::path& folder, const MergeRun& run) {
    RunSettings out;
    out.beyond = run.beyond;
    if (out.beyond) return out;
    // Every value of each setting: where Git takes the last one, any one that counts counts.
    GitCall call{"config", "-z", "--get-regexp",
                 "^((merge|rebase|pull)\\..*|branch\\..*\\.(mergeoptions|rebase))$"};
    call.output = GitCall::Bytes;
    // 1: none is set.
    call.accept = {0, 1};
    auto listed = run_git(RepoHandle::folder(folder), std::move(call));
    if (!listed) return std::move(listed).error();
    bool interactive = run.interactive, autosquashes = false;
    // A branch's own settings that count, by the branch's name.
    std::vector<std::pair<std::string, SettingEffect>> of_branch;
    const auto apply = [&](SettingEffect e) {
        switch (e) {
            case SettingEffect::None:
                break;
            case SettingEffect::Beyond:
                out.beyond = true;
                break;
            case SettingEffect::Stashes:
                out.stashes = true;
                break;
            case SettingEffect::RecreatesMerges:
                out.recreates_merges = true;
                break;
            case SettingEffect::Interactive:
                interactive = true;
                break;
            case SettingEffect::Autosquashes:
                autosquashes = true;
                break;
        }
    };
    for (const auto& [key, value] : config_settings(listed->out)) {
        const SettingEffect effect = setting_effect(key, value, run);
        if (effect == SettingEffect::None) continue;
        if (key.starts_with("branch.")) {
            constexpr std::size_t kPrefix = std::string_view("branch.").size();
            of_branch.emplace_back(key.substr(kPrefix, key.rfind('.') - kPrefix), effect);
        } else {
            apply(effect);
        }
    }
    if (!of_branch.empty() && !out.beyond) {
        std::vector<std::string> into = run.into;
        if (into.empty()) {
            // Git's merge and pull take the settings of the branch HEAD names, and of "HEAD" when
            // it is detached.
            auto head = read_head_branch(RepoHandle::folder(folder));
            if (!head) return std::move(head).error();
            std::string_view name = head->ref;
            if (name.starts_with("refs/heads/")) name.remove_prefix(std::string_view("refs/heads/").size());
            into.emplace_back(head->detached() ? std::string_view("HEAD") : name);
        }
        for (const auto& [branch, effect] : of_branch) {
            if (std::find(into.begin(), into.end(), branch) != into.end()) apply(effect);
        }
    }
    if (interactive && autosquashes) out.beyond = true;
    return out;
}

Result<bool> pull_rebases_by_config(const fs::path& folder) {
    GitCall call{"config", "-z", "--get-regexp", "^(pull\\.(rebase|ff)|branch\\..*\\.rebase)$"};
    call.output = GitCall::Bytes;
    // 1: none is set.
    call.accept = {0, 1};
    // An included configuration file may be one that never ends.
    call.time_limit = TimeLimit::Fixed;
    auto listed = run_git(RepoHandle::folder(folder), std::move(call));
    if (!listed) return std::move(listed).error();
    // Git takes the last value of each; a branch's own setting only for the branch HEAD names.
    std::optional<std::optional<std::string_view>> pull_rebase;
    bool fast_forward_only = false;
    std::vector<std::pair<std::string_view, std::optional<std::string_view>>> of_branch;
    for (const auto& [key, value] : config_settings(listed->out)) {
        if (key == "pull.rebase") {
            pull_rebase = value;
        } else if (key == "pull.ff") {
            fast_forward_only = value == "only";
        } else if (key.starts_with("branch.")) {
            constexpr std::size_t kPrefix = std::string_view("branch.").size();
            of_branch.emplace_back(key.substr(kPrefix, key.rfind('.') - kPrefix), value);
        }
    }
    // Git lets a fast-forward only win over any rebase its configuration asks for.
    if (fast_forward_only) return false;
    std::optional<std::optional<std::string_view>> setting = pull_rebase;
    if (!of_branch.empty()) {
        // A detached HEAD, or one outside refs/heads/, has no branch whose setting counts.
        auto head = read_head_branch(RepoHandle::folder(folder));
        if (!head) return std::move(head).error();
        if (const std::string_view name = head->name(); !name.empty()) {
            for (const auto& [branch, value] : of_branch)
                if (branch == name) setting = value;
        }
    }
    if (!setting) return false;
    // "merges" and "interactive" (their short forms too) rebase, and a boolean that is true. A value
    // Git can't read stops it; one it reads otherwise than here must not go without its backup.
    return pull_rebase_effect(*setting) != SettingEffect::None || git_true(*setting);
}

bool stopped_sequence_beyond_trial(const fs::path& git_dir) {
    bool unreadable = false;
    // A rebase keeps its strategy and its options in files of their own: " --<option>" each, which
    // Git reads back as words without the dashes.
    if (auto strategy = kept_file(git_dir / "rebase-merge" / "strategy", unreadable)) {
        if (!default_strategy_only(*strategy)) return true;
    }
    if (auto options = kept_file(git_dir / "rebase-merge" / "strategy_opts", unreadable)) {
        for (std::string_view word : split_words(*options)) {
            if (word.starts_with("--")) word.remove_prefix(2);
            if (!content_only_strategy_option(word)) return true;
        }
    }
    // A cherry-pick or revert sequence keeps them in its options file ("strategy = <name>",
    // "strategy-option = <option>", in Git's configuration format, as Git writes it), among others:
    // any that is not known to leave the trial's picks as they are counts ("mainline" picks merges,
    // which the trial leaves out).
    if (auto opts = kept_file(git_dir / "sequencer" / "opts", unreadable)) {
        bool beyond = false;
        for_each_line(*opts, [&](std::string_view line) {
            line = trim_unicode(line);
            if (line.empty() || line.starts_with('#') || line.starts_with(';') || line.starts_with('['))
                return;
            const auto eq = line.find('=');
            const std::string key = ascii_lowercase(trim_unicode(line.substr(0, eq)));
            const std::string_view value =
                eq == std::string_view::npos ? std::string_view() : trim_unicode(line.substr(eq + 1));
            if (key == "strategy") {
                if (!default_strategy_only(value)) beyond = true;
            } else if (key == "strategy-option") {
                if (!content_only_strategy_option(value)) beyond = true;
            } else if (!listed(kSequenceOptionsTaken, key)) {
                beyond = true;
            }
        });
        if (beyond) return true;
    }
    return unreadable;
}

std::optional<ObjectId> kept_autostash(const fs::path& git_dir, StoppedBy by) {
    const std::vector<fs::path> kept = by == StoppedBy::Merge
                                           ? std::vector<fs::path>{git_dir / "MERGE_AUTOSTASH"}
                                           : std::vector<fs::path>{git_dir / "rebase-merge" / "autostash",
                                                                   git_dir / "rebase-apply" / "autostash"};
    for (const auto& p : kept) {
        auto text = read_own_file(p, kMaxKeptOptions);
        if (text && *text) {
            if (auto id = ObjectId::from_git(**text)) return id;
        }
    }
    return std::nullopt;
}

std::vector<std::optional<ObjectId>> fetch_head_merges(std::string_view fetch_head) {
    std::vector<std::optional<ObjectId>> out;
    // "<id>" TAB ("" | "not-for-merge") TAB "<what was fetched>", one line per reference.
    for_each_line(fetch_head, [&](std::string_view line) {
        if (line.empty()) return;
        const auto fields = split_fields(line, '\t');
        if (fields.size() >= 2 && fields[1] == "not-for-merge") return;
        out.push_back(fields.size() >= 2 && fields[1].empty() ? ObjectId::from_git(fields[0]) : std::nullopt);
    });
    return out;
}

namespace {

// Whether Git's stash before a merge or rebase finds something to stash: tracked files changed,
// staged or not, submodules aside (untracked files stay where they are). One Git run.
Result<bool> stash_finds_changes(const fs::path& folder) {
    GitCall call{"status",      "--porcelain", "-z", "--untracked-files=no", "--ignore-submodules=all",
                 "--no-renames"};
    bool any = false;
    call.on_stdout = [&](std::string_view piece) { any = any || !piece.empty(); };
    auto run = run_git(RepoHandle::folder(folder), std::move(call));
    if (!run) return std::move(run).error();
    return any;
}

// The refusal naming the first repository of the user's own in `own`, nothing when there is none.
BackupResult<void> refuse_own_repository(const fs::path& folder, const OwnRepositories& own) {
    if (!own.outside.empty()) return nested_repository_in_the_way_error(own.outside.front());
    if (!own.in_tracked_folder) return {};
    auto tracked = tracked_folder_with_repository(folder);
    if (!tracked) return std::move(tracked).error();
    if (*tracked) return nested_repository_in_the_way_error(**tracked);
    return {};
}

}  // namespace

BackupResult<TrialScope> refuse_nested_repo_beyond_trial(const fs::path& folder, const MergeRun& run,
                                                         const OwnRepositories* own) {
    if (own && !own->any()) return TrialScope{};
    auto settings = merge_settings(folder, run);
    if (!settings) return std::move(settings).error();
    const TrialScope scope{settings->recreates_merges};
    if (!settings->beyond && !settings->stashes) return scope;
    if (!settings->beyond) {
        // The stash is put back over what the merge or rebase wrote, following its renames; with
        // nothing to stash there is none.
        auto changes = stash_finds_changes(folder);
        if (!changes) return std::move(changes).error();
        if (!*changes) return scope;
    }
    std::optional<OwnRepositories> asked;
    if (!own) {
        auto found = own_repositories(folder);
        if (!found) return std::move(found).error();
        own = &asked.emplace(std::move(*found));
    }
    if (auto r = refuse_own_repository(folder, *own); !r) return std::move(r).error();
    return scope;
}

}  // namespace lb
