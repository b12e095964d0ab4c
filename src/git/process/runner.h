#pragma once
// Running Git for a command: a description of the run (GitCall) against a repository handle.
//
//   auto head = run_git(repo, {"rev-parse", "--verify", "-q", "HEAD"});
//   if (!head) return std::move(head).error();   // classified, carrying repo.repo_id
//
//   GitCall c{build_commit_args(req)};             // builders return GitArgs (args.h)
//   c.input = message;                             // standard input (absent: /dev/null)
//   c.accept = {0, 1};                             // exit codes that count as success
//   c.output = GitCall::Bytes;                     // stdout byte for byte (default: lossy UTF-8 text)
//   c.on_stdout = [&](std::string_view piece) {};  // stdout as it arrives, never held whole
//   c.time_limit = TimeLimit::Network;             // 300 s
//   c.env.emplace_back("GIT_INDEX_FILE", scratch); // after the fixed variables
//   c.config.emplace_back("core.attributesFile", path);   // this run's own configuration
//   c.repo_id_on_failure = false;                  // a failure the interface gets without the id
//
// A failed run comes back as the command error record (failure.h) with `repo_id` set, except
// where the call says otherwise, so every exception can be found by reading. A folder that is no
// registered repository (init, clone) runs through RepoHandle::folder and carries no id.
#include <chrono>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "records/result.h"
#include "src/git/process/args.h"
#include "src/git/process/repo_handle.h"
#include "src/git/process/run_error.h"

namespace lb {

enum class TimeLimit : std::uint8_t {
    Default,  // 120 s, none while the command holds the repository's queue exclusively
    Network,  // 300 s
    Fixed,    // `fixed_limit`, kept even while the command holds the repository's queue
    None,
};

struct GitCall {
    GitCall(GitArgs a) : args(std::move(a)) {}
    GitCall(std::initializer_list<Lit> lits) : args(lits) {}
    // A run with variables of its own (a scratch index) and, optionally, standard input.
    GitCall(GitArgs a, GitEnv e, std::optional<std::string> in = std::nullopt)
        : args(std::move(a)), input(std::move(in)), env(std::move(e)) {}

    enum Output : std::uint8_t { Text, Bytes };

    GitArgs args;
    // Bytes for standard input. A pathspec that goes on standard input (args.h) takes its place.
    std::optional<std::string> input;
    // As input, over bytes the caller holds for the whole run (a file's content: not copied).
    std::optional<std::string_view> input_view;
    GitEnv env;
    GitEnv config;
    std::vector<int> accept{0};
    Output output = Text;
    std::function<void(std::string_view)> on_stdout;
    TimeLimit time_limit = TimeLimit::Default;
    std::chrono::milliseconds fixed_limit = kDefaultGitTimeout;
    std::size_t max_output = kMaxGitOutput;
    std::stop_token cancel;
    bool repo_id_on_failure = true;
    // A Git extension's program (find_git_extension) run in Git's place, `args` then being its own
    // (no "lfs" before them); empty: Git.
    std::filesystem::path extension;
};

struct GitOutput {
    std::string out;  // text unless the call asked for bytes; empty when streamed
    std::string err;  // lossy UTF-8
    std::optional<int> exit_code;
};

Result<GitOutput> run_git(const RepoHandle& repo, GitCall call);

// The program of the Git extension `name` ("git-lfs"), where Git looks for it when asked for
// "git lfs": the folder of Git's own programs of a Git that comes with the application, then the
// search path its runs get. Nothing when it is not installed. It runs through GitCall::extension,
// never as a Git subcommand: where Git finds no program of that name it runs the repository's alias
// of the name, which may start any program.
std::optional<std::filesystem::path> find_git_extension(std::string_view name);

// A run started in a folder whose look approved folders for it (ApprovedGitFolders) names them to
// Git, GIT_DIR and GIT_WORK_TREE before the call's own variables, so that Git works there whatever
// the configuration's links lead to by then. The approval comes from the run's handle or, for the
// runs a call makes with the folder's path alone (RepoHandle::folder), from an ApprovedFoldersScope
// on the calling thread. A run in any other folder (a submodule's, a nested repository's) gets
// neither, nor one whose call names a Git folder of its own. Git clears both where it starts Git
// for another repository; a hook inherits them as it inherits GIT_DIR from Git anyway.
//
// approved_git_env gives those two variables for a run in the handle's folder, none elsewhere: for
// a Git started otherwise (the Git behind a user's tool).
GitEnv approved_git_env(const RepoHandle& repo);

class ApprovedFoldersScope {
  public:
    explicit ApprovedFoldersScope(std::shared_ptr<const ApprovedGitFolders> approved);
    ~ApprovedFoldersScope();
    ApprovedFoldersScope(const ApprovedFoldersScope&) = delete;
    ApprovedFoldersScope& operator=(const ApprovedFoldersScope&) = delete;

