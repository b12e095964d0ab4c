#pragma once
// Reference resolution: which reference texts a branch, tag or commit name may stand for.
#include <string>
#include <string_view>
#include <vector>

#include "records/requests.h"

namespace lb {

// The name rule of `git_resolve_ref` on the trimmed name: not empty, no leading "-", no "..", and
// for a commit hexadecimal digits only.
bool valid_resolve_name(RefKind kind, std::string_view name);

// "refs/heads/<name>" and then "refs/remotes/<remote>/<name>" per remote, in the remotes' order.
std::vector<std::string> remote_branch_candidates(std::string first, const std::vector<std::string>& remotes,
                                                  std::string_view name);

// The candidate texts for `kind`, tried in order.
std::vector<std::string> qualify_ref_name(RefKind kind, std::string_view name,
                                          const std::vector<std::string>& remotes);

}  // namespace lb
