#pragma once
// How the program was installed: "store" when a package system owns it (a Flatpak or Snap sandbox,
// or the system's package manager under /usr), so it never replaces itself; "direct" for a copy
// that may update itself.
#include <optional>
#include <string>
#include <string_view>

namespace lb {

struct InstallFacts {
    bool flatpak_info = false;        // /.flatpak-info exists (every Flatpak sandbox has it)
    std::optional<std::string> snap;  // $SNAP, the Snap's mount point
    std::string executable;           // the running program's path
};

std::string_view app_distribution(const InstallFacts& facts);

// The facts of this process, looked up afresh.
InstallFacts current_install_facts();

}  // namespace lb
