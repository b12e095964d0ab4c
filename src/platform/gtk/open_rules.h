#pragma once
// What the opener never hands to a default handler: a file whose opening would run it.
#include <filesystem>

namespace lb::gtk {

// Whether the file at `p` is a program, a launcher, a script or an archive that runs, judged as the
// desktop judges it (its content type from the name, case-insensitively, and from the first bytes)
// or by its execute bit. A folder is not.
bool opening_runs_code(const std::filesystem::path& p);

}  // namespace lb::gtk
