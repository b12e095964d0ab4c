#pragma once

namespace lb {

// Assembles the windowed application and runs its event loop; never returns. A fatal error on the
// way ends the process with exit code 101 after one line on the standard error stream.
[[noreturn]] void run();

}  // namespace lb
