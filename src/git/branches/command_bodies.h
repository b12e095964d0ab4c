#pragma once
// The command bodies of branches, tags, remotes and reference resolution; branch_commands() lists
// them for the command table.
#include <filesystem>
#include <string_view>

#include "records/answers_branches.h"
#include "records/error.h"
#include "records/result.h"
#include "src/lib/command.h"
#include "src/lib/invocation.h"

namespace lb {

void git_branch_list(Invocation&& inv);
void git_branch_create(Invocation&& inv);
void git_checkout(Invocation&& inv);
void git_branch_cleanup_candidates(Invocation&& inv);
void git_branch_rename(Invocation&& inv);
void git_branch_delete(Invocation&& inv);
void git_tag_list(Invocation&& inv);
void git_tag_create(Invocation&& inv);
void git_tag_delete(Invocation&& inv);
void git_resolve_ref(Invocation&& inv);
void git_remote_list(Invocation&& inv);
void git_remote_add(Invocation&& inv);
void git_remote_remove(Invocation&& inv);
void git_remote_set_url(Invocation&& inv);

// `git remote -v` in `folder`, parsed.
Result<RemoteListResponse> list_remotes(const std::filesystem::path& folder, std::string_view repo_id);

}  // namespace lb
