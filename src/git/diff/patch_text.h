#pragma once
// Patch texts: what a line-staging patch may touch, and how a patch is kept lossless when it
// leaves the process as JSON text.
#include <string>
#include <string_view>
#include <vector>

#include "src/git/process/args.h"

namespace lb {

// "apply" arguments of line staging: to the index (optionally reversed), or reversed onto the
// work tree. Whitespace rules of the user's configuration are switched off, so that a CR at the
// end of a line of a CRLF file is applied as it is instead of being "fixed" away or refused.
GitArgs apply_lines_args(bool reverse, bool worktree);

// The names in the output of "apply --numstat -z": one per changed file. Git prints a rename or
// copy by its new name only (both names are read should it ever print the pair).
std::vector<std::string> apply_numstat_names(std::string_view out);

// Whether the output of "apply --summary" holds a rename or a copy. Git's numstat names such a
// section by its new name only, so its other name can only be seen here.
bool summary_renames_or_copies(std::string_view summary);

// One "diff --git" section of a patch and the names it carries (equal unless renamed or copied).
struct PatchSection {
    std::string_view text;
    std::string old_path;
    std::string new_path;
};
std::vector<PatchSection> split_patch_sections(std::string_view patch);

// A gitattributes line that marks exactly `path` (relative to the top of the work tree) as not
// diffable, so that `diff --binary` writes it as a binary patch: the name anchored with "/",
// glob characters escaped, the whole pattern C-quoted.
std::string binary_attribute_line(std::string_view path);

}  // namespace lb
