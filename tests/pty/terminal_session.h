#pragma once
// Terminal sessions driven through the in-process dispatcher, with their events read back from the
// headless shell. Waits pump the main loop and give up after a generous bound, so a fault fails
// the test instead of hanging it (pump_until); nothing is asserted about time.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/base/base64.h"
#include "tests/support/repo_session.h"
#include "tests/support/scoped_env.h"

namespace lb::test {

struct Terminals {
    // Sessions run /bin/sh (a plain prompt), whatever the user's shell is.
    ScopedEnv shell_env{"SHELL", "/bin/sh"};
    RepoSession s;

    CallResult call(std::string_view cmd, const nlohmann::json& req, std::string_view window = "main") {
        return s.host.call(cmd, nlohmann::json{{"req", req}}.dump(), window);
    }
    std::string spawn(std::string_view window = "main", nlohmann::json req = nlohmann::json::object()) {
        req["repo_id"] = s.repo_id;
        auto r = call("pty_spawn", req, window);
        EXPECT_TRUE(r.ok) << r.value;
        if (!r.ok) return "";
        return nlohmann::json::parse(r.value)["session_id"].get<std::string>();
    }
    CallResult write(const std::string& id, std::string_view text, std::string_view window = "main") {
        return call("pty_write", {{"session_id", id}, {"data_base64", encode_base64(text)}}, window);
    }

    // A write sent without waiting for its answer, which the main loop fills in when it comes;
    // `on_answer` runs then too.
    struct Sent {
        std::optional<CallResult> answer;
    };
    std::shared_ptr<Sent> send_write(const std::string& id, std::string_view text,
                                     std::function<void()> on_answer = {}, std::string_view window = "main") {
        auto sent = std::make_shared<Sent>();
        // The same data again is not encoded again (a test may send a mebibyte many times).
        if (text != last_text_) {
            last_text_ = std::string(text);
            last_base64_ = encode_base64(text);
        }
        // Written as the interface writes it, the session first; neither text needs escaping.
        auto args = R"({"req":{"session_id":")" + id + R"(","data_base64":")" + last_base64_ + R"("}})";
        // The test's thread is the one that runs the main loop.
        s.host.submit("pty_write", std::move(args), std::string(window),
                      [sent, on_answer = std::move(on_answer)](CallResult r) {
                          sent->answer = std::move(r);
                          if (on_answer) on_answer();
                      });
        return sent;
    }
    static std::size_t answered(const std::vector<std::shared_ptr<Sent>>& sent) {
        std::size_t n = 0;
        for (const auto& w : sent) n += w->answer.has_value();
        return n;
    }
    // The answers that carry the error `text`.
    static std::size_t refused_with(const std::vector<std::shared_ptr<Sent>>& sent, std::string_view text) {
        std::size_t n = 0;
        for (const auto& w : sent) n += w->answer && !w->answer->ok && w->answer->value == text;
        return n;
    }

    // Puts the session's terminal in raw mode (nothing is echoed, nothing is cut at a line's length)
    // and then runs `program` there; true once the shell has got that far.
    bool run_raw(const std::string& id, std::string_view program, std::string_view window = "main") {
        // The marker is computed, so that the terminal's echo of the typed line does not match it.
        if (!write(id, "stty raw -echo; echo raw-$((6*7)); " + std::string(program) + "\n", window).ok)
            return false;
        return output_contains(id, "raw-42");
    }

    // The session's "pty-data" joined, and its "pty-exit" codes, in arrival order.
    struct Seen {
        std::string output;
        std::vector<std::size_t> chunks;
        std::vector<nlohmann::json> exits;
        bool data_after_exit = false;
    };
    Seen seen(const std::string& id) {
        Seen out;
        for (const auto& [name, payload] : s.host.shell().recorded_events()) {
            if (name != "pty-data" && name != "pty-exit") continue;
            auto p = nlohmann::json::parse(payload);
            if (p["session_id"] != id) continue;
            if (name == "pty-exit") {
                out.exits.push_back(p["exit_code"]);
            } else {
                out.data_after_exit = out.data_after_exit || !out.exits.empty();
                auto bytes = decode_base64(p["data_base64"].get<std::string>()).value_or("<bad base64>");
                out.chunks.push_back(bytes.size());
                out.output += bytes;
            }
        }
        return out;
    }

    bool pump_until(const std::function<bool()>& done) { return lb::test::pump_until(s.host, done); }
    bool output_contains(const std::string& id, std::string_view text) {
        return pump_until([&] { return seen(id).output.find(text) != std::string::npos; });
    }
    bool ended(const std::string& id) {
        return pump_until([&] { return !seen(id).exits.empty(); });
    }

    // What send_write encoded last.
    std::string last_text_;
    std::string last_base64_;
};

}  // namespace lb::test
