// Submodules Git writes into, looked into before the command that makes Git write there.
//
// A checkout under "submodule.recurse" runs "read-tree -u -m HEAD <new>" in each active, populated
// submodule whose gitlink changes ("--reset <new>" for a hard reset, in every one not at the new
// commit), with "--recurse-submodules", so on into theirs; "submodule update" runs "checkout",
// "merge" or "rebase" of the recorded commit there. None of them spares an ignored folder in the
// way. Each level is looked at the way the superproject is: the submodules Git moves, then in each
// one the tree put in place by `refuse_nested_repo_in_the_way`, then that submodule's own.
#include "src/git/backup/submodule_writes.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "src/git/process/own_repository.h"
#include "src/git/process/repo_handle.h"
#include "src/git/process/repo_reads.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"

namespace lb {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSubmoduleMode = "160000";
// Past this many bytes of submodule paths a listing runs whole and is filtered here: the argument
// list stays well within what the system takes.
constexpr std::size_t kMaxPathspecBytes = 64 * 1024;

// How Git writes into a submodule it moves, and how it goes on into that submodule's own.
enum class SubmoduleStep : std::uint8_t {
    Checkout,        // read-tree -m from a checkout: into those whose gitlink changes
    Reset,           // read-tree --reset from a hard reset: into every one not at its commit
    UpdateCheckout,  // "git checkout <commit>" of an update: on only under the submodule's own setting
    UpdateMerge,     // "git merge <commit>": not on
    UpdateRebase,    // "git rebase <commit>": not on
    PullCheckout,    // "submodule update --recursive --checkout"
    PullRebase,      // "submodule update --recursive --rebase"
};

// Whether Git fetches a commit the submodule lacks before it writes (an update does; a checkout
// fails on it).
bool fetches_missing(SubmoduleStep step) {
    return step != SubmoduleStep::Checkout && step != SubmoduleStep::Reset;
}

// A submodule Git moves to `commit`.
struct SubmoduleMove {
    std::string path;  // from the folder being looked at
    std::string name;
    ObjectId commit;
    SubmoduleStep step;
};

// A path Git could take for a submodule's: relative, without "." or ".." or ".git" (in any case)
// among its names. Git keeps no other in its index, so nothing is lost in passing over the rest.
bool plain_submodule_path(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    for (const auto name : split_fields(path, '/')) {
        if (name.empty() || name == "." || name == "..") return false;
        std::string lowered(name);
        for (char& c : lowered) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (lowered == ".git") return false;
    }
    return true;
}

// Whether the submodule at `path` is populated: every folder on its way a real folder (Git writes
// through no link), and a ".git" there leading to its Git folder.
bool populated_submodule(const fs::path& folder, std::string_view path) {
    fs::path at = folder;
    for (const auto name : split_fields(path, '/')) {
        at /= std::string(name);
        struct stat st;
        if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    }
    return own_repository_at(at) == OwnRepository::WorkTree;
}

// What ".gitmodules" says, as Git reads it for the working tree: its path and update mode by name.
struct ModuleTable {
    std::map<std::string, std::string> path_of;    // name -> path
    std::map<std::string, std::string> update_of;  // name -> mode
};

// "submodule.<name>.<key>" NUL-separated records of `git config -z` ("key\nvalue"): each name's
// `key` values, the last one kept as Git keeps it.
void read_module_keys(std::string_view out, std::string_view key,
                      const std::function<void(std::string name, std::string value)>& take) {
    for (const auto& setting : config_settings(out)) {
        const std::string_view k = setting.key;
        const std::string_view v = setting.value.value_or(std::string_view());
        constexpr std::string_view kPrefix = "submodule.";
        if (k.size() <= kPrefix.size() + key.size() + 1 || k.substr(0, kPrefix.size()) != kPrefix) continue;
        if (k.substr(k.size() - key.size() - 1) != std::string(".") + std::string(key)) continue;
        take(std::string(k.substr(kPrefix.size(), k.size() - kPrefix.size() - key.size() - 1)),
             std::string(v));
    }
}

// Git reads the names of submodules from the working tree's ".gitmodules", else from the index's,
// else from HEAD's.
Result<ModuleTable> read_module_table(const fs::path& folder) {
    GitArgs args{"config", "-z"};
    // Git asks whether the name is there at all, a link included.
    std::error_code ec;
    if (fs::exists(fs::symlink_status(folder / ".gitmodules", ec))) {
        args.add("--file").add(".gitmodules");
    } else {
        GitCall find{"cat-file", "--batch-check=%(objectname)"};
        find.input = ":.gitmodules\nHEAD:.gitmodules\n";
        auto found = run_git(RepoHandle::folder(folder), std::move(find));
        if (!found) return std::move(found).error();
        std::optional<ObjectId> blob;
        for_each_line(found->out, [&](std::string_view line) {
            if (!blob) blob = ObjectId::from_git(line);
        });
        if (!blob) return ModuleTable{};
        args.add("--blob").add(*blob);
    }
    args.add("--get-regexp").add("^submodule\\..*\\.(path|update)$");
    GitCall call(std::move(args));
    call.output = GitCall::Bytes;
    call.accept = {0, 1};
    auto read = run_git(RepoHandle::folder(folder), std::move(call));
    if (!read) return std::move(read).error();
    ModuleTable table;
    read_module_keys(read->out, "path", [&](std::string name, std::string value) {
        table.path_of[std::move(name)] = std::move(value);
    });
    read_module_keys(read->out, "update", [&](std::string name, std::string value) {
        table.update_of[std::move(name)] = std::move(value);
    });
    return table;
}

// The populated submodules of `folder`: name by path.
Result<std::map<std::string, std::string>> populated_submodules(const fs::path& folder) {
    auto table = read_module_table(folder);
    if (!table) return std::move(table).error();
    std::map<std::string, std::string> out;
    for (auto& [name, path] : table->path_of) {
        if (plain_submodule_path(path) && populated_submodule(folder, path)) out.emplace(path, name);
    }
    return out;
}

// The gitlinks the listing `writes` writes at the paths of `submodules`: each path with the commit
// it gets there.
Result<void> gitlinks_written(const fs::path& folder, const TreeWrites& writes,
                              const std::map<std::string, std::string>& submodules,
                              const std::function<void(const std::string& path, ObjectId commit)>& take) {
    std::size_t bytes = 0;
    for (const auto& [path, name] : submodules) bytes += path.size() + 1;
    // A listing that names paths of its own (a discard's) is taken as it is: more pathspecs would
    // widen it.
    const auto argv = writes.listing.argv();
    const auto dashes = std::find(argv.begin(), argv.end(), "--");
    const bool own_paths = dashes != argv.end() && dashes + 1 != argv.end();
    std::vector<std::string> pathspecs;
    if (!own_paths && bytes <= kMaxPathspecBytes) {
        for (const auto& [path, name] : submodules) pathspecs.push_back(path);
    }
    const auto gitlink = [](std::string_view mode, std::string_view id) -> std::optional<ObjectId> {
        if (mode != kSubmoduleMode || id.find_first_not_of('0') == std::string_view::npos) return std::nullopt;
        return ObjectId::from_git(id);
    };
    return each_listed_change(folder, writes, pathspecs, [&](const ListedChange& c) {
        const std::string path(c.path);
        if (!submodules.contains(path)) return true;
        if (writes.written != WrittenSide::Result) {
            if (auto id = gitlink(c.source_mode, c.source_id)) take(path, std::move(*id));
        }
        if (writes.written != WrittenSide::Source) {
            if (auto id = gitlink(c.result_mode, c.result_id)) take(path, std::move(*id));
        }
        return true;
    });
}

// The submodules `writes` (or, when one of their listings fails, `fallback`) move, each to every
// commit they give it.
Result<std::vector<SubmoduleMove>> moves_of(const fs::path& folder,
                                            const std::map<std::string, std::string>& submodules,
                                            std::span<const TreeWrites> writes,
                                            std::span<const TreeWrites> fallback, SubmoduleStep step) {
    const auto gather = [&](std::span<const TreeWrites> ws) -> Result<std::vector<SubmoduleMove>> {
        std::vector<SubmoduleMove> moves;
        std::set<std::pair<std::string, std::string>> seen;
        for (const auto& w : ws) {
            auto listed =
                gitlinks_written(folder, w, submodules, [&](const std::string& path, ObjectId commit) {
                    if (!seen.emplace(path, commit.str()).second) return;
                    moves.push_back({path, submodules.at(path), std::move(commit), step});
                });
            if (!listed) return std::move(listed).error();
        }
        return moves;
    };
    auto moves = gather(writes);
    if (!moves && !fallback.empty()) return gather(fallback);
    return moves;
}

// The paths among `paths` that `git submodule status` marks "-": not active, or not populated as
// Git sees it. When it can't answer (a path it does not know for a submodule), none: every one is
// looked into.
Result<std::unordered_set<std::string>> inactive_submodules(const fs::path& folder,
                                                            const std::vector<std::string>& paths) {
    std::unordered_set<std::string> inactive;
    if (paths.empty()) return inactive;
    GitArgs args{"submodule", "status"};
    args.end_of_options();
    for (const auto& p : paths) args.add(ProgramArg::made_here(":(literal)" + p));
    GitCall call(std::move(args));
    call.output = GitCall::Bytes;
    call.accept = {0, 1, 128};
    auto run = run_git(RepoHandle::folder(folder), std::move(call));
    if (!run) return std::move(run).error();
    if (run->exit_code != 0) return inactive;
    // "<state><id> <path>", and " (<description>)" after a checked-out one; the path as given.
    for_each_line(run->out, [&](std::string_view line) {
        if (line.size() < 2 || line[0] != '-') return;
        const auto space = line.find(' ', 1);
        if (space == std::string_view::npos) return;
        const std::string_view rest = line.substr(space + 1);
        for (const auto& p : paths) {
            if (rest == p) inactive.insert(p);
        }
    });
    return inactive;
}

// Whether Git takes the submodule at `path` for inactive: it then writes nothing there.
Result<bool> inactive_submodule(const fs::path& folder, const std::string& path) {
    auto inactive = inactive_submodules(folder, {path});
    if (!inactive) return std::move(inactive).error();
    return inactive->contains(path);
}

// Whether "submodule.recurse" is true for the repository at `folder`.
Result<bool> recursion_configured(const fs::path& folder) {
    GitCall call{"config", "--type=bool", "--get", "submodule.recurse"};
    // Unset answers 1; a value that is no boolean fails Git's own commands before they write.
    call.accept = {0, 1, 128};
    auto run = run_git(RepoHandle::folder(folder), std::move(call));
    if (!run) return std::move(run).error();
    return run->exit_code == 0 && trim_unicode(run->out) == "true";
}

// A repository in the way, by its path from the folder looked at; nothing when there is none.
using SubmoduleMet = Result<std::optional<std::string>>;

std::optional<std::string> under_submodule(const std::string& path, const std::optional<std::string>& met) {
    if (!met) return std::nullopt;
    return path + "/" + *met;
}

SubmoduleMet look_at_level(const fs::path& folder, std::span<const TreeWrites> writes,
                           std::span<const TreeWrites> fallback, SubmoduleStep step);

// The first repository of its own outside the index of `folder`, or of any of its populated
// submodules below: where Git is to write a tree that can't be known, each is in the way.
SubmoduleMet any_repo_below(const fs::path& folder) {
    auto repos = nested_repos_outside_index(folder);
    if (!repos) return std::move(repos).error();
    if (!repos->empty()) return std::optional<std::string>(repos->front());
    auto subs = populated_submodules(folder);
    if (!subs) return std::move(subs).error();
    for (const auto& [path, name] : *subs) {
        auto met = any_repo_below(folder / path);
        if (!met || *met) return met ? SubmoduleMet(under_submodule(path, *met)) : met;
    }
    return std::optional<std::string>();
}

// A listing of what "submodule update" moves against `commit`: the gitlinks where the submodule's
// checked-out commit differs from the one recorded.
TreeWrites update_moves_listing(const ObjectId& commit) {
    GitArgs a{"diff-index", "--no-renames", "--ignore-submodules=dirty", "-z"};
    a.add(commit).end_of_options();
    return {std::move(a), WrittenSide::Source};
}

// What Git writes in the submodule at `m.path`, and then in its own submodules.
SubmoduleMet look_into(const fs::path& folder, const SubmoduleMove& m) {
    const fs::path sub = folder / m.path;
    const auto head = ProgramArg::made_here("HEAD");
    std::vector<TreeWrites> writes;
    std::vector<TreeWrites> fallback;
    switch (m.step) {
        case SubmoduleStep::UpdateMerge:
            writes.push_back(merge_writes(m.commit));
            fallback.push_back(whole_tree_writes(m.commit));
            break;
        case SubmoduleStep::UpdateRebase:
        case SubmoduleStep::PullRebase: {
            // As a pull's rebase: the commit's tree, the submodule's own commits replayed on it, and
            // side branches replayed where they forked.
            const std::reference_wrapper<const ArgValue> base[] = {m.commit};
            writes.push_back(whole_tree_writes(m.commit));
            writes.push_back(range_writes(head, base, WrittenSide::Result, RangeMerges::Left));
            auto points = outside_branch_points_writes(sub, head, m.commit);
            if (!points) return std::move(points).error();
            for (auto& w : *points) writes.push_back(std::move(w));
            break;
        }
        default:
            writes.push_back(whole_tree_writes(m.commit));
            break;
    }
    // A commit the submodule lacks: a checkout fails on it before it writes there; an update
    // fetches it first, and what it then writes can't be known.
    const auto lacking = [&](GitCommandError e) -> SubmoduleMet {
        auto present = commit_named(RepoHandle::folder(sub), m.commit);
        if (!present) return std::move(present).error();
        if (*present) return e;
        if (!fetches_missing(m.step)) return std::optional<std::string>();
        auto met = any_repo_below(sub);
        if (!met) return met;
        return under_submodule(m.path, *met);
    };
    auto here = nested_repo_in_the_way(sub, writes, fallback);
    if (!here) return lacking(std::move(here).error());
    if (*here) return under_submodule(m.path, *here);
    const auto on = [&](std::vector<TreeWrites> nested, SubmoduleStep step) -> SubmoduleMet {
        auto met = look_at_level(sub, nested, {}, step);
        if (!met) return lacking(std::move(met).error());
        return under_submodule(m.path, *met);
    };
    switch (m.step) {
        case SubmoduleStep::Checkout:
            return on({whole_tree_writes(m.commit)}, SubmoduleStep::Checkout);
        case SubmoduleStep::Reset:
            return on({discarding_checkout_writes(m.commit)}, SubmoduleStep::Reset);
        case SubmoduleStep::UpdateCheckout: {
            auto follows = recursion_configured(sub);
            if (!follows) return std::move(follows).error();
            if (!*follows) return std::optional<std::string>();
            return on({whole_tree_writes(m.commit)}, SubmoduleStep::Checkout);
        }
        case SubmoduleStep::UpdateMerge:
        case SubmoduleStep::UpdateRebase:
            return std::optional<std::string>();
        case SubmoduleStep::PullCheckout:
            return on({update_moves_listing(m.commit)}, SubmoduleStep::PullCheckout);
        case SubmoduleStep::PullRebase: {
            const std::reference_wrapper<const ArgValue> base[] = {m.commit};
            return on({update_moves_listing(m.commit),
                       range_writes(head, base, WrittenSide::Result, RangeMerges::Left)},
                      SubmoduleStep::PullRebase);
        }
    }
    return std::optional<std::string>();
}

// Whether Git passes over the submodule a move is for (one it takes for inactive).
using PassedOver = std::function<Result<bool>(const SubmoduleMove&)>;

// Each move looked into. Whether Git writes there at all is asked only of a submodule where a
// repository is in the way: that answer costs a `git submodule status` run, and where nothing is in
// the way it changes nothing.
SubmoduleMet look_into_each(const fs::path& folder, const std::vector<SubmoduleMove>& moves,
                            const PassedOver& passed_over) {
    for (const auto& m : moves) {
        auto met = look_into(folder, m);
        if (!met || !*met) {
            if (!met) return met;
            continue;
        }
        auto skip = passed_over(m);
        if (!skip) return std::move(skip).error();
        if (!*skip) return met;
    }
    return std::optional<std::string>();
}

// One level: the populated submodules `subs` of `folder` that `writes` move, each looked into.
SubmoduleMet look_at_moves(const fs::path& folder, const std::map<std::string, std::string>& subs,
                           std::span<const TreeWrites> writes, std::span<const TreeWrites> fallback,
                           SubmoduleStep step) {
    auto moves = moves_of(folder, subs, writes, fallback, step);
    if (!moves) return std::move(moves).error();
    if (moves->empty()) return std::optional<std::string>();
    return look_into_each(folder, *moves,
                          [&](const SubmoduleMove& m) { return inactive_submodule(folder, m.path); });
}

SubmoduleMet look_at_level(const fs::path& folder, std::span<const TreeWrites> writes,
                           std::span<const TreeWrites> fallback, SubmoduleStep step) {
    auto subs = populated_submodules(folder);
    if (!subs) return std::move(subs).error();
    if (subs->empty()) return std::optional<std::string>();
    return look_at_moves(folder, *subs, writes, fallback, step);
}

// The update mode of submodule `name`: the configuration's, else ".gitmodules"'s, else checkout.
// None when the update passes it over: "none", a command of the user's own, a mode Git refuses.
std::optional<SubmoduleStep> update_step(const std::string& name,
                                         const std::map<std::string, std::string>& configured,
                                         const ModuleTable& table) {
    std::string_view mode = "checkout";
    if (auto c = configured.find(name); c != configured.end()) {
        mode = c->second;
    } else if (auto t = table.update_of.find(name); t != table.update_of.end()) {
        mode = t->second;
    }
    if (mode == "checkout") return SubmoduleStep::UpdateCheckout;
    if (mode == "merge") return SubmoduleStep::UpdateMerge;
    if (mode == "rebase") return SubmoduleStep::UpdateRebase;
    return std::nullopt;
}

// Whether `path` is `within` or below it ("" or ".": everything). Git takes `within` for a pattern
// where it has one of a pattern's characters: then every path may be.
bool path_within(std::string_view path, std::string_view within) {
    if (within.empty() || within == "." || within.find_first_of("*?[\\") != std::string_view::npos)
        return true;
    while (!within.empty() && within.back() == '/') within.remove_suffix(1);
    return path == within || (path.size() > within.size() && path.substr(0, within.size()) == within &&
                              path[within.size()] == '/');
}

}  // namespace

