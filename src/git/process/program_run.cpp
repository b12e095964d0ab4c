/*
 * Searches PATH for a program and runs it through spawn_git, turning each failure into a text
 * reason. The lookup yields the absolute path that run_program insists on, so callers resolve a
 * bare name first. No state is kept between calls.
 */
#include "src/git/process/program_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "records/error.h"
#include "src/git/process/spawn.h"
#include "src/git/process/text.h"

namespace lb {

namespace fs = std::filesystem;

std::optional<fs::path> find_program(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    return find_program_in(path, name);
}

std::optional<fs::path> find_program_in(std::string_view path, std::string_view name) {
    // A slash would let a name such as "../x" step out of the folder being searched.
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    for (const auto dir : split_fields(path, ':')) {
        // An empty entry, as in "/usr/bin::/bin", conventionally means the current folder, so it
        // is skipped too.
        if (dir.empty() || dir.front() != '/') continue;
        fs::path candidate = fs::path(dir) / name;
        struct stat st;
        // Folders usually carry the execute bit as well, hence the regular file test; stat follows
        // links, so a linked program counts.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

TextResult<ProgramOutput> run_program(const ProgramCall& call) {
    if (!call.program.is_absolute()) return ErrorText{os_error_text(ENOENT)};
    // The runner names a missing program as Git; this one is named by the system's error.
    if (::access(call.program.c_str(), F_OK) != 0) return ErrorText{os_error_text(errno)};
    GitRunOptions opts;
    opts.git = call.program;
    opts.timeout = call.time_limit;
    opts.max_output = call.max_output;
    opts.env = call.env;
    opts.git_environment = false;
    // A non-zero exit is a result here, so callers must check exit_code themselves.
    opts.any_exit_code = true;
    auto r = spawn_git({}, call.args, opts);
    if (r) return ProgramOutput{std::move(r->out), std::move(r->err), r->exit_code};
    const auto& e = r.error();
    switch (e.kind) {
        case GitExecError::Kind::Timeout:
            return ErrorText{"timed out after " + std::to_string(e.timeout_secs) + "s"};
        case GitExecError::Kind::Refused:
            return ErrorText{e.message};
        case GitExecError::Kind::Other:
            // Only the message tells an exceeded cap from other failures of this kind.
            if (e.message == kStdoutOver || e.message == kStderrOver)
                return ErrorText{"output exceeded " + std::to_string(call.max_output) + " bytes"};
            return ErrorText{e.message};
        case GitExecError::Kind::Io:
        case GitExecError::Kind::Failed:
            break;
    }
    // Without an errno, the runner's own message is the reason.
    return ErrorText{e.sys_errno != 0 ? os_error_text(e.sys_errno) : e.message};
}

}  // namespace lb
