#pragma once
#include "src/platform/invocation.h"

namespace lb {

// The window shell's invoke handler. Runs on the main thread. Answers true when the name is a
// command of the table, whatever the command's outcome; false (without answering) otherwise, and
// the shell then rejects the call with "Command {name} not found".
bool invoke_handler(Invocation&& inv);

}  // namespace lb
