#pragma once
// Which shells a terminal session can run, which to try and how to start one. The list is built
// anew for every session; nothing is cached.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/events.h"
#include "records/result.h"
#include "src/platform/linux/pty.h"

namespace lb {

// Where the candidates come from: the user's SHELL, the login shell of the password database and
// the system's list of shells.
struct ShellSources {
    std::optional<std::string> shell_env;
    std::optional<std::string> login_shell;
    std::filesystem::path shells_file = "/etc/shells";
};
ShellSources system_shell_sources();

// SHELL first (the user's choice), then the login shell, then the listed shells in path order,
// then "sh". Paths must name executable files; entries naming the same file (merged /usr lists
// most shells twice) appear once, the first one kept.
std::vector<ShellEntry> collect_available_shells(const ShellSources& sources);
inline std::vector<ShellEntry> collect_available_shells() {
    return collect_available_shells(system_shell_sources());
}

// The absolute paths a shells list (one per line, "#" comments) names, in path order.
std::vector<std::string> parse_shells_list(std::string_view text);

// The requested shell alone (it must be one of `available`, compared as a path), else every
// available shell in order. "requested shell is not available".
TextResult<std::vector<std::string>> choose_shell_candidates(const std::optional<std::string>& requested,
                                                             const std::vector<ShellEntry>& available);

PtyLaunch build_shell_command(const std::string& shell, const std::filesystem::path& folder);

// The shell's file stem, or "Shell" when the path has none.
std::string shell_name(const std::string& shell);

}  // namespace lb
