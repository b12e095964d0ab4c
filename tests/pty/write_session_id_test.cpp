// Where a terminal write's session is found as the call arrives, before its arguments are decoded.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "src/pty/pty_commands.h"

namespace lb {
namespace {

TEST(WriteSessionId, FoundBesideTheDataWithoutReadingIt) {
    const std::string data(100000, 'A');
    struct Case {
        std::string args;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {R"({"req":{"session_id":"pty-1","data_base64":")" + data + R"("}})", "pty-1"},
        {R"({"req":{"data_base64":")" + data + R"(","session_id":"pty-2"}})", "pty-2"},
        {" {\n\t\"req\" : { \"session_id\" :\r \"pty-3\" } } ", "pty-3"},
        // Strings with quotes and brackets, and members nested deeper, are passed over.
        {R"({"x":"a\"}{[","y":[{"req":{"session_id":"no"}},3,null],"req":{"n":{"session_id":"no"},)"
         R"("data_base64":"\\","session_id":"pty-4"}})",
         "pty-4"},
        {R"({"req":{"session_id":"pty-5"},"req":{"session_id":"pty-6"}})", "pty-5"},
        // Nothing that needs reading: an id with escapes, an id that is no text, no request.
        {R"({"req":{"session_id":"pty-\u0037"}})", std::nullopt},
        {R"({"req":{"session_id":7}})", std::nullopt},
        {R"({"req":"{\"session_id\":\"pty-8\"}"})", std::nullopt},
        {R"({"session_id":"pty-9"})", std::nullopt},
        {R"(["req",{"session_id":"pty-10"}])", std::nullopt},
        // Cut short anywhere.
        {R"({"req":{"data_base64":"AAAA","session_id":"pty-11)", std::nullopt},
        {R"({"req":{"data_base64":"AAAA)", std::nullopt},
        {R"({"a":{"b":[)", std::nullopt},
        {R"({"req")", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(find_write_session_id(c.args), c.id) << c.args.substr(0, 80);
}

}  // namespace
}  // namespace lb
