// The runner's own cost: per spawn of `git --version`, and per megabyte of output, each against
// the same child started raw with posix_spawn and read with a plain loop. Prints ratios.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "src/git/process/spawn.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Starts argv[0] with stdout on a pipe, reads it all, waits. Returns the bytes read.
std::size_t raw_run(const std::vector<std::string>& argv) {
    int p[2];
    // With O_CLOEXEC the child does not keep the two pipe ends themselves. The copy that dup2
    // makes on descriptor 1 does not carry the flag, so it stays open as the child's stdout.
    if (pipe2(p, O_CLOEXEC) != 0) return 0;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    std::vector<char*> args;
    // The pointers refer to the caller's strings, which outlive the call, and the list must end in
    // a null pointer.
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    // There is no search of PATH in this call, so argv[0] has to be a path to the program.
    const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent's write end must go before the reading starts. While it is open the pipe never
    // reports its end, and the loop below would hang.
    close(p[1]);
    std::string out;
    if (rc == 0) {
        char buf[65536];
        for (;;) {
            const ssize_t n = read(p[0], buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        int st;
        // Waits only after the output is drained: a child blocked on a full pipe would never exit.
        waitpid(pid, &st, 0);
    }
    close(p[0]);
    return out.size();
}

// Works on its own copy, so the caller's order is kept. The input must not be empty, and an even
// count takes the upper middle value, index 100 of 200.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    using namespace lb;
    const auto git = git_executable().path.string();
    const auto cwd = std::filesystem::current_path();
    std::printf("git: %s\n", git.c_str());

    constexpr int kSpawns = 200;
    std::vector<double> raw, ours;
    GitRunOptions o = default_git_options();
    // Both ways run in turn within each round, so a drift in the machine's speed touches both
    // medians alike.
    for (int i = 0; i < kSpawns; ++i) {
        auto t0 = Clock::now();
        raw_run({git, "--version"});
        auto t1 = Clock::now();
        auto r = spawn_git(cwd, {"--version"}, o);
        auto t2 = Clock::now();
        if (!r) {
            std::printf("runner failed: %s\n", r.error().message.c_str());
            return 1;
        }
        raw.push_back(std::chrono::duration<double>(t1 - t0).count());
        ours.push_back(std::chrono::duration<double>(t2 - t1).count());
    }
    const double mr = median(raw), mo = median(ours);
    std::printf("spawn `git --version` (median of %d): raw %.3f ms, runner %.3f ms, ratio %.2f\n", kSpawns,
                mr * 1e3, mo * 1e3, mo / mr);

    constexpr std::size_t kBytes = 52'428'800;
    const std::vector<std::string> head = {"/usr/bin/head", "-c", std::to_string(kBytes), "/dev/zero"};
    GitRunOptions h = o;
    // Makes the runner start head in place of Git. The program is then no part of the argument
    // list, hence the range from begin() + 1 below.
    h.git = head[0];
    raw.clear();
    ours.clear();
    for (int i = 0; i < 7; ++i) {
        auto t0 = Clock::now();
        raw_run(head);
        auto t1 = Clock::now();
        auto r = spawn_git(cwd, {head.begin() + 1, head.end()}, h);
        auto t2 = Clock::now();
        // The size check makes sure the runner's time stands for the whole output. 52,428,800
        // bytes are 50 MiB, but the rates printed below use decimal megabytes.
        if (!r || r->out.size() != kBytes) {
            std::printf("runner failed on output\n");
            return 1;
        }
        raw.push_back(std::chrono::duration<double>(t1 - t0).count());
        ours.push_back(std::chrono::duration<double>(t2 - t1).count());
    }
    const double tr = median(raw), to = median(ours);
    std::printf(
        "50 MiB of stdout (median of 7): raw %.1f ms (%.0f MB/s), runner %.1f ms (%.0f MB/s), ratio %.2f\n",
        tr * 1e3, kBytes / tr / 1e6, to * 1e3, kBytes / to / 1e6, to / tr);
    return 0;
}
