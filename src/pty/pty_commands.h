#pragma once
// The terminal commands: start a shell in a repository's folder, write to it, resize it, end it.
// Up to 16 sessions per window, 2..500 columns by 1..300 rows (80 x 24 when not given), writes of
// at most 1 MiB. Rows: pty_commands.cpp.
#include <string>
#include <string_view>

#include "records/answers_terminal.h"
#include "records/requests_terminal.h"
#include "records/result.h"

namespace lb {

class App;

TextResult<PtySpawnResponse> pty_spawn(App& app, std::string_view window, PtySpawnRequest req);
// Queues the bytes for the shell's input and answers without waiting for the shell to take them.
TextResult<void> pty_write(App& app, std::string_view window, PtyWriteRequest req);
TextResult<void> pty_resize(App& app, std::string_view window, PtyResizeRequest req);
// Hangs the session up; whatever of it outlives a short grace is killed. Its "pty-exit" follows.
TextResult<void> pty_kill(App& app, std::string_view window, PtyKillRequest req);

}  // namespace lb
