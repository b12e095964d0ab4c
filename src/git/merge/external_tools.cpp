#include "src/git/merge/external_tools.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>
#include <vector>

#include "records/json_writer.h"
#include "records/utf8.h"
#include "src/base/private_temp.h"
#include "src/base/tool_process.h"
#include "src/git/merge/tool_command_line.h"
#include "src/git/process/git_environment.h"
#include "src/git/process/git_locate.h"
#include "src/git/process/guard.h"
#include "src/git/process/ref_names.h"
#include "src/git/process/run_error.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"

namespace lb {

namespace fs = std::filesystem;

namespace {

GitCommandError io_failure(std::string text, std::string_view repo_id) {
    return with_repo_id(git_error(ErrorCode::Io, text), repo_id);
}

GitCommandError tool_failure(std::string message, std::string_view repo_id) {
    return with_repo_id(git_error(ErrorCode::GitCommandFailed, message), repo_id);
}

// The variables that point Git at another repository, index or object store, as this Git lists
// them: none of ours may reach a Git the tool starts, as none reaches a Git run of our own.
Result<std::vector<std::string>> repository_variables(const RepoHandle& repo) {
    auto r = run_git(repo, {"rev-parse", "--local-env-vars"});
    if (!r) return std::move(r).error();
    return collect_trimmed_lines(r->out);
}

// Git as the program behind a user's tool: this process's Git, never a name looked up elsewhere.
Result<ToolSpawn> git_tool(const RepoHandle& repo, const GitArgs& args) {
    const auto& git = git_executable();
    if (!git.path.is_absolute()) return io_failure(os_error_text(ENOENT), repo.repo_id);
    auto drop = repository_variables(repo);
    if (!drop) return std::move(drop).error();
    ToolSpawn s;
    s.program = git.path.string();
    s.args = args.program_argv();
    s.cwd = repo.path;
    // Of the rest, what reaches a Git run of ours (git_environment.h): a pathspec setting, for one,
    // would make the tool's Git refuse the literal pathspecs it runs with.
    s.drop_env = std::move(*drop);
    for (auto& name : withheld_from_git()) s.drop_env.push_back(std::move(name));
    // The folders the call's look approved, as every Git run of the call gets them: the tool's Git
    // works there, wherever the configuration's links lead meanwhile.
    s.set_env = approved_git_env(repo);
    return s;
}

}  // namespace

// ---- Merge tool ----

GitArgs mergetool_args(const RepoPath& path) {
    GitArgs a{"mergetool", "--no-prompt"};
    a.path(path);
    return a;
}

Result<Prepared<MergeToolArgs>> check_open_merge_tool(App& app, const OpenMergeToolRequest& req) {
    auto repo = resolve_repo(app, req.repo_id);
    if (!repo) return std::move(repo).error();
    auto path = validate_repo_path(repo->path, req.path);
    if (!path) return std::move(path).error();
    // Git's merge tool is a shell script that splits the names it merges out of a list unquoted, so
    // the shell expands "*", "?" and "[" in them as file patterns: "x[12]" would merge "x1".
    if (req.mode == MergeToolMode::git_mergetool &&
        path->view().find_first_of("*?[") != std::string_view::npos) {
        return with_repo_id(
            invalid_argument_error("git mergetool takes *, ? and [ in a file name for a pattern: open " +
                                   sanitize_utf8(path->view()) + " in a custom merge tool"),
            repo->repo_id);
    }
    // It also hands the name to Git commands of its own without "--": "--all" would write every
    // conflicted file's stages into the work tree.
    if (req.mode == MergeToolMode::git_mergetool && path->view().starts_with('-')) {
        return with_repo_id(
            invalid_argument_error("git mergetool takes a file name starting with - for an option: open " +
                                   sanitize_utf8(path->view()) + " in a custom merge tool"),
            repo->repo_id);
    }
    return Prepared<MergeToolArgs>{std::move(*repo), {req.mode, std::move(*path), req.custom_command}};
}

Result<OkResponse> open_merge_tool(const RepoHandle& repo, MergeToolArgs args) {
    ToolSpawn spawn;
    std::string_view failed;
    if (args.mode == MergeToolMode::git_mergetool) {
        auto git = git_tool(repo, mergetool_args(args.path));
        if (!git) return std::move(git).error();
        spawn = std::move(*git);
        failed = "git mergetool failed (exit ";
    } else {
        const std::string text(trim_unicode(args.custom_command.value_or("")));
        const std::array<Placeholder, 2> pairs = {{
            {"{repo}", repo.path.string()},
            {"{path}", path_placeholder_value(args.path.str())},
        }};
        auto cmd = split_command_line(text, pairs);
        if (!cmd) return command_line_refusal(cmd.error(), ToolKind::MergeTool, repo.repo_id);
        spawn.program = std::move(cmd->program);
        spawn.args = std::move(cmd->args);
        spawn.cwd = repo.path;
        failed = "custom merge tool failed (exit ";
    }
    // Nothing to wait for on standard input, and no terminal to prompt on, while the repository is
    // held; what the tool prints goes to our standard error, never into our own output.
    spawn.stdout_to = ToolSpawn::Output::ToStderr;
    auto tool = ToolProcess::start(spawn);
    if (!tool) return io_failure(std::move(tool.error().text), repo.repo_id);
    auto code = tool->wait_until(std::nullopt);
    if (!code) return io_failure(std::move(code.error().text), repo.repo_id);
    if (**code != 0) return tool_failure(std::string(failed) + std::to_string(**code) + ")", repo.repo_id);
    return OkResponse{repo.repo_id};
}

// ---- Diff tool ----

GitArgs difftool_args(DiffSource source, const std::optional<CommitRange>& commit, const RepoPath& path) {
    GitArgs a{"difftool", "--no-prompt"};
    if (source == DiffSource::staged) a.add("--cached");
    if (source == DiffSource::commit && commit) {
        if (commit->empty_tree) {
            a.add(*commit->empty_tree).add(commit->commit);
        } else {
            // The checked id (hexadecimal digits only) with Git's "this commit alone" suffix.
            a.add(ProgramArg::made_here(commit->commit.str() + "^!"));
        }
    }
    a.path(path);
    return a;
}

DiffSides difftool_revisions(DiffSource source, const std::optional<CheckedName>& commit,
                             const RepoPath& path) {
    // Every name below is a fixed prefix, or a checked id, before a guarded path.
    const auto index = ProgramArg::made_here(":0:" + path.str());
    switch (source) {
        case DiffSource::unstaged:
            return {index, std::nullopt};
        case DiffSource::staged:
            return {ProgramArg::made_here("HEAD:" + path.str()), index};
        case DiffSource::commit:
            break;
    }
    const std::string id = commit ? commit->str() : std::string();
    return {ProgramArg::made_here(id + "^:" + path.str()), ProgramArg::made_here(id + ":" + path.str())};
}

std::string difftool_file_name(std::string_view rel) {
    while (rel.ends_with('/')) rel.remove_suffix(1);
    const auto slash = rel.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return "file";
    return std::string(last);
}

Result<Prepared<DiffToolArgs>> check_open_diff_tool(App& app, const OpenDiffToolRequest& req) {
    auto repo = resolve_repo(app, req.repo_id);
    if (!repo) return std::move(repo).error();
    auto path = validate_repo_path(repo->path, req.path);
    if (!path) return std::move(path).error();
    std::optional<CheckedName> commit;
    if (req.source == DiffSource::commit) {
        const std::string sha = req.sha.value_or("");
        // Hexadecimal digits only, so never an option, a range or a path.
        auto id = require_arg(sha, "sha");
        if (!is_hex(sha) || !id)
            return with_repo_id(invalid_argument_error("invalid commit id"), repo->repo_id);
        commit = std::move(*id);
    }
    return Prepared<DiffToolArgs>{
        std::move(*repo), {std::move(*path), req.source, std::move(commit), req.mode, req.custom_command}};
}

namespace {

constexpr std::string_view kNoDiffTool =
    "no diff tool is configured; set diff.tool in git or a custom command in Settings";

// Whether Git has a tool for difftool: diff.tool, else merge.tool, set to anything (even empty).
bool diff_tool_configured(const RepoHandle& repo) {
    return run_git(repo, {"config", "--get", "diff.tool"}) ||
           run_git(repo, {"config", "--get", "merge.tool"});
}

// The commit range for `git difftool`: a commit without parents is compared with the empty tree
// (its "^!" alone would compare it with the working tree). A commit Git can't read is handed on as
// it is, for `git difftool` to report.
CommitRange commit_range(const RepoHandle& repo, const CheckedName& commit) {
    GitArgs a{"rev-list", "--parents", "--max-count=1"};
    a.add(ProgramArg::made_here(commit.str() + "^{commit}")).end_of_options();
    auto r = run_git(repo, std::move(a));
    if (!r || split_fields(trim_unicode(r->out), ' ').size() != 1) return CommitRange{commit, std::nullopt};
    GitCall empty{"hash-object", "-t", "tree", "--stdin"};
    empty.input = std::string();
    auto tree = run_git(repo, std::move(empty));
    if (!tree) return CommitRange{commit, std::nullopt};
    return CommitRange{commit, ObjectId::from_git(tree->out)};
}

// The quick outcome of a diff tool: success once it has run for the window (it then goes on by
// itself), or its failure when it ended sooner.
Result<OkResponse> run_diff_tool(const RepoHandle& repo, ToolSpawn spawn, std::string_view label) {
    spawn.stdout_to = ToolSpawn::Output::Null;
    spawn.capture_stderr = true;
    const auto deadline = ToolProcess::Clock::now() + kDiffToolWindow;
    auto tool = ToolProcess::start(spawn);
    if (!tool) return io_failure(std::move(tool.error().text), repo.repo_id);
    auto code = tool->wait_until(deadline);
    if (!code) return io_failure(std::move(code.error().text), repo.repo_id);
    if (!*code) {
        std::move(*tool).detach();
        return OkResponse{repo.repo_id};
    }
    if (**code == 0) return OkResponse{repo.repo_id};
    const std::string& err = tool->stderr_text();
    const std::string_view text = is_valid_utf8(err) ? trim_unicode(err) : std::string_view();
    std::string message(label);
    if (!text.empty()) {
        message += " failed: ";
        message += text;
    } else {
        message += " failed (exit " + std::to_string(**code) + ")";
    }
    return tool_failure(std::move(message), repo.repo_id);
}

// Writes the version `object` names into the new file `file`, through the filters Git applies
// when it checks the path out (so a large-file pointer arrives as the file's content). A path
// missing on that side leaves the file empty; any other failure fails the call.
Result<void> write_side(const RepoHandle& repo, const ProgramArg& object, const fs::path& file) {
    auto fd = create_private_file(file);
    if (!fd) return io_failure(std::move(fd.error().text), repo.repo_id);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{*fd};

    GitCall probe{"rev-parse", "-q", "--verify"};
    probe.args.add(object);
    probe.accept = {0, 1};
    auto found = run_git(repo, std::move(probe));
    if (!found) return std::move(found).error();
    if (found->exit_code != 0) return {};

    GitCall show{"cat-file", "--filters"};
    show.args.add(object);
    int write_errno = 0;
    show.on_stdout = [&](std::string_view piece) {
        while (!piece.empty() && write_errno == 0) {
            const ssize_t n = ::write(*fd, piece.data(), piece.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                write_errno = n < 0 ? errno : EIO;
                break;
            }
            piece.remove_prefix(static_cast<std::size_t>(n));
        }
    };
    auto shown = run_git(repo, std::move(show));
    if (!shown) return std::move(shown).error();
    if (write_errno != 0) return io_failure(os_error_text(write_errno), repo.repo_id);
    return {};
}

Result<OkResponse> open_custom_diff_tool(const RepoHandle& repo, const DiffToolArgs& args) {
    const std::string text(trim_unicode(args.custom_command.value_or("")));
    if (args.commit) {
        // A commit that can't be read fails here rather than as two empty files.
        GitArgs verify{"rev-parse", "--verify"};
        verify.add(ProgramArg::made_here(args.commit->str() + "^{commit}"));
        if (auto r = run_git(repo, std::move(verify)); !r) return std::move(r).error();
    }
    const DiffSides sides = difftool_revisions(args.source, args.commit, args.path);
    auto root = private_temp_root("larchbow-difftool");
    if (!root) return io_failure(std::move(root.error().text), repo.repo_id);
    prune_entries_older_than(*root, kDiffCallFolderMaxAge, std::chrono::system_clock::now());
    auto folder = make_unique_folder(*root, "diff-");
    if (!folder) return io_failure(std::move(folder.error().text), repo.repo_id);

    const std::string name = difftool_file_name(args.path.str());
    const fs::path old_file = *folder / ("old-" + name);
    if (auto w = write_side(repo, sides.old_side, old_file); !w) return std::move(w).error();
    fs::path new_file = repo.path / args.path.str();
    if (sides.new_side) {
        new_file = *folder / ("new-" + name);
        if (auto w = write_side(repo, *sides.new_side, new_file); !w) return std::move(w).error();
    }

    const std::array<Placeholder, 4> pairs = {{
        {"{repo}", repo.path.string()},
        {"{path}", path_placeholder_value(args.path.str())},
        {"{old}", old_file.string()},
        {"{new}", new_file.string()},
    }};
    auto cmd = split_command_line(text, pairs);
    if (!cmd) return command_line_refusal(cmd.error(), ToolKind::DiffTool, repo.repo_id);
    ToolSpawn spawn;
    spawn.program = std::move(cmd->program);
    spawn.args = std::move(cmd->args);
    spawn.cwd = repo.path;
    return run_diff_tool(repo, std::move(spawn), "custom diff tool");
}

}  // namespace

Result<OkResponse> open_diff_tool(const RepoHandle& repo, DiffToolArgs args) {
    if (args.commit) {
        if (auto r = reach_revisions(repo, {&*args.commit}); !r) return std::move(r).error();
    }
    if (args.mode == DiffToolMode::custom) return open_custom_diff_tool(repo, args);
    if (!diff_tool_configured(repo)) return with_repo_id(invalid_argument_error(kNoDiffTool), repo.repo_id);
    std::optional<CommitRange> range;
    if (args.commit) range = commit_range(repo, *args.commit);
    auto git = git_tool(repo, difftool_args(args.source, range, args.path));
    if (!git) return std::move(git).error();
    return run_diff_tool(repo, std::move(*git), "git difftool");
}

}  // namespace lb
