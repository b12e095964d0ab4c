// fault-git: a stand-in for git (give it as LARCHBOW_GIT_PATH) that forwards every run to the real
// Git and, as the environment chooses, makes one run end badly. The crash tests interrupt a command
// at each of its Git runs in turn with it. A program rather than a script: a command makes dozens
// of Git runs, and the crash matrix makes thousands.
//
//   LARCHBOW_FAULT_GIT    the real Git (default: the first git on PATH that is not this program,
//                         else /usr/bin/git)
//   LARCHBOW_FAULT_STATE  a folder for the run counters and the log; without it every run is
//                         forwarded and nothing is counted
//   LARCHBOW_FAULT_AT     SUB:N  the N-th run (from 1) of subcommand SUB, or *:N for the N-th run
//                         of any subcommand
//   LARCHBOW_FAULT_DO     what that run does instead of its work (default exit:128):
//                           exit:CODE        exits with CODE before Git runs
//                           kill             kills itself with SIGKILL before Git runs
//                           exit-after:CODE  lets Git run, then exits with CODE
//                           kill-after       lets Git run, then kills itself with SIGKILL
//                           hook:NAME:K      lets Git run with a hooks folder of its own, whose
//                                            hook NAME kills the Git that runs it at its K-th
//                                            run (counted over every Git this run starts): a
//                                            Git cut short inside its work, between the steps
//                                            of a sequence, where a whole run's fault can't
//                                            reach
//
// Every counted run appends one line to $LARCHBOW_FAULT_STATE/log, "<run> <subcommand> <args>"
// (<run> counts the runs of every subcommand), and a run that is made to fail appends
// "fault <run> <what>" after it; a hook that kills appends "hook killed <NAME> <K>".
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string real_git() {
    if (auto g = env("LARCHBOW_FAULT_GIT"); !g.empty()) return g;
    std::error_code ec;
    const auto self = fs::canonical("/proc/self/exe", ec);
    std::string_view path = std::getenv("PATH") ? std::getenv("PATH") : "";
    while (!path.empty()) {
        const auto colon = path.find(':');
        const std::string dir(path.substr(0, colon));
        path = colon == std::string_view::npos ? std::string_view() : path.substr(colon + 1);
        if (dir.empty()) continue;
        const fs::path candidate = fs::path(dir) / "git";
        if (::access(candidate.c_str(), X_OK) != 0) continue;
        if (!ec && fs::canonical(candidate, ec) == self) continue;
        return candidate.string();
    }
    return "/usr/bin/git";
}

// The first argument that is neither an option nor the value of -c or -C.
std::string subcommand(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        const std::string_view prev = i > 1 ? argv[i - 1] : "";
        if (!a.starts_with("-") && prev != "-c" && prev != "-C") return std::string(a);
    }
    return "";
}

std::size_t bump(const fs::path& counter) {
    std::size_t n = 0;
    if (std::ifstream in(counter); in) in >> n;
    std::ofstream(counter, std::ios::trunc) << ++n;
    return n;
}

[[noreturn]] void forward(const std::string& git, char** argv) {
    argv[0] = const_cast<char*>(git.c_str());
    ::execve(git.c_str(), argv, environ);
    std::fprintf(stderr, "fault-git: cannot run %s: %s\n", git.c_str(), std::strerror(errno));
    std::_Exit(127);
}

