#pragma once
// The command table: every command name the interface may call, one row each. Fixed when the
// program is built; a name not in it is not handled.
#include <cstdint>
#include <span>
#include <string_view>

#include "src/lib/invocation.h"

namespace lb {

enum class CommandMode : std::uint8_t {
    Sync,          // runs on the main thread inside the dispatcher call
    Async,         // runs as a detached task on the worker pool, decodes its own arguments
    AsyncNoInput,  // as Async, but sees no arguments
};

// How a command that resolves a repository shares it with the others (queue.h). The rule is the
// row's, and the command adapter applies it: a body never takes the queue itself.
enum class QueueRule : std::uint8_t {
    NoRepository,  // names no open repository
    Exclusive,     // holds the repository's queue for its whole operation
    Read,          // waits for everything queued before it, then runs without holding the queue
    None,          // resolves the repository but takes no place in its queue
};

struct CommandRow;
using CommandBody = void (*)(const CommandRow& row, Invocation&& inv);

struct CommandRow {
    std::string_view name;
    CommandMode mode;
    QueueRule queue;
    CommandBody body;
    // The argument the request is decoded from.
    std::string_view arg_key = "req";
};

// The row for `name` by exact byte equality, or null.
const CommandRow* find_command(std::string_view name);
// All rows, sorted by name.
std::span<const CommandRow> all_commands();

}  // namespace lb
