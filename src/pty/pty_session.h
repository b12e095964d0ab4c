#pragma once
// One running shell and the thread that serves it. The thread reads the terminal's output (16 KiB
// at a time, one "pty-data" event per read), writes the input that pty_write queued, and at the end
// ends the rest of the shell's session, reaps the shell, takes the session out of the registry and
// sends one "pty-exit", after every "pty-data" of the session.
//
// Events go to the main thread through a bounded window: when the interface falls behind, the
// thread stops reading and the shell, whose output then fills the terminal, waits. Nobody waits for
// the thread, and no lock is held while the thread or a command writes, signals or waits.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "records/result.h"
#include "src/platform/linux/pty.h"

namespace lb {

class PtyManager;
class EventSink;

// Events handed to the main thread and not yet sent on, per session.
struct PtyEventWindow {
    std::mutex mutex;
    std::condition_variable cv;
    int in_flight = 0;
};

struct PtyIo {
    PtyIo(std::string session_id, std::unique_ptr<PtyProcess> process, std::shared_ptr<EventSink> sink);
    ~PtyIo();
    PtyIo(const PtyIo&) = delete;
    PtyIo& operator=(const PtyIo&) = delete;

    // Queues `bytes` for the shell and answers at once; the failure of an earlier write, if any.
    TextResult<void> write(std::string bytes);
    TextResult<void> resize(std::uint16_t rows, std::uint16_t cols);
    // Hangs the session up (SIGHUP to its processes); the thread follows with SIGKILL for whatever
    // outlives a short grace, then reports the end.
    TextResult<void> kill();
    // The same without grace (the registry is going away).
    void kill_now();

    const std::string id;
    const std::unique_ptr<PtyProcess> process;
    const std::shared_ptr<EventSink> sink;
    const std::shared_ptr<PtyEventWindow> events = std::make_shared<PtyEventWindow>();
    const int wake;  // eventfd: input queued or a kill asked for

    std::mutex mutex;  // guards the input queue and the write failure
    std::string pending;
    std::optional<std::string> write_error;
    std::atomic<bool> stopping{false};
    std::atomic<bool> no_grace{false};
};

// Starts the session's thread; the system's text when no thread can be made. `manager` is held
// weakly: a session may outlive the registry at the end of the process.
TextResult<void> start_pty_thread(std::shared_ptr<PtyIo> io, std::weak_ptr<PtyManager> manager);

}  // namespace lb
