/*
 * Requests go to the host's dispatcher as JSON text and its replies are parsed back; pump_until
 * runs the host's loop on the calling thread while a second thread keeps waking it.
 */
#include "tests/support/host_helpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "src/git/process/repo.h"

namespace lb::test {

using json = nlohmann::json;

Answer call(HeadlessHost& host, std::string_view command, const json& req) {
    auto r = host.call(command, json{{"req", req}}.dump());
    // With exceptions off, a reply that is not JSON becomes a discarded value instead of throwing.
    return Answer{r.ok, json::parse(r.value, nullptr, false), r.value};
}

std::string open_repo(HeadlessHost& host, const std::filesystem::path& path) {
    auto a = call(host, "repo_open", json{{"path", path.string()}});
    EXPECT_TRUE(a.ok) << a.text;
    // value() throws on a non-object, such as a discarded reply.
    return a.value.is_object() ? a.value.value("repo_id", "") : "";
}

std::string register_repo_in(HeadlessHost& host, const std::filesystem::path& path) {
    auto reg = host.app().state<RepoManager>().lock();
    EXPECT_TRUE(static_cast<bool>(reg));
    if (!reg) return "";
    return register_repo(**reg, path).repo_id;
}

bool pump_until(HeadlessHost& host, const std::function<bool()>& done) {
    std::atomic<bool> stop{false};
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool held = false;
    // The loop sleeps until work arrives: a steady trickle lets it look at `done` again.
    std::thread ticker([&] {
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            host.shell().post([] {});
        }
    });
    host.shell().run_until([&] {
        // The result comes from done() alone, so a condition met at the last look counts even past
        // the deadline.
        held = done();
        return held || std::chrono::steady_clock::now() > give_up;
    });
    // The ticker holds references to stop and host, so it must end before this function returns.
    stop = true;
    ticker.join();
    return held;
}

}  // namespace lb::test