  private:
    std::shared_ptr<const ApprovedGitFolders> approved_;
    const ApprovedGitFolders* previous_;
};

// The time limit a run of `call` gets; none for no limit. A default run has 120 s, and none while
// its command holds the repository's queue exclusively (`queue_held`); a network run has 300 s and
// a fixed one its own limit, the queue held or not. run_git asks it with the calling thread's
// RepoLockScope.
std::optional<std::chrono::milliseconds> run_time_limit(const GitCall& call, bool queue_held);

// The bound of a run that waits on something outside this program: `normal`, unless the variable
// LARCHBOW_GIT_WAIT_LIMIT_MS names another whole number of milliseconds (set by tests, which must
// see a hang end within moments). Read on every call. Users of it: a search's log run, a scan's
// per-repository runs, and the stall time of a network transfer.
std::chrono::milliseconds git_wait_limit(std::chrono::milliseconds normal);

// The run's standard output trimmed of white space at both ends: a word of Git's ("true") or an id
// printed on a line of its own. Never a name: white space at its ends may belong to it.
Result<std::string> run_git_trimmed(const RepoHandle& repo, GitCall call);

// The run's standard output less the LF that ends it: a name, path or setting's value that Git
// prints on a line of its own, taken as written.
Result<std::string> run_git_line(const RepoHandle& repo, GitCall call);

// The run's standard output byte for byte (the call's output set to Bytes): listings of names that
// need not be UTF-8.
Result<std::string> run_git_bytes(const RepoHandle& repo, GitCall call);

// A -z listing read as it arrives: each NUL-ended field of standard output goes to `field` and is
// never held whole, a last one that Git leaves unended too. Nothing unfinished is handed on from a
// run that failed or that the call's `cancel` stopped.
Result<GitOutput> run_git_fields(const RepoHandle& repo, GitCall call,
                                 const std::function<void(std::string_view)>& field);

// The object id the run prints (rev-parse, write-tree, mktree, commit-tree, hash-object). Output
// that holds no id fails as "git <subcommand> printed no object id" (git_command_failed), with the
// repository's id as the run's own failures carry it.
Result<ObjectId> run_git_id(const RepoHandle& repo, GitCall call);

// As run_git_id, for a look-up whose exit code `missing` says that there is no such object
// (`rev-parse -q --verify` answers 1, quietly): then nothing. Every other failure is an error.
Result<std::optional<ObjectId>> run_git_lookup_id(const RepoHandle& repo, GitCall call, int missing);

// The other form of any of these reads, for a caller to whom a failed run only means "nothing to
// go on" (a fallback is chosen instead): the value, or nothing whatever the failure was.
//
//   auto remote = or_nothing(run_git_line(repo, std::move(get)));
template <class T>
std::optional<T> or_nothing(Result<T> r) {
    if (!r) return std::nullopt;
    return std::move(*r);
}

}  // namespace lb
