#pragma once
// Each area that answers commands exposes its entries here; the table joins them.
// Adding an area: declare its function below and list it in kAreas in command_table.cpp.
#include <span>

#include "src/lib/command_table.h"

namespace lb {

std::span<const CommandEntry> biometric_commands();
std::span<const CommandEntry> backup_commands();
std::span<const CommandEntry> diff_commands();
std::span<const CommandEntry> commit_commands();
std::span<const CommandEntry> repo_commands();
std::span<const CommandEntry> branch_commands();
std::span<const CommandEntry> shell_commands();

}  // namespace lb
