#pragma once
// Stand-in merge and diff tools: shell scripts that record how they were started (argument list,
// working folder, whether a terminal and GIT_DIR reached them, their whole environment) and copy each
// file an argument names.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/git_helpers.h"

namespace lb::tool_test {

namespace fs = std::filesystem;

// Waits (a bounded while) for `done()`; whether it came.
template <class F>
bool eventually(F done, std::chrono::seconds bound = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct Stub {
    fs::path script;
    fs::path dir;  // what the script records

    std::vector<std::string> argv() const {
        std::vector<std::string> out;
        const std::string raw = read("argv");
        std::size_t start = 0;
        while (start < raw.size()) {
            const auto nul = raw.find('\0', start);
            out.push_back(raw.substr(start, nul - start));
            start = nul + 1;
        }
        return out;
    }
    // What the tool recorded under `name`. A diff tool is answered for once it has run a while,
    // whether it has ended or not (a slow machine can take that long to start it), so its record is
    // read once it is whole.
    std::string read(std::string_view name) const {
        eventually([&] { return has("recorded"); });
        return test::read_bytes(dir / name);
    }
    std::string line(std::string_view name) const { return test::trim_nl(read(name)); }
    bool has(std::string_view name) const { return fs::exists(dir / name); }
    // The bytes of the file the i-th argument (from 1) named when the tool ran.
    std::string file(int i) const { return read("file" + std::to_string(i)); }
    void release() const { std::ofstream(dir / "release").flush(); }
    // Whether the environment the tool started with held `name` (with any value).
    bool had_variable(std::string_view name) const {
        const std::string env = "\n" + read("env");
        return env.find("\n" + std::string(name) + "=") != std::string::npos;
    }
};

// A script named `name` in `where` that records its start, marks its record whole ("recorded"),
// then runs `tail` (shell code).
// Variables this process may have been started with, and whether the Git behind a merge or diff
// tool sees them: pathspec settings Git refuses beside the literal pathspecs it runs with, and any
// other of Git's variables that is no user's setting for the transport, never reach it.
struct InheritedVariable {
    const char* name;
    bool reaches;
};
inline constexpr InheritedVariable kInheritedByTheToolsGit[] = {
    {"GIT_GLOB_PATHSPECS", false},
    {"GIT_ICASE_PATHSPECS", false},
    {"GIT_SOMETHING_LATER", false},
    {"GIT_SSH_COMMAND", true},
};

inline Stub make_stub(const fs::path& where, std::string_view name, std::string_view tail = "exit 0") {
    Stub s{where / std::string(name), where / (std::string(name) + ".rec")};
    fs::create_directories(s.dir);
    std::ofstream f(s.script);
    f << "#!/bin/sh\n"
      << "d='" << s.dir.string() << "'\n"
      << "pwd > \"$d/cwd\"\n"
      << ": > \"$d/argv\"\n"
      << "i=0\n"
      << "for a in \"$@\"; do\n"
      << "  printf '%s\\0' \"$a\" >> \"$d/argv\"\n"
      << "  i=$((i+1)); if [ -e \"$a\" ] && [ ! -d \"$a\" ]; then cat < \"$a\" > \"$d/file$i\"; fi\n"
      << "done\n"
      << "if (exec 3</dev/tty) 2>/dev/null; then echo tty; else echo none; fi > \"$d/tty\"\n"
      << "echo \"${GIT_DIR-unset}\" > \"$d/git_dir\"\n"
      << "env > \"$d/env\"\n"
      << "cat > \"$d/stdin\"\n"
      << ": > \"$d/recorded\"\n"
      << "wait_release() { n=0; while [ ! -e \"$d/release\" ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); "
         "done; }\n"
      << tail << "\n";
    f.close();
    fs::permissions(s.script, fs::perms::owner_all);
    return s;
}

inline unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace lb::tool_test
