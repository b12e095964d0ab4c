// Request decoding: provisional entry points for every request record, so that command code links
// while the decoding engine is finished.
#include "records/decode.h"
#include "records/requests.h"

namespace lb {

const char* to_text(MergeToolMode v) {
    return v == MergeToolMode::custom ? "custom" : "git_mergetool";
}
const char* to_text(ResetMode v) {
    static const char* const t[] = {"soft", "mixed", "hard"};
    return t[static_cast<int>(v)];
}
const char* to_text(FlowKind v) {
    static const char* const t[] = {"feature", "release", "hotfix"};
    return t[static_cast<int>(v)];
}
const char* to_text(PullMode v) {
    static const char* const t[] = {"config", "merge", "rebase", "ff-only"};
    return t[static_cast<int>(v)];
}
const char* to_text(RefKind v) {
    static const char* const t[] = {"branch", "tag", "commit"};
    return t[static_cast<int>(v)];
}
const char* to_text(DiffSource v) {
    static const char* const t[] = {"unstaged", "staged", "commit"};
    return t[static_cast<int>(v)];
}
const char* to_text(DiffToolMode v) {
    return v == DiffToolMode::custom ? "custom" : "git_difftool";
}

template <class R>
std::optional<std::string> decode_argument(std::string_view, bool, std::string_view command,
                                           std::string_view key, R&) {
    std::string s = "invalid args `";
    s.append(key)
        .append("` for command `")
        .append(command)
        .append("`: request decoding is not available yet");
    return s;
}

#define LB_DECODE_INSTANCE(R)                                                                        \
    template std::optional<std::string> decode_argument<R>(std::string_view, bool, std::string_view, \
                                                           std::string_view, R&);
LB_DECODE_INSTANCE(RepoIdRequest)
LB_DECODE_INSTANCE(ActivateRepoRequest)
LB_DECODE_INSTANCE(CloseRepoRequest)
LB_DECODE_INSTANCE(RepoIdOnlyRequest)
LB_DECODE_INSTANCE(RepoRequest)
LB_DECODE_INSTANCE(RemoteListRequest)
LB_DECODE_INSTANCE(StashListRequest)
LB_DECODE_INSTANCE(TagListRequest)
LB_DECODE_INSTANCE(ComposerRepoRequest)
LB_DECODE_INSTANCE(WorktreeListRequest)
LB_DECODE_INSTANCE(SparseRequest)
LB_DECODE_INSTANCE(GitFlowRequest)
LB_DECODE_INSTANCE(SubmoduleListRequest)
LB_DECODE_INSTANCE(BackupListRequest)
LB_DECODE_INSTANCE(BisectResetRequest)
LB_DECODE_INSTANCE(WatcherRepoRequest)
LB_DECODE_INSTANCE(OpenRepoRequest)
LB_DECODE_INSTANCE(StageRequest)
LB_DECODE_INSTANCE(DiscardRequest)
LB_DECODE_INSTANCE(CommitRequest)
LB_DECODE_INSTANCE(DiffRequest)
LB_DECODE_INSTANCE(DiffFileRequest)
LB_DECODE_INSTANCE(ApplyLinesRequest)
LB_DECODE_INSTANCE(ShowCommitFilesRequest)
LB_DECODE_INSTANCE(DiffCommitFileRequest)
LB_DECODE_INSTANCE(CreatePatchRequest)
LB_DECODE_INSTANCE(ApplyPatchRequest)
LB_DECODE_INSTANCE(DiffBranchesRequest)
LB_DECODE_INSTANCE(SavePatchRequest)
LB_DECODE_INSTANCE(LogRequest)
LB_DECODE_INSTANCE(LogFileRequest)
LB_DECODE_INSTANCE(RepoFileRequest)
LB_DECODE_INSTANCE(RepoFileWriteRequest)
LB_DECODE_INSTANCE(RepoBlobRequest)
LB_DECODE_INSTANCE(SetIdentityRequest)
LB_DECODE_INSTANCE(ConfigGetRequest)
LB_DECODE_INSTANCE(InitRepoRequest)
LB_DECODE_INSTANCE(CloneRequest)
LB_DECODE_INSTANCE(BranchListRequest)
LB_DECODE_INSTANCE(BranchCreateRequest)
LB_DECODE_INSTANCE(CheckoutRequest)
LB_DECODE_INSTANCE(BranchRenameRequest)
LB_DECODE_INSTANCE(BranchDeleteRequest)
LB_DECODE_INSTANCE(CleanupCandidatesRequest)
LB_DECODE_INSTANCE(ResolveRefRequest)
LB_DECODE_INSTANCE(RemoteAddRequest)
LB_DECODE_INSTANCE(RemoteSetUrlRequest)
LB_DECODE_INSTANCE(RemoteRemoveRequest)
LB_DECODE_INSTANCE(FetchRequest)
LB_DECODE_INSTANCE(PullRequest)
LB_DECODE_INSTANCE(PushRequest)
LB_DECODE_INSTANCE(RemoteBranchDeleteRequest)
LB_DECODE_INSTANCE(TagCreateRequest)
LB_DECODE_INSTANCE(TagDeleteRequest)
LB_DECODE_INSTANCE(TagPushRequest)
LB_DECODE_INSTANCE(MergeRequest)
LB_DECODE_INSTANCE(MergeAbortRequest)
LB_DECODE_INSTANCE(CheckoutConflictSideRequest)
LB_DECODE_INSTANCE(OpenMergeToolRequest)
LB_DECODE_INSTANCE(ResetRequest)
LB_DECODE_INSTANCE(ShaRequest)
LB_DECODE_INSTANCE(StashIndexRequest)
LB_DECODE_INSTANCE(StashDropRequest)
LB_DECODE_INSTANCE(StashSaveRequest)
LB_DECODE_INSTANCE(RebaseRequest)
LB_DECODE_INSTANCE(RebaseTodoItem)
LB_DECODE_INSTANCE(RebaseInteractiveRequest)
LB_DECODE_INSTANCE(RebaseAbortRequest)
LB_DECODE_INSTANCE(OpenDiffToolRequest)
LB_DECODE_INSTANCE(ComposerPlanRequest)
LB_DECODE_INSTANCE(ComposerApplyRequest)
LB_DECODE_INSTANCE(ComposerRunRequest)
LB_DECODE_INSTANCE(WorktreeAddRequest)
LB_DECODE_INSTANCE(WorktreeRemoveRequest)
LB_DECODE_INSTANCE(WorktreeLockRequest)
LB_DECODE_INSTANCE(SparseSetRequest)
LB_DECODE_INSTANCE(SparseActionRequest)
LB_DECODE_INSTANCE(SubmodulePathRequest)
LB_DECODE_INSTANCE(SubmoduleAddRequest)
LB_DECODE_INSTANCE(SubmoduleRemoveRequest)
LB_DECODE_INSTANCE(GitFlowConfig)
LB_DECODE_INSTANCE(GitFlowInitRequest)
LB_DECODE_INSTANCE(GitFlowStartRequest)
LB_DECODE_INSTANCE(GitFlowFinishRequest)
LB_DECODE_INSTANCE(BlameRequest)
LB_DECODE_INSTANCE(BisectStartRequest)
LB_DECODE_INSTANCE(BisectRefRequest)
LB_DECODE_INSTANCE(ReflogRequest)
LB_DECODE_INSTANCE(SearchRequest)
LB_DECODE_INSTANCE(HookToggleRequest)
LB_DECODE_INSTANCE(HooksPathRequest)
LB_DECODE_INSTANCE(CommitTemplateSetRequest)
LB_DECODE_INSTANCE(PtySpawnRequest)
LB_DECODE_INSTANCE(PtyResizeRequest)
LB_DECODE_INSTANCE(PtyKillRequest)
LB_DECODE_INSTANCE(PtyWriteRequest)
LB_DECODE_INSTANCE(SSHTestRequest)
LB_DECODE_INSTANCE(SSHWriteTextFileRequest)
LB_DECODE_INSTANCE(SSHKeygenRequest)
LB_DECODE_INSTANCE(SSHHostConfigEntry)
LB_DECODE_INSTANCE(SSHWriteConfigRequest)
LB_DECODE_INSTANCE(SSHAgentAddRequest)
LB_DECODE_INSTANCE(CredentialAccountRequest)
LB_DECODE_INSTANCE(CredentialStoreRequest)
LB_DECODE_INSTANCE(CredentialHelperSetRequest)
LB_DECODE_INSTANCE(HttpFetchRequest)
LB_DECODE_INSTANCE(OAuthStartRequest)
LB_DECODE_INSTANCE(OAuthRefreshRequest)
LB_DECODE_INSTANCE(DeviceStartRequest)
LB_DECODE_INSTANCE(DeviceFinishRequest)
LB_DECODE_INSTANCE(BitbucketAuthorizeRequest)
LB_DECODE_INSTANCE(ProviderListReposRequest)
LB_DECODE_INSTANCE(TelemetryConfig)

}  // namespace lb
