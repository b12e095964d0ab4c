#pragma once
// The request records of the command interface: one plain struct per record, fields in declared
// order, named as the JSON keys. Decoding lives in records/decode.h.
//
// Conventions:
//  - a required field is a plain member;
//  - an optional field (absent or null gives none) is a std::optional;
//  - a defaulted field carries its default as the member initializer (decoding leaves it untouched
//    when the key is absent);
//  - an object of text to text is a std::map (one value per name, names in byte order);
//  - an enumeration is an enum class whose enumerators are the JSON texts ("ff-only" is ff_only);
//  - a JSON key that is a C++ keyword gets a trailing underscore (`delete` is `delete_`), and the
//    one mixed-case key (`installId`) is spelled in snake_case.
// The comment above each record lists the commands that decode it (under the argument key `req`
// unless said otherwise).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lb {

// ---- Enumerations ---------------------------------------------------------------------------------

enum class MergeToolMode : std::uint8_t { git_mergetool, custom };
enum class ResetMode : std::uint8_t { soft, mixed, hard };
enum class FlowKind : std::uint8_t { feature, release, hotfix };
enum class PullMode : std::uint8_t { config, merge, rebase, ff_only };
enum class RefKind : std::uint8_t { branch, tag, commit };
enum class DiffSource : std::uint8_t { unstaged, staged, commit };
enum class DiffToolMode : std::uint8_t { git_difftool, custom };

// The JSON text of a variant ("ff-only" for PullMode::ff_only).
const char* to_text(MergeToolMode v);
const char* to_text(ResetMode v);
const char* to_text(FlowKind v);
const char* to_text(PullMode v);
const char* to_text(RefKind v);
const char* to_text(DiffSource v);
const char* to_text(DiffToolMode v);

// ---- Records of the single field repo_id ---------------------------------------------------------

// git_status
struct RepoIdRequest {
    std::string repo_id;
};
// repo_activate
struct ActivateRepoRequest {
    std::string repo_id;
};
// repo_close
struct CloseRepoRequest {
    std::string repo_id;
};
// git_merge_continue, git_conflicts
struct RepoIdOnlyRequest {
    std::string repo_id;
};
// git_repo_hooks, git_maintenance_run, git_commit_template_get, repo_pr_templates
struct RepoRequest {
    std::string repo_id;
};
// git_remote_list
struct RemoteListRequest {
    std::string repo_id;
};
// git_stash_list
struct StashListRequest {
    std::string repo_id;
};
// git_tag_list
struct TagListRequest {
    std::string repo_id;
};
// git_composer_begin, git_composer_pending
struct ComposerRepoRequest {
    std::string repo_id;
};
// git_worktree_list
struct WorktreeListRequest {
    std::string repo_id;
};
// git_sparse_checkout_status
struct SparseRequest {
    std::string repo_id;
};
// git_flow_status
struct GitFlowRequest {
    std::string repo_id;
};
// git_submodule_list
struct SubmoduleListRequest {
    std::string repo_id;
};
// git_backup_list
struct BackupListRequest {
    std::string repo_id;
};
// git_bisect_skip, git_bisect_reset
struct BisectResetRequest {
    std::string repo_id;
};
// watcher_start, watcher_stop
struct WatcherRepoRequest {
    std::string repo_id;
};

// ---- Repositories and working tree ----------------------------------------------------------------

