#pragma once
// Fixtures of the network commands' tests: a repository with local bare remotes, a second clone
// that pushes as someone else would, a private HOME with its own SSH configuration, and an OpenSSH
// server of the test's own on a free loopback port (own host key, own client keys).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/git_helpers.h"
#include "tests/support/repo_session.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_repo.h"

extern char** environ;

namespace lb::push_test {

namespace fs = std::filesystem;
using nlohmann::json;
using test::git_in;
using test::TempDir;
using test::TempRepo;
using test::ScopedEnv;
using test::trim_nl;

inline void write_file(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// HOME pointed at a folder of the test's own for its lifetime; Git's global configuration stays the
// one the test support made.
class TempHome {
  public:
    TempHome() : home_("HOME", dir_.path().string()) {}
    const fs::path& path() const { return dir_.path(); }
    fs::path ssh_config() const { return dir_.path() / ".ssh" / "config"; }
    void write_ssh_config(std::string_view text) const {
        fs::create_directories(dir_.path() / ".ssh");
        fs::permissions(dir_.path() / ".ssh", fs::perms::owner_all, fs::perm_options::replace);
        write_file(ssh_config(), text);
    }

  private:
    TempDir dir_;
    ScopedEnv home_;
};

// A clone of `remote` in a folder of its own: another user of the same remote.
struct Peer {
    explicit Peer(const fs::path& remote) { git_in(dir.path(), {"clone", "-q", remote.string(), "w"}); }
    fs::path path() const { return dir.path() / "w"; }
    std::string git(std::vector<std::string> args) const { return git_in(path(), std::move(args)); }
    std::string commit(std::string_view file, std::string_view text, std::string_view message) const {
        write_file(path() / file, text);
        git({"add", std::string(file)});
        git({"commit", "-q", "-m", std::string(message)});
        return trim_nl(git({"rev-parse", "HEAD"}));
    }
    TempDir dir;
};

// The session's repository with one commit on main, pushed to the bare remote "origin".
struct Remotes : test::RepoSession {
    Remotes() {
        first = repo.commit_file("a.txt", "a\n", "first");
        repo.git({"remote", "add", "origin", origin.str()});
        repo.git({"push", "-q", "-u", "origin", "main"});
    }
    std::string remote_rev(const TempRepo& remote, std::string_view ref) const {
        auto r = remote.git_result({"rev-parse", "--verify", "-q", std::string(ref)});
        return r.exit_code == 0 ? trim_nl(r.out) : std::string();
    }
    std::string local(std::string_view file, std::string_view text, std::string_view message) {
        return repo.commit_file(file, text, message);
    }
    TempRepo origin{true};
    std::string first;
};

inline std::string error_text(const CallResult& r) {
    return r.ok ? std::string("(succeeded) ") + r.value : r.value;
}

// The account that the tests' SSH logins use, as on a Git host. scripts/test makes it with /bin/sh as
// its shell, so a login runs nothing of the user running the tests (whose login shell would read
// that user's start-up files). Tests that log in skip without it.
inline constexpr const char* kSshLogin = "git";
inline constexpr const char* kNoSshLogin = "no account \"git\" (.ci/run makes it)";
inline bool ssh_login_exists() {
    return ::getpwnam(kSshLogin) != nullptr;
}

// A listener on 127.0.0.1 that takes every connection (the kernel completes them into its
// backlog) and never says a word: a remote that hangs.
class SilentListener {
  public:
    SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd_, 64), 0);
        EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len), 0);
        port_ = ntohs(a.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }

  private:
    int fd_;
    int port_ = 0;
};

