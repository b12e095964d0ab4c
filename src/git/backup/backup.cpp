// Backup references and snapshots: the Git-running half.
#include "src/git/backup/backup.h"

namespace lb {

namespace {

GitCommandError not_ready() {
    return git_error(ErrorCode::Io, "git runner not available");
}

}  // namespace

BackupResult<std::string> run_guard_git(const std::filesystem::path&, std::span<const std::string>,
                                        std::span<const GitEnvPair>, std::optional<std::string_view>) {
    return not_ready();
}

BackupResult<std::string> write_backup_ref(const std::filesystem::path&, std::string_view, std::string_view) {
    return not_ready();
}

BackupResult<std::string> pin_backup_ref(const std::filesystem::path& folder, std::string_view commit,
                                         std::string_view op) {
    auto r = write_backup_ref(folder, commit, op);
    if (!r) return backup_failed_error(op, std::move(r).error());
    return r;
}

BackupResult<BackupSnapshotOutcome> create_backup_snapshot(const std::filesystem::path&, std::string_view,
                                                           std::optional<std::span<const std::string>>,
                                                           std::optional<std::string_view>) {
    return not_ready();
}

BackupResult<std::optional<std::string>> take_safety_backup(
    const std::filesystem::path& folder, std::string_view op,
    std::optional<std::span<const std::string>> paths) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return std::optional<std::string>();
    auto r = create_backup_snapshot(folder, op, paths);
    if (!r) return backup_failed_error(op, std::move(r).error());
    return std::move(r->ref_name);
}

}  // namespace lb
