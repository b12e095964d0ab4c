#pragma once
// One row of the command table: a command's name, how it runs, how it shares its repository and
// what it decodes. The areas list their rows; the table joins them (src/app/command_table.h).
#include <cstdint>
#include <span>
#include <string_view>

#include "src/platform/invocation.h"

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

// One argument a command decodes: its key, and the name of the type it is decoded as
// (records/argument_types.h).
struct ArgumentShape {
    std::string_view key;
    std::string_view type;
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
    // The type the adapter decodes that argument as; empty when the command reads no request.
    std::string_view arg_type = {};
    // The arguments a body of its own decodes (raw_command), as its row states them.
    std::span<const ArgumentShape> own_arguments = {};
    // Set for an asynchronous command whose calls must keep the order they were sent in beyond what
    // a repository's queue gives (a terminal's input): the dispatcher hands each call to it on the
    // shell's thread, as the call arrives, instead of spawning the body; it takes the call's place
    // and spawns the rest of the work itself.
    CommandBody arrive = nullptr;
};


}  // namespace lb
