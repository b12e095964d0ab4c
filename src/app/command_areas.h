#pragma once
// The command areas joined into the table. The list itself is made by the build from the
// lb_command_area lines of src/CMakeLists.txt: an area defines `<name>_commands()` and nothing
// else needs to know of it.
#include <cstddef>
#include <span>

#include "src/lib/command_row.h"

namespace lb {

using AreaFn = std::span<const CommandRow> (*)();

extern const AreaFn kAreas[];
extern const std::size_t kAreaCount;

}  // namespace lb
