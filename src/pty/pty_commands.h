#pragma once
// The terminal commands: start a shell in a repository's folder, write to it, resize it, end it.
// Up to 16 sessions per window, 2..500 columns by 1..300 rows (80 x 24 when not given), writes of
// at most 1 MiB, each answered once the terminal has taken its bytes (pty_session.h bounds what
// waits). Rows: pty_commands.cpp; pty_write has a body of its own there.
#include <optional>
#include <string>
#include <string_view>

#include "records/answers_terminal.h"
#include "records/requests_terminal.h"
#include "records/result.h"

namespace lb {

class App;

TextResult<PtySpawnResponse> pty_spawn(App& app, std::string_view window, PtySpawnRequest req);
TextResult<void> pty_resize(App& app, std::string_view window, PtyResizeRequest req);
// Hangs the session up; whatever of it outlives a short grace is killed. Its "pty-exit" follows.
TextResult<void> pty_kill(App& app, std::string_view window, PtyKillRequest req);

// The text `req.session_id` of a pty_write's arguments, found as the call arrives on the shell's
// thread without reading the rest (the data beside it may be a mebibyte): the first such member,
// when its text has no escapes; none when there is none or the text is cut short.
std::optional<std::string> find_write_session_id(std::string_view args_json);

}  // namespace lb
