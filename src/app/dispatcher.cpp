#include "src/app/dispatcher.h"

#include "src/base/runtime.h"
#include "src/git/command/repo_command.h"
#include "src/app/command_table.h"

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
        case CommandMode::Async: {
            if (row->arrive) {
                try {
                    row->arrive(*row, std::move(inv));
                } catch (...) {
                }
                break;
            }
            // Taken here, on the shell's thread, so that calls on one repository keep the order
            // they were sent in; an unused place leaves the queue with the task.
            auto place = take_queue_place(*row, inv);
            runtime::spawn([row, inv = std::move(inv), place = std::move(place)]() mutable {
                CallPlaceScope scope(place);
                row->body(*row, std::move(inv));
            });
            break;
        }
    }
    return true;
}

}  // namespace lb