// Runs the real Git as a child and gives its exit status.
int run(const std::string& git, char** argv) {
    const pid_t pid = ::fork();
    if (pid == 0) forward(git, argv);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Runs Git with the hooks folder `dir` in place of the repository's own, holding the hook `name`
// that kills the Git running it (its parent) at its `nth` run. The hook keeps its count in the
// folder, so Git's own child runs (an exec line's commit) count too.
[[noreturn]] void forward_with_killing_hook(const std::string& git, int argc, char** argv,
                                            const fs::path& dir, const std::string& name,
                                            const std::string& nth, const std::string& log) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    const fs::path hook = dir / name;
    {
        std::ofstream out(hook, std::ios::trunc);
        out << "#!/bin/sh\n"
            << "n=$(($(cat '" << (dir / "count").string() << "' 2>/dev/null || echo 0) + 1))\n"
            << "echo $n >'" << (dir / "count").string() << "'\n"
            << "if [ $n -eq " << nth << " ]; then\n"
            << "  echo 'hook killed " << name << " " << nth << "' >>'" << log << "'\n"
            << "  kill -KILL $PPID\n"
            << "  exit 1\n"
            << "fi\n";
    }
    fs::permissions(hook, fs::perms::owner_all, ec);
    const std::string option = "core.hooksPath=" + dir.string();
    std::vector<char*> args{const_cast<char*>(git.c_str()), const_cast<char*>("-c"),
                            const_cast<char*>(option.c_str())};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execve(git.c_str(), args.data(), environ);
    std::fprintf(stderr, "fault-git: cannot run %s: %s\n", git.c_str(), std::strerror(errno));
    std::_Exit(127);
}

[[noreturn]] void die_by_sigkill() {
    ::kill(::getpid(), SIGKILL);
    std::_Exit(137);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string git = real_git();
    const std::string state = env("LARCHBOW_FAULT_STATE");
    if (state.empty()) forward(git, argv);

    const std::string sub = subcommand(argc, argv);
    std::string key = sub.empty() ? "none" : sub;
    for (char& c : key)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';

    bool hit = false;
    const std::string at = env("LARCHBOW_FAULT_AT");
    std::string action = env("LARCHBOW_FAULT_DO");
    if (action.empty()) action = "exit:128";
    {
        // Counting takes a lock: the program may run Git from several threads at once.
        const int lock = ::open((state + "/lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
            std::fprintf(stderr, "fault-git: cannot lock %s/lock\n", state.c_str());
            return 2;
        }
        const std::size_t run_no = bump(state + "/count.all");
        const std::size_t nth = bump(state + "/count." + key);
        std::string line = std::to_string(run_no) + " " + key;
        for (int i = 1; i < argc; ++i) line.append(i == 1 ? " " : " ").append(argv[i]);
        if (const auto colon = at.rfind(':'); colon != std::string::npos) {
            const std::string at_sub = at.substr(0, colon);
            const std::string at_n = at.substr(colon + 1);
            hit = (at_sub == "*" && at_n == std::to_string(run_no)) ||
                  (at_sub == sub && at_n == std::to_string(nth));
        }
        std::ofstream log(state + "/log", std::ios::app);
        log << line << "\n";
        if (hit) log << "fault " << run_no << " " << action << "\n";
        log.close();
        ::close(lock);
    }
    if (!hit) forward(git, argv);

    if (action.starts_with("exit:")) {
        std::fprintf(stderr, "fault-git: failing this run of %s\n", key.c_str());
        return std::atoi(action.c_str() + 5);
    }
    if (action == "kill") die_by_sigkill();
    if (action.starts_with("exit-after:")) {
        run(git, argv);
        return std::atoi(action.c_str() + 11);
    }
    if (action == "kill-after") {
        run(git, argv);
        die_by_sigkill();
    }
    if (action.starts_with("hook:")) {
        const auto colon = action.rfind(':');
        const std::string name = action.substr(5, colon - 5);
        const std::string nth = action.substr(colon + 1);
        if (colon > 5 && !name.empty() && name.find('/') == std::string::npos && !nth.empty() &&
            nth.find_first_not_of("0123456789") == std::string::npos)
            forward_with_killing_hook(git, argc, argv, fs::path(state) / "hooks", name, nth, state + "/log");
    }
    std::fprintf(stderr, "fault-git: unknown LARCHBOW_FAULT_DO: %s\n", action.c_str());
    return 2;
}
