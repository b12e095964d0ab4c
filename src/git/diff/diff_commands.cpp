// Working-tree diffs, line staging, commit inspection and patches.
//
// Every diff that is parsed or handed out is made with fixed output options (diff_output_args),
// so that the user's Git configuration (prefixes, colour, external diff tools, text conversion,
// submodule format, rename detection) cannot change what the parser reads or what a patch holds.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "records/answers.h"
#include "records/answers_diff.h"
#include "records/error.h"
#include "records/json_writer.h"
#include "records/requests.h"
#include "src/git/backup/backup.h"
#include "src/git/diff/commit_files.h"
#include "src/git/diff/patch_text.h"
#include "src/git/diff/unified_diff.h"
#include "src/git/process/executor.h"
#include "src/git/process/failure.h"
#include "src/git/process/guard.h"
#include "src/git/process/legacy.h"
#include "src/git/process/queue.h"
#include "src/git/process/repo.h"
#include "src/lib/app.h"
#include "src/lib/command.h"
#include "src/lib/command_areas.h"
#include "src/lib/runtime.h"
#include "src/platform/dialog.h"

namespace lb {

namespace fs = std::filesystem;

namespace {

// A temporary file that is removed when it goes out of scope (unless released).
class TempFile {
  public:
    // Creates "<dir>/.tmp??????" exclusively; an error text on failure.
    static std::variant<TempFile, std::string> create(const fs::path& dir) {
        std::string tmpl = (dir / ".tmpXXXXXX").string();
        const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
        if (fd < 0) return os_error_text(errno);
        return TempFile(std::move(tmpl), fd);
    }
    TempFile(TempFile&& o) noexcept : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)) {
        o.path_.clear();
    }
    TempFile& operator=(TempFile&&) = delete;
    ~TempFile() {
        close_fd();
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    const std::string& path() const { return path_; }
    int fd() const { return fd_; }

    // Writes all of `data`; an error text on failure.
    std::optional<std::string> write_all(std::string_view data) {
        while (!data.empty()) {
            const auto n = ::write(fd_, data.data(), data.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return os_error_text(errno);
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return std::nullopt;
    }
    std::optional<std::string> close_fd() {
        if (fd_ < 0) return std::nullopt;
        const int rc = ::close(std::exchange(fd_, -1));
        if (rc != 0) return os_error_text(errno);
        return std::nullopt;
    }
    // The same in the system's temporary folder; an unusable one (TMPDIR naming no folder) is an
    // error text like any other, not an exception.
    static std::variant<TempFile, std::string> create_in_temp_dir() {
        std::error_code ec;
        auto dir = fs::temp_directory_path(ec);
        if (ec) return os_error_text(ec.value());
        return create(dir);
    }
    // Keeps the file (it has been renamed away).
    void release() { path_.clear(); }

  private:
    TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    int fd_ = -1;
};

// ---- git_diff, git_diff_file ---------------------------------------------------------------------

std::vector<std::string> worktree_diff_args(bool staged) {
    auto a = diff_output_args("diff");
    a.insert(a.end(), {"--find-renames", "--unified=3"});
    if (staged) a.emplace_back("--cached");
    return a;
}

// One diff run, exit code 1 accepted, stdout byte for byte. Failures carry no repo_id.
Result<std::string> run_worktree_diff(const RepoHandle& h, std::vector<std::string> args) {
    GitRunOptions o = default_git_options();
    o.accept_exit_codes = {0, 1};
    auto r = spawn_git(h.path, args, o);
    if (!r) return classify_git_failure(std::move(r).error());
    return std::move(r->out);
}

void git_diff(Invocation&& inv) {
    DiffRequest req;
    if (!decode_arg(inv, req)) return;
    auto h = resolve_repo(*inv.app, req.repo_id);
    if (!h) return fail(inv, std::move(h).error());
    wait_for_repo_queue(*h->lock);
    // The answer is written as Git writes the diff: a diff of tens of megabytes is never held
    // whole, and the answer is ready when Git ends. Failures carry no repo_id.
    std::string answer;
    diff_json::append_response_open(answer, h->repo_id);
    DiffStreamWriter writer(answer);
    GitRunOptions o = default_git_options();
    o.accept_exit_codes = {0, 1};
    o.on_stdout = [&writer](std::string_view piece) { writer.feed(piece); };
    auto r = spawn_git(h->path, worktree_diff_args(req.staged.value_or(false)), o);
    if (!r) return fail(inv, classify_git_failure(std::move(r).error()));
    writer.finish();
    diff_json::append_response_close(answer);
    inv.reply.ok(std::move(answer));
}

void git_diff_file(Invocation&& inv) {
    DiffFileRequest req;
    if (!decode_arg(inv, req)) return;
    auto h = resolve_repo(*inv.app, req.repo_id);
    if (!h) return fail(inv, std::move(h).error());
    auto rel = validate_repo_path_text(h->path, req.path);
    if (!rel) return fail(inv, std::move(rel).error());
    wait_for_repo_queue(*h->lock);
    auto args = worktree_diff_args(req.staged);
    args.insert(args.end(), {"--", *rel});
    auto out = run_worktree_diff(*h, std::move(args));
    if (!out) return fail(inv, std::move(out).error());
    auto files = parse_unified_diff(*out);
    std::optional<FileDiff> taken;
    for (auto& f : files) {
        if (f.path == *rel) {
            taken = std::move(f);
            break;
        }
    }
    // A path without a section is untracked (or unchanged): list its text as one added hunk. A
    // tracked file whose section has no hunks (a mode change) keeps its section.
    std::unique_ptr<const NewFileDiff> listing;
    if (!taken && !req.staged) listing = new_file_diff(h->path, *rel);
    DiffResponse resp{h->repo_id, {}};
    if (listing) {
        resp.files.push_back(listing->diff);
    } else {
        resp.files.push_back(taken ? std::move(*taken) : default_file_diff(*rel));
    }
    inv.reply.ok(encode(resp));
}

// ---- git_apply_lines -----------------------------------------------------------------------------

void git_apply_lines(Invocation&& inv) {
    ApplyLinesRequest req;
    if (!decode_arg(inv, req)) return;
    if (trim_ws(req.patch).empty()) return fail(inv, invalid_argument_error("patch must not be empty"));
    if (req.worktree && !req.confirm) {
        return fail(inv, invalid_argument_error("destructive operation requires confirm: true"));
    }
    auto h = resolve_repo(*inv.app, req.repo_id);
    if (!h) return fail(inv, std::move(h).error());
    auto rel = validate_repo_path_text(h->path, req.path);
    if (!rel) return fail(inv, std::move(rel).error());

    // The patch may change the named file only: a discard is backed up for that file alone, and
    // the view that built the patch showed no other.
    {
        GitRunOptions o = default_git_options();
        o.stdin_data = req.patch;
        auto listed =
            run_git_checked_bytes(h->path, {"apply", "--recount", "--numstat", "-z", "-"}, h->repo_id, o);
        if (!listed) return fail(inv, std::move(listed).error());
        for (const auto& name : apply_numstat_names(listed->out)) {
            if (name != *rel) {
                return fail(
                    inv, invalid_argument_error("patch may only change " + *rel + ", but it names " + name));
            }
        }
        // The numstat shows a rename or copy by its new name only; the file it comes from is
        // another file all the same.
        auto summary =
            run_git_checked_bytes(h->path, {"apply", "--recount", "--summary", "-"}, h->repo_id, o);
        if (!summary) return fail(inv, std::move(summary).error());
        if (summary_renames_or_copies(summary->out)) {
            return fail(inv, invalid_argument_error("patch may only change " + *rel +
                                                    ", but it renames or copies another file"));
        }
    }

    const auto args = apply_lines_args(req.reverse, req.worktree);
    auto done = run_exclusive(*h->lock, [&]() -> Result<void> {
        if (req.worktree) {
            const std::array<std::string, 1> paths{*rel};
            auto b = take_safety_backup(h->path, "discard-lines", std::span<const std::string>(paths));
            if (!b) return with_repo_id(std::move(b).error(), h->repo_id);
        }
        GitRunOptions o = default_git_options();
        o.stdin_data = std::move(req.patch);
        auto r = run_git_checked_bytes(h->path, args, h->repo_id, o);
        if (!r) return std::move(r).error();
        return {};
    });
    if (!done) return fail(inv, std::move(done).error());
    inv.reply.ok(encode(OkResponse{h->repo_id, true}));
}

// ---- git_show_commit_files, git_diff_commit_file -------------------------------------------------

void git_show_commit_files(Invocation&& inv) {
    ShowCommitFilesRequest req;
    if (!decode_arg(inv, req)) return;
    auto sha = require_arg_text(req.sha, "sha");
    if (!sha) return fail(inv, std::move(sha).error());
    auto h = resolve_repo(*inv.app, req.repo_id);
    if (!h) return fail(inv, std::move(h).error());
    wait_for_repo_queue(*h->lock);
    auto out = run_git_checked_bytes(h->path, commit_files_args(*sha), h->repo_id, default_git_options());
    if (!out) return fail(inv, std::move(out).error());
    CommitFilesResponse resp{h->repo_id, *sha, parse_commit_files(out->out)};
    inv.reply.ok(encode(resp));
}

void git_diff_commit_file(Invocation&& inv) {
    DiffCommitFileRequest req;
    if (!decode_arg(inv, req)) return;
    auto sha = require_arg_text(req.sha, "sha");
    if (!sha) return fail(inv, std::move(sha).error());
    auto h = resolve_repo(*inv.app, req.repo_id);
    if (!h) return fail(inv, std::move(h).error());
    auto rel = validate_repo_path_text(h->path, req.path);
    if (!rel) return fail(inv, std::move(rel).error());
    wait_for_repo_queue(*h->lock);
    // Against the first parent, or against the empty tree when the revision has none.
    const std::string parent = *sha + "^";
    std::string base = parent;
    if (!spawn_git(h->path, {"rev-parse", "-q", "--verify", parent + "^{commit}"}, default_git_options())) {
        auto tree = run_git_checked_bytes(h->path, {"mktree"}, h->repo_id, default_git_options());
        if (!tree) return fail(inv, std::move(tree).error());
        base = std::string(trim_ws(sanitize_utf8(tree->out)));
    }
    auto args = diff_output_args("diff");
    args.insert(args.end(), {"--unified=3", base, *sha, "--", *rel});
    GitRunOptions o = default_git_options();
    o.accept_exit_codes = {0, 1};
    auto out = run_git_checked_bytes(h->path, args, h->repo_id, o);
    if (!out) return fail(inv, std::move(out).error());
    auto files = parse_unified_diff(out->out);
    CommitFileDiffResponse resp{h->repo_id, *sha,
                                files.empty() ? default_file_diff(*rel) : std::move(files.front())};
    inv.reply.ok(encode(resp));
}

// ---- git_create_patch, git_apply_patch, git_diff_branches ----------------------------------------

std::vector<std::string> create_patch_args(bool staged, const std::string& attributes_file) {
    // Names are always quoted C style, so they stay ASCII whatever their bytes.
    std::vector<std::string> a = {"-c", "core.quotePath=true"};
    if (!attributes_file.empty()) a.insert(a.end(), {"-c", "core.attributesFile=" + attributes_file});
    auto d = diff_output_args("diff");
    a.insert(a.end(), d.begin(), d.end());
    a.insert(a.end(), {"--binary", "--find-renames"});
    if (staged) a.emplace_back("--cached");
    return a;
}

// The patch answer is JSON text, which can only carry UTF-8. A file whose changed lines are in
// another encoding (Latin-1, UTF-16) is therefore written as a binary patch, which is ASCII and
// applies byte for byte: the diff is made again with those files marked as not diffable.
Result<std::string> make_patch(const RepoHandle& h, bool staged) {
    auto first =
        run_git_checked_bytes(h.path, create_patch_args(staged, ""), h.repo_id, default_git_options());
    if (!first) return std::move(first).error();
    if (is_valid_utf8(first->out)) return std::move(first->out);

    std::set<std::string> names;
    for (const auto& s : split_patch_sections(first->out)) {
        if (is_valid_utf8(s.text)) continue;
        if (!s.old_path.empty()) names.insert(s.old_path);
        if (!s.new_path.empty()) names.insert(s.new_path);
    }
    std::string attributes;
    for (const auto& n : names) attributes += binary_attribute_line(n);
    auto tmp = TempFile::create_in_temp_dir();
    if (auto* e = std::get_if<std::string>(&tmp)) return git_error(ErrorCode::Io, *e);
    auto& file = std::get<TempFile>(tmp);
    if (auto e = file.write_all(attributes)) return git_error(ErrorCode::Io, *e);
    if (auto e = file.close_fd()) return git_error(ErrorCode::Io, *e);
    auto second = run_git_checked_bytes(h.path, create_patch_args(staged, file.path()), h.repo_id,
                                        default_git_options());
    if (!second) return std::move(second).error();
    if (!is_valid_utf8(second->out)) {
        // Only a file that the repository's own attributes declare diffable text gets here.
        for (const auto& s : split_patch_sections(second->out)) {
            if (!is_valid_utf8(s.text)) {
                return with_repo_id(
                    git_error(ErrorCode::GitCommandFailed,
                              "cannot make a patch that keeps the bytes of " + s.new_path +
                                  ": its changes are not UTF-8 text and its attributes mark it "
                                  "as text"),
                    h.repo_id);
            }
        }
        return with_repo_id(
            git_error(ErrorCode::GitCommandFailed, "cannot make a patch that keeps its bytes"), h.repo_id);
    }
    return std::move(second->out);
}

void git_create_patch(Invocation&& inv) {
    CreatePatchRequest req;
    if (!decode_arg(inv, req)) return;
    auto h = resolve_repo(*inv.app, req.repo_id);
    if (!h) return fail(inv, std::move(h).error());
    wait_for_repo_queue(*h->lock);
    auto patch = make_patch(*h, req.staged);
    if (!patch) return fail(inv, std::move(patch).error());
    std::string json;
    json.reserve(patch->size() + patch->size() / 8 + 2);
    append_json_string(json, *patch);
    inv.reply.ok(std::move(json));
}

void git_apply_patch(Invocation&& inv) {
    ApplyPatchRequest req;
    if (!decode_arg(inv, req)) return;
    if (trim_ws(req.content).empty()) return fail(inv, invalid_argument_error("patch content is empty"));
    auto h = resolve_repo(*inv.app, req.repo_id);
    if (!h) return fail(inv, std::move(h).error());
    // A plain error text for the temporary file, the JSON of a GitCommandError for Git.
    std::optional<std::string> io_error;
    auto done = run_exclusive(*h->lock, [&]() -> Result<void> {
        auto tmp = TempFile::create_in_temp_dir();
        if (auto* e = std::get_if<std::string>(&tmp)) {
            io_error = *e;
            return {};
        }
        auto& file = std::get<TempFile>(tmp);
        if (auto e = file.write_all(req.content)) {
            io_error = *e;
            return {};
        }
        if (auto e = file.close_fd()) {
            io_error = *e;
            return {};
        }
        // Whitespace rules of the user's configuration would change the bytes the patch writes.
        std::vector<std::string> args = {"apply", "--whitespace=nowarn"};
        if (req.check_only) args.emplace_back("--check");
        args.push_back(file.path());
        auto r = run_git_checked(h->path, args, h->repo_id);
        if (!r) return std::move(r).error();
        return {};
    });
    if (io_error) return inv.reply.err(std::move(*io_error));
    if (!done) return fail(inv, std::move(done).error());
    inv.reply.ok(encode(OkResponse{h->repo_id, true}));
}

void git_diff_branches(Invocation&& inv) {
    DiffBranchesRequest req;
    if (!decode_arg(inv, req)) return;
    const std::string base(trim_ws(req.base));
    const std::string head(trim_ws(req.head));
    if (base.empty() || head.empty()) {
        return fail(inv, invalid_argument_error("base and head branches are required"));
    }
    if (auto r = reject_dash_prefixed(base, "Base branch"); !r) return fail(inv, std::move(r).error());
    if (auto r = reject_dash_prefixed(head, "Head branch"); !r) return fail(inv, std::move(r).error());
    auto h = resolve_repo(*inv.app, req.repo_id);
    if (!h) return fail(inv, std::move(h).error());
    wait_for_repo_queue(*h->lock);
    const std::string range = base + ".." + head;
    // The summary goes into pull-request texts: no colour codes, whatever the configuration says.
    auto stat = run_git_checked(h->path, {"diff", "--no-color", "--stat", range, "--"}, h->repo_id);
    if (!stat) return fail(inv, std::move(stat).error());
    auto log =
        run_git_checked(h->path, {"log", "--no-color", "--oneline", "-n", "20", range, "--"}, h->repo_id);
    if (!log) return fail(inv, std::move(log).error());
    std::string text = "Commits:\n";
    text += trim_ws(log->out);
    text += "\n\nDiff stat:\n";
    text += trim_ws(stat->out);
    std::string json;
    append_json_string(json, text);
    inv.reply.ok(std::move(json));
}

// ---- save_patch_file -----------------------------------------------------------------------------

// The process's file-creation mask, read without setting it: umask(2) only reads by writing, and
// while it is changed every file that another thread creates, and every Git child spawned then,
// gets the changed mask. Unreadable: the strictest mask.
mode_t current_umask() {
    mode_t mask = 077;
    if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            if (std::strncmp(line, "Umask:", 6) != 0) continue;
            char* end = nullptr;
            const unsigned long v = std::strtoul(line + 6, &end, 8);
            if (end != line + 6) mask = static_cast<mode_t>(v & 0777);
            break;
        }
        std::fclose(f);
    }
    return mask;
}

// Writes `content` as the whole file at `target` through a temporary file in the same folder that
// is renamed over it, so that a failure never leaves a half-written patch. An existing file keeps
// its permissions; a new one gets the usual ones (0666 less the umask).
std::optional<std::string> replace_file(const fs::path& target, std::string_view content) {
    auto tmp = TempFile::create(target.parent_path());
    if (auto* e = std::get_if<std::string>(&tmp)) return *e;
    auto& file = std::get<TempFile>(tmp);
    mode_t mode;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        mode = 0666 & ~current_umask();
    }
    if (::fchmod(file.fd(), mode) != 0) return os_error_text(errno);
    if (auto e = file.write_all(content)) return e;
    if (::fsync(file.fd()) != 0) return os_error_text(errno);
    if (auto e = file.close_fd()) return e;
    if (::rename(file.path().c_str(), target.c_str()) != 0) return os_error_text(errno);
    file.release();
    return std::nullopt;
}

