#include "tests/support/temp_repo.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lb::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "lbtest-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    // Canonical, so that tests compare against the same text the program reports.
    path_ = fs::canonical(tmpl);
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

namespace {

struct Isolation {
    Isolation() {
        std::string tmpl = (fs::temp_directory_path() / "lbhome-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        home = tmpl;
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        setenv("GIT_CONFIG_GLOBAL", (home + "/.gitconfig").c_str(), 1);
        std::ofstream(home + "/.gitconfig") << "[user]\n\tname = Test User\n\temail = test@example.com\n"
                                               "[init]\n\tdefaultBranch = main\n"
                                               "[protocol \"file\"]\n\tallow = always\n"
                                               // Git's housekeeping after a commit, merge, fetch or
                                               // push is a process of its own that no test looks at,
                                               // and starting processes is most of what the tests
                                               // cost a small machine.
                                               "[maintenance]\n\tauto = false\n"
                                               "[receive]\n\tautogc = false\n";
    }
    ~Isolation() {
        // A death test's forked child ends through exit() too: only the process that made the
        // folder removes it, or the child would take it from the tests still to run.
        if (::getpid() != owner) return;
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    std::string home;
    pid_t owner = ::getpid();
};

}  // namespace

void isolate_environment() { static Isolation iso; }

namespace {
// Isolate before any test runs.
const bool kIsolated = (isolate_environment(), true);
}  // namespace

RunResult run(const fs::path& cwd, const std::vector<std::string>& argv, std::string_view stdin_data) {
    (void)kIsolated;
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        return RunResult{127, "", "spawn failed"};
    }
    RunResult r;
    std::size_t written = 0;
    if (stdin_data.empty()) {
        close(in[1]);
        in[1] = -1;
    }
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    int open_streams = 2;
    while (open_streams > 0 || fds[2].fd >= 0) {
        poll(fds, 3, -1);
        char buf[65536];
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_streams;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
            }
        }
        if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(fds[2].fd, stdin_data.data() + written, stdin_data.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if (n <= 0 || written == stdin_data.size()) {
                close(fds[2].fd);
                fds[2].fd = -1;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

TempRepo::TempRepo(bool bare, std::string_view initial_branch) {
    std::vector<std::string> args = {"git", "init", "-q", "-b", std::string(initial_branch)};
    if (bare) args.push_back("--bare");
    args.push_back(dir_.path().string());
    auto r = run(dir_.path(), args);
    if (r.exit_code != 0) throw std::runtime_error("git init failed: " + r.err);
}

RunResult TempRepo::git_result(const std::vector<std::string>& args, std::string_view stdin_data) const {
    std::vector<std::string> argv = {"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(dir_.path(), argv, stdin_data);
}

std::string TempRepo::git(const std::vector<std::string>& args, std::string_view stdin_data) const {
    auto r = git_result(args, stdin_data);
    if (r.exit_code != 0) {
        std::string cmd;
        for (auto& a : args) cmd += a + " ";
        ADD_FAILURE() << "git " << cmd << "failed (" << r.exit_code << "): " << r.err;
    }
    return r.out;
}

std::string TempRepo::git_at(long long secs, const std::vector<std::string>& args) const {
    const auto date = "@" + std::to_string(secs) + " +0000";
    ScopedEnv author("GIT_AUTHOR_DATE", date);
    ScopedEnv committer("GIT_COMMITTER_DATE", date);
    return git(args);
}

void TempRepo::write(std::string_view rel, std::string_view content) const {
    auto p = dir_.path() / fs::path(std::string(rel));
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string TempRepo::read(std::string_view rel) const {
    std::ifstream f(dir_.path() / fs::path(std::string(rel)), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

namespace {

// The first line of a small file, or nothing.
std::optional<std::string> first_line(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    return line;
}

bool is_hex_id(std::string_view s) {
    return (s.size() == 40 || s.size() == 64) &&
           s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The commit HEAD names in a repository of the usual shape, read from its files: a commit writes its
// branch as a file of its own. Nothing when they say it less plainly (Git is asked then); one
// process fewer for every commit a test makes, which is much of what the tests cost.
std::optional<std::string> head_from_files(const fs::path& repo) {
    const fs::path git_dir = repo / ".git";
    auto head = first_line(git_dir / "HEAD");
    if (!head) return std::nullopt;
    if (is_hex_id(*head)) return head;
    constexpr std::string_view kRef = "ref: refs/heads/";
    if (!head->starts_with(kRef)) return std::nullopt;
    auto id = first_line(git_dir / head->substr(5));
    if (!id || !is_hex_id(*id)) return std::nullopt;
    return id;
}

}  // namespace

std::string TempRepo::commit_file(std::string_view rel, std::string_view content, std::string_view message) {
    write(rel, content);
    git({"add", "--", std::string(rel)});
    git({"commit", "-q", "-m", std::string(message)});
    if (auto id = head_from_files(dir_.path())) return *id;
    auto sha = git({"rev-parse", "HEAD"});
    while (!sha.empty() && sha.back() == '\n') sha.pop_back();
    return sha;
}

}  // namespace lb::test