BackupResult<bool> submodules_follow_checkouts(const fs::path& folder) {
    return recursion_configured(folder);
}

TreeWrites discarding_checkout_writes(const ArgValue& commit) {
    GitArgs a{"diff-index", "--no-renames", "--ignore-submodules=untracked", "-z"};
    a.add(commit).end_of_options();
    return {std::move(a), WrittenSide::Source};
}

BackupResult<void> refuse_nested_repo_in_switched_submodules(
    const fs::path& folder, const std::function<BackupResult<std::vector<TreeWrites>>()>& writes,
    SubmoduleCheckout how) {
    auto follows = recursion_configured(folder);
    if (!follows) return std::move(follows).error();
    if (!*follows) return {};
    auto subs = populated_submodules(folder);
    if (!subs) return std::move(subs).error();
    if (subs->empty()) return {};
    auto listed = writes();
    if (!listed) return std::move(listed).error();
    if (listed->empty()) return {};
    const auto step = how == SubmoduleCheckout::Keeping ? SubmoduleStep::Checkout : SubmoduleStep::Reset;
    return refusal_for(look_at_moves(folder, *subs, *listed, {}, step));
}

BackupResult<void> refuse_nested_repo_in_reset_submodules(const fs::path& folder, const ObjectId& target) {
    const auto writes = [&]() -> BackupResult<std::vector<TreeWrites>> {
        std::vector<TreeWrites> w;
        w.push_back(discarding_checkout_writes(target));
        return w;
    };
    return refuse_nested_repo_in_switched_submodules(folder, writes, SubmoduleCheckout::Discarding);
}

