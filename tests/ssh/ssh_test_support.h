#pragma once
// A private HOME for the SSH commands (the real ~/.ssh is never touched), the in-process host that
// answers them, and small file helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "src/app/headless_host.h"
#include "tests/support/git_helpers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_repo.h"

namespace lb::ssh_test {

namespace fs = std::filesystem;
using nlohmann::json;

inline void write_file(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

inline unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
}

struct SshHome {
    SshHome() { fs::create_directories(tmp); }
    fs::path ssh() const { return dir.path() / ".ssh"; }
    CallResult call(std::string_view cmd, const json& args) { return host.call(cmd, args.dump()); }
    CallResult req(std::string_view cmd, const json& r) { return call(cmd, json{{"req", r}}); }
    // The answer of a call expected to succeed, parsed.
    json ok(std::string_view cmd, const json& r) {
        auto a = req(cmd, r);
        EXPECT_TRUE(a.ok) << cmd << " " << r.dump() << ": " << a.value;
        return json::parse(a.value, nullptr, false);
    }

    test::TempDir dir;
    test::ScopedEnv home{"HOME", dir.path().string()};
    // Scratch folders (the askpass helper's) go here, so a test sees whether any is left.
    fs::path tmp = dir.path() / "tmp";
    test::ScopedEnv tmpdir{"TMPDIR", tmp.string()};
    test::ScopedEnv runtime{"XDG_RUNTIME_DIR", ""};
    HeadlessHost host;
};

}  // namespace lb::ssh_test
