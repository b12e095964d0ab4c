// larchbow-headless: the application without windows, speaking JSON lines.
//   in:  {"id": 1, "cmd": "git_status", "args": {"req": {...}}, "window": "main"}
//   out: {"id": 1, "ok": <answer>} or {"id": 1, "err": "<text>"}; {"event": "<name>", "payload": <payload>}
// Calls are dispatched as the real shell dispatches them; answers come in completion order. At end
// of input the program ends its terminal sessions, waits for the outstanding answers and exits 0.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "records/json_writer.h"
#include "records/large_buffer.h"
#include "src/app/headless_host.h"
#include "src/base/runtime.h"
#include "src/net/tls.h"
#include "src/platform/call_bounds.h"
#include "src/pty/pty_manager.h"

namespace {

class Output {
  public:
    void line(std::string& s) {
        s.push_back('\n');
        buf_.append(s);
        if (buf_.size() > (1 << 16)) flush();
    }
    // One answer line of `head`, `value` and `tail`. A large value goes out as it is, never copied
    // into a line of its own nor into the buffer (which would keep its size for good).
    void answer(std::string_view head, std::string_view value, std::string_view tail) {
        if (value.size() <= kDirect) {
            buf_.append(head).append(value).append(tail).push_back('\n');
            if (buf_.size() > (1 << 16)) flush();
            return;
        }
        flush();
        std::fwrite(head.data(), 1, head.size(), stdout);
        std::fwrite(value.data(), 1, value.size(), stdout);
        std::fwrite(tail.data(), 1, tail.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    void flush() {
        if (buf_.empty()) return;
        std::fwrite(buf_.data(), 1, buf_.size(), stdout);
        std::fflush(stdout);
        buf_.clear();
    }

  private:
    static constexpr std::size_t kDirect = 1 << 16;
    std::string buf_;
};

// Lines of a file descriptor, read in large blocks: finding a line's end and handing the line out
// are linear in its length, however long it is.
class LineReader {
  public:
    explicit LineReader(int fd) : fd_(fd) {}

    // The next line without its line feed (the last one also without); false at end of input.
    bool next(std::string& line) {
        for (;;) {
            const char* from = buf_.data() + scanned_;
            if (const void* nl = std::memchr(from, '\n', end_ - scanned_)) {
                const auto at = static_cast<std::size_t>(static_cast<const char*>(nl) - buf_.data());
                take(line, at, at + 1);
                return true;
            }
            scanned_ = end_;
            if (!fill()) {
                if (start_ == end_) return false;
                take(line, end_, end_);
                return true;
            }
        }
    }

  private:
    // Hands out buf_[start_, end) and goes on at `next`. A long line is moved out, not copied.
    void take(std::string& line, std::size_t end, std::size_t next) {
        if (end - start_ >= kBlock) {
            std::string rest(buf_, next, end_ - next);
            buf_.resize(end);
            buf_.erase(0, start_);
            line = std::move(buf_);
            buf_ = std::move(rest);
            start_ = scanned_ = 0;
            end_ = buf_.size();
            return;
        }
        line.assign(buf_, start_, end - start_);
        start_ = scanned_ = next;
    }

    // Reads more after end_ (what was handed out dropped first); false at end of input. buf_[end_,
    // size) is room made just before a read, so that only memory about to be read into is touched:
    // a long line (a file written back) grows as an answer does (reserve_streamed), in one step to
    // room that its pages fill as they come, not by doubling into copies that all get touched.
    bool fill() {
        if (start_ > 0) {
            buf_.erase(0, start_);
            end_ -= start_;
            scanned_ -= start_;
            start_ = 0;
        }
        if (buf_.size() - end_ < kBlock) {
            buf_.resize(end_);
            lb::reserve_streamed(buf_, kRead, lb::kStreamedAnswerBound);
            buf_.resize(std::min(buf_.capacity(), end_ + kRead));
        }
        for (;;) {
            const auto n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            end_ += static_cast<std::size_t>(n);
            return true;
        }
    }

    static constexpr std::size_t kBlock = std::size_t{1} << 16;
    static constexpr std::size_t kRead = std::size_t{1} << 20;  // the width the input pipe is given
    int fd_;
    std::string buf_;
    std::size_t start_ = 0;    // where the next line starts
    std::size_t scanned_ = 0;  // buf_[start_, scanned_) holds no line feed
    std::size_t end_ = 0;      // buf_[end_, size) is room to read into
};

}  // namespace

int headless_main() {
    signal(SIGPIPE, SIG_IGN);
    // A large call (a file written back) crosses a pipe of the default 64 KB in hundreds of turns
    // between the two processes; a wider pipe takes it in a few. Nothing changes when the input or
    // output is not a pipe.
    for (int fd : {0, 1}) (void)::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    lb::ensure_tls_provider();  // before any thread
    lb::set_allocator_bounds();

    lb::HeadlessHost host;
    Output out;
    bool eof = false;

    host.shell().set_event_listener([&](const std::string& name, const std::string& payload) {
        std::string s = "{\"event\":";
        lb::append_json_string(s, name);
        s.append(",\"payload\":").append(payload).append("}");
        out.line(s);
    });

    std::thread reader([&] {
        LineReader input(0);
        std::string line;
        while (input.next(line)) {
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            host.shell().post([&host, &out, line = std::move(line)]() mutable {
                std::string id = "null";
                auto fail = [&](std::string_view text) {
                    std::string s = "{\"id\":" + id + ",\"err\":";
                    lb::append_json_string(s, text);
                    s.push_back('}');
                    out.line(s);
                };
                // One pass finds the members; the arguments go on as sent, for the command's
                // decoding to read. Nesting without end is refused before any reader sees it.
                lb::CallMembers m;
                if (auto bad = lb::read_call_members(line, m)) {
                    id = lb::salvage_call_id(line).value_or("null");
                    fail(*bad);
                    return;
                }
                if (!m.json) {
                    id = lb::salvage_call_id(line).value_or("null");
                    fail("invalid request line: " + lb::not_json_reason(line, m, "line"));
                    return;
                }
                if (!m.id.empty()) id = nlohmann::json::parse(m.id).dump();
                if (!m.object || m.cmd.empty()) {
                    fail("invalid request line: expected an object with a string \"cmd\"");
                    return;
                }
                // A window named by anything but its label is no call of "main"'s.
                if (m.window_given && m.window.empty()) {
                    fail("invalid request line: \"window\" must be a string");
                    return;
                }
                std::string window =
                    m.window.empty() ? std::string("main") : nlohmann::json::parse(m.window).get<std::string>();
                auto cmd = nlohmann::json::parse(m.cmd).get<std::string>();
                // The arguments are the line's own memory, cut down to them.
                std::string args = "{}";
                if (!m.args.empty()) {
                    const auto from = static_cast<std::size_t>(m.args.data() - line.data());
                    const auto size = m.args.size();
                    args = std::move(line);
                    args.resize(from + size);
                    args.erase(0, from);
                }
                host.submit(std::move(cmd), std::move(args), std::move(window),
                            [&out, id](lb::CallResult r) {
                                std::string head = "{\"id\":" + id + (r.ok ? ",\"ok\":" : ",\"err\":");
                                if (r.ok) {
                                    out.answer(head, r.value, "}");
                                } else {
                                    lb::append_json_string(head, r.value);
                                    head.push_back('}');
                                    out.line(head);
                                }
                            });
            });
        }
        host.shell().post([&eof, &host] {
            // Nobody can end a terminal any more: its sessions end now, and a write still waiting
            // for its shell is answered instead of holding the program open.
            if (auto terminals = host.app().try_state<lb::PtyManager>()) lb::close_all_sessions(*terminals);
            eof = true;
        });
    });

    host.shell().run_until([&] { return eof && host.outstanding() == 0; }, [&] { out.flush(); });
    out.flush();
    reader.join();
    lb::runtime::shutdown();
    return 0;
}
