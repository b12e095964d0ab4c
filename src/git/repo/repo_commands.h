#pragma once
// The command bodies of the repository area, joined into the command table by repo_commands().
#include <string>
#include <vector>

#include "src/lib/invocation.h"

namespace lb {

void repo_open(Invocation&& inv);
void repo_activate(Invocation&& inv);
void repo_close(Invocation&& inv);
void git_status(Invocation&& inv);
void git_stage(Invocation&& inv);
void git_unstage(Invocation&& inv);
void git_discard(Invocation&& inv);
void git_set_identity(Invocation&& inv);
void git_config_get(Invocation&& inv);
void git_init(Invocation&& inv);
void git_clone(Invocation&& inv);

// "status --porcelain=v2 -z --branch --no-ahead-behind --untracked-files=all": the status run of
// git_status and of git_discard.
const std::vector<std::string>& status_args();

}  // namespace lb
