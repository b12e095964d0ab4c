/*
 * Looks up two paths in the common Git folder and answers false only when both are reported as not
 * found, so a lookup that fails in another way still gives true.
 */
#include "src/git/history/stash_presence.h"

#include <system_error>

#include "src/git/process/git_folders.h"

namespace lb {

namespace fs = std::filesystem;

bool may_have_stash_entries(const fs::path& repo) {
    const auto folders = git_folders_of(repo);
    if (!folders) return true;
    std::error_code ec;
    // Another reference store keeps reflogs elsewhere.
    const auto reftable = fs::status(folders->common_dir / "reftable", ec);
    if (reftable.type() != fs::file_type::not_found) return true;
    const auto log = fs::status(folders->common_dir / "logs" / "refs" / "stash", ec);
    return log.type() != fs::file_type::not_found;
}

}  // namespace lb
