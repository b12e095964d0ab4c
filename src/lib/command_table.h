#pragma once
// The command table: every command name the interface may call, with its mode and its body.
// Fixed when the program is built; a name not in it is not handled.
#include <cstdint>
#include <span>
#include <string_view>

#include "src/lib/invocation.h"

namespace lb {

enum class CommandMode : std::uint8_t {
    Sync,          // runs on the main thread inside the dispatcher call
    Async,         // runs as a detached task on the worker pool, decodes its own arguments
    AsyncNoInput,  // as Async, but sees only its reply handle
};

using CommandFn = void (*)(Invocation&&);

struct CommandEntry {
    std::string_view name;
    CommandMode mode;
    CommandFn fn;
};

// The entry for `name` by exact byte equality, or null.
const CommandEntry* find_command(std::string_view name);
// All entries, sorted by name.
std::span<const CommandEntry> all_commands();

}  // namespace lb
