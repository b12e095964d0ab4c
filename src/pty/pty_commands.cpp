// The terminal commands. Each answers for the calling window only: a session that another window
// started counts as missing. Errors are plain texts, except an unknown repository, which is
// reported the way the Git commands report it.
#include <optional>
#include <span>
#include <string>

#include "records/events.h"
#include "records/requests_terminal.h"
#include "src/base/base64.h"
#include "src/base/runtime.h"
#include "src/git/command/repo_command.h"
#include "src/git/process/repo.h"
#include "src/git/process/text.h"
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

// Strings are skipped from quote to quote and nothing is built or checked: a text it misreads only
// costs the write its place (the decoded request is compared with the session found).
class SessionIdScan {
  public:
    explicit SessionIdScan(std::string_view t) : t_(t) {}

    std::optional<std::string> find() {
        std::optional<std::string> found;
        members(skip_space(0), [&](std::string_view key, std::size_t at) {
            if (key != "req" || t_[at] != '{') return true;
            members(at, [&](std::string_view k, std::size_t v) {
                if (k != "session_id" || t_[v] != '"') return true;
                const auto end = skip_string(v);
                if (end == npos) return false;
                // An id needs no escapes; one written with them is left to the decoding.
                const auto id = t_.substr(v + 1, end - v - 2);
                if (id.find('\\') == std::string_view::npos) found = std::string(id);
                return false;
            });
            return false;
        });
        return found;
    }

  private:
    static constexpr auto npos = std::string_view::npos;

    std::size_t skip_space(std::size_t i) const {
        while (i < t_.size() && (t_[i] == ' ' || t_[i] == '\t' || t_[i] == '\n' || t_[i] == '\r')) ++i;
        return i;
    }
    // After the string that opens at `i`; npos when it does not close.
    std::size_t skip_string(std::size_t i) const {
        for (std::size_t from = i + 1;;) {
            const auto q = t_.find('"', from);
            if (q == npos) return npos;
            std::size_t b = q;
            while (b > i + 1 && t_[b - 1] == '\\') --b;
            if ((q - b) % 2 == 0) return q + 1;
            from = q + 1;
        }
    }
    // After the value that starts at `i`; npos when the text ends inside it.
    std::size_t skip_value(std::size_t i) const {
        if (i >= t_.size()) return npos;
        if (t_[i] == '"') return skip_string(i);
        if (t_[i] != '{' && t_[i] != '[') {
            while (i < t_.size() && t_[i] != ',' && t_[i] != '}' && t_[i] != ']') ++i;
            return i;
        }
        std::size_t depth = 0;
        while (i < t_.size()) {
            const char c = t_[i];
            if (c == '"') {
                i = skip_string(i);
                if (i == npos) return npos;
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            if ((c == '}' || c == ']') && --depth == 0) return i + 1;
            ++i;
        }
        return npos;
    }
    // Hands each member of the object that opens at `i` to `each(key, start of the value)` until it
    // answers false or the object ends.
    template <class F>
    void members(std::size_t i, F&& each) const {
        if (i >= t_.size() || t_[i] != '{') return;
        i = skip_space(i + 1);
        while (i < t_.size() && t_[i] == '"') {
            const auto key_end = skip_string(i);
            if (key_end == npos) return;
            const auto key = t_.substr(i + 1, key_end - i - 2);
            i = skip_space(key_end);
            if (i >= t_.size() || t_[i] != ':') return;
            const auto at = skip_space(i + 1);
            if (at >= t_.size() || !each(key, at)) return;
            const auto end = skip_value(at);
            if (end == npos) return;
            i = skip_space(end);
            if (i >= t_.size() || t_[i] != ',') return;
            i = skip_space(i + 1);
        }
    }

    std::string_view t_;
};

}  // namespace

std::optional<std::string> find_write_session_id(std::string_view args_json) {
    return SessionIdScan(args_json).find();
}

