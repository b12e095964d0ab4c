#pragma once
#include "src/lib/invocation.h"

namespace lb {

// The window shell's invoke handler. Runs on the main thread. Answers true when the name is a
// command of the table, whatever the command's outcome; false (without answering) otherwise, and
// the shell then rejects the call with "Command {name} not found".
bool invoke_handler(Invocation&& inv);

// The shell's rejection text for a name that is not handled.
std::string command_not_found_text(std::string_view name);

}  // namespace lb
