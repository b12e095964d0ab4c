/*
 * Answers a call through its sink at most once, a non-null sink_ meaning the answer is still owed,
 * and builds two of the shell's error texts.
 */
#include "src/platform/invocation.h"

namespace lb {

ReplyHandle& ReplyHandle::operator=(ReplyHandle&& o) noexcept {
    if (this != &o) {
        // Overwriting sink_ would lose the call this handle still owes, so that one is rejected
        // first.
        if (sink_) sink_->reject(call_id_, "command ended without an answer");
        sink_ = std::move(o.sink_);
        call_id_ = o.call_id_;
    }
    return *this;
}

ReplyHandle::~ReplyHandle() {
    if (sink_) sink_->reject(call_id_, "command ended without an answer");
}

void ReplyHandle::ok(std::string json) {
    // Moving sink_ out empties the handle first, so a later ok, err or destructor does nothing.
    if (auto s = std::move(sink_)) s->resolve(call_id_, std::move(json));
}

std::string command_not_found_text(std::string_view name) {
    std::string s = "Command ";
    s.append(name).append(" not found");
    return s;
}

std::string setup_failure_text(std::string_view error) {
    std::string s = "Failed to setup app: error encountered during setup hook: ";
    s.append(error);
    return s;
}

void ReplyHandle::err(std::string text) {
    if (auto s = std::move(sink_)) s->reject(call_id_, std::move(text));
}

}  // namespace lb
