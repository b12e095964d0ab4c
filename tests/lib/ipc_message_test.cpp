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
    // A JSON value that is no call keeps the shape it should have had.
    for (const char* text : {"null", "[]", R"({"cmd":5})", R"({"args":{}})", "\"cmd\""}) {
        auto r = parse_ipc_call(text);
        ASSERT_TRUE(std::holds_alternative<std::string>(r)) << text;
        EXPECT_EQ(std::get<std::string>(r),
                  R"(call refused: expected {"cmd": <command name>, "args": <arguments>})")
            << text;
    }
    std::string big = R"({"cmd":"x","args":")" + std::string(kMaxCallBytes, 'a') + "\"}";
    EXPECT_EQ(std::get<std::string>(parse_ipc_call(big)).rfind("call refused: ", 0), 0u);
}

// A text that is no JSON is told what is wrong with it and where, as the headless program tells a
// line: a lone surrogate escape (what JSON.stringify writes for half of a character pair) included.
TEST(IpcMessage, ACallThatIsNoJsonTextIsToldWhatIsWrongWithIt) {
    const std::string call = R"({"cmd":"plugin:store|set","args":{"rid":1,"key":"k","value":)";
    const struct {
        std::string text;
        std::string fault;  // the part of the text the answer points at ("{at}"), if any
        std::string err;
    } cases[] = {
        {call + R"("\ud800"}})", "\\ud800",
         R"(a lone surrogate escape "\ud800" at byte offset {at} is not valid text)"},
        {call + R"("a\uDFFFb"}})", "\\uDFFF",
         R"(a lone surrogate escape "\uDFFF" at byte offset {at} is not valid text)"},
        {call + R"("\ud83d\u0041"}})", "\\ud83d",
         R"(a lone surrogate escape "\ud83d" at byte offset {at} is not valid text)"},
        {call + R"("caf)" + std::string("\xe9") + R"("}})", "\xe9", "not valid UTF-8 at byte offset {at}"},
        {call + "1e400}}", "1e400", "number out of range at byte offset {at}"},
        {call + R"("a\qb"}})", "\\q", "not valid JSON: unexpected character at byte offset {at}"},
        {call + R"("\u12G4"}})", "\\u12G4", "not valid JSON: unexpected character at byte offset {at}"},
        {call + "\"x\"}", "", "not valid JSON: the call ends before its value does"},
        {"", "", "not valid JSON: the call ends before its value does"},
        {call + "\"x\"}} more", "more", "not valid JSON: unexpected character at byte offset {at}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string want = "call refused: " + c.err;
        if (const auto at = want.find("{at}"); at != std::string::npos)
            want.replace(at, 4, std::to_string(c.text.rfind(c.fault)));
        auto r = parse_ipc_call(c.text);
        ASSERT_TRUE(std::holds_alternative<std::string>(r));
        EXPECT_EQ(std::get<std::string>(r), want);
    }
    // The same call with a whole pair, or with the escape's characters as text, is taken.
    for (const char* value : {R"("\ud83d\ude00")", R"("\\ud800")"}) {
        auto r = parse_ipc_call(call + value + "}}");
        ASSERT_TRUE(std::holds_alternative<IpcCall>(r)) << value;
        EXPECT_EQ(std::get<IpcCall>(r).cmd, "plugin:store|set");
    }
}

}  // namespace
}  // namespace lb
