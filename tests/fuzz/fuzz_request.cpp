// The request decoder as a call reaches it: one JSON line of the headless program, its command
// looked up in the command table, and every argument that command's row states read as its type. A
// record that decodes is written back as JSON (the array form, members in declared order) and must
// decode to the same record again; one that does not gives an error that names its key and its
// command. A line whose "cmd" names a request record instead of a command decodes "req" as that
// record, so that records whose commands are not built yet are fuzzed too.
#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "records/argument_types.h"
#include "records/decode.h"
#include "records/requests.h"
#include "src/lib/command_table.h"
#include "tests/fuzz/fuzz_support.h"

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

// A request record back as JSON: the array of its members, in declared order (records/requests.h).
#define LB_DECLARE_RECORD_JSON(R, ...) json record_json(const R& r);
LB_REQUEST_RECORDS(LB_DECLARE_RECORD_JSON)
#undef LB_DECLARE_RECORD_JSON

// A decoded value back as JSON.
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
        return record_json(v);
    }
}

#define F(member, presence) a.push_back(to_json(r.member))
#define K(key, member, presence) a.push_back(to_json(r.member))
#define LB_DEFINE_RECORD_JSON(R, ...) \
    json record_json(const R& r) {    \
        json a = json::array();       \
        (__VA_ARGS__);                \
        return a;                     \
    }
LB_REQUEST_RECORDS(LB_DEFINE_RECORD_JSON)
#undef LB_DEFINE_RECORD_JSON
#undef K
#undef F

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

<<<<<<< HEAD
// Every type an argument is decoded as, by the name a command row states it with.
struct TypeRow {
=======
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
>>>>>>> http
    std::string_view name;
    RoundTrip check;
};

#define LB_RECORD_TYPE_ROW(R, ...) {argument_type<R>, &round_trip<R>},
const TypeRow kTypes[] = {
    {argument_type<std::string>, &round_trip<std::string>},
    {argument_type<bool>, &round_trip<bool>},
    {argument_type<std::uint8_t>, &round_trip<std::uint8_t>},
    {argument_type<std::uint32_t>, &round_trip<std::uint32_t>},
    {argument_type<std::uint64_t>, &round_trip<std::uint64_t>},
    {argument_type<std::vector<std::string>>, &round_trip<std::vector<std::string>>},
    {argument_type<RawJson>, &round_trip<RawJson>},
    {argument_type<std::optional<std::string>>, &round_trip<std::optional<std::string>>},
    {argument_type<std::optional<bool>>, &round_trip<std::optional<bool>>},
    LB_REQUEST_RECORDS(LB_RECORD_TYPE_ROW)};
#undef LB_RECORD_TYPE_ROW

RoundTrip round_trip_of(std::string_view type) {
    for (const auto& t : kTypes)
        if (t.name == type) return t.check;
    return nullptr;
}

// Every argument a row states must be of a type listed above.
void check_rows_state_known_types() {
    for (const auto& row : all_commands()) {
        for (const auto& a : arguments_of(row)) {
            if (round_trip_of(a.type) == nullptr) {
                std::fprintf(
                    stderr,
                    "tests/fuzz/fuzz_request.cpp: %.*s reads `%.*s` as %.*s, a type with no round trip\n",
                    static_cast<int>(row.name.size()), row.name.data(), static_cast<int>(a.key.size()),
                    a.key.data(), static_cast<int>(a.type.size()), a.type.data());
                std::abort();
            }
        }
    }
}

}  // namespace
}  // namespace lb::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lb::fuzz::check_rows_state_known_types();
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
        for (const auto& a : lb::arguments_of(*entry)) round_trip_of(a.type)(args, entry->name, a.key);
        return 0;
    }
    // A record's own name: plain types are read under their command's keys only.
    for (const auto& t : kTypes) {
        if (t.name == name && std::isupper(static_cast<unsigned char>(name[0]))) t.check(args, "cmd", "req");
    }
    return 0;
}
