/*
 * Turns event payloads and small shell answers into compact JSON objects. Each encode uses a
 * writer of its own and takes the finished text from it, while write adds to a writer the caller
 * owns.
 */
#include "records/events.h"

#include "records/json_writer.h"

namespace lb {

std::string encode(const SplashProgressPayload& p) {
    JsonWriter w;
    // std::uint8_t is normally a character type, so the cast makes sure the percentage is passed
    // as a number.
    w.begin_object().field("percent", static_cast<unsigned>(p.percent)).field("message", p.message).end_object();
    return w.take();
}

std::string encode(const RepoChangedPayload& p) {
    JsonWriter w;
    w.begin_object().field("repo_id", p.repo_id).field("worktree", p.worktree).end_object();
    return w.take();
}

std::string encode(const PtyDataPayload& p) {
    // Base64 needs no JSON escaping, so 4096 characters of data give 4160 here.
    JsonWriter w(p.data_base64.size() + 64);
    w.begin_object().field("session_id", p.session_id).field("data_base64", p.data_base64).end_object();
    return w.take();
}

std::string encode(const PtyExitPayload& p) {
    JsonWriter w;
    w.begin_object().field("session_id", p.session_id).field("exit_code", p.exit_code).end_object();
    return w.take();
}

std::string encode(const WatcherOkResponse& r) {
    JsonWriter w;
    w.begin_object().field("ok", r.ok).end_object();
    return w.take();
}

void write(JsonWriter& w, const ShellEntry& e) {
    w.begin_object().field("name", e.name).field("path", e.path).end_object();
}

}  // namespace lb
