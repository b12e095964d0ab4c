/*
 * The constructor starts the agent and waits for its socket to appear; running() then tells
 * whether that worked, and the destructor ends and reaps the process.
 */
#pragma once
// An ssh-agent of a test's own, on a socket the test names, stopped when the object dies.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

extern char** environ;

namespace lb::test {

class SshAgent {
  public:
    explicit SshAgent(const std::filesystem::path& socket) : socket_(socket) {
        const std::string s = socket.string();
        // -D keeps the agent in the foreground, so pid_ is the agent itself and not a parent that
        // has already exited.
        const char* argv[] = {"ssh-agent", "-D", "-a", s.c_str(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        if (::posix_spawnp(&pid_, "ssh-agent", &fa, nullptr, const_cast<char* const*>(argv), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        // At most 200 waits of 10 ms, about 2 s; a failed spawn skips them.
        for (int i = 0; i < 200 && pid_ > 0 && !std::filesystem::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~SshAgent() {
        // With a pid of -1, kill() would signal every process this user may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    SshAgent(const SshAgent&) = delete;
    SshAgent& operator=(const SshAgent&) = delete;

    bool running() const { return pid_ > 0 && std::filesystem::exists(socket_); }

  private:
    std::filesystem::path socket_;
    pid_t pid_ = -1;
};

}  // namespace lb::test
