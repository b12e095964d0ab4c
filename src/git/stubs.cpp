// Temporary: lets the tree link while the Git layer is being written.
#include "src/git/executor.h"
#include "src/git/failure.h"
#include "src/git/guard.h"
#include "src/git/parsers.h"
#include "src/git/queue.h"
#include "src/git/repo.h"

namespace lb {
namespace {
// Fixed answers for the Git layer's functions, so that callers link and get a definite result
// without a Git process being started. The functions that would run Git hand back the error built
// here; the checked ones pass it through classify_git_failure, then add the repository's id.
// Parsers mostly answer with empty values, and the argument and path checks accept what they are
// given. Looking up or resolving a repository fails with RepoNotFound, whatever was registered
// before. The manager's mutex is really taken, though: RepoManager::lock() acquires it and the
// Locked it returns holds it.
GitExecError not_yet() {
    GitExecError e;
    e.kind = GitExecError::Kind::Other;
    e.message = "git layer not built yet";
    return e;
}
}  // namespace
GitExecutable resolve_git_executable() {
    return {"git", GitSource::Path};
}
const GitExecutable& git_executable() {
    // A function-local static: the first call resolves the executable, later ones reuse it, and
    // C++ makes that first initialisation safe between threads. The returned reference stays valid
    // until static objects are destroyed at exit.
    static GitExecutable g = resolve_git_executable();
    return g;
}
std::vector<std::filesystem::path> app_git_candidates(const std::filesystem::path&) {
    return {};
}
std::optional<std::filesystem::path> app_git_root(const std::filesystem::path&) {
    return {};
}
std::vector<std::pair<std::string, std::string>> app_git_env(const std::filesystem::path&, GitSource,
                                                             const char*) {
    return {};
}
GitRunOptions default_git_options() {
    return {};
}
GitRunOptions network_git_options() {
    return {};
}
std::string_view git_subcommand(const std::vector<std::string>&) {
    return {};
}
ExecResult<GitRawOutput> spawn_git(const std::filesystem::path&, const std::vector<std::string>&,
                                   const GitRunOptions&) {
    // The error converts to a failed ExecResult, so a caller takes its failure path and never sees
    // output that looks like an empty but successful run.
    return not_yet();
}
ExecResult<GitOutput> run_git(const std::filesystem::path&, const std::vector<std::string>&,
                              const GitRunOptions&) {
    return not_yet();
}
ExecResult<GitOutput> run_git_output(const std::filesystem::path&, const std::vector<std::string>&) {
    return not_yet();
}
ExecResult<GitOutput> run_git_with_env(const std::filesystem::path&, const std::vector<std::string>&,
                                       GitEnv) {
    return not_yet();
}
ExecResult<GitOutput> run_git_allow_exit_one(const std::filesystem::path&, const std::vector<std::string>&) {
    return not_yet();
}
ExecResult<GitRawOutput> run_git_bytes(const std::filesystem::path&, const std::vector<std::string>&, GitEnv,
                                       std::optional<std::string>) {
    return not_yet();
}
GitCommandError classify_git_failure(GitExecError e) {
    // Only the message is carried over; the kind is dropped, so a caller of the checked runs sees
    // GitCommandFailed with "git layer not built yet".
    return git_error(ErrorCode::GitCommandFailed, e.message);
}
ErrorCode classify_git_stderr(std::string_view) {
    return ErrorCode::GitCommandFailed;
}
Result<GitOutput> run_git_checked(const std::filesystem::path&, const std::vector<std::string>&,
                                  std::string_view id) {
    // The classified error has no repository id of its own; with_repo_id adds the caller's, as the
    // checked runs below do too.
    return with_repo_id(classify_git_failure(not_yet()), id);
}
Result<GitOutput> run_git_checked(const std::filesystem::path&, const std::vector<std::string>&,
                                  std::string_view id, const GitRunOptions&) {
    return with_repo_id(classify_git_failure(not_yet()), id);
}
Result<GitRawOutput> run_git_checked_bytes(const std::filesystem::path&, const std::vector<std::string>&,
                                           std::string_view id, const GitRunOptions&) {
    return with_repo_id(classify_git_failure(not_yet()), id);
}
Result<void> add_paths(const std::filesystem::path&, const std::vector<std::string>&, std::string_view id) {
    return with_repo_id(classify_git_failure(not_yet()), id);
}
Result<void> reject_dash_prefixed(std::string_view, std::string_view) {
    return {};
}
Result<std::string> require_non_empty(std::string_view v, std::string_view) {
    return std::string(v);
}
Result<std::string> require_arg(std::string_view v, std::string_view) {
    return std::string(v);
}
Result<void> check_repo_path(const std::filesystem::path&) {
    // An empty Result<void> is success, so the caller goes on to its next step.
    return {};
}
Result<std::string> validate_repo_path(const std::filesystem::path&, std::string_view r) {
    return std::string(r);
}
Result<std::vector<std::string>> validate_repo_paths(const std::filesystem::path&,
                                                     const std::vector<std::string>& r) {
    return r;
}
std::optional<std::filesystem::path> canonical_existing_ancestor(const std::filesystem::path&) {
    return {};
}
// Arguments and options stay as the caller built them: the paths are neither appended nor set up
// as input.
void pathspec_from_stdin(std::vector<std::string>&, GitRunOptions&, const std::vector<std::string>&) {}
std::string nul_separated(const std::vector<std::string>&) {
    return {};
}
std::vector<std::string> build_log_args(std::uint32_t, std::uint32_t, bool) {
    return {};
}
std::vector<std::string> stash_list_args() {
    return {};
}
std::vector<CommitInfo> parse_log_records(std::string_view, std::span<const std::string>) {
    return {};
}
CommitInfo parse_log_record(std::string_view, std::span<const std::string>) {
    return {};
}
std::vector<RefDecoration> parse_ref_decorations(std::string_view, std::span<const std::string>) {
    return {};
}
std::vector<StashEntry> parse_stash_records(std::string_view) {
    return {};
}
std::optional<StashEntry> parse_stash_record(std::string_view) {
    return {};
}
std::string_view status_letter(std::string_view) {
    return "M";
}
FileStatus new_parsed_path_entry(std::string p, std::optional<std::string> o, char, bool s) {
    // The status letter passed in is not looked at: a path given with 'D' still comes back as "M".
    // The two paths are moved into the entry, and the staged flag is kept as given.
    return {std::move(p), std::move(o), "M", s};
}
std::vector<std::string_view> split_fields(std::string_view t, char) {
    // One field holding the whole text, so "a/b" split at '/' gives just "a/b", and an empty text
    // gives one empty field, not none. The field is a view into the caller's text, which must
    // outlive it.
    return {t};
}
std::vector<std::string_view> split_fields(std::string_view t, std::string_view) {
    return {t};
}
std::vector<std::string> collect_trimmed_lines(std::string_view) {
    return {};
}
std::string_view trim_unicode(std::string_view s) {
    // The same view comes back, blanks included, and still points into the caller's text.
    return s;
}
bool is_unicode_space(char32_t) {
    return false;
}
std::int64_t parse_decimal(std::string_view) {
    return 0;
}
std::int64_t seconds_to_millis(std::int64_t s) {
    return s;
}
void RepoLock::Guard::release() {}
RepoLock::Guard RepoLock::acquire() {
    // The guard is handed out at once, without waiting for an earlier one, and held() answers
    // false even while it lives.
    return Guard(this);
}
std::optional<RepoLock::Guard> RepoLock::acquire(std::stop_token) {
    // The stop token is not consulted: the optional holds a guard even when a stop was already
    // requested.
    return Guard(this);
}
bool RepoLock::held() const {
    return false;
}
std::size_t RepoLock::waiting() const {
    return 0;
}
RepoLockScope::RepoLockScope() : previous_(false) {}
RepoLockScope::~RepoLockScope() {}
bool RepoLockScope::active() {
    return false;
}
void wait_for_repo_queue(RepoLock&) {}
std::optional<QueueRule> queue_rule(std::string_view) {
    return {};
}
std::string encode(const RepoInfo&) {
    return "{}";
}
// The lock arrives already held and is moved in, so ownership of the mutex passes to this object.
// Only pointers to the manager and its registry are kept; the manager must outlive it.
RepoManager::Locked::Locked(RepoManager& m, std::unique_lock<std::mutex> l)
    : manager_(&m), lock_(std::move(l)), reg_(&m.registry_), uncaught_(0) {}
// Nothing to do by hand: destroying the lock_ member is what releases the mutex.
RepoManager::Locked::~Locked() {}
Expected<RepoManager::Locked, GitCommandError> RepoManager::lock() {
    // Blocks until the mutex is free. It is a std::mutex, not a recursive one, so a thread that
    // still has a Locked must not call this again.
    return Locked(*this, std::unique_lock(mutex_));
}
bool RepoManager::poisoned() const {
    return false;
}
std::string new_repo_id() {
    return "00000000-0000-4000-8000-000000000000";
}
Result<std::filesystem::path> canonical_repo_path(const std::filesystem::path& p) {
    return p;
}
RepoInfo register_repo(RepoRegistry&, std::filesystem::path) {
    // The registry is left untouched and the answer is a default RepoInfo, which fits lookup_repo
    // finding no entry afterwards.
    return {};
}
Result<void> unregister_repo(RepoRegistry&, std::string_view) {
    return {};
}
Result<const RepoEntry*> lookup_repo(const RepoRegistry&, std::string_view id) {
    // The id appears twice in the failure: in the text ("unknown repo_id: abc" for "abc") and as
    // the error's repository id.
    return with_repo_id(git_error(ErrorCode::RepoNotFound, "unknown repo_id: " + std::string(id)), id);
}
Result<RepoInfo> repo_info_by_id(const RepoRegistry&, std::string_view) {
    // Succeeds with a default record for any id, unlike lookup_repo, which fails for the same one.
    return RepoInfo{};
}
RepoInfo repo_info_for(std::string id, const std::filesystem::path&) {
    return RepoInfo{std::move(id), {}, {}, {}, false};
}
Result<RepoHandle> resolve_repo(RepoManager&, std::string_view id) {
    return with_repo_id(git_error(ErrorCode::RepoNotFound, "unknown repo_id: " + std::string(id)), id);
}
Result<RepoHandle> resolve_repo(App&, std::string_view id) {
    return with_repo_id(git_error(ErrorCode::RepoNotFound, "unknown repo_id: " + std::string(id)), id);
}
Result<GitOutput> run_git_checked(const RepoHandle& h, const std::vector<std::string>& a) {
    // The handle is unpacked into its path and id, so both forms share one failure path; the
    // overload below does the same with the options passed along.
    return run_git_checked(h.path, a, h.repo_id);
}
Result<GitOutput> run_git_checked(const RepoHandle& h, const std::vector<std::string>& a,
                                  const GitRunOptions& o) {
    return run_git_checked(h.path, a, h.repo_id, o);
}
}  // namespace lb