// repo_open
struct OpenRepoRequest {
    std::string path;
};
// git_stage, git_unstage
struct StageRequest {
    std::string repo_id;
    std::vector<std::string> paths;
};
// git_discard
struct DiscardRequest {
    std::string repo_id;
    std::vector<std::string> paths;
    bool confirm = false;  // required
};
// git_commit
struct CommitRequest {
    std::string repo_id;
    std::string message;
    bool amend = false;
    bool no_verify = false;
    std::vector<std::string> co_authors;
};
// git_diff
struct DiffRequest {
    std::string repo_id;
    std::optional<bool> staged;
};
// git_diff_file
struct DiffFileRequest {
    std::string repo_id;
    std::string path;
    bool staged = false;
};
// git_apply_lines
struct ApplyLinesRequest {
    std::string repo_id;
    std::string path;
    std::string patch;
    bool reverse = false;
    bool worktree = false;
    bool confirm = false;
};
// git_show_commit_files
struct ShowCommitFilesRequest {
    std::string repo_id;
    std::string sha;
};
// git_diff_commit_file
struct DiffCommitFileRequest {
    std::string repo_id;
    std::string sha;
    std::string path;
};
// git_create_patch
struct CreatePatchRequest {
    std::string repo_id;
    bool staged = false;
};
// git_apply_patch
struct ApplyPatchRequest {
    std::string repo_id;
    std::string content;
    bool check_only = false;
};
// git_diff_branches
struct DiffBranchesRequest {
    std::string repo_id;
    std::string base;
    std::string head;
};
// save_patch_file
struct SavePatchRequest {
    std::string content;
    std::string file_name;
};
// git_log
struct LogRequest {
    std::string repo_id;
    std::optional<std::uint32_t> max_count;
    std::optional<std::uint32_t> skip;
    bool all_refs = true;
    std::vector<std::string> hidden_refs;
    std::vector<std::string> solo_refs;
};
// git_log_file
struct LogFileRequest {
    std::string repo_id;
    std::string path;
    std::optional<std::uint32_t> max_count;
};
// fs_read_repo_file, fs_delete_repo_file
struct RepoFileRequest {
    std::string repo_id;
    std::string path;
};
// fs_write_repo_file
struct RepoFileWriteRequest {
    std::string repo_id;
    std::string path;
    std::string content;
    std::optional<std::string> expected_sha;
};
// git_read_blob
struct RepoBlobRequest {
    std::string repo_id;
    std::string path;
    std::string revision;
};
// git_set_identity
struct SetIdentityRequest {
    std::string repo_id;
    std::string name;
    std::string email;
    std::optional<std::string> profile_id;
    std::optional<std::string> stale_name;
};
// git_config_get
struct ConfigGetRequest {
    std::string repo_id;
    std::string key;
};
// git_init
struct InitRepoRequest {
    std::string path;
    std::optional<std::string> initial_branch;
};
// git_clone
struct CloneRequest {
    std::string url;
    std::string dir;
    std::optional<std::uint32_t> shallow;
    std::optional<bool> single_branch;
};

// ---- Branches, tags and remotes --------------------------------------------------------------------

// git_branch_list
struct BranchListRequest {
    std::string repo_id;
    bool include_remotes = false;
};
// git_branch_create
struct BranchCreateRequest {
    std::string repo_id;
    std::string name;
    std::optional<std::string> start_point;
    bool checkout = false;
    bool force = false;
    bool confirm = false;
};
// git_checkout
struct CheckoutRequest {
    std::string repo_id;
    std::string ref;
    bool detach = false;
    bool force = false;
    bool confirm = false;
};
// git_branch_rename
struct BranchRenameRequest {
    std::string repo_id;
    std::string old_name;
    std::string new_name;
};
// git_branch_delete
struct BranchDeleteRequest {
    std::string repo_id;
    std::string name;
    bool confirm = false;  // required
    bool force = false;
};
// git_branch_cleanup_candidates
struct CleanupCandidatesRequest {
    std::string repo_id;
    std::string base;
};
// git_resolve_ref
struct ResolveRefRequest {
    std::string repo_id;
    RefKind kind = RefKind::branch;  // required
    std::string name;
};
// git_remote_add
struct RemoteAddRequest {
    std::string repo_id;
    std::string name;
    std::string url;
};
// git_remote_set_url
struct RemoteSetUrlRequest {
    std::string repo_id;
    std::string name;
    std::string url;
};
// git_remote_remove
struct RemoteRemoveRequest {
    std::string repo_id;
    std::string name;
};
// git_fetch
struct FetchRequest {
    std::string repo_id;
    std::optional<std::string> remote;
    bool prune = false;
};
// git_pull
struct PullRequest {
    std::string repo_id;
    std::optional<std::string> remote;
    std::optional<std::string> branch;
    PullMode mode = PullMode::config;
};
// git_push
struct PushRequest {
    std::string repo_id;
    std::optional<std::string> remote;
    std::optional<std::string> branch;
    bool force = false;
    bool set_upstream = false;
};
// git_remote_branch_delete
struct RemoteBranchDeleteRequest {
    std::string repo_id;
    std::string remote;
    std::string branch;
    bool confirm = false;  // required
};
// git_tag_create
struct TagCreateRequest {
    std::string repo_id;
    std::string name;
    std::optional<std::string> ref;
    std::optional<std::string> message;
    bool annotated = false;
};
// git_tag_delete
struct TagDeleteRequest {
    std::string repo_id;
    std::string name;
    bool confirm = false;  // required
};
// git_tag_push
struct TagPushRequest {
    std::string repo_id;
    std::string remote;
    std::string tag;
    bool delete_ = false;  // JSON key `delete`
    bool confirm = false;
};

// ---- Merge, rebase, stash and external tools -------------------------------------------------------

