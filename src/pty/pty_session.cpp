#include "src/pty/pty_session.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "records/events.h"
#include "src/base/base64.h"
#include "src/lib/event_sink.h"
#include "src/pty/pty_manager.h"

namespace lb {

namespace {

constexpr std::size_t kReadSize = 16384;
// Events of one session on their way to the interface: 64 reads, about 1.3 MB of payload.
constexpr int kEventWindow = 64;
// How long a hung-up shell may take to end before it and its session are killed.
constexpr int kGraceMs = 500;

void wake(int fd) {
    const std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}

// Hands one event to the main thread, waiting while the session's window is full. Output is
// dropped once a kill is under way (`droppable`); the end is always sent while the sink is open.
bool send(PtyIo& io, const char* event, std::string payload, bool droppable) {
    auto w = io.events;
    {
        std::unique_lock lock(w->mutex);
        while (w->in_flight >= kEventWindow) {
            if (io.sink->closed() || (droppable && io.stopping.load())) return false;
            w->cv.wait_for(lock, std::chrono::milliseconds(50));
        }
        ++w->in_flight;
    }
    const bool posted = io.sink->post([w, event, p = std::move(payload)](WindowShell& shell) mutable {
        shell.emit(event, std::move(p));
        {
            std::lock_guard lock(w->mutex);
            --w->in_flight;
        }
        w->cv.notify_one();
    });
    if (!posted) {
        std::lock_guard lock(w->mutex);
        --w->in_flight;
    }
    return posted;
}

void send_data(PtyIo& io, const char* data, std::size_t n) {
    send(io, "pty-data", encode(PtyDataPayload{io.id, encode_base64(std::string_view(data, n))}), true);
}

enum class Read { Data, Again, End };

Read read_once(PtyIo& io, char* buf) {
    for (;;) {
        const ssize_t n = ::read(io.process->master(), buf, kReadSize);
        if (n > 0) {
            send_data(io, buf, static_cast<std::size_t>(n));
            return Read::Data;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return Read::Again;
        return Read::End;  // EIO: no process holds the terminal any more
    }
}

const char* const kInputFull = "PTY input is full: the terminal has not read earlier writes";
const char* const kSessionEnded = "PTY session ended before the input was written";

// Closes the input (io.mutex held): the writes waiting in it are answered `why`, and so is every
// write still to come. The first reason stays.
void close_input(PtyIo& io, std::string why) {
    if (io.input_closed) return;
    for (auto& in : io.input)
        if (in.ready) in.reply.err(why);
    io.input.clear();
    io.input_bytes = 0;
    io.input_closed = std::move(why);
}

void close_input_locked(PtyIo& io, std::string why) {
    std::lock_guard lock(io.mutex);
    close_input(io, std::move(why));
}

// Hands the terminal what it takes of the input, in order, answering each write it has taken whole.
// A write whose bytes are still being decoded holds up those behind it.
void write_input(PtyIo& io) {
    std::lock_guard lock(io.mutex);
    while (!io.input.empty() && io.input.front().ready) {
        auto& in = io.input.front();
        while (in.written < in.bytes.size()) {
            const ssize_t n =
                ::write(io.process->master(), in.bytes.data() + in.written, in.bytes.size() - in.written);
            if (n > 0) {
                in.written += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return;
            return close_input(io, os_error_text(n < 0 ? errno : EIO));
        }
        io.input_bytes -= in.bytes.size();
        in.reply.ok_null();
        io.input.pop_front();
    }
}

bool input_to_write(PtyIo& io) {
    std::lock_guard lock(io.mutex);
    return !io.input.empty() && io.input.front().ready;
}

// Waits up to `ms` (-1: without end) for the shell to end; true when it has.
bool wait_shell(PtyIo& io, int ms) {
    pollfd p{io.process->pidfd(), POLLIN, 0};
    for (;;) {
        const int r = ::poll(&p, 1, ms);
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}

void serve(const std::shared_ptr<PtyIo>& io, const std::weak_ptr<PtyManager>& manager) {
    std::string buf(kReadSize, '\0');
    bool shell_ended = false;
    bool output_ended = false;
    while (!io->stopping.load()) {
        pollfd fds[3] = {
            {output_ended ? -1 : io->process->master(),
             static_cast<short>(POLLIN | (input_to_write(*io) ? POLLOUT : 0)), 0},
            {io->wake, POLLIN, 0},
            {io->process->pidfd(), POLLIN, 0},
        };
        const int r = ::poll(fds, 3, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents & POLLIN) {
            std::uint64_t v;
            (void)!::read(io->wake, &v, sizeof v);
        }
        if (fds[0].revents & POLLOUT) write_input(*io);
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (read_once(*io, buf.data()) == Read::End) output_ended = true;
        }
        if (fds[2].revents & POLLIN) {
            shell_ended = true;
            break;
        }
    }
    if (shell_ended) {
        // What the shell wrote before it ended is still in the terminal: read it all first. Its
        // session's other processes go before, so that none of them can keep the output going.
        (void)io->process->signal_session(SIGHUP);
        (void)io->process->signal_session(SIGKILL);
        while (!output_ended && !io->stopping.load()) {
            const Read rd = read_once(*io, buf.data());
            if (rd == Read::End || rd == Read::Again) break;
        }
    } else {
        // Killed (or the poll failed): the shell had its hang-up; whatever outlives the grace goes.
        if (!io->no_grace.load() && wait_shell(*io, kGraceMs)) {
            shell_ended = true;
        } else {
            (void)io->process->signal_session(SIGKILL);
        }
        if (!shell_ended) wait_shell(*io, -1);
        (void)io->process->signal_session(SIGKILL);
    }
    close_input_locked(*io, kSessionEnded);
    auto exit = io->process->try_reap();
    std::optional<std::uint32_t> code = exit ? exit->code : std::nullopt;
    if (auto m = manager.lock()) {
        auto removed = m->take_if(io->id, io.get());
        removed.reset();
    }
    send(*io, "pty-exit", encode(PtyExitPayload{io->id, code}), false);
}

}  // namespace

PtyIo::PtyIo(std::string session_id, std::unique_ptr<PtyProcess> proc, std::shared_ptr<EventSink> s)
    : id(std::move(session_id)),
      process(std::move(proc)),
      sink(std::move(s)),
      wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PtyIo::~PtyIo() {
    if (wake >= 0) ::close(wake);
}

PtyWritePlace::PtyWritePlace(PtyWritePlace&& o) noexcept
    : io_(std::move(o.io_)), at_(o.at_), held_(std::exchange(o.held_, false)) {}

PtyWritePlace& PtyWritePlace::operator=(PtyWritePlace&& o) noexcept {
    if (this != &o) {
        give_up();
        io_ = std::move(o.io_);
        at_ = o.at_;
        held_ = std::exchange(o.held_, false);
    }
    return *this;
}

PtyWritePlace::~PtyWritePlace() {
    give_up();
}

void PtyWritePlace::give_up() noexcept {
    if (!std::exchange(held_, false)) return;
    bool first = false;
    {
        std::lock_guard lock(io_->mutex);
        if (io_->input_closed) return;
        first = at_ == io_->input.begin();
        io_->input.erase(at_);
    }
    if (first) ::lb::wake(io_->wake);
}

PtyWritePlace PtyIo::reserve() {
    PtyWritePlace place;
    place.io_ = shared_from_this();
    std::lock_guard lock(mutex);
    if (input_closed || input.size() >= kMaxWaitingWrites) return place;
    place.at_ = input.emplace(input.end());
    place.held_ = true;
    return place;
}

void PtyIo::write(PtyWritePlace place, std::string bytes, ReplyHandle reply) {
    const bool held = place.io_.get() == this && std::exchange(place.held_, false);
    {
        std::lock_guard lock(mutex);
        if (input_closed) return reply.err(*input_closed);
        const bool first = held && place.at_ == input.begin();
        if (bytes.empty() || !held || input_bytes + bytes.size() > kMaxWaitingInputBytes) {
            if (held) input.erase(place.at_);
            if (bytes.empty()) {
                reply.ok_null();
            } else {
                reply.err(kInputFull);
            }
            if (!first) return;
        } else {
            auto& in = *place.at_;
            input_bytes += bytes.size();
            in.bytes = std::move(bytes);
            in.reply = std::move(reply);
            in.ready = true;
            if (!first) return;
        }
    }
    // The head of the input changed: the thread looks again.
    ::lb::wake(wake);
}

TextResult<void> PtyIo::resize(std::uint16_t rows, std::uint16_t cols) {
    return process->resize(rows, cols);
}

TextResult<void> PtyIo::kill() {
    close_input_locked(*this, kSessionEnded);
    auto r = process->signal_session(SIGHUP);
    stopping.store(true);
    ::lb::wake(wake);
    events->cv.notify_all();
    return r;
}

void PtyIo::kill_now() {
    close_input_locked(*this, kSessionEnded);
    no_grace.store(true);
    (void)process->signal_session(SIGKILL);
    stopping.store(true);
    ::lb::wake(wake);
    events->cv.notify_all();
}

TextResult<void> start_pty_thread(std::shared_ptr<PtyIo> io, std::weak_ptr<PtyManager> manager) {
    if (io->wake < 0) return ErrorText{os_error_text(errno)};
    try {
        std::thread t([io, manager = std::move(manager)] {
            // Thread names hold 15 bytes: "pty-reader-" and the start of the id's random part.
            const std::string name = ("pty-reader-" + io->id.substr(4)).substr(0, 15);
            ::pthread_setname_np(::pthread_self(), name.c_str());
            serve(io, manager);
        });
        t.detach();
    } catch (const std::system_error& e) {
        return ErrorText{os_error_text(e.code())};
    }
    return {};
}

}  // namespace lb
