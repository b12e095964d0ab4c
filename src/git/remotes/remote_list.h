#pragma once
// The remote list as `git remote -v` prints it: "<name><TAB><url> (fetch|push)" per line.
#include <string_view>
#include <vector>

#include "records/answers_branches.h"

namespace lb {

// One record per remote name, ascending byte-wise by name. The kind follows the last space and the
// name ends at the first white space, so a URL (a local path, say) keeps its inner spaces. The last
// line of a kind wins. Never fails; lines of another shape are skipped.
std::vector<RemoteInfo> parse_remote_list(std::string_view out);

}  // namespace lb