// git_merge
struct MergeRequest {
    std::string repo_id;
    std::string branch;
    bool no_ff = false;
    bool squash = false;
};
// git_merge_abort
struct MergeAbortRequest {
    std::string repo_id;
    bool confirm = false;  // required
};
// git_checkout_ours, git_checkout_theirs
struct CheckoutConflictSideRequest {
    std::string repo_id;
    std::string path;
    bool stage = true;
};
// git_open_merge_tool
struct OpenMergeToolRequest {
    std::string repo_id;
    std::string path;
    MergeToolMode mode = MergeToolMode::git_mergetool;  // required
    std::optional<std::string> custom_command;
};
// git_reset
struct ResetRequest {
    std::string repo_id;
    ResetMode mode = ResetMode::soft;  // required
    std::optional<std::string> target;
    bool confirm = false;  // required
};
// git_cherry_pick, git_revert
struct ShaRequest {
    std::string repo_id;
    std::string sha;
    bool confirm = false;  // required
};
// git_stash_pop, git_stash_apply
struct StashIndexRequest {
    std::string repo_id;
    std::uint32_t index = 0;  // required
    std::optional<std::string> sha;
};
// git_stash_drop
struct StashDropRequest {
    std::string repo_id;
    std::uint32_t index = 0;  // required
    std::string sha;
    bool confirm = false;  // required
};
// git_stash_save
struct StashSaveRequest {
    std::string repo_id;
    std::optional<std::string> message;
    bool include_untracked = false;
    bool staged_only = false;
    std::vector<std::string> paths;
};
// git_rebase
struct RebaseRequest {
    std::string repo_id;
    std::string onto;
    bool interactive = false;
};
// One element of RebaseInteractiveRequest::todo_list.
struct RebaseTodoItem {
    std::string action;
    std::string sha;
    std::optional<std::string> new_message;
};
// git_rebase_interactive
struct RebaseInteractiveRequest {
    std::string repo_id;
    std::string onto;
    std::vector<RebaseTodoItem> todo_list;
};
// git_rebase_abort
struct RebaseAbortRequest {
    std::string repo_id;
    bool confirm = false;
};
// git_open_diff_tool
struct OpenDiffToolRequest {
    std::string repo_id;
    std::string path;
    DiffSource source = DiffSource::unstaged;  // required
    std::optional<std::string> sha;
    DiffToolMode mode = DiffToolMode::git_difftool;  // required
    std::optional<std::string> custom_command;
};

// ---- History composer ------------------------------------------------------------------------------

// git_composer_plan_trees
struct ComposerPlanRequest {
    std::string repo_id;
    std::string run_id;
    std::vector<std::vector<std::string>> cards;
};
// git_composer_apply_card
struct ComposerApplyRequest {
    std::string repo_id;
    std::string run_id;
    std::uint32_t k = 0;  // required
    std::string expected_head;
    std::string expected_pre_tree;
    std::string tree;
    std::string message;
};
// git_composer_discard, git_composer_finish, git_composer_keep, git_composer_restore
struct ComposerRunRequest {
    std::string repo_id;
    std::string run_id;
};

// ---- Worktrees, submodules, sparse checkout and Git Flow -------------------------------------------

// git_worktree_add
struct WorktreeAddRequest {
    std::string repo_id;
    std::string path;
    std::optional<std::string> branch;
};
// git_worktree_remove
struct WorktreeRemoveRequest {
    std::string repo_id;
    std::string path;
    bool force = false;
    bool confirm = false;  // required
};
// git_worktree_lock
struct WorktreeLockRequest {
    std::string repo_id;
    std::string path;
    bool lock = false;  // required
    std::optional<std::string> reason;
};
// git_sparse_checkout_set
struct SparseSetRequest {
    std::string repo_id;
    std::vector<std::string> paths;
};
// git_sparse_checkout_action
struct SparseActionRequest {
    std::string repo_id;
    std::string action;
};
// git_submodule_init, git_submodule_update, git_submodule_sync
struct SubmodulePathRequest {
    std::string repo_id;
    std::optional<std::string> path;
};
// git_submodule_add
struct SubmoduleAddRequest {
    std::string repo_id;
    std::string url;
    std::string path;
    std::optional<std::string> branch;
};
// git_submodule_remove
struct SubmoduleRemoveRequest {
    std::string repo_id;
    std::string path;
    bool confirm = false;  // required
};
// The Git Flow settings: `config` of GitFlowInitRequest, and also part of the git_flow_status
// answer. Every field is required when decoded.
struct GitFlowConfig {
    std::string master;
    std::string develop;
    std::string feature;
    std::string release;
    std::string hotfix;
    std::string version_tag;
};
// git_flow_init
struct GitFlowInitRequest {
    std::string repo_id;
    GitFlowConfig config;
};
// git_flow_start
struct GitFlowStartRequest {
    std::string repo_id;
    FlowKind kind = FlowKind::feature;  // required
    std::string name;
};
// git_flow_finish
struct GitFlowFinishRequest {
    std::string repo_id;
    FlowKind kind = FlowKind::feature;  // required
    std::string name;
    bool delete_branch = true;
    bool rebase = false;
    std::optional<std::string> tag_message;
};

// ---- History tools and repository settings --------------------------------------------------------

