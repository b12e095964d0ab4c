#pragma once
// Shared pieces of the repository-settings tests: a private GnuPG home with keys made by the test,
// a variable of this process set for one test, files with a mode, and a folder whose PATH finds
// Git and nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/git_helpers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_repo.h"

namespace lb::settings_test {

namespace fs = std::filesystem;

using test::ScopedEnv;

inline void write_file(const fs::path& p, const std::string& content, mode_t mode = 0644) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    ::chmod(p.c_str(), mode);
}

// A GnuPG home of the test's own (GNUPGHOME set for the scope), its agent stopped at the end.
class GpgHome {
  public:
    GpgHome() : env_("GNUPGHOME", dir_.path().string()) { ::chmod(dir_.path().c_str(), 0700); }
    ~GpgHome() { test::run(dir_.path(), {"gpgconf", "--kill", "all"}); }

    // A key without a passphrase; `expiry` as gpg takes it ("1y", "never"). Its fingerprint.
    std::string add_key(const std::string& uid, const std::string& expiry) {
        auto r = gpg({"--batch", "--passphrase", "", "--quick-gen-key", uid, "ed25519", "default", expiry});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // The newest key is the last "fpr" of a "sec" in the listing.
        std::string fpr;
        bool after_sec = false;
        for (const auto& line : test::lines(gpg({"--batch", "--with-colons", "--list-secret-keys"}).out)) {
            if (line.rfind("sec:", 0) == 0) after_sec = true;
            if (after_sec && line.rfind("fpr:", 0) == 0) {
                fpr = line.substr(12, line.find(':', 12) - 12);
                after_sec = false;
            }
        }
        return fpr;
    }
    void add_uid(const std::string& fpr, const std::string& uid) {
        auto r = gpg({"--batch", "--passphrase", "", "--quick-add-uid", fpr, uid});
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }
    test::RunResult gpg(std::vector<std::string> args) {
        args.insert(args.begin(), "gpg");
        return test::run(dir_.path(), args);
    }
    const fs::path& path() const { return dir_.path(); }

  private:
    test::TempDir dir_;
    ScopedEnv env_;
};

// A folder holding only a link to Git, for a PATH on which neither Git LFS nor gpg is found.
class GitOnlyPath {
  public:
    GitOnlyPath() { fs::create_symlink("/usr/bin/git", dir_.path() / "git"); }
    std::string str() const { return dir_.path().string(); }

  private:
    test::TempDir dir_;
};

}  // namespace lb::settings_test
