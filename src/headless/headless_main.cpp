// larchbow-headless: the application without windows, speaking JSON lines.
//   in:  {"id": 1, "cmd": "git_status", "args": {"req": {...}}, "window": "main"}
//   out: {"id": 1, "ok": <answer>} or {"id": 1, "err": "<text>"}; {"event": "<name>", "payload": <payload>}
// Calls are dispatched as the real shell dispatches them; answers come in completion order. At end
// of input the program waits for the outstanding answers and exits 0.
#include <atomic>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include <signal.h>

#include "records/json_writer.h"
#include "records/large_buffer.h"
#include "src/lib/call_bounds.h"
#include "src/lib/headless_host.h"
#include "src/lib/runtime.h"
#include "src/net/tls.h"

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

}  // namespace

int headless_main() {
    signal(SIGPIPE, SIG_IGN);
    lb::ensure_tls_provider();  // before any thread
    lb::return_large_buffers_to_the_system();
    std::ios::sync_with_stdio(false);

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
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            host.shell().post([&host, &out, line = std::move(line)]() mutable {
                std::string id = "null";
                auto fail = [&](std::string_view text) {
                    std::string s = "{\"id\":" + id + ",\"err\":";
                    lb::append_json_string(s, text);
                    s.push_back('}');
                    out.line(s);
                };
                // Refused before the reader sees it: nesting without end would exhaust the stack.
                if (auto bad = lb::call_bounds_error(line)) {
                    id = lb::salvage_call_id(line).value_or("null");
                    fail(*bad);
                    return;
                }
                auto msg = nlohmann::json::parse(line, nullptr, false);
                if (msg.is_object() && msg.contains("id")) {
                    id = msg["id"].dump();
                } else if (msg.is_discarded()) {
                    id = lb::salvage_call_id(line).value_or("null");
                }
                if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
                    fail("invalid request line: expected an object with a string \"cmd\"");
                    return;
                }
                std::string args = "{}";
                if (auto it = msg.find("args"); it != msg.end()) args = it->dump();
                std::string window = "main";
                if (auto it = msg.find("window"); it != msg.end() && it->is_string()) window = *it;
                host.submit(msg["cmd"].get<std::string>(), std::move(args), std::move(window),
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
        host.shell().post([&eof] { eof = true; });
    });

    host.shell().run_until([&] { return eof && host.outstanding() == 0; }, [&] { out.flush(); });
    out.flush();
    reader.join();
    lb::runtime::shutdown();
    return 0;
}
