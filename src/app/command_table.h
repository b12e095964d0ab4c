#pragma once
// The command table: every command name the interface may call, one row each, joined from the
// areas' rows. Fixed when the program is built; a name not in it is not handled.
#include <span>
#include <string_view>
#include <vector>

#include "src/lib/command_row.h"

namespace lb {

// What a row decodes: its own arguments, else the request under its key, else nothing.
std::vector<ArgumentShape> arguments_of(const CommandRow& row);

// The row for `name` by exact byte equality, or null.
const CommandRow* find_command(std::string_view name);
// All rows, sorted by name.
std::span<const CommandRow> all_commands();

}  // namespace lb
