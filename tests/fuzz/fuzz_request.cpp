// The request decoder as a call reaches it: one JSON line of the headless program, its command
// looked up in the command table, and every argument that command decodes read as its record. A
// record that decodes is written back as JSON (the array form, members in declared order) and must
// decode to the same record again; one that does not gives an error that names its key and its
// command. A line whose "cmd" names a request record instead of a command decodes "req" as that
// record, so that records whose commands are not built yet are fuzzed too.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "records/decode.h"
#include "records/requests.h"
#include "src/lib/command_table.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/record_members.h"

namespace lb::fuzz {
namespace {

using json = nlohmann::json;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_map : std::false_type {};
template <class K, class V>
struct is_map<std::map<K, V>> : std::true_type {};

// A decoded value back as JSON: a record as the array of its members.
template <class T>
json to_json(const T& v) {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool>) {
        return v;
    } else if constexpr (std::is_enum_v<T>) {
        return to_text(v);
    } else if constexpr (std::is_integral_v<T>) {
        return static_cast<std::uint64_t>(v);
    } else if constexpr (std::is_same_v<T, RawJson>) {
        return json::parse(v.json);
    } else if constexpr (is_optional<T>::value) {
        return v ? to_json(*v) : json(nullptr);
    } else if constexpr (is_vector<T>::value) {
        json a = json::array();
        for (const auto& e : v) a.push_back(to_json(e));
        return a;
    } else if constexpr (is_map<T>::value) {
        json o = json::object();
        for (const auto& [k, e] : v) o[k] = to_json(e);
        return o;
    } else {
        json a = json::array();
        std::apply([&](const auto&... m) { (a.push_back(to_json(m)), ...); }, members(v));
        return a;
    }
}

template <class R>
void round_trip(std::string_view args, std::string_view command, std::string_view key) {
    R first{};
    if (auto e = decode_argument<R>(args, false, command, key, first)) {
        std::string prefix = "invalid args `";
        prefix.append(key).append("` for command `").append(command).append("`: ");
        check(e->rfind(prefix, 0) == 0 && e->size() > prefix.size(),
              "a decoding error names its key and command", *e);
        return;
    }
    // dump() throws on text that is not UTF-8: every decoded text must be.
    const std::string written = to_json(first).dump();
    json again_args = json::object();
    again_args[std::string(key)] = json::parse(written);
    R second{};
    const std::string again = again_args.dump();
    if (auto e = decode_argument<R>(again, false, command, key, second))
        fail("a decoded record written back does not decode", *e + "\n  " + again);
    const std::string rewritten = to_json(second).dump();
    check(rewritten == written, "a decoded record written back decodes to another record",
          written + "\n  " + rewritten);
    // A call that arrived as bytes never decodes.
    R third{};
    check(decode_argument<R>(args, true, command, key, third).has_value(), "a bytes payload decodes");
}

using RoundTrip = void (*)(std::string_view args, std::string_view command, std::string_view key);

struct Argument {
    std::string_view key;
    RoundTrip check;
};

struct CommandArguments {
    std::string_view command;
    std::vector<Argument> arguments;  // none: the command reads no argument
};

// What each command of the table decodes. A command added to the table without a row here stops
// the fuzzer at its start.
const std::vector<CommandArguments>& command_arguments() {
    static const std::vector<CommandArguments> rows = {
        {"app_distribution", {}},
        {"fs_delete_repo_file", {{"req", &round_trip<RepoFileRequest>}}},
        {"fs_read_repo_file", {{"req", &round_trip<RepoFileRequest>}}},
        {"fs_repo_paths_exist", {{"paths", &round_trip<std::vector<std::string>>}}},
        {"fs_scan_repos", {{"rootPath", &round_trip<std::string>}}},
        {"fs_write_repo_file", {{"req", &round_trip<RepoFileWriteRequest>}}},
        {"git_checkout_ours", {{"req", &round_trip<CheckoutConflictSideRequest>}}},
        {"git_checkout_theirs", {{"req", &round_trip<CheckoutConflictSideRequest>}}},
        {"git_cherry_pick", {{"req", &round_trip<ShaRequest>}}},
        {"git_conflicts", {{"req", &round_trip<RepoIdOnlyRequest>}}},
        {"git_merge", {{"req", &round_trip<MergeRequest>}}},
        {"git_merge_abort", {{"req", &round_trip<MergeAbortRequest>}}},
        {"git_merge_continue", {{"req", &round_trip<RepoIdOnlyRequest>}}},
        {"git_read_blob", {{"req", &round_trip<RepoBlobRequest>}}},
        {"git_reset", {{"req", &round_trip<ResetRequest>}}},
        {"git_revert", {{"req", &round_trip<ShaRequest>}}},
        {"repo_pr_templates", {{"req", &round_trip<RepoRequest>}}},
        {"set_close_to_background",
         {{"enabled", &round_trip<bool>},
          {"showLabel", &round_trip<std::string>},
          {"quitLabel", &round_trip<std::string>}}},
        {"set_menu_locale", {{"locale", &round_trip<std::string>}}},
        {"splash_finish", {}},
        {"splash_progress", {{"percent", &round_trip<std::uint8_t>}, {"message", &round_trip<std::string>}}},
        {"git_commit_template_get", {{"req", &round_trip<RepoRequest>}}},
        {"git_commit_template_set", {{"req", &round_trip<CommitTemplateSetRequest>}}},
        {"git_fetch", {{"req", &round_trip<FetchRequest>}}},
        {"git_gpg_list_keys", {}},
        {"git_gpg_set_signing_key",
         {{"repoId", &round_trip<std::string>},
          {"key", &round_trip<std::string>},
          {"enabled", &round_trip<bool>}}},
        {"git_lfs_env", {{"repoId", &round_trip<std::string>}}},
        {"git_lfs_install", {{"repoId", &round_trip<std::string>}}},
        {"git_lfs_ls_files", {{"repoId", &round_trip<std::string>}}},
        {"git_lfs_track", {{"repoId", &round_trip<std::string>}, {"pattern", &round_trip<std::string>}}},
        {"git_lfs_untrack", {{"repoId", &round_trip<std::string>}, {"pattern", &round_trip<std::string>}}},
        {"git_maintenance_run", {{"req", &round_trip<RepoRequest>}}},
        {"git_pull", {{"req", &round_trip<PullRequest>}}},
        {"git_push", {{"req", &round_trip<PushRequest>}}},
        {"git_rebase", {{"req", &round_trip<RebaseRequest>}}},
        {"git_rebase_abort", {{"req", &round_trip<RebaseAbortRequest>}}},
        {"git_rebase_interactive", {{"req", &round_trip<RebaseInteractiveRequest>}}},
        {"git_remote_branch_delete", {{"req", &round_trip<RemoteBranchDeleteRequest>}}},
        {"git_repo_hook_toggle", {{"req", &round_trip<HookToggleRequest>}}},
        {"git_repo_hooks", {{"req", &round_trip<RepoRequest>}}},
        {"git_repo_set_hooks_path", {{"req", &round_trip<HooksPathRequest>}}},
        {"git_search", {{"req", &round_trip<SearchRequest>}}},
        {"git_blame", {{"req", &round_trip<BlameRequest>}}},
        {"git_reflog", {{"req", &round_trip<ReflogRequest>}}},
        {"git_bisect_start", {{"req", &round_trip<BisectStartRequest>}}},
        {"git_bisect_good", {{"req", &round_trip<BisectRefRequest>}}},
        {"git_bisect_bad", {{"req", &round_trip<BisectRefRequest>}}},
        {"git_bisect_skip", {{"req", &round_trip<BisectResetRequest>}}},
        {"git_bisect_reset", {{"req", &round_trip<BisectResetRequest>}}},
        {"git_stash_apply", {{"req", &round_trip<StashIndexRequest>}}},
        {"git_stash_drop", {{"req", &round_trip<StashDropRequest>}}},
        {"git_stash_list", {{"req", &round_trip<StashListRequest>}}},
        {"git_stash_pop", {{"req", &round_trip<StashIndexRequest>}}},
        {"git_stash_save", {{"req", &round_trip<StashSaveRequest>}}},
        {"git_tag_push", {{"req", &round_trip<TagPushRequest>}}},
        {"biometric_available", {}},
        {"biometric_delete", {}},
        {"biometric_load", {{"reason", &round_trip<std::string>}}},
        {"biometric_store", {{"secret", &round_trip<std::string>}}},
        {"pty_kill", {{"req", &round_trip<PtyKillRequest>}}},
        {"pty_resize", {{"req", &round_trip<PtyResizeRequest>}}},
        {"pty_spawn", {{"req", &round_trip<PtySpawnRequest>}}},
        {"pty_write", {{"req", &round_trip<PtyWriteRequest>}}},
        {"watcher_start", {{"req", &round_trip<WatcherRepoRequest>}}},
        {"watcher_stop", {{"req", &round_trip<WatcherRepoRequest>}}},
        {"ssh_agent_add", {{"req", &round_trip<SSHAgentAddRequest>}}},
        {"ssh_detect_keys", {}},
        {"ssh_dir", {}},
        {"ssh_keygen", {{"req", &round_trip<SSHKeygenRequest>}}},
        {"ssh_read_text_file", {{"path", &round_trip<std::string>}}},
        {"ssh_test_connection", {{"req", &round_trip<SSHTestRequest>}}},
        {"ssh_write_config", {{"req", &round_trip<SSHWriteConfigRequest>}}},
        {"ssh_write_text_file", {{"req", &round_trip<SSHWriteTextFileRequest>}}},
        {"http_fetch", {{"req", &round_trip<HttpFetchRequest>}}},
        {"provider_list_repos", {{"req", &round_trip<ProviderListReposRequest>}}},
        {"credential_store", {{"req", &round_trip<CredentialStoreRequest>}}},
        {"credential_get", {{"req", &round_trip<CredentialAccountRequest>}}},
        {"credential_delete", {{"req", &round_trip<CredentialAccountRequest>}}},
        {"credential_exists", {{"req", &round_trip<CredentialAccountRequest>}}},
        {"git_credential_helper_set", {{"req", &round_trip<CredentialHelperSetRequest>}}},
        {"git_credential_helper_get", {}},
        {"oauth_cancel", {}},
        {"oauth_start", {{"req", &round_trip<OAuthStartRequest>}}},
        {"oauth_github_device_start", {{"req", &round_trip<DeviceStartRequest>}}},
        {"oauth_github_device_finish", {{"req", &round_trip<DeviceFinishRequest>}}},
        {"oauth_refresh", {{"req", &round_trip<OAuthRefreshRequest>}}},
        {"oauth_bitbucket_authorize", {{"req", &round_trip<BitbucketAuthorizeRequest>}}},
        {"oauth_atlassian_authorize", {{"req", &round_trip<BitbucketAuthorizeRequest>}}},
        {"git_apply_lines", {{"req", &round_trip<ApplyLinesRequest>}}},
        {"git_apply_patch", {{"req", &round_trip<ApplyPatchRequest>}}},
        {"git_backup_list", {{"req", &round_trip<BackupListRequest>}}},
        {"git_branch_cleanup_candidates", {{"req", &round_trip<CleanupCandidatesRequest>}}},
        {"git_branch_create", {{"req", &round_trip<BranchCreateRequest>}}},
        {"git_branch_delete", {{"req", &round_trip<BranchDeleteRequest>}}},
        {"git_branch_list", {{"req", &round_trip<BranchListRequest>}}},
        {"git_branch_rename", {{"req", &round_trip<BranchRenameRequest>}}},
        {"git_checkout", {{"req", &round_trip<CheckoutRequest>}}},
        {"git_clone", {{"req", &round_trip<CloneRequest>}}},
        {"git_commit", {{"req", &round_trip<CommitRequest>}}},
        {"git_config_get", {{"req", &round_trip<ConfigGetRequest>}}},
        {"git_create_patch", {{"req", &round_trip<CreatePatchRequest>}}},
        {"git_diff", {{"req", &round_trip<DiffRequest>}}},
        {"git_diff_branches", {{"req", &round_trip<DiffBranchesRequest>}}},
        {"git_diff_commit_file", {{"req", &round_trip<DiffCommitFileRequest>}}},
        {"git_diff_file", {{"req", &round_trip<DiffFileRequest>}}},
        {"git_discard", {{"req", &round_trip<DiscardRequest>}}},
        {"git_init", {{"req", &round_trip<InitRepoRequest>}}},
        {"git_log", {{"req", &round_trip<LogRequest>}}},
        {"git_log_file", {{"req", &round_trip<LogFileRequest>}}},
        {"git_remote_add", {{"req", &round_trip<RemoteAddRequest>}}},
        {"git_remote_list", {{"req", &round_trip<RemoteListRequest>}}},
        {"git_remote_remove", {{"req", &round_trip<RemoteRemoveRequest>}}},
        {"git_remote_set_url", {{"req", &round_trip<RemoteSetUrlRequest>}}},
        {"git_resolve_ref", {{"req", &round_trip<ResolveRefRequest>}}},
        {"git_set_identity", {{"req", &round_trip<SetIdentityRequest>}}},
        {"git_show_commit_files", {{"req", &round_trip<ShowCommitFilesRequest>}}},
        {"git_stage", {{"req", &round_trip<StageRequest>}}},
        {"git_status", {{"req", &round_trip<RepoIdRequest>}}},
        {"git_tag_create", {{"req", &round_trip<TagCreateRequest>}}},
        {"git_tag_delete", {{"req", &round_trip<TagDeleteRequest>}}},
        {"git_tag_list", {{"req", &round_trip<TagListRequest>}}},
        {"git_unstage", {{"req", &round_trip<StageRequest>}}},
        {"repo_activate", {{"req", &round_trip<ActivateRepoRequest>}}},
        {"repo_close", {{"req", &round_trip<CloseRepoRequest>}}},
        {"repo_open", {{"req", &round_trip<OpenRepoRequest>}}},
        {"save_patch_file", {{"req", &round_trip<SavePatchRequest>}}},
    };
    return rows;
}

struct RecordRow {
    std::string_view name;
    RoundTrip check;
};

const RecordRow kRecords[] = {
    {"RepoIdRequest", &round_trip<RepoIdRequest>},
    {"ActivateRepoRequest", &round_trip<ActivateRepoRequest>},
    {"CloseRepoRequest", &round_trip<CloseRepoRequest>},
    {"RepoIdOnlyRequest", &round_trip<RepoIdOnlyRequest>},
    {"RepoRequest", &round_trip<RepoRequest>},
    {"RemoteListRequest", &round_trip<RemoteListRequest>},
    {"StashListRequest", &round_trip<StashListRequest>},
    {"TagListRequest", &round_trip<TagListRequest>},
    {"ComposerRepoRequest", &round_trip<ComposerRepoRequest>},
    {"WorktreeListRequest", &round_trip<WorktreeListRequest>},
    {"SparseRequest", &round_trip<SparseRequest>},
    {"GitFlowRequest", &round_trip<GitFlowRequest>},
    {"SubmoduleListRequest", &round_trip<SubmoduleListRequest>},
    {"BackupListRequest", &round_trip<BackupListRequest>},
    {"BisectResetRequest", &round_trip<BisectResetRequest>},
    {"WatcherRepoRequest", &round_trip<WatcherRepoRequest>},
    {"OpenRepoRequest", &round_trip<OpenRepoRequest>},
    {"StageRequest", &round_trip<StageRequest>},
    {"DiscardRequest", &round_trip<DiscardRequest>},
    {"CommitRequest", &round_trip<CommitRequest>},
    {"DiffRequest", &round_trip<DiffRequest>},
    {"DiffFileRequest", &round_trip<DiffFileRequest>},
    {"ApplyLinesRequest", &round_trip<ApplyLinesRequest>},
    {"ShowCommitFilesRequest", &round_trip<ShowCommitFilesRequest>},
    {"DiffCommitFileRequest", &round_trip<DiffCommitFileRequest>},
    {"CreatePatchRequest", &round_trip<CreatePatchRequest>},
    {"ApplyPatchRequest", &round_trip<ApplyPatchRequest>},
    {"DiffBranchesRequest", &round_trip<DiffBranchesRequest>},
    {"SavePatchRequest", &round_trip<SavePatchRequest>},
    {"LogRequest", &round_trip<LogRequest>},
    {"LogFileRequest", &round_trip<LogFileRequest>},
    {"RepoFileRequest", &round_trip<RepoFileRequest>},
    {"RepoFileWriteRequest", &round_trip<RepoFileWriteRequest>},
    {"RepoBlobRequest", &round_trip<RepoBlobRequest>},
    {"SetIdentityRequest", &round_trip<SetIdentityRequest>},
    {"ConfigGetRequest", &round_trip<ConfigGetRequest>},
    {"InitRepoRequest", &round_trip<InitRepoRequest>},
    {"CloneRequest", &round_trip<CloneRequest>},
    {"BranchListRequest", &round_trip<BranchListRequest>},
    {"BranchCreateRequest", &round_trip<BranchCreateRequest>},
    {"CheckoutRequest", &round_trip<CheckoutRequest>},
    {"BranchRenameRequest", &round_trip<BranchRenameRequest>},
    {"BranchDeleteRequest", &round_trip<BranchDeleteRequest>},
    {"CleanupCandidatesRequest", &round_trip<CleanupCandidatesRequest>},
    {"ResolveRefRequest", &round_trip<ResolveRefRequest>},
    {"RemoteAddRequest", &round_trip<RemoteAddRequest>},
    {"RemoteSetUrlRequest", &round_trip<RemoteSetUrlRequest>},
    {"RemoteRemoveRequest", &round_trip<RemoteRemoveRequest>},
    {"FetchRequest", &round_trip<FetchRequest>},
    {"PullRequest", &round_trip<PullRequest>},
    {"PushRequest", &round_trip<PushRequest>},
    {"RemoteBranchDeleteRequest", &round_trip<RemoteBranchDeleteRequest>},
    {"TagCreateRequest", &round_trip<TagCreateRequest>},
    {"TagDeleteRequest", &round_trip<TagDeleteRequest>},
    {"TagPushRequest", &round_trip<TagPushRequest>},
    {"MergeRequest", &round_trip<MergeRequest>},
    {"MergeAbortRequest", &round_trip<MergeAbortRequest>},
    {"CheckoutConflictSideRequest", &round_trip<CheckoutConflictSideRequest>},
    {"OpenMergeToolRequest", &round_trip<OpenMergeToolRequest>},
    {"ResetRequest", &round_trip<ResetRequest>},
    {"ShaRequest", &round_trip<ShaRequest>},
    {"StashIndexRequest", &round_trip<StashIndexRequest>},
    {"StashDropRequest", &round_trip<StashDropRequest>},
    {"StashSaveRequest", &round_trip<StashSaveRequest>},
    {"RebaseRequest", &round_trip<RebaseRequest>},
    {"RebaseTodoItem", &round_trip<RebaseTodoItem>},
    {"RebaseInteractiveRequest", &round_trip<RebaseInteractiveRequest>},
    {"RebaseAbortRequest", &round_trip<RebaseAbortRequest>},
    {"OpenDiffToolRequest", &round_trip<OpenDiffToolRequest>},
    {"ComposerPlanRequest", &round_trip<ComposerPlanRequest>},
    {"ComposerApplyRequest", &round_trip<ComposerApplyRequest>},
    {"ComposerRunRequest", &round_trip<ComposerRunRequest>},
    {"WorktreeAddRequest", &round_trip<WorktreeAddRequest>},
    {"WorktreeRemoveRequest", &round_trip<WorktreeRemoveRequest>},
    {"WorktreeLockRequest", &round_trip<WorktreeLockRequest>},
    {"SparseSetRequest", &round_trip<SparseSetRequest>},
    {"SparseActionRequest", &round_trip<SparseActionRequest>},
    {"SubmodulePathRequest", &round_trip<SubmodulePathRequest>},
    {"SubmoduleAddRequest", &round_trip<SubmoduleAddRequest>},
    {"SubmoduleRemoveRequest", &round_trip<SubmoduleRemoveRequest>},
    {"GitFlowConfig", &round_trip<GitFlowConfig>},
    {"GitFlowInitRequest", &round_trip<GitFlowInitRequest>},
    {"GitFlowStartRequest", &round_trip<GitFlowStartRequest>},
    {"GitFlowFinishRequest", &round_trip<GitFlowFinishRequest>},
    {"BlameRequest", &round_trip<BlameRequest>},
    {"BisectStartRequest", &round_trip<BisectStartRequest>},
    {"BisectRefRequest", &round_trip<BisectRefRequest>},
    {"ReflogRequest", &round_trip<ReflogRequest>},
    {"SearchRequest", &round_trip<SearchRequest>},
    {"HookToggleRequest", &round_trip<HookToggleRequest>},
    {"HooksPathRequest", &round_trip<HooksPathRequest>},
    {"CommitTemplateSetRequest", &round_trip<CommitTemplateSetRequest>},
    {"PtySpawnRequest", &round_trip<PtySpawnRequest>},
    {"PtyResizeRequest", &round_trip<PtyResizeRequest>},
    {"PtyKillRequest", &round_trip<PtyKillRequest>},
    {"PtyWriteRequest", &round_trip<PtyWriteRequest>},
    {"SSHTestRequest", &round_trip<SSHTestRequest>},
    {"SSHWriteTextFileRequest", &round_trip<SSHWriteTextFileRequest>},
    {"SSHKeygenRequest", &round_trip<SSHKeygenRequest>},
    {"SSHHostConfigEntry", &round_trip<SSHHostConfigEntry>},
    {"SSHWriteConfigRequest", &round_trip<SSHWriteConfigRequest>},
    {"SSHAgentAddRequest", &round_trip<SSHAgentAddRequest>},
    {"CredentialAccountRequest", &round_trip<CredentialAccountRequest>},
    {"CredentialStoreRequest", &round_trip<CredentialStoreRequest>},
    {"CredentialHelperSetRequest", &round_trip<CredentialHelperSetRequest>},
    {"HttpFetchRequest", &round_trip<HttpFetchRequest>},
    {"OAuthStartRequest", &round_trip<OAuthStartRequest>},
    {"OAuthRefreshRequest", &round_trip<OAuthRefreshRequest>},
    {"DeviceStartRequest", &round_trip<DeviceStartRequest>},
    {"DeviceFinishRequest", &round_trip<DeviceFinishRequest>},
    {"BitbucketAuthorizeRequest", &round_trip<BitbucketAuthorizeRequest>},
    {"ProviderListReposRequest", &round_trip<ProviderListReposRequest>},
    {"TelemetryConfig", &round_trip<TelemetryConfig>},
};

void check_rows_cover_the_table() {
    for (const auto& entry : all_commands()) {
        const auto& rows = command_arguments();
        const bool listed =
            std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r.command == entry.name; });
        if (!listed) {
            std::fprintf(stderr,
                         "tests/fuzz/fuzz_request.cpp: add the arguments of %.*s to command_arguments()\n",
                         static_cast<int>(entry.name.size()), entry.name.data());
            std::abort();
        }
    }
    for (const auto& r : command_arguments())
        check(find_command(r.command) != nullptr, "a row of command_arguments() names no command", r.command);
}

}  // namespace
}  // namespace lb::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lb::fuzz::check_rows_cover_the_table();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lb::fuzz;
    // As the headless program reads a line.
    const auto msg = json::parse(as_text(data, size), nullptr, false);
    if (!msg.is_object()) return 0;
    const auto cmd = msg.find("cmd");
    if (cmd == msg.end() || !cmd->is_string()) return 0;
    const std::string& name = cmd->get_ref<const std::string&>();
    std::string args = "{}";
    if (auto it = msg.find("args"); it != msg.end()) args = it->dump();

    if (const auto* entry = lb::find_command(name)) {
        for (const auto& row : command_arguments()) {
            if (row.command != entry->name) continue;
            for (const auto& a : row.arguments) a.check(args, entry->name, a.key);
        }
        return 0;
    }
    for (const auto& r : kRecords) {
        if (r.name == name) r.check(args, "cmd", "req");
    }
    return 0;
}
