#pragma once
// Running a program that is not Git (gpg) through the Git runner, on its guarantees: started without a
// shell from an absolute path, in a session and process group of its own (so no controlling
// terminal to prompt on), stdin from /dev/null, no descriptor inherited but 0, 1 and 2, both
// outputs captured up to a cap, and a time limit; passing the limit or the cap kills the whole
// process group. A grandchild that keeps the output open after the program has exited cannot hang
// the run. The environment is the process's own, with the call's `env` set over it.
//
//   auto gpg = find_program("gpg");
//   auto r = run_program({*gpg, {"--batch", "--list-keys"}, std::chrono::seconds(30), 16 << 20});
//   if (!r) return r.error().text;          // "No such file or directory (os error 2)", ...
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/result.h"

namespace lb {

struct ProgramCall {
    std::filesystem::path program;  // absolute
    std::vector<std::string> args;  // without the program's name
    std::chrono::milliseconds time_limit;
    std::size_t max_output;  // per stream
    // Set over this process's environment for the program (the variables it is told things by).
    std::vector<std::pair<std::string, std::string>> env = {};
};

struct ProgramOutput {
    std::string out;  // byte for byte
    std::string err;
    std::optional<int> exit_code;  // absent when a signal ended the program
};

// The run; its failure is the reason as text: the system's error ("... (os error N)"), "timed out
// after {N}s" or "output exceeded {N} bytes".
TextResult<ProgramOutput> run_program(const ProgramCall& call);

// The first executable regular file named `name` in the absolute entries of PATH (a relative entry
// would be looked up in whatever folder this process happens to be in).
std::optional<std::filesystem::path> find_program(std::string_view name);
// The same in the absolute entries of the search path `path` ("/usr/bin:/bin").
std::optional<std::filesystem::path> find_program_in(std::string_view path, std::string_view name);

}  // namespace lb