// sshd on 127.0.0.1 with everything in one temporary folder. Clients reach it through the host
// names of `client_config()`, with GIT_SSH_COMMAND from `ssh_command()` (ssh reads the account's
// own ~/.ssh, not $HOME, so the configuration is named on its command line).
class SshServer {
  public:
    // `extra_config` ends the server's configuration (a Match block, say).
    explicit SshServer(std::string extra_config = {}) : extra_config_(std::move(extra_config)) {
        const auto d = dir_.path();
        keygen(d / "host_key");
        keygen(d / "client_key");
        keygen(d / "stranger_key");
        fs::copy_file(d / "client_key.pub", d / "authorized_keys");
        // sshd reads the keys as the account that logs in, which may be another than ours.
        fs::permissions(d, fs::perms(0755), fs::perm_options::replace);
        fs::permissions(d / "authorized_keys", fs::perms(0644), fs::perm_options::replace);
        // Privilege separation needs this folder when sshd runs as root (a fresh machine has none).
        if (::geteuid() == 0 && !fs::exists("/run/sshd")) {
            fs::create_directories("/run/sshd");
            fs::permissions("/run/sshd", fs::perms(0755), fs::perm_options::replace);
        }
        for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) start(free_port());
        if (pid_ < 0) ADD_FAILURE() << "sshd did not start: " << test::read_bytes(d / "sshd.log");
        write_file(d / "known_hosts", "[127.0.0.1]:" + std::to_string(port_) + " " +
                                          trim_nl(test::read_bytes(d / "host_key.pub")) + "\n");
    }
    ~SshServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int st = 0;
            ::waitpid(pid_, &st, 0);
        }
    }
    SshServer(const SshServer&) = delete;
    SshServer& operator=(const SshServer&) = delete;

    bool running() const { return pid_ > 0; }
    int port() const { return port_; }
    const fs::path& dir() const { return dir_.path(); }

    // Host blocks for `host` (the authorised key) and `stranger_host` (a key the server refuses).
    std::string client_config(std::string_view host, std::string_view stranger_host) const {
        return host_block(host, "client_key") + host_block(stranger_host, "stranger_key");
    }
    std::string ssh_command(const fs::path& config) const {
        return "ssh -F '" + config.string() + "' -l " + kSshLogin;
    }
    // Lets the login account read and write `repo`, a repository of the test's own: everyone may,
    // and Git keeps it so for what it adds later, whoever adds it.
    static void share_with_login(const TempRepo& repo) {
        repo.git({"config", "core.sharedRepository", "0666"});
        fs::permissions(repo.path(), fs::perms::all, fs::perm_options::add);
        for (const auto& e : fs::recursive_directory_iterator(repo.path()))
            fs::permissions(e.path(),
                            e.is_directory() ? fs::perms::all
                                             : fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                                   fs::perms::group_write | fs::perms::others_read |
                                                   fs::perms::others_write,
                            fs::perm_options::add);
    }

  private:
    std::string host_block(std::string_view host, std::string_view key) const {
        const auto d = dir_.path().string();
        return "Host " + std::string(host) + "\n  HostName 127.0.0.1\n  Port " + std::to_string(port_) +
               "\n  IdentityFile " + d + "/" + std::string(key) +
               "\n  IdentitiesOnly yes\n  UserKnownHostsFile " + d +
               "/known_hosts\n  GlobalKnownHostsFile /dev/null\n  StrictHostKeyChecking yes\n";
    }

    static void keygen(const fs::path& key) {
        auto r = test::run(key.parent_path(),
                           {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "t", "-f", key.string()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }

    static int free_port() {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        int port = 0;
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        ::close(s);
        return port;
    }

    static bool accepts(int port) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        return ok;
    }

    void start(int port) {
        const auto d = dir_.path().string();
        write_file(dir_.path() / "sshd_config",
                   "ListenAddress 127.0.0.1\nPort " + std::to_string(port) + "\nHostKey " + d +
                       "/host_key\nAuthorizedKeysFile " + d +
                       "/authorized_keys\nPidFile none\nStrictModes no\nUsePAM no\n"
                       "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                       "PermitRootLogin prohibit-password\n"
                       // The login account's Git serves repositories of the test's own user.
                       "SetEnv GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=safe.directory GIT_CONFIG_VALUE_0=*\n" +
                       extra_config_);
        const std::string log = d + "/sshd.log";
        const std::string config = d + "/sshd_config";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        // sshd wants its own absolute path to re-execute itself for each connection.
        const char* argv[] = {"/usr/sbin/sshd", "-D", "-e", "-f", config.c_str(), nullptr};
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, argv[0], &fa, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) return;
        for (int i = 0; i < 100; ++i) {
            int st = 0;
            if (::waitpid(pid, &st, WNOHANG) == pid) return;  // it ended: the port was taken, say
            if (accepts(port)) {
                pid_ = pid;
                port_ = port;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }

    std::string extra_config_;
    TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace lb::push_test