BackupResult<void> refuse_nested_repo_in_submodule_update(const fs::path& folder,
                                                          std::optional<std::string_view> path) {
    auto table = read_module_table(folder);
    if (!table) return std::move(table).error();
    std::map<std::string, std::string> subs;
    for (const auto& [name, p] : table->path_of) {
        if (plain_submodule_path(p) && (!path || path_within(p, *path)) && populated_submodule(folder, p))
            subs.emplace(p, name);
    }
    if (subs.empty()) return {};
    // The update moves each one whose checked-out commit is not the recorded one.
    GitArgs listing{"diff-files", "--no-renames", "--ignore-submodules=dirty", "-z"};
    listing.end_of_options();
    const TreeWrites writes[] = {{std::move(listing), WrittenSide::Source}};
    auto moves = moves_of(folder, subs, writes, {}, SubmoduleStep::UpdateCheckout);
    if (!moves) return std::move(moves).error();
    if (moves->empty()) return {};
    GitCall modes{"config", "-z", "--get-regexp", "^submodule\\..*\\.update$"};
    modes.output = GitCall::Bytes;
    modes.accept = {0, 1};
    auto configured_run = run_git(RepoHandle::folder(folder), std::move(modes));
    if (!configured_run) return std::move(configured_run).error();
    std::map<std::string, std::string> configured;
    read_module_keys(configured_run->out, "update", [&](std::string name, std::string value) {
        configured[std::move(name)] = std::move(value);
    });
    std::vector<SubmoduleMove> updated;
    for (auto& m : *moves) {
        const auto step = update_step(m.name, configured, *table);
        if (!step) continue;
        m.step = *step;
        updated.push_back(std::move(m));
    }
    // "--init" makes every submodule it initialises active: those named by the path, else all of
    // them unless "submodule.active" chooses.
    std::optional<bool> chosen;
    const PassedOver passed_over = [&](const SubmoduleMove& m) -> Result<bool> {
        if (path) return false;
        auto inactive = inactive_submodule(folder, m.path);
        if (!inactive || !*inactive) return inactive;
        if (!chosen) {
            GitCall active{"config", "--get-all", "submodule.active"};
            active.accept = {0, 1};
            auto set = run_git(RepoHandle::folder(folder), std::move(active));
            if (!set) return std::move(set).error();
            chosen = set->exit_code == 0;
        }
        return *chosen;
    };
    return refusal_for(look_into_each(folder, updated, passed_over));
}

BackupResult<void> refuse_nested_repo_in_pulled_submodules(const fs::path& folder,
                                                           std::span<const TreeWrites> writes,
                                                           std::span<const TreeWrites> fallback,
                                                           PulledSubmodules mode) {
    auto follows = recursion_configured(folder);
    if (!follows) return std::move(follows).error();
    if (!*follows) return {};
    // Where the configuration chooses, a rebase's look holds a checkout's.
    const auto step =
        mode == PulledSubmodules::Checkout ? SubmoduleStep::PullCheckout : SubmoduleStep::PullRebase;
    return refusal_for(look_at_level(folder, writes, fallback, step));
}

}  // namespace lb
