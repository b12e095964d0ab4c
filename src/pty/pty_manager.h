#pragma once
// The terminal-session registry: sessions by id, each knowing the window that started it and how
// to end its shell. The map's lock is held only to look up, add or take out a session, never while
// a shell is started, written to, signalled or waited for.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lb {

class EventSink;
struct PtyIo;

struct PtySession {
    std::string window;               // label of the window that started it
    std::function<void()> terminate;  // asks the shell to end; errors are the session's own
    std::shared_ptr<PtyIo> io;        // the running shell (pty_session.h); null in a bare entry
};

class PtyManager {
  public:
    PtyManager();
    // Ends every session that is left; their threads find the sink closed and send nothing more.
    ~PtyManager();
    PtyManager(const PtyManager&) = delete;
    PtyManager& operator=(const PtyManager&) = delete;

    // A place for one session of a window while its shell starts: it counts against the window's
    // limit from `reserve` until a session takes it (`fill`) or it is dropped. It must not outlive
    // its manager.
    class Slot {
      public:
        Slot() = default;
        Slot(Slot&& other) noexcept;
        Slot& operator=(Slot&& other) noexcept;
        ~Slot();
        explicit operator bool() const { return manager_ != nullptr; }

      private:
        friend class PtyManager;
        void release();
        PtyManager* manager_ = nullptr;
        std::string window_;
        bool counts_ = false;  // reserved and not yet taken by a session
    };

    // A slot for a session of `window` when fewer than `max` of its sessions are open or starting;
    // an empty one otherwise. Counting and reserving are one step under the map's lock, so spawns
    // that arrive together can't all pass the count before any of them is in the map.
    Slot reserve(std::string_view window, std::size_t max);
    // Whether `reserve` would find room now; nothing is reserved.
    bool has_room(std::string_view window, std::size_t max) const;
    // Puts `session` under `session_id` in the slot's place, in one step: from then on the session
    // counts, not the slot.
    void fill(Slot& slot, std::string session_id, std::shared_ptr<PtySession> session);
    // Takes `session_id` out again when it still holds `io`, and gives the slot its place back.
    void unfill(Slot& slot, std::string_view session_id, const PtyIo* io);

    void add(std::string session_id, std::shared_ptr<PtySession> session);
    std::size_t size() const;
    // The session `id` when `window` started it.
    std::shared_ptr<PtySession> find(std::string_view id, std::string_view window) const;
    // The same, taken out of the map.
    std::shared_ptr<PtySession> take(std::string_view id, std::string_view window);
    // Takes out `id` when it still holds `io` (a kill may have taken it already).
    std::shared_ptr<PtySession> take_if(std::string_view id, const PtyIo* io);

    const std::shared_ptr<EventSink>& sink() const { return sink_; }

  private:
    // The sessions of `window` open or starting; under the map's lock.
    std::size_t count_locked(const std::string& window) const;
    friend void close_window_sessions(PtyManager& manager, std::string_view window);
    friend void close_all_sessions(PtyManager& manager);
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<PtySession>> sessions_;
    // Per window label, the slots reserved and not yet filled.
    std::unordered_map<std::string, std::size_t> starting_;
    std::shared_ptr<EventSink> sink_;
};

// Ends every session that the window `window` started (labels compared byte for byte). The sessions
// are taken out under the lock and ended after it is released, without waiting for them. Never fails.
void close_window_sessions(PtyManager& manager, std::string_view window);
// The same for every session (nobody is left who could end them).
void close_all_sessions(PtyManager& manager);

}  // namespace lb
