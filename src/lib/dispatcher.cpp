#include "src/lib/dispatcher.h"

#include "src/base/runtime.h"
#include "src/lib/command_table.h"

namespace lb {

bool invoke_handler(Invocation&& inv) {
    const CommandRow* row = find_command(inv.command);
    if (!row) {
        inv.reply.release();
        return false;
    }
    switch (row->mode) {
        case CommandMode::Sync:
            // An exception must not unwind into the shell's event loop; the call is still answered,
            // by its reply handle as it is dropped.
            try {
                row->body(*row, std::move(inv));
            } catch (...) {
            }
            break;
        case CommandMode::AsyncNoInput:
            inv.args.clear();
            [[fallthrough]];
        case CommandMode::Async:
            runtime::spawn([row, inv = std::move(inv)]() mutable { row->body(*row, std::move(inv)); });
            break;
    }
    return true;
}

std::string command_not_found_text(std::string_view name) {
    std::string s = "Command ";
    s.append(name).append(" not found");
    return s;
}

}  // namespace lb