void save_patch_file(Invocation&& inv) {
    SavePatchRequest req;
    if (!decode_arg(inv, req)) return;
    auto dialog = inv.app->try_state<SaveDialog>();
    if (!dialog) return inv.reply.err("no save dialog is available");
    SaveDialogOptions opts;
    opts.title = "Save patch";
    opts.file_name = req.file_name;
    opts.filters.push_back(DialogFilter{"Patch", {"patch", "diff"}});
    std::optional<std::string> chosen;
    try {
        chosen = runtime::run_blocking([&] { return dialog->ask_save_path(opts); });
    } catch (const std::exception& e) {
        return inv.reply.err(e.what());
    } catch (...) {
        return inv.reply.err(runtime::describe_panic(std::current_exception()));
    }
    if (!chosen) return inv.reply.ok_null();
    const fs::path target(*chosen);
    if (!target.is_absolute() || !target.has_filename()) {
        return inv.reply.err("not a local file path: " + *chosen);
    }
    if (auto e = replace_file(target, req.content)) return inv.reply.err(std::move(*e));
    std::string json;
    append_json_string(json, target.string());
    inv.reply.ok(std::move(json));
}

constexpr CommandRow kCommands[] = {
    raw_command<git_diff>("git_diff", CommandMode::Async, QueueRule::Read),
    raw_command<git_diff_file>("git_diff_file", CommandMode::Async, QueueRule::Read),
    raw_command<git_apply_lines>("git_apply_lines", CommandMode::Async, QueueRule::Exclusive),
    raw_command<git_show_commit_files>("git_show_commit_files", CommandMode::Async, QueueRule::Read),
    raw_command<git_diff_commit_file>("git_diff_commit_file", CommandMode::Async, QueueRule::Read),
    raw_command<git_create_patch>("git_create_patch", CommandMode::Async, QueueRule::Read),
    raw_command<git_apply_patch>("git_apply_patch", CommandMode::Async, QueueRule::Exclusive),
    raw_command<git_diff_branches>("git_diff_branches", CommandMode::Async, QueueRule::Read),
    raw_command<save_patch_file>("save_patch_file", CommandMode::Async),
};

}  // namespace

std::span<const CommandRow> git_diff_commands() {
    return kCommands;
}

}  // namespace lb
