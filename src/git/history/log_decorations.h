#pragma once
// Decorations of the history page. The page's log run prints full reference names
// (--decorate=full), so that a local branch is told apart from a remote-tracking branch by its
// name alone; the answer carries Git's short names. Only decorations that really may name a
// remote-tracking branch need the repository's remote names, so they are asked for only for
// pages that hold one.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "records/answers_commit.h"

namespace lb {

// Git's short form of a full reference name: without "refs/heads/", "refs/tags/" or
// "refs/remotes/" (the first that matches); any other name unchanged.
std::string_view short_ref_name(std::string_view full);

// Whether a decoration's type depends on the repository's remote names: a branch or remote
// branch whose name has a "/" that is neither its first nor its last character.
bool may_name_remote_branch(const RefDecoration& r);

// Turns the decorations of a page parsed from full names (with no remote names) into those of
// Git's short names: the names are shortened and typed by the short-name rules, except that a
// local branch (refs/heads/) is always a branch. When a decoration that is not a local branch may
// name a remote-tracking branch, `remote_names` is called once and, when it gives names, decides
// those decorations' types; it is not called otherwise.
void settle_full_decorations(std::vector<CommitInfo>& page,
                             const std::function<std::vector<std::string>()>& remote_names);

}  // namespace lb
