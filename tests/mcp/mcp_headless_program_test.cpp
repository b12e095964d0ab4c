// The agent server through the larchbow-headless program: configured by a JSON line, reached over
// HTTP on 127.0.0.1, and answered through the event and mcp_reply lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "tests/support/headless_program.h"
#include "tests/support/loopback_client.h"
#include "tests/support/scoped_env.h"

namespace lb {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The test plays both sides: a thread is the agent and blocks on its HTTP request, while the
// test's own thread is the interface that sees the event and sends the reply.
TEST(AgentServerProgram, RelaysAToolCallAndAnswersIt) {
    const fs::path dir = fs::temp_directory_path() / ("lb-mcp-program-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Set before the program starts, so that the child inherits it and writes its token under the
    // test's folder instead of the user's configuration.
    test::ScopedEnv env("XDG_CONFIG_HOME", dir.string());
    test::HeadlessProgram program;
    ASSERT_TRUE(program.running());
    auto status = program.call("mcp_configure", json{{"enabled", true}});
    ASSERT_TRUE(status.contains("ok")) << status.dump();
    const std::uint16_t port = status["ok"]["port"];
    const std::string token = status["ok"]["token"];
    EXPECT_TRUE(fs::exists(dir / "com.larchbow.v2" / "mcp-token"));
    // Tool calls are relayed only once the interface has said it is ready; without this line the
    // agent would get an error at once and no event would come.
    ASSERT_EQ(program.call("mcp_window_ready", json{{"ready", true}})["ok"], nullptr);

    const std::string body = R"({"jsonrpc":"2.0","id":"c1","method":"tools/call","params":{"name":"larchbow_context"}})";
    std::string answer;
    // The exchange returns only when the reply is in, so it needs its own thread. The answer is
    // read after the join.
    std::thread agent([&] {
        answer = test::loopback_exchange(port, "POST /mcp HTTP/1.1\r\nAuthorization: Bearer " + token +
                                                   "\r\nContent-Length: " + std::to_string(body.size()) +
                                                   "\r\n\r\n" + body);
    });
    ASSERT_TRUE(program.wait_event([](const json& e) { return e["event"] == "mcp-request"; }));
    json request;
    for (const auto& e : program.events())
        if (e["event"] == "mcp-request") request = e["payload"];
    EXPECT_EQ(request["method"], "tools/call");
    EXPECT_EQ(request["params"], json::parse(R"({"name":"larchbow_context"})"));
    // The outer "result" is the command's argument, the inner one the tool's outcome, which
    // reaches the agent under its own id "c1", not the relay's.
    program.call("mcp_reply", json{{"id", request["id"]}, {"result", {{"result", {{"content", json::array()}}}}}});
    agent.join();
    auto at = answer.find("\r\n\r\n");
    ASSERT_NE(at, std::string::npos) << answer;
    EXPECT_EQ(answer.substr(at + 4), R"({"id":"c1","jsonrpc":"2.0","result":{"content":[]}})");

    EXPECT_EQ(program.call("mcp_configure", json{{"enabled", false}})["ok"], nullptr);
    EXPECT_EQ(program.finish(), 0);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace lb
