// The commit template in effect and the managed one kept in the Git directory that every work tree
// shares.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "src/base/files.h"
#include "src/git/process/own_config.h"
#include "src/git/process/repo_reads.h"
#include "src/git/process/run_error.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"
#include "src/git/settings/settings.h"
#include "src/git/settings/text_file.h"

namespace lb {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTemplateFolder = "larchbow";
constexpr std::string_view kTemplateFile = "commit-template.txt";

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// The managed template file and the Git directory that holds it.
struct ManagedTemplate {
    fs::path file;
    fs::path git_dir;
};

// The managed template is kept in the Git folder that every work tree shares, as the setting that
// names it is: one kept in a linked work tree's own folder would go with that work tree, and every
// other work tree's commits would then fail on the missing file. In a repository's main work tree
// this is the same file as ever.
Result<ManagedTemplate> managed_template(const RepoHandle& repo) {
    auto common = rev_parse_git_common_dir(repo);
    if (!common) return std::move(common).error();
    fs::path git_dir = std::move(*common);
    // Only the two fixed names are ever opened below the Git directory, each without following a
    // link.
    fs::path file = git_dir / kTemplateFolder / kTemplateFile;
    return ManagedTemplate{std::move(file), std::move(git_dir)};
}

// A template larger than any output a Git run may give is no text to show: it is not read into
// memory (the configuration may name any file, a disk image among them).
constexpr std::size_t kMaxTemplateBytes = kMaxGitOutput;

// A template the configuration names, wherever it is: the user chose it. Opened without blocking,
// so that a FIFO never holds the command.
std::optional<std::string> read_configured(const fs::path& p) {
    return take_utf8_text(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), kMaxTemplateBytes);
}

// The managed template: no link below the Git directory is followed out of it.
std::optional<std::string> read_managed(const ManagedTemplate& m) {
    Fd git_dir(::open(m.git_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (git_dir.get() < 0) return std::nullopt;
    Fd folder(::openat(git_dir.get(), std::string(kTemplateFolder).c_str(),
                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) return std::nullopt;
    return take_utf8_text(::openat(folder.get(), std::string(kTemplateFile).c_str(),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC),
                          kMaxTemplateBytes);
}

// Makes the template's folder in the Git directory when missing; a link or anything else in its
// place is refused, so that the write below cannot land outside the Git directory.
Result<void> template_folder(const ManagedTemplate& m, std::string_view repo_id) {
    const fs::path folder = m.file.parent_path();
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
        return with_repo_id(git_error(ErrorCode::Io, os_error_text(errno)), repo_id);
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0)
        return with_repo_id(git_error(ErrorCode::Io, os_error_text(errno)), repo_id);
    if (!S_ISDIR(st.st_mode)) {
        const int err = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
        return with_repo_id(git_error(ErrorCode::Io, os_error_text(err)), repo_id);
    }
    return {};
}

}  // namespace

GitArgs configured_template_args() {
    return GitArgs{"config", "--path", "--get", "commit.template"};
}

GitArgs set_template_args(const ProgramArg& file) {
    GitArgs a{"config", "--local", "--", "commit.template"};
    a.add(file);
    return a;
}

GitArgs unset_template_args() {
    return GitArgs{"config", "--local", "--unset-all", "commit.template"};
}

Result<CommitTemplateResponse> get_commit_template(const RepoHandle& repo, const RepoRequest&) {
    // From any level; unset (exit 1) means no template, any other failure (a configuration Git
    // can't read) is no answer at all.
    std::optional<fs::path> configured;
    GitCall call(configured_template_args());
    call.accept = {0, 1};
    auto r = run_git(repo, std::move(call));
    if (!r) return std::move(r).error();
    if (r->exit_code == 0) configured = resolve_repo_relative_path(repo.path, r->out);
    auto managed = managed_template(repo);
    if (!managed) return std::move(managed).error();

    CommitTemplateResponse answer;
    answer.repo_id = repo.repo_id;
    if (!configured) return answer;
    // Compared component by component; whether the file exists plays no part.
    answer.managed = *configured == managed->file;
    answer.content = answer.managed ? read_managed(*managed) : read_configured(*configured);
    answer.path = configured->string();
    return answer;
}

Result<OkResponse> set_commit_template(const RepoHandle& repo, const CommitTemplateSetRequest& req) {
    auto managed = managed_template(repo);
    if (!managed) return std::move(managed).error();
    const bool save = req.content && !trim_unicode(*req.content).empty();
    const ProgramArg file = ProgramArg::made_here(managed->file.string());
    // Saved or removed only where Git then reads the repository's own value: another file that
    // sets the key after it is named instead, and neither the template nor the key changes.
    const OwnConfigChange change{"commit.template", save ? std::optional(file.str()) : std::nullopt};
    auto check = check_own_config(repo, std::span(&change, 1));
    if (!check) return std::move(check).error();
    if (!save) {
        // Only the repository's own key goes; the file stays for a later save. Clearing a setting
        // that is not there is no error; one Git refused is.
        if (auto r = run_git(repo, clear_setting_call(unset_template_args())); !r)
            return std::move(r).error();
        return OkResponse{repo.repo_id, true};
    }
    if (auto f = template_folder(*managed, repo.repo_id); !f) return std::move(f).error();
    // Exactly as sent, and whole: a reader never sees half a template.
    if (auto w = write_file_atomic(managed->file, *req.content); !w)
        return with_repo_id(git_error(ErrorCode::Io, w.error().text), repo.repo_id);
    if (auto r = run_git(repo, set_template_args(file)); !r) return std::move(r).error();
    if (auto done = confirm_own_config(repo, *check); !done) return std::move(done).error();
    return OkResponse{repo.repo_id, true};
}

}  // namespace lb
