// The hooks of a repository: which known hooks its hooks folder holds, turning one off and on by
// renaming its file, and the repository's own hooks path. The state lives in the file names alone.
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "src/git/process/guard.h"
#include "src/git/process/own_config.h"
#include "src/git/process/repo_reads.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"
#include "src/git/settings/settings.h"

namespace lb {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUnknownHook = "unknown git hook";
constexpr std::string_view kHookNotInState = "hook file is missing or already in that state";
constexpr std::string_view kInvalidHooksDir = "invalid git hooks directory";

// A hook Git would run: something that is not a folder once links are followed, and that this
// process may execute (Git passes over a hook without the execute bit).
bool is_hook_file(const fs::path& p) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    return ::access(p.c_str(), X_OK) == 0;
}

// Anything at all at `p`, a dangling link included.
bool anything_at(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

fs::path disabled_path(const fs::path& dir, std::string_view name) {
    std::string file(name);
    file += kDisabledHookSuffix;
    return dir / file;
}

// The hooks folder Git uses, from whichever configuration level sets core.hooksPath.
Result<fs::path> hooks_dir(const RepoHandle& repo) {
    return rev_parse_git_path(repo, "hooks");
}

// Moves `from` to `to` unless something appeared at `to` in the meantime: a rename never replaces
// a file here.
Result<void> rename_no_replace(const fs::path& from, const fs::path& to, std::string_view repo_id) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
        // A file system without the flag: the queue keeps other toggles out, and the target was
        // just found empty.
        if (::rename(from.c_str(), to.c_str()) == 0) return {};
        err = errno;
    }
    if (err == EEXIST) return with_repo_id(invalid_argument_error(kHookNotInState), repo_id);
    return with_repo_id(git_error(ErrorCode::Io, os_error_text(err)), repo_id);
}

// The folder Git takes a configured hooks path for: a leading "~" up to the first "/" is the home
// folder ("~", "~/...": HOME) or the named user's ("~name/..."), as Git expands a path setting.
// Nothing when Git could not expand it either (no HOME, no such user).
std::optional<std::string> expand_home(std::string_view path) {
    if (path.empty() || path.front() != '~') return std::string(path);
    const auto slash = std::min(path.find('/'), path.size());
    const std::string user(path.substr(1, slash - 1));
    std::string home;
    if (user.empty()) {
        const char* env = std::getenv("HOME");
        if (!env) return std::nullopt;
        home = env;
    } else {
        struct passwd entry;
        struct passwd* found = nullptr;
        std::vector<char> buffer(16384);
        if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
            return std::nullopt;
        home = found->pw_dir;
    }
    home.append(path.substr(slash));
    return home;
}

}  // namespace

fs::path resolve_repo_relative_path(const fs::path& repo, std::string_view text) {
    const fs::path p(without_line_end(text));
    if (p.is_absolute()) return p;
    return repo / p;
}

std::vector<HookInfo> list_known_hooks(const fs::path& dir) {
    std::vector<HookInfo> hooks;
    for (const auto name : kKnownHookNames) {
        if (is_hook_file(dir / name)) {
            hooks.push_back(HookInfo{std::string(name), true});
        } else if (is_hook_file(disabled_path(dir, name))) {
            hooks.push_back(HookInfo{std::string(name), false});
        }
    }
    std::sort(hooks.begin(), hooks.end(),
              [](const HookInfo& a, const HookInfo& b) { return a.name < b.name; });
    return hooks;
}

bool hooks_inside_worktree(const fs::path& hooks_dir, const fs::path& repo) {
    std::error_code ec;
    const fs::path hooks = fs::canonical(hooks_dir, ec);
    if (ec) return false;
    const fs::path root = fs::canonical(repo, ec);
    if (ec) return false;
    auto h = hooks.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++h) {
        if (h == hooks.end() || *h != *r) return false;
    }
    return std::none_of(hooks.begin(), hooks.end(), [](const fs::path& c) { return c == ".git"; });
}

GitArgs local_hooks_path_args() {
    return GitArgs{"config", "--local", "--get", "core.hooksPath"};
}

GitArgs set_hooks_path_args(std::string_view path) {
    GitArgs a{"config", "--local", "--", "core.hooksPath"};
    a.operand(path);
    return a;
}

