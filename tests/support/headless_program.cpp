/*
 * Drives a child process over two pipes, one JSON value per line: send writes a request with a
 * fresh id, and next_line reads whatever comes back. Answers and events can arrive mixed, so call
 * sets aside lines that aren't its own answer, and answer and wait_event look through those later.
 * finish and finish_reading close the child's input, collect its exit code and set pid_ to -1, so
 * that the destructor doesn't wait for it a second time.
 */
#include "tests/support/headless_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

extern char** environ;

namespace lb::test {

using json = nlohmann::json;

HeadlessProgram::HeadlessProgram() : HeadlessProgram(std::getenv("LARCHBOW_HEADLESS")) {}

HeadlessProgram::HeadlessProgram(const char* exe) {
    // With LARCHBOW_HEADLESS unset nothing is started, and no test failure is recorded here.
    if (!exe) return;
    int in[2], out[2];
    // Close-on-exec keeps the parent's ends out of the child, which would otherwise hold its own
    // input open and never see it end. The copies made by dup2 below don't carry the flag.
    if (pipe2(in, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        close(in[0]);
        close(in[1]);
        return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    char* argv[] = {const_cast<char*>(exe), nullptr};
    int rc = posix_spawn(&pid_, exe, &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent gives up the child's ends; while it held out[1] itself, reading from_ would never
    // report the end of output.
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    // posix_spawn returns the error number rather than setting errno, and pid_ can't be relied on
    // after a failure.
    if (rc != 0) {
        ADD_FAILURE() << "cannot run " << exe << ": error " << rc;
        pid_ = -1;
    }
}

HeadlessProgram::~HeadlessProgram() {
    if (to_ >= 0) close(to_);
    // Closed before waiting, so that a program still writing cannot block on a full pipe.
    if (from_ >= 0) close(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

// Gives null both on a timeout and at the end of output; output_ended_ tells them apart. The
// timeout covers each poll, not the whole line, and -1 waits without limit.
json HeadlessProgram::next_line(int timeout_ms) {
    for (;;) {
        if (auto nl = buf_.find('\n'); nl != std::string::npos) {
            const std::string text = buf_.substr(0, nl);
            // One read can bring several lines or part of one, so what follows the newline stays
            // in buf_ for the next call.
            buf_.erase(0, nl + 1);
            auto line = json::parse(text, nullptr, false);
            if (line.is_discarded()) {
                ADD_FAILURE() << "the program wrote a line that is not JSON: " << text;
                continue;
            }
            return line;
        }
        pollfd p{from_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return nullptr;
        char chunk[65536];
        const auto n = read(from_, chunk, sizeof chunk);
        if (n <= 0) {
            output_ended_ = true;
            return nullptr;
        }
        buf_.append(chunk, static_cast<std::size_t>(n));
    }
}

// A line with both keys counts as an event, and one with neither is dropped.
void HeadlessProgram::keep(json line) {
    if (!line.is_object()) return;
    if (line.contains("event")) {
        events_.push_back(std::move(line));
    } else if (line.contains("id")) {
        answers_.push_back(std::move(line));
    }
}

json HeadlessProgram::call(std::string_view cmd, const json& args) {
    const int id = send(cmd, args);
    if (id < 0) return nullptr;
    for (;;) {
        auto answer = next_line(-1);
        if (answer.is_null()) return nullptr;
        if (answer.is_object() && answer.contains("id") && answer["id"] == id) return answer;
        // This may be the answer to an earlier send, which answer can then find.
        keep(std::move(answer));
    }
}

int HeadlessProgram::send(std::string_view cmd, const json& args) {
    const int id = ++next_id_;
    if (!running() || to_ < 0) return -1;
    // dump escapes newlines inside strings, so a request always takes exactly one line.
    const std::string line = json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
    EXPECT_EQ(write(to_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    return id;
}

// Reads nothing from the pipe: it finds only answers that call or finish_reading has already set
// aside, and leaves them there.
json HeadlessProgram::answer(int id) const {
    for (const auto& a : answers_)
        if (a["id"] == id) return a;
    return nullptr;
}

// Events seen earlier are tried first and are never removed, so one event can satisfy several
// calls. The 30 seconds start anew with each poll, so other output prolongs the wait.
bool HeadlessProgram::wait_event(const std::function<bool(const json&)>& pred) {
    for (const auto& e : events_)
        if (pred(e)) return true;
    if (!running()) return false;
    for (;;) {
        auto line = next_line(30000);
        if (line.is_null()) return false;
        if (!line.is_object() || !line.contains("event")) continue;
        events_.push_back(line);
        if (pred(line)) return true;
    }
}

json HeadlessProgram::call_req(std::string_view cmd, const json& req) {
    return call(cmd, json{{"req", req}});
}

int HeadlessProgram::finish() {
    if (to_ >= 0) close(to_);
    to_ = -1;
    if (pid_ <= 0) return -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // A death by signal gives -1, the same as no process.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int HeadlessProgram::finish_reading() {
    if (to_ >= 0) close(to_);
    to_ = -1;
    if (pid_ <= 0) return -1;
    for (auto line = next_line(30000); !line.is_null(); line = next_line(30000)) keep(std::move(line));
    const bool ended = output_ended_;
    // After 30 silent seconds the child may never exit, and waitpid would block; the result is
    // then -1.
    if (!ended) kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string HeadlessProgram::open_repo(const std::string& path) {
    const auto opened = call_req("repo_open", {{"path", path}});
    // Checked step by step so that an unexpected answer, null included, is reported in full
    // instead of throwing.
    const bool ok = opened.contains("ok") && opened["ok"].is_object() && opened["ok"].contains("repo_id");
    EXPECT_TRUE(ok) << opened.dump();
    return ok ? opened["ok"]["repo_id"].get<std::string>() : std::string();
}

nlohmann::json error_record(const nlohmann::json& answer) {
    EXPECT_TRUE(answer.contains("err")) << answer.dump();
    if (!answer.contains("err") || !answer["err"].is_string()) return nlohmann::json::object();
    // The error is JSON text inside a JSON string, hence this second parse.
    return nlohmann::json::parse(answer["err"].get<std::string>(), nullptr, false);
}

}  // namespace lb::test
