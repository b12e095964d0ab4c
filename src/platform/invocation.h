#pragma once
// One call of the command interface as the window shell hands it over, and the handle that
// answers it. Both are move-only; a call is answered at most once.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "src/platform/shell.h"

namespace lb {

class App;

class ReplyHandle {
public:
    ReplyHandle() = default;
    ReplyHandle(std::shared_ptr<ReplySink> sink, std::uint64_t call_id)
        : sink_(std::move(sink)), call_id_(call_id) {}
    ReplyHandle(ReplyHandle&& o) noexcept : sink_(std::move(o.sink_)), call_id_(o.call_id_) {}
    ReplyHandle& operator=(ReplyHandle&& o) noexcept;
    ReplyHandle(const ReplyHandle&) = delete;
    ReplyHandle& operator=(const ReplyHandle&) = delete;
    // A handle dropped unanswered (a task that failed abnormally) rejects its call, so the page's
    // promise never hangs.
    ~ReplyHandle();

    // Answers with encoded JSON text.
    void ok(std::string json);
    // Answers null.
    void ok_null() { ok("null"); }
    // Answers with an error text.
    void err(std::string text);
    // Lets the handle go without answering (the shell answers itself, e.g. for an unknown name).
    void release() { sink_.reset(); }
    bool answered() const { return sink_ == nullptr; }

private:
    std::shared_ptr<ReplySink> sink_;
    std::uint64_t call_id_ = 0;
};

// The shell's own texts: the rejection of a name that no handler takes, and the message start-up
// ends with when the application's setup fails.
std::string command_not_found_text(std::string_view name);
std::string setup_failure_text(std::string_view error);

struct Invocation {
    std::string window;   // label of the calling window
    std::string command;  // name as called
    std::string args;     // the argument object as JSON text
    bool bytes_payload = false;
    App* app = nullptr;
    ReplyHandle reply;
};

}  // namespace lb
