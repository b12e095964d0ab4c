#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "src/base/base64.h"
#include "src/mcp/mcp_state.h"
#include "src/telemetry/telemetry.h"
#include "tests/commands/command_cases.h"
#include "tests/support/agent_ports.h"
#include "tests/support/host_helpers.h"
#include "tests/support/loopback_client.h"
#include "tests/support/scoped_env.h"

namespace lb::test {

namespace {

using nlohmann::json;

// Runs `f` when the case ends, while the host still lives.
struct AtEnd {
    explicit AtEnd(std::function<void()> f) : f(std::move(f)) {}
    ~AtEnd() { f(); }
    std::function<void()> f;
};

// Terminal sessions run /bin/sh, whatever the user's shell is.
void use_plain_shell(CaseContext& c) {
    c.keep(std::make_shared<ScopedEnv>("SHELL", "/bin/sh"));
}

std::string spawn_terminal(CaseContext& c) {
    use_plain_shell(c);
    auto r = c.call_ok("pty_spawn", c.req({{"shell", "/bin/sh"}}));
    return r.is_object() ? r.value("session_id", "") : "";
}

// The agent server of the case binds the tests' block of ports (tests/support/agent_ports.h), not
// the program's range, and stops when the case ends.
void use_own_agent_ports(CaseContext& c) {
    auto& shared = *c.host().app().state<Mcp>().shared;
    shared.first_port.store(agent_test_ports());
    auto& host = c.host();
    c.keep(std::make_shared<AtEnd>([&host] { (void)host.call("mcp_configure", R"({"enabled":false})"); }));
}

json start_agent_server(CaseContext& c) {
    use_own_agent_ports(c);
    return c.call_ok("mcp_configure", {{"enabled", true}});
}

// An agent's tool listing that waits for the interface's reply on a thread of its own; joined when
// the case ends, by which time the reply has released it with the listing the interface gave.
struct AgentRequest {
    std::thread thread;
    std::string response;
    ~AgentRequest() {
        if (!thread.joinable()) return;
        thread.join();
        EXPECT_NE(response.find(R"({"id":1,"jsonrpc":"2.0","result":{"tools":[]}})"), std::string::npos)
            << "the agent got " << response;
    }
};

// Sending is the heartbeat's and the views' business: a build that names a real collector must not
// reach it from here, so events are built and dropped.
void drop_telemetry_events(CaseContext& c) {
    c.host().app().state<Telemetry>().client.reset();
}

}  // namespace

std::vector<CommandCase> system_cases() {
    return {
        {"splash_progress",
         [](CaseContext&) { return json{{"percent", 40}, {"message", "Loading repositories"}}; },
         R"("null")"},
        {"splash_finish", [](CaseContext&) { return json::object(); }, R"("null")"},
        {"app_distribution", [](CaseContext&) { return json::object(); }, R"("=direct|=store")"},
        {"set_close_to_background",
         [](CaseContext&) {
             return json{{"enabled", true}, {"showLabel", "Show Larchbow"}, {"quitLabel", "Quit Larchbow"}};
         },
         R"("null")"},
        {"set_menu_locale", [](CaseContext&) { return json{{"locale", "de"}}; }, R"("null")"},

        {"pty_spawn",
         [](CaseContext& c) {
             use_plain_shell(c);
             return c.req({{"shell", "/bin/sh"}, {"cols", 100}, {"rows", 30}});
         },
         R"({"session_id": "string", "shell": "string",
             "available_shells": [{"name": "string", "path": "string"}]})"},
        {"pty_write",
         [](CaseContext& c) {
             auto id = spawn_terminal(c);
             return json{{"req", {{"session_id", id}, {"data_base64", encode_base64("echo hello\n")}}}};
         },
         R"("null")"},
        {"pty_resize",
         [](CaseContext& c) {
             auto id = spawn_terminal(c);
             return json{{"req", {{"session_id", id}, {"cols", 120}, {"rows", 40}}}};
         },
         R"("null")"},
        {"pty_kill",
         [](CaseContext& c) {
             auto id = spawn_terminal(c);
             return json{{"req", {{"session_id", id}}}};
         },
         R"("null")"},

        {"watcher_start", [](CaseContext& c) { return c.req(); }, R"({"ok": "bool"})"},
        {"watcher_stop",
         [](CaseContext& c) {
             c.call_ok("watcher_start", c.req());
             return c.req();
         },
         R"({"ok": "bool"})"},

        {"mcp_configure",
         [](CaseContext& c) {
             use_own_agent_ports(c);
             return json{{"enabled", true}, {"renewToken", false}};
         },
         R"({"port": "integer", "token": "string", "url": "string"})"},
        {"mcp_reply",
         [](CaseContext& c) {
             auto status = start_agent_server(c);
             if (!status.is_object()) return json::object();
             c.call_ok("mcp_window_ready", {{"ready", true}});
             auto& shared = *c.host().app().state<Mcp>().shared;
             // Bounds the wait at the case's end should the reply never reach the request.
             shared.relay_limit_ms.store(20'000);
             const std::uint16_t port = status["port"];
             const std::string token = status["token"];
             auto& agent = c.keep(std::make_shared<AgentRequest>());
             agent.thread = std::thread([&agent, port, token] {
                 const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
                 agent.response = loopback_exchange(port, "POST /mcp HTTP/1.1\r\nAuthorization: Bearer " + token +
                                                              "\r\nContent-Length: " + std::to_string(body.size()) +
                                                              "\r\n\r\n" + body);
             });
             std::optional<std::uint64_t> relay_id;
             EXPECT_TRUE(pump_until(c.host(), [&] {
                 for (const auto& [name, payload] : c.host().shell().recorded_events())
                     if (name == "mcp-request") relay_id = json::parse(payload)["id"].get<std::uint64_t>();
                 return relay_id.has_value();
             })) << "the agent's request never reached the interface";
             return json{{"id", relay_id.value_or(0)}, {"result", {{"result", {{"tools", json::array()}}}}}};
         },
         R"("null")"},
        {"mcp_window_ready", [](CaseContext&) { return json{{"ready", true}}; }, R"("null")"},

        {"telemetry_configure",
         [](CaseContext& c) {
             drop_telemetry_events(c);
             return json{{"config",
                          {{"enabled", true},
                           {"installId", "5b0e7c1d-2f4a-4c3e-9a8b-1d2e3f405162"},
                           {"language", "en"},
                           {"screen", "1920x1080"}}}};
         },
         R"("null")"},
        {"telemetry_screen",
         [](CaseContext& c) {
             drop_telemetry_events(c);
             return json{{"url", "/graph"}, {"title", "Graph"}};
         },
         R"("null")"},

        {"biometric_available", [](CaseContext&) { return json::object(); }, R"("bool")"},
        // No biometric facility exists on this platform: a secret can never be stored.
        {"biometric_store", [](CaseContext&) { return json{{"secret", "vault passphrase"}}; }, R"("null")",
         "touch id unavailable"},
        {"biometric_load", [](CaseContext&) { return json{{"reason", "Unlock your vault"}}; }, R"("null")"},
        {"biometric_delete", [](CaseContext&) { return json::object(); }, R"("null")"},
    };
}

}  // namespace lb::test
