#pragma once
// The fault-injecting stand-in for Git (tests/support/fault_git.cpp), which the build puts beside
// the crash tests' program.
#include <filesystem>
#include <string>

namespace lb::test {

inline const std::string& fault_git_path() {
    static const std::string path =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "fault-git").string();
    return path;
}

}  // namespace lb::test
