#pragma once
// Folders for files this program hands to other programs of the same user (a diff tool's two
// versions), kept where no other user can read them or plant anything.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "records/result.h"

namespace lb {

// The folder `name` under $XDG_RUNTIME_DIR when that is set to an absolute path, else
// "<temporary folder>/<name>-<uid>". Made (mode 0700) when missing. Refused with a text when it is
// a link, not a folder, owned by another user or open to anyone else: in a shared temporary folder
// another user may have made it first.
TextResult<std::filesystem::path> private_temp_root(std::string_view name);

// The folder "<temporary folder>/<name>-<uid>", always in the temporary folder (for files larger
// than a runtime folder is meant to hold), checked as above; made when missing and `create`, else
// nothing when missing.
TextResult<std::optional<std::filesystem::path>> private_folder_in_temp(std::string_view name, bool create);

// Removes each entry of `root` last modified more than `max_age` before `now` (exactly `max_age`
// stays, and so does an entry dated after `now`), with everything inside it. A link is removed
// itself, never followed; a failure leaves the entry.
void prune_entries_older_than(const std::filesystem::path& root, std::chrono::nanoseconds max_age,
                              std::chrono::system_clock::time_point now);

// A new folder "<root>/<prefix>" and six random letters or digits, mode 0700.
TextResult<std::filesystem::path> make_unique_folder(const std::filesystem::path& root, std::string_view prefix);

// Creates `path` (which must not exist yet, and is not followed if it is a link) with mode 0600;
// the descriptor, or the system's error text.
TextResult<int> create_private_file(const std::filesystem::path& path);

}  // namespace lb
