// The bounds and the shape of a call as the IPC bridge takes it.
#include <gtest/gtest.h>

#include "src/platform/call_bounds.h"
#include "src/platform/ipc_message.h"

namespace lb {
namespace {

TEST(IpcMessage, CallsWithinBounds) {
    auto ok = parse_ipc_call(R"({"cmd":"git_status","args":{"req":{"repo_id":"x"}}})");
    ASSERT_TRUE(std::holds_alternative<IpcCall>(ok));
    EXPECT_EQ(std::get<IpcCall>(ok).cmd, "git_status");
    EXPECT_EQ(std::get<IpcCall>(ok).args, R"({"req":{"repo_id":"x"}})");
    auto no_args = parse_ipc_call(R"({"cmd":"splash_finish"})");
    ASSERT_TRUE(std::holds_alternative<IpcCall>(no_args));
    EXPECT_EQ(std::get<IpcCall>(no_args).args, "{}");

    // Exactly at the depth limit (the call's own object counts) passes; one more level is refused.
    auto nested = [](std::size_t levels) {
        return R"({"cmd":"x","args":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
    };
    EXPECT_TRUE(std::holds_alternative<IpcCall>(parse_ipc_call(nested(kMaxCallDepth - 1))));
    EXPECT_EQ(std::get<std::string>(parse_ipc_call(nested(kMaxCallDepth))),
              "call refused: nested more than 128 levels deep");
    // The crash of a reader that recursed: 65,000 levels answer an error instead.
    EXPECT_TRUE(std::holds_alternative<std::string>(parse_ipc_call(nested(65000))));
    // Brackets inside strings are text.
    EXPECT_TRUE(std::holds_alternative<IpcCall>(
        parse_ipc_call(R"({"cmd":"x","args":{"m":")" + std::string(1000, '[') + R"(\"["}})")));
}

TEST(IpcMessage, RefusedCallsSayWhy) {
    for (const char* text :
         {"", "null", "[]", R"({"cmd":5})", R"({"args":{}})", "{\"cmd\":\"x\"", "\"cmd\""}) {
        auto r = parse_ipc_call(text);
        ASSERT_TRUE(std::holds_alternative<std::string>(r)) << text;
        EXPECT_EQ(std::get<std::string>(r),
                  R"(call refused: expected {"cmd": <command name>, "args": <arguments>})")
            << text;
    }
    std::string big = R"({"cmd":"x","args":")" + std::string(kMaxCallBytes, 'a') + "\"}";
    EXPECT_EQ(std::get<std::string>(parse_ipc_call(big)).rfind("call refused: ", 0), 0u);
}

}  // namespace
}  // namespace lb
