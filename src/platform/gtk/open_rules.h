#pragma once
// What the opener never hands to a default handler: a file whose opening would run it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace lb::gtk {

// Whether the file at `p` is a program, a launcher, a script or an archive that runs, judged as the
// desktop judges it (its content type from the name, case-insensitively, and from the first bytes)
// or by its execute bit. A folder is not.
bool opening_runs_code(const std::filesystem::path& p);

// For tests: what the opener hands each address to in place of the desktop's default handler (an
// empty function: the desktop's again). It answers the failure's text, or nothing.
void replace_uri_launcher(std::function<std::optional<std::string>(const std::string&)> launcher);

}  // namespace lb::gtk
