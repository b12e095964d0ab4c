#pragma once
// Shared pieces of the file command tests: links and FIFOs in a work tree, a file's mode, a
// record of everything below a folder for checking that a refused call changed nothing, and a
// watch that tells whether anything opened a file.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "src/base/files.h"
#include "tests/support/git_helpers.h"

namespace lb::files_test {

namespace fs = std::filesystem;
using nlohmann::json;

// Whether anything opened `path` while the watch was on.
class OpenWatch {
  public:
    explicit OpenWatch(const fs::path& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(::inotify_add_watch(fd_, path.c_str(), IN_OPEN), 0);
    }
    ~OpenWatch() { ::close(fd_); }
    bool opened() const {
        alignas(inotify_event) char buf[4096];
        return ::read(fd_, buf, sizeof buf) > 0;
    }

  private:
    int fd_;
};

inline mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// Every entry below `root` (links not followed) with its kind, mode and content or link target.
inline void snapshot_into(const fs::path& root, const fs::path& dir,
                          std::map<std::string, std::string>& out) {
    for (const auto& e : fs::directory_iterator(dir)) {
        const auto& p = e.path();
        struct stat st {};
        ::lstat(p.c_str(), &st);
        std::string what = std::to_string(st.st_mode) + ":";
        if (S_ISLNK(st.st_mode)) {
            what += fs::read_symlink(p).string();
        } else if (S_ISREG(st.st_mode)) {
            what += test::read_bytes(p);
        }
        out[p.string().substr(root.string().size())] = what;  // never resolves links
        if (S_ISDIR(st.st_mode)) snapshot_into(root, p, out);
    }
}
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    snapshot_into(root, root, out);
    return out;
}

// A temporary folder on a memory file system where there is one: a tree of ten thousand folders
// takes seconds to remove from a disk.
class MemoryTempDir {
  public:
    MemoryTempDir() {
        const fs::path base =
            ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string tmpl = (base / "lbscan-XXXXXX").string();
        if (::mkdtemp(tmpl.data())) path_ = fs::canonical(tmpl);
    }
    ~MemoryTempDir() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    MemoryTempDir(const MemoryTempDir&) = delete;
    MemoryTempDir& operator=(const MemoryTempDir&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Names in `dir` that start with ".tmp".
inline std::vector<std::string> temp_files_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const auto n = e.path().filename().string();
        if (n.rfind(".tmp", 0) == 0) out.push_back(n);
    }
    return out;
}

}  // namespace lb::files_test
