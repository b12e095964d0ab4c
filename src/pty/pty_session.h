#pragma once
// One running shell and the thread that serves it. The thread reads the terminal's output (16 KiB
// at a time, one "pty-data" event per read), writes the input that pty_write hands it, and at the
// end ends the rest of the shell's session, reaps the shell, takes the session out of the registry
// and sends one "pty-exit", after every "pty-data" of the session.
//
// A write is answered once the terminal has taken all of its bytes, in the order the writes were
// sent. What waits for the terminal is bounded per session (kMaxWaitingInputBytes, kMaxWaitingWrites):
// past it a write is refused at once. When the session ends, every write still waiting is answered
// that it ended.
//
// Events go to the main thread through a bounded window: when the interface falls behind, the
// thread stops reading and the shell, whose output then fills the terminal, waits. Nobody waits for
// the thread, and no lock is held while the thread or a command writes, signals or waits.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "records/result.h"
#include "src/platform/invocation.h"
#include "src/platform/linux/pty.h"

namespace lb {

class PtyManager;
class EventSink;

// What may wait for one terminal to take its input: bytes, and writes (those whose bytes are still
// being decoded included).
inline constexpr std::size_t kMaxWaitingInputBytes = std::size_t{4} << 20;
inline constexpr std::size_t kMaxWaitingWrites = 256;

// One write in a session's input, from its arrival until the terminal has taken its bytes.
struct PtyInput {
    bool ready = false;  // its bytes are here (else they are still being decoded)
    std::string bytes;
    std::size_t written = 0;
    ReplyHandle reply;
};

struct PtyIo;

// A write's place in its session's input, taken as the write arrives. Given up unused, it leaves the
// input (and lets the writes behind it go on).
class PtyWritePlace {
  public:
    PtyWritePlace() = default;  // none: no session of that id, as the write arrived
    PtyWritePlace(PtyWritePlace&& o) noexcept;
    PtyWritePlace& operator=(PtyWritePlace&& o) noexcept;
    PtyWritePlace(const PtyWritePlace&) = delete;
    PtyWritePlace& operator=(const PtyWritePlace&) = delete;
    ~PtyWritePlace();

    // The session it belongs to; null for none.
    const std::shared_ptr<PtyIo>& io() const { return io_; }

  private:
    friend struct PtyIo;
    void give_up() noexcept;
    std::shared_ptr<PtyIo> io_;
    // An entry of io_'s input while `held` and the input is open (closing it empties the input).
    std::list<PtyInput>::iterator at_;
    bool held_ = false;
};

// Events handed to the main thread and not yet sent on, per session.
struct PtyEventWindow {
    std::mutex mutex;
    std::condition_variable cv;
    int in_flight = 0;
};

struct PtyIo : std::enable_shared_from_this<PtyIo> {
    PtyIo(std::string session_id, std::unique_ptr<PtyProcess> process, std::shared_ptr<EventSink> sink);
    ~PtyIo();
    PtyIo(const PtyIo&) = delete;
    PtyIo& operator=(const PtyIo&) = delete;

    // Takes the next place in the input; one that holds nothing when the input is full or closed
    // (the write is then refused, or told that the session ended).
    PtyWritePlace reserve();
    // Puts `bytes` in `place` (a place of this session) for the terminal: `reply` is answered null
    // once the terminal has taken them all (at once when there are none), or with the refusal when
    // the input is full, or that the session ended, or the failure of writing.
    void write(PtyWritePlace place, std::string bytes, ReplyHandle reply);
    TextResult<void> resize(std::uint16_t rows, std::uint16_t cols);
    // Hangs the session up (SIGHUP to its processes); the thread follows with SIGKILL for whatever
    // outlives a short grace, then reports the end. The waiting writes are answered at once.
    TextResult<void> kill();
    // The same without grace (the registry is going away). Once it returns, nothing of the session
    // answers a call any more.
    void kill_now();

    const std::string id;
    const std::unique_ptr<PtyProcess> process;
    const std::shared_ptr<EventSink> sink;
    const std::shared_ptr<PtyEventWindow> events = std::make_shared<PtyEventWindow>();
    const int wake;  // eventfd: input queued or a kill asked for

    // Guards the input. Every answer to a write is given under it, so that once the input is
    // closed no answer can reach a caller that has gone.
    std::mutex mutex;
    std::list<PtyInput> input;
    std::size_t input_bytes = 0;  // of the ready writes in `input`
    // Set once the input takes nothing more: what every write still to come is answered (that the
    // session ended, or the failure of writing).
    std::optional<std::string> input_closed;
    std::atomic<bool> stopping{false};
    std::atomic<bool> no_grace{false};
};

// Starts the session's thread; the system's text when no thread can be made. `manager` is held
// weakly: a session may outlive the registry at the end of the process.
TextResult<void> start_pty_thread(std::shared_ptr<PtyIo> io, std::weak_ptr<PtyManager> manager);

}  // namespace lb
