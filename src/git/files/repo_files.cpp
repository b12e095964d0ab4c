// Reading, writing and deleting working-tree files, and reading file contents at a revision.
//
// Every file is reached through confined.h: the path the guard passed before the queue is opened
// from the work tree's root and judged again by where the opened descriptor lies, so a link
// swapped in since, or one that leads out of the tree or into its Git directory, reaches nothing.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <future>
#include <optional>
#include <span>
#include <system_error>

#include "records/utf8.h"
#include "src/git/backup/backup.h"
#include "src/git/files/files.h"
#include "src/git/process/confined.h"
#include "src/git/process/guard.h"
#include "src/git/process/queue.h"
#include "src/git/process/ref_names.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"

namespace lb {

namespace {

constexpr std::string_view kDeleteOp = "delete-file";

GitCommandError io_error(std::string_view prefix, std::string_view p, std::string_view reason) {
    std::string m(prefix);
    m += sanitize_utf8(p);
    m += ": ";
    m += reason;
    return git_error(ErrorCode::Io, m);
}

// A path as a quoted string literal, backslashes and quotes escaped.
std::string quoted_path(std::string_view s) {
    std::string out = "\"";
    for (const char c : sanitize_utf8(s)) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    static constexpr char kHex[] = "0123456789abcdef";
                    out += "\\u{";
                    if (c >= 0x10) out += kHex[c >> 4];
                    out += kHex[c & 15];
                    out += '}';
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

// ".tmp" and six letters or digits from the system's random source.
std::string temp_name() {
    static constexpr std::string_view kChars =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = ".tmp";
    while (name.size() < 10) {
        std::array<unsigned char, 16> buf{};
        if (::getrandom(buf.data(), buf.size(), 0) != static_cast<ssize_t>(buf.size())) continue;
        for (const unsigned char b : buf) {
            if (b >= 248) continue;  // 248 = 4 x 62: keeps the letters equally likely
            name += kChars[b % 62];
            if (name.size() == 10) break;
        }
    }
    return name;
}

// Removes the temporary file unless it has been renamed onto the target.
class TempEntry {
  public:
    TempEntry(int dirfd, std::string name) : dirfd_(dirfd), name_(std::move(name)) {}
    TempEntry(const TempEntry&) = delete;
    TempEntry& operator=(const TempEntry&) = delete;
    ~TempEntry() {
        if (!name_.empty()) ::unlinkat(dirfd_, name_.c_str(), 0);
    }
    void release() { name_.clear(); }

  private:
    int dirfd_;
    std::string name_;
};

// Replaces the file `name` in the folder `dirfd` with `bytes`: a new temporary file beside it,
// written, synced, given the old file's permissions, renamed over it. The target is never
// written in place, so a link there is never followed, and a failure leaves it as it was.
Result<void> replace_repo_file(const RepoHandle& repo, int dirfd, const std::filesystem::path& dir_shown,
                               const std::string& name, std::string_view bytes, std::string_view p) {
    const auto fail = [&](std::string reason) {
        return with_repo_id(io_error("write ", p, reason), repo.repo_id);
    };
    if (auto link = link_refusal(dirfd, name, p))
        return with_repo_id(invalid_argument_error(*link), repo.repo_id);
    struct stat st;
    const bool existed = ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    std::string tmp;
    UniqueFd fd;
    for (int attempt = 0; attempt < 65536 && !fd; ++attempt) {
        tmp = temp_name();
        // A new file gets the usual permissions (0666 less the umask), as any editor's would.
        fd = UniqueFd(
            ::openat(dirfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (!fd && errno != EEXIST)
            return fail(os_error_text(errno) + " at path " + quoted_path((dir_shown / tmp).string()));
    }
    if (!fd) return fail("too many temporary files exist at path " + quoted_path(dir_shown.string()));
    TempEntry entry(dirfd, tmp);
    for (std::string_view rest = bytes; !rest.empty();) {
        const auto n = ::write(fd.get(), rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno) + " at path " + quoted_path((dir_shown / tmp).string()));
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd.get()) != 0) return fail(os_error_text(errno));
    // The permission bits only: a set-user or set-group bit is not carried onto new content.
    if (existed && ::fchmod(fd.get(), st.st_mode & 0777) != 0) return fail(os_error_text(errno));
    if (::renameat(dirfd, tmp.c_str(), dirfd, name.c_str()) != 0) return fail(os_error_text(errno));
    entry.release();
    // The rename itself reaches the disk with the folder.
    ::fsync(dirfd);
    return {};
}

Result<WorkTree> work_tree(const RepoHandle& repo) {
    return WorkTree::open(repo.path);
}

std::string full_path(const WorkTree& tree, const RepoPath& p) {
    return (tree.root() == "/" ? "" : tree.root()) + "/" + p.str();
}

}  // namespace

// ---- Checks before the queue ----

namespace {

template <class Args, class Make>
Result<Prepared<Args>> prepare(App& app, std::string_view repo_id, Make make) {
    auto repo = resolve_repo(app, repo_id);
    if (!repo) return std::move(repo).error();
    auto args = make(*repo);
    if (!args) return std::move(args).error();
    return Prepared<Args>{std::move(*repo), std::move(*args)};
}

}  // namespace

Result<Prepared<RepoPath>> check_file_content(App& app, const RepoFileRequest& req) {
    return prepare<RepoPath>(app, req.repo_id,
                             [&](const RepoHandle& r) { return validate_content_path(r.path, req.path); });
}

Result<Prepared<RepoPath>> check_file_delete(App& app, const RepoFileRequest& req) {
    // The file itself goes, never what a link points at: Git's rule for the path.
    return prepare<RepoPath>(app, req.repo_id,
                             [&](const RepoHandle& r) { return validate_repo_path(r.path, req.path); });
}

Result<Prepared<WriteArgs>> check_file_write(App& app, RepoFileWriteRequest&& req) {
    return prepare<WriteArgs>(app, req.repo_id, [&](const RepoHandle& r) -> Result<WriteArgs> {
        auto p = validate_content_path(r.path, req.path);
        if (!p) return std::move(p).error();
        return WriteArgs{std::move(*p), std::move(req.content), std::move(req.expected_sha)};
    });
}

Result<Prepared<BlobArgs>> check_blob(App& app, const RepoBlobRequest& req) {
    return prepare<BlobArgs>(app, req.repo_id, [&](const RepoHandle& r) -> Result<BlobArgs> {
        auto p = validate_repo_path(r.path, req.path);
        if (!p) return std::move(p).error();
        return BlobArgs{std::move(*p), req.revision};
    });
}

// ---- Git runs ----

GitArgs hash_object_args() {
    return GitArgs{"hash-object", "--no-filters", "--stdin"};
}

GitArgs show_blob_args(const ProgramArg& object) {
    // The object name never starts with "-" (blob_object_spec), and "--" would make Git read it
    // as a path.
    GitArgs a{"show"};
    a.add(object);
    return a;
}

Result<std::string> hash_object_stdin(const RepoHandle& repo, std::string_view bytes) {
    GitCall c{hash_object_args()};
    c.input_view = bytes;
    c.repo_id_on_failure = false;
    return run_git_trimmed(repo, std::move(c));
}

Result<BlobSource> blob_object_spec(std::string_view revision, const RepoPath& path) {
    if (revision == "worktree") return BlobSource{WorktreeFile{}};
    if (revision == "index") {
        // ":N:path" names stage N: a file called "1:x" is read as stage 0 explicitly.
        const auto& p = path.str();
        const bool stage_like = p.size() >= 2 && p[0] >= '0' && p[0] <= '3' && p[1] == ':';
        return BlobSource{ProgramArg::made_here((stage_like ? ":0:" : ":") + p)};
    }
    if (revision == "head") return BlobSource{ProgramArg::made_here("HEAD:" + path.str())};
    bool ok = !revision.empty() && revision.size() <= 128 && revision[0] != '-';
    for (const char c : revision) {
        if (!ok) break;
        ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '^' ||
             c == '_' || c == '~' || c == '-' || c == '.' || c == '/';
    }
    if (!ok) return invalid_argument_error("unsafe blob revision: " + std::string(revision));
    // Made of a revision of the characters above (no ":", no leading "-") and a guarded path.
    std::string object(revision);
    object += ':';
    object += path.str();
    return BlobSource{ProgramArg::made_here(std::move(object))};
}

// ---- Operations ----

Result<RepoFileResponse> read_repo_file(const RepoHandle& repo, RepoPath path) {
    const std::string& p = path.str();
    auto tree = work_tree(repo);
    if (!tree) return std::move(tree).error();
    auto bytes = read_confined(*tree, AT_FDCWD, full_path(*tree, path), kMaxFileRead);
    if (!bytes) {
        const auto& f = bytes.error();
        switch (f.kind) {
            case FileFailure::Kind::Missing:
                return git_error(ErrorCode::NotFound, "read " + sanitize_utf8(p) + ": " + f.reason);
            case FileFailure::Kind::Other:
                return io_error("read ", p, f.reason);
            default:
                return placement_error(f, p);
        }
    }
    auto sha = hash_object_stdin(repo, *bytes);
    if (!sha) return std::move(sha).error();
    if (auto bad = utf8_error(*bytes)) return io_error("read ", p, *bad);
    return RepoFileResponse{repo.repo_id, p, std::move(*bytes), std::move(*sha)};
}

Result<RepoFileResponse> write_repo_file(const RepoHandle& repo, WriteArgs args) {
    const std::string& p = args.path.str();
    auto tree = work_tree(repo);
    if (!tree) return std::move(tree).error();
    auto dir = open_parent(*tree, p, FolderWalk::Create);
    if (!dir) {
        const auto& f = dir.error();
        if (f.kind == FileFailure::Kind::Outside || f.kind == FileFailure::Kind::GitDir)
            return placement_error(f, p);
        return with_repo_id(git_error(ErrorCode::Io, f.reason), repo.repo_id);
    }
    const std::string name = last_component(p);
    if (args.expected_sha) {
        std::optional<std::string> current;
        auto bytes = read_confined(*tree, dir->get(), name, kMaxFileRead);
        if (bytes) {
            auto sha = hash_object_stdin(repo, *bytes);
            if (!sha) return std::move(sha).error();
            current = std::move(*sha);
        } else {
            const auto& f = bytes.error();
            if (f.kind == FileFailure::Kind::Outside || f.kind == FileFailure::Kind::GitDir)
                return placement_error(f, p);
            if (f.kind == FileFailure::Kind::Other)
                return with_repo_id(io_error("read ", p, f.reason), repo.repo_id);
        }
        if (!current || *current != *args.expected_sha) {
            return with_repo_id(
                invalid_argument_error(sanitize_utf8(p) +
                                       ": changed on disk since it was opened; reload before saving"),
                repo.repo_id);
        }
    }
    const auto slash = p.rfind('/');
    const std::filesystem::path dir_shown =
        slash == std::string::npos ? repo.path : repo.path / std::string_view(p).substr(0, slash);
    // Git names the new content while the file is written: both only read `args.content`, and the
    // name is that of what is written, whatever happens to the file afterwards. On a large file
    // this saves the shorter of the two.
    std::future<Result<std::string>> naming;
    try {
        naming = std::async(std::launch::async, [&repo, &args, scoped = RepoLockScope::active()] {
            std::optional<RepoLockScope> scope;
            if (scoped) scope.emplace();
            return hash_object_stdin(repo, args.content);
        });
    } catch (const std::system_error&) {
        // No thread to spare: named after the write instead.
    }
    auto written = replace_repo_file(repo, dir->get(), dir_shown, name, args.content, p);
    std::optional<Result<std::string>> named;
    if (naming.valid()) named.emplace(naming.get());
    if (!written) return std::move(written).error();
    auto sha = named ? std::move(*named) : hash_object_stdin(repo, args.content);
    if (!sha) return std::move(sha).error();
    return RepoFileResponse{repo.repo_id, p, std::move(args.content), std::move(*sha)};
}

Result<OkResponse> delete_repo_file(const RepoHandle& repo, RepoPath path) {
    const std::string& p = path.str();
    auto tree = work_tree(repo);
    if (!tree) return std::move(tree).error();
    // No link on the way: the guard allowed none, and one swapped in since is not followed.
    auto dir = open_parent(*tree, p, FolderWalk::NoLinks);
    if (!dir &&
        (dir.error().kind == FileFailure::Kind::Outside || dir.error().kind == FileFailure::Kind::GitDir))
        return placement_error(dir.error(), p);
    const std::string name = last_component(p);
    struct stat st;
    if (dir && ::fstatat(dir->get(), name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode)) {
        return with_repo_id(invalid_argument_error("refusing to delete directory: " + sanitize_utf8(p)),
                            repo.repo_id);
    }
    const std::string paths[] = {p};
    if (auto b = take_safety_backup(repo.path, kDeleteOp, std::span<const std::string>(paths)); !b)
        return with_repo_id(std::move(b).error(), repo.repo_id);
    if (!dir) return with_repo_id(io_error("delete ", p, dir.error().reason), repo.repo_id);
    // unlinkat removes a link itself, never what it points at.
    if (::unlinkat(dir->get(), name.c_str(), 0) != 0)
        return with_repo_id(io_error("delete ", p, os_error_text(errno)), repo.repo_id);
    return OkResponse{repo.repo_id, true};
}

Result<BlobResponse> read_blob(const RepoHandle& repo, BlobArgs args) {
    const std::string& p = args.path.str();
    auto spec = blob_object_spec(args.revision, args.path);
    if (!spec) return std::move(spec).error();
    std::string bytes;
    if (std::holds_alternative<WorktreeFile>(*spec)) {
        // The working-tree side of what "index" and "head" name: a link is the path it points at,
        // as Git stores it, and what lies there is never read.
        auto tree = work_tree(repo);
        if (!tree) return std::move(tree).error();
        auto read = read_as_git(*tree, p, kMaxFileRead);
        if (!read) {
            const auto& f = read.error();
            if (f.kind == FileFailure::Kind::Outside || f.kind == FileFailure::Kind::GitDir)
                return placement_error(f, p);
            return io_error("read worktree ", p, f.reason);
        }
        bytes = std::move(*read);
    } else {
        if (args.revision != "index" && args.revision != "head") {
            // Read as what the check finds it names now: the same characters, so it passes again.
            auto revision = require_arg(args.revision, "revision");
            if (!revision) return std::move(revision).error();
            if (auto r = reach_revisions(repo, {&*revision}); !r) return std::move(r).error();
            spec = blob_object_spec(revision->view(), args.path);
            if (!spec) return std::move(spec).error();
        }
        const auto& object = std::get<ProgramArg>(*spec);
        GitCall c{show_blob_args(object)};
        c.output = GitCall::Bytes;
        c.repo_id_on_failure = false;
        auto r = run_git(repo, std::move(c));
        if (!r) {
            auto e = std::move(r).error();
            const std::string& detail = e.git_stderr ? *e.git_stderr : e.message;
            return git_error(ErrorCode::GitCommandFailed, "git show " + sanitize_utf8(object.view()) +
                                                              " failed: " + sanitize_utf8(detail));
        }
        bytes = std::move(r->out);
    }
    std::string b64 = encode_base64(bytes);
    std::string().swap(bytes);
    return BlobResponse{repo.repo_id, p, std::move(b64)};
}

// ---- Text ----

std::optional<std::string> utf8_error(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const auto step = utf8_step(bytes, i);
        if (step.incomplete) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
        if (!step.valid)
            return "invalid utf-8 sequence of " + std::to_string(step.length) + " bytes from index " +
                   std::to_string(i);
        i += step.length;
    }
    return std::nullopt;
}

}  // namespace lb