// git_blame
struct BlameRequest {
    std::string repo_id;
    std::string path;
    std::optional<std::string> git_ref;
};
// git_bisect_start
struct BisectStartRequest {
    std::string repo_id;
    std::optional<std::string> bad;
    std::optional<std::string> good;
};
// git_bisect_good, git_bisect_bad
struct BisectRefRequest {
    std::string repo_id;
    std::optional<std::string> git_ref;
};
// git_reflog
struct ReflogRequest {
    std::string repo_id;
    std::optional<std::uint32_t> max_count;
};
// git_search
struct SearchRequest {
    std::string repo_id;
    std::string query;
    std::optional<std::string> search_type;
    std::optional<std::uint32_t> max_count;
    std::optional<std::string> after;
    std::optional<std::string> before;
};
// git_repo_hook_toggle
struct HookToggleRequest {
    std::string repo_id;
    std::string name;
    bool enable = false;  // required
};
// git_repo_set_hooks_path
struct HooksPathRequest {
    std::string repo_id;
    std::optional<std::string> path;
};
// git_commit_template_set
struct CommitTemplateSetRequest {
    std::string repo_id;
    std::optional<std::string> content;
};

// ---- Terminal, SSH, credentials and HTTP fetch ----------------------------------------------------

// pty_spawn
struct PtySpawnRequest {
    std::string repo_id;
    std::optional<std::string> shell;
    std::optional<std::uint16_t> cols;
    std::optional<std::uint16_t> rows;
};
// pty_resize
struct PtyResizeRequest {
    std::string session_id;
    std::uint16_t cols = 0;  // required
    std::uint16_t rows = 0;  // required
};
// pty_kill
struct PtyKillRequest {
    std::string session_id;
};
// pty_write
struct PtyWriteRequest {
    std::string session_id;
    std::string data_base64;
};
// ssh_test_connection
struct SSHTestRequest {
    std::optional<std::string> host;
    std::optional<std::string> key_path;
    std::optional<std::string> remote_url;
};
// ssh_write_text_file
struct SSHWriteTextFileRequest {
    std::string path;
    std::string contents;
    std::optional<std::uint32_t> mode;
};
// ssh_keygen
struct SSHKeygenRequest {
    std::string key_type;
    std::string email;
    std::optional<std::string> passphrase;  // secret
    std::optional<std::string> filename;
};
// One element of SSHWriteConfigRequest::hosts.
struct SSHHostConfigEntry {
    std::string host;
    std::string identity_file;
    bool identities_only = false;
    std::optional<std::string> user;
};
// ssh_write_config
struct SSHWriteConfigRequest {
    std::string profile_id;
    std::vector<SSHHostConfigEntry> hosts;
};
// ssh_agent_add
struct SSHAgentAddRequest {
    std::string key_path;
    std::optional<std::string> passphrase;  // secret
};
// credential_get, credential_delete, credential_exists
struct CredentialAccountRequest {
    std::string account_id;
};
// credential_store
struct CredentialStoreRequest {
    std::string account_id;
    std::string token;  // secret
};
// git_credential_helper_set
struct CredentialHelperSetRequest {
    std::string helper;
};
// http_fetch
struct HttpFetchRequest {
    std::string url;
    std::optional<std::string> method;
    std::optional<std::map<std::string, std::string>> headers;
    std::optional<std::string> body;
    std::optional<std::uint64_t> timeout_ms;
};

// ---- Sign-in, providers and telemetry --------------------------------------------------------------

// oauth_start
struct OAuthStartRequest {
    std::string platform;
    std::string client_id;
    std::string client_secret;  // secret
    std::optional<std::string> base_url;
    bool relay = false;
};
// oauth_refresh
struct OAuthRefreshRequest {
    std::string platform;
    std::string client_id;
    std::string client_secret;  // secret
    std::string refresh_token;  // secret
    std::optional<std::string> base_url;
    bool relay = false;
};
// oauth_github_device_start
struct DeviceStartRequest {
    std::string client_id;
};
// oauth_github_device_finish
struct DeviceFinishRequest {
    std::string client_id;
    std::string device_code;
    std::uint64_t interval = 0;    // required
    std::uint64_t expires_in = 0;  // required
};
// oauth_bitbucket_authorize, oauth_atlassian_authorize
struct BitbucketAuthorizeRequest {
    std::string client_id;
};
// provider_list_repos
struct ProviderListReposRequest {
    std::string platform;
    std::string token;  // secret
    std::optional<std::string> api_url;
    std::uint32_t per_page = 30;
    std::optional<std::uint32_t> max_repos;
    std::optional<std::string> username;
};
// telemetry_configure, under the argument key `config`
struct TelemetryConfig {
    bool enabled = false;    // required
    std::string install_id;  // JSON key `installId`
    std::string language;
    std::string screen;
};

}  // namespace lb
