#pragma once
// Temporary folders and Git repositories for tests. Everything is removed when the object dies.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lb::test {

// A fresh temporary folder.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct RunResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs a program with arguments (no shell) in `cwd`; the Git test identity and a clean Git
// configuration are in its environment.
RunResult run(const std::filesystem::path& cwd, const std::vector<std::string>& argv, std::string_view stdin_data = {});

// A temporary Git repository with an isolated configuration (no user or system config is read).
class TempRepo {
public:
    // `bare` makes a bare repository; `initial_branch` names the first branch.
    explicit TempRepo(bool bare = false, std::string_view initial_branch = "main");
    const std::filesystem::path& path() const { return dir_.path(); }
    std::string str() const { return dir_.path().string(); }

    // Runs git in the repository; fails the current test when git fails.
    std::string git(const std::vector<std::string>& args, std::string_view stdin_data = {}) const;
    // Runs git and returns the whole result, failing nothing.
    RunResult git_result(const std::vector<std::string>& args, std::string_view stdin_data = {}) const;
    // Runs git with author and committer time fixed at `secs` (since the epoch, UTC), so that an
    // order by time is known.
    std::string git_at(long long secs, const std::vector<std::string>& args) const;

    void write(std::string_view rel, std::string_view content) const;
    std::string read(std::string_view rel) const;
    // Writes, stages and commits one file; returns the new commit's id.
    std::string commit_file(std::string_view rel, std::string_view content, std::string_view message);

private:
    TempDir dir_;
};

// Points HOME, XDG folders and GIT_CONFIG_GLOBAL at a private folder for the whole test program,
// so that no test reads or writes the user's configuration. Called once by the support library.
void isolate_environment();

}  // namespace lb::test
