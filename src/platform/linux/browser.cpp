#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "src/platform/browser.h"

extern char** environ;

namespace lb {

TextResult<void> open_in_browser(const std::string& url) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    std::string program = "xdg-open";
    char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "xdg-open", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return ErrorText{"Failed to open browser: " + std::string(std::strerror(rc))};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
            if (WIFEXITED(status)) {
                return ErrorText{"Failed to open browser: xdg-open exited with status " +
                                 std::to_string(WEXITSTATUS(status))};
            }
            return ErrorText{"Failed to open browser: xdg-open was ended by signal " + std::to_string(WTERMSIG(status))};
        }
        if (done < 0 && errno != EINTR) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Still running: some openers stay until the browser has the page. Reap it when it ends.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace lb