namespace {

// pty_write: decodes and checks the request, then hands the bytes to the session's input at
// `place`, or at the end of the input when the write found no session as it arrived (or names
// another one than the place's). The answer comes once the terminal has taken them.
void write_body(Invocation&& inv, PtyWritePlace place) {
    PtyWriteRequest req{};
    if (!decode_arg(inv, req)) return;
    auto bytes = decode_base64(req.data_base64);
    if (!bytes) return inv.reply.err("invalid PTY data encoding");
    if (bytes->size() > kMaxWrite) return inv.reply.err("PTY write exceeds 1 MiB");
    if (!place.io() || place.io()->id != req.session_id) {
        auto session = inv.app->state<PtyManager>().find(req.session_id, inv.window);
        if (!session || !session->io) return inv.reply.err(kUnknownSession.text);
        place = PtyWritePlace();  // given up first, so that it does not count against the new one
        place = session->io->reserve();
    }
    auto io = place.io();
    io->write(std::move(place), std::move(*bytes), std::move(inv.reply));
}

// Takes the write's place in its session's input on the shell's thread, as the write arrives, so
// that writes reach the terminal in the order they were sent, whichever is decoded first.
void write_arrives(const CommandRow&, Invocation&& inv) {
    PtyWritePlace place;
    if (!inv.bytes_payload && inv.app) {
        if (auto id = find_write_session_id(inv.args)) {
            auto manager = inv.app->try_state<PtyManager>();
            auto session = manager ? manager->find(*id, inv.window) : nullptr;
            if (session && session->io) place = session->io->reserve();
        }
    }
    runtime::spawn([inv = std::move(inv), place = std::move(place)]() mutable {
        write_body(std::move(inv), std::move(place));
    });
}

// A call that did not come through the dispatcher's arrival step.
void write_unplaced(Invocation&& inv) {
    write_body(std::move(inv), PtyWritePlace());
}

constexpr CommandRow write_row() {
    auto row = raw_command<write_unplaced>("pty_write", CommandMode::Async, kWriteArgs);
    row.arrive = &write_arrives;
    return row;
}

constexpr CommandRow kRows[] = {
    raw_command<window_body<pty_spawn>>("pty_spawn", CommandMode::Async, kSpawnArgs, QueueRule::None),
    write_row(),
    raw_command<window_body<pty_resize>>("pty_resize", CommandMode::Async, kResizeArgs),
    raw_command<window_body<pty_kill>>("pty_kill", CommandMode::Async, kKillArgs),
};

}  // namespace

TextResult<PtySpawnResponse> pty_spawn(App& app, std::string_view window, PtySpawnRequest req) {
    // A blank shell names none: refused as the value it is, before anything is looked up.
    if (req.shell && trim_unicode(*req.shell).empty()) return ErrorText{"path must not be empty"};
    auto repo = resolve_repo(app, req.repo_id);
    if (!repo) return ErrorText{error_json_text(std::move(repo).error())};
    const std::uint16_t cols = req.cols.value_or(80);
    const std::uint16_t rows = req.rows.value_or(24);
    if (auto r = check_size(cols, rows); !r) return std::move(r).error();

    auto manager = app.try_state<PtyManager>();
    if (!manager) return ErrorText{"terminal sessions are not available"};
    const auto full = [] {
        return ErrorText{"maximum " + std::to_string(kMaxSessionsPerWindow) + " PTY sessions per window"};
    };
    if (!manager->has_room(window, kMaxSessionsPerWindow)) return full();

    auto available = collect_available_shells();
    auto attempts = choose_shell_candidates(req.shell, available);
    if (!attempts) return std::move(attempts).error();
    // The place is taken once there is a shell to start, so that a spawn refused for its shell never
    // holds one, and given up when none starts.
    auto slot = manager->reserve(window, kMaxSessionsPerWindow);
    if (!slot) return full();
    manager->sink()->bind(app.shell());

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
        manager->fill(slot, io->id, session);
        if (auto t = start_pty_thread(io, manager); !t) {
            manager->unfill(slot, io->id, io.get());
            io->kill_now();
            record(shell, t.error().text);
            continue;
        }
        return PtySpawnResponse{io->id, shell, std::move(available)};
    }
    return ErrorText{"failed to spawn terminal: " + failures};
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