GitArgs unset_hooks_path_args() {
    return GitArgs{"config", "--local", "--unset-all", "core.hooksPath"};
}

Result<RepoHooksResponse> list_hooks(const RepoHandle& repo, const RepoRequest&) {
    auto dir = hooks_dir(repo);
    if (!dir) return std::move(dir).error();
    RepoHooksResponse answer;
    answer.repo_id = repo.repo_id;
    answer.hooks_dir = dir->string();
    // Only the repository's own setting is reported; unset reads as none.
    auto v = read_config_value(repo, local_hooks_path_args());
    if (!v) return std::move(v).error();
    if (*v && !(*v)->empty()) answer.configured_path = std::move(**v);
    answer.inside_worktree = hooks_inside_worktree(*dir, repo.path);
    answer.hooks = list_known_hooks(*dir);
    return answer;
}

Result<Prepared<HookToggle>> check_hook_toggle(App& app, const HookToggleRequest& req) {
    // Exact and case-sensitive, before the repository is looked up.
    const auto known = std::find(kKnownHookNames.begin(), kKnownHookNames.end(), req.name);
    if (known == kKnownHookNames.end()) return invalid_argument_error(kUnknownHook);
    return in_repo<HookToggle>(app, req.repo_id, HookToggle{*known, req.enable});
}

Result<OkResponse> toggle_hook(const RepoHandle& repo, HookToggle toggle) {
    auto dir = hooks_dir(repo);
    if (!dir) return std::move(dir).error();
    const fs::path enabled = *dir / toggle.name;
    const fs::path disabled = disabled_path(*dir, toggle.name);
    const fs::path& from = toggle.enable ? disabled : enabled;
    const fs::path& to = toggle.enable ? enabled : disabled;
    if (anything_at(to) || !is_hook_file(from))
        return with_repo_id(invalid_argument_error(kHookNotInState), repo.repo_id);
    if (auto r = rename_no_replace(from, to, repo.repo_id); !r) return std::move(r).error();
    return OkResponse{repo.repo_id, true};
}

Result<Prepared<std::optional<std::string>>> check_hooks_path(App& app, const HooksPathRequest& req) {
    auto repo = resolve_repo(app, req.repo_id);
    if (!repo) return std::move(repo).error();
    std::optional<std::string> path;
    // As sent: white space at an end belongs to a folder's name. A blank one clears the setting.
    if (req.path && !is_blank(*req.path)) path = *req.path;
    if (path) {
        std::error_code ec;
        // NUL too: the system would cut the path there and judge a different folder.
        constexpr std::string_view kBreaks("\r\n\0", 3);
        // Judged where Git will look: a home folder's path as Git expands it.
        const auto expanded = expand_home(*path);
        const bool refused = path->front() == '-' || path->find_first_of(kBreaks) != std::string::npos ||
                             !expanded ||
                             !fs::is_directory(resolve_repo_relative_path(repo->path, *expanded), ec);
        if (refused) return with_repo_id(invalid_argument_error(kInvalidHooksDir), repo->repo_id);
    }
    return Prepared<std::optional<std::string>>{std::move(*repo), std::move(path)};
}

Result<OkResponse> set_hooks_path(const RepoHandle& repo, std::optional<std::string> path) {
    // Set or cleared only where Git then reads the repository's own value: another file that sets
    // the key after it is named instead, and nothing changes.
    const OwnConfigChange change{"core.hooksPath", path};
    auto check = check_own_config(repo, std::span(&change, 1));
    if (!check) return std::move(check).error();
    if (!path) {
        // Clearing a setting that is not there is no error; one Git refused (another Git writing
        // the configuration) is.
        if (auto r = run_git(repo, clear_setting_call(unset_hooks_path_args())); !r)
            return std::move(r).error();
        return OkResponse{repo.repo_id, true};
    }
    // The text as given: a relative path stays relative, for Git to resolve.
    if (auto r = run_git(repo, set_hooks_path_args(*path)); !r) return std::move(r).error();
    if (auto done = confirm_own_config(repo, *check); !done) return std::move(done).error();
    return OkResponse{repo.repo_id, true};
}

}  // namespace lb
