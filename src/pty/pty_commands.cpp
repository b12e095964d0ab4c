// The terminal commands. Each answers for the calling window only: a session that another window
// started counts as missing. Errors are plain texts, except an unknown repository, which is
// reported the way the Git commands report it.
#include <span>
#include <string>

#include "records/events.h"
#include "records/requests_terminal.h"
#include "src/base/base64.h"
#include "src/git/command/repo_command.h"
#include "src/git/process/repo.h"
#include "src/lib/app.h"
#include "src/lib/command.h"
#include "src/lib/event_sink.h"
#include "src/pty/pty_commands.h"
#include "src/pty/pty_manager.h"
#include "src/pty/pty_session.h"
#include "src/pty/shells.h"

namespace lb {

namespace {

// A new terminal session's id: "pty-" and a random UUID (its reader thread is named after the start
// of the random part).
std::string new_terminal_id() {
    return "pty-" + new_random_id();
}

constexpr std::uint16_t kMaxCols = 500;
constexpr std::uint16_t kMaxRows = 300;
constexpr std::size_t kMaxSessionsPerWindow = 16;
constexpr std::size_t kMaxWrite = 1048576;

TextResult<void> check_size(std::uint16_t cols, std::uint16_t rows) {
    if (cols < 2 || cols > kMaxCols || rows < 1 || rows > kMaxRows)
        return ErrorText{"invalid PTY size " + std::to_string(cols) + "x" + std::to_string(rows) +
                         "; max is " + std::to_string(kMaxCols) + "x" + std::to_string(kMaxRows)};
    return {};
}

const ErrorText kUnknownSession{"unknown PTY session"};

// The row body of a terminal command: decodes `req` and hands it over with the calling window.
template <auto Op>
void window_body(Invocation&& inv) {
    std::remove_cvref_t<std::tuple_element_t<2, typename command_detail::Signature<decltype(Op)>::Args>>
        req{};
    if (!decode_arg(inv, req)) return;
    answer(inv.reply, Op(*inv.app, inv.window, std::move(req)));
}

constexpr ArgumentShape kSpawnArgs[] = {{"req", argument_type<PtySpawnRequest>}};
constexpr ArgumentShape kWriteArgs[] = {{"req", argument_type<PtyWriteRequest>}};
constexpr ArgumentShape kResizeArgs[] = {{"req", argument_type<PtyResizeRequest>}};
constexpr ArgumentShape kKillArgs[] = {{"req", argument_type<PtyKillRequest>}};

constexpr CommandRow kRows[] = {
    raw_command<window_body<pty_spawn>>("pty_spawn", CommandMode::Async, kSpawnArgs, QueueRule::None),
    raw_command<window_body<pty_write>>("pty_write", CommandMode::Async, kWriteArgs),
    raw_command<window_body<pty_resize>>("pty_resize", CommandMode::Async, kResizeArgs),
    raw_command<window_body<pty_kill>>("pty_kill", CommandMode::Async, kKillArgs),
};

}  // namespace

TextResult<PtySpawnResponse> pty_spawn(App& app, std::string_view window, PtySpawnRequest req) {
    auto repo = resolve_repo(app, req.repo_id);
    if (!repo) return ErrorText{error_json_text(std::move(repo).error())};
    const std::uint16_t cols = req.cols.value_or(80);
    const std::uint16_t rows = req.rows.value_or(24);
    if (auto r = check_size(cols, rows); !r) return std::move(r).error();

    auto manager = app.try_state<PtyManager>();
    if (!manager) return ErrorText{"terminal sessions are not available"};
    if (manager->count_for(window) >= kMaxSessionsPerWindow)
        return ErrorText{"maximum " + std::to_string(kMaxSessionsPerWindow) + " PTY sessions per window"};
    manager->sink()->bind(app.shell());

    auto available = collect_available_shells();
    auto attempts = choose_shell_candidates(req.shell, available);
    if (!attempts) return std::move(attempts).error();

    std::string failures;
    auto record = [&](const std::string& shell, const std::string& why) {
        if (!failures.empty()) failures += "; ";
        failures += shell + ": " + why;
    };
    for (const auto& shell : *attempts) {
        auto process = PtyProcess::start(build_shell_command(shell, repo->path), rows, cols);
        if (!process) {
            record(shell, process.error().text);
            continue;
        }
        auto io = std::make_shared<PtyIo>(new_terminal_id(), std::move(*process), manager->sink());
        auto session = std::make_shared<PtySession>();
        session->window = std::string(window);
        session->io = io;
        session->terminate = [io] { (void)io->kill(); };
        manager->add(io->id, session);
        if (auto t = start_pty_thread(io, manager); !t) {
            manager->take_if(io->id, io.get());
            io->kill_now();
            record(shell, t.error().text);
            continue;
        }
        return PtySpawnResponse{io->id, shell, std::move(available)};
    }
    return ErrorText{"failed to spawn terminal: " + failures};
}

TextResult<void> pty_write(App& app, std::string_view window, PtyWriteRequest req) {
    auto bytes = decode_base64(req.data_base64);
    if (!bytes) return ErrorText{"invalid PTY data encoding"};
    if (bytes->size() > kMaxWrite) return ErrorText{"PTY write exceeds 1 MiB"};
    auto session = app.state<PtyManager>().find(req.session_id, window);
    if (!session || !session->io) return kUnknownSession;
    return session->io->write(std::move(*bytes));
}

TextResult<void> pty_resize(App& app, std::string_view window, PtyResizeRequest req) {
    if (auto r = check_size(req.cols, req.rows); !r) return r;
    auto session = app.state<PtyManager>().find(req.session_id, window);
    if (!session || !session->io) return kUnknownSession;
    return session->io->resize(req.rows, req.cols);
}

TextResult<void> pty_kill(App& app, std::string_view window, PtyKillRequest req) {
    auto session = app.state<PtyManager>().take(req.session_id, window);
    if (!session || !session->io) return kUnknownSession;
    return session->io->kill();
}

std::span<const CommandRow> pty_commands() {
    return kRows;
}

}  // namespace lb
