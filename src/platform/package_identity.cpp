/*
 * Gathers facts about the running process in one function and sorts them into "store" or "direct"
 * in another, which reads nothing but the struct it is given.
 */
#include "src/platform/package_identity.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace lb {

namespace {

bool under(std::string_view path, std::string_view dir) {
    if (dir.empty() || dir.front() != '/') return false;
    while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
    // The byte after the prefix must be a slash: "/usr2/app" has '2' at index 4, so it is not
    // under "/usr".
    return path.size() > dir.size() && path.substr(0, dir.size()) == dir && path[dir.size()] == '/';
}

}  // namespace

std::string_view app_distribution(const InstallFacts& facts) {
    if (facts.flatpak_info) return "store";
    // $SNAP alone proves nothing, since child processes inherit it; the executable must lie under
    // it too.
    if (facts.snap && under(facts.executable, *facts.snap)) return "store";
    // /usr belongs to the package manager; /usr/local to the machine's own administrator.
    if (under(facts.executable, "/usr") && !under(facts.executable, "/usr/local")) return "store";
    return "direct";
}

InstallFacts current_install_facts() {
    InstallFacts f;
    f.flatpak_info = ::access("/.flatpak-info", F_OK) == 0;
    if (const char* s = std::getenv("SNAP"); s && *s) f.snap = std::string(s);
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // If the link cannot be read, the path stays empty and fails each `under` test, leaving only
    // the Flatpak flag to give "store".
    if (!ec) f.executable = exe.string();
    return f;
}

}  // namespace lb
